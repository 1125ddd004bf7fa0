#pragma once
// Readers of the parameter-list files. All editor families share one reading
// loop; what differs between them (record counts, ranges, text limits, what
// follows field 12) is a ListRules value made by one of the factories below.
//
// Record fields: 1 number (row), 2 "name", 3 type, 4 "description",
// 5 "factor", 6 min, 7 max, 8 access, 9 "unit", 10 offset, 11 step, 12 flags,
// 13 CANopen object index, 14 sub-index (CAN form of the Mervo and STM32
// compact lists).
//
// A number field must be unquoted with its value in range; a text field must
// be empty, or quoted and within its length limit. The reader stops at the
// first invalid field: rows filled before it keep their new contents.
#include "lists/code_pages.h"
#include "parameters/parameter_tables.h"

#include <QString>

#include <cstdint>
#include <span>

namespace parameters {

struct Range {
  std::int64_t low;
  std::int64_t high;
  bool contains(std::int64_t v) const { return v >= low && v <= high; }
};

enum class ExtraFields {
  Ignored,                 // fields after 12 are read and ignored
  FourteenthFails,         // field 13 ignored, a 14th field makes the list bad
  CanColumns,              // fields 13 and 14 are the CANopen columns
};

struct ListRules {
  int recordsTaken = 0;     // the loop reads at most this many records
  int recordsRequired = 0;  // fewer complete records at the end of the file: bad
  Range number{0, 0};       // field 1
  // Field 1 of 264 and above, and 999, go to the spare row (the STM32-head
  // template); otherwise field 1 is the row itself.
  bool spareRow = false;
  int nameMax = 25;
  int descriptionMax = 100;
  int typeMax = 4;
  Range min{0, 65535};
  Range max{0, 65535};
  Range offset{-65535, 65535};
  ExtraFields extra = ExtraFields::Ignored;
  bool canMode = false;     // CanColumns: field 14 is the sub-index
  // Classic editor clamps of the maximum (see classicModuleRules).
  bool classicClamps = false;
  int selectedModule = 0;
  int driveTypeVariant = 0;      // TypeVariant of module type 1
  int headSoftwareVersion = 0;   // software version byte of the head CPU (slot 0)
};

// Module editors (`listRecordCount` is the ListRecordCount of the selection).
ListRules stm32HeadModuleRules(int listRecordCount);  // also the Mervo charger list
ListRules classicModuleRules(int listRecordCount, int selectedModule, int driveTypeVariant, int headSoftwareVersion);
ListRules hybridModuleRules(int listRecordCount);
// Controller editors.
ListRules hybridControllerRules();
ListRules compactControllerRules(int highestNumber, int recordsRequired);  // 66/32 or 85/42
ListRules mervoControllerRules(bool canMode);
ListRules stm32CompactControllerRules(bool canMode);

struct ListReadResult {
  bool ok = false;
  int recordsTaken = 0;
  int line = 0;     // 1-based line of the invalid field, 0 when none
  int field = 0;    // its position in the record
  QString reason;   // short description for the log, empty when ok
};

// Reads list bytes into `rows` (a module's row set or the controller table).
ListReadResult readParameterList(const QByteArray& bytes, lists::CodePage page, const ListRules& rules,
                                 std::span<ParameterRow> rows);

// The calling sequence of the editors: a missing file, or one shorter than
// `minimumBytes` (32 for module lists, 1 for controller lists), fails without
// reading. The file is only read, never created or changed.
inline constexpr qint64 kModuleListMinimumBytes = 32;
inline constexpr qint64 kControllerListMinimumBytes = 1;
ListReadResult readParameterListFile(const QString& path, lists::CodePage page, const ListRules& rules,
                                     std::span<ParameterRow> rows, qint64 minimumBytes);

}  // namespace parameters
