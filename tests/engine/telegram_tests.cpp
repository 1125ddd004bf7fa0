/*
 * Checks how a request is built and how an answer is accepted, byte by byte against worked
 * telegrams. OldPackage completes a buffer whose payload starts at index 2, and SevenBitEncoding
 * then turns that plain telegram into one whose bytes all stay below 0x80. Both forms end in a
 * checksum from the same folding rule, which the answer checks apply again.
 */
#include <gtest/gtest.h>

#include "engine/telegram.h"
#include "pty_pair.h"

using namespace engine;
using testsupport::bytes;
using testsupport::hex;

namespace {

TelegramBuffer requestFrom(const std::vector<uint8_t>& withoutChecksum) {
  TelegramBuffer buf{};
  for (size_t i = 0; i < withoutChecksum.size(); ++i) buf[i] = withoutChecksum[i];
  return buf;
}

}  // namespace

// The sum's high part is added to its low byte twice, then the low byte is inverted: 0x307 gives 3
// + 7 = 0x0A and so 0xF5.
TEST(Checksum8, KnownTelegramsAndFoldLimits) {
  struct Case {
    const char* bytesBefore;
    uint8_t expected;
  };
  const Case cases[] = {
      {"AA 01 01", 0x53},
      {"AA 06 0D 01 C8 02 80 FF", 0xF5},
      {"AA 01 E6", 0x6D},
  };
  for (const auto& c : cases) {
    const auto b = bytes(c.bytesBefore);
    EXPECT_EQ(checksumOf(b.data(), b.size()), c.expected) << c.bytesBefore;
  }

  struct SumCase {
    uint32_t sum;
    uint8_t expected;
    uint32_t folded;
  };
  const SumCase sums[] = {
      {0xAC, 0x53, 0xAC},
      {0x307, 0xF5, 0x0A},
      {0xFF00, 0x00, 0xFF},
      {0x1FFFF, 0xFF, 0x100},  // second fold reaches 0x100; only its low byte counts
      {255u * 256u, 0x00, 0xFF},  // 256 bytes of 0xFF, the largest telegram sum
  };
  for (const auto& c : sums) {
    uint32_t s = c.sum;
    EXPECT_EQ(Checksum8(s), c.expected) << std::hex << c.sum;
    EXPECT_EQ(s, c.folded) << "the sum is left holding the twice-folded value";
  }
}

// For length 1 the checksum lands at index 1 + 2 = 3.
TEST(OldPackage, FillsStartLengthAndChecksumOnly) {
  TelegramBuffer buf{};
  buf.fill(0x77);
  buf[2] = 0x01;
  OldPackage(buf, 1);
  EXPECT_EQ(hex({buf.begin(), buf.begin() + 4}), "AA 01 01 53");
  EXPECT_EQ(buf[4], 0x77) << "bytes after the checksum keep what was there";
}

// Top bits move into flag bytes behind the payload, one per seven bytes begun. E6 becomes 66 with
// flag 01, and the length grows from 1 to 2. The plain checksum is dropped; a new one is made and
// cut to seven bits.
TEST(SevenBitEncoding, ExamplesAndFlagByteCount) {
  struct Case {
    const char* plain;
    const char* encoded;
  };
  const Case cases[] = {
      {"AA 01 01 53", "55 02 01 01 00 26"},
      {"AA 04 07 01 10 08 31", "55 05 01 07 01 10 08 00 04"},
      {"AA 01 E6 6D", "55 02 01 66 01 40"},  // command 230 sets bit 0 of the first flag byte
      {"AA 06 0D 01 C8 02 80 FF F5", "55 07 01 0D 01 48 02 00 7F 34 16"},
  };
  for (const auto& c : cases) {
    const auto plain = bytes(c.plain);
    const int L = plain[1];
    // The checksum the sender computes must be the one in the example.
    auto buf = requestFrom(plain);
    OldPackage(buf, L);
    EXPECT_EQ(hex({buf.begin(), buf.begin() + L + 3}), c.plain);
    const auto encoded = SevenBitEncoding(buf.data(), L);
    EXPECT_EQ(hex(encoded), c.encoded) << c.plain;
    for (uint8_t b : encoded) EXPECT_LT(b, 0x80) << c.plain;
  }

  struct Count {
    int L;
    int flagBytes;
  };
  const Count counts[] = {{1, 1}, {7, 1}, {8, 2}, {14, 2}, {15, 3}, {253, 37}};
  for (const auto& c : counts) {
    EXPECT_EQ(sevenBitFlagCount(c.L), c.flagBytes) << "L=" << c.L;
    TelegramBuffer buf{};
    buf.fill(0xFF);
    OldPackage(buf, c.L);
    const auto encoded = SevenBitEncoding(buf.data(), c.L);
    // The 4 are start byte, length, flag count and checksum.
    EXPECT_EQ(encoded.size(), size_t(c.L + c.flagBytes + 4));
    EXPECT_EQ(encoded[2], c.flagBytes);
  }

  // L = 8: the eighth encoded byte (k = 7) lands in bit 0 of the second flag byte.
  TelegramBuffer buf{};
  for (int i = 2; i <= 9; ++i) buf[size_t(i)] = 0x01;
  buf[9] = 0x81;
  OldPackage(buf, 8);
  const auto enc = SevenBitEncoding(buf.data(), 8);
  EXPECT_EQ(enc[11], 0x00);
  EXPECT_EQ(enc[12], 0x01);
}

TEST(AnswerChecks, StartByteAndChecksum) {
  const auto good = bytes("AA 06 01 00 00 00 00 00 4E");
  EXPECT_TRUE(answerStartValid(good.data()));
  EXPECT_TRUE(answerChecksumValid(good.data(), 6));
  auto bad = good;
  // Flipping one bit of the checksum byte, at index 6 + 2, must be enough to reject the answer.
  bad[8] ^= 1;
  EXPECT_FALSE(answerChecksumValid(bad.data(), 6));
  auto sevenBit = good;
  sevenBit[0] = 0x55;  // answers are never encoded
  EXPECT_FALSE(answerStartValid(sevenBit.data()));
}
