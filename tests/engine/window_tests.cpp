// The engine behind the main window: Timer3 runs the cycle, the port methods
// reach MSComm1, the status bar shows the status answer.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <thread>

#include "classic_controller.h"
#include "base/clock.h"
#include "app/frm_service.h"
#include "base/program_state.h"
#include "engine/converter_libraries.h"
#include "engine/job_wait.h"
#include "app/status_panels.h"
#include "going_online_rig.h"
#include "pty_pair.h"

TEST(MainWindowEngine, StatusPollThroughTheWindowTimersAndMSComm1) {
  svc::ManualClock clock;
  {
    testsupport::MainWindowOnLine rig{5, testsupport::stubConverters()};
    sim::ClassicController& controller = rig.controller();
    controller.setStatus({0x00, 0x11, 0x22, 0x33, 0x44});
    svc::setProgramClock(&clock);
    svc::resetState();
    svc::FrmService& window = rig.start(testsupport::MainWindowOnLine::Binding::None);
    ASSERT_EQ(engine::programEngine(), &window.commEngine());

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
  svc::setProgramClock(nullptr);
}

// The main window on a virtual clock with MSComm1 on a pseudo-terminal and
// the simulated controller answering on its own thread.
struct VirtualTimeWindow {
  svc::ManualClock clock;
  testsupport::MainWindowOnLine rig{5, {"/nonexistent/a.so", "/nonexistent/b.so"}};
  testsupport::PtyPair& pty = rig.line.pty;
  sim::ClassicController& controller = rig.controller();
  svc::FrmService* window = nullptr;

  VirtualTimeWindow() {
    controller.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    svc::setProgramClock(&clock);
    svc::resetState();
    window = &rig.start(testsupport::MainWindowOnLine::Binding::None);
    // As the start-up leaves it.
    window->Timer3().setInterval(1);
    window->Timer3().setEnabled(true);
  }
  ~VirtualTimeWindow() {
    window->Timer3().setEnabled(false);
    window->setComOpen(false);
    rig.closeWindow();
    controller.stop();
    svc::setProgramClock(nullptr);
  }
  engine::CommEngine& eng() { return window->commEngine(); }
  // What going online leaves behind (identification skipped).
  void online() {
    window->setComOpen(true);
    svc::machineState().Online = 1;
    svc::machineState().MachineType = 0;
    eng().req().LostMessagePending = true;
    eng().req().MaySend = 1;
    window->Timer2().setEnabled(true);
  }
  // One virtual millisecond; while a telegram is out, waits (bounded, real
  // time) until the controller's whole answer can be read.
  void step() {
    clock.advance(std::chrono::milliseconds(1));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (eng().req().TelegramSent && window->MSComm1().portOpen() && window->MSComm1().inBufferCount() >= 0 &&
           window->MSComm1().inBufferCount() < 9 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  void run(int ms) {
    for (int i = 0; i < ms; ++i) step();
  }
};

TEST(MainWindowEngine, CycleRunsOnlyWhenThereIsSomethingToDo) {
  VirtualTimeWindow w;
  // Offline nothing is polled: a few runs a second keep the display fresh.
  uint64_t runs = w.eng().runCount();
  w.run(1000);
  EXPECT_LE(w.eng().runCount() - runs, 12u);
  EXPECT_GE(w.eng().runCount() - runs, 5u);
  EXPECT_EQ(w.window->Timer3().interval(), 1) << "Timer3 keeps its interval; it only holds ticks back";

  // Online and idle: the status poll every 500 ms, each answer taken in the
  // millisecond after it could be read.
  w.online();
  w.run(100);
  ASSERT_TRUE(svc::machineState().NormalMode);
  const size_t polls = w.controller.requests().size();
  runs = w.eng().runCount();
  w.run(2000);
  EXPECT_GE(w.controller.requests().size() - polls, 4u);
  EXPECT_LE(w.controller.requests().size() - polls, 5u);
  EXPECT_LE(w.eng().runCount() - runs, 80u);
  EXPECT_EQ(w.eng().req().CommFailed, 0);
  EXPECT_EQ(w.eng().req().FailureCount, 0);

  // A job a window sets goes out at once when sending is allowed.
  w.eng().req().StatusPollOff = true;
  w.run(600);
  ASSERT_EQ(w.eng().req().MaySend, 1);
  const size_t before = w.controller.requests().size();
  w.eng().req().JobCode = 1;
  // The window goes back to the event loop, which is about to sleep.
  emit QAbstractEventDispatcher::instance()->aboutToBlock();
  w.run(2);
  EXPECT_EQ(w.controller.requests().size(), before + 1);
}

TEST(MainWindowEngine, EventsRunTheCycleInTheirOwnMillisecond) {
  // The pacing tick sends in its own millisecond, not one tick of Timer3
  // later; an answer is taken in the millisecond it could be read (virtual
  // time stands still while the controller answers in real time).
  VirtualTimeWindow w;
  w.online();
  w.run(100);
  ASSERT_TRUE(svc::machineState().NormalMode);
  struct Exchange {
    long long sent = -1, taken = -1;
  };
  std::vector<Exchange> exchanges;
  uint64_t sends = w.eng().sendCount();
  bool blink = w.eng().blink();
  QObject::connect(w.window, &svc::FrmService::cycleRan, [&] {
    const long long now = w.clock.now().count();
    if (w.eng().sendCount() != sends) {
      sends = w.eng().sendCount();
      exchanges.push_back({now, -1});
    }
    if (w.eng().blink() != blink) {
      blink = w.eng().blink();
      if (!exchanges.empty()) exchanges.back().taken = now;
    }
  });
  w.run(2100);
  ASSERT_GE(exchanges.size(), 4u);
  for (size_t i = 0; i + 1 < exchanges.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_GE(exchanges[i].taken, 0);
    EXPECT_EQ(exchanges[i].taken, exchanges[i].sent);
    EXPECT_EQ(exchanges[i + 1].sent - exchanges[i].taken, 500) << "the pacing step after the answer, to the millisecond";
  }
  EXPECT_EQ(w.eng().req().CommFailed, 0);
}

TEST(MainWindowEngine, HangUpUnderTheWindowLosesTheConnectionAndTheCycleGoesQuiet) {
  VirtualTimeWindow w;
  w.online();
  w.run(100);
  ASSERT_TRUE(svc::machineState().NormalMode);
  // The controller's thread lets go of its side first, so the hang-up reaches
  // the line at once.
  w.controller.stop();
  w.pty.closeMaster();
  // Woken by the port's failure, not by a watchdog.
  for (int i = 0; i < 5 && w.eng().req().CommFailed == 0; ++i) {
    (void)w.window->MSComm1().inBufferCount();  // the event loop's read notification
    w.step();
  }
  ASSERT_EQ(w.eng().req().CommFailed, 1);
  EXPECT_EQ(w.eng().req().CommError, engine::kErrPort);
  // The loss message and the layout after it are over; the next run shows
  // the lost connection in the label.
  w.run(2);
  EXPECT_EQ(svc::machineState().Online, 0);
  EXPECT_FALSE(w.window->getComOpen());
  EXPECT_EQ(w.window->Label_on_offline()->palette().color(QPalette::WindowText), QColor(255, 144, 128));
  EXPECT_TRUE(w.window->VScroll()->isEnabled());
  const uint64_t sent = w.eng().sendCount();
  const uint64_t runs = w.eng().runCount();
  w.run(1000);
  EXPECT_LE(w.eng().runCount() - runs, 12u) << "no spinning after the loss";
  EXPECT_EQ(w.eng().sendCount(), sent);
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
