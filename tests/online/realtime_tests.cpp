// Going online end to end in real time: the connect state machine, the
// communication cycle, the program's serial-port component MSComm1 and the
// simulated classic controller on a pseudo-terminal, with the millisecond
// clock and the seconds counters of the wall clock.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "classic_controller.h"
#include "core/mscomm.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/port_router.h"
#include "online/online_control.h"
#include "pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;

struct CountingHost : engine::EngineHost {
  online::SecondsCounters* counters = nullptr;
  int lostMessages = 0;
  void resetSecondsCounter1() override { counters->SecondsCounter1 = 0; }
  void showConnectionLostMessage() override { ++lostMessages; }
};

// MSComm1 on the slave side, set up as the main window sets it up.
struct ProgramPort {
  svc::MSComm comm;
  explicit ProgramPort(const std::string& device) {
    ::setenv("TX_COM3", device.c_str(), 1);
    comm.setCommPort(3);
    comm.setSettings(QStringLiteral("38400,N,8,1"));
    comm.setInputMode(svc::MSComm::InputModeBinary);
  }
  ~ProgramPort() {
    comm.setPortOpen(false);
    ::unsetenv("TX_COM3");
  }
};

struct RealTimeRig {
  testsupport::PtyPair pty;
  ProgramPort port{pty.slavePath()};
  svc::MSCommLine line{port.comm};
  engine::MachineState st;
  engine::ConverterLibraries libs{"/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so"};
  engine::PortRouter router{line, libs, st};
  Clock::time_point start = Clock::now();
  online::SecondsCounters counters;
  CountingHost host;
  engine::CommEngine eng{router, libs, st,
                         [this] {
                           return uint32_t(
                               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
                         },
                         &host};
  struct Window : online::OnlineWindow {
    RealTimeRig* rig = nullptr;
    Clock::time_point lastSecond = Clock::now();
    // When the identification was answered (the classic answer moves on to job 15).
    std::optional<Clock::time_point> identified;
    void yield() override {
      rig->eng.tick();
      if (!identified && rig->eng.req().JobCode == 15) identified = Clock::now();
      if (Clock::now() - lastSecond >= std::chrono::seconds(1)) {
        lastSecond += std::chrono::seconds(1);
        rig->counters.tick();
      }
      // The window sleeps in its event loop between passes.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } window;
  online::OnlineControl ctl{eng, router, libs, window, counters};
  sim::ClassicController sim{pty};

  RealTimeRig() {
    host.counters = &counters;
    window.rig = this;
  }
};

}  // namespace

TEST(RealTime, ClassicMachineGoesOnlineAndOfflineOnAPseudoTerminal) {
  RealTimeRig rig;
  rig.sim.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
  rig.sim.setIdentifyValue(1);
  rig.sim.setBusConfiguration(3, {{0x0F, 0x21}, {0x02, 0x13}, {0x08, 0x15}}, 1, 0x00);
  rig.sim.start();

  const auto t0 = Clock::now();
  rig.ctl.connectButtonClick();
  const auto took = Clock::now() - t0;

  EXPECT_FALSE(rig.st.ConnectRunning);
  EXPECT_FALSE(rig.st.ConnectGaveUp);
  EXPECT_EQ(rig.st.MachineType, 1);
  EXPECT_EQ(rig.st.MachineName, "Q332T");
  EXPECT_TRUE(rig.st.BusConfigValid);
  EXPECT_EQ(rig.st.Online, 1);
  EXPECT_TRUE(rig.st.NormalMode);
  EXPECT_TRUE(rig.st.TypePresent[0]);
  EXPECT_TRUE(rig.st.TypePresent[2]);
  EXPECT_TRUE(rig.st.TypePresent[8]);
  EXPECT_FALSE(rig.st.TypePresent[1]);
  EXPECT_EQ(rig.eng.req().CommFailed, 0);
  // Generous bound: the identification, the bus configuration and their
  // pacing take about a second.
  EXPECT_LT(took, std::chrono::seconds(15));
  // Going online starts the watchdog with the identification: its answer
  // must come within that one interval.
  ASSERT_TRUE(rig.window.identified);
  EXPECT_LT(*rig.window.identified - t0, std::chrono::milliseconds(rig.eng.watchdog().interval()));
  EXPECT_EQ(rig.eng.watchdog().interval(), 2000u);

  const auto requests = rig.sim.requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(testsupport::hex(requests[0].raw), "AA 01 E6 6D");
  EXPECT_EQ(testsupport::hex(requests[1].raw), "AA 01 0F 45");
  EXPECT_EQ(testsupport::hex(requests[2].raw), "AA 01 10 44");

  // The status poll keeps the machine online.
  const auto until = Clock::now() + std::chrono::milliseconds(1500);
  while (Clock::now() < until) rig.window.yield();
  EXPECT_EQ(rig.st.Online, 1);
  EXPECT_EQ(rig.eng.req().CommFailed, 0);
  EXPECT_GT(rig.sim.requests().size(), requests.size());

  // A second click goes offline.
  rig.ctl.connectButtonClick();
  EXPECT_EQ(rig.st.Online, 0);
  EXPECT_EQ(rig.st.MachineType, -1);
  EXPECT_FALSE(rig.line.portOpen());
  const size_t sent = rig.sim.requests().size();
  for (int i = 0; i < 200; ++i) rig.window.yield();
  EXPECT_EQ(rig.sim.requests().size(), sent);
  EXPECT_EQ(rig.host.lostMessages, 0);
  rig.sim.stop();
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
