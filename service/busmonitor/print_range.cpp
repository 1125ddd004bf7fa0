/*
 * Turns the print-range boxes in Controls into the list of grid offsets at which sheets start.
 * checkRangeBox() corrects a page box after each edit, while printPlan() corrects what is left at
 * print time, so its result has at least one entry.
 */
#include "busmonitor/print_range.h"

namespace busmon {

void checkRangeBox(Controls& c, int index) {
  if (index < 0 || index > 1) return;
  QString& box = c.Druckseiten[size_t(index)];
  long v = 0;
  if (!isWholeNumber(box, &v) || v < 0) return;
  if (v < 1) box = QStringLiteral("1");
  else if (v > 20) box = QStringLiteral("20");
}

namespace {
long clampBox(QString& box, long low, long high) {
  long v = leadingNumber(box);
  if (v < low) v = low, box = QString::number(v);
  else if (v > high) v = high, box = QString::number(v);
  return v;
}
}  // namespace

std::vector<int> printPlan(Controls& c, long viewerBase) {
  std::vector<int> tops;
  const long firstPage = clampBox(c.Druckseiten[0], 1, 20);
  if (c.Seitenauswahl == 0) {
    long lastPage = clampBox(c.Druckseiten[1], 1, 20);
    if (firstPage > lastPage) {
      lastPage = firstPage;
      c.Druckseiten[1] = QString::number(lastPage);
    }
    // Pages 2 to 3 give the offsets 36 and 72.
    for (long p = firstPage; p <= lastPage; ++p) tops.push_back(int(kRowsPerSheet * (p - 1)));
    return tops;
  }
  for (int i : {2, 3}) {
    const long v = leadingNumber(c.Druckseiten[size_t(i)]);
    if (v > 720) c.Druckseiten[size_t(i)] = QString::number(v - viewerBase);
  }
  const long first = clampBox(c.Druckseiten[2], 0, 719);
  long last = clampBox(c.Druckseiten[3], 0, 719);
  if (first > last) {
    last = first;
    c.Druckseiten[3] = QString::number(last);
  }
  // Starts at the typed offset, not at a page boundary: 10 to 80 gives 10 and 46, as 82 is past
  // the end.
  for (long o = first; o <= last; o += kRowsPerSheet) tops.push_back(int(o));
  return tops;
}

}  // namespace busmon
