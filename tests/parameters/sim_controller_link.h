#pragma once
// The simulated classic controller on a pseudo-terminal with the engine on a
// virtual clock, shared by the module and the controller sequence tests: each
// step advances the clock by 1 ms, runs the cycle and lets the simulator
// answer what was sent.
#include <cstdint>
#include <functional>

#include "engine_line.h"
#include "online_rig.h"
#include "tty_line.h"

struct SimControllerLink : testsupport::EngineLine<testsupport::TtyLine, onlinetest::RecordingHost> {
  online::SecondsCounters counters;
  size_t firstRequest = 0;  // the simulator's first request since mark()

  // The controller answers every telegram the engine sends.
  SimControllerLink() : EngineLine(everyTelegramAnswered()) { host.counters = &counters; }
  ~SimControllerLink() { host.counters = nullptr; }

  // One millisecond of the cycle; the simulator answers a telegram just sent.
  void stepLink() { step(); }
  // The same with the program's seconds counters running: they tick as the
  // clock reaches each full second, before the cycle of that millisecond.
  void stepWithSeconds() {
    if ((clock + 1) % 1000 == 0) counters.tick();
    step();
  }
  // Steps until `done` holds, at most 30 s of virtual time.
  static bool stepUntil(const std::function<bool()>& done, const std::function<void()>& step) {
    for (int i = 0; i < 30000; ++i) {
      if (done()) return true;
      step();
    }
    return done();
  }
  void mark() { firstRequest = requestCount(); }

 private:
  static testsupport::EngineLineSetup everyTelegramAnswered() {
    testsupport::EngineLineSetup setup;
    setup.converterTelegramsOffLine = false;
    return setup;
  }
};
