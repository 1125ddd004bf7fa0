/*
 * Turns the loaded table page of the ticked columns into curves, legends and a caption, and moves
 * those tables through the log with one common scroll bar. A bar move enters through setValue(),
 * which clamps and stores it and calls change(); that advances PageBase and ZoomOffset, has the
 * Evaluation load the columns' pages and redraws. draw() rebuilds curves_ from the rows in memory,
 * and paintDiagram() later paints what it finds there. enter() has to come first, because change()
 * does nothing while the view is not shown.
 */
#include "measurement/diagram.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace measurement {

namespace {

const QColor kPositive[kColumns] = {QColor(255, 0, 0), QColor(0, 0, 255), QColor(0, 255, 0)};
const QColor kNegative[kColumns] = {QColor(128, 0, 0), QColor(0, 128, 127), QColor(192, 127, 64)};

}  // namespace

QColor positiveColour(int value) { return kPositive[std::clamp(value, 0, kColumns - 1)]; }
QColor negativeColour(int value) { return kNegative[std::clamp(value, 0, kColumns - 1)]; }

const std::vector<Segment>& scaleLines() {
  static const std::vector<Segment> lines = [] {
    std::vector<Segment> out;
    const QColor black(0, 0, 0), red(255, 0, 0);
    out.push_back({QPointF(70, 0), QPointF(70, 500), black});
    out.push_back({QPointF(0, 10), QPointF(90, 10), black});
    out.push_back({QPointF(0, 490), QPointF(90, 490), black});
    for (int k = 1; k <= 9; ++k) {
      // Ten percent of the 480 unit span is 48, so k = 5 lands on y 250, the middle, and gets the
      // longer tick.
      const double y = 490 - 48 * k;
      out.push_back({QPointF(k == 5 ? 20 : 40, y), QPointF(90, y), red});
    }
    return out;
  }();
  return lines;
}

const std::vector<QPointF>& gridPoints() {
  static const std::vector<QPointF> points = [] {
    std::vector<QPointF> out;
    for (int x = 50; x <= 450; x += 50) {
      const int every = (x % 100 == 50) ? 4 : 2;
      for (int y = 10; y <= 490; y += every) out.emplace_back(x, y);
    }
    // The rows accumulate 9.6 in single precision, as the lines were always
    // placed; the last one lies at 490.
    float y = 10.0f;
    for (int k = 0; k <= 50; ++k) {
      // Fifty steps of 9.6 cover the 480 units. Every fifth row is dotted more densely; these lie
      // 48 apart and so continue the red ticks of scaleLines().
      const int every = (k % 5 == 0) ? 2 : 4;
      const double row = k == 50 ? 490.0 : double(y);
      for (int x = 2; x <= 500; x += every) out.emplace_back(x, row);
      y += 9.6f;
    }
    return out;
  }();
  return points;
}

void paintDiagram(QPainter& p, const Diagram& diagram, const QSize& size, bool scale) {
  p.save();
  p.scale(size.width() / (scale ? 100.0 : 500.0), size.height() / 500.0);
  // A pen of width 0 is cosmetic: it stays one pixel wide, while a wider one would be stretched by
  // the scaling above.
  QPen pen(Qt::black, 0);
  if (scale) {
    for (const Segment& s : scaleLines()) {
      pen.setColor(s.colour);
      p.setPen(pen);
      p.drawLine(s.a, s.b);
    }
    p.restore();
    return;
  }
  p.setPen(pen);
  const std::vector<QPointF>& grid = gridPoints();
  p.drawPoints(grid.data(), int(grid.size()));
  for (const Curve& c : diagram.curves()) {
    if (c.points.empty()) continue;
    pen.setColor(c.points.front().colour);
    p.setPen(pen);
    p.drawPoint(QPointF(c.points.front().x, c.points.front().y));
    for (size_t k = 1; k < c.points.size(); ++k) {
      pen.setColor(c.points[k].colour);
      p.setPen(pen);
      p.drawLine(QPointF(c.points[k - 1].x, c.points[k - 1].y), QPointF(c.points[k].x, c.points[k].y));
    }
  }
  p.restore();
}

void Diagram::enter() {
  DiagramBusy = true;
  scroll_.maximum = 0;
  for (int i = 0; i < kColumns; ++i) {
    const ValueColumn& c = eval_.column(i);
    if (!ticked[size_t(i)] || !c.InUse) continue;
    scroll_.minimum = 0;
    scroll_.value = 0;
    if (scroll_.maximum < c.RecordCount) {
      scroll_.maximum = c.RecordCount + c.RangeStart;
      scroll_.value = c.scroll.value;
      PageBase = scroll_.value;
    }
    if (scroll_.minimum < c.RangeStart) scroll_.minimum = c.RangeStart;
    scroll_.smallChange = scroll_.largeChange = kRows;
  }
  // With nothing ticked the loop leaves the old minimum standing beside a maximum of 0. Lifting
  // the maximum first keeps the bounds in order, which std::clamp requires.
  scroll_.maximum = std::max(scroll_.maximum, scroll_.minimum);
  scroll_.value = std::clamp(scroll_.value, scroll_.minimum, scroll_.maximum);
  shown_ = true;
  setZoom(false);
  ZoomOffset = 0;
  draw();
  DiagramBusy = false;
}

void Diagram::leave() {
  shown_ = false;
  cursorFrame_ = false;
  for (Legend& l : legends_) l.visible = false;
}

void Diagram::setZoom(bool on) {
  // ZoomOffset is left alone here; enter() and change() are what move the window within the page.
  ZoomFactor = on ? 10 : 0;
  scroll_.smallChange = on ? 50 : kRows;
  scroll_.largeChange = on ? kRows / 10 : kRows;
  draw();
}

void Diagram::setValue(int32_t value) {
  // Every value a change would set outside the bar is taken at its edge.
  value = std::clamp(value, scroll_.minimum, std::max(scroll_.minimum, scroll_.maximum));
  // An unchanged value ends here without a Change run. change() relies on this when it sets the
  // bar again, as it stops the nesting.
  if (value == scroll_.value) return;
  scroll_.value = value;
  change();
}

void Diagram::step(int direction) {
  // Computed in 64 bits, so a step near the int32 limits cannot overflow before it is clamped.
  const int64_t target = int64_t(scroll_.value) + int64_t(direction) * scroll_.smallChange;
  setValue(int32_t(std::clamp<int64_t>(target, INT32_MIN, INT32_MAX)));
}

void Diagram::setTableValue(int i, int32_t value) { eval_.setScrollValue(i, value); }

// The bar's Change handler. Setting the bar's value in here runs this again
// at once (a nested run with the fields as they stand); the outer run goes on
// afterwards.
void Diagram::change() {
  if (DiagramBusy || !shown_) return;
  const int32_t L = scroll_.largeChange;
  // In the zoom the bar first moves a window of L records inside the loaded page. PageBase is the
  // bar value of that page and ZoomOffset the window's place in it.
  if (ZoomFactor > 0 && !PageStepPending && !PagingBack) {
    const int32_t v = scroll_.value, a = ZoomOffset;
    if (v > PageBase + a) {
      if (a + L < kRows) {
        // Less than a whole window forward: the bar keeps its new value but the picture stays.
        if (v < PageBase + a + L) return;
        ZoomOffset = a + L;
      } else {
        ZoomOffset = 0;
        // The flag sends the next pass past the zoom part to the paging below. If setValue() moves
        // the bar, the nested run pages and clears the flag; if the bar already stands there, this
        // run still finds it set and pages itself.
        PageStepPending = true;
        setValue(PageBase + kRows);
      }
    } else if (a < L) {
      if (v <= scroll_.minimum) return;
      ZoomOffset = 0;
      PageStepPending = true;
      // Tells the paging below to show the last window of the previous page, not its first.
      PagingBack = true;
      setValue(PageBase - kRows);
    } else {
      ZoomOffset = a - L;
    }
  }
  if (ZoomFactor > 0 && !PageStepPending) {
    PagingBack = false;
    draw();
    return;
  }
  if (!PageStepPending) ZoomOffset = 0;
  PageStepPending = false;
  const int32_t v = scroll_.value;
  if (v > PageBase) {
    // The tables load one page per move, so a longer jump is cut to kRows. The nested run does the
    // paging, and the lines after it then find the columns already in place.
    if (v > PageBase + kRows) setValue(PageBase + kRows);
    PageBase = scroll_.value;
    for (int i = 0; i < kColumns; ++i) {
      ValueColumn& c = eval_.column(i);
      if (!ticked[size_t(i)] || !c.InUse || c.scroll.value >= PageBase) continue;
      // A column with fewer records ends earlier; without the raised maximum setScrollValue()
      // would clamp the target to the old end.
      if (c.scroll.maximum < PageBase) c.scroll.maximum = PageBase;
      setTableValue(i, PageBase);
    }
  } else {
    if (v <= PageBase - kRows) setValue(PageBase - kRows);
    PageBase = scroll_.value;
    for (int i = 0; i < kColumns; ++i) {
      const ValueColumn& c = eval_.column(i);
      if (!ticked[size_t(i)] || !c.InUse || c.scroll.value <= PageBase) continue;
      setTableValue(i, PageBase);
    }
    if (PagingBack) {
      // With 500 rows and windows of 50 this is 450. PagingBack is still set during the nested
      // run, so that run just clears it and draws.
      ZoomOffset = kRows - L;
      setValue(PageBase + ZoomOffset);
    }
  }
  // A nested run may have left the flag of a step that could not move.
  PagingBack = false;
  draw();
  // Snaps the bar to an end that is less than a full step away. With 1200 records the third page
  // starts at 1000, and as 1200 < 1500 the bar goes on to 1200; the columns then stand at their
  // maximum, where no page is loaded.
  if (scroll_.maximum < scroll_.value + L)
    setValue(scroll_.maximum);
  else if (scroll_.value - L < scroll_.minimum)
    setValue(scroll_.minimum);
}

void Diagram::draw() {
  curves_.clear();
  DiagramCaption = QStringLiteral("Messwertaufzeichnung:  ");
  cursorFrame_ = true;
  for (int i = 0; i < kColumns; ++i) {
    const ValueColumn& c = eval_.column(i);
    Legend& legend = legends_[size_t(i)];
    legend.visible = false;
    if (!c.InUse || !ticked[size_t(i)]) continue;
    legend.visible = true;
    legend.name = c.Name;
    legend.max = numberText(c.MaxValue);
    legend.min = numberText(c.MinValue);
    const TableRow& first = c.rows[0];
    legend.offset = ZoomFactor > 0 ? numberText(int64_t(first.filled ? first.offset : 0) + ZoomOffset)
                                   : first.offsetText();
    DiagramCaption += c.Name + QStringLiteral("     ");
    // A constant value would give a range of 0, so 1 stands in to avoid dividing by zero.
    const int64_t R = c.MaxValue == c.MinValue ? 1 : c.MaxValue - c.MinValue;
    Curve curve;
    curve.value = i;
    const int from = ZoomFactor > 0 ? ZoomOffset : 0;
    const int count = ZoomFactor > 0 ? kRows / 10 : kRows;
    QColor last = positiveColour(i);
    for (int k = 0; k < count; ++k) {
      const int row = from + k;
      CurvePoint p;
      p.x = ZoomFactor > 0 ? 10.0 * k : double(row);
      QColor colour = positiveColour(i);
      if (row < kRows && c.rows[size_t(row)].filled) {
        const TableRow& r = c.rows[size_t(row)];
        // With a minimum of 100 and a maximum of 300, a magnitude of 200 gives 100 * 480 / 200 +
        // 10 = 250, hence y 250. Magnitudes carry no sign; the colour shows it.
        p.y = 500.0 - std::nearbyint(double(r.magnitude - c.MinValue) * 480.0 / double(R) + 10.0);
        if (r.negative) colour = negativeColour(i);
      } else {
        p.y = 490.0;
        if (ZoomFactor == 0 && row >= c.RowsShown) colour = last;
      }
      p.colour = k == 0 ? positiveColour(i) : colour;
      last = p.colour;
      curve.points.push_back(p);
    }
    curves_.push_back(std::move(curve));
  }
  caption = DiagramCaption;
}

void Diagram::mouseMove(double x, double y) {
  y = std::clamp(y, 10.0, 490.0);
  const double p = (480.0 - (y - 10.0)) * 100.0 / 480.0;
  cursor0_[0] = numberText(int64_t(std::floor(p)));
  cursor0_[1] = numberText(int64_t(std::floor(x)));
  // Adding half a point spacing picks the nearest drawn record: x 24 with ZoomOffset 100 gives
  // 102.9, so row 102, which is drawn at x 20.
  const double c = ZoomFactor > 0 ? (x + ZoomFactor / 2.0) / ZoomFactor + ZoomOffset : x;
  const int64_t row = int64_t(std::floor(c));
  const TableRow& first = eval_.column(0).rows[0];
  cursor0_[2] = numberText(int64_t(first.filled ? first.offset : 0) + row);
  for (int i = 0; i < kColumns; ++i) {
    const ValueColumn& col = eval_.column(i);
    cursor1_[size_t(i)].clear();
    if (!col.InUse || !ticked[size_t(i)]) continue;
    // Beyond the table (the zoom's last window at the right edge) the cell is empty.
    if (row >= 0 && row < kRows) cursor1_[size_t(i)] = col.rows[size_t(row)].valueText();
  }
}

int Diagram::printPages(int option, const QString& pagesText) {
  if (option == 0) return 1;
  if (option == 2) return std::clamp(roundToInt32(lenientNumber(pagesText)), 0, 100000);
  while (scroll_.value >= scroll_.largeChange && scroll_.value > scroll_.minimum) {
    const int32_t before = scroll_.value;
    setValue(scroll_.value - scroll_.largeChange);
    // change() may put the bar back where it was; without this check the rewind could loop
    // forever.
    if (scroll_.value == before) break;
  }
  return 100;
}

bool Diagram::nextPrintPage() {
  if (int64_t(scroll_.value) + scroll_.largeChange >= scroll_.maximum) return false;
  const int32_t before = scroll_.value;
  setValue(scroll_.value + scroll_.largeChange);
  // The move can fail to change the bar, which also ends the print.
  return scroll_.value != before;
}

QString Diagram::pagesTextChanged(const QString& text) {
  return lenientNumber(text) == 0.0 ? QString() : text;
}

}  // namespace measurement
