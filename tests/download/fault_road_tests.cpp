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
#include <QCheckBox>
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
#include "download_user.h"
#include "core/clock.h"
#include "core/frm_meldung.h"
#include "core/language_apply.h"
#include "core/program_state.h"
#include "core/wait.h"
#include "core/window_registry.h"
#include "download/frm_servicemodul_update.h"
#include "download/frm_software_update.h"
#include "engine/converter_libraries.h"
#include "family_fixture.h"
#include "online/online_binding.h"
#include "parameters/module_editor_windows.h"
#include "parameters/module_editors.h"
#include "parameters/parameter_editor_window.h"
#include "parameters/value_conversion.h"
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

// The main window online over MSComm1 on a pseudo-terminal, program time
// virtual, a user answering messages after ten seconds of program time.
class MainWindowOnLine : public familytest::MainWindowFixture, public ::testing::WithParamInterface<Row> {
 protected:
  // The editors wait for their jobs on real time: their rows run on it.
  virtual bool virtualTime() const { return true; }

  void SetUp() override {
    if (virtualTime()) svc::setProgramClock(&clock_);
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
    if (virtualTime()) holdAnswer = [this] {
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

  // The user's side: what a technician does on what the screen shows.
  virtual void act() = 0;
  // The question before Abbruch, answered as the row says.
  bool answerQuestion() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box->objectName() != QStringLiteral("AbbruchFrage")) return false;
    questions_ << box->text();
    const QString answer = GetParam().fault == Fault::AbbruchRefused ? QStringLiteral("Nein") : QStringLiteral("Ja");
    for (QAbstractButton* b : box->buttons())
      if (b->text() == answer) b->click();
    return true;
  }

  void goOnline() {
    window().DisplayComputer_Click();
    ASSERT_EQ(svc::machineState().Online, 1);
    ASSERT_EQ(svc::machineState().MachineType, 0);
  }

  void grab(const QString& name) {
    QDir().mkpath(QStringLiteral("/tmp/fault_road"));
    window().grab().save(QStringLiteral("/tmp/fault_road/%1.png").arg(name));
  }

  // The faults the user's side brings about: the device hangs up, or the
  // window `w` is closed. False for the others.
  bool hangUpOrClose(QWidget* w) {
    if (GetParam().fault == Fault::HangUp) {
      line_->ctl.stop();
      line_->pty.closeMaster();
      return true;
    }
    if (GetParam().fault == Fault::Close) {
      w->close();
      return true;
    }
    return false;
  }

  // After a lost connection: offline, with the connection panel, the
  // computer picture and the tiles.
  void expectOfflineWithCentre() {
    EXPECT_EQ(svc::machineState().Online, 0);
    EXPECT_TRUE(window().Frame_on_offline()->isVisible());
    EXPECT_TRUE(window().FrameToolbox()->isVisible());
    EXPECT_FALSE(window().DisplayComputer()->pixmap().isNull());
    EXPECT_TRUE(window().DisplayComputer()->isEnabled());
    EXPECT_TRUE(window().Imagetool(7)->isVisible());
  }

  // The program idles: no wait open, no transfer marked, no window but the main one.
  void expectIdle() {
    EXPECT_EQ(svc::activeWaits(), 0);
    EXPECT_EQ(svc::state().RunningTransfer, svc::Transfer::None);
    EXPECT_FALSE(svc::machineState().ClosingAllForms);
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w != &window() && w->isVisible() && w != svc::messageWindow())
        ADD_FAILURE() << "still open: " << w->objectName().toStdString();
  }

  svc::ManualClock clock_;
  engine::ConverterLibraries libs_{"/nonexistent/a.so", "/nonexistent/b.so"};
  std::unique_ptr<svc::OnlineBinding> binding_;
  std::unique_ptr<Line> line_;
  QTimer user_;
  bool awaited_ = false;
  std::optional<svc::Clock::Duration> messageSeenAt_;
  bool faultDone_ = false;
  QStringList questions_;
};

class FirmwareFaultRoad : public MainWindowOnLine {
 protected:
  int blocksArrived() const {
    const auto all = line_->ctl.requests();
    return int(std::count_if(all.begin(), all.end(), [](const sim::Request& q) { return q.command() == 210; }));
  }

  FrmSoftwareUpdate* firmwareWindow() const {
    return dynamic_cast<FrmSoftwareUpdate*>(svc::WindowRegistry::instance().window(QStringLiteral("frmSoftwareUpdate")));
  }

  void act() override {
    if (answerQuestion()) return;
    FrmSoftwareUpdate* w = firmwareWindow();
    if (!w || !w->isVisible()) return;
    if (phase_ == Phase::Choose) {
      // Nothing may be greyed: the machine list, the file list, then Start.
      greyed_ |= !w->Maschinentyp()->isEnabled() || !w->UpdateFile()->isEnabled() || w->UpdateFile()->count() != 1;
      w->UpdateFile()->setCurrentRow(0);
      phase_ = testsupport::pressStartOrClose(w, w->button("start"), greyed_) ? Phase::Running : Phase::GaveUp;
      return;
    }
    if (phase_ == Phase::Running && !faultDone_ && attempt_ == 1 && blocksArrived() >= kFaultBlock) {
      faultDone_ = true;
      if (!hangUpOrClose(w) && (GetParam().fault == Fault::Abbruch || GetParam().fault == Fault::AbbruchRefused))
        QTimer::singleShot(0, w->button("Abbruch"), &QPushButton::click);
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

  // One run of the firmware tile: returns when the window is gone.
  void runFirmwareTile(int attempt) {
    attempt_ = attempt;
    phase_ = Phase::Choose;
    window().Imagetool_Click(7);
  }

  enum class Phase { Choose, Running, Done, GaveUp };
  Phase phase_ = Phase::Done;
  int attempt_ = 0;
  bool aborted_ = false;
  bool greyed_ = false;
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
    expectOfflineWithCentre();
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

  expectIdle();
}

INSTANTIATE_TEST_SUITE_P(HeadCpu, FirmwareFaultRoad,
                         ::testing::Values(Row{"HangUp", Fault::HangUp}, Row{"Silent", Fault::Silent},
                                           Row{"Refused", Fault::Refused}, Row{"Abbruch", Fault::Abbruch},
                                           Row{"AbbruchRefused", Fault::AbbruchRefused},
                                           Row{"CloseWindow", Fault::Close}),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// The service module's update, reached the user's way: offline, the
// firmware tile opens its window; the module without CAN is ticked, the file
// chosen, Start. The boot loader's 72 blocks and the application's 940 go
// out as job 212; the fault hits block 100 of the run. The window works
// offline: after each fault the main window stays offline with its centre.
class ServicemodulFaultRoad : public MainWindowOnLine {
 protected:
  void SetUp() override {
    MainWindowOnLine::SetUp();
    if (HasFatalFailure()) return;
    // The module takes its mode at once after the boot loader's end block.
    line_->ctl.setRestart(0, 0x22);
    // The cycle runs from the program's start, online or not.
    window().Timer3().setEnabled(true);
  }
  int blocksArrived() const {
    const auto all = line_->ctl.requests();
    return int(std::count_if(all.begin() + long(blocksFrom_), all.end(),
                             [](const sim::Request& q) { return q.command() == 212; }));
  }
  FrmServicemodulUpdate* updateWindow() const {
    return dynamic_cast<FrmServicemodulUpdate*>(
        svc::WindowRegistry::instance().window(QStringLiteral("frmServicemodulUpdate")));
  }
  void act() override {
    if (answerQuestion()) return;
    FrmServicemodulUpdate* w = updateWindow();
    if (!w || !w->isVisible()) return;
    // The window's own note before the boot loader goes out is read and confirmed.
    if (w->button("MeldungOkButton")->isVisible()) {
      QTimer::singleShot(0, w->button("MeldungOkButton"), &QPushButton::click);
      return;
    }
    if (phase_ == Phase::Choose) {
      QCheckBox* noCan = w->box("TypServmodulNoCan");
      greyed_ |= !noCan->isEnabled();
      if (!noCan->isChecked()) noCan->click();
      greyed_ |= !w->UpdateFile()->isEnabled() || w->UpdateFile()->count() != 1;
      w->UpdateFile()->setCurrentRow(0);
      phase_ = testsupport::pressStartOrClose(w, w->button("start"), greyed_) ? Phase::Running : Phase::GaveUp;
      return;
    }
    if (phase_ == Phase::Running && !faultDone_ && w->model().frame.panels[0] == svc::languageTable().text(7, 9)) {
      ADD_FAILURE() << "ended before the fault: " << w->Outputwindow()->toPlainText().toStdString();
      phase_ = Phase::GaveUp;
      w->close();
      return;
    }
    if (phase_ == Phase::Running && !faultDone_ && blocksArrived() >= kFaultBlock) {
      faultDone_ = true;
      if (!hangUpOrClose(w) && (GetParam().fault == Fault::Abbruch || GetParam().fault == Fault::AbbruchRefused))
        QTimer::singleShot(0, w->button("Abbruch"), &QPushButton::click);
      return;
    }
    if (phase_ == Phase::Running && w->button("Fertig")->isEnabled()) {
      phase_ = Phase::Done;
      QTimer::singleShot(0, w->button("Fertig"), &QPushButton::click);
      return;
    }
  }
  // One run of the firmware tile: returns when the window is gone.
  void runTile() {
    blocksFrom_ = line_->ctl.requests().size();
    phase_ = Phase::Choose;
    window().Imagetool_Click(7);
  }

  enum class Phase { Choose, Running, Done, GaveUp };
  Phase phase_ = Phase::Done;
  size_t blocksFrom_ = 0;
  bool greyed_ = false;
};

TEST_P(ServicemodulFaultRoad, MessageStaysMainWindowUsableAndTheRepeatArrivesWhole) {
  const Row& row = GetParam();
  const QString local = svc::localPath(svc::state().paths.machineDataPath + "module\\servicemodul\\firmware\\");
  ASSERT_TRUE(QDir().mkpath(local));
  QByteArray file(0x10000, 0);
  for (int i = 0; i < file.size(); ++i) file[i] = char(uint8_t(i * 5 + i / 700));
  {
    QFile f(local + "/servicemodul.pic");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(file);
  }
  if (row.fault == Fault::Silent) line_->ctl.silenceFromBlock(kFaultBlock);
  // The module refuses a block three times: each refusal sends the block again.
  if (row.fault == Fault::Refused) line_->ctl.queueBlockFault(kFaultBlock, sim::Fault::Refused, 3);
  faultDone_ = row.fault == Fault::Silent || row.fault == Fault::Refused;
  ASSERT_EQ(svc::machineState().Online, 0);

  runTile();
  EXPECT_TRUE(faultDone_);
  EXPECT_FALSE(greyed_);
  EXPECT_EQ(svc::state().RunningTransfer, svc::Transfer::None);
  grab(QStringLiteral("Servicemodul") + QString::fromLatin1(row.name));
  const QString interrupted = svc::transferInterruptedText(svc::Transfer::Firmware);
  const bool lost = row.fault == Fault::HangUp || row.fault == Fault::Silent;
  if (row.fault == Fault::Refused) {
    const auto all = line_->ctl.requests();
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const sim::Request& q) {
                return q.command() == 212 && q.plain.size() > 4 && (q.plain[3] | (q.plain[4] << 8)) == kFaultBlock;
              }), 4);
    EXPECT_EQ(phase_, Phase::Done) << "the update went on to its end";
  }
  if (lost) {
    ASSERT_EQ(messages().size(), 1) << messages().join('|').toStdString();
    EXPECT_EQ(messages().front(), svc::languageTable().text(1, 37) + QStringLiteral("\n") + interrupted);
  } else {
    EXPECT_TRUE(messages().isEmpty()) << messages().join('|').toStdString();
    if (row.fault == Fault::Abbruch || row.fault == Fault::AbbruchRefused) {
      ASSERT_EQ(questions_.size(), 1) << "asked once before the flash is stopped";
      EXPECT_EQ(questions_.front(), svc::transferAbortQuestion(svc::Transfer::Firmware));
    }
    // Abbruch in the middle of a block run takes the program offline and
    // hides the window at once; its end texts name the broken update.
    if (row.fault == Fault::Abbruch) {
      const auto& lines = updateWindow()->model().frame.logLines;
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[lines.size() - 2].text, svc::languageTable().text(7, 9));
      EXPECT_EQ(lines.back().text, interrupted);
    }
  }
  expectOfflineWithCentre();

  if (row.fault != Fault::AbbruchRefused) {
    // The same update again, at once, without a restart of the program.
    if (row.fault == Fault::HangUp) line_ = std::make_unique<Line>(false);
    else if (row.fault == Fault::Silent) line_->ctl.returnToLine(false);
    line_->ctl.setRestart(0, 0x22);
    clearOpened();
    faultDone_ = true;
    runTile();
    EXPECT_FALSE(greyed_) << "the repeat found its window usable";
    EXPECT_GE(blocksArrived(), 1014) << "every block of both runs again, with their end blocks";
  }
  EXPECT_EQ(phase_, Phase::Done);
  const auto image = line_->ctl.image(210);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(image.data()), int(image.size())), file.left(1012 * 64));
  EXPECT_TRUE(line_->ctl.imageClosed(210));
  EXPECT_TRUE(messages().isEmpty()) << messages().join('|').toStdString();
  expectOfflineWithCentre();
  expectIdle();
}

INSTANTIATE_TEST_SUITE_P(ServiceModule, ServicemodulFaultRoad,
                         ::testing::Values(Row{"HangUp", Fault::HangUp}, Row{"Silent", Fault::Silent},
                                           Row{"Refused", Fault::Refused}, Row{"Abbruch", Fault::Abbruch},
                                           Row{"AbbruchRefused", Fault::AbbruchRefused},
                                           Row{"CloseWindow", Fault::Close}),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The module editor of a classic bus module opened from the main window's
// "Modulparameter" tile: read, one value changed, written; the fault hits
// the write (a refused confirmation, a hang-up, a silent controller) or the
// user leaves it (Abbruch, closing the window).
class EditorFaultRoad : public MainWindowOnLine {
 protected:
  bool virtualTime() const override { return false; }
  void SetUp() override {
    MainWindowOnLine::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(QFile::link(QStringLiteral(TX_SOURCE_INSTALL_TREE "/language/deutsch/Parameterlisten"),
                            root_ + QStringLiteral("/language/deutsch/Parameterlisten")));
    const QString dir = root_ + QStringLiteral("/maschinendaten/Modul_PIC18/qv305_355/modulparameter");
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const char* suffix : {"cl1", "cl2", "zub", "betr", "cpu", "fahr", "hub"}) {
      QFile f(dir + QStringLiteral("/standard.") + QString::fromLatin1(suffix));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray(33, 5));
    }
    parameters::registerModuleEditorWindows();
    line_->ctl.setBusConfiguration(3, {{0x0F, 0x21}, {0x02, 0x10}, {0x06, 0x10}}, 0, 0);
    setMachineBlock(*line_);
  }
  static void setMachineBlock(Line& l) {
    std::vector<uint8_t> block(32);
    for (int i = 0; i < 32; ++i) block[size_t(i)] = uint8_t(20 + i);
    block.push_back(parameters::crcParameter(block, 32));
    l.ctl.setMemory(2, 0, block);
  }
  parameters::ParameterEditorWindow* editor() const {
    return parameters::moduleEditor(parameters::EditorKind::Classic).existingWindow();
  }
  parameters::ModuleSelectionWindow* selection() const {
    return qobject_cast<parameters::ModuleSelectionWindow*>(
        svc::WindowRegistry::instance().window(QStringLiteral("frmparameter_auswahl")));
  }
  // Opens the editor on the clean module through the tile and waits for its read.
  bool openAndRead() {
    // The modules the bus configuration reports (its own window is another row's).
    engine::MachineState& st = svc::machineState();
    st.TypePresent[0] = st.TypePresent[2] = st.TypePresent[6] = true;
    window().Imagetool_Click(4);
    parameters::ModuleSelectionWindow* w = selection();
    if (!w || !w->isVisible()) {
      ADD_FAILURE() << "no selection window; opened: " << opened().join(',').toStdString();
      return false;
    }
    // The selection fills its lists when it is activated, after the event loop ran.
    svc::waitUntil([w] { return w->Modultyp()->count() > 0; }, {std::chrono::seconds(5), std::chrono::milliseconds(5), nullptr, {}});
    const int row = w->Modultyp()->findText(svc::languageTable().text(2, 3) + QStringLiteral("-1"));
    if (row < 0) {
      QStringList items;
      for (int i = 0; i < w->Modultyp()->count(); ++i) items << w->Modultyp()->itemText(i);
      ADD_FAILURE() << "modules offered: " << items.join('|').toStdString();
      return false;
    }
    emit w->Modultyp()->activated(row);
    w->okButton()->click();
    return svc::waitUntil([this] {
             return editor() && editor()->isVisible() && !editor()->grid().Busy &&
                    editor()->Statuszeile()->text() == svc::languageTable().text(6, 18);
           }, {std::chrono::seconds(60), std::chrono::milliseconds(5), nullptr, {}}) == svc::WaitResult::Done;
  }
  // Changes one value and writes; returns when the write has ended.
  void write(uint8_t value) {
    parameters::parameterData().ParameterImage.at(2, 4) = value;
    editor()->button(parameters::kWriteMaschine)->click();
  }
  void act() override {
    if (answerQuestion()) return;
    parameters::ParameterEditorWindow* e = editor();
    if (!armed_ || !e || !e->isVisible()) return;
    const auto all = line_->ctl.requests();
    const bool writing = std::any_of(all.begin() + long(writesFrom_), all.end(),
                                     [](const sim::Request& q) { return q.command() == 13; });
    if (!writing) return;
    armed_ = false;
    hangUpOrClose(e);
  }
  bool armed_ = false;
  size_t writesFrom_ = 0;
};

TEST_P(EditorFaultRoad, WriteFaultLeavesTheMainWindowUsableAndTheWriteRepeats) {
  const Row& row = GetParam();
  engine::MachineState& st = svc::machineState();
  goOnline();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(openAndRead());
  clearOpened();  // the editor's opening notices
  EXPECT_FALSE(window().Frame_on_offline()->isVisible()) << "the editor hides the centre";
  if (row.fault == Fault::Refused) line_->ctl.queueFault(sim::Fault::Refused, 1, 14);
  if (row.fault == Fault::Silent) line_->ctl.queueFault(sim::Fault::Silence, 2, 13);
  writesFrom_ = line_->ctl.requests().size();
  armed_ = true;
  write(99);
  grab(QStringLiteral("Editor") + QString::fromLatin1(row.name));

  if (loses(row.fault)) {
    ASSERT_EQ(messages().size(), 1) << messages().join('|').toStdString();
    EXPECT_EQ(messages().back(), svc::languageTable().text(1, 37));
    EXPECT_FALSE(editor() && editor()->isVisible());
    expectOfflineWithCentre();
    if (row.fault == Fault::HangUp) {
      line_ = std::make_unique<Line>(false);
      line_->ctl.setBusConfiguration(3, {{0x0F, 0x21}, {0x02, 0x10}, {0x06, 0x10}}, 0, 0);
      setMachineBlock(*line_);
    }
    goOnline();
    if (HasFatalFailure()) return;
    clearOpened();
    ASSERT_TRUE(openAndRead());
  } else if (row.fault == Fault::Close) {
    EXPECT_EQ(st.Online, 1);
    EXPECT_TRUE(window().Frame_on_offline()->isVisible()) << "closing the editor gives the centre back";
    clearOpened();
    ASSERT_TRUE(openAndRead());
  }
  // The same write again, without a restart: it reaches the machine.
  ASSERT_TRUE(editor() && editor()->isVisible());
  clearOpened();
  EXPECT_EQ(st.Online, 1);
  write(77);
  EXPECT_EQ(editor()->Statuszeile()->text(), svc::languageTable().text(6, 21));
  EXPECT_EQ(line_->ctl.memory(2, 0, 32)[4], 77);
  EXPECT_TRUE(messages().isEmpty()) << messages().join('|').toStdString();
  editor()->close();
  EXPECT_TRUE(window().Frame_on_offline()->isVisible());
  if (selection()) selection()->close();
  expectIdle();
}

// The lost-connection message goes by itself after seven seconds when the
// program stood idle; when the loss ended a window's work it stays until the
// user has read it (the user here answers only after ten seconds).
class LossMessage : public MainWindowOnLine {
 protected:
  void act() override {
    QWidget* w = svc::WindowRegistry::instance().window(QStringLiteral("frmSoftwareUpdate"));
    if (!hangUpWhenShown_ || !w || !w->isVisible()) return;
    hangUpWhenShown_ = false;
    hangUpOrClose(w);
  }
  bool hangUpWhenShown_ = false;
};

TEST_P(LossMessage, StaysWhenTheLossEndedAWindowsWork) {
  const bool windowOpen = std::string(GetParam().name) == "WindowOpen";
  goOnline();
  if (HasFatalFailure()) return;
  if (windowOpen) {
    hangUpWhenShown_ = true;
    window().Imagetool_Click(7);  // returns when the loss has closed the window
  } else {
    hangUpOrClose(nullptr);
  }
  ASSERT_EQ(svc::waitUntil([] { return svc::machineState().Online == 0 && svc::activeWaits() <= 1; },
                           {std::chrono::seconds(30), std::chrono::milliseconds(5), nullptr, {}}),
            svc::WaitResult::Done);
  if (windowOpen) {
    ASSERT_EQ(messages().size(), 1) << "the message stayed until the user answered it";
    EXPECT_EQ(messages().front(), svc::languageTable().text(1, 37));
  } else {
    EXPECT_TRUE(messages().isEmpty()) << "an idle loss's message went by itself";
  }
  expectOfflineWithCentre();
  expectIdle();
}

INSTANTIATE_TEST_SUITE_P(Classic, LossMessage,
                         ::testing::Values(Row{"WindowOpen", Fault::HangUp}, Row{"Idle", Fault::HangUp}),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(ClassicModule, EditorFaultRoad,
                         ::testing::Values(Row{"HangUp", Fault::HangUp}, Row{"Silent", Fault::Silent},
                                           Row{"Refused", Fault::Refused}, Row{"CloseWindow", Fault::Close}),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
