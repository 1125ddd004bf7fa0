/*
 * Sends display texts or a graphic to a controller, either block by block over the serial link or
 * through a converter library when the machine is in CAN mode. The choice handlers keep row, file,
 * group and content kind consistent and list the matching folder. start() checks the choice,
 * brings the controller into its display mode and branches into one serial file, a run over all
 * listed files, or the CAN transfer. Both links finish through leavePass(), which waits until the
 * controller has left that mode and then connects it again. AbortDownload and DownloadFinished in
 * the shared state end the waits.
 */
#include "download/texts/mervo_text_download.h"

#include <algorithm>
#include <optional>

#include "base/program_state.h"
#include "base/wait.h"
#include "download/boot_loader.h"
#include "download/mervo_common.h"
#include "download/runner.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/requests.h"
#include "machines/machine_types.h"

namespace download {

namespace {

constexpr int kMervoEntries = kMervoModels;  // list entries 0..5 = machine types 30..35
constexpr uint32_t kSendPacingMs = 30;
const QString kTextPatterns = QStringLiteral("*.hex;*.T_hex");
const QString kGraphicPatterns = QStringLiteral("*.G_hex");

// Used for the check in start() and again when the file is sent, so both judge a file by the same
// limit.
DownloadTarget minimumSize() {
  return DownloadTarget{TargetKind::HeadCpu, kMervoTextMinimum - 1, false, 0, 0, 0, kMervoTextJob};
}

// Entries 4 and 5 are machine types 34 and 35. They take twice as many blocks per language and can
// take a graphic.
bool wideLines(int entry) { return entry == 4 || entry == 5; }

}  // namespace

// Takes the leading digits of the name: "07_x.hex" gives 7, "abc.hex" gives 0 and "21.hex" gives 0
// because it is above 20. The limit of three digits also keeps the sum from overflowing on a long
// number.
int mervoLanguageNumber(const QString& fileName) {
  int n = 0;
  int digits = 0;
  for (const QChar c : fileName) {
    if (c < u'0' || c > u'9') break;
    // More digits than any language number has: not one.
    if (++digits > 3) return 0;
    n = n * 10 + (c.unicode() - u'0');
  }
  return n > 20 ? 0 : n;
}

// Each language has its own range of blocks. Language 3 starts 96 blocks after the base for entry
// 0 and 192 after it for entry 4; a name without a valid number uses the range of language 0.
int mervoTextFirstBlock(const QString& fileName, int entry) {
  return kMervoTextBase + mervoLanguageNumber(fileName) * (wideLines(entry) ? 64 : 32);
}

MervoTextDownload::MervoTextDownload(DownloadContext& context)
    : SteppedDownload(context, FrameConfig{QStringLiteral("mervoTextDownload"), 570, kTextPatterns, svc::Transfer::Texts}) {}

bool MervoTextDownload::canMode() const { return ctx_.st().CanMode; }

// ---- set-up and choices ---------------------------------------------------------

void MervoTextDownload::resetForShowing() {
  // The base class goes first, so that the settings below have the last word.
  SteppedDownload::resetForShowing();
  if (grafikSelected) {
    frameSprachgruppeVisible = false;
  } else if (canMode()) {
    frameSprachgruppeVisible = false;
    // Over CAN the texts of the whole folder are sent together, so Start needs no picked file.
    frame.startEnabled = true;
  } else {
    frameSprachgruppeVisible = true;
  }
  frame.fileListEnabled = true;
  frame.fileListVisible = false;
}

void MervoTextDownload::prepare() {
  engine::MachineState& s = ctx_.st();
  svc::ProgramState& p = *ctx_.program;
  prepareList(mervoEntryTexts(ctx_));
  frameGrafikEnabled = true;
  // chooseRow() sets it again when the connected machine is one of the list: machine type 33
  // preselects row 3.
  p.SelectedMachineType = -1;
  // A machine type outside the Mervo types preselects nothing.
  if (preselects() && s.MachineType >= machines::kQ12S && s.MachineType < machines::kQ12S + kMervoEntries)
    chooseRow(s.MachineType - 30);
  frame.listEnabled = true;
  frame.fileListEnabled = true;
  // This may enable Start while no row is chosen; start() returns by itself as long as listIndex
  // is negative.
  if (canMode() && !grafikSelected) frame.startEnabled = true;
  notify();
}

void MervoTextDownload::chooseRow(int row) {
  if (row < 0 || row >= kMervoEntries) return;
  svc::ProgramState& p = *ctx_.program;
  const bool can = canMode();
  p.SelectedMachineType = row;
  listIndex = row;
  p.WorkPath = graphicsFolder(QStringLiteral("Maschinen\\"));
  if (!wideLines(row)) {
    // Only the models with 20-character lines take a graphic.
    grafikSelected = false;
    textSelected = true;
    grafikEnabled = false;
  } else {
    // On the serial link a graphic stays chosen when the user moves between rows 4 and 5. In CAN
    // mode the choice falls back to text.
    if (grafikSelected) {
      frameSprachgruppeVisible = false;
      if (can) {
        grafikSelected = false;
        textSelected = true;
      }
    }
    grafikEnabled = !can;
  }
  if (!grafikSelected) {
    if (can) {
      frame.fileListVisible = false;
      frameSprachgruppeVisible = false;
      frame.startEnabled = true;
    } else {
      frameSprachgruppeVisible = true;
    }
  }
  p.MachineFolder = mervoMachineFolder(row);
  picturePath = mervoPicturePath(ctx_, row);
  maskPath = mervoMaskPath(ctx_, row);
  // Group B has no place in CAN mode, and showFolder() looks at groupB before it looks at the
  // mode, so it is cleared before the folder is listed.
  if (!grafikSelected) {
    textSelected = true;
    if (can) groupB = false;
  }
  // Needs MachineFolder and the final content choice, both settled above.
  showFolder();
  frame.outputVisible = true;
  alleSprachen = false;
  if (!(can && textSelected)) {
    frame.fileListVisible = true;
    // On the serial link a picked file is needed before Start.
    frame.startEnabled = fileIndex >= 0 || can;
    frame.abbruchEnabled = true;
  }
  notify();
}

// The first matching case decides: a graphic ignores the language group, and group B comes before
// the CAN folder.
void MervoTextDownload::showFolder() {
  svc::ProgramState& p = *ctx_.program;
  QString sub;
  if (grafikSelected)
    sub = QStringLiteral("picture\\");
  else if (groupB)
    sub = QStringLiteral("sprachgruppe_B\\");
  else if (canMode())
    sub = QStringLiteral("sprachgruppe_A\\CAN\\");
  else
    sub = QStringLiteral("sprachgruppe_A\\");
  listFiles(p.paths.machineDataPath + p.MachineFolder + sub, grafikSelected ? kGraphicPatterns : kTextPatterns);
  // Without a chosen model there is no folder to show.
  if (p.MachineFolder.isEmpty()) files.clear();
}

void MervoTextDownload::clickText() {
  textSelected = true;
  grafikSelected = false;
  if (canMode()) {
    frameSprachgruppeVisible = false;
    frame.fileListVisible = false;
    frame.startEnabled = true;
    notify();
    return;
  }
  frame.startEnabled = false;
  frameSprachgruppeVisible = true;
  // With all languages ticked there is nothing to pick, so the list gives way and Start is open at
  // once.
  if (alleSprachen) {
    frame.fileListVisible = false;
    frame.startEnabled = true;
  } else {
    frame.fileListVisible = true;
  }
  showFolder();
  notify();
}

void MervoTextDownload::clickGrafik() {
  // Offered for the 20-character models on the serial link only.
  if (!grafikEnabled || canMode()) return;
  grafikSelected = true;
  textSelected = false;
  frame.startEnabled = false;
  showFolder();
  frame.fileListVisible = true;
  frameSprachgruppeVisible = false;
  notify();
}

void MervoTextDownload::clickGroupA() { chooseGroup(false); }

void MervoTextDownload::clickGroupB() {
  if (!canMode()) chooseGroup(true);
}

// The listed files change with the group, so Start goes off until a file of the new folder is
// picked, and the tick for all languages is taken back.
void MervoTextDownload::chooseGroup(bool b) {
  groupB = b;
  frame.startEnabled = false;
  alleSprachen = false;
  frame.fileListVisible = true;
  showFolder();
  notify();
}

void MervoTextDownload::clickAlleSprachen(bool ticked) {
  alleSprachen = ticked;
  frame.fileListVisible = !ticked;
  frame.startEnabled = ticked;
  // Forgets an earlier pick, so that Start, now off, has to be earned by a new one.
  if (!ticked) fileIndex = -1;
  notify();
}

// ---- start ---------------------------------------------------------------------------

QString MervoTextDownload::mappedPath(const QString& windowsPath) const {
  // Trailing slashes are cut for the converter, but a lone "/" is kept so that the root does not
  // become an empty path.
  QString local = svc::localPath(windowsPath);
  while (local.size() > 1 && local.endsWith(u'/')) local.chop(1);
  return local;
}

bool MervoTextDownload::handshake() {
  engine::MachineState& s = ctx_.st();
  const bool graphic = grafikSelected;
  // Queries at the engine's pace until the controller reports the display
  // mode the download needs; Abbruch, a lost connection or the closing of
  // all windows ends them.
  return Runner(ctx_).handshake(graphic ? 8 : 4, s.DisplayTextMode, [graphic](uint8_t mode) {
    return graphic ? (mode & 0x04) && !(mode & 0x01) : (mode & 0x08) != 0;
  });
}

void MervoTextDownload::start() {
  engine::MachineState& s = ctx_.st();
  svc::ProgramState& p = *ctx_.program;
  const bool can = canMode();
  // The serial single file is the one case that is opened beforehand; a run over all files checks
  // each one as its turn comes.
  const bool oneFile = !can && !alleSprachen;
  // Nothing chosen: the folder is never opened as a file.
  if ((oneFile || (can && grafikSelected)) && fileIndex < 0) return;
  if (listIndex < 0) return;
  frameGrafikEnabled = false;
  lockForRun();
  // A file that cannot be sent, or a path the converter would cut at its
  // "@", is refused before the controller is asked into a mode that nothing
  // would end.
  if (oneFile) {
    currentFile_ = files[fileIndex];
    // Opened for the check alone and closed again below; sendDisplaytexte() opens it anew after
    // the handshake.
    image_.close();
    if (image_.open(svc::localPath(fileFolder + currentFile_), minimumSize()) != ImageFile::OpenResult::Ok) {
      refuseFile();
      return;
    }
    image_.close();
  }
  if (can) {
    // Folder and file are both checked, because the converter gets the folder to build the text
    // image and the file to send it.
    const QString file = grafikSelected ? fileFolder + files[fileIndex] : fileFolder + QStringLiteral("complete.bin");
    if (converterRefusesPath(mappedPath(fileFolder)) || converterRefusesPath(mappedPath(file))) {
      refuse();
      frame.listEnabled = false;
      notify();
      return;
    }
  }
  // Offline the display mode counts as reached from the start. Online it begins as false, and
  // handshake() hands the flag to the runner.
  if (s.OfflineTestMode) {
    engine::ClearModeFlags(s);
    s.DisplayTextMode = true;
  } else {
    s.DisplayTextMode = false;
    p.DownloadFinished = false;
  }
  // The end of the download before (job 254) goes out first.
  if (!frame.awaitPendingJob()) return;
  frame.showStep(27);
  if (!handshake()) return;
  if (can) {
    sendDisplaytexteCan();
    return;
  }
  if (alleSprachen) {
    runAllLanguages();
    return;
  }
  if (!s.AbortDownload) {
    currentFile_ = files[fileIndex];
    sendDisplaytexte(false);
  }
}

void MervoTextDownload::runAllLanguages() {
  engine::MachineState& s = ctx_.st();
  // serialPass() and endSerial() read these members too, so leftovers of an earlier run have to be
  // gone before the first file.
  fileListIndex_ = 0;
  allLanguagesDone_ = false;
  runIncomplete_ = false;
  while (!allLanguagesDone_ && !s.AbortDownload) {
    // An index past the end gives an empty name, which ends the run. With three files, indices 0
    // to 2 are sent, index 3 ends the loop, and the closing call after it takes the controller out
    // of its mode.
    currentFile_ = fileListIndex_ < files.size() ? files[fileListIndex_] : QString();
    if (currentFile_.isEmpty()) {
      // An empty folder sends nothing: the run is not finished.
      if (fileListIndex_ == 0) {
        runIncomplete_ = true;
        yellow(frame.text(22), true);
        frame.appendLog(frame.text(22), kRed);
      }
      allLanguagesDone_ = true;
      break;
    }
    if (sendDisplaytexte(false) == Outcome::Short) {
      // The later languages are not sent: the run ends, not as finished.
      runIncomplete_ = true;
      allLanguagesDone_ = true;
    } else {
      // An aborted file also comes here, but AbortDownload then ends the loop before another file
      // is taken.
      ++fileListIndex_;
    }
  }
  // The controller has to leave its display-text mode in any case.
  if (allLanguagesDone_ && !s.AbortDownload) sendDisplaytexte(true);
}

// ---- serial sender --------------------------------------------------------------------

MervoTextDownload::Outcome MervoTextDownload::sendDisplaytexte(bool closingOnly) {
  engine::MachineState& s = ctx_.st();
  svc::ProgramState& p = *ctx_.program;
  if (!closingOnly) {
    frame.ProgressBar = QString(50, u' ');
    image_.close();
    p.FilePath = fileFolder + currentFile_;
    if (currentFile_.isEmpty() ||
        image_.open(svc::localPath(p.FilePath), minimumSize()) != ImageFile::OpenResult::Ok) {
      if (alleSprachen) {
        // Shown without stopping the run: the controller still has to leave
        // its display-text mode.
        yellow(frame.text(22), true);
        frame.appendLog(frame.text(22), kRed);
        return Outcome::Short;
      }
      refuseFile();
      return Outcome::Short;
    }
    // Counts blocks of 64 bytes for the progress display: 6400 bytes give 100. The end of the file
    // is recognised by isEndBlock(), not by this number.
    total_ = int(image_.size() / 64);
    frame.showSending();
    nakTotal_ = 0;
    ctx_.setPacing(kSendPacingMs);
    blockPhase_ = true;
    state_ = 5;
  } else {
    // The closing call starts where a file would have ended. allLanguagesDone_ is already true by
    // then, so state 11 goes on to the leaving steps.
    state_ = 11;
  }
  index_ = 0;
  number_ = 0;
  tickCount_ = 0;
  userAbort_ = false;

  // The texts' blocks are a transfer; the controller's leaving its mode and
  // the reconnect afterwards are no longer part of it.
  std::optional<TransferScope> transfer;
  if (blockPhase_) transfer.emplace(frame);
  // Runs when the block phase ends and again after the wait; the second call finds the scope gone
  // and does nothing. An aborted transfer is released without being marked as finished.
  const auto endTransfer = [&] {
    if (!transfer) return;
    if (!s.AbortDownload) transfer->finished();
    transfer.reset();
  };
  const auto pass = [&] {
    serialPass();
    if (!blockPhase_) endTransfer();
  };
  // The identification, the disconnect and the reconnect end on their own;
  // only the user's Abbruch ends the wait there.
  const auto reconnecting = [this] {
    return (state_ == 12 && leave_ == Leave::Identify) || (state_ >= 14 && state_ <= 16);
  };
  // The end condition weighs an abort itself: in state 9 AbortDownload ends the wait at once, in
  // state 15 it does so only together with userAbort_.
  Runner(ctx_).until(
      [&] { return p.DownloadFinished || state_ == 0 || (s.AbortDownload && (userAbort_ || !reconnecting())); },
      {.abort = false, .commFailed = false}, pass, std::nullopt);
  // Closing all windows counts as an abort. It has to be set before endTransfer() and endSerial(),
  // which would otherwise treat the run as completed.
  if (s.ClosingAllForms) s.AbortDownload = true;
  endTransfer();
  endSerial();
  return s.AbortDownload ? Outcome::Aborted : Outcome::Sent;
}

// Takes one step per call and returns true once the controller has left its display mode and the
// reconnect was started. The caller sets leave_ to Query first and calls again on later passes.
// playOffline lets the serial sender play the disconnect in offline mode; the CAN sender passes
// false.
bool MervoTextDownload::leavePass(bool playOffline) {
  engine::MachineState& s = ctx_.st();
  engine::RequestInterface& r = ctx_.req();
  switch (leave_) {
    case Leave::Query:
      ctx_.queryStatus(0);
      frame.appendLog(frame.text(27));
      leave_ = Leave::Answer;
      return false;
    case Leave::Answer:
      if (!r.ReadDone) return false;
      // The same bit that handshake() waited for, 0x04 or 0x08. While it is still set the
      // controller is asked again.
      if (r.ControllerModeByte & (grafikSelected ? 0x04 : 0x08)) {
        leave_ = Leave::Query;
        return false;
      }
      restartPacing(kNormalPacingMs);
      frame.appendLog(QStringLiteral("please wait"));
      if (playOffline && s.OfflineTestMode)
        playOfflineDisconnect();
      else
        engine::startJob(r, engine::Job::Identify);
      // The ten seconds of state 14 count from here, so the time of the identification is part of
      // them.
      if (resetSeconds1) resetSeconds1();
      leave_ = Leave::Identify;
      return false;
    case Leave::Identify:
      // The connection is not touched while the identification job is still running.
      if (!engine::idle(r)) return false;
      if (!s.OfflineTestMode)
        connectMervo();
      else if (playOffline)
        playOfflineDisconnect();
      leave_ = Leave::Left;
      return true;
    case Leave::Left:
      break;
  }
  return true;
}

void MervoTextDownload::connectMervo() {
  // The hook is optional; without it nothing is connected and the steps go on.
  if (callProcedure) callProcedure(svc::ProcedureId::ConnectMervo);
}

void MervoTextDownload::playOfflineDisconnect() {
  if (offlineMenu) offlineMenu();
  // Set again after the hook, so the simulation goes on whatever the hook did to the flag.
  ctx_.st().OfflineTestMode = true;
}

void MervoTextDownload::playOfflineReconnect() {
  engine::MachineState& s = ctx_.st();
  // The simulated machine stays the one that was chosen.
  const int16_t type = s.MachineType;
  const QString name = s.MachineName;
  // The hook runs with the flag cleared, unlike in playOfflineDisconnect(); type and name are put
  // back afterwards in case it changed them.
  s.OfflineTestMode = false;
  if (offlineMenu) offlineMenu();
  s.MachineType = type;
  s.MachineName = name;
}

void MervoTextDownload::offlineStep() {
  engine::MachineState& s = ctx_.st();
  if (!s.OfflineTestMode) return;
  // Every wait is met at once and nothing goes out.
  engine::RequestInterface& r = ctx_.req();
  // Runs after the step that started a job, so the job is dropped and its answer is made up. Mode
  // byte 0 lets leavePass() see the display mode as left, and the done flags let states 8 and 10
  // go on in the next pass.
  engine::clearJob(r);
  ctx_.engine->pacing().setEnabled(false);
  r.ControllerModeByte = 0;
  r.BlockDone = r.ReadDone = r.WriteDone = true;
}

void MervoTextDownload::serialPass() {
  engine::MachineState& s = ctx_.st();
  engine::RequestInterface& r = ctx_.req();
  svc::ProgramState& p = *ctx_.program;
  // While a telegram is out no state acts, so a job is not replaced before its telegram is
  // through.
  if (r.TelegramSent || state_ == 0) {
    offlineStep();
    return;
  }
  const bool graphic = grafikSelected;
  switch (state_) {
    case 5:
      tickMark_ = sec2();
      tickCount_ = 0;
      state_ = 6;
      break;
    case 6:
      // Two seconds before every file's request.
      if (sec2() != tickMark_) {
        // Changes of the counter are counted, not a time difference, so a counter that starts
        // again does no harm.
        tickMark_ = sec2();
        ++tickCount_;
      }
      if (tickCount_ >= 2) state_ = 7;
      break;
    case 7:
      frame.appendLog(frame.text(25) + QStringLiteral("  \"") + currentFile_ + QStringLiteral("\"  ") + frame.text(6));
      // Cleared before the job starts, otherwise state 8 could take an older answer for this one.
      r.WriteDone = false;
      r.WriteModule = s.ControllerNode;
      r.WriteLength = 2;
      r.WriteAddress = 2;
      r.WriteData[0] = 0;
      r.WriteData[1] = engine::code(graphic ? kMervoGraphicJob : kMervoTextJob);
      engine::startJob(r, engine::Job::Write8);
      state_ = 8;
      break;
    case 8:
      if (!r.WriteDone) break;
      // Kept apart from number_, because a refusal of the first block has to return to it. A
      // graphic has no language and starts at the base.
      firstNumber_ = graphic ? kMervoTextBase : mervoTextFirstBlock(currentFile_, listIndex);
      number_ = firstNumber_;
      index_ = 0;
      tickCount_ = 0;
      state_ = 9;
      break;
    case 9:
      buildBootBlock(image_, index_, number_, block_);
      r.BlockData = block_;
      // The engine gets the position within the file, counted from 0, while number_, which
      // includes the language's offset, goes to buildBootBlock().
      r.BlockNumber = int16_t(index_);
      // All three results are cleared before the job starts, so state 10 sees just the answer to
      // this block.
      r.BlockDone = false;
      r.BlockNakReceived = false;
      r.BlockGivenUp = false;
      engine::startJob(r, graphic ? kMervoGraphicJob : kMervoTextJob);
      state_ = 10;
      break;
    case 10:
      if (r.BlockDone) {
        // A block that gets through ends the row of refusals; nakTotal_ goes on counting for the
        // display.
        nakRun_ = 0;
        if (isEndBlock(block_)) {
          image_.close();
          tickMark_ = sec2();
          tickCount_ = 0;
          state_ = 11;
        } else {
          ++index_;
          ++number_;
          state_ = 9;
        }
      }
      if (r.BlockNakReceived) {
        ++nakTotal_;
        frame.setPanel(1, frame.text(37) + QLatin1Char(' ') + withSignPlace(nakTotal_));
        // The third refusal without an accepted block in between aborts the file.
        if (++nakRun_ > 2) s.AbortDownload = true;
        // The block before the refused one goes again, then the refused one.
        if (index_ < 1) {
          // There is no block before the first one, so the file simply starts again.
          index_ = 0;
          number_ = firstNumber_;
        } else {
          // Both counters step back together, which keeps number_ equal to firstNumber_ + index_.
          // If index 5 is refused in a file starting at base + 96, index 4 with number base + 100
          // goes next.
          --index_;
          --number_;
        }
        state_ = 9;
      }
      if (r.BlockGivenUp) {
        // The engine gave the block up after its busy limit: no answer will
        // come for it, so the file ends as aborted.
        r.BlockGivenUp = false;
        // The abort ends the wait in sendDisplaytexte(), and endSerial() then reports the broken
        // transfer.
        s.AbortDownload = true;
      }
      break;
    case 11:
      if (alleSprachen && !allLanguagesDone_) {
        // This file is done; the run goes on with the next one.
        p.DownloadFinished = true;
        state_ = 0;
        break;
      }
      leave_ = Leave::Query;
      // Falls through, so the first query goes out in this same pass.
      state_ = 12;
      [[fallthrough]];
    case 12:
      if (leavePass(true)) state_ = 14;
      break;
    case 14:
      // Ten whole seconds: the counter's first tick may come at once.
      if (sec1() > 10) state_ = 15;
      break;
    case 15:
      // The reconnect is held back until Online has dropped to 0.
      if (s.Online != 0) break;
      if (s.OfflineTestMode)
        playOfflineReconnect();
      else
        connectMervo();
      state_ = 16;
      break;
    case 16:
      frame.appendLog(QStringLiteral("download finished"));
      frame.setPanel(1, QString());
      p.DownloadFinished = true;
      state_ = 0;
      break;
    default:
      break;
  }
  showProgress();
  offlineStep();
}

// Two bars share one display: blocks sent in states 5 to 11, the ten-second wait in states 14 to
// 16. Index 50 of 200 shows 25 percent, 4 seconds show 40. State 12 leaves the display as it is.
// The upper limit is needed because the wait runs past ten seconds.
void MervoTextDownload::showProgress() {
  double percent = 0;
  if (state_ >= 5 && state_ <= 11) {
    percent = total_ > 0 ? double(index_) / total_ * 100.0 : 0.0;
    frame.showBlockCount(index_, total_);
  } else if (state_ >= 14 && state_ <= 16) {
    percent = std::min(100.0, double(sec1()) / 10.0 * 100.0);
  } else {
    return;
  }
  frame.showPercent(percent, frame.text(8));
}

// Reports the outcome of one file or of the closing call and hands the controller back. It runs
// after every serial send that got as far as its wait.
void MervoTextDownload::endSerial() {
  engine::MachineState& s = ctx_.st();
  engine::RequestInterface& r = ctx_.req();
  // Between two files of a run nothing is reported as finished; the closing call does that once
  // for all.
  const bool midRun = alleSprachen && !allLanguagesDone_;
  endBlockPhase();
  if (s.OfflineTestMode) {
    if (!midRun) {
      frame.setPanel(1, frame.text(10));
      frame.clearPanels23();
      frame.appendLog(frame.text(10));
    }
  } else if (s.AbortDownload) {
    // Only started here. The next start() waits for it before it asks for the display mode.
    engine::startJob(r, engine::Job::EndOfDownload);
    // The count of refusals is shown when they caused the abort, that is after three in a row.
    frame.setPanel(2, nakRun_ < 3 ? QString() : frame.text(37) + QLatin1Char(' ') + withSignPlace(nakTotal_));
    frame.setPanel(1, frame.text(9));
    frame.setPanel(3, QString());
    frame.appendLog(frame.text(9));
    frame.reportBrokenTransfer();
  } else if (!midRun) {
    if (runIncomplete_) {
      // The controller has left its display-text mode, but not every
      // language was sent.
      frame.setPanel(1, frame.text(9));
      frame.clearPanels23();
      frame.appendLog(frame.text(9));
    } else {
      s.BusConfigValid = false;
      frame.setPanel(1, frame.text(10));
      frame.clearPanels23();
      frame.appendLog(frame.text(10));
    }
  }
  leaveRun();
  // Between two files of a run the choices stay locked: a change would
  // change the job and the mode the next file goes with.
  if (!midRun || s.AbortDownload) frameGrafikEnabled = true;
  releaseController(nakRun_ > 2 || r.CommFailed == 1);
  // A single file offers Fertig when it was not aborted. A run over all languages offers it after
  // the closing call, and only if every listed file was sent.
  if (!alleSprachen) {
    if (!s.AbortDownload) {
      allLanguagesDone_ = false;
      frame.fertigEnabled = true;
    }
  } else if (allLanguagesDone_ && !s.AbortDownload && !runIncomplete_) {
    frame.fertigEnabled = true;
  }
  notify();
}

// ---- CANopen sender ----------------------------------------------------------------------

void MervoTextDownload::sendDisplaytexteCan() {
  engine::MachineState& s = ctx_.st();
  engine::RequestInterface& r = ctx_.req();
  svc::ProgramState& p = *ctx_.program;
  // Keeps the number and result of the last converter call for the report at the end: 1 builds the
  // image, 2 starts the transfer, 3 asks for its progress.
  ConverterCalls calls;
  ConverterTransfer t;
  t.kind = ConverterTransferKind::Block;
  t.startCall = 2;
  t.progressCall = 3;
  QString file;
  if (grafikSelected) {
    t.startAddress = kMervoGraphicCanBase;
    // value() gives an empty string for an index out of range, where [] would not be allowed.
    file = fileFolder + files.value(fileIndex);
  } else {
    t.startAddress = kMervoTextBase;
    if (!s.OfflineTestMode) {
      // The converter joins the folder's files into one text image first.
      calls.call = 1;
      calls.result = converter ? converter->quendaConvBuildBlockDownloadBinary(
                                     mappedPath(fileFolder).toLatin1().toStdString(), "complete.bin")
                               : engine::kNotAvailable;
      // A failed build skips the transfer and the closing part, but the report and the release
      // below still run.
      if (calls.result != 0) s.AbortDownload = true;
    }
    file = fileFolder + QStringLiteral("complete.bin");
  }
  p.FilePath = file;
  // The converter needs the local form of the path, while FilePath keeps the Windows form.
  t.localPath = mappedPath(file);
  frame.appendLog(frame.text(25) + QStringLiteral("  ") + frame.text(6));
  frame.showSending();
  frame.ProgressBar = QString(50, u' ');
  userAbort_ = false;
  if (!s.AbortDownload) {
    if (converter) {
      runConverterTransfer(frame, *converter, t, calls, seconds, p.DownloadFinished);
    } else {
      // Reached without a converter when no build was needed, for a graphic or offline. It is
      // reported as a failed start call.
      calls.call = t.startCall;
      calls.result = engine::kNotAvailable;
      s.AbortDownload = true;
    }
  }
  callNumber_ = calls.call;
  converterResult_ = calls.result;

  // The closing part: the controller leaves its display mode, is identified
  // and connected again.
  if (!s.AbortDownload && !p.DownloadFinished) {
    // Both step counters begin anew, since leavePass() would return true at once if leave_ still
    // stood at Left from an earlier run.
    closingStep_ = 0;
    leave_ = Leave::Query;
    Runner(ctx_).until([&] { return p.DownloadFinished; }, {.commFailed = false}, [&] { closingPass(); },
                       std::nullopt);
    if (s.ClosingAllForms) s.AbortDownload = true;
  }

  showRunEnd(frame, QString(), callNumbersText(calls));
  leaveRun();
  frameGrafikEnabled = true;
  releaseController(r.CommFailed == 1);
  offerFertig();
}

// Makes one step of the closing part per call and returns whether it acted, which is false while a
// telegram is out.
bool MervoTextDownload::closingPass() {
  engine::MachineState& s = ctx_.st();
  engine::RequestInterface& r = ctx_.req();
  svc::ProgramState& p = *ctx_.program;
  bool acted = false;
  if (!r.TelegramSent) {
    acted = true;
    switch (closingStep_) {
      case 0:
        if (leavePass(false)) closingStep_ = 1;
        break;
      case 1:
        // Asks for the connection on each pass until Online is no longer 0. Offline there is
        // nothing to wait for and the step is passed at once.
        if (s.Online == 0 && !s.OfflineTestMode) {
          connectMervo();
          break;
        }
        closingStep_ = 2;
        break;
      case 2:
        frame.appendLog(QStringLiteral("download finished"));
        // Ends the wait in sendDisplaytexteCan().
        p.DownloadFinished = true;
        break;
      default:
        break;
    }
  }
  offlineStep();
  return acted;
}

}  // namespace download
