// The machine handlers of the TX sweepers behind the read and write
// telegrams: the feature block, sensors, measured values, special commands
// and module test commands, on one converter against the simulated head unit
// in virtual time.
#include "conv_commands.h"
#include "converter/conv_tx.h"

namespace {

using convtest::CommandRig;
using convtest::machine;
using zelksim::HeadUnitFixture;
using zelksim::Misbehaviour;

// Machine types for machine(). The tests expect 28 outputs and one index table for kEngine, 26
// outputs and another table for kBattery.
constexpr uint32_t kEngine = 100;
constexpr uint32_t kBattery = 102;

// A TX machine with option bytes 0x11..0x15 and every output i at i + 0x40.
HeadUnitFixture tx(uint32_t type) {
  auto f = machine(type);
  // These five parameters come back as the first five bytes of the feature answer.
  for (uint32_t k = 0; k < 5; ++k) f.parameters[0x10005 + k] = 0x11 + k;
  // Each output gets its own value, so a wrong index shows up as a wrong byte. The highest, 0x40 +
  // 27 = 0x5B, still fits the single byte an output has in the answer.
  for (uint32_t i = 0; i < 28; ++i) f.outputs[i] = 0x40 + i;
  return f;
}

using TxRig = convtest::HandlerRig;

class MachineHandlerTest : public ::testing::Test {};

TEST_F(MachineHandlerTest, FeatureBlockOfBothFamilies) {
  struct Case {
    uint32_t type;
    std::vector<int> outputOf;  // answer bytes 5..26: output index, -1 zero
  };
  // Entry k describes answer byte 5 + k. For kBattery entry 9 is output 10, so byte 14 must be
  // 0x4A, while its first five entries are -1 and bytes 5 to 9 must be 0.
  const Case cases[] = {
      {kEngine, {1, 3, 2, 5, 4, 6, 7, 8, 9, 15, 14, 11, 12, 13, 21, 22, 23, 24, 10, 25, 16, 19}},
      {kBattery, {-1, -1, -1, -1, -1, 2, 3, 4, 5, 10, 9, 6, 7, 8, 18, 19, 20, 21, -1, 22, 13, 16}},
  };
  for (const Case& c : cases) {
    TxRig r;
    auto f = tx(c.type);
    ASSERT_TRUE(r.detect(f));
    // The length 27 is 5 option bytes plus 22 output bytes. State 2 means still running, 1 done
    // and 3 refused, so the read takes four busy polls before it completes.
    EXPECT_EQ(r.readSteps(1, 2040, 27), (std::vector<int>{2, 2, 2, 2, 1})) << c.type;
    // Back at 0, so that the next feature read begins with its first request.
    EXPECT_EQ(zelk::featureState(), 0);
    int st = 0;
    const auto d = r.fetch(&st);
    EXPECT_EQ(st, 1);
    // Fatal on a mismatch, because the loop below indexes up to d[26].
    ASSERT_EQ(d.size(), 28u);
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 5), (std::vector<uint8_t>{0x11, 0x12, 0x13, 0x14, 0x15}));
    for (size_t k = 0; k < c.outputOf.size(); ++k)
      EXPECT_EQ(d[5 + k], c.outputOf[k] < 0 ? 0 : 0x40 + c.outputOf[k]) << c.type << " byte " << 5 + k;
    // The output count of the family.
    const auto outputReads = r.args(14);
    ASSERT_EQ(outputReads.size(), 1u);
    // The arguments are two little-endian 32-bit numbers, start index and count. Byte 4 is the low
    // byte of the count.
    EXPECT_EQ(outputReads[0][4], c.type == kEngine ? 28 : 26);
  }
}

TEST_F(MachineHandlerTest, UnequalAlarmOutputsGiveTheFirstAndTheStoreIsParametersAfterwards) {
  TxRig r;
  auto f = tx(kBattery);
  // Answer byte 25 is output 13 on kBattery. Output 14 has no byte of its own there, so giving the
  // two different values shows which one is answered.
  f.outputs[13] = 1;
  f.outputs[14] = 0;
  ASSERT_TRUE(r.detect(f));
  ASSERT_EQ(r.readSteps(1, 1040, 27).back(), 1);  // the STM32 head's own feature address
  EXPECT_EQ(r.fetch()[25], 1);
}

TEST_F(MachineHandlerTest, ARefusedOutputReadEndsTheFeatureReadAndTheNextStartsOver) {
  TxRig r;
  ASSERT_TRUE(r.detect(tx(kBattery)));
  // Service 14 is the output read. The option bytes still succeed, so the refusal only appears at
  // the fourth poll.
  r.unit.setSwitch(14, {Misbehaviour::Result, 255});
  EXPECT_EQ(r.readSteps(1, 2040, 27), (std::vector<int>{2, 2, 2, 3}));
  EXPECT_EQ(zelk::featureState(), 0);
  r.unit.clearSwitches();
  // Emptied so that front() below is the first request of the new read and not one of the refused
  // read.
  r.unit.requests.clear();
  EXPECT_EQ(r.readSteps(1, 2040, 27), (std::vector<int>{2, 2, 2, 2, 1}));
  ASSERT_FALSE(r.unit.requests.empty());
  EXPECT_EQ(r.unit.requests.front().serviceId, 12);  // the option bytes first
}

TEST_F(MachineHandlerTest, SensorBlockOrderAndTheSwappedByte) {
  // order[k] is the sensor index expected at answer byte k: byte 2 carries sensor 4, hence 0x24.
  const std::vector<int> order{0, 1, 4, 3, 11, 5, 6, 7, 10, 8, 9, 2, 12};
  struct Case {
    uint32_t sensor7;
    uint8_t answered;
  };
  // Sensor 7 is recoded on its way into the answer: 0 and 2 change places, 1 and 3 pass unchanged.
  for (const Case c : {Case{0, 2}, Case{2, 0}, Case{1, 1}, Case{3, 3}}) {
    TxRig r;
    auto f = tx(kEngine);
    for (uint32_t i = 0; i < 13; ++i) f.sensors[i] = 0x20 + i;
    f.sensors[7] = c.sensor7;
    ASSERT_TRUE(r.detect(f));
    EXPECT_EQ(r.readSteps(1, 1020, 13), (std::vector<int>{2, 2, 1}));
    int st = 0;
    const auto d = r.fetch(&st);
    EXPECT_EQ(st, 1);
    for (size_t k = 0; k < order.size(); ++k)
      EXPECT_EQ(d[k], k == 7 ? c.answered : 0x20 + order[k]) << k;
  }
}

TEST_F(MachineHandlerTest, ASensorReadAfterABrokenOffFeatureReadStartsAtOnce) {
  TxRig r;
  ASSERT_TRUE(r.detect(tx(kEngine)));
  EXPECT_EQ(r.stateOf(r.readTelegram(1, 2040, 27)), 2);  // option bytes running
  // Lets the pending option byte request finish. The feature read is then left halfway, as it is
  // not polled again.
  r.settle();
  // The same three states as a sensor read on a fresh converter, so the abandoned feature read
  // must not add or skip a step.
  EXPECT_EQ(r.readSteps(1, 1020, 13), (std::vector<int>{2, 2, 1}));
  EXPECT_EQ(zelk::featureState(), 0);
  r.unit.requests.clear();
  EXPECT_EQ(r.stateOf(r.readTelegram(1, 2040, 27)), 2);
  r.settle();
  ASSERT_FALSE(r.unit.requests.empty());
  EXPECT_EQ(r.unit.requests.front().serviceId, 12);
}

TEST_F(MachineHandlerTest, MeasuredValuesByFamily) {
  struct Case {
    uint32_t type;
    uint8_t module;
    uint16_t address;
    int index;  // -1: refused, nothing sent
  };
  const Case cases[] = {
      {kBattery, 5, 103, 33}, {kEngine, 5, 103, 28}, {kBattery, 3, 122, 7},  {kEngine, 3, 122, -1},
      {kBattery, 3, 116, 38}, {kEngine, 3, 116, 33}, {kEngine, 4, 104, 9},   {kBattery, 4, 112, 10},
      {kEngine, 5, 137, 24},  {kBattery, 5, 110, 18}, {kEngine, 3, 101, -1}, {kEngine, 6, 100, -1},
  };
  for (const Case& c : cases) {
    TxRig r;
    auto f = tx(c.type);
    // Refused cases have index -1, which is clamped to 0 to stay a valid index. The value needs
    // more than 16 bits on purpose: 0x12345 is answered as its low two bytes, 0x45 then 0x23.
    f.measurements[uint32_t(std::max(c.index, 0))] = 0x12345;
    ASSERT_TRUE(r.detect(f));
    r.unit.requests.clear();
    const int st = r.stateOf(r.readTelegram(c.module, c.address, 2));
    r.settle();
    int fetched = 0;
    const auto d = r.fetch(&fetched);
    const std::string where = std::to_string(c.type) + " " + std::to_string(c.module) + "/" + std::to_string(c.address);
    if (c.index < 0) {
      EXPECT_EQ(st, 3) << where;
      // The fetch after a refused read must fail too, rather than hand out some earlier value.
      EXPECT_EQ(fetched, 3) << where;
      EXPECT_TRUE(r.unit.requests.empty()) << where;
      continue;
    }
    EXPECT_EQ(st, 1) << where;
    ASSERT_EQ(r.args(10).size(), 1u) << where;
    EXPECT_EQ(r.args(10)[0][0], c.index) << where;
    EXPECT_EQ(fetched, 1) << where;
    EXPECT_EQ(d[0], 0x45) << where;
    EXPECT_EQ(d[1], 0x23) << where;
  }
}

TEST_F(MachineHandlerTest, AMeasuredValueThatFailsIsRefusedNeverThePreviousOne) {
  TxRig r;
  auto f = tx(kBattery);
  f.measurements[33] = 0x0102;
  ASSERT_TRUE(r.detect(f));
  EXPECT_EQ(r.stateOf(r.readTelegram(5, 103, 2)), 1);
  r.settle();
  EXPECT_EQ(r.fetch()[0], 0x02);
  r.unit.setSwitch(10, {Misbehaviour::Result, 255});
  // The start is still accepted, because the head unit's refusal only arrives afterwards. The
  // fetch has to report it, although 0x0102 was read successfully just before.
  EXPECT_EQ(r.stateOf(r.readTelegram(5, 103, 2)), 1);
  r.settle();
  int st = 0;
  r.fetch(&st);
  EXPECT_EQ(st, 3);
  // Reported once: the next read works again.
  r.unit.clearSwitches();
  EXPECT_EQ(r.stateOf(r.readTelegram(5, 103, 2)), 1);
  r.settle();
  EXPECT_EQ(r.fetch(&st)[0], 0x02);
  EXPECT_EQ(st, 1);
}

TEST_F(MachineHandlerTest, SpecialCommands) {
  struct Case {
    uint32_t type;
    uint16_t address;
    uint32_t output;  // switched to 1
  };
  for (const Case c : {Case{kBattery, 700, 24}, Case{kEngine, 700, 27}, Case{kEngine, 1100, 0}}) {
    TxRig r;
    auto f = tx(c.type);
    f.outputs[c.output] = 0;
    ASSERT_TRUE(r.detect(f));
    EXPECT_EQ(r.write11(1, c.address, {0}), 1) << c.address;
    EXPECT_EQ(r.unit.fixture.outputs[c.output], 1u) << c.address;
  }
  TxRig r;
  ASSERT_TRUE(r.detect(tx(kEngine)));
  // Drops the frames sent during detection, so the search below sees only those of this write.
  r.bus.a.clearRecords();
  // The counter is sent low byte first: 0x10, 0x27, 0x00 is 0x002710, or 10000.
  EXPECT_EQ(r.write11(1, 600, {0x10, 0x27, 0x00}), 1);
  EXPECT_EQ(r.unit.fixture.parameters[0x630000], 10000u);
  // The parameter write as it leaves for the head unit.
  std::vector<uint8_t> frame;
  for (const auto& sent : r.bus.a.sent)
    if (sent.bytes.size() > 8 && sent.bytes[6] == 0x10) frame = sent.bytes;
  // After the 0x10 at byte 6 come the parameter number 0x630000 and the value 10000, both as four
  // bytes, low byte first. The three value bytes of the telegram are thus widened to four.
  EXPECT_EQ(frame, (std::vector<uint8_t>{0xAA, 0x31, 0x0B, 0x00, 0x86, 0x02, 0x10, 0x00, 0x00, 0x63, 0x00, 0x10, 0x27,
                                         0x00, 0x00, 0x85, 0x98, 0x02}));
  EXPECT_EQ(r.stateOf({0xAA, 0x01, 0x0C}), 1);
}

TEST_F(MachineHandlerTest, ParametersReadAfterSwitchingOffAllLoadsAreParameters) {
  TxRig r;
  auto f = tx(kEngine);
  ASSERT_TRUE(r.detect(f));
  const auto before = r.conv.optionBytes;
  EXPECT_EQ(r.write11(1, 1100, {0}), 1);
  // The parameters read here must not end up in the option bytes, even though an output command
  // came just before.
  zelk::ZELK_Dll_param_start_read_request(0, r.conv);
  r.settle();
  EXPECT_EQ(r.conv.optionBytes, before);
}

TEST_F(MachineHandlerTest, ModuleTestCommands) {
  TxRig r;
  auto f = tx(kBattery);
  // Starts at 0 so that the 1 seen below can only come from the module write.
  f.outputs[6] = 0;
  ASSERT_TRUE(r.detect(f));
  r.unit.requests.clear();
  // Module 6 command 16 switches off the last output a module write addressed: none yet.
  EXPECT_EQ(r.write11(6, 2, {0, 16}), 3);
  EXPECT_TRUE(r.unit.requests.empty());
  EXPECT_EQ(r.write11(4, 2, {0, 1}), 1);
  EXPECT_EQ(r.unit.fixture.outputs[6], 1u);
  // The module 4 write leaves its output index behind, and the module 6 command 16 that follows
  // relies on it to switch output 6 off again.
  EXPECT_EQ(zelk::lastOutputIdx(), 6);
  EXPECT_EQ(r.write11(6, 2, {0, 16}), 1);
  EXPECT_EQ(r.unit.fixture.outputs[6], 0u);

  struct Case {
    uint8_t module, command;
    int state;
    uint32_t output, value;
  };
  const Case cases[] = {
      {4, 27, 3, 0, 0},  {4, 11, 1, 10, 3}, {5, 19, 1, 25, 3}, {5, 4, 1, 19, 0},
      {3, 10, 1, 1, 0},  {7, 16, 1, 25, 1}, {6, 25, 1, 22, 3}, {9, 1, 3, 0, 0},
  };
  // The cases share one converter and run in order. Output 25 is set to 3 by module 5 and later to
  // 1 by module 7, so each value is checked right after its own write.
  for (const Case& c : cases) {
    r.unit.requests.clear();
    EXPECT_EQ(r.write11(c.module, 2, {0, c.command}), c.state) << int(c.module) << "/" << int(c.command);
    if (c.state == 3) {
      EXPECT_TRUE(r.unit.requests.empty());
      continue;
    }
    // Service 17 is the output write; one command must cause exactly one.
    ASSERT_EQ(r.args(17).size(), 1u);
    EXPECT_EQ(r.unit.fixture.outputs[c.output], c.value) << int(c.module) << "/" << int(c.command);
  }
}

TEST_F(MachineHandlerTest, AFamilyWithoutHandlersRefuses) {
  TxRig r;
  ASSERT_TRUE(r.detect(machine(150)));
  // A machine row whose handler family no handlers serve.
  static const zelk::MachineRow unknownFamily{150, 1, 5, 9};
  // Replaced only after detection has succeeded. The converter holds just a pointer, so the row is
  // static and outlives the rig.
  r.conv.curMachine = &unknownFamily;
  r.unit.requests.clear();
  EXPECT_EQ(r.stateOf(r.readTelegram(1, 2040, 27)), 3);
  EXPECT_EQ(r.write11(4, 2, {0, 1}), 3);
  EXPECT_EQ(r.write11(1, 700, {0}), 3);
  // Covers all three telegrams above: each is refused before a request goes out.
  EXPECT_TRUE(r.unit.requests.empty());
}

}  // namespace
