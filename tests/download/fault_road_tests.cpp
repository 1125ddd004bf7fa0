// The road back after a fault, through the program's own start path: the
// main window with its placeholder pictures, MSComm1 on a pseudo-terminal,
// the simulated classic controller answering on its own thread, the firmware
// tile opening the head-CPU window. Program time is virtual (each pass of a
// wait is a slice of it); before the time moves on, an exchange that is out
// gets its answer from the simulator in real time.
//
// One row per fault in the middle of the head-CPU firmware: the message that
// names it stays until the user answers it, the main window is usable
// (offline with its centre after a loss, still online otherwise), going
// online again and repeating the download brings the whole image, no window
// is left greyed and the program idles afterwards.
#include <QApplication>
#include <QFile>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QComboBox>
#include <QTextEdit>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "classic_controller.h"
#include "core/clock.h"
#include "core/frm_meldung.h"
#include "core/language_apply.h"
#include "core/program_state.h"
#include "core/wait.h"
#include "core/window_registry.h"
#include "download/frm_software_update.h"
#include "engine/converter_libraries.h"
#include "family_fixture.h"
#include "online/online_binding.h"
#include "pty_pair.h"

using namespace download;

namespace {

enum class Fault { HangUp, Silent, Refused, Abbruch, AbbruchRefused, Close };

struct Row {
  const char* name;
  Fault fault;
};

bool loses(Fault f) { return f == Fault::HangUp || f == Fault::Silent || f == Fault::Refused; }

constexpr int kFaultBlock = 100;
constexpr int kHeadCpuBlocks = 1704;

// A serial line with the controller behind it; a hang-up needs a new one.
struct Line {
  explicit Line(bool updateMode) {
    ctl.setStatus({0x00, 0x01, 0x00, 0x00, 0x00});
    ctl.setRestart(3000, 0x22);
    if (updateMode) ctl.setUpdateMode(true);
    ctl.start();
    ::setenv("TX_COM5", pty.slavePath().c_str(), 1);
  }
  ~Line() { ctl.stop(); }
  testsupport::PtyPair pty;
  sim::ClassicController ctl{pty};
};

class FirmwareFaultRoad : public familytest::MainWindowFixture, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    svc::setProgramClock(&clock_);
    prepareTree();
    if (HasFatalFailure()) return;
    // The shipped German texts: the messages are compared with the user's words.
    QFile::remove(root_ + QStringLiteral("/language/deutsch/formular.dsch"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(GERMAN_LANGUAGE_FILE), root_ + QStringLiteral("/language/deutsch/formular.dsch")));
    makePictures();
    if (HasFatalFailure()) return;
    registerDownloadWindows();
    converters_ = &libs_;
    startWindow();
    if (HasFatalFailure()) return;
    binding_ = svc::bindOnline(window(), libs_);
    window().MSComm1().setCommPort(5);
    window().MSComm1().setSettings("38400,N,8,1");
    window().MSComm1().setInputMode(svc::MSComm::InputModeBinary);
    window().show();
    line_ = std::make_unique<Line>(false);
    clock_.setBeforeAdvance([this] { awaitAnswer(); });
    // The user answers a message only after ten seconds of program time:
    // a message that closes by itself is gone by then.
    holdAnswer = [this] {
      svc::FrmMeldung* m = svc::messageWindow();
      if (!m || !m->isVisible()) return true;
      if (!messageSeenAt_) messageSeenAt_ = clock_.now();
      if (clock_.now() - *messageSeenAt_ < std::chrono::seconds(10)) return true;
      messageSeenAt_.reset();
      return false;
    };
    QObject::connect(&user_, &QTimer::timeout, [this] { act(); });
    user_.start(5);
  }
  void TearDown() override {
    user_.stop();
    clock_.setBeforeAdvance({});
    window().Timer3().setEnabled(false);
    svc::WindowRegistry::instance().closeAndForgetWindows();
    binding_.reset();
    MainWindowFixture::TearDown();
    line_.reset();
    svc::setProgramClock(nullptr);
    ::unsetenv("TX_COM5");
  }

  // Before the virtual time moves on, an exchange that is out gets the real
  // time its answer needs (once per telegram: a silent controller costs one
  // bounded wait, then the watchdog runs on virtual time).
  void awaitAnswer() {
    engine::RequestInterface& r = window().commEngine().req();
    if (!r.TelegramSent) {
      awaited_ = false;
      return;
    }
    if (awaited_) return;
    awaited_ = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (window().MSComm1().inBufferCount() >= 0 && window().MSComm1().inBufferCount() < r.AnswerLength + 3 &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  }

  int blocksArrived() const {
    const auto all = line_->ctl.requests();
    return int(std::count_if(all.begin(), all.end(), [](const sim::Request& q) { return q.command() == 210; }));
  }

  FrmSoftwareUpdate* firmwareWindow() const {
    return dynamic_cast<FrmSoftwareUpdate*>(svc::WindowRegistry::instance().window(QStringLiteral("frmSoftwareUpdate")));
  }

  // The user's side: what a technician does on what the screen shows.
  void act() {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        box && box->objectName() == QStringLiteral("AbbruchFrage")) {
      questions_ << box->text();
      const QString answer = GetParam().fault == Fault::AbbruchRefused ? QStringLiteral("Nein") : QStringLiteral("Ja");
      for (QAbstractButton* b : box->buttons())
        if (b->text() == answer) b->click();
      return;
    }
    FrmSoftwareUpdate* w = firmwareWindow();
    if (!w || !w->isVisible()) return;
    if (phase_ == Phase::Choose) {
      // Nothing may be greyed: the machine list, the file list, then Start.
      greyed_ |= !w->Maschinentyp()->isEnabled() || !w->UpdateFile()->isEnabled() || w->UpdateFile()->count() != 1;
      w->UpdateFile()->setCurrentRow(0);
      if (!w->button("start")->isEnabled()) {
        // A window left greyed: the user can only close it again.
        greyed_ = true;
        phase_ = Phase::GaveUp;
        w->close();
        return;
      }
      phase_ = Phase::Running;
      QTimer::singleShot(0, w->button("start"), &QPushButton::click);
      return;
    }
    if (phase_ == Phase::Running && !faultDone_ && attempt_ == 1 && blocksArrived() >= kFaultBlock) {
      faultDone_ = true;
      switch (GetParam().fault) {
        case Fault::HangUp:
          line_->ctl.stop();
          line_->pty.closeMaster();
          break;
        case Fault::Abbruch:
        case Fault::AbbruchRefused:
          QTimer::singleShot(0, w->button("Abbruch"), &QPushButton::click);
          break;
        case Fault::Close:
          w->close();
          break;
        default:
          break;
      }
      return;
    }
    if (phase_ == Phase::Running && w->button("Fertig")->isEnabled()) {
      phase_ = Phase::Done;
      QTimer::singleShot(0, w->button("Fertig"), &QPushButton::click);
      return;
    }
    // After an Abbruch the window stays with its end texts; the user closes it.
    if (phase_ == Phase::Running && faultDone_ && attempt_ == 1 && !loses(GetParam().fault) &&
        GetParam().fault != Fault::AbbruchRefused && svc::state().RunningTransfer == svc::Transfer::None &&
        w->button("Abbruch")->isEnabled() && !aborted_) {
      aborted_ = true;
      log_ = w->Outputwindow()->toPlainText();
      QTimer::singleShot(0, w->button("Abbruch"), &QPushButton::click);
    }
  }

  void goOnline() {
    window().DisplayComputer_Click();
    ASSERT_EQ(svc::machineState().Online, 1);
    ASSERT_EQ(svc::machineState().MachineType, 0);
  }

  // One run of the firmware tile: returns when the window is gone.
  void runFirmwareTile(int attempt) {
    attempt_ = attempt;
    phase_ = Phase::Choose;
    window().Imagetool_Click(7);
  }

  void grab(const QString& name) {
    QDir().mkpath(QStringLiteral("/tmp/fault_road"));
    window().grab().save(QStringLiteral("/tmp/fault_road/%1.png").arg(name));
  }

  enum class Phase { Choose, Running, Done, GaveUp };
  svc::ManualClock clock_;
  engine::ConverterLibraries libs_{"/nonexistent/a.so", "/nonexistent/b.so"};
  std::unique_ptr<svc::OnlineBinding> binding_;
  std::unique_ptr<Line> line_;
  QTimer user_;
  bool awaited_ = false;
  std::optional<svc::Clock::Duration> messageSeenAt_;
  Phase phase_ = Phase::Done;
  int attempt_ = 0;
  bool faultDone_ = false;
  bool aborted_ = false;
  bool greyed_ = false;
  QStringList questions_;
  QString log_;
};

QByteArray headCpuImage() {
  QByteArray file(0x1E001, 0);
  for (int i = 0; i < file.size(); ++i) file[i] = char(uint8_t(i * 7 + i / 300));
  file[0x161F] = 0x11;
  return file;
}

TEST_P(FirmwareFaultRoad, MessageStaysMainWindowUsableAndTheRepeatArrivesWhole) {
  const Row& row = GetParam();
  const QString local =
      svc::localPath(svc::state().paths.machineDataPath + softwareUpdateEntry(0).machineFolder + "firmware\\");
  ASSERT_TRUE(QDir().mkpath(local));
  const QByteArray file = headCpuImage();
  {
    QFile f(local + "/kopf.pic");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(file);
  }
  engine::MachineState& st = svc::machineState();
  goOnline();
  if (HasFatalFailure()) return;
  // The controller's own faults are armed before the start.
  if (row.fault == Fault::Silent) line_->ctl.silenceFromBlock(kFaultBlock);
  if (row.fault == Fault::Refused) line_->ctl.queueBlockFault(kFaultBlock, sim::Fault::Refused);
  faultDone_ = row.fault == Fault::Silent || row.fault == Fault::Refused;

  runFirmwareTile(1);
  EXPECT_TRUE(faultDone_);
  EXPECT_FALSE(greyed_);
  EXPECT_EQ(svc::state().RunningTransfer, svc::Transfer::None);
  const QString interrupted = svc::transferInterruptedText(svc::Transfer::Firmware);
  grab(QString::fromLatin1(row.name));

  if (loses(row.fault)) {
    // The loss is named, with the broken download, and the user answered it.
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages().front(), svc::languageTable().text(1, 37) + QStringLiteral("\n") + interrupted);
    // Offline, with the connection panel, the computer picture and the tiles.
    EXPECT_EQ(st.Online, 0);
    EXPECT_TRUE(window().Frame_on_offline()->isVisible());
    EXPECT_TRUE(window().FrameToolbox()->isVisible());
    ASSERT_NE(window().DisplayComputer()->pixmap().cacheKey(), QPixmap().cacheKey());
    EXPECT_FALSE(window().DisplayComputer()->pixmap().isNull());
    EXPECT_TRUE(window().Imagetool(7)->isVisible());
    EXPECT_TRUE(window().DisplayComputer()->isEnabled());
    // The controller waits in update mode with a partial image.
    if (row.fault == Fault::HangUp) line_ = std::make_unique<Line>(true);
    else if (row.fault == Fault::Silent) line_->ctl.returnToLine(true);
    goOnline();
    if (HasFatalFailure()) return;
  } else {
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_EQ(st.Online, 1) << "an Abbruch or a closed window keeps the connection";
    EXPECT_TRUE(window().Frame_on_offline()->isVisible());
    if (row.fault == Fault::Abbruch || row.fault == Fault::AbbruchRefused) {
      ASSERT_EQ(questions_.size(), 1) << "asked once before the flash is stopped";
      EXPECT_EQ(questions_.front(), svc::transferAbortQuestion(svc::Transfer::Firmware));
    }
    if (row.fault == Fault::Abbruch) {
      EXPECT_TRUE(log_.endsWith(interrupted)) << log_.toStdString();
    }
  }

  if (row.fault != Fault::AbbruchRefused) {
    // The same download again, at once, without a restart of the program.
    clearOpened();
    faultDone_ = true;
    runFirmwareTile(2);
    EXPECT_FALSE(greyed_) << "the repeat found its window usable";
  }
  EXPECT_EQ(phase_, Phase::Done);
  const auto image = line_->ctl.image(210);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(image.data()), int(image.size())),
            file.mid(0x1600, kHeadCpuBlocks * 64));
  EXPECT_TRUE(line_->ctl.imageClosed(210));
  EXPECT_TRUE(messages().isEmpty());

  // The program idles: no wait open, no transfer marked, no window but the main one.
  EXPECT_EQ(svc::activeWaits(), 0);
  EXPECT_EQ(svc::state().RunningTransfer, svc::Transfer::None);
  EXPECT_FALSE(st.ClosingAllForms);
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != &window() && w->isVisible() && w != svc::messageWindow())
      ADD_FAILURE() << "still open: " << w->objectName().toStdString();
}

INSTANTIATE_TEST_SUITE_P(HeadCpu, FirmwareFaultRoad,
                         ::testing::Values(Row{"HangUp", Fault::HangUp}, Row{"Silent", Fault::Silent},
                                           Row{"Refused", Fault::Refused}, Row{"Abbruch", Fault::Abbruch},
                                           Row{"AbbruchRefused", Fault::AbbruchRefused},
                                           Row{"CloseWindow", Fault::Close}),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
