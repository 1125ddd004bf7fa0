// quenda_dll as the main program uses it, loaded from the staged install
// root, on the serial CAN adapter at 38400 baud with both directions paced
// (16-byte adapter frame = 4.17 ms, an expedited upload at least 8.33 ms).
//   BM_Q12NSensorRead: the read of the whole sensor memory (256, 22 bytes:
//     15 uploads) from the request to the completed fetch; ms per read and
//     the ratio to its line time (15 x 8.33 ms = 125 ms).
//   BM_StatusPoll: one status poll (0x01) answered from memory and read
//     byte by byte.
//   BM_ParameterBlockRead: a 238-byte block of 1-byte parameters (238
//     expedited uploads) from the request to the completed fetch; ratio to
//     its line time (238 x 8.33 ms = 1.98 s).
//   BM_RegisterList: registering a list file of 300 records.
//   BM_BlockDownload: a file of 60 KiB sent to the download block at 10240
//     (1024-byte segmented packets on 0x5408:1 between control records on
//     0x5407:1) from the start to the progress poll that sees 100; KB/s and
//     the ratio to the line limit of a segmented transfer (7 bytes per
//     request and confirmation, 2 x 4.17 ms: 0.84 KB/s).
//   BM_FirmwareImage: the firmware update of an image of the given size, the
//     image timed from its block-mode initiate on 0x1F50:1 to the progress
//     poll that sees 100; KB/s and the ratio to the line limit of block mode
//     (7 bytes per segment, 4.17 ms: 1.68 KB/s). The whole sequence (pause,
//     erase, status wait) is reported beside it as total_s.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <atomic>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "can_adapter_sim.h"
#include "download_target.h"
#include "machine_node.h"
#include "machine_profile.h"
#include "pty_pair.h"

using Clock = std::chrono::steady_clock;
using V = std::vector<uint8_t>;

namespace {

constexpr auto kFrameTime = std::chrono::microseconds(160'000'000 / 38400);  // 4166 us
constexpr auto kJitter = std::chrono::microseconds(1500);

struct Lib {
  int32_t (*init)(const char*);
  int32_t (*deinit)();
  int32_t (*write)(uint32_t, const uint8_t*);
  int32_t (*read)(uint8_t*);
  int32_t (*clear)();
  int32_t (*add)(const char*, int32_t);
  int32_t (*startBlock)(const char*, int32_t);
  int32_t (*blockProgress)(uint8_t*);
  int32_t (*startFirmware)(const char*);
  int32_t (*firmwareProgress)(uint8_t*);
  static Lib& get() {
    static Lib l = [] {
      ::setenv("TX_SERVICE_ROOT", TX_STAGED_ROOT, 1);
      void* h = ::dlopen(TX_STAGED_ROOT "/can_dll/libquenda_dll.so", RTLD_NOW | RTLD_LOCAL);
      if (h == nullptr) std::abort();
      Lib x;
      x.init = reinterpret_cast<int32_t (*)(const char*)>(::dlsym(h, "QUENDA_DllInit"));
      x.deinit = reinterpret_cast<int32_t (*)()>(::dlsym(h, "QUENDA_DllDeInit"));
      x.write = reinterpret_cast<int32_t (*)(uint32_t, const uint8_t*)>(::dlsym(h, "QUENDA_ConvWriteData"));
      x.read = reinterpret_cast<int32_t (*)(uint8_t*)>(::dlsym(h, "QUENDA_ConvReadData"));
      x.clear = reinterpret_cast<int32_t (*)()>(::dlsym(h, "QUENDA_ConvClearParameterList"));
      x.add = reinterpret_cast<int32_t (*)(const char*, int32_t)>(::dlsym(h, "QUENDA_ConvAddParameterDescription"));
      x.startBlock = reinterpret_cast<int32_t (*)(const char*, int32_t)>(
          ::dlsym(h, "QUENDA_ConvStartBlockDownloadFile"));
      x.blockProgress = reinterpret_cast<int32_t (*)(uint8_t*)>(::dlsym(h, "QUENDA_ConvGetBlockDownloadProgress"));
      x.startFirmware = reinterpret_cast<int32_t (*)(const char*)>(::dlsym(h, "QUENDA_ConvStartFirmwareDownload"));
      x.firmwareProgress =
          reinterpret_cast<int32_t (*)(uint8_t*)>(::dlsym(h, "QUENDA_ConvGetFirmwareDownloadProgress"));
      return x;
    }();
    return l;
  }
};

// A list file of `count` 1-byte parameters on 0x3000:1 upwards.
std::string writeList(int count) {
  const std::string path = "/tmp/quenda-bench-list-" + std::to_string(::getpid()) + ".txt";
  FILE* f = std::fopen(path.c_str(), "wb");
  for (int n = 0; n < count; ++n)
    std::fprintf(f, "%d;\"Parameter %d\";1;\"Beschreibung\";\"1\";0;255;1;\"\";0;0;0;12288;%d\r\n", n, n,
                 n % 255 + 1);
  std::fclose(f);
  return path;
}

struct Rig {
  Rig() {
    simnode::MachineProfile q12n;
    q12n.machineNumber = 1;
    q12n.entries = 240;
    simnode::fillMachineProfile(node, q12n);
    node.setHeartbeatPeriod(100);
    node.setOutput([this](const simnode::Frame& f) { adapter.send(sim::CanFrame::make(f.id, f.data, f.rtr)); });
    adapter.setPaced(true);
    adapter.setNodeHook([this](const sim::CanFrame& f, sim::CanAdapterSim&) {
      // The frame occupies the PC-to-adapter line for its line time.
      const auto now = Clock::now();
      lineFree = (now > lineFree + kJitter ? now : lineFree) + kFrameTime;
      std::this_thread::sleep_until(lineFree);
      // The block-mode initiate of the firmware image starts its timing.
      if (f.cob == 0x60A && f.len == 8 && (f.data[0] >> 5) == 6 && f.data[1] == 0x50 && f.data[2] == 0x1F)
        imageStart = Clock::now();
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
    lib.init("\\\\.\\COM13@");
  }
  ~Rig() {
    lib.deinit();
    stop = true;
    ticker.join();
    adapter.setNodeHook(nullptr);
    node.setOutput(nullptr);
  }
  V send(const V& t) {
    lib.write(uint32_t(t.size()), t.data());
    V out;
    uint8_t b = 0;
    while (lib.read(&b) == 0) out.push_back(b);
    return out;
  }
  V untilDone(const V& t) {
    const auto end = Clock::now() + std::chrono::seconds(30);
    V a = send(t);
    while (a.size() > 3 && a[3] == 2 && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      a = send(t);
    }
    return a;
  }
  bool connect() {
    return untilDone({0xAA, 0x01, 0xE6}).at(3) == 1 && untilDone({0xAA, 0x01, 0xFA}).at(3) == 1;
  }

  Lib& lib = Lib::get();
  testsupport::PtyPair pty;
  sim::CanAdapterSim adapter{pty};
  simnode::MachineNode node{10};
  Clock::time_point lineFree{};
  std::atomic<Clock::time_point> imageStart{};
  std::atomic<bool> stop{false};
  std::thread ticker;
};

void BM_Q12NSensorRead(benchmark::State& state) {
  Rig rig;
  if (!rig.connect()) {
    state.SkipWithError("not connected");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    rig.send({0xAA, 0x05, 0x1D, 0x01, 0x00, 0x01, 22});
    if (rig.untilDone({0xAA, 0x01, 0x1E}).at(3) != 1) {
      state.SkipWithError("read failed");
      return;
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const double ms = 1000.0 * seconds / double(state.iterations());
  const double line = 15 * 2 * std::chrono::duration<double, std::milli>(kFrameTime).count();
  state.counters["read_ms"] = ms;
  state.counters["line_ms"] = line;
  state.counters["ratio"] = ms / line;
}

void BM_StatusPoll(benchmark::State& state) {
  Rig rig;
  const V poll{0xAA, 0x01, 0x01};
  for (auto _ : state) benchmark::DoNotOptimize(rig.send(poll));
}

void BM_ParameterBlockRead(benchmark::State& state) {
  Rig rig;
  if (!rig.connect()) {
    state.SkipWithError("not connected");
    return;
  }
  const std::string list = writeList(238);
  rig.lib.clear();
  rig.lib.add((list + "@").c_str(), 0);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    rig.send({0xAA, 0x05, 0x1D, 0x01, 16, 0, 238});
    if (rig.untilDone({0xAA, 0x01, 0x1E}).at(3) != 1) {
      state.SkipWithError("read failed");
      return;
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  std::remove(list.c_str());
  const double ms = 1000.0 * seconds / double(state.iterations());
  const double line = 238 * 2 * std::chrono::duration<double, std::milli>(kFrameTime).count();
  state.counters["read_ms"] = ms;
  state.counters["line_ms"] = line;
  state.counters["ratio"] = ms / line;
}

void BM_RegisterList(benchmark::State& state) {
  Lib& lib = Lib::get();
  const std::string list = writeList(300);
  const std::string arg = list + "@";
  for (auto _ : state) {
    lib.clear();
    benchmark::DoNotOptimize(lib.add(arg.c_str(), 0));
  }
  lib.clear();
  std::remove(list.c_str());
}

// A file of `size` bytes of a fixed pattern.
std::string writeFile(const char* name, size_t size) {
  const std::string path = "/tmp/quenda-bench-" + std::string(name) + "-" + std::to_string(::getpid()) + ".bin";
  V bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 31 + (i >> 8));
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

// Polls a progress export until 100 or a failure; true on 100.
bool pollToEnd(int32_t (*progress)(uint8_t*), std::chrono::seconds bound) {
  const auto end = Clock::now() + bound;
  while (Clock::now() < end) {
    uint8_t p = 0;
    const int32_t r = progress(&p);
    if (r != 0) return false;
    if (p == 100) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

void BM_BlockDownload(benchmark::State& state) {
  Rig rig;
  if (!rig.connect()) {
    state.SkipWithError("not connected");
    return;
  }
  simnode::DownloadTarget target(rig.node);
  const size_t size = size_t(state.range(0));
  const std::string path = writeFile("block", size);
  const std::string arg = path + "@";
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (rig.lib.startBlock(arg.c_str(), 10240) != 0 || !pollToEnd(rig.lib.blockProgress, std::chrono::seconds(600))) {
      state.SkipWithError("download failed");
      break;
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    rig.untilDone({0xAA, 0x01, 0xE6});  // the reconnect after the download
    state.ResumeTiming();
  }
  std::remove(path.c_str());
  if (state.iterations() == 0 || seconds == 0) return;
  const double kbs = double(size) / 1000.0 / (seconds / double(state.iterations()));
  const double line = 7.0 / 1000.0 / (2 * std::chrono::duration<double>(kFrameTime).count());
  state.counters["KB_s"] = kbs;
  state.counters["line_KB_s"] = line;
  state.counters["ratio"] = kbs / line;
}

void BM_FirmwareImage(benchmark::State& state) {
  Rig rig;
  if (!rig.connect()) {
    state.SkipWithError("not connected");
    return;
  }
  simnode::DownloadTarget target(rig.node);
  const size_t size = size_t(state.range(0));
  const std::string path = writeFile("image", size);
  const std::string arg = path + "@";
  double imageSeconds = 0, totalSeconds = 0;
  for (auto _ : state) {
    rig.imageStart = Clock::time_point{};
    const auto start = Clock::now();
    if (rig.lib.startFirmware(arg.c_str()) != 0 ||
        !pollToEnd(rig.lib.firmwareProgress, std::chrono::seconds(1800))) {
      state.SkipWithError("update failed");
      break;
    }
    const auto end = Clock::now();
    totalSeconds += std::chrono::duration<double>(end - start).count();
    imageSeconds += std::chrono::duration<double>(end - rig.imageStart.load()).count();
    state.PauseTiming();
    rig.untilDone({0xAA, 0x01, 0xE6});  // the fresh connection after the update
    state.ResumeTiming();
  }
  std::remove(path.c_str());
  if (state.iterations() == 0 || imageSeconds == 0) return;
  const double n = double(state.iterations());
  const double kbs = double(size) / 1000.0 / (imageSeconds / n);
  const double line = 7.0 / 1000.0 / std::chrono::duration<double>(kFrameTime).count();
  state.counters["KB_s"] = kbs;
  state.counters["line_KB_s"] = line;
  state.counters["ratio"] = kbs / line;
  state.counters["total_s"] = totalSeconds / n;
}

BENCHMARK(BM_Q12NSensorRead)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StatusPoll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParameterBlockRead)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RegisterList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockDownload)->Arg(60 * 1024)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// 64 KiB for a quick figure; 1 MiB is the largest image the machine takes.
BENCHMARK(BM_FirmwareImage)->Arg(64 * 1024)->Arg(1024 * 1024)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
