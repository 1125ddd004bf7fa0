#pragma once
// How a parameter's raw bytes become the text of the value column and back.
//
// Module editors (classic and hybrid module) read every value unsigned:
// one-byte rows (P - offset) x F, two-byte rows (word - offset) x F, and check
// an entry against the list's limits as they stand. Controller editors read
// char, int and int32 signed: (S - offset) x F, and check an entry against the
// signed minimum. Both sides use the same rule in the fill and in the
// take-over, so a value typed in shows back unchanged after the refill that
// follows every read and write.
#include "parameters/parameter_tables.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <span>

namespace parameters {

// Bytes a parameter of `type` takes in a byte block: 2 for uint/int, 4 for
// uint32/int32, 1 for everything else.
int typeWidth(int type);
// The factor text read as a number (the fill has turned a comma into a point).
double factorOf(const ParameterRow& row);
// Replaces every comma of the table's factor text by a point.
void normaliseFactor(ParameterRow& row);
// Access column text: "R/W", "R/S", "RO" for 1..3; nullopt for other codes.
std::optional<QString> accessText(int access);
// Type column text: the type name, or the code as a number when it has none.
QString typeColumnText(int type);

// Little-endian unsigned value of `width` bytes from `index` (bytes beyond
// the block read as 0).
std::uint32_t rawValue(std::span<const std::uint8_t> block, int index, int width);

// ---- module editors ---------------------------------------------------------
// Value text of row `index` of a module block; nullopt for types without a
// value (0 and unknown codes).
std::optional<QString> moduleValueText(const ParameterRow& row, std::span<const std::uint8_t> block, int index);
// A limit in display units: (limit - offset) x F.
QString moduleLimitText(const ParameterRow& row, std::int32_t limit);

// ---- STM32 head editor --------------------------------------------------------
// Its bus modules come in two offset conventions: line 1 shows (S - offset) x F
// like the other module editors, lines 2 and 3 (and the Mervo charger) show
// S x F + offset. char and int are read signed (S), uchar and uint unsigned.
std::optional<QString> stm32HeadValueText(const ParameterRow& row, std::span<const std::uint8_t> block, int index,
                                          int line);
QString stm32HeadLimitText(const ParameterRow& row, std::int32_t limit, int line);
// The raw value of an entry: line 1 inverts its display (V / F, with a step
// of 1 and more step x round(V / F / step), plus the offset); the other lines
// take round(V - offset) / F with a step, (V - offset) / F without. A factor
// of 0 gives the offset (line 1) or 0. nullopt when it is no finite number.
std::optional<std::int64_t> stm32HeadEntryRaw(const ParameterRow& row, double v, int line);

// ---- controller editors -----------------------------------------------------
// Signed reading of a raw value: char, int and int32 in two's complement.
std::int64_t signedRaw(int type, std::uint32_t raw);
std::optional<QString> controllerValueText(const ParameterRow& row, std::span<const std::uint8_t> block, int index);
// Value text of a word of the hybrid controller block (types 3 and 4).
std::optional<QString> controllerWordValueText(const ParameterRow& row, std::uint16_t word);
// Minimum column of a controller editor: (signed minimum - offset) x F.
QString controllerMinimumText(const ParameterRow& row);
QString controllerMaximumText(const ParameterRow& row);
std::int64_t signedMinimum(const ParameterRow& row);

// ---- entry conversion --------------------------------------------------------
// Raw value of an entered number before the final rounding: V / F, or with a
// step of 1 and more step x round(V / F / step); plus the offset. nullopt when
// the factor is 0 or the result is not a finite number.
std::optional<double> entryRawValue(double v, double factor, int step, int offset);
// Whole raw value of an entry, rounded half to even; nullopt as above and when
// it lies beyond any 64-bit integer.
std::optional<std::int64_t> entryRawWhole(double v, double factor, int step, int offset);

// Take-over of the controller editors with a byte block (compact, Mervo,
// STM32 compact). Accepts when the access code is not 3, the raw value lies
// between the signed minimum and the maximum and fits the type (char
// -128..127, int -32768..32767, int32 and uint32 in 32 bits); then stores the
// bytes little-endian (two's complement), rebuilds the value text and, when
// `checksumIndex` >= 0, the block checksum there over bytes 0..checksumIndex-1.
// Refused: nothing changes.
struct EntryResult {
  bool accepted = false;
  QString valueText;  // the rebuilt text when accepted
  int firstByte = 0;  // the bytes rewritten
  int byteCount = 0;
};
EntryResult takeOverControllerEntry(const ParameterRow& row, const QString& entry, std::span<std::uint8_t> block,
                                    int index, int checksumIndex);

// Take-over of the hybrid controller editor (16-bit words, no checksum). The
// rows scaled by word 30 (10..13, 31, 32) take the number as entered, check it
// against the limits and store round(V x F / word 30); their text stays as
// entered. A word 30 of 0 refuses them.
bool isHybridRatioRow(int index);
EntryResult takeOverHybridControllerEntry(const ParameterRow& row, const QString& entry,
                                          std::span<std::uint16_t> words, int index);

// ---- checksum and option bits -------------------------------------------------
// Checksum of a parameter block over bytes 0..count-1.
std::uint8_t crcParameter(std::span<const std::uint8_t> block, int count);

// The classic head CPU keeps some switch parameters a second time as bits of
// its bytes 31 and 30; after byte `parameter` changed they follow it.
void updateHeadOptionBits(std::span<std::uint8_t> head, int parameter, int machineType);

}  // namespace parameters
