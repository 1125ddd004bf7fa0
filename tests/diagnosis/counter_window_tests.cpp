// The counter windows, offscreen: the archive from the real main window's
// menu against the simulated controller on a pseudo-terminal, keys typed
// into the windows' boxes, and pictures of the three windows.
#include "diagnosis/operating_hours_windows.h"

#include "classic_controller.h"
#include "core/frm_meldung.h"
#include "app/frm_service.h"
#include "base/language_apply.h"
#include "base/program_state.h"
#include "base/settings_store.h"
#include "base/wait.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/job_wait.h"
#include "app/online_binding.h"
#include "going_online_rig.h"
#include "pty_pair.h"
#include "diagnosis_window_fixture.h"
#include "road_back_rig.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdlib>

using namespace diagnosis;

namespace {

class CounterWindows : public diagnosistest::WindowFixture {
 protected:
  void SetUp() override {
    loadFixtureLanguage({1, 13}, 20);
    if (HasFatalFailure()) return;
    registerCounterWindows();
  }
};

}  // namespace

TEST_F(CounterWindows, ArchiveFromTheMainMenuKeepsBothCountersAndTheRestoreWindowShowsThem) {
  {
    testsupport::MainWindowOnLine rig;
    sim::ClassicController& controller = rig.controller();
    controller.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    // Machine type 0: head CPU, drive module, clean module.
    controller.setBusConfiguration(3, {{0x0F, 0x21}, {0x01, 0x13}, {0x02, 0x15}}, 0, 0x00);
    controller.setMemory(0, 512, {5, 0xD2, 0x04});
    controller.setMemory(2, 45, {1, 2, 0});
    controller.setMemory(2, 512, {9, 9, 9});
    svc::FrmService& main = rig.start();
    rig.clickConnect();
    engine::MachineState& st = svc::machineState();
    ASSERT_EQ(st.Online, 1);
    ASSERT_TRUE(st.TypePresent[2]);
    engine::CommEngine& eng = main.commEngine();
    const QString result =
        QStringLiteral("    M13.2   1234h 5m    \r\r    M13.4   2h 1m    \r\r    M13.5    ");
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      if (run == 0) {
        // A read of module 2 just before.
        eng.req().ReadModule = 2;
        eng.req().ReadAddress = 0;
        eng.req().ReadLength = 3;
        ASSERT_EQ(engine::runJob(eng, eng.req().ReadDone, {5, 6}), engine::JobWaitResult::Done);
      }
      svc::writeSetting(QStringLiteral("BS-KopfCpu"), QStringLiteral("x"));
      const size_t from = controller.requests().size();
      QString shown;
      QTimer closer;
      QObject::connect(&closer, &QTimer::timeout, [&] {
        svc::FrmMeldung* m = svc::messageWindow();
        if (!m || !m->isVisible() || m->label()->text() != result) return;
        shown = m->label()->text();
        m->close();
        closer.stop();
      });
      closer.start(10);
      main.menuClick(QStringLiteral("mnuBSread"));
      EXPECT_EQ(shown, result);
      const std::vector<std::string> sent = rig.sent(from);
      EXPECT_EQ(sent, (std::vector<std::string>{"AA 05 05 00 00 02 03 46", "AA 01 06 4E", "AA 04 07 02 2D 03 18",
                                                 "AA 01 08 4C"}));
      EXPECT_EQ(svc::readSetting(QStringLiteral("BS-KopfCpu")), QStringLiteral(" 1234h 5m"));
      EXPECT_EQ(svc::readSetting(QStringLiteral("BS-Cleanmodul")), QStringLiteral(" 2h 1m"));
    }
    // The restore window shows the archive beside the manual entry.
    main.menuClick(QStringLiteral("mnuBSwrite"));
    auto* w = qobject_cast<OperatingHoursWindow*>(svc::WindowRegistry::instance().existing(svc::WindowId::frmBsZaehler));
    ASSERT_TRUE(w && w->isVisible());
    EXPECT_EQ(w->TextBoxStunden(1)->text(), QStringLiteral("1234"));
    EXPECT_EQ(w->TextBoxMinuten(1)->text(), QStringLiteral("5"));
    EXPECT_EQ(w->TextBoxStunden(2)->text(), QStringLiteral("2"));
    EXPECT_TRUE(w->TextBoxStunden(1)->isReadOnly());
    EXPECT_FALSE(w->Restaurieren()->isEnabled());
    w->close();
    EXPECT_FALSE(w->isVisible());
    main.Timer3().setEnabled(false);
  }
}

TEST_F(CounterWindows, KeysTypedIntoTheBoxesGoThroughTheInputCheck) {
  offlineMainWindow();
  svc::machineState().ControllerFamily = 0;
  auto* w = qobject_cast<OperatingHoursWindow*>(svc::WindowRegistry::instance().show(svc::WindowId::frmBsZaehler, false));
  ASSERT_TRUE(w);
  QLineEdit* hours = w->TextBoxStunden(0);
  hours->setFocus();
  hours->selectAll();
  QTest::keyClicks(hours, QStringLiteral("65535"));
  EXPECT_EQ(hours->text(), QStringLiteral("65535"));
  QTest::keyClick(hours, Qt::Key_6);
  EXPECT_EQ(hours->text(), QStringLiteral("65535")) << "65536 refused";
  QTest::keyClick(hours, Qt::Key_Backspace);
  QTest::keyClick(hours, Qt::Key_Period);
  EXPECT_EQ(hours->text(), QStringLiteral("6553"));
  QTest::keyClick(hours, Qt::Key_Backspace);
  QTest::keyClick(hours, Qt::Key_Backspace);
  QTest::keyClick(hours, Qt::Key_7, Qt::KeypadModifier);
  EXPECT_EQ(hours->text(), QStringLiteral("657")) << "key-pad digits are digits";
  QTest::keyClick(hours, Qt::Key_1, Qt::ShiftModifier);
  EXPECT_EQ(hours->text(), QStringLiteral("657")) << "with Shift the accepted text comes back";
  EXPECT_EQ(w->counter().acceptedHours[0], QStringLiteral("657"));
  QLineEdit* minutes = w->TextBoxMinuten(0);
  minutes->selectAll();
  QTest::keyClicks(minutes, QStringLiteral("60"));
  EXPECT_EQ(minutes->text(), QStringLiteral("6"));
  EXPECT_FALSE(w->Restaurieren()->isEnabled());
  w->OptionBS(2)->click();
  EXPECT_TRUE(w->Restaurieren()->isEnabled());
  w->close();
}

TEST_F(CounterWindows, UnitCounterBoxesTicksAndPicturesOfTheThreeWindows) {
  offlineMainWindow();
  engine::MachineState& st = svc::machineState();
  svc::writeSetting(QStringLiteral("BS-KopfCpu"), QStringLiteral(" 1234h 5m"));
  svc::writeSetting(QStringLiteral("BS-Cleanmodul"), QStringLiteral(" 2h 1m"));
  for (svc::WindowId id : {svc::WindowId::frmBsZaehler, svc::WindowId::M_KopfSTM32_BsZaehler, svc::WindowId::MervoBsZaehler}) {
    const QString name = svc::windowName(id);
    SCOPED_TRACE(name.toStdString());
    const bool unit = id == svc::WindowId::MervoBsZaehler;
    st.ControllerFamily = unit ? 6 : 0;
    st.MachineType = unit ? 40 : 1;
    QWidget* shown = svc::WindowRegistry::instance().show(id, false);
    ASSERT_TRUE(shown);
    auto* w = dynamic_cast<CounterWindowBase*>(shown);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->objectName(), name);
    EXPECT_EQ(w->Restaurieren()->objectName(), QStringLiteral("Restaurieren"));
    EXPECT_EQ(w->Abbruch()->text(), QStringLiteral("Abbruch"));
    if (unit) {
      auto* u = qobject_cast<UnitHoursWindow*>(shown);
      ASSERT_TRUE(svc::waitFor([&] { return u->counters().LayoutDone; }, std::chrono::seconds(5)));
      QApplication::processEvents();
      EXPECT_EQ(u->counters().count, 4);
      for (int i = 0; i < 4; ++i) EXPECT_TRUE(u->FrameBS(i)->isVisible()) << i;
      EXPECT_EQ(u->LabelBS(3)->text(), QStringLiteral("Wasserpumpe:"));
      // Fixture values in the boxes for the picture.
      UnitHours& c = u->counters();
      for (size_t i = 0; i < 4; ++i)
        c.boxHours[i] = QString::number(1200 + 37 * int(i)), c.boxMinutes[i] = QString::number(5 * int(i)),
        c.boxSeconds[i] = QString::number(9 + int(i));
      u->changed();
      // Unticking the last ticked box disables the restore again.
      w->OptionBS(1)->click();
      EXPECT_TRUE(w->Restaurieren()->isEnabled());
      w->OptionBS(3)->click();
      w->OptionBS(1)->click();
      EXPECT_TRUE(w->Restaurieren()->isEnabled());
      w->OptionBS(3)->click();
      EXPECT_FALSE(w->Restaurieren()->isEnabled());
      // A pasted value never reaches the restore beyond what the counter holds.
      w->TextBoxMinuten(0)->setFocus();
      w->TextBoxMinuten(0)->selectAll();
      QTest::keyClicks(w->TextBoxMinuten(0), QStringLiteral("75"));
      EXPECT_EQ(w->TextBoxMinuten(0)->text(), QStringLiteral("7"));
    } else {
      EXPECT_EQ(w->TextBoxStunden(1)->text(), QStringLiteral("1234"));
    }
    EXPECT_TRUE(shown->grab().save(shots() + QStringLiteral("/") + name + QStringLiteral(".png")));
    shown->close();
    EXPECT_FALSE(shown->isVisible());
  }
}

// The road back after a fault in the counter read from the main menu: the
// device hangs up or the controller falls silent during the head CPU's read.
// The loss is named until it is confirmed, the main window is usable, and
// the read gives both counters again at the next click, without a restart.
namespace {

using testsupport::RoadFault;

class CounterRoadBack : public diagnosistest::WindowFixture, public ::testing::WithParamInterface<RoadFault> {
 protected:
  void SetUp() override {
    loadFixtureLanguage({1, 13}, 50);
    if (HasFatalFailure()) return;
    registerCounterWindows();
  }
};

}  // namespace

TEST_P(CounterRoadBack, LeavesTheProgramUsable) {
  testsupport::RoadBackRig rig;
  for (sim::ClassicController* c : {&rig.controller, &rig.spareController}) {
    c->setMemory(0, 512, {5, 0xD2, 0x04});
    c->setMemory(2, 45, {1, 2, 0});
    c->setMemory(2, 512, {9, 9, 9});
  }
  rig.goOnline();
  if (HasFatalFailure()) return;
  const engine::RequestInterface& r = rig.main->commEngine().req();

  // The read and its retry go unanswered; a hang-up meets the first of them.
  rig.controller.queueFault(sim::Fault::Silence, 2, 5);
  if (GetParam() == RoadFault::HangUp)
    QTimer::singleShot(50, [&] { rig.hangUp(); });
  rig.main->menuClick(QStringLiteral("mnuBSread"));
  rig.expectLossConfirmed();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(rig.messages.contains(QStringLiteral("M1.37")))
      << rig.messages.join(QStringLiteral(" | ")).toStdString();
  EXPECT_EQ(rig.greyedWindows(), QStringList());
  // The read's pause of the status poll is not left behind.
  EXPECT_FALSE(r.StatusPollOff);

  rig.goOnlineAfter(GetParam());
  if (HasFatalFailure()) return;
  EXPECT_TRUE(svc::waitFor([&] { return !r.StatusPollOff; }, std::chrono::seconds(5)));
  rig.messages.clear();
  rig.closeResults = true;
  rig.main->menuClick(QStringLiteral("mnuBSread"));
  EXPECT_EQ(rig.messages,
            (QStringList{QStringLiteral("M13.1"),
                         QStringLiteral("    M13.2   1234h 5m    \r\r    M13.4   2h 1m    \r\r    M13.5    ")}));
  EXPECT_EQ(svc::readSetting(QStringLiteral("BS-KopfCpu")), QStringLiteral(" 1234h 5m"));
  EXPECT_EQ(rig.greyedWindows(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Rows, CounterRoadBack, ::testing::Values(RoadFault::HangUp, RoadFault::Silence),
                         testsupport::roadFaultRow);

// The road back after a fault in the restore window: the head CPU's archived
// counter written back, the confirmation refused, or the user leaving the
// window with Abbruch or its close box while the write waits for the machine.
// A refusal is named until it is confirmed and the main window is offline
// with its tiles; Abbruch and the close box hide the window and keep the
// connection. Either way the same restore then writes the counter, and the
// program idles.
using CounterRestoreRoadBack = CounterRoadBack;

TEST_P(CounterRestoreRoadBack, LeavesTheProgramUsable) {
  const RoadFault fault = GetParam();
  testsupport::RoadBackRig rig;
  rig.goOnline();
  if (HasFatalFailure()) return;
  svc::writeSetting(QStringLiteral("BS-KopfCpu"), QStringLiteral(" 1234h 5m"));
  const auto open = [&] {
    rig.main->menuClick(QStringLiteral("mnuBSwrite"));
    auto* w = qobject_cast<OperatingHoursWindow*>(svc::WindowRegistry::instance().existing(svc::WindowId::frmBsZaehler));
    EXPECT_TRUE(w && w->isVisible());
    if (w) w->OptionBS(1)->click();
    return w;
  };
  OperatingHoursWindow* w = open();
  ASSERT_TRUE(w);
  rig.faultAtWrite(fault, 11, w, w->Abbruch());
  w->Restaurieren()->click();
  EXPECT_TRUE(rig.faultDone());
  if (testsupport::losesLine(fault)) {
    rig.expectLossConfirmed();
    if (HasFatalFailure()) return;
    rig.grab(QStringLiteral("counter_restore"), fault);
    EXPECT_EQ(rig.messages, QStringList{QStringLiteral("M1.37")});
    rig.goOnlineAfter(fault);
    if (HasFatalFailure()) return;
  } else {
    rig.grab(QStringLiteral("counter_restore"), fault);
    EXPECT_TRUE(svc::waitFor([&] { return !w->isVisible(); }, std::chrono::seconds(5)));
    EXPECT_EQ(svc::machineState().Online, 1) << "leaving the window keeps the connection";
    EXPECT_TRUE(rig.messages.isEmpty()) << rig.messages.join(QStringLiteral(" | ")).toStdString();
  }
  EXPECT_EQ(rig.greyedWindows(), QStringList());

  // The same restore again, without a restart.
  rig.messages.clear();
  w = open();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->LabelStatus()->text(), QString()) << "the window starts afresh";
  w->Restaurieren()->click();
  EXPECT_EQ(w->LabelStatus()->text(), QStringLiteral("M13.10"));
  EXPECT_EQ(rig.machine().memory(0, 512, 9), (std::vector<uint8_t>{5, 0xD2, 0x04, 5, 0xD2, 0x04, 5, 0xD2, 0x04}));
  EXPECT_TRUE(rig.messages.isEmpty()) << rig.messages.join(QStringLiteral(" | ")).toStdString();
  w->Abbruch()->click();
  rig.expectIdle();
}

INSTANTIATE_TEST_SUITE_P(Rows, CounterRestoreRoadBack,
                         ::testing::Values(RoadFault::HangUp, RoadFault::Refused, RoadFault::Abbruch, RoadFault::Close),
                         testsupport::roadFaultRow);
