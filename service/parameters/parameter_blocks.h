#pragma once
// The parameter blocks the editors work on, their value texts and the grid
// editing state the seven editor windows share. One program-wide instance
// (parameterData()); tests make their own.
#include "parameters/parameter_tables.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace parameters {

// A byte table by module 0..21 and index 0..265: the edited block of each
// module (n parameter bytes, then its checksum at n), or its machine copy.
class ModuleBlocks {
 public:
  ModuleBlocks() : bytes_(std::size_t(kModuleCount) * kModuleRows, 0) {}
  std::span<std::uint8_t> module(int m) { return {bytes_.data() + std::size_t(m) * kModuleRows, std::size_t(kModuleRows)}; }
  std::span<const std::uint8_t> module(int m) const {
    return {bytes_.data() + std::size_t(m) * kModuleRows, std::size_t(kModuleRows)};
  }
  std::uint8_t& at(int m, int i) { return bytes_[std::size_t(m) * kModuleRows + std::size_t(i)]; }
  std::uint8_t at(int m, int i) const { return bytes_[std::size_t(m) * kModuleRows + std::size_t(i)]; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The value texts of the grids' value column, per module and row.
class ModuleValueTexts {
 public:
  ModuleValueTexts() : texts_(std::size_t(kModuleCount) * kModuleRows) {}
  QString& at(int m, int r) { return texts_[std::size_t(m) * kModuleRows + std::size_t(r)]; }
  const QString& at(int m, int r) const { return texts_[std::size_t(m) * kModuleRows + std::size_t(r)]; }

 private:
  std::vector<QString> texts_;
};

// Program-wide editing state of the grids (the seven editors and the
// display-text editors share it).
struct GridEditState {
  int GridRow = 0;          // the row the cursor is on or is moving to
  int PreviousGridRow = 0;  // controller editors: row of the last completed row change
  int EditIndex = 0;        // parameter index (row - 1) of the row being edited
  bool GridKeyPressed = false;   // an entry has been started in the current row
  bool GridEditPending = false;  // the entry is taken over at the next row change
  bool GridRowSet = false;       // the next row change is a move by the user
  bool GridUpdating = false;     // a build, fill or take-over runs: row changes ignored
  bool InvalidEntry = false;     // the last take-over refused: the cursor is held
  bool GridFullView = false;     // full view (F12) shared by all editors
};

struct ParameterData {
  ModuleParameterTable moduleTable;          // rows of the module lists
  ControllerParameterTable controllerTable;  // rows of the controller lists
  ModuleBlocks ParameterImage;               // the module editors' blocks
  ModuleBlocks ModuleParamMachineCopy;       // as last read from / written to the machine
  std::array<std::uint8_t, kControllerRows> ParameterBytes{};   // compact, Mervo, STM32-compact block
  std::array<std::uint16_t, kControllerRows> ParameterWords{};  // hybrid controller block; hybrid-module words
  // The controller block as last read from / confirmed written to the machine.
  std::array<std::uint8_t, kControllerRows> ControllerParamMachineCopy{};
  std::array<std::uint16_t, kControllerRows> ControllerParamWordCopy{};
  // Records the controller editor's list reader took (the last row the
  // cursor may reach).
  int ListRecordsRead = 0;
  // Words of the hybrid controller's block.
  int HybridWordCount = 78;
  ModuleValueTexts ModuleParamValueText;
  std::array<QString, kControllerRows> ControllerParamValueText;
  GridEditState grid;
  // Set by the module selection windows: the machine type the lists and the
  // head CPU's option bits belong to (-1: none).
  int SelectedMachineType = -1;
  // The module's block was read from the machine or a file with a good
  // checksum: only then may it be written to the machine.
  std::array<bool, kModuleCount> ParameterImageValid{};
  // Per module: its list and standard block were taken by the selection
  // window since the connection last went online or offline (module 20 keeps it).
  std::array<bool, kModuleCount> ParameterListLoaded{};
  // The machine type chosen in the selection window is the connected one.
  bool MachineTypeMatches = false;
  // STM32 head editor: bytes read of the chosen module and its checksum position.
  int ModuleByteCount = 32;
  int ParameterCount = 32;
  // Developer switch: the classic editor shows 192 cells of a module.
  bool ReadDriveCells = false;
};

// The program-wide instance.
ParameterData& parameterData();
// Back to the values at program start (tests).
void resetParameterData();
// Going online or offline: modules 0..19 take their list and standard block
// afresh at their next choice (the classic operating data, 20, keeps its own).
void clearParameterListLoaded(ParameterData& data);

}  // namespace parameters
