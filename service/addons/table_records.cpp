/*
 * Splits the byte buffer into fields and sends each one through `check`, whose verdict stops the
 * read, starts over at field 1 or lets the count go on. `complete` runs as soon as a record
 * closes, so records already reported stay reported when a later field turns out bad.
 */
#include "addons/table_records.h"

#include "lists/code_pages.h"

namespace addons {

TableRecords readTableRecords(const QByteArray& bytes, int fieldsPerRecord, ExtraFields extra,
                              const std::function<FieldCheck(int field, const lists::ListField&)>& check,
                              const std::function<void(int record)>& complete) {
  TableRecords result;
  lists::ListFieldReader reader(bytes, lists::CodePage::Windows1252);
  int field = 1;
  while (result.good) {
    const lists::ListField f = reader.read();
    if (reader.atEnd()) break;
    if (f.overflow) {
      result.good = false;
      break;
    }
    FieldCheck verdict = FieldCheck::Good;
    if (field <= fieldsPerRecord) verdict = check(field, f);
    if (verdict == FieldCheck::Bad) {
      result.good = false;
      break;
    }
    if (verdict == FieldCheck::SkipLine) {
      field = 1;
      continue;
    }
    if (f.endOfRecord) {
      if (field < fieldsPerRecord) {
        result.good = false;
        break;
      }
      complete(result.records++);
      field = 1;
    } else {
      ++field;
      // With three fields per record, a fourth field counts as number 3 again, so it is checked
      // like the last one and can still end the record.
      if (extra == ExtraFields::AsLast && field > fieldsPerRecord) field = fieldsPerRecord;
    }
  }
  return result;
}

}  // namespace addons
