/*
 * Builds and checks the frames of the service protocol; one folded byte sum serves the plain
 * request, its seven-bit form and the test of an answer.
 */
#include "engine/telegram.h"

namespace engine {

// The second fold takes in the carry of the first: 0x1FF folds to 0x100, then to 1, and the result
// is 254.
uint8_t Checksum8(uint32_t& sum) {
  const uint32_t s1 = (sum >> 8) + (sum & 0xFF);
  sum = (s1 >> 8) + (s1 & 0xFF);
  return uint8_t(255 - (sum & 0xFF));
}

uint8_t checksumOf(const uint8_t* first, size_t count) {
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += first[i];
  return Checksum8(sum);
}

void OldPackage(TelegramBuffer& buffer, int L) {
  buffer[0] = kStartByte;
  buffer[1] = uint8_t(L);
  buffer[size_t(L) + 2] = checksumOf(buffer.data(), size_t(L) + 2);
}

int sevenBitFlagCount(int L) { return (L - 1) / 7 + 1; }

std::vector<uint8_t> SevenBitEncoding(const uint8_t* plain, int L) {
  const int G = sevenBitFlagCount(L);
  std::vector<uint8_t> out(size_t(L + G + 4), 0);
  out[0] = kSevenBitStartByte;
  out[1] = uint8_t(L + G);
  out[2] = uint8_t(G);
  for (int k = 0; k < L; ++k) {
    const uint8_t b = plain[2 + k];
    out[size_t(3 + k)] = b & 0x7F;
    // Bit 7 of data byte k moves to bit k % 7 of flag byte k / 7: k = 9 sets bit 2 of the second
    // one.
    if (b & 0x80) out[size_t(L + 3 + k / 7)] |= uint8_t(1u << (k % 7));
  }
  uint8_t check = checksumOf(out.data(), size_t(L + G + 3));
  if (check >= 128) check -= 128;
  out[size_t(L + G + 3)] = check;
  return out;
}

bool answerStartValid(const uint8_t* answer) { return answer[0] == kStartByte; }

bool answerChecksumValid(const uint8_t* answer, int answerL) {
  return checksumOf(answer, size_t(answerL) + 2) == answer[size_t(answerL) + 2];
}

}  // namespace engine
