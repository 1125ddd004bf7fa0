// libFuzzer entry: the communication engine's answer handling. A job is sent
// on an in-memory serial line, the fuzz input arrives as the answer bytes,
// split into pieces at fuzz-chosen points that turn up on successive ticks of
// the virtual clock; after each sent telegram the next answer is taken from
// the input, and the cycle runs until it settles. Mode 1 feeds the input to
// the status, bus-configuration and node-table decoders directly, in a
// receive buffer as the engine hands it to them.
//
// Input: [mode][job][seven-bit][split lengths (4)] then per telegram
//        [answer length (2)][answer bytes].
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <deque>
#include <vector>

#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/machine_state.h"
#include "engine/port_router.h"

namespace {

// The serial line: what the engine writes is counted, what it reads comes
// from the queued pieces, one piece per read.
class MemoryLine final : public engine::SerialLine {
 public:
  int commPort() const override { return 3; }
  bool portOpen() const override { return open_; }
  bool setPortOpen(bool open) override {
    open_ = open;
    return true;
  }
  int inBufferCount() override { return open_ ? (pieces.empty() ? 0 : int(pieces.front().size())) : -1; }
  int outBufferCount() override { return open_ ? 0 : -1; }
  std::optional<std::vector<uint8_t>> input(size_t maxBytes) override {
    if (!open_) return std::nullopt;
    if (pieces.empty()) return std::vector<uint8_t>{};
    ++reads;
    std::vector<uint8_t>& p = pieces.front();
    const size_t n = std::min(maxBytes, p.size());
    std::vector<uint8_t> out(p.begin(), p.begin() + n);
    p.erase(p.begin(), p.begin() + n);
    if (p.empty()) pieces.pop_front();
    return out;
  }
  bool output(const uint8_t*, size_t) override {
    ++writes;
    return open_;
  }
  void discardInput() override { pieces.clear(); }
  void discardOutput() override {}

  std::deque<std::vector<uint8_t>> pieces;
  size_t writes = 0;
  size_t reads = 0;  // reads that took bytes

 private:
  bool open_ = true;
};

struct NoHost : engine::EngineHost {
  void setPanelText(const QString&, const QString&) override {}
  void setConnectionLabel(const QString&, uint32_t, int) override {}
  void showConnectionLostMessage() override {}
  void showPortNotOpenMessage() override {}
  int otherWindowCount() override { return 0; }
  bool unloadNextWindow() override { return true; }
  void endProgram() override {}
  void showSevenBitIcon() override {}
};

void decoders(FuzzedDataProvider& in) {
  engine::MachineState s;
  engine::TelegramBuffer a{};
  const auto bytes = in.ConsumeRemainingBytes<uint8_t>();
  std::copy_n(bytes.begin(), std::min(bytes.size(), a.size()), a.begin());
  for (int round = 0; round < 2; ++round) {  // the second round sees the state the first left
    (void)engine::decodeStatusAnswer(s, a.data());
    (void)engine::decodeBusConfiguration(s, a.data());
    (void)engine::decodeNodeTable(s, a.data());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeIntegral<uint8_t>() & 1) {
    decoders(in);
    return 0;
  }
  static const uint8_t jobs[] = {1, 16, 251, 5, 7, 11, 13, 15, 100, 202, 0};
  const uint8_t pick = in.ConsumeIntegral<uint8_t>();
  const uint8_t job = pick < 200 ? jobs[pick % std::size(jobs)] : pick;
  const bool sevenBit = in.ConsumeBool();
  size_t splits[4];
  for (auto& s : splits) s = in.ConsumeIntegralInRange<size_t>(1, 40);

  MemoryLine line;
  engine::MachineState st;
  engine::ConverterLibraries libs{"/nonexistent/zelk.so", "/nonexistent/quenda.so"};
  engine::PortRouter router{line, libs, st};
  uint32_t clock = 1000;
  NoHost host;
  engine::CommEngine eng{router, libs, st, [&] { return clock; }, &host};
  // What going online leaves behind: port open, the watchdog and pacing running.
  router.setComOpen(true);
  st.Online = 1;
  st.MachineType = 0;
  eng.req().LostMessagePending = true;
  eng.req().JobCode = job;
  eng.req().MaySend = 1;
  eng.req().ForceSevenBit = sevenBit;
  eng.setPacingEnabled(true);
  eng.setWatchdogEnabled(true);

  uint64_t handled = eng.sendCount();
  uint32_t quiet = 0;  // ticks since the last piece of input
  size_t k = 0;
  // Bounded: every tick either uses input or counts towards the settle time.
  while (quiet < 600) {
    clock += 5;  // a coarse tick keeps the run short; the timers only need to see the time pass
    const size_t readsBefore = line.reads;
    eng.tick();
    bool progress = line.reads != readsBefore;
    if (eng.sendCount() != handled) {
      handled = eng.sendCount();
      if (in.remaining_bytes() > 0) {
        const size_t n = in.ConsumeIntegralInRange<size_t>(0, 600);
        const std::vector<uint8_t> answer = in.ConsumeBytes<uint8_t>(n);
        for (size_t off = 0; off < answer.size();) {
          const size_t piece = std::min(splits[k++ % 4], answer.size() - off);
          line.pieces.emplace_back(answer.begin() + off, answer.begin() + off + piece);
          off += piece;
        }
        progress = true;
      }
    }
    // Settled: 3 s of virtual time (600 ticks) in which no piece of the answer was taken.
    quiet = progress ? 0 : quiet + 1;
  }
  return 0;
}
