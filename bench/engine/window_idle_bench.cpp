// CPU cost of the program while it has nothing to do: the real main window
// (its timers, the communication cycle, MSComm1 and the event loop) shown on
// the offscreen platform, measured over whole seconds of real time.
//   - offline: started, nothing connected;
//   - online: connected through the computer picture to the simulated classic
//     controller on a pseudo-terminal, the status poll every 500 ms.
//   - online with the bus monitor window open, not acquiring.
// Reported: the user-interface thread's CPU time as a share of one core
// ("cpu_percent"; the simulator's own thread is not counted), the times per
// second it woke from a sleep, the cycle runs per second and, online, the
// status polls answered.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "classic_controller.h"
#include "app/frm_service.h"
#include "base/program_state.h"
#include "engine/converter_libraries.h"
#include "app/online_binding.h"
#include "busmonitor/bus_spy_window.h"
#include "core/window_registry.h"
#include "pty_pair.h"
#include "offscreen_app.h"
#include "program_window.h"
#include "cpu_time.h"

namespace {

QApplication& app() { return offscreenApp("window_idle_bench"); }

struct Program {
  engine::ConverterLibraries libs{"/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so"};
  std::unique_ptr<svc::FrmService> window;
  std::unique_ptr<svc::OnlineBinding> binding;

  explicit Program(const std::string& device) {
    app();
    ::setenv("TX_COM5", device.c_str(), 1);
    svc::resetState();
    busmon::registerBusSpyWindow();
    startProgramWindow(window, binding, libs, 5);
    settle();
  }
  ~Program() {
    if (svc::machineState().Online) window->DisplayComputer_Click();
    window->Timer3().setEnabled(false);
    svc::WindowRegistry::instance().closeAndForgetWindows();
    binding.reset();
    window.reset();
    ::unsetenv("TX_COM5");
  }
  static void runFor(std::chrono::milliseconds ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  }
  // Lets the first paint and the start of the timers pass.
  static void settle() { runFor(std::chrono::milliseconds(300)); }
};

void measure(benchmark::State& state, Program& p) {
  ThreadSpans spans;
  const uint64_t runs0 = p.window->commEngine().runCount();
  for (auto _ : state) spans.add([] { Program::runFor(std::chrono::seconds(1)); });
  state.counters["cpu_percent"] = spans.cpuPercent();
  state.counters["wakeups_per_s"] = spans.wakeupsPerSecond();
  state.counters["cycle_runs_per_s"] = double(p.window->commEngine().runCount() - runs0) / spans.wall;
}

// One program for both measurements, as one process holds one main window:
// offline first, then connected.
struct Bench {
  testsupport::PtyPair pty;
  sim::ClassicController controller{pty};
  std::unique_ptr<Program> program;
  Bench() {
    controller.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    controller.setBusConfiguration(3, {{0x0F, 0x21}, {0x02, 0x13}, {0x08, 0x15}}, 1, 0x00);
    controller.setLineBaud(38400);
    controller.start();
    program = std::make_unique<Program>(pty.slavePath());
  }
  ~Bench() {
    program.reset();
    controller.stop();
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void BM_ProgramOfflineIdle(benchmark::State& state) {
  Program& p = *bench().program;
  measure(state, p);
  state.counters["online"] = svc::machineState().Online;
}
BENCHMARK(BM_ProgramOfflineIdle)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProgramOnlineIdle(benchmark::State& state) {
  Bench& b = bench();
  Program& p = *b.program;
  if (!svc::machineState().Online) p.window->DisplayComputer_Click();
  Program::settle();
  const size_t polls0 = b.controller.requests().size();
  measure(state, p);
  state.counters["online"] = svc::machineState().Online;
  state.counters["comm_failed"] = p.window->commEngine().req().CommFailed;
  state.counters["status_polls_per_s"] = double(b.controller.requests().size() - polls0) / double(state.iterations());
}
BENCHMARK(BM_ProgramOnlineIdle)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bus monitor window open and set up, not acquiring: the status poll
// goes on behind it.
void BM_ProgramOnlineBusMonitorOpen(benchmark::State& state) {
  Bench& b = bench();
  Program& p = *b.program;
  if (!svc::machineState().Online) p.window->DisplayComputer_Click();
  p.window->menuClick(QStringLiteral("mnuBusmon"));
  auto* spy = qobject_cast<busmon::BusSpyWindow*>(svc::WindowRegistry::instance().existing(svc::WindowId::BusSpy));
  Program::settle();
  if (!spy || !spy->isVisible() || !spy->monitor().WindowSetUp) {
    state.SkipWithError("the bus monitor window did not open");
    return;
  }
  const size_t polls0 = b.controller.requests().size();
  measure(state, p);
  state.counters["online"] = svc::machineState().Online;
  state.counters["status_polls_per_s"] = double(b.controller.requests().size() - polls0) / double(state.iterations());
  spy->close();
  Program::settle();
}
BENCHMARK(BM_ProgramOnlineBusMonitorOpen)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
