// One minute of simulated bus time: bring-up by the peer, keep-alive rounds and
// a request with its answer every 100 ms, on the lockstep bus.
#include <benchmark/benchmark.h>

#include "head_unit.h"
#include "lockstep.h"

using namespace zelksim;

// Argument 0 runs the bus with keep-alive rounds alone, argument 1 adds the requests. Each
// iteration builds a new bus, so bring-up is part of the measured time but not of the 60000 ms of
// bus time.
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
      // A request starts only on a multiple of 100 ms and when the session is idle; a busy slot is
      // skipped, not made up later, so one minute holds at most 600 requests.
      if (traffic && bus.now() % 100 == 0 && bus.a.session.idle()) bus.a.session.send(2, {2, 0x01, 0x02, 0x03, 0x04});
      bus.step();
    }
    answers += bus.a.session.outcomes.size();
    benchmark::DoNotOptimize(bus.a.stack.link().state);
  }
  // answers is summed over all iterations, so the division gives the mean for one simulated
  // minute.
  state.counters["answers_per_minute"] =
      benchmark::Counter(static_cast<double>(answers) / static_cast<double>(state.iterations()));
  // kIsRate divides by the measured time: 60 simulated seconds per iteration over the time they
  // took.
  state.counters["simulated_s_per_wall_s"] =
      benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SixtySecondsOfBusTime)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

namespace {
// Counts the read-parameter responses of the library's station.
class CountingClient : public zelk::stack::ClientCallbacks {
 public:
  int responses = 0;
  int good = 0;
  void ZELK_ClnRespStartDiagnostic(uint8_t, uint8_t, uint8_t) override { ++responses; }
  void ZELK_ClnRespReadParameter(uint8_t, uint32_t, uint32_t, uint32_t count, const uint32_t*, uint8_t r) override {
    ++responses;
    // A response with an error code or another count still ends the wait for it, but does not
    // count as good.
    good += (r == zelk::stack::ZELK_OK_RES && count == 10);
  }
};
}  // namespace

// 100 reads of 10 parameters between the library's station and the simulated
// head unit: stack steps from the request to its response (the real layers),
// and the same exchange carried by the stand-in session.
static void BM_HundredParameterReads(benchmark::State& state) {
  const bool realLayers = state.range(0) != 0;
  double steps = 0;
  uint64_t trips = 0;
  for (auto _ : state) {
    LockstepBus bus(1, 3);
    zelk::stack::ZelkLayers lib(bus.a.stack);
    zelksim::HeadUnit unit(bus.b.stack);
    CountingClient client;
    if (realLayers) {
      bus.a.useLayers(lib);
      lib.setClientCallbacks(&client);
      unit.attach(bus);
    } else {
      bus.a.useSession();
      bus.b.useSession();
    }
    if (!bus.bringUp()) {
      state.SkipWithError("bring-up failed");
      return;
    }
    if (realLayers) {
      lib.ZELK_ClnReqStartDiagnostic(3);
      // The start-diagnostic response also counts in responses, so the count stands at 1 before
      // the first read.
      if (!bus.runUntil([&] { return client.responses == 1; }, 3000)) {
        state.SkipWithError("no session");
        return;
      }
    }
    for (int i = 0; i < 100; ++i) {
      const uint32_t t0 = bus.now();
      bool done;
      if (realLayers) {
        // Taken before the request, so that the wait ends on a response that came after it and not
        // on an earlier one.
        const int before = client.responses;
        lib.ZELK_ClnReqReadParameter(3, 0x10001 + uint32_t(i % 30), 10);
        done = bus.runUntil([&] { return client.responses > before; }, 5000);
      } else {
        const size_t before = bus.a.session.outcomes.size();
        bus.a.session.send(3, {2, 12, 1, 0, 1, 0, 10, 0, 0, 0});
        done = bus.runUntil([&] { return bus.a.session.outcomes.size() > before; }, 5000);
      }
      if (!done) {
        state.SkipWithError("round trip lost");
        return;
      }
      // One step is 10 ms of bus time: an answer 70 ms after its request adds 7 steps.
      steps += double(bus.now() - t0) / 10.0;
      ++trips;
    }
    // client is new in each iteration, so exactly its own 100 reads must have succeeded.
    if (realLayers && client.good != 100) {
      state.SkipWithError("failed reads");
      return;
    }
  }
  state.counters["mean_steps_per_round_trip"] = benchmark::Counter(steps / double(trips));
  state.counters["round_trips"] = benchmark::Counter(double(trips), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HundredParameterReads)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
