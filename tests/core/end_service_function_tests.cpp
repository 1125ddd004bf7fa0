/*
 * Runs svc::endServiceFunction on a fresh machine state for each kind of connection and checks
 * what it leaves there. Offline and compact connections with a known machine return to normal mode
 * at once, while the others request job 230 and leave NormalMode false. The menu and Mervo
 * callbacks just count their calls, so the cleared mode flags are the function's own work.
 */
#include <gtest/gtest.h>

#include "core/end_service_function.h"
#include "engine/comm_engine.h"
#include "engine/machine_state.h"

TEST(EndServiceFunction, HandsTheMachineBackByConnectionKind) {
  struct Case {
    const char* name;
    bool offline;
    bool compact;
    int machineType;
    bool normalMode;  // expected
    int jobCode;      // expected
    int mervoCalls;   // expected
  };
  // Offline outranks the machine type: type 35 costs a Mervo call when connected but none offline.
  // Type -1 falls back to job 230 even on the compact path.
  const Case cases[] = {
      {"offline test mode", true, false, 12, true, 0, 0},
      {"offline test mode, Mervo", true, true, 35, true, 0, 0},
      {"compact controller", false, true, 20, true, 0, 0},
      {"Mervo leaves parameter mode first", false, true, 35, true, 0, 1},
      {"classic controller identifies again", false, false, 12, false, 230, 0},
      {"compact path without a known machine", false, true, -1, false, 230, 0},
  };
  for (const Case& c : cases) {
    engine::MachineState machine;
    engine::RequestInterface request;
    machine.OfflineTestMode = c.offline;
    machine.CompactProtocol = c.compact;
    machine.MachineType = static_cast<int16_t>(c.machineType);
    machine.ParameterMode = true;
    machine.TestMode = true;
    int menuCalls = 0, mervoCalls = 0;
    svc::endServiceFunction({machine, request, [&] { ++menuCalls; }, [&] { ++mervoCalls; }});
    EXPECT_FALSE(machine.ParameterMode) << c.name;
    EXPECT_FALSE(machine.TestMode) << c.name;
    EXPECT_EQ(menuCalls, 1) << c.name;
    EXPECT_EQ(machine.NormalMode, c.normalMode) << c.name;
    EXPECT_EQ(request.JobCode, c.jobCode) << c.name;
    EXPECT_EQ(mervoCalls, c.mervoCalls) << c.name;
  }
}
