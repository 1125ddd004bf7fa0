// A grid fill runs after every read, write and file load and at every F12;
// the largest one, the hybrid-module head CPU with 266 rows in supervisor
// mode, must stay far below what a user notices (target: well under 100 ms).
// An entry rewrites only its own cells and the checksum row.
#include "parameters/parameter_grid.h"
#ifdef TX_HAVE_EDITOR_WINDOW
#include "parameters/parameter_editor_window.h"

#include <QApplication>
#endif

#include <benchmark/benchmark.h>

#include <memory>

using namespace parameters;

namespace {

struct Rig {
  Rig() : data(std::make_unique<ParameterData>()) {
    ctx.selectedModule = 0;
    ctx.supervisorMode = true;
    auto rows = data->moduleTable.module(0);
    for (int r = 0; r < 264; ++r) {
      ParameterRow& p = rows[std::size_t(r)];
      p.name = QStringLiteral("Parameter %1").arg(r);
      p.description = QStringLiteral("Beschreibung des Parameters %1").arg(r);
      p.type = std::uint8_t(r % 5 == 3 ? kUInt : kUChar);
      p.factor = QStringLiteral("0,1");
      p.max = 60000;
      p.access = 1;
      p.flags = 1;
      p.unit = QStringLiteral("s");
      data->ParameterImage.at(0, r) = std::uint8_t(r);
    }
    grid = std::make_unique<ParameterGrid>(
        EditorKind::HybridModule, *data, [](int g, int n) { return QStringLiteral("%1/%2").arg(g).arg(n); },
        [this] { return ctx; });
    data->grid.GridFullView = true;
    grid->setUpWindow(true);
  }
  std::unique_ptr<ParameterData> data;
  EditorContext ctx;
  std::unique_ptr<ParameterGrid> grid;
};

void BM_FullFill266Rows(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    rig.grid->fillGrid();
    benchmark::DoNotOptimize(rig.grid->sheet().cells.data());
  }
  state.counters["rows"] = rig.grid->sheet().rowCount();
}
BENCHMARK(BM_FullFill266Rows)->Unit(benchmark::kMicrosecond);

void BM_EntryTakeOver(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    rig.grid->keyDown(kKey0 + 4, false);
    rig.grid->keyDown(kKey0 + 2, false);
    rig.grid->arrowMove(1);
    rig.grid->arrowMove(-1);
    benchmark::DoNotOptimize(rig.data->ParameterImage.at(0, 263));
  }
}
BENCHMARK(BM_EntryTakeOver)->Unit(benchmark::kMicrosecond);

#ifdef TX_HAVE_EDITOR_WINDOW
// The same fill shown in the window: every cell of the table redrawn.
void BM_WindowFill266Rows(benchmark::State& state) {
  Rig rig;
  ParameterEditorWindow window(EditorKind::HybridModule, *rig.data,
                               [](int g, int n) { return QStringLiteral("%1/%2").arg(g).arg(n); },
                               [&rig] { return rig.ctx; });
  window.show();
  window.setUpWindow(true);
  for (auto _ : state) {
    window.grid().fillGrid();
    window.refresh();
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_WindowFill266Rows)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef TX_HAVE_EDITOR_WINDOW
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
#endif
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
