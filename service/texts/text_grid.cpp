/*
 * Turns keys and typed characters into display bytes, works out what such a key does to a grid
 * cell, and colours and draws the bytes of a line. mapKey() and mapTypedChar() yield a KeyAction,
 * which editKey() resolves into a cell, its new byte and the next cursor position. Nothing here
 * holds a table: the caller stores the returned byte and moves the cursor. Text columns start at
 * 2.
 */
#include "texts/text_grid.h"

#include "lists/code_pages.h"

namespace texts {

namespace {

// One key with the byte it types for each modifier state that mapKey() accepts; -1 in a column
// makes that combination do nothing.
struct KeyRow {
  int code;
  int plain;     // -1: nothing
  int shift;
  int ctrlAlt;
};

// The German layout as the display character set sees it.
constexpr KeyRow kKeys[] = {
    {kKeySpace, 32, 32, 32},
    {'0', '0', '=', '}'},  {'1', '1', '!', -1},  {'2', '2', '"', -1},  {'3', '3', 127, -1},
    {'4', '4', '$', -1},   {'5', '5', '%', -1},  {'6', '6', '&', -1},  {'7', '7', '/', '{'},
    {'8', '8', '(', '['},  {'9', '9', ')', ']'},
    {kKeyUe, 252, -1, -1}, {kKeyPlus, '+', '*', '~'}, {kKeyComma, ',', ';', -1},
    {kKeyMinus, '-', '_', -1}, {kKeyPeriod, '.', ':', -1}, {kKeyHash, '#', '\'', -1},
    {kKeyOe, 246, -1, -1}, {kKeySz, 223, '?', -1}, {kKeyCircumflex, -1, 176, -1},
    {kKeyAe, 228, -1, -1}, {kKeyLess, '<', '>', -1},
};

}  // namespace

KeyAction mapKey(int keyCode, int mods) {
  KeyAction a;
  // Ctrl or Alt alone, or either with Shift, types nothing; only no modifier, Shift, or Ctrl and
  // Alt together get through.
  if (mods != 0 && mods != kShift && mods != (kCtrl | kAlt)) return a;
  // Both deleting keys carry 32, so the cell is overwritten with a space; nothing is pulled in
  // from the right.
  if (mods == 0 && keyCode == kKeyBackspace) return {KeyAction::Backspace, 32};
  if (mods == 0 && keyCode == kKeyDelete) return {KeyAction::Delete, 32};
  int byte = -1;
  if (keyCode >= 'A' && keyCode <= 'Z') {
    // Letter key codes are the capitals, so adding 32 gives the small letter: 'A' 65 becomes 97.
    // With Ctrl and Alt only M and Q type anything.
    if (mods == 0) byte = keyCode + 32;
    else if (mods == kShift) byte = keyCode;
    else if (keyCode == 'M') byte = 181;
    else if (keyCode == 'Q') byte = '@';
  } else {
    for (const KeyRow& k : kKeys) {
      if (k.code != keyCode) continue;
      byte = mods == 0 ? k.plain : mods == kShift ? k.shift : k.ctrlAlt;
      break;
    }
  }
  if (byte < 0) return a;
  return {KeyAction::Byte, uint8_t(byte)};
}

KeyAction mapTypedChar(char16_t c) {
  // Every byte the key table types, by the character it stands for.
  static const std::array<bool, 256> typeable = [] {
    // Filled by running mapKey() over codes 0 to 255 in its three modifier states, so a typed
    // character is accepted by the same table as a key.
    std::array<bool, 256> t{};
    for (int code = 0; code < 256; ++code)
      for (int mods : {0, int(kShift), kCtrl | kAlt})
        if (const KeyAction a = mapKey(code, mods); a.kind == KeyAction::Byte) t[a.byte] = true;
    return t;
  }();
  constexpr char16_t kSection = 0x00A7;
  // The character set keeps the section sign at 127, so that character is translated. A real 127
  // is a control character and is refused, or it would type a section sign.
  const int byte = c == kSection ? 127 : c == 127 ? -1 : c;
  if (byte < 0 || byte > 255 || !typeable[size_t(byte)]) return {};
  return {KeyAction::Byte, uint8_t(byte)};
}

KeyResult editKey(const KeyAction& action, GridPos cursor, int lastCol, int lastRow) {
  KeyResult r;
  // A cursor outside the text cells returns r with `handled` unset, which callers must test before
  // using r.cell as an index.
  if (action.kind == KeyAction::None || cursor.row < 1 || cursor.row > lastRow || cursor.col < 2 ||
      cursor.col > lastCol)
    return r;
  r.handled = true;
  r.cell = cursor;
  r.byte = action.byte;
  r.cursor = cursor;
  switch (action.kind) {
    // Clears the cell under the cursor and then steps back: from row 3, column 2 to the last
    // column of row 2. In the first cell the cursor stays.
    case KeyAction::Backspace:
      if (cursor.col > 2) --r.cursor.col;
      else if (cursor.row > 1) r.cursor = {cursor.row - 1, lastCol};
      break;
    // Steps forward, from the last column to column 2 of the next row, and stays put in the very
    // last cell. Delete, in the default case, does not move.
    case KeyAction::Byte:
      if (cursor.col < lastCol) ++r.cursor.col;
      else if (cursor.row < lastRow) r.cursor = {cursor.row + 1, 2};
      break;
    default:
      break;
  }
  r.leftRow = r.cursor.row != cursor.row;
  return r;
}

uint32_t rgbOf(CellColour c) {
  switch (c) {
    case CellColour::Green: return kGreenRgb;
    case CellColour::Red: return kRedRgb;
    default: return kYellowRgb;
  }
}

// The width counts the whole code, its '@' and two digits included, so 3 means nothing follows the
// digits. An unlisted number gives 0, which fieldCodeColours() treats as invalid.
int fieldWidth(int n) {
  struct Widths { int w; std::initializer_list<int> numbers; };
  static const Widths kWidths[] = {
      {3, {1, 6, 11, 25, 26, 34, 35, 37, 40}},
      {4, {2, 3, 4, 12, 13, 22, 23, 36, 41, 47, 50, 51}},
      {5, {5, 24, 38, 42, 45, 46, 79, 80, 81, 82, 83, 86, 94, 95}},
      {6, {52, 96}}, {8, {92}}, {10, {77, 91}}, {11, {90}}, {14, {93}},
      {16, {78, 84, 85, 87, 88, 89, 97}},
  };
  for (const Widths& w : kWidths)
    for (int x : w.numbers)
      if (x == n) return w.w;
  return 0;
}

// Reads exactly 16 bytes from left to right, and a recognised code is skipped as a whole, so
// characters inside it are not taken for new codes. Green marks a complete code, red one that is
// cut off or unknown, yellow plain text.
std::array<CellColour, 16> fieldCodeColours(const uint8_t* c) {
  std::array<CellColour, 16> out{};
  out.fill(CellColour::Yellow);
  auto paint = [&](int from, int to, CellColour colour) {
    for (int i = from; i <= to && i < 16; ++i) out[size_t(i)] = colour;
  };
  auto digit = [](uint8_t b) { return b >= '0' && b <= '9'; };
  int k = 0;
  while (k < 16) {
    const uint8_t b = c[k];
    if (b == '#' || b == '{' || b == '}' || b == '~') {
      paint(k, k, CellColour::Green);
      k += 1;
    } else if (b == '$') {
      // The last cell is handled first because the next test reads c[k + 1]. "$9" takes a third
      // cell, which is lacking when it starts at 14.
      if (k == 15) {
        paint(k, k, CellColour::Red);
        k += 1;
      } else if (c[k + 1] != '9') {
        paint(k, k + 1, CellColour::Green);
        k += 2;
      } else if (k == 14) {
        paint(k, k + 1, CellColour::Red);
        k += 2;
      } else {
        paint(k, k + 2, CellColour::Green);
        k += 3;
      }
    } else if (b == '@') {
      // k <= 13 keeps both digits within the line. "@05" has width 5: at 11 it ends exactly at
      // cell 15 and is green, at 12 it would need cell 16, so everything from 12 on turns red.
      const int w = (k <= 13 && digit(c[k + 1]) && digit(c[k + 2])) ? fieldWidth((c[k + 1] - '0') * 10 + (c[k + 2] - '0')) : 0;
      if (w > 0 && k + w <= 16) {
        paint(k, k + w - 1, CellColour::Green);
        k += w;
      } else {
        paint(k, 15, CellColour::Red);
        k = 16;
      }
    } else {
      k += 1;
    }
  }
  return out;
}

QString cellText(uint8_t byte) {
  if (byte == 0) return {};
  // Handled before decoding, because in Windows-1252 this byte is a control character and would be
  // drawn as kNoGlyph.
  if (byte == 127) return QString(QChar(0x00A7));
  const char16_t u = lists::decodeByte(lists::CodePage::Windows1252, byte);
  if (u < 0x20 || (u >= 0x7F && u < 0xA0) || u == 0xFFFD) return QString(QChar(kNoGlyph));
  return QString(QChar(u));
}

}  // namespace texts
