/*
 * Builds the rule set of each editor family and runs the one loop that checks a parameter list
 * field by field and stores it in a table. A caller takes a ListRules value from a factory and
 * passes it to readParameterListFile, which loads the bytes and hands them to readParameterList.
 * There field 1 selects the row, and each later field is written to that row as soon as it passes
 * its check. Nothing is kept between calls except what lies in the caller's rows.
 */
#include "parameters/parameter_list_reader.h"

#include "lists/list_field_reader.h"

#include <QFile>

#include <algorithm>
#include <limits>

namespace parameters {

QString typeName(int type) {
  switch (type) {
    case kUChar: return QStringLiteral("uchar");
    case kChar: return QStringLiteral("char");
    case kUInt: return QStringLiteral("uint");
    case kInt: return QStringLiteral("int");
    case kUInt32: return QStringLiteral("uint32");
    case kInt32: return QStringLiteral("int32");
    default: return {};
  }
}

namespace {

constexpr int kFactorMax = 18;
constexpr int kUnitMax = 9;
constexpr Range kAccess{0, 3};
constexpr Range kStep{0, 65535};
constexpr Range kFlags{0, 255};
constexpr Range kColumn{0, 65535};
constexpr Range kInt16{-32768, 32767};
// The reader tests for this number before the range: with a range of 0..32, 999 is accepted while
// 40 is bad.
constexpr int kSpareNumber = 999;
constexpr int kFirstSpareNumber = 264;

}  // namespace

// Numbers run from 0 to listRecordCount inclusive, so a full list has one record more than the
// count and may lack one. A count of 32 gives numbers 0..32, at most 33 records and at least 32.
ListRules stm32HeadModuleRules(int listRecordCount) {
  ListRules r;
  r.recordsTaken = listRecordCount + 1;
  r.recordsRequired = listRecordCount;
  r.number = {0, listRecordCount};
  r.spareRow = true;
  r.nameMax = 25;
  r.typeMax = 4;
  r.min = {-32768, 65535};
  r.max = {0, 500000};
  r.offset = {0, 65535};
  r.extra = ExtraFields::FourteenthFails;
  return r;
}

// Field 1 is checked against a fixed 0..32, whatever the record count is. The last three arguments
// matter only for the clamps of field 7.
ListRules classicModuleRules(int listRecordCount, int selectedModule, int driveTypeVariant, int headSoftwareVersion) {
  ListRules r;
  r.recordsTaken = listRecordCount;
  r.recordsRequired = listRecordCount;
  r.number = {0, 32};
  r.nameMax = 20;
  r.typeMax = 4;
  r.min = {0, 255};
  r.max = {0, 65535};
  r.offset = {0, 65535};
  r.extra = ExtraFields::Ignored;
  r.classicClamps = true;
  r.selectedModule = selectedModule;
  r.driveTypeVariant = driveTypeVariant;
  r.headSoftwareVersion = headSoftwareVersion;
  return r;
}

ListRules hybridModuleRules(int listRecordCount) {
  ListRules r;
  r.recordsTaken = listRecordCount;
  r.recordsRequired = listRecordCount;
  r.number = {0, listRecordCount};
  r.typeMax = 4;
  r.min = {0, 65535};
  r.max = {0, 500000};
  r.offset = {0, 65535};
  r.extra = ExtraFields::FourteenthFails;
  return r;
}

ListRules hybridControllerRules() {
  ListRules r;
  r.recordsTaken = 79;
  r.recordsRequired = 74;
  r.number = {0, 78};
  r.min = {0, 65535};
  r.max = {0, 500000};
  r.offset = {-65535, 65535};
  return r;
}

// With 66 and 32, numbers 0..66 allow up to 67 records; a file that ends after 40 is accepted, one
// that ends after 31 is not.
ListRules compactControllerRules(int highestNumber, int recordsRequired) {
  ListRules r;
  r.recordsTaken = highestNumber + 1;
  r.recordsRequired = recordsRequired;
  r.number = {0, highestNumber};
  r.min = {0, 255};
  r.max = {0, 65535};
  r.offset = {-65535, 65535};
  return r;
}

ListRules mervoControllerRules(bool canMode) {
  ListRules r;
  r.recordsTaken = 239;
  r.recordsRequired = 128;
  r.number = {0, 238};
  r.typeMax = 6;
  r.min = {0, 255};
  r.max = {0, 65535};
  r.offset = {-65535, 65535};
  r.extra = ExtraFields::CanColumns;
  r.canMode = canMode;
  return r;
}

ListRules stm32CompactControllerRules(bool canMode) {
  ListRules r;
  r.recordsTaken = 128;
  r.recordsRequired = 128;
  r.number = {0, 128};
  r.typeMax = 6;
  r.descriptionMax = 150;
  r.min = {0, 65535};
  r.max = {0, 65535};
  r.offset = {-65535, 65535};
  r.extra = ExtraFields::CanColumns;
  r.canMode = canMode;
  return r;
}

// The loop ends when enough records are taken, when the bytes run out or at a bad field. `rows`
// must not be empty, since a row is looked up for each field, even before the first number is
// known. Records need not be sorted, and a number that appears twice writes to the same row again.
ListReadResult readParameterList(const QByteArray& bytes, lists::CodePage page, const ListRules& rules,
                                 std::span<ParameterRow> rows) {
  ListReadResult result;
  lists::ListFieldReader reader(bytes, page);
  int position = 1;
  int row = 0;

  while (result.recordsTaken < rules.recordsTaken) {
    // Taken before the read, which may pass a line feed, so that a report names the line where the
    // field began.
    const int line = reader.line();
    const lists::ListField f = reader.read();
    auto bad = [&](const char* why) {
      result.ok = false;
      result.line = line;
      result.field = position;
      result.reason = QString::fromLatin1(why);
      return result;
    };
    if (f.overflow) return bad("field longer than 255 characters");
    if (reader.atEnd()) {
      // A field cut off by the end of the file is not used, so a last record
      // without its line feed is not taken.
      if (result.recordsTaken < rules.recordsRequired) {
        // `line` and `field` stay 0 here, as no single field is to blame.
        result.ok = false;
        result.reason = QStringLiteral("%1 complete records, %2 required").arg(result.recordsTaken).arg(rules.recordsRequired);
        return result;
      }
      break;
    }

    const std::int64_t value = lists::listInteger(f.text);
    auto number = [&](Range range) { return !f.quoted && range.contains(value); };
    auto text = [&](int limit) { return f.length == 0 || (f.quoted && f.length <= limit); };
    // Bound before field 1 is evaluated, so during case 1 it still refers to the previous record's
    // row; that case must not write through it.
    ParameterRow& target = rows[std::size_t(row)];

    switch (position) {
      case 1:
        if (rules.spareRow) {
          const bool spare = !f.quoted && value == kSpareNumber;
          if (!spare && !number(rules.number)) return bad("bad parameter number");
          row = spare || value >= kFirstSpareNumber ? kSpareRow : int(value);
        } else {
          if (!number(rules.number)) return bad("bad parameter number");
          row = int(value);
        }
        // The later fields of the record index `rows` without a further check, so the row has to
        // be settled here. Only the upper end is tested: `rules.number` must not start below 0.
        if (row >= int(rows.size())) return bad("parameter number outside the table");
        break;
      case 2:
        if (!text(rules.nameMax)) return bad("bad name");
        target.name = f.text;
        break;
      case 3:
        if (!number({0, rules.typeMax})) return bad("bad type");
        target.type = std::uint8_t(value);
        break;
      case 4:
        if (!text(rules.descriptionMax)) return bad("bad description");
        target.description = f.text;
        break;
      case 5:
        if (!text(kFactorMax)) return bad("bad factor");
        target.factor = f.text;
        break;
      case 6:
        if (!number(rules.min)) return bad("bad minimum");
        target.min = std::int32_t(value);
        break;
      case 7: {
        if (!number(rules.max)) return bad("bad maximum");
        std::int64_t max = value;
        if (rules.classicClamps) {
          // Drive modules without the variant electronics cannot take the
          // full speed range; newer head CPUs know only 17 machine settings.
          if ((rules.selectedModule == 1 || rules.selectedModule == 9) && rules.driveTypeVariant == 0) {
            // A maximum of 200 in row 6 becomes 125, while 100 stays as it is.
            if (row == 6 || row == 7) max = std::min<std::int64_t>(max, 125);
            if (row == 8) max = std::min<std::int64_t>(max, 70);
          }
          // Unlike the limits above, this replaces the value from the file, so a smaller maximum
          // becomes 17 too.
          if (rules.selectedModule == 0 && row == 0 && rules.headSoftwareVersion >= 0x30) max = 17;
        }
        target.max = std::int32_t(max);
        break;
      }
      case 8:
        if (!number(kAccess)) return bad("bad access code");
        target.access = std::uint8_t(value);
        break;
      case 9:
        if (!text(kUnitMax)) return bad("bad unit");
        target.unit = f.text;
        break;
      case 10:
        // Stored in 16 bits: a value that passes the range but not the width is invalid.
        if (!number(rules.offset) || !kInt16.contains(value)) return bad("bad offset");
        target.offset = std::int16_t(value);
        break;
      case 11:
        // Same width rule as for the offset: a step of 40000 lies within 0..65535 but exceeds
        // 32767, so the list is bad.
        if (!number(kStep) || !kInt16.contains(value)) return bad("bad step");
        target.step = std::int16_t(value);
        break;
      case 12:
        if (!number(kFlags)) return bad("bad flags");
        target.flags = std::uint8_t(value);
        break;
      default:
        switch (rules.extra) {
          case ExtraFields::Ignored:
            break;
          case ExtraFields::FourteenthFails:
            if (position >= 14) return bad("more than 13 fields");
            break;
          case ExtraFields::CanColumns:
            // With canMode, field 13 goes to column13, field 14 to column14, and later ones are
            // ignored. Without it, each field from 13 on must be a number in range and overwrites
            // column13.
            if (position == 14 && rules.canMode) {
              if (!number(kColumn)) return bad("bad CANopen sub-index");
              target.column14 = std::int32_t(value);
            } else if (position == 13 || !rules.canMode) {
              if (!number(kColumn)) return bad("bad CANopen object index");
              target.column13 = std::int32_t(value);
            }
            break;
        }
        break;
    }

    // A record may end before field 12: it still counts, and the columns it does not reach keep
    // their former contents.
    if (f.endOfRecord) {
      ++result.recordsTaken;
      position = 1;
    } else if (position < 15) {
      // Stops at 15, which the rules for extra fields treat like any later position.
      ++position;
    }
  }
  result.ok = true;
  return result;
}

// Both tests come before parsing, so a failure here leaves the rows untouched.
ListReadResult readParameterListFile(const QString& path, lists::CodePage page, const ListRules& rules,
                                     std::span<ParameterRow> rows, qint64 minimumBytes) {
  const lists::ListFileData file = lists::readListFile(path);
  if (file.status != lists::ListFileData::Ok || file.bytes.size() < minimumBytes) {
    ListReadResult r;
    r.reason = file.status == lists::ListFileData::Unreadable ? QStringLiteral("unreadable: %1").arg(file.error)
                                                              : QStringLiteral("missing or too short");
    return r;
  }
  return readParameterList(file.bytes, page, rules, rows);
}

}  // namespace parameters
