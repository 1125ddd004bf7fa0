// mervoTextDownload in real time. Serially: two languages of 2048 bytes
// through the window's sequence, the engine and a pseudo-terminal to the
// simulated Mervo controller, which holds each answer for its line time at
// 38400 baud; reported: milliseconds per block against the allowance of
// 49.8 ms (30 ms pacing, the 71-byte block and the 5-byte answer), seconds
// per language and the share of one core the program's thread used. Over
// CANopen: the window polling a transfer of the test converter library that
// never ends for five seconds; reported: the share of one core and the
// redraws of the bar per second.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "base/program_state.h"
#include "base/wait.h"
#include "cpu_time.h"
#include "download/texts/mervo_text_download.h"
#include "mervo_display.h"
#include "platform/install_paths.h"
#include "realtime_link.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Seconds {
  Clock::time_point start = Clock::now();
  int counter1 = 0, counter2 = 0, last = 0;
  void tick() {
    const int s = int(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
    while (last < s) {
      ++last;
      ++counter1;
      ++counter2;
    }
  }
};

void writeFile(const QString& windowsFolder, const QString& name, int size) {
  const QString local = svc::localPath(windowsFolder);
  QDir().mkpath(local);
  QFile f(local + "/" + name);
  f.open(QIODevice::WriteOnly);
  f.write(QByteArray(size, char(0x41)));
}

void BM_MervoTextSerialTwoLanguages(benchmark::State& state) {
  for (auto _ : state) {
    QTemporaryDir root;
    platform::setInstallRoot(root.path().toStdString());
    svc::resetState();
    svc::buildInstallPaths(svc::state().paths);
    const QString folder = svc::state().paths.machineDataPath + "mervo\\q17n\\sprachgruppe_A\\";
    writeFile(folder, "00_A_GB.hex", 2048);
    writeFile(folder, "01_A_D.hex", 2048);
    RealTimeLink link;
    sim::MervoDisplay display(link.sim, 0);
    link.sim.setClock([&] {
      return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - link.start).count());
    });
    link.sim.setLineBaud(38400);
    link.sim.start();
    link.st.Online = 1;
    link.st.CompactProtocol = true;
    link.st.ControllerNode = 1;
    link.st.ControllerFamily = 3;
    link.st.MachineType = 32;
    link.line.setPortOpen(true);
    link.eng.setPacingEnabled(true);
    Seconds sec;
    download::DownloadContext ctx;
    ctx.engine = &link.eng;
    ctx.program = &svc::state();
    ctx.text = [](int, int n) { return QStringLiteral("t%1").arg(n); };
    ctx.wait.slice = std::chrono::milliseconds(1);
    ctx.wait.eachPass = [&] {
      link.eng.tick();
      sec.tick();
    };
    ctx.comOpen = [] { return true; };
    download::MervoTextDownload dl(ctx);
    // The reconnect is the Mervo connect's business, not measured here.
    dl.callProcedure = [&](svc::ProcedureId id) {
      if (id == svc::ProcedureId::ConnectMervo) link.st.Online = link.st.Online ? 0 : 1;
    };
    dl.seconds = [&] { return sec.counter2; };
    dl.seconds1 = [&] { return sec.counter1; };
    dl.resetSeconds1 = [&] { sec.counter1 = 0; };
    dl.activate();
    dl.clickAlleSprachen(true);
    const auto t0 = Clock::now();
    const double c0 = threadCpuSeconds();
    dl.start();
    const double cpu = threadCpuSeconds() - c0;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    link.sim.stop();
    if (display.endBlocks() != 2 || dl.frame.panels[0] != QStringLiteral("t10")) state.SkipWithError("the run did not finish");
    // Block phase of each language: from its first block to its end block.
    double blockMs = 0;
    int blocks = 0;
    int64_t first = -1, firstRequest = -1, lastEnd = -1;
    for (const auto& r : link.sim.requests()) {
      if (r.command() == 13 && firstRequest < 0) firstRequest = r.time;
      if (r.command() != 202) continue;
      if (first < 0) first = r.time;
      ++blocks;
      if (r.plain[3] == 0xAA && r.plain[4] == 0xAA) {
        blockMs += double(r.time - first);
        lastEnd = r.time;
        first = -1;
      }
    }
    const double perBlock = blockMs / double(blocks - 2);
    state.counters["ms_per_block"] = perBlock;
    state.counters["of_allowance"] = perBlock / 49.8;
    state.counters["s_per_language"] = double(lastEnd - firstRequest) / 1000.0 / 2.0 + 1.0;
    state.counters["s_whole_run"] = wall;
    state.counters["cpu_share"] = cpu / wall;
  }
}

void BM_MervoTextCanPolling(benchmark::State& state) {
  for (auto _ : state) {
    QTemporaryDir root;
    platform::setInstallRoot(root.path().toStdString());
    svc::resetState();
    svc::buildInstallPaths(svc::state().paths);
    writeFile(svc::state().paths.machineDataPath + "mervo\\q26n\\sprachgruppe_A\\CAN\\", "00_A_GB.hex", 2048);
    RealTimeLink link;
    engine::ConverterLibraries stub{TX_CONVERTER_STUB_ROOT "/zelk_dll/libzelk_lib.so",
                                    TX_CONVERTER_STUB_ROOT "/can_dll/libquenda_dll.so"};
    reinterpret_cast<void (*)()>(stub.quenda().symbol("QuendaStub_Reset"))();
    // Never ends: the window polls until Abbruch.
    const auto scriptTransfer =
        reinterpret_cast<void (*)(int32_t, int32_t, int32_t)>(stub.quenda().symbol("QuendaStub_ScriptTransfer"));
    scriptTransfer(0, -1, 0);
    link.st.Online = 1;
    link.st.OfflineTestMode = false;
    link.st.CanMode = true;
    link.st.DisplayTextMode = false;
    link.st.ControllerNode = 1;
    link.st.MachineType = 34;
    Seconds sec;
    download::DownloadContext ctx;
    ctx.engine = &link.eng;
    ctx.program = &svc::state();
    ctx.text = [](int, int n) { return QStringLiteral("t%1").arg(n); };
    // The program's own pass of a wait (the default slice).
    ctx.comOpen = [] { return true; };
    download::MervoTextDownload dl(ctx);
    dl.converter = &stub;
    dl.seconds = [&] { return sec.counter2; };
    int redraws = 0;
    dl.frame.changed = [&] { ++redraws; };
    double c0 = 0;
    Clock::time_point t0;
    bool measuring = false;
    bool aborted = false;
    ctx.wait.eachPass = [&] {
      sec.tick();
      // The handshake is played: the mode is there at once.
      link.eng.req().ReadDone = true;
      link.eng.req().ControllerModeByte = 0x08;
      link.eng.req().JobCode = 0;
      if (!measuring && dl.frame.panels[0] == QStringLiteral("t25 t6")) {
        measuring = true;
        redraws = 0;
        t0 = Clock::now();
        c0 = threadCpuSeconds();
      }
      if (measuring && !aborted && Clock::now() - t0 > std::chrono::seconds(5)) {
        aborted = true;
        dl.abbruchClick();
        // The converter cannot be stopped: the window waits for the transfer
        // it gave up to end inside it, so the scripted transfer ends now.
        scriptTransfer(100, -1, 0);
      }
    };
    dl.activate();
    dl.start();
    const double cpu = threadCpuSeconds() - c0;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!measuring) state.SkipWithError(("the transfer did not run: " + dl.frame.panels[0] + " " + dl.frame.panels[2]).toStdString().c_str());
    state.counters["cpu_share"] = cpu / wall;
    state.counters["redraws_per_s"] = double(redraws) / wall;
  }
}

}  // namespace

BENCHMARK(BM_MervoTextSerialTwoLanguages)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MervoTextCanPolling)->Iterations(1)->Unit(benchmark::kSecond);
