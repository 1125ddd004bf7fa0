#pragma once
// The measuring loop of the mode-word test windows (Mervo, STM32 compact)
// against the simulated controller's compact path at node 1 on a
// pseudo-terminal, engine on a virtual clock.
#include "loop_rig.h"
#include "testmode/mode_word_tables.h"

struct ModeWordRig : TesterRig {
  testmode::ModeWordStrategy strategy;

  explicit ModeWordRig(int machineType)
      : strategy(machineType >= 40 ? testmode::ModeWordStrategy::Family::Compact
                                   : testmode::ModeWordStrategy::Family::Mervo) {
    withStatusPolls = true;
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
    loop = std::make_unique<testmode::TesterLoop>(
        QString::fromLatin1(machineType >= 40 ? "STM32_KompaktTestermode" : "MervoTestermode"), eng, strategy,
        environment(), testmode::TesterLoop::LogName::Dated);
    setMachine(machineType);
  }

  void setMachine(int machineType) {
    st.MachineType = int16_t(machineType);
    loop->setLayout(machineType >= 40 ? testmode::compactLayoutFor(machineType)
                                      : testmode::mervoLayoutFor(machineType));
  }
  // A value in the controller's memory at node 1.
  void memory(uint16_t address, std::vector<uint8_t> bytes) { sim.setMemory(1, address, bytes); }

  // The writes since mark(), without their confirmations and the reads.
  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    for (const std::string& s : sent())
      if (s.rfind("AA 06 0D", 0) == 0) out.push_back(s);
    return out;
  }
};
