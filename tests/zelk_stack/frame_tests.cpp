// Frame layer: CRC, frames built for known requests and the receive decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zelk_crc.h"
#include "zelk_frame.h"

using namespace zelk::stack;

namespace {

// Replaces the hardware port: it keeps a copy of each frame handed over and the baud rate asked
// for. Setting txResult to something other than ZELK_OK_RES plays a transmitter that refuses; the
// frame is recorded even then.
struct RecordingPort : Porting {
  std::vector<std::vector<uint8_t>> sent;
  uint32_t baud = 0;
  uint8_t txResult = ZELK_OK_RES;
  uint8_t ZELK_User_UartInit(uint32_t b) override { baud = b; return 0; }
  uint8_t ZELK_User_UartTxdPkg(const uint8_t* d, uint16_t n) override {
    sent.emplace_back(d, d + n);
    return txResult;
  }
  uint8_t ZELK_User_UartTxdState() override { return ZELK_OK_RES; }
  uint32_t ZELK_User_GetTimeMs() override { return 0; }
  uint8_t ZELK_User_GetWakeUpInPin() override { return 1; }
  uint8_t ZELK_User_SetWakeUpOutPin(uint8_t) override { return 0; }
  uint8_t ZELK_User_Sleep() override { return 0; }
  uint8_t ZELK_User_WakeUp() override { return 0; }
};

// A frame as a peer would send it, built independently of the frame layer.
std::vector<uint8_t> wire(uint8_t dst, uint8_t src, uint8_t type, const std::vector<uint8_t>& payload) {
  // Destination in the high four bits, source in the low four: 2 and 1 give 0x21.
  std::vector<uint8_t> f{0xAA, static_cast<uint8_t>(dst << 4 | src)};
  // The length field counts the type byte and the payload, so it is 1 for an empty payload.
  const uint16_t len = static_cast<uint16_t>(payload.size() + 1);
  f.push_back(len & 0xFF);
  f.push_back(len >> 8);
  f.push_back(type);
  f.insert(f.end(), payload.begin(), payload.end());
  // The CRC covers address, length, type and payload. The start byte 0xAA is left out, and the
  // closing 0x02 is appended afterwards.
  const uint16_t crc = ZELK_Crc16(f.data() + 1, f.size() - 1);
  f.push_back(crc & 0xFF);
  f.push_back(crc >> 8);
  f.push_back(0x02);
  return f;
}

std::string hexOf(const std::vector<uint8_t>& v) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < v.size(); ++i) {
    snprintf(b, sizeof b, i ? " %02X" : "%02X", v[i]);
    s += b;
  }
  return s;
}

}  // namespace

TEST(ZelkCrc, CheckValuesOfKnownInputs) {
  const std::string digits = "123456789";
  EXPECT_EQ(ZELK_Crc16(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()), 0x31C3);
  // Without input the start value comes back, so that value is 0. The pointer may be null when the
  // length is 0.
  EXPECT_EQ(ZELK_Crc16(nullptr, 0), 0x0000);
  const uint8_t one[] = {0x01};
  EXPECT_EQ(ZELK_Crc16(one, 1), 0x1021);  // one bit through the polynomial, no final XOR
}

TEST(ZelkFrame, BuildsKnownRequestsAndHandsThemToTheTransmitter) {
  RecordingPort port;
  FrameLayer frame(port);
  struct Case {
    uint8_t dst, type;
    std::vector<uint8_t> payload;
    const char* expected;
  } cases[] = {
      // Ping of station 2 from the own address 1: no payload, 8 bytes.
      {2, 0x84, {}, "AA 21 01 00 84"},
      // Mode request "leave the update state".
      {5, 0x83, {0x16}, "AA 51 02 00 83 16"},
      // Status poll to the broadcast address.
      {15, 0x87, {}, "AA F1 01 00 87"},
  };
  for (const auto& c : cases) {
    uint8_t buf[32] = {};
    // The payload goes to index 5, behind start byte, address, two length bytes and type, because
    // ZELK_BuildFrame expects it there and adds what surrounds it.
    for (size_t i = 0; i < c.payload.size(); ++i) buf[5 + i] = c.payload[i];
    frame.ZELK_BuildFrame(c.dst, c.type, buf, static_cast<uint16_t>(c.payload.size()));
    EXPECT_TRUE(frame.testStatus(FS_TX_PENDING));
    ASSERT_EQ(frame.ZELK_TxFrame(), ZELK_OK_RES);
    const auto& out = port.sent.back();
    EXPECT_EQ(out.size(), c.payload.size() + 8);
    EXPECT_EQ(out, wire(c.dst, 1, c.type, c.payload));
    // The literal stops before the CRC and the end byte, which the comparison with wire() has
    // covered.
    EXPECT_EQ(hexOf(std::vector<uint8_t>(out.begin(), out.begin() + 5 + c.payload.size())), c.expected);
    EXPECT_EQ(frame.txByte(1), out[1]);
    EXPECT_EQ(frame.txByte(4), c.type);
    EXPECT_EQ(frame.txByte(static_cast<uint16_t>(out.size())), 0) << "beyond the frame";
    // Without this the FS_TX_PENDING mark of one case could satisfy the check of the next.
    frame.ZELK_FrameClearTxMarks();
  }
  // The CRC of the ping: over 21 01 00 84, low byte first.
  const uint8_t ping[] = {0x21, 0x01, 0x00, 0x84};
  const uint16_t crc = ZELK_Crc16(ping, 4);
  EXPECT_EQ(port.sent[0][5], crc & 0xFF);
  EXPECT_EQ(port.sent[0][6], crc >> 8);
  EXPECT_EQ(port.sent[0][7], 0x02);
}

TEST(ZelkFrame, TransmitFailsWithoutPendingFrameOrWhenTheTransmitterRefuses) {
  RecordingPort port;
  FrameLayer frame(port);
  EXPECT_EQ(frame.ZELK_TxFrame(), ZELK_FAILED_RES);
  EXPECT_TRUE(port.sent.empty());
  uint8_t buf[16] = {};
  frame.ZELK_BuildFrame(2, 0x84, buf, 0);
  port.txResult = 0;
  EXPECT_EQ(frame.ZELK_TxFrame(), ZELK_FAILED_RES);
}

TEST(ZelkFrame, InitClearsStateAndOpensTheLineAt38400) {
  RecordingPort port;
  FrameLayer frame(port);
  uint8_t buf[16] = {};
  frame.ZELK_BuildFrame(2, 0x84, buf, 0);
  // A pending transmission and a half-received frame exist when ZELK_FrameInit runs, so status 0
  // afterwards shows that both directions were cleared.
  frame.ZELK_RxByte(0xAA);
  frame.ZELK_FrameInit(38400);
  EXPECT_EQ(port.baud, 38400u);
  EXPECT_EQ(frame.status(), 0);
  EXPECT_EQ(frame.activity(), 0);
  EXPECT_EQ(frame.ZELK_TxFrame(), ZELK_FAILED_RES);
}

namespace {

// One byte stream with the result of checking it. Source, type and length are compared only for a
// good frame, so in the other rows they are fillers; dst is also compared when a frame is refused
// as not for us.
struct DecodeCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint8_t onlyForUs;
  uint8_t checkResult;  // 255: nothing complete (or not for us)
  bool bad;             // status bit 0x80 after the check
  uint8_t dst, src, type;
  uint16_t length;      // L as reported
};

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Flips a single bit of a copy, so the caller's frame stays intact for the next case.
std::vector<uint8_t> corrupt(std::vector<uint8_t> f, size_t i) {
  f[i] ^= 0x40;
  return f;
}

// Builds a frame that claims length L but carries bodyBytes bytes between length field and end
// byte. A matching body has L + 2 bytes, for the CRC, so 1029 goes with 1031. The filler 0x55 is
// neither start nor end byte, and no CRC is computed.
std::vector<uint8_t> withLength(uint16_t L, size_t bodyBytes) {
  std::vector<uint8_t> f{0xAA, 0x12, static_cast<uint8_t>(L & 0xFF), static_cast<uint8_t>(L >> 8)};
  f.resize(4 + bodyBytes, 0x55);
  f.push_back(0x02);
  return f;
}

std::vector<uint8_t> bigFrame(uint16_t payload) {
  return wire(1, 2, 0x86, std::vector<uint8_t>(payload, 0x5A));
}

}  // namespace

TEST(ZelkFrame, DecoderTable) {
  const auto ping = wire(1, 2, 0x84, {});
  const auto withAA = wire(1, 2, 0x86, {0x01, 0xAA, 0xAA, 0x02});
  const auto largest = bigFrame(1027);  // L = 1028: the largest frame that completes
  const std::vector<DecodeCase> cases = {
      {"plain frame without payload", ping, 0, 16, false, 1, 2, 0x84, 1},
      {"noise before the frame", cat({0x00, 0x13, 0x02, 0x55}, ping), 0, 16, false, 1, 2, 0x84, 1},
      {"0xAA and 0x02 inside the frame are data", withAA, 0, 16, false, 1, 2, 0x86, 5},
      {"bytes after the CRC are skipped until 0x02", cat(std::vector<uint8_t>(ping.begin(), ping.end() - 1), {0x77, 0xAA, 0x02}), 0, 16, false, 1, 2, 0x84, 1},
      {"CRC error", corrupt(ping, 5), 0, 16, true, 0, 0, 0, 1},
      {"corrupted address byte", corrupt(ping, 1), 0, 16, true, 0, 0, 0, 1},
      {"frame for another station, checked", wire(3, 2, 0x84, {}), 0, 16, false, 3, 2, 0x84, 1},
      {"frame for another station, only for us", wire(3, 2, 0x84, {}), 1, 255, false, 3, 2, 0, 1},
      {"broadcast, only for us", wire(15, 2, 0x89, {}), 1, 255, false, 15, 2, 0, 1},
      {"length 0 is too short", withLength(0, 2), 0, 16, true, 0, 0, 0, 0},
      {"truncated frame never completes", std::vector<uint8_t>(ping.begin(), ping.end() - 2), 0, 255, false, 0, 0, 0, 0},
      {"largest frame (L = 1028)", largest, 0, 16, false, 1, 2, 0x86, 1028},
      {"L = 1029 never completes", withLength(1029, 1031), 0, 255, false, 0, 0, 0, 0},
      {"L = 1035 never completes", withLength(1035, 1100), 0, 255, false, 0, 0, 0, 0},
      {"L = 1036 is dropped at once", withLength(1036, 1100), 0, 255, false, 0, 0, 0, 0},
      {"L = 0xFFFF is dropped at once", withLength(0xFFFF, 2000), 0, 255, false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPort port;
    FrameLayer frame(port);
    for (uint8_t b : c.bytes) frame.ZELK_RxByte(b);
    EXPECT_EQ(frame.activity(), static_cast<uint16_t>(c.bytes.size()));
    uint8_t d = 0xEE, s = 0xEE;
    // The return value only says whether a complete frame was taken; 16 also comes for a broken
    // one, which FS_BAD_FRAME then marks.
    EXPECT_EQ(frame.ZELK_CheckFrame(c.onlyForUs, d, s), c.checkResult);
    EXPECT_EQ(frame.testStatus(FS_BAD_FRAME), c.bad);
    if (c.checkResult == 16 && !c.bad) {
      EXPECT_EQ(d, c.dst);
      EXPECT_EQ(s, c.src);
      EXPECT_EQ(frame.rxType(), c.type);
      EXPECT_EQ(frame.rxLength(), c.length);
      EXPECT_EQ(frame.lastAddressByte(), static_cast<uint8_t>(c.dst << 4 | c.src));
    }
    // With onlyForUs set, a frame for another station or for the broadcast address is refused, but
    // its destination is still reported.
    if (c.onlyForUs == 1 && c.checkResult == 255) {
      EXPECT_EQ(d, c.dst);
      EXPECT_TRUE(frame.testStatus(FS_FRAME_IN_BUFFER)) << "the frame stays in the buffer";
    }
  }
}

TEST(ZelkFrame, ReceivedFramePayloadAndLengthAccessors) {
  RecordingPort port;
  FrameLayer frame(port);
  for (uint8_t b : wire(1, 4, 0x83, {0x15})) frame.ZELK_RxByte(b);
  uint8_t d, s;
  ASSERT_EQ(frame.ZELK_CheckFrame(0, d, s), ZELK_OK_RES);
  // The length field is 2 here, type byte plus one payload byte, and the accessor leaves out the
  // type.
  EXPECT_EQ(frame.rxPayloadLength(), 1);
  EXPECT_EQ(frame.rxPayload()[0], 0x15);
}

TEST(ZelkFrame, CompleteFrameBlocksFurtherBytesUntilReset) {
  RecordingPort port;
  FrameLayer frame(port);
  const auto first = wire(1, 2, 0x84, {});
  const auto second = wire(1, 3, 0x87, {});
  for (uint8_t b : first) frame.ZELK_RxByte(b);
  for (uint8_t b : second) frame.ZELK_RxByte(b);  // dropped: the first frame was not taken
  uint8_t d, s;
  ASSERT_EQ(frame.ZELK_CheckFrame(0, d, s), ZELK_OK_RES);
  EXPECT_EQ(s, 2);
  // Until this reset the first frame holds the buffer, so the second was lost and has to be fed
  // again.
  frame.ZELK_RxReset();
  EXPECT_EQ(frame.ZELK_CheckFrame(0, d, s), ZELK_FAILED_RES);
  for (uint8_t b : second) frame.ZELK_RxByte(b);
  ASSERT_EQ(frame.ZELK_CheckFrame(0, d, s), ZELK_OK_RES);
  EXPECT_EQ(s, 3);
}

TEST(ZelkFrame, ResetKeepsTransmitMarksAndRecoversAfterOverlongLength) {
  RecordingPort port;
  FrameLayer frame(port);
  // The marks are set directly, without a frame, to show that dropping a reception touches only
  // receiver bits.
  frame.setStatus(FS_TX_PENDING | FS_EXPECT_ANSWER);
  for (uint8_t b : withLength(1040, 3)) frame.ZELK_RxByte(b);
  EXPECT_EQ(frame.status(), FS_TX_PENDING | FS_EXPECT_ANSWER) << "receiver back to idle, marks kept";
  for (uint8_t b : wire(1, 2, 0x84, {})) frame.ZELK_RxByte(b);
  uint8_t d, s;
  ASSERT_EQ(frame.ZELK_CheckFrame(0, d, s), ZELK_OK_RES);
  EXPECT_FALSE(frame.testStatus(FS_BAD_FRAME));
}

TEST(ZelkFrame, LengthFieldNeverMakesTheDecoderWritePastItsBuffer) {
  // Every length value with a stream of bytes far longer than the buffer:
  // AddressSanitizer guards the buffer, the decoder must stay idle or complete.
  RecordingPort port;
  // Steps of 1 from 1020 to 1040 cross both limits of the table, 1028 and 1035; strides of 997
  // then sample the rest up to 0xFFFF.
  for (uint32_t L = 1020; L <= 0xFFFF; L += (L < 1040 ? 1 : 997)) {
    FrameLayer frame(port);
    std::vector<uint8_t> f{0xAA, 0x12, static_cast<uint8_t>(L & 0xFF), static_cast<uint8_t>(L >> 8)};
    // The filler is the end byte, so a decoder that stopped counting too early would report a
    // frame at once. It holds no further 0xAA that could start a new frame.
    f.resize(1200, 0x02);
    for (uint8_t b : f) frame.ZELK_RxByte(b);
    // Up to 1028 the 1196 bytes after the length field are enough to complete a frame, so
    // ZELK_CheckFrame may report one and no result is demanded there.
    if (L > 1028) {
      uint8_t d, s;
      EXPECT_EQ(frame.ZELK_CheckFrame(0, d, s), ZELK_FAILED_RES) << L;
    }
  }
}
