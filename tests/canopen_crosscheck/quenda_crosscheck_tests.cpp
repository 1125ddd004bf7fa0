// The converter library, loaded by path, against the independent CANopen
// node (npm `canopen`) as machine node 10 with the machine's objects: the
// main program's connect, the node table, parameter mode and a sensor read.
// Skips when Node.js or the package is not installed.
#include <filesystem>

#include "peer_process.h"
#include "quenda_rig.h"

namespace quendatest {
namespace {

class QuendaCrossCheck : public ::testing::Test {
 protected:
  QuendaLib& lib = QuendaLib::get();

  void SetUp() override {
    const std::string node = crosscheck::findNode();
    if (node.empty()) GTEST_SKIP() << "Node.js is not installed; run scripts/install-test-deps.sh";
    if (!std::filesystem::exists(std::string(CROSSCHECK_DIR) + "/node_modules/canopen/package.json"))
      GTEST_SKIP() << "npm package canopen is not installed; run scripts/install-test-deps.sh";
    adapter.setNodeHook([this](const sim::CanFrame& f, sim::CanAdapterSim&) {
      if (!f.rtr) peer.sendFrame(f.cob, f.data.data(), f.len);
    });
    ASSERT_TRUE(peer.start(node, std::string(CROSSCHECK_DIR) + "/bridge.js",
                           [this](uint16_t cob, const std::vector<uint8_t>& data) {
                             adapter.send(sim::CanFrame::make(cob, data));
                           },
                           "profile"))
        << "the independent node did not start";
    ::setenv("TX_COM7", pty.slavePath().c_str(), 1);
    ASSERT_EQ(lib.DllInit("\\\\.\\COM7@"), 0);
  }
  void TearDown() override {
    lib.DllDeInit();
    adapter.setNodeHook(nullptr);
  }
  V send(const V& t) {
    lib.WriteData(uint32_t(t.size()), t.data());
    V out;
    uint8_t b = 0;
    while (lib.ReadData(&b) == 0) out.push_back(b);
    return out;
  }
  V untilDone(const V& t) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    V a = send(t);
    while (a.size() > 3 && a[3] == 2 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(2ms);
      a = send(t);
    }
    return a;
  }
  std::vector<std::string> sdoObjects() {
    std::vector<std::string> out;
    char text[16];
    for (const auto& f : adapter.receivedCan()) {
      const uint8_t ccs = f.data[0] >> 5;
      if (f.cob != 0x60A || (ccs != 1 && ccs != 2)) continue;
      std::snprintf(text, sizeof text, "%04X:%u", f.data[1] | f.data[2] << 8, f.data[3]);
      out.push_back(text);
    }
    return out;
  }

  testsupport::PtyPair pty;
  sim::CanAdapterSim adapter{pty};
  crosscheck::PeerProcess peer;
};

TEST_F(QuendaCrossCheck, ConnectNodeTableParameterModeAndSensors) {
  EXPECT_EQ(hex(send({0xAA, 0x01, 0xE6})), "AA 02 E6 02 6A");
  EXPECT_EQ(hex(untilDone({0xAA, 0x01, 0xE6})), "AA 02 E6 01 6B");
  EXPECT_EQ(hex(untilDone({0xAA, 0x01, 0xFA})), "AA 02 FA 01 57");
  EXPECT_EQ(sdoObjects(), (std::vector<std::string>{"1016:1", "2222:1", "5600:1", "5404:1", "5401:1", "2000:1"}));
  const V table = send({0xAA, 0x01, 0xFB});
  ASSERT_EQ(table.size(), 26u);
  EXPECT_EQ(table[3], 1);
  EXPECT_EQ(table[6], 0x0A);
  EXPECT_EQ(table[7], 0x0B) << "Q26N";

  adapter.clearReceived();
  EXPECT_EQ(hex(send(write8(2, {0x02, 0x00}))), "AA 02 0D 01 45");
  EXPECT_EQ(hex(untilDone({0xAA, 0x01, 0x0E})), "AA 02 0E 01 44");
  EXPECT_EQ(sdoObjects(), (std::vector<std::string>{"5600:1", "5600:1"}));
  EXPECT_EQ(hex(send({0xAA, 0x01, 0x01})), "AA 06 01 00 10 00 00 00 3E");

  // Inputs 0x5200:2..4 of the node's profile (0x5200:9 and :11 are missing
  // there and read 0).
  send(read16(269, 4));
  const V a = untilDone(fetch16());
  ASSERT_EQ(a.size(), 4u + 4 + 5 + 1);
  EXPECT_EQ(a[3], 1);
  for (uint8_t sub = 2; sub <= 4; ++sub) EXPECT_EQ(a[8 + sub - 2], uint8_t((0x5200 >> 4) + sub * 17 + 1)) << int(sub);
  EXPECT_EQ(a[11], 0);
}

}  // namespace
}  // namespace quendatest
