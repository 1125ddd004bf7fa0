// Module configuration through the library loaded by path, against the
// simulated head unit on a pseudo-terminal: command 15 and the fetches of 16
// until the configuration answer, as the main program's cycle sends them (the
// first iteration opens the diagnostic session on the way). Wall time per
// configuration; five ZELK round trips should stay well under 1 s.
// Run: build/<preset>/bench/zelk_lib/zelk_conv_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "head_unit.h"
#include "telegram_driver.h"

namespace {

using namespace std::chrono_literals;
using zelksim::HeadUnitFixture;

HeadUnitFixture machine150() {
  HeadUnitFixture f;
  f.swVersion = {1, 2, 3};
  f.modules = {HeadUnitFixture::module("7.330-643.0", 0, 4, 4), HeadUnitFixture::module("7.329-578.0", 2, 1, 2),
               HeadUnitFixture::module("7.330-611.0", 0, 5, 3)};
  f.parameters = {{0x10001, 5}, {0x10002, 1}, {0x10003, 0}, {0x10004, 150}};
  return f;
}

void BM_ConfigurationOverPty(benchmark::State& state) {
  // The library reads its configuration and writes its log in the current folder.
  std::string folder = (std::filesystem::temp_directory_path() / "zelk_conv_bench_XXXXXX").string();
  if (!::mkdtemp(folder.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  {
    zelksim::HeadUnitOnPty unit(machine150());
    TelegramDriver driver(ZELK_LIB_PATH);
    unit.start();
    if (!driver.loaded() || driver.init(3, unit.devicePath()) != 0) {
      state.SkipWithError("library not started");
    } else {
      std::this_thread::sleep_for(200ms);
      unit.wakeUp();
      std::this_thread::sleep_for(3s);  // the bus comes up
      int fetches = 0;
      for (auto _ : state) {
        auto request = driver.exchange({0xAA, 0x01, 0x0F});
        for (int i = 0; i < 100 && request.state() == 2; ++i) {
          std::this_thread::sleep_for(10ms);
          request = driver.exchange({0xAA, 0x01, 0x0F});
        }
        TelegramDriver::Answer last;
        for (int i = 0; i < 500 && (i == 0 || last.state() == 2); ++i) {
          if (i) std::this_thread::sleep_for(5ms);
          last = driver.exchange({0xAA, 0x01, 0x10});
          ++fetches;
        }
        if (last.state() != 1) state.SkipWithError("no configuration answer");
      }
      state.counters["fetches"] = benchmark::Counter(fetches, benchmark::Counter::kAvgIterations);
    }
    driver.deinit();
    unit.stop();
  }
  std::filesystem::current_path(previous);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_ConfigurationOverPty)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
