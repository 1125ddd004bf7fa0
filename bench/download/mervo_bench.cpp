// The Mervo firmware download's two paths. Serial: 200 blocks of the power
// module's row (job 212 at 30 ms pacing, the patient refusal rule) through
// the state machine, the engine and a pseudo-terminal to the simulated boot
// loader at 38400 baud, from the second block (after the erase pause) to the
// end block's acknowledgement; allowance per block 49.8 ms (18.5 ms for the
// 71-byte block, 1.3 ms for the answer, 30 ms pacing). CAN: the window's
// progress polling while the test converter carries a transfer that never
// ends, for two seconds; reported is the share of one core it takes.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include "base/program_state.h"
#include "filled_image.h"
#include "base/wait.h"
#include "cpu_time.h"
#include "download/boot_loader.h"
#include "download/mervo_common.h"
#include "engine/converter_libraries.h"
#include "realtime_link.h"

namespace {

int realSeconds() {
  return int(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void BM_MervoBlocksPace(benchmark::State& state) {
  constexpr int kBlocks = 200;
  constexpr double allowanceMs = 18.5 + 1.3 + 30;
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
    link.eng.pacing().setInterval(30);
    QTemporaryDir dir;
    download::ImageFile image;
    openFilledImage(image, dir, "img.L_hex", 64 * kBlocks, 0x5A, bootImageTarget());
    bool finished = false;
    download::BootLoaderMachine::Hooks h;
    h.seconds = realSeconds;
    download::BootLoaderMachine m(download::kMervoPowerModule, link.eng.req(), link.st, finished, h);
    m.begin(nullptr, &image);
    using Step = download::BootLoaderMachine::Step;
    svc::WaitOptions o;
    o.slice = std::chrono::milliseconds(1);
    o.timeout = std::chrono::seconds(90);
    o.eachPass = [&] {
      link.eng.tick();
      m.pass();
    };
    svc::waitUntil([&] { return (m.blockIndex() >= 1 && !m.firstBlockWait()) || link.eng.req().CommFailed != 0; }, o);
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = threadCpuSeconds();
    const bool done = svc::waitUntil(
        [&] { return m.step() == Step::QueryLeave || link.eng.req().CommFailed != 0; }, o) == svc::WaitResult::Done;
    const double cpu = threadCpuSeconds() - c0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    link.sim.stop();
    if (!done || link.eng.req().CommFailed != 0 || link.sim.bootImage(0).size() != size_t(64 * kBlocks))
      state.SkipWithError("the blocks did not all arrive");
    const double perBlock = wall * 1000.0 / kBlocks;  // blocks 2..200 and the end block
    state.counters["ms_per_block"] = perBlock;
    state.counters["of_allowance"] = perBlock / allowanceMs;
    state.counters["cpu_share"] = cpu / wall;
  }
}

void BM_MervoCanPolling(benchmark::State& state) {
  for (auto _ : state) {
    RealTimeLink link;
    link.st.Online = 1;
    engine::ConverterLibraries libs{TX_CONVERTER_STUB_ROOT "/zelk_dll/libzelk_lib.so",
                                    TX_CONVERTER_STUB_ROOT "/can_dll/libquenda_dll.so"};
    reinterpret_cast<void (*)()>(libs.quenda().symbol("QuendaStub_Reset"))();
    const auto scriptTransfer =
        reinterpret_cast<void (*)(int32_t, int32_t, int32_t)>(libs.quenda().symbol("QuendaStub_ScriptTransfer"));
    scriptTransfer(0, -1, 0);
    download::DownloadContext ctx;
    ctx.engine = &link.eng;
    ctx.program = &svc::state();
    ctx.text = [](int, int) { return QString(); };
    ctx.wait.slice = std::chrono::milliseconds(1);
    const auto t0 = std::chrono::steady_clock::now();
    ctx.wait.eachPass = [&] {
      link.eng.tick();
      if (!link.st.AbortDownload && std::chrono::steady_clock::now() - t0 > std::chrono::seconds(2)) {
        link.st.AbortDownload = true;
        // The converter cannot be stopped: the window waits for the transfer
        // it gave up to end inside it, so the scripted transfer ends now.
        scriptTransfer(100, -1, 0);
      }
    };
    download::DownloadFrame frame(ctx, {});
    QTemporaryDir dir;
    download::ConverterTransfer t{download::ConverterTransferKind::Firmware, dir.filePath("a.L_hex"), 0, 1, 3};
    download::ConverterCalls calls;
    bool finished = false;
    const double c0 = threadCpuSeconds();
    download::runConverterTransfer(frame, libs, t, calls, realSeconds, finished);
    const double cpu = threadCpuSeconds() - c0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["cpu_share"] = cpu / wall;
  }
}

// The same two seconds of the program's wait with the engine's tick and no
// polling: what the loop costs without the window.
void BM_WaitLoopBaseline(benchmark::State& state) {
  for (auto _ : state) {
    RealTimeLink link;
    link.st.Online = 1;
    svc::WaitOptions o;
    o.slice = std::chrono::milliseconds(1);
    o.eachPass = [&] { link.eng.tick(); };
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = threadCpuSeconds();
    svc::waitUntil([&] { return std::chrono::steady_clock::now() - t0 > std::chrono::seconds(2); }, o);
    const double cpu = threadCpuSeconds() - c0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["cpu_share"] = cpu / wall;
  }
}

BENCHMARK(BM_MervoBlocksPace)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MervoCanPolling)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WaitLoopBaseline)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
