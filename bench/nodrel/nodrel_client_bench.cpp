// The Nodrel client on the serial CAN adapter at 38400 baud: the factory's
// client, the adapter driver, the simulated adapter and the simulated machine.
// Both directions of the line are paced (16-byte adapter frame = 4.17 ms), so
// an expedited read (request and answer) needs at least 8.33 ms.
//   BM_ExpeditedReads: 1000 reads; reads/s, ratio to the line limit (120/s)
//     and the heap allocations the request starts made on the caller's thread.
//   BM_Connect: StartConnection to its handler on a responsive machine whose
//     heartbeat period is 100 ms.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "NodrelFactory.h"
#include "can_adapter_sim.h"
#include "machine_node.h"
#include "machine_profile.h"
#include "pty_pair.h"

using Clock = std::chrono::steady_clock;

// Heap allocations made on a thread while it counts. (The replaced operators
// pair malloc with free, which the compiler cannot see across the two.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
thread_local bool t_counting = false;
thread_local size_t t_allocations = 0;
void* operator new(std::size_t n) {
  if (t_counting) ++t_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr auto kFrameTime = std::chrono::microseconds(160'000'000 / 38400);  // 4166 us
constexpr auto kJitter = std::chrono::microseconds(1500);

std::mutex g_mu;
std::condition_variable g_cv;
int g_done = 0;
Nodrel::NodrelResult g_result = Nodrel::NODREL_OK;
void onElement(Nodrel::NodrelResult r, uint8_t, uint8_t, void*) {
  std::lock_guard<std::mutex> l(g_mu);
  g_result = r;
  ++g_done;
  g_cv.notify_all();
}
void onStart(Nodrel::NodrelResult r) { onElement(r, 0, 0, nullptr); }
bool waitDone(int n) {
  std::unique_lock<std::mutex> l(g_mu);
  return g_cv.wait_for(l, std::chrono::seconds(30), [&] { return g_done >= n; }) && g_result == 0;
}

struct Rig {
  Rig() {
    simnode::fillMachineProfile(node);
    node.setHeartbeatPeriod(100);
    node.setOutput([this](const simnode::Frame& f) { adapter.send(sim::CanFrame::make(f.id, f.data, f.rtr)); });
    adapter.setPaced(true);
    adapter.setNodeHook([this](const sim::CanFrame& f, sim::CanAdapterSim&) {
      // The frame occupies the PC-to-adapter line for its line time.
      const auto now = Clock::now();
      lineFree = (now > lineFree + kJitter ? now : lineFree) + kFrameTime;
      std::this_thread::sleep_until(lineFree);
      node.receive({f.cob, f.rtr, std::vector<uint8_t>(f.data.begin(), f.data.begin() + f.len)});
    });
    ticker = std::thread([this] {
      while (!stop) {
        node.tick(uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    node.powerOn();
    ::setenv("TX_COM13", pty.slavePath().c_str(), 1);
    client = factory.CreateSMClient("13", "500K", CAN_DRIVER_PATH, 1, 10);
    if (!client || !client->Init()) std::abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ~Rig() {
    factory.DestroyClient();
    stop = true;
    ticker.join();
    adapter.setNodeHook(nullptr);
    node.setOutput(nullptr);
  }
  bool connect() {
    const int before = g_done;
    if (client->StartConnection({2, 1}, 10000, onStart) != 0) return false;
    return waitDone(before + 1);
  }

  testsupport::PtyPair pty;
  sim::CanAdapterSim adapter{pty};
  simnode::MachineNode node{10};
  Clock::time_point lineFree{};
  std::atomic<bool> stop{false};
  std::thread ticker;
  Nodrel::NodrelFactory factory;
  Nodrel::IClient* client = nullptr;
};

void BM_ExpeditedReads(benchmark::State& state) {
  Rig rig;
  if (!rig.connect()) {
    state.SkipWithError("not connected");
    return;
  }
  constexpr int kReads = 1000;
  uint16_t value = 0;
  size_t allocations = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kReads; ++i) {
      const int before = g_done;
      t_counting = true;
      const auto r = rig.client->ReadParameterU16(uint8_t(1 + i % 4), &value, onElement);
      t_counting = false;
      if (r != 0 || !waitDone(before + 1)) {
        state.SkipWithError("read failed");
        return;
      }
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    allocations += t_allocations;
    t_allocations = 0;
  }
  const double reads = double(kReads) * double(state.iterations());
  state.counters["reads/s"] = reads / seconds;
  state.counters["limit_reads/s"] = 1.0 / (2 * std::chrono::duration<double>(kFrameTime).count());
  state.counters["ratio"] = (reads / seconds) / state.counters["limit_reads/s"];
  state.counters["allocs/request"] = double(allocations) / reads;
}

void BM_Connect(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    Rig rig;
    const auto start = Clock::now();
    if (!rig.connect()) {
      state.SkipWithError("not connected");
      return;
    }
    total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  state.counters["connect_ms"] = total / double(state.iterations());
}

BENCHMARK(BM_ExpeditedReads)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Connect)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
