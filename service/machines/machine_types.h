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
#include "engine/family.h"

namespace machines {

using engine::Family;
using engine::familyNumber;
using engine::kFamilyCount;

inline constexpr int kSelectorPositions = 5;  // positions 0..4

struct FamilyInfo {
  Family family;
  const char* controller;  // what kind of controller it is (for logs and tests)
  int selectorPosition;    // -1: chosen by the identification only
  int captionEntry;        // entry of the main window's caption list; -1: none
};

const std::array<FamilyInfo, kFamilyCount>& families();
// Position 0..3 stands for family 0..3, position 4 for family 6; a position
// outside 0..4 reads as 0.
Family familyOfSelectorPosition(int position);
// -1 for the hybrid module and the STM32 head CPU, which only the
// identification chooses (and for a number outside 0..6).
int selectorPositionOfFamily(int familyNumber);

// The machine-type codes, as the controllers report them and the files keep
// them; -1 while no machine is identified. The table below gives each its
// family, name and line.
enum MachineCode : int16_t {
  kNoMachine = -1,
  // classic head CPU
  kQvd305_355 = 0,
  kQ332T = 1,
  kTx318_336TBat = 2,
  kQ355TClassic = 3,
  // hybrid controller
  kQ29T = 10,
  kTx29_17 = 11,
  kTx29_17TBpAdv = 12,
  // compact controller
  kQv12_09 = 20,
  kQv14_12 = 21,
  // Mervo compact controller
  kQ12S = 30,
  kQ12N = 31,
  kQ17N = 32,
  kQ21T = 33,
  kQ26N = 34,
  kQ318N = 35,
  // STM32 compact controller
  kQv14_08S = 40,
  // hybrid module
  kHybridModuleMachine1 = 50,
  // STM32 head CPU: the TX line, then the Q336T, Q31TU and Q355T lines
  kTxEngineNoGroup = 99,  // an engine machine of the TX line, shown as 100, in no sub-group
  kTx307_305TG = 100,
  kTx307_305TD = 101,
  kTx307_305TBp = 102,
  kTx307_305TBpPack = 103,
  kTx307_311TG = 104,
  kTx307_311TD = 105,
  kTx307_311TBp = 106,
  kTx307_311TBpPack = 107,
  kTx321_327TG = 108,
  kTx321_327TD = 109,
  kTx321_327TBp = 110,
  kTx321_327TBpPack = 111,
  kTx307_305TLPG = 112,
  kTx307_311TLPG = 113,
  kTx321_327TLPG = 114,
  kTx321_327TTouch = 115,
  kQ336T = 150,
  kQ336TZerova = 151,
  kQ336TRmq = 152,
  kQ342T = 153,
  kQ31TU = 160,
  kQ355T = 170,
  kQ355TDrovan = 171,
};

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
  Family family;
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
// Whether `code` is a machine of `family` (false for a code of no machine).
bool isTypeOf(int code, Family family);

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
