// frmServicemodulUpdate offscreen: the two module-kind boxes exclude each
// other and switch the hint and the file list; pictures of the window before
// a kind is ticked and mid-download land under the build folder; the window
// is registered by its name.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "core/window_registry.h"
#include "download/firmware/frm_servicemodul_update.h"
#include "download/firmware/frm_software_update.h"
#include "download_link.h"

using namespace download;
using namespace dltest;

TEST(FrmServicemodulUpdateWindow, KindBoxesHintAndAPictureMidRun) {
  DownloadLink w;
  w.st.Online = 0;
  w.st.MachineType = -1;
  // comOpen reads the same router that setComOpen writes further down, so the link and the
  // window's model agree on whether the port is open.
  w.ctx.comOpen = [&] { return w.router.getComOpen(); };
  const QString local = svc::localPath(svc::state().paths.machineDataPath + "module\\servicemodul\\firmware\\");
  QDir().mkpath(local);
  {
    // 65536 bytes in a pattern whose neighbouring bytes differ. The file lies in the folder listed
    // for the box without CAN; nothing is put into the CAN folder, which the empty list below
    // relies on.
    QByteArray image(0x10000, 0);
    for (int i = 0; i < image.size(); ++i) image[i] = char(i * 5);
    QFile f(local + "/servicemodul.pic");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(image);
  }
  FrmServicemodulUpdate win(w.ctx);
  win.model().setComOpen = [&](bool open) { w.router.setComOpen(open); };
  win.resize(900, 640);
  win.show();
  qApp->processEvents();
  EXPECT_EQ(win.objectName(), "frmServicemodulUpdate");
  EXPECT_EQ(win.windowTitle(), "neues Servicemodulupdate laden");
  for (const char* name : {"Maschinentyp", "LabelMaschinentyp", "UpdateFile", "Outputwindow", "StatusBar1", "Hinweisbox",
                           "Meldungsrahmen", "MeldungOkButton", "start", "Fertig", "Abbruch"})
    EXPECT_NE(win.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
  QCheckBox* noCan = win.box("TypServmodulNoCan");
  QCheckBox* can = win.box("TypServmodulCan");
  ASSERT_TRUE(noCan && can && win.box("UpdateBootloader"));
  EXPECT_EQ(noCan->text(), "7.329-517.0");
  EXPECT_EQ(can->text(), "2.410-166.0");
  // The boot loader box counts as ticked although it is hidden, so its state cannot be judged from
  // what the window displays.
  EXPECT_TRUE(win.box("UpdateBootloader")->isChecked());
  EXPECT_TRUE(win.box("UpdateBootloader")->isHidden());
  EXPECT_EQ(win.Hinweisbox()->text(), text(7, 19));
  EXPECT_FALSE(win.UpdateFile()->isVisible());
  EXPECT_FALSE(win.button("start")->isEnabled());
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  EXPECT_TRUE(win.grab().save(QStringLiteral(SCREENSHOT_DIR "/frmServicemodulUpdate_choose.png")));

  can->click();
  EXPECT_TRUE(win.model().TypServmodulCan);
  EXPECT_EQ(win.Hinweisbox()->text(), text(7, 20));
  EXPECT_EQ(win.UpdateFile()->count(), 0) << "the CAN folder is empty";
  // Ticking this box has to untick the other and read the list anew: the count goes from 0 to the
  // one servicemodul.pic.
  noCan->click();
  EXPECT_FALSE(can->isChecked()) << "the boxes exclude each other";
  EXPECT_TRUE(win.model().TypServmodulNoCan);
  ASSERT_EQ(win.UpdateFile()->count(), 1);
  EXPECT_TRUE(win.UpdateFile()->isVisible());
  win.UpdateFile()->setCurrentRow(0);
  EXPECT_TRUE(win.button("start")->isEnabled());

  bool shot = false;
  // The download runs to its end inside the click on start, so this hook is where the simulated
  // line moves on, messages are answered and the picture is taken.
  w.ctx.wait.eachPass = [&] {
    w.stepLink();
    if (win.model().frame.messageVisible) win.button("MeldungOkButton")->click();
    // Several passes can see block 300 while it is under way; shot keeps it to one picture.
    if (!shot && w.eng.req().BlockNumber == 300) {
      shot = true;
      qApp->processEvents();
      EXPECT_TRUE(win.grab().save(QStringLiteral(SCREENSHOT_DIR "/frmServicemodulUpdate_running.png")));
    }
  };
  win.button("start")->click();
  EXPECT_TRUE(shot);
  // At 64 bytes a block the file would make 1024 blocks. 1012 are expected, so 12 blocks, or 768
  // bytes, stay unsent.
  EXPECT_EQ(w.sim.blocks(210).size(), 1012u);
  EXPECT_TRUE(win.button("Fertig")->isEnabled());
  EXPECT_EQ(win.panel(1)->text(), text(7, 10));
}

TEST(FrmServicemodulUpdateWindow, RegisteredByItsNameInPlaceOfThePlaceholder) {
  auto& reg = svc::WindowRegistry::instance();
  // The registry is one instance for the whole process, so it is reset before and after to keep
  // windows from leaking between tests.
  reg.reset();
  registerDownloadWindows();
  QWidget* w = reg.window(svc::WindowId::frmServicemodulUpdate);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(reg.isPlaceholder(svc::WindowId::frmServicemodulUpdate));
  // The cast proves the concrete class, which a non-null pointer alone would not.
  EXPECT_NE(dynamic_cast<FrmServicemodulUpdate*>(w), nullptr);
  reg.reset();
}
