/*
 * Sends an image to a controller's boot loader as a state machine that takes one step per pass,
 * and only while no telegram is under way. Phase 0 sends a secondary loader where the variant has
 * one, phase 1 the image. Each phase writes the job code to the controller, then sends numbered
 * blocks up to an end block, stepping back when one is refused. Status queries then follow the
 * controller out of update mode, and the variant's end decides about reconnecting.
 * runBootLoaderMachine() drives the passes until the shared finished flag is set or the download
 * is aborted.
 */
#include "download/boot_loader.h"

#include "download/runner.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"

#include <algorithm>
#include <optional>

namespace download {

//                                 loader base   pause end  conf done betw naks pace  total end                      mode
const BootVariant kCompactFirmware{false, 1024, 3, 38, 35, 0, 0, 0, 30, 0, BootEnd::Reconnect, 0};
// Mode byte 4 matters offline: AwaitMode goes on only with bit 2 set, so a 0 would repeat the
// query without end. The variants ending in Reconnect need the opposite, a byte with bit 2 clear,
// to get past AwaitLeave.
const BootVariant kHybridFirmware{true, 1024, 15, 33, 0, 35, 0, 20, 30, 1024, BootEnd::HybridReconnect, 4};
const BootVariant kCompactTexts{false, 20480, 0, 0, 0, 0, 0, 0, 30, 0, BootEnd::Reconnect, 0};
// With pause 0 the wait after the first image block is never entered. Stay finishes on the first
// answer to the leave query and keeps the connection.
const BootVariant kHybridTexts{true, 20480, 0, 0, 0, 0, 36, 0, 50, 1240, BootEnd::Stay, 4};

namespace {
BootVariant mervoRow(int imageBase, engine::Job job, BootEnd end) {
  BootVariant v{false, imageBase, 3, 43, 35, 0, 0, 0, 30, 0, end, 0};
  v.leadTicks = 2;
  v.job = job;
  v.patientNak = true;
  // The limit is compared with "greater than", so the 50th refusal of a run aborts.
  v.nakRunLimit = 49;
  v.nakDetail = true;
  v.roundUpTotal = true;
  v.bootloaderModeOnline = true;
  return v;
}
// Loader blocks are numbered from 0x6000 and image blocks from 0x6100, which keeps the two ranges
// apart for a loader of up to 256 blocks, or 16384 bytes.
BootVariant chargerRow() {
  BootVariant v{true, 0x6100, 3, 49, 50, 0, 0, 0, 30, 0, BootEnd::Reconnect, 0};
  v.leadTicks = 2;
  v.job = engine::Job::FirmwareBlockSecond;
  v.loaderBase = 0x6000;
  v.patientNak = true;
  v.nakRunLimit = 2;
  v.roundUpTotal = true;
  // After the loader the machine pauses and writes the job code again, instead of asking for the
  // controller's mode as the hybrid does.
  v.loaderThenRequest = true;
  v.loaderWriteText = 34;
  v.bootloaderModeOnline = true;
  return v;
}
}  // namespace

// These four are filled by function calls and may be set only at start-up, so static initialisers
// in other source files must not read them.
const BootVariant kMervoPowerModule = mervoRow(1024, engine::Job::FirmwareBlockFirst, BootEnd::Reconnect);
const BootVariant kMervoPanel = mervoRow(10240, engine::Job::FirmwareBlockSecond, BootEnd::Reconnect);
const BootVariant kStm32Compact = mervoRow(1024, engine::Job::FirmwareBlockFirst, BootEnd::Query);
const BootVariant kMervoCharger = chargerRow();

// Bytes 0 and 1 take the number, the next 64 the data. A file of 130 bytes gives two full blocks,
// a third with 2 data bytes and 62 times 0xFF, and at index 3 the end block with result false. The
// end of the transfer thus comes from the file, not from a block count.
bool buildBootBlock(ImageFile& file, int index, int number, Block& block) {
  block.fill(0xFF);
  const qint64 got = file.readRaw(64 * qint64(index), block.data() + 2, 64);
  // A short last block keeps 0xFF where the file ended.
  if (got > 0) {
    setBlockNumber(block, number);
    return true;
  }
  setEndBlock(block);
  return false;
}

// The machine reports its end by setting the caller's downloadFinished, which the driving loop
// watches. Hooks may be left unset; each use tests for that.
BootLoaderMachine::BootLoaderMachine(const BootVariant& variant, engine::RequestInterface& req,
                                     engine::MachineState& state, bool& downloadFinished, Hooks hooks)
    : v_(variant), r_(req), s_(state), finished_(downloadFinished), hooks_(std::move(hooks)) {}

QString BootLoaderMachine::text(int number) const { return hooks_.text ? hooks_.text(number) : QString(); }

// Number 0 in a variant row means that the step has no log line.
void BootLoaderMachine::log(int number) {
  if (number > 0 && hooks_.log) hooks_.log(text(number));
}

void BootLoaderMachine::begin(ImageFile* loader, ImageFile* image) {
  loader_ = loader;
  image_ = image;
  const auto blocks = [this](ImageFile* f) {
    if (!f) return 0;
    // Used for the progress display only: 130 bytes count as 3 blocks rounded up and as 2
    // otherwise.
    return int(v_.roundUpTotal ? (f->size() + 63) / 64 : f->size() / 64);
  };
  imageBlocks_ = blocks(image);
  loaderBlocks_ = blocks(loader);
  phase_ = v_.secondaryLoader ? 0 : 1;
  index_ = 0;
  number_ = 0;
  tickMark_ = 0;
  tickCount_ = 0;
  firstBlockWait_ = false;
  nakRun_ = 0;
  nakTotal_ = 0;
  nakRunMax_ = 0;
  furthestNak_ = 0;
  stepBackAllowed_ = true;
  // Taken before the lead pause, which counts changes of the second from this mark.
  tickMark_ = seconds();
  step_ = v_.leadTicks > 0 ? Step::LeadPause : Step::RequestLoader;
}

// Enters behind the block transfer: with no files, the machine only waits for the controller to
// leave update mode and then follows the variant's end.
void BootLoaderMachine::beginAtModeQuery() {
  begin(nullptr, nullptr);
  phase_ = 1;
  step_ = Step::QueryLeave;
}

// The offline step has to follow act(), because it withdraws the job just started and supplies its
// answer. The result tells the caller whether the progress may have changed.
bool BootLoaderMachine::pass() {
  bool acted = false;
  if (!r_.TelegramSent && step_ != Step::Idle && step_ != Step::Finished) {
    act();
    acted = true;
  }
  offlineStep();
  return acted;
}

void BootLoaderMachine::offlineStep() {
  if (!s_.OfflineTestMode) return;
  // Every wait is met at once and nothing goes out.
  engine::clearJob(r_);
  if (hooks_.stopPacing) hooks_.stopPacing();
  r_.ControllerModeByte = v_.offlineModeByte;
  r_.BlockDone = r_.ReadDone = r_.WriteDone = true;
}

// Announces the job that will carry the blocks by writing its code to the controller. WriteDone is
// cleared before the job starts, or AwaitLoaderWrite would accept the answer to an earlier write.
void BootLoaderMachine::requestLoader() {
  r_.WriteDone = false;
  r_.WriteModule = s_.ControllerNode;
  r_.WriteLength = 2;
  r_.WriteAddress = 2;
  r_.WriteData[0] = 0;
  r_.WriteData[1] = engine::code(v_.job);
  engine::startJob(r_, engine::Job::Write8);
}

// Clears ReadDone, so the waiting step sees only the answer to this query. Parameter 2 goes with
// the question before the image, 0 with the wait for leaving update mode.
void BootLoaderMachine::statusQuery(uint8_t param2) {
  r_.ReadModule = s_.ControllerNode;
  r_.StatusQueryParam1 = 0;
  r_.StatusQueryParam2 = param2;
  r_.ReadDone = false;
  engine::startJob(r_, engine::Job::StatusQuery);
}

// Without a clock hook time stands at 0 and the tick-counting steps do not advance, so variants
// with pauses depend on the hook.
int BootLoaderMachine::seconds() const { return hooks_.seconds ? hooks_.seconds() : 0; }

void BootLoaderMachine::acknowledged() {
  if (!v_.patientNak) {
    nakRun_ = 0;
    return;
  }
  // Called after the index has moved on. If block 7 was refused, a confirmed block 6 leaves index
  // 7 and the run stands; only block 7 itself, leaving index 8, ends it. A block refused again and
  // again therefore still reaches the limit.
  if (index_ > furthestNak_) nakRun_ = 0;
  stepBackAllowed_ = true;
}

// Counts the refusal, aborts past the limit and picks the block to send next. The patient variants
// step back once and then repeat; the others step back at every refusal.
void BootLoaderMachine::refused() {
  if (v_.patientNak) {
    if (index_ > furthestNak_) furthestNak_ = index_;
    ++nakTotal_;
    ++nakRun_;
    nakRunMax_ = std::max(nakRunMax_, nakRun_);
    if (nakRun_ > v_.nakRunLimit) s_.AbortDownload = true;
    QString line = text(37) + QLatin1Char(' ') + withSignPlace(nakTotal_);
    if (v_.nakDetail)
      line += QStringLiteral("  (") + withSignPlace(nakRun_) + QStringLiteral(", ") + withSignPlace(nakRunMax_) +
              QLatin1Char(')');
    if (hooks_.panel1) hooks_.panel1(line);
    // One step back per run: the further refusals of the run resend the
    // same block.
    if (stepBackAllowed_) {
      // Block 7 refused leads to block 6. If 6 is refused too it is sent again, not block 5, until
      // a confirmation allows the next step back.
      stepBackAllowed_ = false;
      if (index_ < 1) {
        index_ = 0;
        number_ = phase_ == 0 ? v_.loaderBase : v_.imageBase;
      } else {
        --index_;
        --number_;
      }
    }
    step_ = Step::BuildBlock;
    return;
  }
  ++nakTotal_;
  if (hooks_.panel1) hooks_.panel1(text(37) + QLatin1Char(' ') + withSignPlace(nakTotal_));
  ++nakRun_;
  // A third refusal in a row aborts, and so does a total above the limit where one is set: with
  // 20, the 21st refusal, however scattered.
  if (nakRun_ > 2 || (v_.nakTotalLimit > 0 && nakTotal_ > v_.nakTotalLimit)) s_.AbortDownload = true;
  // The block before the refused one goes again, then the refused one.
  if (index_ < 1) {
    index_ = 0;
    number_ = phase_ == 0 ? 0 : v_.imageBase;
  } else {
    --index_;
    --number_;
  }
  step_ = Step::BuildBlock;
}

// Judges the answer to the block last sent. With neither flag set the step stays at AwaitBlock and
// the next pass looks again.
void BootLoaderMachine::blockAnswer() {
  if (phase_ == 0) {
    if (r_.BlockDone) {
      if (isEndBlock(block_)) {
        if (loader_) loader_->close();
        tickMark_ = seconds();
        tickCount_ = 0;
        log(v_.loaderDoneText);
        if (v_.loaderThenRequest) {
          phase_ = 1;
          step_ = Step::LeadPause;
        } else {
          step_ = Step::LoaderGap;
        }
      } else {
        ++index_;
        ++number_;
        step_ = Step::BuildBlock;
      }
      acknowledged();
    }
    if (r_.BlockNakReceived) refused();
    return;
  }
  // The machine stays on block 0 although it is confirmed. With 3 pause ticks the fourth change of
  // the second ends the wait; BlockDone still holds then, so the following pass moves on to block
  // 1.
  if (r_.BlockDone && firstBlockWait_) {
    // The controller erases its memory after the first block.
    const int now = seconds();
    if (now != tickMark_) {
      tickMark_ = now;
      ++tickCount_;
    }
    if (tickCount_ > v_.pauseTicks) {
      index_ = 0;
      log(v_.pauseEndText);
      firstBlockWait_ = false;
    }
  } else if (r_.BlockDone) {
    if (isEndBlock(block_)) {
      if (image_) image_->close();
      tickMark_ = seconds();
      tickCount_ = 0;
      step_ = Step::QueryLeave;
    } else {
      ++index_;
      ++number_;
      step_ = Step::BuildBlock;
    }
    acknowledged();
  }
  if (r_.BlockNakReceived) refused();
}

// Waiting steps return without changing step_ until their answer flag is set, which makes each
// pass short and lets the event loop run between them.
void BootLoaderMachine::act() {
  switch (step_) {
    case Step::LeadPause: {
      const int now = seconds();
      if (now != tickMark_) {
        tickMark_ = now;
        // Two lead ticks last between one and two seconds, as the first may come right after the
        // mark was taken.
        if (++tickCount_ >= v_.leadTicks) step_ = Step::RequestLoader;
      }
      return;
    }
    case Step::RequestLoader:
      if (v_.loaderThenRequest && hooks_.log) {
        hooks_.log(text(25) + QLatin1Char(' ') + text(6));
      } else if (phase_ == 0) {
        log(34);
      } else if (!v_.secondaryLoader && hooks_.log) {
        hooks_.log(text(25) + QLatin1Char(' ') + text(6));
      }
      requestLoader();
      step_ = Step::AwaitLoaderWrite;
      return;
    case Step::AwaitLoaderWrite:
      if (!r_.WriteDone) return;
      index_ = 0;
      number_ = phase_ == 0 ? v_.loaderBase : v_.imageBase;
      tickCount_ = 0;
      // Only the image's first block starts the erase pause; a secondary loader goes out without
      // one.
      if (phase_ == 1 && v_.pauseTicks > 0) firstBlockWait_ = true;
      log(phase_ == 1 ? v_.loaderConfirmedText : v_.loaderWriteText);
      step_ = Step::BuildBlock;
      return;
    case Step::BuildBlock: {
      ImageFile* file = phase_ == 0 ? loader_ : image_;
      if (file)
        buildBootBlock(*file, index_, number_, block_);
      else
        setEndBlock(block_);
      r_.BlockData = block_;
      r_.BlockNumber = int16_t(index_);
      // Both answer flags are cleared before the job starts, otherwise AwaitBlock could judge this
      // block by the answer to the one before.
      r_.BlockDone = false;
      r_.BlockNakReceived = false;
      engine::startJob(r_, v_.job);
      step_ = Step::AwaitBlock;
      return;
    }
    case Step::AwaitBlock:
      blockAnswer();
      return;
    // Lasts a single pass, which gives progress() the moment to blank the panels if the variant
    // has a text for it.
    case Step::LoaderGap:
      log(v_.betweenText);
      step_ = Step::QueryMode;
      return;
    case Step::QueryMode:
      if (hooks_.restartPacing) hooks_.restartPacing(v_.pacingMs);
      statusQuery(2);
      step_ = Step::AwaitMode;
      return;
    case Step::AwaitMode:
      if (!r_.ReadDone) return;
      // Bit 2 set lets the image phase begin with a job request of its own; otherwise the query
      // goes out again.
      if (r_.ControllerModeByte & 0x04) {
        phase_ = 1;
        step_ = Step::RequestLoader;
      } else {
        step_ = Step::QueryMode;
      }
      return;
    case Step::QueryLeave:
      statusQuery(0);
      log(27);
      step_ = Step::AwaitLeave;
      return;
    case Step::AwaitLeave:
      if (!r_.ReadDone) return;
      if (v_.end == BootEnd::Query) {
        if (r_.ControllerModeByte & 0x04) {
          // The step stays the same, but ReadDone is cleared by the new query, so the next passes
          // wait for a fresh answer.
          statusQuery(0);
          return;
        }
        if (hooks_.restartPacing) hooks_.restartPacing(500);
        tickMark_ = seconds();
        tickCount_ = 0;
        step_ = Step::CountTicks;
        return;
      }
      if (v_.end == BootEnd::Reconnect) {
        // The controller restarts out of its boot loader: asked again until
        // it has left update mode (a single answer could never change).
        if (r_.ControllerModeByte & 0x04) {
          statusQuery(0);
          return;
        }
        if (hooks_.restartPacing) hooks_.restartPacing(500);
        if (s_.OfflineTestMode) {
          if (hooks_.offlineMenu) hooks_.offlineMenu();
          // Set again after the menu call, so that the steps still to come are simulated too.
          s_.OfflineTestMode = true;
        } else if (hooks_.connect) {
          hooks_.connect();
        }
        tickMark_ = seconds();
        tickCount_ = 0;
        step_ = Step::CountTicks;
        return;
      }
      if (hooks_.restartPacing) hooks_.restartPacing(500);
      if (v_.end == BootEnd::HybridReconnect) {
        if (s_.OfflineTestMode) {
          if (hooks_.offlineMenu) hooks_.offlineMenu();
          s_.OfflineTestMode = true;
        } else if (hooks_.connect) {
          hooks_.connect();
        }
        log(10);
        step_ = Step::AwaitOffline;
        return;
      }
      log(10);
      finished_ = true;
      step_ = Step::Finished;
      return;
    case Step::CountTicks:
      // tickMark_ is left as it is, so once the second has changed every pass counts, and the
      // second such pass moves on.
      if (seconds() != tickMark_) {
        ++tickCount_;
        if (tickCount_ > 1 && v_.end == BootEnd::Query) {
          // The controller runs its new firmware: the connection stays.
          finished_ = true;
          step_ = Step::Finished;
        } else if (tickCount_ > 1) {
          step_ = Step::AwaitOffline;
        }
      }
      return;
    case Step::AwaitOffline:
      // The connect hook has been called once already. Its second call has to wait until the line
      // is down, and only then is a new connection expected.
      if (s_.Online != 0) return;
      if (v_.end == BootEnd::HybridReconnect) {
        // Offline the window's end switches the test mode on again.
        if (!s_.OfflineTestMode && hooks_.connect) hooks_.connect();
        finished_ = true;
        step_ = Step::Finished;
        return;
      }
      if (s_.OfflineTestMode) {
        // The simulated machine stays the one that was chosen.
        const int16_t type = s_.MachineType;
        const QString name = s_.MachineName;
        s_.OfflineTestMode = false;
        if (hooks_.offlineMenu) hooks_.offlineMenu();
        s_.MachineType = type;
        s_.MachineName = name;
      } else if (hooks_.connect) {
        hooks_.connect();
      }
      step_ = Step::AwaitReconnect;
      return;
    case Step::AwaitReconnect:
      // A connection alone is not enough, the machine must also be identified. Some variants
      // accept a controller that reports boot-loader mode instead, since its type may still be -1.
      if (s_.Online == 1 && (s_.MachineType != -1 || (v_.bootloaderModeOnline && s_.MervoBootloaderMode))) {
        finished_ = true;
        step_ = Step::Finished;
      }
      return;
    case Step::Idle:
    case Step::Finished:
      return;
  }
}

// Returns show = false for steps that must leave the panels as they are, and blank = true where
// the numbers give way to an empty text.
BootLoaderMachine::Progress BootLoaderMachine::progress() const {
  Progress p;
  const bool secondary = phase_ == 0 && v_.secondaryLoader;
  switch (step_) {
    case Step::LeadPause:
      // The charger's pauses leave the panels.
      if (v_.loaderThenRequest) return p;
      break;
    case Step::RequestLoader:
      // The hybrid's first request leaves the panels; the compact's counts.
      if (secondary) return p;
      break;
    case Step::AwaitLoaderWrite:
    case Step::BuildBlock:
    case Step::AwaitBlock:
    case Step::QueryLeave:
      break;
    case Step::QueryMode:
    case Step::AwaitMode:
      if (!v_.secondaryLoader) return p;
      break;
    case Step::LoaderGap:
      if (v_.betweenText > 0) {
        p.show = true;
        p.blank = true;
      }
      return p;
    default:
      return p;
  }
  p.show = true;
  if (secondary) {
    p.index = index_;
    p.total = v_.loaderThenRequest ? loaderBlocks_ : kSecondaryLoaderBlocks;
  } else if (firstBlockWait_) {
    p.blank = true;
    // Tick 3 of 15 shows 20 percent. The division holds because this wait is entered only with
    // pauseTicks above 0.
    p.percent = double(tickCount_) / v_.pauseTicks * 100.0;
    return p;
  } else {
    p.index = index_;
    // A fixed total takes precedence over the file's own count: block 256 of 1024 shows 25 percent
    // whatever the image size.
    p.total = v_.displayTotal > 0 ? v_.displayTotal : imageBlocks_;
  }
  p.percent = p.total > 0 ? double(p.index) / p.total * 100.0 : 0.0;
  return p;
}

// Keeps the transfer scope no longer than the block phase and ends the loop on the finished flag
// or an abort. Callers read the outcome from AbortDownload afterwards.
void runBootLoaderMachine(DownloadFrame& view, BootLoaderMachine& machine, const bool& blockPhase, const bool& userAbort,
                          const std::function<void()>& showProgress) {
  DownloadContext& ctx = view.context();
  engine::MachineState& s = ctx.st();
  const bool& finished = ctx.program->DownloadFinished;
  // The transfer lasts while blocks go out; the controller's restart after
  // the last block is no longer part of it.
  std::optional<TransferScope> transfer(std::in_place, view);
  const auto pass = [&] {
    if (machine.pass() && showProgress) showProgress();
    // Runs once, as the reset empties the optional; a phase ended by an abort is not reported as
    // finished.
    if (transfer && !blockPhase) {
      if (!s.AbortDownload) transfer->finished();
      transfer.reset();
    }
  };
  // The waits for the controller to leave update mode and for the reconnect
  // last until Abbruch; the closing of all windows ends them too. A
  // connection lost while the controller restarts or is connected again
  // leaves the window waiting for its user.
  using Step = BootLoaderMachine::Step;
  const auto reconnecting = [&machine] {
    const Step at = machine.step();
    return at == Step::CountTicks || at == Step::AwaitOffline || at == Step::AwaitReconnect;
  };
  // An abort raised by the machine or by a lost line ends the loop only outside the reconnect
  // steps; within them it takes the user's own abort.
  Runner(ctx).until([&] { return finished || (s.AbortDownload && (userAbort || !reconnecting())); },
                    {.abort = false, .commFailed = false}, pass, std::nullopt);
  // Closing all windows has to count as an abort, or the next line would report the transfer as
  // finished.
  if (s.ClosingAllForms) s.AbortDownload = true;
  if (transfer && !s.AbortDownload) transfer->finished();
}

}  // namespace download
