// Display content of the STM32 head and the hybrid module through the
// senders, the engine and a pseudo-terminal to the simulated controller,
// which holds each answer for its line time at 38400 baud. Every block is one
// 71-byte telegram and a 5-byte answer at 50 ms pacing: 69.8 ms allowed per
// exchange. Reported: seconds per run, the allowance of its exchanges and the
// share of one core the program's thread used.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include "base/program_state.h"
#include "cpu_time.h"
#include "download/texts/display_content.h"
#include "download/texts/display_texts.h"
#include "platform/install_paths.h"
#include "realtime_link.h"

namespace {

// 71 bytes of 10 bits take 18.5 ms at 38400 baud and 5 bytes take 1.3 ms; with the 50 ms pacing
// that makes 69.8 ms.
constexpr double kAllowanceMs = 69.8;

// Takes the folder in Windows form, with backslashes, and creates it under its local path if
// needed. The content is a plain fill, as only its size matters for the timing.
void put(const QString& windowsFolder, const QString& name, qint64 size) {
  const QString local = svc::localPath(windowsFolder);
  QDir().mkpath(local);
  QFile f(local + "/" + name);
  f.open(QIODevice::WriteOnly);
  f.write(QByteArray(int(size), char(0x5A)));
}

// Runs `send` on a fresh link; `exchanges` telegrams are expected.
void runDisplay(benchmark::State& state, int exchanges,
                const std::function<void(const QString& base)>& files,
                const std::function<download::TextRunEnd(download::DownloadFrame&, const QString& base)>& send) {
  // Each pass builds its own install root, link and context, so nothing queued or recorded carries
  // over.
  for (auto _ : state) {
    QTemporaryDir root;
    platform::setInstallRoot(root.path().toStdString());
    // Has to follow setInstallRoot and come before base is formed, which reads the machine data
    // path from these paths.
    svc::buildInstallPaths(svc::state().paths);
    const QString base = svc::state().paths.machineDataPath + QStringLiteral("Modul_STM32\\Q336T\\display\\");
    files(base);
    RealTimeLink link;
    link.sim.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    link.sim.setLineBaud(38400);
    link.sim.start();
    link.st.Online = 1;
    link.line.setPortOpen(true);
    link.eng.setPacingEnabled(true);
    download::DownloadContext ctx;
    ctx.engine = &link.eng;
    ctx.program = &svc::state();
    ctx.text = [](int, int) { return QString(); };
    ctx.wait.slice = std::chrono::milliseconds(1);
    // The sender blocks this thread, and nothing else here ticks the engine. Without this call in
    // the wait loop no telegram would go out.
    ctx.wait.eachPass = [&] { link.eng.tick(); };
    download::DownloadFrame frame(ctx, {});
    // Only the sender is measured by the counters. The time the library reports itself also
    // includes writing the files and setting up the link.
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = threadCpuSeconds();
    const auto end = send(frame, base);
    const double cpu = threadCpuSeconds() - c0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Stopped before its request list is read, so that the list no longer grows during the count.
    link.sim.stop();
    size_t sent = 0;
    // Only commands 202 to 208 count as exchanges of the run; other telegrams are passed over.
    for (const auto& r : link.sim.requests()) sent += r.command() >= 202 && r.command() <= 208 ? 1 : 0;
    // The count must match exactly, so a missing or a repeated telegram fails the run even when
    // the sender reports Done.
    if (end != download::TextRunEnd::Done || sent != size_t(exchanges)) state.SkipWithError("the run did not finish");
    // The counters are assigned and not summed, so with several iterations the last run's values
    // are the ones reported.
    state.counters["s_per_run"] = wall;
    state.counters["exchanges"] = exchanges;
    // 1.0 means the allowance was used up exactly, and a larger value means slower. For 33
    // exchanges the allowance is 33 * 69.8 = 2303 ms.
    state.counters["of_allowance"] = wall * 1000.0 / (exchanges * kAllowanceMs);
    state.counters["cpu_share"] = cpu / wall;
  }
}

download::TextRunEnd sendLanguage(download::DownloadFrame& frame, const QString& folder, const QString& baseName,
                                  int blocks, bool endBlock) {
  download::DisplayTextRun run;
  run.textFolder = folder;
  run.choice = {1, 0, true, false};
  run.job = engine::Job::TextBlockFast;
  run.baseName = baseName;
  run.blocksPerFile = blocks;
  run.endBlock = endBlock;
  // The closing block and the STM32 panel setting go together here, so one flag switches both.
  run.stm32Panels = endBlock;
  return download::sendDisplayTexts(frame, run);
}

void BM_Stm32OneLineLanguage(benchmark::State& state) {
  // 2048 bytes in 32 blocks are 64 bytes each; the end block makes it 33 exchanges.
  runDisplay(state, 33, [](const QString& b) { put(b + "texte\\", "texte.eng", 2048); },
             [](download::DownloadFrame& f, const QString& b) { return sendLanguage(f, b + "texte\\", "texte", 32, true); });
}

void BM_Stm32TwoLineLanguage(benchmark::State& state) {
  // 8192 / 64 = 128 blocks, and the end block makes 129.
  runDisplay(state, 129, [](const QString& b) { put(b + "texte_2_16\\", "texte_2_16.eng", 8192); },
             [](download::DownloadFrame& f, const QString& b) {
               return sendLanguage(f, b + "texte_2_16\\", "texte_2_16", 128, true);
             });
}

void BM_HybridModuleLanguage(benchmark::State& state) {
  // The same 32 blocks but no end block, hence 32 exchanges. The file lies directly in the base
  // folder.
  runDisplay(state, 32, [](const QString& b) { put(b, "display.eng", 2048); },
             [](download::DownloadFrame& f, const QString& b) { return sendLanguage(f, b, "display", 32, false); });
}

download::TextRunEnd sendItems(download::DownloadFrame& frame, const QString& folder, download::ContentKind kind) {
  download::ItemRun run;
  run.kind = kind;
  run.folder = folder;
  return download::sendDisplayItems(frame, run);
}

// Pictures: 33 exchanges each (2112 for all 64, 2.5 min).
void BM_Pictures(benchmark::State& state) {
  // With the registered argument 4 this is 132 exchanges, about 9.2 s of allowance.
  const int n = int(state.range(0));
  runDisplay(state, 33 * n,
             [n](const QString& b) {
               // Numbers are padded to two digits, so the names run from bild_00.pic upwards.
               for (int i = 0; i < n; ++i) put(b + "picture\\", QStringLiteral("bild_%1.pic").arg(i, 2, 10, QChar('0')), 2048);
             },
             [](download::DownloadFrame& f, const QString& b) {
               // The sender is given the folder but not n, so the expected count holds only if it
               // sends just the pictures present.
               return sendItems(f, b + "picture\\", download::ContentKind::Pictures);
             });
}

// 64 icons of 64 pixels: 576 exchanges (40 s).
void BM_Icons64(benchmark::State& state) {
  // 576 / 64 = 9 exchanges per icon: 512 bytes fill 8 blocks of 64, plus one more.
  runDisplay(state, 576,
             [](const QString& b) {
               for (int i = 0; i < 64; ++i) put(b + "icon64\\", QStringLiteral("icon64_%1.pic").arg(i, 2, 10, QChar('0')), 512);
             },
             [](download::DownloadFrame& f, const QString& b) {
               return sendItems(f, b + "icon64\\", download::ContentKind::Icon64);
             });
}

}  // namespace

BENCHMARK(BM_Stm32OneLineLanguage)->Unit(benchmark::kMillisecond)->Iterations(3);
// One run already takes about 9 s at the allowed pace (129 * 69.8 ms), so it is not repeated.
BENCHMARK(BM_Stm32TwoLineLanguage)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HybridModuleLanguage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Pictures)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Icons64)->Unit(benchmark::kMillisecond)->Iterations(1);
