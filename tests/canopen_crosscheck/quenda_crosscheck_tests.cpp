// The converter library, loaded by path, against the independent CANopen
// node (npm `canopen`) as machine node 10 with the machine's objects: the
// main program's connect, the node table, parameter mode, a sensor read, a
// block download and the firmware image in SDO block mode.
// Skips when Node.js or the package is not installed.
#include <filesystem>
#include <fstream>

#include "peer_process.h"
#include "quenda_rig.h"
#include "required_tool.h"

namespace quendatest {
namespace {

class QuendaCrossCheck : public ::testing::Test {
 protected:
  QuendaLib& lib = QuendaLib::get();

  void SetUp() override {
    const std::string node = crosscheck::findNode();
    TX_REQUIRE_TOOL(!node.empty(), "Node.js is not installed; run scripts/install-deps.sh");
    TX_REQUIRE_TOOL(std::filesystem::exists(std::string(CROSSCHECK_DIR) + "/node_modules/canopen/package.json"),
                    "npm package canopen is not installed; run scripts/install-test-deps.sh");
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
  // Sends one telegram and collects the answer byte by byte until ReadData returns nonzero, so
  // nothing is left over for the next call.
  V send(const V& t) {
    lib.WriteData(uint32_t(t.size()), t.data());
    V out;
    uint8_t b = 0;
    while (lib.ReadData(&b) == 0) out.push_back(b);
    return out;
  }
  // Byte 3 of an answer is 2 while the work goes on, so the same telegram is repeated until that
  // changes. After 20 s the last answer is returned as it is, and the caller's comparison with a
  // finished one fails.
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
      // The top three bits of an SDO request are its command: 1 starts a download, 2 an upload.
      // Segments and block transfers are left out, so a transfer is listed once, by its start. For
      // example, 40 00 56 01 on 0x60A (0x600 plus node 10) gives "5600:1".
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
  // The last byte of the expected answers is the inverted sum of those before it, with the carry
  // added back: AA + 02 + E6 + 02 = 194, folded 95, inverted 6A. Whoever changes a byte has to
  // work it out again.
  EXPECT_EQ(hex(send({0xAA, 0x01, 0xE6})), "AA 02 E6 02 6A");
  EXPECT_EQ(hex(untilDone({0xAA, 0x01, 0xE6})), "AA 02 E6 01 6B");
  EXPECT_EQ(hex(untilDone({0xAA, 0x01, 0xFA})), "AA 02 FA 01 57");
  // Both telegrams together lead to these six transfers, in this order.
  EXPECT_EQ(sdoObjects(), (std::vector<std::string>{"1016:1", "2222:1", "5600:1", "5404:1", "5401:1", "2000:1"}));
  const V table = send({0xAA, 0x01, 0xFB});
  ASSERT_EQ(table.size(), 26u);
  EXPECT_EQ(table[3], 1);
  EXPECT_EQ(table[6], 0x0A);
  EXPECT_EQ(table[7], 0x0B) << "Q26N";

  // Forgets the connect traffic, so that sdoObjects() below shows just what the parameter mode
  // adds.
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
  // For sub 2 the expected value is 0x520 + 34 + 1 = 0x543, cut to 0x43; subs 3 and 4 give 0x54
  // and 0x65.
  for (uint8_t sub = 2; sub <= 4; ++sub) EXPECT_EQ(a[8 + sub - 2], uint8_t((0x5200 >> 4) + sub * 17 + 1)) << int(sub);
  EXPECT_EQ(a[11], 0);
}

// Polls a progress export until 100 or a failure; the percent seen last.
uint8_t pollToEnd(int32_t (*progress)(uint8_t*), std::chrono::seconds bound) {
  // A result of 100 is the one success: 0xFF stands for a failing export and a lower percentage
  // for a time-out.
  const auto end = std::chrono::steady_clock::now() + bound;
  uint8_t p = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (progress(&p) != 0) return 0xFF;
    if (p == 100) return p;
    std::this_thread::sleep_for(2ms);
  }
  return p;
}

std::string writeFile(const std::string& name, const V& bytes) {
  // The process id keeps the files of parallel runs apart.
  const std::string path = (std::filesystem::temp_directory_path() / (name + std::to_string(::getpid()))).string();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // its path is returned.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

V pattern(size_t n, uint8_t seed) {
  V v(n);
  // i * 31 alone repeats every 256 bytes. Adding i >> 8 shifts each such page by one: byte 0 is
  // seed, byte 256 is seed + 1 and byte 1024 is seed + 4, so a packet repeated or out of place is
  // noticed.
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 31 + (i >> 8));
  return v;
}

TEST_F(QuendaCrossCheck, BlockDownloadAndFirmwareImage) {
  ASSERT_EQ(hex(untilDone({0xAA, 0x01, 0xE6})), "AA 02 E6 01 6B");
  ASSERT_EQ(hex(untilDone({0xAA, 0x01, 0xFA})), "AA 02 FA 01 57");

  // 2500 bytes at 10240: records on 0x5407:1 between the packets on 0x5408:1.
  const V data = pattern(2500, 7);
  const std::string file = writeFile("quenda_cc_block", data);
  // The '@' belongs to the argument; the file itself is created and removed under the name without
  // it.
  ASSERT_EQ(lib.StartBlockDownloadFile((file + "@").c_str(), 10240), 0);
  EXPECT_EQ(pollToEnd(lib.GetBlockDownloadProgress, 60s), 100);
  std::filesystem::remove(file);
  std::vector<uint16_t> states;
  std::vector<size_t> packets;
  V rebuilt;
  for (const auto& w : peer.writes()) {
    // Records carry their state in bytes 24 and 25, low byte first. A write to another index is
    // taken as a packet and joined on in order of arrival.
    if (w.index == 0x5407) {
      ASSERT_EQ(w.data.size(), 26u);
      states.push_back(uint16_t(w.data[24] | w.data[25] << 8));
    } else {
      packets.push_back(w.data.size());
      rebuilt.insert(rebuilt.end(), w.data.begin(), w.data.end());
    }
  }
  // There are three 4s and three packets, as 2500 = 1024 + 1024 + 452.
  EXPECT_EQ(states, (std::vector<uint16_t>{0, 1, 2, 4, 4, 4, 6}));
  EXPECT_EQ(packets, (std::vector<size_t>{1024, 1024, 452}));
  EXPECT_EQ(rebuilt, data);
  ASSERT_FALSE(peer.writes().empty());
  // Bytes 4 and 5 read 0x0400 = 1024, the same as the size of a full packet.
  EXPECT_EQ(hex(peer.writes().front().data), hex(V{0x02, 0, 0, 0, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The reconnect after the download.
  ASSERT_EQ(hex(untilDone({0xAA, 0x01, 0xE6})), "AA 02 E6 01 6B");

  // The node stays up over the restart request, so the update goes straight
  // on to the erase; the image arrives bit for bit in block mode.
  const V image = pattern(3000, 11);
  const std::string imageFile = writeFile("quenda_cc_image", image);
  ASSERT_EQ(lib.StartFirmwareDownload((imageFile + "@").c_str()), 0);
  EXPECT_EQ(pollToEnd(lib.GetFirmwareDownloadProgress, 60s), 100);
  std::filesystem::remove(imageFile);
  EXPECT_EQ(peer.value(0x1F50, 1), std::optional<V>(image));
  EXPECT_EQ(peer.value(0x1F51, 1), std::optional<V>(V{3}));
  bool blockMode = false;
  // Command 6 opens a block download, and 50 1F is 0x1F50 with the low byte first. sdoObjects()
  // passes over these frames, so the test looks for them itself.
  for (const auto& f : adapter.receivedCan())
    if (f.cob == 0x60A && (f.data[0] >> 5) == 6 && f.data[1] == 0x50 && f.data[2] == 0x1F) blockMode = true;
  EXPECT_TRUE(blockMode);
  EXPECT_EQ(hex(untilDone({0xAA, 0x01, 0xE6})), "AA 02 E6 01 6B");
}

}  // namespace
}  // namespace quendatest
