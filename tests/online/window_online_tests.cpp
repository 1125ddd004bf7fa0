// The main window's connect button against the simulated classic controller
// on a pseudo-terminal, through the window's port methods and timers in real
// time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <cstdlib>

#include "classic_controller.h"
#include "core/frm_meldung.h"
#include "app/frm_service.h"
#include "base/language_apply.h"
#include "base/program_state.h"
#include "base/wait.h"
#include "core/window_registry.h"
#include "engine/converter_libraries.h"
#include "machines/machine_types.h"
#include "app/online_binding.h"
#include "going_online_rig.h"
#include "pty_pair.h"

// A simulated classic controller (machine type 1) on COM5; the converter
// libraries the window binds are absent.
class MainWindowOnline : public ::testing::Test {
 protected:
  void SetUp() override {
    controller.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    controller.setBusConfiguration(3, {{0x0F, 0x21}, {0x02, 0x13}, {0x08, 0x15}}, 1, 0x00);
    svc::resetState();
  }

  testsupport::MainWindowOnLine rig;
  testsupport::PtyPair& pty = rig.line.pty;
  sim::ClassicController& controller = rig.controller();
};

TEST_F(MainWindowOnline, ConnectButtonGoesOnlineAndOffline) {
  {
    svc::FrmService& window = rig.start();
    ASSERT_EQ(online::programOnline(), &rig.binding().control());
    engine::MachineState& st = svc::machineState();

    // The click the main window hands on by name.
    ASSERT_TRUE(svc::WindowRegistry::instance().call(svc::ProcedureId::DisplayComputer_Click));
    EXPECT_FALSE(st.ConnectRunning);
    EXPECT_EQ(st.Online, 1);
    EXPECT_EQ(st.MachineType, 1);
    EXPECT_EQ(st.MachineName, "Q332T");
    EXPECT_TRUE(st.BusConfigValid);
    EXPECT_TRUE(st.NormalMode);
    EXPECT_TRUE(window.getComOpen());
    EXPECT_TRUE(window.Timer3().isEnabled());
    EXPECT_FALSE(window.VScroll()->isEnabled());
    ASSERT_GE(controller.requests().size(), 3u);
    EXPECT_EQ(testsupport::hex(controller.requests()[0].raw), "AA 01 E6 6D");

    // The second click goes offline.
    window.DisplayComputer_Click();
    EXPECT_EQ(st.Online, 0);
    EXPECT_EQ(st.MachineType, -1);
    EXPECT_FALSE(window.getComOpen());
    EXPECT_TRUE(window.VScroll()->isEnabled());
    window.Timer3().setEnabled(false);
  }
  rig.closeWindow();
  EXPECT_EQ(online::programOnline(), nullptr);
  EXPECT_FALSE(svc::WindowRegistry::instance().call(svc::ProcedureId::GoOnline));
}

TEST_F(MainWindowOnline, LineThatHangsUpLosesTheConnectionAndTheProgramIdles) {
  {
    svc::FrmService& window = rig.start();
    engine::MachineState& st = svc::machineState();
    engine::CommEngine& eng = window.commEngine();
    rig.clickConnect();
    ASSERT_EQ(st.Online, 1);
    ASSERT_TRUE(st.NormalMode);

    // The loss message is confirmed as soon as it shows.
    QStringList messages;
    QTimer confirm;
    QObject::connect(&confirm, &QTimer::timeout, [&messages] {
      svc::FrmMeldung* m = svc::messageWindow();
      if (m && m->isVisible() && m->button(0)->isVisible()) {
        messages << m->label()->text();
        m->button(0)->click();
      }
    });
    confirm.start(20);

    // The adapter is pulled: the far end of the line closes.
    controller.stop();
    pty.closeMaster();
    ASSERT_TRUE(svc::waitFor([&] { return eng.req().CommFailed == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(eng.req().CommError, engine::kErrPort);
    EXPECT_EQ(st.Online, 0);
    EXPECT_FALSE(window.getComOpen());
    EXPECT_TRUE(svc::waitFor([&] { return !messages.isEmpty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(messages, QStringList{svc::languageTable().text(1, 37)});
    EXPECT_TRUE(svc::waitFor(
        [&] { return window.Label_on_offline()->palette().color(QPalette::WindowText) == QColor(255, 144, 128); },
        std::chrono::seconds(2)));
    EXPECT_EQ(window.Label_on_offline()->text(), svc::languageTable().text(1, 9));
    EXPECT_TRUE(window.VScroll()->isEnabled());

    // Afterwards the program idles: the cycle runs a few times a second only.
    const uint64_t runs = eng.runCount();
    (void)svc::waitFor([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_LE(eng.runCount() - runs, 10u);
    EXPECT_EQ(messages.size(), 1);
    window.Timer3().setEnabled(false);
  }
}

TEST_F(MainWindowOnline, SecondsCountersFollowTimer4) {
  svc::FrmService& window = rig.openWindow();
  online::secondsCounters().SecondsCounter1 = 29999;
  window.Timer4().fire();
  EXPECT_EQ(online::secondsCounters().SecondsCounter1, 30000);
  window.Timer4().fire();
  EXPECT_EQ(online::secondsCounters().SecondsCounter1, 0);
  // A lost connection restarts the count.
  online::secondsCounters().SecondsCounter1 = 17;
  window.commEngine().host()->resetSecondsCounter1();
  EXPECT_EQ(online::secondsCounters().SecondsCounter1, 0);
}

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
