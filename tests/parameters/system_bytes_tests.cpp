// The head CPU's 21 system bytes and the 32 cells the classic editor shows.
#include "parameters/system_bytes.h"

#include <gtest/gtest.h>

#include <vector>

using namespace parameters;

namespace {

// Builds a full set of system bytes and overrides some by machine address. Address 4 is index 0,
// so the 21 bytes cover addresses 4 to 24, and a pair outside that range would index past the
// array. The background values 40 to 60 all differ, so a cell taken from the wrong byte shows up.
SystemBytes bytesWith(std::initializer_list<std::pair<int, int>> set) {
  SystemBytes b{};
  for (int i = 0; i < kSystemByteCount; ++i) b[std::size_t(i)] = std::uint8_t(40 + i);  // distinct
  for (auto [address, value] : set) b[std::size_t(address - kSystemByteAddress)] = std::uint8_t(value);
  return b;
}
std::uint8_t byteAt(const SystemBytes& b, int address) { return b[std::size_t(address - kSystemByteAddress)]; }

}  // namespace

TEST(SystemBytes, ReadsCellsByTheMachineTypesTable) {
  struct Case {
    const char* what;
    int type;
    std::initializer_list<std::pair<int, int>> bytes;
    std::initializer_list<std::pair<int, int>> cells;
  };
  // 0x15 has bits 0, 2 and 4 set, which are cells 2, 8 and 16 on type 0, while cell 31 shows the
  // whole byte as 21. On type 2, bits 4 and 5 of 0x25 form the number 2 in cell 10. Types 0 and 3
  // show 5 for byte 4 whether it holds 5 or 6.
  const Case cases[] = {
      {"type 0, flags of byte 6", 0, {{6, 0x15}}, {{2, 1}, {8, 1}, {16, 1}, {13, 0}, {14, 0}, {31, 21}}},
      {"type 0, byte 4 = 6 shows 5", 0, {{4, 6}}, {{1, 5}}},
      {"type 3, byte 4 = 6 shows 5", 3, {{4, 6}}, {{1, 5}}},
      {"type 0, byte 4 = 5 shows 5", 0, {{4, 5}}, {{1, 5}}},
      {"type 1 keeps 6", 1, {{4, 6}}, {{1, 6}}},
      {"type 2, bits 4 and 5 of byte 5", 2, {{5, 0x25}}, {{10, 2}, {30, 0x25}}},
      {"type 2, flags of byte 6", 2, {{6, 0x1B}}, {{3, 1}, {8, 1}, {9, 1}, {11, 1}}},
      {"type 2, value cells", 2, {{4, 77}, {9, 78}, {24, 79}}, {{12, 77}, {1, 78}, {23, 79}}},
      {"type 1, value cells", 1, {{7, 11}, {13, 12}, {22, 13}}, {{0, 11}, {7, 12}, {21, 13}}},
  };
  for (const Case& c : cases) {
    // The filler 0xEE shows which cells the conversion left alone; cells 24 to 29 belong to no
    // byte on these types.
    std::vector<std::uint8_t> cells(32, 0xEE);
    convertReadSystemParameter(c.type, bytesWith(c.bytes), cells);
    for (auto [cell, value] : c.cells) EXPECT_EQ(cells[std::size_t(cell)], value) << c.what << ", cell " << cell;
    for (int cell = 24; cell <= 29; ++cell) EXPECT_EQ(cells[std::size_t(cell)], 0xEE) << c.what << ", cell " << cell;
  }
}

TEST(SystemBytes, WritesBackWhatWasReadExceptFiveOnTypesZeroAndThree) {
  for (int type : {0, 1, 2, 3}) {
    for (int byte4 : {5, 6, 9}) {
      const SystemBytes in = bytesWith({{4, byte4}, {5, 0x3C}, {6, 0xA5}});
      std::vector<std::uint8_t> cells(32, 0);
      convertReadSystemParameter(type, in, cells);
      for (int cell = 24; cell <= 29; ++cell) cells[std::size_t(cell)] = 200;  // never reach a byte
      SystemBytes expected = in;
      // Since 5 and 6 both read as 5, the way back has to pick one and writes 6. A stored 5
      // therefore comes back as 6, while 9 passes unchanged.
      if ((type == 0 || type == 3) && byte4 == 5) expected[0] = 6;
      EXPECT_EQ(convertWriteSystemParameter(type, cells), expected) << "type " << type << ", byte 4 = " << byte4;
    }
  }
}

TEST(SystemBytes, BitCellsWinOverTheWholeByteCells) {
  // Type 0: cell 8 = 1 while cell 31 has bit 2 clear sets bit 2.
  std::vector<std::uint8_t> cells(32, 0);
  cells[8] = 1;
  cells[31] = 0x01;
  cells[2] = 1;
  // Cell 31 supplies 0x01 first and cell 8 then adds bit 2, giving 0x05.
  EXPECT_EQ(byteAt(convertWriteSystemParameter(0, cells), 6), 0x05);
  // A flag cell of another value than 1 clears its bit.
  cells[31] = 0xFF;
  cells[13] = 7;
  EXPECT_EQ(byteAt(convertWriteSystemParameter(0, cells), 6) & 0x02, 0);
  // Type 2: entering 1 in cell 10 over byte 5 = 0x25 gives 0x15.
  std::vector<std::uint8_t> t2(32, 0);
  convertReadSystemParameter(2, bytesWith({{5, 0x25}}), t2);
  t2[10] = 1;
  // Cell 30 still holds 0x25, but bits 4 and 5 are replaced by cell 10: 0x05 plus 1 shifted by 4
  // is 0x15.
  EXPECT_EQ(byteAt(convertWriteSystemParameter(2, t2), 5), 0x15);
  t2[10] = 9;
  // 9 does not fit into two bits and clears both. Cutting it to its low two bits would give 1 and
  // so 0x15 again.
  EXPECT_EQ(byteAt(convertWriteSystemParameter(2, t2), 5), 0x05);
}

TEST(SystemBytes, OtherMachineTypesMapOnlyTheWholeByteCells) {
  std::vector<std::uint8_t> cells(32, 0xEE);
  convertReadSystemParameter(5, bytesWith({{5, 0x12}, {6, 0x34}}), cells);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(cells[std::size_t(i)], 0xEE) << i;
  EXPECT_EQ(cells[30], 0x12);
  EXPECT_EQ(cells[31], 0x34);
  std::vector<std::uint8_t> in(32, 9);
  in[30] = 1;
  in[31] = 2;
  // Bytes without a cell on this type are written as 0, so the nines in cells 0 to 29 reach
  // nothing.
  SystemBytes expected{};
  expected[1] = 1;
  expected[2] = 2;
  EXPECT_EQ(convertWriteSystemParameter(5, in), expected);
}
