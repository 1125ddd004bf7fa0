// The hybrid controller's tester: object reads on the slot walk and the
// read-modify-write switching sequence, against the simulated controller at
// node 128 on a pseudo-terminal (virtual clock).
#include <gtest/gtest.h>

#include <algorithm>

#include "loop_rig.h"

namespace {

// The number in a name is the controller version. The same address changes its meaning with it:
// 0x8023 is the status object for 19 and the mode object for 25.
constexpr uint16_t kMode19 = 0x802A, kOutput19 = 0x803A, kStatus19 = 0x8023;
constexpr uint16_t kMode25 = 0x8023, kOutput25 = 0x8024;

bool has(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

// Other tests compare against these helpers, so they are first checked against literal telegrams.
// Node 0x80 comes after the command, then the object address and the data word, both low byte
// first: 0x0C07 goes out as 07 0C.
TEST(HybridTester, TelegramsAreThoseOfTheProtocol) {
  // The helpers build what the controller expects (taken from recorded traffic).
  EXPECT_EQ(objectRead(kMode19), "AA 05 1D 80 2A 80 02 06");
  EXPECT_EQ(objectWrite(kMode19, 0x0001), "AA 07 1F 80 2A 80 02 01 00 01");
  EXPECT_EQ(objectWrite(kOutput19, 0x0C07), "AA 07 1F 80 3A 80 02 07 0C DE");
}

TEST(HybridTester, StartCommandReadsModeOutputAndReleaseOverThreeWalks) {
  struct Case {
    uint16_t release;
    const char* outputWrite;
  };
  // The word in object 0 decides what the start command does with the output. With 0x0800 set the
  // output is written as 0, without it the value just read, 0x0C07, is written back unchanged.
  for (const Case& c : {Case{0x0800, "AA 07 1F 80 3A 80 02 00 00 F1"}, Case{0x0000, "AA 07 1F 80 3A 80 02 07 0C DE"}}) {
    SCOPED_TRACE(c.release);
    HybridRig rig(10, 19);
    rig.object(kMode19, 0x8001);
    rig.object(kOutput19, 0x0C07);
    rig.object(0, c.release);
    rig.mark();
    rig.loop->activate();
    EXPECT_TRUE(rig.st.TestMode);
    EXPECT_EQ(rig.eng.req().TestCommand, 101);
    EXPECT_EQ(rig.eng.pacing().interval(), 30u);
    // Passes between the telegrams show the walks: the output read waits for
    // slot 49 of the next walk, the release read for slot 47 of the one after.
    std::vector<int> passesBefore;
    int passes = 0;
    size_t seen = 0;
    // The condition doubles as a probe: it runs once per pass and notes the pass number whenever
    // the number of telegrams has grown. Two telegrams within one pass would make a single entry,
    // so the check for ten entries also shows that they came one by one.
    ASSERT_TRUE(rig.until([&] {
      if (rig.sent().size() != seen) {
        seen = rig.sent().size();
        passesBefore.push_back(passes);
      }
      ++passes;
      return rig.eng.req().TestCommand == 0 && rig.eng.req().JobCode == 0;
    }));
    EXPECT_EQ(rig.sent(), (std::vector<std::string>{"AA 05 1D 80 2A 80 02 06", "AA 01 1E 36",
                                                    "AA 07 1F 80 2A 80 02 01 00 01", "AA 01 20 34",
                                                    "AA 05 1D 80 3A 80 02 F5", "AA 01 1E 36",
                                                    "AA 05 1D 80 00 00 02 B0", "AA 01 1E 36", c.outputWrite,
                                                    "AA 01 20 34"}));
    // The start command clears bit 15 of the mode and keeps bit 0: 0x8001 becomes 0x0001.
    EXPECT_EQ(rig.objectWord(kMode19), 0x0001);
    ASSERT_EQ(passesBefore.size(), 10u);
    // At least a walk's worth of unselected slots between mode write and output read,
    // and between output read and release read.
    EXPECT_GE(passesBefore[4] - passesBefore[3], 40);
    EXPECT_GE(passesBefore[6] - passesBefore[5], 70);
    // The frames come back at the end of the sequence.
    for (int f = 0; f < 5; ++f) EXPECT_TRUE(rig.view().frameEnabled[size_t(f)]) << f;
  }
}

// Each click runs a whole sequence: read and write the mode, read the output, read the release,
// write the output. The three parts build on each other, since the output left by one is the
// starting point of the next.
TEST(HybridTester, Q29SwitchingSetsBitsFollowsFunctionOneWithFunctionZeroAndKeepsZeroWithoutRelease) {
  HybridRig rig(10, 19);
  rig.object(kMode19, 0x0001);
  rig.object(kOutput19, 0x0000);
  rig.object(0, 0x0000);
  rig.loop->activate();
  ASSERT_TRUE(rig.sequenceDone());

  rig.mark();
  rig.loop->clickOn(1);
  EXPECT_EQ(rig.eng.req().TestCommand, 3);
  // The value of the suction turbine is selected with it.
  EXPECT_TRUE(rig.t().FunctionSelected[3]);
  // Grid rows start two lines down, so value 3 is row 5.
  EXPECT_EQ(rig.view().values.at(5, 0).colour, testmode::kGreen);
  rig.step();
  // While the sequence runs the switch frames are disabled and ignore clicks.
  EXPECT_FALSE(rig.view().frameEnabled[2]);
  rig.loop->clickOn(2);
  EXPECT_EQ(rig.eng.req().TestCommand, 3);
  // Command 3 is function 1 on. When its sequence is done, command 1, function 0 on, follows
  // without a click; stopping here shows the writes of the first sequence alone.
  ASSERT_TRUE(rig.until([&] { return rig.eng.req().TestCommand == 1; }));
  EXPECT_EQ(rig.writes(),
            (std::vector<std::string>{"AA 07 1F 80 2A 80 02 01 80 80", "AA 07 1F 80 3A 80 02 02 00 EF"}));
  // Function 1 on switches function 0 on after it.
  EXPECT_TRUE(rig.view().on[0]);
  ASSERT_TRUE(rig.sequenceDone());
  // Function 1 is bit 1 and function 0 is bit 2 of the output, so the two sequences add up to
  // 0x0002 + 0x0004 = 0x0006.
  EXPECT_EQ(rig.objectWord(kOutput19), 0x0006);

  // Function 0 off without the release: the output is rewritten unchanged and 0 shows on again.
  rig.mark();
  rig.loop->clickOff(0);
  // The click shows at once as off; the display is put right when the sequence finds no release.
  EXPECT_TRUE(rig.view().off[0]);
  ASSERT_TRUE(rig.sequenceDone());
  EXPECT_EQ(rig.writes(), (std::vector<std::string>{objectWrite(kMode19, 0x8001), objectWrite(kOutput19, 0x0006)}));
  EXPECT_TRUE(rig.view().on[0]);
  EXPECT_FALSE(rig.view().off[0]);

  // All off during a sequence replaces the command from the next step on.
  rig.object(0, 0x0800);
  rig.mark();
  rig.loop->clickOn(3);
  // Step 3 lies after the mode write and before the output write, so the all-off can still change
  // what is written to the output but not the mode.
  ASSERT_TRUE(rig.until([&] { return rig.strategy.step() == 3; }));
  rig.loop->clickOneOption(0);
  for (int f = 0; f < 5; ++f) EXPECT_TRUE(rig.view().off[size_t(f)]) << f;
  ASSERT_TRUE(rig.sequenceDone());
  // The mode was written for the switch-on; the output is cleared by the all-off.
  EXPECT_EQ(rig.writes(), (std::vector<std::string>{objectWrite(kMode19, 0x8001), objectWrite(kOutput19, 0x0000)}));
}

TEST(HybridTester, TX29FunctionFourWritesTheAuxiliaryObject) {
  HybridRig rig(11, 19);
  rig.object(kMode19, 0x0000);
  rig.object(kOutput19, 0x0E07);
  rig.object(0, 0x0800);
  rig.mark();
  rig.loop->activate();
  EXPECT_EQ(rig.eng.req().TestCommand, 111);
  ASSERT_TRUE(rig.sequenceDone());
  // The start command leaves the auxiliary object alone.
  EXPECT_EQ(rig.writes(), (std::vector<std::string>{objectWrite(kMode19, 0), objectWrite(kOutput19, 0)}));

  struct Case {
    bool on;
    std::vector<std::string> writes;
  };
  // Function 4 is bit 9 of the output, 0x0200, plus a word at object 0x060C that is FFFF for on
  // and 0000 for off. Both telegrams end in 9A, since a byte of FF adds nothing to a checksum that
  // folds its carries back in. The off case starts from the output left by the on case.
  for (const Case& c : {Case{true, {objectWrite(kMode19, 0x8000), objectWrite(kOutput19, 0x0200),
                                    "AA 07 1F 80 0C 06 02 FF FF 9A"}},
                        Case{false, {objectWrite(kMode19, 0x8000), objectWrite(kOutput19, 0x0000),
                                     "AA 07 1F 80 0C 06 02 00 00 9A"}}}) {
    SCOPED_TRACE(c.on);
    rig.mark();
    if (c.on)
      rig.loop->clickOn(4);
    else
      rig.loop->clickOff(4);
    EXPECT_EQ(rig.eng.req().TestCommand, c.on ? 41 : 42);
    ASSERT_TRUE(rig.sequenceDone());
    EXPECT_EQ(rig.writes(), c.writes);
  }
  rig.mark();
  rig.loop->clickOneOption(0);
  // All off writes the auxiliary object as well, which sets it apart from start command 111, and
  // it writes the mode without bit 15.
  EXPECT_EQ(rig.eng.req().TestCommand, 110);
  ASSERT_TRUE(rig.sequenceDone());
  EXPECT_EQ(rig.writes(), (std::vector<std::string>{objectWrite(kMode19, 0), objectWrite(kOutput19, 0),
                                                    "AA 07 1F 80 0C 06 02 00 00 9A"}));
}

TEST(HybridTester, TX29AdvVariantHidesFrameFiveButAllOffClearsBitZero) {
  HybridRig rig(12, 19);
  rig.st.HybridAdvVariant = true;
  rig.object(kMode19, 0x0000);
  rig.object(kOutput19, 0x0001);
  rig.object(0, 0x0800);
  rig.loop->activate();
  for (int f = 0; f < 10; ++f) EXPECT_EQ(rig.view().frameShown[size_t(f)], f < 5) << f;
  rig.loop->clickOn(5);
  // The click on the hidden frame changes nothing: the start command is still the pending one.
  EXPECT_EQ(rig.eng.req().TestCommand, 111);
  ASSERT_TRUE(rig.sequenceDone());
  // Set again after the start sequence, which has written the output itself, so that the cleared
  // bit can be put down to the all-off.
  rig.object(kOutput19, 0x0001);
  rig.loop->clickOneOption(0);
  ASSERT_TRUE(rig.sequenceDone());
  EXPECT_EQ(rig.objectWord(kOutput19), 0x0000);
}

TEST(HybridTester, VersionDecidesTheObjectsAndAnUnknownVersionSendsNothing) {
  {
    HybridRig rig(10, 25);
    rig.object(kMode25, 0x0000);
    rig.object(kOutput25, 0x1234);
    rig.object(0x805B, 250);
    rig.object(0, 0);
    rig.mark();
    rig.loop->activate();
    // Row 3 is value 1. Version 25 reads it from 0x805B, where 250 tenths are shown as 25.0; the
    // 0x1234 in the output object would show up here if the two were mixed.
    rig.loop->clickGrid(0, 3, 0);
    ASSERT_TRUE(rig.sequenceDone());
    ASSERT_TRUE(rig.until([&] { return !rig.view().values.at(3, 2).text.isEmpty(); }));
    EXPECT_TRUE(has(rig.reads(), "AA 05 1D 80 23 80 02 0D"));
    EXPECT_TRUE(has(rig.reads(), "AA 05 1D 80 5B 80 02 D4"));
    // The output object (read by the sequence) is never shown as value 1.
    EXPECT_EQ(rig.view().values.at(3, 2).text, " 25.0");
    EXPECT_EQ(rig.t().ValueCurrent[1], 250);
  }
  {
    HybridRig rig(10, 19);
    rig.object(kOutput19, 0x0C07);
    // For version 19 the same value comes from 0x8024, the address that version 25 uses for the
    // output.
    rig.object(0x8024, 123);
    rig.loop->activate();
    rig.loop->clickGrid(0, 3, 0);
    rig.mark();
    ASSERT_TRUE(rig.until([&] { return rig.view().values.at(3, 2).text == " 12.3"; }));
    EXPECT_TRUE(has(rig.reads(), objectRead(0x8024)));
  }
  {
    HybridRig rig(10, 0x20);
    rig.mark();
    rig.loop->activate();
    rig.loop->clickGrid(0, 2, 0);
    rig.loop->clickGrid(1, 2, 0);
    // The steps give the slot walk ample time to send something. For an unknown version the
    // sequence must stay at step 1 with the switch frames disabled, even though a value and a
    // status row are selected.
    for (int i = 0; i < 3000; ++i) rig.step();
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_EQ(rig.strategy.step(), 1);
    for (int f = 0; f < 5; ++f) EXPECT_FALSE(rig.view().frameEnabled[size_t(f)]) << f;
  }
}

TEST(HybridTester, ValuesAndStatusRowsFollowTheirDisplayRules) {
  struct ValueCase {
    int value;
    uint16_t address;
    uint16_t raw;
    const char* shown;
  };
  // Words are unsigned: 0xFFFF at value 0 is 655.35 and shows as 655.4, not as a negative number.
  // Values 7 and 3 are shown as zero when they are small: 95 would be 9.5 but gives 0.0, while 105
  // gives 10.5.
  const ValueCase values[] = {
      {6, 0x8284, 5000, " 7.0"}, {0, 0x828C, 0xFFFF, " 655.4"}, {7, 0x8055, 9, " 0"},
      {7, 0x8055, 123, " 123"},  {3, 0x828B, 95, " 0.0"},       {3, 0x828B, 105, " 10.5"},
  };
  for (const ValueCase& c : values) {
    SCOPED_TRACE(c.shown);
    HybridRig rig(10, 19);
    rig.object(c.address, c.raw);
    rig.loop->activate();
    rig.loop->clickGrid(0, c.value + 2, 0);
    ASSERT_TRUE(rig.until([&] { return rig.view().values.at(c.value + 2, 2).text == QLatin1String(c.shown); }));
  }
  struct StatusCase {
    uint16_t word;
    int row;
    const char* shown;
  };
  // Several rows are cut from one status word: row 1 looks at bits 3 and 4 together, row 3 at bit
  // 5 and row 7 at bit 10. A clear bit has its own text, as OT10 for row 7 shows.
  const StatusCase status[] = {
      {0x0005, 0, " 7"}, {0x0000, 0, " 1"}, {0x0018, 1, "OT16"}, {0x0010, 1, "OT14"},
      {0x0008, 1, "OT15"}, {0x0020, 3, "OT13"}, {0x0400, 7, "OT11"}, {0x0000, 7, "OT10"},
  };
  for (const StatusCase& c : status) {
    SCOPED_TRACE(c.shown);
    HybridRig rig(10, 19);
    rig.object(kStatus19, c.word);
    rig.loop->activate();
    rig.loop->clickGrid(1, c.row + 2, 0);
    ASSERT_TRUE(rig.until([&] { return rig.view().status.at(c.row + 2, 2).text == QLatin1String(c.shown); }));
  }
  // Every status answer rewrites every selected status row; status 2 is bit 0 of the mode object.
  HybridRig rig(10, 19);
  rig.object(kStatus19, 0x0020);
  rig.object(kMode19, 0x0001);
  rig.loop->activate();
  // The start sequence reads and writes the mode object, so it is finished first; it keeps bit 0,
  // on which status 2 depends.
  ASSERT_TRUE(rig.sequenceDone());
  rig.loop->clickGrid(1, 2, 0);
  rig.loop->clickGrid(1, 4, 0);
  rig.loop->clickGrid(1, 5, 0);
  ASSERT_TRUE(rig.until([&] { return rig.view().status.at(5, 2).text == "OT13"; }));
  EXPECT_EQ(rig.view().status.at(2, 2).text, " 1");
  // Status 2 comes from a different object than the rows around it, so it may arrive later and
  // gets its own wait.
  ASSERT_TRUE(rig.until([&] { return rig.view().status.at(4, 2).text == "OT13"; }));
  rig.object(kStatus19, 0x0001);
  ASSERT_TRUE(rig.until([&] { return rig.view().status.at(2, 2).text == " 8"; }));
  // No separate wait is needed: the answer that brought " 8" has bit 5 clear and has rewritten
  // this row too.
  EXPECT_EQ(rig.view().status.at(5, 2).text, "OT12");
}

TEST(HybridTester, ReleaseAnswerIsLoggedUnderTheBareName) {
  HybridRig rig(10, 19);
  rig.t().RecordingActive = true;
  rig.t().RecordingInterval = 0;
  rig.t().MeasurementFileName = QStringLiteral("C:\\Tarvix\\hybrid");
  rig.object(0, 0x0800);
  rig.loop->activate();
  ASSERT_TRUE(rig.sequenceDone());
  // The log files are closed before they are read, so that the last line is on disk.
  svc::MeasuredValueLogs::instance().closeAll();
  const QByteArray log = rig.logs.read(QStringLiteral("hybrid"));
  // The third number is the release word: 0x0800 is 2048.
  EXPECT_TRUE(log.contains(" 65535, 0, 2048,14:03:07\r\n")) << log.toStdString();
}

TEST(HybridTester, ClosingOnlineCarriesOutTheEndCommandWithinItsGrace) {
  for (int machine : {10, 11}) {
    SCOPED_TRACE(machine);
    HybridRig rig(machine, 19);
    rig.object(kMode19, 0x8001);
    rig.object(kOutput19, 0x0000);
    rig.loop->activate();
    ASSERT_TRUE(rig.sequenceDone());
    rig.mark();
    rig.loop->requestClose();
    // No job is in flight, so the close succeeds at once. The test mode flags are already back to
    // normal here, while the hidden loop goes on until the end command is carried out.
    EXPECT_TRUE(rig.loop->finishClose());
    EXPECT_EQ(rig.eng.req().TestCommand, machine == 10 ? 102 : 112);
    EXPECT_FALSE(rig.st.TestMode);
    EXPECT_TRUE(rig.st.NormalMode);
    const uint32_t closedAt = rig.clock;
    ASSERT_TRUE(rig.until([&] { return !rig.loop->running(); }));
    EXPECT_LT(rig.clock - closedAt, 4000u);
    // The end command writes the mode without bit 15 and the output as 0x00FF; machine 11 also
    // clears its auxiliary object.
    std::vector<std::string> expected{objectWrite(kMode19, 0x0001), "AA 07 1F 80 3A 80 02 FF 00 F1"};
    if (machine == 11) expected.push_back(objectWrite(testmode::kAuxObject, 0));
    EXPECT_EQ(rig.writes(), expected);
    // No identify: the service function is not ended.
    for (const std::string& s : rig.sent()) EXPECT_NE(s.substr(0, 8), "AA 01 E6");
    EXPECT_EQ(rig.eng.pacing().interval(), 500u);
    EXPECT_FALSE(rig.eng.req().StatusPollOff);
  }
}

TEST(HybridTester, OfflineAndLostConnectionSendNoEndCommand) {
  {
    // Offline: nothing is sent; the pending start command keeps the hidden
    // loop for its grace, measured on the clock even when the seconds wrap.
    HybridRig rig(10, 19);
    rig.st.Online = 0;
    rig.st.OfflineTestMode = true;
    // The 16-bit seconds counter is put just below its limit and later set to its lowest value. A
    // grace period measured in these seconds would end far off; on the clock it ends after about
    // 4000 ms.
    rig.seconds = 32766;
    rig.mark();
    rig.loop->activate();
    rig.loop->clickOn(0);
    rig.loop->clickGrid(0, 2, 0);
    for (int i = 0; i < 500; ++i) rig.step();
    rig.loop->requestClose();
    EXPECT_TRUE(rig.loop->finishClose());
    // The click replaced the start command, and offline nothing carries it out, so it is still
    // pending at the close.
    EXPECT_EQ(rig.eng.req().TestCommand, 1);
    const uint32_t closedAt = rig.clock;
    rig.seconds = -32768;
    ASSERT_TRUE(rig.until([&] { return !rig.loop->running(); }));
    EXPECT_GE(rig.clock - closedAt, 3999u);
    EXPECT_LE(rig.clock - closedAt, 4010u);
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_EQ(rig.eng.pacing().interval(), 500u);
  }
  {
    HybridRig rig(10, 19);
    rig.loop->activate();
    // At step 2 the start sequence is under way. When the connection goes and the form's job is
    // aborted, one more step must end the loop without the grace period, and command 101 still
    // standing shows that no end command 102 was set.
    ASSERT_TRUE(rig.until([&] { return rig.strategy.step() == 2; }));
    rig.st.Online = 0;
    rig.st.AbortFormJob = true;
    rig.step();
    EXPECT_FALSE(rig.loop->running());
    EXPECT_EQ(rig.eng.req().TestCommand, 101);
  }
}

TEST(HybridTester, CloseWaitsForTheJobInFlightAtMostTwoSeconds) {
  HybridRig rig(10, 19);
  rig.loop->activate();
  rig.sim.queueFault(sim::Fault::Silence, 1000);
  // Job code 29 is the object read, 0x1D in the telegrams. The silent controller leaves it
  // unanswered, so the close request meets a job in flight.
  ASSERT_TRUE(rig.until([&] { return rig.eng.req().JobCode == 29; }));
  rig.loop->requestClose();
  const uint32_t start = rig.clock;
  // Just the link is stepped, not the loop, so finishClose() alone has to notice the end of the
  // job or of its two seconds. The further 10 ms in the limit allow for the step width.
  ASSERT_TRUE(rig.stepUntil([&] { return rig.loop->finishClose(); }, [&] { rig.stepLink(); }));
  // The engine's own watchdog may give the job up first.
  EXPECT_LE(rig.clock - start, 2010u);
}
