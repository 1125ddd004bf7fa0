// The classic test window against the simulated classic controller (its
// answers paced at 38400 baud) on a pseudo-terminal, with the real main
// window, engine and serial component on the offscreen platform:
//   - the program online and idle, without and with the test window open
//     (nothing selected): the user-interface thread's CPU share of one core;
//   - one round of the 75-slot walk with nothing selected;
//   - one selected value: answers shown per second, the user-interface
//     thread's CPU share, its wake-ups per second and per telegram, and the
//     CPU time of one value from its request to the grid;
//   - the same for the Mervo test window (the machine taken for a Q12N at
//     node 1, whose compact path the simulator answers): reads per second.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QTableWidget>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "classic_controller.h"
#include "app/frm_service.h"
#include "base/program_state.h"
#include "core/window_registry.h"
#include "cpu_time.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "offscreen_app.h"
#include "program_window.h"
#include "app/online_binding.h"
#include "pty_pair.h"
#include "testmode/tester_window.h"

namespace {

QApplication& app() { return offscreenApp("tester_bench"); }

void runFor(std::chrono::milliseconds ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

struct Bench {
  testsupport::PtyPair pty;
  sim::ClassicController controller{pty};
  engine::ConverterLibraries libs{"/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so"};
  std::unique_ptr<svc::FrmService> window;
  std::unique_ptr<svc::OnlineBinding> binding;
  testmode::TesterWindow* tester = nullptr;

  Bench() {
    app();
    controller.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    controller.setBusConfiguration(3, {{0x0F, 0x21}, {0x21, 0x13}, {0x08, 0x15}}, 1, 0x00);
    // Every answer takes its time on a 38400 baud line, as on the machine.
    controller.setLineBaud(38400);
    controller.start();
    ::setenv("TX_COM5", pty.slavePath().c_str(), 1);
    svc::resetState();
    testmode::registerClassicTester();
    testmode::registerModeWordTesters();
    startProgramWindow(window, binding, libs, 5);
    runFor(std::chrono::milliseconds(300));
    window->DisplayComputer_Click();
    runFor(std::chrono::milliseconds(300));
  }
  void openTester() {
    if (tester) return;
    window->menuItem(QStringLiteral("mnuTestermode"))->trigger();
    tester = qobject_cast<testmode::TesterWindow*>(svc::WindowRegistry::instance().existing(svc::WindowId::frmtesting));
    runFor(std::chrono::milliseconds(300));
  }
  ~Bench() {
    window->Timer3().setEnabled(false);
    svc::WindowRegistry::instance().closeAndForgetWindows();
    binding.reset();
    window.reset();
    controller.stop();
    ::unsetenv("TX_COM5");
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void measureCpu(benchmark::State& state) {
  ThreadSpans spans;
  for (auto _ : state) spans.add([] { runFor(std::chrono::seconds(1)); });
  state.counters["cpu_percent"] = spans.cpuPercent();
  state.counters["wakeups_per_s"] = spans.wakeupsPerSecond();
  state.counters["online"] = svc::machineState().Online;
}

// Seconds of one selected value being polled: values shown per second, CPU
// share, wake-ups per second and per telegram on the line, CPU time per
// value, runs of the cycle per telegram.
void measurePolling(benchmark::State& state, Bench& b, uint8_t valueCommand) {
  size_t values = 0, telegrams = 0;
  ThreadSpans spans;
  const uint64_t runs0 = engine::programEngine()->runCount();
  for (auto _ : state) {
    const size_t n0 = b.controller.requests().size();
    spans.add([] { runFor(std::chrono::seconds(1)); });
    const auto all = b.controller.requests();
    telegrams += all.size() - n0;
    for (size_t i = n0; i < all.size(); ++i)
      if (all[i].command() == valueCommand) ++values;
  }
  state.counters["values_per_s"] = double(values) / spans.wall;
  state.counters["cpu_percent"] = spans.cpuPercent();
  state.counters["wakeups_per_s"] = spans.wakeupsPerSecond();
  state.counters["wakeups_per_telegram"] = telegrams ? double(spans.wakeups) / double(telegrams) : 0.0;
  state.counters["cpu_us_per_value"] = values ? 1e6 * spans.cpu / double(values) : 0.0;
  state.counters["cycle_runs_per_telegram"] =
      telegrams ? double(engine::programEngine()->runCount() - runs0) / double(telegrams) : 0.0;
}

void BM_ProgramOnlineIdle(benchmark::State& state) {
  bench();
  measureCpu(state);
}
BENCHMARK(BM_ProgramOnlineIdle)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TesterOpenNothingSelected(benchmark::State& state) {
  Bench& b = bench();
  b.openTester();
  measureCpu(state);
  state.counters["tester_visible"] = b.tester && b.tester->isVisible();
}
BENCHMARK(BM_TesterOpenNothingSelected)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RoundOfUnselectedSlots(benchmark::State& state) {
  Bench& b = bench();
  b.openTester();
  for (auto _ : state)
    for (int i = 0; i < testmode::kSlotsPerRound; ++i) b.tester->loop().pass();
}
BENCHMARK(BM_RoundOfUnselectedSlots)->Unit(benchmark::kMicrosecond);

void BM_OneSelectedValueRefresh(benchmark::State& state) {
  Bench& b = bench();
  b.openTester();
  emit b.tester->Messwerttabelle(0)->cellPressed(2, 0);
  runFor(std::chrono::milliseconds(200));
  measurePolling(state, b, 151);
  // The value stays selected for nothing else: the next benchmark starts
  // from the window as the user left it.
  emit b.tester->Messwerttabelle(0)->cellPressed(2, 0);
  runFor(std::chrono::milliseconds(200));
}
BENCHMARK(BM_OneSelectedValueRefresh)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MervoOneSelectedValueRefresh(benchmark::State& state) {
  Bench& b = bench();
  if (b.tester) {
    b.tester->close();
    runFor(std::chrono::milliseconds(500));
  }
  engine::MachineState& s = svc::machineState();
  s.ControllerFamily = 3;
  s.MachineType = 31;
  s.MachineName = QStringLiteral("Q12N");
  s.CompactProtocol = true;
  s.ControllerNode = 1;
  b.controller.setMemory(1, 129, {245, 0});
  b.window->menuItem(QStringLiteral("mnuTestermode"))->trigger();
  auto* mervo =
      qobject_cast<testmode::TesterWindow*>(svc::WindowRegistry::instance().existing(svc::WindowId::MervoTestermode));
  runFor(std::chrono::milliseconds(300));
  if (!mervo) {
    state.SkipWithError("the Mervo test window did not open");
    return;
  }
  emit mervo->Messwerttabelle(0)->cellPressed(2, 0);
  runFor(std::chrono::milliseconds(200));
  measurePolling(state, b, 8);
  state.counters["pacing_ms"] = engine::programEngine()->pacing().interval();
}
BENCHMARK(BM_MervoOneSelectedValueRefresh)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
