/*
 * Carries the shared course of a stepped download, from handing a loader and an image to the
 * boot-loader machine up to the state the window and controller are left in. The machine reaches
 * the window and the engine only through hooks, and its progress is copied into the panels. User
 * actions do not stop a run directly: they set AbortDownload and userAbort_, close files, and
 * leave the running wait to notice. blockPhase_ decides whether Abbruch hides the window.
 */
#include "download/stepped_download.h"

#include "base/program_state.h"
#include "download/runner.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"

namespace download {

// A closing that does not let the controller go leaves these two files open, so they are closed
// here at the latest.
SteppedDownload::~SteppedDownload() {
  loader_.close();
  image_.close();
}

void SteppedDownload::yellow(const QString& text, bool button) {
  frame.messageText = text;
  frame.messageRgb = kYellow;
  frame.messageVisible = true;
  okButtonVisible = button;
  notify();
}

void SteppedDownload::refuse() {
  yellow(frame.text(22), true);
  svc::ProgramState& p = *ctx_.program;
  // Reset before the wait, otherwise an acknowledgement left from an earlier message would end
  // this one at once.
  p.MessageAcknowledged = false;
  Runner(ctx_).answer([&] { return p.MessageAcknowledged || closed_; });
  frame.messageVisible = false;
  notify();
}

void SteppedDownload::refuseFile() {
  refuse();
  ctx_.setPacing(kNormalPacingMs);
  frame.listEnabled = false;
  notify();
}

void SteppedDownload::restartPacing(uint32_t ms) {
  engine::CycleTimer& t2 = ctx_.engine->pacing();
  t2.setEnabled(false);
  t2.setInterval(ms);
  t2.setEnabled(true);
  // From here on Abbruch no longer counts as one inside the block phase and may hide the window.
  if (ms == kNormalPacingMs) blockPhase_ = false;
}

void SteppedDownload::runBootLoader(const BootVariant& variant, ImageFile* loader, ImageFile* image, bool atModeQuery,
                                    svc::ProcedureId connectProcedure) {
  // The hooks capture this object, which owns the machine and so outlives it. Callbacks the window
  // has not set are skipped, and a missing seconds counter reads as 0.
  BootLoaderMachine::Hooks h;
  h.text = [this](int n) { return frame.text(n); };
  h.log = [this](const QString& t) { frame.appendLog(t); };
  h.panel1 = [this](const QString& t) { frame.setPanel(1, t); };
  h.restartPacing = [this](uint32_t ms) { restartPacing(ms); };
  h.stopPacing = [this] { ctx_.engine->pacing().setEnabled(false); };
  h.connect = [this, connectProcedure] {
    if (callProcedure) callProcedure(connectProcedure);
  };
  h.offlineMenu = [this] {
    if (offlineMenu) offlineMenu();
  };
  h.seconds = [this] { return seconds ? seconds() : 0; };
  machine_ = std::make_unique<BootLoaderMachine>(variant, ctx_.req(), ctx_.st(), ctx_.program->DownloadFinished,
                                                 std::move(h));
  if (atModeQuery)
    machine_->beginAtModeQuery();
  else
    machine_->begin(loader, image);
  runBootLoaderMachine(frame, *machine_, blockPhase_, userAbort_, [this] { showMachineProgress(); });
}

void SteppedDownload::showMachineProgress() {
  const BootLoaderMachine::Progress pr = machine_->progress();
  if (!pr.show) return;
  if (pr.blank)
    frame.setPanel(2, QString());
  else
    frame.showBlockCount(pr.index, pr.total);
  frame.showPercent(pr.percent, frame.text(8));
}

void SteppedDownload::endBlockPhase() {
  engine::MachineState& s = ctx_.st();
  engine::RequestInterface& r = ctx_.req();
  blockPhase_ = false;
  ctx_.setPacing(kNormalPacingMs);
  if (s.OfflineTestMode) {
    // No machine answered in offline test mode, so these flags must not be taken for real answers
    // by the next step.
    r.ReadDone = r.BlockDone = r.WriteDone = false;
    s.SoftwareUpdateMode = false;
  }
}

void SteppedDownload::leaveRun() {
  engine::MachineState& s = ctx_.st();
  frame.startEnabled = false;
  frame.abbruchEnabled = true;
  ctx_.program->DownloadFinished = false;
  s.SoftwareUpdateMode = false;
  s.DisplayTextMode = false;
}

void SteppedDownload::releaseController(bool lost) {
  if (lost) {
    if (callProcedure) callProcedure(svc::ProcedureId::Disconnect);
  } else {
    ctx_.st().NormalMode = true;
  }
}

void SteppedDownload::offerFertig() {
  if (!ctx_.st().AbortDownload) frame.fertigEnabled = true;
  notify();
}

void SteppedDownload::abbruchClick() {
  ctx_.st().AbortDownload = true;
  // AbortDownload is also set by a handshake that failed; userAbort_ is set here only by Abbruch,
  // Fertig or closing and so tells the two apart.
  userAbort_ = true;
  dataFile().close();
  // A run between its preparation and the wait for the controller's restart
  // ends at its next pass; the window stays for its end texts.
  if (blockPhase_) {
    ctx_.setPacing(kNormalPacingMs);
    return;
  }
  if (abbruchKeepsWindow()) return;
  frame.hide();
}

void SteppedDownload::fertigClick() {
  ctx_.st().AbortDownload = true;
  userAbort_ = true;
  loader_.close();
  image_.close();
  dataFile().close();
  frame.hide();
}

void SteppedDownload::queryUnload() {
  engine::RequestInterface& r = ctx_.req();
  const bool letGo = closingLetsControllerGo();
  // Three refused blocks in a row: the controller is treated as lost.
  if (letGo && refusedRun() > 2) {
    // Two refusals do not get here, three do. The count is cleared so that a second closing does
    // not report the same loss again.
    clearRefusedRun();
    r.CommError = 3;
    r.FailureCount = 2;
    ctx_.engine->setWatchdogEnabled(true);
  }
  frame.WindowActivated = false;
  ctx_.st().AbortDownload = true;
  userAbort_ = true;
  // Releases a refuse() that is still waiting for its acknowledgement.
  closed_ = true;
  if (letGo) {
    loader_.close();
    image_.close();
  }
  dataFile().close();
}

}  // namespace download
