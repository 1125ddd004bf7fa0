// Parameter blocks of an STM32 head machine end to end without a window: the
// connect state machine, the communication cycle on the program's serial-port
// component, the real ZELK library loaded by path with the parameter lists
// registered as the editors register them, and the simulated head unit on a
// pseudo-terminal, in real time. Jobs go through engine::runJob as every
// window sends them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <set>

#include "zelk_engine_rig.h"

namespace {

using namespace zelkengine;
using namespace std::chrono_literals;

uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
  return d[at] | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}

}  // namespace

TEST(ZelkEngine, ParameterBlocksOfATxMachineThroughTheEngineAndTheLibrary) {
  ZelkEngineRig rig;
  const bool online = goOnline(rig);
  ASSERT_TRUE(online) << "ZELK_Dll_Init: " << rig.r().ZelkInitResult << " error " << int(rig.r().CommError)
                      << " active " << rig.st.ZelkActive << " mode " << rig.st.ZelkMode << " online " << int(rig.st.Online)
                      << " type " << rig.st.MachineType << " job " << int(rig.r().JobCode) << " identify "
                      << rig.unit.identifyAnswers << " open " << rig.comm.portOpen() << " family " << rig.st.ControllerFamily;
  EXPECT_EQ(rig.st.MachineType, 102);
  EXPECT_EQ(rig.st.Online, 1);
  // The editors hand the machine's lists to the library.
  registerHeadAndDriveLists(rig);

  // The drive module's 32 parameter bytes (job 7).
  ASSERT_EQ(rig.read(7, 3, 0, 32), engine::JobWaitResult::Done) << int(rig.r().CommError);
  std::vector<uint8_t> block(rig.r().ReadData.begin(), rig.r().ReadData.begin() + 32);
  for (size_t a = 0; a < block.size(); ++a) ASSERT_EQ(block[a], a) << a;

  // Three values changed (bytes 0 and 4, and the 16-bit value at 7) and
  // written with job 13, confirmed by 14.
  block[0] = 0x21;
  block[4] = 0x55;
  block[7] = 0x34;
  block[8] = 0x01;
  ASSERT_EQ(rig.write(13, 3, 0, block), engine::JobWaitResult::Done) << int(rig.r().CommError);
  EXPECT_EQ(rig.parameter(0x30000), 0x21u);
  EXPECT_EQ(rig.parameter(0x30004), 0x55u);
  EXPECT_EQ(rig.parameter(0x30007), 0x0134u);
  EXPECT_FALSE(rig.requests(16).empty());
  // Read back: what was written.
  rig.r().ReadData.fill(0xEE);
  ASSERT_EQ(rig.read(7, 3, 0, 32), engine::JobWaitResult::Done) << int(rig.r().CommError);
  EXPECT_EQ(std::vector<uint8_t>(rig.r().ReadData.begin(), rig.r().ReadData.begin() + 32), block);

  // The head CPU's 264 bytes with job 5, in pieces of at most 64, at the
  // cycle's pacing and without running into the busy limit.
  const size_t reads = rig.requests(12).size();
  std::vector<uint8_t> head;
  for (int a = 0; a < 264; a += 64) {
    const int n = std::min(64, 264 - a);
    ASSERT_EQ(rig.read(5, 1, a, n), engine::JobWaitResult::Done) << a << " error " << int(rig.r().CommError);
    head.insert(head.end(), rig.r().ReadData.begin(), rig.r().ReadData.begin() + n);
  }
  ASSERT_EQ(head.size(), 264u);
  for (size_t a = 0; a < head.size(); ++a)
    EXPECT_EQ(head[a], a >= 1 && a <= 4 ? kIdentification[a - 1] : a & 0xFF) << a;
  EXPECT_NE(rig.r().CommError, engine::kErrBusyLimit);
  EXPECT_EQ(rig.r().CommFailed, 0);
  // Every parameter the pieces asked for is the head CPU's.
  const auto asked = rig.requests(12);
  ASSERT_GT(asked.size(), reads + 4);
  std::set<uint32_t> covered;
  for (size_t i = reads; i < asked.size(); ++i) {
    const uint32_t first = le32(asked[i].data, 0);
    const uint32_t count = le32(asked[i].data, 4);
    EXPECT_EQ(first >> 16, 1u);
    for (uint32_t k = 0; k < count; ++k) covered.insert(first + k);
  }
  EXPECT_EQ(covered.size(), 264u);

  // A read the head unit refuses ends as a failure, never as zeros. (Only the
  // drive module's parameters: the library's identification reads the head
  // CPU's parameters behind the jobs.)
  rig.unit.with([](zelksim::HeadUnit& u, zelk::stack::Stack&) { u.fixture.refusedParameterModule = 3; });
  EXPECT_EQ(rig.read(7, 3, 0, 32), engine::JobWaitResult::Failed);
  EXPECT_EQ(rig.r().CommError, engine::kErrWrongAnswer);
  EXPECT_EQ(rig.host.lostMessages, 1);
}

// The head CPU's RFID tag has no mapping on the head unit: its read fails
// instead of showing an empty tag.
TEST(ZelkEngine, TheHeadCpusRfidReadFails) {
  ZelkEngineRig rig;
  ASSERT_TRUE(goOnline(rig));
  const size_t before = rig.requests(12).size();
  EXPECT_EQ(rig.read(5, 1, 400, 64), engine::JobWaitResult::Failed);
  EXPECT_EQ(rig.r().CommError, engine::kErrWrongAnswer);
  EXPECT_EQ(rig.requests(12).size(), before);
}

// The cable pulled while the head CPU's pieces are read: the job ends as a
// lost connection, shown once, and the cycle does not hang.
TEST(ZelkEngine, APulledCableMidReadLosesTheConnection) {
  ZelkEngineRig rig;
  ASSERT_TRUE(goOnline(rig));
  registerHeadAndDriveLists(rig);
  ASSERT_EQ(rig.read(5, 1, 0, 64), engine::JobWaitResult::Done);
  rig.unit.with([](zelksim::HeadUnit& u, zelk::stack::Stack&) {
    u.setSwitch(12, {zelksim::Misbehaviour::PullCable, 0});
  });
  EXPECT_EQ(rig.read(5, 1, 64, 64), engine::JobWaitResult::Failed);
  EXPECT_EQ(rig.r().CommFailed, 1);
  EXPECT_EQ(rig.host.lostMessages, 1);
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
