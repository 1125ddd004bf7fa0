#include "base/clock.h"

#include <QTimer>
#include <algorithm>

#include "base/timer.h"

namespace svc {

// ---- SteadyClock ------------------------------------------------------------

Clock::Duration SteadyClock::now() const {
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

void SteadyClock::attach(Timer& timer) {
  QTimer* qt = timer.qtTimer();
  qt->setTimerType(Qt::PreciseTimer);
  QObject::connect(qt, &QTimer::timeout, qt, [&timer] { timer.fire(); });
}

void SteadyClock::detach(Timer& timer) { timer.qtTimer()->stop(); }

void SteadyClock::rearm(Timer& timer) {
  QTimer* qt = timer.qtTimer();
  if (timer.running()) {
    qt->start(timer.period());
  } else {
    qt->stop();
  }
}

// ---- ManualClock ------------------------------------------------------------

ManualClock::~ManualClock() = default;

ManualClock::Entry* ManualClock::find(Timer& timer) {
  for (auto& e : entries_) {
    if (e.timer == &timer) return &e;
  }
  return nullptr;
}

void ManualClock::attach(Timer& timer) { entries_.push_back({&timer, now_ + Duration{timer.period()}}); }

void ManualClock::detach(Timer& timer) {
  std::erase_if(entries_, [&](const Entry& e) { return e.timer == &timer; });
}

void ManualClock::rearm(Timer& timer) {
  if (Entry* e = find(timer)) e->due = now_ + Duration{timer.period()};
}

void ManualClock::advance(Duration step) {
  if (beforeAdvance_) beforeAdvance_();
  const Duration target = now_ + step;
  for (;;) {
    // Earliest running timer that falls due up to the target; ties in the
    // order the timers were created.
    Timer* next = nullptr;
    Duration due{};
    for (const auto& e : entries_) {
      if (!e.timer->running() || e.due > target) continue;
      if (!next || e.due < due) {
        next = e.timer;
        due = e.due;
      }
    }
    if (!next) break;
    now_ = std::max(now_, due);
    // The next tick is counted from this one; a handler that re-arms the
    // timer overrides it.
    find(*next)->due = due + Duration{next->interval()};
    next->fire();
  }
  // A handler that waited (advancing the clock itself) may have gone past
  // the target: time never runs backwards.
  now_ = std::max(now_, target);
}

// ---- program clock ------------------------------------------------------------

namespace {
Clock* g_clock = nullptr;
}

Clock& programClock() {
  static SteadyClock steady;
  return g_clock ? *g_clock : steady;
}

void setProgramClock(Clock* clock) { g_clock = clock; }

}  // namespace svc
