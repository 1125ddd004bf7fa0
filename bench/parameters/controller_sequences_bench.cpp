// The Mervo controller's 238-byte block in supervisor mode over the serial
// line, read from and written to the simulated controller on a
// pseudo-terminal in real time, beside what the cycle's pacing allows: per
// piece one request and one fetch (or confirmation), the fetch 1000 ms after
// the request and the next request on the 500 ms tick. The read takes four
// pieces, the write six segments.
#include "parameters/controller_sequences.h"
#include "parameters/value_conversion.h"

#include "realtime_link.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

using namespace parameters;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kPacingPerPieceMs = 1500.0;

struct Rig : ControllerSequenceHost, RealTimeLink {
  ParameterData data;
  ParameterGrid grid{EditorKind::Mervo, data, [](int g, int n) { return QStringLiteral("%1/%2").arg(g).arg(n); },
                     [] {
                       EditorContext c;
                       c.supervisorMode = true;
                       c.selectedMachineType = 30;
                       return c;
                     }};
  ControllerSequences seq{grid, data, eng, *this};

  Rig() {
    line.setPortOpen(true);
    eng.setPacingEnabled(true);
    st.Online = 1;
    st.NormalMode = true;
    st.ParameterMode = true;  // the mode stays on: only the block's pieces are timed
    st.SupervisorMode = true;
    st.CompactProtocol = true;
    st.ControllerNode = 1;
    st.MachineType = 30;
    data.SelectedMachineType = 30;
    data.ListRecordsRead = 238;
    sim.setStatus({0x00, 0x11, 0x00, 0x00, 0x00});
    for (int r = 0; r < 238; ++r) {
      ParameterRow& p = data.controllerTable.rows()[std::size_t(r)];
      p.type = kUChar;
      p.factor = QStringLiteral("1");
      p.max = 255;
      p.flags = 1;
      p.access = 1;
    }
    grid.setUpWindow(true);
    sim.start();
  }
  ~Rig() override { sim.stop(); }
  void pass() {
    eng.tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  QString text(int g, int n) override { return QStringLiteral("%1/%2").arg(g).arg(n); }
  void notice(int, const QString&) override {}
  bool ask(const QString&) override { return true; }
  bool portOpen() override { return line.portOpen(); }
  bool waitUntil(const std::function<bool()>& done) override { return done(); }
  std::function<void()> jobPump() override {
    return [this] { pass(); };
  }
  void callProcedure(svc::ProcedureId) override {}
  bool okMessage(const QString&) override { return true; }
};

void BM_MervoSupervisorReadAndWrite(benchmark::State& state) {
  Rig rig;
  std::vector<uint8_t> block(238);
  for (int i = 0; i < 238; ++i) block[std::size_t(i)] = std::uint8_t(i * 5);
  rig.sim.setMemory(1, 16, block);
  double readMs = 0, writeMs = 0;
  int round = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    rig.seq.readMaschine();
    auto t1 = Clock::now();
    if (rig.grid.statusText() != QStringLiteral("6/18")) {
      state.SkipWithError(("read failed: " + rig.grid.statusText().toStdString()).c_str());
      break;
    }
    rig.data.ParameterBytes[10] = std::uint8_t(++round);
    rig.seq.writeMaschine();
    auto t2 = Clock::now();
    if (rig.grid.statusText() != QStringLiteral("6/21")) {
      state.SkipWithError(("write failed: " + rig.grid.statusText().toStdString()).c_str());
      break;
    }
    readMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    writeMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double n = double(state.iterations());
  state.counters["read_ms"] = readMs / n;
  state.counters["write_ms"] = writeMs / n;
  state.counters["read_vs_pacing"] = readMs / n / (4 * kPacingPerPieceMs);
  state.counters["write_vs_pacing"] = writeMs / n / (6 * kPacingPerPieceMs);
}
BENCHMARK(BM_MervoSupervisorReadAndWrite)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
