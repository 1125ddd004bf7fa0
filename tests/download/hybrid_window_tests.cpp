// M_Hybridmodul_SoftwareUpdate offscreen over the simulated link: the box
// that has the whole controller written follows the model and is unticked by
// a resize; a picture of the window mid-download lands under the build folder.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "core/window_registry.h"
#include "download/firmware/frm_hybrid_update.h"
#include "download/firmware/frm_software_update.h"
#include "download_link.h"

using namespace download;
using namespace dltest;

// Drives the real window instead of the model: the file is picked in the list widget and the
// download is started by a button click. The image must lie in the machine's firmware folder
// before the window is built, because the list is expected to hold it straight after show().
TEST(FrmHybridUpdateWindow, SkipBoxFollowsTheModelAndAPictureMidRun) {
  DownloadLink w;
  w.st.ControllerFamily = 4;
  w.st.MachineType = 50;
  const QString local = svc::localPath(svc::state().paths.machineDataPath + "hybridmodul\\Hybridmaschine_1\\firmware\\");
  QDir().mkpath(local);
  {
    QByteArray image(0x80000, char(0xFF));
    // 0x5000 up to 0x9000 is 16384 bytes, so 8 pages of 2048 bytes, each 32 blocks of 64 bytes:
    // the 256 blocks counted at the end. The mask 0x7F keeps every written byte below 0xFF, so
    // none of them looks erased.
    for (int i = 0x5000; i < 0x9000; ++i) image[i] = char(i & 0x7F);
    QFile f(local + "/kopf.pic");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(image);
  }
  FrmHybridUpdate win(w.ctx);
  win.resize(900, 640);
  win.show();
  EXPECT_EQ(win.objectName(), "M_Hybridmodul_SoftwareUpdate");
  for (const char* name : {"Maschinentyp", "LabelMaschinentyp", "UpdateFile", "Outputwindow", "StatusBar1",
                           "Meldungsrahmen", "MeldungOkButton", "start", "Fertig", "Abbruch", "FrameSkipBlock"})
    EXPECT_NE(win.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
  EXPECT_EQ(win.AuswahlSkipBlock()->text(), QString::fromUtf8("gesamten Controller überschreiben"));
  EXPECT_EQ(win.Maschinentyp()->currentIndex(), 0);
  ASSERT_EQ(win.UpdateFile()->count(), 1);
  win.UpdateFile()->setCurrentRow(0);
  EXPECT_TRUE(win.button("start")->isEnabled());

  win.AuswahlSkipBlock()->setChecked(true);
  EXPECT_TRUE(win.model().AuswahlSkipBlock);
  win.resize(1000, 700);
  qApp->processEvents();
  EXPECT_FALSE(win.AuswahlSkipBlock()->isChecked()) << "a resize unticks the box";
  EXPECT_FALSE(win.model().AuswahlSkipBlock);

  bool shot = false;
  // This replaces the pass hook of the link, so it has to call stepLink() itself; without that the
  // simulated controller would stand still. The flag limits the picture to one pass, as the block
  // number stays at 200 for as long as that block is under way.
  w.ctx.wait.eachPass = [&] {
    w.stepLink();
    if (!shot && w.eng.req().BlockNumber == 200) {
      shot = true;
      qApp->processEvents();
      QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
      EXPECT_TRUE(win.grab().save(QStringLiteral(SCREENSHOT_DIR "/M_Hybridmodul_SoftwareUpdate_running.png")));
    }
  };
  // click() returns after the download has run, so the checks below see its final state.
  win.button("start")->click();
  EXPECT_TRUE(shot);
  EXPECT_EQ(w.sim.blocks(210).size(), 256u) << "the 8 written pages, the erased ones left out";
  EXPECT_TRUE(win.button("Fertig")->isEnabled());
}

TEST(FrmHybridUpdateWindow, RegisteredByItsNameInPlaceOfThePlaceholder) {
  auto& reg = svc::WindowRegistry::instance();
  // The registry is one shared instance. It is emptied before the registration so that earlier
  // windows don't count, and again at the end so that later tests don't inherit this one.
  reg.reset();
  registerDownloadWindows();
  QWidget* w = reg.window(svc::WindowId::M_Hybridmodul_SoftwareUpdate);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(reg.isPlaceholder(svc::WindowId::M_Hybridmodul_SoftwareUpdate));
  EXPECT_NE(dynamic_cast<FrmHybridUpdate*>(w), nullptr);
  reg.reset();
}
