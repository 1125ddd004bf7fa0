#include "parameters/system_bytes.h"

#include "machines/machine_types.h"

namespace parameters {

namespace {

// How a cell maps onto the system bytes.
enum class Kind : std::uint8_t { None, Byte, Bit6, Byte5Pair };
struct Cell {
  Kind kind;
  std::uint8_t value;  // byte address (Byte) or bit number (Bit6)
};
using Map = std::array<Cell, 24>;

constexpr Cell B(int a) { return {Kind::Byte, std::uint8_t(a)}; }
constexpr Cell F(int bit) { return {Kind::Bit6, std::uint8_t(bit)}; }

// Machine types 0, 1 and 3.
constexpr Map kTypes013{B(7),  B(4),  F(0),  B(8),  B(19), B(21), B(20), B(13), F(2),  B(9),  B(10), B(11),
                        B(12), F(1),  F(3),  B(14), F(4),  B(15), B(16), B(17), B(18), B(22), B(23), B(24)};
// Machine type 2; cell 10 holds bits 4 and 5 of byte 5 as a number.
constexpr Map kType2{B(7),  B(9),  B(10), F(0),  B(8),  B(19), B(21), B(20), F(1),  F(3),  {Kind::Byte5Pair, 0},
                     F(4),  B(4),  B(11), B(12), B(13), B(14), B(15), B(16), B(17), B(18), B(22), B(23), B(24)};

const Map* mapOf(int machineType) {
  switch (machineType) {
    case 0: case 1: case 3: return &kTypes013;
    case 2: return &kType2;
    default: return nullptr;
  }
}

// Types 0 and 3 keep the value 6 in byte 4 for what the cell shows as 5.
bool fiveIsSix(int machineType, int cell) { return cell == 1 && (machineType == machines::kQvd305_355 || machineType == machines::kQ355TClassic);
}

}  // namespace

void convertReadSystemParameter(int machineType, const SystemBytes& bytes, std::span<std::uint8_t> cells) {
  const auto at = [&bytes](int address) { return bytes[std::size_t(address - kSystemByteAddress)]; };
  cells[30] = at(5);
  cells[31] = at(6);
  const Map* map = mapOf(machineType);
  if (!map) return;
  for (int i = 0; i < int(map->size()); ++i) {
    const Cell c = (*map)[std::size_t(i)];
    std::uint8_t& cell = cells[std::size_t(i)];
    switch (c.kind) {
      case Kind::Byte:
        cell = at(c.value);
        if (fiveIsSix(machineType, i) && cell == 6) cell = 5;
        break;
      case Kind::Bit6: cell = (at(6) >> c.value) & 1; break;
      case Kind::Byte5Pair: cell = (at(5) >> 4) & 3; break;
      case Kind::None: break;
    }
  }
}

SystemBytes convertWriteSystemParameter(int machineType, std::span<const std::uint8_t> cells) {
  SystemBytes bytes{};
  const auto at = [&bytes](int address) -> std::uint8_t& { return bytes[std::size_t(address - kSystemByteAddress)]; };
  at(5) = cells[30];
  at(6) = cells[31];
  const Map* map = mapOf(machineType);
  if (!map) return bytes;
  // The bit cells are applied after the whole-byte cells: where the two
  // disagree the bit cell the user sees wins.
  for (int i = 0; i < int(map->size()); ++i) {
    const Cell c = (*map)[std::size_t(i)];
    const std::uint8_t cell = cells[std::size_t(i)];
    switch (c.kind) {
      case Kind::Byte:
        at(c.value) = (fiveIsSix(machineType, i) && cell == 5) ? 6 : cell;
        break;
      case Kind::Bit6:
        if (cell == 1) at(6) |= std::uint8_t(1u << c.value);
        else at(6) &= std::uint8_t(~(1u << c.value));
        break;
      case Kind::Byte5Pair:
        at(5) &= std::uint8_t(~0x30u);
        if (cell >= 1 && cell <= 3) at(5) |= std::uint8_t(cell << 4);
        break;
      case Kind::None: break;
    }
  }
  return bytes;
}

}  // namespace parameters
