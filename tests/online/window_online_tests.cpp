// The main window's connect button against the simulated classic controller
// on a pseudo-terminal, through the window's port methods and timers in real
// time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <cstdlib>

#include "classic_controller.h"
#include "core/frm_service.h"
#include "core/program_state.h"
#include "core/window_registry.h"
#include "engine/converter_libraries.h"
#include "machines/machine_types.h"
#include "online/online_binding.h"
#include "pty_pair.h"

TEST(MainWindowOnline, ConnectButtonGoesOnlineAndOffline) {
  testsupport::PtyPair pty;
  sim::ClassicController controller(pty);
  controller.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
  controller.setBusConfiguration(3, {{0x0F, 0x21}, {0x02, 0x13}, {0x08, 0x15}}, 1, 0x00);
  controller.start();
  ::setenv("TX_COM5", pty.slavePath().c_str(), 1);

  svc::resetState();
  engine::ConverterLibraries libs("/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so");
  svc::FrmService::Hooks hooks;
  hooks.converters = &libs;
  hooks.endProcess = [] {};
  {
    svc::FrmService window(hooks);
    const auto binding = svc::bindOnline(window, libs);
    ASSERT_EQ(online::programOnline(), &binding->control());
    window.MSComm1().setCommPort(5);
    window.MSComm1().setSettings("38400,N,8,1");
    window.MSComm1().setInputMode(svc::MSComm::InputModeBinary);
    engine::MachineState& st = svc::machineState();

    // The click the main window hands on by name.
    ASSERT_TRUE(svc::WindowRegistry::instance().call(QStringLiteral("frmService.DisplayComputer_Click")));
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
  EXPECT_EQ(online::programOnline(), nullptr);
  EXPECT_FALSE(svc::WindowRegistry::instance().call(QStringLiteral("uniSub.GoOnline")));
  controller.stop();
  ::unsetenv("TX_COM5");
}

TEST(MainWindowOnline, SecondsCountersFollowTimer4) {
  svc::resetState();
  engine::ConverterLibraries libs("/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so");
  svc::FrmService::Hooks hooks;
  hooks.converters = &libs;
  hooks.endProcess = [] {};
  svc::FrmService window(hooks);
  const auto binding = svc::bindOnline(window, libs);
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
