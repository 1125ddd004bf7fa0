/*
 * Checks the text grid's key, colour and glyph functions from tables of cases, with no window
 * involved. A key press goes through mapKey, which turns it into an action, and editKey then says
 * which cell is written and where the cursor goes. Rows of sixteen bytes go to fieldCodeColours,
 * whose result becomes a string of letters so that a failure shows the whole row.
 */
#include <gtest/gtest.h>

#include "texts/text_grid.h"

using namespace texts;

namespace {

// Stands for no byte in the case table; real bytes run from 0 to 255, so -1 cannot collide with
// one.
constexpr int kNone = -1;
constexpr int kCtrlAlt = kCtrl | kAlt;

// For Q, Ctrl and Alt work only together: both give 64, either alone gives nothing. Shift+3
// expects 127 because the display set keeps its section sign there, as the glyph test below
// confirms.
TEST(DisplayKeys, GermanLayoutGivesDisplayBytes) {
  struct Case { int key; int mods; int byte; };
  const Case cases[] = {
      {'A', 0, 97}, {'A', kShift, 65}, {'Z', 0, 122}, {'3', kShift, 127}, {'Q', kCtrlAlt, 64}, {'M', kCtrlAlt, 181},
      {'0', kCtrlAlt, 125}, {'7', kCtrlAlt, 123}, {'8', kCtrlAlt, 91}, {'9', kCtrlAlt, 93}, {kKeyPlus, kCtrlAlt, 126},
      {kKeyUe, 0, 252}, {kKeyOe, 0, 246}, {kKeyAe, 0, 228}, {kKeySz, 0, 223}, {kKeySz, kShift, 63},
      {kKeyCircumflex, kShift, 176}, {kKeySpace, kCtrlAlt, 32}, {kKeyLess, kShift, 62}, {kKeyHash, kShift, 39},
      {'0', kShift, 61}, {'7', kShift, 47},
      // Keys that type nothing keep their grid meaning.
      {kKeyCircumflex, 0, kNone}, {'Q', kAlt, kNone}, {'Q', kCtrl, kNone}, {'A', kCtrlAlt, kNone},
      {kKeyUe, kShift, kNone}, {kKeyOe, kShift, kNone}, {kKeyAe, kShift, kNone}, {'1', kCtrlAlt, kNone},
      {37, 0, kNone}, {40, kShift, kNone}, {kKeyBackspace, kShift, kNone},
  };
  for (const Case& c : cases) {
    const KeyAction a = mapKey(c.key, c.mods);
    if (c.byte == kNone) {
      EXPECT_EQ(a.kind, KeyAction::None) << c.key << " mods " << c.mods;
    } else {
      EXPECT_EQ(a.kind, KeyAction::Byte) << c.key << " mods " << c.mods;
      EXPECT_EQ(a.byte, c.byte) << c.key << " mods " << c.mods;
    }
  }
}

// Text starts in column 2, after two label columns, and in row 1. With 16 characters a row the
// last column is therefore 17, with 20 it is 21.
TEST(DisplayKeys, CursorMovesLikeATypewriter) {
  struct Case { int key; GridPos at; int lastCol; int lastRow; GridPos after; uint8_t byte; bool leftRow; };
  const Case cases[] = {
      {kKeyBackspace, {1, 2}, 17, 480, {1, 2}, 32, false},   // first cell: stays
      {kKeyBackspace, {3, 2}, 17, 480, {2, 17}, 32, true},   // to the end of the row above
      {kKeyBackspace, {3, 9}, 17, 480, {3, 8}, 32, false},
      {kKeyDelete, {3, 9}, 17, 480, {3, 9}, 32, false},
      {'A', {480, 17}, 17, 480, {480, 17}, 97, false},       // last cell of the table: stays
      {'A', {4, 17}, 17, 480, {5, 2}, 97, true},
      {'A', {4, 20}, 21, 7, {4, 21}, 97, false},             // 20 characters a row
      {'A', {4, 21}, 21, 7, {5, 2}, 97, true},
      {'A', {2, 17}, 17, 5, {3, 2}, 97, true},               // 16 characters a row (Q21T)
  };
  for (const Case& c : cases) {
    const KeyResult r = editKey(mapKey(c.key, 0), c.at, c.lastCol, c.lastRow);
    ASSERT_TRUE(r.handled) << c.key;
    EXPECT_EQ(r.cell, c.at) << "the cell under the cursor is written";
    EXPECT_EQ(r.byte, c.byte);
    EXPECT_EQ(r.cursor, c.after) << c.at.row << "," << c.at.col;
    // True only when the cursor changes row, so the last cell of the table, where it stays,
    // expects false.
    EXPECT_EQ(r.leftRow, c.leftRow);
  }
  EXPECT_FALSE(editKey(mapKey(37, 0), {2, 5}, 17, 10).handled);
  EXPECT_FALSE(editKey(mapKey('A', 0), {2, 1}, 17, 10).handled) << "the label columns are not written";
}

// Puts the text into a row of 16 cells from cell "at" on, cuts it off after cell 15 and fills the
// rest with 'a'. The filler matters: "@" at 14 is followed by a letter, not a number, so the row
// is red from there.
std::array<uint8_t, 16> line(const char* text, int at = 0) {
  std::array<uint8_t, 16> l;
  l.fill('a');
  for (int i = 0; text[i] && at + i < 16; ++i) l[size_t(at + i)] = uint8_t(text[i]);
  return l;
}

std::string colours(const std::array<CellColour, 16>& c) {
  std::string s;
  for (CellColour x : c) s += x == CellColour::Green ? 'G' : x == CellColour::Red ? 'R' : 'y';
  return s;
}

TEST(FieldCodes, ColouredByTheirRules) {
  struct Case { const char* text; int at; const char* expected; };
  const Case cases[] = {
      {"@01", 13, "yyyyyyyyyyyyyGGG"},
      {"@12", 13, "yyyyyyyyyyyyyRRR"},   // a 4-cell field does not fit
      {"@12", 12, "yyyyyyyyyyyyGGGG"},
      {"@99", 2, "yyRRRRRRRRRRRRRR"},    // no width: the rest of the line
      {"@99", 0, "RRRRRRRRRRRRRRRR"},
      {"@1x", 4, "yyyyRRRRRRRRRRRR"},
      {"@", 14, "yyyyyyyyyyyyyyRR"},
      {"@78", 0, "GGGGGGGGGGGGGGGG"},
      {"$", 15, "yyyyyyyyyyyyyyyR"},
      {"$9", 14, "yyyyyyyyyyyyyyRR"},
      {"$9x", 10, "yyyyyyyyyyGGGyyy"},
      {"$a", 3, "yyyGGyyyyyyyyyyy"},
      {"$$", 0, "GGyyyyyyyyyyyyyy"},   // the second "$" belongs to the first
      {"#{}~", 6, "yyyyyyGGGGyyyyyy"},
      {"@01#", 0, "GGGGyyyyyyyyyyyy"},
  };
  for (const Case& c : cases) {
    const auto l = line(c.text, c.at);
    EXPECT_EQ(colours(fieldCodeColours(l.data())), c.expected) << c.text << " at " << c.at;
  }
}

TEST(FieldCodes, WidthTable) {
  // The width counts the "@" and both digits, so code 1 covers just the three cells of "@01". A
  // width of 0 means that the number has none.
  const std::pair<int, int> widths[] = {{1, 3}, {40, 3}, {51, 4}, {95, 5}, {96, 6}, {92, 8}, {91, 10},
                                         {90, 11}, {93, 14}, {97, 16}, {0, 0}, {7, 0}, {99, 0}};
  for (auto [n, w] : widths) EXPECT_EQ(fieldWidth(n), w) << n;
}

TEST(CellGlyphs, EveryByteShowsSomething) {
  EXPECT_EQ(cellText(0), QString());
  EXPECT_EQ(cellText(127), QStringLiteral("\u00A7"));
  EXPECT_EQ(cellText('a'), QStringLiteral("a"));
  EXPECT_EQ(cellText(0xFC), QStringLiteral("\u00FC"));
  EXPECT_EQ(cellText(0x80), QStringLiteral("\u20AC"));
  EXPECT_EQ(cellText(181), QStringLiteral("\u00B5"));
  // Control codes and the five bytes that Windows-1252 leaves unassigned show the substitute
  // glyph, not an empty cell.
  for (int b : {1, 9, 31, 0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(cellText(uint8_t(b)), QString(QChar(kNoGlyph))) << b;
  for (int b = 1; b < 256; ++b) EXPECT_EQ(cellText(uint8_t(b)).size(), 1) << b;
}

}  // namespace
