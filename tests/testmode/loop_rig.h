#pragma once
// The measuring loop of the classic test window against the simulated
// classic controller on a pseudo-terminal, with the engine on a virtual
// clock: each step is one pass of the loop and one millisecond of the cycle.
// The logs go to a temporary folder that stands for "C:\Tarvix\".
// LoopRig runs the classic strategy, HybridRig the hybrid controller's at
// node 128.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "testmode/measured_value_log.h"
#include "lists/name_tables.h"
#include "platform/install_paths.h"
#include "sim_controller_link.h"
#include "testmode/classic_tables.h"
#include "testmode/hybrid_tester.h"
#include "testmode/tester_loop.h"

struct LogFolder {
  QTemporaryDir dir;
  LogFolder() {
    QDir(dir.path()).mkpath(QStringLiteral("QV_TX_Service"));
    platform::setInstallRoot((dir.path() + QStringLiteral("/QV_TX_Service")).toStdString());
  }
  ~LogFolder() { svc::MeasuredValueLogs::instance().closeAll(); }
  QString path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
  QByteArray read(const QString& name) const {
    QFile f(path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};

// What every loop rig holds: fresh tester state and option texts, the log
// folder, the loop and what it needs around it.
struct TesterRig : SimControllerLink {
  LogFolder logs;
  int16_t seconds = 0;
  QString time = QStringLiteral("14:03:07");
  bool minimised = false;
  int endCalls = 0;
  int logFailures = 0;
  // sent() lists the status polls as well.
  bool withStatusPolls = false;
  std::unique_ptr<testmode::TesterLoop> loop;

  TesterRig() {
    testmode::resetTesterState();
    lists::clearNameTables();
    for (int i = 0; i < 41; ++i) lists::OptionTexts()[size_t(i)] = QStringLiteral("OT%1").arg(i);
  }
  ~TesterRig() { svc::MeasuredValueLogs::instance().closeAll(); }
  testmode::TesterEnvironment environment() {
    testmode::TesterEnvironment env;
    env.secondsCounter2 = [this] { return seconds; };
    env.timeOfDay = [this] { return time; };
    env.now = [this] { return int64_t(clock); };
    env.parameterWindowMinimised = [this] { return minimised; };
    // The identify that ends the service function on the classic path.
    env.endServiceFunction = [this] {
      ++endCalls;
      eng.req().JobCode = 230;
    };
    env.logFailed = [this] { ++logFailures; };
    return env;
  }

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
  // The loop's telegrams since mark(), as hex.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    const auto all = sim.requests();
    for (size_t i = firstRequest; i < all.size(); ++i)
      if (withStatusPolls || all[i].command() != 1) out.push_back(testsupport::hex(all[i].raw));
    return out;
  }
  // Runs until the loop has sent `n` telegrams since mark() and is idle again.
  bool sends(size_t n) {
    return until([&] { return sent().size() >= n && eng.req().JobCode == 0; });
  }
  testmode::TesterState& t() { return loop->tester(); }
  const testmode::TesterView& view() const { return loop->view(); }
  const testmode::GridView& values() const { return loop->view().values; }
  const testmode::GridView& status() const { return loop->view().status; }
};

struct LoopRig : TesterRig {
  testmode::ClassicStrategy strategy;

  explicit LoopRig(int machineType = 1, uint8_t driveVariant = 0) {
    st.Online = 1;
    st.TestMode = true;
    st.MachineType = int16_t(machineType);
    st.TypeVariant[1] = driveVariant;
    sim.setStatus({0x00, 0x20, 0x00, 0x00, 0x00});
    EXPECT_TRUE(line.setPortOpen(true));
    eng.setPacingEnabled(true);
    strategy.scrubberDrier = machineType != 2;
    loop = std::make_unique<testmode::TesterLoop>(QStringLiteral("frmtesting"), eng, strategy, environment(),
                                                  testmode::TesterLoop::LogName::Bare);
    loop->setLayout(&testmode::classicLayoutFor(machineType));
  }
};

struct HybridRig : TesterRig {
  testmode::HybridStrategy strategy;

  HybridRig(int machineType, uint8_t version) {
    withStatusPolls = true;
    st.Online = 1;
    st.CompactProtocol = true;
    st.ControllerFamily = 1;
    st.ControllerNode = 128;
    st.NormalMode = true;
    st.MachineType = int16_t(machineType);
    st.NodeVersion[0] = version;
    EXPECT_TRUE(line.setPortOpen(true));
    eng.setPacingEnabled(true);
    loop = std::make_unique<testmode::TesterLoop>(QStringLiteral("HybridTestermode"), eng, strategy, environment(),
                                                  testmode::TesterLoop::LogName::Bare);
    loop->setLayout(testmode::hybridTesterLayout(testmode::hybridLayoutFor(machineType)));
  }

  // A 16-bit object of the controller.
  void object(uint16_t address, uint16_t word) {
    sim.setMemory(128, address, {uint8_t(word & 0xFF), uint8_t(word >> 8)});
  }
  uint16_t objectWord(uint16_t address) const {
    const auto b = sim.memory(128, address, 2);
    return uint16_t(b[0] + 256 * b[1]);
  }
  // Runs the pending switching sequence to its end.
  bool sequenceDone() {
    return until([&] { return eng.req().TestCommand == 0 && eng.req().JobCode == 0; });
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
