// The classic test window's measuring loop against the simulated classic
// controller: switches, value requests, decoding particulars, layouts, the
// life cycle and the log while recording.
#include <gtest/gtest.h>

#include <algorithm>

#include "loop_rig.h"

using namespace testmode;

namespace {

// Drives the measuring loop step by step through a LoopRig and checks the telegrams it sends, the
// cells it fills and the log it writes. A test activates the loop, which lays out the grids for
// the machine set in the rig's state, so changes to that state come before activate(). It then
// clicks switches or grid rows, steps until a condition holds and compares what was sent since
// mark(). A value costs two telegrams, a request with code 150 and a fetch with code 151, while a
// switch costs a command with code 100 and a follow-up with code 101. Most expectations are about
// how these pairs may follow one another.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The requests without the fetches of job 151.
std::vector<std::string> withoutFetches(const std::vector<std::string>& sent) {
  // The fetch is 0x97, which is 151, and carries no number of its own. Without it, what remains
  // are the value requests, the commands and their follow-ups, whose order can be compared
  // directly.
  std::vector<std::string> out;
  for (const auto& s : sent)
    if (s != "AA 01 97 BC") out.push_back(s);
  return out;
}

}  // namespace

// Checks that a switch sends its command first and that the rows belonging to it are then measured
// without a separate click on the grid.
TEST(ClassicLoop, SwitchesSendTheirCommandsAndSelectTheirRows) {
  LoopRig rig;
  rig.loop->activate();
  ASSERT_TRUE(rig.loop->running());
  rig.mark();
  rig.loop->clickOn(0);
  ASSERT_TRUE(rig.until([&] { return rig.sent().size() >= 8; }));
  const auto sent = rig.sent();
  // The loop keeps asking round after round, so more than eight telegrams may be there by now;
  // only the first eight are compared.
  const std::vector<std::string> first(sent.begin(), sent.begin() + 8);
  // The last byte is the complement of the byte sum with the carry added back. For the first
  // telegram AA+02+64+65 is 0x175, the carry makes it 0x76, and its complement is 0x89. The
  // requested numbers 0x98, 0xA8 and 0xA9 are 152, 168 and 169.
  EXPECT_EQ(first, (std::vector<std::string>{"AA 02 64 65 89", "AA 01 65 EE", "AA 02 96 98 24", "AA 01 97 BC",
                                             "AA 02 96 A8 14", "AA 01 97 BC", "AA 02 96 A9 13", "AA 01 97 BC"}));
  // Value n sits in grid row n + 2, so values 13 to 15 are rows 15 to 17, and the X in row 17
  // marks value 15.
  EXPECT_TRUE(rig.t().FunctionSelected[13] && rig.t().FunctionSelected[14] && rig.t().FunctionSelected[15]);
  EXPECT_EQ(rig.values().at(17, 0).text, "X");
  EXPECT_TRUE(rig.loop->view().on[0]);

  struct Click {
    std::function<void()> click;
    const char* command;
  };
  // The last data byte is the command number in hex. In these tests clickOn(0), clickOn(1) and
  // clickOn(2) give 101, 103 and 105, and clickOff(1) gives 104. The all-off click has to stay
  // last, because the checks after the loop look at the view it leaves behind.
  const Click clicks[] = {
      {[&] { rig.loop->clickLift(1, DownBlock); }, "AA 02 64 8B 63"},  // 139
      {[&] { rig.loop->clickLift(1, UpES); }, "AA 02 64 88 66"},       // 136
      {[&] { rig.loop->clickOff(1); }, "AA 02 64 68 86"},              // 104
      {[&] { rig.loop->clickOneOption(0); }, "AA 02 64 64 8A"},        // 100: all off
  };
  for (const Click& c : clicks) {
    rig.mark();
    c.click();
    // Two telegrams are needed because the first may still be a value request; seq[1] is then read
    // below and must exist.
    ASSERT_TRUE(rig.until([&] { return withoutFetches(rig.sent()).size() >= 2; }));
    // A request already on its way may go first; the command comes next.
    const auto seq = withoutFetches(rig.sent());
    if (startsWith(seq[0], "AA 02 96"))
      EXPECT_EQ(seq[1], c.command);
    else
      EXPECT_EQ(seq[0], c.command);
  }
  const TesterView& v = rig.loop->view();
  // All off resets the picture as well as the machine: the off buttons are lit, the on buttons are
  // not, and in each lift row only button 1 stays pressed.
  EXPECT_TRUE(std::all_of(v.off.begin(), v.off.end(), [](bool b) { return b; }));
  EXPECT_TRUE(std::none_of(v.on.begin(), v.on.end(), [](bool b) { return b; }));
  for (const auto& l : v.lift) EXPECT_EQ(l, (std::array<bool, kLiftButtons>{false, true, false, false, false}));
}

// A command must not cut into a request and fetch pair, yet it must overtake the next value of the
// round. The click is therefore made during the fetch, when the loop would otherwise go on to
// another request.
TEST(ClassicLoop, ClickWhileARequestIsInFlightSendsTheCommandBeforeTheNextRequest) {
  LoopRig rig;
  rig.loop->activate();
  rig.loop->clickGrid(0, 2, 0);  // value 0, number 150
  ASSERT_TRUE(rig.until([&] { return rig.eng.req().JobCode == 151; }));
  rig.mark();
  rig.loop->clickOn(1);
  ASSERT_TRUE(rig.until([&] { return rig.sent().size() >= 4; }));
  const auto sent = rig.sent();
  std::vector<std::string> seq = withoutFetches(sent);
  // The request in flight ends, then the command, then the next request.
  const auto command = std::find(seq.begin(), seq.end(), "AA 02 64 67 87");
  ASSERT_NE(command, seq.end());
  // A code 150 telegram ahead of the command would mean that the loop started another value before
  // serving the click.
  EXPECT_TRUE(std::none_of(seq.begin(), command, [](const std::string& s) { return startsWith(s, "AA 02 96"); }));
  EXPECT_EQ(*(command + 1), "AA 01 65 EE");
}

// Covers negated values, the log's number format and the minimum and maximum of the brush values,
// which depend on whether the drive is switched on.
TEST(ClassicLoop, AnswersDecodeWithTheClassicParticulars) {
  LoopRig rig(1, 2);
  rig.t().RecordingActive = true;
  // The low byte comes first, so this is 20. The grid shows it negated as -20.0, while the log
  // writes the same 16 bits unsigned: 65536 - 20 = 65516.
  rig.sim.setMeasuredValue(186, 0x14, 0x00);
  rig.sim.setMeasuredValue(152, 37, 0);
  rig.sim.setMeasuredValue(168, 20, 0);
  rig.sim.setMeasuredValue(169, 15, 0);
  rig.loop->activate();
  EXPECT_EQ(rig.t().MeasurementFileName, "C:\\Tarvix\\MwDatei");
  // Rows 26, 15, 16 and 17 are four values, so one complete round writes four log lines.
  for (int row : {26, 15, 16, 17}) rig.loop->clickGrid(0, row, 0);
  // A full round, then the lines of the next round.
  ASSERT_TRUE(rig.until([&] { return rig.logs.read(QStringLiteral("MwDatei")).count('\n') >= 4; }));
  EXPECT_EQ(rig.values().at(26, 2).text, "-20.0");
  const QByteArray log = rig.logs.read(QStringLiteral("MwDatei"));
  EXPECT_TRUE(log.contains(" 186, 2, 65516,14:03:07\r\n")) << log.toStdString();
  EXPECT_TRUE(log.contains(" 152, 0, 37,14:03:07\r\n")) << log.toStdString();

  // The brush drive is off: its current shows, minimum and maximum stay.
  EXPECT_EQ(rig.t().ValueCurrent[13], 37);
  EXPECT_EQ(rig.t().ValueMax[13], 0);
  EXPECT_EQ(rig.t().ValueMin[14], 0);
  EXPECT_EQ(rig.values().at(15, 2).text, " 37.0");
  EXPECT_EQ(rig.values().at(15, 4).text, " 0.0");

  // Switched on: value 13's extremes are the sums of its two rollers.
  rig.loop->clickOn(0);
  // Eight more lines are two rounds of the four selected rows, enough for both rollers to be
  // answered after the switch-on.
  const size_t lines = size_t(rig.logs.read(QStringLiteral("MwDatei")).count('\n'));
  ASSERT_TRUE(rig.until([&] { return size_t(rig.logs.read(QStringLiteral("MwDatei")).count('\n')) >= lines + 8; }));
  EXPECT_EQ(rig.t().ValueMin[14], 20);
  EXPECT_EQ(rig.t().ValueMax[15], 15);
  // The sum is 20 + 15 = 35, taken from values 14 and 15. The current value still comes from
  // number 152 and stays 37, so here it lies above its own maximum.
  EXPECT_EQ(rig.t().ValueMin[13], 35);
  EXPECT_EQ(rig.t().ValueMax[13], 35);
  EXPECT_EQ(rig.t().ValueCurrent[13], 37);
}

// The loop itself sends the stop when an answer reports the end position; no click is involved.
// The lift's state arrives with number 170, and its text changes from OT12 to OT10 when the high
// byte goes from 0x00 to 0x10.
TEST(ClassicLoop, LiftMotorStopsItselfAtItsEndPosition) {
  LoopRig rig;
  rig.sim.setMeasuredValue(170, 0x00, 0x00);
  rig.loop->activate();
  rig.loop->clickLift(0, UpES);
  // The click selects value 17 and also entry 61, which is status row 13, since status row r uses
  // entry r + 48. Without that selection the state would not be asked for.
  EXPECT_TRUE(rig.t().FunctionSelected[17]);
  EXPECT_TRUE(rig.t().FunctionSelected[61]);
  ASSERT_TRUE(rig.until([&] { return rig.status().at(13, 2).text == "OT12"; }));
  rig.sim.setMeasuredValue(170, 0x00, 0x10);  // lift motor 0: state 1
  rig.mark();
  ASSERT_TRUE(rig.until([&] { return rig.status().at(13, 2).text == "OT10"; }));
  ASSERT_TRUE(rig.until([&] {
    const auto s = rig.sent();
    return std::find(s.begin(), s.end(), "AA 02 64 82 6C") != s.end();
  }));
  const auto sent = rig.sent();
  const auto stop = std::find(sent.begin(), sent.end(), "AA 02 64 82 6C");
  // The two telegrams before the stop are read below, so the stop must not be among the first two.
  ASSERT_GE(stop - sent.begin(), 2);
  // Sent right after the answer that carried the end position, before any request.
  EXPECT_EQ(*(stop - 1), "AA 01 97 BC");
  EXPECT_EQ(*(stop - 2), "AA 02 96 AA 12");
  EXPECT_EQ(rig.loop->view().lift[0], (std::array<bool, kLiftButtons>{false, true, false, false, false}));
}

// Checks both sides of a layout: whether a row is visible in the view, and whether ValueMarked
// locks it against selection. Value row r uses entry r - 2 and status row r entry r + 48, so value
// row 19 is entry 17 and status row 4 is entry 52.
TEST(ClassicLoop, LayoutsHideAndLockByMachine) {
  struct Case {
    const char* name;
    int machineType;
    uint8_t variant;
    bool t3, t5;
    std::vector<int> hiddenValueRows, shownValueRows, hiddenStatusRows, shownStatusRows;
    std::vector<int> hiddenFrames;
    bool liftTwoControls;
  };
  // Each case needs at least one hidden value row, because the first one is clicked at the end of
  // the loop to prove that it is locked.
  const Case cases[] = {
      {"scrubber-drier, drive not TV2", 1, 0, true, true,
       {3, 4, 6, 7, 8, 9, 10, 11, 13, 14, 26, 33, 34, 35, 36, 37},
       {2, 5, 12, 15, 19, 21, 23, 31},
       {4, 7, 10, 12},
       {2, 3, 5, 6, 8, 9, 11, 13, 14, 15},
       {5, 10, 14, 19},
       true},
      {"scrubber-drier TV2, machine 0", 0, 2, true, true,
       {12, 36, 37},
       {3, 4, 6, 11, 13, 14, 26, 33, 34, 35},
       {},
       {4, 7, 10, 12},
       {5, 10},
       true},
      {"no module of type 5", 3, 2, true, false,
       {21, 23, 31},
       {22, 24, 30},
       {15},
       {13, 14},
       {7},
       false},
      {"sweeper", 2, 0, false, false,
       {19, 30, 51},
       {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       {},
       {2, 7, 10, 12, 15},
       {5, 18, 19},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRig rig(c.machineType, c.variant);
    // The module flags have to be in place before activate(), which computes the layout from them.
    rig.st.TypePresent[3] = c.t3;
    rig.st.TypePresent[5] = c.t5;
    rig.loop->activate();
    const TesterView& v = rig.loop->view();
    for (int row : c.hiddenValueRows) {
      EXPECT_TRUE(v.values.hidden[size_t(row)]) << "value row " << row;
      EXPECT_TRUE(rig.t().ValueMarked[size_t(row - 2)]) << "value row " << row;
    }
    for (int row : c.shownValueRows) {
      EXPECT_FALSE(v.values.hidden[size_t(row)]) << "value row " << row;
      EXPECT_FALSE(rig.t().ValueMarked[size_t(row - 2)]) << "value row " << row;
    }
    for (int row : c.hiddenStatusRows) {
      EXPECT_TRUE(v.status.hidden[size_t(row)]) << "status row " << row;
      EXPECT_TRUE(rig.t().ValueMarked[size_t(row + 48)]) << "status row " << row;
    }
    for (int row : c.shownStatusRows) EXPECT_FALSE(v.status.hidden[size_t(row)]) << "status row " << row;
    for (int f : c.hiddenFrames) EXPECT_FALSE(v.frameShown[size_t(f)]) << "frame " << f;
    // On this machine locked and hidden are not the same: rows 13 to 16 are locked but still
    // visible, and hiding begins with row 17.
    if (c.machineType == 2) {
      // Unused rows at the end: locked, and visible until the grid shows 17 rows.
      for (int row = 13; row < 52; ++row) EXPECT_TRUE(rig.t().ValueMarked[size_t(row - 2)]) << row;
      for (int row = 13; row <= 16; ++row) EXPECT_FALSE(v.values.hidden[size_t(row)]) << row;
      EXPECT_TRUE(v.values.hidden[17]);
      for (int l = 0; l < 3; ++l) EXPECT_FALSE(v.liftShown[size_t(l)]);
    }
    EXPECT_EQ(v.liftControls[2], c.liftTwoControls);
    // A locked row does not select.
    const int locked = c.hiddenValueRows.front();
    rig.loop->clickGrid(0, locked, 0);
    EXPECT_FALSE(rig.t().FunctionSelected[size_t(locked - 2)]);
  }
}

// The drive variant changes both the scale of value 3 and the row that receives number 151: row 12
// for variant 0 and row 13 for variant 2. An answer sent to the wrong row would leave the expected
// cell empty and the wait would fail.
TEST(ClassicLoop, ScalesAndAnswerRoutesFollowTheDriveVariant) {
  struct Case {
    uint8_t variant;
    int gasFactor, gasDivisor;
    int currentRow;  // the row that shows number 151
  };
  for (const Case& c : {Case{0, 1, 10, 12}, Case{2, 10, 255, 13}}) {
    LoopRig rig(1, c.variant);
    // Low byte first this is 0xFFFB, which read as a signed 16-bit number is -5.
    rig.sim.setMeasuredValue(151, 0xFB, 0xFF);
    rig.loop->activate();
    EXPECT_EQ(rig.t().ValueFactor[3], c.gasFactor);
    EXPECT_EQ(rig.t().ValueDivisor[3], c.gasDivisor);
    EXPECT_EQ(rig.t().ValueFactor[17], 125);
    EXPECT_EQ(rig.t().ValueDivisor[17], 1000);
    rig.loop->clickGrid(0, c.currentRow, 0);
    ASSERT_TRUE(rig.until([&] { return !rig.values().at(c.currentRow, 2).text.isEmpty(); }));
    EXPECT_EQ(rig.values().at(c.currentRow, 2).text, "-5.0");
  }
}

// The calibration command depends on the machine type: 0x87 is 135 for type 2, and 0x81 is 129 for
// type 1. The second half checks that status rows sharing one number cost a single request per
// round.
TEST(ClassicLoop, CalibrationCommandAndStatusGroupOncePerRound) {
  for (int type : {1, 2}) {
    LoopRig rig(type);
    rig.loop->activate();
    rig.mark();
    rig.loop->clickOneOption(1);
    ASSERT_TRUE(rig.until([&] { return !rig.sent().empty(); }));
    EXPECT_EQ(rig.sent().front(), type == 2 ? "AA 02 64 87 67" : "AA 02 64 81 6D");
  }
  // Status rows 6 and 10 (both in group 171) and value 0 as the round's marker.
  LoopRig rig;
  rig.loop->activate();
  rig.loop->clickGrid(1, 10, 0);
  rig.loop->clickGrid(1, 6, 0);
  rig.loop->clickGrid(0, 2, 0);
  rig.mark();
  ASSERT_TRUE(rig.until([&] { return withoutFetches(rig.sent()).size() >= 12; }));
  const auto seq = withoutFetches(rig.sent());
  const auto groups = std::count(seq.begin(), seq.end(), "AA 02 96 AB 11");
  const auto markers = std::count_if(seq.begin(), seq.end(), [](const std::string& s) { return startsWith(s, "AA 02 96 96"); });
  // Nothing but group requests (0xAB is 171) and markers (0x96 is 150) may be sent, otherwise the
  // comparison of the two counts below would prove little.
  EXPECT_EQ(groups + markers, long(seq.size()));
  // Asked once per round, the two alternate, so twelve requests split 6 to 6. If each status row
  // asked for itself, the split would be 8 to 4 and the difference 4.
  EXPECT_LE(std::abs(groups - markers), 1);
}

// Checks the layout tables alone, without a rig or traffic. For each machine, a shown row needs a
// request slot whose condition holds, and the number asked there has to lead back to the same row.
TEST(ClassicLoop, EveryShownRowIsAskedAndAnsweredIntoItself) {
  struct Machine {
    int type;
    uint8_t variant;
    bool t3, t5, t6;
  };
  const Machine machines[] = {{1, 0, false, false, false}, {1, 2, true, true, true}, {0, 2, true, false, true},
                              {3, 0, false, true, false}, {2, 0, false, false, false}};
  for (const Machine& m : machines) {
    engine::MachineState s;
    s.MachineType = int16_t(m.type);
    s.TypeVariant[1] = m.variant;
    s.TypePresent[3] = m.t3;
    s.TypePresent[5] = m.t5;
    s.TypePresent[6] = m.t6;
    const TesterLayout& l = classicLayoutFor(m.type);
    SCOPED_TRACE(l.name);
    // Finds the value that an answer with this number belongs to. A number can stand in several
    // rows, so the first one shown on this machine wins; if none is shown, the first row with the
    // number is taken, and -1 means that no row has it.
    auto routeOf = [&](uint16_t number) {
      const ValueRowDef* first = nullptr;
      for (const ValueRowDef& v : l.values) {
        if (v.number != number) continue;
        if (holds(v.shown, s)) return int(v.value);
        if (!first) first = &v;
      }
      return first ? int(first->value) : -1;
    };
    // A slot can be listed more than once under different conditions; the first entry whose
    // condition holds on this machine is the one that counts.
    auto asked = [&](int slot) -> const RequestSlotDef* {
      for (const RequestSlotDef& q : l.requests)
        if (q.slot == slot && holds(q.also, s)) return &q;
      return nullptr;
    };
    for (const ValueRowDef& v : l.values) {
      if (!holds(v.shown, s)) continue;
      const RequestSlotDef* q = asked(v.value);
      ASSERT_NE(q, nullptr) << "value " << int(v.value);
      EXPECT_EQ(routeOf(q->number), v.value) << "value " << int(v.value);
    }
    for (const StatusRowDef& st : l.status) {
      if (!holds(st.shown, s)) continue;
      const RequestSlotDef* q = asked(kStatusBase + st.k);
      ASSERT_NE(q, nullptr) << "status " << int(st.k);
      // Status rows are compared by number and not routed back, because several of them can share
      // one: rows 6 and 10 are both answered by 171.
      EXPECT_EQ(q->number, st.number) << "status " << int(st.k);
    }
    for (const SwitchFrameDef& f : l.frames) {
      if (!holds(f.shown, s)) continue;
      for (int8_t a : f.values) {
        // A negative entry is an unused place in the frame's list of values.
        if (a < 0) continue;
        const ValueRowDef* row = nullptr;
        for (const ValueRowDef& v : l.values)
          if (v.value == a) row = &v;
        ASSERT_NE(row, nullptr);
        // A switch selects its rows itself, so a shown frame that points at a hidden value would
        // have the loop measure something the user cannot see.
        EXPECT_TRUE(holds(row->shown, s)) << "frame " << int(f.index) << " selects hidden value " << int(a);
      }
    }
    for (const LiftMotorDef& lm : l.lifts) {
      if (!holds(lm.controlsShown, s)) continue;
      for (const ValueRowDef& v : l.values)
        if (v.value == lm.value) { EXPECT_TRUE(holds(v.shown, s)); }
    }
  }
}

// Closing takes two steps: requestClose() announces it, and finishClose() returns false until the
// job in flight is through. The test mode is ended once, and only then.
TEST(ClassicLoop, ClosingWaitsForTheJobInFlightThenEndsTheTestMode) {
  LoopRig rig;
  rig.loop->activate();
  rig.mark();
  rig.loop->clickGrid(0, 2, 0);
  ASSERT_TRUE(rig.until([&] { return rig.eng.req().JobCode == 150; }));
  rig.loop->requestClose();
  EXPECT_FALSE(rig.loop->finishClose());
  EXPECT_EQ(rig.endCalls, 0);
  // From here only the link is stepped, so the job can finish while the measuring loop gets no
  // turn of its own.
  ASSERT_TRUE(rig.stepUntil([&] { return rig.loop->finishClose(); }, [&] { rig.stepLink(); }));
  EXPECT_EQ(rig.endCalls, 1);
  EXPECT_FALSE(rig.eng.req().StatusPollOff);
  ASSERT_TRUE(rig.stepUntil([&] { return rig.sent().size() >= 3; }, [&] { rig.stepLink(); }));
  // The pair begun before the close is completed by its fetch, and no further value is requested
  // before the closing 0xE6.
  EXPECT_EQ(rig.sent(), (std::vector<std::string>{"AA 02 96 96 26", "AA 01 97 BC", "AA 01 E6 6D"}));
  EXPECT_EQ(rig.eng.pacing().interval(), 500u);

  // The next opening lays out afresh for the machine now connected.
  EXPECT_FALSE(rig.loop->layoutDone());
  // With drive variant 2 row 3 is shown, while a scrubber-drier with another drive hides it. A
  // layout kept from the first opening would therefore show up here.
  rig.st.TypeVariant[1] = 2;
  rig.loop->activate();
  EXPECT_TRUE(rig.loop->running());
  EXPECT_FALSE(rig.loop->view().values.hidden[3]);
}

// The two cases differ in where the silence comes from: offline the loop runs but sends nothing,
// while with the window minimised it does not start at all.
TEST(ClassicLoop, NothingIsSentOfflineOrWithTheParameterWindowMinimised) {
  for (bool offline : {true, false}) {
    LoopRig rig;
    rig.st.OfflineTestMode = offline;
    rig.minimised = !offline;
    rig.loop->activate();
    EXPECT_EQ(rig.loop->running(), offline);
    EXPECT_TRUE(rig.loop->view().frameShown[0]);  // laid out all the same
    rig.mark();
    rig.loop->clickOn(0);
    rig.steps(3000);
    EXPECT_TRUE(rig.sent().empty());
    // Offline the command stays pending; without the loop the switches do nothing.
    EXPECT_EQ(rig.eng.req().TestCommand, offline ? 101 : 0);
    EXPECT_EQ(rig.values().at(15, 2).text, "");
  }
}

// After a lost connection the window must still be able to close at once, although the job in
// flight will never be answered.
TEST(ClassicLoop, ConnectionLostMidJobEndsTheLoopAndNothingFollows) {
  LoopRig rig;
  rig.loop->activate();
  rig.loop->clickGrid(0, 2, 0);
  ASSERT_TRUE(rig.until([&] { return rig.eng.req().JobCode == 151; }));
  // The count is far above what the engine needs to give up, so repetitions of the telegram stay
  // unanswered too.
  rig.sim.queueFault(sim::Fault::Silence, 1000);
  ASSERT_TRUE(rig.until([&] { return rig.eng.req().CommFailed == 1; }));
  EXPECT_TRUE(rig.st.AbortFormJob);
  // The engine's failure flag comes first; the loop needs a turn of its own to see the abort and
  // stop.
  rig.steps(2);
  EXPECT_FALSE(rig.loop->running());
  rig.mark();
  rig.st.ClosingAllForms = true;
  rig.loop->requestClose();
  EXPECT_TRUE(rig.loop->finishClose());
  rig.steps(3000);
  EXPECT_TRUE(rig.sent().empty());
  // An ordinary close ends the test mode once; here there is no machine left to tell, so the call
  // is left out.
  EXPECT_EQ(rig.endCalls, 0);
}

// Follows the log through recording on, off and on again, next to a second log under another key
// that must not be disturbed when the test window closes.
TEST(ClassicLoop, RecordingSwitchedOffAndOnClosesAndReopensTheLog) {
  LoopRig rig;
  rig.t().RecordingActive = true;
  auto& logs = svc::MeasuredValueLogs::instance();
  ASSERT_FALSE(logs.open(QStringLiteral("MervoTestermode"), QStringLiteral("other.txt"),
                         svc::MeasuredValueLogs::Existing::NextFree)
                   .isEmpty());
  rig.loop->activate();
  rig.loop->clickGrid(0, 2, 0);
  auto lines = [&] { return rig.logs.read(QStringLiteral("MwDatei")).count('\n'); };
  // Nothing is logged before the first round restart.
  ASSERT_TRUE(rig.until([&] { return rig.sent().size() >= 2 && rig.eng.req().JobCode == 0; }));
  EXPECT_EQ(lines(), 0);
  ASSERT_TRUE(rig.until([&] { return lines() >= 3; }));

  // The recording window switches recording off: every log is closed.
  logs.closeAll();
  rig.t().RecordingActive = false;
  const QByteArray before = rig.logs.read(QStringLiteral("MwDatei"));
  const size_t sentBefore = rig.sim.requests().size();
  // Twelve more telegrams are about six values, so measuring clearly goes on while the file stays
  // as it was.
  ASSERT_TRUE(rig.until([&] { return rig.sim.requests().size() >= sentBefore + 12; }));
  EXPECT_EQ(rig.logs.read(QStringLiteral("MwDatei")), before);
  EXPECT_FALSE(rig.loop->logOpen());

  // On again: the next round restart opens the log afresh by the name rules.
  ASSERT_TRUE(logs.open(QStringLiteral("MervoTestermode"), QStringLiteral("other.txt"),
                        svc::MeasuredValueLogs::Existing::NextFree) == "C:\\Tarvix\\other_1.txt");
  rig.t().RecordingActive = true;
  // The new time tells fresh lines from old ones: the file has to begin with it, so the reopened
  // log replaces its earlier content and does not append.
  rig.time = QStringLiteral("15:00:00");
  ASSERT_TRUE(rig.until([&] { return rig.loop->logOpen() && lines() >= 1; }));
  EXPECT_TRUE(rig.logs.read(QStringLiteral("MwDatei")).startsWith(" 150, 3, 4660,15:00:00\r\n"));
  EXPECT_EQ(rig.t().MeasurementFileName, "C:\\Tarvix\\MwDatei");

  // Closing the window closes its own log only.
  rig.loop->requestClose();
  EXPECT_FALSE(rig.loop->logOpen());
  EXPECT_TRUE(logs.isOpen(QStringLiteral("MervoTestermode")));
  EXPECT_TRUE(logs.write(QStringLiteral("MervoTestermode"), "x\r\n"));
}

// The file name is set before activate(), and a folder of the same name then makes opening fail.
TEST(ClassicLoop, LogThatCannotBeOpenedIsReportedOnceAndMeasuringGoesOn) {
  LoopRig rig;
  rig.t().RecordingActive = true;
  rig.t().MeasurementFileName = QStringLiteral("MwDatei");
  // A folder in the way of the log file.
  ASSERT_TRUE(QDir(rig.logs.dir.path()).mkdir(QStringLiteral("MwDatei")));
  rig.loop->activate();
  rig.loop->clickGrid(0, 2, 0);
  // With one row selected and two telegrams per value, 40 telegrams are up to twenty rounds, so a
  // report repeated at each round restart would be noticed.
  ASSERT_TRUE(rig.until([&] { return rig.sim.requests().size() >= 40; }));
  EXPECT_EQ(rig.logFailures, 1);
  EXPECT_TRUE(rig.loop->running());
  EXPECT_EQ(rig.values().at(2, 2).text, " 4.7");  // 0x1234 / 1000
}

// Two further clicks arrive while command 103 is in its follow-up. They must wait their turn in
// click order, and TestCommand keeps 103 until that job is done.
TEST(ClassicLoop, ClicksWhileACommandIsOnItsWayAreQueuedNotLost) {
  LoopRig rig;
  rig.loop->activate();
  rig.mark();
  rig.loop->clickOn(1);
  ASSERT_TRUE(rig.until([&] { return rig.eng.req().JobCode == 101; }));
  rig.loop->clickOff(1);
  rig.loop->clickOn(2);
  EXPECT_EQ(rig.eng.req().TestCommand, 103);
  // An idle job is awaited as well, so that the last follow-up is complete and the queue has been
  // emptied before it is checked.
  ASSERT_TRUE(rig.until([&] { return rig.sent().size() >= 6 && rig.eng.req().JobCode == 0; }));
  EXPECT_EQ(rig.sent(), (std::vector<std::string>{"AA 02 64 67 87", "AA 01 65 EE", "AA 02 64 68 86", "AA 01 65 EE",
                                                  "AA 02 64 69 85", "AA 01 65 EE"}));
  EXPECT_EQ(rig.t().TestCommandNext1, 0);
}
