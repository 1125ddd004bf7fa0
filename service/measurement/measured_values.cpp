/*
 * Reads a recorded log line by line, sorts its records by address into a fixed set of columns and
 * keeps statistics plus one page of rows for each. LogReader delivers lines, parseLogLine() turns
 * them into records, and fullRead() or readOffsetRange() counts them and fills the first page.
 * Later pages come through setScrollValue() and scrollChanged(), which read the file again from
 * remembered positions. All columns share one reader, so each read seeks to its own column's
 * position first. fullRead() must run before the others, as it opens the log and gives the columns
 * their addresses.
 */
#include "measurement/measured_values.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/local_file.h"

namespace measurement {

namespace {

constexpr qsizetype kChunk = 64 * 1024;
// Bound on a log shown: hours of recording stay far below it.
constexpr qint64 kMaxLogBytes = 64 * 1024 * 1024;
// A line is some forty characters; what a longer one holds beyond this is
// dropped, so a file without line ends cannot fill the memory.
constexpr qsizetype kMaxLineBytes = 4096;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The numeric prefix of a text, blanks dropped, as strtod reads it.
template <class Next>
double lenient(Next next) {
  // Blanks are dropped even between digits, so "1 2" reads as 12. One sign is taken, before the
  // first digit or point, and the first character that does not fit ends the number: "-3.5V" gives
  // -3.5, and a text without digits gives 0.
  std::string digits;
  bool sign = false, point = false, any = false;
  for (int c = next(); c >= 0; c = next()) {
    if (isBlank(char(c))) continue;
    if ((c == '-' || c == '+') && !sign && !any && !point) {
      sign = true;
      digits += char(c);
    } else if (c >= '0' && c <= '9') {
      any = true;
      digits += char(c);
    } else if (c == '.' && !point) {
      point = true;
      digits += '.';
    } else {
      break;
    }
  }
  if (!any) return 0.0;
  return std::strtod(digits.c_str(), nullptr);
}

struct NameEntry {
  int address;
  const char* name;
};

// The same address can mean different things in the tables, such as 152 here and in kTableB, so
// valueName() picks the table by file name before it looks up the address. Gaps such as 172 to 174
// get a generic name.
const NameEntry kTableA[] = {
    {150, "Batteriespannung [mV]"},
    {151, "Strom Fahrmotor [A]"},
    {152, "Strom Bürste [A]"},
    {153, "Strom Turbine [A]"},
    {154, "Strom HM Bürstenkopf [A]"},
    {155, "Strom HM Saugbalken [A]"},
    {156, "Strom HM KehrKopf VKW [A]"},
    {157, "Strom Bürste VKW [A]"},
    {158, "Strom Seitenbesen VKW [A]"},
    {159, "Strom Sauggebläse VKW [A]"},
    {160, "Temperatur Fahrmodul [°C]"},
    {161, "Temperatur Cleanmodul-1 [°C]"},
    {162, "Temperatur Hubmodul-1 [°C]"},
    {163, "Temperatur Zubehörmodul [°C]"},
    {164, "Temperatur Cleanmodul-2 [°C]"},
    {165, "Temperatur Hubmodul-2 [°C]"},
    {166, "Gas-Poti Spannung [V]"},
    {167, "Strom Lüfter [A]"},
    {168, "Strom Walze-1 [A]"},
    {169, "Strom Walze-2 [A]"},
    {170, "Digitalwerte-1 [Bit]"},
    {171, "Digitalwerte-2 [Bit]"},
    {175, "Batterie Ladezustand [%]"},
    {176, "Betriebsminuten Fahrmotor [min]"},
    {177, "Betriebsminuten Bremse [min]"},
    {178, "Last-Spannung [V]"},
    {179, "Bus-Spannung [V]"},
    {180, "Motor-Spannung [Vrms]"},
    {181, "Boost-Spannung [Vrms]"},
    {182, "Feld Frequenz [Hz]"},
    {183, "Encoder Frequenz [Hz]"},
    {184, "Slip Frequenz [Hz]"},
    {185, "Brems-Strom [A]"},
    {186, "Temperatur Motor [°C]"},
    {187, "Geschwindigkeit [km/h]"},
    {188, "Fahrgeber Enable Schalter [Dig]"},
};

const NameEntry kTableB[] = {
    {150, "Batteriespannung [mV]"},
    {151, "Strom Fahrmotor [A]"},
    {152, "Strom Kehrwalze [A]"},
    {153, "Strom Turbine [A]"},
    {154, "Strom rechter SB [A]"},
    {155, "Strom linker SB [A]"},
    {160, "Temperatur Fahrmodul [°C]"},
    {161, "Temperatur Cleanmodul [°C]"},
    {163, "Temperatur Zubehörmodul [°C]"},
    {166, "Gas-Poti Spannung [V]"},
    {167, "Strom Lüfter [A]"},
    {170, "Digitalwerte-1 [Bit]"},
    {171, "Digitalwerte-2 [Bit]"},
};

const NameEntry kTableC[] = {
    {128, "Fahrgeberpoti [%]"},
    {129, "Batteriespannung [1/10V]"},
    {131, "Fahrmotorstrom [A]"},
    {132, "Strom Kehrwalze [A]"},
    {133, "Strom Saugturbine [A]"},
    {134, "Geschwindigkeit [0,1 km/h]"},
    {135, "Digitalwerte"},
    {136, "T0 [°C]"},
    {137, "T1 [°C]"},
    {138, "T2 [°C]"},
    {139, "T3 [°C]"},
    {140, "PWM Turbine [%]"},
    {148, "Sonar1 []"},
    {149, "Sonar2 []"},
};

template <size_t N>
const char* lookUp(const NameEntry (&table)[N], int32_t address) {
  for (const NameEntry& e : table)
    if (e.address == address) return e.name;
  return nullptr;
}

}  // namespace

QString numberText(int64_t value) {
  // A number that is not negative gets a blank in place of the sign, so both kinds take the same
  // width.
  return value < 0 ? QStringLiteral("-") + QString::number(-value) : QStringLiteral(" ") + QString::number(value);
}

QString numberText(double value) {
  if (!std::isfinite(value)) return QStringLiteral(" 0");
  // Six fixed decimals guarantee a point, so cutting zeros stops there: "100.000000" becomes
  // "100." and then "100", not "1".
  QString text = QString::number(std::fabs(value), 'f', 6);
  while (text.endsWith(QLatin1Char('0'))) text.chop(1);
  if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  // Catches small values that round to nothing, so -0.0000001 does not show as "-0".
  if (text == QLatin1String("0")) return QStringLiteral(" 0");
  return (value < 0 ? QStringLiteral("-") : QStringLiteral(" ")) + text;
}

QString meanText(int64_t sum, int64_t count) {
  if (count <= 0) return numberText(int64_t(0));
  const bool negative = sum < 0;
  const unsigned long long a = negative ? 0ULL - static_cast<unsigned long long>(sum) : static_cast<unsigned long long>(sum);
  const unsigned long long n = static_cast<unsigned long long>(count);
  // Hundredths, halves to even, in whole numbers: no floating error at the half.
  unsigned long long q = a / n * 100, r = a % n;
  // The remainder is scaled apart from the whole part, so the full sum is not multiplied by 100
  // before the division. For 7 / 3 this gives 200 + 33, shown as 2.33.
  q += r * 100 / n;
  r = r * 100 % n;
  // For 1 / 8, q is 12 with a remainder of 4, exactly half, and the even 12 stays. For 3 / 8 the
  // odd 37 goes up to 38.
  if (2 * r > n || (2 * r == n && (q & 1))) ++q;
  QString text = QString::number(q / 100);
  const unsigned long long cents = q % 100;
  if (cents) {
    // Two digits with a leading zero keep 5 hundredths as ".05", while 50 hundredths shorten to
    // ".5".
    QString frac = QStringLiteral("%1").arg(cents, 2, 10, QLatin1Char('0'));
    if (frac.endsWith(QLatin1Char('0'))) frac.chop(1);
    text += QLatin1Char('.') + frac;
  }
  return (negative && q ? QStringLiteral("-") : QStringLiteral(" ")) + text;
}

double lenientNumber(QStringView text) {
  qsizetype i = 0;
  return lenient([&]() -> int {
    if (i >= text.size()) return -1;
    const QChar c = text[i++];
    // Characters outside ASCII all become 127, which ends the number; cutting them to a char could
    // turn one into a digit.
    return c.unicode() < 128 ? int(c.unicode()) : 127;
  });
}

double lenientNumber(const QByteArray& text) {
  qsizetype i = 0;
  // The cast through uchar keeps bytes above 127 positive, so -1 remains the end mark alone.
  return lenient([&]() -> int { return i < text.size() ? int(uchar(text[i++])) : -1; });
}

int32_t roundToInt32(double value) {
  if (std::isnan(value)) return 0;
  // 2.5 becomes 2 and 3.5 becomes 4. The limits are tested before the cast, because converting a
  // double outside the int32 range is undefined.
  const double r = std::nearbyint(value);  // default rounding: halves to even
  if (r >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (r <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return int32_t(r);
}

std::optional<LogRecord> parseLogLine(const QByteArray& line) {
  // The first three fields, each ended by ",", CR or LF.
  qsizetype start = 0;
  std::array<QByteArray, 3> fields;
  char ender = 0;
  for (int f = 0; f < 3; ++f) {
    qsizetype end = start;
    while (end < line.size() && line[end] != ',' && line[end] != '\r' && line[end] != '\n') ++end;
    // A field must be closed by a separator. A last line cut off within its third field is
    // therefore skipped, not taken with a shortened number.
    if (end >= line.size()) return std::nullopt;
    fields[size_t(f)] = line.mid(start, end - start);
    ender = line[end];
    start = end + 1;
    if (f < 2 && ender != ',') return std::nullopt;
  }
  LogRecord r;
  r.address = roundToInt32(lenientNumber(fields[0]));
  r.kind = roundToInt32(lenientNumber(fields[1]));
  const int64_t raw = roundToInt32(lenientNumber(fields[2]));
  // Kind 2 is read as a 16-bit two's complement number and kind 1 as an 8-bit one, kept as
  // magnitude and sign: 65535 of kind 2 gives 1 and negative, 200 of kind 1 gives 56 and negative.
  if (r.kind == 2 && raw > 32767) {
    r.negative = true;
    r.magnitude = 65536 - raw;
  } else if (r.kind == 1 && raw > 127) {
    r.negative = true;
    r.magnitude = 256 - raw;
  } else {
    r.magnitude = raw;
  }
  if (ender == ',') {
    // The time is the whole rest of the line, further commas included. It stays empty when the
    // third field ended the line.
    qsizetype end = start;
    while (end < line.size() && line[end] != '\r' && line[end] != '\n') ++end;
    r.time = QString::fromLatin1(line.constData() + start, end - start);
  }
  return r;
}

QString valueText(int64_t magnitude, bool negative) {
  // numberText() already puts a blank in front, so a negative 5 reads "- 5".
  return negative ? QStringLiteral("-") + numberText(magnitude) : numberText(magnitude);
}

QString valueName(const QString& fileName, int32_t address) {
  // The directory is cut off first, so a folder name cannot select a table.
  const QString name = QFileInfo(fileName).fileName().toLower();
  const char* found = nullptr;
  if (name.contains(QLatin1String("qv305355")) || name.contains(QLatin1String("vandrel")))
    found = lookUp(kTableA, address);
  else if (name.contains(QLatin1String("tx318336")))
    found = lookUp(kTableB, address);
  else if (name.contains(QLatin1String("q12")) || name.contains(QLatin1String("q17")) ||
           name.contains(QLatin1String("q26")))
    found = lookUp(kTableC, address);
  if (found) return QString::fromUtf8(found);
  return QStringLiteral("Messwertindex") + numberText(int64_t(address));
}

// ---- line reader

bool LogReader::open(const QString& localPath) {
  close();
  file_.setFileName(localPath);
  return svc::openLocalFile(file_, kMaxLogBytes).isEmpty();
}

void LogReader::close() {
  if (file_.isOpen()) file_.close();
  buffer_.clear();
  bufferStart_ = 0;
  index_ = 0;
}

void LogReader::seek(int64_t pos) {
  // A position inside the buffer, or just behind it, needs no new read. Otherwise the buffer is
  // emptied and the next fill() loads from the new position.
  if (pos >= bufferStart_ && pos <= bufferStart_ + buffer_.size()) {
    index_ = qsizetype(pos - bufferStart_);
    return;
  }
  buffer_.clear();
  bufferStart_ = pos;
  index_ = 0;
}

bool LogReader::fill() {
  if (!file_.isOpen()) return false;
  const int64_t at = bufferStart_ + buffer_.size();
  // The start moves on before the read, so at the end of the file the reader still stands at the
  // right position with an empty buffer.
  bufferStart_ = at;
  index_ = 0;
  buffer_.clear();
  if (!file_.seek(at)) return false;
  buffer_ = file_.read(kChunk);
  return !buffer_.isEmpty();
}

bool LogReader::atEnd() {
  // Testing for the end may load the next chunk and replace the buffer, so pointers into it must
  // be fetched again afterwards.
  if (index_ < buffer_.size()) return false;
  return !fill();
}

bool LogReader::readLine(QByteArray& line) {
  line.clear();
  // Line ends before the first character belong to no line.
  for (;;) {
    if (atEnd()) return false;
    const char c = buffer_[index_];
    if (c != '\r' && c != '\n') break;
    ++index_;
  }
  for (;;) {
    if (atEnd()) return true;
    const char* data = buffer_.constData();
    qsizetype i = index_;
    while (i < buffer_.size() && data[i] != '\r' && data[i] != '\n') ++i;
    // Once the limit is reached nothing more is appended, but index_ still runs on to the line
    // end, so the next line starts correctly.
    const qsizetype room = kMaxLineBytes - line.size();
    if (i < buffer_.size()) {
      // The line end character is kept, as parseLogLine() needs it to close a third field. After
      // CR LF the LF stays unread and is skipped by the next call.
      line.append(data + index_, std::min(i - index_ + 1, room));
      index_ = i + 1;
      return true;
    }
    line.append(data + index_, std::min(i - index_, room));
    index_ = i;
  }
}

// ---- evaluation

void ValueColumn::fillStats() {
  stats[0] = numberText(int64_t(RecordCount));
  stats[1] = meanText(Sum, RecordCount);
  stats[2] = numberText(MaxValue);
  // The extremes and the mean are taken over magnitudes, so the sign of a record does not enter
  // them.
  stats[3] = numberText(MinValue);
  stats[4] = numberText(int64_t(RangeStart));
  stats[5] = numberText(int64_t(RangeEnd));
}

void Evaluation::setRow(ValueColumn& c, int row, const LogRecord& r) {
  TableRow& t = c.rows[size_t(row)];
  t.filled = true;
  // The row takes the counter as it stands; callers raise OffsetCounter afterwards, so offsets
  // count from 0.
  t.offset = c.OffsetCounter;
  t.time = r.time;
  t.magnitude = r.magnitude;
  t.negative = r.negative;
}

void Evaluation::countRecord(ValueColumn& c, const LogRecord& r) {
  ++c.RecordCount;
  c.Sum += r.magnitude;
  // The else is enough because both extremes are set to the first record's magnitude before it is
  // counted.
  if (r.magnitude > c.MaxValue)
    c.MaxValue = r.magnitude;
  else if (r.magnitude < c.MinValue)
    c.MinValue = r.magnitude;
}

bool Evaluation::fullRead(const QString& localPath) {
  // Only the window's own previous log is closed: the testers' logs, the bus
  // monitor's archive and the open text tables are none of its business.
  reader_.close();
  for (ValueColumn& c : columns_) c = ValueColumn{};
  fileName_ = QFileInfo(localPath).fileName();
  if (!reader_.open(localPath)) return false;
  QByteArray line;
  while (reader_.readLine(line)) {
    const std::optional<LogRecord> r = parseLogLine(line);
    if (!r) continue;
    ValueColumn* col = nullptr;
    for (ValueColumn& c : columns_) {
      // Columns are claimed in order, so meeting a free one means that no column has this address
      // yet. When all are taken, records of further addresses are dropped.
      if (!c.InUse || c.Address == r->address) {
        col = &c;
        break;
      }
    }
    if (!col) continue;
    ValueColumn& c = *col;
    if (!c.InUse) {
      c.InUse = true;
      c.Address = r->address;
      c.MaxValue = c.MinValue = r->magnitude;
      c.Name = valueName(fileName_, r->address);
    }
    if (c.RowsShown < kRows) {
      // Both positions stop moving once the page is full and then mark the spot behind its last
      // row, where the second page begins.
      c.NextPos = c.PageStartPos = reader_.pos();
      c.tableVisible = true;
      setRow(c, c.RowsShown, *r);
      ++c.OffsetCounter;
      ++c.RowsShown;
    }
    countRecord(c, *r);
  }
  for (ValueColumn& c : columns_) {
    if (!c.InUse) continue;
    c.scroll = ScrollRange{0, c.RecordCount, 0, kRows, kRows};
    c.TablePosition = 0;
    c.fillStats();
  }
  return true;
}

void Evaluation::rangeCellClick(int i, int row) {
  ValueColumn& c = column(i);
  if (row == 4 || row == 5) c.currentRow = row;
  // The chosen cell restarts at "0", which rangeKey() replaces with the first digit typed.
  c.stats[size_t(c.currentRow)] = QStringLiteral("0");
  checkOffsetRange(i);
}

void Evaluation::rangeKey(int i, QChar character) {
  ValueColumn& c = column(i);
  if (character >= QLatin1Char('0') && character <= QLatin1Char('9')) {
    QString& text = c.stats[size_t(c.currentRow)];
    if (text == QLatin1String("0")) text.clear();
    // Digits past what any offset can be add nothing but a risk.
    if (text.size() < 12) text += character;
  }
  checkOffsetRange(i);
}

void Evaluation::checkOffsetRange(int i) {
  ValueColumn& c = column(i);
  c.RangeStart = roundToInt32(lenientNumber(c.stats[4]));
  c.RangeEnd = roundToInt32(lenientNumber(c.stats[5]));
  // Offsets count from 0, so the end must stay below the record count, and the start must lie
  // below the end.
  c.goVisible = c.RangeEnd < c.RecordCount && c.RangeStart < c.RangeEnd;
  if (!c.goVisible && rangeChosen_) commandDiagEnabled_ = false;
}

void Evaluation::go(int i) {
  column(i).goVisible = false;
  readOffsetRange(i);
  commandDiagEnabled_ = true;
  rangeChosen_ = true;
}

void Evaluation::readOffsetRange(int i) {
  ValueColumn& c = column(i);
  if (!reader_.isOpen() || !c.InUse) return;
  // Keeps scrollChanged() from paging while the range and the positions are being rebuilt.
  rangeBusy_ = true;
  c.RecordCount = 0;
  c.OffsetCounter = 0;
  c.PageFirstOffset = 0;
  c.RowsShown = 0;
  c.MaxValue = c.MinValue = 0;
  c.Sum = 0;
  reader_.seek(0);
  QByteArray line;
  bool more = true;
  // Skips the first RangeStart records of this address; lines of other addresses do not count.
  while (c.OffsetCounter < c.RangeStart) {
    if (!(more = reader_.readLine(line))) break;
    const std::optional<LogRecord> r = parseLogLine(line);
    if (r && r->address == c.Address) ++c.OffsetCounter;
  }
  c.DataStartPos = reader_.pos();
  c.PageStartPos = c.NextPos = c.DataStartPos;
  c.scroll.minimum = c.OffsetCounter;
  // Both ends belong to the range, so 100 to 200 takes 101 records. The sum is formed in 64 bits
  // so that it cannot overflow.
  while (more && int64_t(c.RangeStart) + c.RecordCount <= c.RangeEnd) {
    if (!(more = reader_.readLine(line))) break;
    const std::optional<LogRecord> r = parseLogLine(line);
    if (!r || r->address != c.Address) continue;
    if (c.RecordCount == 0) c.MaxValue = c.MinValue = r->magnitude;
    if (c.RowsShown < kRows) {
      c.NextPos = c.PageStartPos = reader_.pos();
      setRow(c, c.RowsShown, *r);
      // Raised for shown rows, not for every counted record, so it ends as the offset of the next
      // page's first row.
      ++c.OffsetCounter;
      ++c.RowsShown;
    }
    countRecord(c, *r);
  }
  for (int row = c.RowsShown; row < kRows; ++row) c.rows[size_t(row)] = TableRow{};
  // The last offset of the range: 101 records from 100 give 200. Without records it would fall
  // below the minimum, so it is lifted to it.
  c.scroll.maximum = std::max(c.scroll.minimum, int32_t(int64_t(c.RecordCount) + c.scroll.minimum - 1));
  c.scroll.value = c.scroll.minimum;
  c.scroll.smallChange = c.scroll.largeChange = kRows;
  c.TablePosition = c.scroll.value;
  c.fillStats();
  rangeBusy_ = false;
}

void Evaluation::setScrollValue(int i, int32_t value) {
  ScrollRange& s = column(i).scroll;
  value = std::clamp(value, s.minimum, std::max(s.minimum, s.maximum));
  if (value == s.value) return;
  s.value = value;
  scrollChanged(i);
}

void Evaluation::scrollChanged(int i) {
  if (rangeBusy_) return;
  ValueColumn& c = column(i);
  if (!reader_.isOpen() || !c.InUse) return;
  const int32_t v = c.scroll.value;
  if (v > c.TablePosition) {
    c.TablePosition = v;
    // At the end of the range the position is noted but no page is read, so the last page stays in
    // the table.
    if (v >= c.scroll.maximum) return;
    c.PageStartPos = c.NextPos;
    c.PageFirstOffset = c.OffsetCounter;
    fillTablePage(i);
    return;
  }
  // Nothing is read backwards when the position is at the minimum or less than one page from
  // offset 0.
  if (c.TablePosition <= c.scroll.minimum || c.TablePosition < kRows) return;
  c.TablePosition = v;
  previousPage(i);
}

void Evaluation::previousPage(int i) {
  ValueColumn& c = column(i);
  // The current page's start becomes the stopping point of a scan from the start of the data,
  // since lines vary in length and cannot be stepped over backwards.
  c.NextPos = c.PageStartPos;
  reader_.seek(c.DataStartPos);
  c.PageStartPos = c.DataStartPos;
  c.OffsetCounter = c.PageFirstOffset = c.RangeStart;
  int pageCounter = 0;
  QByteArray line;
  while (reader_.pos() != c.NextPos && reader_.readLine(line)) {
    // The same parser as the forward reads, so offsets count alike.
    const std::optional<LogRecord> r = parseLogLine(line);
    if (!r || r->address != c.Address) continue;
    ++c.OffsetCounter;
    if (++pageCounter == kRows) {
      // The start of the current page itself must not count as a page start. From the page at
      // offset 1000, the block ending at 500 is kept and the one ending at 1000 is not, so the
      // page from 500 is loaded.
      if (reader_.pos() < c.NextPos) {
        c.PageStartPos = reader_.pos();
        c.PageFirstOffset = c.OffsetCounter;
      }
      pageCounter = 0;
    }
  }
  c.NextPos = c.PageStartPos;
  c.OffsetCounter = c.PageFirstOffset;
  fillTablePage(i);
}

void Evaluation::fillTablePage(int i) {
  ValueColumn& c = column(i);
  reader_.seek(c.NextPos);
  int row = 0;
  QByteArray line;
  bool ended = true;
  while (reader_.readLine(line)) {
    const std::optional<LogRecord> r = parseLogLine(line);
    if (!r || r->address != c.Address) continue;
    // One record past the page shows that the file goes on. NextPos is not moved for it, so the
    // next page reads it again as its first row.
    if (row >= kRows) {
      ended = false;
      break;
    }
    // A RangeEnd of 0 sets no limit. Records past the end leave empty rows and move neither
    // NextPos nor the offset.
    if (c.RangeEnd != 0 && c.OffsetCounter > c.RangeEnd) {
      c.rows[size_t(row)] = TableRow{};
    } else {
      c.NextPos = reader_.pos();
      setRow(c, row, *r);
      ++c.OffsetCounter;
    }
    ++row;
  }
  if (ended && row < kRows) {
    // The file ended within the page, so rows left from the previous page are cleared.
    for (; row < kRows; ++row) c.rows[size_t(row)] = TableRow{};
    c.NextPos = reader_.pos();
  }
  c.fillStats();
}

}  // namespace measurement
