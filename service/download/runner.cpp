/*
 * Turns the event-driven wait of the download context into straight-line steps. A method either
 * sets up a request and waits, or only waits, and the waits come down to one condition: the goal,
 * or an end picked through Ends. Results come back through flags in the shared machine state and
 * request interface, so callers read those flags after a wait rather than its return value alone.
 */
#include "download/runner.h"

#include "engine/comm_engine.h"
#include "engine/machine_state.h"
#include "engine/requests.h"

namespace download {

Runner::Runner(DownloadContext& ctx, std::function<bool()> aborted) : ctx_(ctx), aborted_(std::move(aborted)) {}

bool Runner::ended(const Ends& ends) const {
  const engine::MachineState& s = ctx_.st();
  const engine::RequestInterface& r = ctx_.req();
  if (ends.abort && (aborted_ ? aborted_() : s.AbortDownload)) return true;
  if (ends.commFailed && r.CommFailed != 0) return true;
  if (ends.linkLost && s.Online == 0) return true;
  if (ends.closing && s.ClosingAllForms) return true;
  return ends.offline && s.OfflineTestMode;
}

bool Runner::until(const std::function<bool()>& goal, const Ends& ends, const std::function<void()>& progress,
                   std::optional<std::chrono::milliseconds> guard) const {
  // True means the goal or one of the ends held, not which of them; a caller that needs the goal
  // has to test it again.
  return ctx_.waitUntil([&] { return goal() || ended(ends); }, progress, guard);
}

bool Runner::handshake(uint8_t param2, bool& mode, const std::function<bool(uint8_t)>& ready,
                       const std::function<void()>& between) const {
  engine::MachineState& s = ctx_.st();
  engine::RequestInterface& r = ctx_.req();
  while (!mode && !s.AbortDownload) {
    r.ReadModule = s.ControllerNode;
    r.StatusQueryParam1 = 0;
    r.StatusQueryParam2 = param2;
    r.ReadDone = false;
    engine::startJob(r, engine::Job::StatusQuery);
    // The abort end is off because it may read another flag given to the constructor, while this
    // loop obeys only the machine's own, tested in the goal.
    until([&] { return r.ReadDone || s.AbortDownload; }, {.abort = false}, {}, std::nullopt);
    if (s.AbortDownload) return false;
    if (s.ClosingAllForms || r.CommFailed != 0) {
      s.AbortDownload = true;
      return false;
    }
    if (ready(r.ControllerModeByte)) {
      // Clearing comes first, since `mode` may itself be one of the machine's mode flags.
      engine::ClearModeFlags(s);
      mode = true;
      break;
    }
    if (between) between();
  }
  return !s.AbortDownload;
}

void Runner::pause(std::chrono::milliseconds span, const Ends& ends) const {
  ctx_.waitUntil([&] { return ended(ends); }, {}, span);
}

void Runner::requestMode(engine::Job request, bool& mode) const {
  engine::MachineState& s = ctx_.st();
  engine::ClearModeFlags(s);
  if (s.OfflineTestMode)
    mode = true;
  else
    engine::startJob(ctx_.req(), request);
}

bool Runner::awaitMode(const bool& mode, const std::function<void()>& progress) const {
  until([&] { return mode; }, {.linkLost = true}, progress, std::chrono::minutes(10));
  // Only the abort flag is tested again here, so a mode that arrived still counts when CommFailed
  // is set as well.
  return mode && !ended({.commFailed = false, .closing = false});
}

void Runner::answer(const std::function<bool()>& answered) const {
  until(answered, {.abort = false, .commFailed = false}, {}, std::nullopt);
}

}  // namespace download
