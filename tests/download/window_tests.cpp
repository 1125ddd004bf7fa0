// frmSoftwareUpdate offscreen over the same simulated link: its controls
// follow the frame, and pictures of it mid-download and with the yellow
// message land under the build folder.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>

#include "core/window_registry.h"
#include "download/frm_software_update.h"
#include "download_link.h"

using namespace download;
using namespace dltest;

namespace {

void save(QWidget& w, const char* name) {
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  EXPECT_TRUE(w.grab().save(QStringLiteral(SCREENSHOT_DIR "/%1.png").arg(QString::fromLatin1(name))));
}

}  // namespace

TEST(FrmSoftwareUpdateWindow, ControlsFollowTheDownloadAndPictures) {
  DownloadLink w;
  const QByteArray file = headImage(0x1E001, 0x1F);
  w.putImage(0, "kopf_v2_1.pic", file);
  w.putImage(0, "Kopf_alt.PIC", file);
  FrmSoftwareUpdate win(w.ctx);
  win.resize(900, 640);
  win.show();
  EXPECT_EQ(win.objectName(), "frmSoftwareUpdate");
  for (const char* name : {"Maschinentyp", "LabelMaschinentyp", "UpdateFile", "Outputwindow", "StatusBar1",
                           "Meldungsrahmen", "Meldungsfenster", "MeldungOkButton", "start", "Fertig", "Abbruch",
                           "DisplayMaschine", "DisplayLogo", "RahmenlinieOben", "RahmenlinieUnten"})
    EXPECT_NE(win.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
  EXPECT_EQ(win.button("MeldungOkButton")->text(), "Quittiieren");
  EXPECT_EQ(win.Maschinentyp()->currentIndex(), 0);
  ASSERT_EQ(win.UpdateFile()->count(), 2);
  EXPECT_EQ(win.UpdateFile()->item(0)->text(), "Kopf_alt.PIC");
  EXPECT_FALSE(win.button("start")->isEnabled());
  win.UpdateFile()->setCurrentRow(1);
  EXPECT_TRUE(win.button("start")->isEnabled());

  bool shot = false;
  int passes = 0;
  w.ctx.wait.eachPass = [&] {
    w.stepLink();
    // The panels of block 852 are written on its first pass.
    if (!shot && w.eng.req().BlockNumber == 852 && ++passes == 2) {
      shot = true;
      qApp->processEvents();
      EXPECT_TRUE(win.panel(2)->text().startsWith(text(7, 7) + "  852/ 1704"));
      EXPECT_FALSE(win.button("start")->isEnabled());
      EXPECT_FALSE(win.Maschinentyp()->isEnabled());
      EXPECT_TRUE(win.button("Abbruch")->isEnabled());
      win.frame().appendLog(text(7, 28), kRed);
      save(win, "frmSoftwareUpdate_running");
    }
  };
  win.Start_Click();
  EXPECT_TRUE(shot);
  EXPECT_EQ(win.panel(1)->text(), text(7, 10));
  EXPECT_TRUE(win.button("Fertig")->isEnabled());
  EXPECT_TRUE(win.Meldungstimer().isEnabled());
  EXPECT_TRUE(win.Outputwindow()->toPlainText().contains(text(7, 27)));

  // A too-small image: the yellow message waits for its acknowledgement.
  w.putImage(0, "kopf_v2_1.pic", file.left(0x1E000));
  svc::machineState();
  w.st.SoftwareUpdateMode = true;
  win.frame().prepareCommon();
  win.UpdateFile()->setCurrentRow(-1);
  win.UpdateFile()->setCurrentRow(1);
  bool seen = false;
  w.ctx.wait.eachPass = [&] {
    w.stepLink();
    if (win.Meldungsrahmen()->isVisible() && !seen) {
      seen = true;
      save(win, "frmSoftwareUpdate_message");
      win.button("MeldungOkButton")->click();
    }
  };
  win.Start_Click();
  EXPECT_TRUE(seen);
  EXPECT_FALSE(win.Meldungsrahmen()->isVisible());
  EXPECT_FALSE(win.Maschinentyp()->isEnabled());
  EXPECT_TRUE(win.button("Abbruch")->isEnabled());

  // Closing hides the window; it stays whole.
  win.close();
  EXPECT_FALSE(win.isVisible());
  EXPECT_FALSE(win.frame().WindowActivated);
}

TEST(FrmSoftwareUpdateWindow, RegisteredByItsNameInPlaceOfThePlaceholder) {
  auto& reg = svc::WindowRegistry::instance();
  reg.reset();
  registerDownloadWindows();
  QWidget* w = reg.window(QStringLiteral("frmSoftwareUpdate"));
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(reg.isPlaceholder(QStringLiteral("frmSoftwareUpdate")));
  EXPECT_NE(dynamic_cast<FrmSoftwareUpdate*>(w), nullptr);
  EXPECT_EQ(w->objectName(), "frmSoftwareUpdate");
  reg.reset();
}
