/*
 * Computes a page's 16-bit checksum from its little-endian words and appends pages, padded with
 * zeros, to an output buffer.
 */
#include "flash_record.h"

namespace flashtools {

std::uint16_t PageChecksum(std::span<const std::uint8_t, kChecksummedBytes> bytes) {
  // 131 words of at most 0xFFFF cannot overflow 32 bits.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < kChecksummedBytes; i += 2) sum += readLe16(&bytes[i]);
  // Adds the upper half to the lower and drops a new carry: 0x1FFFF becomes 0x20000 and returns 0.
  sum += sum >> 16;
  return static_cast<std::uint16_t>(sum & 0xFFFF);
}

void appendRecord(std::vector<std::uint8_t>& out, std::span<const std::uint8_t, kPageBytes> page) {
  out.insert(out.end(), page.begin(), page.end());
  out.insert(out.end(), kRecordPadding, 0);
}

}  // namespace flashtools
