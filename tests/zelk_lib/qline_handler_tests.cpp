// The machine handlers of the q336, q355 and Q31TU lines behind the read and
// write telegrams: multiple output writes, the q355 measurement list, measured
// values, special commands, sensors and the feature block, on one converter
// against the simulated head unit in virtual time.
#include "conv_commands.h"

namespace {

using convtest::HandlerRig;
using convtest::machine;
using zelksim::HeadUnitFixture;
using zelksim::Misbehaviour;

constexpr uint32_t kQ336 = 150;
constexpr uint32_t kQ31TU = 160;
constexpr uint32_t kQ355 = 170;

// A machine of the line with option bytes 0x11..0x15, every output i at
// 0x40 + i and every sensor i at 0x20 + i.
HeadUnitFixture line(uint32_t type) {
  auto f = machine(type);
  if (type == kQ31TU) f.parameters[0x10002] = 2;
  for (uint32_t k = 0; k < 5; ++k) f.parameters[0x10005 + k] = 0x11 + k;
  for (uint32_t i = 0; i < 30; ++i) f.outputs[i] = 0x40 + i;
  for (uint32_t i = 0; i < 13; ++i) f.sensors[i] = 0x20 + i;
  return f;
}

uint32_t u32(const std::vector<uint8_t>& d, size_t at) {
  return d[at] | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}

// The output writes the head unit received: (index, value).
std::vector<std::pair<uint32_t, uint32_t>> outputWrites(const HandlerRig& r) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const auto& a : r.args(17)) out.emplace_back(u32(a, 0), u32(a, 4));
  return out;
}

// A module's test command (command 11: flag byte, command), sent without
// waiting for its request.
std::vector<uint8_t> moduleCommand(uint8_t module, uint8_t command) {
  return {0xAA, 0x07, 0x0B, module, 0x02, 0x00, 2, 0, command};
}

// Confirmations (12) while the chain runs: each poll, then bus time until the
// head unit received one more output write or the converter is no longer busy.
// The answers and how many writes the head unit had received at each.
std::vector<std::pair<int, int>> confirmations(HandlerRig& r) {
  std::vector<std::pair<int, int>> polls;
  for (int i = 0; i < 20; ++i) {
    const int written = r.served(17);
    const int st = r.stateOf({0xAA, 0x01, 0x0C});
    polls.emplace_back(st, written);
    if (st != 2) break;
    r.bus.runUntil([&] { return r.served(17) > written || r.conv.state != zelk::kConvBusy; }, 5000);
  }
  return polls;
}

class QLineHandlerTest : public ::testing::Test {};

TEST_F(QLineHandlerTest, AModuleWriteSwitchesItsOutputsOneAfterTheOther) {
  using Writes = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Case {
    uint32_t type;
    uint8_t module, command;
    Writes writes;  // in the order the head unit receives them
  };
  const Case cases[] = {
      {kQ336, 7, 16, {{5, 0}, {9, 0}, {10, 0}}},
      {kQ355, 7, 16, {{9, 0}, {10, 0}}},
      {kQ336, 8, 16, {{5, 0}, {11, 0}}},
      {kQ336, 8, 48, {{5, 1}}},
      {kQ355, 8, 48, {{6, 1}}},
      {kQ355, 10, 68, {{18, 1}}},
      {kQ31TU, 4, 31, {{1, 1}, {0, 1}}},
      {kQ31TU, 4, 34, {{1, 0}, {0, 0}}},
      {kQ31TU, 4, 11, {{6, 1}, {5, 1}}},
      {kQ31TU, 4, 16, {{15, 0}}},
      {kQ31TU, 7, 16, {{13, 1}}},
      {kQ31TU, 5, 3, {{9, 3}}},
  };
  for (const Case& c : cases) {
    HandlerRig r;
    ASSERT_TRUE(r.detect(line(c.type)));
    r.unit.requests.clear();
    const std::string what = std::to_string(c.type) + " " + std::to_string(c.module) + "/" + std::to_string(c.command);
    EXPECT_EQ(r.stateOf(moduleCommand(c.module, c.command)), 1) << what;
    const auto polls = confirmations(r);
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls.back().first, 1) << what;
    // Busy as long as the head unit has not had every write.
    for (const auto& [st, written] : polls) {
      if (written < int(c.writes.size())) {
        EXPECT_EQ(st, 2) << what << " after " << written;
      }
    }
    EXPECT_EQ(outputWrites(r), c.writes) << what;
    for (const auto& [index, value] : c.writes) EXPECT_EQ(r.unit.fixture.outputs[index], value) << what;
    EXPECT_EQ(r.conv.outQueueCount, 0) << what;
  }
}

TEST_F(QLineHandlerTest, AChainCutShortFailsTheConfirmationAndLeavesNothingForTheNextWrite) {
  HandlerRig r;
  ASSERT_TRUE(r.detect(line(kQ336)));
  r.unit.requests.clear();
  EXPECT_EQ(r.stateOf(moduleCommand(7, 16)), 1);
  // The second output write of the three is refused.
  ASSERT_TRUE(r.bus.runUntil([&] { return r.served(17) == 1; }, 5000));
  r.unit.setSwitch(17, {Misbehaviour::Result, 255});
  r.settle();
  EXPECT_EQ(r.stateOf({0xAA, 0x01, 0x0C}), 3);
  EXPECT_EQ(r.stateOf({0xAA, 0x01, 0x0C}), 1);  // reported once
  EXPECT_EQ(r.served(17), 2);
  r.unit.clearSwitches();
  // The next module write sends its own output only.
  r.unit.requests.clear();
  EXPECT_EQ(r.write11(7, 2, {0, 48}), 1);
  EXPECT_EQ(r.stateOf({0xAA, 0x01, 0x0C}), 1);
  EXPECT_EQ(outputWrites(r), (std::vector<std::pair<uint32_t, uint32_t>>{{5, 1}}));

  // Unknown modules and commands: refused, nothing sent.
  for (const auto& [module, command] : {std::pair<uint8_t, uint8_t>{4, 1}, {7, 99}, {12, 5}}) {
    r.unit.requests.clear();
    EXPECT_EQ(r.write11(module, 2, {0, command}), 3) << int(module) << "/" << int(command);
    EXPECT_TRUE(r.unit.requests.empty());
  }
}

TEST_F(QLineHandlerTest, TheQ355MeasurementList) {
  HandlerRig r;
  auto f = line(kQ355);
  for (uint32_t i = 47; i <= 58; ++i) f.measurements[i] = 0x100 * i + i;
  f.measurements[0] = 0xABCD;
  ASSERT_TRUE(r.detect(f));
  r.unit.requests.clear();
  EXPECT_EQ(r.stateOf(r.readTelegram(1, 2000, 26)), 1);
  // Busy until the last of the thirteen values came back.
  std::vector<int> fetched;
  for (int i = 0; i < 40; ++i) {
    r.send({0xAA, 0x01, 0x06});
    fetched.push_back(r.answer.data[3]);
    if (fetched.back() != 2) break;
    const int asked = r.served(10);
    r.bus.runUntil([&] { return r.served(10) > asked || !r.conv.measRunning; }, 5000);
  }
  ASSERT_GE(fetched.size(), 13u);
  EXPECT_EQ(fetched.back(), 1);
  std::vector<uint32_t> requested;
  for (const auto& a : r.args(10)) requested.push_back(u32(a, 0));
  EXPECT_EQ(requested, (std::vector<uint32_t>{58, 57, 56, 55, 54, 0, 53, 52, 51, 50, 49, 48, 47}));
  const std::vector<uint8_t> d(r.answer.data + 8, r.answer.data + 8 + 26);
  const uint32_t list[13] = {47, 48, 49, 50, 51, 52, 53, 0, 54, 55, 56, 57, 58};
  for (size_t j = 0; j < 13; ++j) {
    const uint32_t v = r.unit.fixture.measurements[list[j]];
    EXPECT_EQ(d[2 * j], uint8_t(v)) << j;
    EXPECT_EQ(d[2 * j + 1], uint8_t(v >> 8)) << j;
  }
  EXPECT_EQ(d[14], 0xCD);
  EXPECT_EQ(d[15], 0xAB);

  // A list whose request fails midway: the fetch fails, never the previous list.
  r.unit.requests.clear();
  EXPECT_EQ(r.stateOf(r.readTelegram(1, 2000, 26)), 1);
  ASSERT_TRUE(r.bus.runUntil([&] { return r.served(10) == 4; }, 5000));
  r.unit.setSwitch(10, {Misbehaviour::Result, 255});
  r.settle();
  r.send({0xAA, 0x01, 0x06});
  EXPECT_EQ(r.answer.data[3], 3);
  EXPECT_EQ(r.served(10), 5);
  r.unit.clearSwitches();

  // A list whose first request does not start is refused at once.
  auto* layers = r.conv.env.layers;
  r.conv.env.layers = nullptr;
  EXPECT_EQ(r.stateOf(r.readTelegram(1, 2000, 26)), 3);
  r.conv.env.layers = layers;
  r.send({0xAA, 0x01, 0x06});
  EXPECT_EQ(r.answer.data[3], 3);
}

TEST_F(QLineHandlerTest, MeasuredValuesByLine) {
  struct Case {
    uint32_t type;
    uint8_t module;
    uint16_t address;
    int index;  // -1: refused, nothing sent
    uint16_t answered;
  };
  const Case cases[] = {
      {kQ336, 3, 108, 0, 23},      {kQ336, 3, 54, 0, 23},       {kQ336, 5, 53, -1, 0},
      {kQ336, 8, 53, 22, 0x2345},  {kQ336, 3, 129, 4, 0x2345},  {kQ355, 5, 53, 23, 0x2345},
      {kQ355, 3, 125, 13, 0x2345}, {kQ355, 10, 55, 46, 0x2345}, {kQ355, 3, 107, -1, 0},
      {kQ355, 9, 50, -1, 0},       {kQ31TU, 5, 126, 22, 0x2345}, {kQ31TU, 3, 122, 3, 0x2345},
      {kQ31TU, 4, 122, -1, 0},     {kQ31TU, 6, 100, -1, 0},
  };
  for (const Case& c : cases) {
    HandlerRig r;
    auto f = line(c.type);
    f.measurements[uint32_t(std::max(c.index, 0))] = c.index == 0 ? 2345 : 0x12345;
    ASSERT_TRUE(r.detect(f));
    r.unit.requests.clear();
    const std::string where = std::to_string(c.type) + " " + std::to_string(c.module) + "/" + std::to_string(c.address);
    const int st = r.stateOf(r.readTelegram(c.module, c.address, 2));
    r.settle();
    int fetched = 0;
    const auto d = r.fetch(&fetched);
    if (c.index < 0) {
      EXPECT_EQ(st, 3) << where;
      EXPECT_EQ(fetched, 3) << where;
      EXPECT_TRUE(r.unit.requests.empty()) << where;
      continue;
    }
    EXPECT_EQ(st, 1) << where;
    ASSERT_EQ(r.args(10).size(), 1u) << where;
    EXPECT_EQ(u32(r.args(10)[0], 0), uint32_t(c.index)) << where;
    EXPECT_EQ(fetched, 1) << where;
    EXPECT_EQ(d[0], uint8_t(c.answered)) << where;
    EXPECT_EQ(d[1], uint8_t(c.answered >> 8)) << where;
  }
}

TEST_F(QLineHandlerTest, SpecialCommandsByLine) {
  struct Case {
    uint32_t type;
    uint16_t address;
    int output;  // -1: refused, nothing sent
    uint32_t value;
  };
  const Case cases[] = {
      {kQ336, 2106, 14, 0},  {kQ355, 2106, -1, 0}, {kQ336, 2107, -1, 0}, {kQ355, 2107, 14, 0},
      {kQ355, 2104, -1, 0},  {kQ336, 2104, 14, 1}, {kQ336, 700, 16, 1},  {kQ355, 700, 17, 1},
      {kQ31TU, 700, 14, 1},  {kQ336, 2100, 12, 1}, {kQ355, 2100, 16, 1}, {kQ31TU, 2100, 11, 1},
      {kQ31TU, 2104, 12, 0}, {kQ31TU, 2103, 12, 1}, {kQ336, 2102, 4, 0}, {kQ31TU, 2106, -1, 0},
      {kQ336, 1100, -1, 0},
  };
  for (const Case& c : cases) {
    HandlerRig r;
    ASSERT_TRUE(r.detect(line(c.type)));
    r.unit.requests.clear();
    const std::string where = std::to_string(c.type) + " " + std::to_string(c.address);
    if (c.output < 0) {
      EXPECT_EQ(r.write11(1, c.address, {0}), 3) << where;
      EXPECT_TRUE(r.unit.requests.empty()) << where;
      continue;
    }
    EXPECT_EQ(r.write11(1, c.address, {0}), 1) << where;
    EXPECT_EQ(outputWrites(r), (std::vector<std::pair<uint32_t, uint32_t>>{{uint32_t(c.output), c.value}})) << where;
    EXPECT_EQ(r.stateOf({0xAA, 0x01, 0x0C}), 1) << where;
  }
  // The service counter as on the TX sweepers.
  HandlerRig r;
  ASSERT_TRUE(r.detect(line(kQ355)));
  EXPECT_EQ(r.write11(1, 600, {0x10, 0x27, 0x00}), 1);
  EXPECT_EQ(r.unit.fixture.parameters[0x630000], 10000u);
}

TEST_F(QLineHandlerTest, SensorsByLine) {
  struct Case {
    uint32_t type;
    uint32_t count;
    bool recoded;
  };
  const Case cases[] = {{kQ336, 8, true}, {kQ355, 11, true}, {kQ31TU, 8, false}};
  const std::pair<uint32_t, uint8_t> sensor1[] = {{1, 0}, {0, 2}, {2, 1}, {7, 3}};
  for (const Case& c : cases) {
    for (const auto& [value, recoded] : sensor1) {
      HandlerRig r;
      auto f = line(c.type);
      f.sensors[1] = value;
      ASSERT_TRUE(r.detect(f));
      r.unit.requests.clear();
      EXPECT_EQ(r.readSteps(1, 2020, uint8_t(c.count + 2)), (std::vector<int>{2, 2, 1})) << c.type;
      int st = 0;
      const auto d = r.fetch(&st);
      EXPECT_EQ(st, 1);
      const auto asked = r.args(13);
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(u32(asked[0], 0), 0u);
      EXPECT_EQ(u32(asked[0], 4), c.count) << c.type;
      EXPECT_EQ(d[0], 0x20);
      EXPECT_EQ(d[1], c.recoded ? recoded : value) << c.type << " sensor 1 = " << value;
      for (uint32_t k = 2; k < c.count; ++k) EXPECT_EQ(d[k], 0x20 + k) << c.type << " byte " << k;
      // Nothing past the line's sensors.
      EXPECT_EQ(d[c.count], 0) << c.type;
      EXPECT_EQ(d[c.count + 1], 0) << c.type;
    }
  }
}

TEST_F(QLineHandlerTest, FeatureBlockByLine) {
  struct Case {
    uint32_t type;
    uint32_t outputs;
    std::vector<int> outputOf;  // answer bytes 5..: output index, -1 zero
  };
  const Case cases[] = {
      {kQ336, 12, {0, 0, 1, 2, 3, 4, 5, 5, -1, 9, 10, 11, 8, 6}},
      {kQ355, 19, {0, 0, 1, 2, 3, 4, 6, 6, -1, 9, 10, 11, -1, 12, 18}},
      {kQ31TU, 17, {-1, -1, -1, -1, -1, 0, 1, 2, 4, 3, 4, 9, 10, 8, 5}},
  };
  for (const Case& c : cases) {
    HandlerRig r;
    ASSERT_TRUE(r.detect(line(c.type)));
    // What an earlier read of another line may have left behind.
    r.conv.outputValues.fill(0xEE);
    r.unit.requests.clear();
    EXPECT_EQ(r.readSteps(1, 2040, uint8_t(5 + c.outputOf.size())), (std::vector<int>{2, 2, 2, 2, 1})) << c.type;
    int st = 0;
    const auto d = r.fetch(&st);
    EXPECT_EQ(st, 1);
    const auto options = r.args(12);
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(u32(options[0], 0), 0x10005u);
    EXPECT_EQ(u32(options[0], 4), 5u);
    const auto outputs = r.args(14);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(u32(outputs[0], 0), 0u);
    EXPECT_EQ(u32(outputs[0], 4), c.outputs) << c.type;
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 5), (std::vector<uint8_t>{0x11, 0x12, 0x13, 0x14, 0x15}));
    for (size_t k = 0; k < c.outputOf.size(); ++k)
      EXPECT_EQ(d[5 + k], c.outputOf[k] < 0 ? 0 : 0x40 + c.outputOf[k]) << c.type << " byte " << 5 + k;
  }
}

}  // namespace
