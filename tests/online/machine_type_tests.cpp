// Families and machine types: selector mapping, names, line flags and the
// node variants that select a code.
#include <gtest/gtest.h>

#include <set>

#include "machines/machine_types.h"

using namespace machines;

TEST(Families, SelectorPositionsMapBothWaysAndIdentificationFamiliesHaveNone) {
  // Position and family number agree up to 3, then position 4 stands for family 6. The loop
  // indexes this array by position, so a new selector position needs an entry here.
  const int familyOfPosition[] = {0, 1, 2, 3, 6};
  for (int p = 0; p < kSelectorPositions; ++p) {
    EXPECT_EQ(familyNumber(familyOfSelectorPosition(p)), familyOfPosition[p]) << p;
    EXPECT_EQ(selectorPositionOfFamily(familyOfPosition[p]), p) << p;
  }
  // Families 4 and 5 are reached through the identification, not by choice, so they have no
  // position to go back to.
  EXPECT_EQ(selectorPositionOfFamily(4), -1);
  EXPECT_EQ(selectorPositionOfFamily(5), -1);
  // Positions run from 0 to 4. One past the end and one before the start both fall back to Classic
  // instead of failing.
  EXPECT_EQ(familyOfSelectorPosition(5), Family::Classic);
  EXPECT_EQ(familyOfSelectorPosition(-1), Family::Classic);
  // Caption entries 2..7 fill families 0, 1, 2, 3, 5, 6; family 4 has none.
  const int entry[] = {2, 3, 4, 5, -1, 6, 7};
  for (int f = 0; f < kFamilyCount; ++f) EXPECT_EQ(families()[size_t(f)].captionEntry, entry[f]) << f;
}

TEST(MachineTypes, EveryCodeHasItsFamilyAndName) {
  struct Case {
    int code, family;
    const char* name;
  } cases[] = {
      {0, 0, "QV/D 305/355 T/I"}, {1, 0, "Q332T"}, {2, 0, "TX318/336 T BAT"}, {3, 0, "Q355T"},
      {10, 1, "Q29T"}, {11, 1, "TX29/17"}, {12, 1, "TX29/17TBp adv"},
      {20, 2, "QV12/09"}, {21, 2, "QV14/12"},
      {30, 3, "Q12S"}, {31, 3, "Q12N"}, {32, 3, "Q17N"}, {33, 3, "Q21T"}, {34, 3, "Q26N"}, {35, 3, "Q318N"},
      {40, 6, "QV14/08S"}, {50, 4, "HybridmodulFestadresse-Maschine 1"},
      {100, 5, "TX307_305TG"}, {101, 5, "TX307_305TD"}, {102, 5, "TX307_305TBp"}, {103, 5, "TX307_305TBpPack"},
      {104, 5, "TX307_311TG"}, {105, 5, "TX307_311TD"}, {106, 5, "TX307_311TBp"}, {107, 5, "TX307_311TBpPack"},
      {108, 5, "TX321_327TG"}, {109, 5, "TX321_327TD"}, {110, 5, "TX321_327TBp"}, {111, 5, "TX321_327TBpPack"},
      {112, 5, "TX307_305TLPG"}, {113, 5, "TX307_311TLPG"}, {114, 5, "TX321_327TLPG"}, {115, 5, "TX321_327TTouch"},
      {150, 5, "Q336T"}, {151, 5, "Q336T_ZEROVA"}, {152, 5, "Q336T_RMQ"}, {153, 5, "Q342T"},
      {160, 5, "Q31TU"}, {170, 5, "Q355T"}, {171, 5, "Q355T_DROVAN"},
  };
  for (const Case& c : cases) {
    // The pointer is asserted first because the next check reads through it.
    const MachineTypeInfo* m = machineType(c.code);
    ASSERT_NE(m, nullptr) << c.code;
    EXPECT_EQ(familyNumber(m->family), c.family) << c.code;
    EXPECT_EQ(machineName(c.code), QString::fromUtf8(c.name)) << c.code;
  }
  // With equal sizes, a code added to the machine table without a row here fails, which the loop
  // alone would not notice.
  EXPECT_EQ(machineTypes().size(), std::size(cases));
  // 4 and 99 lie in gaps between the code ranges: unknown codes give an empty name.
  EXPECT_TRUE(machineName(4).isEmpty());
  EXPECT_TRUE(machineName(99).isEmpty());
}

// Index 1 holds the first code of a group, so the base is one below that code. Code 12 with base 9
// is HybridMachineNames[3], and code 115 with base 99 is TXMachineNames[16].
TEST(MachineTypes, NameTablesReadAsCodeMinusBase) {
  engine::MachineState s;
  MachineNameTables t;
  // One call fills two places: the tables in t and those of the TX, Q336T, Q31TU and Q355T groups
  // in the machine state.
  fillMachineNameTables(s, t);
  EXPECT_EQ(t.ClassicMachineNames[1], "QV/D 305/355 T/I");
  EXPECT_EQ(t.ClassicMachineNames[4], "Q355T");
  EXPECT_EQ(t.HybridMachineNames[3], "TX29/17TBp adv");
  EXPECT_EQ(t.CompactMachineNames[2], "QV14/12");
  EXPECT_EQ(t.MervoMachineNames[4], "Q21T");  // code 33: held, never selected
  EXPECT_EQ(t.MervoMachineNames[6], "Q318N");
  EXPECT_EQ(t.Stm32KompaktMachineNames[1], "QV14/08S");
  EXPECT_EQ(t.HybridModuleMachineNames[1], "HybridmodulFestadresse-Maschine 1");
  EXPECT_EQ(s.TXMachineNames[1], "TX307_305TG");
  EXPECT_EQ(s.TXMachineNames[16], "TX321_327TTouch");
  EXPECT_EQ(s.Q336TMachineNames[4], "Q342T");
  EXPECT_EQ(s.Q31TUMachineNames[1], "Q31TU");
  EXPECT_EQ(s.Q355TMachineNames[2], "Q355T_DROVAN");
}

TEST(MachineTypes, LineFlagsByCode) {
  struct Case {
    int code;
    int line;
    // tx, q336, q31 and q355 exclude one another in these rows. engine and battery divide tx
    // further: 100 is engine, 103 battery, and 99 neither.
    bool tx, engine, battery, q336, q31, q355;
  } cases[] = {
      {99, 0, true, false, false, false, false, false},  // shown as 100, no sub-group
      {100, 3, true, true, false, false, false, false},
      {103, 2, true, false, true, false, false, false},
      {115, 3, true, true, false, false, false, false},
      {152, 1, false, false, false, true, false, false},
      {160, 2, false, false, false, false, true, false},
      {171, 1, false, false, false, false, false, true},
      {20, 0, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    engine::MachineState s;
    // Start from the opposite flags so a flag left standing is caught.
    s.Stm32GroupTX = !c.tx, s.Stm32GroupTXEngine = !c.engine, s.Stm32GroupTXBattery = !c.battery;
    s.Stm32GroupQ336T = !c.q336, s.Stm32GroupQ31TU = !c.q31, s.Stm32GroupQ355T = !c.q355;
    // The call has to write all six flags, clearing as well as setting. Code 20 belongs to no
    // group and must leave them all false.
    applyLineFlags(s, c.code);
    EXPECT_EQ(s.Stm32GroupTX, c.tx) << c.code;
    EXPECT_EQ(s.Stm32GroupTXEngine, c.engine) << c.code;
    EXPECT_EQ(s.Stm32GroupTXBattery, c.battery) << c.code;
    EXPECT_EQ(s.Stm32GroupQ336T, c.q336) << c.code;
    EXPECT_EQ(s.Stm32GroupQ31TU, c.q31) << c.code;
    EXPECT_EQ(s.Stm32GroupQ355T, c.q355) << c.code;
    // Code 99 has flags but no entry in the machine table, so its line value is not compared.
    if (const MachineTypeInfo* m = machineType(c.code)) {
      EXPECT_EQ(m->line, c.line) << c.code;
    }
  }
}

// The variant alone is not enough: variant 1 gives code 21 under module type 10 but code 40 under
// 13. Variants 10 and 13 share code 32, and pairs without a machine give an empty optional.
TEST(MachineTypes, NodeVariantsAndHybridNibblesSelectCodes) {
  struct Case {
    int moduleType, variant;
    std::optional<int> code;
  } compact[] = {
      {10, 0, 20}, {10, 1, 21}, {10, 8, 30}, {10, 9, 31}, {10, 10, 32}, {10, 13, 32}, {10, 11, 34},
      {10, 12, 35}, {13, 1, 40}, {10, 5, std::nullopt}, {13, 0, std::nullopt}, {11, 0, std::nullopt},
  };
  for (const Case& c : compact)
    EXPECT_EQ(compactMachineType(c.moduleType, c.variant), c.code) << c.moduleType << "/" << c.variant;
  // Code 33 has no variant of its own.
  std::set<int> selected;
  // Trying every value of a byte shows that no variant leads to 33, not just the ones listed
  // above.
  for (int v = 0; v < 256; ++v)
    if (auto code = compactMachineType(10, v)) selected.insert(*code);
  EXPECT_EQ(selected.count(33), 0u);

  // The high nibble decides and the low one is ignored: 0x05 and 0x1F (0 and 1) give 10, 0x20
  // gives 11, 0x31 gives 12, and 0x40 and 0xF0 give no code.
  struct HCase {
    uint8_t byte;
    std::optional<int> code;
  } hybrid[] = {{0x05, 10}, {0x1F, 10}, {0x20, 11}, {0x31, 12}, {0x40, std::nullopt}, {0xF0, std::nullopt}};
  // The cast makes a failure print the byte as a number; a uint8_t would be printed as a
  // character.
  for (const HCase& c : hybrid) EXPECT_EQ(hybridMachineType(c.byte), c.code) << int(c.byte);
}
