#pragma once
// Controller families and machine types: which family a selector position
// stands for, which caption entry names a family, and for every machine-type
// code its family, display name, STM32 line and line flags, and the node
// variants (compact controllers) or read-back nibbles (hybrid controllers)
// that select it. The connect procedures and the offline test mode take their
// values from here, so one table decides what a code means.
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/machine_state.h"

namespace machines {

inline constexpr int kFamilyCount = 7;      // families 0..6
inline constexpr int kSelectorPositions = 5;  // positions 0..4

struct FamilyInfo {
  int family;
  const char* controller;  // what kind of controller it is (for logs and tests)
  int selectorPosition;    // -1: chosen by the identification only
  int captionEntry;        // entry of the main window's caption list; -1: none
};

const std::array<FamilyInfo, kFamilyCount>& families();
// Position 0..3 stands for family 0..3, position 4 for family 6; a position
// outside 0..4 reads as 0.
int familyOfSelectorPosition(int position);
// -1 for families 4 and 5 (and anything outside 0..6).
int selectorPositionOfFamily(int family);

// Line flags of an STM32 head machine (family 5), as bits.
enum LineFlag : uint8_t {
  kGroupTX = 1,
  kGroupTXEngine = 2,
  kGroupTXBattery = 4,
  kGroupQ336T = 8,
  kGroupQ31TU = 16,
  kGroupQ355T = 32,
};

struct MachineTypeInfo {
  int code;
  int family;
  const char* name;
  int line;            // STM32 line 1..3 (family 5), 0 otherwise
  uint8_t lineFlags;   // LineFlag bits set with this code
  // Compact controllers: node module type and the node variants that select
  // the code (empty: none). Hybrid controllers: the high nibbles of the first
  // byte read at address 49.
  int nodeModuleType;
  std::vector<int> variants;
  bool selectable;     // false: only the name table holds the code
};

const std::vector<MachineTypeInfo>& machineTypes();
const MachineTypeInfo* machineType(int code);
// Display name of a code; empty for a code of no machine.
QString machineName(int code);

// Name tables, 1-based as the name arithmetic uses them: the name of a code
// is table[code - base]. The four tables of the STM32 lines live in the
// machine state (the bus-configuration decode reads them there).
struct MachineNameTables {
  std::array<QString, 5> ClassicMachineNames;       // codes 0..3, base -1
  std::array<QString, 4> HybridMachineNames;        // codes 10..12, base 9
  std::array<QString, 3> CompactMachineNames;       // codes 20..21, base 19
  std::array<QString, 7> MervoMachineNames;         // codes 30..35, base 29
  std::array<QString, 2> Stm32KompaktMachineNames;  // code 40, base 39
  std::array<QString, 2> HybridModuleMachineNames;  // code 50, base 49
};

// The program-wide tables.
MachineNameTables& machineNameTables();
// Start-up: fills every name table from the machine-type table.
void fillMachineNameTables(engine::MachineState& state, MachineNameTables& tables = machineNameTables());

// What a compact node 1 selects: the machine code for a node module type and
// variant, or nothing.
std::optional<int> compactMachineType(int nodeModuleType, int variant);
// What the first byte read at address 49 of a hybrid node selects.
std::optional<int> hybridMachineType(uint8_t firstByte);

// Sets the six line flags of `code` (all cleared first).
void applyLineFlags(engine::MachineState& state, int code);

}  // namespace machines
