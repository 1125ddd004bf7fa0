// CPU cost of the communication cycle while online and idle: the 1 ms cycle
// runs in real time and polls the status every 500 ms from the simulated
// controller on a pseudo-terminal. Reported: the cycle thread's CPU time as a
// share of one core ("cpu_percent"), and the cost of a single idle run.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <thread>

#include "cpu_time.h"
#include "classic_controller.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/port_router.h"
#include "pty_pair.h"
#include "tty_line.h"

namespace {

uint32_t steadyMs() {
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

struct Setup {
  testsupport::PtyPair pty;
  testsupport::TtyLine line{pty.slavePath(), 1};
  engine::MachineState st;
  engine::ConverterLibraries libs{"/nonexistent/a.so", "/nonexistent/b.so"};
  engine::PortRouter router{line, libs, st};
  engine::CommEngine eng{router, libs, st, steadyMs};
  sim::ClassicController sim{pty};

  Setup() {
    router.setComOpen(true);
    st.Online = 1;
    st.MachineType = 0;
    eng.req().MaySend = 1;
    eng.setPacingEnabled(true);
    sim.setStatus({0, 1, 0, 0, 0});
    sim.start();
  }
  ~Setup() { sim.stop(); }
};

// Runs `body` every millisecond for one second per iteration and reports the
// calling thread's CPU share.
template <typename Body>
void perMillisecond(benchmark::State& state, Body body) {
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double c0 = threadCpuSeconds();
    auto next = start;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
      body();
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
    }
    cpu += threadCpuSeconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["cpu_percent"] = 100.0 * cpu / wall;
}

// The 1 ms wake-up alone, without the cycle: the share that any 1 ms timer
// costs on this machine, to be subtracted from the figure below.
void BM_WakeupOnlySecond(benchmark::State& state) {
  perMillisecond(state, [] {});
}
BENCHMARK(BM_WakeupOnlySecond)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OnlineIdleSecond(benchmark::State& state) {
  Setup s;
  perMillisecond(state, [&] { s.eng.tick(); });
  state.counters["status_polls"] = double(s.sim.requests().size());
  state.counters["comm_failed"] = s.eng.req().CommFailed;
}
BENCHMARK(BM_OnlineIdleSecond)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// As the program runs it: a 1 ms Qt timer (Timer3) in the event loop drives
// the cycle; the figure includes the event loop's own wake-ups.
void BM_OnlineIdleSecondInEventLoop(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "engine_idle_bench";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  Setup s;
  QTimer timer3;
  timer3.setTimerType(Qt::PreciseTimer);
  timer3.setInterval(1);
  QObject::connect(&timer3, &QTimer::timeout, [&] { s.eng.tick(); });
  timer3.start();
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    const auto start = std::chrono::steady_clock::now();
    const double c0 = threadCpuSeconds();
    loop.exec();
    cpu += threadCpuSeconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["cpu_percent"] = 100.0 * cpu / wall;
  state.counters["status_polls"] = double(s.sim.requests().size());
}
BENCHMARK(BM_OnlineIdleSecondInEventLoop)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleRun(benchmark::State& state) {
  Setup s;
  s.sim.stop();
  s.eng.req().StatusPollOff = true;
  s.eng.req().MaySend = 0;
  for (auto _ : state) s.eng.tick();
}
BENCHMARK(BM_IdleRun);

}  // namespace

BENCHMARK_MAIN();
