#pragma once
// The four error-archive formats of the controller families as plain
// decoders: bytes in, cell texts and back colours of the window's grid out.
// A decoder writes only the cells its entry fills; every other cell keeps
// what it showed, as the windows show an archive on top of the last one.
// Every index into a code or text table is checked, so any block content
// decodes without reading outside a table.
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/family.h"

namespace diagnosis {

inline constexpr uint32_t kWhite = 0xFFFFFF;
inline constexpr uint32_t kRed = 0xFF0000;
inline constexpr uint32_t kGreen = 0x00FF00;
inline constexpr uint32_t kGrey = 0xC0C0C0;
inline constexpr uint32_t kSalmon = 0xFF9080;
inline constexpr uint32_t kYellow = 0xFFFF00;

struct Cell {
  QString text;
  uint32_t back = kWhite;
};

// One archive table: row 0 the header, column 0 the row labels.
class ArchiveGrid {
 public:
  ArchiveGrid() = default;
  ArchiveGrid(int rows, int columns);
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  Cell& at(int row, int column);
  const Cell& at(int row, int column) const;
  QString text(int row, int column) const { return at(row, column).text; }
  void set(int row, int column, const QString& text) { at(row, column).text = text; }
  // Columns first..last of rows firstRow..lastRow to empty text (and white).
  void clear(int firstRow, int lastRow, int firstColumn, int lastColumn, bool white = false);

 private:
  int rows_ = 0;
  int columns_ = 0;
  std::vector<Cell> cells_;
  Cell outside_;
};

// Message text (group, number) of the language table.
using MessageText = std::function<QString(int group, int number)>;

// " h : m" time of the classic and head archives: " 258h :  7m".
QString hoursMinutes(int hours, int minutes);

// ---- classic head CPU: one 25-byte block per module --------------------------

enum class CodeTable { K1, F, A, C, H, Z };
// The display code of `number` in `table` ("-" when not listed).
QString classicCode(CodeTable table, int number);
// Text number of a head-CPU error in list 0 (-1: none).
int headCpuTextIndex(int number);

struct ClassicModule {
  int grid;              // table of the window
  int address;           // block address in the head CPU
  int nameNumber;        // module name, message group 2
  int statusNameNumber;  // name in the status line
  const char* labelSuffix;
  const char* statusSuffix;
  const char* prefix;    // before the display code
  CodeTable codes;
  int textList;          // ErrorTexts list
  bool headCpu;
};

// The nine module rows in read order (head CPU, drive module, drive module of
// variant 2, second drive module, clean 1 and 2, lift 1 and 2, accessory).
const std::vector<ClassicModule>& classicModules();

// Fills rows 1..6 of `grid` from `block` (25 bytes) newest first. In the
// offline test mode `simCount` (not null) gives the numbers instead. False
// when the write offset is off the list: row 1 column 4 is then marked red
// and nothing else changes.
bool decodeClassic(const ClassicModule& module, const uint8_t* block, ArchiveGrid& grid, const MessageText& text,
                   int* simCount = nullptr);
// Entry order newest first for write offset w (0, 4, ..., 20).
std::vector<int> classicOrder(int w);

// ---- head archive of the hybrid module (family 4) and the STM32 head (5) -----

struct HeadContext {
  engine::Family family = engine::Family::HybridModule;  // or the STM32 head
  int subFamily = 1;     // family 5: machine line 1..3
  bool q31tu = false;    // family 5: Stm32GroupQ31TU
  int driveVariant = 0;  // family 5: TypeVariant(3)
  bool offline = false;
};

// One entry (row = k + 1) of the 15-entry table.
void decodeHeadEntry(const HeadContext& c, int kind, int n, int s, int minutes, int hours, int row, ArchiveGrid& grid,
                     const MessageText& text);
// The 90-byte block; in the offline test mode the numbers, kinds and s come
// from the simulation counters instead.
void decodeHead(const HeadContext& c, const uint8_t* block, ArchiveGrid& grid, const MessageText& text,
                int* simCount = nullptr, int* simKind = nullptr);

// ---- hybrid controller: four entries with time stamps -------------------------

// Rows 4..1 from the ring in `block` (24 bytes), newest in row 1. In the
// offline test mode `simCount` (not null) gives simulated entries.
void decodeHybrid(const uint8_t* block, ArchiveGrid& grid, int* simCount = nullptr);
// Entry indices for rows 4, 3, 2, 1.
std::vector<int> hybridOrder(const uint8_t* block);

// ---- Mervo and STM32 compact controllers ---------------------------------------

enum class CompactWindow { Mervo, Stm32Kompakt };

struct CompactContext {
  CompactWindow window = CompactWindow::Mervo;
  bool can = false;
  int machineType = 30;
};

// Serial: 31 bytes, six entries newest first from the write slot; CAN: 81
// bytes, sixteen entries in order. False when the serial write slot is above
// 5 (row 1 column 4 red with message (12, 7), nothing else changes).
bool decodeCompact(const CompactContext& c, const uint8_t* block, ArchiveGrid& grid, const MessageText& text,
                   int* simCount = nullptr);
std::vector<int> compactOrder(int slot);

}  // namespace diagnosis
