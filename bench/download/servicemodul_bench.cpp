// The service-module update of the module without CAN, whole, through the
// engine and a pseudo-terminal to the simulated controller standing in for
// the module, which holds each answer for its line time at 38400 baud. The
// window drives the cycle itself for every block, so the blocks follow each
// other at the line rate: 18.5 ms for the 71-byte block and 1.3 ms for the
// answer, 19.8 ms a block. Reported: milliseconds per application block
// (941 with the end block) against that bare line time, the whole run in
// seconds and the share of one core the program's thread used.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "base/program_state.h"
#include "cpu_time.h"
#include "download/firmware/servicemodul_update.h"
#include "platform/install_paths.h"
#include "block_run.h"
#include "realtime_link.h"

namespace {

constexpr double kLineMsPerBlock = 18.5 + 1.3;

QByteArray moduleImage() {
  QByteArray a(0x10000, 0);
  for (int i = 0; i < a.size(); ++i) a[i] = char(uint8_t(i * 7 + i / 251));
  return a;
}

void BM_ServiceModuleWithoutCan(benchmark::State& state) {
  for (auto _ : state) {
    QTemporaryDir root;
    platform::setInstallRoot(root.path().toStdString());
    svc::buildInstallPaths(svc::state().paths);
    const QString folder =
        svc::localPath(svc::state().paths.machineDataPath + QStringLiteral("module\\servicemodul\\firmware\\"));
    QDir().mkpath(folder);
    {
      QFile f(folder + QStringLiteral("/modul.pic"));
      f.open(QIODevice::WriteOnly);
      f.write(moduleImage());
    }
    RealTimeLink link;
    const auto ms = [&link] {
      return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(RealTimeLink::Clock::now() - link.start).count());
    };
    link.sim.setClock(ms);
    link.sim.setLineBaud(38400);
    link.sim.start();
    link.st.Online = 0;
    link.router.setComOpen(false);
    download::DownloadContext ctx;
    ctx.engine = &link.eng;
    ctx.program = &svc::state();
    ctx.text = [](int, int) { return QString(); };
    ctx.comOpen = [&link] { return link.router.getComOpen(); };
    download::ServicemodulUpdate upd(ctx);
    upd.setComOpen = [&link](bool open) { link.router.setComOpen(open); };
    upd.goOnline = [&link] {
      link.router.setComOpen(false);
      auto& r = link.eng.req();
      r.TelegramSent = r.AwaitingAnswer = false;
      r.JobCode = 0;
      engine::ClearModeFlags(link.st);
      link.eng.setPacingEnabled(false);
    };
    ctx.wait.slice = std::chrono::milliseconds(1);
    ctx.wait.eachPass = [&] {
      link.eng.tick();
      // The boot-loader question at block 0 is answered at once.
      if (upd.frame.messageVisible && upd.messageButtonVisible) upd.acknowledge();
    };
    upd.activate();
    upd.clickKind(false, true);
    upd.clickFile(0);
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = threadCpuSeconds();
    upd.start();
    const double cpu = threadCpuSeconds() - c0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    link.sim.stop();
    // From the application's first block to its end block, as the controller saw them.
    const BlockRun run = blockRun(link.sim, 72);
    if (!run.complete() || run.blocks != 941 || !upd.frame.fertigEnabled) {
      state.SkipWithError("the application did not all arrive");
      continue;
    }
    const double perBlock = run.msPerBlock();
    state.counters["ms_per_block"] = perBlock;
    state.counters["of_line_time"] = perBlock / kLineMsPerBlock;
    state.counters["s_whole_update"] = wall;
    state.counters["cpu_share"] = cpu / wall;
  }
}

}  // namespace

BENCHMARK(BM_ServiceModuleWithoutCan)->Iterations(1)->Unit(benchmark::kSecond);
