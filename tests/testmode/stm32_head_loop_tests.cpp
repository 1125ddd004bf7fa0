// The STM32 head-CPU tester of the Q336T line against the simulated
// controller's classic path (family 5, head CPU module 1), engine on a
// virtual clock.
#include "loop_rig.h"
#include "testmode/stm32_head_tables.h"

namespace {

using testmode::LiftButton;
using testmode::kStatusBase;

// Sets up one machine of an STM32 head line together with the tester loop that serves it. The
// constructor fills the program state and the simulated controller, then opens the port and builds
// the loop, so a test only opens the window, clicks and looks at the frames sent and the view. The
// model parameter lets the Q31TU and Q355T tests share the rig, and TxRig extends it. In the tests
// a grid row is the value or status index plus 2, and status row k has the selection index 50 + k.
struct Stm32Rig : TesterRig {
  testmode::Stm32HeadStrategy strategy;

  // `statusBits` become bytes 0 and 1 of the status block, from which the opening decides what the
  // machine has. A test may still change `st` after construction as long as it does so before
  // activating the window; the beacon and VKW cases rely on that.
  explicit Stm32Rig(int machineType = 150, std::array<uint8_t, 2> statusBits = {0x20, 0x07}, bool charger = true,
                    uint8_t driveVariant = 0, const testmode::Stm32HeadModel& model = testmode::q336tModel(),
                    bool offline = false)
      : strategy(model) {
    st.Online = 1;
    st.ControllerFamily = 5;
    st.MachineType = int16_t(machineType);
    st.TypePresent[12] = charger;
    st.TypeVariant[3] = driveVariant;
    st.OfflineTestMode = offline;
    sim.setStatus({0x00, 0x20, 0x00, 0x00, 0x00});
    // Forty bytes is the size the opening read asks for, the 28 hex in front of its checksum. The
    // bytes after the first two stay zero unless a test puts its own block there.
    std::vector<uint8_t> block(40, 0);
    block[0] = statusBits[0];
    block[1] = statusBits[1];
    sim.setMemory(1, 2040, block);
    EXPECT_TRUE(line.setPortOpen(true));
    eng.setPacingEnabled(true);
    loop = std::make_unique<testmode::TesterLoop>(QStringLiteral("M_KopfSTM32_Tester_Q336T"), eng, strategy,
                                                  environment(), testmode::TesterLoop::LogName::Dated);
    // The same `offline` goes to the state above and to the layout choice here, so that both
    // agree. No SubFamily is passed, which is why TxRig sets its layout again once this
    // constructor is done.
    loop->setLayout(testmode::stm32LayoutFor(model, machineType, offline));
  }
  // Opens the window online and runs until the all-off went out.
  void open() {
    // Marking first limits sent() to this opening. The three frames awaited are the block read,
    // the short 06 frame after it and the all-off write. The TX line sends no all-off when it
    // opens and has openTx() instead.
    mark();
    loop->activate();
    ASSERT_TRUE(sends(3));
  }
  // The module and head-CPU writes since mark().
  std::vector<std::string> writes() const {
    // A write shows in its first three bytes: AA, the count 07 and the code 0B, which is JobCode
    // 11. Value reads begin with AA 04 07 and block reads with AA 05 05, so they drop out. With
    // position 0, rfind() matches only at the start of the string.
    std::vector<std::string> out;
    for (const auto& s : sent())
      if (s.rfind("AA 07 0B", 0) == 0) out.push_back(s);
    return out;
  }
  // Runs until `n` writes went out and nothing is pending or in flight.
  bool writesDone(size_t n) {
    // An idle engine alone is not enough: between two commands of one click JobCode is 0 while the
    // second is still queued, hence the question to the strategy. The count is a minimum, so extra
    // writes do not hold up the wait, and callers compare the whole list afterwards. With n = 0 it
    // simply waits for the queue to empty.
    return until([&] {
      return writes().size() >= n && eng.req().JobCode == 0 && !strategy.commandPending(eng.req());
    });
  }
  // Everything the logs of the folder hold.
  QByteArray logText() const {
    // Joining the files of the log folder spares the tests from knowing the dated file name.
    QByteArray all;
    for (const QString& f : QDir(logs.dir.path()).entryList(QDir::Files)) all += logs.read(f);
    return all;
  }
};

TEST(Stm32HeadLoop, OpeningReadsTheStatusBlockAndSwitchesEverythingOffBeforeAnyRead) {
  Stm32Rig rig(150, {0x20, 0x05});
  rig.open();
  const auto s = rig.sent();
  ASSERT_GE(s.size(), 3u);
  // How a frame is built: AA, the count of bytes up to the checksum (05), the job code (05),
  // module 01, the address low byte first (F8 07 is 2040) and the length (28 hex is 40). For the
  // checksum the bytes are added, the carry is added back in and the result is inverted: the sum
  // 1DC becomes DD, and its inverse is 22. New expected frames can be worked out the same way.
  EXPECT_EQ(s[0], "AA 05 05 01 F8 07 28 22");
  EXPECT_EQ(s[1], "AA 01 06 4E");
  // The all-off is a write of two zero bytes to address 2100 (34 08) of the head CPU, module 1. It
  // has to come before any value read, so the window starts from a known state.
  EXPECT_EQ(s[2], "AA 07 0B 01 34 08 02 00 00 04");
  // Frames 4, 6 and 10 are left out because this machine code and these status bytes hide them, as
  // the first case of the next test shows. Frame 9 is the gas calibration.
  for (int i : {0, 1, 2, 3, 5, 7, 8}) EXPECT_TRUE(rig.view().off[size_t(i)]) << i;
  for (int i = 0; i < 12; ++i) EXPECT_FALSE(rig.view().on[size_t(i)]) << i;
}

// Each case opens its own machine and compares what is shown with its code, status bytes and
// charger module. With 0x05 in byte 1 the dosing frame 4 is hidden, with 0x07 it is there; frame 8
// goes away with the charger. A marked row is one this machine does not have, and index 57 is
// status row 7.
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
    // The hidden lists are complete: a frame missing from the list must be visible. The marked
    // lists below are checked one way only, apart from rows 15 and 16, which have their own
    // expectation for each code.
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

// A switch of a module is written to address 2 of that module with the switch code in the last
// data byte. The functions of the head CPU have an address each in module 1: 2100 for all off,
// 2101 for the dosing cycle, 2103 for the gas calibration. Frame 5 drives two modules, so one
// click gives a write to module 7 and then one to module 8, both with code 30 hex.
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
    // Without this second mark the all-off of the opening would be counted too, and in the "all
    // off" case it is the very same frame as the one expected.
    rig.mark();
    c.click(*rig.loop);
    // Both JobCode and TestCommand must be 0 before the list is compared. Otherwise a surplus
    // command still queued would go unnoticed.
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
  // Frame 5 is used because its click queues two commands, which leaves a gap in which the other
  // clicks can be tried.
  rig.loop->clickOn(5);
  EXPECT_TRUE(rig.view().waiting);
  // The first command goes out; the second is still queued.
  ASSERT_TRUE(rig.until([&] { return rig.eng.req().JobCode == 11; }));
  rig.loop->clickOn(0);
  rig.loop->clickOff(2);
  ASSERT_TRUE(rig.until([&] { return rig.eng.req().JobCode == 0 && rig.eng.req().TestCommand == 0 && rig.t().TestModule == 0; }));
  // The engine is idle by now, but the view drops its waiting flag only in a further step of the
  // loop.
  rig.step();
  EXPECT_FALSE(rig.view().waiting);
  EXPECT_FALSE(rig.view().on[0]);
  size_t writes = 0;
  for (const auto& s : rig.sent())
    if (s.rfind("AA 07 0B", 0) == 0) ++writes;
  // Two writes are those of frame 5. A click on frame 0 or 2 that had been stored instead of
  // dropped would add to them.
  EXPECT_EQ(writes, 2u);
  // A calibration shows on until the next switch click.
  rig.loop->clickOn(9);
  EXPECT_TRUE(rig.view().on[9]);
  // The calibration command has to be through before the next click, because a click made while
  // the window waits is ignored and would not clear frame 9.
  rig.until([&] { return !rig.view().waiting; });
  rig.loop->clickOn(1);
  EXPECT_FALSE(rig.view().on[9]);
}

// The same value lies at a different address depending on the drive variant: value 0 is read at
// 108 (6C) for variant 3 and at 54 (36) for variant 0, and 100 is shown as 10.0. Value 3 stays
// empty for variant 0 although bytes arrive. Value 8 is a signed byte, so C8, which is 200, gives
// 200 - 256 = -56.0, while FB, which is 251, does not become -5 but shows 0.0.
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
    // A value read must have gone out and its job ended. Checking JobCode alone would be true at
    // once, before the loop had reached the selected row. The step after it lets the loop put the
    // answer into the grid.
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

// Several status rows are served from one block of 8 bytes at address 2020 (E4 07). Row 0 shows
// its byte as a number, the 7, whereas row 1 turns its byte 1 into a text.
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
  // Three frames since the mark are enough to include a read begun after the new bytes were set,
  // even if the first of them still belongs to the read before. Checking earlier would prove
  // nothing, since the expected text is the old one.
  ASSERT_TRUE(rig.until([&] { return rig.sent().size() >= 3 && rig.eng.req().JobCode == 0; }));
  rig.step();
  EXPECT_EQ(rig.view().status.at(3, 2).text, QStringLiteral("OT15"));
}

TEST(Stm32HeadLoop, ClosingOnlineSwitchesEverythingOffThenEndsTheServiceFunction) {
  Stm32Rig rig;
  rig.open();
  rig.mark();
  rig.loop->requestClose();
  // finishClose() is asked again after each step until it agrees, because the all-off write must
  // run through the engine before the window may end the service function.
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
  // That nothing is sent can only be seen by letting time pass, so the loop and engine get 200
  // steps in which a stray read would appear.
  for (int i = 0; i < 200; ++i) rig.step();
  EXPECT_TRUE(rig.sent().empty());
}

// ---- re-activation ---------------------------------------------------------------------------

TEST(Stm32HeadLoop, BackToTheFrontClearsTheSelectionsReadsTheBlockAgainAndSwitchesAllOff) {
  // Activating an open window again acts like a new opening without cutting off the job on the
  // line. The expected order is the value read already in flight, then the status block, then the
  // all-off, with the selections gone at once.
  Stm32Rig rig;
  rig.open();
  rig.loop->clickGrid(0, 6, 0);
  rig.loop->clickGrid(1, 2, 0);
  // Brought back while a value read is on its way: the block read follows it.
  rig.mark();
  // JobCode 7 is the value read, here of value 4, selected through grid row 6. It makes sure that
  // activate() comes while the line is busy.
  ASSERT_TRUE(rig.until([&] { return rig.eng.req().JobCode == 7; }));
  rig.loop->activate();
  EXPECT_TRUE(rig.loop->running());
  for (int k : {4, 50}) EXPECT_FALSE(rig.t().FunctionSelected[size_t(k)]) << k;
  ASSERT_TRUE(rig.writesDone(1));
  const auto s = rig.sent();
  const auto read = std::find(s.begin(), s.end(), "AA 05 05 01 F8 07 28 22");
  ASSERT_NE(read, s.end());
  EXPECT_EQ(s.front(), "AA 04 07 05 46 02 FC") << "the value read in flight goes out first";
  EXPECT_EQ(rig.writes(), (std::vector<std::string>{"AA 07 0B 01 34 08 02 00 00 04"}));
  // The search starts at the block read, not at the first frame, so it proves that the all-off
  // follows the read.
  EXPECT_TRUE(std::find(read, s.end(), "AA 07 0B 01 34 08 02 00 00 04") != s.end());
  for (int i : {0, 1, 2, 3}) EXPECT_TRUE(rig.view().off[size_t(i)]) << i;
}

// ---- Q31TU ----------------------------------------------------------------------------------

TEST(Stm32Q31tu, SwitchesAndLiftMotorsSendTheirCodesToTheirModules) {
  using Click = std::function<void(testmode::TesterLoop&)>;
  // Codes come in pairs on this machine: the off or stop code is the on or direction code plus 1.
  // The brush sends 21 and 1F hex to switch on, then 22 and 20 to switch off. Lift motor 0 raises
  // with 1 and stops that with 2, lowers with 3 and stops that with 4. Stop therefore depends on
  // the direction last started, and without one the code is 0.
  struct Case {
    const char* what;
    std::vector<Click> clicks;  // each runs until its writes went out
    std::vector<std::string> writes;
  } cases[] = {
      {"brush on", {[](testmode::TesterLoop& l) { l.clickOn(0); }},
       {"AA 07 0B 04 02 00 02 00 21 1A", "AA 07 0B 04 02 00 02 00 1F 1C"}},
      {"brush off", {[](testmode::TesterLoop& l) { l.clickOff(0); }},
       {"AA 07 0B 04 02 00 02 00 22 19", "AA 07 0B 04 02 00 02 00 20 1B"}},
      {"raise, then stop",
       {[](testmode::TesterLoop& l) { l.clickLift(0, LiftButton::UpES); },
        [](testmode::TesterLoop& l) { l.clickLift(0, LiftButton::Stop); }},
       {"AA 07 0B 05 02 00 02 00 01 39", "AA 07 0B 05 02 00 02 00 02 38"}},
      {"lower, then stop",
       {[](testmode::TesterLoop& l) { l.clickLift(0, LiftButton::DownES); },
        [](testmode::TesterLoop& l) { l.clickLift(0, LiftButton::Stop); }},
       {"AA 07 0B 05 02 00 02 00 03 37", "AA 07 0B 05 02 00 02 00 04 36"}},
      {"suction bar lower, then stop",
       {[](testmode::TesterLoop& l) { l.clickLift(1, LiftButton::DownES); },
        [](testmode::TesterLoop& l) { l.clickLift(1, LiftButton::Stop); }},
       {"AA 07 0B 05 02 00 02 00 0B 2F", "AA 07 0B 05 02 00 02 00 0C 2E"}},
      {"stop without a direction", {[](testmode::TesterLoop& l) { l.clickLift(0, LiftButton::Stop); }},
       {"AA 07 0B 05 02 00 02 00 00 3A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stm32Rig rig(160, {0x00, 0x02}, false, 0, testmode::q31tuModel());
    rig.open();
    rig.mark();
    size_t n = 0;
    for (const Click& click : c.clicks) {
      click(*rig.loop);
      // One click may send one write or two, so the wait asks for at least one more than before
      // and `n` is then set to the real count. writesDone() returns only with an empty queue, so
      // both brush writes are in it.
      ASSERT_TRUE(rig.writesDone(++n));
      n = rig.writes().size();
    }
    EXPECT_EQ(rig.writes(), c.writes);
  }
}

TEST(Stm32Q31tu, BrushSelectsItsValuesAndItsOffDeselectsThem) {
  Stm32Rig rig(160, {0x00, 0x02}, false, 0, testmode::q31tuModel());
  rig.open();
  rig.loop->clickOn(0);
  for (int a : {4, 5}) EXPECT_TRUE(rig.t().FunctionSelected[size_t(a)]) << a;
  EXPECT_FALSE(rig.t().FunctionSelected[6]);
  // Only the empty queue matters here. An off click made while the brush commands are pending
  // would be ignored and the values would stay selected.
  ASSERT_TRUE(rig.writesDone(0));
  rig.step();
  rig.loop->clickOff(0);
  for (int a : {3, 4, 5}) EXPECT_FALSE(rig.t().FunctionSelected[size_t(a)]) << a;
  // The LED test has no off button and shows on until the next click.
  auto idle = [&] {
    return !rig.view().waiting && rig.eng.req().JobCode == 0 && !rig.strategy.commandPending(rig.eng.req());
  };
  ASSERT_TRUE(rig.until(idle));
  rig.loop->clickOn(7);
  EXPECT_TRUE(rig.view().on[7]);
  ASSERT_TRUE(rig.until(idle));
  rig.loop->clickOn(1);
  EXPECT_FALSE(rig.view().on[7]);
}

TEST(Stm32Q31tu, EquipmentByteValuesAndTheMachineCodes) {
  // The dosing cycle needs bit 1.1, the beacon a module of type 7.
  for (bool beacon : {false, true}) {
    Stm32Rig rig(160, {0x00, 0x00}, false, 0, testmode::q31tuModel());
    rig.st.TypePresent[7] = beacon;
    rig.sim.setMemory(3, 122, {251, 0});
    rig.open();
    // Of frames 0 to 7, frame 4 is missing because byte 1 is 0, and frame 6 follows the beacon
    // module. Frame 8 is not shown on this machine in either round.
    for (int f = 0; f < 9; ++f)
      EXPECT_EQ(rig.view().frameShown[size_t(f)], f < 8 && f != 4 && (f != 6 || beacon)) << f;
    EXPECT_TRUE(rig.view().liftShown[0] && rig.view().liftShown[1]);
    EXPECT_FALSE(rig.view().liftShown[2]);
    // A byte value keeps 251: the lift modules' 250 rule is not this machine's.
    rig.loop->clickGrid(0, 3, 0);
    ASSERT_TRUE(rig.until([&] { return rig.view().values.at(3, 2).text == QStringLiteral(" 251.0"); }));
  }
  // Codes 160 and 161 belong to this line and 162 does not, so the two rigs check both sides of
  // its upper limit.
  Stm32Rig same(161, {0x00, 0x02}, false, 0, testmode::q31tuModel());
  same.open();
  EXPECT_TRUE(same.loop->running());
  Stm32Rig outside(162, {0x00, 0x02}, false, 0, testmode::q31tuModel());
  outside.mark();
  outside.loop->activate();
  EXPECT_FALSE(outside.loop->running());
  for (int i = 0; i < 200; ++i) outside.step();
  EXPECT_TRUE(outside.sent().empty());
}

// ---- Q355T ----------------------------------------------------------------------------------

TEST(Stm32Q355t, LevelsOfTheLevelReading) {
  // The pairs sit on both sides of a step: 193 is still 0 and 194 is 10, 277 is 10 and 278 is 20,
  // 705 is 90 and 706 is 100. A step's own reading thus belongs to the higher level. The largest
  // 16-bit reading stays at 100.
  const std::pair<int, int> cases[] = {{0, 0},     {193, 0},   {194, 10}, {277, 10}, {278, 20}, {450, 40},
                                       {517, 50},  {596, 60},  {648, 70}, {691, 80}, {705, 90}, {706, 100},
                                       {65535, 100}};
  for (const auto& [reading, level] : cases) EXPECT_EQ(testmode::levelOf(reading), level) << reading;
}

// The log keeps the raw number, low byte first, while the grid shows the decoded value. For the
// level, bytes 1 and 194 are logged as 1 + 194 * 256 = 49665, but decoded high byte first: 256 +
// 194 = 450, level 40. Bytes 14 and 15 of the head block give 16 + 39 * 256 = 10000, shown as
// 10.0. The lift current 240 is -16 as a signed byte, shown as -2.0, and 251 counts as no value. A
// drive value of another variant is logged, 128 + 7 * 256 = 1920, but not shown.
TEST(Stm32Q355t, ValuesAreDecodedShownAndLoggedByTheirKinds) {
  std::vector<uint8_t> block(26, 0);
  block[14] = 16;
  block[15] = 39;
  struct Case {
    const char* what;
    int value;
    uint8_t module;
    uint16_t address;
    std::vector<uint8_t> bytes;
    uint8_t variant;
    std::string request;
    QString shown;
    const char* logLine;
  } cases[] = {
      {"level", 28, 5, 56, {1, 194}, 2, "AA 04 07 05 38 02 0B", QStringLiteral(" 40.0"), " 56, 4, 49665,14:03:07"},
      {"head-CPU block", 0, 1, 2000, block, 2, "AA 05 05 01 D0 07 1A 58", QStringLiteral(" 10.0"),
       " 2000, 3, 10000,14:03:07"},
      {"lift current", 41, 7, 51, {240, 0}, 2, "AA 04 07 07 33 02 0E", QStringLiteral("-2.0"), " 51, 1, 240,14:03:07"},
      {"lift current no value", 41, 7, 51, {251, 0}, 2, "", QStringLiteral(" 0.0"), " 51, 1, 251,14:03:07"},
      {"drive byte", 3, 3, 126, {128, 0}, 2, "AA 04 07 03 7E 02 C6", QStringLiteral(" 5.0"), " 126, 0, 128,"},
      {"drive of another variant", 3, 3, 126, {128, 7}, 3, "", QString(), " 126, 0, 1920,14:03:07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stm32Rig rig(170, {0x00, 0x53}, false, c.variant, testmode::q355tModel());
    rig.t().RecordingActive = true;
    rig.sim.setMemory(c.module, c.address, c.bytes);
    rig.open();
    rig.mark();
    rig.loop->clickGrid(0, c.value + 2, 0);
    // The wait looks at the log because some rows are expected to stay empty, which gives nothing
    // to wait for in the grid.
    ASSERT_TRUE(rig.until([&] { return rig.logText().contains(c.logLine); })) << rig.logText().toStdString();
    if (!c.request.empty()) { EXPECT_EQ(rig.sent().front(), c.request); }
    EXPECT_EQ(rig.view().values.at(c.value + 2, 2).text, c.shown);
  }
}

TEST(Stm32Q355t, TheHeadBlockIsNoValueWhileValueZeroIsNotSelected) {
  Stm32Rig rig(170, {0x00, 0x53}, false, 2, testmode::q355tModel());
  std::vector<uint8_t> block(26, 0);
  block[14] = 16;
  block[15] = 39;
  rig.sim.setMemory(1, 2000, block);
  rig.open();
  rig.loop->clickGrid(0, 2, 0);
  // The answer on its way when the row is deselected changes nothing.
  ASSERT_TRUE(rig.until([&] { return rig.eng.req().JobCode == 5; }));
  rig.loop->clickGrid(0, 2, 0);
  // ReadDone has to be false as well: then the loop has taken the answer, and the zero below means
  // it was discarded, not that it is still to come. The block itself would give 10000.
  ASSERT_TRUE(rig.until([&] { return rig.eng.req().JobCode == 0 && !rig.eng.req().ReadDone; }));
  EXPECT_EQ(rig.t().ValueCurrent[0], 0);
  EXPECT_TRUE(rig.view().values.at(2, 2).text.isEmpty());
}

// Offline the three variant flags decide, online byte 1 of the status block. Bit 0 stands for VKW,
// bit 1 for SparVKW, 0x10 brings frame 4 and 0x40 frame 15: 0x51 is VKW with both frames, 0x01 is
// VKW without them. Frame 6 exists in both variants but switches different modules, module 6 with
// code 1 for VKW and module 8 with code 30 hex for SparVKW, hence the check of its write.
TEST(Stm32Q355t, VariantsDecideFramesLiftMotorsAndRows) {
  const std::vector<int> variantValues = {31, 32, 33, 34, 35, 39, 40, 44, 45};
  struct Case {
    const char* what;
    bool offline;
    bool vkw, spar, none;
    uint8_t byte1;
    std::vector<int> frames;
    bool lift2;
    std::vector<int> missing;
    std::string frame6;  // online: the write of OptionEin(6)
  } cases[] = {
      {"offline VKW", true, true, false, false, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 15}, true, {}, ""},
      {"offline SparVKW", true, false, true, false, 0, {0, 1, 2, 3, 4, 6, 15}, true, {31, 34, 35, 39, 40}, ""},
      {"offline neither", true, false, false, true, 0, {0, 1, 2, 3, 4}, false, variantValues, ""},
      {"online VKW", false, false, false, false, 0x51, {0, 1, 2, 3, 4, 5, 6, 7, 8, 15}, true, {},
       "AA 07 0B 06 02 00 02 00 01 38"},
      {"online SparVKW", false, false, false, false, 0x52, {0, 1, 2, 3, 4, 6, 15}, true, {31, 34, 35, 39, 40},
       "AA 07 0B 08 02 00 02 00 30 07"},
      {"online neither", false, false, false, false, 0x10, {0, 1, 2, 3, 4}, false, variantValues, ""},
      {"online VKW without dosing or drive 15", false, false, false, false, 0x01, {0, 1, 2, 3, 5, 6, 7, 8}, true, {},
       "AA 07 0B 06 02 00 02 00 01 38"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stm32Rig rig(170, {0x00, c.byte1}, false, 2, testmode::q355tModel(), c.offline);
    rig.st.VariantVKW = c.vkw;
    rig.st.VariantSparVKW = c.spar;
    rig.st.VariantNoVKW = c.none;
    // Offline the frames are settled within activate() itself. open() is for the online cases, as
    // it waits for three frames on the line.
    if (c.offline) {
      rig.loop->activate();
    } else {
      rig.open();
    }
    for (int f = 0; f < 16; ++f)
      EXPECT_EQ(rig.view().frameShown[size_t(f)], std::count(c.frames.begin(), c.frames.end(), f) == 1) << f;
    EXPECT_TRUE(rig.view().liftShown[0] && rig.view().liftShown[1]);
    EXPECT_EQ(rig.view().liftShown[2], c.lift2);
    for (int a : variantValues)
      EXPECT_EQ(rig.t().ValueMarked[size_t(a)], std::count(c.missing.begin(), c.missing.end(), a) == 1) << a;
    EXPECT_EQ(rig.t().ValueMarked[60], !c.lift2) << "status row 10";
    EXPECT_FALSE(rig.t().ValueMarked[59]);
    EXPECT_FALSE(rig.view().buttonsLocked);
    // An empty entry marks the offline cases and those where frame 6 does not exist, so there is
    // no write to compare.
    if (c.frame6.empty()) continue;
    rig.mark();
    rig.loop->clickOn(6);
    ASSERT_TRUE(rig.writesDone(1));
    EXPECT_EQ(rig.writes(), (std::vector<std::string>{c.frame6}));
  }
}

TEST(Stm32Q355t, SwitchButtonsAreLockedWhileTheBlockIsRead) {
  Stm32Rig rig(170, {0x00, 0x53}, false, 2, testmode::q355tModel());
  rig.mark();
  rig.loop->activate();
  EXPECT_TRUE(rig.view().buttonsLocked);
  rig.loop->clickOn(0);
  rig.loop->clickLift(0, LiftButton::UpES);
  rig.loop->clickOneOption(0);
  EXPECT_FALSE(rig.view().on[0]);
  ASSERT_TRUE(rig.sends(3));
  EXPECT_FALSE(rig.view().buttonsLocked);
  // The single all-off is the one of the opening. If one of the three locked clicks had been kept
  // and sent later, a second write would stand here.
  EXPECT_EQ(rig.writes(), (std::vector<std::string>{"AA 07 0B 01 34 08 02 00 00 04"}));
  // A lift motor: its value and status row, the stop to its module.
  rig.mark();
  rig.loop->clickLift(2, LiftButton::DownES);
  EXPECT_TRUE(rig.t().FunctionSelected[44]);
  EXPECT_TRUE(rig.t().FunctionSelected[60]);
  ASSERT_TRUE(rig.writesDone(1));
  EXPECT_EQ(rig.writes().front(), "AA 07 0B 08 02 00 02 00 18 1F");

  // Online with a code outside the line the buttons stay locked and nothing is read.
  Stm32Rig outside(173, {0x00, 0x53}, false, 2, testmode::q355tModel());
  outside.mark();
  outside.loop->activate();
  EXPECT_FALSE(outside.loop->running());
  EXPECT_TRUE(outside.view().buttonsLocked);
  for (int i = 0; i < 200; ++i) outside.step();
  EXPECT_TRUE(outside.sent().empty());
}

// ---- the TX line ------------------------------------------------------------------------------

// A TX sweeper of `SubFamily` 3 or 2 with its switch status block at 1040
// (presence bytes 0 to 2 as given, the state bytes after them).
struct TxRig : Stm32Rig {
  // The base constructor runs first with an empty block at 2040. The SubFamily, the block at 1040
  // and the layout are then set here, before a test activates the window. `states[i]` lands in
  // byte i + 5, so bytes 3 and 4 stay zero, and entries that would pass byte 39 are dropped. The
  // default presence bytes describe a machine with everything fitted.
  explicit TxRig(int subFamily = 3, std::array<uint8_t, 3> presence = {0xFF, 0x7F, 0x03},
                 std::vector<uint8_t> states = {}, int machineType = 105)
      : Stm32Rig(machineType, {0x00, 0x00}, false, 0, testmode::txModel()) {
    st.SubFamily = int16_t(subFamily);
    std::vector<uint8_t> block(40, 0);
    for (size_t i = 0; i < 3; ++i) block[i] = presence[i];
    for (size_t i = 0; i < states.size() && i + 5 < 40; ++i) block[i + 5] = states[i];
    sim.setMemory(1, 1040, block);
    loop->setLayout(testmode::txLayoutFor(machineType, subFamily, false));
  }
  // Opens online: the block is read and evaluated.
  void openTx() {
    mark();
    loop->activate();
    // Two frames, the block read and the short 06 frame after it, since this line sends no all-off
    // on opening. The extra step lets the loop evaluate the block, and only then are the buttons
    // unlocked.
    ASSERT_TRUE(sends(2));
    step();
    ASSERT_FALSE(loop->view().buttonsLocked);
  }
  bool idle() {
    return until([&] { return eng.req().JobCode == 0 && eng.req().TestCommand == 0 && !view().waiting; });
  }
};

// The opening takes over the state the machine reports instead of switching everything off. So
// byte 5 = 1 must show frame 0 as on, and the presence bits must decide the frames, lift motors
// and marked rows.
TEST(Stm32TxLoop, OpeningReadsTheSwitchBlockAndShowsWhatTheMachineHas) {
  // States: frame 0 on (byte 5), frame 2 on (byte 10), lift motor 1 lowering (byte 20).
  std::vector<uint8_t> states(35, 0);
  states[0] = 1;
  states[5] = 1;
  states[15] = 2;
  TxRig rig(3, {0x0D, 0x12, 0x01}, states);
  rig.openTx();
  EXPECT_EQ(rig.sent().front(), "AA 05 05 01 10 04 28 0E");
  EXPECT_TRUE(rig.writes().empty()) << "no all-off at the opening";
  // Presence 0x0D: lift motors 0, 2, 3; 0x12: status row 4 no, lift 4/5 yes, LED frames 7 to 10; 0x01: frame 11.
  for (int f = 0; f < 14; ++f)
    EXPECT_EQ(rig.view().frameShown[size_t(f)], f <= 1 || (f >= 7 && f <= 11)) << f;
  const bool lifts[6] = {true, false, true, true, true, true};
  for (int m = 0; m < 6; ++m) EXPECT_EQ(rig.view().liftShown[size_t(m)], lifts[m]) << m;
  EXPECT_TRUE(rig.view().on[0]);
  EXPECT_TRUE(rig.view().off[7]);
  for (int k : {13, 14, 15, 6, 9, 24, kStatusBase + 4, kStatusBase + 9}) EXPECT_TRUE(rig.t().ValueMarked[size_t(k)]) << k;
  for (int k : {10, 22, 7, kStatusBase + 3}) EXPECT_FALSE(rig.t().ValueMarked[size_t(k)]) << k;
}

TEST(Stm32TxLoop, LedTestQueuesTheReserveOutputsAndWaitsForAll) {
  for (bool bit14 : {true, false}) {
    SCOPED_TRACE(bit14 ? "with bit 1.4" : "with bit 1.5 only");
    TxRig rig(3, {0xFF, uint8_t(bit14 ? 0x7F : 0x6F), 0x03});
    rig.openTx();
    // Frame 10 is put on beforehand so that its change to off can only come from the LED test.
    // Without bit 1.4 the test leaves it as it is and also omits the last write, code 11 hex.
    rig.loop->showFrameState(10, true);
    rig.mark();
    rig.loop->clickOn(7);
    for (int a : {7, 8}) EXPECT_TRUE(rig.t().FunctionSelected[size_t(a)]) << a;
    EXPECT_TRUE(rig.view().off[8] && rig.view().off[9]);
    EXPECT_EQ(rig.view().off[10], bit14);
    // Clicks before the last command went out do nothing.
    ASSERT_TRUE(rig.until([&] { return rig.writes().size() == 2; }));
    rig.loop->clickOn(2);
    rig.loop->clickOff(3);
    EXPECT_TRUE(rig.view().waiting);
    ASSERT_TRUE(rig.idle());
    std::vector<std::string> expected = {"AA 07 0B 04 02 00 02 00 13 28", "AA 07 0B 04 02 00 02 00 0D 2E",
                                         "AA 07 0B 04 02 00 02 00 0F 2C"};
    if (bit14) expected.push_back("AA 07 0B 04 02 00 02 00 11 2A");
    EXPECT_EQ(rig.writes(), expected);
    EXPECT_FALSE(rig.view().on[2]);
  }
}

// For SubFamily 3 a change of direction on frame 4 first stops the running one: lowering is 0B,
// then up sends 0C as its stop and 09 to raise. A stop with no direction known sends nothing.
// SubFamily 2 uses other codes, and its frame 5 goes straight from up (1A) to down (19) with no
// stop between. For another SubFamily these buttons have no effect.
TEST(Stm32TxLoop, LiftFramesFourAndFiveFollowTheirDirection) {
  using Click = std::pair<int, LiftButton>;
  struct Case {
    const char* what;
    int subFamily;
    std::vector<Click> clicks;
    std::vector<std::string> writes;
  } cases[] = {
      {"SF3 frame 4 lowering, then up", 3, {{4, LiftButton::DownES}, {4, LiftButton::UpES}},
       {"AA 07 0B 04 02 00 02 00 0B 30", "AA 07 0B 04 02 00 02 00 0C 2F", "AA 07 0B 04 02 00 02 00 09 32"}},
      {"SF3 frame 4 stop without direction", 3, {{4, LiftButton::Stop}}, {}},
      {"SF3 frame 4 raising, then stop", 3, {{4, LiftButton::UpES}, {4, LiftButton::Stop}},
       {"AA 07 0B 04 02 00 02 00 09 32", "AA 07 0B 04 02 00 02 00 0A 31"}},
      {"SF2 frame 4 up, up again, stop", 2, {{4, LiftButton::UpES}, {4, LiftButton::UpES}, {4, LiftButton::Stop}},
       {"AA 07 0B 04 02 00 02 00 07 34", "AA 07 0B 04 02 00 02 00 1F 1C", "AA 07 0B 04 02 00 02 00 1F 1C",
        "AA 07 0B 04 02 00 02 00 20 1B"}},
      {"SF2 frame 5", 2, {{5, LiftButton::UpES}, {5, LiftButton::DownES}, {5, LiftButton::Stop}},
       {"AA 07 0B 06 02 00 02 00 1A 1F", "AA 07 0B 06 02 00 02 00 19 20", "AA 07 0B 06 02 00 02 00 10 29"}},
      {"SF3 frame 5", 3, {{5, LiftButton::UpES}, {5, LiftButton::Stop}},
       {"AA 07 0B 05 02 00 02 00 11 29", "AA 07 0B 05 02 00 02 00 12 28"}},
      {"other SubFamily", 1, {{4, LiftButton::UpES}, {5, LiftButton::UpES}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TxRig rig(c.subFamily);
    rig.openTx();
    rig.mark();
    for (const Click& click : c.clicks) {
      rig.loop->clickLift(click.first, click.second);
      // The window waits even after the stop that sends nothing; only the SubFamily without these
      // functions does not begin a wait.
      EXPECT_EQ(rig.view().waiting, c.subFamily != 1);
      ASSERT_TRUE(rig.idle());
    }
    EXPECT_EQ(rig.writes(), c.writes);
  }
}

TEST(Stm32TxLoop, StatusRowsAndTheLiftStatusRules) {
  TxRig rig(3);
  // Byte 8 (lift status) 0 stops the moving lift frames; byte 12 = 5 is "Config".
  std::vector<uint8_t> block(20, 0);
  block[1] = 1;
  block[12] = 5;
  // The value block's bytes 20 and 21 are the status block's first two.
  rig.sim.setMemory(1, 1000, std::vector<uint8_t>(20, 0));
  // The value block starts at 1000 and is 26 bytes long (1A), so it reaches into the status block
  // at 1020. Its byte 20 is therefore this 201, which value 24 shows. The 20 zero bytes set above
  // end at 1019 and leave the status block alone.
  block[0] = 201;
  rig.sim.setMemory(1, 1020, block);
  rig.openTx();
  rig.loop->clickLift(4, LiftButton::UpES);
  ASSERT_TRUE(rig.idle());
  EXPECT_TRUE(rig.view().lift[4][LiftButton::UpES]);
  EXPECT_TRUE(rig.t().FunctionSelected[kStatusBase + 5]);
  rig.loop->clickGrid(1, 3, 0);
  rig.loop->clickGrid(1, 14, 0);
  rig.loop->clickGrid(0, 26, 0);
  rig.mark();
  ASSERT_TRUE(rig.until([&] { return rig.view().status.at(14, 2).text == QStringLiteral("Config"); }));
  ASSERT_TRUE(rig.until([&] { return rig.view().values.at(26, 2).text == QStringLiteral(" 201.0"); }));
  EXPECT_EQ(rig.view().status.at(3, 2).text, QStringLiteral("OT13"));
  EXPECT_EQ(rig.view().status.at(2, 2).text, QString()) << "row 0 not selected";
  // Lift status 0 only puts the button shown back to stop. The machine has stopped by itself, so a
  // stop command would be superfluous.
  EXPECT_TRUE(rig.view().lift[4][LiftButton::Stop]) << "back on stop, nothing sent";
  EXPECT_TRUE(rig.writes().empty());
  // One read of the status block per selected status row and round: six
  // between two reads of the value block (slot 24).
  rig.mark();
  const std::string valueBlock = "AA 05 05 01 E8 03 1A 44";
  ASSERT_TRUE(rig.until([&] {
    const auto s = rig.sent();
    return std::count(s.begin(), s.end(), valueBlock) >= 2;
  }));
  const auto s = rig.sent();
  const auto first = std::find(s.begin(), s.end(), valueBlock);
  const auto second = std::find(first + 1, s.end(), valueBlock);
  EXPECT_EQ(std::count(first, second, "AA 05 05 01 FC 03 14 36"), 6);
}

TEST(Stm32TxLoop, AllOffWritesThenReadsTheBlockAndRestartsTheWalk) {
  TxRig rig(3);
  rig.openTx();
  rig.loop->clickGrid(0, 30, 0);  // value 28
  // The walk has to be well past its start, otherwise the check for a slot below 30 further down
  // would hold without any restart.
  ASSERT_TRUE(rig.until([&] { return rig.loop->slot() > 40; }));
  // The machine reports frame 3 on now; absent modules stay hidden.
  std::vector<uint8_t> block(40, 0);
  block[0] = 0xFF;
  block[1] = 0x7F;
  block[2] = 0x03;
  block[11] = 1;
  rig.sim.setMemory(1, 1040, block);
  rig.mark();
  rig.loop->clickOneOption(0);
  // Four frames cover the all-off write and the block read, each with its short 06 frame; that is
  // why the read is looked for at index 2. Byte 11 of the block is the state of frame 3.
  ASSERT_TRUE(rig.until([&] { return rig.sent().size() >= 4 && rig.eng.req().JobCode == 0; }));
  rig.step();
  const auto s = rig.sent();
  EXPECT_EQ(s[0], "AA 07 0B 01 4C 04 02 00 00 EF");
  EXPECT_EQ(s[2], "AA 05 05 01 10 04 28 0E");
  EXPECT_TRUE(rig.view().on[3]);
  EXPECT_LT(rig.loop->slot(), 30) << "the walk starts at slot 0 again";

  // Closing: the same all-off, confirmed, then the identify; directions are forgotten.
  rig.loop->clickLift(4, LiftButton::DownES);
  ASSERT_TRUE(rig.idle());
  rig.mark();
  rig.loop->requestClose();
  ASSERT_TRUE(rig.until([&] { return rig.loop->finishClose(); }));
  EXPECT_EQ(rig.endCalls, 1);
  EXPECT_EQ(rig.writes(), (std::vector<std::string>{"AA 07 0B 01 4C 04 02 00 00 EF"}));
  // The identify (the simulator answers for a machine of its own, not the sweeper).
  ASSERT_TRUE(rig.until([&] { return rig.eng.req().JobCode == 0; }));
  // The answer to the identify has overwritten the program state with the simulator's own machine,
  // so the SubFamily is put back before the window is opened again.
  rig.st.SubFamily = 3;
  rig.openTx();
  rig.mark();
  rig.loop->clickLift(4, LiftButton::UpES);
  ASSERT_TRUE(rig.idle());
  // Frame 4 was lowering when the window closed. Had that direction been kept, the up click would
  // send the stop 0C before 09, as in the test of the lift frames.
  EXPECT_EQ(rig.writes(), (std::vector<std::string>{"AA 07 0B 04 02 00 02 00 09 32"})) << "no stop of a lowering";
}

TEST(Stm32TxLoop, AllOffWriteTakenAwayEndsAsAChangedJob) {
  TxRig rig(3);
  rig.openTx();
  rig.loop->clickOneOption(0);
  // The loop queues the all-off write; before it goes out another job takes its place.
  for (int i = 0; i < 50 && rig.eng.req().JobCode != 11; ++i) rig.loop->pass();
  ASSERT_EQ(rig.eng.req().JobCode, 11);
  rig.eng.req().JobCode = 0;
  ASSERT_TRUE(rig.until([&] { return rig.eng.req().CommFailed == 1; })) << "the wait for the write never ends";
  EXPECT_EQ(rig.eng.req().CommError, engine::kErrUnknownJob);
}

TEST(Stm32TxLoop, SubFamilyTwoHasItsOwnRowsAndCodes) {
  TxRig rig(2, {0xFF, 0x00, 0x00});
  rig.openTx();
  EXPECT_FALSE(rig.view().frameShown[0]);
  EXPECT_FALSE(rig.view().frameShown[1]);
  for (int a : {2, 3, 4, 5}) EXPECT_TRUE(rig.t().ValueMarked[size_t(a)]) << a;
  EXPECT_TRUE(rig.t().ValueMarked[kStatusBase + 11]);
  EXPECT_FALSE(rig.t().ValueMarked[kStatusBase + 12]);
  // Grid row 5 is value 3, which is marked as absent, so the click must not select it.
  rig.loop->clickGrid(0, 5, 0);
  EXPECT_FALSE(rig.t().FunctionSelected[3]);
  rig.mark();
  // Code 30 hex to module 6 is the 48 and 6 that the table test lists for frame 4 of SubFamily 2.
  // On SubFamily 3 the same frame uses code 7 on module 4.
  rig.loop->clickOn(4);
  ASSERT_TRUE(rig.idle());
  EXPECT_EQ(rig.writes(), (std::vector<std::string>{"AA 07 0B 06 02 00 02 00 30 09"}));
  // A module reported by a later all-off read does not bring its frame back.
  std::vector<uint8_t> block(40, 0);
  block[0] = 0xFF;
  block[1] = 0x08;
  rig.sim.setMemory(1, 1040, block);
  rig.loop->clickOneOption(0);
  ASSERT_TRUE(rig.idle());
  ASSERT_TRUE(rig.until([&] { return rig.sent().size() >= 4 && rig.eng.req().JobCode == 0; }));
  rig.step();
  EXPECT_FALSE(rig.view().frameShown[6]);
  EXPECT_TRUE(rig.t().ValueMarked[6]);
}

TEST(Stm32TxLoop, OnlineWithACodeOutsideTheLineNothingIsRead) {
  // Code 117 is the first one above the line. Online txLayoutFor() returns null for it, as the
  // table test checks, so the loop is left without a layout.
  TxRig rig(3, {0xFF, 0x7F, 0x03}, {}, 117);
  rig.mark();
  rig.loop->activate();
  EXPECT_FALSE(rig.loop->running());
  for (int i = 0; i < 200; ++i) rig.step();
  EXPECT_TRUE(rig.sent().empty());
}

TEST(Stm32TxLoop, TablesOfBothSubFamilyForms) {
  const testmode::TesterLayout* sf3 = testmode::txLayoutFor(105, 3, false);
  const testmode::TesterLayout* sf2 = testmode::txLayoutFor(105, 2, false);
  ASSERT_NE(sf3, sf2);
  EXPECT_EQ(testmode::txLayoutFor(99, 3, false), nullptr);
  EXPECT_EQ(testmode::txLayoutFor(117, 3, false), nullptr);
  EXPECT_EQ(testmode::txLayoutFor(117, 2, true), sf2) << "offline any code";
  auto frameOf = [](const testmode::TesterLayout* l, int index) -> const testmode::SwitchFrameDef* {
    for (const auto& f : l->frames)
      if (f.index == index) return &f;
    return nullptr;
  };
  // The switch codes of the frames that differ: (on, off, module) for SF3 and SF2.
  struct Codes {
    // On code, off code and module, in decimal, whereas the frames above show them in hex. Frames
    // 6 and 12 have the same codes in both forms and guard against a change made to only one
    // table.
    int frame;
    std::array<int, 3> sf3, sf2;
  } codes[] = {
      {2, {1, 2, 4}, {33, 34, 4}}, {3, {3, 4, 4}, {17, 18, 5}}, {4, {7, 8, 4}, {48, 16, 6}},
      {5, {5, 6, 4}, {21, 22, 5}}, {6, {21, 22, 4}, {21, 22, 4}}, {12, {29, 30, 4}, {29, 30, 4}},
  };
  for (const Codes& c : codes) {
    for (const auto& [l, want] : {std::pair{sf3, c.sf3}, std::pair{sf2, c.sf2}}) {
      const testmode::SwitchFrameDef* f = frameOf(l, c.frame);
      ASSERT_NE(f, nullptr) << l->name << " frame " << c.frame;
      EXPECT_EQ((std::array<int, 3>{f->onCode, f->offCode, f->onModule}), want) << l->name << " frame " << c.frame;
    }
  }
  EXPECT_EQ(frameOf(sf2, 0), nullptr);
  EXPECT_EQ(frameOf(sf2, 1), nullptr);
  EXPECT_NE(frameOf(sf3, 1), nullptr);
  // Every layout of the STM32 head windows with one address per value: each
  // value row is asked in its own slot at its own number, each status row by
  // a slot of its index, no slot twice.
  for (const testmode::TesterLayout* l : {sf3, sf2, testmode::q31tuModel().layout, testmode::q355tModel().layout}) {
    SCOPED_TRACE(l->name);
    std::vector<int> used;
    for (const auto& q : l->requests) {
      EXPECT_LT(q.slot, testmode::kSlotsPerRound);
      EXPECT_EQ(std::count(used.begin(), used.end(), q.slot), 0) << int(q.slot);
      used.push_back(q.slot);
    }
    for (const auto& v : l->values) {
      // A value is looked up by its own index as the slot, a status row by 50 + k. Both kinds
      // share one round, so the check against repeated slots also keeps the value rows clear of
      // the status rows.
      const auto q = std::find_if(l->requests.begin(), l->requests.end(), [&](auto& r) { return r.slot == v.value; });
      ASSERT_NE(q, l->requests.end()) << int(v.value);
      EXPECT_EQ(q->number, v.number);
      // The divisor scales the raw number for display, so a zero from an incomplete table row has
      // to be caught here.
      EXPECT_GT(v.divisor, 0);
    }
    for (const auto& st : l->status) {
      const auto q = std::find_if(l->requests.begin(), l->requests.end(),
                                  [&](auto& r) { return r.slot == kStatusBase + st.k; });
      ASSERT_NE(q, l->requests.end()) << int(st.k);
      EXPECT_EQ(q->number, st.number);
    }
  }
  EXPECT_EQ(sf3->values.size(), 34u);
  EXPECT_EQ(sf2->values.size(), 30u);
  EXPECT_EQ(sf3->status.size(), 13u);
  EXPECT_EQ(sf2->status.size(), 12u);
}

}  // namespace
