// The SDO client against the independently written simulated machine node,
// joined in-process.
#include <random>

#include "sdo_wire.h"

using namespace canopen;
using sdotest::Completions;
using sdotest::Paired;

namespace {

// Joins the SDO engine to a simulated node and checks whole transfers by their outcome, not by
// single frames. A test gives the node its objects and faults, starts a transfer, lets p.run()
// exchange the frames, then compares the fetched status with what the node holds or has heard.
// Test data comes from a generator with fixed seeds, so a failure repeats exactly. Faults that
// silence the node leave the transfer open after the run, and the test must then move the clock
// itself.
std::vector<uint8_t> randomImage(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Rounds up without floating point: ceilDiv(15, 7) = 21 / 7 = 3 and ceilDiv(14, 7) = 20 / 7 = 2. b
// must not be zero.
size_t ceilDiv(size_t a, size_t b) { return (a + b - 1) / b; }

TEST(SdoWithNode, OneMebibyteBlockDownloadArrivesBitIdenticalWithinTheFrameBudget) {
  for (bool crc : {true, false}) {
    SCOPED_TRACE(crc ? "server asks for the CRC" : "server without CRC");
    Paired p;
    p.node.addObject(0x1F50, 1, {}, false, false);
    p.node.setBlockCrc(crc);
    // 0x100000 bytes also fills the default line to its limit: a later case announces one byte
    // more and is aborted with kOutOfMemory.
    const size_t n = 0x100000;
    const auto image = randomImage(n, crc ? 1 : 2);
    Completions done;
    ASSERT_EQ(p.engine.writeNetworkDictCallBack(10, 0x1F50, 1, uint32_t(n), image.data(), done.callback(), true), 0);
    EXPECT_EQ(p.engine.getSDOlineRestBytes(0), n);
    p.run();
    ASSERT_EQ(done.nodes.size(), 1u);
    uint32_t abortCode = 1;
    EXPECT_EQ(p.engine.getWriteResultNetworkDict(10, &abortCode), sdo_status::kFinished);
    EXPECT_EQ(abortCode, 0u);
    EXPECT_EQ(p.engine.getSDOlineRestBytes(0), 0u);
    EXPECT_TRUE(*p.node.value(0x1F50, 1) == image) << "image differs";
    // Guards the two runs against being the same: the node must have checked the CRC exactly when
    // it was told to ask for it.
    EXPECT_EQ(p.node.lastBlockCrcChecked(), crc);
    // A segment carries 7 bytes and a sub-block at most 127 segments, so 889 bytes. That gives
    // 149797 segments, 1180 acknowledgements and 4 frames for opening and closing, 150981 in all.
    // This is the least the protocol allows, so even one repeated segment would break the budget.
    EXPECT_LE(p.framesToNode + p.framesToEngine, ceilDiv(n, 7) + ceilDiv(n, 889) + 4);
  }
}

TEST(SdoWithNode, BlockDownloadRepeatsLostSegmentsAndSmallSubBlocks) {
  Paired p;
  p.node.addObject(0x1F50, 1, {}, false, false);
  // 1000 bytes need 143 segments, so sub-blocks of 5 force at least 29 rounds and the client must
  // follow the node's size, not the usual maximum of 127.
  p.node.setBlockSize(5);
  p.node.loseBlockSegment(12);
  const auto image = randomImage(1000, 3);
  ASSERT_EQ(p.engine.writeNetworkDict(10, 0x1F50, 1, 1000, image.data(), true), 0);
  p.run();
  uint32_t abortCode = 1;
  EXPECT_EQ(p.engine.getWriteResultNetworkDict(10, &abortCode), sdo_status::kFinished);
  EXPECT_TRUE(*p.node.value(0x1F50, 1) == image);
}

TEST(SdoWithNode, ReadsAndWritesOfEverySizeRoundTrip) {
  // The sizes sit around the places where the framing changes: 4 and 5 separate expedited from
  // segmented, 7 and 8 as well as 13 and 14 lie at the edge of full segments, and 300 takes 43
  // segments.
  for (size_t n : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 13u, 14u, 26u, 300u}) {
    SCOPED_TRACE(n);
    Paired p;
    p.node.addObject(0x2000, 1, std::vector<uint8_t>(n, 0), false, true);
    const auto value = randomImage(n, uint32_t(n));
    ASSERT_EQ(p.engine.writeNetworkDict(10, 0x2000, 1, uint32_t(n), value.data()), 0);
    p.run();
    uint32_t abortCode = 1;
    ASSERT_EQ(p.engine.getWriteResultNetworkDict(10, &abortCode), sdo_status::kFinished);
    ASSERT_EQ(p.engine.readNetworkDictCallback(10, 0x2000, 1, nullptr), 0);
    p.run();
    // Four spare bytes make the buffer larger than the object, so the comparison passes only if
    // the read reports the true length.
    std::vector<uint8_t> back(n + 4);
    uint32_t size = uint32_t(back.size());
    ASSERT_EQ(p.engine.getReadResultNetworkDict(10, back.data(), &size, &abortCode), sdo_status::kFinished);
    back.resize(size);
    EXPECT_TRUE(back == value);
  }
}

TEST(SdoWithNode, NodeAbortsReachTheClient) {
  struct Case {
    const char* name;
    uint16_t index;
    uint8_t sub;
    size_t size;
    uint32_t code;
  };
  const std::vector<Case> cases = {
      {"missing object", 0x2100, 1, 4, 0x06020000},
      {"missing sub-index", 0x2222, 2, 1, 0x06090011},
      {"read-only", 0x1018, 1, 4, 0x06010002},
      {"wrong length", 0x2222, 1, 2, 0x06070010},
      {"scripted abort", 0x2001, 1, 4, 0x08000021},
      {"block download of a read-only object", 0x1018, 1, 20, 0x06010002},
  };
  for (const auto& c : cases) {
    // The node is set up alike for all cases; the request alone decides which refusal it meets.
    SCOPED_TRACE(c.name);
    Paired p;
    p.node.addObject(0x2222, 1, {0});
    p.node.addObject(0x1018, 1, {1, 2, 3, 4}, true);
    p.node.addObject(0x2001, 1, {0, 0, 0, 0});
    p.node.abortOn(0x2001, 1, 0x08000021);
    const std::vector<uint8_t> data(c.size, 7);
    // Sizes above 8 select block transfer, which in this table is just the 20-byte case. The
    // others fit into an expedited frame.
    ASSERT_EQ(p.engine.writeNetworkDict(10, c.index, c.sub, uint32_t(c.size), data.data(), c.size > 8), 0);
    p.run();
    uint32_t abortCode = 0;
    EXPECT_EQ(p.engine.getWriteResultNetworkDict(10, &abortCode), sdo_status::kAbortedByPeer);
    EXPECT_EQ(abortCode, c.code);
  }
}

TEST(SdoWithNode, FaultsOfTheNodeEndInTheRightAbort) {
  struct Case {
    const char* name;
    std::function<void(simnode::MachineNode&)> script;
    bool upload;
    uint32_t code;
    uint8_t status;
  };
  // The 20-byte object uploads as 7 + 7 + 6, so an announced 10 is exceeded by the second segment
  // at 14. The 5000-byte image needs 715 segments, so silence after 200 falls well inside the
  // block download.
  const std::vector<Case> cases = {
      {"toggle bit not alternated", [](auto& n) { n.flipUploadToggleAt(1); }, true, sdo_abort::kToggleNotAlternated,
       sdo_status::kAbortedInternal},
      {"upload announced larger than the line", [](auto& n) { n.announceUploadSize(0x100001); }, true,
       sdo_abort::kOutOfMemory, sdo_status::kAbortedInternal},
      {"upload announced shorter than sent", [](auto& n) { n.announceUploadSize(10); }, true,
       sdo_abort::kLengthTooHigh, sdo_status::kAbortedInternal},
      {"silent node", [](auto& n) { n.setSilent(true); }, true, sdo_abort::kTimeout, sdo_status::kAbortedInternal},
      {"line drops in the middle of a block", [](auto& n) { n.silentAfterBlockSegments(200); }, false,
       sdo_abort::kTimeout, sdo_status::kAbortedInternal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Paired p;
    p.node.addObject(0x2000, 1, randomImage(20, 5), false, false);
    p.node.addObject(0x1F50, 1, {}, false, false);
    c.script(p.node);
    Completions done;
    const auto image = randomImage(5000, 6);
    if (c.upload)
      ASSERT_EQ(p.engine.readNetworkDictCallback(10, 0x2000, 1, done.callback()), 0);
    else
      ASSERT_EQ(p.engine.writeNetworkDictCallBack(10, 0x1F50, 1, 5000, image.data(), done.callback(), true), 0);
    p.run();
    // No completion means the node went quiet. Moving the clock by the full 4000 ms triggers the
    // time-out, and the second run carries the resulting abort frame.
    if (done.nodes.empty()) {
      p.now += 4000;
      p.engine.onTimer();
      p.run();
    }
    ASSERT_EQ(done.nodes.size(), 1u);
    uint32_t abortCode = 0, size = 64;
    std::vector<uint8_t> buf(64, 0xEE);
    const uint8_t status = c.upload ? p.engine.getReadResultNetworkDict(10, buf.data(), &size, &abortCode)
                                    : p.engine.getWriteResultNetworkDict(10, &abortCode);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(abortCode, c.code);
    if (c.upload) {
      EXPECT_EQ(buf[0], 0xEE) << "nothing handed out of a broken upload";
    }
    // Time-outs are left out because there the node has been made silent; in the other cases it
    // must have received one abort with the very code the caller fetched.
    if (c.code != sdo_abort::kTimeout) {
      ASSERT_EQ(p.node.abortsReceived().size(), 1u) << "the node hears the client's abort";
      EXPECT_EQ(p.node.abortsReceived()[0], c.code);
    }
  }
}

}  // namespace
