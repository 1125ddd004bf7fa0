// The bus-view windows offscreen: the classic view opened from the real main
// window's menu against the simulated controller on a pseudo-terminal, and
// pictures of three views.
#include "diagnosis/bus_view_windows.h"

#include "bus_view_rig.h"
#include "road_back_rig.h"
#include "classic_controller.h"
#include "core/caption_tables.h"
#include "core/frm_meldung.h"
#include "app/frm_service.h"
#include "base/language_apply.h"
#include "base/program_state.h"
#include "base/wait.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "app/online_binding.h"
#include "going_online_rig.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <cstdlib>

using namespace diagnosis;
using busviewtest::M;

namespace {

class BusViewWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    svc::resetState();
    // Fixture language: message (g, n) reads "Mg.n".
    QFile f(tmp_.filePath(QStringLiteral("formular.dsch")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    for (int g : {1, 2, 4})
      for (int n = 1; n <= 50; ++n) f.write(QStringLiteral("%1;\"M\";%2;\"M%1.%2\"\r\n").arg(g).arg(n).toLatin1());
    f.close();
    ASSERT_TRUE(svc::languageTable().loadFile(f.fileName(), 0).ok());
    registerBusViewWindows();
  }
  void TearDown() override {
    svc::hideMessage();
    svc::WindowRegistry::instance().closeAndForgetWindows();
  }
  static QString shots() {
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    return QStringLiteral(SCREENSHOT_DIR);
  }
  static void pumpFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  QTemporaryDir tmp_;
};

QTableWidget* grid(QWidget* w, int i) { return w->findChild<QTableWidget*>(QStringLiteral("MSFlexGrid_%1").arg(i)); }
QGroupBox* box(QWidget* w, int i) { return w->findChild<QGroupBox*>(QStringLiteral("Frame_Modul_%1").arg(i)); }

}  // namespace

TEST_F(BusViewWindows, ClassicViewFromTheMainMenuFollowsTheStatusAnswers) {
  testsupport::MainWindowOnLine rig{6};
  sim::ClassicController& controller = rig.controller();
  controller.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
  // Head CPU, drive module, clean module 1 (version 0x15), an unlisted type 12.
  controller.setBusConfiguration(4, {{0x0F, 0x21}, {0x01, 0x13}, {0x02, 0x15}, {0x0C, 0x10}}, 0, 0x00);
  svc::FrmService& main = rig.start();
  rig.clickConnect();
  engine::MachineState& st = svc::machineState();
  ASSERT_EQ(st.Online, 1);
  ASSERT_EQ(st.SlotModuleType[3], 12);
  main.show();
  const size_t from = controller.requests().size();

  main.menuClick(QStringLiteral("mnuBuskonfiguration"));
  auto* w = qobject_cast<BusViewWindow*>(svc::WindowRegistry::instance().existing(svc::WindowId::frmModulKonfig));
  ASSERT_TRUE(w && w->isVisible());
  EXPECT_FALSE(main.Frame_on_offline()->isVisible());
  EXPECT_FALSE(main.FrameToolbox()->isVisible());
  EXPECT_EQ(w->objectName(), "frmModulKonfig");
  ASSERT_TRUE(svc::waitFor([&] { return w->view().passes >= 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(box(w, 0)->title(), M(2, 1));
  EXPECT_EQ(box(w, 2)->title(), M(2, 3) + "-1");
  EXPECT_EQ(grid(w, 2)->item(0, 1)->text(), "1.5");
  EXPECT_EQ(grid(w, 2)->item(2, 1)->text(), M(4, 2));

  // B2 bit 0x04: clean module 1 present; the box follows within 1.5 s.
  controller.setStatus({0x00, 0x01, 0x04, 0x00, 0x00});
  QElapsedTimer followed;
  followed.start();
  ASSERT_TRUE(svc::waitFor([&] { return grid(w, 2)->item(2, 1)->text() == M(4, 1); }, std::chrono::seconds(3)));
  EXPECT_LT(followed.elapsed(), 1500);
  EXPECT_EQ(grid(w, 2)->item(2, 1)->background().color(), QColor(128, 255, 128));
  // The unlisted type 12 in slot 3 keeps what the first pass drew, and the
  // passes still come at most three a second.
  EXPECT_EQ(grid(w, 3)->item(2, 1)->text(), "");
  const uint64_t p0 = w->view().passes;
  pumpFor(1000);
  EXPECT_LE(w->view().passes - p0, 3u);
  EXPECT_GE(w->view().passes - p0, 1u);

  // Minimised: frames stay hidden, no pass until restored.
  w->showMinimized();
  pumpFor(100);
  const uint64_t p1 = w->view().passes;
  pumpFor(1200);
  EXPECT_EQ(w->view().passes, p1);
  EXPECT_FALSE(main.Frame_on_offline()->isVisible());
  w->showNormal();
  ASSERT_TRUE(svc::waitFor([&] { return w->view().passes > p1; }, std::chrono::seconds(3)));

  // Only status polls on the line.
  const auto all = controller.requests();
  for (size_t i = from; i < all.size(); ++i) EXPECT_EQ(all[i].command(), 1) << i;

  // The back button closes the view; the main window's frames return.
  w->Abbruch()->click();
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(main.Frame_on_offline()->isVisible());
  EXPECT_TRUE(main.FrameToolbox()->isVisible());
  const uint64_t p2 = w->view().passes;
  pumpFor(700);
  EXPECT_EQ(w->view().passes, p2);
  controller.stop();
}

TEST_F(BusViewWindows, EmptyBusShowsNoBoxAndTheBackButtonCloses) {
  busviewtest::TableRig rig;
  BusViewWindow w(BusViewKind::Classic, &rig.eng, &rig.libs);
  w.show();
  ASSERT_TRUE(svc::waitFor([&] { return w.view().FormActivated; }, std::chrono::seconds(2)));
  pumpFor(700);
  for (int i = 0; i < kBusBoxes; ++i) EXPECT_FALSE(box(&w, i)->isVisible()) << i;
  EXPECT_EQ(w.view().passes, 0u);
  EXPECT_FALSE(w.view().timerRunning());
  w.Abbruch()->click();
  EXPECT_FALSE(w.isVisible());
}

// Pictures: the classic view with ten modules, the STM32 view of line 1 and
// the Mervo view, drawn offscreen without a machine.
TEST_F(BusViewWindows, Pictures) {
  busviewtest::TableRig rig;
  rig.st.OfflineTestMode = true;
  rig.setSlots({{15, 0x21, 0}, {1, 0x13, 2}, {2, 0x15, 0}, {3, 0x10, 0}, {4, 0x1A, 0}, {5, 0x05, 0},
                {6, 0x18, 0}, {7, 0x11, 0}, {8, 0x12, 0}, {9, 0x13, 0}});
  rig.st.StatusByte = {0, 1, 0x7C, 0x08, 0x10};
  rig.st.CleanModule1Version = 0x15;
  rig.st.TypeVariant[1] = 2;
  rig.st.SubFamily = 1;
  rig.st.NodeAddress = {1, 2, 3, 0, 0};
  rig.st.NodeModuleType = {10, 7, 9, 0, 0};
  rig.st.NodeVersion = {0x2A, 0x11, 0x05, 0, 0};
  rig.st.ControllerNode = 1;
  const std::pair<BusViewKind, const char*> views[] = {{BusViewKind::Classic, "frmModulKonfig.png"},
                                                       {BusViewKind::Stm32Head, "M_KopfSTM32_Modulkonfig.png"},
                                                       {BusViewKind::Mervo, "mervoKonfiguration.png"}};
  for (const auto& [kind, file] : views) {
    if (kind == BusViewKind::Stm32Head)
      rig.setSlots({{1, 5, 2}, {2, 0x10, 0}, {3, 0x21, 1}, {5, 0x12, 0}, {10, 0x31, 0}});
    rig.st.StatusNibblesC = {0, 0x04, 0, 0};
    rig.st.StatusTablesValid = true;
    rig.st.StatusNibbleTable[10] = 37;
    rig.eng.req().ReadData[0] = kind == BusViewKind::Mervo ? 12 : 0;
    BusViewWindow w(kind, &rig.eng, &rig.libs);
    w.view().firstPass();
    w.view().refreshPass();
    w.changed(true);
    EXPECT_EQ(w.objectName(), svc::windowName(busViewWindow(kind)));
    const QString path = shots() + QLatin1Char('/') + QLatin1String(file);
    ASSERT_TRUE(w.grab().save(path)) << path.toStdString();
  }
}

// The classic view with the shipped German texts and their caption records.
TEST_F(BusViewWindows, GermanPicture) {
  ASSERT_TRUE(svc::languageTable().loadFile(QStringLiteral(GERMAN_LANGUAGE_FILE), 0).ok());
  busviewtest::TableRig rig;
  rig.setSlots({{15, 0x21, 0}, {1, 0x13, 0}, {2, 0x15, 0}, {4, 0x10, 0}});
  rig.st.StatusByte = {0, 1, 0x06, 0x00, 0x10};
  rig.st.CleanModule1Version = 0x15;
  auto* w = new BusViewWindow(BusViewKind::Classic, &rig.eng, &rig.libs);
  svc::applyCaptions(w);
  w->view().firstPass();
  w->view().refreshPass();
  w->changed(true);
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Buskonfiguration"));
  EXPECT_EQ(w->Abbruch()->text(), QStringLiteral("zurück"));
  EXPECT_EQ(grid(w, 0)->item(4, 0)->text(), QStringLiteral("Fehler"));
  ASSERT_TRUE(w->grab().save(shots() + QStringLiteral("/frmModulKonfig_deutsch.png")));
  delete w;
}

// The road back after a fault in the classic bus view from the main menu:
// the device hangs up or the controller falls silent while the view polls,
// or the view is closed. A loss is named until it is confirmed and leaves
// the main window offline with its tiles; a close leaves it online. The view
// polls again at the next opening, without a restart.
namespace {

enum class BusViewFault { HangUp, Silence, Close };

class BusViewRoadBack : public BusViewWindows, public ::testing::WithParamInterface<BusViewFault> {};

}  // namespace

TEST_P(BusViewRoadBack, LeavesTheProgramUsable) {
  const BusViewFault fault = GetParam();
  testsupport::RoadBackRig rig;
  rig.goOnline();
  if (HasFatalFailure()) return;
  rig.main->resize(1280, 960);
  rig.main->show();
  const auto open = [&] {
    rig.main->menuClick(QStringLiteral("mnuBuskonfiguration"));
    auto* w = qobject_cast<BusViewWindow*>(svc::WindowRegistry::instance().existing(svc::WindowId::frmModulKonfig));
    const uint64_t passes = w ? w->view().passes : 0;
    EXPECT_TRUE(w && w->isVisible());
    EXPECT_TRUE(w && svc::waitFor([&] { return w->view().passes > passes; }, std::chrono::seconds(5)));
    return w;
  };
  BusViewWindow* w = open();
  ASSERT_NE(w, nullptr);
  QPointer<QWidget> guard(w);
  switch (fault) {
    case BusViewFault::HangUp: rig.hangUp(); break;
    case BusViewFault::Silence: rig.controller.stop(); break;
    case BusViewFault::Close: w->close(); break;
  }
  if (fault != BusViewFault::Close) {
    rig.expectLossConfirmed();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(rig.messages.contains(QStringLiteral("M1.37")))
        << rig.messages.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(svc::waitFor([&] { return guard.isNull() || !guard->isVisible(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(rig.main->FrameToolbox()->isVisible());
    EXPECT_TRUE(rig.main->DisplayComputer()->isVisible());
    rig.main->grab().save(shots() + QStringLiteral("/main_after_busview_loss.png"));
    rig.goOnline(true);
    if (HasFatalFailure()) return;
  } else {
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(svc::machineState().Online, 1);
    EXPECT_TRUE(rig.messages.isEmpty()) << rig.messages.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(rig.main->Frame_on_offline()->isVisible());
  }
  EXPECT_TRUE(rig.main->FrameToolbox()->isVisible());
  EXPECT_EQ(rig.greyedWindows(), QStringList());
  EXPECT_FALSE(rig.main->commEngine().req().StatusPollOff);

  // The same view again.
  w = open();
  ASSERT_NE(w, nullptr);
  w->Abbruch()->click();
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(rig.greyedWindows(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Rows, BusViewRoadBack,
                         ::testing::Values(BusViewFault::HangUp, BusViewFault::Silence, BusViewFault::Close),
                         [](const ::testing::TestParamInfo<BusViewFault>& info) {
                           switch (info.param) {
                             case BusViewFault::HangUp: return std::string("hangup");
                             case BusViewFault::Silence: return std::string("silence");
                             case BusViewFault::Close: break;
                           }
                           return std::string("close");
                         });
