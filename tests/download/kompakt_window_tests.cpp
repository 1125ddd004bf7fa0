// The KompaktTest window over the simulated controller: identified, shown
// and rendered offscreen.
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "download/frm_kompakt_test.h"
#include "kompakt_link.h"

using namespace kompakttest;

TEST(KompaktTestWindow, IdentifiedWindowScreenshot) {
  KompaktLink L;
  FrmKompaktTest w(L.ctx);
  // The window's own hooks reach the program; the link answers instead.
  w.model().discardPortBuffers = [] {};
  w.model().seconds = L.kt.seconds;
  w.show();  // activation: reset and node scan
  w.refresh();
  EXPECT_EQ(w.findChild<QLabel*>("LabelStatus")->text(), "Adressierung Singlesteuerung abgeschlossen");
  EXPECT_EQ(w.findChild<QLineEdit*>("TextModulAdresse")->text(), " 1");
  EXPECT_EQ(w.findChild<QLineEdit*>("Modultyp")->text(), "Hex:  A");
  EXPECT_TRUE(w.findChild<QPushButton*>("CommandDownload")->isEnabled());
  EXPECT_FALSE(w.findChild<QPushButton*>("CommandAbbruchDownload")->isVisible());
  QDir().mkpath(SCREENSHOT_DIR);
  EXPECT_TRUE(w.grab().save(QStringLiteral(SCREENSHOT_DIR "/kompakt_test.png")));
  w.close();
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(L.st.CompactProtocol);
}
