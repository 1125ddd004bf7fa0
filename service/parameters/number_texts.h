#pragma once
// Number texts of the parameter grids. Numbers shown in or read from the grids
// use "." as decimal mark whatever the locale; roundings go half to even.
#include <QString>

#include <cstdint>

namespace parameters {

// Nearest whole number, halves to the even neighbour.
double roundHalfEven(double v);
// Rounded to `decimals` places, halves to the even neighbour.
double roundHalfEven(double v, int decimals);

// The number an entered or listed text stands for: the longest leading part
// that forms one (leading blanks skipped, an optional "-", digits, at most one
// "."). An empty text, "-" or "." reads as 0.
double readNumber(const QString& text);

// Value column text: plain decimal notation, up to 15 significant digits, no
// leading blank; a positive value below 1 gets a "0" before the point (0.5),
// a negative one does not (-.5).
QString valueText(double v);

// Raw column: a byte row (" 200    Hex=C8  "), the checksum row
// (" 200   Hex=C8") and a word row (" 300   H012C ").
QString rawByteText(std::uint8_t b);
QString checksumRowText(std::uint8_t b);
QString rawWordText(std::uint16_t w);

}  // namespace parameters
