// The boot-loader download windows offscreen over the simulated controller:
// registered under their names, controls following the download, and a
// picture mid-download with a refused block counted in "Spalte1".
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "boot_link.h"
#include "core/window_registry.h"
#include "download/frm_boot_download.h"

using namespace boottest;

TEST(BootDownloadWindows, RegisteredUnderTheirNames) {
  svc::WindowRegistry& r = svc::WindowRegistry::instance();
  // The registry is one shared instance, so it is emptied before and after the test. At the end
  // the windows are closed first, while the registry still knows them.
  r.reset();
  registerBootDownloadWindows();
  for (const auto& [id, name] : {
        std::pair{svc::WindowId::kompaktSoftwareDownload, "kompaktSoftwareDownload"},
        std::pair{svc::WindowId::hybridsoftwaredownload, "hybridsoftwaredownload"},
        std::pair{svc::WindowId::kompaktTextDownload, "kompaktTextDownload"},
        std::pair{svc::WindowId::hybridtextdownload, "hybridtextdownload"}}) {
    QWidget* w = r.window(id);
    // A missing window has to stop the test here, since w is used right below.
    ASSERT_NE(w, nullptr) << name;
    EXPECT_EQ(w->objectName(), QString::fromLatin1(name));
    EXPECT_FALSE(r.isPlaceholder(id));
    EXPECT_NE(dynamic_cast<FrmBootDownload*>(w), nullptr);
  }
  r.closeAndForgetWindows();
  r.reset();
}

TEST(BootDownloadWindows, CompactWindowMidDownload) {
  BootLink L(BootWindow::CompactFirmware);
  L.put("firmware\\", "FW_QV14.HEX", imageBytes(18432));
  // Refused once and well before block 1150, so the count of 1 is already on the panel when the
  // picture is taken.
  L.sim.queueBlockFault(1100, sim::Fault::Refused);
  FrmBootDownload win(L.ctx, BootWindow::CompactFirmware);
  // The link's bookkeeping follows the window's model.
  BootDownload& m = win.model();
  // The window brings a model of its own beside L.dl. Its procedures, offline menu and seconds are
  // taken from the link's model, so that this run is recorded and timed in the same way.
  m.callProcedure = L.dl->callProcedure;
  m.offlineMenu = L.dl->offlineMenu;
  m.seconds = L.dl->seconds;
  win.resize(900, 640);
  win.show();
  EXPECT_EQ(win.objectName(), "kompaktSoftwareDownload");
  for (const char* name : {"Maschinentyp", "LabelMaschinentyp", "UpdateFile", "Outputwindow", "StatusBar1",
                           "Meldungsrahmen", "Meldungsfenster", "MeldungOkButton", "start", "Fertig", "Abbruch",
                           "DisplayMaschine"})
    EXPECT_NE(win.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
  EXPECT_EQ(win.Maschinentyp()->count(), 2);
  EXPECT_EQ(win.Maschinentyp()->currentIndex(), 1);
  ASSERT_EQ(win.UpdateFile()->count(), 1);
  // No file is chosen yet; selecting row 0 is what enables the button.
  EXPECT_FALSE(win.button("start")->isEnabled());
  win.UpdateFile()->setCurrentRow(0);
  EXPECT_TRUE(win.button("start")->isEnabled());

  bool shot = false;
  // Called while the click on start is still running, because the whole download takes place
  // inside that click. The shot flag lets only the first step at block 1150 through, as the number
  // can stand for several steps.
  L.onStep = [&] {
    const auto* mc = m.machine();
    if (shot || !mc || mc->blockNumber() != 1150) return;
    shot = true;
    qApp->processEvents();
    // Panels are numbered from 1 here, so panel(1) shows frame.panels[0] of the model.
    EXPECT_EQ(win.panel(1)->text(), text(7, 37) + "  1");
    // 1150 - 1024 = 126, counted from zero. Only the start of the text is compared, so more may
    // follow it.
    EXPECT_TRUE(win.panel(2)->text().startsWith(text(7, 7) + "  126/ 288"));
    EXPECT_FALSE(win.button("start")->isEnabled());
    EXPECT_FALSE(win.button("Fertig")->isEnabled());
    EXPECT_TRUE(win.button("Abbruch")->isEnabled());
    // save() does not create the folder, so it has to exist before the picture is written.
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    EXPECT_TRUE(win.grab().save(QStringLiteral(SCREENSHOT_DIR "/kompaktSoftwareDownload_running.png")));
  };
  win.button("start")->click();
  // If block 1150 was not seen, none of the checks in the step function ran; this line keeps the
  // test from passing in that case.
  EXPECT_TRUE(shot);
  EXPECT_EQ(win.panel(1)->text(), text(7, 10));
  EXPECT_TRUE(win.button("Fertig")->isEnabled());
  win.button("Fertig")->click();
  EXPECT_FALSE(win.isVisible());
}

TEST(BootDownloadWindows, CompactFirstModelShowsItsRefusalWithoutButton) {
  BootLink L(BootWindow::CompactFirmware, false);
  L.st.OfflineTestMode = true;
  // The type is set before the window is built and shown, because the refusal must be there as
  // soon as it appears.
  L.st.MachineType = 20;
  FrmBootDownload win(L.ctx, BootWindow::CompactFirmware);
  win.resize(900, 640);
  win.show();
  EXPECT_TRUE(win.Meldungsrahmen()->isVisible());
  EXPECT_FALSE(win.button("MeldungOkButton")->isVisible());
  EXPECT_FALSE(win.UpdateFile()->isEnabled());
  EXPECT_EQ(win.panel(1)->text(), text(7, 14));
}
