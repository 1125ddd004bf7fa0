// The diagram without a window: the drawn points and colours, the zoom and
// the paging of the diagram's bar with the value tables, the mouse read-out,
// the print page counts and the bars' bounds.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "log_fixture.h"
#include "measurement/diagram.h"

using namespace measurement;
using logfix::Rec;

namespace {

// Fixture that feeds a written log through Evaluation into Diagram. Tests call read() first, then
// enter(), and from then on move the diagram and look at the curves, legends and table pages it
// leaves behind.
class DiagramTest : public ::testing::Test {
 protected:
  // Each call writes a new file, so a test can load a second log into the same objects. A failed
  // assertion here leaves only this helper, not the calling test. The ticks are just stored;
  // enter() or draw() has to follow before the curves show them.
  void read(const std::vector<Rec>& recs, std::array<bool, 3> ticked) {
    const QString path = dir_.filePath(QStringLiteral("d%1.txt").arg(files_++));
    logfix::writeBytes(path, logfix::logBytes(recs));
    ASSERT_TRUE(eval_.fullRead(path));
    diagram_.ticked = ticked;
  }
  // Returns null for a value that has no curve, which is how the tests see that an unticked value
  // is not drawn. Look the curve up again after a step or draw() instead of keeping the pointer.
  const Curve* curve(int value) const {
    for (const Curve& c : diagram_.curves())
      if (c.value == value) return &c;
    return nullptr;
  }
  // The offset in the table's first row tells which page is loaded: 0, 500 or 1000 in these tests.
  int firstOffset(int i) const { return eval_.column(i).rows[0].offset; }
  // Every bar's value within its range.
  void expectInBounds(const char* when) const {
    SCOPED_TRACE(when);
    const ScrollRange& d = diagram_.scroll();
    EXPECT_GE(d.value, d.minimum);
    EXPECT_LE(d.value, d.maximum);
    // All three columns are checked, including those that are not ticked.
    for (int i = 0; i < 3; ++i) {
      const ScrollRange& t = eval_.column(i).scroll;
      EXPECT_GE(t.value, t.minimum) << i;
      EXPECT_LE(t.value, t.maximum) << i;
    }
  }

  QTemporaryDir dir_;
  int files_ = 0;
  // Has to be declared before diagram_, which is constructed from it; members are built in the
  // order of declaration.
  Evaluation eval_;
  Diagram diagram_{eval_};
};

// 1200 records of 150 and 700 of 151, interleaved.
std::vector<Rec> twoValues() {
  std::vector<Rec> recs;
  for (int i = 0; i < 1200; ++i) {
    recs.push_back({150, 3, uint16_t(i)});
    if (i < 700) recs.push_back({151, 3, uint16_t(i)});
  }
  return recs;
}

}  // namespace

// The drawing reaches from y 10 at the maximum to y 490 at the minimum. Value 0 spans 10 to 30, so
// 20 lies halfway at 250. Kind 2 is read as signed but scaled by its magnitude: 65516 is -20 and
// lands on the same height as +20, and 65531 is -5 and lies at the top of the range 3 to 5.
TEST_F(DiagramTest, PointsLieBetweenEachValuesOwnMinimumAndMaximum) {
  read({{150, 3, 10}, {160, 3, 5}, {170, 3, 7}, {150, 3, 20}, {160, 2, 65531}, {170, 3, 7}, {150, 3, 30},
        {160, 3, 3}, {150, 2, 65516}},
       {true, true, true});
  diagram_.enter();
  struct Case {
    int value;
    int row;
    double y;
    QColor colour;
  } cases[] = {
      {0, 0, 490, QColor(255, 0, 0)}, {0, 1, 250, QColor(255, 0, 0)}, {0, 2, 10, QColor(255, 0, 0)},
      {0, 3, 250, QColor(128, 0, 0)},  // magnitude 20, negative: same height, darker line
      {1, 0, 10, QColor(0, 0, 255)},   {1, 1, 10, QColor(0, 128, 127)}, {1, 2, 490, QColor(0, 0, 255)},
      {2, 0, 490, QColor(0, 255, 0)},  {2, 1, 490, QColor(0, 255, 0)},  // flat: maximum equals minimum
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "value " << c.value << " row " << c.row);
    const Curve* k = curve(c.value);
    ASSERT_TRUE(k);
    // A curve has a point for each of the 500 rows of a page, even though these values have only
    // two to four records.
    ASSERT_EQ(k->points.size(), 500u);
    EXPECT_EQ(k->points[size_t(c.row)].x, c.row);
    EXPECT_EQ(k->points[size_t(c.row)].y, c.y);
    EXPECT_EQ(k->points[size_t(c.row)].colour, c.colour);
  }
  EXPECT_EQ(positiveColour(2), QColor(0, 255, 0));
  EXPECT_EQ(negativeColour(2), QColor(192, 127, 64));
  // The legend and the caption.
  const Legend& l = diagram_.legends()[1];
  EXPECT_TRUE(l.visible);
  EXPECT_EQ(l.name, QStringLiteral("Messwertindex 160"));
  EXPECT_EQ(l.max, QStringLiteral(" 5"));
  EXPECT_EQ(l.min, QStringLiteral(" 3"));
  EXPECT_EQ(l.offset, QStringLiteral(" 0"));
  EXPECT_EQ(diagram_.caption, QStringLiteral("Messwertaufzeichnung:  Messwertindex 150     Messwertindex 160     "
                                             "Messwertindex 170     "));

  // Changing the ticks alone draws nothing; draw() rebuilds the curves, legends and caption from
  // them.
  diagram_.ticked = {false, true, false};
  diagram_.draw();
  EXPECT_FALSE(curve(0));
  EXPECT_FALSE(diagram_.legends()[0].visible);
  EXPECT_EQ(diagram_.caption, QStringLiteral("Messwertaufzeichnung:  Messwertindex 160     "));
  diagram_.ticked = {};
  diagram_.draw();
  EXPECT_TRUE(diagram_.curves().empty());
  EXPECT_EQ(diagram_.caption, QStringLiteral("Messwertaufzeichnung:  "));
  EXPECT_TRUE(diagram_.cursorFrameVisible());
}

TEST_F(DiagramTest, EmptyRowsOfAShortPageLieOnTheBottomLineInTheColourBefore) {
  std::vector<Rec> recs;
  // The last record is 65435, which is -101 as a signed number, so the darker negative colour is
  // the one in force when the empty rows begin.
  for (int i = 0; i < 300; ++i) recs.push_back({150, 2, uint16_t(i == 299 ? 65535 - 100 : i)});
  read(recs, {true, false, false});
  diagram_.enter();
  const Curve* k = curve(0);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->points[299].colour, QColor(128, 0, 0));
  for (int r = 300; r < 500; ++r) {
    ASSERT_EQ(k->points[size_t(r)].y, 490) << r;
    ASSERT_EQ(k->points[size_t(r)].colour, QColor(128, 0, 0)) << r;
  }
  // The grid: its last row lies at 490 and the scale's middle tick starts further left.
  EXPECT_EQ(gridPoints().back(), QPointF(500, 490));
  EXPECT_EQ(scaleLines()[3 + 4].a, QPointF(20, 250));
}

TEST_F(DiagramTest, WithoutZoomEveryStepIsAPageOfTheTickedTables) {
  read(twoValues(), {true, true, false});
  diagram_.enter();
  // The range follows the longer of the two ticked values, 1200 records against 700.
  EXPECT_EQ(diagram_.scroll().maximum, 1200);
  EXPECT_EQ(diagram_.scroll().smallChange, 500);
  diagram_.step(+1);
  EXPECT_EQ(firstOffset(0), 500);
  EXPECT_EQ(firstOffset(1), 500);
  EXPECT_EQ(diagram_.legends()[0].offset, QStringLiteral(" 500"));
  // The first value has a page from 1000 to 1199. The second ends at record 699 and keeps its page
  // from 500.
  diagram_.step(+1);
  EXPECT_EQ(firstOffset(0), 1000);
  EXPECT_EQ(firstOffset(1), 500);  // no further page of the shorter value
  expectInBounds("at the end");
  diagram_.step(-1);
  EXPECT_EQ(firstOffset(0), 500);
  // Back in the tables the pages stay.
  diagram_.leave();
  EXPECT_EQ(firstOffset(0), 500);
  EXPECT_EQ(eval_.column(0).rows[0].time, logfix::timeOf(500 * 2));
}

TEST_F(DiagramTest, WithZoomStepsMoveFiftyRecordsAndTurnThePageAtItsEdges) {
  read(twoValues(), {true, true, false});
  diagram_.enter();
  diagram_.setZoom(true);
  EXPECT_EQ(diagram_.scroll().smallChange, 50);
  EXPECT_EQ(diagram_.scroll().largeChange, 50);
  // A page of 500 rows holds ten windows of 50, so nine steps reach the last one at 450 without
  // loading another page.
  for (int k = 1; k <= 9; ++k) {
    diagram_.step(+1);
    EXPECT_EQ(diagram_.ZoomOffset, 50 * k);
  }
  EXPECT_EQ(diagram_.legends()[0].offset, QStringLiteral(" 450"));
  EXPECT_EQ(curve(0)->points.size(), 50u);
  // With zoom the points are 10 apart, so the last of 50 lies at 49 * 10.
  EXPECT_EQ(curve(0)->points[49].x, 490);
  EXPECT_EQ(firstOffset(0), 0);
  // Past the page's last window: the next page, its rows 0..49.
  diagram_.step(+1);
  EXPECT_EQ(diagram_.ZoomOffset, 0);
  EXPECT_EQ(firstOffset(0), 500);
  EXPECT_EQ(firstOffset(1), 500);
  EXPECT_EQ(diagram_.legends()[0].offset, QStringLiteral(" 500"));
  // Both flags belong to a page turn in progress and must be cleared when the step returns, since
  // the following steps start from them.
  EXPECT_FALSE(diagram_.PageStepPending);
  EXPECT_FALSE(diagram_.PagingBack);
  diagram_.step(+1);
  EXPECT_EQ(diagram_.ZoomOffset, 50);
  diagram_.step(-1);
  EXPECT_EQ(diagram_.ZoomOffset, 0);
  // Before the page's first window: the previous page, its rows 450..499.
  diagram_.step(-1);
  EXPECT_EQ(firstOffset(0), 0);
  EXPECT_EQ(diagram_.ZoomOffset, 450);
  EXPECT_EQ(diagram_.legends()[0].offset, QStringLiteral(" 450"));
  // Row 450 holds the raw value 450, and the scale uses the whole value's range of 0 to 1199, not
  // that of the page. 450 * 480 / 1199 + 10 is about 190.15 and rounds to 190, which gives y 310.
  EXPECT_EQ(curve(0)->points[0].y, 500 - std::nearbyint(450.0 * 480 / 1199 + 10));
  EXPECT_FALSE(diagram_.PagingBack);
  expectInBounds("after the zoom steps");
}

TEST_F(DiagramTest, MouseReadOutShowsHeightRowOffsetAndValues) {
  read(twoValues(), {true, true, false});
  diagram_.enter();
  // The percentage runs from 0 at y 490 to 100 at y 10 and is held within those limits: y 130
  // gives 360 / 480, or 75, and y 5 still gives 100. Without zoom x is cut to a whole row, so 3.7
  // reads row 3. With zoom the nearest point counts: 24 belongs to row 2 and 25 already to row 3.
  struct Case {
    double x, y;
    bool zoom;
    const char* percent;
    const char* xText;
    const char* offset;
    const char* mw1;
    const char* mw2;
  } cases[] = {
      {120, 250, false, " 50", " 120", " 120", " 120", " 120"},
      {3.7, 5, false, " 100", " 3", " 3", " 3", " 3"},
      {499, 495, false, " 0", " 499", " 499", " 499", " 499"},
      {24, 130, true, " 75", " 24", " 2", " 2", " 2"},
      {25, 130, true, " 75", " 25", " 3", " 3", " 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    diagram_.setZoom(c.zoom);
    diagram_.mouseMove(c.x, c.y);
    EXPECT_EQ(diagram_.cursor0()[0], QString::fromLatin1(c.percent));
    EXPECT_EQ(diagram_.cursor0()[1], QString::fromLatin1(c.xText));
    EXPECT_EQ(diagram_.cursor0()[2], QString::fromLatin1(c.offset));
    EXPECT_EQ(diagram_.cursor1()[0], QString::fromLatin1(c.mw1));
    EXPECT_EQ(diagram_.cursor1()[1], QString::fromLatin1(c.mw2));
    // The third value is not ticked, so its cell stays empty.
    EXPECT_EQ(diagram_.cursor1()[2], QString());
  }
  // With the zoom at 450 the right edge points past the table: empty cells.
  diagram_.setZoom(true);
  for (int k = 0; k < 9; ++k) diagram_.step(+1);
  // x 500 is point 50 of the window, and 450 + 50 is one past the last row, 499. The offset is
  // still shown, but there is no value to go with it.
  diagram_.mouseMove(500, 250);
  EXPECT_EQ(diagram_.cursor0()[2], QStringLiteral(" 500"));
  EXPECT_EQ(diagram_.cursor1()[0], QString());
}

TEST_F(DiagramTest, PrintPageCountsAndSteps) {
  read(twoValues(), {true, false, false});
  diagram_.enter();
  EXPECT_EQ(diagram_.printPages(0, QString()), 1);
  EXPECT_EQ(diagram_.printPages(2, QStringLiteral("3")), 3);
  // An empty page count gives 0 pages. That is also what unusable input leads to, since
  // pagesTextChanged turns "abc" and "0" into an empty text.
  EXPECT_EQ(diagram_.printPages(2, QString()), 0);
  EXPECT_EQ(Diagram::pagesTextChanged(QStringLiteral("abc")), QString());
  EXPECT_EQ(Diagram::pagesTextChanged(QStringLiteral("0")), QString());
  EXPECT_EQ(Diagram::pagesTextChanged(QStringLiteral("4")), QStringLiteral("4"));
  // Moves away from the start so that the rewind below has something to undo.
  diagram_.step(+1);
  diagram_.step(+1);
  // "alles" rewinds first.
  EXPECT_EQ(diagram_.printPages(1, QString()), 100);
  EXPECT_EQ(diagram_.scroll().value, 0);
  EXPECT_EQ(firstOffset(0), 0);
  // Counting starts at 1 because the rewound page is already the first one. With pages from 0, 500
  // and 1000 the total is 3.
  int pages = 1;
  while (diagram_.nextPrintPage()) ++pages;
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(firstOffset(0), 1000);
}

TEST_F(DiagramTest, BarsStayWithinTheirRanges) {
  // A range read leaves a minimum of 700 for MW1, MW2 starts at 0.
  read(twoValues(), {true, true, false});
  eval_.rangeCellClick(0, 4);
  // The limits are typed one character at a time, as from the keyboard, into the cell clicked
  // before; go() then reads the range.
  for (QChar c : QStringLiteral("700")) eval_.rangeKey(0, c);
  eval_.rangeCellClick(0, 5);
  for (QChar c : QStringLiteral("1150")) eval_.rangeKey(0, c);
  eval_.go(0);
  diagram_.enter();
  expectInBounds("entered");
  diagram_.setZoom(true);
  // 1200 records are 24 windows of 50, so 40 steps run well past the end, and the same number back
  // runs past the start.
  for (int k = 0; k < 40; ++k) {
    diagram_.step(+1);
    expectInBounds("forward");
  }
  for (int k = 0; k < 40; ++k) {
    diagram_.step(-1);
    expectInBounds("back");
  }
  diagram_.setZoom(false);
  EXPECT_EQ(diagram_.printPages(1, QString()), 100);
  expectInBounds("rewound");
  while (diagram_.nextPrintPage()) expectInBounds("printing");
  // Values below and above the range must leave every bar within its limits.
  diagram_.setValue(-5);
  diagram_.setValue(INT32_MAX);
  expectInBounds("outside values");
  diagram_.leave();

  // A log of one record.
  read({{150, 3, 7}}, {true, false, false});
  diagram_.enter();
  diagram_.setZoom(true);
  diagram_.step(+1);
  diagram_.step(-1);
  // A position left of and below the drawing, with only one record loaded, must neither fail nor
  // move a bar out of its range.
  diagram_.mouseMove(-20, 900);
  expectInBounds("one record");
}
