#pragma once
// Parameter tables: what each row of a parameter block is called, how wide and
// signed it is, its limits, unit, display factor, offset, step and who may
// change it. Filled from the parameter-list files; rows a list does not name
// keep what they held before (nothing is cleared before a list is read).
#include <QString>

#include <cstdint>
#include <span>
#include <vector>

namespace parameters {

// Type codes of field 3.
enum ParameterType : std::uint8_t {
  kNoParameter = 0,  // row hidden unless in supervisor mode
  kUChar = 1,
  kChar = 2,
  kUInt = 3,
  kInt = 4,
  kUInt32 = 5,  // Mervo and STM32-compact lists only
  kInt32 = 6,
};

// Grid name of a type code ("uchar", "char", "uint", "int", "uint32", "int32"),
// empty for 0 and unknown codes.
QString typeName(int type);

struct ParameterRow {
  QString name;
  std::uint8_t type = kNoParameter;
  QString description;
  QString factor;  // kept as text; the grid converts it
  std::int32_t min = 0;
  std::int32_t max = 0;
  std::uint8_t access = 0;  // 1 "R/W", 2 "R/S", 3 "RO", 0 nothing
  QString unit;
  std::int16_t offset = 0;
  std::int16_t step = 0;
  std::uint8_t flags = 0;  // non-zero: editable without supervisor mode
  // CANopen object index and sub-index (Mervo and STM32-compact lists). Held
  // wider than the 16 bits of the other columns so an index of 0x8000 and up
  // is kept as written; the editors do not use them.
  std::int32_t column13 = 0;
  std::int32_t column14 = 0;
};

inline constexpr int kModuleCount = 22;      // module numbers 0..21
inline constexpr int kModuleRows = 266;      // rows 0..265
inline constexpr int kSpareRow = 265;        // rows no grid shows (numbers 264 and up, 999)
inline constexpr int kControllerRows = 1001; // rows 0..1000

// Module tables: one row set per module number.
class ModuleParameterTable {
 public:
  ModuleParameterTable() : rows_(std::size_t(kModuleCount) * kModuleRows) {}
  std::span<ParameterRow> module(int module) {
    return {rows_.data() + std::size_t(module) * kModuleRows, std::size_t(kModuleRows)};
  }
  const ParameterRow& at(int module, int row) const { return rows_[std::size_t(module) * kModuleRows + row]; }

 private:
  std::vector<ParameterRow> rows_;
};

// Controller tables: one row set.
class ControllerParameterTable {
 public:
  ControllerParameterTable() : rows_(kControllerRows) {}
  std::span<ParameterRow> rows() { return rows_; }
  const ParameterRow& at(int row) const { return rows_[std::size_t(row)]; }

 private:
  std::vector<ParameterRow> rows_;
};

}  // namespace parameters
