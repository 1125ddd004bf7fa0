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
#include "download/texts/frm_load_texte.h"
#include "download/firmware/frm_software_update.h"
#include "download/texts/display_texts.h"
#include "download_link.h"

using namespace download;
using namespace dltest;

namespace {

// QPixmap::save does not create missing folders, so the target folder is made first; mkpath also
// succeeds when it already exists. A picture that cannot be written fails the test.
void save(QWidget& w, const char* name) {
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  EXPECT_TRUE(w.grab().save(QStringLiteral(SCREENSHOT_DIR "/%1.png").arg(QString::fromLatin1(name))));
}

}  // namespace

// One window goes through a complete download, a second run that stops at the message, and its
// closing. Start_Click runs the whole transfer before it returns, so everything checked midway
// sits in the eachPass callback.
TEST(FrmSoftwareUpdateWindow, ControlsFollowTheDownloadAndPictures) {
  DownloadLink w;
  // 0x1E001 bytes is one more than the 0x1E000 that the second run below uses as its too-small
  // image.
  const QByteArray file = headImage(0x1E001, 0x1F);
  w.putImage(0, "kopf_v2_1.pic", file);
  // The upper-case ending shows that the file list ignores the case of the extension. This file is
  // listed first, so row 1 is kopf_v2_1.pic.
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
  // The simulated link moves on by stepLink, so the callback has to call it on each pass or the
  // download would get no answers.
  w.ctx.wait.eachPass = [&] {
    w.stepLink();
    // The panels of block 852 are written on its first pass.
    if (!shot && w.eng.req().BlockNumber == 852 && ++passes == 2) {
      // passes counts only while block 852 is current, because the comparison before it
      // short-circuits. 852 is half of 1704, so the picture shows the download midway.
      shot = true;
      qApp->processEvents();
      EXPECT_TRUE(win.panel(2)->text().startsWith(text(7, 7) + "  852/ 1704"));
      EXPECT_FALSE(win.button("start")->isEnabled());
      EXPECT_FALSE(win.Maschinentyp()->isEnabled());
      EXPECT_TRUE(win.button("Abbruch")->isEnabled());
      // The red line is added by hand so that the picture also shows a coloured log entry.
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
  // Qt signals a row change only when the row differs. Clearing the selection first makes the
  // choice of row 1 a real change, even if it was still selected from the first run.
  win.UpdateFile()->setCurrentRow(-1);
  win.UpdateFile()->setCurrentRow(1);
  bool seen = false;
  w.ctx.wait.eachPass = [&] {
    w.stepLink();
    if (win.Meldungsrahmen()->isVisible() && !seen) {
      // Set before the picture and the click, so that a further pass started by either of them
      // cannot acknowledge the message twice.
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

// The registry is one instance shared by the tests of this process, so it is reset before the
// registration and again at the end. The cast proves the real class, which the object name alone
// would not.
TEST(FrmSoftwareUpdateWindow, RegisteredByItsNameInPlaceOfThePlaceholder) {
  auto& reg = svc::WindowRegistry::instance();
  reg.reset();
  registerDownloadWindows();
  QWidget* w = reg.window(svc::WindowId::frmSoftwareUpdate);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(reg.isPlaceholder(svc::WindowId::frmSoftwareUpdate));
  EXPECT_NE(dynamic_cast<FrmSoftwareUpdate*>(w), nullptr);
  EXPECT_EQ(w->objectName(), "frmSoftwareUpdate");
  reg.reset();
}

TEST(FrmLoadTexteWindow, TwoAndOneLanguageModeMidRun) {
  struct Case {
    uint8_t head;
    const char* picture;
    int choice1;
  };
  // Head version 0x21 lies below 0x30 and offers a second language; 0x30 is the first value that
  // hides Sprache2.
  for (const Case c : {Case{0x21, "frmLoadTexte_two_languages", 3}, Case{0x30, "frmLoadTexte_one_language", 0}}) {
    DownloadLink w;
    w.st.HeadCpuVersion = c.head;
    w.sim.setTextModeDelay(600);
    const QString local = svc::localPath(svc::state().paths.machineDataPath + displayTextFolder(0, 0));
    QDir().mkpath(local);
    for (const auto& lang : displayLanguages()) {
      // The QFile closes at the end of each loop pass, so its bytes are on disk before the window
      // is built.
      QFile f(local + "/display." + lang.code);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray(8192, 'x'));
    }
    FrmLoadTexte win(w.ctx);
    win.resize(800, 560);
    win.show();
    EXPECT_EQ(win.objectName(), "frmLoadTexte");
    for (const char* name : {"Maschinentyp", "Sprache1", "Sprache2", "LabelSprache1", "RestoreSprache", "FastSpeed",
                             "ImageFlagge1", "Start", "Fertig", "Abbruch", "MeldungOkButton", "StatusBar1"})
      EXPECT_NE(win.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(win.list("Sprache2")->isVisible(), c.head < 0x30);
    EXPECT_EQ(win.list("Sprache1")->count(), 19);
    win.list("Sprache1")->setCurrentIndex(c.choice1);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice by the user, so the
    // test emits it to run the window's handler.
    emit win.list("Sprache1")->activated(c.choice1);
    ASSERT_TRUE(win.button("Start")->isEnabled());
    bool shot = false;
    w.ctx.wait.eachPass = [&] {
      w.stepLink();
      // Block 64 is about the middle of the count up to 127. The job code must be set as well, so
      // the picture is taken while a job is pending.
      if (!shot && w.eng.req().BlockNumber == 64 && w.eng.req().JobCode != 0) {
        shot = true;
        qApp->processEvents();
        EXPECT_FALSE(win.button("Start")->isEnabled());
        EXPECT_TRUE(win.panel(2)->text().contains("/127"));
        save(win, c.picture);
      }
    };
    win.button("Start")->click();
    EXPECT_TRUE(shot);
    EXPECT_EQ(win.panel(1)->text(), text(7, 10));
    EXPECT_TRUE(win.button("Fertig")->isEnabled());
  }
}
