#pragma once
// The record loop that every battery table of the add-on kit windows shares:
// fields are read one after the other with the list-file field reader; a
// field cut off by the end of the file is dropped (so the last record needs
// its line feed); a bad field ends the read; a line feed ends a record, which
// is complete once it held the table's number of fields. What a field must
// hold is the table's own rule, handed in per field.
#include "lists/list_field_reader.h"

#include <QByteArray>

#include <functional>

namespace addons {

enum class FieldCheck {
  Good,
  Bad,
  // Not part of a record (a heading or an empty line): field 1 is expected
  // again with the next field.
  SkipLine,
};

// Fields behind the table's last: left unread, or checked as the last one again.
enum class ExtraFields { Ignored, AsLast };

struct TableRecords {
  bool good = true;  // no field was bad and no record ended short
  int records = 0;   // complete records
};

// `check` gets the field's number (1-based; behind the last only with
// ExtraFields::AsLast, as the last number) and the field; `complete` gets the
// index of each complete record. An over-long field is bad.
TableRecords readTableRecords(const QByteArray& bytes, int fieldsPerRecord, ExtraFields extra,
                              const std::function<FieldCheck(int field, const lists::ListField&)>& check,
                              const std::function<void(int record)>& complete);

}  // namespace addons
