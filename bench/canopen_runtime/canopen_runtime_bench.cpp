// 10 000 frames each way between the stack and the simulated adapter over a
// pseudo-terminal (no loss, no reordering), and the accuracy of 50 ms alarms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "NodrelOD.h"
#include "can_adapter_sim.h"
#include "canopen/canopen.h"
#include "pty_pair.h"

namespace {

using namespace canopen;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Has to stay at or below 65536, because the sequence number travels in two data bytes.
constexpr int kFrames = 10000;
CO_Data* const d = &NodrelOD_Data;

// Sequence numbers of SDO-range frames the stack dispatched.
std::mutex g_seenMutex;
// Guarded by g_seenMutex: the hook appends while the benchmark polls the size.
std::vector<int> g_seen;

// Rebuilds the number low byte first: frame 300 arrives as 0x2C, 0x01 and gives 0x2C | 0x100 =
// 300.
void countingHook(CO_Data*, const Message* m) {
  std::lock_guard<std::mutex> g(g_seenMutex);
  g_seen.push_back(m->data[0] | (m->data[1] << 8));
}

// The adapter is constructed on the pseudo-terminal, so pty must stay declared before it; it is
// then also destroyed after it.
struct Line {
  testsupport::PtyPair pty;
  sim::CanAdapterSim adapter{pty};
  LIB_HANDLE lib = nullptr;
  bool ok = false;

  Line() {
    ::setenv("TX_COM9", pty.slavePath().c_str(), 1);
    lib = LoadCanDriver(CAN_DRIVER_PATH);
    TimerInit();
    {
      StackLock lock;
      setNodeId(d, 1);
      d->sdoFrameHook = countingHook;
    }
    s_BOARD board{"9", "500K"};
    // Without a driver canOpen is not tried. The constructor still runs to its end, so each user
    // must check ok before sending.
    ok = lib != nullptr && canOpen(&board, d) != nullptr;
    StartTimerLoop([](CO_Data*, UNS32) { setState(d, Initialisation); });
    adapter.waitForCan(1, 1000ms);  // boot-up
    // Drops the boot-up frame, which would otherwise be counted as one of the test frames.
    adapter.clearReceived();
  }
  // The timer loop stops before the port closes, and the driver library goes only after the close.
  // The object dictionary is global and outlives this struct, so the hook must be taken out or it
  // would stay installed for later benchmarks.
  ~Line() {
    StopTimerLoop(nullptr);
    canClose(d);
    UnLoadCanDriver(lib);
    TimerCleanup();
    StackLock lock;
    d->sdoFrameHook = nullptr;
  }
};

void BM_FramesStackToAdapter(benchmark::State& state) {
  Line line;
  if (!line.ok) {
    state.SkipWithError("driver or line not available");
    return;
  }
  for (auto _ : state) {
    line.adapter.clearReceived();
    for (int i = 0; i < kFrames; ++i) {
      Message m{};
      m.cob_id = 0x60A;
      m.len = 8;
      m.data[0] = UNS8(i);
      m.data[1] = UNS8(i >> 8);
      // Taken anew for each frame, so other users of the stack can get in between two sends.
      StackLock lock;
      if (sendFrame(d, m) != 0) {
        state.SkipWithError("send failed");
        return;
      }
    }
    if (!line.adapter.waitForCan(kFrames, 60s)) {
      state.SkipWithError("frames lost");
      return;
    }
    const auto got = line.adapter.receivedCan();
    // Compares by position: if frames 5 and 6 were swapped, the check fails at i = 5, where it
    // reads 6.
    for (int i = 0; i < kFrames; ++i)
      if ((got[size_t(i)].data[0] | (got[size_t(i)].data[1] << 8)) != i) {
        state.SkipWithError("frames reordered");
        return;
      }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
// Wall time is what counts, since this thread mostly waits for the line and its CPU time would
// flatter the rate.
BENCHMARK(BM_FramesStackToAdapter)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FramesAdapterToStack(benchmark::State& state) {
  Line line;
  if (!line.ok) {
    state.SkipWithError("driver or line not available");
    return;
  }
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> g(g_seenMutex);
      g_seen.clear();
    }
    for (int i = 0; i < kFrames; ++i)
      line.adapter.send(sim::CanFrame::make(0x58A, {UNS8(i), UNS8(i >> 8), 0, 0, 0, 0, 0, 0}));
    const auto end = Clock::now() + 60s;
    for (;;) {
      {
        // The lock ends with this block, before the sleep; held any longer it would keep the hook
        // from appending.
        std::lock_guard<std::mutex> g(g_seenMutex);
        if (g_seen.size() >= size_t(kFrames)) break;
      }
      if (Clock::now() > end) {
        state.SkipWithError("frames lost");
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
    // At least kFrames entries are present once the wait has ended, so the indexing below stays in
    // range.
    std::lock_guard<std::mutex> g(g_seenMutex);
    for (int i = 0; i < kFrames; ++i)
      if (g_seen[size_t(i)] != (i & 0xFFFF)) {
        state.SkipWithError("frames reordered");
        return;
      }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_FramesAdapterToStack)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A 50 ms periodic alarm for 40 periods: lateness of each call against the
// ideal schedule, while the executor also dispatches received frames.
void BM_AlarmAccuracy50ms(benchmark::State& state) {
  TimerInit();
  StartTimerLoop(nullptr);
  double worst = 0, sum = 0;
  int count = 0;
  for (auto _ : state) {
    std::vector<Clock::time_point> calls;
    std::mutex m;
    // Taken before the alarm is set, so time spent getting the stack lock counts as lateness.
    const auto start = Clock::now();
    TIMER_HANDLE h;
    {
      StackLock lock;
      h = SetAlarm(d, 0, [&](CO_Data*, UNS32) {
        std::lock_guard<std::mutex> g(m);
        calls.push_back(Clock::now());
      }, ms(50), ms(50));
    }
    // 2025 ms ends halfway between the 40th call, due at 2000 ms, and the 41st, due at 2050 ms, so
    // a little lateness does not change the number of calls.
    std::this_thread::sleep_for(40 * 50ms + 25ms);
    {
      StackLock lock;
      // The callback holds references to calls and m, so the alarm must be gone before this pass
      // ends and they are destroyed.
      DelAlarm(h);
    }
    std::lock_guard<std::mutex> g(m);
    for (size_t i = 0; i < calls.size(); ++i) {
      // The first call is due at 50 ms, the 40th at 2000 ms. Calls are matched by index, so one
      // that is skipped makes each later one look about 50 ms late.
      const double ideal = 50.0 * double(i + 1);
      const double at = std::chrono::duration<double, std::milli>(calls[i] - start).count();
      // A call that comes too early counts as a deviation too.
      const double dev = std::fabs(at - ideal);
      worst = std::max(worst, dev);
      sum += dev;
      ++count;
    }
  }
  StopTimerLoop(nullptr);
  TimerCleanup();
  state.counters["max_dev_ms"] = worst;
  // Avoids a division by zero when no call arrived.
  state.counters["mean_dev_ms"] = count ? sum / count : 0;
  state.counters["calls"] = count;
}
BENCHMARK(BM_AlarmAccuracy50ms)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
