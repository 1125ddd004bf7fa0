#pragma once
// The diagram view of the evaluation: the ticked values drawn as curves over
// their current table page, each between its own minimum and maximum, in a
// logical 500 x 500 picture (y 10 is a value's maximum, 490 its minimum); the
// zoom to 50 records, the diagram's scroll bar that pages the value tables
// with it, and the mouse read-out. Plain code producing what the widget
// paints.
#include <QColor>
#include <QPointF>
#include <QSize>
#include <QString>

#include <array>
#include <vector>

#include "measurement/measured_values.h"

class QPainter;

namespace measurement {

// Colours of the curves: lines into positive and into negative records.
QColor positiveColour(int value);
QColor negativeColour(int value);

struct CurvePoint {
  double x = 0;
  double y = 0;
  // The first point's own colour, for the others the line into the point.
  QColor colour;
};

struct Curve {
  int value = 0;
  std::vector<CurvePoint> points;
};

struct Legend {
  bool visible = false;
  QString name;
  QString max;
  QString min;
  QString offset;
};

struct Segment {
  QPointF a;
  QPointF b;
  QColor colour;
};

// The y scale beside the diagram (100 x 500): black axes and red ticks.
const std::vector<Segment>& scaleLines();
// The diagram's dotted grid: every black point.
const std::vector<QPointF>& gridPoints();

class Diagram;
// Paints the diagram (or its y scale) into an area of `size` pixels.
void paintDiagram(QPainter& painter, const Diagram& diagram, const QSize& size, bool scale);

class Diagram {
 public:
  explicit Diagram(Evaluation& evaluation) : eval_(evaluation) {}

  // The check boxes "Anzeige Diagramm".
  std::array<bool, kColumns> ticked{};

  // Click of "Anzeige Diagramm": into the diagram view (zoom off).
  void enter();
  // Click of "AnzeigeTabelle": back to the tables.
  void leave();
  bool shown() const { return shown_; }
  // Zoom(0) / Zoom(1), then a new drawing.
  void setZoom(bool on);
  bool zoomed() const { return ZoomFactor > 0; }
  // Sets the value of the diagram's bar (clamped into its range); a change
  // moves through the records as the bar's Change handler does.
  void setValue(int32_t value);
  // A step of the bar: by its small change forward (+1) or back (-1).
  void step(int direction);
  const ScrollRange& scroll() const { return scroll_; }

  void draw();
  // Mouse over the diagram at (x, y) of the 500 x 500 scale.
  void mouseMove(double x, double y);

  // The number of pages a print takes: option 0 "aktuelle Seite", 1 "alles"
  // (after rewinding the bar to its start), 2 "Anzahl Seiten:" with the
  // number of `pagesText`.
  int printPages(int option, const QString& pagesText);
  // After a printed page: false when the bar has reached its end, else it
  // steps forward by its large change (the next page is drawn).
  bool nextPrintPage();
  // The Change of "Druckseiten": a text whose number is 0 is emptied.
  static QString pagesTextChanged(const QString& text);

  int ZoomFactor = 0;
  int ZoomOffset = 0;
  int32_t PageBase = 0;
  bool PageStepPending = false;
  bool PagingBack = false;
  bool DiagramBusy = false;
  QString DiagramCaption;
  // The window caption the drawing set.
  QString caption;

  const std::array<Legend, kColumns>& legends() const { return legends_; }
  const std::vector<Curve>& curves() const { return curves_; }
  bool cursorFrameVisible() const { return cursorFrame_; }
  // "y (0-100%)", "x", "offset(MW1)" and "MW1(x)".."MW3(x)".
  const std::array<QString, 3>& cursor0() const { return cursor0_; }
  const std::array<QString, 3>& cursor1() const { return cursor1_; }

 private:
  void change();
  void setTableValue(int i, int32_t value);

  Evaluation& eval_;
  ScrollRange scroll_{0, 0, 0, kRows, kRows};
  bool shown_ = false;
  bool cursorFrame_ = false;
  std::array<Legend, kColumns> legends_{};
  std::vector<Curve> curves_;
  std::array<QString, 3> cursor0_{};
  std::array<QString, 3> cursor1_{};
};

}  // namespace measurement
