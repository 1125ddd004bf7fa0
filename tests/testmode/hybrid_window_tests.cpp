// The hybrid test window end to end: the main window goes online to the
// simulated hybrid controller (node 128) on a pseudo-terminal, its menu
// "&Maschinentestfunktion" opens the window, and the window switches and
// measures through the engine in real time.
#include "tester_window_rig.h"

TEST_F(HybridTesterWindowTest, Q29OpenedFromTheMenuRunsTheStartCommandAndTheEndCommandAtClosing) {
  svc::FrmService window(hooks);
  const auto binding = svc::bindOnline(window, libs);
  object(0x802A, 0x8001);
  object(0x803A, 0x0C07);
  object(0x0000, 0x0800);
  object(0x8284, 5000);
  goOnline(window, 0x00, 19);
  ASSERT_EQ(svc::machineState().MachineType, 10);

  const size_t before = controller.requests().size();
  testmode::TesterWindow* w = openTester(window);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->property("HelpContextID").toInt(), 50);
  EXPECT_FALSE(w->Abbruch()->isVisible());
  for (int f = 0; f < 10; ++f) EXPECT_EQ(w->FrameAntrieb(f)->isVisible(), f < 5) << f;
  EXPECT_EQ(w->Messwerttabelle(1)->rowCount(), 10);
  EXPECT_EQ(w->OptionEin(0)->text(), "ein");
  const std::vector<std::string> start{"AA 05 1D 80 2A 80 02 06", "AA 07 1F 80 2A 80 02 01 00 01",
                                       "AA 05 1D 80 3A 80 02 F5", "AA 05 1D 80 00 00 02 B0",
                                       "AA 07 1F 80 3A 80 02 00 00 F1"};
  ASSERT_TRUE(svc::waitFor([&] { return sent(before).size() >= start.size(); }, 10s));
  EXPECT_EQ(sent(before), start);
  ASSERT_TRUE(svc::waitFor([&] { return w->FrameAntrieb(0)->isEnabled(); }, 5s));

  // A value selected in the grid is shown with its scale.
  emit w->Messwerttabelle(0)->cellPressed(8, 0);
  ASSERT_TRUE(svc::waitFor([&] { return w->Messwerttabelle(0)->item(8, 2)->text() == " 7.0"; }, 5s));

  // The water pump on: its bit in the output object.
  w->OptionEin(2)->click();
  EXPECT_TRUE(w->OptionEin(2)->isChecked());
  ASSERT_TRUE(svc::waitFor([&] { return controller.memory(128, 0x803A, 2)[0] == 0x01; }, 10s));
  ASSERT_TRUE(svc::waitFor([&] { return w->FrameAntrieb(0)->isEnabled(); }, 5s));
  screenshot(w, "HybridTestermode_Q29.png");

  const size_t closing = controller.requests().size();
  w->close();
  // Hidden once the job in flight has ended; the loop runs on hidden.
  ASSERT_TRUE(svc::waitFor([&] { return !w->isVisible(); }, 3s));
  ASSERT_TRUE(svc::waitFor([&] { return !w->loop().running(); }, 6s));
  const auto end = sent(closing);
  ASSERT_GE(end.size(), 2u);
  EXPECT_EQ(end.back(), "AA 07 1F 80 3A 80 02 FF 00 F1");
  EXPECT_TRUE(svc::machineState().NormalMode);
  EXPECT_FALSE(svc::machineState().TestMode);
}

TEST_F(HybridTesterWindowTest, TX29ShowsSixFramesAndFiveStatusRows) {
  svc::FrmService window(hooks);
  const auto binding = svc::bindOnline(window, libs);
  object(0x0000, 0x0800);
  object(0x8023, 0x0025);
  goOnline(window, 0x20, 19);
  ASSERT_EQ(svc::machineState().MachineType, 11);
  testmode::TesterWindow* w = openTester(window);
  ASSERT_NE(w, nullptr);
  for (int f = 0; f < 10; ++f) EXPECT_EQ(w->FrameAntrieb(f)->isVisible(), f < 6) << f;
  EXPECT_EQ(w->Messwerttabelle(1)->rowCount(), 7);
  emit w->Messwerttabelle(1)->cellPressed(2, 0);
  emit w->Messwerttabelle(1)->cellPressed(5, 0);
  ASSERT_TRUE(svc::waitFor([&] { return w->Messwerttabelle(1)->item(5, 2)->text() == "ein"; }, 10s));
  EXPECT_EQ(w->Messwerttabelle(1)->item(2, 2)->text(), " 7");
  ASSERT_TRUE(svc::waitFor([&] { return w->FrameAntrieb(0)->isEnabled(); }, 10s));
  screenshot(w, "HybridTestermode_TX29.png");
  w->close();
  ASSERT_TRUE(svc::waitFor([&] { return !w->loop().running(); }, 6s));
}

// With the shipped German texts as the start-up leaves them (applied under
// the classic head CPU's first machine type): the hybrid controller's texts
// hold neither the column headings nor the state words, so the window shows
// the classic window's.
class HybridShippedWords : public HybridTesterWindowTest {
 protected:
  void fillNames() override { applyShippedTextsAsTheStartUpLeavesThem(); }
};

TEST_F(HybridShippedWords, HeadingsAndModeWordOfTheClassicWindow) {
  svc::FrmService window(hooks);
  const auto binding = svc::bindOnline(window, libs);
  object(0x0000, 0x0800);
  // Status bits 3-4: 16.
  object(0x8023, 0x0015);
  goOnline(window, 0x20, 19);
  testmode::TesterWindow* w = openTester(window);
  ASSERT_NE(w, nullptr);
  const char* const values[] = {"Wahl", "Messwert", "Aktuell", "Min", "Max", "Mittel", "Einheit"};
  for (int c = 0; c < 7; ++c) EXPECT_EQ(w->Messwerttabelle(0)->item(0, c)->text(), values[c]) << c;
  EXPECT_EQ(w->Messwerttabelle(1)->item(0, 2)->text(), "Zustand");
  emit w->Messwerttabelle(1)->cellPressed(3, 0);
  EXPECT_TRUE(svc::waitFor([&] { return w->Messwerttabelle(1)->item(3, 2)->text() == "Reinigen"; }, 10s))
      << w->Messwerttabelle(1)->item(3, 2)->text().toStdString();
  ASSERT_TRUE(svc::waitFor([&] { return w->FrameAntrieb(0)->isEnabled(); }, 10s));
  screenshot(w, "HybridTestermode_shipped_words.png");
  w->close();
  ASSERT_TRUE(svc::waitFor([&] { return !w->loop().running(); }, 6s));
}

// The road back after a fault: the window is closed, or the controller
// falls silent; then the main window's tile opens the window again and the
// same value is read, without a restart.
class HybridTesterRoadBack : public HybridTesterWindowTest {
 protected:
  void SetUp() override {
    HybridTesterWindowTest::SetUp();
    ASSERT_TRUE(svc::languageTable().loadFile(QStringLiteral(TX_LANGUAGE_FILE), 0).ok());
    QObject::connect(&confirm, &QTimer::timeout, [this] {
      svc::FrmMeldung* m = svc::messageWindow();
      if (m && m->isVisible() && (messages.isEmpty() || messages.back() != m->label()->text()))
        messages.append(m->label()->text());
    });
    object(0x0000, 0x0800);
    object(0x8284, 5000);
  }
  // Opens the window from the main window's tile and reads the battery voltage.
  testmode::TesterWindow* openAndRead(svc::FrmService& window) {
    window.Imagetool_Click(2);
    auto* w = qobject_cast<testmode::TesterWindow*>(
        svc::WindowRegistry::instance().existing(svc::WindowId::HybridTestermode));
    EXPECT_NE(w, nullptr);
    if (!w) return nullptr;
    EXPECT_TRUE(svc::waitFor([&] { return w->isVisible() && w->FrameAntrieb(0)->isEnabled(); }, 10s));
    emit w->Messwerttabelle(0)->cellPressed(8, 0);
    EXPECT_TRUE(svc::waitFor([&] { return w->Messwerttabelle(0)->item(8, 2)->text() == " 7.0"; }, 5s));
    return w;
  }
};

TEST_F(HybridTesterRoadBack, ClosedWindowOpensAgainAtOnceFromTheTile) {
  svc::FrmService window(hooks);
  const auto binding = svc::bindOnline(window, libs);
  goOnline(window, 0x00, 19);
  testmode::TesterWindow* w = openAndRead(window);
  ASSERT_NE(w, nullptr);
  w->close();
  ASSERT_TRUE(svc::waitFor([&] { return !w->isVisible(); }, 3s));
  // The tile opens the window again at once, while the end command of the
  // close may still be on its way.
  ASSERT_EQ(openAndRead(window), w);
  EXPECT_EQ(svc::machineState().Online, 1);
  w->close();
  ASSERT_TRUE(svc::waitFor([&] { return !w->isVisible() && !w->loop().running(); }, 6s));
  EXPECT_FALSE(engine::programEngine()->req().StatusPollOff);
  EXPECT_TRUE(messages.isEmpty()) << messages.join(QStringLiteral(" | ")).toStdString();
  window.Timer3().setEnabled(false);
}

TEST_F(HybridTesterRoadBack, SilentControllerIsReportedAndTheWindowOpensAgainOnline) {
  svc::FrmService window(hooks);
  const auto binding = svc::bindOnline(window, libs);
  goOnline(window, 0x00, 19);
  testmode::TesterWindow* w = openAndRead(window);
  ASSERT_NE(w, nullptr);
  QPointer<QWidget> guard(w);
  controller.stop();
  ASSERT_TRUE(svc::waitFor([] { return svc::machineState().Online == 0; }, 15s));
  ASSERT_TRUE(svc::waitFor([&] { return guard.isNull() || !guard->isVisible(); }, 5s));
  ASSERT_TRUE(svc::waitFor([&] { return !messages.isEmpty(); }, 10s));
  EXPECT_EQ(messages.front(), "Die Verbindung zur Maschine wurde unterbrochen!");
  EXPECT_EQ(engine::programEngine()->req().TestCommand, 0);
  controller.start();
  goOnline(window, 0x00, 19);
  EXPECT_NE(openAndRead(window), nullptr);
  window.Timer3().setEnabled(false);
}

TEST_F(HybridTesterRoadBack, RefusedSwitchIsReportedAndTheWindowOpensAgainOnline) {
  // The machine is reached again on a second line: the first keeps refusing.
  testsupport::PtyPair second;
  sim::ClassicController secondController{second};
  ::setenv("TX_COM6", second.slavePath().c_str(), 1);
  object(0x0000, 0x0800, &secondController);
  object(0x8284, 5000, &secondController);
  svc::FrmService window(hooks);
  const auto binding = svc::bindOnline(window, libs);
  goOnline(window, 0x00, 19);
  testmode::TesterWindow* w = openAndRead(window);
  ASSERT_NE(w, nullptr);
  QPointer<QWidget> guard(w);
  // Every confirmation of a switch write is refused.
  controller.queueFault(sim::Fault::Refused, 1000, 0x1F);
  w->OptionEin(2)->click();
  ASSERT_TRUE(svc::waitFor([] { return svc::machineState().Online == 0; }, 15s));
  ASSERT_TRUE(svc::waitFor([&] { return guard.isNull() || !guard->isVisible(); }, 5s));
  // Offline with the tiles and the computer picture; nothing left pending or greyed.
  EXPECT_TRUE(window.FrameToolbox()->isVisibleTo(&window));
  EXPECT_TRUE(window.DisplayComputer()->isVisibleTo(&window));
  EXPECT_EQ(engine::programEngine()->req().TestCommand, 0);
  EXPECT_FALSE(engine::programEngine()->req().StatusPollOff);
  for (QWidget* t : QApplication::topLevelWidgets())
    EXPECT_FALSE(t->isVisible() && !t->isEnabled()) << t->objectName().toStdString();
  // The same again on the second line, without a restart.
  goOnline(window, 0x00, 19, 6, &secondController);
  if (HasFatalFailure()) return;
  EXPECT_NE(openAndRead(window), nullptr);
  window.Timer3().setEnabled(false);
  secondController.stop();
  ::unsetenv("TX_COM6");
  EXPECT_TRUE(messages.contains(QStringLiteral("Die Verbindung zur Maschine wurde unterbrochen!")))
      << messages.join(QStringLiteral(" | ")).toStdString();
}
