// A 264-byte hybrid-module head block read from and written to the simulated
// controller on a pseudo-terminal, in real time, beside what the cycle's
// pacing allows: per piece one request and one fetch (or confirmation), the
// fetch 1000 ms after the request and the next request on the 500 ms tick.
#include "parameters/module_sequences.h"
#include "parameters/value_conversion.h"

#include "realtime_link.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

using namespace parameters;

namespace {

using Clock = std::chrono::steady_clock;
// With the five pieces the counters assume, one direction is paced at 5 x 1500 = 7500 ms.
constexpr double kPacingPerPieceMs = 1500.0;

// The link is a base class, so the engine exists before the sequences bind to it. Among the
// members, the order data, grid, sequences matters for the same reason: each takes references to
// those above it.
struct Rig : SequenceHost, RealTimeLink {
  ParameterData data;
  ParameterGrid grid{EditorKind::HybridModule, data, [](int g, int n) { return QStringLiteral("%1/%2").arg(g).arg(n); },
                     [] {
                       EditorContext c;
                       c.selectedModule = 0;
                       return c;
                     }};
  ModuleSequences seq{grid, data, eng, *this};

  Rig() {
    line.setPortOpen(true);
    eng.setPacingEnabled(true);
    // The session state is set by hand, so no connection or mode change has to run before the
    // first read.
    st.Online = 1;
    st.NormalMode = true;
    st.ParameterMode = true;
    st.SelectedModule = 0;
    sim.setStatus({0x00, 0x11, 0x00, 0x00, 0x00});
    sim.setParameterMode(true);
    data.MachineTypeMatches = true;
    // A list of 263 one-byte parameters, so the grid shows the block.
    for (int r = 0; r < 263; ++r) {
      // Rows 0 to 262 describe the data bytes; byte 263 of the block is left for the checksum.
      ParameterRow& p = data.moduleTable.module(0)[std::size_t(r)];
      p.type = kUChar;
      p.factor = QStringLiteral("1");
      p.min = 0;
      p.max = 255;
      p.flags = 1;
      p.access = 1;
    }
    grid.setUpWindow(true);
    sim.start();
  }
  // The simulator stops before the members and the pseudo-terminal in the base are destroyed.
  ~Rig() override { sim.stop(); }
  // The engine runs on the real clock, so the short sleep lets time advance without spinning.
  void pass() {
    eng.tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  QString text(int g, int n) override { return QStringLiteral("%1/%2").arg(g).arg(n); }
  void notice(int, const QString&) override {}
  bool ask(const QString&) override { return true; }
  bool portOpen() override { return line.portOpen(); }
  void requestParameterMode() override {}
  // Checks the condition once and does not wait; one that is not yet met gives false at once.
  bool waitUntil(const std::function<bool()>& done) override { return done(); }
  std::function<void()> jobPump() override {
    return [this] { pass(); };
  }
};

void BM_HybridHeadReadAndWrite(benchmark::State& state) {
  Rig rig;
  std::vector<uint8_t> block(264);
  // The values wrap at 256: index 85 gives 255, index 86 gives 2.
  for (int i = 0; i < 263; ++i) block[std::size_t(i)] = std::uint8_t(i * 3);
  block[263] = crcParameter(block, 263);
  rig.sim.setMemory(0, 0, block);
  double readMs = 0, writeMs = 0;
  int round = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    rig.seq.readMaschine();
    auto t1 = Clock::now();
    // The text callback returns "group/number", so the outcome is recognised by its text number.
    if (rig.grid.statusText() != QStringLiteral("6/18")) {

      state.SkipWithError(("read failed: " + rig.grid.statusText().toStdString() + " " + std::to_string(rig.eng.req().CommError)).c_str());
      break;
    }
    // Changes one byte per round, so the block written differs from the one just read.
    rig.data.ParameterImage.at(0, 10) = std::uint8_t(++round);
    rig.seq.writeMaschine();
    auto t2 = Clock::now();
    if (rig.grid.statusText() != QStringLiteral("6/21")) {
      state.SkipWithError(("write failed: " + rig.grid.statusText().toStdString() + " " + std::to_string(rig.eng.req().CommError)).c_str());
      break;
    }
    readMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    writeMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double n = double(state.iterations());
  state.counters["read_ms"] = readMs / n;
  state.counters["write_ms"] = writeMs / n;
  // A ratio of 1.0 means exactly the paced time; 9000 ms would give 1.2.
  state.counters["read_vs_pacing"] = readMs / n / (5 * kPacingPerPieceMs);
  state.counters["write_vs_pacing"] = writeMs / n / (5 * kPacingPerPieceMs);
}
BENCHMARK(BM_HybridHeadReadAndWrite)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
