#pragma once
// The classic head CPU keeps its system settings in 21 bytes at machine
// addresses 4..24; several on/off settings share byte 6 bit by bit, and the
// byte order differs between the classic machine types. The module editor
// shows them as 32 cells of module 0, one setting per cell. These two
// functions translate between the bytes and the cells by one table per
// machine type (0..3); other machine types map only the whole-byte cells 30
// (byte 5) and 31 (byte 6).
#include <array>
#include <cstdint>
#include <span>

namespace parameters {

inline constexpr int kSystemByteAddress = 4;
inline constexpr int kSystemByteCount = 21;
using SystemBytes = std::array<std::uint8_t, kSystemByteCount>;  // [0] is machine address 4

// Cells 0..23, 30 and 31 from the bytes; cells 24..29 keep their values.
void convertReadSystemParameter(int machineType, const SystemBytes& bytes, std::span<std::uint8_t> cells);
// The bytes from the cells (at least 32).
SystemBytes convertWriteSystemParameter(int machineType, std::span<const std::uint8_t> cells);

}  // namespace parameters
