// One minute of simulated bus time: bring-up by the peer, keep-alive rounds and
// a request with its answer every 100 ms, on the lockstep bus.
#include <benchmark/benchmark.h>

#include "lockstep.h"

using namespace zelksim;

static void BM_SixtySecondsOfBusTime(benchmark::State& state) {
  const bool traffic = state.range(0) != 0;
  uint64_t answers = 0;
  for (auto _ : state) {
    LockstepBus bus;
    bus.a.useSession();
    bus.b.useSession();
    if (!bus.bringUp()) {
      state.SkipWithError("bring-up failed");
      return;
    }
    const uint32_t end = bus.now() + 60000;
    while (bus.now() < end) {
      if (traffic && bus.now() % 100 == 0 && bus.a.session.idle()) bus.a.session.send(2, {2, 0x01, 0x02, 0x03, 0x04});
      bus.step();
    }
    answers += bus.a.session.outcomes.size();
    benchmark::DoNotOptimize(bus.a.stack.link().state);
  }
  state.counters["answers_per_minute"] =
      benchmark::Counter(static_cast<double>(answers) / static_cast<double>(state.iterations()));
  state.counters["simulated_s_per_wall_s"] =
      benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SixtySecondsOfBusTime)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
