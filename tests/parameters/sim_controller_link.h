#pragma once
// The simulated classic controller on a pseudo-terminal with the engine on a
// virtual clock, shared by the module and the controller sequence tests: each
// step advances the clock by 1 ms, runs the cycle and lets the simulator
// answer what was sent.
#include <cstdint>
#include <functional>

#include "answer_wait.h"
#include "classic_controller.h"
#include "online_rig.h"
#include "pty_pair.h"
#include "tty_line.h"

struct SimControllerLink {
  testsupport::PtyPair pty;
  testsupport::TtyLine line{pty.slavePath(), 3};
  engine::MachineState st;
  engine::ConverterLibraries libs{"/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so"};
  engine::PortRouter router{line, libs, st};
  uint32_t clock = 1000;
  online::SecondsCounters counters;
  onlinetest::RecordingHost host;
  engine::CommEngine eng{router, libs, st, [this] { return clock; }, &host};
  sim::ClassicController sim{pty};
  uint64_t handled = 0;
  size_t firstRequest = 0;  // the simulator's first request since mark()

  SimControllerLink() { host.counters = &counters; }

  // One millisecond of the cycle; the simulator answers a telegram just sent.
  void stepLink() {
    ++clock;
    eng.tick();
    if (eng.sendCount() != handled) {
      handled = eng.sendCount();
      ::sim::answerAndAwait(sim, line);
    }
  }
  // Steps until `done` holds, at most 30 s of virtual time.
  static bool stepUntil(const std::function<bool()>& done, const std::function<void()>& step) {
    for (int i = 0; i < 30000; ++i) {
      if (done()) return true;
      step();
    }
    return done();
  }
  void mark() { firstRequest = sim.requests().size(); }
};
