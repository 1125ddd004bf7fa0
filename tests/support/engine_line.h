#pragma once
// The communication engine on the simulated classic controller over a
// pseudo-terminal, without the main window: the engine layer the test rigs
// build on. What differs between rigs is set up front: the serial line under
// the engine (the raw tty line or the program's serial-port component), the
// host that records what the engine shows, the converter libraries, the
// machine state (the line's own or the program's) and the clock.
//
// On the virtual clock (EngineLine) each step advances the clock by 1 ms and
// runs one Timer3 tick; a telegram just sent is answered at once and the step
// waits (real time, bounded) until the answer is readable, so no test depends
// on real speed. On real time (RealTimeEngineLine) a 1 ms timer ticks the
// engine as in the program and the controller answers from its own thread.
#include <gtest/gtest.h>

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "answer_wait.h"
#include "classic_controller.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/port_router.h"
#include "line_basics.h"
#include "pty_pair.h"

namespace testsupport {

struct EngineLineSetup {
  ConverterPaths converters;
  // The program's machine state (that the program's windows read), or null
  // for a state of the line's own.
  engine::MachineState* state = nullptr;
  bool realTime = false;  // the engine's clock: real milliseconds, or `clock`
  int port = 3;           // the port number the line is made with
  // Telegrams handed to an active converter library never reach the line:
  // the controller is not asked to answer them.
  bool converterTelegramsOffLine = true;
};

// `Line` is the serial line under the engine, made from the pty's slave path
// and the port number; `Host` is the engine's host (the main window's part).
template <typename Line, typename Host = engine::EngineHost>
struct EngineLine {
  explicit EngineLine(const EngineLineSetup& setup = {})
      : line{pty.slavePath(), setup.port},
        realTime_(setup.realTime),
        converterTelegramsOffLine_(setup.converterTelegramsOffLine),
        st{setup.state ? *setup.state : ownState_},
        libs{setup.converters.zelk, setup.converters.quenda} {}
  EngineLine(const EngineLine&) = delete;
  EngineLine& operator=(const EngineLine&) = delete;

  PtyPair pty;
  Line line;

 private:
  engine::MachineState ownState_;
  bool realTime_;
  bool converterTelegramsOffLine_;

 public:
  engine::MachineState& st;
  engine::ConverterLibraries libs;
  engine::PortRouter router{line, libs, st};
  uint32_t clock = 1000;  // the virtual clock, in ms
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  Host host;
  engine::CommEngine eng{router, libs, st, [this] { return now(); }, &host};
  sim::ClassicController sim{pty};
  uint64_t handled = 0;    // the engine's telegrams seen by step()
  bool simAnswers = true;  // false: the controller stays silent on the virtual clock

  engine::RequestInterface& r() { return eng.req(); }
  uint32_t now() const {
    if (!realTime_) return clock;
    return uint32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  }

  // One millisecond of the cycle on the virtual clock; the controller answers
  // a telegram just sent.
  void step() {
    ++clock;
    eng.tick();
    if (eng.sendCount() != handled) {
      handled = eng.sendCount();
      if (!simAnswers) return;
      if (converterTelegramsOffLine_ && (st.ZelkActive || st.CanActive)) return;
      ::sim::answerAndAwait(sim, line);
    }
  }
  // Steps until pred holds; at most maxMs of virtual time.
  bool runUntil(const std::function<bool()>& pred, uint32_t maxMs = 20000) {
    for (uint32_t i = 0; i < maxMs; ++i) {
      if (pred()) return true;
      step();
    }
    return pred();
  }
  void run(uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) step();
  }
  // Real-time wait (bounded) until the engine's side of the line can read n bytes.
  void waitReadable(size_t n) { ::sim::waitReadable(line, n); }

  // How many requests the controller has had so far.
  size_t requestCount() const { return sim.requests().size(); }
  // Every request from `from` on, status polls included, as hex.
  std::vector<std::string> sentHex(size_t from = 0) const {
    std::vector<std::string> out;
    const auto all = sim.requests();
    for (size_t i = from; i < all.size(); ++i) out.push_back(hex(all[i].raw));
    return out;
  }
  // Block numbers of the job `job` telegrams from request `from` on (-1: the end block).
  std::vector<int> blockNumbers(size_t from, uint8_t job = 212) const {
    std::vector<int> out;
    const auto all = sim.requests();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].command() == job && all[i].plain.size() >= 5) out.push_back(blockNumberOf(all[i].plain));
    return out;
  }
  // The requests from `from` on, status polls left out, as hex.
  std::vector<std::string> sent(size_t from = 0) const { return requestsWithoutPolls(sim, from); }

};

// The engine on real time as the program runs it: the program's engine,
// ticked every millisecond by a timer, the controller answering from its own
// thread. Constructed, nothing runs yet: the rig sets up the controller and
// the engine, then startCycle().
template <typename Line, typename Host = engine::EngineHost>
struct RealTimeEngineLine : EngineLine<Line, Host> {
  explicit RealTimeEngineLine(const EngineLineSetup& setup) : EngineLine<Line, Host>(onRealTime(setup)) {}
  ~RealTimeEngineLine() {
    cycle.stop();
    this->sim.stop();
    if (registered_) engine::setProgramEngine(nullptr);
  }

  // Opens the line, paces the engine, makes it the program's engine, starts
  // the cycle and the controller.
  void startCycle() {
    EXPECT_TRUE(this->line.setPortOpen(true));
    this->eng.setPacingEnabled(true);
    engine::setProgramEngine(&this->eng);
    registered_ = true;
    QObject::connect(&cycle, &QTimer::timeout, [this] { this->eng.tick(); });
    cycle.start(1);
    this->sim.start();
  }

  QTimer cycle;  // the communication cycle, every millisecond

 private:
  static EngineLineSetup onRealTime(EngineLineSetup setup) {
    setup.realTime = true;
    return setup;
  }
  bool registered_ = false;
};

}  // namespace testsupport
