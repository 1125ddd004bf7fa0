// Number texts, the display rules of both editor kinds and the controller
// take-over, as plain functions.
#include "parameters/number_texts.h"
#include "parameters/value_conversion.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace parameters;

namespace {

// Builds a record from plain numbers, with defaults for a writable unsigned byte at factor 1.
// Offset, step and access are all int, so swapped arguments still compile; the order is offset,
// step, access.
ParameterRow row(int type, const char* factor = "1", int min = 0, int max = 255, int offset = 0, int step = 0,
                 int access = 1) {
  ParameterRow p;
  p.type = std::uint8_t(type);
  p.factor = QString::fromUtf8(factor);
  p.min = min;
  p.max = max;
  p.offset = std::int16_t(offset);
  p.step = std::int16_t(step);
  p.access = std::uint8_t(access);
  return p;
}

}  // namespace

TEST(NumberTexts, ValueTextsReadBackAndRawColumns) {
  // A negative fraction loses its leading zero while a positive one keeps it. Large and small
  // numbers are written out in full, without an exponent.
  EXPECT_EQ(valueText(0.5), "0.5");
  EXPECT_EQ(valueText(-0.5), "-.5");
  EXPECT_EQ(valueText(-0.25), "-.25");
  EXPECT_EQ(valueText(2330), "2330");
  EXPECT_EQ(valueText(6553.5), "6553.5");
  EXPECT_EQ(valueText(0.1 * 3), "0.3");  // 15 significant digits hide the binary tail
  EXPECT_EQ(valueText(-0.0), "0");
  EXPECT_EQ(valueText(1e16), "10000000000000000");
  EXPECT_EQ(valueText(0.00001), "0.00001");

  struct Read { const char* text; double value; };
  // Reading stops at the first character that does not fit, so "1.2.3" gives 1.2 and "3x" gives 3.
  // A comma ends the number too: "0,5" gives 0. Text without a leading number gives 0, not an
  // error.
  for (const Read& r : std::array<Read, 10>{{{"12", 12}, {"1.2.3", 1.2}, {".", 0}, {"-", 0}, {"", 0},
                                             {".5", 0.5}, {"-1.5", -1.5}, {"0,5", 0}, {"abc", 0}, {"3x", 3}}})
    EXPECT_DOUBLE_EQ(readNumber(QString::fromUtf8(r.text)), r.value) << r.text;

  // Ties go to the even neighbour, so 2.5 goes down and 3.5 goes up. The take-over tests below
  // depend on this.
  EXPECT_DOUBLE_EQ(roundHalfEven(2.5), 2);
  EXPECT_DOUBLE_EQ(roundHalfEven(3.5), 4);
  EXPECT_DOUBLE_EQ(roundHalfEven(-2.5), -2);

  // Spaces count in these comparisons. Bytes are padded to two hex digits and words to four: 300
  // is 012C.
  EXPECT_EQ(rawByteText(200), " 200    Hex=C8  ");
  EXPECT_EQ(rawByteText(10), " 10    Hex=0A  ");
  EXPECT_EQ(checksumRowText(200), " 200   Hex=C8");
  EXPECT_EQ(rawWordText(300), " 300   H012C ");
  EXPECT_EQ(rawWordText(1000), " 1000   H03E8 ");
}

TEST(DisplayRule, ModuleEditorsReadUnsignedControllersSigned) {
  struct Case {
    int type;
    const char* factor;
    int offset;
    std::vector<std::uint8_t> bytes;
    const char* module;
    const char* controller;
  };
  // Both rules compute (raw - offset) x factor and differ in how they read the raw value. F1 FF is
  // 65521 for a module and shows 6552.1, but -15 for a controller and shows -1.5. An unreadable
  // factor such as "abc" counts as 0, so the value shows as 0.
  const Case cases[] = {
      {kUInt, "0.5", 0, {0x34, 0x12}, "2330", "2330"},
      {kChar, "1", 0, {0xFB}, "251", "-5"},
      {kInt, "0.1", 0, {0xFF, 0xFF}, "6553.5", "-.1"},
      {kInt, "0.1", 0, {0xF1, 0xFF}, "6552.1", "-1.5"},
      {kUInt, "1", 10, {0x64, 0x00}, "90", "90"},
      {kUChar, "0.5", 0, {1}, "0.5", "0.5"},
      {kUChar, "abc", 0, {7}, "0", "0"},
  };
  for (const Case& c : cases) {
    const ParameterRow p = row(c.type, c.factor, 0, 255, c.offset);
    EXPECT_EQ(moduleValueText(p, c.bytes, 0).value(), c.module) << c.type << " " << c.factor;
    EXPECT_EQ(controllerValueText(p, c.bytes, 0).value(), c.controller) << c.type << " " << c.factor;
  }
  // A record without a parameter and an unknown type give no text at all, which a caller must tell
  // apart from "0".
  EXPECT_FALSE(moduleValueText(row(kNoParameter), std::vector<std::uint8_t>{1}, 0));
  EXPECT_FALSE(moduleValueText(row(9), std::vector<std::uint8_t>{1}, 0));
  // Four-byte types, little-endian, int32 in two's complement.
  const std::vector<std::uint8_t> minusTwo{0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(controllerValueText(row(kInt32), minusTwo, 0).value(), "-2");
  EXPECT_EQ(controllerValueText(row(kUInt32), minusTwo, 0).value(), "4294967294");

  // Limits: the controller minimum is read signed, the module one as it stands.
  ParameterRow ch = row(kChar, "1", 251, 127, 0);
  // The record keeps the minimum as an unsigned pattern: 251 read as a signed byte is -5, and
  // 65521 read as a signed word is -15, or -1.5 at factor 0.1.
  EXPECT_EQ(controllerMinimumText(ch), "-5");
  EXPECT_EQ(moduleLimitText(ch, ch.min), "251");
  EXPECT_EQ(controllerMinimumText(row(kInt, "0.1", 65521, 100, 0)), "-1.5");
  EXPECT_EQ(controllerMinimumText(row(kUChar, "1", 20, 100, 10)), "10");
}

TEST(ControllerTakeOver, StoresSignedTwosComplementAndRefusesWhatCannotShowBack) {
  struct Case {
    ParameterRow p;
    const char* entry;
    bool accepted;
    std::vector<std::uint8_t> bytes;  // bytes 0.. after the entry
    const char* shown;
  };
  // The stored value is entry / factor + offset: -1 with offset 3 becomes 2, and -1.5 at factor
  // 0.1 becomes -15, stored as F1 FF. Being within the limits is not enough: 150 is below the
  // maximum of 200 but would read back from a signed byte as -106. Four-byte values are low byte
  // first, so 70000, or 0x11170, is 70 11 01 00. With step 5, 12.5 lies halfway between 10 and 15
  // and ends at 10.
  const Case cases[] = {
      {row(kChar, "1", 128, 127), "-5", true, {0xFB}, "-5"},
      {row(kChar, "1", 128, 127, 3), "-1", true, {0x02}, "-1"},
      {row(kInt, "0.1", 32768, 32767), "-1.5", true, {0xF1, 0xFF}, "-1.5"},
      {row(kUInt, "1", 0, 65535), "70000", false, {0, 0}, ""},
      {row(kUChar, "1", 0, 255, 0, 0, 3), "5", false, {0}, ""},  // read only
      {row(kUChar, "0.5", 0, 255), "10", true, {20}, "10"},
      {row(kUChar, "1", 0, 255), ".", true, {0}, "0"},
      {row(kUChar, "1", 0, 255), "1.2.3", true, {1}, "1"},
      {row(kUChar, "0", 0, 255), "5", false, {0}, ""},          // factor 0
      {row(kUChar, "1", 0, 300), "256", false, {0}, ""},        // does not fit its byte
      {row(kChar, "1", 0, 200), "150", false, {0}, ""},         // would show back as -106
      {row(kInt, "1", 0, 40000), "40000", false, {0, 0}, ""},
      {row(kUChar, "1", 0, 255), "99999999999999999999999", false, {0}, ""},
      {row(kUInt32, "1", 0, 500000), "70000", true, {0x70, 0x11, 0x01, 0x00}, "70000"},
      {row(kInt32, "1", -100, 100), "-2", true, {0xFE, 0xFF, 0xFF, 0xFF}, "-2"},
      {row(kUChar, "1", 0, 255, 0, 5), "12.5", true, {10}, "10"},
  };
  for (const Case& c : cases) {
    // The value starts at byte 0 and the checksum sits at byte 6, computed over bytes 0 to 5. Even
    // a four-byte value stays clear of it.
    std::vector<std::uint8_t> block(8, 0);
    const EntryResult r = takeOverControllerEntry(c.p, QString::fromUtf8(c.entry), block, 0, 6);
    EXPECT_EQ(r.accepted, c.accepted) << c.entry;
    for (std::size_t k = 0; k < c.bytes.size(); ++k) EXPECT_EQ(block[k], c.bytes[k]) << c.entry << " byte " << k;
    if (c.accepted) {
      EXPECT_EQ(r.valueText, c.shown);
      EXPECT_EQ(block[6], crcParameter(block, 6)) << c.entry;
      EXPECT_EQ(r.byteCount, typeWidth(c.p.type));
    } else {
      EXPECT_EQ(block[6], 0) << "a refused entry changes nothing: " << c.entry;
    }
  }
}

TEST(ControllerTakeOver, HybridWordsAndTheRowsScaledByWord30) {
  std::array<std::uint16_t, 80> words{};
  // The stored word for this row works out as entry x factor / word 30: 50 x 2 / 200 = 0.5, and
  // 150 x 2 / 200 = 1.5, which rounds to 2.
  words[30] = 200;
  const ParameterRow ratio = row(kUInt, "2", 0, 1000);
  EntryResult r = takeOverHybridControllerEntry(ratio, QStringLiteral("50"), words, 31);
  EXPECT_TRUE(r.accepted);
  EXPECT_EQ(words[31], 0);  // 0.5 rounds to the even 0
  // The returned text is the entry, although the stored word is 0; it cannot be derived from that
  // word.
  EXPECT_EQ(r.valueText, "50");
  r = takeOverHybridControllerEntry(ratio, QStringLiteral("150"), words, 31);
  EXPECT_TRUE(r.accepted);
  EXPECT_EQ(words[31], 2);
  EXPECT_FALSE(takeOverHybridControllerEntry(ratio, QStringLiteral("1001"), words, 31).accepted);
  // Word 30 is the divisor, so at 0 the entry is refused and word 31 keeps its 7.
  words[30] = 0;
  words[31] = 7;
  EXPECT_FALSE(takeOverHybridControllerEntry(ratio, QStringLiteral("50"), words, 31).accepted);
  EXPECT_EQ(words[31], 7);

  // Word 5 follows the plain rule: -15 in two's complement is 0xFFF1.
  r = takeOverHybridControllerEntry(row(kInt, "0.1", 32768, 32767), QStringLiteral("-1.5"), words, 5);
  EXPECT_TRUE(r.accepted);
  EXPECT_EQ(words[5], 0xFFF1);
  EXPECT_EQ(r.valueText, "-1.5");
}

TEST(HeadOptionBits, SwitchParametersFollowInBytes31And30) {
  std::array<std::uint8_t, 33> head{};
  // The parameter byte must be stored before the call, which reads it from the block and copies it
  // into its option bit: parameter 8 is bit 2 of byte 31 on type 0.
  head[8] = 1;
  updateHeadOptionBits(head, 8, 0);
  EXPECT_EQ(head[31], 0x04);
  head[8] = 0;
  updateHeadOptionBits(head, 8, 0);
  EXPECT_EQ(head[31], 0x00);
  head[30] = 0xC5;
  head[10] = 2;
  updateHeadOptionBits(head, 10, 2);
  // Parameter 10 on type 2 occupies bits 4 and 5 of byte 30: 0xC5 with 2 shifted by 4 gives 0xE5,
  // and the other bits stay. A 7 is too large for two bits and clears them, giving 0xC5 again.
  EXPECT_EQ(head[30], 0xE5);
  head[10] = 7;
  updateHeadOptionBits(head, 10, 2);
  EXPECT_EQ(head[30], 0xC5);
  head[2] = 1;
  updateHeadOptionBits(head, 2, 5);  // other machine types: nothing
  EXPECT_EQ(head[31], 0x00);
}
