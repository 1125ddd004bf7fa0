#pragma once
#include <cstddef>
#include <cstdint>

namespace zelk::stack {

// CRC-16 with polynomial 0x1021, start value 0, most significant bit first,
// no reflection and no final XOR. Frames carry it low byte first.
uint16_t ZELK_Crc16(const uint8_t* data, size_t length);

}  // namespace zelk::stack
