// The slideshow of the machine pictures: one step every 2 s reads two to four
// picture files (nothing is cached) and composes the display. The step's CPU
// time divided by the 2 s period is the share of one core it takes.
#include <benchmark/benchmark.h>

#include <QColor>

#include "core/machine_pictures.h"
#include "cpu_time.h"
#include "offscreen_app.h"

namespace {

void BM_SlideshowStep(benchmark::State& state) {
  offscreenApp("pictures_bench");
  svc::Slideshow show;
  show.setFolder(QStringLiteral(TX_STAGED_ROOT "/Grafik/Maschinen/"));
  const QSize display(338, 230);  // the main window's display on the reference screen
  double cpu = 0;
  for (auto _ : state) {
    const double before = threadCpuSeconds();
    show.step(-1, false);
    const QImage shown = svc::composeMachineDisplay(display, QColor(240, 240, 240), show.picture(), show.mask());
    // The settings window's display takes the same composition.
    const QImage settings = svc::composeMachineDisplay(show.picture().size(), QColor(240, 240, 240), show.picture(), show.mask());
    benchmark::DoNotOptimize(shown.constBits());
    benchmark::DoNotOptimize(settings.constBits());
    cpu += threadCpuSeconds() - before;
  }
  const double perStep = cpu / double(state.iterations());
  state.counters["cpu_ms_per_step"] = perStep * 1e3;
  state.counters["core_percent_at_2s"] = perStep / 2.0 * 100.0;
}
BENCHMARK(BM_SlideshowStep)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
