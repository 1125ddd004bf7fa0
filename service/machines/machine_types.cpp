/*
 * Holds the fixed catalogue of controller families and machine types and answers questions about
 * it. Lookups scan the tables from the top and take the first match, whether they start from a
 * type code, a selector position or the variant values of a controller. The results also feed the
 * engine's MachineState, which receives name lists and group flags derived from the same rows.
 */
#include "machines/machine_types.h"

namespace machines {

// selectorPositionOfFamily() uses the family number as row index, so the rows must stay in the
// numeric order of Family. A selector position of -1 marks a family that the selector does not
// offer.
const std::array<FamilyInfo, kFamilyCount>& families() {
  static const std::array<FamilyInfo, kFamilyCount> table{{
      {Family::Classic, "classic head CPU with bus modules and service module", 0, 2},
      {Family::Hybrid, "hybrid controller", 1, 3},
      {Family::Compact, "compact controller", 2, 4},
      {Family::Mervo, "Mervo compact controller", 3, 5},
      {Family::HybridModule, "hybrid module", -1, -1},
      {Family::Stm32Head, "STM32 head CPU", -1, 6},
      {Family::Stm32Compact, "STM32 compact controller", 4, 7},
  }};
  return table;
}

Family familyOfSelectorPosition(int position) {
  // The range check has to come first: without it, position -1 would match the -1 stored for the
  // hybrid module and return that family instead of Classic.
  if (position < 0 || position >= kSelectorPositions) return Family::Classic;
  for (const FamilyInfo& f : families())
    if (f.selectorPosition == position) return f.family;
  return Family::Classic;
}

// -1 stands both for an unknown family number and for a family without a selector position.
int selectorPositionOfFamily(int familyNumber) {
  if (familyNumber < 0 || familyNumber >= kFamilyCount) return -1;
  return families()[size_t(familyNumber)].selectorPosition;
}

namespace {

// Both combinations include kGroupTX, so applyLineFlags() sets the general TX flag together with
// the engine or battery flag.
constexpr uint8_t kEngine = kGroupTX | kGroupTXEngine;
constexpr uint8_t kBattery = kGroupTX | kGroupTXBattery;

}  // namespace

// Rows with an empty variant list, such as Q21T, can be found by code but not by the variant
// searches below. Variant values need to be unique only within one node module type: 1 means
// QV14/12 with type 10 and QV14/08S with type 13.
const std::vector<MachineTypeInfo>& machineTypes() {
  static const std::vector<MachineTypeInfo> table{
      {kQvd305_355, Family::Classic, "QV/D 305/355 T/I", 0, 0, 0, {}, true},
      {kQ332T, Family::Classic, "Q332T", 0, 0, 0, {}, true},
      {kTx318_336TBat, Family::Classic, "TX318/336 T BAT", 0, 0, 0, {}, true},
      {kQ355TClassic, Family::Classic, "Q355T", 0, 0, 0, {}, true},
      // Hybrid: the variants are the high nibbles of the byte at address 49.
      {kQ29T, Family::Hybrid, "Q29T", 0, 0, 0, {0, 1}, true},
      {kTx29_17, Family::Hybrid, "TX29/17", 0, 0, 0, {2}, true},
      {kTx29_17TBpAdv, Family::Hybrid, "TX29/17TBp adv", 0, 0, 0, {3}, true},
      {kQv12_09, Family::Compact, "QV12/09", 0, 0, 10, {0}, true},
      {kQv14_12, Family::Compact, "QV14/12", 0, 0, 10, {1}, true},
      {kQ12S, Family::Mervo, "Q12S", 0, 0, 10, {8}, true},
      {kQ12N, Family::Mervo, "Q12N", 0, 0, 10, {9}, true},
      {kQ17N, Family::Mervo, "Q17N", 0, 0, 10, {10, 13}, true},
      {kQ21T, Family::Mervo, "Q21T", 0, 0, 10, {}, false},
      {kQ26N, Family::Mervo, "Q26N", 0, 0, 10, {11}, true},
      {kQ318N, Family::Mervo, "Q318N", 0, 0, 10, {12}, true},
      {kQv14_08S, Family::Stm32Compact, "QV14/08S", 0, 0, 13, {1}, true},
      {kHybridModuleMachine1, Family::HybridModule, "HybridmodulFestadresse-Maschine 1", 0, 0, 0, {}, true},
      {kTx307_305TG, Family::Stm32Head, "TX307_305TG", 3, kEngine, 0, {}, true},
      {kTx307_305TD, Family::Stm32Head, "TX307_305TD", 3, kEngine, 0, {}, true},
      {kTx307_305TBp, Family::Stm32Head, "TX307_305TBp", 2, kBattery, 0, {}, true},
      {kTx307_305TBpPack, Family::Stm32Head, "TX307_305TBpPack", 2, kBattery, 0, {}, true},
      {kTx307_311TG, Family::Stm32Head, "TX307_311TG", 3, kEngine, 0, {}, true},
      {kTx307_311TD, Family::Stm32Head, "TX307_311TD", 3, kEngine, 0, {}, true},
      {kTx307_311TBp, Family::Stm32Head, "TX307_311TBp", 2, kBattery, 0, {}, true},
      {kTx307_311TBpPack, Family::Stm32Head, "TX307_311TBpPack", 2, kBattery, 0, {}, true},
      {kTx321_327TG, Family::Stm32Head, "TX321_327TG", 3, kEngine, 0, {}, true},
      {kTx321_327TD, Family::Stm32Head, "TX321_327TD", 3, kEngine, 0, {}, true},
      {kTx321_327TBp, Family::Stm32Head, "TX321_327TBp", 2, kBattery, 0, {}, true},
      {kTx321_327TBpPack, Family::Stm32Head, "TX321_327TBpPack", 2, kBattery, 0, {}, true},
      {kTx307_305TLPG, Family::Stm32Head, "TX307_305TLPG", 3, kEngine, 0, {}, true},
      {kTx307_311TLPG, Family::Stm32Head, "TX307_311TLPG", 3, kEngine, 0, {}, true},
      {kTx321_327TLPG, Family::Stm32Head, "TX321_327TLPG", 3, kEngine, 0, {}, true},
      {kTx321_327TTouch, Family::Stm32Head, "TX321_327TTouch", 3, kEngine, 0, {}, true},
      {kQ336T, Family::Stm32Head, "Q336T", 1, kGroupQ336T, 0, {}, true},
      {kQ336TZerova, Family::Stm32Head, "Q336T_ZEROVA", 1, kGroupQ336T, 0, {}, true},
      {kQ336TRmq, Family::Stm32Head, "Q336T_RMQ", 1, kGroupQ336T, 0, {}, true},
      {kQ342T, Family::Stm32Head, "Q342T", 1, kGroupQ336T, 0, {}, true},
      {kQ31TU, Family::Stm32Head, "Q31TU", 2, kGroupQ31TU, 0, {}, true},
      {kQ355T, Family::Stm32Head, "Q355T", 1, kGroupQ355T, 0, {}, true},
      {kQ355TDrovan, Family::Stm32Head, "Q355T_DROVAN", 1, kGroupQ355T, 0, {}, true},
  };
  return table;
}

// The pointer refers to the static table and stays valid for the rest of the run. Unknown codes
// give nullptr, which callers must test.
const MachineTypeInfo* machineType(int code) {
  for (const MachineTypeInfo& m : machineTypes())
    if (m.code == code) return &m;
  return nullptr;
}

QString machineName(int code) {
  const MachineTypeInfo* m = machineType(code);
  return m ? QString::fromUtf8(m->name) : QString();
}

bool isTypeOf(int code, Family family) {
  const MachineTypeInfo* m = machineType(code);
  return m && m->family == family;
}

MachineNameTables& machineNameTables() {
  static MachineNameTables tables;
  return tables;
}

namespace {

// Entry i receives the name of code i + base. Entry 0 is left untouched, and codes without a row
// overwrite their entry with an empty string.
template <size_t N>
void fill(std::array<QString, N>& table, int base) {
  for (size_t i = 1; i < N; ++i) table[i] = machineName(int(i) + base);
}

}  // namespace

// Each base is one less than the code that belongs in entry 1: -1 puts code 0 there, 99 puts code
// 100 there. The array length decides how far the codes run, so a table that is too long picks up
// names of the next range; entry 11 of the compact list would be code 30, which is entry 1 of the
// Mervo list.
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

// Node module type 10 with variant 10 or 13 gives Q17N, while 10 with variant 2 gives no result.
// The family test is needed because hybrid rows carry small variant numbers too: type 0 with
// variant 2 would otherwise return TX29/17.
std::optional<int> compactMachineType(int nodeModuleType, int variant) {
  for (const MachineTypeInfo& m : machineTypes()) {
    if (m.family != Family::Compact && m.family != Family::Mervo && m.family != Family::Stm32Compact) continue;
    if (m.nodeModuleType != nodeModuleType) continue;
    for (int v : m.variants)
      if (v == variant) return m.code;
  }
  return std::nullopt;
}

// Only the high four bits count: 0x2F gives 2 and so TX29/17, 0x10 gives 1 and so Q29T, and 0x40
// matches no row.
std::optional<int> hybridMachineType(uint8_t firstByte) {
  const int nibble = firstByte >> 4;
  for (const MachineTypeInfo& m : machineTypes()) {
    if (m.family != Family::Hybrid) continue;
    for (int v : m.variants)
      if (v == nibble) return m.code;
  }
  return std::nullopt;
}

// All six flags are assigned on every call, so nothing remains from the machine selected before,
// and an unknown code clears them all. kTxEngineNoGroup is tested ahead of the table row and sets
// the TX flag alone. For TX307_305TD the TX and TX engine flags become true and the other four
// false.
void applyLineFlags(engine::MachineState& s, int code) {
  const MachineTypeInfo* m = machineType(code);
  const uint8_t f = code == kTxEngineNoGroup ? uint8_t(kGroupTX) : (m ? m->lineFlags : 0);
  s.Stm32GroupTX = f & kGroupTX;
  s.Stm32GroupTXEngine = f & kGroupTXEngine;
  s.Stm32GroupTXBattery = f & kGroupTXBattery;
  s.Stm32GroupQ336T = f & kGroupQ336T;
  s.Stm32GroupQ31TU = f & kGroupQ31TU;
  s.Stm32GroupQ355T = f & kGroupQ355T;
}

}  // namespace machines
