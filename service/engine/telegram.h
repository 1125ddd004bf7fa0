#pragma once
// Service-protocol telegrams: 0xAA, L, command, data, checksum. L counts the
// bytes from the command byte to the last data byte. Answers carry the state
// byte after the command echo.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

inline constexpr uint8_t kStartByte = 0xAA;
inline constexpr uint8_t kSevenBitStartByte = 0x55;
inline constexpr size_t kBufferSize = 256;
// The largest L a 256-byte send buffer can carry (L + 3 bytes on the line).
inline constexpr int kMaxTelegramL = 253;

using TelegramBuffer = std::array<uint8_t, kBufferSize>;

// Answer state byte (byte 3 of most answers).
enum AnswerState : uint8_t {
  kStateDone = 1,
  kStateBusy = 2,
  kStateRefused = 3,
  kStateLocked = 4,
};

// One's-complement checksum of a running byte sum: folded twice with
// end-around carry, then 255 minus the low byte. The sum is left holding the
// twice-folded value (callers of the old interface rely on that).
uint8_t Checksum8(uint32_t& sum);
// Convenience: the checksum of bytes [first, first + count).
uint8_t checksumOf(const uint8_t* first, size_t count);

// Completes a request whose command and data already sit at bytes 2..L+1:
// writes the start byte, L and the checksum at L+2. Nothing else changes.
void OldPackage(TelegramBuffer& buffer, int L);

// Seven-bit form of a finished plain request (bytes 0..L+2 of `plain`): no
// byte of the result has bit 7 set; the moved-out bits travel in flag bytes.
std::vector<uint8_t> SevenBitEncoding(const uint8_t* plain, int L);
// Number of flag bytes the seven-bit form of a telegram with this L carries.
int sevenBitFlagCount(int L);

// Answer checks, in the order the cycle applies them.
bool answerStartValid(const uint8_t* answer);
bool answerChecksumValid(const uint8_t* answer, int answerL);

}  // namespace engine
