#pragma once
// A window timer as the program's windows use them: an interval in
// milliseconds, an enabled state and a tick handler. Enabling it or changing
// its interval restarts the count. The ticks come from the timer's Clock: the
// event loop in the running program, ManualClock::advance() in tests.
#include <functional>
#include <memory>

#include "base/clock.h"

class QTimer;

namespace svc {

class Timer {
 public:
  explicit Timer(int intervalMs = 0, bool enabled = false, Clock& clock = programClock());
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  int interval() const { return interval_; }
  void setInterval(int ms);
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool on);
  void setHandler(std::function<void()> handler) { handler_ = std::move(handler); }

  // Holds the next tick back: it comes `ms` from now instead of one interval
  // from now; the ticks after it come at the interval again. A hold shorter
  // than the interval changes nothing. Enabling, disabling, a new interval
  // and wake() end the hold.
  void holdNextTick(int ms);
  // Ends a hold: the next tick comes one interval from now.
  void wake();
  // The next tick comes at once, at the next turn of the event loop (in the
  // wake-up that is under way); the ticks after it come at the interval
  // again. Ends a hold; a stopped timer stays stopped.
  void tickAtOnce();
  // Time from the last (re)start to the next tick: the interval, the hold or
  // none at all.
  int period() const { return atOnce_ ? 0 : holdMs_ > 0 ? holdMs_ : interval_; }

  // Delivers one tick now (used by the clocks).
  void fire();
  // A timer only ticks while enabled with a positive interval.
  bool running() const { return enabled_ && interval_ > 0; }
  Clock& clock() const { return clock_; }

  // Backing Qt timer of a SteadyClock (created on demand).
  QTimer* qtTimer();

 private:
  int interval_;
  bool enabled_;
  int holdMs_ = 0;
  bool atOnce_ = false;
  Clock& clock_;
  std::function<void()> handler_;
  std::unique_ptr<QTimer> qtTimer_;
};

}  // namespace svc
