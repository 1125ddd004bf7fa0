// The road back after a fault on the converter paths, through the program's
// own start path: the main window with its pictures, online through the
// computer picture on the Mervo family over CANopen (the real quenda_dll, the
// adapter driver, the simulated adapter and machine on a pseudo-terminal), in
// real time. The display-text tile opens the Mervo text window; the whole
// group-A folder goes as one block download into the machine.
//
// One row per fault in the middle of the transfer: the message that names it
// stays until the user answers it, the main window is usable (offline with
// its centre after a loss, still online otherwise), going online again and
// repeating the download brings the whole image, no window is left greyed
// and the program idles afterwards.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "adapter_node.h"
#include "can_adapter_sim.h"
#include "core/frm_meldung.h"
#include "base/language_apply.h"
#include "machines/machine_types.h"
#include "base/program_state.h"
#include "base/wait.h"
#include "core/window_registry.h"
#include "download/firmware/frm_mervo_download.h"
#include "download/texts/frm_mervo_text_download.h"
#include "download/firmware/frm_software_update.h"
#include "download_target.h"
#include "can_machine.h"
#include "download_user.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "family_fixture.h"
#include "machine_node.h"
#include "machine_profile.h"
#include "offline_main_window.h"
#include "app/online_binding.h"
#include "pty_pair.h"

using namespace std::chrono_literals;

namespace {

enum class Fault { HangUp, Silent, Refused, Abbruch, Close };

struct Row {
  const char* name;
  Fault fault;
};

std::string rowName(const ::testing::TestParamInfo<Row>& i) { return i.param.name; }

// The main window of the Mervo family online over CANopen, a user who reads
// a message for eight seconds before answering it (a message that goes by
// itself is gone by then) and answers the question before Abbruch first with
// Nein, then with Ja.
class CanFaultRoad : public familytest::MainWindowFixture,
                     public ::testing::WithParamInterface<Row>,
                     protected testsupport::CanMachine {
 protected:
  void SetUp() override {
    prepareTree();
    if (HasFatalFailure()) return;
    useLanguageFile(QStringLiteral(GERMAN_LANGUAGE_FILE));
    if (HasFatalFailure()) return;
    makePictures();
    ASSERT_TRUE(QFile::link(QStringLiteral(TX_STAGED_ROOT "/can_dll"), root_ + QStringLiteral("/can_dll")));
    putOnBus(simnode::MachineProfile{});
    target = std::make_unique<simnode::DownloadTarget>(machine);
    machine.powerOn();
    download::registerDownloadWindows();
    download::registerMervoDownloadWindows();
    download::registerMervoTextDownloadWindow();
    startOnline(libs, 3);
    if (HasFatalFailure()) return;
    for (int position = 0; position <= window().VScroll()->maximum(); ++position)
      if (machines::familyOfSelectorPosition(position) == engine::Family::Mervo) window().VScroll()->setValue(position);
    ASSERT_EQ(engine::familyOf(svc::machineState()), engine::Family::Mervo);
    window().Timer3().setEnabled(true);
    holdAnswer = testsupport::slowMessageReader(messagesRead);
    QObject::connect(&user_, &QTimer::timeout, [this] { act(); });
    user_.start(5);
  }
  void TearDown() override {
    user_.stop();
    if (svc::machineState().Online) svc::WindowRegistry::instance().call(svc::ProcedureId::GoOffline);
    window().Timer3().setEnabled(false);
    svc::WindowRegistry::instance().closeAndForgetWindows();
    MainWindowFixture::TearDown();
    target.reset();
    bus.reset();
  }

  void goOnline() {
    clearOpened();
    window().DisplayComputer_Click();
    engine::MachineState& m = svc::machineState();
    ASSERT_TRUE(m.Online == 1 && m.CanActive && m.MachineType == 34)
        << messages().join('|').toStdString() << " online " << int(m.Online) << " type " << m.MachineType;
  }

  download::FrmMervoTextDownload* textWindow() const {
    return dynamic_cast<download::FrmMervoTextDownload*>(
        svc::WindowRegistry::instance().window(svc::WindowId::mervoTextDownload));
  }

  void act() {
    if (testsupport::answerAbbruchQuestion(questions)) return;
    download::FrmMervoTextDownload* w = textWindow();
    if (!w || !w->isVisible()) return;
    download::DownloadFrame& f = w->frame();
    if (phase_ == Phase::Choose) {
      greyed_ |= !w->Maschinentyp()->isEnabled() || w->Maschinentyp()->currentIndex() != 4;
      phase_ = testsupport::pressStartOrClose(w, w->button("start"), greyed_) ? Phase::Running : Phase::GaveUp;
      return;
    }
    const Fault fault = GetParam().fault;
    if (phase_ == Phase::Running && !faultDone_ && target->packetSizes().size() >= 2) {
      if (fault == Fault::HangUp) {
        faultDone_ = true;
        adapter.hangUp();
      } else if (fault == Fault::Silent) {
        faultDone_ = true;
        bus.reset();
      } else if (fault == Fault::Close) {
        faultDone_ = true;
        w->close();
      } else if (fault == Fault::Abbruch && questions.size() < 2 && !clicking_) {
        // Refused once, the transfer goes on; asked again, it stops.
        testsupport::clickAbbruch(w->button("Abbruch"), clicking_, questions, faultDone_);
      }
      return;
    }
    if (phase_ == Phase::Running && w->button("Fertig")->isEnabled()) {
      phase_ = Phase::Done;
      QTimer::singleShot(0, w->button("Fertig"), &QPushButton::click);
      return;
    }
    // A transfer that ended without the user: its end texts stay in the
    // window until the user has read them and closes it; meanwhile the end of
    // the download goes out to the machine and is answered.
    if (phase_ == Phase::Running && f.panels[0] == svc::languageTable().text(7, 9) &&
        svc::state().RunningTransfer == svc::Transfer::None && !clicking_ &&
        window().commEngine().req().JobCode != 254) {
      phase_ = Phase::Ended;
      endPanels_ = f.panels;
      endLog_ = f.outputText;
      QTimer::singleShot(0, w->button("Abbruch"), &QPushButton::click);
    }
  }

  // One run of the display-text tile: returns when the window is gone.
  void runTextTile() {
    phase_ = Phase::Choose;
    window().Imagetool_Click(6);
  }

  QString canFolder() {
    const QString local = svc::localPath(svc::state().paths.machineDataPath + "mervo\\q26n\\sprachgruppe_A\\CAN\\");
    QDir().mkpath(local);
    return local;
  }

  void grab(const QString& name) {
    QDir().mkpath(QStringLiteral("/tmp/fault_road"));
    window().grab().save(QStringLiteral("/tmp/fault_road/%1.png").arg(name));
  }

  // The program idles: no wait open, no transfer marked, no window but the main one.
  void expectIdle() {
    EXPECT_EQ(svc::activeWaits(), 0);
    EXPECT_EQ(svc::state().RunningTransfer, svc::Transfer::None);
    EXPECT_FALSE(svc::machineState().ClosingAllForms);
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w != &window() && w->isVisible() && w != svc::messageWindow())
        ADD_FAILURE() << "still open: " << w->objectName().toStdString();
    EXPECT_LE(cycleRunsIn500ms(), idleRuns + 10) << "the cycle runs as often as before the download";
  }
  uint64_t cycleRunsIn500ms() {
    const uint64_t runs = window().commEngine().runCount();
    (void)svc::waitFor([] { return false; }, 500ms);
    return window().commEngine().runCount() - runs;
  }

  enum class Phase { Choose, Running, Ended, Done, GaveUp };
  engine::ConverterLibraries libs{"/nonexistent/libzelk_lib.so", TX_STAGED_ROOT "/can_dll/libquenda_dll.so"};
  std::unique_ptr<simnode::DownloadTarget> target;
  QTimer user_;
  Phase phase_ = Phase::Done;
  bool faultDone_ = false;
  bool greyed_ = false;
  bool clicking_ = false;
  // The window's panels and log when its work ended without the user.
  std::array<QString, 3> endPanels_;
  QString endLog_;
  QStringList questions;
  int messagesRead = 0;
  // Runs of the cycle in half a second while the program stood idle online.
  uint64_t idleRuns = 0;
};

QByteArray textBytes(int size, int seed) {
  QByteArray a(size, 0);
  for (int i = 0; i < size; ++i) a[i] = char(uint8_t(i * 7 + seed * 31 + (i >> 8)));
  return a;
}

TEST_P(CanFaultRoad, MervoTextMessageStaysMainWindowUsableAndTheRepeatArrivesWhole) {
  const Row& row = GetParam();
  engine::MachineState& m = svc::machineState();
  goOnline();
  if (HasFatalFailure()) return;
  idleRuns = cycleRunsIn500ms();
  QByteArray joined;
  for (int i = 0; i < 3; ++i) {
    const QByteArray part = textBytes(6000, i);
    QFile f(canFolder() + QStringLiteral("/%1_A_L%1.hex").arg(i, 2, 10, QLatin1Char('0')));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(part);
    joined += part;
  }

  // The machine refuses a packet from the third on, however often it comes.
  if (row.fault == Fault::Refused) target->abortPacket(2, 1000000);
  faultDone_ = row.fault == Fault::Refused;
  runTextTile();
  EXPECT_TRUE(faultDone_);
  EXPECT_FALSE(greyed_);
  EXPECT_EQ(svc::state().RunningTransfer, svc::Transfer::None);
  grab(QStringLiteral("MervoCan") + QString::fromLatin1(row.name));
  const QString interrupted = svc::transferInterruptedText(svc::Transfer::Texts);
  const bool lost = row.fault == Fault::HangUp || row.fault == Fault::Silent;
  if (lost) {
    // The loss is named, with the broken download, and the user answered it.
    ASSERT_EQ(messages().size(), 1) << messages().join('|').toStdString();
    EXPECT_EQ(messages().front(), svc::languageTable().text(1, 37) + QStringLiteral("\n") + interrupted);
    EXPECT_EQ(messagesRead, 1) << "the message stayed until it was answered";
    testsupport::expectOfflineMainWindow(window());
    if (row.fault == Fault::Silent) {
      bus = std::make_unique<simnode::AdapterNode>(adapter, machine);
    } else {
      moveToSecondLine();
    }
    machine.powerOn();
    goOnline();
    if (HasFatalFailure()) return;
  } else if (row.fault == Fault::Refused) {
    // The window kept its end texts until the user closed it: the download
    // failed, with the converter's call and its answer, and must be repeated.
    EXPECT_EQ(phase_, Phase::Ended);
    EXPECT_EQ(endPanels_[0], svc::languageTable().text(7, 9));
    EXPECT_TRUE(endPanels_[2].startsWith(QStringLiteral("AufrufNr/canretval: 3/"))) << endPanels_[2].toStdString();
    EXPECT_FALSE(endPanels_[2].endsWith(QStringLiteral("/ 0"))) << endPanels_[2].toStdString();
    EXPECT_TRUE(endLog_.trimmed().endsWith(interrupted)) << endLog_.toStdString();
    EXPECT_TRUE(questions.isEmpty());
    // The end of an aborted download ends the connection; the user goes
    // online again from the computer picture.
    EXPECT_TRUE(messages().isEmpty()) << messages().join('|').toStdString();
    testsupport::expectOfflineMainWindow(window());
    target->abortPacket(SIZE_MAX, 0);
    goOnline();
    if (HasFatalFailure()) return;
  } else {
    EXPECT_TRUE(messages().isEmpty()) << messages().join('|').toStdString();
    EXPECT_EQ(m.Online, 1) << "an Abbruch or a closed window keeps the connection";
    EXPECT_TRUE(m.CanActive);
    if (row.fault == Fault::Abbruch) {
      ASSERT_EQ(questions.size(), 2) << "asked at each Abbruch during the transfer";
      EXPECT_EQ(questions.front(), svc::transferAbortQuestion(svc::Transfer::Texts));
    }
    // Until the end of the stopped download has gone out at the next pace:
    // its answer ends the connection, as after a refusal, and the user goes
    // online again (a start before it waits for it, and ends there).
    const engine::RequestInterface& r = window().commEngine().req();
    ASSERT_EQ(svc::waitUntil([&r] { return r.JobCode != 254 && !r.TelegramSent; },
                             {std::chrono::seconds(10), std::chrono::milliseconds(5), nullptr, {}}),
              svc::WaitResult::Done);
    EXPECT_TRUE(messages().isEmpty()) << messages().join('|').toStdString();
    testsupport::expectOfflineMainWindow(window());
    goOnline();
    if (HasFatalFailure()) return;
  }

  // The same download again, at once, without a restart of the program.
  clearOpened();
  faultDone_ = true;
  runTextTile();
  EXPECT_EQ(phase_, Phase::Done) << "the repeat went to its end";
  EXPECT_FALSE(greyed_) << "the repeat found its window usable";
  EXPECT_EQ(target->file(), std::vector<uint8_t>(joined.begin(), joined.end()));
  EXPECT_TRUE(messages().isEmpty()) << messages().join('|').toStdString();
  EXPECT_EQ(m.Online, 1);
  expectIdle();
}

INSTANTIATE_TEST_SUITE_P(MervoOverCan, CanFaultRoad,
                         ::testing::Values(Row{"HangUp", Fault::HangUp}, Row{"Silent", Fault::Silent},
                                           Row{"Refused", Fault::Refused}, Row{"Abbruch", Fault::Abbruch},
                                           Row{"CloseWindow", Fault::Close}),
                         rowName);

}  // namespace
