// The program's load while the settings window searches the ports and while
// the safety-sensor window waits for records: the real main window on the
// offscreen platform, measured in real time.
//   - search: sixteen silent pseudo-terminals, every probe ended by the
//     answer watchdog (500 ms); reported are the search's duration and the
//     user-interface thread's CPU share meanwhile;
//   - safety: the window open on a silent line and on the simulated controller
//     answering every request at once (records per second).
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "classic_controller.h"
#include "app/frm_einstellung.h"
#include "diagnosis/frm_safety.h"
#include "app/frm_service.h"
#include "base/program_state.h"
#include "core/window_registry.h"
#include "engine/converter_libraries.h"
#include "app/online_binding.h"
#include "pty_pair.h"
#include "offscreen_app.h"
#include "program_window.h"
#include "cpu_time.h"

namespace {

QApplication& app() { return offscreenApp("settings_bench"); }

void runFor(std::chrono::milliseconds ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

struct Program {
  engine::ConverterLibraries libs{"/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so"};
  std::vector<std::unique_ptr<testsupport::PtyPair>> lines;
  std::unique_ptr<svc::FrmService> window;
  std::unique_ptr<svc::OnlineBinding> binding;

  // Ports 1..16 on silent lines; `device` (when given) replaces port 16.
  explicit Program(const std::string& device = {}) {
    app();
    for (int p = 1; p <= 16; ++p) {
      lines.push_back(std::make_unique<testsupport::PtyPair>());
      const std::string path = (p == 16 && !device.empty()) ? device : lines.back()->slavePath();
      ::setenv(("TX_COM" + std::to_string(p)).c_str(), path.c_str(), 1);
    }
    svc::resetState();
    startProgramWindow(window, binding, libs, 16);
    runFor(std::chrono::milliseconds(300));
  }
  ~Program() {
    window->Timer3().setEnabled(false);
    svc::WindowRegistry::instance().closeAndForgetWindows();
    binding.reset();
    window.reset();
    for (int p = 1; p <= 16; ++p) ::unsetenv(("TX_COM" + std::to_string(p)).c_str());
  }
};

void BM_PortSearchOverSixteenSilentPorts(benchmark::State& state) {
  Program p;
  p.window->menuClick(QStringLiteral("mnuParaSeriell"));
  auto* w = qobject_cast<svc::FrmEinstellung*>(svc::WindowRegistry::instance().existing(svc::WindowId::frmEinstellung));
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    w->autosearch_Click();
    const auto start = std::chrono::steady_clock::now();
    const double c0 = threadCpuSeconds();
    w->ok_Click();
    cpu += threadCpuSeconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["cpu_percent"] = 100.0 * cpu / wall;
  state.counters["search_s"] = wall / double(state.iterations());
}
BENCHMARK(BM_PortSearchOverSixteenSilentPorts)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void safety(benchmark::State& state, bool answering) {
  testsupport::PtyPair line;
  sim::ClassicController module(line);
  module.setSafetyRecord({0x01, 0x47, 0x10, 0x20, 0x30});
  if (answering) module.start();
  Program p(line.slavePath());
  p.window->menuClick(QStringLiteral("mnusafety"));
  auto* w = qobject_cast<svc::FrmSafety*>(svc::WindowRegistry::instance().existing(svc::WindowId::frmSafety));
  runFor(std::chrono::milliseconds(300));
  const uint64_t records0 = w->monitor().answers();
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double c0 = threadCpuSeconds();
    runFor(std::chrono::seconds(1));
    cpu += threadCpuSeconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["cpu_percent"] = 100.0 * cpu / wall;
  state.counters["records_per_s"] = double(w->monitor().answers() - records0) / wall;
  w->close();
  module.stop();
}

void BM_SafetyWindowSilentModule(benchmark::State& state) { safety(state, false); }
BENCHMARK(BM_SafetyWindowSilentModule)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SafetyWindowAnsweringModule(benchmark::State& state) { safety(state, true); }
BENCHMARK(BM_SafetyWindowAnsweringModule)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
