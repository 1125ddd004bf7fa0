// The road back after a fault, for the machine test windows: one row per
// window kind and fault, through the program's real start path (the main
// window, its serial component on a pseudo-terminal, the simulated
// controller). Each row opens the window from the main window's tile, makes
// it read a value, meets its fault, and then shows that the user can go on:
// the message stays until it is confirmed, the main window is usable, no
// window is left greyed, the program idles, and the same operation works
// again without a restart.
#include "tester_window_rig.h"

#include <QFrame>
#include <QScrollBar>

#include "app/layout_by_family.h"
#include "machines/machine_types.h"

namespace {

enum class Fault { HangUp, Silence, Refused, Abbruch, Close };

// A controller family's way to the test window.
enum class Path { Classic, Mervo, Stm32Compact, Stm32Head };

struct Row {
  const char* name;
  Path path;
  Fault fault;
  // The fault meets the loop while it reads a value (else: with nothing selected).
  bool reading = true;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

bool losesConnection(Fault f) { return f == Fault::HangUp || f == Fault::Silence || f == Fault::Refused; }

const QString kLostMessage = QStringLiteral("Die Verbindung zur Maschine wurde unterbrochen!");

}  // namespace

class TesterFaultRows : public ClassicTesterWindow, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    ClassicTesterWindow::SetUp();
    ::setenv("TX_COM6", second.slavePath().c_str(), 1);
    ASSERT_TRUE(svc::languageTable().loadFile(QStringLiteral(TX_LANGUAGE_FILE), 0).ok());
    testmode::registerModeWordTesters();
    testmode::registerStm32HeadTesters();
    // A message shows a while before it is confirmed: long enough to see
    // whether it goes by itself.
    confirmAfter = 25;
  }
  void TearDown() override {
    secondController.stop();
    ClassicTesterWindow::TearDown();
    ::unsetenv("TX_COM6");
  }

  // The machine of the row's path, the same on both lines.
  void configure(sim::ClassicController& c, Path path) {
    switch (path) {
      case Path::Classic:
        c.setBusConfiguration(3, {{0x0F, 0x21}, {0x21, 0x13}, {0x08, 0x15}}, 2, 0x00);
        c.setMeasuredValue(2, 0x10, 0x00);
        break;
      case Path::Mervo:
        // Node 1 of module type 10, variant 9: a Q12N.
        c.setNodeTable({{1, 10, 9, 0x21}});
        c.setNodeStatus(0x00, 0x00);
        c.setMemory(1, 129, {245, 0});
        break;
      case Path::Stm32Compact:
        c.setBusConfiguration(3, {{0x0F, 0x21}, {0x21, 0x13}, {0x08, 0x15}}, 1, 0x00);
        c.setMemory(1, 300, {7, 0});
        break;
      case Path::Stm32Head: {
        std::vector<uint8_t> block(40, 0);
        block[0] = 0x20;
        block[1] = 0x05;
        c.setMemory(1, 2040, block);
        c.setBusConfiguration(5, {{0x03, 0x10}, {0x05, 0x10}, {0x07, 0x10}, {0x08, 0x10}, {0x0C, 0x10}}, 150, 0x15);
        break;
      }
    }
  }

  // Online on `port` through the main window's computer picture.
  void connect(svc::FrmService& window, sim::ClassicController& c, int port, Path path) {
    configure(c, path);
    c.start();
    window.MSComm1().setCommPort(port);
    window.MSComm1().setSettings("38400,N,8,1");
    window.MSComm1().setInputMode(svc::MSComm::InputModeBinary);
    const int family = path == Path::Mervo ? 3 : 0;
    // The family selector (a value it already has is chosen again).
    const int position = machines::selectorPositionOfFamily(family);
    window.VScroll()->setValue(position);
    if (svc::machineState().ControllerFamily != family) window.VScroll_Change(position);
    ASSERT_EQ(svc::machineState().ControllerFamily, family);
    ASSERT_TRUE(svc::WindowRegistry::instance().call(svc::ProcedureId::DisplayComputer_Click));
    // The Mervo connect pauses with its port closed before the node scan.
    ASSERT_TRUE(svc::waitFor([] { return svc::machineState().Online == 1 && svc::machineState().NormalMode; }, 20s))
        << "port " << port << " messages: " << messages.join(QStringLiteral(" | ")).toStdString() << " online "
        << int(svc::machineState().Online) << " failed " << int(engine::programEngine()->req().CommFailed)
        << " family " << svc::machineState().ControllerFamily << " type " << svc::machineState().MachineType;
    if (path == Path::Stm32Compact) takeAs(6, 40, "QV14/08S");
    if (path == Path::Stm32Head) ASSERT_EQ(engine::familyOf(svc::machineState()), engine::Family::Stm32Head);
  }

  static svc::WindowId windowOf(Path path) {
    switch (path) {
      case Path::Classic: return svc::WindowId::frmtesting;
      case Path::Mervo: return svc::WindowId::MervoTestermode;
      case Path::Stm32Compact: return svc::WindowId::STM32_KompaktTestermode;
      case Path::Stm32Head: return svc::WindowId::M_KopfSTM32_Tester_Q336T;
    }
    return svc::WindowId::frmtesting;
  }

  // The main window's tile of the machine test function opens the window.
  testmode::TesterWindow* openFromTile(svc::FrmService& window, Path path) {
    openedAt_ = (usingSecond_ ? secondController : controller).requests().size();
    window.Imagetool_Click(2);
    auto* w = qobject_cast<testmode::TesterWindow*>(
        svc::WindowRegistry::instance().existing(windowOf(path)));
    if (w) (void)svc::waitFor([w] { return w->isVisible(); }, 5s);
    return w;
  }

  // The operation of the row: one value read and shown (the STM32 head
  // window: a switch command confirmed).
  bool operate(testmode::TesterWindow* w, const sim::ClassicController& c, Path path) {
    if (path == Path::Stm32Head) {
      // The opening switches everything off first.
      if (!svc::waitFor([&] { return sentInOrderTo(c, openedAt_, {"AA 07 0B 01 34 08 02 00 00 04", "AA 01 0C 48"}); },
                        5s) ||
          !svc::waitFor([&] { return w->FrameAntrieb(0)->isEnabled(); }, 5s))
        return false;
      const size_t mark = c.requests().size();
      w->OptionEin(5)->click();
      return svc::waitFor([&] { return sentInOrderTo(c, mark, {"AA 07 0B 07 02 00 02 00 30 08"}); }, 5s) &&
             svc::waitFor([&] { return w->FrameAntrieb(0)->isEnabled(); }, 5s);
    }
    emit w->Messwerttabelle(0)->cellPressed(2, 0);
    return svc::waitFor([&] { return !w->Messwerttabelle(0)->item(2, 2)->text().isEmpty(); }, 5s);
  }

  void inject(Fault fault, testmode::TesterWindow* w, Path path) {
    switch (fault) {
      case Fault::HangUp:
        controller.stop();
        pty.closeMaster();
        break;
      case Fault::Silence:
        controller.stop();
        break;
      case Fault::Refused:
        // Every confirmation of the window's command is refused; a switch click sends one.
        controller.queueFault(sim::Fault::Refused, 50, path == Path::Classic ? 100 : 13);
        w->OptionEin(path == Path::Stm32Head ? 5 : 0)->click();
        break;
      case Fault::Abbruch:
        w->Abbruch()->click();
        break;
      case Fault::Close:
        w->close();
        break;
    }
  }

  // No visible window is disabled.
  static QStringList greyedWindows() {
    QStringList out;
    for (QWidget* t : QApplication::topLevelWidgets())
      if (t->isVisible() && !t->isEnabled()) out << t->objectName() + QLatin1Char('/') + t->windowTitle();
    return out;
  }

  void screenshotMain(svc::FrmService& window, const Row& row) {
    screenshot(&window, (std::string("main_after_") + row.name + ".png").c_str());
  }

  testsupport::PtyPair second;
  sim::ClassicController secondController{second};
  // Online on the second line (after a fault of the first).
  bool usingSecond_ = false;

 private:
  size_t openedAt_ = 0;
};

TEST_P(TesterFaultRows, LeavesTheProgramUsable) {
  const Row& row = GetParam();
  svc::FrmService window(hooks);
  const auto binding = svc::bindOnline(window, libs);
  window.resize(1280, 960);
  window.show();
  svc::LayoutByFamily();
  connect(window, controller, 5, row.path);
  if (HasFatalFailure()) return;

  testmode::TesterWindow* w = openFromTile(window, row.path);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(operate(w, controller, row.path));
  if (!row.reading && row.path != Path::Stm32Head) {
    emit w->Messwerttabelle(0)->cellPressed(2, 0);
    ASSERT_TRUE(svc::waitFor([&] { return w->Messwerttabelle(0)->item(2, 2)->text().isEmpty(); }, 5s));
  }
  QPointer<QWidget> guard(w);
  const size_t messagesBefore = size_t(messages.size());
  // The engine's pace whenever a close waits for a job: the window, and the
  // main window's functions behind StatusPollOff, wait that long.
  std::vector<uint32_t> closingPaces;
  const auto paces = QObject::connect(&window, &svc::FrmService::cycleRan, [&] {
    engine::CommEngine* e = engine::programEngine();
    if (guard && w->loop().closing() && e->req().JobCode >= 2) closingPaces.push_back(e->pacing().interval());
  });

  inject(row.fault, w, row.path);

  if (losesConnection(row.fault)) {
    ASSERT_TRUE(svc::waitFor([] { return svc::machineState().Online == 0; }, 15s));
    // The loss is named, and the message stays until it is confirmed.
    ASSERT_TRUE(svc::waitFor([&] { return size_t(messages.size()) > messagesBefore; }, 10s));
    EXPECT_TRUE(messages.contains(kLostMessage)) << messages.join(QStringLiteral(" | ")).toStdString();
    ASSERT_TRUE(svc::waitFor([] { return !svc::messageWindow() || !svc::messageWindow()->isVisible(); }, 10s));
    EXPECT_EQ(messagesGoneByThemselves, 0);
    // The window went with the connection; the main window is offline with its tiles.
    EXPECT_TRUE(svc::waitFor([&] { return guard.isNull() || !guard->isVisible(); }, 5s));
    EXPECT_EQ(engine::programEngine()->req().CommFailed, 1);
    EXPECT_NE(window.Label_on_offline()->text(), QStringLiteral("Maschine - Normalbetrieb"));
  } else {
    closeAndWait(w);
    // Still online, and the main window takes the next click at once: the
    // close waited for its jobs at the loop's pace (or the engine's own for a
    // write's confirmation), never at the idle pace.
    EXPECT_EQ(svc::machineState().Online, 1);
    EXPECT_FALSE(engine::programEngine()->req().StatusPollOff);
    // (The engine itself goes back to 500 once its slow interval has served
    // its telegram; the loop's pace follows at its next step.)
    int idlePaced = 0;
    bool afterSlow = false;
    for (uint32_t ms : closingPaces) {
      if (ms > 500) afterSlow = true;
      else if (ms < 500) afterSlow = false;
      else if (!afterSlow) ++idlePaced;
    }
    EXPECT_EQ(idlePaced, 0) << closingPaces.size() << " runs";
  }
  QObject::disconnect(paces);
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.FrameToolbox()->isVisible());
  EXPECT_TRUE(window.tool(2)->isVisible());
  EXPECT_TRUE(window.DisplayComputer()->isVisible());
  EXPECT_EQ(greyedWindows(), QStringList());
  screenshotMain(window, row);
  if (guard) {
    EXPECT_FALSE(w->loop().running());
    EXPECT_FALSE(w->loop().closing());
  }
  // Nothing of the window's work is left pending for the next one.
  const engine::RequestInterface& r = engine::programEngine()->req();
  EXPECT_EQ(r.TestCommand, 0);
  EXPECT_EQ(r.MeasurementNumber, 0);
  EXPECT_EQ(r.MeasurementReadAddress, 0);

  // The same operation again, without a restart: online again where the
  // connection was lost (on the second line: the first one may have gone).
  sim::ClassicController* c = &controller;
  if (losesConnection(row.fault)) {
    connect(window, secondController, 6, row.path);
    if (HasFatalFailure()) return;
    c = &secondController;
    usingSecond_ = true;
  }
  testmode::TesterWindow* again = openFromTile(window, row.path);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(again->isVisible());
  EXPECT_TRUE(operate(again, *c, row.path));
  again->close();
  closeAndWait(again);
  EXPECT_EQ(greyedWindows(), QStringList());
  window.Timer3().setEnabled(false);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TesterFaultRows,
    ::testing::Values(Row{"classic_hangup", Path::Classic, Fault::HangUp},
                      Row{"classic_refused", Path::Classic, Fault::Refused},
                      Row{"classic_close", Path::Classic, Fault::Close},
                      Row{"stm32_head_close", Path::Stm32Head, Fault::Close},
                      Row{"stm32_compact_close", Path::Stm32Compact, Fault::Close},
                      Row{"mervo_hangup", Path::Mervo, Fault::HangUp, true},
                      Row{"mervo_silence", Path::Mervo, Fault::Silence, true},
                      Row{"mervo_hangup_idle", Path::Mervo, Fault::HangUp, false},
                      Row{"mervo_close", Path::Mervo, Fault::Close},
                      Row{"stm32_compact_refused", Path::Stm32Compact, Fault::Refused},
                      Row{"stm32_head_abbruch", Path::Stm32Head, Fault::Abbruch},
                      Row{"stm32_head_silence", Path::Stm32Head, Fault::Silence}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

