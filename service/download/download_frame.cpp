/*
 * Holds what a download window displays, runs the waits on the engine while events keep flowing,
 * and ends a run as finished or aborted. Changes are made to the public fields first and then
 * announced through the changed callback. The buttons and the unloading only set AbortDownload in
 * the shared machine state; prepareCommon clears it before the next run. While blocks go out a
 * TransferScope must live, and it must be gone before abortedEnd, which reports the mark its
 * destructor leaves.
 */
#include "download/download_frame.h"

#include "base/program_state.h"
#include "download/download_image.h"
#include "download/runner.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"

namespace download {

engine::RequestInterface& DownloadContext::req() const { return engine->req(); }
engine::MachineState& DownloadContext::st() const { return engine->state(); }

bool DownloadContext::waitUntil(const std::function<bool()>& done, const std::function<void()>& eachPass,
                                std::optional<std::chrono::milliseconds> guard) const {
  svc::WaitOptions o = wait;
  o.timeout = guard;
  // The context's own hook would be lost when o.eachPass is replaced, so it is kept and runs
  // first. The lambda captures by reference, which holds because the wait is over before this
  // function returns.
  const auto base = wait.eachPass;
  o.eachPass = [&] {
    if (base) base();
    if (eachPass) eachPass();
  };
  return svc::waitUntil(done, o) == svc::WaitResult::Done;
}

void DownloadContext::queryStatus(uint8_t param2) const {
  engine::RequestInterface& r = req();
  r.ReadModule = st().ControllerNode;
  r.StatusQueryParam1 = 0;
  r.StatusQueryParam2 = param2;
  // Cleared before the job starts, so an earlier answer is not taken for this one.
  r.ReadDone = false;
  engine::startJob(r, engine::Job::StatusQuery);
}

void DownloadContext::setPacing(uint32_t ms) const { engine->pacing().setInterval(ms); }
uint32_t DownloadContext::pacing() const { return engine->pacing().interval(); }

QString withSignPlace(int n) { return n < 0 ? QString::number(n) : QStringLiteral(" ") + QString::number(n); }

QString progressBar(double percent) {
  QString bar(50, u' ');
  // A character fills only once the percentage is past its mark: 50 fills 24 characters, because
  // 50 > 2 * 25 is false.
  for (int i = 1; i <= 50; ++i)
    if (percent > 2.0 * i) bar[i - 1] = QChar(127);
  return bar;
}

DownloadFrame::DownloadFrame(DownloadContext& context, FrameConfig config) : ctx_(context), config_(std::move(config)) {}

QString DownloadFrame::text(int number) const { return ctx_.text ? ctx_.text(7, number) : QString(); }

void DownloadFrame::notify() {
  if (changed) changed();
}

bool DownloadFrame::activate() {
  svc::ProgramState& p = *ctx_.program;
  // The flag counts only for a window that is already active and is used up here, so the panels
  // survive this one return and the next activation resets them.
  if (WindowActivated && p.messageHidden) {
    p.messageHidden = false;
    return false;
  }
  WindowActivated = true;
  panels = {};
  blinkRunning = false;
  notify();
  return true;
}

void DownloadFrame::layoutReset() { clearLog(); }

void DownloadFrame::prepareCommon() {
  ctx_.req().CommError = 0;
  ctx_.st().AbortDownload = false;
  // A download that ended, however it ended (lost connection, Abbruch,
  // closing), locked the lists: they start usable again, each window then
  // locks what its own checks refuse.
  listEnabled = true;
  fileListEnabled = true;
  messageVisible = false;
  transferBroken = false;
  startEnabled = false;
  fertigEnabled = false;
  abbruchEnabled = true;
  notify();
}

void DownloadFrame::appendLog(const QString& line, uint32_t rgb) {
  // A carriage return separates the lines once one was written since loading.
  outputText = OutputLength != 0 ? outputText + QChar(13) + line : outputText + line;
  // The length includes the separators. After an empty first line it is still 0, so the next line
  // gets no carriage return either.
  OutputLength = int(outputText.size());
  logLines.push_back({line, rgb});
  notify();
}

void DownloadFrame::clearLog() {
  outputText.clear();
  OutputLength = 0;
  logLines.clear();
  notify();
}

void DownloadFrame::setPanel(int column, const QString& t) {
  // Columns count from 1. Unchanged text returns without notify, so loops may set a panel on every
  // pass without causing repaints.
  if (column < 1 || column > 3 || panels[size_t(column - 1)] == t) return;
  panels[size_t(column - 1)] = t;
  notify();
}

void DownloadFrame::clearPanels23() {
  setPanel(2, QString());
  setPanel(3, QString());
}

// The check of the second panel makes the same block be written again after clearPanels23 or
// activate emptied it, although the remembered numbers still match.
void DownloadFrame::showBlockProgress(int current, int count) {
  // Written on every pass of a block's wait; the same block shows the same texts.
  if (current == shownBlock_ && count == shownCount_ && panels[1].size() > 0) return;
  shownBlock_ = current;
  shownCount_ = count;
  // Block 3 of 12 gives 25.0; a count of 0 gives 0 instead of a division by zero.
  const double percent = count > 0 ? double(current) / count * 100.0 : 0.0;
  ProgressBar = progressBar(percent);
  showSending();
  showBlockCount(current, count);
  showPercent(percent, text(8));
}

void DownloadFrame::showBlockCount(int current, int count) {
  setPanel(2, text(7) + QLatin1Char(' ') + withSignPlace(current) + QLatin1Char('/') + withSignPlace(count));
}

void DownloadFrame::showPercent(double percent, const QString& after) {
  ProgressBar = progressBar(percent);
  // The figure is cut, not rounded: 99.9 shows as 99.
  setPanel(3, ProgressBar + withSignPlace(int(percent)) + QStringLiteral(" %  ") + after);
}

void DownloadFrame::showSending() { setPanel(1, text(25) + QLatin1Char(' ') + text(6)); }

void DownloadFrame::showStep(int number) {
  setPanel(1, text(number));
  appendLog(text(number));
}

bool DownloadFrame::showMessage(const QString& t, uint32_t rgb) {
  svc::ProgramState& p = *ctx_.program;
  messageText = t;
  messageRgb = rgb;
  messageVisible = true;
  // Must come before the wait, since an acknowledgement left from an earlier message would end it
  // at once.
  p.MessageAcknowledged = false;
  notify();
  Runner(ctx_).answer([&] { return p.MessageAcknowledged; });
  messageVisible = false;
  notify();
  // acknowledge() sets this flag while the wait runs; a wait that ended because the windows close
  // leaves it false.
  return p.MessageAcknowledged;
}

void DownloadFrame::acknowledge() {
  messageText.clear();
  messageVisible = false;
  ctx_.program->MessageAcknowledged = true;
  notify();
}

void DownloadFrame::fertigClick() {
  ctx_.st().AbortDownload = true;
  dataFile().close();
  hide();
}

// During the block phase the first click resets the pacing and leaves the window open; a second
// click then finds the normal pacing and hides it.
void DownloadFrame::abbruchClick() {
  ctx_.st().AbortDownload = true;
  dataFile().close();
  // The block pacing is the sign that a download runs: it is stopped, the
  // window stays.
  if (ctx_.pacing() == kBlockPacingMs) {
    ctx_.setPacing(kNormalPacingMs);
    return;
  }
  hide();
}

void DownloadFrame::hide() {
  // Hidden by its own buttons the window counts as closed: shown again, it
  // is prepared afresh, as after closing it (a download that ended locked
  // its lists).
  WindowActivated = false;
  if (hideWindow) hideWindow();
}

void DownloadFrame::queryUnload() {
  WindowActivated = false;
  ctx_.st().AbortDownload = true;
  dataFile().close();
}

void DownloadFrame::blinkTick() {
  if (!fertigEnabled) return;
  const uint32_t t2 = ctx_.pacing();
  // The restart wait is recognised by the interval finishedEnd set. Texts 10 and 27 then
  // alternate, with the panel's present text deciding which comes next; with another interval, or
  // offline, text 10 stays.
  const bool restartWait = t2 == 10000 || t2 == 20000 || t2 == 35000;
  if (restartWait && !ctx_.st().OfflineTestMode && panels[0] == text(10))
    setPanel(1, text(27));
  else
    setPanel(1, text(10));
}

void DownloadFrame::fileClicked(bool selected) {
  startEnabled = selected;
  abbruchEnabled = true;
  notify();
}

void DownloadFrame::refuseImage() {
  dataFile().close();
  // Blocks until the message is answered, so the lists are locked only afterwards; prepareCommon
  // unlocks them.
  showMessage(text(22));
  ctx_.setPacing(kNormalPacingMs);
  listEnabled = false;
  startEnabled = false;
  fileListEnabled = false;
  fertigEnabled = false;
  notify();
}

void DownloadFrame::finishedEnd(uint32_t restartMs, const std::function<void()>& offlineModes, bool eepromLine) {
  engine::MachineState& s = ctx_.st();
  ctx_.req().StatusPollOff = false;
  dataFile().close();
  engine::CycleTimer& t2 = ctx_.engine->pacing();
  // The timer is stopped while its interval changes and, online, starts again only after the
  // Identify job is set, so the restart wait runs with that job already pending.
  t2.setEnabled(false);
  t2.setInterval(restartMs);
  if (s.OfflineTestMode) {
    if (offlineModes) offlineModes();
  } else {
    // The old identity is dropped first, so that it does not pass for the restarted machine's
    // before Identify is answered.
    s.MachineName.clear();
    s.MachineType = -1;
    s.BusConfigValid = false;
    engine::startJob(ctx_.req(), engine::Job::Identify);
    t2.setEnabled(true);
  }
  setPanel(1, text(10));
  clearPanels23();
  appendLog(text(10));
  appendLog(text(27));
  if (eepromLine && ctx_.program->EepromDefaultsLoaded) {
    // Cleared when reported, so one reload gives one red line.
    ctx_.program->EepromDefaultsLoaded = false;
    appendLog(text(28), kRed);
  }
  // Also lets blinkTick act, which returns at once while this is false.
  fertigEnabled = true;
  blinkRunning = true;
  startEnabled = false;
  abbruchEnabled = true;
  notify();
}

void DownloadFrame::abortedEnd() {
  ctx_.req().StatusPollOff = false;
  dataFile().close();
  ctx_.setPacing(kNormalPacingMs);
  setPanel(1, text(9));
  clearPanels23();
  appendLog(text(9));
  // Reads transferBroken, so the TransferScope of the send loop must already be destroyed here.
  reportBrokenTransfer();
  startEnabled = false;
  abbruchEnabled = true;
  notify();
}

bool DownloadFrame::awaitPendingJob() {
  engine::RequestInterface& r = ctx_.req();
  engine::MachineState& s = ctx_.st();
  if (s.OfflineTestMode) return true;
  // Offline nothing goes out: a job left then stays until the next connect.
  // The previous run's Abbruch may still be set: only the line and the
  // closing of every window end this wait.
  Ends ends;
  ends.abort = false;
  ends.linkLost = true;
  Runner(ctx_).until([&] { return !engine::jobInFlight(r); }, ends, {}, std::chrono::seconds(30));
  // On closing or a communication failure the run ends without the abort texts; a plain loss of
  // the connection shows them through abortedEnd. If the 30 seconds run out while still online,
  // the result is true and the new run goes on.
  if (s.ClosingAllForms || r.CommFailed != 0) {
    s.AbortDownload = true;
    return false;
  }
  if (s.Online == 0) {
    s.AbortDownload = true;
    abortedEnd();
    return false;
  }
  return true;
}

void DownloadFrame::reportBrokenTransfer() {
  if (!transferBroken) return;
  transferBroken = false;
  appendLog(svc::transferInterruptedText(config_.transfer), kRed);
}

TransferScope::TransferScope(DownloadFrame& view) : TransferScope(*view.ctx_.program, view.config_.transfer) {
  view_ = &view;
  // Drops a mark left by an earlier transfer, so that a later report concerns this one.
  view.transferBroken = false;
}

TransferScope::TransferScope(svc::ProgramState& program, svc::Transfer what)
    : program_(program), before_(program.RunningTransfer) {
  program.RunningTransfer = what;
}

// Puts back the value found at construction, so an inner scope hands the outer transfer back.
// Leaving by return or exception without finished() marks the frame, which therefore has to
// outlive the scope.
TransferScope::~TransferScope() {
  program_.RunningTransfer = before_;
  if (view_ && !finished_) view_->transferBroken = true;
}

}  // namespace download
