// The classic test window end to end: the main window goes online through its
// serial-port component to the simulated classic controller on a
// pseudo-terminal, its menu "&Maschinentestfunktion" puts the machine into
// the test mode and opens the window, and the window's switches and grids
// talk to the machine through the engine in real time.
#include "tester_window_rig.h"

TEST_F(ClassicTesterWindow, OpenedFromTheMenuSwitchesMeasuresLogsAndEndsTheTestMode) {
  svc::FrmService window(hooks);
  const auto binding = svc::bindOnline(window, libs);
  goOnline(window, 1, 2);
  ASSERT_EQ(svc::machineState().TypeVariant[1], 2);
  testmode::testerState().RecordingActive = true;
  controller.setMeasuredValue(186, 0x14, 0x00);

  const size_t before = controller.requests().size();
  testmode::TesterWindow* w = openTester(window);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(controller.testMode());
  EXPECT_TRUE(svc::machineState().TestMode);
  EXPECT_EQ(sent(before).front(), "AA 01 EB 68");  // job 235
  EXPECT_EQ(w->windowTitle(), "Maschinen Aggregatetest");
  EXPECT_EQ(w->property("HelpContextID").toInt(), 50);
  EXPECT_FALSE(w->Abbruch()->isVisible());
  EXPECT_EQ(w->Messwerttabelle(0)->item(15, 1)->text(), "Messwert 13");
  EXPECT_EQ(w->OptionEin(0)->text(), "ein");

  // The brush drive on: its command, then its three values.
  size_t mark = controller.requests().size();
  w->OptionEin(0)->click();
  EXPECT_TRUE(w->OptionEin(0)->isChecked());
  EXPECT_FALSE(w->OptionAus(0)->isChecked());
  ASSERT_TRUE(svc::waitFor(
      [&] {
        return sentInOrder(mark, {"AA 02 64 65 89", "AA 01 65 EE", "AA 02 96 98 24", "AA 01 97 BC", "AA 02 96 A8 14",
                                  "AA 02 96 A9 13"});
      },
      5s));
  EXPECT_EQ(w->Messwerttabelle(0)->item(17, 0)->text(), "X");

  // The motor temperature row, selected in the grid: shown and logged.
  emit w->Messwerttabelle(0)->cellPressed(26, 0);
  ASSERT_TRUE(svc::waitFor([&] { return w->Messwerttabelle(0)->item(26, 2)->text() == "-20.0"; }, 5s));
  ASSERT_TRUE(svc::waitFor([&] { return log(QStringLiteral("MwDatei")).contains(" 186, 2, 65516,"); }, 5s));
  screenshot(w, "frmtesting_scrubber_drier.png");

  // Lift motor 1, block mode, down.
  mark = controller.requests().size();
  w->LiftButton(1, testmode::DownBlock)->click();
  ASSERT_TRUE(svc::waitFor([&] { return sentInOrder(mark, {"AA 02 64 8B 63"}); }, 5s));

  // "alle Antriebe": every off and stop button shows checked.
  mark = controller.requests().size();
  w->OneOptionButton(0)->click();
  ASSERT_TRUE(svc::waitFor([&] { return sentInOrder(mark, {"AA 02 64 64 8A"}); }, 5s));
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(w->OptionAus(i)->isChecked()) << i;
  for (int m = 0; m < 3; ++m) EXPECT_TRUE(w->LiftButton(m, testmode::Stop)->isChecked()) << m;

  // Closing waits for the job in flight, then the machine leaves the test mode.
  mark = controller.requests().size();
  w->close();
  ASSERT_TRUE(svc::waitFor([&] { return !w->isVisible(); }, 5s));
  ASSERT_TRUE(svc::waitFor([&] { return sentInOrder(mark, {"AA 01 E6 6D"}); }, 5s));
  const auto after = sent(mark);
  const auto identify = std::find(after.begin(), after.end(), "AA 01 E6 6D");
  EXPECT_TRUE(std::none_of(identify, after.end(), [](const std::string& s) { return s.rfind("AA 02 96", 0) == 0; }));
  EXPECT_FALSE(svc::MeasuredValueLogs::instance().isOpen(QStringLiteral("frmtesting")));
  EXPECT_TRUE(svc::waitFor([&] { return !controller.testMode(); }, 5s));
  // The window stays for the next opening, which lays it out again.
  EXPECT_EQ(svc::WindowRegistry::instance().existing(svc::WindowId::frmtesting), w);
  EXPECT_FALSE(w->loop().layoutDone());
  window.Timer3().setEnabled(false);
}

TEST_F(ClassicTesterWindow, AValueThatComesAgainAsItStandsTouchesNoCell) {
  svc::FrmService window(hooks);
  const auto binding = svc::bindOnline(window, libs);
  goOnline(window, 1, 2);
  controller.setMeasuredValue(186, 0x14, 0x00);
  testmode::TesterWindow* w = openTester(window);
  ASSERT_NE(w, nullptr);
  QTableWidget* grid = w->Messwerttabelle(0);
  emit grid->cellPressed(26, 0);
  ASSERT_TRUE(svc::waitFor([&] { return grid->item(26, 2)->text() == "-20.0"; }, 5s));
  std::vector<std::pair<int, int>> touched;
  QObject::connect(grid, &QTableWidget::itemChanged,
                   [&](QTableWidgetItem* item) { touched.emplace_back(item->row(), item->column()); });
  auto answersOf186 = [&] {
    size_t n = 0;
    for (const sim::Request& r : controller.requests())
      if (r.command() == 150 && r.plain.size() > 3 && r.plain[3] == 186) ++n;
    return n;
  };
  // Three more answers of the same value: nothing in the grid changes.
  const size_t asked = answersOf186();
  ASSERT_TRUE(svc::waitFor([&] { return answersOf186() >= asked + 3; }, 5s));
  (void)svc::waitFor([] { return false; }, 100ms);
  EXPECT_TRUE(touched.empty()) << touched.size() << " cells touched, the first in row " << touched.front().first;

  // A new value: the cells of its own row, and those only.
  touched.clear();
  controller.setMeasuredValue(186, 0x1E, 0x00);
  ASSERT_TRUE(svc::waitFor([&] { return grid->item(26, 2)->text() == "-10.0"; }, 5s));
  ASSERT_TRUE(svc::waitFor([&] { return grid->item(26, 5)->text() != "-20.0"; }, 5s));
  EXPECT_EQ(grid->item(26, 3)->text(), "-10.0");
  EXPECT_EQ(grid->item(26, 4)->text(), "-20.0");
  EXPECT_FALSE(touched.empty());
  for (const auto& [row, column] : touched) EXPECT_EQ(row, 26) << "column " << column;
  window.Timer3().setEnabled(false);
}

TEST_F(ClassicTesterWindow, SweeperLayoutAndAPulledCableUnloadsTheWindow) {
  svc::FrmService window(hooks);
  const auto binding = svc::bindOnline(window, libs);
  goOnline(window, 2, 0);
  testmode::TesterWindow* w = openTester(window);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->FrameHubmotor(0)->isVisible());
  EXPECT_TRUE(w->FrameAntrieb(17)->isVisible());
  EXPECT_FALSE(w->FrameAntrieb(18)->isVisible());
  screenshot(w, "frmtesting_sweeper.png");

  size_t mark = controller.requests().size();
  w->OneOptionButton(1)->click();
  ASSERT_TRUE(svc::waitFor([&] { return sentInOrder(mark, {"AA 02 64 87 67"}); }, 5s));

  // A value is being read when the cable is pulled.
  emit w->Messwerttabelle(0)->cellPressed(2, 0);
  ASSERT_TRUE(svc::waitFor([&] { return !w->Messwerttabelle(0)->item(2, 2)->text().isEmpty(); }, 5s));
  QPointer<QWidget> guard(w);
  controller.stop();
  const size_t last = controller.requests().size();
  pty.closeMaster();
  ASSERT_TRUE(svc::waitFor([&] { return svc::machineState().Online == 0; }, 10s));
  ASSERT_TRUE(svc::waitFor([&] { return guard.isNull(); }, 5s));
  EXPECT_EQ(svc::WindowRegistry::instance().existing(svc::WindowId::frmtesting), nullptr);
  EXPECT_EQ(controller.requests().size(), last);
  window.Timer3().setEnabled(false);
}

// The mode-word test windows: online through the program's serial line, then
// the machine is taken for a Mervo or STM32 compact controller at node 1 (its
// compact path answers the writes and reads); the menu opens the window.
class ModeWordTesterWindow : public ClassicTesterWindow {};

TEST_F(ModeWordTesterWindow, MervoOpenedFromTheMenuEntersMeasuresAndLeavesTheTestMode) {
  svc::FrmService window(hooks);
  const auto binding = svc::bindOnline(window, libs);
  testmode::registerModeWordTesters();
  goOnline(window, 1, 0);
  takeAs(3, 31, "Q12N");
  controller.setMemory(1, 129, {245, 0});
  controller.setMemory(1, 141, {5, 0});
  const size_t before = controller.requests().size();
  testmode::TesterWindow* w = openFromMenu(window, svc::WindowId::MervoTestermode);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(svc::waitFor([&] { return writes(before).size() >= 2; }, 5s));
  EXPECT_EQ(writes(before), (std::vector<std::string>{"AA 06 0D 01 02 02 40 64 98", "AA 06 0D 01 02 02 40 64 98"}));
  EXPECT_TRUE(svc::machineState().TestMode);
  // Q12N: the brush motor, suction, ball valve and dosing rows; no lift motors.
  for (int f = 0; f < 10; ++f) EXPECT_EQ(w->FrameAntrieb(f)->isVisible(), f == 0 || f == 1 || f == 3 || f == 4) << f;
  EXPECT_FALSE(w->FrameHubmotor(0)->isVisible());
  EXPECT_EQ(w->OptionEin(4)->text(), "Start");
  EXPECT_EQ(w->Messwerttabelle(0)->item(6, 1)->text(), "Messwert 6") << "value 4 under the name of 6";

  emit w->Messwerttabelle(0)->cellPressed(2, 0);
  emit w->Messwerttabelle(1)->cellPressed(2, 0);
  ASSERT_TRUE(svc::waitFor([&] { return w->Messwerttabelle(0)->item(2, 2)->text() == " 24.5"; }, 5s));
  ASSERT_TRUE(svc::waitFor([&] { return w->Messwerttabelle(1)->item(2, 2)->text() == "Config"; }, 5s));
  size_t mark = controller.requests().size();
  w->OptionEin(0)->click();
  ASSERT_TRUE(svc::waitFor([&] { return !writes(mark).empty(); }, 5s));
  EXPECT_EQ(writes(mark).front(), "AA 06 0D 01 02 02 40 01 FB");
  screenshot(w, "MervoTestermode_Q12N.png");

  mark = controller.requests().size();
  w->close();
  ASSERT_TRUE(svc::waitFor([&] { return !w->isVisible(); }, 5s));
  ASSERT_TRUE(svc::waitFor([&] { return !writes(mark).empty(); }, 5s));
  EXPECT_EQ(writes(mark).back(), "AA 06 0D 01 02 02 00 00 3D");
  ASSERT_TRUE(svc::waitFor([&] { return !engine::programEngine()->req().StatusPollOff; }, 5s));
  EXPECT_TRUE(svc::machineState().NormalMode);
  window.Timer3().setEnabled(false);
}

TEST_F(ModeWordTesterWindow, LayoutsOfTheModelsRendered) {
  svc::FrmService window(hooks);
  const auto binding = svc::bindOnline(window, libs);
  testmode::registerModeWordTesters();
  goOnline(window, 1, 0);
  struct Case {
    int family, machine;
    svc::WindowId window;
    const char* file;
    std::vector<int> frames;
    bool lifts;
  };
  const Case cases[] = {
      {3, 33, svc::WindowId::MervoTestermode, "MervoTestermode_Q21T.png", {0, 1, 8, 9}, false},
      {3, 34, svc::WindowId::MervoTestermode, "MervoTestermode_Q26N.png", {0, 1, 2, 3, 4}, true},
      {6, 40, svc::WindowId::STM32_KompaktTestermode, "STM32_KompaktTestermode_QV14_08S.png", {0, 1, 2, 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    takeAs(c.family, c.machine, "Q");
    testmode::TesterWindow* w = openFromMenu(window, c.window);
    ASSERT_NE(w, nullptr);
    for (int f = 0; f < 10; ++f)
      EXPECT_EQ(w->FrameAntrieb(f)->isVisible(), std::count(c.frames.begin(), c.frames.end(), f) == 1) << f;
    EXPECT_EQ(w->FrameHubmotor(0)->isVisible(), c.lifts);
    if (c.lifts) {
      EXPECT_EQ(w->LiftButton(0, testmode::UpES)->text(), "heben");
      EXPECT_EQ(w->LiftButton(0, testmode::Stop)->text(), "Stop");
      EXPECT_FALSE(w->LiftButton(0, testmode::UpBlock)->isVisible()) << "no block buttons";
    }
    screenshot(w, c.file);
    w->close();
    ASSERT_TRUE(svc::waitFor([&] { return !w->isVisible() && !w->loop().closing(); }, 5s));
  }
  window.Timer3().setEnabled(false);
}

// The STM32 head test windows: online through the program's serial line to
// the simulated controller taken for a family-5 machine (the bus
// configuration's family byte), the status block in its memory.
class Stm32TesterWindow : public ClassicTesterWindow {};

TEST_F(Stm32TesterWindow, Q336tOpenedFromTheMenuSwitchesAllOffFirstAndClosesOnAbbruch) {
  svc::FrmService window(hooks);
  const auto binding = svc::bindOnline(window, libs);
  testmode::registerStm32HeadTesters();
  // Drive, cleaning and lift modules and the charger (type 12).
  goOnlineStm32(window, 150, 0x15, {{0x03, 0x10}, {0x05, 0x10}, {0x07, 0x10}, {0x08, 0x10}, {0x0C, 0x10}},
                {0x20, 0x05});
  ASSERT_TRUE(svc::machineState().Stm32GroupQ336T);
  const size_t before = controller.requests().size();
  testmode::TesterWindow* w = openFromMenu(window, svc::WindowId::M_KopfSTM32_Tester_Q336T);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(svc::waitFor([&] { return sentInOrder(before, {"AA 07 0B 01 34 08 02 00 00 04", "AA 01 0C 48"}); }, 5s));
  const auto s = sent(before);
  ASSERT_GE(s.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(s.begin(), s.begin() + 5),
            (std::vector<std::string>{"AA 01 EB 68", "AA 05 05 01 F8 07 28 22", "AA 01 06 4E",
                                      "AA 07 0B 01 34 08 02 00 00 04", "AA 01 0C 48"}));
  // Bit 1.1 clear hides the dosing cycle and nothing else; frame 10 is code 151's.
  for (int f = 0; f < 12; ++f)
    EXPECT_EQ(w->FrameAntrieb(f)->isVisible(), f != 4 && f != 6 && f != 10 && f != 11) << f;
  for (int m = 0; m < 3; ++m) EXPECT_TRUE(w->FrameHubmotor(m)->isVisible()) << m;
  EXPECT_FALSE(w->OptionAus(9)->isVisible()) << "a calibration has no off button";
  for (int f : {0, 1, 2, 3, 5, 7, 8}) EXPECT_TRUE(w->OptionAus(f)->isChecked()) << f;
  EXPECT_TRUE(w->Abbruch()->isVisible());
  EXPECT_EQ(w->property("HelpContextID").toInt(), 550);
  screenshot(w, "M_KopfSTM32_Tester_Q336T.png");

  // A switch locks the frames until the loop is free again.
  size_t mark = controller.requests().size();
  w->OptionEin(5)->click();
  EXPECT_FALSE(w->FrameAntrieb(0)->isEnabled());
  EXPECT_FALSE(w->FrameHubmotor(0)->isEnabled());
  auto* status = w->findChild<QLabel*>(QStringLiteral("Status"));
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->isVisible());
  EXPECT_EQ(status->text(), "Wait");
  ASSERT_TRUE(svc::waitFor(
      [&] { return sentInOrder(mark, {"AA 07 0B 07 02 00 02 00 30 08", "AA 07 0B 08 02 00 02 00 30 07"}); }, 5s));
  ASSERT_TRUE(svc::waitFor([&] { return w->FrameAntrieb(0)->isEnabled(); }, 5s));
  EXPECT_FALSE(status->isVisible());

  // Abbruch closes the window: everything off, confirmed, then the service function ends.
  mark = controller.requests().size();
  w->Abbruch()->click();
  closeAndWait(w);
  ASSERT_TRUE(svc::waitFor([&] { return sentInOrder(mark, {"AA 07 0B 01 34 08 02 00 00 04", "AA 01 0C 48", "AA 01 E6 6D"}); }, 5s));
  EXPECT_EQ(svc::WindowRegistry::instance().existing(svc::WindowId::M_KopfSTM32_Tester_Q336T), w);
  window.Timer3().setEnabled(false);
}

TEST_F(Stm32TesterWindow, Q31tuAndQ355tRendered) {
  svc::FrmService window(hooks);
  const auto binding = svc::bindOnline(window, libs);
  testmode::registerStm32HeadTesters();
  struct Case {
    int machine;
    uint8_t familyByte;
    std::vector<std::pair<uint8_t, uint8_t>> modules;
    std::array<uint8_t, 2> status;
    svc::WindowId window;
    const char* file;
    std::vector<int> frames;
    int lifts;
  };
  const Case cases[] = {
      {160, 0x25, {{0x03, 0x10}, {0x04, 0x10}, {0x05, 0x10}, {0x07, 0x10}}, {0x00, 0x02}, svc::WindowId::M_KopfSTM32_Tester_Q31TU,
       "M_KopfSTM32_Tester_Q31TU.png", {0, 1, 2, 3, 4, 5, 6, 7}, 2},
      {170, 0x15, {{0x43, 0x10}, {0x05, 0x10}, {0x06, 0x10}, {0x07, 0x10}, {0x08, 0x10}, {0x0A, 0x10}},
       {0x00, 0x51}, svc::WindowId::M_KopfSTM32_Tester_Q355T, "M_KopfSTM32_Tester_Q355T_VKW.png", {0, 1, 2, 3, 4, 5, 6, 7, 8, 15},
       3},
  };
  bool online = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (!online) {
      goOnlineStm32(window, c.machine, c.familyByte, c.modules, c.status);
      online = true;
    }
    // The machine as the bus configuration of the case tells it.
    engine::MachineState& st = svc::machineState();
    st.MachineType = int16_t(c.machine);
    st.SubFamily = c.familyByte >> 4;
    st.Stm32GroupQ31TU = c.machine == 160;
    st.Stm32GroupQ355T = c.machine == 170;
    st.Stm32GroupQ336T = false;
    st.TypePresent = {};
    for (const auto& m : c.modules) st.TypePresent[size_t(m.first & 31)] = true;
    st.TypeVariant[3] = uint8_t(c.modules.front().first >> 5);
    std::vector<uint8_t> block(40, 0);
    block[1] = c.status[1];
    controller.setMemory(1, 2040, block);
    const size_t before = controller.requests().size();
    testmode::TesterWindow* w = openFromMenu(window, c.window);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(svc::waitFor([&] { return sentInOrder(before, {"AA 05 05 01 F8 07 28 22", "AA 07 0B 01 34 08 02 00 00 04"}); }, 5s));
    ASSERT_TRUE(svc::waitFor([&] { return w->OptionEin(0)->isEnabled(); }, 5s));
    for (int f = 0; f < 16; ++f)
      EXPECT_EQ(w->FrameAntrieb(f)->isVisible(), std::count(c.frames.begin(), c.frames.end(), f) == 1) << f;
    for (int m = 0; m < 3; ++m) EXPECT_EQ(w->FrameHubmotor(m)->isVisible(), m < c.lifts) << m;
    if (c.machine == 170) {
      // A pending command locks every frame but the accessory module's.
      w->OptionEin(1)->click();
      EXPECT_FALSE(w->FrameAntrieb(8)->isEnabled());
      EXPECT_TRUE(w->FrameAntrieb(15)->isEnabled());
      ASSERT_TRUE(svc::waitFor([&] { return w->FrameAntrieb(8)->isEnabled(); }, 5s));
    } else {
      EXPECT_FALSE(w->OptionAus(7)->isVisible());
    }
    screenshot(w, c.file);
    w->close();
    closeAndWait(w);
  }
  window.Timer3().setEnabled(false);
}

TEST_F(Stm32TesterWindow, TxOpenedFromTheMenuReadsTheSwitchBlockAndIsRendered) {
  svc::FrmService window(hooks);
  const auto binding = svc::bindOnline(window, libs);
  testmode::registerTxTester();
  goOnlineStm32(window, 105, 0x35, {{0x03, 0x10}, {0x04, 0x10}, {0x05, 0x10}, {0x06, 0x10}}, {0xFF, 0x7F});
  ASSERT_TRUE(svc::machineState().Stm32GroupTX);
  struct Case {
    int subFamily;
    const char* file;
    std::vector<int> frames;
  };
  const Case cases[] = {
      {3, "M_KopfSTM32_Tester_SF3.png", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {2, "M_KopfSTM32_Tester_SF2.png", {2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    engine::MachineState& st = svc::machineState();
    st.SubFamily = int16_t(c.subFamily);
    st.Stm32GroupTX = true;
    std::vector<uint8_t> block(40, 0);
    block[0] = 0xFF;
    block[1] = 0x7F;
    block[15] = 1;  // the LED test on
    controller.setMemory(1, 1040, block);
    const size_t before = controller.requests().size();
    testmode::TesterWindow* w = openFromMenu(window, svc::WindowId::M_KopfSTM32_Tester);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(svc::waitFor([&] { return sentInOrder(before, {"AA 01 EB 68", "AA 05 05 01 10 04 28 0E", "AA 01 06 4E"}); }, 5s));
    ASSERT_TRUE(svc::waitFor([&] { return w->OptionEin(7)->isChecked(); }, 5s));
    for (int f = 0; f < 16; ++f)
      EXPECT_EQ(w->FrameAntrieb(f)->isVisible(), std::count(c.frames.begin(), c.frames.end(), f) == 1) << f;
    for (int m = 0; m < 6; ++m) EXPECT_TRUE(w->FrameHubmotor(m)->isVisible()) << m;
    // Lift frame 5 names its directions with the second style's words.
    EXPECT_EQ(w->LiftButton(4, testmode::UpES)->text(), "heben");
    EXPECT_EQ(w->LiftButton(5, testmode::UpES)->text(), "T18");
    EXPECT_EQ(w->LiftButton(5, testmode::DownES)->text(), "T17");
    EXPECT_EQ(w->Messwerttabelle(0)->item(5, 1)->text().isEmpty(), c.subFamily == 2) << "value 3";
    screenshot(w, c.file);
    // Abbruch: the all-off at 1100, confirmed, then the service function ends.
    const size_t mark = controller.requests().size();
    w->Abbruch()->click();
    closeAndWait(w);
    ASSERT_TRUE(svc::waitFor([&] { return sentInOrder(mark, {"AA 07 0B 01 4C 04 02 00 00 EF", "AA 01 0C 48", "AA 01 E6 6D"}); }, 5s));
    // The identify answered before the next opening.
    ASSERT_TRUE(svc::waitFor([] { return engine::programEngine()->req().JobCode == 0; }, 5s));
    (void)svc::waitFor([] { return false; }, 300ms);
  }
  window.Timer3().setEnabled(false);
}

// The test windows with the shipped German texts as the program has them
// after its start-up, which applies the language under the classic head
// CPU's first machine type: the classic window shows the word of the
// machine's mode; the Mervo and STM32-compact windows, whose own texts hold
// neither, show the classic window's column headings and state words.
class ShippedWordsTesterWindow : public ClassicTesterWindow {
 protected:
  void fillNames() override { applyShippedTextsAsTheStartUpLeavesThem(); }
  void registerWindows() override {
    testmode::registerClassicTester();
    testmode::registerModeWordTesters();
  }
  static void expectHeadings(testmode::TesterWindow* w) {
    const char* const values[] = {"Wahl", "Messwert", "Aktuell", "Min", "Max", "Mittel", "Einheit"};
    for (int c = 0; c < 7; ++c) EXPECT_EQ(w->Messwerttabelle(0)->item(0, c)->text(), values[c]) << c;
    const char* const status[] = {"Wahl", "Status", "Zustand"};
    for (int c = 0; c < 3; ++c) EXPECT_EQ(w->Messwerttabelle(1)->item(0, c)->text(), status[c]) << c;
  }
};

TEST_F(ShippedWordsTesterWindow, ModeWordsAndHeadingsOfTheClassicWindowInEveryFamily) {
  svc::FrmService window(hooks);
  const auto binding = svc::bindOnline(window, libs);
  // Status group 170: mode 1 in bits 0-1 of its high byte.
  controller.setMeasuredValue(170, 0x00, 0x01);
  goOnline(window, 1, 0);
  testmode::TesterWindow* w = openTester(window);
  ASSERT_NE(w, nullptr);
  expectHeadings(w);
  EXPECT_EQ(w->Messwerttabelle(1)->item(3, 1)->text(), "Betriebsart");
  emit w->Messwerttabelle(1)->cellPressed(3, 0);
  ASSERT_TRUE(svc::waitFor([&] { return !w->Messwerttabelle(1)->item(3, 2)->text().isEmpty(); }, 5s));
  EXPECT_EQ(w->Messwerttabelle(1)->item(3, 2)->text(), lists::OptionTexts()[14]);
  EXPECT_EQ(w->Messwerttabelle(1)->item(3, 2)->text(), "Reinigen");
  screenshot(w, "frmtesting_shipped_words.png");
  w->close();
  ASSERT_TRUE(svc::waitFor([&] { return !w->isVisible(); }, 5s));
  ASSERT_TRUE(svc::waitFor([&] { return !controller.testMode(); }, 5s));

  // The Mervo Q21T: its operating state and its phase row take the words the
  // start-up left; the STM32 compact its headings.
  controller.setMemory(1, 141, {1, 0});
  controller.setMemory(1, 155, {2, 0});
  struct Case {
    int family, machine;
    svc::WindowId window;
    const char* file;
  };
  for (const Case& c : {Case{3, 33, svc::WindowId::MervoTestermode, "MervoTestermode_shipped_words.png"},
                        Case{6, 40, svc::WindowId::STM32_KompaktTestermode, "STM32_KompaktTestermode_shipped_words.png"}}) {
    SCOPED_TRACE(c.file);
    takeAs(c.family, c.machine, "Q");
    w = openFromMenu(window, c.window);
    ASSERT_NE(w, nullptr);
    expectHeadings(w);
    if (c.family == 3) {
      emit w->Messwerttabelle(1)->cellPressed(2, 0);
      emit w->Messwerttabelle(1)->cellPressed(8, 0);
      EXPECT_TRUE(svc::waitFor([&] { return w->Messwerttabelle(1)->item(2, 2)->text() == "Bereit"; }, 5s))
          << "state 1: " << w->Messwerttabelle(1)->item(2, 2)->text().toStdString();
      EXPECT_TRUE(svc::waitFor([&] { return w->Messwerttabelle(1)->item(8, 2)->text() == "Transport"; }, 5s))
          << "phase 2: " << w->Messwerttabelle(1)->item(8, 2)->text().toStdString();
    }
    screenshot(w, c.file);
    w->close();
    ASSERT_TRUE(svc::waitFor([&] { return !w->isVisible() && !w->loop().closing(); }, 5s));
  }
  window.Timer3().setEnabled(false);
}
