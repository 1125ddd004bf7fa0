#pragma once
// The simulated classic controller on a pseudo-terminal with the program's
// engine ticking in real time from a 1 ms timer, shared by the module and the
// controller editor window tests: the editors run their sequences as in the
// program, against the same machine.
#include "base/program_state.h"
#include "engine_line.h"
#include "tty_line.h"

struct RealTimeMachine : testsupport::RealTimeEngineLine<testsupport::TtyLine> {
  RealTimeMachine() : RealTimeEngineLine(onProgramState()) { startCycle(); }

 private:
  static testsupport::EngineLineSetup onProgramState() {
    testsupport::EngineLineSetup setup;
    setup.state = &svc::machineState();
    return setup;
  }
};
