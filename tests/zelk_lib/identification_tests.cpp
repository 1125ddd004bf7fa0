// Machine identification and detection, and the module-configuration
// commands 15 and 16, on one converter against the simulated head unit in
// virtual time.
#include <cstring>

#include "conv_bus_fixture.h"
#include "converter/conv_machine.h"

namespace {

using zelksim::HeadUnitFixture;

HeadUnitFixture machine150() {
  HeadUnitFixture f;
  f.swVersion = {1, 2, 3};
  f.materialNumber = "1.234-567.0";
  f.modules = {HeadUnitFixture::module("7.330-643.0", 0, 4, 4), HeadUnitFixture::module("7.329-578.0", 2, 1, 2),
               HeadUnitFixture::module("7.330-611.0", 0, 5, 3)};
  f.parameters = {{0x10001, 5}, {0x10002, 1}, {0x10003, 0}, {0x10004, 150}};
  return f;
}

zelk::ModuleEntry entry(const char* id, uint8_t variant, uint8_t f15 = 0, uint8_t f16 = 0, uint8_t mode = 1) {
  zelk::ModuleEntry e{};
  std::memcpy(e.data(), id, 11);
  e[11] = variant;
  e[15] = f15;
  e[16] = f16;
  e[18] = 1;
  e[19] = mode;
  return e;
}

class IdentificationTest : public ConverterOnBus {};

// Command 15 on a head unit without a session: the session is opened, the
// version, identification and identification values read, and command 16
// gives the classic configuration answer.
TEST_F(IdentificationTest, Command15ThroughTheWholeChainThenCommand16) {
  ASSERT_TRUE(up(machine150()));
  EXPECT_EQ(command15(), 0);
  EXPECT_EQ(answerBytes(), (std::vector<uint8_t>{0xAA, 0x02, 0x0F, 0x01, 0x43}));
  ASSERT_TRUE(settle());
  EXPECT_EQ(conv.state, zelk::kConvIdle);
  // 28 refused for want of a session, then the session, 21, 28 and 12.
  std::vector<uint8_t> order;
  for (const auto& r : unit.requests) order.push_back(r.serviceId);
  EXPECT_EQ(order, (std::vector<uint8_t>{21, 28, 12}));
  EXPECT_EQ(unit.sessionsOpened.size(), 1u);
  EXPECT_EQ(reads(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x10001, 4}}));
  EXPECT_EQ(conv.swVersion, (std::array<uint8_t, 3>{1, 2, 3}));
  ASSERT_NE(conv.curMachine, nullptr);
  EXPECT_EQ(conv.curMachine->typeCode, 150);

  EXPECT_EQ(command16(), 0);
  std::vector<uint8_t> expected{0xAA, 0x1B, 0x10, 0x01, 0x03, 0x01, 0x44, 0x43, 0x12, 0x05, 0x53};
  expected.resize(25, 0);
  expected.insert(expected.end(), {0x96, 0x15, 0x00, 0x00, 0x87});
  EXPECT_EQ(answerBytes(), expected);
  // A second 16 detects again and numbers the slots from the row's start.
  EXPECT_EQ(command16(), 0);
  EXPECT_EQ(answerBytes(), expected);
  EXPECT_EQ(conv.moduleStates[1].state, 1);
}

TEST_F(IdentificationTest, ChainOutcomesOnTheHeadUnit) {
  struct Case {
    const char* what;
    std::function<void(HeadUnitFixture&)> change;
    std::vector<std::pair<uint32_t, uint32_t>> moduleReads;
    int updateStarts;
    bool idValuesRead;
    int modules;
    int typeCode;  // of the detected machine, 0 for none
  };
  std::vector<zelk::stack::ZELK_ModuleEntry> seven;
  for (int i = 0; i < 7; ++i) seven.push_back(HeadUnitFixture::module(i % 2 ? "7.329-578.0" : "7.330-643.0", 0, 1, 1));
  const Case cases[] = {
      {"module list in two parts",
       [&](HeadUnitFixture& f) {
         f.modules = seven;
         f.modulesAsList = true;
         f.modulesPerPart = 4;
       },
       {{0, 255}, {4, 255}}, 0, true, 7, 150},
      {"update program without modules",
       [](HeadUnitFixture& f) {
         f.materialNumber = "9.999-999.9";
         f.modules.clear();
         f.modulesAsList = true;
       },
       {{0, 255}}, 1, false, 0, 0},
      {"first module in parameter mode", [](HeadUnitFixture& f) { f.modules[0].id[19] = 5; }, {}, 0, true, 3, 150},
      {"first module waiting for an update", [](HeadUnitFixture& f) { f.modules[0].id[19] = 2; }, {}, 1, false, 3,
       0},
      {"unknown type code 115", [](HeadUnitFixture& f) { f.parameters[0x10004] = 115; }, {}, 0, true, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConvRig r;
    HeadUnitFixture f = machine150();
    c.change(f);
    ASSERT_TRUE(r.up(f));
    ASSERT_EQ(r.command15(), 0);
    r.bus.run(3000);  // an update start stays unanswered into the converter
    EXPECT_EQ(r.reads(30), c.moduleReads);
    EXPECT_EQ(r.served(252), c.updateStarts);
    EXPECT_EQ(r.served(12) > 0, c.idValuesRead);
    ASSERT_TRUE(r.conv.machineData);
    EXPECT_EQ(int(r.conv.machineData->moduleCount), c.modules);
    EXPECT_EQ(r.conv.machineData->modules.size(), size_t(c.modules));
    EXPECT_EQ(r.conv.curMachine ? r.conv.curMachine->typeCode : 0, c.typeCode);
    if (c.modules == 7) {
      for (int i = 0; i < 7; ++i)
        EXPECT_EQ(std::memcmp(r.conv.machineData->modules[size_t(i)].data(), seven[size_t(i)].id, 20), 0) << i;
    }
  }
}

TEST_F(IdentificationTest, ParameterModeOnlySetsTheRealMode) {
  HeadUnitFixture f = machine150();
  f.modules[0].id[19] = 5;
  ASSERT_TRUE(up(f));
  ASSERT_EQ(command15(), 0);
  ASSERT_TRUE(settle());
  EXPECT_EQ(conv.real_mode, 5u);
  EXPECT_EQ(conv.mode_requested, 0u);
  EXPECT_EQ(served(252), 0);
}

// Responses handed to the converter directly: the outcomes that a head unit
// cannot be made to give over the line.
TEST_F(IdentificationTest, IdentificationResponsesAsTable) {
  ASSERT_TRUE(bus.bringUp());
  const uint8_t placeholder[] = "9.999-999.9";
  struct Case {
    const char* what;
    uint8_t idLength;
    const uint8_t* id;
    uint8_t result;
    int state;
    bool record;
  };
  const Case cases[] = {
      {"empty identification", 0, nullptr, 16, zelk::kConvError, true},
      {"no answer", 0, nullptr, zelk::stack::ZELK_NO_ANSWER_RES, zelk::kConvIdle, false},
      {"refused", 0, nullptr, zelk::stack::ZELK_ERROR_RES, zelk::kConvError, false},
  };
  for (const Case& c : cases) {
    conv.state = zelk::kConvBusy;
    unit.requests.clear();
    lib.setClientCallbacks(nullptr);  // the follow-up requests are not answered into the converter
    client.ZELK_ClnRespReadMachineIdentification(3, c.idLength, c.id, 1, nullptr, c.result);
    EXPECT_EQ(conv.state, c.state) << c.what;
    EXPECT_EQ(bool(conv.machineData), c.record) << c.what;
    EXPECT_FALSE(zelk::isFwUpdateIdentification(conv.machineData.get())) << c.what;
  }
  // Only exactly the 11 placeholder bytes mean the update program.
  zelk::MachineData d;
  d.idLength = 11;
  d.idBytes.assign(placeholder, placeholder + 11);
  EXPECT_TRUE(zelk::isFwUpdateIdentification(&d));
  d.idLength = 10;
  EXPECT_FALSE(zelk::isFwUpdateIdentification(&d));
}

TEST_F(IdentificationTest, MachineTypeAndModuleEntriesAsTable) {
  uint8_t out[2] = {0, 0};
  conv.idValues = {5, 1, 3, 150};
  ASSERT_EQ(zelk::ZELK_Dll_handleMachineType(out, conv), 1);
  EXPECT_EQ(out[0], 150);
  EXPECT_EQ(out[1], 0x15);
  conv.idValues = {5, 0, 3, 150};
  out[0] = out[1] = 0;
  EXPECT_EQ(zelk::ZELK_Dll_handleMachineType(out, conv), 0);
  EXPECT_EQ(out[0], 0);
  conv.idValues = {5, 1, 3, 115};
  EXPECT_EQ(zelk::ZELK_Dll_handleMachineType(out, conv), 0);
  EXPECT_EQ(conv.curMachine, nullptr);
  EXPECT_EQ(zelk::ZELK_Dll_PkgHandler_detect_cur_machine(conv, 115), 4);

  ASSERT_EQ(zelk::ZELK_Dll_PkgHandler_detect_cur_machine(conv, 150), 0);  // family 0: group 1 starts at 3
  struct Case {
    const char* what;
    zelk::ModuleEntry e;
    int result;
    uint8_t first, second;
  };
  const Case cases[] = {
      {"row 7, first", entry("7.329-578.0", 2, 1, 2), 1, 2 * 32 + 3, 0x12},
      {"row 7, second", entry("7.329-578.0", 1, 3, 0x14), 1, 1 * 32 + 4, 0x34},
      {"row 10 (DXR) into group 1", entry("2.410-106.0", 0, 0, 0), 1, 5, 0x00},
      {"row 3 with entry variant 5", entry("7.330-673.0", 5), 1, 3 * 32 + 6, 0x00},
      {"unknown module", entry("7.999-999.9", 1), 0, 0xEE, 0xEE},
  };
  for (const Case& c : cases) {
    uint8_t pair[2] = {0xEE, 0xEE};
    EXPECT_EQ(zelk::ZELK_Dll_handleModuleEntry(pair, c.e, conv) != 0, c.result != 0) << c.what;
    EXPECT_EQ(pair[0], c.first) << c.what;
    EXPECT_EQ(pair[1], c.second) << c.what;
  }
  // Slots beyond the status table are numbered but not stored.
  conv.moduleGroups[0] = 25;
  uint8_t pair[2];
  EXPECT_NE(zelk::ZELK_Dll_handleModuleEntry(pair, entry("7.330-643.0", 0), conv), 0);
  EXPECT_EQ(pair[0], 25);
  // Without a detected machine the feature read starts nothing.
  const auto* detected = conv.curMachine;
  conv.curMachine = nullptr;
  EXPECT_EQ(zelk::ZELK_Dll_featureStartReadRequest(0x100, conv), 1);
  conv.curMachine = detected;
}

TEST_F(IdentificationTest, ConfigurationAnswersAsTable) {
  ASSERT_TRUE(bus.bringUp());
  // 15 while an update runs: answered 1, nothing sent.
  identInterval = 0;
  EXPECT_EQ(command15(), 0);
  EXPECT_EQ(answerBytes(), (std::vector<uint8_t>{0xAA, 0x02, 0x0F, 0x01, 0x43}));
  bus.run(500);
  EXPECT_EQ(served(28), 0);
  identInterval = 2500;

  // 16 after a failed identification: 3 once, then idle.
  conv.state = zelk::kConvError;
  EXPECT_EQ(command16(), 4);
  EXPECT_EQ(answerBytes()[3], 3);
  EXPECT_EQ(conv.state, zelk::kConvIdle);
  // 16 without an identification record: 3.
  EXPECT_EQ(command16(), 4);
  EXPECT_EQ(answerBytes()[3], 3);
  EXPECT_EQ(answerBytes().size(), 30u);
  // 16 while the read runs: 2.
  conv.state = zelk::kConvBusy;
  EXPECT_EQ(command16(), 0);
  EXPECT_EQ(answerBytes()[3], 2);
  conv.state = zelk::kConvIdle;

  // The placeholder identification: count 0, control type and line 21.
  conv.machineData = std::make_unique<zelk::MachineData>();
  const char* placeholder = "9.999-999.9";
  conv.machineData->idLength = 11;
  conv.machineData->idBytes.assign(placeholder, placeholder + 11);
  conv.idValues = {0, 0, 0, 0};
  conv.curMachine = nullptr;
  std::memset(answer.data, 0, sizeof answer.data);
  EXPECT_EQ(command16(), 0);
  auto a = answerBytes();
  EXPECT_EQ(a[3], 1);
  EXPECT_EQ(a[4], 0);
  EXPECT_EQ(a[26], 21);

  // Eleven module entries: ten pairs fit, the type bytes stay intact.
  conv.machineData->idBytes.assign({'1', '.', '2', '3', '4', '-', '5', '6', '7', '.', '0'});
  for (int i = 0; i < 11; ++i) conv.machineData->modules.push_back(entry("7.330-643.0", 0, 1, 1));
  conv.machineData->moduleCount = 11;
  conv.idValues = {5, 1, 0, 150};
  EXPECT_EQ(command16(), 0);
  a = answerBytes();
  ASSERT_EQ(a.size(), 30u);
  EXPECT_EQ(a[4], 10);
  EXPECT_EQ(a[5], 1);
  EXPECT_EQ(a[23], 10);
  EXPECT_EQ(a[25], 150);
  EXPECT_EQ(a[26], 0x15);
  EXPECT_EQ(a[29], zelk::old_pkg_checksum(30, a.data()));
}

}  // namespace
