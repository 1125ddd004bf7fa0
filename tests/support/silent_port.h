#pragma once
// A serial port that is open and never sends or receives a byte, and an
// engine over it: for code that needs an engine and its machine state but no
// traffic (viewers over files, file loaders, boxes computed from the state).
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/machine_state.h"
#include "engine/port_router.h"

#include <cstdint>
#include <vector>

namespace testsupport {

struct SilentPort : engine::ComPort {
  bool getComOpen() override { return true; }
  void setComOpen(bool) override {}
  std::vector<uint8_t> getComInput() override { return {}; }
  void setComOutput(int, const uint8_t*) override {}
  uint8_t getComInBufferCount() override { return 0; }
  void setComInBufferCount(int) override {}
  uint8_t getComOutBufferCount() override { return 0; }
  void setComOutBufferCount(int) override {}
  int comPortNumber() override { return 1; }
  engine::PortFailure takeFailure() override { return engine::PortFailure::None; }
};

// The engine on its own clock, which stands still.
struct SilentEngine {
  SilentPort port;
  engine::MachineState st;
  engine::ConverterLibraries libs{"/nonexistent/a.so", "/nonexistent/b.so"};
  engine::CommEngine eng{port, libs, st, [] { return uint32_t(0); }};
};

}  // namespace testsupport
