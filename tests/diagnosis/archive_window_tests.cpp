// The error-archive windows, offscreen: the classic window opened from the
// real main window's menu against the simulated controller on a
// pseudo-terminal, and pictures of the six windows.
#include "diagnosis/error_archive_windows.h"

#include "archive_fixture.h"
#include "classic_controller.h"
#include "core/frm_meldung.h"
#include "app/frm_service.h"
#include "base/language_apply.h"
#include "base/program_state.h"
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

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>

using namespace diagnosis;

namespace {

// Opens the error-archive windows offscreen and checks what they show, what they send and how they
// behave when a read is broken off. The fixture loads the texts and registers the windows. The
// tests then open a window, wait until its status line reads M12.2, which marks a finished read,
// and only then look at grids and buttons. The last test runs once for each way of interrupting
// the reads and opens the window a second time afterwards.
class ArchiveWindows : public diagnosistest::WindowFixture {
 protected:
  void SetUp() override {
    // Expected strings such as M12.2 name a text by group and number, here group 12, text 2. A
    // fatal check inside the loader leaves only the loader, hence the test on the next line.
    loadFixtureLanguage({1, 2, 12}, 50);
    if (HasFatalFailure()) return;
    archivetest::fillErrorTexts();
    registerErrorArchiveWindows();
  }
};

}  // namespace

TEST_F(ArchiveWindows, ClassicWindowOpensFromTheMainMenuAndReadsThePresentModules) {
  {
    testsupport::MainWindowOnLine rig;
    sim::ClassicController& controller = rig.controller();
    controller.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    // Machine type 0: head CPU, drive module of variant 0, clean module 1.
    controller.setBusConfiguration(3, {{0x0F, 0x21}, {0x01, 0x13}, {0x02, 0x15}}, 0, 0x00);
    std::vector<uint8_t> block(25, 0);
    // One leading byte, then entries of four bytes. Byte 1 holds the minutes, bytes 2 and 3 the
    // hours with the low byte first, 0x02 + 256 * 0x01 = 258, and byte 4 the number 12. The row
    // checked below therefore reads 258h : 7m.
    block[0] = 4, block[1] = 7, block[2] = 0x02, block[3] = 0x01, block[4] = 12;
    controller.setMemory(0, 597, block);
    svc::FrmService& main = rig.start();
    rig.clickConnect();
    engine::MachineState& st = svc::machineState();
    ASSERT_EQ(st.Online, 1);
    ASSERT_TRUE(st.TypePresent[0] && st.TypePresent[1] && st.TypePresent[2]);
    engine::CommEngine& eng = main.commEngine();
    // A read of module 2 just before.
    eng.req().ReadModule = 2;
    // This leaves the request's module at 2, so an archive read that did not set its own module
    // would show in the telegrams below, whose fourth byte must be 00.
    eng.req().ReadAddress = 0;
    eng.req().ReadLength = 33;
    ASSERT_EQ(engine::runJob(eng, eng.req().ReadDone, {5, 6}), engine::JobWaitResult::Done);
    const size_t from = controller.requests().size();

    main.menuClick(QStringLiteral("mnuFehlerarchiv"));
    auto* w = qobject_cast<ErrorArchiveWindow*>(svc::WindowRegistry::instance().existing(svc::WindowId::frmErrorArchiv));
    ASSERT_TRUE(w && w->isVisible());
    ASSERT_TRUE(svc::waitFor([&] { return w->Statuszeile()->text() == QStringLiteral("M12.2"); },
                             std::chrono::seconds(15)));
    const std::vector<std::string> sent = rig.sent(from);
    // Each read carries module, address with the low byte first, and length: 55 02 is 0x0255 =
    // 597, and 19 is 25 bytes. The next two blocks lie 50 higher each, at 647 (87 02) and 697 (B9
    // 02). AA 01 06 4E fetches the answer.
    EXPECT_EQ(sent, (std::vector<std::string>{"AA 05 05 00 55 02 19 DA", "AA 01 06 4E", "AA 05 05 00 87 02 19 A8",
                                               "AA 01 06 4E", "AA 05 05 00 B9 02 19 76", "AA 01 06 4E"}));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(w->FrameErrortabelle(i)->isVisible(), i <= 2) << i;
    EXPECT_EQ(w->Statuszeile()->palette().color(QPalette::Window), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_FALSE(eng.req().StatusPollOff);
    EXPECT_TRUE(w->RefreshButton()->isEnabled());
    QTableWidget* head = w->ErrorTabelle(0);
    EXPECT_EQ(head->item(1, 1)->text(), QStringLiteral("M12.8"));
    EXPECT_EQ(head->item(1, 3)->text(), QStringLiteral(" 258h :  7m"));
    EXPECT_EQ(head->item(1, 4)->text(), QStringLiteral("E109"));
    EXPECT_EQ(w->objectName(), QStringLiteral("frmErrorArchiv"));
    w->grab().save(shots() + QStringLiteral("/frmErrorArchiv_online.png"));

    // Closing hides the window; it stays for the next show.
    w->close();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(svc::WindowRegistry::instance().existing(svc::WindowId::frmErrorArchiv), w);
    main.Timer3().setEnabled(false);
  }
}

TEST_F(ArchiveWindows, PicturesOfTheSixWindows) {
  offlineMainWindow();
  engine::MachineState& st = svc::machineState();
  st.MachineType = 1;
  st.SubFamily = 1;
  st.TypePresent[0] = st.TypePresent[1] = st.TypePresent[2] = st.TypePresent[4] = true;
  // Fixture archives: entries with numbers 3, 6, 9, ... at growing times.
  std::array<uint8_t, 25> classic{};
  classic[0] = 8;
  // Four bytes per entry after the leading byte. For k = 1, byte 5 is 5 minutes, byte 6 is 101
  // hours and byte 8 is number 6; the high byte of the hours stays 0.
  for (int k = 0; k < 6; ++k)
    classic[size_t(1 + 4 * k)] = uint8_t(5 * k), classic[size_t(2 + 4 * k)] = uint8_t(100 + k), classic[size_t(4 + 4 * k)] = uint8_t(3 * k + 3);
  std::array<uint8_t, 90> head{};
  // Six bytes per entry, the sixth left at 0: k = 2 writes 3, 9, 12, 8, 202 from byte 12 on.
  // Twelve entries take 72 of the 90 bytes.
  for (int k = 0; k < 12; ++k) {
    uint8_t* e = head.data() + 6 * k;
    e[0] = uint8_t(1 + k % 12), e[1] = uint8_t(3 * k + 3), e[2] = uint8_t(10 + k), e[3] = uint8_t(4 * k), e[4] = uint8_t(200 + k);
  }
  std::array<uint8_t, 24> hybrid{};
  for (int j = 0; j < 3; ++j) hybrid[size_t(2 * j)] = uint8_t(11 * j + 1), hybrid[size_t(9 + 4 * j)] = uint8_t(7 * j), hybrid[size_t(10 + 4 * j)] = uint8_t(40 + j);
  std::array<uint8_t, 31> compact{};
  compact[0] = 3;
  // Entry e starts at byte 5 * e - 4, so e = 2 sets bytes 6, 8 and 9 to 8, 20 and 2. The fifth
  // entry ends at byte 25; the last five bytes stay 0.
  for (int e = 1; e <= 5; ++e)
    compact[size_t(5 * e - 4)] = uint8_t(4 * e), compact[size_t(5 * e - 2)] = uint8_t(10 * e), compact[size_t(5 * e - 1)] = uint8_t(e);
  for (ArchiveKind k : kArchiveKinds) {
    SCOPED_TRACE(svc::windowName(archiveWindow(k)).toStdString());
    // Set before the window is shown, because the compact decoding further down reads the same
    // field and must agree with the open window.
    st.MachineType = k == ArchiveKind::Mervo ? 30 : k == ArchiveKind::Stm32Kompakt ? 40 : 1;
    QWidget* shown = svc::WindowRegistry::instance().show(archiveWindow(k), false);
    auto* w = qobject_cast<ErrorArchiveWindow*>(shown);
    ASSERT_TRUE(w);
    // The window's own read has to be over before the grids are overwritten, or its late rows
    // could replace the fixture's.
    ASSERT_TRUE(svc::waitFor([&] { return w->Statuszeile()->text() == QStringLiteral("M12.2"); },
                             std::chrono::seconds(5)));
    // A fixture archive on top of the simulated one.
    ErrorArchive& a = w->archive();
    const auto text = [](int g, int n) { return archivetest::message(g, n); };
    switch (k) {
      case ArchiveKind::Classic:
        for (const ClassicModule& m : classicModules()) decodeClassic(m, classic.data(), a.grids()[size_t(m.grid)], text);
        break;
      case ArchiveKind::Hybrid: decodeHybrid(hybrid.data(), a.grids()[0]); break;
      case ArchiveKind::HybridModule: decodeHead({engine::Family::HybridModule}, head.data(), a.grids()[0], text); break;
      case ArchiveKind::Stm32Head: decodeHead({engine::Family::Stm32Head, 2}, head.data(), a.grids()[0], text); break;
      default: decodeCompact({k == ArchiveKind::Mervo ? CompactWindow::Mervo : CompactWindow::Stm32Kompakt, false,
                              st.MachineType}, compact.data(), a.grids()[0], text);
    }
    // The grids were filled directly, so the window has to be told before its picture is taken.
    w->changed();
    EXPECT_EQ(w->RefreshButton()->objectName(), QStringLiteral("RefreshButton"));
    EXPECT_EQ(w->ErrorPuffDelButton()->objectName(), QStringLiteral("ErrorPuffDelButton"));
    EXPECT_TRUE(w->grab().save(shots() + QStringLiteral("/") + svc::windowName(archiveWindow(k)) + QStringLiteral(".png")));
    w->close();
    EXPECT_FALSE(w->isVisible());
  }
}

TEST_F(ArchiveWindows, DeleteAsksThroughTheMessageWindowAndClosingItMeansNo) {
  offlineMainWindow();
  svc::machineState().ControllerFamily = 1;
  auto* w = qobject_cast<ErrorArchiveWindow*>(svc::WindowRegistry::instance().show(svc::WindowId::hybridErrorArchiv, false));
  ASSERT_TRUE(w);
  ASSERT_TRUE(svc::waitFor([&] { return w->Statuszeile()->text() == QStringLiteral("M12.2"); }, std::chrono::seconds(5)));
  const QString before = w->ErrorTabelle()->item(1, 2)->text();
  ASSERT_FALSE(before.isEmpty());
  // No comes first, because yes empties the cell that the no round compares.
  for (bool yes : {false, true}) {
    QTimer answer;
    // The click further down returns only once the question is answered, so the answer has to come
    // from a timer. It looks every 10 ms until the message window is visible, then presses button
    // 1 for yes or closes the window for no.
    QObject::connect(&answer, &QTimer::timeout, [&] {
      svc::FrmMeldung* m = svc::messageWindow();
      if (!m || !m->isVisible()) return;
      EXPECT_EQ(m->label()->text(), QStringLiteral("M12.4"));
      if (yes) m->button(1)->click();
      else m->close();
      answer.stop();
    });
    answer.start(10);
    w->ErrorPuffDelButton()->click();
    EXPECT_EQ(w->ErrorTabelle()->item(1, 2)->text(), yes ? QString() : before);
    EXPECT_TRUE(w->ErrorPuffDelButton()->isEnabled());
  }
}

// The road back after a fault in the classic archive: the device hangs up or
// the controller falls silent during the module reads, or the window is
// closed during them. The
// loss is named until it is confirmed, the main window is usable, and the
// archive reads whole at the next opening, without a restart.
namespace {

enum class ArchiveFault { HangUp, Silence, Close };

class ArchiveRoadBack : public ArchiveWindows, public ::testing::WithParamInterface<ArchiveFault> {};

}  // namespace

TEST_P(ArchiveRoadBack, LeavesTheProgramUsable) {
  using Fault = ArchiveFault;
  const Fault fault = GetParam();
  testsupport::RoadBackRig rig;
  rig.goOnline();
  if (HasFatalFailure()) return;
  engine::CommEngine& eng = rig.main->commEngine();

  // The two reads of the head CPU's block go unanswered: the retry and the
  // loss; a hang-up meets the first of them, held unanswered.
  if (fault != Fault::Close) rig.controller.queueFault(sim::Fault::Silence, 2, 5);
  // The click starts the reads, so the silence had to be queued before it. Its 5 matches the code
  // byte of the read telegram, the second 05 in AA 05 05.
  rig.main->menuClick(QStringLiteral("mnuFehlerarchiv"));
  auto* w = qobject_cast<ErrorArchiveWindow*>(svc::WindowRegistry::instance().existing(svc::WindowId::frmErrorArchiv));
  ASSERT_TRUE(w && w->isVisible());
  // The window may be destroyed when the connection is lost, which would leave w dangling. The
  // QPointer turns null instead, and gone or hidden both count as closed.
  QPointer<QWidget> guard(w);
  if (fault == Fault::HangUp) rig.hangUp();
  if (fault != Fault::Close) {
    rig.expectLossConfirmed();
    if (HasFatalFailure()) return;
    EXPECT_EQ(rig.messages, QStringList{QStringLiteral("M1.37")});
    EXPECT_TRUE(svc::waitFor([&] { return guard.isNull() || !guard->isVisible(); }, std::chrono::seconds(5)));
    rig.goOnline(fault == Fault::HangUp);
    if (HasFatalFailure()) return;
  } else {
    // Closing during the reads is no loss: the connection stays up and no message may appear.
    w->close();
    EXPECT_TRUE(svc::waitFor([&] { return !w->isVisible(); }, std::chrono::seconds(5)));
    EXPECT_EQ(svc::machineState().Online, 1);
    EXPECT_TRUE(rig.messages.isEmpty()) << rig.messages.join(QStringLiteral(" | ")).toStdString();
  }
  EXPECT_TRUE(svc::waitFor([&] { return !eng.req().StatusPollOff; }, std::chrono::seconds(5)));
  EXPECT_EQ(rig.greyedWindows(), QStringList());

  // The same read again.
  rig.main->menuClick(QStringLiteral("mnuFehlerarchiv"));
  // Looked up afresh, since the pointer from the first opening may no longer be valid.
  w = qobject_cast<ErrorArchiveWindow*>(svc::WindowRegistry::instance().existing(svc::WindowId::frmErrorArchiv));
  ASSERT_TRUE(w && w->isVisible());
  EXPECT_TRUE(svc::waitFor([&] { return w->Statuszeile()->text() == QStringLiteral("M12.2"); },
                           std::chrono::seconds(15)));
  EXPECT_TRUE(w->RefreshButton()->isEnabled());
  w->close();
}

INSTANTIATE_TEST_SUITE_P(Rows, ArchiveRoadBack,
                         ::testing::Values(ArchiveFault::HangUp, ArchiveFault::Silence, ArchiveFault::Close),
                         [](const ::testing::TestParamInfo<ArchiveFault>& info) {
                           // The name ends the test's full name, as in
                           // Rows/ArchiveRoadBack.LeavesTheProgramUsable/hangup. Close leaves the
                           // switch for the return at the end.
                           switch (info.param) {
                             case ArchiveFault::HangUp: return std::string("hangup");
                             case ArchiveFault::Silence: return std::string("silence");
                             case ArchiveFault::Close: break;
                           }
                           return std::string("close");
                         });
