// CPU cost of an open bus view while the machine idles: the 1 ms cycle runs
// in a Qt event loop against the simulated controller on a pseudo-terminal,
// as the program runs it, once without a view and once with the classic view
// refreshing (its bus list holding a module type without a table row, which
// ends every pass early). Reported: the thread's CPU share of one core.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>

#include "classic_controller.h"
#include "cpu_time.h"
#include "diagnosis/bus_view.h"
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

struct Host : diagnosis::BusViewHost {
  QString text(int g, int n) override { return QStringLiteral("M%1.%2").arg(g).arg(n); }
};

struct Setup {
  testsupport::PtyPair pty;
  testsupport::TtyLine line{pty.slavePath(), 1};
  engine::MachineState st;
  engine::ConverterLibraries libs{"/nonexistent/a.so", "/nonexistent/b.so"};
  engine::PortRouter router{line, libs, st};
  engine::CommEngine eng{router, libs, st, steadyMs};
  sim::ClassicController sim{pty};
  Host host;

  Setup() {
    router.setComOpen(true);
    st.Online = 1;
    st.MachineType = 0;
    eng.req().MaySend = 1;
    eng.setPacingEnabled(true);
    sim.setStatus({0, 1, 0x04, 0, 0});
    sim.start();
    // Head CPU, drive module, a type without a row, clean module 1.
    st.SlotModuleType[0] = 15, st.SlotModuleType[1] = 1, st.SlotModuleType[2] = 14, st.SlotModuleType[3] = 2;
  }
  ~Setup() { sim.stop(); }
};

void idleSecond(benchmark::State& state, bool withView) {
  static int argc = 1;
  static char name[] = "busview_idle_bench";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QApplication(argc, argv);
  Setup s;
  QTimer timer3;
  timer3.setTimerType(Qt::PreciseTimer);
  timer3.setInterval(1);
  QObject::connect(&timer3, &QTimer::timeout, [&] { s.eng.tick(); });
  timer3.start();
  diagnosis::BusView view(diagnosis::BusViewKind::Classic, s.eng, s.host, &s.libs);
  // The window's refresh: one look, the next when the view asks for it.
  QTimer looks;
  looks.setSingleShot(true);
  QObject::connect(&looks, &QTimer::timeout, [&] {
    const int ms = view.service();
    if (ms >= 0) looks.start(ms);
  });
  if (withView) {
    view.activate();
    looks.start(0);
  }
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
  state.counters["passes"] = double(view.passes);
}

void BM_IdleWithoutView(benchmark::State& state) { idleSecond(state, false); }
BENCHMARK(BM_IdleWithoutView)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleWithClassicView(benchmark::State& state) { idleSecond(state, true); }
BENCHMARK(BM_IdleWithClassicView)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
