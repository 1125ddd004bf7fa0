#pragma once
// What the bus-monitor window shows, as plain data: the grid TabelleBusmon
// (row 0 the header, row 1 + offset for ring offsets 0..719, row 721 only for
// the fetch mark) and the state of the window's other controls. The decoders
// and viewers write it; the window only copies it onto its widgets.
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace busmon {

inline constexpr int kRingBytes = 720;
inline constexpr int kGridRows = 962;
inline constexpr int kGridCols = 7;

// Cell colours as 0xRRGGBB; kNoColour is the grid's own background.
inline constexpr uint32_t kNoColour = 0xFFFFFFFFu;
inline constexpr uint32_t kWhite = 0xFFFFFF;
inline constexpr uint32_t kGrey = 0x808080;
inline constexpr uint32_t kRed = 0xFF0000;
inline constexpr uint32_t kGreen = 0x00FF00;
inline constexpr uint32_t kYellow = 0xFFFF00;
inline constexpr uint32_t kSilver = 0xC0C0C0;

enum class Align { Design, Left, Centre };

struct Cell {
  QString text;
  uint32_t colour = kNoColour;
  bool operator==(const Cell&) const = default;
};

class Grid {
 public:
  Grid() : cells_(size_t(kGridRows) * kGridCols) {}
  Cell& at(int row, int col) { return cells_[size_t(row) * kGridCols + size_t(col)]; }
  const Cell& at(int row, int col) const { return cells_[size_t(row) * kGridCols + size_t(col)]; }
  QString& text(int row, int col) { return at(row, col).text; }
  const QString& text(int row, int col) const { return at(row, col).text; }
  uint32_t colour(int row, int col) const { return at(row, col).colour; }
  void setColour(int row, int col, uint32_t c) { at(row, col).colour = c; }
  void clear() { cells_.assign(cells_.size(), Cell{}); }

  std::array<Align, kGridCols> align{};
  // Column widths in twips; 0 keeps the design width.
  std::array<int, kGridCols> width{};
  // Row shown at the top (1 = offset 0).
  int topRow = 1;
  bool enabled = true;
  // Off: the grid is not repainted while a decoder runs.
  bool redraw = true;

 private:
  std::vector<Cell> cells_;
};

// The window's controls other than the grid, by their names.
struct Controls {
  std::array<QString, 8> Buspointer;
  std::array<QString, 7> triggerCaption;
  std::array<bool, 7> StopTrigger{};
  std::array<bool, 7> triggerVisible{};
  std::array<QString, 2> stop_value;
  std::array<bool, 2> stopValueVisible{};
  bool Start = true, Singlestart = true, Stopbutton = false, Druck = false, Archiv = true;
  bool Minus = false, Plus = false;
  bool archiveFramesVisible = false;
  bool moduleFrameVisible = false;
  std::array<QString, 3> Archivlaenge;
  // Column 1 of the module-address grid (the names are fixed).
  std::array<QString, 10> moduleAddress;
  // Print range: 0 pages, 1 offsets; the four range boxes.
  int Seitenauswahl = 0;
  std::array<QString, 4> Druckseiten;

  Controls() : Controls(NoReset{}) {}
  // The design state of the controls.
  void reset();

 private:
  struct NoReset {};
  explicit Controls(NoReset);
};

// Captions of the stop triggers as designed.
extern const std::array<const char*, 7> kTriggerCaptions;
// Captions of the pointer labels.
extern const std::array<const char*, 8> kPointerCaptions;
// Names in column 0 of the module-address grid.
extern const std::array<const char*, 10> kModuleGridNames;

// "0" .. "FF": upper-case hexadecimal without leading zero.
QString hexByte(int value);
// The lenient number rule of the window: leading blanks, an optional sign and
// the digits that follow; anything else ends the number (empty: 0).
long leadingNumber(const QString& text);
// True when the text is wholly a decimal number (blanks around allowed).
bool isWholeNumber(const QString& text, long* value = nullptr);

}  // namespace busmon
