#pragma once
// The simulated classic controller on a pseudo-terminal with the engine on the
// real clock, shared by the module and the controller sequence benchmarks.
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/port_router.h"

#include "classic_controller.h"
#include "pty_pair.h"
#include "tty_line.h"

#include <chrono>
#include <cstdint>

struct RealTimeLink {
  using Clock = std::chrono::steady_clock;

  testsupport::PtyPair pty;
  testsupport::TtyLine line{pty.slavePath(), 3};
  engine::MachineState st;
  engine::ConverterLibraries libs{"/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so"};
  engine::PortRouter router{line, libs, st};
  Clock::time_point start = Clock::now();
  engine::EngineHost host;
  engine::CommEngine eng{router, libs, st,
                         [this] {
                           return uint32_t(
                               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
                         },
                         &host};
  sim::ClassicController sim{pty};
};
