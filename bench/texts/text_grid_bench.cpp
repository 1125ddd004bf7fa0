// Run offscreen: QT_QPA_PLATFORM=offscreen build/default/bench/texts/text_grid_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "base/program_state.h"
#include "platform/install_paths.h"
#include "texts/text_windows.h"

namespace {

// Creates the missing parent folders first, since QFile::open makes the file but not its
// directories; an existing file is truncated and rewritten.
void put(const QString& windowsPath, const QByteArray& bytes) {
  const QString path = svc::localPath(windowsPath);
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

void BM_LoadAndColour513Rows(benchmark::State& state) {
  QTemporaryDir root;
  platform::setInstallRoot(root.path().toStdString());
  // Runs after the root is set and before the folder is composed, which takes machineDataPath from
  // these paths.
  svc::buildInstallPaths(svc::state().paths);
  // 8192 / 16 gives 512 records; the literal is exactly 16 characters long, so each replace keeps
  // the table's length.
  QByteArray table(8192, ' ');
  for (int i = 0; i + 16 <= 8192; i += 16) table.replace(i, 16, "T @01 $9x {}~#$a");
  const QString folder = svc::state().paths.machineDataPath + "Modul_STM32\\TX_Mediumrange\\display\\texte_2_16\\";
  put(folder + "texte_2_16.dsch", table);
  svc::state().SelectedMachineType = 4;
  svc::state().TextLanguage1 = 1;
  texts::textWindowHooks().text = [](int, int) { return QString(); };
  texts::textWindowHooks().comOpen = [] { return false; };
  // Built outside the loop, so that reload() alone is timed and not the construction.
  texts::TextGridWindow w(false);
  for (auto _ : state) w.reload();
}
BENCHMARK(BM_LoadAndColour513Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Qt needs its application object before the benchmark builds a widget.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
