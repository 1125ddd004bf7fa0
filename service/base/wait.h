#pragma once
// The program's one way to wait for something while the windows live on:
// window events, timers and the communication cycle keep running while the
// condition is checked again after each pass. The wait does not spin: between
// passes it sleeps in the event loop until an event arrives or a short slice
// has passed.
//
// A wait on the machine always gives a time-out; waits for the user (a message
// window) may go without one, they end when the user answers or closes it.
// The time-out is measured on the program clock. With a ManualClock each pass
// advances the clock by one slice instead of sleeping, so a test of a 30 s
// time-out runs in a blink and the timers due meanwhile still fire.
#include <chrono>
#include <functional>
#include <optional>

namespace svc {

class Clock;

enum class WaitResult { Done, TimedOut };

struct WaitOptions {
  // No value: wait until the condition holds.
  std::optional<std::chrono::milliseconds> timeout;
  // Longest sleep in the event loop between two checks.
  std::chrono::milliseconds slice{5};
  // Clock for the time-out; nullptr = the program clock.
  Clock* clock = nullptr;
  // Called once per pass before the condition is checked (e.g. to keep a
  // message window in front).
  std::function<void()> eachPass;
};

WaitResult waitUntil(const std::function<bool()>& condition, const WaitOptions& options = {});

// Number of waits running on the stack now (a wait may run inside another
// one's event processing).
int activeWaits();

// Shorthand for a bounded wait: true when the condition held in time.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace svc
