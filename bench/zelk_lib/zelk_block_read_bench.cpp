// The head CPU's 264 parameter bytes of an STM32 head machine as the module
// editor reads them: five job-5 pieces of at most 64 bytes through the
// program's engine at its 500 ms pacing, the real ZELK library and the
// simulated head unit on a pseudo-terminal. Wall time per 264 bytes; the
// whole read should stay under 8 s, with the ZELK side (the parameter reads
// behind each piece) well inside the pacing.
// Run: build/<preset>/bench/zelk_lib/zelk_block_read_bench
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <memory>

#include "zelk_engine_rig.h"

namespace {

void BM_HeadCpuParameters264(benchmark::State& state) {
  auto rig = std::make_unique<zelkengine::ZelkEngineRig>();
  if (!zelkengine::goOnline(*rig)) {
    state.SkipWithError("not online");
    return;
  }
  zelkengine::registerHeadAndDriveLists(*rig);
  size_t zelkRequests = 0;
  for (auto _ : state) {
    const size_t before = rig->requests(12).size();
    for (int a = 0; a < 264; a += 64) {
      if (rig->read(5, 1, a, std::min(64, 264 - a)) != engine::JobWaitResult::Done) {
        state.SkipWithError("a piece failed");
        return;
      }
    }
    zelkRequests += rig->requests(12).size() - before;
  }
  state.counters["zelk_requests"] = benchmark::Counter(double(zelkRequests), benchmark::Counter::kAvgIterations);
  state.counters["busy_repeats"] = double(rig->r().MaxBusyRepeatCount);
}
BENCHMARK(BM_HeadCpuParameters264)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
