// The compact communication test's download of a 64 KiB firmware image,
// through the engine and a pseudo-terminal to the simulated controller's
// boot loader, which holds each answer for its line time at 38400 baud. The
// download sends one block per pacing tick of 50 ms after the last answer:
// 18.5 ms for the 71-byte block, 1.3 ms for the answer and the 50 ms tick,
// 69.8 ms a block. Reported: milliseconds per firmware block (1025 with the
// end block) against that allowance, the longest time between two turns of
// the event loop (how long a click waits at the most) and the share of one
// core the program's thread used.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

#include "base/program_state.h"
#include "cpu_time.h"
#include "download/firmware/kompakt_test.h"
#include "platform/install_paths.h"
#include "block_run.h"
#include "realtime_link.h"

namespace {

constexpr double kKompaktAllowanceMs = 18.5 + 1.3 + 50.0;

void BM_KompaktTestFirmware64KiB(benchmark::State& state) {
  for (auto _ : state) {
    QTemporaryDir root;
    platform::setInstallRoot(root.path().toStdString());
    svc::buildInstallPaths(svc::state().paths);
    auto put = [](const QString& windowsFolder, const QString& name, const QByteArray& bytes) {
      const QString local = svc::localPath(svc::state().paths.machineDataPath + windowsFolder);
      QDir().mkpath(local);
      QFile f(local + QLatin1Char('/') + name);
      f.open(QIODevice::WriteOnly);
      f.write(bytes);
      return local + QLatin1Char('/') + name;
    };
    put(QStringLiteral("hybrid\\"), QStringLiteral("bootloader_II.hex"), QByteArray(130, char(0x5A)));
    const QString firmware =
        put(QStringLiteral("hybrid\\qv19_29\\firmware\\"), QStringLiteral("fw.hex"), QByteArray(0x10000, char(0x3C)));

    RealTimeLink link;
    const auto ms = [&link] {
      return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(RealTimeLink::Clock::now() - link.start).count());
    };
    link.sim.setClock(ms);
    link.sim.setLineBaud(38400);
    link.sim.setNodeStatus(0x00, 0x00);
    link.sim.setBootLoader(1, 2);
    link.sim.setNodeTable({{1, 10, 1, 0x35}}, 0, 0x35);
    link.sim.start();
    link.st.ControllerFamily = 2;
    link.st.CompactProtocol = true;
    link.router.setComOpen(true);
    (void)link.router.takeFailure();
    download::DownloadContext ctx;
    ctx.engine = &link.eng;
    ctx.program = &svc::state();
    ctx.text = [](int, int) { return QString(); };
    ctx.wait.slice = std::chrono::milliseconds(1);
    int64_t lastPass = -1, longestGap = 0;
    ctx.wait.eachPass = [&] {
      link.eng.tick();
      const int64_t now = ms();
      if (lastPass >= 0) longestGap = std::max(longestGap, now - lastPass);
      lastPass = now;
    };
    download::KompaktTest kt(ctx);
    kt.seconds = [&ms] { return int(ms() / 1000); };
    kt.discardPortBuffers = [] {};
    kt.chooseFile = [&firmware](const QString&) { return firmware; };
    kt.showMessage = [](const QString&) {};
    kt.activate();
    if (!kt.downloadEnabled) {
      link.sim.stop();
      state.SkipWithError("the controller was not identified");
      continue;
    }
    const double c0 = threadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    lastPass = -1;
    longestGap = 0;
    kt.downloadClick();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = threadCpuSeconds() - c0;
    link.sim.stop();
    // From the firmware's first block to its end block, as the controller saw them.
    const BlockRun run = blockRun(link.sim, download::KompaktTest::kFirmwareBase);
    if (kt.LabelStatus != QStringLiteral("Download fertig") || !run.complete() || run.blocks != 1025) {
      state.SkipWithError("the firmware did not all arrive");
      continue;
    }
    const double perBlock = run.msPerBlock();
    state.counters["ms_per_block"] = perBlock;
    state.counters["of_allowance"] = perBlock / kKompaktAllowanceMs;
    state.counters["longest_pass_gap_ms"] = double(longestGap);
    state.counters["s_whole_download"] = wall;
    state.counters["cpu_share"] = cpu / wall;
  }
}

}  // namespace

BENCHMARK(BM_KompaktTestFirmware64KiB)->Iterations(1)->Unit(benchmark::kSecond);
