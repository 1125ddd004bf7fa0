#pragma once
// What the two display-text grid editors share: the German-layout key table
// that turns a key press into a byte of the display character set, the
// typewriter movement of the cursor, the colouring of field codes and the
// glyph a cell shows for a byte. Plain code; the windows only show it.
#include <QChar>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace texts {

// Modifier bits of a key event; AltGr counts as Ctrl+Alt.
enum KeyModifier : int { kShift = 1, kCtrl = 2, kAlt = 4 };

// Windows virtual-key codes of the keys the table knows.
enum KeyCode : int {
  kKeyBackspace = 8, kKeySpace = 32, kKeyDelete = 46,
  kKeyUe = 186, kKeyPlus = 187, kKeyComma = 188, kKeyMinus = 189, kKeyPeriod = 190,
  kKeyHash = 191, kKeyOe = 192, kKeySz = 219, kKeyCircumflex = 220, kKeyAe = 222, kKeyLess = 226,
};

struct KeyAction {
  enum Kind { None, Byte, Backspace, Delete };
  Kind kind = None;
  uint8_t byte = 0;
};

// The byte (or cell action) of a key of the German layout with modifier bits
// `mods`; None for keys that type nothing (they keep their grid meaning).
KeyAction mapKey(int keyCode, int mods);
// The byte of a character typed on a keyboard of any layout: the characters
// the German key table can type (the section sign is byte 127); None for any
// other character.
KeyAction mapTypedChar(char16_t c);

struct GridPos {
  int row = 1;
  int col = 2;
  bool operator==(const GridPos&) const = default;
};

// One key press in the edit grid: the cell written and where the cursor goes.
struct KeyResult {
  bool handled = false;  // false: the grid handles the key itself
  GridPos cell;          // the cell that was written
  uint8_t byte = 0;      // what it now holds
  GridPos cursor;        // the cursor afterwards
  bool leftRow = false;  // the cursor left the row the key was pressed in
};

// Typewriter movement: characters in columns 2..lastCol, text rows 1..lastRow.
KeyResult editKey(const KeyAction& action, GridPos cursor, int lastCol, int lastRow);

// Colours of the edited cells and the field codes.
enum class CellColour : uint8_t { Yellow, Green, Red };
inline constexpr uint32_t kYellowRgb = 0xFFFF00;
inline constexpr uint32_t kGreenRgb = 0x00FF00;
inline constexpr uint32_t kRedRgb = 0xFF0000;
uint32_t rgbOf(CellColour c);

// Width of the "@nn" field (counting "@" and the digits); 0 for a number without one.
int fieldWidth(int number);
// The colours of the 16 cells of one line of a head-CPU table.
std::array<CellColour, 16> fieldCodeColours(const uint8_t* chars);

// The glyph a cell shows for a byte: 0 empty, 127 the section sign, bytes
// without a glyph in Windows-1252 a visible placeholder.
QString cellText(uint8_t byte);
inline constexpr char16_t kNoGlyph = 0x25AF;

// A byte table of grid rows (row r of the grid is line r - 1), at most 20
// characters a row.
using TextLine = std::array<uint8_t, 20>;
using TextRows = std::vector<TextLine>;

}  // namespace texts
