// SDO download throughput on the serial CAN adapter at 38400 baud: the stack
// with the adapter driver, the simulated adapter and the simulated machine
// node. Both directions of the line are paced: the adapter's writes by the
// simulator, the PC's frames by holding each one for its line time before the
// node sees it (which backs up the pseudo-terminal as a real line would).
//
// Limits at 38400 baud (16-byte adapter frame = 160 bits = 4.17 ms):
//   segmented: one request and one confirmation per 7 bytes  -> 840 B/s
//   block:     7 bytes per frame, acknowledgements overlap   -> 1680 B/s
// The counters report bytes per second and the ratio to the limit.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "can_adapter_sim.h"
#include "canopen/canopen.h"
#include "canopen/sdo_stack.h"
#include "machine_node.h"
#include "NodrelOD.h"
#include "pty_pair.h"

using namespace canopen;
using Clock = std::chrono::steady_clock;

namespace {

CO_Data* const d = &NodrelOD_Data;
constexpr auto kFrameTime = std::chrono::microseconds(160'000'000 / 38400);  // 4166 us
constexpr auto kJitter = std::chrono::microseconds(1500);

std::mutex g_mu;
std::condition_variable g_cv;
bool g_done = false;
void onDone(CO_Data*, UNS8) {
  std::lock_guard<std::mutex> l(g_mu);
  g_done = true;
  g_cv.notify_all();
}

struct Rig {
  Rig() {
    node.addObject(0x1F50, 1, {}, false, false);
    node.addObject(0x2000, 1, {}, false, false);
    node.powerOn();
    node.setOutput([this](const simnode::Frame& f) { adapter.send(sim::CanFrame::make(f.id, f.data, f.rtr)); });
    adapter.setPaced(true);
    adapter.setNodeHook([this](const sim::CanFrame& f, sim::CanAdapterSim&) {
      // The frame occupies the PC-to-adapter line for its line time. A frame
      // that arrives within the sleep jitter of the previous one's end was
      // queued behind it on the line, so the line time follows on directly.
      const auto now = Clock::now();
      lineFree = (now > lineFree + kJitter ? now : lineFree) + kFrameTime;
      std::this_thread::sleep_until(lineFree);
      node.receive({f.cob, f.rtr, std::vector<uint8_t>(f.data.begin(), f.data.begin() + f.len)});
    });
    TimerInit();
    StartTimerLoop(nullptr);
    if (!LoadCanDriver(CAN_DRIVER_PATH)) std::abort();
    ::setenv("TX_COM12", pty.slavePath().c_str(), 1);
    s_BOARD board{"12", "500K"};
    if (!canOpen(&board, d)) std::abort();
    StackLock lock;
    setNodeId(d, 1);
    setState(d, Initialisation);
    setState(d, Operational);
  }
  ~Rig() {
    sdoDetach(d);
    {
      StackLock lock;
      setState(d, Stopped);
    }
    StopTimerLoop(nullptr);
    canClose(d);
    TimerCleanup();
    adapter.setNodeHook(nullptr);
  }
  bool download(UNS16 index, const std::vector<uint8_t>& data, bool block) {
    {
      std::lock_guard<std::mutex> l(g_mu);
      g_done = false;
    }
    if (writeNetworkDictCallBack(d, 10, index, 1, UNS32(data.size()), kDomain, data.data(), onDone, block) != 0)
      return false;
    std::unique_lock<std::mutex> l(g_mu);
    if (!g_cv.wait_for(l, std::chrono::seconds(120), [] { return g_done; })) return false;
    l.unlock();
    UNS32 abortCode = 0;
    return getWriteResultNetworkDict(d, 10, &abortCode) == sdo_status::kFinished;
  }

  testsupport::PtyPair pty;
  sim::CanAdapterSim adapter{pty};
  simnode::MachineNode node{10};
  Clock::time_point lineFree{};
};

void run(benchmark::State& state, UNS16 index, bool block, double limit) {
  Rig rig;
  std::vector<uint8_t> data(size_t(state.range(0)));
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31 + 7);
  size_t bytes = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    if (!rig.download(index, data, block)) {
      state.SkipWithError("transfer failed");
      return;
    }
    bytes += data.size();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.counters["B/s"] = double(bytes) / seconds;
  state.counters["limit_B/s"] = limit;
  state.counters["ratio"] = double(bytes) / seconds / limit;
}

void BM_BlockDownload(benchmark::State& state) { run(state, 0x1F50, true, 1680.0); }
void BM_SegmentedDownload(benchmark::State& state) { run(state, 0x2000, false, 840.0); }

BENCHMARK(BM_BlockDownload)->Arg(8 * 1024)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SegmentedDownload)->Arg(2 * 1024)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
