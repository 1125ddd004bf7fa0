#pragma once
// The simulated classic controller on a pseudo-terminal with the program's
// engine ticking in real time from a 1 ms timer, shared by the module and the
// controller editor window tests: the editors run their sequences as in the
// program, against the same machine.
#include "base/program_state.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/port_router.h"

#include "classic_controller.h"
#include "pty_pair.h"
#include "tty_line.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QTimer>

#include <chrono>
#include <string>
#include <vector>

struct RealTimeMachine {
  testsupport::PtyPair pty;
  testsupport::TtyLine line{pty.slavePath(), 3};
  engine::ConverterLibraries libs{"/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so"};
  engine::PortRouter router{line, libs, svc::machineState()};
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  engine::EngineHost host;
  engine::CommEngine eng{router, libs, svc::machineState(),
                         [this] {
                           return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count());
                         },
                         &host};
  sim::ClassicController sim{pty};
  QTimer cycle;  // the communication cycle, every millisecond

  RealTimeMachine() {
    EXPECT_TRUE(line.setPortOpen(true));
    eng.setPacingEnabled(true);
    engine::setProgramEngine(&eng);
    QObject::connect(&cycle, &QTimer::timeout, [this] { eng.tick(); });
    cycle.start(1);
    sim.start();
  }
  ~RealTimeMachine() {
    cycle.stop();
    sim.stop();
    engine::setProgramEngine(nullptr);
  }
  // The editor's requests (status polls left out), as hex.
  std::vector<std::string> sent(size_t from = 0) const {
    std::vector<std::string> out;
    const auto all = sim.requests();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].command() != 1) out.push_back(testsupport::hex(all[i].raw));
    return out;
  }
};
