#include "base/timer.h"

#include <QTimer>

namespace svc {

Timer::Timer(int intervalMs, bool enabled, Clock& clock) : interval_(intervalMs), enabled_(enabled), clock_(clock) {
  clock_.attach(*this);
  clock_.rearm(*this);
}

Timer::~Timer() { clock_.detach(*this); }

void Timer::setInterval(int ms) {
  interval_ = ms < 0 ? 0 : ms;
  holdMs_ = 0;
  atOnce_ = false;
  clock_.rearm(*this);
}

void Timer::setEnabled(bool on) {
  // Enabling a running timer again does not restart its count.
  if (on == enabled_) return;
  enabled_ = on;
  holdMs_ = 0;
  atOnce_ = false;
  clock_.rearm(*this);
}

void Timer::holdNextTick(int ms) {
  if (!running() || ms <= interval_) {
    wake();
    return;
  }
  holdMs_ = ms;
  atOnce_ = false;
  clock_.rearm(*this);
}

void Timer::wake() {
  if (holdMs_ == 0) return;
  holdMs_ = 0;
  clock_.rearm(*this);
}

void Timer::tickAtOnce() {
  if (!running() || atOnce_) return;
  holdMs_ = 0;
  atOnce_ = true;
  clock_.rearm(*this);
}

void Timer::fire() {
  if (!running()) return;
  // A held or early tick came: the ticks after it come at the interval again.
  if (holdMs_ > 0 || atOnce_) {
    holdMs_ = 0;
    atOnce_ = false;
    clock_.rearm(*this);
  }
  if (handler_) handler_();
}

QTimer* Timer::qtTimer() {
  if (!qtTimer_) qtTimer_ = std::make_unique<QTimer>();
  return qtTimer_.get();
}

}  // namespace svc
