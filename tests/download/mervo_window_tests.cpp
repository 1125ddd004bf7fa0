// The Mervo and STM32-compact firmware windows offscreen: registered under
// their names, a picture of each mid-download, and the program's end through
// the main window after a download in boot-loader mode.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "app/frm_service.h"
#include "core/window_registry.h"
#include "download/firmware/frm_mervo_download.h"
#include "mervo_link.h"

using namespace mervotest;

TEST(MervoDownloadWindows, RegisteredUnderTheirNames) {
  svc::WindowRegistry& r = svc::WindowRegistry::instance();
  r.reset();
  registerMervoDownloadWindows();
  // Both ids lead to the same class, so the object name is what tells the two windows apart. Each
  // failure prints the name, since the loop hides which id it was.
  for (const auto& [id, name] : {
        std::pair{svc::WindowId::mervoSoftwaredownload, "mervoSoftwaredownload"},
        std::pair{svc::WindowId::STM32_Kompakt_SoftwareUpdate, "STM32_Kompakt_SoftwareUpdate"}}) {
    QWidget* w = r.window(id);
    ASSERT_NE(w, nullptr) << name;
    EXPECT_EQ(w->objectName(), QString::fromLatin1(name));
    EXPECT_FALSE(r.isPlaceholder(id));
    EXPECT_NE(dynamic_cast<FrmMervoDownload*>(w), nullptr);
  }
  // The windows are closed before the registry is reset, and the pointers taken from it in the
  // loop are not used past this point.
  r.closeAndForgetWindows();
  r.reset();
}

// A single refused block must not end the download: it is counted in the status line, sending goes
// on past it, and the run still finishes with text(7, 10).
TEST(MervoDownloadWindows, MervoWindowWithARefusedBlock) {
  MervoLink L(MervoWindow::Mervo, 8);
  // Both files lie in one folder and differ in their ending, so the module choice has to filter:
  // .L_hex for Leistungsmodul, .B_hex for Bedienteil.
  L.put("mervo\\q12s\\firmware\\", "Q12S_V2_10.L_hex", imageBytes(18432));
  L.put("mervo\\q12s\\firmware\\", "Q12S_BT_V1_04.B_hex", imageBytes(18432));
  // Queued before the start and 50 blocks ahead of the picture, so that the refusal has already
  // been counted when block 1150 is looked at.
  L.sim.queueBlockFault(1100, sim::Fault::Refused);
  FrmMervoDownload win(L.ctx, MervoWindow::Mervo);
  MervoDownload& m = win.model();
  // The window's model is not L.dl, so it needs the link's hooks before start is clicked.
  m.callProcedure = L.dl->callProcedure;
  m.seconds = L.dl->seconds;
  win.resize(900, 640);
  win.show();
  for (const char* name : {"Maschinentyp", "LabelMaschinentyp", "UpdateFile", "Outputwindow", "StatusBar1",
                           "Meldungsrahmen", "MeldungOkButton", "start", "Fertig", "Abbruch", "DisplayMaschine",
                           "FrameModultyp", "Leistungsmodul", "Bedienteil"})
    EXPECT_NE(win.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
  EXPECT_EQ(win.Maschinentyp()->count(), 6);
  EXPECT_EQ(win.Maschinentyp()->currentIndex(), 0);
  ASSERT_EQ(win.UpdateFile()->count(), 1);
  EXPECT_EQ(win.UpdateFile()->item(0)->text(), "Q12S_V2_10.L_hex");
  auto* panel = win.findChild<QRadioButton*>("Bedienteil");
  panel->click();
  ASSERT_EQ(win.UpdateFile()->count(), 1);
  EXPECT_EQ(win.UpdateFile()->item(0)->text(), "Q12S_BT_V1_04.B_hex");
  win.findChild<QRadioButton*>("Leistungsmodul")->click();
  // The row is picked after switching back, because each module choice fills the list anew.
  win.UpdateFile()->setCurrentRow(0);
  EXPECT_TRUE(win.button("start")->isEnabled());

  bool shot = false;
  L.onStep = [&] {
    // The model may have no machine yet when a step runs, so the pointer is tested before the
    // block number is read.
    const auto* mc = m.machine();
    // Needs a step at which the number is exactly 1150; shot is checked after the run to prove
    // that one came.
    if (shot || !mc || mc->blockNumber() != 1150) return;
    shot = true;
    qApp->processEvents();
    // The ones stand for the single refusal queued at block 1100.
    EXPECT_EQ(win.panel(1)->text(), text(7, 37) + "  1  ( 1,  1)");
    EXPECT_FALSE(win.findChild<QGroupBox*>("FrameModultyp")->isEnabled());
    EXPECT_FALSE(win.button("start")->isEnabled());
    EXPECT_TRUE(win.button("Abbruch")->isEnabled());
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    EXPECT_TRUE(win.grab().save(QStringLiteral(SCREENSHOT_DIR "/mervoSoftwaredownload_running.png")));
  };
  win.button("start")->click();
  EXPECT_TRUE(shot);
  EXPECT_EQ(win.panel(1)->text(), text(7, 10));
  EXPECT_TRUE(win.findChild<QGroupBox*>("FrameModultyp")->isEnabled());
  win.button("Fertig")->click();
  EXPECT_FALSE(win.isVisible());
}

// One window is started twice. The first start gets result 4 from the converter library and only
// reports it; the second gets 0 in boot-loader mode and ends the program.
TEST(MervoDownloadWindows, Stm32CompactCallNumbersThenTheProgramEnds) {
  MervoCanLink L(MervoWindow::Stm32Kompakt);
  L.put("Kompakt_STM32\\q14_08s\\firmware\\", "Q14_08S_V1_00.pic", imageBytes(18432));
  // The stub returns this value at the start, and it comes back in panel 3 as the 4 in "1/ 4",
  // after call number 1.
  L.call<void (*)(int32_t)>("QuendaStub_SetStartResult")(4);
  int ends = 0;
  svc::FrmService::Hooks hooks;
  hooks.converters = &L.libs;
  // Counts the program's end instead of carrying it out, so the test process lives on and can
  // check it.
  hooks.endProcess = [&] { ++ends; };
  // Not used by name again, yet it has to exist: the exit in the second half reaches the
  // endProcess hook through it.
  svc::FrmService main(hooks);
  FrmMervoDownload win(L.ctx, MervoWindow::Stm32Kompakt);
  MervoDownload& m = win.model();
  m.libraries = &L.libs;
  m.seconds = L.dl->seconds;
  m.callProcedure = L.dl->callProcedure;
  // Takes the place of the hook the wait had before, so L.step() must be called here or the
  // simulated side would stand still during a wait. Messages are acknowledged here too, since
  // nobody clicks OK while start is waiting.
  L.ctx.wait.eachPass = [&] {
    L.step();
    // Only messages that show their button are acknowledged; one without a button is left to the
    // model.
    if (m.frame.messageVisible && m.okButtonVisible) m.acknowledge();
  };
  win.resize(900, 640);
  win.show();
  EXPECT_FALSE(win.windowFlags() & Qt::FramelessWindowHint) << "a title bar";
  EXPECT_EQ(win.button("start")->text(), "Start");
  EXPECT_EQ(win.Maschinentyp()->count(), 1);
  EXPECT_EQ(win.Maschinentyp()->itemText(0), text(2, 43) + "   Q14/08S");
  EXPECT_FALSE(win.findChild<QGroupBox*>("FrameSkipBlock")->isVisible());
  win.UpdateFile()->setCurrentRow(0);
  win.button("start")->click();
  qApp->processEvents();
  EXPECT_EQ(win.panel(1)->text(), text(7, 9));
  EXPECT_EQ(win.panel(3)->text(), "AufrufNr/canretval: 1/ 4");
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  EXPECT_TRUE(win.grab().save(QStringLiteral(SCREENSHOT_DIR "/STM32_Kompakt_SoftwareUpdate_refused.png")));
  // Outside boot-loader mode a refused start leaves the program running.
  EXPECT_EQ(ends, 0);

  // In boot-loader mode the program ends through the main window's exit,
  // which stops the converter library.
  L.call<void (*)(int32_t)>("QuendaStub_SetStartResult")(0);
  L.st.Stm32KompaktBootloaderMode = true;
  // Row 0 is still current from the first start, and QListWidget reports a row only when it
  // changes. Going to -1 first makes the later setCurrentRow(0) count as a new choice.
  win.UpdateFile()->setCurrentRow(-1);
  // Cleared so that activate() treats the window as newly opened, now with the boot-loader mode
  // set.
  m.frame.WindowActivated = false;
  m.activate();
  win.UpdateFile()->setCurrentRow(0);
  win.button("start")->click();
  EXPECT_TRUE(m.programEnded);
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(L.st.CanMode);
  EXPECT_FALSE(L.lines("DllDeInit").empty());
}
