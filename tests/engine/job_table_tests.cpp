// Job table behaviour beyond plain reads and writes: identification values,
// bus configuration, node scan, cancelled chains, and the callers' wait.
#include <gtest/gtest.h>

#include "engine/job_wait.h"
#include "engine_rig.h"

using namespace engine;
using sim::Fault;
using testsupport::hex;
using testsupport::Rig;

// Each row gets its own rig and one identification job, stopped as soon as the first answer has
// been handled. JobCode then still shows the follow-up the answer chose, before that follow-up
// goes out on the line.
TEST(Identify, AnswerValuesTable) {
  struct Case {
    const char* name;
    uint8_t value;
    bool busConfigValid;
    int16_t family;
    int nextJob;         // JobCode after the answer
    uint8_t commError;   // 0: accepted
    int16_t machineType;
    const char* machineName;
    bool softwareUpdateMode;
  };
  // The same value can be taken or refused depending on the state set beforehand: 5 ends the job
  // with family 2, but with family 0 it leaves JobCode at 230 for another try. Likewise 1 leads on
  // to job 15 unless a valid bus configuration is already held.
  const Case cases[] = {
      {"1: bus configuration follows", 1, false, 0, 15, 0, 0, "", false},
      {"1 with a valid bus configuration", 1, true, 0, 0, 0, 0, "", false},
      {"5 in the compact families", 5, false, 2, 0, 0, 0, "", false},
      {"5 in family 0", 5, false, 0, 230, kErrIdentifyFamily, 0, "", false},
      {"10 clears the modes", 10, false, 0, 0, 0, 0, "", false},
      {"11 hybrid-module machine", 11, false, 0, 0, 0, 50, "HybridmodulFestadresse-Maschine 1", true},
      {"12 STM32 head CPU", 12, false, 0, 0, 0, 100, "unknown", true},
      {"unknown value", 77, false, 0, 230, kErrWrongAnswer, 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.sim.setIdentifyValue(c.value);
    rig.online(230);
    // online() has already put MachineType at 0. The remaining inputs are set before the first
    // step, so the answer is judged against them.
    rig.st.BusConfigValid = c.busConfigValid;
    rig.st.ControllerFamily = c.family;
    rig.st.ParameterMode = true;
    // Stop right after the first answer.
    bool seen = false;
    // One recorded request rules out the idle state before the send, and the two cleared send
    // marks show that its answer has been handled. The limit of 200 steps turns a missing answer
    // into a failed assertion instead of a hang.
    for (int i = 0; i < 200 && !seen; ++i) {
      rig.step();
      seen = rig.r().SentJobCode == 0 && rig.sim.requests().size() == 1 && !rig.r().TelegramSent;
    }
    ASSERT_TRUE(seen);
    EXPECT_EQ(rig.r().JobCode, c.nextJob);
    if (c.commError) {
      // retried once: the failure count shows it
      EXPECT_EQ(rig.r().FailureCount, 1);
    } else {
      EXPECT_EQ(rig.r().FailureCount, 0);
      EXPECT_EQ(rig.st.MachineType, c.machineType);
      EXPECT_EQ(rig.st.MachineName, c.machineName);
      EXPECT_EQ(rig.st.SoftwareUpdateMode, c.softwareUpdateMode);
      // ParameterMode was set to true before the run, so false here proves that the answer itself
      // cleared it.
      if (c.value == 10 || c.value == 11 || c.value == 12) {
        EXPECT_FALSE(rig.st.ParameterMode);
      }
      // The family is derived from the state the answer left: value 12 gives machine type 100 and
      // with it the STM32 head family, although ControllerFamily was 0 at the start.
      if (c.value == 12) {
        EXPECT_EQ(engine::familyOf(rig.st), engine::Family::Stm32Head);
        EXPECT_TRUE(rig.st.Stm32GroupTX);
      }
      if (c.value == 11) {
        EXPECT_EQ(engine::familyOf(rig.st), engine::Family::HybridModule);
      }
    }
  }
}

TEST(Identify, ClassicConnectRunsIdentifyThenBusConfiguration) {
  Rig rig;
  rig.sim.setBusConfiguration(3, {{0xFF, 0x21}, {0x12, 0x31}, {0x08, 0x15}}, 2, 0x00);
  rig.online(230);
  // Both conditions are needed: the configuration must have been taken over and the chain must
  // have ended, otherwise the command list below could be compared too early.
  ASSERT_TRUE(rig.runUntil([&] { return rig.st.BusConfigValid && rig.r().JobCode == 0; }));
  std::vector<int> commands;
  for (const auto& q : rig.sim.requests()) commands.push_back(q.command());
  EXPECT_EQ(commands, (std::vector<int>{230, 15, 16}));
  EXPECT_EQ(rig.st.MachineName, "TX318/336 T BAT");
  EXPECT_EQ(rig.st.ModuleCount, 3);
  EXPECT_TRUE(rig.st.TypePresent[2]);
  EXPECT_EQ(rig.st.ServiceModuleVersion, 0x15);
  // the bus summary in the message panel
  rig.run(2);
  // The panel shows the module count 3, then ten pairs in hexadecimal, padded with 0/0. The pair
  // 0x12, 0x31 appears as 12/31, while the first byte 0xFF is shortened to F.
  EXPECT_EQ(rig.host.panels["Message"], "(1,21)3  (1,22) F/21  12/31  8/15  0/0  0/0  0/0  0/0  0/0  0/0  0/0");
}

// Starting at job 15 skips identification, so the refusal can come only from the bus
// configuration. online() sets MachineType to 0, which makes the final -1 a result of this answer.
TEST(Identify, UnknownMachineInTheBusConfigurationIsRetriedOnce) {
  Rig rig;
  rig.sim.setBusConfiguration(2, {{0xFF, 0x21}}, 9, 0x00);
  rig.online(15);
  rig.r().StatusPollOff = true;
  ASSERT_TRUE(rig.runUntil([&] { return rig.r().CommFailed == 1; }));
  int fetches = 0;
  // The comparison adds 1 for each fetch command 16. The expected total is 2: the first try and
  // its single repeat, after which the job is given up.
  for (const auto& q : rig.sim.requests()) fetches += q.command() == 16;
  EXPECT_EQ(fetches, 2);
  EXPECT_EQ(rig.r().CommError, kErrWrongAnswer);
  EXPECT_EQ(rig.st.MachineType, -1);
}

TEST(Chains, CancelBetweenRequestAndFetch) {
  // Cleared while the answer to job 8 is awaited: the data still arrive and
  // JobCode stays as the caller set it.
  {
    Rig rig;
    rig.sim.setMemory(1, 16, {0x42});
    rig.online();
    rig.r().StatusPollOff = true;
    rig.r().ReadModule = 1, rig.r().ReadAddress = 16, rig.r().ReadLength = 1;
    rig.r().JobCode = 7;
    // Stops in the gap where fetch 8 is on the line and its answer is still outstanding. Clearing
    // JobCode any earlier would test the other case below.
    ASSERT_TRUE(rig.runUntil([&] { return rig.r().SentJobCode == 8 && rig.r().TelegramSent; }));
    rig.r().JobCode = 0;
    ASSERT_TRUE(rig.runUntil([&] { return rig.r().ReadDone; }));
    // The answer is matched to the job that was sent, not to the current JobCode, so the data are
    // stored although the caller has already cleared the job.
    EXPECT_EQ(rig.r().ReadData[0], 0x42);
    EXPECT_EQ(rig.r().JobCode, 0);
  }
  // Cleared while the answer to job 7 is awaited: the answer sets job 8 anyway.
  {
    Rig rig;
    rig.online();
    rig.r().StatusPollOff = true;
    rig.r().ReadModule = 1, rig.r().ReadAddress = 16, rig.r().ReadLength = 1;
    rig.r().JobCode = 7;
    ASSERT_TRUE(rig.runUntil([&] { return rig.r().SentJobCode == 7 && rig.r().TelegramSent; }));
    rig.r().JobCode = 0;
    ASSERT_TRUE(rig.runUntil([&] { return rig.r().SentJobCode == 0 && !rig.r().TelegramSent; }));
    // Writing 0 to JobCode is therefore no reliable cancel: done while the first half of the pair
    // is pending, it is overwritten and the fetch still follows.
    EXPECT_EQ(rig.r().JobCode, 8);
  }
}

TEST(Chains, ControllerStatusQueryAndBusyOnce) {
  Rig rig;
  rig.st.CompactProtocol = true;
  rig.online();
  rig.r().ReadModule = 1;
  rig.r().ReadAddress = 99;  // job 3 sets it to 0
  rig.r().AcceptBusyOnce = true;
  // The busy answer is queued for command 4, the fetch, so the request with command 3 passes
  // normally and the one-time acceptance is used up on the fetch.
  rig.sim.queueFault(Fault::Busy, 2, 4);
  rig.r().JobCode = 3;
  ASSERT_TRUE(rig.runUntil([&] { return rig.r().ReadDone; }));
  EXPECT_EQ(rig.r().ReadAddress, 0);
  EXPECT_FALSE(rig.r().AcceptBusyOnce);
  EXPECT_EQ(rig.r().JobCode, 0);
  // Two requests are command 3 and one command 4. A repeated fetch after the busy answer would
  // make it three.
  EXPECT_EQ(rig.sim.requests().size(), 2u) << "the first busy answer counted as done";
  EXPECT_EQ(rig.sim.requests()[0].command(), 3);
}

TEST(Chains, TestModeRequestAndModeRequests) {
  for (int job : {231, 232, 235}) {
    SCOPED_TRACE(job);
    Rig rig;
    rig.online(job);
    rig.r().StatusPollOff = true;
    ASSERT_TRUE(rig.runUntil([&] { return rig.r().JobCode == 0; }));
    // The first eight characters cover three bytes, and the third is the job number in
    // hexadecimal: 231 is E7, 232 is E8 and 235 is EB.
    EXPECT_EQ(hex(rig.sim.requests()[0].plain).substr(0, 8), job == 235 ? "AA 01 EB" : (job == 231 ? "AA 01 E7" : "AA 01 E8"));
    EXPECT_EQ(rig.r().CommFailed, 0);
  }
  // Other states than busy are fatal for a mode request.
  Rig rig;
  rig.sim.queueFault(Fault::Refused, 1, 235);
  rig.online(235);
  rig.r().StatusPollOff = true;
  ASSERT_TRUE(rig.runUntil([&] { return rig.r().CommFailed == 1; }));
  EXPECT_EQ(rig.r().CommError, kErrWrongAnswer);
}

// online() is left out on purpose, so neither the online state nor the pacing it starts can
// trigger the send. With the simulator's answers off, the test plays the controller itself and
// decides when each answer arrives.
TEST(Chains, NodeScanRunsOnTimeAlone) {
  Rig rig;
  rig.st.ControllerFamily = 2;
  rig.st.ConnectRunning = true;
  rig.router.setComOpen(true);
  rig.simAnswers = false;
  rig.r().JobCode = 250;
  rig.run(600);  // not online, no pacing tick: the node scan still goes out
  ASSERT_EQ(rig.eng.sendCount(), 1u);
  // The last byte balances the telegram: AA + 01 + FA + 59 gives 1FE, and so does AA + 01 + FB +
  // 58 for the next command.
  EXPECT_EQ(hex(rig.pty.read(4, std::chrono::seconds(2))), "AA 01 FA 59");
  rig.pty.write(sim::answer(250, {1}));
  // The bytes travel over a tty line while the engine runs on the virtual clock, so the test waits
  // for them to arrive before stepping. An answer is four bytes longer than its body: 1 + 4 = 5
  // here, 22 + 4 = 26 for the table.
  rig.waitReadable(5);
  rig.run(2);
  EXPECT_EQ(rig.r().JobCode, 251);
  rig.run(600);
  ASSERT_EQ(rig.eng.sendCount(), 2u);
  EXPECT_EQ(hex(rig.pty.read(4, std::chrono::seconds(2))), "AA 01 FB 58");
  std::vector<uint8_t> body(22, 0);  // L = 23
  body[0] = 1;   // state
  body[2] = 1;   // node address 1
  body[3] = 10;  // module type
  rig.pty.write(sim::answer(251, body));
  rig.waitReadable(26);
  rig.run(2);
  EXPECT_EQ(rig.r().JobCode, 0);
  // The node table switches the engine to the compact protocol and supplies the controller's node,
  // here 1 from body[2]. Neither was set by the test.
  EXPECT_TRUE(rig.st.CompactProtocol);
  EXPECT_EQ(rig.st.ControllerNode, 1);
  EXPECT_EQ(rig.eng.pacing().interval(), 30u);
}

TEST(Chains, NodeScanAnswer20EndsWithoutATable) {
  Rig rig;
  rig.router.setComOpen(true);
  rig.sim.queueFault(Fault::Busy, 0, 250);
  rig.simAnswers = false;
  rig.r().JobCode = 250;
  rig.run(600);
  ASSERT_EQ(rig.eng.sendCount(), 1u);
  rig.pty.read(4, std::chrono::seconds(2));
  // A first byte of 1 would lead on to job 251. With 20 the chain stops at once, without counting
  // as a failure and without switching to the compact protocol.
  rig.pty.write(sim::answer(250, {20}));
  rig.waitReadable(5);
  rig.run(2);
  EXPECT_EQ(rig.r().JobCode, 0);
  EXPECT_FALSE(rig.st.CompactProtocol);
  EXPECT_EQ(rig.r().CommFailed, 0);
}

TEST(JobWait, EndsOnTheFlagOnALossOrOffline) {
  {
    Rig rig;
    rig.sim.setMemory(3, 40, {1, 2});
    rig.online();
    rig.r().ReadModule = 3, rig.r().ReadAddress = 40, rig.r().ReadLength = 2;
    JobWaitOptions opt;
    opt.pump = [&] { rig.step(); };
    // The wait gets the flag to watch and the job codes that belong to the chain. The pump runs
    // the engine, since nothing else moves it while the caller is blocked.
    EXPECT_EQ(runJob(rig.eng, rig.r().ReadDone, {7, 8}, opt), JobWaitResult::Done);
    EXPECT_EQ(rig.r().ReadData[1], 2);
    EXPECT_FALSE(rig.r().StatusPollOff);
  }
  {
    Rig rig;
    rig.online();
    // Two silent answers are needed to fail the job: the first costs the original try, the second
    // its repeat.
    rig.sim.queueFault(Fault::Silence, 2);
    JobWaitOptions opt;
    opt.pump = [&] { rig.step(); };
    EXPECT_EQ(runJob(rig.eng, rig.r().WriteDone, {13, 14}, opt), JobWaitResult::Failed);
    EXPECT_EQ(rig.r().CommFailed, 1);
  }
  {
    Rig rig;
    rig.st.OfflineTestMode = true;
    int passes = 0;
    JobWaitOptions opt;
    opt.pump = [&] { ++passes; };
    EXPECT_EQ(runJob(rig.eng, rig.r().ReadDone, {7, 8}, opt), JobWaitResult::Offline);
    // The offline check comes before the first pump call, so a caller's pump must not be relied on
    // to run at least once.
    EXPECT_EQ(passes, 0);
    EXPECT_EQ(rig.r().JobCode, 0) << "no job is set in the offline test mode";
  }
}

TEST(JobWait, JobChangedUnderTheWaitIs107) {
  Rig rig;
  rig.online();
  rig.r().ReadModule = 1, rig.r().ReadAddress = 16, rig.r().ReadLength = 1;
  JobWaitOptions opt;
  int passes = 0;
  opt.pump = [&] {
    rig.step();
    // 41 lies outside the accepted codes 7 and 8, so the wait takes it as a foreign job, records
    // the error and gives up rather than waiting for a flag that may never come.
    if (++passes == 3) rig.r().JobCode = 41;  // another window took the cycle
  };
  EXPECT_EQ(runJob(rig.eng, rig.r().ReadDone, {7, 8}, opt), JobWaitResult::JobChanged);
  EXPECT_EQ(rig.r().CommError, kErrUnknownJob);
  EXPECT_EQ(rig.r().CommFailed, 1);
}

TEST(JobWait, GuardEndsAWaitOnAStoppedCycle) {
  Rig rig;
  rig.online();
  JobWaitOptions opt;
  opt.guard = std::chrono::milliseconds(5000);
  opt.pump = [&] { rig.clock += 10; };  // time passes, but the cycle never runs
  // The engine is never stepped, so neither the flag nor a communication failure can end this
  // wait. The guard, measured on the rig's clock, is the way out.
  EXPECT_EQ(runJob(rig.eng, rig.r().ReadDone, {7, 8}, opt), JobWaitResult::TimedOut);
}

TEST(JobWait, CallersEndConditionEndsTheWaitButNotBeforeTheResult) {
  Rig rig;
  rig.online();
  rig.r().ReadModule = 1, rig.r().ReadAddress = 16, rig.r().ReadLength = 1;
  JobWaitOptions opt;
  bool closing = false;
  int passes = 0;
  opt.endWhen = [&] { return closing; };
  opt.pump = [&] {
    rig.step();
    if (++passes == 2) closing = true;  // the window closes while the job runs
  };
  EXPECT_EQ(runJob(rig.eng, rig.r().ReadDone, {7, 8}, opt), JobWaitResult::Ended);
  // Ending at the caller's wish is not a communication error, unlike a changed job, which sets
  // CommFailed.
  EXPECT_EQ(rig.r().CommFailed, 0);
  EXPECT_FALSE(rig.r().StatusPollOff);

  // A result that is there already wins over the end condition.
  rig.r().ReadDone = true;
  // closing is still true from the run above, so the flag and the end condition hold together. The
  // order of the two checks decides the result.
  EXPECT_EQ(waitForJob(rig.eng, rig.r().ReadDone, {7, 8}, opt), JobWaitResult::Done);
}

// Every job of the table on its path: the command bytes on the line and the
// result it leaves.
TEST(JobTable, EveryJobOnItsPath) {
  struct Case {
    bool compact;
    int job;
    std::vector<int> commands;
    std::function<bool(Rig&)> done;
  };
  auto idle = [](Rig& rig) { return rig.r().JobCode == 0; };
  // The flag alone is not enough: JobCode must also be back at 0, so that the whole chain has
  // ended before the commands are compared.
  auto read = [](Rig& rig) { return rig.r().ReadDone && rig.r().JobCode == 0; };
  auto written = [](Rig& rig) { return rig.r().WriteDone && rig.r().JobCode == 0; };
  auto block = [](Rig& rig) { return rig.r().BlockDone && rig.r().JobCode == 0; };
  // The protocol can change the commands behind a job: job 5 sends 5 and 6 on the classic path,
  // but 29 and 30 on the compact one. Job 21 is special in that it rests at 23 instead of
  // returning to 0.
  const std::vector<Case> cases = {
      {false, 1, {1}, idle},
      {false, 5, {5, 6}, read},
      {false, 7, {7, 8}, read},
      {false, 9, {9, 10}, idle},
      {false, 11, {11, 12}, written},
      {false, 13, {13, 14}, written},
      {false, 15, {15, 16}, idle},
      {false, 21, {21, 22, 23}, [](Rig& rig) { return rig.r().BusMonitorDataReady && rig.r().JobCode == 23; }},
      {false, 41, {41}, [](Rig& rig) { return rig.r().SafetyDataReady; }},
      {false, 100, {100, 101}, idle},
      {false, 150, {150, 151}, [](Rig& rig) { return rig.r().JobCode == 0 && rig.r().MeasuredHigh == 0x12; }},
      {false, 200, {200, 201}, block},
      {false, 203, {203}, block},
      {false, 208, {208}, block},
      {false, 210, {210, 211}, block},
      {false, 212, {212}, block},
      {false, 214, {214}, block},
      {false, 215, {215}, block},
      {false, 230, {230, 15, 16}, idle},
      {false, 233, {233}, idle},
      {false, 234, {234}, [](Rig& rig) { return rig.st.ServiceModuleUpdateMode && rig.r().JobCode == 0; }},
      {false, 236, {236}, idle},
      {true, 3, {3, 4}, read},
      {true, 5, {29, 30}, read},
      {true, 29, {29, 30}, read},
      {true, 7, {7, 8}, read},
      {true, 25, {25, 26}, read},
      {true, 11, {11, 12}, written},
      {true, 31, {31, 32}, written},
      {true, 13, {13, 14}, written},
      {true, 27, {27, 28}, written},
      {true, 202, {202}, block},
      {true, 213, {213}, block},
      {true, 233, {233}, idle},
      {true, 250, {250, 251}, [](Rig& rig) { return rig.r().JobCode == 0 && rig.st.ControllerNode == 1; }},
      {true, 254, {254}, block},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.compact ? "compact " : "classic ") << c.job);
    Rig rig;
    rig.st.CompactProtocol = c.compact;
    // The node scan gets the same starting state as in its own test, a running connect and family
    // 2. The other jobs run with both at their plain values.
    rig.st.ConnectRunning = c.job == 250;
    rig.st.ControllerFamily = c.job == 250 ? 2 : 0;
    rig.online();
    rig.r().StatusPollOff = true;
    // The parameters are filled in before JobCode, because setting JobCode releases the job and
    // the next step may already send it.
    rig.r().ReadModule = 1, rig.r().ReadAddress = 2, rig.r().ReadLength = 3;
    rig.r().WriteModule = 1, rig.r().WriteAddress = 2, rig.r().WriteLength = 3;
    rig.r().JobCode = uint8_t(c.job);
    ASSERT_TRUE(rig.runUntil([&] { return c.done(rig); }, 30000));
    std::vector<int> commands;
    for (const auto& q : rig.sim.requests()) commands.push_back(q.command());
    // Job 41 goes out again at once after each answer: compare the chain only.
    if (c.job == 41) commands.resize(1);
    EXPECT_EQ(commands, c.commands);
    EXPECT_EQ(rig.r().CommFailed, 0);
    EXPECT_EQ(rig.r().FailureCount, 0);
  }
}

// A finished ring fetch waits for the bus monitor: at 1 ms pacing the cycle
// sends nothing more while job 23 is answered and not yet taken, on both paths.
TEST(JobTable, RingFetchEndsAtJobTwentyThreeUntilTaken) {
  for (const bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "compact" : "classic");
    Rig rig;
    rig.st.CompactProtocol = compact;
    rig.st.ControllerFamily = compact ? 2 : 0;
    rig.online();
    rig.eng.setPacingInterval(1);
    rig.r().StatusPollOff = true;
    rig.r().JobCode = 21;
    ASSERT_TRUE(rig.runUntil([&] { return rig.r().BusMonitorDataReady; }, 5000));
    EXPECT_EQ(rig.r().JobCode, 23);
    // At the shortened pacing these passes leave ample room for another send, so an unchanged
    // command list shows that job 23 really holds the cycle.
    rig.run(50);
    std::vector<int> commands;
    for (const auto& q : rig.sim.requests()) commands.push_back(q.command());
    EXPECT_EQ(commands, (std::vector<int>{21, 22, 23}));
    // Taken: the monitor asks for the next fetch and it goes out.
    rig.r().BusMonitorDataReady = false;
    rig.r().JobCode = 21;
    ASSERT_TRUE(rig.runUntil([&] { return rig.r().BusMonitorDataReady; }, 5000));
    EXPECT_EQ(rig.sim.requests().size(), 6u);
  }
}
