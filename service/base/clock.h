#pragma once
// Time source of the program. Timers and bounded waits read the time through
// one Clock so that a test can replace it by a ManualClock and run seconds of
// program time (watchdogs of 2 s, 10 s, 30 s) in no real time at all.
#include <chrono>
#include <functional>
#include <vector>

namespace svc {

class Timer;

class Clock {
 public:
  using Duration = std::chrono::milliseconds;
  virtual ~Clock() = default;

  // Monotonic time since an arbitrary start.
  virtual Duration now() const = 0;

  // Hooks for svc::Timer: a clock decides how a timer's ticks are delivered.
  virtual void attach(Timer& timer) = 0;
  virtual void detach(Timer& timer) = 0;
  // The timer was enabled, disabled or got a new interval: restart its count.
  virtual void rearm(Timer& timer) = 0;
  // True when the clock is virtual (tests); waits then do not block on real time.
  virtual bool isManual() const { return false; }
};

// Real time: std::chrono::steady_clock; timers tick through Qt's event loop.
class SteadyClock final : public Clock {
 public:
  Duration now() const override;
  void attach(Timer& timer) override;
  void detach(Timer& timer) override;
  void rearm(Timer& timer) override;
};

// Virtual time for tests: it stands still until advance() moves it, and
// advance() fires every timer that falls due on the way, in time order, as a
// running event loop would.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Duration start = Duration{0}) : now_(start) {}
  ~ManualClock() override;

  Duration now() const override { return now_; }
  void attach(Timer& timer) override;
  void detach(Timer& timer) override;
  void rearm(Timer& timer) override;
  bool isManual() const override { return true; }

  // Moves the time forward by `step`, firing due timers. A timer callback may
  // enable, disable or re-time timers, also itself.
  void advance(Duration step);
  // Number of timers attached (for checks in tests).
  size_t timerCount() const { return entries_.size(); }
  // Runs before every advance: a test lets a peer on another thread (a
  // simulated controller answering in real time) catch up with the virtual
  // time before it moves on.
  void setBeforeAdvance(std::function<void()> hook) { beforeAdvance_ = std::move(hook); }

 private:
  struct Entry {
    Timer* timer;
    Duration due;
  };
  Entry* find(Timer& timer);
  Duration now_;
  std::vector<Entry> entries_;
  std::function<void()> beforeAdvance_;
};

// The program's clock: a SteadyClock unless a test installed another one.
Clock& programClock();
// Installs `clock` as the program's clock (nullptr restores the real one).
// Timers created afterwards use it; existing timers keep theirs.
void setProgramClock(Clock* clock);

}  // namespace svc
