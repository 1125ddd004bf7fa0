// The engine behind the main window: Timer3 runs the cycle, the port methods
// reach MSComm1, the status bar shows the status answer.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "classic_controller.h"
#include "core/clock.h"
#include "core/frm_service.h"
#include "core/program_state.h"
#include "engine/converter_libraries.h"
#include "engine/job_wait.h"
#include "engine/status_panels.h"
#include "pty_pair.h"

namespace {

std::filesystem::path stub(const char* folder, const char* file) {
  return std::filesystem::path(TX_CONVERTER_STUB_ROOT) / folder / file;
}

}  // namespace

TEST(MainWindowEngine, StatusPollThroughTheWindowTimersAndMSComm1) {
  testsupport::PtyPair pty;
  sim::ClassicController controller(pty);
  controller.setStatus({0x00, 0x11, 0x22, 0x33, 0x44});
  controller.start();
  ::setenv("TX_COM5", pty.slavePath().c_str(), 1);

  svc::ManualClock clock;
  svc::setProgramClock(&clock);
  svc::resetState();
  engine::ConverterLibraries libs(stub("zelk_dll", "libzelk_lib.so"), stub("can_dll", "libquenda_dll.so"));
  svc::FrmService::Hooks hooks;
  hooks.converters = &libs;
  hooks.endProcess = [] {};
  {
    svc::FrmService window(hooks);
    ASSERT_EQ(engine::programEngine(), &window.commEngine());
    window.MSComm1().setCommPort(5);
    window.MSComm1().setSettings("38400,N,8,1");
    window.MSComm1().setInputMode(svc::MSComm::InputModeBinary);

    engine::CommEngine& eng = window.commEngine();
    engine::MachineState& st = svc::machineState();
    window.setComOpen(true);
    ASSERT_TRUE(window.getComOpen());
    st.Online = 1;
    st.MachineType = 0;
    eng.req().MaySend = 1;
    window.Timer2().setEnabled(true);
    window.Timer3().setEnabled(true);

    // Virtual time moves in 1 ms steps; the controller answers on its own
    // thread in real time, so while a telegram is out the step waits (bounded)
    // until the whole status answer can be read.
    auto step = [&] {
      clock.advance(std::chrono::milliseconds(1));
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (eng.req().TelegramSent && window.MSComm1().inBufferCount() < 9 &&
             std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
    for (int i = 0; i < 3000 && !st.NormalMode; ++i) step();
    EXPECT_TRUE(st.NormalMode);
    EXPECT_EQ(st.StatusByte[1], 0x11);
    EXPECT_EQ(eng.req().CommFailed, 0);
    EXPECT_TRUE(window.sbrStatus().text("StatB2").endsWith("22"));
    EXPECT_EQ(window.sbrStatus().text("StatB4"), "Cmd:0");
    ASSERT_FALSE(controller.requests().empty());
    EXPECT_EQ(testsupport::hex(controller.requests()[0].raw), "AA 01 01 53");

    // The pacing timer brings the next poll 500 ms after the answer.
    const size_t polls = controller.requests().size();
    for (int i = 0; i < 600; ++i) step();
    EXPECT_GT(controller.requests().size(), polls);
    window.Timer3().setEnabled(false);
    window.setComOpen(false);
  }
  controller.stop();
  svc::setProgramClock(nullptr);
  ::unsetenv("TX_COM5");
}

TEST(MainWindowEngine, JobWaitInTheEventLoopEndsOnItsGuardWhenTheCycleStands) {
  svc::resetState();
  engine::ConverterLibraries libs("/nonexistent/a.so", "/nonexistent/b.so");
  svc::FrmService::Hooks hooks;
  hooks.converters = &libs;
  hooks.endProcess = [] {};
  svc::FrmService window(hooks);
  engine::CommEngine& eng = window.commEngine();
  engine::JobWaitOptions options;
  options.guard = std::chrono::milliseconds(100);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(engine::runJob(eng, eng.req().ReadDone, {7, 8}, options), engine::JobWaitResult::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(eng.req().StatusPollOff);
}

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
