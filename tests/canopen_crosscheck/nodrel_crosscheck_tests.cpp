// The Nodrel client against the independent CANopen node (npm `canopen`) as
// machine node 10 with the machine's objects: the connection start, typed
// reads and writes of every element type, the record formats, and the
// machine's view of the own heartbeat after a close. Skips when Node.js or
// the package is not installed (scripts/install-test-deps.sh installs it).
#include <cstring>
#include <filesystem>

#include "nodrel_rig.h"
#include "peer_process.h"
#include "required_tool.h"

namespace nodreltest {
namespace {

using V = std::vector<uint8_t>;

class NodrelCrossCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string node = crosscheck::findNode();
    TX_REQUIRE_TOOL(!node.empty(), "Node.js is not installed; run scripts/install-deps.sh");
    TX_REQUIRE_TOOL(std::filesystem::exists(std::string(CROSSCHECK_DIR) + "/node_modules/canopen/package.json"),
                    "npm package canopen is not installed; run scripts/install-test-deps.sh");
    {
      std::lock_guard<std::mutex> l(g_log.mu);
      g_log.calls.clear();
    }
    adapter.setNodeHook([this](const sim::CanFrame& f, sim::CanAdapterSim&) {
      if (!f.rtr) peer.sendFrame(f.cob, f.data.data(), f.len);
    });
    ASSERT_TRUE(peer.start(node, std::string(CROSSCHECK_DIR) + "/bridge.js",
                           [this](uint16_t cob, const std::vector<uint8_t>& data) {
                             adapter.send(sim::CanFrame::make(cob, data));
                           },
                           "profile"))
        << "the independent node did not start";
    ::setenv("TX_COM3", pty.slavePath().c_str(), 1);
    // The "3" matches TX_COM3 set above. 1 is the own node, whose heartbeat the test later looks
    // for on 0x701, and 10 is the machine.
    client = factory.CreateSMClient("3", "500K", CAN_DRIVER_PATH, 1, 10);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->Init());
    // A return of 0 just means that the start was accepted. Its outcome comes later through
    // onStart, as the first entry of the log cleared above.
    ASSERT_EQ(client->StartConnection({2, 1}, 10000, onStart), 0);
    ASSERT_TRUE(g_log.waitFor(1, 15s));
    ASSERT_EQ(g_log.at(0).result, 0);
  }
  // DestroyClient runs while the hook is still set, so frames the client sends on its way down can
  // still reach the node.
  void TearDown() override {
    factory.DestroyClient();
    adapter.setNodeHook(nullptr);
  }

  // Runs one request and returns the handler's result.
  int run(const std::function<int()>& start) {
    // Index of the log entry this request will add. That holds with one request under way at a
    // time, so a test must not start another before run() returns.
    const size_t before = g_log.size();
    // A refused start gives 1000 plus its code, which keeps it apart from a handler's 0; -1 marks
    // a handler that was not called within 15 s.
    if (int r = start()) return 1000 + r;
    if (!g_log.waitFor(before + 1, 15s)) return -1;
    return g_log.at(before).result;
  }

  testsupport::PtyPair pty;
  sim::CanAdapterSim adapter{pty};
  crosscheck::PeerProcess peer;
  Nodrel::NodrelFactory factory;
  Nodrel::IClient* client = nullptr;
};

TEST_F(NodrelCrossCheck, StartElementsRecordsAndTheLostHeartbeat) {
  // The start wrote the heartbeat consumer and the diagnose session.
  EXPECT_EQ(peer.value(0x1016, 1), (V{0xE8, 0x03, 0x01, 0x00}));
  EXPECT_EQ(peer.value(0x2222, 1), V{0x01});

  // Every element type, read as the node holds it and written back changed.
  float f32;
  int32_t i32;
  int16_t i16;
  int8_t i8;
  uint32_t u32;
  uint16_t u16;
  uint8_t u8, count = 0;
  // value points at the local that read fills and write sends, so the loop can compare and alter
  // the bytes without knowing the type. size is the width on the wire.
  struct Elem {
    uint16_t index;
    void* value;
    size_t size;
    std::function<int()> read, write;
  };
  const std::vector<Elem> elems = {
      {0x3006, &f32, 4, [&] { return client->ReadParameterReal32(2, &f32, onElement); },
       [&] { return client->WriteParameterReal32(2, &f32, onElement); }},
      {0x3005, &i32, 4, [&] { return client->ReadParameterI32(2, &i32, onElement); },
       [&] { return client->WriteParameterI32(2, &i32, onElement); }},
      {0x3004, &i16, 2, [&] { return client->ReadParameterI16(2, &i16, onElement); },
       [&] { return client->WriteParameterI16(2, &i16, onElement); }},
      {0x3003, &i8, 1, [&] { return client->ReadParameterI8(2, &i8, onElement); },
       [&] { return client->WriteParameterI8(2, &i8, onElement); }},
      {0x3002, &u32, 4, [&] { return client->ReadParameterU32(2, &u32, onElement); },
       [&] { return client->WriteParameterU32(2, &u32, onElement); }},
      {0x3001, &u16, 2, [&] { return client->ReadParameterU16(2, &u16, onElement); },
       [&] { return client->WriteParameterU16(2, &u16, onElement); }},
      {0x3000, &u8, 1, [&] { return client->ReadParameterU8(2, &u8, onElement); },
       [&] { return client->WriteParameterU8(2, &u8, onElement); }},
  };
  for (const Elem& e : elems) {
    SCOPED_TRACE(testing::Message() << std::hex << e.index);
    ASSERT_EQ(run(e.read), 0);
    const auto expected = peer.value(e.index, 2);
    ASSERT_TRUE(expected.has_value());
    // Compares memory with the wire byte for byte. This needs a little-endian host, as CANopen
    // sends the lowest byte first.
    EXPECT_EQ(V(static_cast<uint8_t*>(e.value), static_cast<uint8_t*>(e.value) + e.size), *expected);
    // A nonzero mask always gives a new value (0x10 would become 0x4A), so a write that changed
    // nothing in the node fails the next comparison. In the float this touches just the low
    // mantissa bits.
    static_cast<uint8_t*>(e.value)[0] ^= 0x5A;
    ASSERT_EQ(run(e.write), 0);
    EXPECT_EQ(peer.value(e.index, 2), V(static_cast<uint8_t*>(e.value), static_cast<uint8_t*>(e.value) + e.size));
  }
  EXPECT_EQ(run([&] { return client->ReadParameterCount(3, &count, onCount); }), 0);
  EXPECT_EQ(count, 4);

  // Records.
  uint8_t sw[3] = {0x05, 0x01, 0x02};
  ASSERT_EQ(run([&] { return client->WriteSwVersion(sw, onDomain); }), 0);
  // The last two bytes change places on the wire: 05 01 02 is stored as 05 02 01. A round trip
  // alone would not show the swap missing on both ways, so the node's raw value is checked too.
  EXPECT_EQ(peer.value(0x5401, 1), (V{0x05, 0x02, 0x01}));
  // Cleared so that the read cannot pass on the bytes just written.
  std::memset(sw, 0, 3);
  ASSERT_EQ(run([&] { return client->ReadSwVersion(sw, onDomain); }), 0);
  EXPECT_EQ(V(sw, sw + 3), (V{0x05, 0x01, 0x02}));
  Nodrel::MachineTypeRecord type;
  ASSERT_EQ(run([&] { return client->ReadMachineType(&type, onDomain); }), 0);
  EXPECT_EQ(type.machineType, 1u);
  EXPECT_EQ(type.machineNumber, 4u);
  EXPECT_EQ(type.machineVariant, 0u);
  uint8_t revision[3] = {};
  ASSERT_EQ(run([&] { return client->ReadRevisionNumber(revision, onDomain); }), 0);
  EXPECT_EQ(V(revision, revision + 3), (V{0x01, 0x03, 0x01}));
  Nodrel::ErrorBufferEntry entry;
  entry.info.state = 2;
  entry.info.flag = 1;
  entry.info.rest = 17;
  ASSERT_EQ(run([&] { return client->WriteErrorBufferEntry(1, &entry, onDomain); }), 0);
  // The last three of the 16 bytes hold state, flag and rest, 17 being 0x11. The size is asserted
  // first because begin() + 13 relies on it.
  auto stored = peer.value(0x5300, 1);
  ASSERT_TRUE(stored && stored->size() == 16u);
  EXPECT_EQ(V(stored->begin() + 13, stored->end()), (V{0x02, 0x01, 0x11}));
  Nodrel::Object5403Record o3;
  o3.byteD1 = 0xAA;
  o3.byteD2 = 0xBB;
  ASSERT_EQ(run([&] { return client->WriteObject5403Entry(1, &o3, onDomain); }), 0);
  stored = peer.value(0x5403, 1);
  ASSERT_TRUE(stored && stored->size() == 26u);
  // The pair is stored in reverse: byteD2 at offset 16, byteD1 at 17.
  EXPECT_EQ((*stored)[16], 0xBB);
  EXPECT_EQ((*stored)[17], 0xAA);
  // Fetched before the write. Decoding and encoding again must give the same bytes, so a field
  // lost or moved on the way shows up here.
  const auto original = peer.value(0x5410, 1);
  Nodrel::Object5410Record o10;
  ASSERT_EQ(run([&] { return client->ReadObject5410(&o10, onDomain); }), 0);
  ASSERT_EQ(run([&] { return client->WriteObject5410(&o10, onDomain); }), 0);
  EXPECT_EQ(peer.value(0x5410, 1), original);

  // Close: the own heartbeat stops and the node, watching it since the start,
  // reports node 1 lost about 1000 ms after its last heartbeat.
  // The node watches the own heartbeat once it has seen one.
  ASSERT_TRUE(adapter.waitFor([](const std::vector<sim::LineFrame>& fs) {
    // 0x701 is 0x700 plus node 1, and the single byte 0x05 reports the state Operational.
    int n = 0;
    for (auto& f : fs) n += f.frame.cob == 0x701 && f.frame.len == 1 && f.frame.data[0] == 0x05;
    return n >= 2;
  }, 5s));
  ASSERT_EQ(client->CloseConnection(onClose), 0);
  const auto lost = peer.waitForTimeout(1, 10s);
  ASSERT_TRUE(lost.has_value()) << "no heartbeat time-out reported";
  std::optional<std::chrono::steady_clock::time_point> last;
  // Overwrites last on each match, which leaves the final heartbeat before the silence.
  for (auto& f : adapter.received())
    if (f.frame.cob == 0x701 && !f.frame.rtr && f.frame.len == 1 && f.frame.data[0] == 0x05) last = f.at;
  ASSERT_TRUE(last.has_value());
  // The consumer entry E8 03 01 00 sets 1000 ms for node 1. lost->at is stamped when the report is
  // read in this process, so pipe and scheduling delays add to the gap.
  EXPECT_GE(lost->at - *last, 900ms);
  EXPECT_LE(lost->at - *last, 3000ms);
}

}  // namespace
}  // namespace nodreltest
