#pragma once
// The record file that flashpack and langbundle hand to the text download of
// the compact and hybrid controllers. Despite its ".hex" extension it is
// binary: one 320-byte record per flash page, in page order, without header or
// trailer. A record is the 268-byte page followed by 52 zero bytes, so that it
// travels as exactly five 64-byte download blocks.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace flashtools {

inline constexpr std::size_t kPageBytes = 268;       // one flash page
inline constexpr std::size_t kPageDataBytes = 256;   // of which data
inline constexpr std::size_t kRecordBytes = 320;     // one record in the file
inline constexpr std::size_t kRecordPadding = kRecordBytes - kPageBytes;

// Word offsets inside a page.
inline constexpr std::size_t kReserved1Offset = 256;
inline constexpr std::size_t kUsedCountOffset = 258;
inline constexpr std::size_t kReserved2Offset = 260;
inline constexpr std::size_t kChecksumOffset = 262;
inline constexpr std::size_t kPageNumberOffset = 264;
inline constexpr std::size_t kRecordFlagsOffset = 266;

// The checksum covers the data and the three words after it; the checksum
// itself, the page number and the record flags lie outside.
inline constexpr std::size_t kChecksummedBytes = 262;

// Record flags of a page that has been written out.
inline constexpr std::uint16_t kRecordFlagsWritten = 2;

// 0xFFFF in a page number, count or location is the erased state of flash.
inline constexpr std::uint16_t kNone = 0xFFFF;

inline std::uint16_t readLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline void writeLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Sum of the 131 little-endian words of the first 262 bytes of a page, with
// the carry out of the low 16 bits folded back in once (not repeatedly: a word
// sum of 0x1FFFF gives 0x0000). An erased page gives 0xFFFF.
std::uint16_t PageChecksum(std::span<const std::uint8_t, kChecksummedBytes> bytes);

// Appends the record of one page: its 268 bytes as they are, then the padding.
void appendRecord(std::vector<std::uint8_t>& out, std::span<const std::uint8_t, kPageBytes> page);

}  // namespace flashtools
