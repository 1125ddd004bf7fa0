// The communication cycle against the simulated controller on a
// pseudo-terminal: two-phase jobs, answer checks, retries, busy limits and
// the declaration of a lost connection, all on a virtual clock.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include "engine_rig.h"

using namespace engine;
using sim::Fault;
using testsupport::bytes;
using testsupport::hex;
using testsupport::Rig;

namespace {

// Counts up from first and wraps at 256: pattern(66, 0x20) runs from 0x20 to 0x61. Neighbouring
// bytes differ, so data shifted by one place does not compare equal.
std::vector<uint8_t> pattern(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(first + i);
  return v;
}

// Sets up a classic read as a window would. ReadDone is cleared so that a wait on it cannot end on
// an earlier read, and the status poll is switched off so that the telegrams counted afterwards
// belong to this read.
void requestRead7(Rig& rig, uint8_t module, uint8_t address, int16_t length) {
  rig.r().ReadModule = module;
  rig.r().ReadAddress = address;
  rig.r().ReadLength = length;
  rig.r().ReadDone = false;
  rig.r().StatusPollOff = true;
  rig.r().JobCode = 7;
}

}  // namespace

// The test sets job 7 alone; the cycle goes on to the fetch, command 8, by itself and returns the
// job code to 0 once the data are in ReadData.
TEST(Cycle, ClassicReadRequestThenFetch) {
  Rig rig;
  rig.sim.setMemory(1, 16, pattern(66, 0x20));
  rig.online();
  requestRead7(rig, 1, 16, 66);

  ASSERT_TRUE(rig.runUntil([&] { return rig.r().ReadDone; }));
  const auto sent = rig.sentHex();
  ASSERT_EQ(sent.size(), 2u);
  // Start byte AA, L = 4, command 7, module 1, address 0x10, length 0x42 = 66, checksum. The bytes
  // before the checksum add up to 0x108; adding the carry back gives 0x09, and its complement is
  // F6.
  EXPECT_EQ(sent[0], "AA 04 07 01 10 42 F6");
  // The fetch carries nothing but its command, so L is 1: AA + 01 + 08 = B3, complement 4C.
  EXPECT_EQ(sent[1], "AA 01 08 4C");
  EXPECT_EQ(rig.r().JobCode, 0);
  EXPECT_EQ(std::vector<uint8_t>(rig.r().ReadData.begin(), rig.r().ReadData.begin() + 66), pattern(66, 0x20));
  EXPECT_EQ(rig.r().MeasuredAddress, 16);
  EXPECT_EQ(rig.r().MeasurementSource, 8);
  EXPECT_EQ(rig.r().FailureCount, 0);
  EXPECT_EQ(rig.r().CommFailed, 0);
}

TEST(Cycle, CompactReadGoesOutAsCommands29And30) {
  Rig rig;
  rig.sim.setMemory(1, 0x1234, pattern(8, 0x90));
  rig.st.CompactProtocol = true;
  rig.online();
  rig.r().ReadModule = 1;
  rig.r().ReadAddress = 0x1234;
  rig.r().ReadLength = 8;
  rig.r().JobCode = 5;

  ASSERT_TRUE(rig.runUntil([&] { return rig.r().ReadDone; }));
  const auto req = rig.sim.requests();
  ASSERT_EQ(req.size(), 2u);
  EXPECT_EQ(req[0].command(), 29);
  // The compact read has a two-byte address with the low byte first, 34 12 for 0x1234, which makes
  // L = 5.
  EXPECT_EQ(hex(req[0].raw), "AA 05 1D 01 34 12 08 E3");
  EXPECT_EQ(req[1].command(), 30);
  EXPECT_EQ(std::vector<uint8_t>(rig.r().ReadData.begin(), rig.r().ReadData.begin() + 8), pattern(8, 0x90));
  EXPECT_EQ(rig.r().LastReadAddress, 0x1234);
  // The low and high measured values are the first two bytes read, 0x90 and 0x91 of the pattern.
  EXPECT_EQ(rig.r().MeasuredLow, 0x90);
  EXPECT_EQ(rig.r().MeasuredHigh, 0x91);
  EXPECT_EQ(rig.r().JobCode, 0);
}

// Job 11 hands over the data and the cycle adds the confirming command 12 itself. WriteDone is
// awaited before the machine's memory is compared.
TEST(Cycle, WriteRequestThenConfirmStoresInTheMachine) {
  Rig rig;
  rig.online();
  rig.r().WriteModule = 2;
  rig.r().WriteAddress = 0x0140;
  rig.r().WriteLength = 3;
  rig.r().WriteData[0] = 7, rig.r().WriteData[1] = 8, rig.r().WriteData[2] = 9;
  rig.r().StatusPollOff = true;
  rig.r().JobCode = 11;
  ASSERT_TRUE(rig.runUntil([&] { return rig.r().WriteDone; }));
  EXPECT_EQ(rig.sim.memory(2, 0x0140, 3), (std::vector<uint8_t>{7, 8, 9}));
  const auto req = rig.sim.requests();
  ASSERT_EQ(req.size(), 2u);
  EXPECT_EQ(req[1].command(), 12);
  EXPECT_EQ(rig.r().JobCode, 0);
}

TEST(Cycle, OneTimeoutRepeatsTheSameTelegramAndSuccessClearsTheCount) {
  Rig rig;
  rig.sim.setMemory(1, 16, pattern(4, 1));
  rig.online();
  rig.sim.queueFault(Fault::Silence, 1, 7);
  requestRead7(rig, 1, 16, 4);

  // Stops between the failure and the repeat, the one moment at which the count is 1. A successful
  // answer sets it back to 0, as checked further down.
  ASSERT_TRUE(rig.runUntil([&] { return rig.r().FailureCount == 1; }));
  EXPECT_EQ(rig.r().JobCode, 7) << "the failed job stays";
  ASSERT_TRUE(rig.runUntil([&] { return rig.r().ReadDone; }));
  const auto sent = rig.sentHex();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], sent[1]);
  EXPECT_EQ(rig.r().FailureCount, 0);
  EXPECT_EQ(rig.r().CommFailed, 0);
}

// Errors that are retried once and lose the connection when they come twice.
TEST(Cycle, RetriedErrorsTable) {
  struct Case {
    Fault fault;
    uint8_t error;
  };
  const Case cases[] = {
      {Fault::Silence, kErrTimeout},
      {Fault::BadChecksum, kErrChecksum},
      {Fault::StartByte55, kErrStartByte},
      {Fault::WrongEcho, kErrWrongAnswer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.error));
    {
      // One fault: the second, identical telegram gets a good answer, so the job ends and no
      // failure remains counted.
      Rig rig;
      rig.online(1);
      rig.sim.queueFault(c.fault, 1, 1);
      ASSERT_TRUE(rig.runUntil([&] { return rig.sim.requests().size() >= 2 && rig.r().JobCode == 0; }));
      EXPECT_EQ(rig.r().CommFailed, 0);
      EXPECT_EQ(rig.r().FailureCount, 0);
      EXPECT_EQ(rig.sentHex()[0], rig.sentHex()[1]);
    }
    {
      // Two faults in a row: the second one declares the loss. The abort flags, the closed port,
      // the unloaded windows and the message all belong to that one declaration.
      Rig rig;
      rig.host.windows = 2;
      // Cleared beforehand so that finding it true later proves that the loss set it.
      rig.st.AbortDownload = false;
      rig.online(1);
      rig.sim.queueFault(c.fault, 2, 1);
      ASSERT_TRUE(rig.runUntil([&] { return rig.r().CommFailed == 1; }));
      EXPECT_EQ(rig.sim.requests().size(), 2u);
      EXPECT_EQ(rig.r().CommError, c.error);
      EXPECT_EQ(rig.r().JobCode, 0);
      EXPECT_EQ(rig.st.Online, 0);
      EXPECT_FALSE(rig.line.portOpen());
      EXPECT_EQ(rig.st.AbortBusConfig, 1);
      EXPECT_EQ(rig.st.AbortDisplayTextLoad, 1);
      EXPECT_TRUE(rig.st.AbortTextEdit && rig.st.AbortDownload && rig.st.AbortFormJob && rig.st.AbortAddons &&
                  rig.st.AbortFactoryParameters);
      EXPECT_EQ(rig.host.windows, 0) << "the other windows are unloaded";
      EXPECT_EQ(rig.host.lostMessages, 1);
      EXPECT_EQ(rig.host.panels["Status"], "(1,8)");
      EXPECT_EQ(rig.host.label, "(1,9)");
      EXPECT_EQ(rig.host.labelColour, 8425727u);
      // Three more seconds of virtual time would be enough for several polls or a second message
      // if the cycle were still running.
      rig.run(3000);
      EXPECT_EQ(rig.sim.requests().size(), 2u) << "nothing is sent after the loss";
      EXPECT_EQ(rig.host.lostMessages, 1) << "the message is shown once";
    }
  }
}

// Answers that lose the connection at once, without a retry.
TEST(Cycle, FatalAnswersLoseTheConnectionAtOnce) {
  struct Case {
    const char* name;
    Fault fault;
    uint8_t command;
    uint8_t error;
  };
  // These cases end in the same error number as the wrong echo that is retried in the table above,
  // so the error alone does not tell whether a retry happens. The number of telegrams does.
  const Case cases[] = {
      {"wrong module echo in the fetch", Fault::WrongModule, 8, kErrWrongAnswer},
      {"wrong address echo in the fetch", Fault::WrongAddress, 8, kErrWrongAnswer},
      {"state 3 to a read request", Fault::Refused, 7, kErrWrongAnswer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.online();
    rig.sim.queueFault(c.fault, 1, c.command);
    requestRead7(rig, 1, 16, 4);
    ASSERT_TRUE(rig.runUntil([&] { return rig.r().CommFailed == 1; }));
    EXPECT_EQ(rig.r().CommError, c.error);
    EXPECT_FALSE(rig.r().ReadDone);
    // Telegrams are counted by command because a fault in the fetch, command 8, has a good request
    // 7 in front of it.
    int ofCommand = 0;
    for (const auto& q : rig.sim.requests()) ofCommand += q.command() == c.command;
    EXPECT_EQ(ofCommand, 1) << "no retry";
  }
}

TEST(Cycle, StatusRefusalAndLockedMachine) {
  {
    Rig rig;
    // The same bit value 0x40 means different things by position: in status byte 0 it is a refusal
    // that shows the lost-connection message, in byte 1, further down, it locks the machine and
    // shows none.
    rig.sim.setStatus({0x40, 0, 0, 0, 0});
    rig.online(1);
    ASSERT_TRUE(rig.runUntil([&] { return rig.r().CommFailed == 1; }));
    EXPECT_EQ(rig.r().CommError, kErrRefused);
    EXPECT_EQ(rig.sim.requests().size(), 1u);
    EXPECT_EQ(rig.host.lostMessages, 1);
  }
  {
    Rig rig;
    rig.online();
    // A locked answer also sets CommFailed, at once and without a repeat. What differs from an
    // ordinary loss is the label text and the missing message.
    rig.sim.queueFault(Fault::Locked, 1, 7);
    requestRead7(rig, 1, 16, 4);
    ASSERT_TRUE(rig.runUntil([&] { return rig.r().CommFailed == 1; }));
    EXPECT_TRUE(rig.st.MachineLocked);
    EXPECT_EQ(rig.sim.requests().size(), 1u);
    EXPECT_EQ(rig.host.lostMessages, 0) << "a locked machine gets no lost-connection message";
    EXPECT_EQ(rig.host.label, "(1,41)");
  }
  {
    // Status bit B1.6 locks as well.
    Rig rig;
    rig.sim.setStatus({0, 0x40, 0, 0, 0});
    rig.online(1);
    ASSERT_TRUE(rig.runUntil([&] { return rig.r().CommFailed == 1; }));
    EXPECT_TRUE(rig.st.MachineLocked);
    EXPECT_EQ(rig.host.lostMessages, 0);
  }
}

TEST(Cycle, WatchdogRestartedByAFailureFiresBeforeASlowRepeat) {
  Rig rig;
  rig.online();
  rig.sim.queueFault(Fault::Silence, 1, 233);
  rig.r().JobCode = 233;
  rig.r().StatusPollOff = true;
  ASSERT_TRUE(rig.runUntil([&] { return rig.r().FailureCount == 1; }));
  // Changed only after the first failure, so that the repeat is held back for 6 seconds while the
  // restarted watchdog runs. The 10 seconds allowed below are long enough for the repeat to show
  // up as a second request if the watchdog did not come first.
  rig.eng.setPacingInterval(6000);
  ASSERT_TRUE(rig.runUntil([&] { return rig.r().CommFailed == 1; }, 10000));
  EXPECT_EQ(rig.sim.requests().size(), 1u) << "the watchdog fired before the repeat went out";
  EXPECT_EQ(rig.r().CommError, kErrTimeout);
}

TEST(Cycle, BusyAnswersRepeatTheJobUpToTheLimit) {
  // 500 ms pacing: the 15th busy answer in a row exceeds the limit (106), the
  // job is repeated once with a fresh count, and another 15 lose the connection.
  Rig rig;
  rig.online();
  // 30 busy answers cover exactly the two rounds of 15. At 500 ms each round takes about 7.5
  // seconds of virtual time, well inside the 60 seconds allowed.
  rig.sim.queueFault(Fault::Busy, 30, 231);
  rig.r().StatusPollOff = true;
  rig.r().JobCode = 231;
  ASSERT_TRUE(rig.runUntil([&] { return rig.r().FailureCount == 1; }, 60000));
  EXPECT_EQ(rig.sim.requests().size(), 15u);
  EXPECT_EQ(rig.r().CommFailed, 0);
  // The busy count starts again for the second round; the first round is remembered in
  // FailureCount alone.
  EXPECT_EQ(rig.r().BusyRepeatCount, 0);
  ASSERT_TRUE(rig.runUntil([&] { return rig.r().CommFailed == 1; }, 60000));
  EXPECT_EQ(rig.sim.requests().size(), 30u);
  EXPECT_EQ(rig.r().CommError, kErrBusyLimit);
}

TEST(Cycle, BusyAnswersBelowTheLimitEndWithTheJob) {
  Rig rig;
  rig.online();
  // Three busy answers and one good one make four requests. Busy answers below the limit are not
  // failures, and the highest count stays readable after the job has ended.
  rig.sim.queueFault(Fault::Busy, 3, 231);
  rig.r().StatusPollOff = true;
  rig.r().JobCode = 231;
  ASSERT_TRUE(rig.runUntil([&] { return rig.r().JobCode == 0; }));
  EXPECT_EQ(rig.sim.requests().size(), 4u);
  EXPECT_EQ(rig.r().MaxBusyRepeatCount, 3);
  EXPECT_EQ(rig.host.panels["AnzKommWied"], "B:3");
  EXPECT_EQ(rig.r().FailureCount, 0);
}

TEST(Cycle, BlockJobsAreGivenUpAfterTooManyBusyAnswers) {
  struct Case {
    int16_t block;
    size_t busyAnswers;  // the one that gives the block up
  };
  // Blocks 0 and 127 are given 13 busy answers, while block 5 between them is given up at the
  // sixth. The 20 queued answers are more than either case uses up.
  const Case cases[] = {{0, 13}, {127, 13}, {5, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    Rig rig;
    rig.online();
    rig.sim.queueFault(Fault::Busy, 20, 202);
    rig.r().BlockNumber = c.block;
    rig.r().BlockData[0] = uint8_t(c.block);
    rig.r().StatusPollOff = true;
    rig.r().JobCode = 202;
    ASSERT_TRUE(rig.runUntil([&] { return rig.r().BlockGivenUp; }, 60000));
    EXPECT_EQ(rig.sim.requests().size(), c.busyAnswers);
    // Giving up a block is not a loss: the job is cleared and BlockGivenUp is set, but BlockDone
    // stays false and the connection remains.
    EXPECT_EQ(rig.r().JobCode, 0);
    EXPECT_FALSE(rig.r().BlockDone);
    EXPECT_EQ(rig.r().CommFailed, 0);
    // Start byte, L and checksum are not counted in L, so the telegram has 68 + 3 = 71 bytes.
    EXPECT_EQ(rig.sim.requests()[0].plain.size(), 71u) << "block telegram: L = 68";
  }
}

TEST(Cycle, RepeatLimitTable) {
  struct Case {
    const char* name;
    uint32_t pacing;
    int16_t machineType;
    bool zelk;
    int job;
    bool block1025;
    int16_t expected;
  };
  // The two ZELK start rows allow the same time, 60 x 500 ms and 30 x 1000 ms, both 30 seconds.
  // Once the machine type is known, the ordinary limit of 15 applies again. Machine 30 has its
  // higher limit only below 500 ms.
  const Case cases[] = {
      {"500 ms", 500, 0, false, 1, false, 15},
      {"30 ms", 30, 0, false, 1, false, 19},
      {"1 ms", 1, 0, false, 1, false, 502},
      {"1000 ms", 1000, 0, false, 1, false, 15},
      {"ZELK start, 500 ms", 500, -1, true, 1, false, 60},
      {"ZELK start, 1000 ms", 1000, -1, true, 1, false, 30},
      {"ZELK with a known machine", 500, 100, true, 1, false, 15},
      {"machine 30 below 500 ms", 30, 30, false, 1, false, 190},
      {"machine 35 at 500 ms", 500, 35, false, 1, false, 15},
      {"machine 36 below 500 ms", 30, 36, false, 1, false, 19},
      {"block 1025 of job 215", 500, 0, false, 215, true, 100},
      {"another block of job 215", 500, 0, false, 215, false, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.st.Online = 1;
    rig.st.MachineType = c.machineType;
    rig.st.ZelkMode = c.zelk;
    rig.st.CompactProtocol = true;  // keeps the slow intervals as they are
    rig.eng.setPacingInterval(c.pacing);
    rig.r().JobCode = uint8_t(c.job);
    // The block number is in the first two data bytes, low byte first: 1 + 4 x 256 = 1025. With 2
    // in front it is 1026, which gets the ordinary limit.
    rig.r().BlockData[0] = c.block1025 ? 1 : 2;
    rig.r().BlockData[1] = 4;
    rig.eng.computeRepeatLimit();
    EXPECT_EQ(rig.r().RepeatLimit, c.expected);
    EXPECT_EQ(rig.r().ZelkStarting, c.zelk && c.machineType < 1);
  }
}

TEST(Cycle, AnswersSplitOverSeveralReadsAndStrayBytes) {
  Rig rig;
  rig.simAnswers = false;  // this test plays the controller by hand
  rig.online();
  // Stray bytes while no answer is awaited are thrown away.
  rig.pty.write({0x01, 0x02, 0x03});
  // The engine runs on a virtual clock but the bytes cross a real pseudo-terminal, so the test
  // waits until they have arrived before it steps the cycle.
  rig.waitReadable(3);
  rig.run(5);
  EXPECT_EQ(rig.line.inBufferCount(), 0);

  rig.r().JobCode = 1;
  rig.runUntil([&] { return rig.eng.sendCount() == 1; });
  EXPECT_EQ(hex(rig.pty.read(4, std::chrono::seconds(2))), "AA 01 01 53");
  const auto status = sim::answer(1, {0x00, 0x11, 0x22, 0x33, 0x44});
  // The first four bytes stop short of the full answer. The cycle must leave the job pending and
  // wait for the rest instead of counting a failure.
  rig.pty.write({status.begin(), status.begin() + 4});
  rig.waitReadable(4);
  rig.run(20);
  EXPECT_EQ(rig.r().JobCode, 1) << "half an answer is not taken";
  EXPECT_EQ(rig.r().AnswerReceived, 0);
  std::vector<uint8_t> rest(status.begin() + 4, status.end());
  rest.insert(rest.end(), {0xAA, 0x55});  // stray bytes behind the answer
  rig.pty.write(rest);
  rig.waitReadable(rest.size());
  rig.run(2);
  EXPECT_EQ(rig.r().JobCode, 0);
  EXPECT_EQ(rig.st.StatusByte[1], 0x11);
  EXPECT_EQ(rig.r().FailureCount, 0);
  rig.run(2);
  EXPECT_EQ(rig.line.inBufferCount(), 0) << "the rest of the input was discarded";
}

TEST(Cycle, LineClosedUnderTheCycleIsAPortFailure) {
  Rig rig;
  rig.host.windows = 1;
  rig.simAnswers = false;
  rig.online(1);
  rig.runUntil([&] { return rig.eng.sendCount() == 1; });
  rig.pty.closeMaster();
  // The port error, rather than a timeout, shows that the hang-up itself was noticed. There is no
  // repeat: the send count is still 1 after three more seconds.
  ASSERT_TRUE(rig.runUntil([&] { return rig.r().CommFailed == 1; }, 100));
  EXPECT_EQ(rig.r().CommError, kErrPort);
  EXPECT_EQ(rig.st.Online, 0);
  EXPECT_FALSE(rig.line.portOpen());
  EXPECT_EQ(rig.host.windows, 0);
  rig.run(3000);  // stays quiet afterwards
  EXPECT_EQ(rig.eng.sendCount(), 1u);
}

TEST(Cycle, SevenBitTransportAndBackToPlain) {
  Rig rig;
  rig.r().ForceSevenBit = true;
  rig.online(1);
  ASSERT_TRUE(rig.runUntil([&] { return rig.r().JobCode == 0 && rig.sim.requests().size() == 1; }));
  // The bytes before the checksum add up to 0x59, whose complement is A6. 26 is what remains
  // without the top bit, so every byte on the line is below 0x80.
  EXPECT_EQ(hex(rig.sim.requests()[0].raw), "55 02 01 01 00 26");
  EXPECT_EQ(rig.r().FailureCount, 0) << "the plain answer is accepted";
  EXPECT_EQ(rig.host.sevenBitIcons, 1);

  // The flag is read anew for the next telegram, so clearing it is enough to go back to the plain
  // form.
  rig.r().ForceSevenBit = false;
  rig.r().JobCode = 1;
  ASSERT_TRUE(rig.runUntil([&] { return rig.r().JobCode == 0 && rig.sim.requests().size() == 2; }));
  EXPECT_EQ(hex(rig.sim.requests()[1].raw), "AA 01 01 53");
}

TEST(Cycle, StatusPollRunsOnThePacingTick) {
  Rig rig;
  rig.sim.setStatus({0x01, 0x01, 0x02, 0x03, 0x04});
  rig.online();
  // Polls at about 0, 500, 1000 and 1500 ms would make four. Each interval starts after the
  // answer, so the last one may fall outside the 1600 ms and three are accepted too.
  rig.run(1600);
  // one poll at once (MaySend was set) and then one every 500 ms after the answer
  EXPECT_GE(rig.sim.requests().size(), 3u);
  EXPECT_LE(rig.sim.requests().size(), 4u);
  EXPECT_TRUE(rig.st.NormalMode);
  EXPECT_EQ(rig.host.panels["StatB0"], "(1,15)01");
  EXPECT_EQ(rig.host.panels["StatB3"], "(1,18)03");
  EXPECT_EQ(rig.host.panels["Mode"], "(1,10)");

  // Panels are written only when their text changes.
  const int writes = rig.host.panelWrites;
  // Zeroed status bytes change the panel texts. The poll is switched off with them, otherwise the
  // next answer would bring the old values back and cause more writes.
  rig.st.StatusByte = {};
  rig.r().StatusPollOff = true;
  rig.run(1);
  const int afterChange = rig.host.panelWrites;
  EXPECT_GT(afterChange, writes);
  rig.run(50);
  EXPECT_LE(rig.host.panelWrites - afterChange, 4) << "only the blinking status may change";
}

TEST(Cycle, SafetySensorJobGoesOutWithoutPacing) {
  Rig rig;
  rig.online();
  rig.r().StatusPollOff = true;
  rig.r().JobCode = 41;
  // 20 ms is far below the 500 ms pacing, so five or more telegrams can come about only if this
  // job does not wait for the tick.
  rig.run(20);
  EXPECT_GE(rig.sim.requests().size(), 5u) << "job 41 is sent again right after each answer";
  EXPECT_TRUE(rig.r().SafetyDataReady);
  EXPECT_EQ(rig.r().SafetySensorData[4], 50);
}

TEST(Cycle, LongestReadsThatFit) {
  struct Case {
    int job;
    int16_t length;
  };
  // One byte more in either job is turned down without a telegram, as the table in the next test
  // shows with 246 and 247.
  for (const auto& c : {Case{5, 245}, Case{7, 246}}) {
    SCOPED_TRACE(c.job);
    Rig rig;
    std::vector<uint8_t> data(size_t(c.length));
    // Multiplying by 7 gives a different value for each index below 256, so a lost or swapped byte
    // anywhere in the answer is noticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    rig.sim.setMemory(2, 0, data);
    rig.online();
    rig.r().StatusPollOff = true;
    rig.r().ReadModule = 2, rig.r().ReadAddress = 0, rig.r().ReadLength = c.length;
    rig.r().JobCode = uint8_t(c.job);
    ASSERT_TRUE(rig.runUntil([&] { return rig.r().ReadDone; }));
    EXPECT_EQ(std::vector<uint8_t>(rig.r().ReadData.begin(), rig.r().ReadData.begin() + c.length), data);
  }
}

TEST(Cycle, UnknownJobsAndTheLengthLimits) {
  struct Case {
    const char* name;
    bool compact;
    int job;
    int16_t readLength;
    int16_t writeLength;
    bool lost;
    int sentL;  // L of the telegram that goes out; 0: nothing is sent
  };
  // An unknown job is a loss on the classic path, but the compact path drops it quietly and stays
  // connected. Lengths that do not fit are reported with the same error as an unknown job.
  const Case cases[] = {
      {"classic path without job 3", false, 3, 0, 0, true, 0},
      {"compact path without job 9", true, 9, 0, 0, false, 0},
      {"read answer longer than a byte count", false, 5, 246, 0, true, 0},
      {"8-bit read answer longer than a byte count", false, 7, 247, 0, true, 0},
      {"write longer than a telegram", false, 13, 0, 250, true, 0},
      // The largest that still fit go out.
      {"longest read", false, 5, 245, 0, false, 5},
      {"longest 8-bit read", false, 7, 246, 0, false, 4},
      {"longest write", false, 13, 0, 248, false, 252},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.st.CompactProtocol = c.compact;
    rig.online();
    rig.r().StatusPollOff = true;
    rig.r().ReadLength = c.readLength;
    // Both lengths are set in each row; the one that the row's job does not use is 0.
    rig.r().WriteLength = c.writeLength;
    rig.r().JobCode = uint8_t(c.job);
    rig.run(5);
    EXPECT_EQ(rig.eng.sendCount(), c.sentL ? 1u : 0u);
    EXPECT_EQ(rig.r().CommFailed, c.lost ? 1 : 0);
    if (c.lost) {
      EXPECT_EQ(rig.r().CommError, kErrUnknownJob);
    }
    if (!c.sentL) {
      EXPECT_EQ(rig.r().JobCode, 0);
    } else {
      const auto requests = rig.sim.requests();
      ASSERT_EQ(requests.size(), 1u);
      const auto& sent = requests.front();
      EXPECT_TRUE(sent.checksumOk);
      ASSERT_GT(sent.plain.size(), 1u);
      // Byte 1 of a telegram is L. For the longest write it is 252, the 248 data bytes and 4 more.
      EXPECT_EQ(sent.plain[1], c.sentL);
      EXPECT_EQ(rig.r().CommError, 0);
    }
  }
}

TEST(Cycle, CloseAllAfterALossEndsTheProgramWhenAWindowWillNotGo) {
  Rig rig;
  rig.host.windows = 1;
  rig.host.stuckWindow = true;
  rig.online(1);
  rig.sim.queueFault(Fault::Silence, 2, 1);
  ASSERT_TRUE(rig.runUntil([&] { return rig.r().CommFailed == 1; }));
  // The number of attempts is bounded: after 100 unloads without success the program is ended, and
  // ClosingAllForms is cleared even then.
  EXPECT_EQ(rig.host.unloads, 100);
  EXPECT_TRUE(rig.host.programEnded);
  EXPECT_FALSE(rig.st.ClosingAllForms);
}

TEST(Cycle, WhichClassicJobsGoOutWhileOffline) {
  struct Case {
    int job;
    bool sent;
  };
  const Case cases[] = {{234, true}, {236, true}, {212, true}, {41, true}, {7, false}, {231, false}, {1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job);
    Rig rig;
    // The port is open but the machine is not online, the state in which a connection is still
    // being made. MaySend is set by hand so that a single step is enough to decide whether the job
    // goes out.
    rig.router.setComOpen(true);
    rig.st.Online = 0;
    rig.r().MaySend = 1;
    rig.r().StatusPollOff = true;
    rig.r().JobCode = uint8_t(c.job);
    rig.step();
    EXPECT_EQ(rig.eng.sendCount(), c.sent ? 1u : 0u);
  }
}

TEST(Cycle, ProbeIsOneExchangeAndNeverAFailure) {
  {
    Rig rig;
    rig.router.setComOpen(true);
    rig.r().ProbeMode = true;
    rig.r().JobCode = 1;
    ASSERT_TRUE(rig.runUntil([&] { return !rig.r().ProbeMode; }));
    // ProbeMode going back to false marks the end of the exchange; ProbeResult then says whether a
    // valid answer came.
    EXPECT_TRUE(rig.r().ProbeResult);
    EXPECT_EQ(rig.r().JobCode, 0);
    EXPECT_EQ(rig.eng.watchdog().interval(), 300u);
  }
  // Both faults would be repeated once in normal operation. In a probe they end the exchange after
  // one telegram and leave no failure count, no error and no lost connection.
  for (Fault f : {Fault::Silence, Fault::WrongEcho}) {
    Rig rig;
    rig.router.setComOpen(true);
    rig.sim.queueFault(f, 1, 1);
    rig.r().ProbeMode = true;
    rig.r().JobCode = 1;
    ASSERT_TRUE(rig.runUntil([&] { return !rig.r().ProbeMode; }));
    EXPECT_FALSE(rig.r().ProbeResult);
    EXPECT_EQ(rig.r().FailureCount, 0);
    EXPECT_EQ(rig.r().CommError, 0);
    EXPECT_EQ(rig.r().CommFailed, 0);
    EXPECT_EQ(rig.eng.sendCount(), 1u);
    EXPECT_EQ(rig.eng.watchdog().interval(), 300u);
  }
}

TEST(Cycle, TickCounterWrap) {
  Rig rig;
  // 256 ticks before the 32-bit counter wraps. The answer has to arrive within that span for its
  // time to lie above the start value.
  rig.clock = 0xFFFFFF00u;
  rig.online(1);
  ASSERT_TRUE(rig.runUntil([&] { return rig.r().JobCode == 0; }));
  EXPECT_GT(rig.r().LastAnswerTicks, 0xFFFFFF00u);
  rig.clock = 5;  // the counter wrapped
  rig.step();
  // A current time smaller than the last answer's is taken as a wrap: the last answer is set to 0,
  // so the time since it equals the current count and not a huge difference.
  EXPECT_EQ(rig.r().LastAnswerTicks, 0u);
  EXPECT_EQ(rig.r().TicksSinceAnswer, rig.r().NowTicks);
}

TEST(Cycle, ReadLengthChangedWhileTheFetchIsUnderWayStaysInsideTheAnswer) {
  Rig rig;
  rig.sim.setMemory(1, 16, pattern(4, 0x60));
  rig.online();
  requestRead7(rig, 1, 16, 4);
  // Waits until the fetch is on its way, so the changed length meets an answer that still belongs
  // to the old request for 4 bytes.
  ASSERT_TRUE(rig.runUntil([&] { return rig.r().SentJobCode == 8 && rig.r().TelegramSent; }));
  rig.r().ReadLength = 30000;  // a careless window
  rig.r().ReadData.fill(0xEE);
  ASSERT_TRUE(rig.runUntil([&] { return rig.r().ReadDone; }));
  EXPECT_EQ(std::vector<uint8_t>(rig.r().ReadData.begin(), rig.r().ReadData.begin() + 4), pattern(4, 0x60));
  // The filler 0xEE behind the four bytes is untouched, so the copy is bounded by the answer and
  // not by the new ReadLength of 30000.
  EXPECT_EQ(rig.r().ReadData[4], 0xEE);
}
