// Block downloads as the running program drives them: the real main window's
// timers run the communication cycle (Timer3, the pacing Timer2, the watchdog
// Timer1) over MSComm1 on a pseudo-terminal, the downloads wait in the
// program's own bounded waits, and the simulated controller holds every
// answer for the time request and answer take on a 38400 baud line.
//   - head-CPU firmware blocks, job 212 at 50 ms pacing (the block loop);
//   - boot-loader blocks of the compact families, job 212 at 30 ms, and of
//     the hybrid texts at 50 ms (the boot-loader state machine).
// Allowance per block: the pacing step after the last answer plus the line
// time of block and answer (18.5 ms + 1.3 ms).
// Reported: milliseconds per block and its share of the allowance, the
// user-interface thread's CPU share and wake-ups per block, and where the
// time beyond the allowance goes, averaged per block from per-telegram
// timestamps on one clock:
//   late_send_ms    program: the block went out this much after the pacing
//                   step that followed the last answer;
//   late_read_ms    simulator: it read the block this much after it was sent;
//   late_answer_ms  simulator: it answered this much after the line time;
//   late_take_ms    program: it took the answer this much after it was written.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/frm_service.h"
#include "app/online_binding.h"
#include "base/program_state.h"
#include "base/wait.h"
#include "classic_controller.h"
#include "cpu_time.h"
#include "download/block_loop.h"
#include "download/boot_loader.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "filled_image.h"
#include "offscreen_app.h"
#include "program_window.h"
#include "pty_pair.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Microseconds on the steady clock: the simulator and the program stamp on it
// (the simulator's own waits in milliseconds are not reached here).
int64_t micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now().time_since_epoch()).count();
}

void runFor(std::chrono::milliseconds ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The program's side of every exchange: when the cycle handed a telegram to
// the port and when it took an answer, seen after each of its runs.
struct ProgramStamps {
  std::vector<int64_t> sent, taken;
  uint64_t sends = 0;
  bool blink = false;
  void after(const engine::CommEngine& e) {
    const int64_t t = micros();
    if (e.sendCount() != sends) {
      sends = e.sendCount();
      sent.push_back(t);
    }
    if (e.blink() != blink) {
      blink = e.blink();
      taken.push_back(t);
    }
  }
};

struct Program {
  testsupport::PtyPair pty;
  sim::ClassicController controller{pty};
  engine::ConverterLibraries libs{"/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so"};
  std::unique_ptr<svc::FrmService> window;
  std::unique_ptr<svc::OnlineBinding> binding;
  ProgramStamps stamps;

  Program() {
    offscreenApp("program_block_bench");
    controller.setClock(micros);
    controller.setLineBaud(38400);
    ::setenv("TX_COM5", pty.slavePath().c_str(), 1);
    svc::resetState();
    startProgramWindow(window, binding, libs, 5);
    QObject::connect(window.get(), &svc::FrmService::cycleRan, [this] { stamps.after(engine()); });
  }
  ~Program() {
    window->Timer3().setEnabled(false);
    binding.reset();
    window.reset();
    controller.stop();
    ::unsetenv("TX_COM5");
  }
  engine::CommEngine& engine() { return window->commEngine(); }
};

// Per-block figures of the blocks (requests of `command`) that arrived from
// `fromMicros` on. Every telegram the program sent reached the simulator in
// order and every answer was taken, so the n-th send, request and take
// belong together. The program's stamps are taken after the cycle's run that
// sent or took: a block may arrive before the run that sent it has ended
// (late_read_ms then counts it negative).
void report(benchmark::State& state, const Program& p, uint8_t command, double pacingMs, double allowanceMs,
            int64_t fromMicros, double cpu, long wakeups) {
  const double lineMs = 18.5 + 1.3;
  const std::vector<sim::Request> all = p.controller.requests();
  const auto& sent = p.stamps.sent;
  const auto& taken = p.stamps.taken;
  std::vector<size_t> blocks;
  for (size_t k = 0; k < all.size(); ++k)
    if (all[k].command() == command && all[k].time >= fromMicros && all[k].answered >= 0) blocks.push_back(k);
  if (blocks.size() < 3 || sent.size() < all.size() || taken.size() < all.size()) {
    state.SkipWithError("too few blocks, or sends and takes not matched to requests");
    return;
  }
  const sim::Request& first = all[blocks.front()];
  const sim::Request& last = all[blocks.back()];
  const double perBlock = double(last.time - first.time) / 1000.0 / double(blocks.size() - 1);
  double lateSend = 0, lateRead = 0, lateAnswer = 0, lateTake = 0;
  int counted = 0;
  for (size_t i = 1; i < blocks.size(); ++i) {
    const size_t k = blocks[i];
    const sim::Request& b = all[k];
    const int64_t sendAt = sent[k];
    lateSend += double(sendAt - taken[k - 1]) / 1000.0 - pacingMs;
    lateRead += double(b.time - sendAt) / 1000.0;
    lateAnswer += double(b.answered - b.time) / 1000.0 - lineMs;
    lateTake += double(taken[k] - b.answered) / 1000.0;
    ++counted;
  }
  const double n = std::max(counted, 1);
  state.counters["ms_per_block"] = perBlock;
  state.counters["of_allowance"] = perBlock / allowanceMs;
  state.counters["late_send_ms"] = lateSend / n;
  state.counters["late_read_ms"] = lateRead / n;
  state.counters["late_answer_ms"] = lateAnswer / n;
  state.counters["late_take_ms"] = lateTake / n;
  const double wall = double(last.answered - first.time) / 1e6;
  state.counters["cpu_share"] = wall > 0 ? cpu / wall : 0.0;
  state.counters["wakeups_per_block"] = double(wakeups) / double(blocks.size());
}

// The head CPU's firmware blocks through the block loop: job 212 (the
// controller takes its blocks directly) at the download pacing of 50 ms.
void BM_ProgramHeadBlocks(benchmark::State& state) {
  constexpr int kBlocks = 200;
  for (auto _ : state) {
    Program p;
    p.controller.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    p.controller.setBusConfiguration(3, {{0x0F, 0x21}, {0x02, 0x13}, {0x08, 0x15}}, 1, 0x00);
    p.controller.start();
    runFor(std::chrono::milliseconds(300));
    p.window->DisplayComputer_Click();
    runFor(std::chrono::milliseconds(500));
    if (svc::machineState().Online != 1) {
      state.SkipWithError("not online");
      break;
    }
    download::DownloadContext ctx;
    ctx.engine = &p.engine();
    ctx.program = &svc::state();
    ctx.text = [](int, int) { return QString(); };
    download::DownloadFrame frame(ctx, {});
    QTemporaryDir dir;
    download::ImageFile image;
    openFilledImage(image, dir, "img.pic", 0x20000, 0x5A, download::target(download::TargetKind::DriveModule));
    p.engine().req().StatusPollOff = true;
    ctx.setPacing(download::kBlockPacingMs);
    const int64_t from = micros();
    const double c0 = threadCpuSeconds();
    const long w0 = threadWakeups();
    const auto end = download::runBlockLoop(frame, image,
                                            {0x2000, kBlocks, 0, [] { return engine::Job::FirmwareBlockFirst; }});
    const double cpu = threadCpuSeconds() - c0;
    const long wakeups = threadWakeups() - w0;
    ctx.setPacing(download::kNormalPacingMs);
    p.engine().req().StatusPollOff = false;
    if (end != download::LoopEnd::Finished) {
      state.SkipWithError("the loop did not finish");
      break;
    }
    report(state, p, 212, download::kBlockPacingMs, download::kBlockPacingMs + 18.5 + 1.3, from, cpu, wakeups);
  }
}
BENCHMARK(BM_ProgramHeadBlocks)->Iterations(1)->Unit(benchmark::kSecond);

// Boot-loader blocks (job 212) through the state machine at its pacing, the
// machine stepped on every pass of the program's wait as the download
// windows step it.
void runBootBlocks(benchmark::State& state, uint32_t pacingMs) {
  constexpr int kBlocks = 200;
  download::BootVariant v = download::kCompactTexts;
  v.pacingMs = pacingMs;
  for (auto _ : state) {
    Program p;
    p.controller.setNodeStatus(0, 0);
    p.controller.setBootLoader(1, 0);
    p.controller.start();
    runFor(std::chrono::milliseconds(300));
    engine::MachineState& st = svc::machineState();
    st.CompactProtocol = true;
    st.ControllerNode = 1;
    p.window->setComOpen(true);
    st.Online = 1;
    p.window->Timer2().setEnabled(true);
    p.engine().pacing().setInterval(pacingMs);
    QTemporaryDir dir;
    download::ImageFile image;
    openFilledImage(image, dir, "img.hex", 64 * kBlocks, 0x5A, bootImageTarget());
    bool finished = false;
    download::BootLoaderMachine m(v, p.engine().req(), st, finished, {});
    m.begin(nullptr, &image);
    using Step = download::BootLoaderMachine::Step;
    svc::WaitOptions o;
    o.timeout = std::chrono::seconds(60);
    o.eachPass = [&] { m.pass(); };
    svc::waitUntil([&] { return m.step() == Step::BuildBlock || p.engine().req().CommFailed != 0; }, o);
    const int64_t from = micros();
    const double c0 = threadCpuSeconds();
    const long w0 = threadWakeups();
    const bool done = svc::waitUntil([&] { return m.step() == Step::QueryLeave || p.engine().req().CommFailed != 0; },
                                     o) == svc::WaitResult::Done;
    const double cpu = threadCpuSeconds() - c0;
    const long wakeups = threadWakeups() - w0;
    if (!done || p.engine().req().CommFailed != 0 || p.controller.bootImage(0).size() != size_t(64 * kBlocks)) {
      state.SkipWithError("the blocks did not all arrive");
      break;
    }
    report(state, p, 212, pacingMs, pacingMs + 18.5 + 1.3, from, cpu, wakeups);
  }
}

void BM_ProgramBootBlocksCompactPace(benchmark::State& state) { runBootBlocks(state, 30); }
void BM_ProgramBootBlocksHybridTextPace(benchmark::State& state) { runBootBlocks(state, 50); }
BENCHMARK(BM_ProgramBootBlocksCompactPace)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ProgramBootBlocksHybridTextPace)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
