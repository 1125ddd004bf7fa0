/*
 * Turns raw error archive blocks into rows of an ArchiveGrid, with one decoder for each block
 * layout: classic, head, hybrid and compact. A decoder works out the order of the entries where
 * the block is a ring, then writes number, time, code and message text from row 1 and column 1 on.
 * An entry with number 0 clears its row. Where a simulation counter is passed and used, it
 * replaces the stored numbers and is advanced in place, so the next call counts on from there.
 */
#include "diagnosis/archive_decoders.h"

#include "lists/name_tables.h"
#include "machines/machine_types.h"

#include <algorithm>

namespace diagnosis {

namespace {

// The leading blank is part of the cell text: hoursMinutes(12, 5) gives " 12h :  5m", with two
// blanks before the 5.
QString blankNumber(int n) { return QStringLiteral(" ") + QString::number(n); }

QString errorText(int list, int index) { return lists::errorText(list, index); }

}  // namespace

// A negative size counts as 0 for the storage, and at() then treats any position as outside.
ArchiveGrid::ArchiveGrid(int rows, int columns)
    : rows_(rows), columns_(columns), cells_(size_t(std::max(0, rows) * std::max(0, columns))) {}

// A position outside the grid yields a spare cell, emptied at each such call, so decoders can
// write past a small grid without harm and the text is simply lost. Don't hold on to that
// reference: the next outside access resets the same cell.
Cell& ArchiveGrid::at(int row, int column) {
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_) {
    outside_ = Cell{};
    return outside_;
  }
  return cells_[size_t(row * columns_ + column)];
}

const Cell& ArchiveGrid::at(int row, int column) const { return const_cast<ArchiveGrid*>(this)->at(row, column); }

// Both ends of the ranges are included, and a range whose first index is above its last clears
// nothing. Without `white` the background stays as it was.
void ArchiveGrid::clear(int firstRow, int lastRow, int firstColumn, int lastColumn, bool white) {
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = firstColumn; c <= lastColumn; ++c) {
      Cell& cell = at(r, c);
      cell.text.clear();
      if (white) cell.back = kWhite;
    }
}

QString hoursMinutes(int hours, int minutes) {
  return blankNumber(hours) + QStringLiteral("h : ") + blankNumber(minutes) + QStringLiteral("m");
}

// ---- classic ---------------------------------------------------------------------

namespace {

// Both bounds are included, so a single number has `from` equal to `to`.
struct CodeRange {
  int from, to;
  const char* code;
};

// The ranges are not sorted by number, and the first match wins, so a new range must not overlap
// an earlier one. The code "t" is no real code but a marker that decodeClassic replaces with a
// text of the loaded language.
const std::vector<CodeRange>& codeRanges(CodeTable t) {
  static const std::vector<CodeRange> k1{{1, 2, "111"},  {3, 4, "112"},   {5, 5, "161"},   {6, 6, "113-115"},
                                         {10, 10, "021"}, {11, 11, "022"}, {12, 12, "t"},   {20, 20, "t"},
                                         {50, 50, "t"},   {13, 13, "122"}, {21, 21, "121"}, {30, 30, "101"},
                                         {51, 51, "171"}, {52, 52, "172"}, {53, 53, "173"}, {54, 54, "174"},
                                         {60, 60, "163"}};
  static const std::vector<CodeRange> f{
      {1, 1, "131"},   {12, 12, "131"}, {2, 2, "121"},   {21, 21, "121"}, {3, 3, "t"},     {8, 9, "t"},
      {4, 4, "162"},   {5, 5, "031"},   {6, 6, "101"},   {7, 7, "001"},   {30, 30, "001"}, {37, 37, "001"},
      {39, 39, "001"}, {10, 11, "141"}, {24, 24, "141"}, {13, 18, "022"}, {19, 20, "102"}, {32, 32, "102"},
      {22, 22, "122"}, {23, 23, "012"}, {25, 29, "151"}, {31, 31, "024"}, {33, 34, "011"}, {35, 36, "023"},
      {38, 38, "161"}};
  static const std::vector<CodeRange> a{
      {1, 1, "31"},    {2, 2, "101"},   {3, 3, "141"},   {4, 4, "121"},   {5, 5, "102"},   {6, 6, "21"},
      {7, 7, "142"},   {8, 8, "22"},    {9, 9, "32"},    {10, 10, "143"}, {11, 11, "11"},  {12, 12, "33"},
      {13, 13, "t"},   {38, 38, "t"},   {14, 14, "23"},  {15, 15, "161"}, {16, 16, "144"}, {17, 17, "24"},
      {18, 18, "34"},  {19, 19, "25"},  {20, 20, "131"}, {21, 21, "145"}, {22, 22, "35"},  {23, 23, "36"},
      {25, 25, "1"},   {29, 29, "37"},  {30, 30, "151"}, {31, 31, "38"},  {32, 32, "162"}, {33, 33, "39"},
      {35, 35, "2"},   {36, 36, "146"}, {37, 37, "26"}};
  static const std::vector<CodeRange> c{{1, 1, "131"}, {2, 2, "132"}, {3, 3, "133"}, {4, 4, "134"},
                                        {5, 5, "135"}, {6, 7, "121"}, {8, 8, "t"},   {9, 9, "101"},
                                        {10, 11, "001"}};
  static const std::vector<CodeRange> h{{1, 1, "131"},   {2, 2, "121"},   {23, 23, "121"}, {3, 3, "t"},
                                        {4, 4, "031"},   {5, 5, "101"},   {6, 6, "001"},   {19, 19, "001"},
                                        {21, 21, "001"}, {24, 24, "001"}, {7, 7, "142"},   {8, 8, "141"},
                                        {9, 9, "143"},   {10, 12, "022"}, {13, 13, "122"}, {14, 16, "152"},
                                        {17, 18, "151"}, {20, 20, "011"}, {22, 22, "132"}};
  static const std::vector<CodeRange> z{{1, 1, "121"},  {15, 15, "121"}, {2, 2, "t"},     {3, 3, "031"},
                                        {4, 4, "101"},  {5, 5, "001"},   {12, 12, "001"}, {14, 14, "001"},
                                        {16, 16, "001"}, {6, 6, "122"},  {7, 11, "151"},  {13, 13, "011"}};
  switch (t) {
    case CodeTable::K1: return k1;
    case CodeTable::F: return f;
    case CodeTable::A: return a;
    case CodeTable::C: return c;
    case CodeTable::H: return h;
    case CodeTable::Z: break;
  }
  return z;
}

}  // namespace

// In table F the number 15 falls into 13 to 18 and gives "022". A number in no range gives "-",
// which decodeClassic shows without the module prefix.
QString classicCode(CodeTable table, int number) {
  for (const CodeRange& r : codeRanges(table))
    if (number >= r.from && number <= r.to) return QString::fromLatin1(r.code);
  return QStringLiteral("-");
}

// The text list for the head CPU is packed: the index is the 1-based position in this array, so
// number 10 gives 7 and number 60 gives 22. The order of the array must therefore follow the list.
// Numbers 40 to 42 have a text here although table K1 holds no code for them.
int headCpuTextIndex(int number) {
  static const int numbers[] = {1, 2, 3, 4, 5, 6, 10, 11, 12, 13, 20, 21, 30, 40, 41, 42, 50, 51, 52, 53, 54, 60};
  for (int i = 0; i < int(std::size(numbers)); ++i)
    if (numbers[i] == number) return i + 1;
  return -1;
}

// The two rows with prefix "F1/" differ in their fourth number, their code table (F or A) and
// their text list (4 or 6). Only the first row looks its texts up through headCpuTextIndex.
const std::vector<ClassicModule>& classicModules() {
  static const std::vector<ClassicModule> modules{
      {0, 597, 1, 1, "  ", "", "K1/", CodeTable::K1, 0, true},
      {1, 647, 2, 2, "  ", "", "F1/", CodeTable::F, 4, false},
      {1, 647, 2, 9, "  ", "", "F1/", CodeTable::A, 6, false},
      {7, 947, 2, 2, "  /-2", "/-2", "F2/", CodeTable::F, 4, false},
      {2, 697, 3, 3, "  /-1  ", "/-1", "C1/", CodeTable::C, 10, false},
      {3, 747, 3, 3, "  /-2  ", "/-2", "C2/", CodeTable::C, 10, false},
      {4, 797, 4, 4, "  /-1  ", "/-1", "H1/", CodeTable::H, 12, false},
      {5, 847, 4, 4, "  /-2  ", "/-2", "H2/", CodeTable::H, 12, false},
      {6, 897, 5, 5, "  ", "", "Z1/", CodeTable::Z, 14, false},
  };
  return modules;
}

std::vector<int> classicOrder(int w) {
  std::vector<int> order;
  // The six entries form a ring and `w` is a byte offset in steps of 4. The order starts at the
  // entry before it and runs backwards: w = 8 gives 1, 0, 5, 4, 3, 2, and w = 0 gives 5, 4, 3, 2,
  // 1, 0. Adding 6 keeps the value from going negative at w = 0.
  int k = (w / 4 - 1 + 6) % 6;
  for (int i = 0; i < 6; ++i, k = (k + 5) % 6) order.push_back(k);
  return order;
}

// The block is 25 bytes: the ring position, then six entries of 4 bytes. Simulation replaces only
// the entry numbers; position and times still come from the block, so it must be readable and
// valid even then.
bool decodeClassic(const ClassicModule& m, const uint8_t* block, ArchiveGrid& grid, const MessageText& text,
                   int* simCount) {
  const int w = block[0];
  // Only 0, 4, 8, 12, 16 and 20 are possible positions. With another value the order is unknown,
  // so one red cell reports it and the other rows keep what they showed.
  if (w > 20 || w % 4 != 0) {
    Cell& mark = grid.at(1, 4);
    mark.back = kRed;
    mark.text = errorText(14, 50);
    return false;
  }
  const std::vector<int> order = classicOrder(w);
  for (int row = 1; row <= 6; ++row) {
    const int k = order[size_t(row - 1)];
    const uint8_t* e = block + 1 + 4 * k;  // minutes, hours low, hours high, number
    const int n = simCount ? ++*simCount : e[3];
    if (n == 0) {
      grid.clear(row, row, 1, 4);
      continue;
    }
    grid.set(row, 3, hoursMinutes(e[1] | (e[2] << 8), e[0]));
    grid.set(row, 2, blankNumber(n));
    const QString code = classicCode(m.codes, n);
    if (code == QLatin1String("-")) grid.set(row, 1, code);
    else if (code == QLatin1String("t")) grid.set(row, 1, text(12, 8));
    else grid.set(row, 1, QString::fromLatin1(m.prefix) + code);
    QString message;
    // Other modules index their list directly by number, and only below 100. A number without a
    // text leaves the message empty, which also wipes the one from an earlier read.
    if (m.headCpu) {
      const int index = headCpuTextIndex(n);
      if (index >= 0) message = errorText(m.textList, index);
    } else if (n < 100) {
      message = errorText(m.textList, n);
    }
    grid.set(row, 4, message);
  }
  return true;
}

// ---- head archive ---------------------------------------------------------------

namespace {

struct Name {
  int number;  // 0: unchanged
  const char* suffix;
};

// A kind has a meaning only together with family and sub-family: kind 4 is name 2 with "-2" in
// sub-family 1 but name 17 in sub-families 2 and 3. The hybrid family ignores the sub-family, and
// there kind 0 is a real module.
Name headModuleName(const HeadContext& c, int kind) {
  if (c.family == engine::Family::HybridModule) {
    switch (kind) {
      case 0: return {2, ""};
      case 1: return {10, ""};
      case 3: return {14, ""};
      case 5: return {15, ""};
      case 13: return {7, ""};
      default: return {0, ""};
    }
  }
  switch (c.subFamily) {
    case 1:
      switch (kind) {
        case 1: return {1, ""};
        case 2: return {7, ""};
        case 3: return {2, "-1"};
        case 4: return {2, "-2"};
        case 5: return {3, "-1"};
        case 6: return {3, "-2"};
        case 7: return {4, "-1"};
        case 8: return {4, "-2"};
        case 10: return {5, ""};
        case 11: return {8, ""};
        case 12: return {6, ""};
        default: return {0, ""};
      }
    case 2:
      switch (kind) {
        case 1: return {1, ""};
        case 2: return {7, ""};
        case 3: return {42, ""};
        case 4: return {17, ""};
        case 5: return {18, ""};
        case 6: return {4, "-2"};
        case 7: return {6, ""};
        default: return {0, ""};
      }
    case 3:
      switch (kind) {
        case 1: return {1, ""};
        case 2: return {7, ""};
        case 3: return {16, ""};
        case 4: return {17, ""};
        case 5: return {18, ""};
        default: return {0, ""};
      }
    default: return {0, ""};
  }
}

// Family 4: code and text list of a kind (-1: unchanged).
std::pair<int, int> hybridModuleLists(int kind) {
  // The first list fills column 3 and the second column 6, both read at the same index.
  switch (kind) {
    case 0: return {2, 3};
    case 1: return {30, 31};
    case 3: return {32, 33};
    case 5: return {34, 35};
    case 13: return {16, 17};
    default: return {-1, -1};
  }
}

// Family 5: the code cell; false when it stays unchanged.
bool stm32Code(const HeadContext& c, int kind, int n, QString& code) {
  // It returns true so that a branch can set the code and report the change in one statement.
  const auto prefixed = [&](const char* prefix, int number) {
    code = QString::fromLatin1(prefix) + blankNumber(number);
    return true;
  };
  switch (c.subFamily) {
    case 1: {
      static const std::pair<int, const char*> prefixes[] = {{3, "F1/"}, {4, "F2/"}, {5, "C1/"},  {6, "C2/"},
                                                              {7, "H1/"}, {8, "H2/"}, {10, "Z1/"}, {11, "S1/"},
                                                              {12, "L1/"}};
      // decodeHeadEntry takes 100 off a kind 1 number above 99 when online. Number 105 thus
      // arrives as 5 and is shown as "K1/ 105" again.
      if (kind == 1) return prefixed("K1/", n + 100);
      for (const auto& p : prefixes)
        if (p.first == kind) return prefixed(p.second, n);
      return false;
    }
    case 2: {
      static const std::pair<int, const char*> prefixes[] = {{2, "SM/"}, {3, "F/"}, {4, "C/"},
                                                              {5, "H/"},  {6, "X/"}, {7, "L/"}};
      if (kind == 1) {
        // The number is already reduced here when online: 105 arrives as 5 and takes its code from
        // list 2, while 205 arrives as 105 and becomes "S/ 205".
        if (c.q31tu) code = errorText(50, n);
        else if (n <= 99) code = errorText(2, n);
        else return prefixed("S/", n + 100);
        return true;
      }
      for (const auto& p : prefixes)
        if (p.first == kind) return prefixed(p.second, n);
      return false;
    }
    case 3:
      switch (kind) {
        case 1:
          if (n <= 99) code = errorText(2, n);
          else return prefixed("S/", n + 100);
          return true;
        case 2: code = errorText(16, n); return true;
        case 3: code = errorText(36, n); return true;
        case 4: code = errorText(40, n); return true;
        case 5: code = errorText(42, n); return true;
        default: return false;
      }
    default: return false;
  }
}

// Family 5: the text list of a kind (-1: unchanged).
int stm32TextList(const HeadContext& c, int kind) {
  // Sub-family 1 shares lists 4, 6, 10, 12 and 14 with classicModules, so a change to one of them
  // shows in both archives. Its kinds 3 and 4 read list 6 instead of 4 for drive variant 3.
  switch (c.subFamily) {
    case 1:
      switch (kind) {
        case 1: return 49;
        case 2: return 16;
        case 3: case 4: return c.driveVariant == 3 ? 6 : 4;
        case 5: case 6: return 10;
        case 7: case 8: return 12;
        case 10: return 14;
        case 11: return 18;
        case 12: return 44;
        default: return -1;
      }
    case 2:
      switch (kind) {
        case 1: return c.q31tu ? 51 : 3;
        case 2: return 17;
        case 3: return 39;
        case 4: return 41;
        case 5: return 43;
        case 6: return 12;
        case 7: return 45;
        default: return -1;
      }
    case 3:
      switch (kind) {
        case 1: return 3;
        case 2: return 17;
        case 3: return 37;
        case 4: return 41;
        case 5: return 43;
        default: return -1;
      }
    default: return -1;
  }
}

}  // namespace

// Columns 1 to 6 take name, number, code, time, extra value and text. A kind without a name, code
// or list leaves that cell as it is, so on a reused grid the earlier content stays there.
void decodeHeadEntry(const HeadContext& c, int kind, int n, int s, int minutes, int hours, int row, ArchiveGrid& grid,
                     const MessageText& text) {
  if (n == 0) {
    grid.clear(row, row, 1, 6);
    return;
  }
  const Name name = headModuleName(c, kind);
  if (name.number) grid.set(row, 1, text(2, name.number) + QString::fromLatin1(name.suffix));
  if (c.family == engine::Family::HybridModule) {
    grid.set(row, 5, blankNumber(s) + QStringLiteral("s"));
  } else if (c.subFamily == 1) {
    grid.set(row, 5, QString());
  } else if (c.subFamily == 2 || c.subFamily == 3) {
    // The same byte `s` has two meanings: seconds for kind 1, degrees Celsius for the other kinds.
    grid.set(row, 5, kind == 1 ? QStringLiteral("BS:") + blankNumber(s) + QStringLiteral("s")
                               : QStringLiteral("T-DXR:") + blankNumber(s) + QStringLiteral("°C"));
  }
  grid.set(row, 4, hoursMinutes(hours, minutes));
  grid.set(row, 2, blankNumber(n));

  if (c.family == engine::Family::HybridModule) {
    // Number 111 borrows index 99 of both lists, while column 2 still shows 111. Other numbers
    // from 100 up have neither code nor text.
    const int m = n == 111 ? 99 : n;
    if (m >= 100) {
      grid.set(row, 3, QString());
      grid.set(row, 6, QString());
      return;
    }
    const auto [codes, texts] = hybridModuleLists(kind);
    if (codes < 0) return;
    grid.set(row, 3, errorText(codes, m));
    grid.set(row, 6, errorText(texts, m));
    return;
  }

  // An online kind 1 number of 250 becomes 150 and is still looked up; 251 becomes 151 and gets
  // blank cells. Other kinds, and offline numbers, are used unreduced.
  const int m = (kind == 1 && n > 99 && !c.offline) ? n - 100 : n;
  if (m > 150) {
    // Past the end of every code and text list.
    grid.set(row, 3, QString());
    grid.set(row, 6, QString());
    return;
  }
  QString code;
  if (stm32Code(c, kind, m, code)) grid.set(row, 3, code);
  // From 100 on only some lists have texts. In sub-family 1, kind 5 with number 120 shows the code
  // "C1/ 120" but an empty text.
  const bool hasText = m < 100 || kind == 1 || c.subFamily == 3 || (c.subFamily == 2 && kind >= 3 && kind <= 5);
  if (!hasText) {
    grid.set(row, 6, QString());
    return;
  }
  const int list = stm32TextList(c, kind);
  if (list >= 0) grid.set(row, 6, errorText(list, m));
}

// The block is 90 bytes: 15 entries of kind, number, extra value, minutes, hours low and hours
// high. They go to rows 1 to 15 as stored, without sorting. The counter has an effect only when
// the context is offline; times still come from the block.
void decodeHead(const HeadContext& c, const uint8_t* block, ArchiveGrid& grid, const MessageText& text, int* simCount,
                int* simKind) {
  const bool simulated = c.offline && simCount;
  for (int k = 0; k < 15; ++k) {
    const uint8_t* e = block + 6 * k;
    int kind = e[0], n = e[1], s = e[2];
    if (simulated) {
      s = 0;
      if (c.family == engine::Family::HybridModule) {
        kind = 0;
        n = ++*simCount;
      } else {
        // The highest kind number of the sub-family; a simulated kind beyond it starts again at 1.
        const int range = c.subFamily == 1 ? 12 : c.subFamily == 2 ? 7 : 5;
        int dummy = 0;
        int& sk = simKind ? *simKind : dummy;
        if (sk == 0 || sk > range) sk = 1;
        kind = sk;
        n = ++*simCount;
        // A kind runs through numbers 1 to 149. The next step gives one empty row, restarts the
        // count and moves to the next kind, going from 1 straight to 3.
        if (*simCount > 149) {
          n = 0;
          *simCount = 0;
          sk = sk == 1 ? 3 : sk + 1;
        }
      }
    }
    decodeHeadEntry(c, kind, n, s, e[3], e[4] | (e[5] << 8), k + 1, grid, text);
  }
}

// ---- hybrid controller ---------------------------------------------------------------

namespace {

struct Stamp {
  int hours, minutes, seconds;
  bool operator<(const Stamp& o) const {
    if (hours != o.hours) return hours < o.hours;
    if (minutes != o.minutes) return minutes < o.minutes;
    return seconds < o.seconds;
  }
};

// The stamps follow the four number pairs, from byte 8 on, 4 bytes each. Seconds are stored
// doubled, so a byte of 60 means 30 s.
Stamp hybridStamp(const uint8_t* block, int j) {
  const uint8_t* t = block + 8 + 4 * j;
  return {t[2] | (t[3] << 8), t[1], t[0] / 2};
}

}  // namespace

// Stamps rise round the ring of four, so the first one below its predecessor marks the oldest
// entry: hours 12, 13, 10, 11 give the order 2, 3, 0, 1. With no such drop, entry 0 is the oldest.
// Unused entries with zero stamps sort as oldest too, which keeps the used ones at the top of the
// grid.
std::vector<int> hybridOrder(const uint8_t* block) {
  int oldest = 0;
  for (int j = 1; j < 4; ++j)
    if (hybridStamp(block, j) < hybridStamp(block, j - 1)) {
      oldest = j;
      break;
    }
  std::vector<int> order;
  for (int i = 0; i < 4; ++i) order.push_back((oldest + i) % 4);
  return order;
}

// Reads 24 bytes: four pairs whose first byte is the number, then four stamps. With a counter the
// block is built here and `data` is not read.
void decodeHybrid(const uint8_t* data, ArchiveGrid& grid, int* simCount) {
  uint8_t simulated[24] = {};
  const uint8_t* block = data;
  if (simCount) {
    // Entry 3 the newest: numbers count on, stamps 10:20:30 down to 7:17:27.
    for (int j = 0; j < 4; ++j) {
      const int back = 3 - j;
      simulated[2 * j] = uint8_t(*simCount + 1 + back);
      simulated[8 + 4 * j] = uint8_t((30 - back) * 2);
      simulated[9 + 4 * j] = uint8_t(20 - back);
      simulated[10 + 4 * j] = uint8_t(10 - back);
    }
    *simCount += 4;
    block = simulated;
  }
  int used = 0;
  for (int j = 0; j < 4; ++j) used += block[2 * j] > 0 ? 1 : 0;
  grid.clear(std::max(used, 1), 4, 1, 4);
  const std::vector<int> order = hybridOrder(block);
  for (int i = 0; i < 4; ++i) {
    const int j = order[size_t(i)];
    // The order runs from the oldest, so filling upwards from row 4 puts the newest in row 1.
    const int row = 4 - i;
    const int n = block[2 * j];
    const Stamp s = hybridStamp(block, j);
    if (n == 0) {
      grid.clear(row, row, 1, 4);
    } else if (n < 60) {
      grid.set(row, 3, blankNumber(s.hours) + QStringLiteral("h : ") + blankNumber(s.minutes) + QStringLiteral("m ") +
                           blankNumber(s.seconds) + QStringLiteral("s"));
      grid.set(row, 2, blankNumber(n));
      // Both lists begin with number 1 at index 0. Numbers 1 to 59 use indexes 0 to 58, which
      // leaves index 59 for the general text below.
      grid.set(row, 1, errorText(20, n - 1));
      grid.set(row, 4, errorText(21, n - 1));
    } else {
      // Only the general text: code and time of an earlier read must not stand beside it.
      grid.clear(row, row, 1, 3);
      grid.set(row, 4, errorText(21, 59));
    }
  }
}

// ---- compact controllers ---------------------------------------------------------------

std::vector<int> compactOrder(int slot) {
  // Entries count from 1 here, so slot 0 stands for entry 6. Slot 3 gives 3, 2, 1, 6, 5, 4.
  std::vector<int> order;
  int e = slot == 0 ? 6 : slot;
  for (int i = 0; i < 6; ++i, e = e == 1 ? 6 : e - 1) order.push_back(e);
  return order;
}

bool decodeCompact(const CompactContext& c, const uint8_t* block, ArchiveGrid& grid, const MessageText& text,
                   int* simCount) {
  std::vector<int> order;
  // A CAN block has 16 entries in stored order and its first byte is not looked at. Otherwise that
  // byte is the ring slot of six entries and must be 0 to 5.
  if (c.can) {
    for (int e = 1; e <= 16; ++e) order.push_back(e);
  } else {
    const int slot = block[0];
    if (slot > 5) {
      Cell& mark = grid.at(1, 4);
      mark.back = kRed;
      mark.text = text(12, 7);
      return false;
    }
    order = compactOrder(slot);
  }
  // Takes back the red mark that an earlier failed read may have left.
  grid.at(1, 4).back = kWhite;
  int codes = -1, texts = -1;
  if (c.window == CompactWindow::Mervo) {
    // The range test relies on the numeric order of the machine types: a type inserted between
    // these two would get lists 24 and 25 as well.
    if (c.machineType >= machines::kQ12S && c.machineType <= machines::kQ26N) codes = 24, texts = 25;
    else if (c.machineType == machines::kQ318N) codes = 30, texts = 31;
  } else if (c.machineType == machines::kQv14_08S) {
    codes = 50, texts = 51;
  }
  for (size_t i = 0; i < order.size(); ++i) {
    const int row = int(i) + 1;
    // Entry 1 begins at byte 1, right after the slot byte, and entry 6 at byte 26. A ring block is
    // thus 31 bytes long and a CAN block 81.
    const uint8_t* e = block + 5 * order[i] - 4;  // number, seconds, minutes, hours low, hours high
    const int n = simCount ? ++*simCount : e[0];
    if (n == 0) {
      grid.clear(row, row, 1, 4);
      continue;
    }
    grid.set(row, 3, blankNumber(e[3] | (e[4] << 8)) + QStringLiteral("h : ") + blankNumber(e[2]) +
                         QStringLiteral("m :") + blankNumber(e[1]) + QStringLiteral("s"));
    grid.set(row, 1, blankNumber(n));
    // Numbers from 100 up keep their number and time but lose code and text. Below 100, a machine
    // without lists leaves both cells untouched.
    if (n >= 100) {
      grid.set(row, 2, QString());
      grid.set(row, 4, QString());
    } else if (codes >= 0) {
      grid.set(row, 2, errorText(codes, n));
      grid.set(row, 4, errorText(texts, n));
    }
  }
  return true;
}

}  // namespace diagnosis
