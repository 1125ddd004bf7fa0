#pragma once
// The measuring loop of the mode-word test windows (Mervo, STM32 compact)
// against the simulated controller's compact path at node 1 on a
// pseudo-terminal, engine on a virtual clock.
#include "loop_rig.h"
#include "testmode/mode_word_tables.h"

struct ModeWordRig : SimControllerLink {
  LogFolder logs;
  testmode::ModeWordStrategy strategy;
  int16_t seconds = 0;
  QString time = QStringLiteral("14:03:07");
  std::unique_ptr<testmode::TesterLoop> loop;

  explicit ModeWordRig(int machineType)
      : strategy(machineType >= 40 ? testmode::ModeWordStrategy::Family::Compact
                                   : testmode::ModeWordStrategy::Family::Mervo) {
    testmode::resetTesterState();
    lists::clearNameTables();
    for (int i = 0; i < 41; ++i) lists::OptionTexts()[size_t(i)] = QStringLiteral("OT%1").arg(i);
    st.Online = 1;
    st.CompactProtocol = true;
    st.ControllerNode = 1;
    st.NormalMode = true;
    st.MachineType = int16_t(machineType);
    st.MachineName = machineType >= 40 ? QStringLiteral("QV14/08S") : QStringLiteral("Q12N");
    sim.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    sim.setNodeStatus(0x00, 0x00);
    EXPECT_TRUE(line.setPortOpen(true));
    eng.setPacingEnabled(true);
    testmode::TesterEnvironment env;
    env.secondsCounter2 = [this] { return seconds; };
    env.timeOfDay = [this] { return time; };
    env.now = [this] { return int64_t(clock); };
    env.parameterWindowMinimised = [] { return false; };
    loop = std::make_unique<testmode::TesterLoop>(
        QString::fromLatin1(machineType >= 40 ? "STM32_KompaktTestermode" : "MervoTestermode"), eng, strategy, env,
        testmode::TesterLoop::LogName::Dated);
    setMachine(machineType);
  }
  ~ModeWordRig() { svc::MeasuredValueLogs::instance().closeAll(); }

  void setMachine(int machineType) {
    st.MachineType = int16_t(machineType);
    loop->setLayout(machineType >= 40 ? testmode::compactLayoutFor(machineType)
                                      : testmode::mervoLayoutFor(machineType));
  }
  // A value in the controller's memory at node 1.
  void memory(uint16_t address, std::vector<uint8_t> bytes) { sim.setMemory(1, address, bytes); }

  void step() {
    loop->pass();
    stepLink();
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) step();
  }
  bool until(const std::function<bool()>& done) {
    return stepUntil(done, [this] { step(); });
  }
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    const auto all = sim.requests();
    for (size_t i = firstRequest; i < all.size(); ++i) out.push_back(testsupport::hex(all[i].raw));
    return out;
  }
  // Runs until `n` telegrams went out since mark() and no job is left.
  bool sends(size_t n) {
    return until([&] { return sent().size() >= n && eng.req().JobCode == 0; });
  }
  // The writes since mark(), without their confirmations and the reads.
  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    for (const std::string& s : sent())
      if (s.rfind("AA 06 0D", 0) == 0) out.push_back(s);
    return out;
  }
  testmode::TesterState& t() { return loop->tester(); }
  const testmode::GridView& values() const { return loop->view().values; }
  const testmode::GridView& status() const { return loop->view().status; }
};
