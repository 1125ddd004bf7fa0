// CPU use of the started library while the line is idle and while the peer
// streams bytes: the receive thread waits in poll and the stack thread sleeps
// between its 10 ms steps, so an idle library must stay well below 1 % of one
// core. Run: build/<preset>/bench/zelk_lib/zelk_lib_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "exports/zelk_exports.h"
#include "exports/zelk_stack_binding.h"

namespace {

// Run time of all threads of the process from the scheduler's own account
// (nanoseconds), which unlike getrusage() is not sampled at the timer tick: a
// thread that wakes briefly 100 times a second would otherwise be charged whole
// ticks.
double cpuSeconds() {
  double total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long ns = 0;
    if (in >> ns) total += double(ns) / 1e9;
  }
  return total;
}

// Each iteration sleeps two seconds and reports the process's CPU time over
// that span as a share of one core.
void measureCpuShare(benchmark::State& state) {
  for (auto _ : state) {
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    state.counters["cpu_percent_of_one_core"] = 100.0 * (cpuSeconds() - cpuBefore) / wall;
  }
}

struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master);
    ::unlockpt(master);
    char name[128] = {};
    ::ptsname_r(master, name, sizeof name);
    slave = name;
  }
  ~Pty() { ::close(master); }
};

// Runs in a folder of its own so that no configuration file switches the log on.
struct Folder {
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::path folder;
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelk_bench_XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    std::filesystem::current_path(folder);
  }
  ~Folder() {
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
  }
};

void measure(benchmark::State& state, bool streaming) {
  Folder folder;
  Pty pty;
  if (ZELK_Dll_Init(3, (pty.slave + "@").c_str()) != 0) {
    state.SkipWithError("library did not start");
    return;
  }
  std::atomic<bool> run{streaming};
  std::thread streamer([&] {
    // 38400 baud carry about 3840 bytes per second; send at that rate.
    uint8_t block[384];
    for (size_t i = 0; i < sizeof block; ++i) block[i] = uint8_t(i);
    while (run) {
      [[maybe_unused]] ssize_t n = ::write(pty.master, block, sizeof block);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  measureCpuShare(state);
  run = false;
  streamer.join();
  ZELK_Dll_DeInit();
}

void BM_IdleLibrary(benchmark::State& state) { measure(state, false); }

// Baseline for the figures above: a bare thread that only wakes every 10 ms, as
// the stack thread must. On a virtual machine with costly context switches this
// alone can take most of the idle library's share.
void BM_BareTenMsSleeper(benchmark::State& state) {
  std::atomic<bool> run{true};
  std::thread sleeper([&] {
    while (run) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  measureCpuShare(state);
  run = false;
  sleeper.join();
}
void BM_LibraryAtLineRate(benchmark::State& state) { measure(state, true); }

// Cost of one stack step of an idle station (the stack thread runs 100 a second).
void BM_IdleStackStep(benchmark::State& state) {
  zelk::stackInit();
  for (auto _ : state) zelk::stackExec();
}

BENCHMARK(BM_IdleStackStep);
BENCHMARK(BM_BareTenMsSleeper)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleLibrary)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryAtLineRate)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
