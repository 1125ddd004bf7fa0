// Status bar and connection label as the cycle writes them.
#include <gtest/gtest.h>

#include "engine_rig.h"

using namespace engine;
using testsupport::Rig;

// The error code is planted and a single step must turn it into the panel text. Most codes map
// straight to a text; 105 also depends on the line in use and on the last telegrams, and 110
// writes nothing.
TEST(StatusDisplay, MessagePanelByErrorState) {
  struct Case {
    uint8_t error;
    const char* text;
  };
  const Case cases[] = {
      {101, "(1,23)"}, {102, "(1,24)"}, {103, "(1,25)"}, {105, "(1,27)"},
      {106, "(1,30)"}, {107, "unbekanntes Kommando, Software"}, {108, "(1,31)"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.r().CommFailed = 1;  // keeps the failure handling out
    rig.r().CommError = c.error;
    rig.step();
    EXPECT_EQ(rig.host.panels["Message"], c.text) << int(c.error);
  }
  // A refused state is fatal (105); over CAN, with the command echoed, it is
  // the converter saying that the machine did not answer on the bus.
  struct Refusal {
    const char* what;
    bool can;
    uint8_t echo, state;
    const char* text;
  };
  const Refusal refusals[] = {
      {"CAN, no answer on the bus", true, 7, 3, "(1,53)"},
      {"CAN, another command echoed", true, 8, 3, "(1,27)"},
      {"serial line, state 3", false, 7, 3, "(1,27)"},
  };
  for (const Refusal& c : refusals) {
    Rig rig;
    rig.st.CanActive = c.can;
    rig.r().CommFailed = 1;
    // Index 2 holds the command in both buffers and index 3 of the answer its state. The special
    // text needs CAN, an echo equal to the sent 7 and state 3 together; changing the echo to 8 or
    // leaving CAN falls back to (1,27).
    rig.r().SendBuffer[2] = 7;
    rig.r().ReceiveBuffer[2] = c.echo;
    rig.r().ReceiveBuffer[3] = c.state;
    rig.r().CommError = 105;
    rig.step();
    EXPECT_EQ(rig.host.panels["Message"], c.text) << c.what;
  }
  // 110 leaves the panel as it was.
  Rig rig;
  // 103 is shown first so that there is a text for 110 to leave in place.
  rig.r().CommFailed = 1;
  rig.r().CommError = 103;
  rig.step();
  rig.r().CommError = 110;
  rig.step();
  EXPECT_EQ(rig.host.panels["Message"], "(1,25)");
}

// A hang-up (error 110, no text of its own) leaves an error text where it is,
// but the last machine's module list does not stay once the port is closed.
TEST(StatusDisplay, MessagePanelForgetsTheModulesOfALostMachine) {
  Rig rig;
  rig.online();
  // Without the poll no status answer arrives to change the state planted here.
  rig.r().StatusPollOff = true;
  rig.st.ModuleCount = 5;
  rig.st.SlotModuleType[0] = 0x0F;
  rig.st.SlotVersion[0] = 0x33;
  rig.step();
  // Type 0x0F and version 0x33 are shown in hex, as F/33 behind the module count.
  ASSERT_TRUE(rig.host.panels["Message"].startsWith("(1,21)5  (1,22) F/33")) << rig.host.panels["Message"].toStdString();
  rig.r().CommError = 110;
  rig.step();
  EXPECT_TRUE(rig.host.panels["Message"].startsWith("(1,21)")) << "still online: the modules stay";
  // The same error 110 now meets a closed port and a machine that is offline. That difference, not
  // the error code, empties the panel.
  rig.router.setComOpen(false);
  rig.st.Online = 0;
  rig.r().CommFailed = 1;
  rig.r().CommError = 110;
  rig.step();
  EXPECT_EQ(rig.host.panels["Message"], QString());
}

// Panel and label are chosen separately: the update modes share (1,13) in the panel but have their
// own label texts, and CAN is added to the panel alone. A pending clean-module update overrides
// the parameter mode in both, and a running connect replaces both texts.
TEST(StatusDisplay, ModePanelAndLabelByMode) {
  struct Case {
    const char* name;
    std::function<void(MachineState&)> set;
    const char* panel;
    const char* label;
  };
  const Case cases[] = {
      {"normal", [](MachineState& s) { s.NormalMode = true; }, "(1,10)", "(1,5) - (1,10)"},
      {"normal over CAN", [](MachineState& s) { s.NormalMode = s.CanMode = s.CanActive = true; }, "(1,10)-CAN", "(1,5) - (1,10)"},
      {"parameter", [](MachineState& s) { s.ParameterMode = true; }, "(1,11)", "(1,5) - (1,11)"},
      {"parameter with a clean-module update asked for",
       [](MachineState& s) { s.ParameterMode = s.CleanModuleUpdateRequested = true; }, "(1,13)", "(1,5) - (1,49)"},
      {"display texts", [](MachineState& s) { s.DisplayTextMode = true; }, "(1,12)", "(1,5)\r(1,12)"},
      {"software update", [](MachineState& s) { s.SoftwareUpdateMode = true; }, "(1,13)", "(1,5) - (1,47)"},
      {"charger update", [](MachineState& s) { s.ChargerUpdateMode = true; }, "(1,13)", "(1,5) - (1,50)"},
      {"test mode", [](MachineState& s) { s.TestMode = true; }, "(1,38)", "(1,5) - (1,38)"},
      {"no mode", [](MachineState&) {}, "(1,14)", "(1,5)"},
      {"connect running, family 3", [](MachineState& s) { s.ConnectRunning = true, s.ControllerFamily = 3; },
       "please wait", "(1,44)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.online();
    // Keeps a status answer from overwriting the mode that the case sets next.
    rig.r().StatusPollOff = true;
    c.set(rig.st);
    rig.step();
    EXPECT_EQ(rig.host.panels["Mode"], c.panel);
    EXPECT_EQ(rig.host.label, c.label);
  }
}

TEST(StatusDisplay, StatusPanelBlinksWithTheExchangesOnTheClassicPath) {
  Rig rig;
  rig.st.MachineName = "Q332T";
  rig.online(1);
  // The panel alternates between the machine name and nothing, so one sample could prove only half
  // of it. Collecting the values over 1200 steps catches both.
  std::set<QString> seen;
  for (int i = 0; i < 1200; ++i) {
    rig.step();
    seen.insert(rig.host.panels["Status"]);
  }
  EXPECT_TRUE(seen.count("Q332T"));
  EXPECT_TRUE(seen.count(""));
  EXPECT_EQ(rig.host.panels["StatB4"], "Cmd:0");
}
