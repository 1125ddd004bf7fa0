#pragma once
// The measuring loop of the classic test window against the simulated
// classic controller on a pseudo-terminal, with the engine on a virtual
// clock: each step is one pass of the loop and one millisecond of the cycle.
// The logs go to a temporary folder that stands for "C:\Tarvix\".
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

struct LoopRig : SimControllerLink {
  LogFolder logs;
  testmode::ClassicStrategy strategy;
  int16_t seconds = 0;
  QString time = QStringLiteral("14:03:07");
  bool minimised = false;
  int endCalls = 0;
  int logFailures = 0;
  std::unique_ptr<testmode::TesterLoop> loop;

  explicit LoopRig(int machineType = 1, uint8_t driveVariant = 0) {
    testmode::resetTesterState();
    lists::clearNameTables();
    for (int i = 0; i < 41; ++i) lists::OptionTexts()[size_t(i)] = QStringLiteral("OT%1").arg(i);
    st.Online = 1;
    st.TestMode = true;
    st.MachineType = int16_t(machineType);
    st.TypeVariant[1] = driveVariant;
    sim.setStatus({0x00, 0x20, 0x00, 0x00, 0x00});
    EXPECT_TRUE(line.setPortOpen(true));
    eng.setPacingEnabled(true);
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
    strategy.scrubberDrier = machineType != 2;
    loop = std::make_unique<testmode::TesterLoop>(QStringLiteral("frmtesting"), eng, strategy, env,
                                                  testmode::TesterLoop::LogName::Bare);
    loop->setLayout(&testmode::classicLayoutFor(machineType));
  }
  ~LoopRig() { svc::MeasuredValueLogs::instance().closeAll(); }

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
  // The loop's telegrams since mark() (status polls left out), as hex.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    const auto all = sim.requests();
    for (size_t i = firstRequest; i < all.size(); ++i)
      if (all[i].command() != 1) out.push_back(testsupport::hex(all[i].raw));
    return out;
  }
  // Runs until the loop has sent `n` telegrams since mark() and is idle again.
  bool sends(size_t n) {
    return until([&] { return sent().size() >= n && eng.req().JobCode == 0; });
  }
  testmode::TesterState& t() { return loop->tester(); }
  const testmode::GridView& values() const { return loop->view().values; }
  const testmode::GridView& status() const { return loop->view().status; }
};
