#pragma once
// Reading the measured-value logs the test windows write while recording:
// number texts, the line reader and field parser, the value names, and the
// evaluation of up to three values (tables of 500 records, statistics, ranges
// and paging). The log is read through a small buffer and never held in
// memory; the evaluation notes file positions and reads on from them.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace measurement {

// Number text of the grids: one leading blank when not negative, "-" when
// negative, "." as decimal separator, no trailing zeros.
QString numberText(int64_t value);
QString numberText(double value);
// The mean sum / count rounded to two decimals, halves to even (" 1.67").
QString meanText(int64_t sum, int64_t count);
// The number a text stands for: blanks anywhere are skipped, the longest
// numeric prefix counts (sign, digits, one "."), none gives 0 ("- 5" is -5).
double lenientNumber(QStringView text);
double lenientNumber(const QByteArray& text);
// Nearest integer, halves to even, clamped into the 32-bit range.
int32_t roundToInt32(double value);

// One record of a log line.
struct LogRecord {
  int32_t address = 0;
  int32_t kind = 0;
  int64_t magnitude = 0;
  bool negative = false;
  QString time;
};
// The record of a line as the line reader returns it. A line whose first
// three fields are not all ended (by ",", CR or LF) gives none: a cut line
// must not invent a record. The time is the text after the third comma up to
// the line end, empty when there is no third comma.
std::optional<LogRecord> parseLogLine(const QByteArray& line);
// The value text of a record: the magnitude's number text, "-" in front when
// negative ("- 1", " 32767").
QString valueText(int64_t magnitude, bool negative);

// The name of a value: by a model word in the log's file name (any case),
// else "Messwertindex" and the address's number text.
QString valueName(const QString& fileName, int32_t address);

// Reads a log line by line through a buffer. CR and LF before a line's first
// character are skipped; a line runs up to and including the CR or LF that
// ends it, or up to the end of the file. Positions are byte offsets from 0.
class LogReader {
 public:
  bool open(const QString& localPath);
  void close();
  bool isOpen() const { return file_.isOpen(); }
  void seek(int64_t pos);
  int64_t pos() const { return bufferStart_ + index_; }
  // False at the end of the file (no line).
  bool readLine(QByteArray& line);
  bool atEnd();

 private:
  bool fill();
  QFile file_;
  QByteArray buffer_;
  int64_t bufferStart_ = 0;
  qsizetype index_ = 0;
};

// A scroll bar's range and value.
struct ScrollRange {
  int32_t minimum = 0;
  int32_t maximum = 0;
  int32_t value = 0;
  int32_t smallChange = 500;
  int32_t largeChange = 500;
};

inline constexpr int kRows = 500;
inline constexpr int kColumns = 3;

struct TableRow {
  bool filled = false;
  int32_t offset = 0;
  QString time;
  int64_t magnitude = 0;
  bool negative = false;
  QString offsetText() const { return filled ? numberText(int64_t(offset)) : QString(); }
  QString valueText() const { return filled ? measurement::valueText(magnitude, negative) : QString(); }
};

// One evaluated value (MW1 to MW3).
struct ValueColumn {
  bool InUse = false;
  int32_t Address = 0;
  QString Name;
  int32_t RowsShown = 0;
  int32_t RecordCount = 0;
  // 64-bit: tens of thousands of records near 65535 overflow 32 bits.
  int64_t Sum = 0;
  int64_t MaxValue = 0;
  int64_t MinValue = 0;
  int32_t RangeStart = 0;
  int32_t RangeEnd = 0;
  int32_t OffsetCounter = 0;
  int32_t PageFirstOffset = 0;
  int64_t PageStartPos = 0;
  int64_t NextPos = 0;
  int64_t DataStartPos = 0;
  int32_t TablePosition = 0;

  std::array<TableRow, kRows> rows{};
  ScrollRange scroll;
  // Column 1 of the statistics table; rows 4 and 5 are the range entry.
  std::array<QString, 6> stats{};
  // The statistics table's current cell (row 4 or 5).
  int currentRow = 4;
  bool goVisible = false;
  bool tableVisible = false;

  void fillStats();
};

// The evaluation: one open log and three value columns.
class Evaluation {
 public:
  // Reads the log at `localPath` from its start; false (and every column
  // unused) when it cannot be opened. `fileName` chooses the value names.
  bool fullRead(const QString& localPath);
  void closeLog() { reader_.close(); }
  bool logOpen() const { return reader_.isOpen(); }
  const QString& fileName() const { return fileName_; }

  const ValueColumn& column(int i) const { return columns_.at(size_t(i)); }
  ValueColumn& column(int i) { return columns_.at(size_t(i)); }

  // Range entry: a click on the statistics table (the row, when it is one of
  // the two offset rows, becomes the current cell) sets the current cell to
  // "0"; a character '0'..'9' is appended, replacing a text "0"; any other
  // key changes nothing. Both run checkOffsetRange.
  void rangeCellClick(int i, int row);
  void rangeKey(int i, QChar character);
  void checkOffsetRange(int i);
  // "go": the button hides, the range is read, CommandDiag enabled.
  void go(int i);
  void readOffsetRange(int i);

  // Sets the value of a table's scroll bar (clamped into its range); a change
  // pages the table as the bar's Change handler does.
  void setScrollValue(int i, int32_t value);
  // Paging as the bar's Change handler (the bar already holds its value).
  void scrollChanged(int i);

  bool commandDiagEnabled() const { return commandDiagEnabled_; }
  void setCommandDiagEnabled(bool enabled) { commandDiagEnabled_ = enabled; }
  bool rangeChosen() const { return rangeChosen_; }
  // The window was loaded again.
  void resetRangeChosen() { rangeChosen_ = false; }

 private:
  void fillTablePage(int i);
  void previousPage(int i);
  void setRow(ValueColumn& c, int row, const LogRecord& r);
  static void countRecord(ValueColumn& c, const LogRecord& r);

  LogReader reader_;
  QString fileName_;
  std::array<ValueColumn, kColumns> columns_{};
  bool rangeBusy_ = false;
  bool rangeChosen_ = false;
  bool commandDiagEnabled_ = true;
};

}  // namespace measurement
