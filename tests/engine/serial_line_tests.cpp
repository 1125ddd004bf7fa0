// The communication cycle over the program's own serial-port component
// (MSComm1 over QSerialPort) on a pseudo-terminal, as the program runs it:
// a line that hangs up, a controller that stays silent or answers garbage, a
// line whose output never leaves. Virtual millisecond clock as in the other
// cycle tests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/mscomm.h"
#include "engine_rig.h"
#include "program_line.h"

using namespace engine;
using sim::Fault;
using testsupport::hex;

namespace {

constexpr uint32_t kLabelRed = 8425727;
// Status bytes of a machine in its normal mode.
constexpr std::array<uint8_t, 5> kNormalMode{0x00, 0x01, 0x00, 0x00, 0x00};

using testsupport::ProgramLine;
using Rig = testsupport::BasicRig<ProgramLine>;

// A second handle on the slave side that stops its output, as a handshake
// line held inactive does: writes are refused and stay in the port.
struct StoppedOutput {
  int fd;
  explicit StoppedOutput(const std::string& device) : fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (fd >= 0) ::tcflow(fd, TCOOFF);
  }
  ~StoppedOutput() {
    if (fd >= 0) ::close(fd);
  }
};

// What a lost connection leaves in the window and on the line.
void expectLost(Rig& rig, uint8_t commError) {
  EXPECT_EQ(rig.r().CommFailed, 1);
  EXPECT_EQ(rig.r().CommError, commError);
  EXPECT_EQ(rig.st.Online, 0);
  EXPECT_FALSE(rig.line.portOpen());
  EXPECT_EQ(rig.host.lostMessages, 1);
  EXPECT_EQ(rig.host.label, "(1,9)");
  EXPECT_EQ(rig.host.labelColour, kLabelRed);
  EXPECT_EQ(rig.host.panels["Status"], "(1,8)");
  EXPECT_EQ(rig.host.windows, 0) << "the other windows are closed";
  // Nothing goes out any more.
  const uint64_t sent = rig.eng.sendCount();
  rig.run(3000);
  EXPECT_EQ(rig.eng.sendCount(), sent);
  EXPECT_EQ(rig.host.lostMessages, 1);
}

}  // namespace

TEST(ProgramSerialLine, HangUpIsAPortFailureThatLosesTheConnection) {
  enum class When { AwaitingAnswer, BetweenPolls, OutputPending };
  const struct {
    const char* name;
    When when;
  } cases[] = {
      {"while the answer is awaited", When::AwaitingAnswer},
      {"between two status polls", When::BetweenPolls},
      {"while the output waits on a stopped line", When::OutputPending},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.host.windows = 1;
    std::optional<StoppedOutput> stopped;
    switch (c.when) {
      case When::AwaitingAnswer:
        rig.simAnswers = false;
        rig.online(1);
        ASSERT_TRUE(rig.runUntil([&] { return rig.r().AwaitingAnswer; }, 100));
        break;
      case When::BetweenPolls:
        rig.sim.setStatus(kNormalMode);
        rig.online();
        ASSERT_TRUE(rig.runUntil([&] { return rig.st.NormalMode && !rig.r().TelegramSent; }, 1000));
        rig.run(100);
        ASSERT_EQ(rig.r().CommFailed, 0);
        break;
      case When::OutputPending:
        stopped.emplace(rig.pty.slavePath());
        rig.simAnswers = false;
        rig.online(1);
        rig.run(5);
        ASSERT_TRUE(rig.r().TelegramSent);
        ASSERT_FALSE(rig.r().AwaitingAnswer) << "the telegram must still wait in the port";
        ASSERT_GT(rig.line.outBufferCount(), 0);
        break;
    }
    rig.pty.closeMaster();
    // Noticed at the next look at the port, not after a watchdog interval.
    ASSERT_TRUE(rig.runUntil([&] { return rig.r().CommFailed == 1; }, 20));
    expectLost(rig, kErrPort);
  }
}

TEST(ProgramSerialLine, SilentControllerTimesOutAfterOneWatchdogIntervalTwice) {
  Rig rig;
  rig.host.windows = 1;
  rig.sim.queueFault(Fault::Silence, 2);
  // Going online starts the watchdog with the identification's telegram.
  const uint32_t start = rig.clock;
  rig.online(1);
  ASSERT_TRUE(rig.runUntil([&] { return rig.r().FailureCount == 1; }, 3000));
  EXPECT_EQ(rig.clock - start, 2000u);
  EXPECT_EQ(rig.r().CommFailed, 0);
  EXPECT_EQ(rig.r().JobCode, 1) << "the same job goes out again";

  ASSERT_TRUE(rig.runUntil([&] { return rig.r().CommFailed == 1; }, 3000));
  const auto sent = rig.sentHex();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "AA 01 01 53");
  EXPECT_EQ(sent[1], sent[0]);
  EXPECT_EQ(rig.host.panels["Message"], "(1,23)");
  expectLost(rig, kErrTimeout);
}

TEST(ProgramSerialLine, GarbageAnswersAreRepeatedOnceThenLoseTheConnection) {
  const struct {
    Fault fault;
    uint8_t commError;
    const char* message;
  } cases[] = {
      {Fault::BadChecksum, kErrChecksum, "(1,24)"},
      {Fault::StartByte55, kErrStartByte, "(1,25)"},
      {Fault::WrongEcho, kErrWrongAnswer, "(1,27)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    {
      // One bad answer: the repeat is answered and the connection stays.
      Rig rig;
      rig.sim.setStatus(kNormalMode);
      rig.sim.queueFault(c.fault, 1);
      rig.online(1);
      ASSERT_TRUE(rig.runUntil([&] { return rig.r().JobCode == 0; }, 3000));
      EXPECT_EQ(rig.sim.requests().size(), 2u);
      EXPECT_EQ(rig.r().FailureCount, 0);
      EXPECT_EQ(rig.r().CommFailed, 0);
      EXPECT_TRUE(rig.st.NormalMode);
    }
    Rig rig;
    rig.host.windows = 1;
    rig.sim.queueFault(c.fault, 2);
    rig.online(1);
    ASSERT_TRUE(rig.runUntil([&] { return rig.r().CommFailed == 1; }, 3000));
    EXPECT_EQ(rig.sim.requests().size(), 2u);
    EXPECT_EQ(rig.host.panels["Message"], c.message);
    expectLost(rig, c.commError);
  }
}

TEST(ProgramSerialLine, OutputThatNeverLeavesTimesOutAfterOneWatchdogInterval) {
  Rig rig;
  rig.host.windows = 1;
  const StoppedOutput stopped(rig.pty.slavePath());
  ASSERT_GE(stopped.fd, 0);
  rig.simAnswers = false;
  // The status poll goes out with the watchdog off; it would start once the
  // telegram has left the port.
  rig.online();
  ASSERT_TRUE(rig.runUntil([&] { return rig.eng.sendCount() == 1; }, 10));
  const uint32_t sentAt = rig.clock;
  ASSERT_TRUE(rig.runUntil([&] { return rig.r().FailureCount == 1; }, 3000));
  EXPECT_EQ(rig.clock - sentAt, 2000u);
  EXPECT_FALSE(rig.r().AwaitingAnswer);
  EXPECT_EQ(rig.line.outBufferCount(), 0) << "the stale telegram does not go out behind its repeat";

  // The repeat meets the same stopped line: the connection is lost.
  ASSERT_TRUE(rig.runUntil([&] { return rig.r().CommFailed == 1; }, 3000));
  EXPECT_EQ(rig.eng.sendCount(), 2u);
  expectLost(rig, kErrTimeout);
  EXPECT_TRUE(rig.pty.read(1, std::chrono::milliseconds(50)).empty()) << "nothing left the stopped line";
}
