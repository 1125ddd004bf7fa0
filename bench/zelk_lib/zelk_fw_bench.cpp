// The head unit's firmware through the library loaded by path, against the
// simulated head unit on a pseudo-terminal: 512 blocks by 210 and 211 with the
// package cache on, as the main program's download sends them, after 233 and
// the confirmed update start. Blocks per second of the block phase (the
// service-protocol path's own pacing allows 8 for 210/211), and the head
// unit's stack steps per package.
// Run: build/<preset>/bench/zelk_lib/zelk_fw_bench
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
using Clock = std::chrono::steady_clock;
using zelksim::HeadUnitFixture;

HeadUnitFixture machine150() {
  HeadUnitFixture f;
  f.swVersion = {1, 2, 3};
  f.modules = {HeadUnitFixture::module("7.330-643.0", 0, 4, 4), HeadUnitFixture::module("7.329-578.0", 2, 1, 2)};
  f.parameters = {{0x10001, 5}, {0x10002, 1}, {0x10003, 0}, {0x10004, 150}};
  return f;
}

std::vector<uint8_t> block210(uint16_t number) {
  std::vector<uint8_t> t(70, uint8_t(number));
  t[0] = 0xAA;
  t[1] = 68;
  t[2] = 210;
  t[3] = uint8_t(number);
  t[4] = uint8_t(number >> 8);
  return t;
}

// Repeats a telegram while it answers busy, bounded: its last state.
int untilNotBusy(TelegramDriver& d, const std::vector<uint8_t>& t, int tries = 1000) {
  int st = d.exchange(t).state();
  for (int i = 0; i < tries && st == 2; ++i) {
    std::this_thread::sleep_for(1ms);
    st = d.exchange(t).state();
  }
  return st;
}

bool until(const std::function<bool()>& pred, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

void BM_HeadUnitFirmwareOverPty(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / "zelk_fw_bench_XXXXXX").string();
  if (!::mkdtemp(folder.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  constexpr int kBlocks = 512;
  double steps = 0;
  for (auto _ : state) {
    zelksim::HeadUnitOnPty unit(machine150());
    TelegramDriver driver(ZELK_LIB_PATH);
    unit.start();
    if (!driver.loaded() || driver.init(3, unit.devicePath()) != 0) {
      state.SkipWithError("library not started");
      break;
    }
    std::this_thread::sleep_for(200ms);
    unit.wakeUp();
    const bool ready =
        until([&] { return driver.exchange({0xAA, 0x01, 0xE6}).state() == 1; }, 20s) &&
        untilNotBusy(driver, {0xAA, 0x01, 0xE9}) == 1 && until([&] {
          const auto a = driver.exchange({0xAA, 0x01, 0x01});
          bool started = false;
          unit.with([&](zelksim::HeadUnit& u, zelk::stack::Stack&) { started = !u.updateStarts.empty(); });
          return started && a.bytes.size() > 4 && (a.bytes[4] & 0x04);
        }, 20s);
    if (!ready) {
      state.SkipWithError("update mode not reached");
      break;
    }
    std::this_thread::sleep_for(300ms);
    const uint32_t steps0 = unit.steps();
    const auto t0 = Clock::now();
    bool ok = true;
    for (int n = 0; n < kBlocks && ok; ++n)
      ok = driver.exchange(block210(uint16_t(320 + n))).state() == 1 &&
           untilNotBusy(driver, {0xAA, 0x01, 0xD3}) == 1;
    // The last packages leave the cache.
    ok = ok && until([&] {
      size_t n = 0;
      unit.with([&](zelksim::HeadUnit& u, zelk::stack::Stack&) { n = u.firmware.size(); });
      return n == size_t(kBlocks);
    }, 30s);
    const auto t1 = Clock::now();
    if (!ok) {
      state.SkipWithError("download failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    steps += double(unit.steps() - steps0) / kBlocks;
    driver.deinit();
    unit.stop();
  }
  state.counters["blocks_per_s"] =
      benchmark::Counter(double(kBlocks) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["head_steps_per_pkg"] = benchmark::Counter(steps, benchmark::Counter::kAvgIterations);
  std::filesystem::current_path(previous);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_HeadUnitFirmwareOverPty)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
