// The factory-parameter windows, offscreen: the classic window opened from the
// real main window's menu against the simulated controller on a
// pseudo-terminal, and pictures of the three windows after a flow.
#include "addons/factory_window.h"

#include "classic_controller.h"
#include "core/frm_meldung.h"
#include "app/frm_service.h"
#include "base/language_apply.h"
#include "base/program_state.h"
#include "base/wait.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/telegram.h"
#include "app/online_binding.h"
#include "platform/install_paths.h"
#include "going_online_rig.h"
#include "pty_pair.h"
#include "road_back_rig.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>

#include <cstdlib>

using namespace addons;

namespace {

std::vector<uint8_t> ramp(int n, int first = 0) {
  std::vector<uint8_t> v(size_t(n), 0);
  for (int i = 0; i < n; ++i) v[size_t(i)] = uint8_t(first + i);
  return v;
}

class FactoryWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    svc::resetState();
    platform::setInstallRoot(tmp_.filePath(QStringLiteral("root")).toStdString());
    svc::buildInstallPaths(svc::state().paths);
    // Fixture language: message (g, n) reads "Mg.n".
    QFile f(tmp_.filePath(QStringLiteral("formular.dsch")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    for (int g : {1, 2, 10, 16})
      for (int n = 1; n <= 50; ++n) f.write(QStringLiteral("%1;\"M\";%2;\"M%1.%2\"\r\n").arg(g).arg(n).toLatin1());
    // The window's captions.
    for (int n : {1, 10, 11, 12}) f.write(QStringLiteral("16;\"F\";%1;\"F16.%1\"\r\n").arg(n).toLatin1());
    f.close();
    ASSERT_TRUE(svc::languageTable().loadFile(f.fileName(), 0).ok());
    registerFactoryWindows();
  }
  void TearDown() override {
    svc::hideMessage();
    svc::WindowRegistry::instance().closeAndForgetWindows();
  }
  // The classic machine type 0's standard files of the head CPU, the drive
  // module and clean module 1.
  void putClassicStandardFiles() {
    const QString folder = QStringLiteral("maschinendaten/Modul_PIC18/qv305_355/modulparameter/");
    put(folder + "standard.cpu", ramp(32, 1));
    put(folder + "standard.fahr", ramp(32, 0x30));
    put(folder + "standard.cl1", ramp(32, 0x60));
  }
  void put(const QString& rel, const std::vector<uint8_t>& bytes) {
    const QString p = tmp_.filePath(QStringLiteral("root/") + rel);
    QDir().mkpath(QFileInfo(p).path());
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
  }
  static QString shots() {
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    return QStringLiteral(SCREENSHOT_DIR);
  }
  QTemporaryDir tmp_;
};

}  // namespace

TEST_F(FactoryWindows, ClassicFactoryLoadFromTheMainMenu) {
  putClassicStandardFiles();
  {
    testsupport::MainWindowOnLine rig;
    sim::ClassicController& controller = rig.controller();
    controller.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    // Machine type 0: head CPU, drive module, clean module 1.
    controller.setBusConfiguration(3, {{0x0F, 0x21}, {0x01, 0x13}, {0x02, 0x15}}, 0, 0x00);
    svc::FrmService& main = rig.start();
    rig.clickConnect();
    engine::MachineState& st = svc::machineState();
    ASSERT_EQ(st.Online, 1);
    ASSERT_EQ(st.MachineType, 0);
    ASSERT_TRUE(st.TypePresent[0] && st.TypePresent[1] && st.TypePresent[2]);

    main.menuClick(QStringLiteral("mnuwerkparameter"));
    auto* w = qobject_cast<FactoryWindow*>(svc::WindowRegistry::instance().existing(svc::WindowId::frmWerkparameter));
    ASSERT_TRUE(w && w->isVisible());
    ASSERT_TRUE(svc::waitFor([&] { return w->flows().formActivated(); }, std::chrono::seconds(5)));
    EXPECT_EQ(w->Command(0)->objectName(), QStringLiteral("Command_0"));
    EXPECT_EQ(w->Command(0)->text(), QStringLiteral("F16.10"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("F16.1"));
    const size_t from = controller.requests().size();
    w->Command(0)->click();

    std::vector<std::pair<int, int>> writes;  // (module, address)
    const auto all = controller.requests();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].command() == 13) writes.push_back({all[i].plain[3], all[i].plain[4]});
    EXPECT_EQ(writes, (std::vector<std::pair<int, int>>{{0, 4}, {1, 0}, {2, 0}}));
    EXPECT_EQ(controller.memory(2, 0, 32), ramp(32, 0x60));
    EXPECT_EQ(w->OutputWindow()->toPlainText(),
              QStringLiteral("M16.1 M16.3 M2.1 M16.6\nM16.1 M16.3 M2.2 M16.6\nM16.1 M16.3 M2.3 M16.6"));
    EXPECT_EQ(w->Statuszeile()->text(), QStringLiteral("M16.10"));
    EXPECT_EQ(w->Statuszeile()->palette().color(QPalette::Window), QColor(0, 255, 0));
    EXPECT_TRUE(w->Command(2)->isEnabled());
    EXPECT_TRUE(w->grab().save(shots() + QStringLiteral("/frmWerkparameter_online.png")));
    // Abbruch while idle closes (hides) the window.
    w->Abbruch()->click();
    EXPECT_FALSE(w->isVisible());
    main.Timer3().setEnabled(false);
  }
}

namespace {

// The classic factory window from the main menu of the rig's main window,
// its opening's activation (queued at its showing) run.
FactoryWindow* openFactoryWindow(testsupport::RoadBackRig& rig) {
  rig.main->menuClick(QStringLiteral("mnuwerkparameter"));
  auto* w = qobject_cast<FactoryWindow*>(svc::WindowRegistry::instance().existing(svc::WindowId::frmWerkparameter));
  EXPECT_TRUE(w && w->isVisible());
  if (!w) return w;
  EXPECT_TRUE(svc::waitFor(
      [&] { return w->flows().formActivated() && !svc::machineState().AbortFactoryParameters; },
      std::chrono::seconds(5)));
  return w;
}

}  // namespace

// The road back after a refused write confirmation during the classic
// factory load: the loss is named until it is confirmed, the main window is
// offline with its tiles, nothing is left greyed, and online again (on a
// second line: the first keeps refusing) the same load writes whole.
TEST_F(FactoryWindows, RefusedWriteDuringTheLoadIsReportedAndTheLoadWorksAgainOnline) {
  putClassicStandardFiles();
  testsupport::RoadBackRig rig;
  rig.goOnline();
  if (HasFatalFailure()) return;
  const auto load = [&] {
    FactoryWindow* w = openFactoryWindow(rig);
    if (w) w->Command(0)->click();
    return w;
  };
  rig.controller.queueFault(sim::Fault::Refused, 1000, 13);
  QPointer<FactoryWindow> w = load();
  ASSERT_TRUE(w);
  rig.expectLossConfirmed();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(rig.messages.contains(QStringLiteral("M1.37")))
      << rig.messages.join(QStringLiteral(" | ")).toStdString();
  EXPECT_TRUE(svc::waitFor([&] { return w.isNull() || !w->isVisible(); }, std::chrono::seconds(5)));
  EXPECT_EQ(rig.greyedWindows(), QStringList());
  EXPECT_FALSE(rig.main->commEngine().req().StatusPollOff);
  EXPECT_EQ(rig.main->Timer2().interval(), 500);

  rig.goOnline(true);
  if (HasFatalFailure()) return;
  w = load();
  ASSERT_TRUE(w);
  EXPECT_EQ(rig.spareController.memory(2, 0, 32), ramp(32, 0x60));
  EXPECT_EQ(w->Statuszeile()->text(), QStringLiteral("M16.10"));
  w->Abbruch()->click();
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(rig.greyedWindows(), QStringList());
}

// The same road for the other faults while the head CPU's block is written:
// the device hangs up or the controller falls silent (named until confirmed,
// offline with the tiles), or the user presses Abbruch or the close box,
// which acts as Abbruch: the running module ends, the others are skipped,
// the flow ends with its failure text and the window closes at the next
// Abbruch, still online. Then the same load writes every module.
using testsupport::RoadFault;

class FactoryRoadBack : public FactoryWindows, public ::testing::WithParamInterface<RoadFault> {};

TEST_P(FactoryRoadBack, LeavesTheProgramUsableAndTheLoadWritesWholeAgain) {
  const RoadFault fault = GetParam();
  putClassicStandardFiles();
  testsupport::RoadBackRig rig;
  rig.goOnline();
  if (HasFatalFailure()) return;
  QPointer<FactoryWindow> w = openFactoryWindow(rig);
  ASSERT_TRUE(w);
  rig.faultAtWrite(fault, 13, w, w->Abbruch());
  const size_t from = rig.controller.requests().size();
  w->Command(0)->click();
  EXPECT_TRUE(rig.faultDone());
  if (testsupport::losesLine(fault)) {
    rig.expectLossConfirmed();
    if (HasFatalFailure()) return;
    rig.grab(QStringLiteral("factory"), fault);
    EXPECT_EQ(rig.messages, QStringList{QStringLiteral("M1.37")});
    EXPECT_TRUE(svc::waitFor([&] { return w.isNull() || !w->isVisible(); }, std::chrono::seconds(5)));
    rig.goOnlineAfter(fault);
    if (HasFatalFailure()) return;
  } else {
    rig.grab(QStringLiteral("factory"), fault);
    EXPECT_EQ(svc::machineState().Online, 1) << "leaving the flow keeps the connection";
    EXPECT_TRUE(rig.messages.isEmpty()) << rig.messages.join(QStringLiteral(" | ")).toStdString();
    ASSERT_TRUE(w && w->isVisible()) << "a running flow keeps its window";
    EXPECT_EQ(w->Statuszeile()->text(), QStringLiteral("M16.11"));
    int writes = 0;
    const auto all = rig.controller.requests();
    for (size_t i = from; i < all.size(); ++i) writes += all[i].command() == 13 && all[i].plain[3] != 0;
    EXPECT_EQ(writes, 0) << "the modules after the running one are skipped";
    EXPECT_TRUE(w->Command(0)->isEnabled());
    w->Abbruch()->click();
    EXPECT_FALSE(w->isVisible());
  }
  EXPECT_EQ(rig.greyedWindows(), QStringList());
  rig.messages.clear();

  w = openFactoryWindow(rig);
  ASSERT_TRUE(w);
  const size_t again = rig.machine().requests().size();
  w->Command(0)->click();
  std::vector<std::pair<int, int>> written;  // (module, address)
  const auto all = rig.machine().requests();
  for (size_t i = again; i < all.size(); ++i)
    if (all[i].command() == 13) written.push_back({all[i].plain[3], all[i].plain[4]});
  EXPECT_EQ(written, (std::vector<std::pair<int, int>>{{0, 4}, {1, 0}, {2, 0}}));
  EXPECT_EQ(rig.machine().memory(2, 0, 32), ramp(32, 0x60));
  EXPECT_EQ(w->Statuszeile()->text(), QStringLiteral("M16.10"));
  EXPECT_TRUE(rig.messages.isEmpty()) << rig.messages.join(QStringLiteral(" | ")).toStdString();
  w->Abbruch()->click();
  EXPECT_FALSE(w->isVisible());
  rig.expectIdle();
}

INSTANTIATE_TEST_SUITE_P(Rows, FactoryRoadBack,
                         ::testing::Values(RoadFault::HangUp, RoadFault::Silence, RoadFault::Abbruch, RoadFault::Close),
                         testsupport::roadFaultRow);

TEST_F(FactoryWindows, PicturesOfTheThreeWindowsAfterAFlow) {
  engine::ConverterLibraries libs{"/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so"};
  svc::FrmService::Hooks hooks;
  hooks.converters = &libs;
  hooks.endProcess = [] {};
  svc::FrmService main(hooks);
  engine::MachineState& st = svc::machineState();
  st.OfflineTestMode = true;
  st.Online = 1;
  struct Case {
    FactoryFamily family;
    int type;
    int subFamily;
    std::vector<int> present;
  };
  const std::vector<Case> cases = {{FactoryFamily::Classic, 0, 0, {0, 2, 4}},
                                   {FactoryFamily::HybridModule, 50, 0, {0, 1, 11}},
                                   {FactoryFamily::Stm32Head, 100, 3, {1, 3, 4, 5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(svc::windowName(factoryWindow(c.family)).toStdString());
    st.MachineType = int16_t(c.type);
    st.SubFamily = uint8_t(c.subFamily);
    st.Stm32GroupTX = c.family == FactoryFamily::Stm32Head;
    st.TypePresent.fill(false);
    for (int m : c.present) st.TypePresent[size_t(m)] = true;
    auto* w = qobject_cast<FactoryWindow*>(svc::WindowRegistry::instance().show(factoryWindow(c.family), false));
    ASSERT_TRUE(w);
    ASSERT_TRUE(svc::waitFor([&] { return w->flows().formActivated(); }, std::chrono::seconds(5)));
    w->Command(0)->click();  // no standard files: every module fails
    EXPECT_EQ(w->OutputWindow()->toPlainText().count(QLatin1Char('\n')), int(c.present.size()) - 1);
    EXPECT_EQ(w->Statuszeile()->text(), QStringLiteral("M16.11"));
    EXPECT_EQ(w->objectName(), svc::windowName(factoryWindow(c.family)));
    EXPECT_TRUE(w->grab().save(shots() + QStringLiteral("/") + svc::windowName(factoryWindow(c.family)) + QStringLiteral(".png")));
    w->Abbruch()->click();
    EXPECT_FALSE(w->isVisible());
  }
}
