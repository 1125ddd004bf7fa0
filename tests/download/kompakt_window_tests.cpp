// The KompaktTest window over the simulated controller: identified, shown
// and rendered offscreen.
#include <QDir>
#include <QLabel>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QTest>

#include "download/firmware/frm_kompakt_test.h"
#include "kompakt_link.h"

using namespace kompakttest;

TEST(KompaktTestWindow, IdentifiedWindowScreenshot) {
  KompaktLink L;
  FrmKompaktTest w(L.ctx);
  // The window's own hooks reach the program; the link answers instead.
  w.model().discardPortBuffers = [] {};
  w.model().seconds = L.kt.seconds;
  w.show();  // the focus it gets activates it: reset and node scan
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return w.model().LabelStatus == "Adressierung Singlesteuerung abgeschlossen"; }, 5000));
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

TEST(KompaktTestWindow, ActivatedWhenTheFocusComesBack) {
  KompaktLink L;
  FrmKompaktTest w(L.ctx);
  w.model().discardPortBuffers = [&L] { ++L.discards; };
  w.model().seconds = L.kt.seconds;
  auto identifies = [&L] {
    const auto all = L.sim.requests();
    return std::count_if(all.begin(), all.end(), [](const sim::Request& r) { return r.command() == 250; });
  };
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return w.model().LabelStatus == "Adressierung Singlesteuerung abgeschlossen"; }, 5000));
  EXPECT_EQ(identifies(), 1);
  EXPECT_EQ(L.discards, 1);
  // Painting, moving and refreshing the window is no activation.
  w.refresh();
  w.move(w.pos() + QPoint(5, 5));
  QTest::qWait(50);
  EXPECT_EQ(identifies(), 1);
  // The focus goes to another window and comes back: activated again.
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &other; }, 2000));
  L.st.CompactProtocol = true;  // as a compact connect leaves it
  w.activateWindow();
  EXPECT_TRUE(QTest::qWaitFor([&] { return identifies() == 2; }, 5000));
  EXPECT_EQ(L.discards, 2);
  w.close();
}

// "Abbruch Download" in the middle of the blocks asks once; "Nein" lets the
// download run to its end, "Ja" stops it, and neither leaves a transfer marked.
TEST(KompaktTestWindow, AbbruchDownloadAsksOnceBeforeItStopsTheTransfer) {
  for (const bool stop : {false, true}) {
    KompaktLink L;
    L.putLoader(bytesOf(640, 1));
    const QString firmware = L.putFirmware("fw.hex", bytesOf(640, 2));
    FrmKompaktTest w(L.ctx);
    KompaktTest& m = w.model();
    m.discardPortBuffers = [] {};
    m.seconds = L.kt.seconds;
    m.chooseFile = [&](const QString&) { return firmware; };
    m.showMessage = [](const QString&) {};
    m.activate();
    ASSERT_EQ(m.LabelStatus, QStringLiteral("Adressierung Singlesteuerung abgeschlossen"));
    w.show();
    QStringList questions;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || box->objectName() != QStringLiteral("AbbruchFrage")) return;
      questions << box->text();
      for (QAbstractButton* b : box->buttons())
        if (b->text() == (stop ? QStringLiteral("Ja") : QStringLiteral("Nein"))) b->click();
    });
    answer.start(1);
    bool clicked = false;
    L.mark();
    L.onStep = [&] {
      if (clicked || !m.downloadRunning() || L.blockNumbers(L.firstRequest).size() < 2) return;
      clicked = true;
      w.findChild<QPushButton*>("CommandAbbruchDownload")->click();
    };
    w.findChild<QPushButton*>("CommandDownload")->click();
    L.onStep = nullptr;
    EXPECT_TRUE(clicked) << stop;
    ASSERT_EQ(questions.size(), 1) << stop;
    EXPECT_EQ(questions.front(), svc::transferAbortQuestion(svc::Transfer::Firmware));
    EXPECT_EQ(m.LabelStatus, stop ? QStringLiteral("Download abgebrochen/mißlungen") : QStringLiteral("Download fertig"));
    EXPECT_EQ(svc::state().RunningTransfer, svc::Transfer::None);
    w.close();
  }
}
