// Going online on an STM32 head machine end to end: the main window's
// connect click, the program's engine and serial port, the real ZELK library
// loaded by path, and the simulated head unit on a pseudo-terminal, in real
// time. The head unit answers the identify on the plain line, the program
// hands the port to the library, and the head unit then wakes the ZELK bus.
#include <gtest/gtest.h>

#include "engine/job_wait.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QProcess>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>
#include <chrono>

#include "core/frm_meldung.h"
#include "app/frm_service.h"
#include "base/language_apply.h"
#include "app/layout_by_family.h"
#include "base/program_state.h"
#include "base/wait.h"
#include "core/window_registry.h"
#include "engine/converter_libraries.h"
#include "head_unit.h"
#include "offline_main_window.h"
#include "app/online_binding.h"
#include "program_line.h"
#include "zelk_head_line.h"
#include "platform/install_paths.h"

using namespace std::chrono_literals;
using zelksim::HeadUnitFixture;

namespace {

HeadUnitFixture machine150() { return HeadUnitFixture::machine(150); }

class ZelkOnline : public ::testing::Test {
 protected:
  void SetUp() override {
    // An install root of its own with the shipped German texts and the
    // build's placeholder pictures, so that the window is drawn as shipped.
    ASSERT_TRUE(tmp.isValid());
    root = tmp.filePath(QStringLiteral("QV_TX_Service"));
    platform::setInstallRoot(root.toStdString());
    QDir().mkpath(tmp.filePath(QStringLiteral("config")));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, tmp.filePath(QStringLiteral("config")));
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("language/deutsch")));
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("Hilfe/language/deutsch")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SHIPPED_INSTALL_TREE "/language/deutsch/formular.dsch"),
                            root + QStringLiteral("/language/deutsch/formular.dsch")));
    QProcess tool;
    tool.start(QStringLiteral(PLACEHOLDER_PICTURE_TOOL), {root});
    ASSERT_TRUE(tool.waitForFinished(30000));
    svc::resetState();
    svc::resetLanguageTable();
    // A message is confirmed the moment it shows, and its text kept.
    QObject::connect(&responder, &QTimer::timeout, [this] {
      svc::FrmMeldung* w = svc::messageWindow();
      if (!w || !w->isVisible()) return;
      messages << w->label()->text();
      if (w->button(0)->isVisible())
        w->button(0)->click();
      else
        w->close();
    });
    responder.start(5);
    hooks.converters = &libs;
    hooks.endProcess = [] {};
    // The head unit repeats the wake-up on its own while nobody joins.
    head.plugIn();
  }
  void TearDown() override {
    responder.stop();
    head.stopWaking();
    for (auto& u : spareUnits) u->stopWaking();
    spareUnits.clear();
    head.unplug();
    svc::resetLanguageTable();
    svc::resetState();
  }
  // The loaded window laid out, bound to the libraries and on COM5.
  std::unique_ptr<svc::OnlineBinding> bindOnPort5(svc::FrmService& window) {
    svc::LayoutByFamily();
    auto binding = svc::bindOnline(window, libs);
    testsupport::setUpAsMSComm1(window.MSComm1(), 5);
    return binding;
  }
  int served(uint8_t serviceId) {
    int n = 0;
    unit.with([&](zelksim::HeadUnit& u, zelk::stack::Stack&) {
      for (const auto& r : u.requests) n += r.serviceId == serviceId;
    });
    return n;
  }

  QTemporaryDir tmp;
  QString root;
  QTimer responder;
  QStringList messages;
  testsupport::ZelkHeadLine head{machine150(), 5, 20s};
  zelksim::HeadUnitOnPty& unit = head.unit;
  // Head units that take over the line after a fault.
  std::vector<std::unique_ptr<testsupport::ZelkHeadLine>> spareUnits;
  engine::ConverterLibraries libs{ZELK_LIB_PATH, "/nonexistent/libquenda_dll.so"};
  svc::FrmService::Hooks hooks;
};

}  // namespace

TEST_F(ZelkOnline, ConnectClickGoesOnlineThroughTheZelkLibrary) {
  svc::FrmService window(hooks);
  ASSERT_TRUE(window.load()) << messages.join(QStringLiteral(" | ")).toStdString();
  window.show();
  const auto binding = bindOnPort5(window);
  engine::MachineState& st = svc::machineState();
  engine::CommEngine& eng = window.commEngine();

  ASSERT_TRUE(svc::WindowRegistry::instance().call(svc::ProcedureId::DisplayComputer_Click));
  EXPECT_EQ(unit.identifyAnswers.load(), 1);
  EXPECT_TRUE(st.ZelkMode);
  EXPECT_TRUE(st.ZelkActive);
  EXPECT_EQ(eng.req().ZelkInitResult, 0);
  // The cycle goes on behind the click: 230 answers busy until the library
  // detected the machine, then 15 and 16 give the machine.
  EXPECT_TRUE(svc::waitFor([&] { return st.BusConfigValid; }, 30s));
  EXPECT_FALSE(st.ConnectRunning);
  EXPECT_EQ(engine::familyOf(st), engine::Family::Stm32Head);
  EXPECT_EQ(st.MachineType, 150);
  EXPECT_EQ(st.MachineName, st.Q336TMachineNames[1]);
  EXPECT_TRUE(st.Stm32GroupQ336T);
  EXPECT_TRUE(st.BusConfigValid);
  EXPECT_EQ(st.Online, 1);
  EXPECT_TRUE(st.NormalMode);
  // The session was opened at level 1 and the machine identified.
  unit.with([](zelksim::HeadUnit& u, zelk::stack::Stack&) {
    ASSERT_FALSE(u.sessionsOpened.empty());
    EXPECT_EQ(u.sessionsOpened[0].second, 1);
  });

  // Status polls keep the machine online and re-read the identification
  // every 2.5 s behind them.
  const int identifications = served(28);
  (void)svc::waitFor([] { return false; }, 10s);
  EXPECT_EQ(st.Online, 1);
  EXPECT_EQ(eng.req().CommFailed, 0);
  EXPECT_GE(served(28) - identifications, 3);

  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  QCoreApplication::processEvents();
  const QImage shot = window.grab().toImage();
  EXPECT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save(QStringLiteral(SCREENSHOT_DIR "/main_window_zelk_online.png")));

  EXPECT_TRUE(messages.isEmpty()) << messages.join(QStringLiteral(" | ")).toStdString();
  window.DisplayComputer_Click();
  EXPECT_EQ(st.Online, 0);
  window.Timer3().setEnabled(false);
}

// A battery TX sweeper online through the library: the feature block and a
// measured value come through the program's ordinary read jobs, and what the
// converter cannot serve ends the job as a failure, never as zeros.
TEST_F(ZelkOnline, TxMachineReadsThroughTheEnginesJobs) {
  unit.with([](zelksim::HeadUnit& u, zelk::stack::Stack&) {
    u.fixture.parameters[0x10002] = 2;
    u.fixture.parameters[0x10004] = 102;
    for (uint32_t k = 0; k < 5; ++k) u.fixture.parameters[0x10005 + k] = 0x11 + k;
    for (uint32_t i = 0; i < 26; ++i) u.fixture.outputs[i] = 0x40 + i;
    u.fixture.measurements[33] = 0x0457;
  });
  svc::FrmService window(hooks);
  ASSERT_TRUE(window.load()) << messages.join(QStringLiteral(" | ")).toStdString();
  const auto binding = bindOnPort5(window);
  engine::MachineState& st = svc::machineState();
  engine::CommEngine& eng = window.commEngine();
  ASSERT_TRUE(svc::WindowRegistry::instance().call(svc::ProcedureId::DisplayComputer_Click));
  ASSERT_TRUE(svc::waitFor([&] { return st.BusConfigValid; }, 30s));
  EXPECT_EQ(st.MachineType, 102);

  engine::RequestInterface& r = eng.req();
  r.ReadModule = 1;
  r.ReadAddress = 2040;
  r.ReadLength = 27;
  ASSERT_EQ(engine::runJob(eng, r.ReadDone, {5, 6}), engine::JobWaitResult::Done);
  EXPECT_EQ(r.ReadData[0], 0x11);
  EXPECT_EQ(r.ReadData[4], 0x15);
  EXPECT_EQ(r.ReadData[5], 0);     // no engine outputs on a battery machine
  EXPECT_EQ(r.ReadData[10], 0x42);  // output 2

  r.ReadModule = 5;
  r.ReadAddress = 103;
  r.ReadLength = 2;
  ASSERT_EQ(engine::runJob(eng, r.ReadDone, {5, 6}), engine::JobWaitResult::Done);
  EXPECT_EQ(r.ReadData[0], 0x57);
  EXPECT_EQ(r.ReadData[1], 0x04);

  // The head CPU's RFID tag has no mapping here.
  r.ReadModule = 1;
  r.ReadAddress = 400;
  r.ReadLength = 8;
  EXPECT_EQ(engine::runJob(eng, r.ReadDone, {5, 6}), engine::JobWaitResult::Failed);
  EXPECT_EQ(r.CommError, 105);
  window.Timer3().setEnabled(false);
}

// The head unit goes while the main window sits idle online: it falls
// silent, then, after going online again, it hangs up. The library forgets
// it and its status poll says "no machine"; the program drops the connection
// with the lost-connection message, the main window is offline with its
// tiles and computer picture, going online again works, and the program
// idles.
TEST_F(ZelkOnline, HeadUnitLostWhileIdleIsReportedAndTheWindowGoesOnlineAgain) {
  svc::FrmService window(hooks);
  ASSERT_TRUE(window.load()) << messages.join(QStringLiteral(" | ")).toStdString();
  window.show();
  const auto binding = bindOnPort5(window);
  engine::MachineState& st = svc::machineState();
  engine::CommEngine& eng = window.commEngine();
  auto goOnline = [&] {
    messages.clear();
    svc::WindowRegistry::instance().call(svc::ProcedureId::DisplayComputer_Click);
    return st.ZelkActive && svc::waitFor([&] { return st.BusConfigValid || eng.req().CommFailed == 1; }, 30s) &&
           st.BusConfigValid && st.Online == 1 && st.MachineType == 150;
  };
  ASSERT_TRUE(goOnline()) << messages.join(QStringLiteral(" | ")).toStdString();

  struct Row {
    const char* fault;
    std::function<void(zelksim::HeadUnitOnPty&)> apply;
  };
  const Row rows[] = {
      {"head_unit_silent", [](zelksim::HeadUnitOnPty& u) { u.stop(); }},
      {"head_unit_hangs_up", [](zelksim::HeadUnitOnPty& u) { u.hangUp(); }},
  };
  zelksim::HeadUnitOnPty* current = &unit;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    row.apply(*current);
    // The library holds the last state for its hold time, then says "no
    // machine"; the program gives the connection up on the second such answer.
    ASSERT_TRUE(svc::waitFor([&] { return eng.req().CommFailed == 1; }, 30s)) << "B0 " << int(st.StatusByte[0]);
    ASSERT_TRUE(svc::waitFor([&] { return !messages.isEmpty(); }, 10s));
    EXPECT_EQ(messages, QStringList{svc::languageTable().text(1, 37)});
    testsupport::expectOfflineMainWindow(window);
    EXPECT_TRUE(svc::waitFor([&] { return !st.ZelkMode && !st.ZelkActive; }, 2s)) << "the library is stopped";
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.grab().toImage().save(QStringLiteral(SCREENSHOT_DIR "/main_window_zelk_lost_%1.png").arg(row.fault)));

    const uint64_t runs = eng.runCount();
    (void)svc::waitFor([] { return false; }, 500ms);
    EXPECT_LE(eng.runCount() - runs, 10u) << "the program idles";

    // A head unit on a fresh line, and online again.
    spareUnits.push_back(std::make_unique<testsupport::ZelkHeadLine>(machine150(), 5, 20s));
    spareUnits.back()->plugIn();
    current = &spareUnits.back()->unit;
    EXPECT_TRUE(goOnline()) << messages.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(messages.isEmpty());
  }
  window.DisplayComputer_Click();
  EXPECT_EQ(st.Online, 0);
  window.Timer3().setEnabled(false);
}
