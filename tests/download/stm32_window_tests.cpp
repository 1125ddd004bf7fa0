// M_KopfSTM32_SoftwareUpdate offscreen over the simulated link: the list on a
// line-1 machine with every optional module, the hidden box that keeps the
// whole controller written, the restore on closing, its registration, and a
// picture of the window under the build folder.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "core/frm_meldung.h"

#include "core/window_registry.h"
#include "download/firmware/frm_software_update.h"
#include "download/firmware/frm_stm32_head_update.h"
#include "download_link.h"

using namespace download;
using namespace dltest;

// Opens the window on a set-up machine state, checks what it lists and selects, and closes it
// again without starting a transfer. The state in w.st has to be filled before the window is
// built, because the expected list and file count follow from it.
TEST(FrmStm32HeadUpdateWindow, LineOneMachineWithEveryModule) {
  DownloadLink w;
  w.st.ControllerFamily = 5;
  w.st.SubFamily = 1;
  w.st.MachineType = 172;
  w.st.Stm32GroupQ355T = true;
  w.st.TypeVariant[3] = 2;
  for (int t : {3, 5, 6, 12}) w.st.TypePresent[size_t(t)] = true;
  w.st.CleanModule1Version = 60;
  w.st.CleanModule2Version = 0;
  // The folder has to match the Q355T group set above: the two files written here are the two
  // entries expected in UpdateFile later.
  const QString local = svc::localPath(svc::state().paths.machineDataPath + "Modul_STM32\\Q355T\\firmware\\");
  QDir().mkpath(local);
  for (const char* name : {"Q355T_V4_01.pic", "Q355T_V4_02.pic"}) {
    QFile f(local + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Each image is 512 KiB of 0xFF. The content is plain filler, since this test only lists and
    // selects the files.
    f.write(QByteArray(0x80000, char(0xFF)));
  }
  FrmStm32HeadUpdate win(w.ctx);
  win.resize(1000, 680);
  win.show();
  qApp->processEvents();
  EXPECT_EQ(win.objectName(), "M_KopfSTM32_SoftwareUpdate");
  // The controls are looked up by object name, so renaming one in the window fails here with the
  // missing name printed.
  for (const char* name : {"Maschinentyp", "LabelMaschinentyp", "UpdateFile", "Outputwindow", "StatusBar1",
                           "Meldungsrahmen", "MeldungOkButton", "start", "Fertig", "Abbruch", "FrameSkipBlock"})
    EXPECT_NE(win.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
  EXPECT_TRUE(win.AuswahlSkipBlock()->isChecked());
  EXPECT_FALSE(win.findChild<QWidget*>(QStringLiteral("FrameSkipBlock"))->isVisible());
  ASSERT_EQ(win.Maschinentyp()->count(), 8) << "four head entries, drive, two clean modules, charger";
  EXPECT_EQ(win.Maschinentyp()->currentIndex(), 1);
  // Opening the window changes the shared machine type from 172 to 170, which is why the value
  // after closing is checked at the end.
  EXPECT_EQ(w.st.MachineType, 170);
  ASSERT_EQ(win.UpdateFile()->count(), 2);
  win.UpdateFile()->setCurrentRow(0);
  EXPECT_TRUE(win.button("start")->isEnabled());
  win.resize(1040, 700);
  // Delivers the pending resize events, so that the check below sees the state after the new
  // layout.
  qApp->processEvents();
  EXPECT_TRUE(win.AuswahlSkipBlock()->isChecked()) << "a resize keeps the box ticked";
  // Saving a picture does not create missing folders, so the folder is made first.
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  EXPECT_TRUE(win.grab().save(QStringLiteral(SCREENSHOT_DIR "/M_KopfSTM32_SoftwareUpdate_line1.png")));
  win.close();
  EXPECT_EQ(w.st.MachineType, 172) << "closing restores the machine type";
  EXPECT_TRUE(w.st.Stm32GroupQ355T);
}

// After a DXR update without ZELK the program's message window shows text 6
// of group 14; the window hides itself for it (the message window would
// otherwise close it) and comes back once it is answered.
TEST(FrmStm32HeadUpdateWindow, DxrEndShowsItsNoticeOverTheHiddenWindow) {
  DownloadLink w;
  w.st.ControllerFamily = 5;
  w.st.SubFamily = 3;
  w.st.MachineType = 170;
  w.st.Stm32GroupQ355T = true;
  w.sim.setRestart(200, 0x22);
  // Writes one file below the machine data path and returns true only if every byte was written,
  // so a broken setup stops the test before the window opens.
  auto put = [](const QString& folder, const char* name, const QByteArray& bytes) {
    const QString local = svc::localPath(svc::state().paths.machineDataPath + folder);
    QDir().mkpath(local);
    QFile f(local + "/" + name);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
  };
  ASSERT_TRUE(put("module\\Dxr\\", "bootloader_II.hex", QByteArray(130, char(0x31))));
  ASSERT_TRUE(put("module\\Dxr\\Verbrenner\\firmware\\", "dxr.hex", QByteArray(0x8000, char(0x5A))));
  FrmStm32HeadUpdate win(w.ctx);
  int reconnects = 0;
  // Replaces the reconnect step by a counter; exactly one call is expected after the run.
  win.model().reconnect = [&] { ++reconnects; };
  win.resize(1000, 680);
  win.show();
  qApp->processEvents();
  ASSERT_EQ(win.model().DxrEntry, 5);
  // DxrEntry counts from 1 and chooseRow from 0, so entry 5 is row 4.
  win.model().chooseRow(win.model().DxrEntry - 1);
  ASSERT_EQ(win.UpdateFile()->count(), 1);
  win.UpdateFile()->setCurrentRow(0);
  ASSERT_TRUE(win.button("start")->isEnabled());
  // Answers the message once it shows, noting what was on the screen then.
  bool windowHiddenMeanwhile = false;
  QString notice;
  QTimer answer;
  answer.setInterval(5);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    svc::FrmMeldung* m = svc::messageWindow();
    // A notice already noted ends the polling work, so the message is answered once. The text and
    // the window's visibility are read before the click, because the click takes the message away.
    if (!m || !m->isVisible() || !notice.isEmpty()) return;
    windowHiddenMeanwhile = !win.isVisible();
    notice = m->label()->text();
    m->button(0)->click();
  });
  // The timer must run before the click on start: the click returns only when the run is over, and
  // the message in it waits for an answer.
  answer.start();
  win.button("start")->click();
  answer.stop();
  EXPECT_EQ(notice, text(14, 6));
  EXPECT_TRUE(windowHiddenMeanwhile);
  EXPECT_TRUE(win.isVisible()) << "shown again after the answer";
  EXPECT_FALSE(svc::messageWindow()->isVisible());
  EXPECT_EQ(reconnects, 1);
  EXPECT_EQ(win.panel(1)->text(), text(7, 10));
  EXPECT_TRUE(win.button("Fertig")->isEnabled());
  EXPECT_FALSE(w.st.ClosingAllForms);
  win.close();
}

TEST(FrmStm32HeadUpdateWindow, RegisteredByItsNameInPlaceOfThePlaceholder) {
  auto& reg = svc::WindowRegistry::instance();
  // The registry is one shared instance, so it is emptied before registering and again at the end,
  // keeping this test independent of the others.
  reg.reset();
  registerDownloadWindows();
  QWidget* w = reg.window(svc::WindowId::M_KopfSTM32_SoftwareUpdate);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(reg.isPlaceholder(svc::WindowId::M_KopfSTM32_SoftwareUpdate));
  // A pointer that is not null could still be a placeholder; the cast proves that the real window
  // class was created.
  EXPECT_NE(dynamic_cast<FrmStm32HeadUpdate*>(w), nullptr);
  reg.reset();
}
