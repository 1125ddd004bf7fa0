// The stack's SDO client against an independently written CANopen node (the
// npm `canopen` package run by Node.js as machine node 10), joined to the
// simulated adapter by bridge.js. Skips when Node.js or the package is not
// installed here (scripts/install-test-deps.sh installs it).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "can_adapter_sim.h"
#include "canopen/canopen.h"
#include "canopen/sdo_stack.h"
#include "NodrelOD.h"
#include "peer_process.h"
#include "pty_pair.h"
#include "required_tool.h"

using namespace canopen;
using namespace std::chrono_literals;

namespace {

using crosscheck::findNode;
using crosscheck::PeerProcess;

CO_Data* const d = &NodrelOD_Data;

// Counts finished transfers. Waiters compare against a target count instead of a flag, so a
// callback that runs before the wait begins is not lost.
struct Done {
  std::mutex mu;
  std::condition_variable cv;
  size_t count = 0;
  bool waitFor(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, timeout, [&] { return count >= n; });
  }
};
Done g_done;
// A plain function cannot capture the fixture, so the tally lives in a global that SetUp sets back
// to 0.
void onDone(CO_Data*, UNS8) {
  std::lock_guard<std::mutex> l(g_done.mu);
  ++g_done.count;
  g_done.cv.notify_all();
}

class CrossCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string node = findNode();
    TX_REQUIRE_TOOL(!node.empty(), "Node.js is not installed; run scripts/install-deps.sh");
    TX_REQUIRE_TOOL(std::filesystem::exists(std::string(CROSSCHECK_DIR) + "/node_modules/canopen/package.json"),
                    "npm package canopen is not installed; run scripts/install-test-deps.sh");
    {
      std::lock_guard<std::mutex> l(g_done.mu);
      g_done.count = 0;
    }
    // Remote frames stop here: the bridge's F line carries just an id and data, and would present
    // them to the node as data frames.
    adapter.setNodeHook([this](const sim::CanFrame& f, sim::CanAdapterSim&) {
      if (!f.rtr) peer.sendFrame(f.cob, f.data.data(), f.len);
    });
    ASSERT_TRUE(peer.start(node, std::string(CROSSCHECK_DIR) + "/bridge.js",
                           [this](uint16_t cob, const std::vector<uint8_t>& data) {
                             adapter.send(sim::CanFrame::make(cob, data));
                           }))
        << "the independent node did not start";
    TimerInit();
    StartTimerLoop(nullptr);
    // Set as soon as the timer loop runs, so that TearDown stops it even when a later assertion
    // ends SetUp early.
    started = true;
    ASSERT_NE(LoadCanDriver(CAN_DRIVER_PATH), nullptr);
    ::setenv("TX_COM11", pty.slavePath().c_str(), 1);
    s_BOARD board{"11", "500K"};
    ASSERT_NE(canOpen(&board, d), nullptr);
    StackLock lock;
    setNodeId(d, 1);
    setState(d, Initialisation);
    setState(d, Operational);
  }
  // gtest calls this after a skipped or failed SetUp too, hence the test of started. The hook is
  // removed in either case, as it refers to peer.
  void TearDown() override {
    adapter.setNodeHook(nullptr);
    if (!started) return;
    sdoDetach(d);
    {
      StackLock lock;
      setState(d, Stopped);
    }
    StopTimerLoop(nullptr);
    canClose(d);
    TimerCleanup();
  }

  // Runs one download to node 10 and returns the transfer's status, or 0xFF if it could not be
  // started and 0xFE if no callback came within 60 s. In those two cases abortCode keeps its old
  // value.
  UNS8 write(UNS16 index, UNS8 sub, const std::vector<uint8_t>& data, bool block, UNS32* abortCode) {
    // Taken before the start, since the callback may run before waitFor is reached.
    const size_t before = g_done.count;
    if (writeNetworkDictCallBack(d, 10, index, sub, UNS32(data.size()), kDomain, data.data(), onDone, block) != 0)
      return 0xFF;
    if (!g_done.waitFor(before + 1, 60s)) return 0xFE;
    return getWriteResultNetworkDict(d, 10, abortCode);
  }
  // Upload counterpart of write() with the same two markers and a 20 s limit. The 256 bytes leave
  // room for the largest record read here, 200; out is then cut to the size reported, or emptied
  // if the transfer did not finish.
  UNS8 read(UNS16 index, UNS8 sub, std::vector<uint8_t>& out, UNS32* abortCode) {
    const size_t before = g_done.count;
    if (readNetworkDictCallback(d, 10, index, sub, kDomain, onDone) != 0) return 0xFF;
    if (!g_done.waitFor(before + 1, 20s)) return 0xFE;
    out.assign(256, 0);
    UNS32 size = UNS32(out.size());
    const UNS8 status = getReadResultNetworkDict(d, 10, out.data(), &size, abortCode);
    out.resize(status == sdo_status::kFinished ? size : 0);
    return status;
  }

  // Members die in reverse order, so peer joins its reader thread before the adapter that thread
  // sends to is destroyed.
  testsupport::PtyPair pty;
  sim::CanAdapterSim adapter{pty};
  PeerProcess peer;
  bool started = false;
};

TEST_F(CrossCheck, ExpeditedWritesAndReadsAgree) {
  UNS32 abortCode = 0;
  // Four bytes fit an expedited transfer. Read lowest byte first they are 0x000103E8: watch node 1
  // with a limit of 0x03E8 = 1000 ms.
  EXPECT_EQ(write(0x1016, 1, {0xE8, 0x03, 0x01, 0x00}, false, &abortCode), sdo_status::kFinished);
  EXPECT_EQ(write(0x2222, 1, {0x01}, false, &abortCode), sdo_status::kFinished);
  EXPECT_EQ(peer.value(0x1016, 1), (std::vector<uint8_t>{0xE8, 0x03, 0x01, 0x00}));
  EXPECT_EQ(peer.value(0x2222, 1), std::vector<uint8_t>{0x01});
  std::vector<uint8_t> back;
  EXPECT_EQ(read(0x1016, 1, back, &abortCode), sdo_status::kFinished);
  EXPECT_EQ(back, (std::vector<uint8_t>{0xE8, 0x03, 0x01, 0x00}));
}

TEST_F(CrossCheck, SegmentedRecordsRoundTrip) {
  // More than 4 bytes need segments of up to 7 bytes each: 13 takes two (7 + 6), 26 takes four and
  // 200 takes twenty-nine.
  for (size_t n : {13u, 26u, 200u}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> record(n);
    // Adding n gives each size its own content, so a record left from the previous pass cannot
    // match.
    for (size_t i = 0; i < n; ++i) record[i] = uint8_t(i * 7 + n);
    UNS32 abortCode = 0;
    ASSERT_EQ(write(0x2000, 1, record, false, &abortCode), sdo_status::kFinished) << std::hex << abortCode;
    EXPECT_EQ(peer.value(0x2000, 1), record);
    std::vector<uint8_t> back;
    ASSERT_EQ(read(0x2000, 1, back, &abortCode), sdo_status::kFinished) << std::hex << abortCode;
    EXPECT_EQ(back, record);
  }
}

TEST_F(CrossCheck, BlockDownloadWithCrcArrivesBitIdentical) {
  std::mt19937 rng(7);
  // 102403 bytes make 14629 segments of 7. A block holds at most 127 of them, so the transfer
  // needs at least 116 blocks.
  std::vector<uint8_t> image(100 * 1024 + 3);
  for (auto& b : image) b = uint8_t(rng());
  UNS32 abortCode = 0;
  ASSERT_EQ(write(0x1F50, 1, image, true, &abortCode), sdo_status::kFinished) << std::hex << abortCode;
  EXPECT_EQ(getSDOlineRestBytes(d, 0), 0u);
  auto stored = peer.value(0x1F50, 1);
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(*stored == image) << "image differs, " << stored->size() << " bytes stored";
}

TEST_F(CrossCheck, AbortOfTheIndependentNodeReachesTheClient) {
  UNS32 abortCode = 0;
  std::vector<uint8_t> back;
  // Abort 0x06020000 means that the object does not exist, 0x06090011 that the sub-index does not.
  EXPECT_EQ(read(0x3000, 1, back, &abortCode), sdo_status::kAbortedByPeer);
  EXPECT_EQ(abortCode, 0x06020000u);
  EXPECT_EQ(write(0x2222, 7, {1}, false, &abortCode), sdo_status::kAbortedByPeer);
  EXPECT_EQ(abortCode, 0x06090011u);
}

}  // namespace

namespace {

// The other way round: the independent node's SDO client on the own server.
TEST_F(CrossCheck, IndependentClientOnTheOwnServer) {
  sdoAttach(d, SdoConfig{});
  {
    // Held for the direct dictionary access and released before the requests, which the stack has
    // to answer.
    StackLock lock;
    // Goes out lowest byte first, hence 00010301 in the first case.
    const UNS32 revision = 0x01030100;
    UNS32 size = 4;
    ASSERT_EQ(setODentry(d, 0x1018, 3, &revision, &size), 0u);
  }
  struct Case {
    const char* request;
    const char* outcome;
  };
  // The order matters: the UP of 2222 expects the 05 written just before. Abort codes appear
  // without their leading zero and mean, from top to bottom, no such object, no such sub-index,
  // read-only, wrong length and too long.
  const std::vector<Case> cases = {
      {"UP 1018 3", "R 00010301"},
      {"DOWN 2222 1 05", "R"},
      {"UP 2222 1", "R 05"},
      {"UP 1005 0", "E 6020000"},
      {"UP 3002 255", "E 6090011"},
      {"DOWN 1018 1 01000000", "E 6010002"},
      {"DOWN 1017 0 01", "E 6070010"},
      {"DOWN 2000 1 0102030405060708090a", "E 6070012"},  // segmented, refused by the domain's size
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(peer.request(c.request), c.outcome);
  }
  UNS8 session = 0;
  UNS32 size = 1;
  StackLock lock;
  EXPECT_EQ(getODentry(d, 0x2222, 1, &session, &size, nullptr, 0), 0u);
  EXPECT_EQ(session, 5);
}

}  // namespace
