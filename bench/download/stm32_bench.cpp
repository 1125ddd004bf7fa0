// The STM32 head window's senders in real time.
//
// BM_Stm32DxrBlocksSerial: a DXR module's boot loader and a 32 KB image through
// the sender, the engine and a pseudo-terminal to the simulated controller,
// which holds each answer for its line time at 38400 baud. Reported:
// milliseconds per firmware block after the erase pauses against the 49.8 ms
// the 30 ms pacing allows (71-byte telegram, 5-byte answer), and the whole run
// with its pauses.
//
// BM_Stm32HeadImageOverZelk: the head image through the sender, the engine,
// the real ZELK library and the simulated head unit on a pseudo-terminal, the
// pacing at 5 ms from the second block; stopped after 400 packages arrived.
// Reported: milliseconds per block from the second block on, and the 7873
// blocks of a whole image at that rate in minutes.
//
// Run: build/<preset>/bench/download/stm32_bench
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "base/program_state.h"
#include "cpu_time.h"
#include "download/download_image.h"
#include "download/firmware/stm32_head_update.h"
#include "platform/install_paths.h"
#include "realtime_link.h"
#include "stm32_zelk_link.h"

namespace {

using Clock = std::chrono::steady_clock;

bool putFile(const QString& windowsFolder, const QString& name, const QByteArray& bytes) {
  const QString local = svc::localPath(svc::state().paths.machineDataPath + windowsFolder);
  QDir().mkpath(local);
  QFile f(local + "/" + name);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

void BM_Stm32DxrBlocksSerial(benchmark::State& state) {
  for (auto _ : state) {
    QTemporaryDir root;
    svc::resetState();
    platform::setInstallRoot(root.path().toStdString());
    svc::buildInstallPaths(svc::state().paths);
    if (!putFile("module\\Dxr\\", "bootloader_II.hex", QByteArray(130, char(0x31))) ||
        !putFile("module\\Dxr\\Verbrenner\\firmware\\", "dxr.hex", stm32zelk::pattern(0x8000, 0x21))) {
      state.SkipWithError("no files");
      break;
    }
    RealTimeLink link;
    link.sim.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    link.sim.setLineBaud(38400);
    link.sim.start();
    link.st.Online = 1;
    link.st.NormalMode = true;
    link.st.ControllerFamily = 5;
    link.st.SubFamily = 3;
    link.st.MachineType = 170;
    link.st.Stm32GroupQ355T = true;
    link.line.setPortOpen(true);
    link.eng.setPacingEnabled(true);
    download::DownloadContext ctx;
    ctx.engine = &link.eng;
    ctx.program = &svc::state();
    ctx.text = [](int, int) { return QString(); };
    ctx.wait.slice = std::chrono::milliseconds(1);
    ctx.wait.eachPass = [&] { link.eng.tick(); };
    ctx.comOpen = [] { return true; };
    download::Stm32HeadUpdate head(ctx);
    head.reconnect = [] {};
    head.programNotice = [](const QString&) {};
    head.activate();
    head.chooseRow(head.DxrEntry - 1);
    head.clickFile(0);
    const auto t0 = Clock::now();
    const double c0 = threadCpuSeconds();
    head.start();
    const double cpu = threadCpuSeconds() - c0;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    link.sim.stop();
    download::dataFile().close();
    // The firmware blocks after the second one, which waits out the erase.
    std::vector<int64_t> times;
    for (const auto& r : link.sim.requests())
      if (r.command() == 215 && !(r.plain[3] == 0xAA && r.plain[4] == 0xAA) && (r.plain[3] | (r.plain[4] << 8)) >= 1026)
        times.push_back(r.time);
    if (times.size() < 2 || !link.sim.imageClosed(215)) {
      state.SkipWithError("the image did not arrive");
      break;
    }
    const double perBlock = double(times.back() - times.front()) / double(times.size() - 1);
    state.counters["ms_per_block"] = perBlock;
    state.counters["of_allowance"] = perBlock / 49.8;
    state.counters["run_s"] = wall;
    state.counters["cpu_share"] = cpu / wall;
  }
}
BENCHMARK(BM_Stm32DxrBlocksSerial)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Stm32HeadImageOverZelk(benchmark::State& state) {
  constexpr size_t kPackages = 400;
  for (auto _ : state) {
    stm32zelk::Stm32ZelkLink w(false);
    if (!zelkengine::goOnline(*w.rig)) {
      state.SkipWithError("not online");
      break;
    }
    QByteArray file = stm32zelk::pattern(0x80000, 0x5A);
    file[0x7FFF0] = 4;
    if (!w.put("Modul_STM32\\TX_Mediumrange\\firmware\\", "kopf.pic", file)) {
      state.SkipWithError("no image");
      break;
    }
    w.head->activate();
    w.head->chooseRow(0);
    w.head->clickFile(0);
    Clock::time_point second{};
    int fromSecond = 0;
    w.onPass = [&] {
      if (w.head->blocksSent == 2 && second == Clock::time_point{}) second = Clock::now();
      if (!w.rig->st.AbortDownload && w.packages() >= kPackages) {
        fromSecond = w.head->blocksSent - 2;
        w.head->abbruchClick();
      }
    };
    const auto t0 = Clock::now();
    w.head->start();
    const auto t1 = Clock::now();
    if (fromSecond <= 0 || second == Clock::time_point{}) {
      state.SkipWithError("the blocks did not go out");
      break;
    }
    const double perBlock = std::chrono::duration<double, std::milli>(t1 - second).count() / fromSecond;
    state.counters["ms_per_block"] = perBlock;
    state.counters["of_pacing"] = perBlock / 5.0;
    state.counters["image_min"] = perBlock * 7873 / 60000.0;
    state.counters["run_s"] = std::chrono::duration<double>(t1 - t0).count();
  }
}
BENCHMARK(BM_Stm32HeadImageOverZelk)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
