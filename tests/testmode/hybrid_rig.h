#pragma once
// The hybrid controller's tester against the simulated controller at node 128
// on a pseudo-terminal, engine on a virtual clock: each step is one pass of
// the loop and one millisecond of the cycle.
#include "loop_rig.h"
#include "testmode/hybrid_tester.h"

struct HybridRig : SimControllerLink {
  LogFolder logs;
  int16_t seconds = 0;
  QString time = QStringLiteral("14:03:07");
  testmode::HybridStrategy strategy;
  std::unique_ptr<testmode::TesterLoop> tester;

  HybridRig(int machineType, uint8_t version) {
    testmode::resetTesterState();
    lists::clearNameTables();
    for (int i = 0; i < 41; ++i) lists::OptionTexts()[size_t(i)] = QStringLiteral("OT%1").arg(i);
    st.Online = 1;
    st.CompactProtocol = true;
    st.ControllerFamily = 1;
    st.ControllerNode = 128;
    st.NormalMode = true;
    st.MachineType = int16_t(machineType);
    st.NodeVersion[0] = version;
    EXPECT_TRUE(line.setPortOpen(true));
    eng.setPacingEnabled(true);
    testmode::TesterEnvironment env;
    env.secondsCounter2 = [this] { return seconds; };
    env.timeOfDay = [this] { return time; };
    env.now = [this] { return int64_t(clock); };
    env.parameterWindowMinimised = [] { return false; };
    tester = std::make_unique<testmode::TesterLoop>(QStringLiteral("HybridTestermode"), eng, strategy, env,
                                                    testmode::TesterLoop::LogName::Bare);
    tester->setLayout(testmode::hybridTesterLayout(testmode::hybridLayoutFor(machineType)));
  }
  ~HybridRig() { svc::MeasuredValueLogs::instance().closeAll(); }

  // A 16-bit object of the controller.
  void object(uint16_t address, uint16_t word) {
    sim.setMemory(128, address, {uint8_t(word & 0xFF), uint8_t(word >> 8)});
  }
  uint16_t objectWord(uint16_t address) const {
    const auto b = sim.memory(128, address, 2);
    return uint16_t(b[0] + 256 * b[1]);
  }

  void step() {
    tester->pass();
    stepLink();
  }
  bool until(const std::function<bool()>& done) {
    return stepUntil(done, [this] { step(); });
  }
  // Runs the pending switching sequence to its end.
  bool sequenceDone() {
    return until([&] { return eng.req().TestCommand == 0 && eng.req().JobCode == 0; });
  }
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    const auto all = sim.requests();
    for (size_t i = firstRequest; i < all.size(); ++i) out.push_back(testsupport::hex(all[i].raw));
    return out;
  }
  // The object writes since mark() (job 31), without their confirmations.
  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    for (const std::string& s : sent())
      if (s.rfind("AA 07 1F", 0) == 0) out.push_back(s);
    return out;
  }
  std::vector<std::string> reads() const {
    std::vector<std::string> out;
    for (const std::string& s : sent())
      if (s.rfind("AA 05 1D", 0) == 0) out.push_back(s);
    return out;
  }
  testmode::TesterState& t() { return tester->tester(); }
  const testmode::TesterView& view() const { return tester->view(); }
};

// A request telegram as the program sends it (the answer format: AA, length, command, body, checksum).
inline std::string telegram(uint8_t command, const std::vector<uint8_t>& body) {
  return testsupport::hex(sim::answer(command, body));
}
inline std::string objectRead(uint16_t address) {
  return telegram(0x1D, {0x80, uint8_t(address & 0xFF), uint8_t(address >> 8), 0x02});
}
inline std::string objectWrite(uint16_t address, uint16_t word) {
  return telegram(0x1F, {0x80, uint8_t(address & 0xFF), uint8_t(address >> 8), 0x02, uint8_t(word & 0xFF),
                         uint8_t(word >> 8)});
}
