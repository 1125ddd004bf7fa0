#include "base/wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "base/clock.h"

namespace svc {

namespace {

// Processes what is pending, then sleeps in the event loop until the next
// event or the end of the slice, whichever comes first.
void processEventsFor(std::chrono::milliseconds slice) {
  if (!QCoreApplication::instance()) {
    QThread::msleep(static_cast<unsigned long>(slice.count()));
    return;
  }
  // The wake-up timer bounds the sleep when no other event comes.
  QTimer wake;
  wake.setSingleShot(true);
  wake.start(slice);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

int g_activeWaits = 0;

struct WaitDepth {
  WaitDepth() { ++g_activeWaits; }
  ~WaitDepth() { --g_activeWaits; }
};

}  // namespace

int activeWaits() { return g_activeWaits; }

WaitResult waitUntil(const std::function<bool()>& condition, const WaitOptions& options) {
  const WaitDepth depth;
  Clock& clock = options.clock ? *options.clock : programClock();
  const auto start = clock.now();
  for (;;) {
    if (options.eachPass) options.eachPass();
    if (condition()) return WaitResult::Done;
    // Strictly more than the time-out on the millisecond clock: the real
    // time waited is then never less than the time-out.
    if (options.timeout && clock.now() - start > *options.timeout) return WaitResult::TimedOut;
    if (clock.isManual()) {
      // Virtual time: each pass lets one slice of program time go by (firing
      // the timers due in it) without sleeping, so long time-outs cost no
      // real time in tests.
      if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
      static_cast<ManualClock&>(clock).advance(options.slice);
    } else {
      processEventsFor(options.slice);
    }
  }
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  WaitOptions o;
  o.timeout = timeout;
  return waitUntil(condition, o) == WaitResult::Done;
}

}  // namespace svc
