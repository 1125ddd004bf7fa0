// BusSpy opened through the real main window's menu, against the simulated
// controller on a pseudo-terminal: what goes on the line, what the archive in
// the maker folder holds, how runs start and end; and its picture.
#include "busmonitor/bus_spy_window.h"

#include "busmonitor/ring.h"
#include "classic_controller.h"
#include "core/frm_meldung.h"
#include "core/druckform.h"
#include "app/frm_service.h"
#include "base/program_state.h"
#include "base/wait.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/requests.h"
#include "app/online_binding.h"
#include "platform/install_paths.h"
#include "going_online_rig.h"
#include "pty_pair.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>

using namespace busmon;

namespace {

std::array<uint8_t, 720> plainRing() {
  std::array<uint8_t, 720> r{};
  // Values 0..169: no 0xAA anywhere.
  for (int i = 0; i < 720; ++i) r[size_t(i)] = uint8_t((i * 13) % 170);
  return r;
}

std::vector<uint8_t> block(uint8_t mark, const std::array<uint8_t, 720>& r, std::vector<std::pair<int, int>> ranges) {
  std::vector<uint8_t> b{mark, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  for (const auto& [from, to] : ranges)
    for (int i = from; i <= to; ++i) b.push_back(r[size_t(i)]);
  return b;
}

class BusSpyWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    svc::resetState();
    root_ = tmp_.filePath(QStringLiteral("Tarvix/QV_TX_Service"));
    ASSERT_TRUE(QDir().mkpath(root_));
    platform::setInstallRoot(root_.toStdString());
    registerBusSpyWindow();
  }
  void TearDown() override {
    svc::hideMessage();
    svc::WindowRegistry::instance().closeAndForgetWindows();
    rig_.closeWindow();
    controller_.stop();
  }
  // Online with a classic machine through the main window's connect.
  void connect() {
    controller_.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    controller_.setRing(ring_);
    main_ = &rig_.start();
    rig_.clickConnect();
    ASSERT_EQ(svc::machineState().Online, 1);
    main_->show();
  }
  BusSpyWindow* open() {
    main_->menuClick(QStringLiteral("mnuBusmon"));
    auto* w = qobject_cast<BusSpyWindow*>(svc::WindowRegistry::instance().existing(svc::WindowId::BusSpy));
    if (!w) return nullptr;
    EXPECT_TRUE(svc::waitFor([&] { return w->monitor().WindowSetUp; }, std::chrono::seconds(3)));
    return w;
  }
  QString archivePath() const { return tmp_.filePath(QStringLiteral("Tarvix/BusSpy.txt")); }
  std::vector<uint8_t> archive() const {
    QFile f(archivePath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray b = f.readAll();
    return {b.begin(), b.end()};
  }
  // Requests on the line since `from`, status polls left out.
  std::vector<std::string> sent(size_t from) const {
    return rig_.sent(from);
  }
  engine::RequestInterface& r() { return engine::programEngine()->req(); }
  // Runs `action` once `when` holds, from the event loop (a run is under way
  // inside a click then).
  static void whenever(std::function<bool()> when, std::function<void()> action) {
    auto* t = new QTimer;
    QObject::connect(t, &QTimer::timeout, [t, when = std::move(when), action = std::move(action)] {
      if (!when()) return;
      t->stop();
      t->deleteLater();
      action();
    });
    t->start(5);
  }

  QTemporaryDir tmp_;
  QString root_;
  std::array<uint8_t, 720> ring_ = plainRing();
  testsupport::MainWindowOnLine rig_{6};
  testsupport::PtyPair& pty_ = rig_.line.pty;
  sim::ClassicController& controller_ = rig_.controller();
  svc::FrmService* main_ = nullptr;
};

}  // namespace

TEST_F(BusSpyWindowTest, SingleFetchOnTheLineAndInTheArchive) {
  controller_.queueRingPositions(250, 100);
  connect();
  BusSpyWindow* w = open();
  ASSERT_TRUE(w && w->isVisible());
  EXPECT_EQ(w->windowTitle(), "Bus-Spy");
  EXPECT_TRUE(w->Start()->isEnabled());
  EXPECT_FALSE(w->FrameModuladresseArchivdatei()->isVisible());
  EXPECT_TRUE(svc::machineState().BusMonitorOpen);
  const size_t from = controller_.requests().size();
  w->Singlestart()->click();
  EXPECT_EQ(sent(from), (std::vector<std::string>{"AA 01 15 3F", "AA 01 16 3E", "AA 01 17 3D"}));
  EXPECT_EQ(archive(), block(0, ring_, {{246, 719}, {0, 245}}));
  EXPECT_EQ(w->Buspointer(2)->text(), "1");
  EXPECT_EQ(w->Buspointer(0)->text(), "0");
  EXPECT_TRUE(w->Start()->isEnabled());
  EXPECT_TRUE(w->Druck()->isEnabled());
  EXPECT_FALSE(w->Stopbutton()->isEnabled());
  EXPECT_EQ(main_->Timer2().interval(), 500);
  EXPECT_EQ(r().JobCode, 0);
  // Decoded: offset 0 is a module byte of value 0 (module 0, BUS-SPY error on byte 2).
  EXPECT_EQ(w->TabelleBusmon()->item(0, 1)->text(), "Modul");
  EXPECT_EQ(w->TabelleBusmon()->item(0, 4)->text(), "Modul:");
  EXPECT_EQ(w->TabelleBusmon()->item(4, 5)->text(), "BUS-SPY Fehler");
  // The fetch mark stands two rows below the end the pass knew (none yet).
  EXPECT_FALSE(w->TabelleBusmon()->item(1, 6)->text().isEmpty());
  // A second single start archives a fresh file of one block again.
  w->Singlestart()->click();
  EXPECT_EQ(archive().size(), 726u);
  EXPECT_EQ(w->Buspointer(2)->text(), "2");
  EXPECT_EQ(w->Buspointer(0)->text(), "245");
}

TEST_F(BusSpyWindowTest, ContinuousRunArchivesNewRecordsAndCountsTheOverrun) {
  controller_.queueRingPositions(250, 100);
  controller_.queueRingPositions(400, 100);
  controller_.queueRingPositions(400, 721);
  controller_.queueRingPositions(400, 100);
  connect();
  BusSpyWindow* w = open();
  ASSERT_TRUE(w);
  const std::vector<uint8_t> expected = [&] {
    std::vector<uint8_t> e = block(0, ring_, {{246, 719}, {0, 245}});
    const auto b2 = block(0, ring_, {{246, 395}});
    const auto b3 = block(63, ring_, {{396, 719}, {0, 395}});
    e.insert(e.end(), b2.begin(), b2.end());
    e.insert(e.end(), b3.begin(), b3.end());
    return e;
  }();
  bool sawRunState = false;
  whenever([&] { return archive().size() >= expected.size() + 726; },
           [&] {
             sawRunState = !w->Start()->isEnabled() && !w->Druck()->isEnabled() && !w->Archiv()->isEnabled() &&
                           w->Stopbutton()->isEnabled() && main_->Timer2().interval() == 1;
             w->Stopbutton()->click();
           });
  w->Start()->click();  // returns when the run has ended
  EXPECT_TRUE(sawRunState);
  const std::vector<uint8_t> got = archive();
  ASSERT_GE(got.size(), expected.size());
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + long(expected.size())), expected);
  EXPECT_EQ(w->Buspointer(4)->text(), "1");
  EXPECT_EQ(w->Frame1(7)->findChild<QLabel*>(QStringLiteral("Buspointer_7"))->text(), "721");
  EXPECT_GE(w->Buspointer(2)->text().toInt(), 4);
  EXPECT_FALSE(w->Buspointer(5)->text().isEmpty());
  EXPECT_TRUE(w->Druck()->isEnabled());
  EXPECT_TRUE(w->Archiv()->isEnabled());
  EXPECT_FALSE(w->Stopbutton()->isEnabled());
  EXPECT_EQ(main_->Timer2().interval(), 500);
  // The cycle goes back to its status poll.
  ASSERT_TRUE(svc::waitFor([&] { return r().JobCode == 0 || r().JobCode == 1; }, std::chrono::seconds(2)));
  const size_t after = controller_.requests().size();
  ASSERT_TRUE(svc::waitFor([&] { return controller_.requests().size() > after + 1; }, std::chrono::seconds(3)));
  EXPECT_TRUE(sent(after + 1).empty());
}

TEST_F(BusSpyWindowTest, TriggerStopsTheRunAfterItsBlock) {
  ring_[300] = 2, ring_[301] = 1, ring_[302] = 60;  // read of 60 by module 2
  controller_.queueRingPositions(250, 100);
  controller_.setBusConfiguration(4, {{0x0F, 0x21}, {0x01, 0x13}, {0x05, 0x15}, {0x08, 0x10}}, 0, 0x00);
  connect();
  ASSERT_EQ(svc::machineState().SlotModuleType[2], 5);
  BusSpyWindow* w = open();
  ASSERT_TRUE(w);
  w->StopTrigger(4)->setChecked(true);
  w->Start()->click();  // the trigger ends it
  EXPECT_EQ(archive().size(), 726u);
  EXPECT_EQ(w->TabelleBusmon()->item(302, 5)->text(), "Offsetadresse:44");
  EXPECT_EQ(w->TabelleBusmon()->item(302, 5)->background().color(), QColor(192, 192, 192));
  EXPECT_EQ(w->Buspointer(1)->text(), "300");
  EXPECT_FALSE(w->Stopbutton()->isEnabled());
  EXPECT_TRUE(w->Druck()->isEnabled());
  EXPECT_TRUE(w->Archiv()->isEnabled());
  EXPECT_EQ(w->monitor().grid.topRow, 301);
  EXPECT_EQ(w->TabelleBusmon()->rowAt(0), 300);
  ASSERT_TRUE(w->grab().save(QDir(QStringLiteral(SCREENSHOT_DIR)).filePath(QStringLiteral("BusSpy_trigger.png"))) ||
              (QDir().mkpath(QStringLiteral(SCREENSHOT_DIR)) &&
               w->grab().save(QDir(QStringLiteral(SCREENSHOT_DIR)).filePath(QStringLiteral("BusSpy_trigger.png")))));

  // Stop bei Modulfehler: an error of the engine at decode time stops the run.
  w->StopTrigger(4)->setChecked(false);
  w->StopTrigger(0)->setChecked(true);
  // Busy repeats reported while the second fetch runs: the run stops after
  // that fetch's block.
  const int before = w->monitor().FetchCount;
  whenever([&] { return w->monitor().FetchCount >= before + 1; }, [&] { r().BusyRepeatCount = 1; });
  w->Start()->click();
  EXPECT_EQ(archive().size(), 2 * 726u);
  EXPECT_FALSE(w->Stopbutton()->isEnabled());
}

TEST_F(BusSpyWindowTest, WindowControl) {
  // Offline: only the archive viewer; the module-address frame shows.
  main_ = &rig_.openWindow(testsupport::MainWindowOnLine::Binding::None);
  main_->show();
  {
    QFile old(archivePath());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old run");
  }
  BusSpyWindow* w = nullptr;
  svc::waitFor([] { return false; }, std::chrono::milliseconds(1));
  whenever([] { return svc::messageWindow() && svc::messageWindow()->isVisible(); },
           [] { svc::messageWindow()->button(0)->click(); });
  w = open();
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->Start()->isEnabled());
  EXPECT_FALSE(w->Singlestart()->isEnabled());
  EXPECT_TRUE(w->Archiv()->isEnabled());
  EXPECT_TRUE(w->FrameModuladresseArchivdatei()->isVisible());
  // A digit key in the module-address grid replaces the cell.
  w->MSFlexModuladresseArchivdatei()->setCurrentCell(2, 1);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, QStringLiteral("3"));
  QCoreApplication::sendEvent(w->MSFlexModuladresseArchivdatei(), &key);
  EXPECT_EQ(w->MSFlexModuladresseArchivdatei()->item(2, 1)->text(), "3");
  QKeyEvent key2(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, QStringLiteral("7"));
  QCoreApplication::sendEvent(w->MSFlexModuladresseArchivdatei(), &key2);
  EXPECT_EQ(w->MSFlexModuladresseArchivdatei()->item(2, 1)->text(), "7");
  w->StopTrigger(1)->setChecked(true);
  w->close();
  EXPECT_FALSE(svc::machineState().BusMonitorOpen);
  EXPECT_EQ(archive().size(), 7u);  // untouched without a start
}

TEST_F(BusSpyWindowTest, StartEmptiesTheArchiveAndSilenceKeepsTheWindowWaiting) {
  controller_.queueRingPositions(250, 100);
  connect();
  {
    QFile old(archivePath());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old run");
  }
  BusSpyWindow* w = open();
  ASSERT_TRUE(w);
  w->StopTrigger(2)->setChecked(true);
  // The ring requests go unanswered: no message, the window keeps waiting.
  controller_.queueFault(sim::Fault::Silence, 100000, 21);
  int countBefore = 0;
  size_t sizeAtStart = 99;
  whenever([&] { return w->monitor().loopsRunning() > 0; }, [&] { sizeAtStart = archive().size(); });
  auto ringRequests = [&] {
    size_t n = 0;
    for (const auto& q : controller_.requests()) n += q.command() == 21;
    return n;
  };
  // The first request and its one repeat went unanswered; a while later the
  // window still waits.
  whenever([&] { return ringRequests() >= 2; },
           [&] {
             QTimer::singleShot(2500, [&] {
               countBefore = w->Buspointer(2)->text().toInt();
               EXPECT_TRUE(w->isVisible());
               EXPECT_FALSE(svc::messageWindow() && svc::messageWindow()->isVisible());
               w->Stopbutton()->click();
             });
           });
  w->Start()->click();
  EXPECT_EQ(sizeAtStart, 0u);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->Buspointer(2)->text().toInt(), countBefore + 1);
  EXPECT_TRUE(archive().empty());  // nothing decoded, nothing archived
  EXPECT_FALSE(w->Stopbutton()->isEnabled());

  // Reopened: triggers unticked, counters from 0.
  w->close();
  controller_.stop();
  // Offline by now: the menu first says that only the archive can be shown.
  whenever([] { return svc::messageWindow() && svc::messageWindow()->isVisible(); },
           [] { svc::messageWindow()->button(0)->click(); });
  w = open();
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->StopTrigger(2)->isChecked());
  EXPECT_EQ(w->monitor().FetchCount, 0);
  EXPECT_EQ(w->Buspointer(2)->text(), "");
}

TEST_F(BusSpyWindowTest, CloseBoxEndsARunAndASecondSingleStartCancels) {
  controller_.queueRingPositions(250, 100);
  connect();
  BusSpyWindow* w = open();
  ASSERT_TRUE(w);
  // An empty archive is kept as it is.
  {
    QFile empty(archivePath());
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  }
  whenever([&] { return w->monitor().FetchCount >= 2; }, [&] { w->close(); });
  w->Start()->click();
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->monitor().loopsRunning(), 0);
  ASSERT_TRUE(svc::waitFor([&] { return r().JobCode == 0 || r().JobCode == 1; }, std::chrono::seconds(2)));
  EXPECT_EQ(main_->Timer2().interval(), 500);
  EXPECT_GE(archive().size(), 726u);

  // Single start, clicked again while its fetch runs: the second click only
  // clears the job. Every piece of the ring is silent, so the fetch stays
  // under way until the click whichever piece it has reached: an answer of
  // the closed run's last exchange may still complete the first one at once.
  w = open();
  ASSERT_TRUE(w);
  for (const uint8_t piece : {21, 22, 23}) controller_.queueFault(sim::Fault::Silence, 1000, piece);
  bool cancelled = false;
  using engine::Job;
  whenever([&] { return engine::jobPending(r(), {Job::BusRing1, Job::BusRing2, Job::BusRing3}); },
           [&] {
             w->Singlestart()->click();
             cancelled = r().JobCode == 0 && w->monitor().loopsRunning() == 1;
             w->close();
           });
  w->Singlestart()->click();
  EXPECT_TRUE(cancelled);
}

// The road back after a hang-up in the middle of a continuous run: the main
// window goes offline while the monitor's window stays open and, while it is
// open, the engine shows no connection-lost message; the run waits as for a
// silent machine until Stop, no window is left greyed, and online again on
// another line the same run fetches and archives again, without a restart.
TEST_F(BusSpyWindowTest, HangUpDuringARunWaitsForStopAndTheRunWorksAgainOnline) {
  controller_.queueRingPositions(250, 100);
  connect();
  BusSpyWindow* w = open();
  ASSERT_TRUE(w);
  whenever([&] { return w->monitor().FetchCount >= 2; },
           [&] {
             controller_.stop();
             pty_.closeMaster();
             whenever([] { return svc::machineState().Online == 0; }, [w] { w->Stopbutton()->click(); });
           });
  w->Start()->click();
  EXPECT_EQ(svc::machineState().Online, 0);
  EXPECT_EQ(engine::programEngine()->req().CommFailed, 1);
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(svc::messageWindow() && svc::messageWindow()->isVisible());
  EXPECT_EQ(w->monitor().loopsRunning(), 0);
  EXPECT_TRUE(main_->FrameToolbox()->isVisible());
  EXPECT_TRUE(main_->DisplayComputer()->isVisible());
  for (QWidget* t : QApplication::topLevelWidgets())
    EXPECT_FALSE(t->isVisible() && !t->isEnabled()) << t->objectName().toStdString();
  EXPECT_FALSE(r().StatusPollOff);
  EXPECT_EQ(main_->Timer2().interval(), 500);

  // Online again on another line; the same run.
  testsupport::ControllerLine second{5};
  sim::ClassicController& secondController = second.controller;
  secondController.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
  secondController.setRing(ring_);
  secondController.queueRingPositions(250, 100);
  rig_.useLine(second);
  rig_.clickConnect();
  ASSERT_EQ(svc::machineState().Online, 1);
  if (w->isVisible()) w->close();
  w = open();
  ASSERT_TRUE(w);
  QFile::remove(archivePath());
  whenever([&] { return w->monitor().FetchCount >= 2; }, [&] { w->close(); });
  w->Start()->click();
  EXPECT_EQ(w->monitor().loopsRunning(), 0);
  EXPECT_GE(archive().size(), 726u);
  EXPECT_EQ(svc::machineState().Online, 1);
  main_->Timer3().setEnabled(false);
  secondController.stop();
}

namespace {

int pdfPages(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("pdfinfo"), {path});
  if (!p.waitForFinished(10000)) return -1;
  for (const QString& line : QString::fromLatin1(p.readAllStandardOutput()).split(QLatin1Char('\n')))
    if (line.startsWith(QLatin1String("Pages:"))) return line.mid(6).trimmed().toInt();
  return -1;
}

}  // namespace

// Offline: the viewer over an archive of three fetches, a trigger search, its
// picture, and printing to a PDF file.
TEST_F(BusSpyWindowTest, ViewerSearchAndPrinting) {
  std::vector<uint8_t> file;
  for (int page = 0; page < 3; ++page) {
    const int n = page == 1 ? 21 : 120;
    file.insert(file.end(), {uint8_t(page == 2 ? 63 : 0), 0xAA, 0xAA, 0xAA, 0xAA, 0xAA});
    for (int k = 0; k < n; ++k) {
      const uint8_t rec[6] = {uint8_t(k % 2 ? 0x81 + k % 9 : 1 + k % 9), uint8_t(1 + k % 2), uint8_t(7 + k % 8),
                              uint8_t(k), uint8_t(k * 3), 0x5A};
      file.insert(file.end(), rec, rec + 6);
    }
  }
  const size_t page3 = 6 + 720 + 6 + 126 + 6;
  const uint8_t hit[6] = {4, 1, 5, 0, 0, 0};
  std::copy(hit, hit + 6, file.begin() + long(page3 + 120));
  {
    QFile f(archivePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(file.data()), qint64(file.size()));
  }
  main_ = &rig_.openWindow(testsupport::MainWindowOnLine::Binding::None);
  main_->show();
  whenever([] { return svc::messageWindow() && svc::messageWindow()->isVisible(); },
           [] { svc::messageWindow()->button(0)->click(); });
  BusSpyWindow* w = open();
  ASSERT_TRUE(w);
  const QString pdf = tmp_.filePath(QStringLiteral("print.pdf"));
  svc::Druckform::setOutputFile(pdf);
  w->MSFlexModuladresseArchivdatei()->setCurrentCell(3, 1);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_4, Qt::NoModifier, QStringLiteral("4"));
  QCoreApplication::sendEvent(w->MSFlexModuladresseArchivdatei(), &key);
  w->StopTrigger(1)->setChecked(true);

  struct Sheet {
    int kind;
    std::array<const char*, 4> boxes;
    int sheets;
    std::array<const char*, 4> after;
  };
  const Sheet prints[] = {
      {0, {"1", "1", "0", "35"}, 1, {"1", "1", "0", "35"}},
      {0, {"3", "1", "0", "35"}, 1, {"3", "3", "0", "35"}},
      {0, {"9", "12", "0", "35"}, 4, {"9", "12", "0", "35"}},
      {1, {"1", "1", "0", "719"}, 20, {"1", "1", "0", "719"}},
  };
  bool pageChecked = false, printed = false;
  auto printAll = [&] {
    for (const Sheet& p : prints) {
      SCOPED_TRACE(testing::Message() << p.boxes[0] << "-" << p.boxes[1] << " " << p.boxes[2] << "-" << p.boxes[3]);
      w->Seitenauswahl(p.kind)->click();
      for (int i = 0; i < 4; ++i) w->Druckseiten(i)->setText(QString::fromLatin1(p.boxes[size_t(i)]));
      QFile::remove(pdf);
      w->Druck()->click();
      EXPECT_EQ(w->printedSheets(), p.sheets);
      EXPECT_EQ(pdfPages(pdf), p.sheets);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(w->Druckseiten(i)->text(), QString::fromLatin1(p.after[size_t(i)])) << i;
      // The controls are back; the archive figures stay hidden.
      EXPECT_TRUE(w->Frame1(0)->isVisible());
      EXPECT_TRUE(w->Frame1(1)->isVisible());
      EXPECT_TRUE(w->Stopbutton()->isVisible());
      EXPECT_TRUE(w->StopTrigger(3)->isVisible());
      EXPECT_FALSE(w->FrameArchiv(0)->isVisible());
    }
    printed = true;
  };
  // Page 1 drawn: search forward for the warning on page 3.
  whenever([&] { return w->monitor().viewer.pagesDrawn >= 1; },
           [&] {
             EXPECT_EQ(w->Archivlaenge(1)->text(), "1.300");
             EXPECT_EQ(w->TabelleBusmon()->item(18, 5)->text(), "Cleanmodul-2");  // "4" typed in its row
             EXPECT_FALSE(w->Minus()->isEnabled());
             pageChecked = true;
             w->Plus()->click();
           });
  whenever([&] { return pageChecked && !w->monitor().viewer.SearchForward && w->monitor().viewer.CurrentPage == 3; },
           [&] {
             QTimer::singleShot(50, [&] {
               EXPECT_EQ(w->TabelleBusmon()->rowAt(0), 120);
               EXPECT_EQ(w->TabelleBusmon()->item(122, 5)->text(), "Warnungs-Byte");
               EXPECT_EQ(w->TabelleBusmon()->item(122, 5)->background().color(), QColor(192, 192, 192));
               EXPECT_EQ(w->TabelleBusmon()->item(0, 6)->text(), "???");
               EXPECT_TRUE(w->FrameArchiv(2)->isVisible());
               QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
               EXPECT_TRUE(w->grab().save(QDir(QStringLiteral(SCREENSHOT_DIR)).filePath(QStringLiteral("BusSpy_viewer.png"))));
               printAll();
               w->Stopbutton()->click();
             });
           });
  w->Archiv()->click();  // returns when Stop ended the viewer
  EXPECT_TRUE(printed);
  EXPECT_FALSE(w->Stopbutton()->isEnabled());
  EXPECT_TRUE(w->Archiv()->isEnabled());
  EXPECT_FALSE(w->Plus()->isEnabled());
  EXPECT_FALSE(w->Start()->isEnabled());  // offline

  // Typed page boxes are kept within 1..20; offsets 700 to 900 before a page
  // of another viewer: one sheet from 700, the last box reads 719.
  w->Seitenauswahl(0)->click();
  w->Druckseiten(0)->setText(QStringLiteral("0"));
  EXPECT_EQ(w->Druckseiten(0)->text(), "1");
  w->Druckseiten(1)->setText(QStringLiteral("25"));
  EXPECT_EQ(w->Druckseiten(1)->text(), "20");
  svc::Druckform::setOutputFile({});
}

// The texts of the message window each time it is shown, while it lives.
struct ShownMessages : QObject {
  ShownMessages() { qApp->installEventFilter(this); }
  ~ShownMessages() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show)
      if (auto* m = qobject_cast<svc::FrmMeldung*>(o)) texts << m->label()->text();
    return false;
  }
  QStringList texts;
};

TEST_F(BusSpyWindowTest, OffsetsBeforeAnyPageAndNoPrinter) {
  main_ = &rig_.openWindow(testsupport::MainWindowOnLine::Binding::None);
  main_->show();
  whenever([] { return svc::messageWindow() && svc::messageWindow()->isVisible(); },
           [] { svc::messageWindow()->button(0)->click(); });
  BusSpyWindow* w = open();
  ASSERT_TRUE(w);
  const QString pdf = tmp_.filePath(QStringLiteral("offsets.pdf"));
  svc::Druckform::setOutputFile(pdf);
  w->Seitenauswahl(1)->click();
  w->Druckseiten(2)->setText(QStringLiteral("700"));
  w->Druckseiten(3)->setText(QStringLiteral("900"));
  w->Druck()->setEnabled(true);
  w->Druck()->click();
  EXPECT_EQ(w->printedSheets(), 1);
  EXPECT_EQ(pdfPages(pdf), 1);
  EXPECT_EQ(w->Druckseiten(3)->text(), "719");
  EXPECT_EQ(w->Druckseiten(2)->text(), "700");
  // A folder that cannot take the file stands for a missing printer: nothing
  // printed, nothing broken, and a notice says so.
  svc::Druckform::setOutputFile(tmp_.filePath(QStringLiteral("no/such/folder/x.pdf")));
  ShownMessages shown;
  whenever([] { return svc::messageWindow() && svc::messageWindow()->isVisible(); },
           [] { svc::messageWindow()->button(0)->click(); });
  w->Druck()->setEnabled(true);
  w->Druck()->click();
  EXPECT_TRUE(w->Druck()->isVisible());
  ASSERT_EQ(shown.texts.size(), 1);
  EXPECT_TRUE(shown.texts.front().contains(QStringLiteral("nichts gedruckt"))) << shown.texts.front().toStdString();
  svc::Druckform::setOutputFile({});
  // No archive: the viewer deletes nothing more, says so, naming the file it
  // looked for as it lies on this computer, and ends. The button names the
  // archive; its tool tip says where it lies.
  EXPECT_EQ(w->Archiv()->text(), QStringLiteral("Anzeige Archivdatei BusSpy.txt"));
  EXPECT_EQ(w->Archiv()->toolTip(), archivePath());
  shown.texts.clear();
  const QSize screen = QGuiApplication::primaryScreen()->size();
  const QString size = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  whenever([] { return svc::messageWindow() && svc::messageWindow()->isVisible(); }, [&] {
    EXPECT_TRUE(svc::messageWindow()->grab().save(
        QDir(QStringLiteral(SCREENSHOT_DIR)).filePath(QStringLiteral("BusSpy_no_archive_%1.png").arg(size))));
    EXPECT_TRUE(w->grab().save(QDir(QStringLiteral(SCREENSHOT_DIR)).filePath(QStringLiteral("BusSpy_%1.png").arg(size))));
    svc::messageWindow()->button(0)->click();
  });
  w->Archiv()->click();
  ASSERT_EQ(shown.texts.size(), 1);
  EXPECT_EQ(shown.texts.front(), QStringLiteral("keine Archivdatei vorhanden\n") + archivePath());
  EXPECT_FALSE(w->Druck()->isEnabled());
  EXPECT_TRUE(w->Archiv()->isEnabled());
  EXPECT_FALSE(w->Stopbutton()->isEnabled());
}
