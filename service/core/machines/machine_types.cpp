/*
 * Holds the tables of controller families and machine types and answers lookups on them: from a
 * code to its name and flags, and from the values read off a node back to a code. The lookups scan
 * the table from the top and take the first match, so the rows alone decide the result. The name
 * tables are copies that stay empty until fillMachineNameTables() has run.
 */
#include "machines/machine_types.h"

namespace machines {

// Row i must describe family i, because selectorPositionOfFamily() uses the family number as the
// index.
const std::array<FamilyInfo, kFamilyCount>& families() {
  static const std::array<FamilyInfo, kFamilyCount> table{{
      {0, "classic head CPU with bus modules and service module", 0, 2},
      {1, "hybrid controller", 1, 3},
      {2, "compact controller", 2, 4},
      {3, "Mervo compact controller", 3, 5},
      {4, "hybrid module", -1, -1},
      {5, "STM32 head CPU", -1, 6},
      {6, "STM32 compact controller", 4, 7},
  }};
  return table;
}

// Must agree with the selectorPosition column above. Position 4 needs its own case because family
// 4 has no selector position.
int familyOfSelectorPosition(int position) {
  if (position == 4) return 6;
  if (position < 0 || position > 4) return 0;
  return position;
}

int selectorPositionOfFamily(int family) {
  if (family < 0 || family >= kFamilyCount) return -1;
  return families()[size_t(family)].selectorPosition;
}

namespace {

// Both values include kGroupTX, so a test for that bit covers engine and battery machines alike:
// kEngine is 3, kBattery is 5.
constexpr uint8_t kEngine = kGroupTX | kGroupTXEngine;
constexpr uint8_t kBattery = kGroupTX | kGroupTXBattery;

}  // namespace

// Within families 2, 3 and 6 a pair of node module type and variant must occur only once, or the
// later row is never found. Variant 1 alone is not enough: with module type 10 it means code 21,
// with 13 code 40.
const std::vector<MachineTypeInfo>& machineTypes() {
  static const std::vector<MachineTypeInfo> table{
      {0, 0, "QV/D 305/355 T/I", 0, 0, 0, {}, true},
      {1, 0, "Q332T", 0, 0, 0, {}, true},
      {2, 0, "TX318/336 T BAT", 0, 0, 0, {}, true},
      {3, 0, "Q355T", 0, 0, 0, {}, true},
      // Hybrid: the variants are the high nibbles of the byte at address 49.
      {10, 1, "Q29T", 0, 0, 0, {0, 1}, true},
      {11, 1, "TX29/17", 0, 0, 0, {2}, true},
      {12, 1, "TX29/17TBp adv", 0, 0, 0, {3}, true},
      {20, 2, "QV12/09", 0, 0, 10, {0}, true},
      {21, 2, "QV14/12", 0, 0, 10, {1}, true},
      {30, 3, "Q12S", 0, 0, 10, {8}, true},
      {31, 3, "Q12N", 0, 0, 10, {9}, true},
      {32, 3, "Q17N", 0, 0, 10, {10, 13}, true},
      {33, 3, "Q21T", 0, 0, 10, {}, false},
      {34, 3, "Q26N", 0, 0, 10, {11}, true},
      {35, 3, "Q318N", 0, 0, 10, {12}, true},
      {40, 6, "QV14/08S", 0, 0, 13, {1}, true},
      {50, 4, "HybridmodulFestadresse-Maschine 1", 0, 0, 0, {}, true},
      {100, 5, "TX307_305TG", 3, kEngine, 0, {}, true},
      {101, 5, "TX307_305TD", 3, kEngine, 0, {}, true},
      {102, 5, "TX307_305TBp", 2, kBattery, 0, {}, true},
      {103, 5, "TX307_305TBpPack", 2, kBattery, 0, {}, true},
      {104, 5, "TX307_311TG", 3, kEngine, 0, {}, true},
      {105, 5, "TX307_311TD", 3, kEngine, 0, {}, true},
      {106, 5, "TX307_311TBp", 2, kBattery, 0, {}, true},
      {107, 5, "TX307_311TBpPack", 2, kBattery, 0, {}, true},
      {108, 5, "TX321_327TG", 3, kEngine, 0, {}, true},
      {109, 5, "TX321_327TD", 3, kEngine, 0, {}, true},
      {110, 5, "TX321_327TBp", 2, kBattery, 0, {}, true},
      {111, 5, "TX321_327TBpPack", 2, kBattery, 0, {}, true},
      {112, 5, "TX307_305TLPG", 3, kEngine, 0, {}, true},
      {113, 5, "TX307_311TLPG", 3, kEngine, 0, {}, true},
      {114, 5, "TX321_327TLPG", 3, kEngine, 0, {}, true},
      {115, 5, "TX321_327TTouch", 3, kEngine, 0, {}, true},
      {150, 5, "Q336T", 1, kGroupQ336T, 0, {}, true},
      {151, 5, "Q336T_ZEROVA", 1, kGroupQ336T, 0, {}, true},
      {152, 5, "Q336T_RMQ", 1, kGroupQ336T, 0, {}, true},
      {153, 5, "Q342T", 1, kGroupQ336T, 0, {}, true},
      {160, 5, "Q31TU", 2, kGroupQ31TU, 0, {}, true},
      {170, 5, "Q355T", 1, kGroupQ355T, 0, {}, true},
      {171, 5, "Q355T_DROVAN", 1, kGroupQ355T, 0, {}, true},
  };
  return table;
}

// The pointer stays valid until the program ends, since the table is static and constant.
const MachineTypeInfo* machineType(int code) {
  for (const MachineTypeInfo& m : machineTypes())
    if (m.code == code) return &m;
  return nullptr;
}

QString machineName(int code) {
  const MachineTypeInfo* m = machineType(code);
  return m ? QString::fromUtf8(m->name) : QString();
}

MachineNameTables& machineNameTables() {
  static MachineNameTables tables;
  return tables;
}

namespace {

template <size_t N>
void fill(std::array<QString, N>& table, int base) {
  // Slot 0 is left alone because the tables count from 1. With base 9 and four slots, slots 1 to 3
  // take codes 10 to 12. A code without a row puts an empty name in its slot.
  for (size_t i = 1; i < N; ++i) table[i] = machineName(int(i) + base);
}

}  // namespace

// Each base is one less than the first code of its table. Code 33 cannot be selected, but its row
// gives slot 4 of the Mervo table a name.
void fillMachineNameTables(engine::MachineState& state, MachineNameTables& tables) {
  fill(tables.ClassicMachineNames, -1);
  fill(tables.HybridMachineNames, 9);
  fill(tables.CompactMachineNames, 19);
  fill(tables.MervoMachineNames, 29);
  fill(tables.Stm32KompaktMachineNames, 39);
  fill(tables.HybridModuleMachineNames, 49);
  fill(state.TXMachineNames, 99);
  fill(state.Q336TMachineNames, 149);
  fill(state.Q31TUMachineNames, 159);
  fill(state.Q355TMachineNames, 169);
}

std::optional<int> compactMachineType(int nodeModuleType, int variant) {
  for (const MachineTypeInfo& m : machineTypes()) {
    // Without this filter the hybrid rows could match too: they carry module type 0, and their
    // variants are nibbles, not node variants.
    if (m.family != 2 && m.family != 3 && m.family != 6) continue;
    if (m.nodeModuleType != nodeModuleType) continue;
    // An empty variant list matches nothing, so code 33 is never returned. Code 32 has two
    // variants, and both 10 and 13 lead to it.
    for (int v : m.variants)
      if (v == variant) return m.code;
  }
  return std::nullopt;
}

std::optional<int> hybridMachineType(uint8_t firstByte) {
  // Only the high nibble counts: 0x2F gives 2 and so code 11, while 0x40 gives 4, which no hybrid
  // row lists.
  const int nibble = firstByte >> 4;
  for (const MachineTypeInfo& m : machineTypes()) {
    if (m.family != 1) continue;
    for (int v : m.variants)
      if (v == nibble) return m.code;
  }
  return std::nullopt;
}

void applyLineFlags(engine::MachineState& s, int code) {
  // Code 99 is an engine machine of the TX line that is shown as code 100
  // but belongs to no sub-group.
  const MachineTypeInfo* m = machineType(code);
  // Code 99 has no row, so it must be caught before the lookup result is used. Another unknown
  // code gives 0, and as all six flags are assigned below, nothing remains from the previous
  // machine.
  const uint8_t f = code == 99 ? uint8_t(kGroupTX) : (m ? m->lineFlags : 0);
  s.Stm32GroupTX = f & kGroupTX;
  s.Stm32GroupTXEngine = f & kGroupTXEngine;
  s.Stm32GroupTXBattery = f & kGroupTXBattery;
  s.Stm32GroupQ336T = f & kGroupQ336T;
  s.Stm32GroupQ31TU = f & kGroupQ31TU;
  s.Stm32GroupQ355T = f & kGroupQ355T;
}

}  // namespace machines
