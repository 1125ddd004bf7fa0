// The four error-archive formats as tables: block bytes in, cells out.
#include "diagnosis/archive_decoders.h"

#include "archive_fixture.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <array>
#include <set>
#include <vector>

using namespace diagnosis;
using archivetest::message;

namespace {

// The error texts are filled before each test and the name tables cleared after it, so no test
// depends on texts an earlier one left behind.
class Decoders : public ::testing::Test {
 protected:
  void SetUp() override { archivetest::fillErrorTexts(); }
  void TearDown() override { lists::clearNameTables(); }
};

// Row 0 is left out, so a grid of 7 rows gives 6 texts and the first element is row 1.
std::vector<QString> column(const ArchiveGrid& g, int c) {
  std::vector<QString> out;
  for (int r = 1; r < g.rows(); ++r) out.push_back(g.text(r, c));
  return out;
}

// As column(), but along one row: column 0 is left out and the first element is column 1.
std::vector<QString> row(const ArchiveGrid& g, int r) {
  std::vector<QString> out;
  for (int c = 1; c < g.columns(); ++c) out.push_back(g.text(r, c));
  return out;
}

// Gives the cells a known text before a decode, so a test can tell a cell the decoder emptied ("")
// from one it never touched ("x"). Row 0 and column 0 stay as they are.
void fillAll(ArchiveGrid& g, const QString& t) {
  for (int r = 1; r < g.rows(); ++r)
    for (int c = 1; c < g.columns(); ++c) g.set(r, c, t);
}

// One code table can serve several grids (F appears with grids 1 and 7 below), so both values are
// needed to pick a module. A pair that matches none throws and fails the test.
const ClassicModule& module(CodeTable codes, int grid) {
  for (const ClassicModule& m : classicModules())
    if (m.codes == codes && m.grid == grid) return m;
  throw std::logic_error("no module");
}

// A classic block whose entry k carries number k + 1.
std::array<uint8_t, 25> numberedClassic(uint8_t w) {
  // Byte 0 is the write offset; entry k takes bytes 4k + 1 to 4k + 4, with its number in the last
  // one. Entry 0 thus has its number in byte 4 and entry 5 in byte 24. The time bytes stay 0.
  std::array<uint8_t, 25> b{};
  b[0] = w;
  for (int k = 0; k < 6; ++k) b[size_t(4 + 4 * k)] = uint8_t(k + 1);
  return b;
}

// The decoders put a space before a number, so the expected texts carry it too.
std::vector<QString> numbers(std::initializer_list<int> ns) {
  std::vector<QString> out;
  for (int n : ns) out.push_back(QStringLiteral(" %1").arg(n));
  return out;
}

}  // namespace

TEST_F(Decoders, ClassicOrderFollowsTheWriteOffsetNewestFirst) {
  struct Case {
    uint8_t w;
    std::vector<int> numbers;  // entry k holds k + 1
  } cases[] = {{0, {6, 5, 4, 3, 2, 1}}, {8, {2, 1, 6, 5, 4, 3}}, {20, {5, 4, 3, 2, 1, 6}}, {4, {1, 6, 5, 4, 3, 2}}};
  // The offset is the last byte of the newest entry, and the rows go backwards from there and
  // wrap. W = 8 ends at entry 1: numbers 2, 1, then round to 6, 5, 4, 3. W = 0 stands for the end
  // of the block, so entry 5 with number 6 comes first.
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.w));
    ArchiveGrid g(7, 5);
    const auto block = numberedClassic(c.w);
    ASSERT_TRUE(decodeClassic(module(CodeTable::C, 2), block.data(), g, message));
    std::vector<QString> want;
    for (int n : c.numbers) want.push_back(QStringLiteral(" %1").arg(n));
    EXPECT_EQ(column(g, 2), want);
  }
  // W = 0: row 1 is the entry at bytes 21..24, row 6 the one at bytes 1..4.
  std::array<uint8_t, 25> b{};
  // Within an entry the order is minutes, hours low, hours high, number: 0x34 and 0x12 make 0x1234
  // = 4660 hours. Different values in the two bytes would show a swap.
  b[21] = 9, b[22] = 0x34, b[23] = 0x12, b[24] = 3;
  b[1] = 1, b[2] = 2, b[3] = 0, b[4] = 4;
  ArchiveGrid g(7, 5);
  decodeClassic(module(CodeTable::C, 2), b.data(), g, message);
  EXPECT_EQ(g.text(1, 3), QStringLiteral(" 4660h :  9m"));
  EXPECT_EQ(g.text(6, 3), QStringLiteral(" 2h :  1m"));
}

TEST_F(Decoders, ClassicInvalidOffsetOnlyMarksTheFirstTextCell) {
  // 3 and 21 do not fall on the end of an entry. 24 does, but that place is written as 0, so 24 is
  // refused just like 255.
  for (uint8_t w : {3, 21, 24, 255}) {
    SCOPED_TRACE(int(w));
    ArchiveGrid g(7, 5);
    fillAll(g, QStringLiteral("x"));
    const auto block = numberedClassic(w);
    EXPECT_FALSE(decodeClassic(module(CodeTable::K1, 0), block.data(), g, message));
    // The decoder returns false, paints the cell red and replaces its "x" by the looked-up text,
    // which is empty here. The loop below checks that the other cells keep both text and colour,
    // so an older reading stays visible.
    EXPECT_EQ(g.at(1, 4).back, kRed);
    EXPECT_EQ(g.text(1, 4), QString()) << "ErrorTexts(14, 50) has no record";
    for (int r = 1; r <= 6; ++r)
      for (int c = 1; c <= 4; ++c)
        if (r != 1 || c != 4) {
          EXPECT_EQ(g.text(r, c), QStringLiteral("x"));
          EXPECT_EQ(g.at(r, c).back, kWhite);
        }
  }
}

TEST_F(Decoders, ClassicCells) {
  // The code cell and the text cell are looked up separately: head 40 has no code ("-") but has
  // the text E114, while head 7 has neither. The text record is not a plain offset for the head (6
  // gives E106, 12 gives E109), but lift number 22 gives E422 and accessory 49 gives E549.
  struct Case {
    const char* what;
    CodeTable codes;
    int grid;
    uint8_t number, minutes, hoursLow, hoursHigh;
    std::vector<QString> cells;  // columns 1..4
  } cases[] = {
      {"head 12", CodeTable::K1, 0, 12, 7, 0x02, 0x01, {"M12.8", " 12", " 258h :  7m", "E109"}},
      {"head 40", CodeTable::K1, 0, 40, 0, 0, 0, {"-", " 40", " 0h :  0m", "E114"}},
      {"head 7", CodeTable::K1, 0, 7, 0, 0, 0, {"-", " 7", " 0h :  0m", ""}},
      {"head 6", CodeTable::K1, 0, 6, 59, 0xFF, 0xFF, {"K1/113-115", " 6", " 65535h :  59m", "E106"}},
      {"clean 1 number 3", CodeTable::C, 2, 3, 0, 0, 0, {"C1/133", " 3", " 0h :  0m", "E303"}},
      {"drive variant 2 number 1", CodeTable::A, 1, 1, 0, 0, 0, {"F1/31", " 1", " 0h :  0m", "E601"}},
      {"drive number 100", CodeTable::F, 1, 100, 0, 0, 0, {"-", " 100", " 0h :  0m", ""}},
      {"drive number 255", CodeTable::F, 1, 255, 0, 0, 0, {"-", " 255", " 0h :  0m", ""}},
      {"second drive 8", CodeTable::F, 7, 8, 0, 0, 0, {"M12.8", " 8", " 0h :  0m", "E208"}},
      {"lift 2 number 22", CodeTable::H, 5, 22, 0, 0, 0, {"H2/132", " 22", " 0h :  0m", "E422"}},
      {"accessory 49", CodeTable::Z, 6, 49, 0, 0, 0, {"-", " 49", " 0h :  0m", "E549"}},
      {"accessory 50: no record fills its text", CodeTable::Z, 6, 50, 0, 0, 0, {"-", " 50", " 0h :  0m", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::array<uint8_t, 25> b{};
    b[0] = 4;  // entry 0 is the newest
    // With offset 4 these four bytes land in row 1, so one row is enough to judge the case. In
    // "head 12" the hour bytes 0x02 and 0x01 give 0x0102 = 258.
    b[1] = c.minutes, b[2] = c.hoursLow, b[3] = c.hoursHigh, b[4] = c.number;
    ArchiveGrid g(7, 5);
    ASSERT_TRUE(decodeClassic(module(c.codes, c.grid), b.data(), g, message));
    EXPECT_EQ(row(g, 1), c.cells);
  }
}

TEST_F(Decoders, ClassicNumberZeroEmptiesItsRowAndTheOfflineNumbersCountOn) {
  ArchiveGrid g(7, 5);
  fillAll(g, QStringLiteral("x"));
  std::array<uint8_t, 25> b{};
  // The number alone decides whether an entry is empty: 5 minutes and 0x0706 hours are set, yet
  // the whole row must be cleared, including the old "x".
  b[0] = 4, b[1] = 5, b[2] = 6, b[3] = 7;  // newest entry: time set, number 0
  decodeClassic(module(CodeTable::K1, 0), b.data(), g, message);
  EXPECT_EQ(row(g, 1), (std::vector<QString>{"", "", "", ""}));

  // With a counter passed in, the numbers come from it and not from the block, whose numbers are
  // all 0. It goes up by one per row from the top, and the caller keeps it between calls: 0
  // becomes 6, so the second decode starts at 7.
  int sim = 0;
  decodeClassic(module(CodeTable::K1, 0), b.data(), g, message, &sim);
  EXPECT_EQ(column(g, 2), numbers({1, 2, 3, 4, 5, 6}));
  decodeClassic(module(CodeTable::K1, 0), b.data(), g, message, &sim);
  EXPECT_EQ(column(g, 2), numbers({7, 8, 9, 10, 11, 12}));
}

TEST_F(Decoders, HeadArchiveCellsByFamilyAndKind) {
  constexpr engine::Family kHybridModule = engine::Family::HybridModule;
  constexpr engine::Family kStm32Head = engine::Family::Stm32Head;
  struct Case {
    const char* what;
    // The context is family, line, the Q31TU flag and the drive variant; values left out take
    // their defaults. The same kind and number can lead to other texts: drive number 7 gives E607
    // with variant 3 and E207 with variant 0.
    HeadContext ctx;
    int kind, n, s;
    // columns 1..6 after the decode; "x" is a cell that kept its text
    std::vector<QString> cells;
  } cases[] = {
      {"family 4, 111", {kHybridModule}, 0, 111, 45, {"M2.2", " 111", "E3099", " 1h :  2m", " 45s", "E3199"}},
      {"family 4, 105", {kHybridModule}, 0, 105, 0, {"M2.2", " 105", "", " 1h :  2m", " 0s", ""}},
      {"family 4, kind 13", {kHybridModule}, 13, 60, 0, {"M2.7", " 60", "E860", " 1h :  2m", " 0s", "E910"}},
      {"family 4, unknown kind", {kHybridModule}, 9, 5, 3, {"x", " 5", "x", " 1h :  2m", " 3s", "x"}},
      {"family 5 line 1, head 5", {kStm32Head, 1}, 1, 5, 0, {"M2.1", " 5", "K1/ 105", " 1h :  2m", "", "E3305"}},
      {"family 5 line 1, head 105", {kStm32Head, 1}, 1, 105, 0, {"M2.1", " 105", "K1/ 105", " 1h :  2m", "", "E3305"}},
      {"family 5 line 1, head 251", {kStm32Head, 1}, 1, 251, 0, {"M2.1", " 251", "", " 1h :  2m", "", ""}},
      {"family 5 line 3, head 230", {kStm32Head, 3}, 1, 230, 9, {"M2.1", " 230", "S/ 230", " 1h :  2m", "BS: 9s", ""}},
      {"family 5 line 3, head 199", {kStm32Head, 3}, 1, 199, 9, {"M2.1", " 199", "E3099", " 1h :  2m", "BS: 9s", "E3199"}},
      {"family 5 line 2 Q31TU, head 45", {kStm32Head, 2, true}, 1, 45, 0,
       {"M2.1", " 45", "E5645", " 1h :  2m", "BS: 0s", "E5695"}},
      {"family 5 line 2, kind 2", {kStm32Head, 2}, 2, 60, 45, {"M2.7", " 60", "SM/ 60", " 1h :  2m", "T-DXR: 45°C", "E910"}},
      {"family 5 line 1, drive variant 3", {kStm32Head, 1, false, 3}, 3, 7, 0,
       {"M2.2-1", " 7", "F1/ 7", " 1h :  2m", "", "E607"}},
      {"family 5 line 1, drive variant 0", {kStm32Head, 1, false, 0}, 3, 7, 0,
       {"M2.2-1", " 7", "F1/ 7", " 1h :  2m", "", "E207"}},
      {"family 5 line 3, kind 3, 200", {kStm32Head, 3}, 3, 200, 0, {"M2.16", " 200", "", " 1h :  2m", "T-DXR: 0°C", ""}},
      {"family 5 line 1, kind 12, 120", {kStm32Head, 1}, 12, 120, 0, {"M2.6", " 120", "L1/ 120", " 1h :  2m", "", ""}},
      {"family 5 line 2, unknown kind", {kStm32Head, 2}, 30, 5, 1, {"x", " 5", "x", " 1h :  2m", "T-DXR: 1°C", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveGrid g(16, 7);
    fillAll(g, QStringLiteral("x"));
    // The 2 is the minutes and the two 1s are the hour and the row, which is why each case expects
    // " 1h :  2m" in row 1.
    decodeHeadEntry(c.ctx, c.kind, c.n, c.s, 2, 1, 1, g, message);
    EXPECT_EQ(row(g, 1), c.cells);
  }
}

TEST_F(Decoders, HeadArchiveRowsInStoredOrderAndEmptyEntries) {
  std::array<uint8_t, 90> b{};
  // Fifteen entries of six bytes, the kind first and the number second. Entry 3 gets number 0, the
  // others k + 1, so a row that shows its own index proves the stored order; no write offset is
  // involved here.
  for (int k = 0; k < 15; ++k) b[size_t(6 * k)] = 0, b[size_t(6 * k + 1)] = uint8_t(k == 3 ? 0 : k + 1);
  b[6 * 3 + 4] = 0x10;  // an empty entry with its time set
  ArchiveGrid g(16, 7);
  fillAll(g, QStringLiteral("x"));
  decodeHead(HeadContext{engine::Family::HybridModule}, b.data(), g, message);
  EXPECT_EQ(g.text(1, 2), QStringLiteral(" 1"));
  EXPECT_EQ(g.text(15, 2), QStringLiteral(" 15"));
  EXPECT_EQ(row(g, 4), (std::vector<QString>(6, QString())));
  EXPECT_EQ(g.text(5, 2), QStringLiteral(" 5"));

  // Offline, family 5 line 2: kinds run 1, 3, ... past 149 errors.
  HeadContext c{engine::Family::Stm32Head, 2};
  c.offline = true;
  // Starting at 148 puts the wrap into the first rows: row 1 shows 149, row 2 is the empty one and
  // row 3 starts again at 1. The block's own numbers and kinds play no part.
  int sim = 148, kind = 0;
  decodeHead(c, b.data(), g, message, &sim, &kind);
  EXPECT_EQ(g.text(1, 2), QStringLiteral(" 149"));
  EXPECT_EQ(g.text(1, 1), QStringLiteral("M2.1"));
  EXPECT_EQ(g.text(2, 2), QString()) << "the 150th entry is empty";
  EXPECT_EQ(g.text(3, 2), QStringLiteral(" 1"));
  EXPECT_EQ(g.text(3, 1), QStringLiteral("M2.42"));
}

// The highest time comes first: 5, 6, 2 and 3 hours belong to numbers 1 to 4, so the rows read 2
// (6 h), 1 (5 h), 4 (3 h), 3 (2 h). With equal times the later slot goes first, and empty slots
// end up as cleared rows at the bottom.
TEST_F(Decoders, HybridOrderByTimeStamps) {
  struct Case {
    const char* what;
    std::array<int, 4> numbers;
    std::array<int, 4> hours;
    std::vector<QString> rows1to4;  // column 2, row 1 first
  } cases[] = {
      {"5, 6, 2, 3 h", {1, 2, 3, 4}, {5, 6, 2, 3}, numbers({2, 1, 4, 3})},
      {"rising", {1, 2, 3, 4}, {1, 2, 3, 4}, numbers({4, 3, 2, 1})},
      {"equal", {1, 2, 3, 4}, {7, 7, 7, 7}, numbers({4, 3, 2, 1})},
      {"two filled", {1, 2, 0, 0}, {3, 4, 0, 0}, {" 2", " 1", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::array<uint8_t, 24> b{};
    // The numbers sit in bytes 0, 2, 4 and 6. From byte 8 on follow four stamps of four bytes,
    // with the low hour byte third, so slot j has it at 10 + 4j.
    for (int j = 0; j < 4; ++j) b[size_t(2 * j)] = uint8_t(c.numbers[size_t(j)]), b[size_t(10 + 4 * j)] = uint8_t(c.hours[size_t(j)]);
    ArchiveGrid g(5, 5);
    fillAll(g, QStringLiteral("x"));
    decodeHybrid(b.data(), g);
    EXPECT_EQ(column(g, 2), c.rows1to4);
  }
}

TEST_F(Decoders, HybridCells) {
  struct Case {
    // Code and text records run on from the number: 1 gives E1000 and E1100, 59 gives E1058 and
    // E1158. From 60 on the first three cells are cleared and the text is E1159. The seconds byte
    // is not shown as it stands: 119 must come out as 59s.
    int number, secondsByte, minutes, hours;
    std::vector<QString> cells;
  } cases[] = {
      {1, 119, 0, 5, {"E1000", " 1", " 5h :  0m  59s", "E1100"}},
      {59, 0, 1, 0, {"E1058", " 59", " 0h :  1m  0s", "E1158"}},
      {60, 10, 1, 1, {"", "", "", "E1159"}},
      {255, 10, 1, 1, {"", "", "", "E1159"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    std::array<uint8_t, 24> b{};
    // Slot 0 alone is filled; its time is above the zeros of the other three, so it sorts into row
    // 1.
    b[0] = uint8_t(c.number);
    b[8] = uint8_t(c.secondsByte), b[9] = uint8_t(c.minutes), b[10] = uint8_t(c.hours);
    ArchiveGrid g(5, 5);
    fillAll(g, QStringLiteral("x"));
    decodeHybrid(b.data(), g);
    EXPECT_EQ(row(g, 1), c.cells);
  }
  ArchiveGrid g(5, 5);
  int sim = 0;
  // An all-zero block would give empty rows; the numbers and the 10h 20m 30s come from the
  // simulation, which counts on from 4 to 5 in the second call.
  std::array<uint8_t, 24> none{};
  decodeHybrid(none.data(), g, &sim);
  EXPECT_EQ(column(g, 2), numbers({1, 2, 3, 4}));
  EXPECT_EQ(g.text(1, 3), QStringLiteral(" 10h :  20m  30s"));
  decodeHybrid(none.data(), g, &sim);
  EXPECT_EQ(column(g, 2), numbers({5, 6, 7, 8}));
}

TEST_F(Decoders, CompactSerialOrderInvalidSlotAndCells) {
  struct Case {
    uint8_t slot;
    std::vector<QString> rows;
  } cases[] = {{2, numbers({2, 1, 6, 5, 4, 3})}, {0, numbers({6, 5, 4, 3, 2, 1})}, {5, numbers({5, 4, 3, 2, 1, 6})}};
  // The slot byte names the newest entry, counted from 1, and the rows run backwards from it: slot
  // 2 gives 2, 1, then 6, 5, 4, 3. The sixth entry is written as 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.slot));
    std::array<uint8_t, 31> b{};
    b[0] = c.slot;
    // Entries have five bytes after the slot byte, so entry e starts at 5e - 4: entry 1 at byte 1,
    // entry 6 at byte 26.
    for (int e = 1; e <= 6; ++e) b[size_t(5 * e - 4)] = uint8_t(e);
    ArchiveGrid g(7, 5);
    ASSERT_TRUE(decodeCompact({}, b.data(), g, message));
    EXPECT_EQ(column(g, 1), c.rows);
  }
  std::array<uint8_t, 31> b{};
  // There are six entries, but the sixth is slot 0, so 6 is the first invalid value. The decode
  // marks the text cell of row 1 and leaves the rest of the grid alone.
  b[0] = 6;
  ArchiveGrid g(7, 5);
  fillAll(g, QStringLiteral("x"));
  EXPECT_FALSE(decodeCompact({}, b.data(), g, message));
  EXPECT_EQ(g.text(1, 4), QStringLiteral("M12.7"));
  EXPECT_EQ(g.at(1, 4).back, kRed);
  EXPECT_EQ(row(g, 2), (std::vector<QString>(4, QStringLiteral("x"))));
  EXPECT_EQ(g.text(1, 1), QStringLiteral("x"));
  // A valid read paints the mark white again.
  b[0] = 1, b[1] = 7, b[2] = 9, b[3] = 5, b[4] = 0xE8, b[5] = 0x03;
  ASSERT_TRUE(decodeCompact({}, b.data(), g, message));
  EXPECT_EQ(g.at(1, 4).back, kWhite);
  EXPECT_EQ(row(g, 1), (std::vector<QString>{" 7", "E1407", " 1000h :  5m : 9s", "E1507"}));

  struct Text {
    CompactWindow window;
    int type, number;
    QString code, text;
  } texts[] = {{CompactWindow::Mervo, 30, 7, "E1407", "E1507"},  {CompactWindow::Mervo, 34, 7, "E1407", "E1507"},
               {CompactWindow::Mervo, 35, 7, "E2007", "E2107"},  {CompactWindow::Stm32Kompakt, 40, 7, "E5607", "E5657"},
               {CompactWindow::Mervo, 35, 100, "", ""},          {CompactWindow::Mervo, 36, 7, "x", "x"}};
  // The type selects the record range: number 7 is E1407 for types 30 and 34 and E2007 for 35.
  // Number 100 clears both cells, while type 36 has no texts and leaves them untouched. The slot
  // and time bytes are still those set above.
  for (const Text& t : texts) {
    SCOPED_TRACE(t.type);
    ArchiveGrid h(7, 5);
    fillAll(h, QStringLiteral("x"));
    b[1] = uint8_t(t.number);
    decodeCompact({t.window, false, t.type}, b.data(), h, message);
    EXPECT_EQ(h.text(1, 2), t.code);
    EXPECT_EQ(h.text(1, 4), t.text);
  }
}

TEST_F(Decoders, CompactOverCanShowsSixteenEntriesInOrder) {
  std::array<uint8_t, 81> b{};
  // Slot 1 would put entry 6 into row 2 on the serial line; over CAN the byte does not change the
  // order. The block is 1 + 16 * 5 = 81 bytes, so the last entry's hours are bytes 79 and 80.
  b[0] = 1;
  for (int e = 1; e <= 16; ++e) b[size_t(5 * e - 4)] = uint8_t(e);
  b[79] = 0x34, b[80] = 0x12;
  ArchiveGrid g(17, 5);
  ASSERT_TRUE(decodeCompact({CompactWindow::Mervo, true, 30}, b.data(), g, message));
  EXPECT_EQ(column(g, 1), numbers({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(g.text(16, 3), QStringLiteral(" 4660h :  0m : 0s"));
}

TEST_F(Decoders, AnyBlockDecodesInsideTheTables) {
  // Every byte value in every position of every format: no read outside a
  // table (the sanitizer run watches), cells only in the grid, and every
  // text a cell shows is one the tables hold (the fixture's "E<record>",
  // "H<n>" and "M<g>.<n>"), a code of the code tables, or a number, time or
  // temperature made from the block; anything else came from outside a table.
  const QRegularExpression fromTables(QStringLiteral(
      "^(|x|-|E([1-9]\\d\\d|[1-5]\\d\\d\\d)|H1[0-6]|M\\d+\\.\\d+.*|[A-Z][A-Z0-9]*/.*|"
      "[ 0-9hms:.]*|BS: ?[ 0-9]*s|T-DXR: \\d+°C)$"));
  // Unexpected texts are collected in a set and reported once at the end, as the loops below would
  // otherwise repeat the same failure many times.
  std::set<QString> outside;
  auto check = [&](const ArchiveGrid& g) {
    // Row 0 and column 0 are included here, unlike in fillAll, so an unexpected text written there
    // is found as well.
    for (int r = 0; r < g.rows(); ++r)
      for (int c = 0; c < g.columns(); ++c)
        if (!fromTables.match(g.text(r, c)).hasMatch()) outside.insert(g.text(r, c));
  };
  for (int v = 0; v < 256; ++v) {
    std::array<uint8_t, 90> b;
    b.fill(uint8_t(v));
    // Every byte its own value too: the entries then differ from each other.
    std::array<uint8_t, 90> mixed;
    // 37 is odd, so its multiples stay different modulo 256 over the 90 positions. As v runs
    // through 0 to 255, each position also takes each byte value.
    for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = uint8_t(v + i * 37);
    for (const auto* block : {b.data(), mixed.data()}) {
      for (const ClassicModule& m : classicModules()) {
        // 17 by 7 fits the largest result of all formats: sixteen compact rows and six head
        // columns, plus row 0 and column 0. The 90 bytes likewise cover the longest block, fifteen
        // head entries of six bytes.
        ArchiveGrid g(17, 7);
        fillAll(g, QStringLiteral("x"));
        decodeClassic(m, block, g, message);
        check(g);
      }
      for (int sub = 0; sub <= 4; ++sub)
        for (bool q : {false, true}) {
          ArchiveGrid g(17, 7);
          fillAll(g, QStringLiteral("x"));
          const engine::Family family = sub == 0 ? engine::Family::HybridModule : engine::Family::Stm32Head;
          // sub 0 stands for the hybrid family, 1 to 4 for the lines of the other one, and v & 7
          // runs the drive variant through 0 to 7, beyond the values the cell table uses.
          decodeHead(HeadContext{family, sub, q, v & 7}, block, g, message);
          check(g);
        }
      {
        ArchiveGrid g(17, 7);
        fillAll(g, QStringLiteral("x"));
        decodeHybrid(block, g);
        check(g);
      }
      for (bool can : {false, true})
        for (int type : {30, 35, 40, 99}) {
          ArchiveGrid g(17, 7);
          fillAll(g, QStringLiteral("x"));
          decodeCompact({CompactWindow::Stm32Kompakt, can, type}, block, g, message);
          check(g);
        }
    }
  }
  std::string shown;
  // The brackets make texts of blanks visible in the failure message.
  for (const QString& t : outside) shown += "[" + t.toStdString() + "] ";
  EXPECT_TRUE(outside.empty()) << shown;
}
