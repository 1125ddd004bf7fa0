// The STM32 head-CPU tester of the Q336T line against the simulated
// controller's classic path (family 5, head CPU module 1), engine on a
// virtual clock.
#include "loop_rig.h"
#include "testmode/stm32_head_tables.h"

namespace {

using testmode::LiftButton;

struct Stm32Rig : SimControllerLink {
  LogFolder logs;
  testmode::Stm32HeadStrategy strategy{testmode::q336tModel()};
  int16_t seconds = 0;
  QString time = QStringLiteral("14:03:07");
  int endCalls = 0;
  std::unique_ptr<testmode::TesterLoop> loop;

  explicit Stm32Rig(int machineType = 150, std::array<uint8_t, 2> statusBits = {0x20, 0x07}, bool charger = true,
                    uint8_t driveVariant = 0) {
    testmode::resetTesterState();
    lists::clearNameTables();
    for (int i = 0; i < 41; ++i) lists::OptionTexts()[size_t(i)] = QStringLiteral("OT%1").arg(i);
    st.Online = 1;
    st.ControllerFamily = 5;
    st.MachineType = int16_t(machineType);
    st.TypePresent[12] = charger;
    st.TypeVariant[3] = driveVariant;
    sim.setStatus({0x00, 0x20, 0x00, 0x00, 0x00});
    std::vector<uint8_t> block(40, 0);
    block[0] = statusBits[0];
    block[1] = statusBits[1];
    sim.setMemory(1, 2040, block);
    EXPECT_TRUE(line.setPortOpen(true));
    eng.setPacingEnabled(true);
    testmode::TesterEnvironment env;
    env.secondsCounter2 = [this] { return seconds; };
    env.timeOfDay = [this] { return time; };
    env.now = [this] { return int64_t(clock); };
    env.parameterWindowMinimised = [] { return false; };
    env.endServiceFunction = [this] {
      ++endCalls;
      eng.req().JobCode = 230;
    };
    loop = std::make_unique<testmode::TesterLoop>(QStringLiteral("M_KopfSTM32_Tester_Q336T"), eng, strategy, env,
                                                  testmode::TesterLoop::LogName::Dated);
    loop->setLayout(testmode::q336tLayoutFor(machineType, false));
  }
  ~Stm32Rig() { svc::MeasuredValueLogs::instance().closeAll(); }

  void step() {
    loop->pass();
    stepLink();
  }
  bool until(const std::function<bool()>& done) {
    return stepUntil(done, [this] { step(); });
  }
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    const auto all = sim.requests();
    for (size_t i = firstRequest; i < all.size(); ++i)
      if (all[i].command() != 1) out.push_back(testsupport::hex(all[i].raw));
    return out;
  }
  bool sends(size_t n) {
    return until([&] { return sent().size() >= n && eng.req().JobCode == 0; });
  }
  // Opens the window online and runs until the all-off went out.
  void open() {
    mark();
    loop->activate();
    ASSERT_TRUE(sends(3));
  }
  testmode::TesterState& t() { return loop->tester(); }
  const testmode::TesterView& view() const { return loop->view(); }
};

TEST(Stm32HeadLoop, OpeningReadsTheStatusBlockAndSwitchesEverythingOffBeforeAnyRead) {
  Stm32Rig rig(150, {0x20, 0x05});
  rig.open();
  const auto s = rig.sent();
  ASSERT_GE(s.size(), 3u);
  EXPECT_EQ(s[0], "AA 05 05 01 F8 07 28 22");
  EXPECT_EQ(s[1], "AA 01 06 4E");
  EXPECT_EQ(s[2], "AA 07 0B 01 34 08 02 00 00 04");
  for (int i : {0, 1, 2, 3, 5, 7, 8}) EXPECT_TRUE(rig.view().off[size_t(i)]) << i;
  for (int i = 0; i < 12; ++i) EXPECT_FALSE(rig.view().on[size_t(i)]) << i;
}

TEST(Stm32HeadLoop, StatusBlockAndMachineCodeDecideFramesAndRows) {
  struct Case {
    int code;
    std::array<uint8_t, 2> bits;
    bool charger;
    std::vector<int> hidden;       // frames
    std::vector<int> hiddenLifts;
    std::vector<int> marked;       // selections
  } cases[] = {
      {150, {0x20, 0x05}, true, {4, 6, 10}, {}, {14}},
      {151, {0x20, 0x07}, true, {6}, {}, {14}},
      {152, {0x00, 0x00}, false, {4, 5, 6, 7, 8, 10}, {2}, {3, 8, 12, 15, 19, 57}},
      {153, {0x20, 0x07}, true, {6, 10}, {}, {15}},
  };
  for (const Case& c : cases) {
    Stm32Rig rig(c.code, c.bits, c.charger);
    rig.open();
    for (int f = 0; f < 11; ++f) {
      const bool hidden = std::find(c.hidden.begin(), c.hidden.end(), f) != c.hidden.end();
      EXPECT_EQ(rig.view().frameShown[size_t(f)], !hidden) << c.code << " frame " << f;
    }
    for (int m = 0; m < 3; ++m) {
      const bool hidden = std::find(c.hiddenLifts.begin(), c.hiddenLifts.end(), m) != c.hiddenLifts.end();
      EXPECT_EQ(rig.view().liftShown[size_t(m)], !hidden) << c.code << " lift " << m;
    }
    for (int k : c.marked) EXPECT_TRUE(rig.t().ValueMarked[size_t(k)]) << c.code << " row " << k;
    EXPECT_EQ(rig.t().ValueMarked[15], c.code != 151) << c.code;
    EXPECT_FALSE(rig.t().ValueMarked[16]) << c.code;
  }
}

TEST(Stm32HeadLoop, SwitchCommandsGoToTheirModulesOnePerIdlePass) {
  struct Case {
    const char* what;
    std::function<void(testmode::TesterLoop&)> click;
    std::vector<std::string> writes;
  } cases[] = {
      {"lift pair on", [](testmode::TesterLoop& l) { l.clickOn(5); },
       {"AA 07 0B 07 02 00 02 00 30 08", "AA 07 0B 08 02 00 02 00 30 07"}},
      {"charger off", [](testmode::TesterLoop& l) { l.clickOff(8); }, {"AA 07 0B 0C 02 00 02 00 00 33"}},
      {"dosing cycle on", [](testmode::TesterLoop& l) { l.clickOn(4); }, {"AA 07 0B 01 35 08 02 00 00 03"}},
      {"gas calibration", [](testmode::TesterLoop& l) { l.clickOn(9); }, {"AA 07 0B 01 37 08 02 00 00 01"}},
      {"all off", [](testmode::TesterLoop& l) { l.clickOneOption(0); }, {"AA 07 0B 01 34 08 02 00 00 04"}},
  };
  for (const Case& c : cases) {
    Stm32Rig rig;
    rig.open();
    rig.mark();
    c.click(*rig.loop);
    ASSERT_TRUE(rig.until([&] {
      size_t n = 0;
      for (const auto& s : rig.sent())
        if (s.rfind("AA 07 0B", 0) == 0) ++n;
      return n >= c.writes.size() && rig.eng.req().JobCode == 0 && rig.eng.req().TestCommand == 0;
    })) << c.what;
    std::vector<std::string> writes;
    for (const auto& s : rig.sent())
      if (s.rfind("AA 07 0B", 0) == 0) writes.push_back(s);
    EXPECT_EQ(writes, c.writes) << c.what;
  }
}

TEST(Stm32HeadLoop, ClicksBetweenTheCommandsOfOneClickDoNothingAndFramesWait) {
  Stm32Rig rig;
  rig.open();
  rig.mark();
  rig.loop->clickOn(5);
  EXPECT_TRUE(rig.view().waiting);
  // The first command goes out; the second is still queued.
  ASSERT_TRUE(rig.until([&] { return rig.eng.req().JobCode == 11; }));
  rig.loop->clickOn(0);
  rig.loop->clickOff(2);
  ASSERT_TRUE(rig.until([&] { return rig.eng.req().JobCode == 0 && rig.eng.req().TestCommand == 0 && rig.t().TestModule == 0; }));
  rig.step();
  EXPECT_FALSE(rig.view().waiting);
  EXPECT_FALSE(rig.view().on[0]);
  size_t writes = 0;
  for (const auto& s : rig.sent())
    if (s.rfind("AA 07 0B", 0) == 0) ++writes;
  EXPECT_EQ(writes, 2u);
  // A calibration shows on until the next switch click.
  rig.loop->clickOn(9);
  EXPECT_TRUE(rig.view().on[9]);
  rig.until([&] { return !rig.view().waiting; });
  rig.loop->clickOn(1);
  EXPECT_FALSE(rig.view().on[9]);
}

TEST(Stm32HeadLoop, ValuesAreReadAtTheAddressOfTheDriveVariantAndDecoded) {
  struct Case {
    uint8_t variant;
    int value;
    uint8_t module;
    uint16_t address;
    std::vector<uint8_t> bytes;
    std::string request;  // empty: not checked
    QString shown;        // "": the row stays empty
  } cases[] = {
      {3, 0, 3, 108, {0x64, 0x00}, "AA 04 07 03 6C 02 D8", " 10.0"},
      {0, 0, 3, 54, {0x64, 0x00}, "AA 04 07 03 36 02 0F", " 10.0"},
      {0, 3, 3, 118, {0x05, 0x00}, "", ""},
      {3, 3, 3, 118, {0x05, 0x00}, "", " 5.0"},
      {0, 8, 7, 52, {0xFB, 0x00}, "", " 0.0"},
      {0, 8, 7, 52, {0xC8, 0x00}, "", "-56.0"},
  };
  for (const Case& c : cases) {
    Stm32Rig rig(150, {0x20, 0x07}, true, c.variant);
    rig.sim.setMemory(c.module, c.address, c.bytes);
    rig.open();
    rig.mark();
    rig.loop->clickGrid(0, c.value + 2, 0);
    ASSERT_TRUE(rig.until([&] {
      for (const auto& s : rig.sent())
        if (s.rfind("AA 04 07", 0) == 0) return rig.eng.req().JobCode == 0;
      return false;
    })) << c.value;
    rig.step();
    if (!c.request.empty()) { EXPECT_EQ(rig.sent()[0], c.request) << int(c.variant); }
    EXPECT_EQ(rig.view().values.at(c.value + 2, 2).text, c.shown) << c.value << " variant " << int(c.variant);
  }
}

TEST(Stm32HeadLoop, SensorBlockFillsTheSelectedStatusRows) {
  Stm32Rig rig;
  rig.sim.setMemory(1, 2020, {7, 1, 1, 0, 0, 2, 0, 0});
  rig.open();
  rig.mark();
  rig.loop->clickGrid(1, 2, 0);
  rig.loop->clickGrid(1, 3, 0);
  rig.loop->clickGrid(1, 7, 0);
  ASSERT_TRUE(rig.until([&] { return rig.view().status.at(7, 2).text == QStringLiteral("OT11"); }));
  EXPECT_EQ(rig.sent()[0], "AA 05 05 01 E4 07 08 56");
  EXPECT_EQ(rig.view().status.at(2, 2).text, QStringLiteral(" 7"));
  EXPECT_EQ(rig.view().status.at(3, 2).text, QStringLiteral("OT15"));
  // A byte the row has no text for keeps what the row showed.
  rig.sim.setMemory(1, 2020, {7, 4, 1, 0, 0, 2, 0, 0});
  rig.mark();
  ASSERT_TRUE(rig.until([&] { return rig.sent().size() >= 3 && rig.eng.req().JobCode == 0; }));
  rig.step();
  EXPECT_EQ(rig.view().status.at(3, 2).text, QStringLiteral("OT15"));
}

TEST(Stm32HeadLoop, ClosingOnlineSwitchesEverythingOffThenEndsTheServiceFunction) {
  Stm32Rig rig;
  rig.open();
  rig.mark();
  rig.loop->requestClose();
  ASSERT_TRUE(rig.until([&] { return rig.loop->finishClose(); }));
  EXPECT_EQ(rig.endCalls, 1);
  const auto s = rig.sent();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s[0], "AA 07 0B 01 34 08 02 00 00 04");
}

TEST(Stm32HeadLoop, OnlineWithACodeOutsideTheLineNothingIsReadOrLooped) {
  Stm32Rig rig(162);
  rig.mark();
  rig.loop->activate();
  EXPECT_FALSE(rig.loop->running());
  for (int i = 0; i < 200; ++i) rig.step();
  EXPECT_TRUE(rig.sent().empty());
}

}  // namespace
