// Decoding of the status answer, the bus configuration and the node table
// into the program-wide machine state.
#include <gtest/gtest.h>

#include "engine/machine_state.h"
#include "pty_pair.h"

using namespace engine;

namespace {

// B0 to B4 sit at indexes 3 to 7. The checksum byte stays 0, which does not match the sum, yet the
// decoder must report no error: checking start byte and checksum is not its task.
std::vector<uint8_t> statusAnswer(uint8_t b0, uint8_t b1, uint8_t b2 = 0, uint8_t b3 = 0, uint8_t b4 = 0) {
  return {0xAA, 6, 1, b0, b1, b2, b3, b4, 0};
}

// Bus-configuration answer: bytes 4 (count), 5..24 (type, version) x 10, 25 type, 26 family.
std::vector<uint8_t> busAnswer(uint8_t count, std::vector<std::pair<uint8_t, uint8_t>> slotList, uint8_t machineType,
                               uint8_t family) {
  std::vector<uint8_t> a(30, 0);
  a[0] = 0xAA, a[1] = 27, a[2] = 16, a[3] = 1, a[4] = count;
  // Slot i takes bytes 5 + 2i and 6 + 2i, so slot 9 ends at byte 24. Pass at most ten pairs: an
  // eleventh would be overwritten by the machine type and family below.
  for (size_t i = 0; i < slotList.size(); ++i) {
    a[5 + 2 * i] = slotList[i].first;
    a[6 + 2 * i] = slotList[i].second;
  }
  a[25] = machineType;
  a[26] = family;
  return a;
}

// Holds nothing but bools, so there is no padding and two values can be compared as raw memory. A
// member of another type could break that comparison.
struct ModeFlags {
  bool normal, parameter, displayText, software, cleanModule, driveModule, bootloader, charger, test, locked,
      blocksDirect;
};

// Fills the members by position. The order must follow ModeFlags and the columns of the case
// table; all are bool, so a swap would compile unnoticed.
ModeFlags flagsOf(const MachineState& s) {
  return {s.NormalMode,        s.ParameterMode,       s.DisplayTextMode,      s.SoftwareUpdateMode,
          s.CleanModuleUpdateMode, s.DriveModuleUpdateMode, s.BootloaderUpdateMode, s.ChargerUpdateMode,
          s.TestMode,          s.MachineLocked,       s.UpdateBlocksDirect};
}

}  // namespace

// The whole set of flags is compared, so a flag wrongly on fails as well as a missing one. 0x02
// needs the sub-family: clean module for 1, bootloader for 2 and 3. With 0x80 set, 0x04 selects
// the software update and 0x08 the charger, while 0x80 alone means the drive module.
TEST(StatusDecode, ModeFlagsOfB1) {
  struct Case {
    uint8_t b1;
    uint8_t subFamily;
    ModeFlags expected;
  };
  //                     norm  par    text   sw     clean  drive  boot   charg  test   lock   direct
  const Case cases[] = {
      {0x01, 0, {true, false, false, false, false, false, false, false, false, false, false}},
      {0x02, 1, {false, false, false, false, true, false, false, false, false, false, false}},
      {0x02, 2, {false, false, false, false, false, false, true, false, false, false, false}},
      {0x02, 3, {false, false, false, false, false, false, true, false, false, false, false}},
      {0x10, 0, {false, true, false, false, false, false, false, false, false, false, false}},
      {0x20, 0, {false, false, false, false, false, false, false, false, true, false, false}},
      {0x40, 0, {false, false, false, false, false, false, false, false, false, true, false}},
      {0x84, 0, {false, false, false, true, false, false, false, false, false, false, true}},
      {0x88, 0, {false, false, false, false, false, false, false, true, false, false, false}},
      {0x80, 0, {false, false, false, false, false, true, false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "B1=" << std::hex << int(c.b1) << " sub " << int(c.subFamily));
    MachineState s;
    s.SubFamily = c.subFamily;
    s.ParameterMode = s.TestMode = true;  // earlier modes do not survive an answer
    const auto fx = decodeStatusAnswer(s, statusAnswer(0, c.b1).data());
    EXPECT_EQ(fx.commError, 0);
    const ModeFlags got = flagsOf(s);
    EXPECT_EQ(std::memcmp(&got, &c.expected, sizeof got), 0)
        << got.normal << got.parameter << got.displayText << got.software << got.cleanModule << got.driveModule
        << got.bootloader << got.charger << got.test << got.locked << got.blocksDirect;
  }
}

// Bit 0x40 of B0 gives error 108 but does not stop the decoding: the five status bytes are stored
// and B1 = 0x01 still sets the normal mode. 0xBF is the counterpart, with every bit set but 0x40.
TEST(StatusDecode, RefusalAndStatusBytes) {
  MachineState s;
  const auto fx = decodeStatusAnswer(s, statusAnswer(0x40, 0x01, 0x12, 0x34, 0x56).data());
  EXPECT_EQ(fx.commError, 108);
  EXPECT_EQ(s.StatusByte, (std::array<uint8_t, 5>{0x40, 0x01, 0x12, 0x34, 0x56}));
  EXPECT_TRUE(s.NormalMode);
  MachineState t;
  EXPECT_EQ(decodeStatusAnswer(t, statusAnswer(0xBF, 0).data()).commError, 0) << "other B0 bits only show";
}

// B2 has a code in its high nibble and a value in its low one. Counted from 0 for A, 6 for B and
// 12 for C, two codes share an entry, the odd one taking the high nibble: 0x17 (code 1, value 7)
// makes A[0] 0x70, 0xD3 (code 13, value 3) makes C[0] 0x30. B3 and B4 address StatusNibbleTable by
// their high nibble; B3 writes the low half of the entry, B4 the high half.
TEST(StatusDecode, Family5NibbleTables) {
  struct Case {
    uint8_t b2, b3, b4;
    int table;  // 0 A, 1 B, 2 C for the B2 nibble
    int entry;
    uint8_t entryValue;
    int nibbleEntry;
    uint8_t nibbleValue;
    int secondEntry;
    uint8_t secondValue;
  };
  const Case cases[] = {
      // B3 = 0x2A, B4 = 0x25: entry 2 ends as 0x5A
      {0x07, 0x2A, 0x25, 0, 0, 0x07, 2, 0x5A, 2, 0x5A},
      // B3 = 0x2A, B4 = 0x35: entry 2 stays 0x0A, entry 3 gets high nibble 5
      {0x17, 0x2A, 0x35, 0, 0, 0x70, 2, 0x0A, 3, 0x50},
      // B2 codes: 5 -> A entry 2 high; 6 -> B entry 0 low; 13 -> C entry 0 high; 15 -> C entry 1 high
      {0x5C, 0x00, 0x00, 0, 2, 0xC0, 0, 0x00, 0, 0x00},
      {0x6C, 0x00, 0x00, 1, 0, 0x0C, 0, 0x00, 0, 0x00},
      {0xD3, 0x00, 0x00, 2, 0, 0x30, 0, 0x00, 0, 0x00},
      {0xF9, 0x00, 0x00, 2, 1, 0x90, 0, 0x00, 0, 0x00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.b2) << " " << int(c.b3) << " " << int(c.b4));
    MachineState s;
    s.ControllerFamily = 5;
    decodeStatusAnswer(s, statusAnswer(0, 1, c.b2, c.b3, c.b4).data());
    const auto& table = c.table == 0 ? s.StatusNibblesA : c.table == 1 ? s.StatusNibblesB : s.StatusNibblesC;
    EXPECT_EQ(table[size_t(c.entry)], c.entryValue);
    EXPECT_EQ(s.StatusNibbleTable[size_t(c.nibbleEntry)], c.nibbleValue);
    EXPECT_EQ(s.StatusNibbleTable[size_t(c.secondEntry)], c.secondValue);
  }
  // The other nibble of an entry stays.
  MachineState s;
  // Two answers go into one state: 0x07 (code 0) puts 7 into the low nibble, then 0x1B (code 1)
  // puts 0xB into the high one. 0xB7 shows that a write keeps the other half.
  s.ControllerFamily = 5;
  decodeStatusAnswer(s, statusAnswer(0, 1, 0x07).data());
  decodeStatusAnswer(s, statusAnswer(0, 1, 0x1B).data());
  EXPECT_EQ(s.StatusNibblesA[0], 0xB7);
  // Other families leave the tables alone.
  MachineState other;
  decodeStatusAnswer(other, statusAnswer(0, 1, 0x07, 0x2A, 0x25).data());
  EXPECT_EQ(other.StatusNibblesA[0], 0);
  EXPECT_EQ(other.StatusNibbleTable[2], 0);
}

// The 49th answer must still leave the flag off and the 50th sets it. The family stays at its
// default, so the count runs even for a machine whose nibble tables are not filled.
TEST(StatusDecode, TablesValidAfterFiftyAnswers) {
  MachineState s;
  for (int i = 0; i < 49; ++i) decodeStatusAnswer(s, statusAnswer(0, 1).data());
  EXPECT_FALSE(s.StatusTablesValid);
  decodeStatusAnswer(s, statusAnswer(0, 1).data());
  EXPECT_TRUE(s.StatusTablesValid);
  EXPECT_EQ(s.StatusAnswerCount, 50);
  decodeStatusAnswer(s, statusAnswer(0, 1).data());
  EXPECT_EQ(s.StatusAnswerCount, 50) << "counting stops once valid";
}

// With family 0x00 a slot byte splits into variant (high nibble) and type (low nibble): 0x12 is
// variant 1 of type 2. Machine type 7 has no name and gives error 105 with type -1, but the slots
// are decoded all the same, so the module checks hold for that row too.
TEST(BusConfiguration, ClassicHeadCpuMachines) {
  struct Case {
    uint8_t type;
    const char* name;
    int16_t storedType;
    uint8_t error;
  };
  const Case cases[] = {
      {0, "QV/D 305/355 T/I", 0, 0}, {1, "Q332T", 1, 0},         {2, "TX318/336 T BAT", 2, 0},
      {3, "Q355T", 3, 0},            {7, "", -1, 105},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type));
    MachineState s;
    const auto fx = decodeBusConfiguration(
        s, busAnswer(4, {{0xFF, 0x21}, {0x12, 0x33}, {0x23, 0x44}, {0x08, 0x15}}, c.type, 0x00).data());
    EXPECT_EQ(fx.commError, c.error);
    EXPECT_EQ(s.MachineName, c.name);
    EXPECT_EQ(s.MachineType, c.storedType);
    EXPECT_EQ(s.ModuleCount, 4);
    EXPECT_TRUE(s.BusConfigValid);
    // head CPU: type 15 with variant 15 read as 0
    EXPECT_TRUE(s.TypePresent[0]);
    EXPECT_EQ(s.TypeVariant[0], 0);
    EXPECT_EQ(s.HeadCpuVersion, 0x21);
    EXPECT_EQ(s.CleanModule1Version, 0x33);   // type 2
    EXPECT_EQ(s.CleanModule2Version, 0x44);   // type 3
    EXPECT_EQ(s.ServiceModuleVersion, 0x15);  // type 8
    EXPECT_EQ(s.TypeVariant[2], 1);
    EXPECT_EQ(s.SlotModuleType[1], 2);
    EXPECT_EQ(s.SlotVariant[1], 1);
    ASSERT_EQ(fx.versionTexts.size(), 1u) << "the service module's version joins the caption";
    EXPECT_EQ(fx.versionTexts[0], " 1. 5");
  }
}

// Counts from 1 to 19 are valid; 0 and 20 are the nearest values outside. The range is wider than
// the ten slots an answer can hold.
TEST(BusConfiguration, ModuleCountDecidesValidity) {
  struct Case {
    uint8_t count;
    bool valid;
  };
  for (const auto& c : {Case{0, false}, Case{1, true}, Case{19, true}, Case{20, false}}) {
    MachineState s;
    // Starting from the opposite result forces the decoder to write the flag in both directions.
    s.BusConfigValid = !c.valid;
    decodeBusConfiguration(s, busAnswer(c.count, {}, 0, 0x00).data());
    EXPECT_EQ(s.BusConfigValid, c.valid) << int(c.count);
  }
}

// Machine type 50 under family 0x00 selects another meaning of the slot types: clean modules 1 and
// 2 are types 5 and 6 here, not 2 and 3. The service module is still type 8, but its version does
// not join the caption.
TEST(BusConfiguration, HybridModuleMachineReadsOnlyTheSlotsItCarries) {
  MachineState s;
  // A loop up to the reported count of 12 would reach byte 25 as slot 10 and take the machine type
  // 50 (0x32) for a module of type 2. Reading must end after ten slots.
  const auto fx = decodeBusConfiguration(
      s, busAnswer(12, {{0xFF, 0x30}, {0x25, 0x41}, {0x16, 0x42}, {0x18, 0x12}, {0x0E, 0x07}}, 50, 0x00).data());
  EXPECT_EQ(fx.commError, 0);
  EXPECT_EQ(engine::familyOf(s), engine::Family::HybridModule);
  EXPECT_EQ(s.MachineName, "HybridmodulFestadresse-Maschine 1");
  EXPECT_TRUE(fx.familyLabelChanged);
  EXPECT_EQ(s.HeadCpuVersion, 0x30);
  EXPECT_EQ(s.CleanModule1Version, 0x41);
  EXPECT_EQ(s.CleanModule2Version, 0x42);
  EXPECT_EQ(s.ServiceModuleVersion, 0x12);
  EXPECT_TRUE(s.TypePresent[8]);
  EXPECT_FALSE(s.TypePresent[14]) << "type 14 only fills its slot";
  EXPECT_EQ(s.SlotModuleType[4], 14);
  EXPECT_TRUE(fx.versionTexts.empty());
  // 12 modules reported, but slots 10 and 11 are not in the answer
  EXPECT_EQ(s.SlotModuleType[10], 0);
  EXPECT_EQ(s.SlotVersion[11], 0);
}

// Sub-family and machine type together choose the name table and the group flags. The name index
// counts from 1: TX types subtract 99 (102 gives TX-3), Q336T types 149, Q31TU types 159, Q355T
// types 169. Type 99 of sub-family 3 is stored as 100 and so gets TX-1, while type 100 under
// sub-family 2 or 4 is error 105 with no group.
TEST(BusConfiguration, Stm32HeadCpuMachineTable) {
  struct Case {
    uint8_t family;  // sub-family in the high nibble, 5 in the low nibble
    uint8_t type;
    int16_t storedType;
    const char* name;
    bool tx, txEngine, txBattery, q336t, q31tu, q355t;
    uint8_t error;
  };
  const Case cases[] = {
      {0x15, 150, 150, "Q336T-1", false, false, false, true, false, false, 0},
      {0x15, 153, 153, "Q336T-4", false, false, false, true, false, false, 0},
      {0x15, 171, 171, "Q355T-2", false, false, false, false, false, true, 0},
      {0x25, 102, 102, "TX-3", true, false, true, false, false, false, 0},
      {0x25, 160, 160, "Q31TU-1", false, false, false, false, true, false, 0},
      {0x35, 115, 115, "TX-16", true, true, false, false, false, false, 0},
      {0x35, 99, 100, "TX-1", true, false, false, false, false, false, 0},
      {0x25, 100, -1, "", false, false, false, false, false, false, 105},
      {0x45, 100, -1, "", false, false, false, false, false, false, 105},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.family) << " " << std::dec << int(c.type));
    MachineState s;
    // Names are looked up in the state, not sent in the answer, so the tables must be filled
    // before decoding.
    for (int i = 1; i <= 16; ++i) s.TXMachineNames[size_t(i)] = QString("TX-%1").arg(i);
    for (int i = 1; i <= 4; ++i) s.Q336TMachineNames[size_t(i)] = QString("Q336T-%1").arg(i);
    s.Q31TUMachineNames[1] = "Q31TU-1";
    for (int i = 1; i <= 2; ++i) s.Q355TMachineNames[size_t(i)] = QString("Q355T-%1").arg(i);
    s.Stm32GroupQ355T = true;  // earlier groups are cleared
    // 0x45 is binary 010 00101, variant 2 of type 5; a split by nibbles would give variant 4. Rows
    // that fail with 105 still get their slots decoded.
    const auto fx = decodeBusConfiguration(s, busAnswer(3, {{0x21, 0x10}, {0x45, 0x22}, {0x08, 0x31}}, c.type, c.family).data());
    EXPECT_EQ(fx.commError, c.error);
    EXPECT_EQ(engine::familyOf(s), engine::Family::Stm32Head);
    EXPECT_EQ(s.MachineType, c.storedType);
    EXPECT_EQ(s.MachineName, c.name);
    EXPECT_EQ(s.Stm32GroupTX, c.tx);
    EXPECT_EQ(s.Stm32GroupTXEngine, c.txEngine);
    EXPECT_EQ(s.Stm32GroupTXBattery, c.txBattery);
    EXPECT_EQ(s.Stm32GroupQ336T, c.q336t);
    EXPECT_EQ(s.Stm32GroupQ31TU, c.q31tu);
    EXPECT_EQ(s.Stm32GroupQ355T, c.q355t);
    // slots: top three bits variant, low five bits type
    EXPECT_EQ(s.SlotVariant[0], 1);
    EXPECT_EQ(s.SlotModuleType[0], 1);
    EXPECT_EQ(s.SlotVariant[1], 2);
    EXPECT_EQ(s.SlotModuleType[1], 5);
    EXPECT_EQ(s.CleanModule1Version, 0x22);
    EXPECT_EQ(s.TypeVersion[5], 0x22);
    EXPECT_EQ(s.ServiceModuleVersion, 0x31);
  }
}

// 0x1F is type 31: kept for its slot, but it may set no presence flag. Type 0 marks an empty slot,
// whose version byte 0x99 is ignored.
TEST(BusConfiguration, Stm32SlotTypesAbove20FillOnlyTheSlot) {
  MachineState s;
  s.TypePresent.fill(false);
  decodeBusConfiguration(s, busAnswer(2, {{0x1F, 0x10}, {0x00, 0x99}}, 150, 0x15).data());
  EXPECT_EQ(s.SlotModuleType[0], 31);
  EXPECT_EQ(s.SlotVersion[0], 0x10);
  for (bool present : s.TypePresent) EXPECT_FALSE(present);
  EXPECT_EQ(s.SlotVersion[1], 0) << "an empty slot takes only its type";
}

// A family low nibble of 3 is neither 0 nor 5. Machine type 1 would be a Q332T under family 0x00,
// but here it is not looked up, and the earlier machine's name is erased.
TEST(BusConfiguration, UnknownHeadCpuKind) {
  MachineState s;
  s.MachineName = "old";
  const auto fx = decodeBusConfiguration(s, busAnswer(2, {}, 1, 0x03).data());
  EXPECT_EQ(fx.commError, 105);
  EXPECT_EQ(s.MachineType, -1);
  EXPECT_TRUE(s.MachineName.isEmpty());
}

// An entry takes four bytes from byte 5 on: address first, variant third, version fourth. The
// first entry decides how many are read: address 128 means hybrid nodes, otherwise variant 12
// allows three and another variant just one.
TEST(NodeTable, CompactAndHybridControllers) {
  auto table = [](std::vector<uint8_t> entries, uint8_t b23 = 0, uint8_t b24 = 0) {
    std::vector<uint8_t> a(26, 0);
    a[0] = 0xAA, a[1] = 23, a[2] = 251, a[3] = 1;
    for (size_t i = 0; i < entries.size(); ++i) a[5 + i] = entries[i];
    a[23] = b23;
    a[24] = b24;
    return a;
  };
  {
    // compact controller with a first node of variant 12: up to three nodes
    MachineState s;
    s.ControllerFamily = 2;
    const auto fx = decodeNodeTable(s, table({1, 10, 12, 0x21, 2, 11, 0, 0x22, 3, 12, 1, 0x23, 4, 4, 4, 4}, 1, 0x3A).data());
    EXPECT_EQ(engine::familyOf(s), engine::Family::Compact);
    EXPECT_TRUE(s.CompactProtocol);
    EXPECT_EQ(s.ControllerNode, 1);
    EXPECT_EQ(s.NodeCount, 3);
    EXPECT_EQ(s.NodeVersion[2], 0x23);
    EXPECT_EQ(s.NodeAddress[3], 0) << "a fourth entry is not read";
    ASSERT_EQ(fx.versionTexts.size(), 1u);
    // Byte 24 is shown in hex nibbles, 0x3A as 3.A, unlike the decimal form of decimalVersionText.
    EXPECT_EQ(fx.versionTexts[0], "3.A/D");
  }
  {
    // another first variant: only entry 0
    MachineState s;
    s.ControllerFamily = 3;
    decodeNodeTable(s, table({1, 10, 5, 0x21, 2, 11, 0, 0x22}).data());
    EXPECT_EQ(engine::familyOf(s), engine::Family::Compact);
    EXPECT_TRUE(s.CompactIsMervo);
    EXPECT_EQ(s.NodeCount, 1);
    EXPECT_EQ(s.NodeAddress[1], 0);
  }
  {
    // hybrid nodes (address 128)
    MachineState s;
    // The controller family is the same as in the first block; address 128 is what makes the
    // result Hybrid. The third entry has address 7, so the count ends at two.
    s.ControllerFamily = 2;
    decodeNodeTable(s, table({128, 1, 2, 3, 128, 4, 5, 6, 7, 0, 0, 0}).data());
    EXPECT_EQ(engine::familyOf(s), engine::Family::Hybrid);
    EXPECT_TRUE(s.CompactProtocol);
    EXPECT_EQ(s.ControllerNode, 128);
    EXPECT_EQ(s.NodeCount, 2);
    EXPECT_EQ(s.HybridNodeMarks[1], 128);
    EXPECT_EQ(s.HybridNodeMarks[2], 0);
    EXPECT_EQ(s.NodeVersion[1], 6);
  }
  {
    // STM32 compact controller found during the connect
    MachineState s;
    s.ControllerFamily = 6;
    s.ConnectRunning = true;
    decodeNodeTable(s, table({1, 10, 0, 0x21}).data());
    EXPECT_EQ(engine::familyOf(s), engine::Family::Compact);
    EXPECT_TRUE(s.CompactIsStm32Kompakt);
  }
}

// Nibbles are written as decimal numbers with a space in front, so 0x1A ends in 10. A high nibble
// of 10 is not shown: 0xA5 becomes 0. 0, losing its low nibble as well.
TEST(VersionTexts, DecimalForm) {
  struct Case {
    uint8_t b;
    const char* text;
  };
  const Case cases[] = {{0x15, " 1. 5"}, {0x1A, " 1. 10"}, {0x09, " 0. 9"}, {0x0C, " 0. 12"}, {0xA5, " 0. 0"}};
  for (const auto& c : cases) EXPECT_EQ(decimalVersionText(c.b), c.text) << int(c.b);
}

// One state takes two configurations in a row. The tables by type must be emptied before the new
// slots are filed, or type 12 would stay present. Type 6 returns as 0x66 (variant 3) with version
// 0, and that 0 has to replace 0x40.
TEST(BusConfiguration, Stm32HeadTablesHoldOnlyThisConfiguration) {
  MachineState s;
  // An earlier machine with a charger (type 12) and a second clean module.
  decodeBusConfiguration(s, busAnswer(3, {{0xFF, 0x10}, {0x0C, 0x05}, {0x06, 0x40}}, 150, 0x15).data());
  ASSERT_TRUE(s.TypePresent[12]);
  EXPECT_EQ(s.CleanModule2Version, 0x40) << "clean module 2 is judged by its type-6 version";
  // The next machine carries clean modules 1 and 2 but no charger.
  decodeBusConfiguration(s, busAnswer(3, {{0xFF, 0x11}, {0x05, 0x33}, {0x66, 0x00}}, 150, 0x15).data());
  EXPECT_FALSE(s.TypePresent[12]) << "the earlier machine's charger is gone";
  EXPECT_EQ(s.TypeVersion[12], 0);
  EXPECT_TRUE(s.TypePresent[6]);
  EXPECT_EQ(s.TypeVariant[6], 3);
  EXPECT_EQ(s.CleanModule1Version, 0x33);
  EXPECT_EQ(s.CleanModule2Version, 0x00);
}
