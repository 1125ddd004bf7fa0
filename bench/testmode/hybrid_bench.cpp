// The hybrid test window against the simulated hybrid controller (node 128)
// on a pseudo-terminal, with the real main window, engine and serial
// component on the offscreen platform: the time from a switch click to the
// confirmed write of the output object. The sequence is ten exchanges (request
// and fetch or confirm of three reads and two writes) spread over three walks
// of the slots; the counter `ratio_to_pacing` sets it against 10 x 30 ms.
// The ball valve is switched: its frame selects no value, so nothing else
// is read meanwhile.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "classic_controller.h"
#include "app/frm_service.h"
#include "base/program_state.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "offscreen_app.h"
#include "app/online_binding.h"
#include "pty_pair.h"
#include "testmode/tester_window.h"

namespace {

void runFor(std::chrono::milliseconds ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void BM_HybridSwitchClickToConfirmedOutput(benchmark::State& state) {
  offscreenApp("hybrid_bench");
  testsupport::PtyPair pty;
  sim::ClassicController controller{pty};
  engine::ConverterLibraries libs{"/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so"};
  controller.setNodeTable({{128, 2, 0, 19}});
  controller.setMemory(128, 49, {0x00, 0x00});
  controller.setMemory(128, 0, {0x00, 0x08});
  controller.start();
  ::setenv("TX_COM5", pty.slavePath().c_str(), 1);
  svc::resetState();
  testmode::registerHybridTester();
  svc::FrmService::Hooks hooks;
  hooks.converters = &libs;
  hooks.endProcess = [] {};
  auto window = std::make_unique<svc::FrmService>(hooks);
  auto binding = svc::bindOnline(*window, libs);
  window->MSComm1().setCommPort(5);
  window->MSComm1().setSettings("38400,N,8,1");
  window->MSComm1().setInputMode(svc::MSComm::InputModeBinary);
  window->show();
  if (window->VScroll()) window->VScroll()->setValue(1);
  svc::machineState().ControllerFamily = 1;
  window->DisplayComputer_Click();
  runFor(std::chrono::milliseconds(300));
  window->menuItem(QStringLiteral("mnuHybridTestermode"))->trigger();
  auto* w = qobject_cast<testmode::TesterWindow*>(
      svc::WindowRegistry::instance().existing(svc::WindowId::HybridTestermode));
  auto idle = [&] { return w && w->FrameAntrieb(2)->isEnabled() && engine::programEngine()->req().TestCommand == 0; };
  for (int i = 0; i < 300 && !idle(); ++i) runFor(std::chrono::milliseconds(10));
  if (!idle()) {
    state.SkipWithError("the hybrid test window did not finish its start command");
  } else {
    bool on = true;
    double total = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      (on ? w->OptionEin(3) : w->OptionAus(3))->click();
      const uint8_t wanted = on ? 0x04 : 0x00;
      while (!(idle() && controller.memory(128, 0x803A, 2)[1] == wanted)) {
        QEventLoop loop;
        loop.processEvents(QEventLoop::WaitForMoreEvents);
      }
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      state.SetIterationTime(s);
      total += s;
      on = !on;
    }
    state.counters["ratio_to_pacing"] = total / double(state.iterations()) / 0.300;
  }
  svc::WindowRegistry::instance().closeAndForgetWindows();
  binding.reset();
  window.reset();
  controller.stop();
  ::unsetenv("TX_COM5");
}
BENCHMARK(BM_HybridSwitchClickToConfirmedOutput)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
