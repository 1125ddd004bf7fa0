// Going online and offline, the identification answers and the connect state
// machine, against a scripted controller on the virtual clock.
#include <gtest/gtest.h>

#include "engine/telegram.h"
#include "online_rig.h"
#include "pty_pair.h"

using namespace onlinetest;

namespace {

// Goes online and lets the identification be answered once; true when the
// answer (or its failure) was handled.
bool identifyOnce(Rig& rig) {
  // GoOnline opens the port, but the identify telegram leaves with a later engine tick, hence the
  // two waits: first for a telegram in the port's record, then for its handling.
  rig.ctl.GoOnline();
  // Without this wait the next one could find TelegramSent still false and report an answer to a
  // question not yet asked. False here means nothing went out within 1000 virtual milliseconds.
  if (!rig.runUntil([&] { return !rig.port.sent.empty(); }, 1000)) return false;
  // runUntil tests the predicate before each step, so the rig stops as soon as the flag clears. A
  // retry then shows as JobCode 230 again, with no further step run.
  return rig.runUntil([&] { return !rig.r().TelegramSent; }, 3000);
}

}  // namespace

TEST(GoOnline, OpensThePortAndSendsTheIdentifyOnTheNextRun) {
  Rig rig;
  // The port records the telegram but delivers nothing, so the checks see the state that going
  // online sets, before any answer can change it.
  rig.port.respond = [](const std::vector<uint8_t>&) { return std::nullopt; };
  // Both failure fields start nonzero so that the zero checks below prove a reset and not just a
  // default.
  rig.r().CommFailed = 1;
  rig.r().FailureCount = 1;
  rig.ctl.GoOnline();
  EXPECT_TRUE(rig.port.open);
  EXPECT_EQ(rig.st.Online, 1);
  EXPECT_EQ(rig.r().CommFailed, 0);
  EXPECT_EQ(rig.r().FailureCount, 0);
  EXPECT_EQ(rig.r().JobCode, 230);
  EXPECT_EQ(rig.r().MaySend, 1);
  EXPECT_TRUE(rig.r().LostMessagePending);
  EXPECT_TRUE(rig.eng.watchdog().enabled());
  EXPECT_TRUE(rig.eng.pacing().enabled());
  EXPECT_FALSE(rig.win.selectorEnabled);
  EXPECT_EQ(rig.win.label, "(1,5)");
  // pictureOn starts empty, so this also fails when the picture was never drawn at all.
  EXPECT_EQ(rig.win.pictureOn, std::optional<bool>(true));
  EXPECT_EQ(rig.win.layouts, 1);
  rig.step();
  ASSERT_EQ(rig.port.sent.size(), 1u);
  // The third byte, 0xE6, is the job code 230 expected above. ScriptedPort::commands() reads the
  // same position.
  EXPECT_EQ(testsupport::hex(rig.port.sent[0]), "AA 01 E6 6D");
}

// GoOnline works as a toggle: if the state is already online, or the offline test mode is on, the
// call must leave everything as it is when offline.
TEST(GoOnline, WhileOnlineOrInTheOfflineTestModeItGoesOffline) {
  for (bool testMode : {false, true}) {
    SCOPED_TRACE(testMode);
    Rig rig;
    rig.st.ControllerFamily = 2;
    // Going offline takes the family from the selector, so position 2 is what keeps the family
    // Compact in the last check. The values set below must all be cleared, so each starts away
    // from its cleared value.
    rig.win.setFamilySelectorPosition(2);
    rig.st.MachineType = 20;
    rig.st.MachineName = "QV12/09";
    rig.st.CompactProtocol = true;
    rig.st.ControllerNode = 1;
    rig.st.ConnectGaveUp = true;
    if (testMode) {
      rig.st.OfflineTestMode = true;
    } else {
      rig.ctl.GoOnline();
      ASSERT_TRUE(rig.port.open);
    }
    // This is the call under test: the second GoOnline in the online case, the first in the test
    // mode case.
    rig.ctl.GoOnline();
    EXPECT_FALSE(rig.port.open);
    // opens counts only changes from closed to open. 0 shows that leaving the test mode never
    // touched the port, 1 that the second call did not open it again.
    EXPECT_EQ(rig.port.opens, testMode ? 0 : 1);
    EXPECT_EQ(rig.st.Online, 0);
    EXPECT_EQ(rig.st.MachineType, -1);
    EXPECT_TRUE(rig.st.MachineName.isEmpty());
    EXPECT_FALSE(rig.st.CompactProtocol);
    EXPECT_EQ(rig.st.ControllerNode, 0);
    EXPECT_FALSE(rig.st.ConnectGaveUp);
    EXPECT_EQ(rig.r().JobCode, 0);
    EXPECT_EQ(rig.r().MaySend, 0);
    EXPECT_FALSE(rig.eng.watchdog().enabled());
    EXPECT_FALSE(rig.eng.pacing().enabled());
    EXPECT_EQ(rig.eng.pacing().interval(), 500u);
    EXPECT_TRUE(rig.win.selectorEnabled);
    EXPECT_EQ(rig.win.pictureOn, std::optional<bool>(false));
    EXPECT_EQ(rig.win.label, "(1,7)");  // family 2; families 0 and 4 show (1,46)
    EXPECT_EQ(engine::familyOf(rig.st), engine::Family::Compact);
  }
}

TEST(GoOffline, StopsAConverterLibraryAndTakesTheFamilyFromTheSelector) {
  Rig rig;
  rig.ctl.GoOnline();
  // The flags are set by hand, since the rig's default library paths do not exist. Only the
  // clearing is tested here, not a running converter.
  rig.st.CanMode = rig.st.CanActive = true;
  rig.st.ZelkMode = rig.st.ZelkActive = true;
  rig.st.ControllerFamily = 5;  // identified; the selector stays at 0
  rig.st.NormalMode = true;
  rig.ctl.GoOffline();
  EXPECT_FALSE(rig.st.CanMode || rig.st.CanActive || rig.st.ZelkMode || rig.st.ZelkActive);
  EXPECT_FALSE(rig.st.NormalMode);
  EXPECT_FALSE(rig.port.open);
  // The selector's 0 wins over the identified family 5. The label tells the order: family 5 gives
  // (1,7), while family 0, if taken first, would give (1,46).
  EXPECT_EQ(engine::familyOf(rig.st), engine::Family::Classic);
  // The label follows the family before the selector's family is taken.
  EXPECT_EQ(rig.win.label, "(1,7)");
  // Going online again talks to the serial port and identifies anew.
  rig.ctl.GoOnline();
  rig.step();
  ASSERT_FALSE(rig.port.sent.empty());
  // back() is the newest telegram and index 2 its command, so a converter flag left standing would
  // show here as a missing or different telegram.
  EXPECT_EQ(rig.port.sent.back()[2], 230);
}

// A pacing tick grants MaySend and brings certain long intervals back to 500 ms. 3000 and 30 stay
// as they are, and 6000 stays only with the compact protocol.
TEST(Timers, PacingTickAndSecondsCounters) {
  struct Case {
    uint32_t interval;
    bool compact;
    uint32_t after;
  } cases[] = {{6000, false, 500}, {6000, true, 6000}, {1000, false, 500}, {10000, false, 500},
               {20000, false, 500}, {35000, false, 500}, {3000, false, 3000}, {30, false, 30}};
  for (const Case& c : cases) {
    Rig rig;
    rig.st.CompactProtocol = c.compact;
    rig.eng.setPacingInterval(c.interval);
    // Cleared first, so that the 1 checked below can only come from the tick.
    rig.r().MaySend = 0;
    rig.eng.pacingTick();
    EXPECT_EQ(rig.eng.pacing().interval(), c.after) << c.interval << " compact " << c.compact;
    EXPECT_EQ(rig.r().MaySend, 1);
  }
  online::SecondsCounters counters;
  // 30000 is still a valid count and the next tick gives 0, so a full cycle has 30001 values.
  counters.SecondsCounter1 = 29999;
  counters.SecondsCounter2 = 7;
  counters.tick();
  EXPECT_EQ(counters.SecondsCounter1, 30000);
  EXPECT_EQ(counters.SecondsCounter2, 8);
  counters.tick();
  EXPECT_EQ(counters.SecondsCounter1, 0);
  // Across the wrap: 5 ticks from 29995 to 30000, 1 more to 0 and 4 more to 4 make 10. A cycle of
  // 30000 would give 9.
  EXPECT_EQ(online::secondsSince(29995, 4), 10);
  EXPECT_EQ(online::secondsSince(3, 13), 10);
}

TEST(Identify, AnswersAsATable) {
  struct Case {
    const char* name;
    uint8_t code;
    int16_t family;
    // These decide whether a converter answer leads to another identify. For code 51, compact
    // alone ends with job 0; with repeat set as well, job 230 follows and the flag is used up. A
    // known bus configuration ends with job 0 and leaves the flag set.
    bool busConfigValid, compact, repeat;
    // expected
    uint8_t job;
    bool zelk, can, repeatAfter;
    int16_t familyAfter, machineType;
    // For code 12 the name is "unknown" although the type becomes 100, so the name does not come
    // from the machine type table.
    const char* machineName;
    bool update;
    uint8_t failures;
  } cases[] = {
      {"classic", 1, 0, false, false, false, 15, false, false, false, 0, -1, "", false, 0},
      {"classic, configuration known", 1, 0, true, false, false, 0, false, false, false, 0, -1, "", false, 0},
      {"ZELK", 50, 0, false, false, false, 230, true, false, false, 0, -1, "", false, 0},
      {"ZELK, configuration known", 50, 0, true, false, false, 0, true, false, false, 0, -1, "", false, 0},
      {"ZELK on the compact path", 50, 0, false, true, false, 0, true, false, false, 0, -1, "", false, 0},
      {"CANopen", 51, 0, false, false, false, 230, false, true, false, 0, -1, "", false, 0},
      {"CANopen, compact", 51, 0, false, true, false, 0, false, true, false, 0, -1, "", false, 0},
      {"CANopen, compact, repeat", 51, 0, false, true, true, 230, false, true, false, 0, -1, "", false, 0},
      {"CANopen, configuration known", 51, 0, true, false, true, 0, false, true, true, 0, -1, "", false, 0},
      {"hybrid module update", 11, 0, false, false, false, 0, false, false, false, 4, 50,
       "HybridmodulFestadresse-Maschine 1", true, 0},
      {"STM32 head update", 12, 0, false, false, false, 0, false, false, false, 5, 100, "unknown", true, 0},
      {"5 in family 0: retried", 5, 0, false, false, false, 230, false, false, false, 0, -1, "", false, 1},
      {"5 in family 2: ends", 5, 2, false, false, false, 0, false, false, false, 2, -1, "", false, 0},
      {"unknown code: retried", 77, 0, false, false, false, 230, false, false, false, 0, -1, "", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const uint8_t code = c.code;
    rig.port.respond = [code](const std::vector<uint8_t>&) { return identify(code); };
    rig.st.ControllerFamily = c.family;
    rig.st.BusConfigValid = c.busConfigValid;
    rig.st.CompactProtocol = c.compact;
    rig.st.RepeatIdentification = c.repeat;
    // -1 means no type, so rows that expect -1 check that the answer left the type alone.
    rig.st.MachineType = -1;
    // The bus configuration of a machine that is known stays valid while online.
    ASSERT_TRUE(identifyOnce(rig));
    EXPECT_EQ(rig.r().JobCode, c.job);
    EXPECT_EQ(rig.st.ZelkMode, c.zelk);
    EXPECT_EQ(rig.st.CanMode, c.can);
    EXPECT_EQ(rig.st.RepeatIdentification, c.repeatAfter);
    EXPECT_EQ(rig.st.ControllerFamily, c.familyAfter);
    EXPECT_EQ(rig.st.MachineType, c.machineType);
    EXPECT_EQ(rig.st.MachineName, QString::fromUtf8(c.machineName));
    EXPECT_EQ(rig.st.SoftwareUpdateMode, c.update);
    EXPECT_EQ(rig.r().FailureCount, c.failures);
    // One bad answer only counts as a failure; the connection is still up in every row.
    EXPECT_EQ(rig.r().CommFailed, 0);
    if (c.code == 12) {
      EXPECT_TRUE(rig.st.Stm32GroupTX && !rig.st.Stm32GroupQ336T);
    }
  }
}

TEST(Identify, AnUnknownCodeTwiceLosesTheConnectionWithItsMessage) {
  Rig rig;
  rig.port.respond = [](const std::vector<uint8_t>&) { return identify(77); };
  rig.ctl.GoOnline();
  ASSERT_TRUE(rig.runUntil([&] { return rig.r().CommFailed == 1; }, 10000));
  // Exactly two: the first unknown answer raises FailureCount to 1 and asks again, the second
  // gives up.
  EXPECT_EQ(rig.port.sent.size(), 2u);
  EXPECT_FALSE(rig.port.open);
  EXPECT_EQ(rig.st.Online, 0);
  EXPECT_EQ(rig.host.lostMessages, 1);
}
