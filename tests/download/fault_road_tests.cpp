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
#include <QScrollBar>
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
#include "base/clock.h"
#include "download_user.h"
#include "core/frm_meldung.h"
#include "base/language_apply.h"
#include "base/program_state.h"
#include "base/wait.h"
#include "core/window_registry.h"
#include "download/frm_boot_download.h"
#include "download/firmware/frm_mervo_download.h"
#include "download/firmware/frm_servicemodul_update.h"
#include "download/firmware/frm_software_update.h"
#include "engine/requests.h"
#include "engine/converter_libraries.h"
#include "family_fixture.h"
#include "app/online_binding.h"
#include "machines/machine_types.h"
#include "parameters/controller_editors.h"
#include "parameters/module_editor_windows.h"
#include "parameters/module_editors.h"
#include "parameters/parameter_editor_window.h"
#include "parameters/value_conversion.h"
#include "main_window_on_line.h"
#include "pty_pair.h"

using namespace download;
using namespace faultroad;

namespace {

constexpr int kFaultBlock = 100;
constexpr int kHeadCpuBlocks = 1704;

QByteArray headCpuImage() {
  QByteArray file(0x1E001, 0);
  for (int i = 0; i < file.size(); ++i) file[i] = char(uint8_t(i * 7 + i / 300));
  file[0x161F] = 0x11;
  return file;
}

// The hybrid module's image: erased but for 256 blocks from its first
// offset, so the run skips the empty pages.
QByteArray hybridModuleImage() {
  QByteArray file(0x80000, char(0xFF));
  for (int i = 0x5000; i < 0x9000; ++i) file[i] = char(uint8_t(i * 5 + i / 251));
  return file;
}

// The compact controller's image for its boot loader: 288 blocks (the
// STM32 compact's: 289).
QByteArray compactImage() {
  QByteArray file(18432, 0);
  for (int i = 0; i < file.size(); ++i) file[i] = char(uint8_t(i % 64 + (i / 64) * 7));
  return file;
}
QByteArray compactTextImage() { return compactImage().left(8192); }
QByteArray hybridImage() { return compactImage() + compactImage().left(14336); }
QByteArray hybridLoader() { return compactImage().left(6144).mid(64) + QByteArray(64, char(0x5A)); }
QByteArray stm32CompactImage() {
  QByteArray file(18496, 0);
  for (int i = 0; i < file.size(); ++i) file[i] = char(uint8_t(i % 64 + (i / 64) * 7));
  return file;
}

// The hybrid module: head CPU and service module, machine type 50.
void hybridModule(sim::ClassicController& c) { c.setBusConfiguration(2, {{0x0F, 0x21}, {0x08, 0x22}}, 50, 0x00); }
// The hybrid controller at node 128, with its boot loader.
void hybridNode(sim::ClassicController& c) {
  c.setNodeTable({{128, 2, 0, 0x13}});
  c.setMemory(128, 49, {0x31, 0x00});
  c.setNodeStatus(0x00, 0x00);
  c.setBootLoader(3, 2);
}
// The compact machine of the second model at node 1, with its boot loader.
void compactNode(sim::ClassicController& c) {
  c.setNodeTable({{1, 10, 1, 0x35}}, 0, 0x35);
  c.setNodeStatus(0x00, 0x00);
  c.setBootLoader(3, 2);
}

// The machines of the table below, in its order.
enum FirmwareMachineIndex { kHeadCpu, kHybridModule, kCompact, kStm32Compact, kCompactTexts, kHybrid, kHybridTexts };

// A machine whose download window (with a file list) its tile opens.
struct FirmwareMachine {
  svc::WindowId window;
  int family;              // picked on the selector; 0: the classic line
  int machineType;
  void (*configure)(sim::ClassicController&);
  QString folder;          // below MachineDataPath, Windows form
  const char* fileName;
  QByteArray (*image)();
  qint64 firstOffset;      // of the bytes that arrive
  int blocks;              // data blocks that arrive
  int base;                // block number on the wire of the first block
  uint8_t job;             // of the blocks; 212: through the boot loader
  bool stm32Compact = false;  // the compact node taken for the STM32 compact
  // The tile that opens the window and what its blocks carry.
  int tile = 7;
  svc::Transfer transfer = svc::Transfer::Firmware;
  // The secondary boot loader that goes first (the hybrid controller's);
  // such a download also ends with the end-of-download job when it is whole.
  QByteArray (*loader)() = nullptr;
};

const FirmwareMachine& firmwareMachine(int i) {
  static const FirmwareMachine table[] = {
      {svc::WindowId::frmSoftwareUpdate, 0, 0, nullptr, softwareUpdateEntry(0).machineFolder + "firmware\\", "kopf.pic",
       headCpuImage, 0x1600, kHeadCpuBlocks, 0, 210},
      {svc::WindowId::M_Hybridmodul_SoftwareUpdate, 0, 50, hybridModule,
       QStringLiteral("hybridmodul\\Hybridmaschine_1\\firmware\\"), "kopf.pic", hybridModuleImage, 0x5000, 256,
       320, 210},
      {svc::WindowId::kompaktSoftwareDownload, 2, 21, compactNode, QStringLiteral("kompakt\\qv14_12\\firmware\\"),
       "FW_QV14.HEX", compactImage, 0, 288, 1024, 212},
      {svc::WindowId::STM32_Kompakt_SoftwareUpdate, 2, 21, compactNode, QStringLiteral("Kompakt_STM32\\q14_08s\\firmware\\"),
       "a.pic", stm32CompactImage, 0, 289, 1024, 212, true},
      {svc::WindowId::kompaktTextDownload, 2, 21, compactNode, QStringLiteral("kompakt\\qv14_12\\texte\\"), "TEXT.HEX",
       compactTextImage, 0, 128, 20480, 212, false, 6, svc::Transfer::Texts},
      {svc::WindowId::hybridsoftwaredownload, 1, 12, hybridNode, QStringLiteral("hybrid\\tx29_17TBpadv\\firmware\\"), "FW.HEX",
       hybridImage, 0, 512, 1024, 212, false, 7, svc::Transfer::Firmware, hybridLoader},
      {svc::WindowId::hybridtextdownload, 1, 12, hybridNode, QStringLiteral("hybrid\\tx29_17TBpadv\\texte\\"), "TEXT.HEX",
       hybridImage, 0, 512, 20480, 212, false, 6, svc::Transfer::Texts, hybridLoader},
  };
  return table[i];
}

class FirmwareFaultRoad : public MainWindowOnLine {
 protected:
  void SetUp() override {
    MainWindowOnLine::SetUp();
    registerBootDownloadWindows();
    registerMervoDownloadWindows();
  }
  const FirmwareMachine& machine() const { return firmwareMachine(GetParam().machine); }
  int machineType() const override { return machine().machineType; }
  int family() const override { return machine().family; }
  void afterConnect() override {
    if (!machine().stm32Compact) return;
    // The STM32 compact controller answers the compact path at node 1; its
    // own connect (auto-addressing) is not simulated.
    engine::MachineState& s = svc::machineState();
    s.ControllerFamily = 6;
    s.MachineType = 40;
    s.MachineName = QStringLiteral("QV14/08S");
    s.CompactIsStm32Kompakt = true;
  }
  void configure(sim::ClassicController& c) override {
    if (machine().configure) machine().configure(c);
  }
  int blocksArrived() const {
    const auto all = line_->ctl.requests();
    const uint8_t job = machine().job;
    return int(std::count_if(all.begin(), all.end(), [job](const sim::Request& q) { return q.command() == job; }));
  }

  // The controls every firmware window has, by their names.
  struct Controls {
    QWidget* w;
    QComboBox* Maschinentyp() const { return w->findChild<QComboBox*>(QStringLiteral("Maschinentyp")); }
    QListWidget* UpdateFile() const { return w->findChild<QListWidget*>(QStringLiteral("UpdateFile")); }
    QTextEdit* Outputwindow() const { return w->findChild<QTextEdit*>(QStringLiteral("Outputwindow")); }
    QPushButton* button(const char* name) const { return w->findChild<QPushButton*>(QString::fromLatin1(name)); }
    bool isVisible() const { return w->isVisible(); }
    void close() const { w->close(); }
  };
  std::optional<Controls> firmwareWindow() const {
    QWidget* w = svc::WindowRegistry::instance().existing(machine().window);
    if (!w) return std::nullopt;
    return Controls{w};
  }

  void act() override {
    if (answerQuestion()) return;
    const std::optional<Controls> w = firmwareWindow();
    if (!w || !w->isVisible()) return;
    if (phase_ == Phase::Choose) {
      // Nothing may be greyed: the machine list, the file list, then Start.
      greyed_ |= !w->Maschinentyp()->isEnabled() || !w->UpdateFile()->isEnabled() || w->UpdateFile()->count() != 1;
      w->UpdateFile()->setCurrentRow(0);
      phase_ = testsupport::pressStartOrClose(w->w, w->button("start"), greyed_) ? Phase::Running : Phase::GaveUp;
      return;
    }
    if (phase_ == Phase::Running && !faultDone_ && attempt_ == 1 && blocksArrived() >= kFaultBlock) {
      faultDone_ = true;
      if (!hangUpOrClose(w->w) && (GetParam().fault == Fault::Abbruch || GetParam().fault == Fault::AbbruchRefused))
        QTimer::singleShot(0, w->button("Abbruch"), &QPushButton::click);
      return;
    }
    if (phase_ == Phase::Running && w->button("Fertig")->isEnabled()) {
      phase_ = Phase::Done;
      QTimer::singleShot(0, w->button("Fertig"), &QPushButton::click);
      return;
    }
    // After an Abbruch the window stays with its end texts; the user closes it.
    // So it does after the boot loader's third refusal in a row.
    const bool staysAfterFault =
        !loses(GetParam().fault) || (machine().job == 212 && GetParam().fault == Fault::Refused);
    if (phase_ == Phase::Running && faultDone_ && attempt_ == 1 && staysAfterFault && blocksArrived() >= kFaultBlock &&
        GetParam().fault != Fault::AbbruchRefused && svc::state().RunningTransfer == svc::Transfer::None &&
        w->button("Abbruch")->isEnabled() && !aborted_) {
      aborted_ = true;
      log_ = w->Outputwindow()->toPlainText();
      endPanel2_ = w->w->findChild<QLabel*>(QStringLiteral("Spalte2"))->text();
      grab(svc::windowName(machine().window) + QStringLiteral("_end_") + QString::fromLatin1(GetParam().name), w->w);
      QTimer::singleShot(0, w->button("Abbruch"), &QPushButton::click);
    }
  }

  // The machine's image in its folder, with the secondary boot loader it needs.
  void placeFiles() {
    const FirmwareMachine& m = machine();
    const QString local = svc::localPath(svc::state().paths.machineDataPath + m.folder);
    ASSERT_TRUE(QDir().mkpath(local));
    if (m.loader) {
      QFile f(svc::localPath(svc::state().paths.machineDataPath + QStringLiteral("hybrid\\bootloader_II.hex")));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(m.loader());
    }
    QFile f(local + QLatin1Char('/') + QString::fromLatin1(m.fileName));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(m.image());
  }

  // The last run brought the whole image and closed it.
  void expectRepeatWhole(const QByteArray& file) const {
    const FirmwareMachine& m = machine();
    if (m.job == 212) {
      // The repeat is the boot loader's last phase (a secondary loader went in its own).
      const size_t phase = line_->ctl.bootPhases() - 1;
      const auto image = line_->ctl.bootImage(phase);
      EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(image.data()), int(image.size())),
                file.mid(m.firstOffset, m.blocks * 64));
      EXPECT_TRUE(line_->ctl.bootPhaseClosed(phase));
    } else {
      const auto image = line_->ctl.image(210);
      EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(image.data()), int(image.size())),
                file.mid(m.firstOffset, m.blocks * 64));
      EXPECT_TRUE(line_->ctl.imageClosed(210));
    }
  }

  // One run of the firmware tile: returns when the window is gone.
  void runFirmwareTile(int attempt) {
    attempt_ = attempt;
    phase_ = Phase::Choose;
    window().Imagetool_Click(machine().tile);
  }

  enum class Phase { Choose, Running, Done, GaveUp };
  Phase phase_ = Phase::Done;
  int attempt_ = 0;
  bool aborted_ = false;
  bool greyed_ = false;
  QString log_;
  QString endPanel2_;
};

// Every fault, on machine `machine` of the table.
std::vector<Row> everyFault(int machine) {
  return {Row{"HangUp", Fault::HangUp, machine},       Row{"Silent", Fault::Silent, machine},
          Row{"Refused", Fault::Refused, machine},     Row{"Abbruch", Fault::Abbruch, machine},
          Row{"AbbruchRefused", Fault::AbbruchRefused, machine}, Row{"CloseWindow", Fault::Close, machine}};
}

TEST_P(FirmwareFaultRoad, MessageStaysMainWindowUsableAndTheRepeatArrivesWhole) {
  const Row& row = GetParam();
  const FirmwareMachine& m = machine();
  placeFiles();
  if (HasFatalFailure()) return;
  const QByteArray file = m.image();
  engine::MachineState& st = svc::machineState();
  goOnline();
  if (HasFatalFailure()) return;
  // The controller's own faults are armed before the start.
  if (row.fault == Fault::Silent) line_->ctl.silenceFromBlock(m.base + kFaultBlock);
  if (row.fault == Fault::Refused) {
    const int n = m.base + kFaultBlock;
    line_->ctl.queueBlockFault(n, sim::Fault::Refused);
    // The boot loader steps back over a refused block: only three refusals
    // in a row (each block's repeat) end the download; the STM32 compact's
    // patient rule gives up after fifty in one run.
    if (m.stm32Compact) {
      line_->ctl.queueBlockFault(n, sim::Fault::Refused, 50);
    } else if (m.job == 212) {
      line_->ctl.queueBlockFault(n - 1, sim::Fault::Refused, 1, 2);
      line_->ctl.queueBlockFault(n - 2, sim::Fault::Refused, 1, 2);
    }
  }
  faultDone_ = row.fault == Fault::Silent || row.fault == Fault::Refused;

  runFirmwareTile(1);
  EXPECT_TRUE(faultDone_);
  EXPECT_FALSE(greyed_);
  EXPECT_EQ(svc::state().RunningTransfer, svc::Transfer::None);
  const QString interrupted = svc::transferInterruptedText(m.transfer);
  grab(svc::windowName(m.window) + QString::fromLatin1(row.name));

  // The boot loader's download ends with job 254 at the next pace, after the
  // window has gone: the program idles once it is out.
  if (m.job == 212)
    (void)svc::waitUntil([this] {
      const engine::RequestInterface& r = window().commEngine().req();
      return r.JobCode == 0 && !r.TelegramSent;
    }, {std::chrono::seconds(5), std::chrono::milliseconds(5), nullptr, {}});
  const bool bootRefused = m.job == 212 && row.fault == Fault::Refused;
  if (bootRefused) {
    // The third refusal in a row ends the download and disconnects: the
    // window names it in its end texts and stays until the user closes it.
    EXPECT_TRUE(messages().isEmpty()) << messages().join('|').toStdString();
    EXPECT_TRUE(log_.endsWith(interrupted)) << log_.toStdString();
    if (!m.stm32Compact) EXPECT_EQ(endPanel2_, svc::languageTable().text(7, 37) + QStringLiteral("  3"));
  }
  if (loses(row.fault)) {
    // The loss is named, with the broken download, and the user answered it.
    if (!bootRefused) {
      ASSERT_EQ(messages().size(), 1);
      EXPECT_EQ(messages().front(), svc::languageTable().text(1, 37) + QStringLiteral("\n") + interrupted);
    }
    expectOfflineWithCentre();
    // The controller waits in update mode with a partial image.
    // (The boot loader keeps its own mode, on the node.)
    const bool updateMode = m.job != 212;
    if (row.fault == Fault::HangUp) newLine(updateMode);
    else if (row.fault == Fault::Silent) line_->ctl.returnToLine(updateMode);
    goOnline();
    if (HasFatalFailure()) return;
  } else {
    EXPECT_TRUE(messages().isEmpty()) << messages().join('|').toStdString();
    if (m.job == 212 && (row.fault != Fault::AbbruchRefused || m.loader)) {
      // The boot loader's stopped download (the hybrid's also a whole one)
      // ends with job 254, whose answer runs the connect toggle: the port
      // open, it ends the connection.
      expectOfflineWithCentre();
      goOnline();
      if (HasFatalFailure()) return;
    } else {
      EXPECT_EQ(st.Online, 1) << "an Abbruch or a closed window keeps the connection";
      EXPECT_TRUE(window().Frame_on_offline()->isVisible());
    }
    if (row.fault == Fault::Abbruch || row.fault == Fault::AbbruchRefused) {
      ASSERT_EQ(questions_.size(), 1) << "asked once before the flash is stopped";
      EXPECT_EQ(questions_.front(), svc::transferAbortQuestion(m.transfer));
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
  expectRepeatWhole(file);
  EXPECT_TRUE(messages().isEmpty());
  grab(svc::windowName(m.window) + QStringLiteral("_repeated_") + QString::fromLatin1(row.name));

  expectIdle();
}

INSTANTIATE_TEST_SUITE_P(HeadCpu, FirmwareFaultRoad, ::testing::ValuesIn(everyFault(kHeadCpu)), rowName);

// The hybrid module's firmware window, on the classic line with machine type 50.
INSTANTIATE_TEST_SUITE_P(HybridModule, FirmwareFaultRoad, ::testing::ValuesIn(everyFault(kHybridModule)), rowName);

// The compact machine's firmware window, through its boot loader on node 1.
INSTANTIATE_TEST_SUITE_P(Compact, FirmwareFaultRoad, ::testing::ValuesIn(everyFault(kCompact)), rowName);

// The compact machine's display-text window: the same boot loader, from block 20480.
INSTANTIATE_TEST_SUITE_P(CompactTexts, FirmwareFaultRoad, ::testing::ValuesIn(everyFault(kCompactTexts)), rowName);

// The hybrid machine's firmware window: its secondary boot loader first, at node 128.
INSTANTIATE_TEST_SUITE_P(Hybrid, FirmwareFaultRoad, ::testing::ValuesIn(everyFault(kHybrid)), rowName);

// The hybrid machine's display-text window: its loader, then the texts from block 20480.
INSTANTIATE_TEST_SUITE_P(HybridTexts, FirmwareFaultRoad, ::testing::ValuesIn(everyFault(kHybridTexts)), rowName);

// The STM32 compact machine's firmware window, through the boot loader of node 1.
INSTANTIATE_TEST_SUITE_P(Stm32Compact, FirmwareFaultRoad, ::testing::ValuesIn(everyFault(kStm32Compact)), rowName);

// The boot loader's download that Abbruch or the closing of its window
// stopped leaves its end-of-download job (254) for the engine's next pace.
// The user closes the window and starts the same download again at once: the
// controller gets the 254 before anything of the new run. Its answer ends
// the connection, so the new start ends with the abort texts and the main
// window offline; online again, the download arrives whole.
class BootRestartAtOnce : public FirmwareFaultRoad {
 protected:
  void act() override {
    const std::optional<Controls> w = firmwareWindow();
    if (attempt_ == 2 && phase_ == Phase::Running && w && w->isVisible() && w->button("Abbruch")->isEnabled() &&
        w->Outputwindow()->toPlainText().endsWith(svc::languageTable().text(7, 9))) {
      secondLog_ = w->Outputwindow()->toPlainText();
      phase_ = Phase::Done;
      QTimer::singleShot(0, w->button("Abbruch"), &QPushButton::click);
      return;
    }
    FirmwareFaultRoad::act();
  }
  QString secondLog_;
};

TEST_P(BootRestartAtOnce, TheEndOfTheStoppedDownloadReachesTheControllerFirst) {
  const FirmwareMachine& m = machine();
  placeFiles();
  if (HasFatalFailure()) return;
  goOnline();
  if (HasFatalFailure()) return;
  runFirmwareTile(1);
  EXPECT_TRUE(faultDone_);
  const engine::RequestInterface& r = window().commEngine().req();
  ASSERT_TRUE(engine::jobPending(r, engine::Job::EndOfDownload)) << "the user is back before the next pace";
  const size_t from = line_->ctl.requests().size();

  faultDone_ = true;
  runFirmwareTile(2);
  const auto all = line_->ctl.requests();
  const auto command = [&](uint8_t c) {
    return std::find_if(all.begin() + long(from), all.end(), [c](const sim::Request& q) { return q.command() == c; });
  };
  ASSERT_NE(command(254), all.end()) << "the controller never got the end of the stopped download";
  EXPECT_LT(command(254) - all.begin(), command(3) - all.begin()) << "the new run's status query went first";
  EXPECT_EQ(phase_, Phase::Done);
  EXPECT_TRUE(secondLog_.endsWith(svc::languageTable().text(7, 9))) << secondLog_.toStdString();
  EXPECT_TRUE(messages().isEmpty()) << messages().join('|').toStdString();
  expectOfflineWithCentre();

  goOnline();
  if (HasFatalFailure()) return;
  clearOpened();
  runFirmwareTile(3);
  EXPECT_FALSE(greyed_);
  EXPECT_EQ(phase_, Phase::Done);
  expectRepeatWhole(m.image());
  EXPECT_TRUE(messages().isEmpty()) << messages().join('|').toStdString();
  expectIdle();
}

INSTANTIATE_TEST_SUITE_P(BootLoader, BootRestartAtOnce,
                         ::testing::Values(Row{"CompactAbbruch", Fault::Abbruch, kCompact},
                                           Row{"CompactCloseWindow", Fault::Close, kCompact},
                                           Row{"CompactTextsAbbruch", Fault::Abbruch, kCompactTexts},
                                           Row{"HybridAbbruch", Fault::Abbruch, kHybrid},
                                           Row{"HybridTextsAbbruch", Fault::Abbruch, kHybridTexts},
                                           Row{"Stm32CompactAbbruch", Fault::Abbruch, kStm32Compact}),
                         rowName);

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
        svc::WindowRegistry::instance().window(svc::WindowId::frmServicemodulUpdate));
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
      EXPECT_EQ(questions_.front(), svc::transferAbortQuestion(svc::Transfer::ServiceModuleFirmware));
      // It is the service module that is left without a whole image.
      EXPECT_TRUE(questions_.front().contains(QStringLiteral("Firmware des Servicemoduls")))
          << questions_.front().toStdString();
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
    setUpMachine(*line_);
  }
  // Head CPU and two bus modules; the clean module's block at its address 0.
  static void setUpMachine(Line& l) {
    l.ctl.setBusConfiguration(3, {{0x0F, 0x21}, {0x02, 0x10}, {0x06, 0x10}}, 0, 0);
    setMachineBlock(l);
  }
  // After a hang-up the machine is reached on a new line, as it was.
  void lineAfter(Fault f) {
    if (f != Fault::HangUp) return;
    line_ = std::make_unique<Line>(false);
    setUpMachine(*line_);
  }
  static void setMachineBlock(Line& l) {
    std::vector<uint8_t> block(32);
    for (int i = 0; i < 32; ++i) block[size_t(i)] = uint8_t(20 + i);
    block.push_back(parameters::crcParameter(block, 32));
    l.ctl.setMemory(2, 0, block);
  }
  virtual parameters::ParameterEditorWindow* editor() const {
    return parameters::moduleEditor(parameters::EditorKind::Classic).existingWindow();
  }
  parameters::ModuleSelectionWindow* selection() const {
    return qobject_cast<parameters::ModuleSelectionWindow*>(
        svc::WindowRegistry::instance().window(svc::WindowId::frmparameter_auswahl));
  }
  // Opens the editor on the clean module through the tile; its read starts
  // once the editor has shown. openAndRead waits for the read.
  bool openEditor() {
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
    return true;
  }
  bool openAndRead() {
    if (!openEditor()) return false;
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
                                     [this](const sim::Request& q) { return q.command() == faultCommand_; });
    if (!writing) return;
    armed_ = false;
    if (!hangUpOrClose(e) && GetParam().fault == Fault::Abbruch)
      QTimer::singleShot(0, e->button(parameters::kAbbruch), &QPushButton::click);
  }
  bool armed_ = false;
  size_t writesFrom_ = 0;
  // The telegram whose arrival the user's fault follows: the write.
  uint8_t faultCommand_ = 13;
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
  // Unanswered once: the user's Abbruch meets the write while it waits.
  if (row.fault == Fault::Abbruch) line_->ctl.queueFault(sim::Fault::Silence, 1, 13);
  writesFrom_ = line_->ctl.requests().size();
  armed_ = true;
  write(99);
  grab(QStringLiteral("Editor") + QString::fromLatin1(row.name));

  if (loses(row.fault)) {
    ASSERT_EQ(messages().size(), 1) << messages().join('|').toStdString();
    EXPECT_EQ(messages().back(), svc::languageTable().text(1, 37));
    EXPECT_FALSE(editor() && editor()->isVisible());
    expectOfflineWithCentre();
    lineAfter(row.fault);
    goOnline();
    if (HasFatalFailure()) return;
    clearOpened();
    ASSERT_TRUE(openAndRead());
  } else if (row.fault == Fault::Abbruch) {
    // The write stops where it stood; the editor stays, idle and usable.
    EXPECT_EQ(st.Online, 1);
    EXPECT_TRUE(messages().isEmpty()) << messages().join('|').toStdString();
    ASSERT_TRUE(editor() && editor()->isVisible());
    EXPECT_FALSE(editor()->grid().Busy);
    for (int b = 0; b < parameters::kButtonCount; ++b) EXPECT_TRUE(editor()->button(b)->isEnabled()) << b;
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
    QWidget* w = svc::WindowRegistry::instance().window(svc::WindowId::frmSoftwareUpdate);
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
                         rowName);

// Every fault an editor's work meets: the read's rows and the write's.
const Row kEditorRows[] = {{"HangUp", Fault::HangUp},   {"Silent", Fault::Silent},      {"Refused", Fault::Refused},
                           {"Abbruch", Fault::Abbruch}, {"CloseWindow", Fault::Close}};

INSTANTIATE_TEST_SUITE_P(ClassicModule, EditorFaultRoad, ::testing::ValuesIn(kEditorRows), rowName);

// The same editor when the fault meets the read of its opening: a loss
// closes the editor and stays named until it is confirmed, with the main
// window offline and whole; Abbruch stops the read and leaves the editor idle
// with every button free; closing the editor gives the centre back. Then the
// same read brings the machine's block, without a restart.
class EditorReadFaultRoad : public EditorFaultRoad {};

TEST_P(EditorReadFaultRoad, ReadFaultLeavesTheMainWindowUsableAndTheReadRepeats) {
  const Row& row = GetParam();
  engine::MachineState& st = svc::machineState();
  goOnline();
  if (HasFatalFailure()) return;
  // The block's read (job 7) goes unanswered: twice for a silent controller,
  // once otherwise, so the user's hand meets the read while it waits.
  faultCommand_ = 7;
  line_->ctl.queueFault(sim::Fault::Silence, row.fault == Fault::Silent ? 2 : 1, 7);
  if (row.fault == Fault::Refused) line_->ctl.queueFault(sim::Fault::Refused, 1, 8);
  writesFrom_ = line_->ctl.requests().size();
  armed_ = true;
  ASSERT_TRUE(openEditor());
  const svc::WaitOptions bound{std::chrono::seconds(30), std::chrono::milliseconds(5), nullptr, {}};
  if (loses(row.fault)) {
    ASSERT_EQ(svc::waitUntil([] { return svc::machineState().Online == 0 && svc::activeWaits() <= 1; }, bound),
              svc::WaitResult::Done);
    ASSERT_EQ(svc::waitUntil([this] { return !messages().isEmpty() && !(svc::messageWindow() && svc::messageWindow()->isVisible()); }, bound),
              svc::WaitResult::Done);
  } else {
    // The read has met the hand (armed_ cleared at its telegram) and ended.
    ASSERT_EQ(svc::waitUntil([this] { return !armed_ && editor() && !editor()->grid().Busy; }, bound),
              svc::WaitResult::Done);
  }
  grab(QStringLiteral("EditorRead") + QString::fromLatin1(row.name));
  // The opening's notice of the standard values comes first, the loss's message last.
  const QString lost = svc::languageTable().text(1, 37);
  if (loses(row.fault)) {
    EXPECT_EQ(messages().count(lost), 1) << messages().join('|').toStdString();
    EXPECT_EQ(messages().back(), lost);
    EXPECT_FALSE(editor() && editor()->isVisible());
    expectOfflineWithCentre();
    lineAfter(row.fault);
    goOnline();
    if (HasFatalFailure()) return;
  } else {
    EXPECT_EQ(st.Online, 1) << "leaving the read keeps the connection";
    EXPECT_FALSE(messages().contains(lost)) << messages().join('|').toStdString();
    if (row.fault == Fault::Abbruch) {
      ASSERT_TRUE(editor()->isVisible());
      for (int b = 0; b < parameters::kButtonCount; ++b) EXPECT_TRUE(editor()->button(b)->isEnabled()) << b;
      editor()->close();
    }
    EXPECT_FALSE(editor()->isVisible());
    EXPECT_TRUE(window().Frame_on_offline()->isVisible()) << "the centre is back";
  }
  if (selection()) selection()->close();
  clearOpened();
  ASSERT_TRUE(openAndRead()) << "the read repeats";
  EXPECT_EQ(parameters::parameterData().ParameterImage.at(2, 4), 24);
  EXPECT_FALSE(messages().contains(lost)) << messages().join('|').toStdString();
  editor()->close();
  if (selection()) selection()->close();
  expectIdle();
}

INSTANTIATE_TEST_SUITE_P(ClassicModule, EditorReadFaultRoad, ::testing::ValuesIn(kEditorRows), rowName);

}  // namespace

namespace {

// A controller's editor on its family path: the main window connects the
// simulated controller, the editor opens and reads the controller's block;
// one value is changed and written. The device hangs up during the write, or
// the user presses Abbruch: the loss is named and the main window offline
// with its centre, or the editor stays idle, online. Then the same write
// reaches the controller. Each editor's fixture says how its user goes.
class ControllerEditorFaultRoad : public EditorFaultRoad {
 protected:
  void SetUp() override {
    EditorFaultRoad::SetUp();
    if (HasFatalFailure()) return;
    parameters::registerControllerEditorWindows();
  }
  virtual void goOnlineController() = 0;
  // The editor opened the user's way, its opening's read done.
  virtual bool openAndReadController() = 0;
  // The changed value written: the first time, or again.
  virtual void writeValue(bool again) = 0;
  // A new line with the machine, as after a hang-up.
  virtual void lineAgain() = 0;
  // The repeated write's bytes in the controller.
  virtual void expectRepeatArrived() = 0;

  void writeFaultRoad(const QString& label) {
    const Row& row = GetParam();
    goOnlineController();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(openAndReadController());
    clearOpened();
    // Unanswered once: the user's hand meets the write while it waits.
    line_->ctl.queueFault(sim::Fault::Silence, 1, faultCommand_);
    writesFrom_ = line_->ctl.requests().size();
    armed_ = true;
    writeValue(false);
    EXPECT_FALSE(armed_) << "the fault met the write";
    grab(label + QString::fromLatin1(row.name));
    const QString lost = svc::languageTable().text(1, 37);
    if (loses(row.fault)) {
      ASSERT_EQ(svc::waitUntil([] { return svc::machineState().Online == 0 && svc::activeWaits() <= 1; },
                               {std::chrono::seconds(30), std::chrono::milliseconds(5), nullptr, {}}),
                svc::WaitResult::Done);
      EXPECT_EQ(messages().count(lost), 1) << messages().join('|').toStdString();
      EXPECT_FALSE(editor() && editor()->isVisible());
      expectOfflineWithCentre();
      lineAgain();
      goOnlineController();
      if (HasFatalFailure()) return;
      clearOpened();
      ASSERT_TRUE(openAndReadController());
    } else {
      EXPECT_EQ(svc::machineState().Online, 1);
      EXPECT_FALSE(messages().contains(lost)) << messages().join('|').toStdString();
      ASSERT_TRUE(editor() && editor()->isVisible());
      EXPECT_FALSE(editor()->grid().Busy);
      for (int b = 0; b < parameters::kButtonCount; ++b) EXPECT_TRUE(editor()->button(b)->isEnabled()) << b;
    }
    clearOpened();
    writeValue(true);
    EXPECT_EQ(editor()->Statuszeile()->text(), svc::languageTable().text(6, 21));
    expectRepeatArrived();
    EXPECT_FALSE(messages().contains(lost)) << messages().join('|').toStdString();
    editor()->close();
    EXPECT_TRUE(window().Frame_on_offline()->isVisible());
    expectIdle();
  }
  bool editorReadDone() {
    return svc::waitUntil([this] {
             return editor() && editor()->isVisible() && !editor()->grid().Busy &&
                    editor()->Statuszeile()->text() == svc::languageTable().text(6, 18);
           }, {std::chrono::seconds(60), std::chrono::milliseconds(5), nullptr, {}}) == svc::WaitResult::Done;
  }
};

// The hybrid controller's editor: node 128, software byte 19, opened from
// the menu; it reads the controller's words and one word is written.
class HybridEditorFaultRoad : public ControllerEditorFaultRoad {
 protected:
  void SetUp() override {
    ControllerEditorFaultRoad::SetUp();
    if (HasFatalFailure()) return;
    // The editor keeps the controller's standard block in the machine's folder.
    ASSERT_TRUE(QDir().mkpath(root_ + QStringLiteral("/maschinendaten/hybrid/q29t/modulparameter")));
    setUpHybrid(*line_);
    faultCommand_ = 27;
  }
  static void setUpHybrid(Line& l) {
    l.ctl.setNodeTable({{128, 2, 0, 19}});
    l.ctl.setMemory(128, 49, {0x20, 0x00});
    std::vector<uint8_t> words(156, 0);
    words[60] = 480 & 0xFF;
    words[61] = 480 >> 8;
    l.ctl.setMemory(128, 16, words);
  }
  parameters::ParameterEditorWindow* editor() const override {
    return parameters::controllerEditor(parameters::EditorKind::HybridController).existingWindow();
  }
  void goOnlineController() override {
    for (int position = 0; window().VScroll() && position <= window().VScroll()->maximum(); ++position)
      if (machines::familyOfSelectorPosition(position) == engine::Family::Hybrid) window().VScroll()->setValue(position);
    engine::setFamily(svc::machineState(), engine::Family::Hybrid);
    window().DisplayComputer_Click();
    ASSERT_EQ(svc::waitUntil([] { return svc::machineState().Online == 1; },
                             {std::chrono::seconds(30), std::chrono::milliseconds(5), nullptr, {}}),
              svc::WaitResult::Done);
    ASSERT_EQ(svc::machineState().ControllerFamily, 1);
  }
  bool openAndReadController() override {
    window().menuClick(QStringLiteral("mnuhybridmodparameter"));
    return editorReadDone();
  }
  void writeValue(bool again) override {
    parameters::parameterData().ParameterWords[5] = again ? 0x0304 : 0x0102;
    editor()->button(parameters::kWriteMaschine)->click();
  }
  void lineAgain() override {
    line_ = std::make_unique<Line>(false);
    setUpHybrid(*line_);
  }
  void expectRepeatArrived() override {
    EXPECT_EQ(line_->ctl.memory(128, 26, 2), (std::vector<uint8_t>{0x04, 0x03}));
  }
};

TEST_P(HybridEditorFaultRoad, WriteFaultLeavesTheMainWindowUsableAndTheWriteRepeats) {
  writeFaultRoad(QStringLiteral("HybridEditor"));
}

INSTANTIATE_TEST_SUITE_P(Hybrid, HybridEditorFaultRoad,
                         ::testing::Values(Row{"HangUp", Fault::HangUp}, Row{"Abbruch", Fault::Abbruch}), rowName);

// The compact controller's editor: node 1, machine type 21, opened by the
// parameter tile; it reads the controller's 85 bytes and checks the block's
// checksum at index 42, and one byte is written. Read back after the
// repeat, the block and the checksum the controller keeps agree.
class CompactEditorFaultRoad : public ControllerEditorFaultRoad {
 protected:
  void SetUp() override {
    ControllerEditorFaultRoad::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(QDir().mkpath(root_ + QStringLiteral("/maschinendaten/kompakt/qv14_12/modulparameter")));
    lineAgain();
  }
  static void setUpCompact(sim::ClassicController& c) {
    c.setNodeTable({{1, 10, 1, 0x35}}, 0, 0x35);
    c.setNodeStatus(0x00, 0x00);
    std::vector<uint8_t> block(85);
    for (int i = 0; i < 85; ++i) block[size_t(i)] = uint8_t(10 + i);
    block[42] = parameters::crcParameter(block, 42);
    c.setMemory(1, 16, block);
    c.keepBlockChecksum(1, 16, 42);
  }
  int family() const override { return 2; }
  int machineType() const override { return 21; }
  parameters::ParameterEditorWindow* editor() const override {
    return parameters::controllerEditor(parameters::EditorKind::Compact).existingWindow();
  }
  void goOnlineController() override { goOnline(); }
  bool openAndReadController() override {
    window().Imagetool_Click(4);
    return editorReadDone();
  }
  void writeValue(bool again) override {
    parameters::parameterData().ParameterBytes[5] = again ? 0x66 : 0x55;
    editor()->button(parameters::kWriteMaschine)->click();
  }
  void lineAgain() override { line_ = std::make_unique<Line>(false, setUpCompact); }
  void expectRepeatArrived() override {
    EXPECT_EQ(line_->ctl.memory(1, 21, 1), (std::vector<uint8_t>{0x66}));
    editor()->button(parameters::kReadMaschine)->click();
    EXPECT_EQ(editor()->Statuszeile()->text(), svc::languageTable().text(6, 18));
    EXPECT_EQ(parameters::parameterData().ParameterBytes[5], 0x66);
    EXPECT_FALSE(messages().contains(svc::languageTable().text(6, 17))) << messages().join('|').toStdString();
  }
};

TEST_P(CompactEditorFaultRoad, WriteFaultLeavesTheMainWindowUsableAndTheWriteRepeats) {
  writeFaultRoad(QStringLiteral("CompactEditor"));
}

INSTANTIATE_TEST_SUITE_P(Compact, CompactEditorFaultRoad,
                         ::testing::Values(Row{"HangUp", Fault::HangUp}, Row{"Abbruch", Fault::Abbruch}), rowName);

}  // namespace
