// The SDO functions on the running stack: the executor's threads and timer,
// the node's own dictionary, and the simulated machine node, first joined
// in-process and then through the adapter driver and the simulated adapter.
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>

#include "can_adapter_sim.h"
#include "canopen/canopen.h"
#include "canopen/sdo_stack.h"
#include "NodrelOD.h"
#include "adapter_node.h"
#include "sdo_wire.h"

using namespace canopen;
using namespace std::chrono_literals;

namespace {

// The own node's dictionary is one global object shared by the tests here, so TearDown has to
// detach the SDO engine and stop the node again.
CO_Data* const d = &NodrelOD_Data;

// Completions arrive on a stack thread; the test waits for them.
struct Done {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<UNS8> nodes;
  // Waits for the total since SetUp cleared the list, not for n further completions: a test's
  // second transfer waits for 2. False means the time-out came first.
  bool waitFor(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, timeout, [&] { return nodes.size() >= n; });
  }
};
Done g_done;
// The callback gets no user pointer, only the dictionary and the node id, which is why the record
// it fills is a global.
void onDone(CO_Data*, UNS8 node) {
  std::lock_guard<std::mutex> l(g_done.mu);
  g_done.nodes.push_back(node);
  g_done.cv.notify_all();
}

Message toMessage(const simnode::Frame& f) {
  Message m{};
  m.cob_id = f.id;
  m.rtr = f.rtr;
  m.len = UNS8(f.data.size());
  for (size_t i = 0; i < f.data.size() && i < 8; ++i) m.data[i] = f.data[i];
  return m;
}

std::vector<uint8_t> randomImage(size_t n) {
  std::mt19937 rng(42);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Brings the own node (id 1) up to Operational on a port, with the machine
// node behind it.
class StackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> l(g_done.mu);
      g_done.nodes.clear();
    }
    // Objects the tests read and write on the machine node; 0x1F50 sub 1 starts empty and takes
    // the images.
    node.addObject(0x1016, 1, {0, 0, 0, 0});
    node.addObject(0x2222, 1, {0});
    node.addObject(0x1F50, 1, {}, false, false);
    node.powerOn();
    TimerInit();
    StartTimerLoop(nullptr);
  }
  // Left to the derived fixtures, which call it last: the state changes may send frames, so the
  // port must be connected first. The lock keeps the stack's threads out while both states are
  // set.
  void bringUp() {
    StackLock lock;
    setNodeId(d, 1);
    setState(d, Initialisation);
    setState(d, Operational);
  }
  void TearDown() override {
    sdoDetach(d);
    {
      // The lock ends with this block, before StopTimerLoop, so a stack thread waiting for it can
      // still run to its end.
      StackLock lock;
      setState(d, Stopped);
    }
    StopTimerLoop(nullptr);
    canClose(d);
    TimerCleanup();
  }
  // Frames the stack sent, as seen by the bus.
  std::vector<Message> sentWithId(UNS16 cob) {
    std::lock_guard<std::mutex> l(busMu);
    std::vector<Message> out;
    for (auto& m : bus)
      if (m.cob_id == cob) out.push_back(m);
    return out;
  }
  void record(const Message& m) {
    std::lock_guard<std::mutex> l(busMu);
    bus.push_back(m);
  }

  simnode::MachineNode node{10};
  std::mutex busMu;
  // Filled by the in-process sink; AdapterStackTest records nothing here, so sentWithId() would
  // find no frames there.
  std::vector<Message> bus;
};

// ---------------------------------------------------------------- in-process bus

class SinkStackTest : public StackTest {
 protected:
  void SetUp() override {
    StackTest::SetUp();
    // The node may answer while the stack is still inside its send call, so its frames are queued
    // rather than processed on the spot.
    node.setOutput([](const simnode::Frame& f) { queueReceivedFrame(d, toMessage(f)); });
    canOpenSink(d, [this](const Message& m) {
      record(m);
      node.receive({m.cob_id, m.rtr != 0, std::vector<uint8_t>(m.data, m.data + m.len)});
      return UNS8(0);
    });
    bringUp();
  }
};

TEST_F(SinkStackTest, ConnectionWritesAndABlockImageGoThroughTheStack) {
  // Node 1 stands in bits 16 to 23 and 0x03E8, 1000 ms, in the low half; low byte first this is E8
  // 03 01 00, as checked below.
  const UNS32 consumer = 0x000103E8;
  ASSERT_EQ(writeNetworkDict(d, 10, 0x1016, 1, 4, kUnsigned32, &consumer), 0);
  UNS32 abortCode = 0;
  UNS8 status = sdo_status::kDownloadInProgress;
  // Started without a callback, so the result is polled: up to 200 times 10 ms, about 2 s, ending
  // early on any other status.
  for (int i = 0; i < 200 && status == sdo_status::kDownloadInProgress; ++i) {
    std::this_thread::sleep_for(10ms);
    status = getWriteResultNetworkDict(d, 10, &abortCode);
  }
  EXPECT_EQ(status, sdo_status::kFinished);
  EXPECT_EQ(closeSDOtransfer(d, 10, SDO_CLIENT), 0);
  EXPECT_EQ(*node.value(0x1016, 1), (std::vector<uint8_t>{0xE8, 0x03, 0x01, 0x00}));

  const auto image = randomImage(0x100000);
  // The last argument asks for a block transfer. 0x100000 bytes at 7 a segment make 149797
  // segments, hence the long wait.
  ASSERT_EQ(writeNetworkDictCallBack(d, 10, 0x1F50, 1, UNS32(image.size()), kDomain, image.data(), onDone, 1), 0);
  ASSERT_TRUE(g_done.waitFor(1, 60s));
  EXPECT_EQ(getWriteResultNetworkDict(d, 10, &abortCode), sdo_status::kFinished);
  EXPECT_EQ(getSDOlineRestBytes(d, 0), 0u);
  EXPECT_TRUE(*node.value(0x1F50, 1) == image);

  // The line is free again without a close: read back the consumer entry.
  ASSERT_EQ(readNetworkDictCallback(d, 10, 0x1016, 1, kUnsigned32, onDone), 0);
  ASSERT_TRUE(g_done.waitFor(2, 5s));
  UNS32 value = 0, size = 4;
  EXPECT_EQ(getReadResultNetworkDict(d, 10, &value, &size, &abortCode), sdo_status::kFinished);
  EXPECT_EQ(value, consumer);
}

TEST_F(SinkStackTest, SilentNodeIsAbortedByTheStackTimer) {
  SdoConfig config;
  config.timeoutMs = 300;  // the stack's timer path, without waiting the full 4000 ms
  sdoAttach(d, config);
  node.setSilent(true);
  ASSERT_EQ(readNetworkDictCallback(d, 10, 0x2222, 1, kUnsigned8, onDone), 0);
  ASSERT_TRUE(g_done.waitFor(1, 10s));
  UNS8 v = 0;
  UNS32 size = 1, abortCode = 0;
  EXPECT_EQ(getReadResultNetworkDict(d, 10, &v, &size, &abortCode), sdo_status::kAbortedInternal);
  EXPECT_EQ(abortCode, sdo_abort::kTimeout);
  auto frames = sentWithId(0x60A);
  // The request and the abort after it; the abort names 0x2222 sub 1 and carries 0x05040000, low
  // byte first.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(testsupport::hex(std::vector<uint8_t>(frames[1].data, frames[1].data + 8)), "80 22 22 01 00 00 04 05");
}

TEST_F(SinkStackTest, DefaultTimeOutIs4000ms) {
  node.setSilent(true);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(readNetworkDictCallback(d, 10, 0x2222, 1, kUnsigned8, onDone), 0);
  ASSERT_TRUE(g_done.waitFor(1, 20s));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Allows 10 ms of timer rounding below the nominal 4000 ms; the upper limit is wide so that a
  // busy machine does not fail the test.
  EXPECT_GE(elapsed, 3990ms);
  EXPECT_LT(elapsed, 10s);
  UNS8 v = 0;
  UNS32 size = 1, abortCode = 0;
  EXPECT_EQ(getReadResultNetworkDict(d, 10, &v, &size, &abortCode), sdo_status::kAbortedInternal);
  EXPECT_EQ(abortCode, sdo_abort::kTimeout);
}

TEST_F(SinkStackTest, RequestsToANodeWithoutClientChannelAreRefused) {
  // Client channels sit at 0x1280 plus the node id, so node 126 uses 0x12FE, which the server test
  // below reads; node 127 has none.
  EXPECT_EQ(readNetworkDictCallback(d, 127, 0x1000, 0, kUnsigned32, onDone), kSdoStartRefused);
  EXPECT_EQ(readNetworkDictCallback(d, 10, 0x1000, 0, kUnsigned32, onDone, 1), kSdoStartRefused)
      << "no block upload";
}

// The own server on the node's dictionary, asked by another node.
TEST_F(SinkStackTest, OwnServerAnswersWithTheDictionaryAbortCodes) {
  struct Case {
    const char* name;
    const char* request;
    const char* answer;
  };
  // In the client channel row, 0x12FE holds 7E 06 00 00, which is 0x67E = 0x600 + 126. For 0x3002
  // the last sub-index is FE, so asking for FF gives the missing sub-index abort.
  const std::vector<Case> cases = {
      {"missing index 0x1005", "40 05 10 00 00 00 00 00", "80 05 10 00 00 00 02 06"},
      {"missing index 0x1400", "40 00 14 00 00 00 00 00", "80 00 14 00 00 00 02 06"},
      {"last parameter mirror entry", "40 02 30 FE 00 00 00 00", "43 02 30 FE 00 00 00 00"},
      {"missing sub-index", "40 02 30 FF 00 00 00 00", "80 02 30 FF 11 00 09 06"},
      {"read-only identity", "23 18 10 01 01 00 00 00", "80 18 10 01 02 00 01 06"},
      {"wrong length", "2F 17 10 00 01 00 00 00", "80 17 10 00 10 00 07 06"},
      {"client channel of node 126", "40 FE 12 01 00 00 00 00", "43 FE 12 01 7E 06 00 00"},
      {"revision number", "40 18 10 03 00 00 00 00", "43 18 10 03 00 01 03 01"},
  };
  // The server answers once the node's engine is attached (the client does so
  // when it starts the stack; here no client request ran yet).
  sdoAttach(d, SdoConfig{});
  {
    // The revision number as the client writes it at construction.
    StackLock lock;
    const UNS32 revision = 0x01030100;
    UNS32 size = 4;
    ASSERT_EQ(setODentry(d, 0x1018, 3, &revision, &size), 0u);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> l(busMu);
      // Drops the frames of earlier cases, or the first answer found would be an old one.
      bus.clear();
    }
    Message m{};
    m.cob_id = 0x601;
    m.len = 8;
    auto b = testsupport::bytes(c.request);
    std::copy(b.begin(), b.end(), m.data);
    queueReceivedFrame(d, m);
    std::vector<Message> answers;
    // The queued frame is handled on a stack thread, so the answer is polled for up to about 1 s.
    for (int i = 0; i < 200 && answers.empty(); ++i) {
      std::this_thread::sleep_for(5ms);
      answers = sentWithId(0x581);
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(testsupport::hex(std::vector<uint8_t>(answers[0].data, answers[0].data + 8)), c.answer);
  }
}

// ---------------------------------------------------------------- driver and adapter

#ifdef CAN_DRIVER_PATH
class AdapterStackTest : public StackTest {
 protected:
  void SetUp() override {
    StackTest::SetUp();
    ASSERT_NE(LoadCanDriver(CAN_DRIVER_PATH), nullptr);
    ::setenv("TX_COM9", pty.slavePath().c_str(), 1);
    // Port 9 leads to the pseudo-terminal through TX_COM9, which has to be set before canOpen.
    s_BOARD board{"9", "500K"};
    ASSERT_NE(canOpen(&board, d), nullptr);
    bringUp();
  }
  // Declared in order of use: adapter is built on pty, and join ties adapter to node. Destruction
  // runs the other way round.
  testsupport::PtyPair pty;
  sim::CanAdapterSim adapter{pty};
  simnode::AdapterNode join{adapter, node};
};

TEST_F(AdapterStackTest, MachineNodeFollowsNmtAndItsHeartbeatReachesTheStack) {
  node.setHeartbeatPeriod(50);
  {
    StackLock lock;
    masterSendNMTstateChange(d, 10, NMT_Start_Node);
  }
  e_nodeState seen = Unknown_state;
  // The state reaches the stack through the node's heartbeat. The lock is taken after the sleep
  // and released at the end of each pass, so the stack can handle a heartbeat in between.
  for (int i = 0; i < 200 && seen != Operational; ++i) {
    std::this_thread::sleep_for(10ms);
    StackLock lock;
    seen = getNodeState(d, 10);
  }
  EXPECT_EQ(node.nmtState(), Operational);
  EXPECT_EQ(seen, Operational);
  {
    StackLock lock;
    masterSendNMTstateChange(d, 10, NMT_Stop_Node);
  }
  for (int i = 0; i < 200 && seen != Stopped; ++i) {
    std::this_thread::sleep_for(10ms);
    StackLock lock;
    seen = getNodeState(d, 10);
  }
  EXPECT_EQ(seen, Stopped);
  // A stopped node serves no SDO: the request runs into the time-out.
  SdoConfig config;
  config.timeoutMs = 200;
  sdoAttach(d, config);
  ASSERT_EQ(readNetworkDictCallback(d, 10, 0x2222, 1, kUnsigned8, onDone), 0);
  ASSERT_TRUE(g_done.waitFor(1, 10s));
  UNS32 abortCode = 0, size = 1;
  UNS8 v = 0;
  EXPECT_EQ(getReadResultNetworkDict(d, 10, &v, &size, &abortCode), sdo_status::kAbortedInternal);
}

TEST_F(AdapterStackTest, ReadsWritesAndABlockImageCrossTheAdapter) {
  const UNS8 session = 1;
  ASSERT_EQ(writeNetworkDictCallBack(d, 10, 0x2222, 1, 1, kUnsigned8, &session, onDone), 0);
  ASSERT_TRUE(g_done.waitFor(1, 10s));
  UNS32 abortCode = 0;
  EXPECT_EQ(getWriteResultNetworkDict(d, 10, &abortCode), sdo_status::kFinished);
  EXPECT_EQ(*node.value(0x2222, 1), std::vector<uint8_t>{1});

  const auto image = randomImage(64 * 1024);
  ASSERT_EQ(writeNetworkDictCallBack(d, 10, 0x1F50, 1, UNS32(image.size()), kDomain, image.data(), onDone, 1), 0);
  ASSERT_TRUE(g_done.waitFor(2, 60s));
  EXPECT_EQ(getWriteResultNetworkDict(d, 10, &abortCode), sdo_status::kFinished);
  EXPECT_TRUE(*node.value(0x1F50, 1) == image);
  EXPECT_TRUE(node.lastBlockCrcChecked());

  // The entry exists, as the write above showed, so the failure comes from this setting alone. The
  // node's own abort must arrive as kAbortedByPeer with its code unchanged, not as a local
  // time-out.
  node.abortOn(0x2222, 1, 0x06020000);
  ASSERT_EQ(readNetworkDictCallback(d, 10, 0x2222, 1, kUnsigned8, onDone), 0);
  ASSERT_TRUE(g_done.waitFor(3, 10s));
  UNS8 v = 0;
  UNS32 size = 1;
  EXPECT_EQ(getReadResultNetworkDict(d, 10, &v, &size, &abortCode), sdo_status::kAbortedByPeer);
  EXPECT_EQ(abortCode, 0x06020000u);
}

TEST_F(AdapterStackTest, AdapterGoingQuietInTheMiddleOfABlockEndsInATimeOut) {
  SdoConfig config;
  config.timeoutMs = 500;
  sdoAttach(d, config);
  // 8192 bytes need 1171 segments of 7 bytes, so the node falls silent after 300 of them, 2100
  // bytes in and well before the image is complete.
  node.silentAfterBlockSegments(300);
  const auto image = randomImage(8 * 1024);
  ASSERT_EQ(writeNetworkDictCallBack(d, 10, 0x1F50, 1, UNS32(image.size()), kDomain, image.data(), onDone, 1), 0);
  ASSERT_TRUE(g_done.waitFor(1, 20s));
  UNS32 abortCode = 0;
  EXPECT_EQ(getWriteResultNetworkDict(d, 10, &abortCode), sdo_status::kAbortedInternal);
  EXPECT_EQ(abortCode, sdo_abort::kTimeout);
  EXPECT_FALSE(node.value(0x1F50, 1)->size() == image.size());
}
#endif

}  // namespace
