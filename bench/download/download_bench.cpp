// 200 blocks through the block loop, the engine and a pseudo-terminal to the
// simulated controller, which holds each answer for its line time at 38400
// baud. Reported: milliseconds per block against the allowance of the pacing
// (69.8 ms for a block without confirmation, 122.1 ms with job 210 and its
// confirmation 211) and the share of one core the program's thread used.
#include <benchmark/benchmark.h>

#include "base/program_state.h"
#include "cpu_time.h"
#include "download/block_loop.h"
#include "download/boot_loader.h"
#include "base/wait.h"
#include "download/texts/display_texts.h"
#include "filled_image.h"
#include "platform/install_paths.h"
#include "realtime_link.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

void runBlocks(benchmark::State& state, engine::Job job, double allowanceMs) {
  constexpr int kBlocks = 200;
  for (auto _ : state) {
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
    ctx.wait.eachPass = [&] { link.eng.tick(); };
    download::DownloadFrame frame(ctx, {});
    QTemporaryDir dir;
    download::ImageFile image;
    openFilledImage(image, dir, "img.pic", 0x20000, 0x5A, download::target(download::TargetKind::DriveModule));
    ctx.setPacing(download::kBlockPacingMs);
    link.eng.req().StatusPollOff = true;
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = threadCpuSeconds();
    const auto end = download::runBlockLoop(frame, image, {0x2000, kBlocks, 0, [job] { return job; }});
    const double cpu = threadCpuSeconds() - c0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    link.sim.stop();
    if (end != download::LoopEnd::Finished) state.SkipWithError("the loop did not finish");
    const double perBlock = wall * 1000.0 / (kBlocks + 1);
    state.counters["ms_per_block"] = perBlock;
    state.counters["of_allowance"] = perBlock / allowanceMs;
    state.counters["cpu_share"] = cpu / wall;
  }
}

void BM_BlocksWithoutConfirmation(benchmark::State& state) { runBlocks(state, engine::Job::ModuleFirmwareBlock, 69.8); }
void BM_BlocksWithConfirmation(benchmark::State& state) { runBlocks(state, engine::Job::HeadFirmwareBlock, 122.1); }

// One language of display texts (128 blocks) with the fast job 202 or with
// 200 and its confirmation 201.
void runTexts(benchmark::State& state, engine::Job job, double allowanceMs) {
  for (auto _ : state) {
    QTemporaryDir root;
    platform::setInstallRoot(root.path().toStdString());
    svc::buildInstallPaths(svc::state().paths);
    const QString folder = svc::state().paths.machineDataPath + download::displayTextFolder(1, 0);
    {
      const QString local = svc::localPath(folder);
      QDir().mkpath(local);
      QFile f(local + "/display.eng");
      f.open(QIODevice::WriteOnly);
      f.write(QByteArray(8192, char(0x41)));
    }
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
    ctx.wait.eachPass = [&] { link.eng.tick(); };
    download::DownloadFrame frame(ctx, {});
    download::DisplayTextRun run;
    run.textFolder = folder;
    run.choice = {1, 0, true, false};
    run.job = job;
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = threadCpuSeconds();
    const auto end = download::sendDisplayTexts(frame, run);
    const double cpu = threadCpuSeconds() - c0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    link.sim.stop();
    if (end != download::TextRunEnd::Done) state.SkipWithError("the run did not finish");
    state.counters["s_per_language"] = wall;
    state.counters["of_allowance"] = wall * 1000.0 / (128 * allowanceMs);
    state.counters["cpu_share"] = cpu / wall;
  }
}

void BM_OneLanguageFast(benchmark::State& state) { runTexts(state, engine::Job::TextBlockFast, 69.8); }
void BM_OneLanguageConfirmed(benchmark::State& state) { runTexts(state, engine::Job::TextBlock, 122.1); }

// 200 boot-loader blocks (job 212, no confirmation) through the state
// machine, the engine and a pseudo-terminal to the simulated controller's
// boot loader, which holds each answer for its line time at 38400 baud.
// Allowance per block: 18.5 ms for the 71-byte block, 1.3 ms for the answer
// and the pacing (30 ms on the compact path, 50 ms for the hybrid's texts).
void runBootBlocks(benchmark::State& state, uint32_t pacingMs) {
  constexpr int kBlocks = 200;
  const double allowanceMs = 18.5 + 1.3 + pacingMs;
  download::BootVariant v = download::kCompactTexts;
  v.pacingMs = pacingMs;
  for (auto _ : state) {
    RealTimeLink link;
    link.sim.setLineBaud(38400);
    link.sim.setNodeStatus(0, 0);
    link.sim.setBootLoader(1, 0);
    link.sim.start();
    link.st.Online = 1;
    link.st.CompactProtocol = true;
    link.st.ControllerNode = 1;
    link.line.setPortOpen(true);
    link.eng.setPacingEnabled(true);
    link.eng.pacing().setInterval(pacingMs);
    QTemporaryDir dir;
    download::ImageFile image;
    openFilledImage(image, dir, "img.hex", 64 * kBlocks, 0x5A, bootImageTarget());
    bool finished = false;
    download::BootLoaderMachine m(v, link.eng.req(), link.st, finished, {});
    m.begin(nullptr, &image);
    using Step = download::BootLoaderMachine::Step;
    // From the first block to the controller's acknowledgement of the end block.
    svc::WaitOptions o;
    o.slice = std::chrono::milliseconds(1);
    o.timeout = std::chrono::seconds(60);
    o.eachPass = [&] {
      link.eng.tick();
      m.pass();
    };
    svc::waitUntil([&] { return m.step() == Step::BuildBlock || link.eng.req().CommFailed != 0; }, o);
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = threadCpuSeconds();
    const bool done = svc::waitUntil(
        [&] { return m.step() == Step::QueryLeave || link.eng.req().CommFailed != 0; }, o) == svc::WaitResult::Done;
    const double cpu = threadCpuSeconds() - c0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    link.sim.stop();
    if (!done || link.eng.req().CommFailed != 0 || link.sim.bootImage(0).size() != size_t(64 * kBlocks))
      state.SkipWithError("the blocks did not all arrive");
    const double perBlock = wall * 1000.0 / (kBlocks + 1);
    state.counters["ms_per_block"] = perBlock;
    state.counters["of_allowance"] = perBlock / allowanceMs;
    state.counters["cpu_share"] = cpu / wall;
  }
}

void BM_BootBlocksCompactPace(benchmark::State& state) { runBootBlocks(state, 30); }
void BM_BootBlocksHybridTextPace(benchmark::State& state) { runBootBlocks(state, 50); }

}  // namespace

BENCHMARK(BM_BootBlocksCompactPace)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BootBlocksHybridTextPace)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK(BM_OneLanguageFast)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_OneLanguageConfirmed)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BlocksWithoutConfirmation)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BlocksWithConfirmation)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
