/*
 * Test bench for a single controller on the compact protocol: it finds the controller, reads or
 * writes 1 to 14 bytes once or in a loop, and downloads boot loader, firmware and optional texts.
 * activate comes first, because it scans for the controller and fills in the device address that
 * checkInputs asks for. Each exchange goes through the shared RequestInterface: fill the fields,
 * clear the done flag, start the job, wait for the flag. The event loop runs during these waits,
 * so clicks can arrive in the middle of a method; inSingle_, cyclic_ and downloading_ keep the
 * operations apart.
 */
#include "download/firmware/kompakt_test.h"

#include <QFileInfo>

#include <algorithm>

#include "base/program_state.h"
#include "download/boot_loader.h"
#include "download/runner.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"

namespace download {

namespace {

constexpr auto kNodeScanWait = std::chrono::seconds(10);
constexpr auto kOperationWait = std::chrono::seconds(10);
constexpr uint32_t kIdentifyPacingMs = 1000;

QString hexText(uint8_t v) { return QStringLiteral("Hex:  ") + QString::number(v, 16).toUpper(); }

// An empty box passes as 0 and 255 still passes; 256 or text that is no number fails.
bool inByteRange(const QString& t) {
  const auto v = boxNumber(t);
  return v && *v <= 255;
}

}  // namespace

std::optional<int> boxNumber(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return 0;  // an empty box counts as 0
  // At most six digits, so toInt cannot overflow.
  if (t.size() > 6) return std::nullopt;
  // isDigit also accepts digits of other scripts, which the comparison with '9' turns away. So "
  // 12 " gives 12, while "-1" and "1a" give no number.
  for (QChar c : t)
    if (!c.isDigit() || c.unicode() > '9') return std::nullopt;
  return t.toInt();
}

KompaktTest::KompaktTest(DownloadContext& context) : ctx_(context) {}

QString KompaktTest::text(int group, int number) const { return ctx_.text ? ctx_.text(group, number) : QString(); }

void KompaktTest::notify() {
  if (changed) changed();
}

bool KompaktTest::waitFor(const std::function<bool()>& done, std::chrono::milliseconds guard) {
  // A test exchange ends on its answer, a given-up exchange or offline test
  // mode; Abbruch and the closing of the windows leave it to its guard.
  return Runner(ctx_).until(done, {.abort = false, .closing = false, .offline = true}, {}, guard);
}

// Brings the exchange back to a fresh start, on activation and after a failed single operation.
// Bytes still in the port buffers are dropped so that they are not taken for the answer to the
// next request.
void KompaktTest::resetCommunication() {
  engine::RequestInterface& r = ctx_.req();
  engine::ClearExchangeState(r, ctx_.st());
  r.MaxBusyRepeatCount = 0;
  r.BusyRepeatCount = 0;
  ctx_.engine->setWatchdogEnabled(false);
  if (discardPortBuffers) discardPortBuffers();
  ctx_.setPacing(kNormalPacingMs);
}

void KompaktTest::activate() {
  // While messageHidden is set, the call only uses up the flag and leaves boxes and connection as
  // they are; the next activation resets them.
  if (ctx_.program && ctx_.program->messageHidden) {
    ctx_.program->messageHidden = false;
    return;
  }
  // The waits of a running operation let an activation in; resetting here would clear the exchange
  // that operation is waiting for.
  if (downloading_ || inSingle_) return;
  engine::RequestInterface& r = ctx_.req();
  engine::MachineState& s = ctx_.st();
  abbruchVisible = false;
  resetCommunication();

  cyclic_ = false;
  counterVisible = false;
  singleEnabled = zyklusEnabled = downloadEnabled = texteEnabled = false;
  OptionLesen = OptionSchreiben = false;
  optionsEnabled = true;
  TextModulAdresse.clear();
  TextAdresse = {QStringLiteral("0"), true};
  TextDatenLow = TextDatenHigh = TestBox{};
  for (int i = 0; i < 6; ++i) TextDatenLowBlock[size_t(i)] = TextDatenHighBlock[size_t(i)] = TestBox{};
  notify();

  // With the compact protocol still on from before, an Identify goes out first, at a slower pace,
  // and the scan waits until it is done or ten seconds are over.
  if (s.CompactProtocol) {
    engine::startJob(r, engine::Job::Identify);
    ctx_.engine->pacing().setInterval(kIdentifyPacingMs);
    ctx_.engine->pacing().restart();
    LabelStatus = QStringLiteral("Reset Servicemodul");
    notify();
    waitFor(
        [&] {
          return !r.TelegramSent && !engine::jobPending(r, engine::Job::Identify) && r.MaySend == 1;
        },
        kNodeScanWait);
  }

  // Cleared before the scan, because the wait below takes this flag turning true as the scan's
  // success; an old true would end it at once.
  s.CompactProtocol = false;
  LabelStatus = QStringLiteral("Adressierung Singlesteuerung läuft");
  notify();
  engine::startJob(r, engine::Job::NodeScan);
  ctx_.engine->setPacingEnabled(true);
  // Bounded as the main window's compact connect: the node table, a lost
  // connection or ten seconds.
  waitFor([&] { return s.CompactProtocol; }, kNodeScanWait);

  if (s.CompactProtocol) {
    LabelStatus = QStringLiteral("Adressierung Singlesteuerung abgeschlossen");
    TextModulAdresse = withSignPlace(s.ControllerNode);
    Modultyp = hexText(s.NodeModuleType[0]);
    Modulvariante = hexText(s.NodeVariant[0]);
    Modulversion = hexText(s.NodeVersion[0]);
    downloadEnabled = texteEnabled = true;
  } else {
    // A scan that found nothing in time is taken back, so it does not go on after the bench has
    // reported no controller.
    if (engine::jobPending(r, {engine::Job::NodeScan, engine::Job::NodeTableFetch})) engine::clearJob(r);
    LabelStatus = QStringLiteral("keine Singlesteuerung angeschlossen");
  }
  checkInputs();
  notify();
}

// Decides which operations can be started: count 1 to 14, device address 1 to 254, register
// address and data bytes up to 255, and read or write chosen. A running loop blocks only the
// single operation here, since the cycle button must stay usable to end the loop.
void KompaktTest::checkInputs() {
  const auto count = boxNumber(TextAnzahl.text);
  const auto device = boxNumber(TextModulAdresse);
  const auto address = boxNumber(TextAdresse.text);
  const bool ok = count && *count >= 1 && *count <= 14 && (OptionLesen || OptionSchreiben) && device && *device >= 1 &&
                  *device <= 254 && address && *address <= 255 && inByteRange(TextDatenLow.text) &&
                  inByteRange(TextDatenHigh.text) && optionsEnabled && !downloading_;
  singleEnabled = ok && !cyclic_;
  zyklusEnabled = ok;
  notify();
}

void KompaktTest::editAddress(const QString& t) {
  TextAdresse.text = t;
  checkInputs();
}

void KompaktTest::editDeviceAddress(const QString& t) {
  TextModulAdresse = t;
  checkInputs();
}

void KompaktTest::editLow(const QString& t) {
  TextDatenLow.text = t;
  // During a loop optionsEnabled is false, so checkInputs would switch off the cycle button and
  // leave no way to end the loop by a click.
  if (!cyclic_) checkInputs();
}

void KompaktTest::editHigh(const QString& t) {
  TextDatenHigh.text = t;
  if (!cyclic_) checkInputs();
}

void KompaktTest::editBlock(bool high, int index, const QString& t) {
  if (index < 0 || index > 5) return;
  TestBox& b = high ? TextDatenHighBlock[size_t(index)] : TextDatenLowBlock[size_t(index)];
  b.text = t;
  // Only a box in use is corrected, for example "300" to "0"; a disabled one keeps its text.
  if (b.enabled && !inByteRange(t)) b.text = QStringLiteral("0");
  notify();
}

void KompaktTest::editCount(const QString& t) {
  TextAnzahl.text = t;
  const auto n = boxNumber(t);
  // A count outside 1 to 14 empties the box. followCount runs only for a valid count, because it
  // takes the number from boxNumber without a check.
  if (!n || *n < 1 || *n > 14)
    TextAnzahl.text.clear();
  else
    followCount();
  checkInputs();
}

void KompaktTest::followCount() {
  const int n = *boxNumber(TextAnzahl.text);
  auto follow = [](TestBox& b, bool on) {
    // A box newly in use starts at "0"; one that was already in use keeps its value.
    if (on && !b.enabled) b.text = QStringLiteral("0");
    if (!on) b.text.clear();
    b.enabled = on;
  };
  for (int i = 0; i < 6; ++i) {
    // The first two bytes have their own boxes, so the blocks hold n - 2 bytes, low before high.
    // With n = 5 there are three: low 0 (3 > 0), high 0 (3 > 1) and low 1 (3 > 2); high 1 stays
    // off (3 > 3 fails).
    follow(TextDatenLowBlock[size_t(i)], n - 2 > 2 * i);
    follow(TextDatenHighBlock[size_t(i)], n - 2 > 2 * i + 1);
  }
}

void KompaktTest::clickSchreiben() {
  OptionSchreiben = true;
  OptionLesen = false;
  TextDatenLow = TextDatenHigh = TestBox{QStringLiteral("0"), true};
  // clickLesen disables the block boxes in use but leaves "0" in them, so here the text, not the
  // enabled flag, tells which boxes the count covers.
  for (auto* blocks : {&TextDatenLowBlock, &TextDatenHighBlock})
    for (TestBox& b : *blocks)
      if (!b.text.isEmpty()) b.enabled = true;
  checkInputs();
}

void KompaktTest::clickLesen() {
  OptionLesen = true;
  OptionSchreiben = false;
  TextDatenLow = TextDatenHigh = TestBox{};
  for (auto* blocks : {&TextDatenLowBlock, &TextDatenHighBlock})
    for (TestBox& b : *blocks)
      if (b.enabled) b = TestBox{QStringLiteral("0"), false};
  checkInputs();
}

std::array<uint8_t, 14> KompaktTest::dataBytes() const {
  std::array<uint8_t, 14> out{};
  // Text that is no number becomes 0, so the array is always filled in full.
  auto byteOf = [](const TestBox& b) { return uint8_t(boxNumber(b.text).value_or(0) & 0xFF); };
  out[0] = byteOf(TextDatenLow);
  out[1] = byteOf(TextDatenHigh);
  for (int i = 0; i < 6; ++i) {
    // Block pair 1, for example, fills bytes 4 and 5.
    out[size_t(2 + 2 * i)] = byteOf(TextDatenLowBlock[size_t(i)]);
    out[size_t(3 + 2 * i)] = byteOf(TextDatenHighBlock[size_t(i)]);
  }
  return out;
}

void KompaktTest::showBytes(const uint8_t* bytes, int count) {
  // The reverse of the order in dataBytes: byte 5 is odd and (5 - 2) / 2 = 1, so it goes to high
  // box 1.
  auto boxAt = [this](int i) -> TestBox& {
    if (i == 0) return TextDatenLow;
    if (i == 1) return TextDatenHigh;
    return (i % 2 == 0) ? TextDatenLowBlock[size_t((i - 2) / 2)] : TextDatenHighBlock[size_t((i - 2) / 2)];
  };
  for (int i = 0; i < count && i < 14; ++i) boxAt(i).text = QString::number(bytes[i]);
}

// Runs one write or read with the values in the boxes and returns whether it succeeded. Bad
// numbers end it before the exchange is touched; the loop and the single click both come through
// here.
bool KompaktTest::singleOperation() {
  engine::RequestInterface& r = ctx_.req();
  engine::MachineState& s = ctx_.st();
  const int count = boxNumber(TextAnzahl.text).value_or(0);
  const int address = boxNumber(TextAdresse.text).value_or(0);
  if (count < 1 || count > 14 || address > 255) return false;
  bool ok = false;
  if (OptionSchreiben) {
    LabelStatus = QStringLiteral("Schreiboperation läuft");
    notify();
    r.WriteLength = int16_t(count);
    const auto bytes = dataBytes();
    // All 14 bytes are copied, whatever the count; WriteLength carries how many of them are meant.
    for (size_t i = 0; i < bytes.size(); ++i) r.WriteData[i] = bytes[i];
    r.WriteAddress = address;
    r.WriteModule = s.ControllerNode;
    // Cleared before the job starts, or the flag of an earlier write would end the wait at once.
    r.WriteDone = false;
    engine::startJob(r, engine::Job::Write8);
    waitFor([&] { return r.WriteDone; }, kOperationWait);
    // The wait also ends on a failed exchange or a timeout, so its end alone proves nothing; both
    // flags are checked.
    ok = r.WriteDone && r.CommFailed != 1;
    if (!ok) LabelStatus = QStringLiteral("Fehler bei Schreiboperation");
  } else if (OptionLesen) {
    LabelStatus = QStringLiteral("Leseoperation läuft");
    notify();
    r.ReadAddress = address;
    r.ReadLength = int16_t(count);
    r.ReadModule = s.ControllerNode;
    r.ReadDone = false;
    engine::startJob(r, engine::Job::Read8);
    waitFor([&] { return r.ReadDone; }, kOperationWait);
    ok = r.ReadDone && r.CommFailed != 1;
    if (ok)
      showBytes(r.ReadData.data(), count);
    else
      LabelStatus = QStringLiteral("Fehler bei Leseoperation");
  }
  // A failure must not end the connection: the exchange starts afresh.
  if (!ok) resetCommunication();
  notify();
  return ok;
}

void KompaktTest::singleClick() {
  if (inSingle_ || downloading_ || !singleEnabled) return;
  // Set for the length of the exchange, since a second click can arrive while singleOperation
  // waits.
  inSingle_ = true;
  downloadEnabled = texteEnabled = false;
  singleOperation();
  downloadEnabled = texteEnabled = true;
  inSingle_ = false;
  checkInputs();
}

void KompaktTest::zyklusClick() {
  cyclic_ = !cyclic_;
  cycles_ = 0;
  // The loop below runs inside the first click. A second click comes in during one of its waits,
  // turns cyclic_ off and returns here; the outer loop then stops after the operation in hand.
  if (!cyclic_ || inSingle_) return;  // a second click ends the running loop
  if (downloading_) {
    cyclic_ = false;
    return;
  }
  inSingle_ = true;
  // Every input waits while the loop runs; they come back as they were.
  const auto saved = std::make_tuple(TextAdresse, TextAnzahl, TextDatenLow, TextDatenHigh, TextDatenLowBlock,
                                     TextDatenHighBlock);
  for (TestBox* b : {&TextAdresse, &TextAnzahl, &TextDatenLow, &TextDatenHigh}) b->enabled = false;
  for (auto* blocks : {&TextDatenLowBlock, &TextDatenHighBlock})
    for (TestBox& b : *blocks) b.enabled = false;
  optionsEnabled = false;
  singleEnabled = downloadEnabled = texteEnabled = false;
  counterVisible = true;
  while (cyclic_) {
    ++cycles_;
    LabelZyklusCounter = QStringLiteral("Zyklus: ") + withSignPlace(cycles_);
    notify();
    singleOperation();
    // waitFor does not watch the closing of the windows, so the loop has to look for it itself.
    if (ctx_.st().ClosingAllForms) cyclic_ = false;
  }
  // Only the enabled flags come back from the saved copy; the texts stay, so the values last read
  // remain visible.
  TextAdresse.enabled = std::get<0>(saved).enabled;
  TextAnzahl.enabled = std::get<1>(saved).enabled;
  TextDatenLow.enabled = std::get<2>(saved).enabled;
  TextDatenHigh.enabled = std::get<3>(saved).enabled;
  for (int i = 0; i < 6; ++i) {
    TextDatenLowBlock[size_t(i)].enabled = std::get<4>(saved)[size_t(i)].enabled;
    TextDatenHighBlock[size_t(i)].enabled = std::get<5>(saved)[size_t(i)].enabled;
  }
  optionsEnabled = true;
  counterVisible = false;
  downloadEnabled = texteEnabled = true;
  inSingle_ = false;
  checkInputs();
}

// Download files are only read: a missing, unreadable, empty file or a folder
// is refused and left as it is.
bool KompaktTest::openFile(ImageFile& file, const QString& localPath) {
  const QFileInfo info(localPath);
  if (localPath.isEmpty() || !info.exists() || !info.isFile() || !info.isReadable() || info.size() <= 0) return false;
  DownloadTarget t{TargetKind::ServiceModuleBoot, 0, false, 0, 0, 0, kBootLoaderJob};
  return file.open(localPath, t) == ImageFile::OpenResult::Ok && file.size() > 0;
}

// Opens all files first, then drives downloadStep until the program state says finished.
// AbortDownload is the common stop signal: a refused file, a cancelled choice, the abort button
// and the unloading of the window all set it, and it ends both the choosing and the step loop.
void KompaktTest::downloadClick() {
  if (downloading_ || inSingle_ || !downloadEnabled) return;
  engine::RequestInterface& r = ctx_.req();
  engine::MachineState& s = ctx_.st();
  svc::ProgramState& p = *ctx_.program;
  downloading_ = true;
  downloadEnabled = texteEnabled = singleEnabled = zyklusEnabled = false;
  abbruchVisible = true;
  notify();

  auto refuse = [&](ImageFile& f) {
    f.close();
    if (showMessage) showMessage(text(7, 22));
    s.AbortDownload = true;
  };
  const QString machineData = p.paths.machineDataPath;
  // A refused boot loader sets AbortDownload, so choose returns at once and no file dialog opens.
  if (!openFile(loader_, svc::localPath(machineData + QStringLiteral("hybrid\\bootloader_II.hex")))) refuse(loader_);
  const QString folder = svc::localPath(machineData + QStringLiteral("hybrid\\qv19_29\\firmware\\"));
  auto choose = [&](ImageFile& f) {
    if (s.AbortDownload) return;
    const QString chosen = chooseFile ? chooseFile(folder) : QString();
    if (chosen.isEmpty()) {
      s.AbortDownload = true;  // cancelled: no message
      return;
    }
    if (!openFile(f, chosen)) {
      refuse(f);
      return;
    }
    // Left true by an earlier download, this flag would keep the step loop from starting.
    p.DownloadFinished = false;
  };
  choose(firmware_);
  if (OptionTexte) choose(texts_);

  ctx_.setPacing(kBlockPacingMs);
  step_ = 0;
  number_ = 0;
  index_ = 0;
  progressMark_ = seconds ? seconds() : 0;
  highestStep_ = 0;
  // Boot loader, firmware and texts go out as one transfer: until its end
  // the controller holds no complete firmware.
  std::optional<TransferScope> transfer;
  // Opened only when all files are there, so a cancelled choice does not count as a transfer; the
  // reset after the loop ends it.
  if (!s.AbortDownload) transfer.emplace(p, svc::Transfer::Firmware);
  while (!p.DownloadFinished && !s.AbortDownload) {
    // One step whenever no telegram is outstanding; the event loop runs in
    // between, so "Abbruch Download" is taken before the next step.
    int passes = 0;
    // The first check fails on purpose through passes++ > 0, so the wait goes round at least once
    // between two steps even when the engine is already idle.
    const bool free = Runner(ctx_).until([&] { return passes++ > 0 && !r.TelegramSent && engine::idle(r); }, {}, {},
                                         kOperationWait);
    if (s.AbortDownload || r.CommFailed == 1 || s.ClosingAllForms) break;
    const int beforeNumber = number_;
    // If the engine did not come free in time, the step is not taken and is tried again on the
    // next pass, while the minute without progress goes on running.
    if (free) downloadStep();
    offlineStep();
    // A controller that never reaches update mode or never confirms a
    // step ends the download after a minute without progress.
    const int now = seconds ? seconds() : 0;
    // Progress is a step higher than reached so far or a new block number. Going back and forth
    // between steps 0 and 1 because update mode does not come is none, so it ends after 60
    // seconds. Steps 6 and 40 are pauses by plan and keep the mark fresh.
    if (step_ > highestStep_ || number_ != beforeNumber || step_ == 6 || step_ == 40) progressMark_ = now;
    highestStep_ = std::max(highestStep_, step_);
    if (now - progressMark_ > 60) break;
    if (step_ == 6)
      LabelStatus = QStringLiteral("RAM Bootloader geladen / Flash wird gelöscht");
    else if (!p.DownloadFinished)
      LabelStatus = QStringLiteral("Download läuft Schritt:") + withSignPlace(step_) + QStringLiteral("  Block:") +
                    withSignPlace(number_);
    notify();
  }
  transfer.reset();
  LabelStatus = p.DownloadFinished ? QStringLiteral("Download fertig") : QStringLiteral("Download abgebrochen/mißlungen");
  // Cleared at the end, or the next download would stop before its first file choice.
  s.AbortDownload = false;
  r.AcceptBusyOnce = false;
  abbruchVisible = false;
  ctx_.setPacing(kNormalPacingMs);
  loader_.close();
  firmware_.close();
  texts_.close();
  downloading_ = false;
  checkInputs();
  notify();
}

void KompaktTest::abbruchDownloadClick() {
  // Only while a download runs: a flag set at another time would stop the next download before it
  // began.
  if (downloading_) ctx_.st().AbortDownload = true;
}

void KompaktTest::clearStepBoxes() {
  TextAdresse.text.clear();
  TextDatenLow.text.clear();
  TextDatenHigh.text.clear();
}

// Writes the two bytes 0 and the boot loader job's code to address 2 of the controller. Each of
// the three files is announced this way, and writeTaken waits for the confirmation before the
// first block.
void KompaktTest::enterDownload() {
  engine::RequestInterface& r = ctx_.req();
  r.WriteModule = ctx_.st().ControllerNode;
  r.WriteAddress = 2;
  r.WriteLength = 2;
  r.WriteData[0] = 0;
  r.WriteData[1] = engine::code(kBootLoaderJob);
  r.WriteDone = false;
  engine::startJob(r, engine::Job::Write8);
}

void KompaktTest::sendBlock(ImageFile& file) {
  engine::RequestInterface& r = ctx_.req();
  clearStepBoxes();
  // When buildBootBlock returns false, this block is the file's end block; blockTaken needs to
  // know that once the block is confirmed. index_ counts from 0 within the file, number_ from the
  // file's base.
  endSent_ = !buildBootBlock(file, index_, number_, block_);
  r.BlockData = block_;
  r.BlockNumber = int16_t(index_);
  r.BlockDone = false;
  r.BlockNakReceived = false;
  engine::startJob(r, kBootLoaderJob);
}

// Step 5, 15 or 25: the block was taken; after the end block the file is
// closed and the seconds count starts.
bool KompaktTest::blockTaken(ImageFile& file, int next, int blockNext) {
  // Without a confirmation the step stays as it is and is looked at again on the next pass.
  if (!ctx_.req().BlockDone) return false;
  if (endSent_) {
    file.close();
    secondsMark_ = seconds ? seconds() : 0;
    step_ = next;
  } else {
    ++number_;
    ++index_;
    step_ = blockNext;
  }
  return true;
}

// Takes one step of the download. Steps 0 to 5 send the boot loader, 10 to 15 the firmware and 20
// to 25 the texts, in the same pattern: query the status, check the mode, announce the file, await
// the confirmation, then send a block and await it in turn. Steps 40 to 42 close the download.
void KompaktTest::downloadStep() {
  engine::RequestInterface& r = ctx_.req();
  const int now = seconds ? seconds() : 0;
  auto modeStep = [&](int ok, int again) {
    TextAdresse.text = QStringLiteral("Status");
    TextDatenLow.text = hexText(r.ControllerStatusByte);
    TextDatenHigh.text = hexText(r.ControllerModeByte);
    // Bit 0x04 of the mode byte must be set in a finished read: 0x05 goes on, 0x03 goes back to
    // the query.
    step_ = (r.ReadDone && (r.ControllerModeByte & 0x04)) ? ok : again;
  };
  auto query = [&](int next) {
    // Setting the interval restarts the count: only a change is set.
    if (ctx_.pacing() != kBlockPacingMs) ctx_.setPacing(kBlockPacingMs);
    ctx_.queryStatus(2);
    clearStepBoxes();
    step_ = next;
  };
  auto writeTaken = [&](int base, int next) {
    if (!r.WriteDone) return;
    number_ = base;
    index_ = 0;
    step_ = next;
  };
  switch (step_) {
    case 0: query(1); break;
    case 1: modeStep(2, 0); break;
    case 2: clearStepBoxes(); enterDownload(); step_ = 3; break;
    case 3: writeTaken(kLoaderBase, 4); break;
    case 4: sendBlock(loader_); step_ = 5; break;
    case 5: blockTaken(loader_, 6, 4); break;
    case 6:
      // secondsMark_ was set when the loader's end block was confirmed; the firmware part starts
      // once more than 15 seconds have passed.
      if (now - secondsMark_ > 15) step_ = 10;
      break;
    case 10: query(11); break;
    case 11: modeStep(12, 10); break;
    case 12: clearStepBoxes(); enterDownload(); step_ = 13; break;
    case 13: writeTaken(kFirmwareBase, 14); break;
    case 14: sendBlock(firmware_); step_ = 15; break;
    case 15: blockTaken(firmware_, 16, 14); break;
    case 16: step_ = OptionTexte ? 20 : 40; break;
    case 20: query(21); break;
    case 21: modeStep(22, 20); break;
    case 22: clearStepBoxes(); enterDownload(); step_ = 23; break;
    case 23: writeTaken(kTextBase, 24); break;
    case 24: sendBlock(texts_); step_ = 25; break;
    case 25: blockTaken(texts_, 40, 24); break;
    case 40:
      // Counts from the last end block, that of the texts or, without them, that of the firmware.
      if (now - secondsMark_ > 1) {
        ctx_.queryStatus(0);
        // Set for this last query only; downloadClick clears it when the download ends, however it
        // ends.
        r.AcceptBusyOnce = true;
        step_ = 41;
      }
      break;
    case 41:
      if (r.ReadDone) {
        ctx_.setPacing(kNormalPacingMs);
        step_ = 42;
      }
      break;
    case 42:
      ctx_.program->DownloadFinished = true;
      step_ = 0;
      break;
    default: step_ = 0; break;
  }
}

// In the offline test mode nothing goes out: the job is taken back and every
// confirmation a step waits for is given at once, the controller reporting
// update mode, so the download runs through its steps and its pauses.
void KompaktTest::offlineStep() {
  if (!ctx_.st().OfflineTestMode) return;
  engine::RequestInterface& r = ctx_.req();
  engine::clearJob(r);
  ctx_.engine->setPacingEnabled(false);
  r.ControllerModeByte = 0x04;
  // Must come after downloadStep: the step clears a done flag as it starts its job, and this sets
  // it again so that the next step finds its confirmation.
  r.BlockDone = r.ReadDone = r.WriteDone = true;
}

// Lets running work end when the window is unloaded: the loop stops after its current operation,
// and a download stops through the same flag as its abort button.
void KompaktTest::queryUnload() {
  ctx_.st().CompactProtocol = false;
  ctx_.engine->setPacingEnabled(false);
  cyclic_ = false;
  if (downloading_) ctx_.st().AbortDownload = true;
}

}  // namespace download
