// The file dialog lists a folder each time the technician clicks a node; a
// folder of 1000 parameter files must list well under 200 ms, in the model
// (reading the folder) and in the window (filling tree and list).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

#include "parameters/file_dialog_model.h"
#include "platform/install_paths.h"
#ifdef TX_HAVE_FILE_DIALOG_WINDOW
#include "parameters/file_save_open.h"
#endif

namespace {

const QString kRoot = QStringLiteral("maschinendaten\\Modul_PIC18\\qv305_355\\modulparameter\\");

// An install root whose classic folder holds `files` parameter files (every
// tenth of another type) and ten sub-folders.
struct Fixture {
  explicit Fixture(int files) {
    platform::setInstallRoot(dir.path().toStdString());
    const QString folder = dir.path() + QStringLiteral("/maschinendaten/Modul_PIC18/qv305_355/modulparameter/");
    QDir().mkpath(folder);
    for (int i = 0; i < 10; ++i) QDir().mkpath(folder + QStringLiteral("Kunde_%1").arg(i));
    const QByteArray bytes(32, '\x11');
    for (int i = 0; i < files; ++i) {
      QFile f(folder + QStringLiteral("Datei_%1.%2").arg(i).arg(i % 10 == 0 ? QStringLiteral("cl1") : QStringLiteral("hub1")));
      if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    }
  }
  QTemporaryDir dir;
};

params::FileDialogModel::Hooks quietHooks() {
  params::FileDialogModel::Hooks h;
  h.text = [](int, int) { return QString(); };
  h.notice = [](int, const QString&) {};
  h.ask = [](const QString&) { return false; };
  return h;
}

void BM_DialogModelListsFolder(benchmark::State& state) {
  Fixture fx(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    params::FileDialogModel m(QStringLiteral("Save"), QStringLiteral("hub1"), 32, QStringLiteral("C:\\Tarvix\\QV_TX_Service\\"),
                              kRoot, false, QByteArray(32, 0), quietHooks());
    m.build();
    m.clickNode(m.rootNumber());
    benchmark::DoNotOptimize(m.entries().size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DialogModelListsFolder)->Arg(1000)->Unit(benchmark::kMillisecond);

#ifdef TX_HAVE_FILE_DIALOG_WINDOW
void BM_DialogWindowListsFolder(benchmark::State& state) {
  Fixture fx(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    svc::File_SaveOpen window(std::make_unique<params::FileDialogModel>(
        QStringLiteral("Save"), QStringLiteral("hub1"), 32, QStringLiteral("C:\\Tarvix\\QV_TX_Service\\"), kRoot, false,
        QByteArray(32, 0), quietHooks()));
    window.activate();
    benchmark::DoNotOptimize(window.fileList());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DialogWindowListsFolder)->Arg(1000)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
