#pragma once
// The one wait-and-progress of the download step machines. Every step that
// asks the machine for something (a mode, a test command, a read, a block)
// waits here for its goal or for the first of the ends it heeds: Abbruch,
// an exchange the engine gave up, the lost connection, the closing of every
// window, offline test mode. The wait passes to the event loop and the cycle
// (progress runs once per pass, into the window's frame) and is bounded by
// its guard, so a cycle that stopped running never hangs a download.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "download/download_frame.h"
#include "engine/job.h"

namespace download {

// What ends a step's wait besides its goal. The default is a job's wait:
// Abbruch, a given-up exchange and the closing of every window.
struct Ends {
  bool abort = true;       // the download's abort flag (Abbruch)
  bool commFailed = true;  // the engine gave the exchange up (CommFailed set)
  bool linkLost = false;   // the connection is gone (Online == 0)
  bool closing = true;     // every window closes
  bool offline = false;    // offline test mode: no machine will answer
};

// Two minutes of program time: far beyond any exchange, which the engine's
// watchdog ends long before.
inline constexpr std::chrono::milliseconds kStepGuard = std::chrono::minutes(2);

class Runner {
 public:
  // `aborted` is the abort flag the steps heed; unset, the machine state's
  // AbortDownload (models that keep their own flag pass it here).
  explicit Runner(DownloadContext& ctx, std::function<bool()> aborted = {});

  // Waits until `goal` or one of `ends` holds; `progress` runs on every pass
  // before the check. False when the guard passed first.
  bool until(const std::function<bool()>& goal, const Ends& ends = {},
             const std::function<void()>& progress = {},
             std::optional<std::chrono::milliseconds> guard = kStepGuard) const;
  // Lets `span` pass (the windows and the cycle run on) unless one of `ends`
  // holds first.
  void pause(std::chrono::milliseconds span, const Ends& ends) const;
  // Waits for the user's answer to a message (`answered`) without a guard:
  // the user takes the time needed. Only the closing of every window ends it
  // besides; Abbruch and a given-up exchange leave the message standing.
  void answer(const std::function<bool()>& answered) const;
  // Asks the controller for a mode through the cycle with the job `request`
  // after clearing the mode flags; in offline test mode `mode` comes at once.
  void requestMode(engine::Job request, bool& mode) const;
  // Waits for the mode flag `mode`: Abbruch, a given-up request, the lost
  // connection and the closing of every window end it; the guard only
  // catches a cycle that stopped running. `progress` runs on every pass.
  // True when the mode came and no Abbruch.
  bool awaitMode(const bool& mode, const std::function<void()>& progress = {}) const;
  // The update-mode handshake of the boot-loader controllers: queries the
  // controller's status (parameter 2 `param2`) at the engine's pace until
  // `ready` holds for its mode byte, then clears the mode flags and sets
  // `mode`. `between` runs after a query that found the controller not
  // ready. Abbruch (the machine's abort flag) ends the handshake; the closing of every window or a
  // given-up query set the abort flag and end it too. Each query waits
  // without a guard, as long as the engine keeps it open. True when `mode`
  // came.
  bool handshake(uint8_t param2, bool& mode, const std::function<bool(uint8_t modeByte)>& ready,
                 const std::function<void()>& between = {}) const;

 private:
  // Whether one of `ends` holds now.
  bool ended(const Ends& ends) const;

  DownloadContext& ctx_;
  std::function<bool()> aborted_;
};

}  // namespace download
