/*
 * Turns raw parameter bytes or words into display text and typed entries back into raw values.
 * Reading assembles the value with rawValue, passes it through signedRaw where the editor reads
 * signed, applies offset and factor and formats the result. Writing a controller entry runs the
 * other way: number, raw value, limits, type range, and only then the caller's block, from which
 * the text is rebuilt. Nothing is kept between calls; blocks and rows belong to the caller.
 * Display and entry formulas are inverse pairs, so a change to one needs the same change in its
 * partner.
 */
#include "parameters/value_conversion.h"

#include "engine/telegram.h"
#include "machines/machine_types.h"
#include "parameters/number_texts.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace parameters {

// Unknown types count as one byte, so callers that need a real value check the type themselves.
int typeWidth(int type) {
  switch (type) {
    case kUInt:
    case kInt: return 2;
    case kUInt32:
    case kInt32: return 4;
    default: return 1;
  }
}

double factorOf(const ParameterRow& row) { return readNumber(row.factor); }

void normaliseFactor(ParameterRow& row) {
  if (row.factor.contains(QLatin1Char(','))) row.factor.replace(QLatin1Char(','), QLatin1Char('.'));
}

std::optional<QString> accessText(int access) {
  switch (access) {
    case 1: return QStringLiteral("R/W");
    case 2: return QStringLiteral("R/S");
    case 3: return QStringLiteral("RO");
    default: return std::nullopt;
  }
}

QString typeColumnText(int type) {
  const QString name = typeName(type);
  return name.isEmpty() ? QString::number(type) : name;
}

// Walks from the highest byte down, so the lowest address ends up in the low bits: bytes 34 12
// with width 2 give 0x1234. A position outside the block contributes 0 instead of being read.
std::uint32_t rawValue(std::span<const std::uint8_t> block, int index, int width) {
  std::uint32_t v = 0;
  for (int k = width - 1; k >= 0; --k) {
    const std::size_t at = std::size_t(index + k);
    v = (v << 8) | (at < block.size() ? block[at] : 0u);
  }
  return v;
}

// ---- module editors -----------------------------------------------------------

std::optional<QString> moduleValueText(const ParameterRow& row, std::span<const std::uint8_t> block, int index) {
  // Only the one- and two-byte types have a text here; the 32-bit ones are left to the controller
  // editors.
  if (row.type < kUChar || row.type > kInt) return std::nullopt;
  // No signedRaw here: a stored 0xF6 counts as 246, even in a char row. With offset 46 and factor
  // 0.5 it shows 100.
  const double raw = rawValue(block, index, typeWidth(row.type));
  return valueText((raw - row.offset) * factorOf(row));
}

QString moduleLimitText(const ParameterRow& row, std::int32_t limit) {
  return valueText((double(limit) - row.offset) * factorOf(row));
}

// ---- STM32 head editor ----------------------------------------------------------

std::optional<QString> stm32HeadValueText(const ParameterRow& row, std::span<const std::uint8_t> block, int index,
                                          int line) {
  // The range check comes first because typeWidth would read an unknown type as one byte and show
  // a number for it.
  if (row.type < kUChar || row.type > kInt) return std::nullopt;
  const double s = double(signedRaw(row.type, rawValue(block, index, typeWidth(row.type))));
  const double f = factorOf(row);
  return valueText(line == 1 ? (s - row.offset) * f : s * f + row.offset);
}

QString stm32HeadLimitText(const ParameterRow& row, std::int32_t limit, int line) {
  const double f = factorOf(row);
  return valueText(line == 1 ? (double(limit) - row.offset) * f : double(limit) * f + row.offset);
}

std::optional<std::int64_t> stm32HeadEntryRaw(const ParameterRow& row, double v, int line) {
  const double f = factorOf(row);
  const int step = row.step;
  double x = 0;
  if (line == 1) {
    // Rounding happens before the offset is added, so the steps count from the offset and not from
    // raw 0.
    if (f != 0.0) x = step < 1 ? v / f : step * roundHalfEven(v / f / step);
    x += row.offset;
  } else if (f != 0.0) {
    x = step < 1 ? (v - row.offset) / f : roundHalfEven(v - row.offset) / f;
  }
  // Has to precede the cast, since converting a NaN or an out-of-range double to an integer is
  // undefined. It also catches a NaN factor, which passes the test against 0.
  if (!std::isfinite(x) || std::fabs(x) > 9.0e15) return std::nullopt;
  return std::int64_t(roundHalfEven(x));
}

// ---- controller editors -------------------------------------------------------

std::int64_t signedRaw(int type, std::uint32_t raw) {
  // Expects a value no wider than its type: for char, 0xF6 is 246 and becomes 246 - 256 = -10.
  // Unsigned types pass through unchanged.
  switch (type) {
    case kChar: return raw >= 0x80u ? std::int64_t(raw) - 0x100 : raw;
    case kInt: return raw >= 0x8000u ? std::int64_t(raw) - 0x10000 : raw;
    case kInt32: return std::int64_t(std::int32_t(raw));
    default: return raw;
  }
}

std::optional<QString> controllerValueText(const ParameterRow& row, std::span<const std::uint8_t> block, int index) {
  if (row.type < kUChar || row.type > kInt32) return std::nullopt;
  const std::int64_t s = signedRaw(row.type, rawValue(block, index, typeWidth(row.type)));
  return valueText((double(s) - row.offset) * factorOf(row));
}

std::optional<QString> controllerWordValueText(const ParameterRow& row, std::uint16_t word) {
  if (row.type != kUInt && row.type != kInt) return std::nullopt;
  return valueText((double(signedRaw(row.type, word)) - row.offset) * factorOf(row));
}

// A list may give a negative minimum as its unsigned bit pattern: 246 in a char row means -10,
// 65526 in an int row too. Minima already written as negative numbers stay as they are, and the
// maximum is used unconverted.
std::int64_t signedMinimum(const ParameterRow& row) {
  if (row.type == kChar && row.min >= 128) return std::int64_t(row.min) - 256;
  if (row.type == kInt && row.min >= 32768) return std::int64_t(row.min) - 65536;
  return row.min;
}

QString controllerMinimumText(const ParameterRow& row) {
  return valueText((double(signedMinimum(row)) - row.offset) * factorOf(row));
}

QString controllerMaximumText(const ParameterRow& row) {
  return valueText((double(row.max) - row.offset) * factorOf(row));
}

// ---- entry conversion -------------------------------------------------------------

std::optional<double> entryRawValue(double v, double factor, int step, int offset) {
  // A factor of 0 shows the same text for every raw value, so no entry can be traced back to one.
  if (factor == 0.0 || !std::isfinite(factor)) return std::nullopt;
  double x = v / factor;
  // With factor 0.5, step 5 and offset 3, an entry of 12 gives 24, rounds to the step 25 and
  // becomes 28. Without a step the fraction survives until entryRawWhole rounds it.
  if (step >= 1) x = step * roundHalfEven(x / step);
  x += offset;
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

std::optional<std::int64_t> entryRawWhole(double v, double factor, int step, int offset) {
  const auto x = entryRawValue(v, factor, step, offset);
  if (!x) return std::nullopt;
  const double r = roundHalfEven(*x);
  // Far beyond every limit a list can give; keeps the conversion defined.
  if (std::fabs(r) > 9.0e15) return std::nullopt;
  return std::int64_t(r);
}

namespace {

// Needed beside the list limits because storing keeps only the low bytes: 300 in a uchar row would
// otherwise be stored as 44.
bool fitsType(int type, std::int64_t x) {
  switch (type) {
    case kUChar: return x >= 0 && x <= 0xFF;
    case kChar: return x >= -128 && x <= 127;
    case kUInt: return x >= 0 && x <= 0xFFFF;
    case kInt: return x >= -32768 && x <= 32767;
    case kUInt32: return x >= 0 && x <= 0xFFFFFFFFll;
    case kInt32: return x >= std::numeric_limits<std::int32_t>::min() && x <= std::numeric_limits<std::int32_t>::max();
    default: return false;
  }
}

}  // namespace

// Every refusal returns before the first write, so the block is either untouched or holds the
// complete value.
EntryResult takeOverControllerEntry(const ParameterRow& row, const QString& entry, std::span<std::uint8_t> block,
                                    int index, int checksumIndex) {
  EntryResult result;
  if (row.access == 3) return result;
  const auto x = entryRawWhole(readNumber(entry), factorOf(row), row.step, row.offset);
  if (!x || *x < signedMinimum(row) || *x > row.max || !fitsType(row.type, *x)) return result;
  const int width = typeWidth(row.type);
  if (index < 0 || std::size_t(index + width) > block.size()) return result;
  const std::uint32_t stored = std::uint32_t(*x);  // two's complement of a negative value
  // Low byte first, matching rawValue: -2 in an int row is stored as FE FF.
  for (int k = 0; k < width; ++k) block[std::size_t(index + k)] = std::uint8_t(stored >> (8 * k));
  // Runs after the value is stored, because the sum covers the new bytes. It stops just before its
  // own position, so the old checksum does not enter the new one.
  if (checksumIndex >= 0 && std::size_t(checksumIndex) < block.size())
    block[std::size_t(checksumIndex)] = crcParameter(block, checksumIndex);
  result.accepted = true;
  result.valueText = *controllerValueText(row, block, index);
  result.firstByte = index;
  result.byteCount = width;
  return result;
}

bool isHybridRatioRow(int index) {
  switch (index) {
    case 10: case 11: case 12: case 13: case 31: case 32: return true;
    default: return false;
  }
}

EntryResult takeOverHybridControllerEntry(const ParameterRow& row, const QString& entry,
                                          std::span<std::uint16_t> words, int index) {
  EntryResult result;
  if (row.access == 3 || index < 0 || std::size_t(index) >= words.size()) return result;
  if (row.type != kUInt && row.type != kInt) return result;
  const double v = readNumber(entry);
  std::int64_t x = 0;
  // For these rows the limits apply to the number as typed, not to the stored word. With factor 10
  // and word 30 at 20, an entry of 50 stores 50 x 10 / 20 = 25.
  if (isHybridRatioRow(index)) {
    if (v < double(signedMinimum(row)) || v > double(row.max)) return result;
    const double w30 = words.size() > 30 ? words[30] : 0;
    const double f = factorOf(row);
    if (w30 == 0.0) return result;
    const double r = roundHalfEven(v * f / w30);
    // A NaN entry slips through the limit comparisons above, as both are false for it, and is
    // stopped here.
    if (!std::isfinite(r) || std::fabs(r) > 9.0e15) return result;
    x = std::int64_t(r);
    if (!fitsType(row.type, x)) return result;
    words[std::size_t(index)] = std::uint16_t(std::uint32_t(x));
    result.valueText = entry;
  } else {
    const auto whole = entryRawWhole(v, factorOf(row), row.step, row.offset);
    if (!whole || *whole < signedMinimum(row) || *whole > row.max || !fitsType(row.type, *whole)) return result;
    words[std::size_t(index)] = std::uint16_t(std::uint32_t(*whole));
    result.valueText = *controllerWordValueText(row, words[std::size_t(index)]);
  }
  result.accepted = true;
  // Position and count are in words here, not in bytes.
  result.firstByte = index;
  result.byteCount = 1;
  return result;
}

// ---- checksum and option bits -----------------------------------------------------

std::uint8_t crcParameter(std::span<const std::uint8_t> block, int count) {
  // A negative count becomes 0 and one beyond the block is cut to its size.
  const std::size_t n = std::min<std::size_t>(block.size(), std::size_t(std::max(count, 0)));
  return engine::checksumOf(block.data(), n);
}

// Copies a switch byte into its bit of byte 31, or for one parameter into a field of byte 30. The
// pairs must agree with the cell tables in system_bytes.cpp, which map the same cells to the same
// bits. No checksum is recomputed here.
void updateHeadOptionBits(std::span<std::uint8_t> head, int parameter, int machineType) {
  if (head.size() < 32 || parameter < 0 || std::size_t(parameter) >= head.size()) return;
  const std::uint8_t b = head[std::size_t(parameter)];
  int bit = -1;
  if (machineType == machines::kQvd305_355 || machineType == machines::kQ332T || machineType == machines::kQ355TClassic) {
    switch (parameter) {
      case 2: bit = 0; break;
      case 8: bit = 2; break;
      case 13: bit = 1; break;
      case 14: bit = 3; break;
      case 16: bit = 4; break;
      default: break;
    }
  } else if (machineType == machines::kTx318_336TBat) {
    switch (parameter) {
      case 3: bit = 0; break;
      case 8: bit = 1; break;
      case 9: bit = 3; break;
      case 11: bit = 4; break;
      case 10: {
        // Values 1 to 3 go into bits 4 and 5, so 2 becomes 0x20; anything else clears the field.
        // The other bits of byte 30 are kept.
        const std::uint8_t field = (b >= 1 && b <= 3) ? std::uint8_t(b << 4) : 0;
        head[30] = std::uint8_t((head[30] & ~0x30) | field);
        return;
      }
      default: break;
    }
  }
  if (bit < 0) return;
  // Only the value 1 sets the bit; every other value clears it, and the remaining bits stay.
  if (b == 1) head[31] = std::uint8_t(head[31] | (1u << bit));
  else head[31] = std::uint8_t(head[31] & ~(1u << bit));
}

}  // namespace parameters
