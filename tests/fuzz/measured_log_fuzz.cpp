// libFuzzer entry: measured-value logs as the evaluation window reads them
// (a technician may pick any file), then range entries, "go" and paging of
// the three value tables. Counts, tables and scroll bars must stay inside
// what the log holds.
//
// Input: [file name][op count] ops of 3 bytes [kind][column][argument], then the log.
#include <algorithm>
#include <cstdlib>

#include "fuzz_file.h"
#include "measurement/measured_values.h"

using namespace measurement;

namespace {

void checkColumns(const Evaluation& e, qsizetype fileSize) {
  for (int i = 0; i < kColumns; ++i) {
    const ValueColumn& c = e.column(i);
    if (!c.InUse) continue;
    if (c.RowsShown < 0 || c.RowsShown > kRows) std::abort();
    // Every counted record is a line of at least its three field ends.
    if (c.RecordCount < 0 || int64_t(c.RecordCount) * 3 > fileSize) std::abort();
    if (c.RecordCount > 0 && c.MinValue > c.MaxValue) std::abort();
    const ScrollRange& s = c.scroll;
    if (s.value < s.minimum || s.value > std::max(s.minimum, s.maximum)) std::abort();
    for (int row = 0; row < kRows; ++row)
      if (c.rows[size_t(row)].filled && (c.rows[size_t(row)].time.contains(u'\r') || c.rows[size_t(row)].time.contains(u'\n')))
        std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const char* const names[] = {"MwDatei.txt", "Q336T_x_01012024.txt", "tx_307.txt", "hybrid.txt"};
  const QString name = QString::fromLatin1(names[data[0] % 4]);
  const size_t opCount = std::min<size_t>(data[1] % 24, (size - 2) / 3);
  const uint8_t* ops = data + 2;
  const QByteArray log(reinterpret_cast<const char*>(ops + 3 * opCount), qsizetype(size - 2 - 3 * opCount));
  const QString path = fuzz::writeScratch(name, log);

  // The line reader and the field parser on their own.
  {
    LogReader reader;
    if (!reader.open(path)) return 0;
    QByteArray line;
    int64_t lines = 0, last = reader.pos();
    while (reader.readLine(line)) {
      if (line.isEmpty() || reader.pos() <= last || ++lines > log.size()) std::abort();
      last = reader.pos();
      if (const auto r = parseLogLine(line); r && (r->time.contains(u'\r') || r->time.contains(u'\n'))) std::abort();
    }
    if (reader.pos() > log.size()) std::abort();
  }

  Evaluation e;
  if (!e.fullRead(path)) return 0;
  checkColumns(e, log.size());
  for (size_t k = 0; k < opCount; ++k) {
    const uint8_t* op = ops + 3 * k;
    const int i = op[1] % kColumns;
    switch (op[0] % 5) {
      case 0: e.rangeCellClick(i, 4 + (op[2] & 1)); break;
      case 1: e.rangeKey(i, QChar(u'0' + op[2] % 12)); break;
      case 2: e.go(i); break;
      case 3: e.setScrollValue(i, int32_t(op[2]) * (op[0] >> 3)); break;
      default: e.setScrollValue(i, e.column(i).scroll.value - int32_t(op[2])); break;
    }
    checkColumns(e, log.size());
  }
  return 0;
}
