#include "download/firmware/servicemodul_update.h"

#include <cstring>

#include "base/program_state.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"

namespace download {

namespace {

const char* const kServiceModuleFolder = "module\\servicemodul\\";

// The time a block's confirmation may take at most; the engine's watchdog
// ends every exchange long before.
constexpr auto kBlockGuard = std::chrono::minutes(2);

}  // namespace

bool serviceCanImageValid(ImageFile& image) {
  if (image.size() != kServiceCanImageSize) return false;
  const size_t n = std::strlen(kServiceCanMarker);
  uint8_t got[sizeof(kServiceCanMarker)] = {};
  return image.readRaw(kServiceCanMarkerOffset, got, qint64(n)) == qint64(n) && std::memcmp(got, kServiceCanMarker, n) == 0;
}

ServicemodulUpdate::ServicemodulUpdate(DownloadContext& context)
    : FileDownload(context, FrameConfig{QStringLiteral("frmServicemodulUpdate"), 95, QStringLiteral("*.pic"),
                                        svc::Transfer::ServiceModuleFirmware}) {}

bool ServicemodulUpdate::portOpen() const { return ctx_.comOpen && ctx_.comOpen(); }

void ServicemodulUpdate::openPortIfClosed() {
  if (!portOpen() && setComOpen) setComOpen(true);
}

// Opens the port when closed and, with it open, takes the program offline:
// the link starts again from a clean state.
void ServicemodulUpdate::resetLink() {
  openPortIfClosed();
  if (portOpen() && goOnline) goOnline();
}

void ServicemodulUpdate::layoutPass() {
  svc::ProgramState& p = *ctx_.program;
  p.MachineFolder = QString::fromLatin1(kServiceModuleFolder);
  p.WorkPath = graphicsFolder(QStringLiteral("Module\\"));
  picturePath = p.WorkPath + (TypServmodulCan ? QStringLiteral("servicemodul_150_CAN.jpg") : QStringLiteral("servicemodul_200.jpg"));
  maskPath = p.WorkPath + (TypServmodulCan ? QStringLiteral("servicemodul_150mask.jpg") : QStringLiteral("servicemodul_200Mask.jpg"));
  UpdateBootloader = true;
  TypServmodulNoCan = TypServmodulCan = false;
  hint = frame.text(19);
  machineLabel = QStringLiteral("\n") + (ctx_.text ? ctx_.text(2, 7) : QString());
  frame.fileListVisible = false;
  frame.outputVisible = true;
  notify();
}

void ServicemodulUpdate::prepare() {
  frame.prepareCommon();
  ctx_.req().CommError = 0;
  if (portOpen() && setComOpen) setComOpen(false);
  files.clear();
  fileIndex = -1;
  fileFolder.clear();
  machineLabelEnabled = true;
  notify();
}

void ServicemodulUpdate::clickKind(bool can, bool ticked) {
  frame.startEnabled = false;
  if (can)
    TypServmodulCan = ticked;
  else
    TypServmodulNoCan = ticked;
  if (ticked) {
    (can ? TypServmodulNoCan : TypServmodulCan) = false;
    svc::ProgramState& p = *ctx_.program;
    picturePath = p.WorkPath + (can ? QStringLiteral("servicemodul_150_CAN.jpg") : QStringLiteral("servicemodul_200.jpg"));
    maskPath = p.WorkPath + (can ? QStringLiteral("servicemodul_150mask.jpg") : QStringLiteral("servicemodul_200Mask.jpg"));
    listFiles(machineFirmwareFolder() + (can ? QStringLiteral("can\\") : QString()), frame.config().filePatterns);
    frame.fileListVisible = true;
    frame.fileListEnabled = true;
    hint = frame.text(20);
  } else {
    frame.fileListVisible = false;
    hint = frame.text(19);
  }
  notify();
}

QString ServicemodulUpdate::imagePath() const {
  if (!TypServmodulNoCan && !TypServmodulCan) return {};
  if (fileIndex < 0 || fileIndex >= files.size()) return {};
  return fileFolder + files[fileIndex];
}

bool ServicemodulUpdate::showMessage(const QString& t, uint32_t rgb) {
  frame.messageText = t;
  frame.messageRgb = rgb;
  frame.messageVisible = true;
  messageButtonVisible = true;
  WindowAcknowledged = false;
  notify();
  run_.answer([&] { return WindowAcknowledged; });
  frame.messageVisible = false;
  notify();
  return WindowAcknowledged;
}

// The too-small or unmarked image: text 22, acknowledged through this
// window's own flag; then only Abbruch leads on.
void ServicemodulUpdate::refuseImage() {
  dataFile().close();
  showMessage(frame.text(22));
  ctx_.setPacing(kNormalPacingMs);
  machineLabelEnabled = false;
  frame.startEnabled = false;
  frame.fileListEnabled = false;
  frame.fertigEnabled = false;
  notify();
}

void ServicemodulUpdate::acknowledge() {
  frame.messageText.clear();
  frame.messageVisible = false;
  WindowAcknowledged = true;
  notify();
}

void ServicemodulUpdate::waitSeconds(int seconds, int over, const QString& after, const std::function<bool()>& stop) {
  const uint32_t from = ctx_.engine->now();
  int shown = -1;
  // Only `stop` ends the pause early. The guard lies well beyond the wait: it
  // only catches a clock that stopped.
  run_.until(
      [&] { return (stop && stop()) || int((ctx_.engine->now() - from) / 1000) >= seconds; },
      {.abort = false, .commFailed = false, .closing = false},
      [&] {
        const int ticks = int((ctx_.engine->now() - from) / 1000);
        if (over <= 0 || ticks == shown) return;
        shown = ticks;
        frame.setPanel(2, QString());
        frame.showPercent(double(ticks) / over * 100.0, after);
      },
      std::chrono::seconds(seconds + 60));
}

void ServicemodulUpdate::ServicemodulUpdateMode_On() {
  engine::MachineState& s = ctx_.st();
  engine::ClearModeFlags(s);
  if (s.OfflineTestMode) {
    s.ServiceModuleUpdateMode = true;
    return;
  }
  openPortIfClosed();
  ctx_.engine->pacing().setEnabled(true);
  engine::startJob(ctx_.req(), WithBootloader ? engine::Job::ServiceModuleBootUpdateModeRequest
                                              : engine::Job::ServiceModuleUpdateModeRequest);
}

void ServicemodulUpdate::start() {
  engine::MachineState& s = ctx_.st();
  engine::RequestInterface& r = ctx_.req();
  frame.startEnabled = false;
  frame.fileListEnabled = false;
  notify();
  if (!TypServmodulNoCan && !TypServmodulCan) return;
  userAbort_ = false;
  // A lost connection earlier leaves CommFailed set, and with it set the
  // engine runs no failure handling: a drop during this update would go
  // unnoticed. Going offline clears the same state.
  r.CommFailed = 0;
  r.CommError = 0;
  r.FailureCount = 0;
  // The program stays offline, so no connect armed the lost-connection
  // message: a module that drops off in the middle would end the window
  // without a word. The update arms it for its own run and disarms it at
  // every end.
  r.LostMessagePending = true;

  ImageFile& image = dataFile();
  image.close();
  const QString path = imagePath();
  ctx_.program->FilePath = path;
  if (path.isEmpty() || image.open(svc::localPath(path), target(TargetKind::ServiceModuleBoot)) != ImageFile::OpenResult::Ok) {
    refuseImage();
    return;
  }
  if (image.size() == kServiceCanImageSize && !serviceCanImageValid(image)) {
    refuseImage();
    return;
  }
  image.close();
  WithBootloader = UpdateBootloader;

  if (!s.ServiceModuleUpdateMode) {
    s.ServiceModuleUpdateRunning = true;
    frame.showStep(27);
    ServicemodulUpdateMode_On();
    waitSeconds(4, 3, {}, [&] { return s.ServiceModuleUpdateMode || s.AbortDownload; });
    frame.ProgressBar = QString(50, QChar(127));
    frame.setPanel(3, frame.ProgressBar + QStringLiteral("   100 %  "));
    s.ServiceModuleUpdateRunning = false;
    // Abbruch during the wait ends the start: the user asked for no update.
    if (userAbort_) return;
    if (!s.ServiceModuleUpdateMode && WithBootloader) {
      // A module without the boot-loader mode: the application alone.
      WithBootloader = false;
      s.AbortDownload = false;
      resetLink();
      ServicemodulUpdateMode_On();
      run_.until([&] { return s.ServiceModuleUpdateMode; }, {}, {}, std::chrono::minutes(10));
    }
  }
  if (s.AbortDownload || !s.ServiceModuleUpdateMode) {
    engine::clearJob(r);
    r.LostMessagePending = false;
    resetLink();
    if (!userAbort_) frame.abortedEnd();
    return;
  }
  ctx_.setPacing(1000);
  SendFirmwareUpdateServicemodul();
}

void ServicemodulUpdate::SendFirmwareUpdateServicemodul() {
  engine::MachineState& s = ctx_.st();
  engine::RequestInterface& r = ctx_.req();
  frame.startEnabled = false;
  frame.fertigEnabled = false;
  machineLabelEnabled = false;
  frame.abbruchEnabled = true;
  frame.ProgressBar = QString(50, u' ');
  notify();
  ImageFile& image = dataFile();
  image.close();
  const QString path = imagePath();
  if (path.isEmpty()) return;
  if (image.open(svc::localPath(path), target(TargetKind::ServiceModuleBoot)) != ImageFile::OpenResult::Ok) {
    refuseImage();
    return;
  }
  if (image.size() == kServiceCanImageSize) {
    SendFirmwareUpdateServicemodulCan();
    image.close();
    return;
  }
  // A status poll the cycle queued cannot go out while offline: nothing is pending.
  run_.until([&] { return engine::idle(r) || (s.Online == 0 && engine::jobPending(r, engine::Job::StatusPoll)); },
             {.commFailed = false, .closing = false});
  if (s.Online == 0 && engine::jobPending(r, engine::Job::StatusPoll)) engine::clearJob(r);
  ctx_.setPacing(kBlockPacingMs);
  ctx_.engine->pacing().setEnabled(false);
  frame.appendLog(frame.text(32));
  if (!WithBootloader) {
    waitSeconds(2, 0);
  } else {
    frame.appendLog(frame.text(39));
    r.StatusPollOff = true;
    if (sendBlocks(0, 72, 0, true) != RunEnd::Finished) return endRun(false, false);
    frame.appendLog(frame.text(41));
    frame.showSending();
    frame.ProgressBar = QString(50, u' ');
    waitSeconds(6, 6, frame.text(8));
    WithBootloader = false;
    ServicemodulUpdateMode_On();
    // The module confirms its mode; Abbruch, a lost link or the closing of
    // all windows end the wait as well.
    run_.until([&] { return s.ServiceModuleUpdateMode; }, {}, {}, std::chrono::minutes(10));
    if (!s.ServiceModuleUpdateMode) {
      s.AbortDownload = true;
      return endRun(false, false);
    }
  }
  frame.appendLog(frame.text(40));
  r.StatusPollOff = true;
  endRun(sendBlocks(0x1200, 940, 72, false) == RunEnd::Finished, false);
}

void ServicemodulUpdate::SendFirmwareUpdateServicemodulCan() {
  engine::MachineState& s = ctx_.st();
  engine::RequestInterface& r = ctx_.req();
  ImageFile& image = dataFile();
  if (!serviceCanImageValid(image)) {
    refuseImage();
    return;
  }
  waitSeconds(3, 2);
  // The module restarts into its boot loader while the port is closed.
  if (portOpen() && setComOpen) setComOpen(false);
  r.FailureCount = 0;
  engine::ClearModeFlags(s);
  // The program is offline: the family may be chosen again, and the seconds
  // the main window counts start from the hang-up.
  ctx_.engine->host()->setFamilySelectorEnabled(true);
  ctx_.engine->host()->resetSecondsCounter1();
  ctx_.engine->watchdog().setEnabled(false);
  ctx_.engine->pacing().setEnabled(false);
  r.MaySend = 0;
  engine::clearJob(r);
  waitSeconds(8, 8);
  openPortIfClosed();
  if (!portOpen()) s.AbortDownload = true;
  ctx_.engine->pacing().setEnabled(true);
  frame.appendLog(frame.text(40));
  r.StatusPollOff = true;
  endRun(sendBlocks(0, 2048, 0, false) == RunEnd::Finished, true);
}

ServicemodulUpdate::RunEnd ServicemodulUpdate::sendBlocks(qint64 firstOffset, int count, int base, bool bootLoader) {
  engine::MachineState& s = ctx_.st();
  engine::RequestInterface& r = ctx_.req();
  ImageFile& image = dataFile();
  Block block{};
  TransferScope transfer(frame);
  for (int index = 0; index <= count; ++index) {
    if (index < count) {
      if (!image.readData(firstOffset + 64 * qint64(index), block)) {
        showMessage(frame.text(24));
        s.AbortDownload = true;
      }
      setBlockNumber(block, index + base);
      if (bootLoader && index == 0) {
        // An image whose boot loader holds erased bytes here was never built
        // for this module.
        if (block[2 + 12] == 0xFF && block[2 + 13] == 0xFF) {
          s.AbortDownload = true;
          showMessage(ctx_.text ? ctx_.text(14, 3) : QString());
          if (hideMessage) hideMessage();
        } else {
          showMessage(ctx_.text ? ctx_.text(14, 4) : QString());
          s.AbortDownload = false;
        }
      }
    } else {
      setEndBlock(block);
    }
    if (s.AbortDownload) {
      ctx_.setPacing(kNormalPacingMs);
      return RunEnd::Aborted;
    }
    r.BlockNumber = int16_t(index);
    r.BlockData = block;
    if (s.OfflineTestMode) continue;
    r.BlockDone = false;
    engine::startJob(r, engine::Job::FirmwareBlockFirst);
    r.MaySend = 1;
    ctx_.engine->runCycle();
    // A block's wait heeds only its answer and Abbruch; the guard the rest.
    const bool inTime = run_.until([&] { return r.BlockDone; }, {.commFailed = false, .closing = false},
                                   [&] {
                                     frame.showBlockProgress(index, count);
                                     ctx_.engine->runCycle();
                                   },
                                   kBlockGuard);
    if (!inTime || s.AbortDownload || !r.BlockDone) {
      s.AbortDownload = true;
      return RunEnd::Aborted;
    }
  }
  transfer.finished();
  return RunEnd::Finished;
}

void ServicemodulUpdate::endRun(bool finished, bool canWarning) {
  engine::MachineState& s = ctx_.st();
  ctx_.setPacing(kNormalPacingMs);
  ctx_.engine->pacing().setEnabled(true);
  ctx_.req().StatusPollOff = false;
  ctx_.req().LostMessagePending = false;
  dataFile().close();
  if (portOpen() && setComOpen) setComOpen(false);
  if (!finished) {
    frame.setPanel(1, frame.text(9));
    frame.clearPanels23();
    frame.appendLog(frame.text(9));
    frame.reportBrokenTransfer();
  } else {
    if (canWarning) {
      frame.messageText = QString::fromLatin1(kServiceCanWarning);
      frame.messageRgb = kRed;
      frame.messageVisible = true;
      messageButtonVisible = false;
      notify();
      waitSeconds(10, 0, {}, [&] { return s.ClosingAllForms; });
      frame.messageRgb = kYellow;
      frame.messageVisible = false;
      frame.messageText.clear();
      messageButtonVisible = true;
    }
    frame.setPanel(1, frame.text(10));
    frame.clearPanels23();
    frame.fertigEnabled = true;
    frame.appendLog(frame.text(10));
  }
  s.ServiceModuleUpdateMode = false;
  frame.startEnabled = false;
  frame.abbruchEnabled = true;
  notify();
}

void ServicemodulUpdate::dropLink() {
  engine::RequestInterface& r = ctx_.req();
  ctx_.st().AbortDownload = true;
  ctx_.st().Online = 0;
  r.TelegramSent = false;
  r.AwaitingAnswer = false;
  engine::clearJob(r);
  ctx_.engine->watchdog().setEnabled(false);
}

void ServicemodulUpdate::fertigClick() {
  dropLink();
  dataFile().close();
  ctx_.setPacing(kNormalPacingMs);
  frame.hide();
}

void ServicemodulUpdate::abbruchClick() {
  userAbort_ = true;
  dropLink();
  resetLink();
  dataFile().close();
  if (ctx_.pacing() == kBlockPacingMs) {
    // The port could not be opened: the window stays.
    ctx_.setPacing(kNormalPacingMs);
    return;
  }
  frame.hide();
}

}  // namespace download
