// The test windows of the Mervo models and the STM32 compact controller: the
// mode-word strategy and its tables on the shared measuring loop, against the
// simulated controller's compact path (node 1) on a virtual clock.
#include <gtest/gtest.h>

#include <QDate>

#include <algorithm>

#include "mode_word_rig.h"

using testmode::TesterView;

namespace {

// Clicks through the mode-word test windows and compares what reaches the simulated controller,
// what the two grids show and which mode flags remain. A test usually sets controller memory,
// activates the loop, clicks, and runs until a cell or a telegram appears; mark() moves the start
// of what sent() and writes() list. Many tests first wait for JobCode 0, because a job still in
// flight would put its telegrams after the mark. While closing, only the link is stepped and
// finishClose() is polled until it returns true. The layout tables are checked without a
// controller.
const std::string kEnter = "AA 06 0D 01 02 02 40 64 98";
// The second byte counts command and body. The checksum is 255 minus the sum of all bytes before
// it, with a carry added back in: here 170 + 1 + 14 = 185 gives 70 = 0x46, and for kEnter 358
// becomes 102 + 1 = 103, which gives 152 = 0x98.
const std::string kConfirm = "AA 01 0E 46";
// The same write as kEnter with the data bytes 0, 0. The first data byte tells them apart: 0x40 in
// test mode commands, 0 in the leave.
const std::string kLeave = "AA 06 0D 01 02 02 00 00 3D";

// Counts a read once, by its request: command 07 with a one-byte address or 1D with a two-byte
// address. The fetch that follows (08 or 1E) does not count.
bool isRead(const std::string& s) { return s.rfind("AA 04 07", 0) == 0 || s.rfind("AA 05 1D", 0) == 0; }

}  // namespace

TEST(MervoLoop, OpeningEntersTestModeTwiceBeforeAnyReadAndClosingLeavesIt) {
  ModeWordRig rig(31);
  rig.memory(129, {245, 0});
  rig.mark();
  rig.loop->activate();
  EXPECT_TRUE(rig.st.TestMode);
  EXPECT_FALSE(rig.st.NormalMode);
  rig.loop->clickGrid(0, 2, 0);
  // Six telegrams: two Enter writes with a confirmation each, then the read of address 0x81 = 129
  // and its fetch.
  ASSERT_TRUE(rig.sends(6));
  const auto sent = rig.sent();
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 6),
            (std::vector<std::string>{kEnter, kConfirm, kEnter, kConfirm, "AA 04 07 01 81 02 C5", "AA 01 08 4C"}));
  ASSERT_TRUE(rig.until([&] { return rig.values().at(2, 2).text == " 24.5"; }));

  rig.loop->requestClose();
  rig.mark();
  // The loop makes no more passes here; finishClose() itself moves the closing on while the link
  // carries the telegrams.
  ASSERT_TRUE(rig.stepUntil([&] { return rig.loop->finishClose(); }, [&] { rig.stepLink(); }));
  const auto after = rig.sent();
  ASSERT_FALSE(after.empty());
  // The last telegram is the confirmation of the leave, so the leave stands second to last and no
  // read comes after it.
  EXPECT_EQ(after[after.size() - 2], kLeave);
  EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](const std::string& s) { return s.rfind("AA 06 0D 01 02 02 40", 0) == 0; }));
  // The status poll comes back once the leave is confirmed.
  EXPECT_FALSE(rig.eng.req().StatusPollOff);
  EXPECT_FALSE(rig.st.TestMode);
  EXPECT_TRUE(rig.st.NormalMode);
  EXPECT_EQ(rig.eng.pacing().interval(), 500u);
}

TEST(MervoLoop, AnswersDecodeByKindAndScaleByTransport) {
  struct Case {
    const char* name;
    int machine;
    int row;
    uint16_t address;
    std::vector<uint8_t> bytes;
    const char* shown;
    const char* logLine;  // address, kind, raw
  };
  // Kind 3 joins both bytes, low byte first: 0xD2, 0x04 is 210 + 4 * 256 = 1234, in thousandths
  // 1.2. Kind 1 takes the first byte as signed: 200 - 256 = -56. Kind 0 takes the first byte
  // unsigned. Positive values keep a blank where the minus sign would stand.
  const Case cases[] = {
      {"value 0, a word in tenths", 31, 2, 129, {245, 0}, " 24.5", " 129, 3, 245,"},
      {"value 4 of Q12N, signed byte at the base", 30, 6, 128, {200, 7}, "-56.0", " 128, 1, 200,"},
      {"value 6 of Q26N, signed byte 255", 34, 8, 128, {255, 1}, "-1.0", " 128, 1, 255,"},
      {"value 4 of Q26N at +14, second byte ignored", 35, 6, 142, {17, 3}, " 17.0", " 142, 0, 17,"},
      {"compact value 0 in tenths", 40, 2, 256, {123, 0}, " 12.3", " 256, 3, 123,"},
      {"compact value 0 whole tenths", 40, 2, 256, {120, 0}, " 12.0", " 256, 3, 120,"},
      {"compact value 11 in thousandths", 40, 13, 275, {0xD2, 0x04}, " 1.2", " 275, 3, 1234,"},
      {"compact value 14 whole, second byte ignored", 40, 16, 281, {5, 9}, " 5", " 281, 0, 5,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModeWordRig rig(c.machine);
    // Recording is switched on for the log line alone, which gives address, kind and raw number
    // and so shows how the scaled text came about.
    rig.t().RecordingActive = true;
    rig.t().RecordingInterval = 0;
    rig.memory(c.address, c.bytes);
    rig.loop->activate();
    rig.loop->clickGrid(0, c.row, 0);
    ASSERT_TRUE(rig.until([&] { return rig.values().at(c.row, 2).text == QString::fromLatin1(c.shown); }))
        << rig.values().at(c.row, 2).text.toStdString();
    // Lines are written from the second round on (the first restart opens the log).
    const QString logName = QStringLiteral("MwDatei_%1_%2%3%4.txt")
                                .arg(c.machine == 40 ? QStringLiteral("QV14_08S") : QStringLiteral("Q12N"))
                                .arg(QDate::currentDate().day())
                                .arg(QDate::currentDate().month())
                                .arg(QDate::currentDate().year());
    // The log keeps the number before sign and divisor are applied: 200 where the grid shows
    // -56.0, 1234 where it shows 1.2.
    ASSERT_TRUE(rig.until([&] { return rig.logs.read(logName).contains(c.logLine); }))
        << QDir(rig.logs.dir.path()).entryList().join(QLatin1Char(' ')).toStdString() << " "
        << rig.logs.read(logName).toStdString();
  }
}

TEST(MervoLoop, SwitchesWriteTheirCodesAndTheLastClickWins) {
  ModeWordRig rig(31);
  rig.loop->activate();
  // Lets both Enter pairs go out first, so that the first write after mark() is the one of the
  // click.
  ASSERT_TRUE(rig.sends(4));
  rig.mark();
  rig.loop->clickOn(0);
  // Selected and marked before its first answer.
  EXPECT_TRUE(rig.t().FunctionSelected[2]);
  EXPECT_EQ(rig.values().at(4, 0).text, "X");
  EXPECT_EQ(rig.values().at(4, 0).colour, testmode::kGreen);
  ASSERT_TRUE(rig.until([&] { return !rig.writes().empty(); }));
  EXPECT_EQ(rig.writes().front(), "AA 06 0D 01 02 02 40 01 FB");

  // Two clicks between two passes: only the second goes out.
  ASSERT_TRUE(rig.until([&] { return rig.eng.req().JobCode == 0; }));
  rig.mark();
  rig.loop->clickOn(1);
  rig.loop->clickOff(1);
  ASSERT_TRUE(rig.until([&] { return !rig.writes().empty() && rig.eng.req().JobCode == 0; }));
  // Runs on for 200 ms, so that a late write of the first click would still show up in the list.
  rig.steps(200);
  EXPECT_EQ(rig.writes(), (std::vector<std::string>{"AA 06 0D 01 02 02 40 04 F8"}));
}

TEST(MervoLoop, TablesOfTheModels) {
  using testmode::mervoLayoutFor;
  // Codes 30 and 31 share one set, 35 uses 34's.
  EXPECT_EQ(mervoLayoutFor(30), mervoLayoutFor(31));
  EXPECT_EQ(mervoLayoutFor(35), mervoLayoutFor(34));
  // 29 and 36 are the codes just outside the range 30 to 35; a caller has to expect a null layout
  // for them.
  EXPECT_EQ(mervoLayoutFor(29), nullptr);
  EXPECT_EQ(mervoLayoutFor(36), nullptr);
  // The ball valve: 5/6 for codes 30 and 31, 7/8 from 32 on.
  for (int code = 30; code <= 35; ++code) {
    const testmode::TesterLayout* l = mervoLayoutFor(code);
    ASSERT_NE(l, nullptr);
    const auto frame3 = std::find_if(l->frames.begin(), l->frames.end(), [](auto& f) { return f.index == 3; });
    // The layout of code 33 has no frame 3 at all, so there are no codes to compare.
    if (code == 33) {
      EXPECT_EQ(frame3, l->frames.end());
      continue;
    }
    ASSERT_NE(frame3, l->frames.end()) << code;
    EXPECT_EQ(frame3->onCode, code <= 31 ? 5 : 7) << code;
    EXPECT_EQ(frame3->offCode, code <= 31 ? 6 : 8) << code;
  }
  // Every layout: each value row is asked in its own slot at its own number,
  // each status row by a slot of its index, no slot twice, all inside the walk.
  for (const testmode::TesterLayout* l : {mervoLayoutFor(31), mervoLayoutFor(32), mervoLayoutFor(33),
                                          mervoLayoutFor(34), testmode::compactLayoutFor(40)}) {
    SCOPED_TRACE(l->name);
    std::vector<int> used;
    for (const auto& q : l->requests) {
      // A slot at or past the end of the round would not be reached by the walk, and its row would
      // stay empty.
      EXPECT_LT(q.slot, testmode::kSlotsPerRound);
      EXPECT_EQ(std::count(used.begin(), used.end(), q.slot), 0) << int(q.slot);
      used.push_back(q.slot);
    }
    for (const auto& v : l->values) {
      const auto q = std::find_if(l->requests.begin(), l->requests.end(), [&](auto& r) { return r.slot == v.value; });
      ASSERT_NE(q, l->requests.end()) << int(v.value);
      EXPECT_EQ(q->number, v.number);
      // Values are divided by this number, so zero must not get into a table.
      EXPECT_GT(v.divisor, 0);
    }
    for (const auto& s : l->status) {
      // Status rows share the slot numbering with the values and lie above them, offset by
      // kStatusBase.
      const auto q = std::find_if(l->requests.begin(), l->requests.end(),
                                  [&](auto& r) { return r.slot == testmode::kStatusBase + s.k; });
      ASSERT_NE(q, l->requests.end()) << int(s.k);
      EXPECT_EQ(q->number, s.number);
    }
  }
}

TEST(MervoLoop, Q26NLiftMotorsAndTheirStopAtTheEndPosition) {
  ModeWordRig rig(34);
  rig.memory(144, {0x00, 0});
  rig.loop->activate();
  ASSERT_TRUE(rig.sends(4));
  rig.mark();
  rig.loop->clickLift(0, testmode::UpES);
  // Clicking a lift button also selects the row of its state: lift 0 is status 1, function 51, row
  // 3. Without that the end position would not be read and the stop could not follow.
  EXPECT_TRUE(rig.t().FunctionSelected[51]);
  EXPECT_EQ(rig.status().at(3, 0).text, "X");
  ASSERT_TRUE(rig.until([&] { return rig.status().at(3, 2).text == "OT12"; }));
  EXPECT_EQ(rig.writes().front(), "AA 06 0D 01 02 02 40 0B F1");

  // Up at the end position: Halt is checked and its command goes before the next read.
  ASSERT_TRUE(rig.until([&] { return rig.eng.req().JobCode == 0; }));
  // Changed only while no job runs, so that the first read after mark() is the one that brings the
  // new state: 0x04 holds 1 in bits 2-3, lift 0 at its upper end.
  rig.memory(144, {0x04, 0});
  rig.mark();
  ASSERT_TRUE(rig.until([&] { return rig.status().at(3, 2).text == "OT10"; }));
  const auto& lift = rig.loop->view().lift[0];
  EXPECT_TRUE(lift[testmode::Stop]);
  EXPECT_FALSE(lift[testmode::UpES]);
  // Four telegrams: the state's read and fetch, then the stop and its confirmation.
  ASSERT_TRUE(rig.until([&] { return rig.sent().size() >= 4 && rig.eng.req().JobCode == 0; }));
  const auto after = rig.sent();
  const auto halt = std::find(after.begin(), after.end(), "AA 06 0D 01 02 02 40 0D EF");
  ASSERT_NE(halt, after.end());
  // The read that brought the state, then the stop before any further read.
  EXPECT_EQ(std::count_if(after.begin(), halt, isRead), 1);

  // Both states come from one byte; 0 -> 3 and 1 -> 2 send nothing.
  struct Case {
    uint8_t byte;
    int state0, state1;
    const char* text0;
  };
  // Bits 2-3 are lift 0 and bits 0-1 lift 1: 0x06 is 1 * 4 + 2, so states 1 and 2. The order
  // matters, because each case starts from the states the one before left behind.
  const Case cases[] = {{0x06, 1, 2, "OT10"}, {0x0F, 3, 3, "OT19"}, {0x00, 0, 0, "OT12"}, {0x0C, 3, 0, "OT19"},
                        {0x04, 1, 0, "OT10"}, {0x08, 2, 0, "OT11"}};
  // Selects the row of lift 1 as well, so that both halves of the byte can be followed.
  rig.loop->clickGrid(1, 4, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.byte));
    ASSERT_TRUE(rig.until([&] { return rig.eng.req().JobCode == 0; }));
    rig.memory(144, {c.byte, 0});
    rig.mark();
    ASSERT_TRUE(rig.until([&] {
      return rig.t().StatusValues[1] == c.state0 && rig.t().StatusValues[2] == c.state1 &&
             rig.status().at(3, 2).text == c.text0;
    }));
    // Another 300 ms after the states are in, time enough for an unwanted stop to appear.
    rig.steps(300);
    EXPECT_TRUE(rig.writes().empty()) << rig.writes().front();
  }
}

TEST(MervoLoop, LiftMotorOneStopsWithItsOwnCode) {
  ModeWordRig rig(35);
  rig.memory(144, {0x00, 0});
  rig.loop->activate();
  rig.loop->clickLift(1, testmode::DownES);
  ASSERT_TRUE(rig.until([&] { return rig.status().at(4, 2).text == "OT12"; }));
  // 0x02 is state 2 in lift 1's bits 0-1, the lower end position that DownES runs to. Lift 1 stops
  // with 0x10 = 16, lift 0 with 0x0D = 13.
  rig.memory(144, {0x02, 0});
  rig.mark();
  ASSERT_TRUE(rig.until([&] { return rig.writes().size() == 1 && rig.eng.req().JobCode == 0; }));
  EXPECT_EQ(rig.writes().front(), "AA 06 0D 01 02 02 40 10 EC");
  EXPECT_TRUE(rig.loop->view().lift[1][testmode::Stop]);
}

TEST(MervoLoop, Q21TBlankRowsSelectNothingAndOneRoundAsksItsTenAddresses) {
  ModeWordRig rig(33);
  rig.loop->activate();
  ASSERT_TRUE(rig.sends(4));
  // The blank rows are clicked first and alone, so that a flag set by one of them cannot hide
  // among those of the real rows.
  for (int row : {6, 7, 10, 11, 12, 13}) rig.loop->clickGrid(0, row, 0);
  for (int row : {3, 4, 5, 9}) rig.loop->clickGrid(1, row, 0);
  EXPECT_TRUE(std::none_of(rig.t().FunctionSelected.begin(), rig.t().FunctionSelected.end(), [](bool b) { return b; }));
  for (int row = 2; row < 14; ++row) rig.loop->clickGrid(0, row, 0);
  for (int row = 2; row < 10; ++row) rig.loop->clickGrid(1, row, 0);
  rig.mark();
  // One whole round: slot 0 to the end of the walk.
  ASSERT_TRUE(rig.until([&] {
    const auto s = rig.sent();
    // 21 reads are enough: the round may begin as late as index 10, its ten addresses follow, and
    // index 20 is the first read of the next round.
    return std::count_if(s.begin(), s.end(), isRead) >= 21;
  }));
  // Both read forms carry the low address byte at text position 12, so one substring serves for
  // either.
  std::vector<int> asked;
  for (const auto& s : rig.sent())
    if (isRead(s)) asked.push_back(std::stoi(s.substr(12, 2), nullptr, 16));
  // The walk was somewhere in its round when the rows were selected: one
  // whole round from slot 0 on.
  const auto round = std::find(asked.begin(), asked.end(), 129);
  ASSERT_LE(round - asked.begin(), 10);
  EXPECT_EQ(std::vector<int>(round, round + 10), (std::vector<int>{129, 131, 132, 133, 128, 134, 141, 153, 154, 155}));
  EXPECT_EQ(*(round + 10), 129) << "the next round starts again";

  // State texts: 5 is "Config", 7 keeps the text; the phase row shows OT15 for 2.
  struct Case {
    uint16_t address;
    uint8_t byte;
    int row;
    const char* text;
  };
  // The order counts: 7 has no text of its own, so the "Config" expected for it is the one that 5
  // put there.
  const Case cases[] = {{141, 5, 2, "Config"}, {141, 7, 2, "Config"}, {141, 254, 2, "OT25"},
                        {155, 2, 8, "OT15"},   {153, 1, 6, "OT11"},   {153, 2, 6, "OT11"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.address) + "/" + std::to_string(c.byte));
    rig.memory(c.address, {c.byte, 0});
    const auto before = rig.sent();
    const int reads = int(std::count_if(before.begin(), before.end(), isRead));
    // A round is ten reads, so twelve more make sure that the changed address has been asked
    // again; JobCode 0 means that its fetch is over too.
    ASSERT_TRUE(rig.until([&] {
      const auto s = rig.sent();
      return std::count_if(s.begin(), s.end(), isRead) >= reads + 12 && rig.eng.req().JobCode == 0;
    }));
    EXPECT_EQ(rig.status().at(c.row, 2).text, c.text);
  }
}

TEST(CompactLoop, OpeningSwitchesAllFourOffOnceEachBeforeAnyRead) {
  ModeWordRig rig(40);
  rig.memory(256, {123, 0});
  rig.mark();
  rig.loop->activate();
  // Selected straight after opening, so a read is already wanted while the off commands are
  // waiting, and their going first is a matter of order and not of chance.
  rig.loop->clickGrid(0, 2, 0);
  ASSERT_TRUE(rig.until([&] {
    const auto s = rig.sent();
    return std::any_of(s.begin(), s.end(), isRead);
  }));
  const auto sent = rig.sent();
  const auto firstRead = std::find_if(sent.begin(), sent.end(), isRead);
  std::vector<std::string> before(sent.begin(), firstRead);
  // The off codes 11, 13, 15 and 17, one write and one confirmation each. Unlike the Mervo
  // windows, this one sends no separate Enter.
  EXPECT_EQ(before, (std::vector<std::string>{"AA 06 0D 01 02 02 40 0B F1", kConfirm, "AA 06 0D 01 02 02 40 0D EF",
                                              kConfirm, "AA 06 0D 01 02 02 40 0F ED", kConfirm,
                                              "AA 06 0D 01 02 02 40 11 EB", kConfirm}));
  // Address 256 is sent as 00 01, low byte first; cut to one byte it would ask for address 0.
  EXPECT_EQ(*firstRead, "AA 05 1D 01 00 01 02 2F") << "job 5 on the serial line too: never cut to one byte";
  ASSERT_TRUE(rig.until([&] { return rig.values().at(2, 2).text == " 12.3"; }));
}

TEST(CompactLoop, AClickWhileTheOffCommandsAreQueuedReplacesOnlyThePendingOne) {
  ModeWordRig rig(40);
  rig.mark();
  rig.loop->activate();
  // [64, 11] is on its way, 13 pending after the next pass, 15 and 17 queued.
  rig.step();
  rig.loop->clickOn(0);
  EXPECT_TRUE(rig.t().FunctionSelected[0]);
  ASSERT_TRUE(rig.until([&] { return rig.writes().size() >= 4 && rig.eng.req().JobCode == 0; }));
  rig.steps(300);
  // Code 10 of the click takes the place of 13, which was the pending command. 15 and 17 wait in
  // the queue behind it and still go out.
  EXPECT_EQ(rig.writes(), (std::vector<std::string>{"AA 06 0D 01 02 02 40 0B F1", "AA 06 0D 01 02 02 40 0A F2",
                                                    "AA 06 0D 01 02 02 40 0F ED", "AA 06 0D 01 02 02 40 11 EB"}));

  // All off: 11 first, then 13, 15 and 17; every switch shown off.
  rig.mark();
  rig.loop->clickOneOption(0);
  ASSERT_TRUE(rig.until([&] { return rig.writes().size() >= 4 && rig.eng.req().JobCode == 0; }));
  EXPECT_EQ(rig.writes(), (std::vector<std::string>{"AA 06 0D 01 02 02 40 0B F1", "AA 06 0D 01 02 02 40 0D EF",
                                                    "AA 06 0D 01 02 02 40 0F ED", "AA 06 0D 01 02 02 40 11 EB"}));
  for (int f = 0; f < 4; ++f) EXPECT_TRUE(rig.loop->view().off[size_t(f)]) << f;
}

TEST(CompactLoop, WholeNumberMeanAndStatusBytesOutsideTheirTexts) {
  ModeWordRig rig(40);
  rig.memory(281, {5, 0});
  rig.memory(300, {1, 0});
  rig.loop->activate();
  rig.loop->clickGrid(0, 16, 0);
  rig.loop->clickGrid(1, 2, 0);
  ASSERT_TRUE(rig.until([&] { return rig.values().at(16, 2).text == " 5" && rig.status().at(2, 2).text == "OT13"; }));
  // Minimum, maximum and mean stand in columns 3, 4 and 5. As long as the history holds only fives
  // the mean is whole and is shown without a decimal.
  EXPECT_EQ(rig.values().at(16, 5).text, " 5");
  rig.memory(281, {6, 0});
  rig.memory(300, {2, 0});
  ASSERT_TRUE(rig.until([&] { return rig.values().at(16, 2).text == " 6"; }));
  // Mean of the non-zero history: 5, 5, ..., 6 -> not whole, one decimal.
  ASSERT_TRUE(rig.until([&] { return rig.t().StatusValues[0] == 2; }));
  // The wait above goes by StatusValues because the new byte is stored although the text does not
  // change; waiting for the cell would prove nothing.
  EXPECT_EQ(rig.status().at(2, 2).text, "OT13") << "a byte of 2 leaves the cell";
  EXPECT_EQ(rig.values().at(16, 4).text, " 6");
  EXPECT_EQ(rig.values().at(16, 3).text, " 5");
}

TEST(ModeWordLoop, ActivatingAgainRestartsTheWindowInsideItsLoop) {
  ModeWordRig rig(34);
  rig.loop->activate();
  ASSERT_TRUE(rig.sends(4));
  rig.loop->clickOn(2);
  rig.loop->clickLift(1, testmode::UpES);
  rig.loop->clickGrid(0, 3, 0);
  // A value must really stand in the cell before the second opening, or finding it empty
  // afterwards would say nothing.
  ASSERT_TRUE(rig.until([&] { return rig.values().at(3, 2).text != "" && rig.eng.req().JobCode == 0; }));
  rig.mark();
  rig.loop->activate();
  EXPECT_TRUE(rig.loop->running());
  EXPECT_TRUE(std::none_of(rig.t().FunctionSelected.begin(), rig.t().FunctionSelected.end(), [](bool b) { return b; }));
  EXPECT_EQ(rig.values().at(3, 2).text, "");
  EXPECT_FALSE(rig.loop->view().on[2]);
  // Lift buttons keep their state and send nothing until clicked.
  EXPECT_TRUE(rig.loop->view().lift[1][testmode::UpES]);
  ASSERT_TRUE(rig.sends(4));
  rig.steps(300);
  // The two Enter writes are the whole list: opening again sends no leave first, and neither the
  // cleared switch nor the lift button that is still checked sends its command.
  EXPECT_EQ(rig.writes(), (std::vector<std::string>{kEnter, kEnter}));

  // Closed with a lift button checked: shown checked at the next opening.
  rig.loop->requestClose();
  ASSERT_TRUE(rig.stepUntil([&] { return rig.loop->finishClose(); }, [&] { rig.stepLink(); }));
  rig.mark();
  // This time the window was closed properly in between, and the checked button still outlasts it.
  rig.loop->activate();
  EXPECT_TRUE(rig.loop->view().lift[1][testmode::UpES]);
  ASSERT_TRUE(rig.sends(4));
  rig.steps(300);
  EXPECT_EQ(rig.writes(), (std::vector<std::string>{kEnter, kEnter}));
}

TEST(ModeWordLoop, ClosingWithAReadPendingWaitsAtMostThreeSeconds) {
  ModeWordRig rig(31);
  rig.loop->activate();
  ASSERT_TRUE(rig.sends(4));
  rig.loop->clickGrid(0, 2, 0);
  // Job 8 is the fetch of a read, so the close begins in the middle of an exchange.
  ASSERT_TRUE(rig.until([&] { return rig.eng.req().JobCode == 8; }));
  // The answer never comes: the close waits for the job, at most 3 s.
  rig.sim.queueFault(sim::Fault::Silence, 1000);
  rig.loop->requestClose();
  const uint32_t start = rig.clock;
  EXPECT_FALSE(rig.loop->finishClose());
  rig.mark();
  // Then the leave goes out (and meets the silent machine too).
  bool finished = false;
  // The flag ends the wait if the close should finish without a leave; the checks on time and data
  // below would then fail instead of the wait running out.
  ASSERT_TRUE(rig.stepUntil([&] { return rig.eng.req().JobCode == 13 || finished; },
                            [&] { finished = rig.loop->finishClose(); rig.stepLink(); }));
  // One step is one millisecond; ten either way allow for the steps around the change of job.
  EXPECT_GE(rig.clock - start, 2990u);
  EXPECT_LE(rig.clock - start, 3010u);
  // First data byte 0 marks the leave; an Enter or a switch command would have 0x40 here.
  EXPECT_EQ(rig.eng.req().WriteData[0], 0);
  // The leave gets no answer either, yet the close comes to its end and gives the status poll
  // back.
  ASSERT_TRUE(rig.stepUntil([&] { return rig.loop->finishClose(); }, [&] { rig.stepLink(); }));
  EXPECT_FALSE(rig.eng.req().StatusPollOff);
}

TEST(ModeWordLoop, LostConnectionWritesNoLeaveAndOfflineNothingIsSent) {
  {
    ModeWordRig rig(31);
    rig.loop->activate();
    ASSERT_TRUE(rig.sends(4));
    rig.st.Online = 0;
    // Both mode flags are cleared before the close, as after a lost connection; the checks below
    // show that closing does not set NormalMode again.
    engine::ClearModeFlags(rig.st);
    rig.st.ClosingAllForms = true;
    rig.mark();
    rig.loop->requestClose();
    // True at the first call: with the connection gone there is no job to wait for and no leave to
    // confirm.
    EXPECT_TRUE(rig.loop->finishClose());
    for (int i = 0; i < 2000; ++i) rig.stepLink();
    EXPECT_TRUE(rig.writes().empty());
    // The machine is gone: its mode stays unknown, not normal operation.
    EXPECT_FALSE(rig.st.NormalMode);
    EXPECT_FALSE(rig.st.TestMode);
  }
  {
    ModeWordRig rig(31);
    rig.st.OfflineTestMode = true;
    rig.mark();
    rig.loop->activate();
    rig.loop->clickOn(0);
    rig.loop->clickGrid(0, 2, 0);
    rig.steps(2000);
    rig.loop->requestClose();
    EXPECT_TRUE(rig.loop->finishClose());
    rig.steps(500);
    EXPECT_TRUE(rig.sent().empty());
  }
}

TEST(ModeWordLoop, UnknownMachineCodeEntersTestModeButRunsNoLoop) {
  struct Case {
    int machine;
    std::string write;
  };
  // 36 lies just past the Mervo codes and 41 just past the compact controller's 40. Only the first
  // command of each opening goes out: with no passes of the loop, the second Enter and the off
  // codes 13, 15 and 17 do not follow.
  for (const Case& c : {Case{36, kEnter}, Case{41, "AA 06 0D 01 02 02 40 0B F1"}}) {
    SCOPED_TRACE(c.machine);
    ModeWordRig rig(c.machine);
    rig.mark();
    rig.loop->activate();
    EXPECT_FALSE(rig.loop->running());
    for (int i = 0; i < 2000; ++i) rig.stepLink();
    EXPECT_EQ(rig.writes(), (std::vector<std::string>{c.write}));
  }
}

TEST(ModeWordLoop, Q21TThenQ12NInOneRunShowsTheQ12NFramesAndRows) {
  ModeWordRig rig(33);
  rig.loop->activate();
  ASSERT_TRUE(rig.sends(4));
  rig.loop->requestClose();
  ASSERT_TRUE(rig.stepUntil([&] { return rig.loop->finishClose(); }, [&] { rig.stepLink(); }));
  // The same rig and tester state go on with another layout, so anything left over from code 33,
  // such as its blank rows or its lack of frame 3, would show here.
  rig.setMachine(31);
  rig.loop->activate();
  const TesterView& v = rig.loop->view();
  for (int f = 0; f < 10; ++f) EXPECT_EQ(v.frameShown[size_t(f)], f == 0 || f == 1 || f == 3 || f == 4) << f;
  // Rows 2 to 11 are values 0 to 9, hence row - 2 for the marks. Rows that are blank for code 33
  // must be visible again.
  for (int row = 2; row < 12; ++row) {
    EXPECT_FALSE(rig.t().ValueMarked[size_t(row - 2)]) << row;
    EXPECT_FALSE(v.values.hidden[size_t(row)]) << row;
  }
  EXPECT_FALSE(rig.t().ValueMarked[50]);
  // Value 0's divisor follows the transport at the layout.
  EXPECT_EQ(rig.t().ValueDivisor[0], 10);
}
