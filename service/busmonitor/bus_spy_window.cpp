/*
 * Shows a BusMonitor in Qt widgets and passes the user's input back to it. Input goes to monitor_
 * or straight into its ctl; the other way, changed() copies the monitor's grid and ctl to the
 * widgets and writes texts, ticks and colours only where they differ. syncing_ is set during that
 * copy so that the widgets' own change signals are not taken for user input. build() has to run
 * before layoutForm(), and the first activate() is queued by showEvent(). Closing only hides the
 * window unless all forms are closing, and printing works with snapshots of the window itself.
 */
#include "busmonitor/bus_spy_window.h"

#include "busmonitor/print_range.h"

#include "core/druckform.h"
#include "core/frm_meldung.h"
#include "base/program_state.h"
#include "core/twips.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>

namespace busmon {

namespace {

// Rounds to the nearest pixel for values of zero or more: adding 0.5 makes up for int() cutting
// off the fraction.
int px(double twips) { return int(twips / svc::kTwipsPerPixel + 0.5); }
// Position and size are rounded separately, so edges that meet in twips can end up a pixel apart
// on the screen.
QRect tw(int left, int top, int width, int height) { return QRect(px(left), px(top), px(width), px(height)); }

QFont arial(double points, bool bold = false) {
  QFont f(QStringLiteral("Arial"));
  f.setPointSizeF(points);
  f.setBold(bold);
  return f;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setFont(arial(8.25, true));
  return b;
}

QLabel* label(QWidget* parent, const QString& name, const QString& text = {}) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setFont(arial(8));
  return l;
}

// Design sizes in twips.
constexpr int kFrameW = 2600, kFrameH = 400;
constexpr int kRowH = 240;
constexpr int kButtonW = 2300, kButtonH = 450;
// Widths in twips that syncGrid() uses for a column whose Grid width is 0. layoutForm() also adds
// them up for the width of the table: 7450 plus 400 gives 7850.
constexpr std::array<int, kGridCols> kDesignWidths = {700, 1000, 1200, 400, 950, 2000, 1200};

}  // namespace

// monitor_ is made first because the connections and event handlers use it. build() then creates
// the widgets that layoutForm() places, and resize() has to come before layoutForm() because the
// layout reads width() and height().
BusSpyWindow::BusSpyWindow(engine::CommEngine* engine, QWidget* parent) : QWidget(parent, Qt::Window) {
  engine::CommEngine* e = engine ? engine : engine::programEngine();
  monitor_ = std::make_shared<BusMonitor>(*e, *this);
  setObjectName(QStringLiteral("BusSpy"));
  setWindowTitle(QStringLiteral("Bus-Spy"));
  build();
  resize(px(svc::kReferenceWidthTwips), px(svc::kReferenceHeightTwips));
  layoutForm();
}

BusSpyWindow::~BusSpyWindow() {
  // A decoder loop still on the stack ends at its next test and shows nothing.
  monitor_->unload();
  // A click handler may still hold its own shared pointer, so the monitor can outlive this window.
  // It is detached here while the host it refers to still exists.
  monitor_->detachHost();
}

void BusSpyWindow::build() {
  // Row 0 of the monitor's grid is shown as the header, so the table has one row fewer and grid
  // row r is table row r - 1.
  grid_ = new QTableWidget(kGridRows - 1, kGridCols, this);
  grid_->setObjectName(QStringLiteral("TabelleBusmon"));
  grid_->setFont(arial(8));
  grid_->verticalHeader()->hide();
  grid_->verticalHeader()->setMinimumSectionSize(1);
  grid_->verticalHeader()->setDefaultSectionSize(px(kRowH));
  grid_->horizontalHeader()->setFont(arial(8, true));
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setWordWrap(false);
  // syncGrid() uses grid_->item() without a null test, so each cell needs its item from the start.
  for (int r = 0; r < kGridRows - 1; ++r)
    for (int c = 0; c < kGridCols; ++c) grid_->setItem(r, c, new QTableWidgetItem);
  // Holds what was last written to each cell. Row 0 has a place too, although the header texts are
  // kept in shownHeader_, so row and column give the index without a shift.
  shown_.assign(size_t(kGridRows) * kGridCols, Cell{});
  for (int c = 0; c < kGridCols; ++c) grid_->setHorizontalHeaderItem(c, new QTableWidgetItem);

  for (int i = 0; i < 8; ++i) {
    auto* f = new QFrame(this);
    f->setObjectName(QStringLiteral("Frame1_%1").arg(i));
    f->setFrameShape(QFrame::Box);
    pointerFrame_[size_t(i)] = f;
    pointerCaption_[size_t(i)] = label(f, QStringLiteral("LabelPointer_%1").arg(i), QString::fromUtf8(kPointerCaptions[size_t(i)]));
    pointer_[size_t(i)] = label(f, QStringLiteral("Buspointer_%1").arg(i));
    // Frames 6 and 7 start hidden, and Druck_Click() shows only 0 to 5 again. syncControls() still
    // fills their labels.
    if (i >= 6) f->hide();
  }
  for (int i = 0; i < 7; ++i) {
    auto* t = new QCheckBox(QString::fromUtf8(kTriggerCaptions[size_t(i)]), this);
    t->setObjectName(QStringLiteral("StopTrigger_%1").arg(i));
    t->setFont(arial(8));
    // toggled also fires when syncControls() calls setChecked(). Without the syncing_ test, that
    // would come back to the monitor as a user's click.
    connect(t, &QCheckBox::toggled, this, [this, i](bool on) {
      if (!syncing_) monitor_->setTrigger(i, on);
    });
    trigger_[size_t(i)] = t;
  }
  for (int i = 0; i < 2; ++i) {
    auto* v = new QLineEdit(QStringLiteral("0"), this);
    v->setObjectName(QStringLiteral("stop_value_%1").arg(i));
    v->hide();
    // textEdited fires for typing but not for setText(), so this connection needs no syncing_
    // test.
    connect(v, &QLineEdit::textEdited, this, [this, i](const QString& t) { monitor_->ctl.stop_value[size_t(i)] = t; });
    stopValue_[size_t(i)] = v;
  }
  start_ = button(this, "Start", QStringLiteral("Start"));
  single_ = button(this, "Singlestart", QStringLiteral("Single Start"));
  stop_ = button(this, "Stopbutton", QStringLiteral("Stop"));
  exit_ = button(this, "Exitbutton", QStringLiteral("Exit"));
  druck_ = button(this, "Druck", QStringLiteral("Ausgabe Standardducker"));
  // The button names the archive; where it lies on this computer is longer
  // than the button and goes to its tool tip (the viewer's notice about a
  // missing archive names it too).
  archiv_ = button(this, "Archiv", QStringLiteral("Anzeige Archivdatei BusSpy.txt"));
  archiv_->setToolTip(svc::localPath(QString::fromLatin1(kArchivePath)));
  minus_ = button(this, "Minus", QStringLiteral("<"));
  plus_ = button(this, "Plus", QStringLiteral(">"));
  minus_->setFont(arial(13.5, true));
  plus_->setFont(arial(13.5, true));
  stop_->setEnabled(false);
  druck_->setEnabled(false);
  minus_->setEnabled(false);
  plus_->setEnabled(false);
  // The monitor is held by each click: the window may go while a loop runs.
  auto clicked = [this](QPushButton* b, void (BusMonitor::*fn)()) {
    connect(b, &QPushButton::clicked, this, [this, fn] {
      const std::shared_ptr<BusMonitor> m = monitor_;
      ((*m).*fn)();
    });
  };
  clicked(start_, &BusMonitor::Start_Click);
  clicked(single_, &BusMonitor::Singlestart_Click);
  clicked(stop_, &BusMonitor::Stopbutton_Click);
  connect(exit_, &QPushButton::clicked, this, &QWidget::close);
  connect(archiv_, &QPushButton::clicked, this, [this] {
    const std::shared_ptr<BusMonitor> m = monitor_;
    m->viewer.Archiv_Click();
  });
  connect(plus_, &QPushButton::clicked, this, [this] {
    const std::shared_ptr<BusMonitor> m = monitor_;
    m->viewer.Plus_Click();
  });
  connect(minus_, &QPushButton::clicked, this, [this] {
    const std::shared_ptr<BusMonitor> m = monitor_;
    m->viewer.Minus_Click();
  });
  connect(druck_, &QPushButton::clicked, this, &BusSpyWindow::Druck_Click);

  const char* const archiveCaptions[] = {"max. Offsetadresse:", "Bus-Spy Time [s]", "Satz-Endadresse:"};
  for (int i = 0; i < 3; ++i) {
    auto* f = new QFrame(this);
    f->setObjectName(QStringLiteral("FrameArchiv_%1").arg(i));
    f->setFrameShape(QFrame::Box);
    f->hide();
    archiveFrame_[size_t(i)] = f;
    archiveCaption_[size_t(i)] = label(f, QStringLiteral("LabelArchiv_%1").arg(i), QString::fromLatin1(archiveCaptions[i]));
    archiveValue_[size_t(i)] = label(f, QStringLiteral("Archivlaenge_%1").arg(i));
  }

  moduleFrame_ = new QGroupBox(QStringLiteral("Moduladresse Archivdatei"), this);
  moduleFrame_->setObjectName(QStringLiteral("FrameModuladresseArchivdatei"));
  moduleFrame_->setFont(arial(8));
  moduleGrid_ = new QTableWidget(10, 2, moduleFrame_);
  moduleGrid_->setObjectName(QStringLiteral("MSFlexModuladresseArchivdatei"));
  moduleGrid_->horizontalHeader()->hide();
  moduleGrid_->verticalHeader()->hide();
  moduleGrid_->verticalHeader()->setDefaultSectionSize(px(kRowH));
  moduleGrid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  moduleGrid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  moduleGrid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  for (int r = 0; r < 10; ++r) {
    auto* name = new QTableWidgetItem(QString::fromUtf8(kModuleGridNames[size_t(r)]));
    // Enabled but not selectable, so the names in column 0 serve as fixed row headings.
    name->setFlags(Qt::ItemIsEnabled);
    name->setBackground(palette().color(QPalette::Button));
    moduleGrid_->setItem(r, 0, name);
    auto* value = new QTableWidgetItem;
    value->setTextAlignment(Qt::AlignCenter);
    moduleGrid_->setItem(r, 1, value);
  }
  // Gives currentRow() a valid row before the user has clicked into the grid; eventFilter() passes
  // that row on with each typed character.
  moduleGrid_->setCurrentCell(0, 1);
  moduleGrid_->installEventFilter(this);

  const char* const rangeCaptions[] = {" Seiten (1-20)", " Offset(0-719)"};
  for (int i = 0; i < 2; ++i) {
    auto* r = new QRadioButton(this);
    r->setObjectName(QStringLiteral("Seitenauswahl_%1").arg(i));
    // clicked is not emitted by setChecked(), so the refresh in syncControls() cannot call
    // rangeKindClicked().
    connect(r, &QRadioButton::clicked, this, [this, i] { rangeKindClicked(i); });
    rangeKind_[size_t(i)] = r;
    rangeCaption_[size_t(i)] = label(this, QStringLiteral("LabelSeiten_%1").arg(i), QString::fromLatin1(rangeCaptions[i]));
    rangeDash_[size_t(i)] = label(this, QStringLiteral("Label_bis_%1").arg(i), QStringLiteral("-"));
  }
  for (int i = 0; i < 4; ++i) {
    auto* b = new QLineEdit(this);
    b->setObjectName(QStringLiteral("Druckseiten_%1").arg(i));
    // textChanged, unlike textEdited, also fires for setText(). The syncing_ test keeps
    // corrections written by syncControls() from starting another round.
    connect(b, &QLineEdit::textChanged, this, [this, i] {
      if (!syncing_) rangeBoxEdited(i);
    });
    rangeBox_[size_t(i)] = b;
  }
}

void BusSpyWindow::layoutForm() {
  // Pointer frames: 0, 3, 4 on top, 1, 2, 5 below.
  const int order[2][3] = {{0, 3, 4}, {1, 2, 5}};
  for (int row = 0; row < 2; ++row)
    for (int k = 0; k < 3; ++k) {
      // Each frame is 2660 twips right of the one before, and the second row is 420 lower. Frame 3
      // (row 0, k = 1) starts at 2720, 0 and frame 5 (row 1, k = 2) at 5380, 420.
      const int i = order[row][k];
      pointerFrame_[size_t(i)]->setGeometry(tw(60 + k * (kFrameW + 60), row * (kFrameH + 20), kFrameW, kFrameH));
      pointerCaption_[size_t(i)]->setGeometry(tw(60, 60, 1700, kFrameH - 120));
      pointer_[size_t(i)]->setGeometry(tw(60 + 1700 + 50, 60, kFrameW - 1900, kFrameH - 120));
    }
  pointerFrame_[6]->setGeometry(tw(60 + 3 * (kFrameW + 60), 0, kFrameW, kFrameH));
  pointerFrame_[7]->setGeometry(tw(60 + 3 * (kFrameW + 60), kFrameH + 20, kFrameW, kFrameH));

  // The grid: 37 rows high, or what the window leaves.
  const int gridTop = 2 * kFrameH + 20 + 200;
  // The full height is 37 * 240 + 60 = 8940, which with gridTop 1020 needs a window of at least
  // 10460 twips. A lower window, say 9000, gives 9000 - 1020 - 500 = 7480.
  int gridH = 37 * kRowH + 60;
  const int H = svc::toTwips(height());
  if (gridTop + gridH > H - 500) gridH = H - gridTop - 500;
  int gridW = 400;
  for (int w : kDesignWidths) gridW += w;
  grid_->setGeometry(tw(60, gridTop, gridW, gridH));
  const int gridBottom = gridTop + gridH;

  // Buttons upward from the grid's bottom: Exit, Stop, Start, Single Start, Druck.
  const int bx = 60 + gridW + 300;
  // Index 0 is the lowest button and each further one stands 550 twips higher, so the order of
  // this array is the order on the screen from bottom to top.
  QPushButton* const stack[] = {exit_, stop_, start_, single_, druck_};
  for (int k = 0; k < 5; ++k)
    stack[k]->setGeometry(tw(bx, gridBottom - kButtonH - k * (kButtonH + 100), kButtonW, kButtonH));
  // The archive controls take their vertical position from buttons already placed, so this part
  // must follow the loop above. Archiv is level with Start, and Minus and Plus are level with
  // Stop.
  const QRect st = stack[2]->geometry();
  const int ax = bx + kButtonW + 600, aw = kButtonW * 3 / 2;
  archiv_->setGeometry(px(ax), st.y(), px(aw), st.height());
  const QRect sp = stop_->geometry();
  minus_->setGeometry(px(ax + 100), sp.y(), px(500), sp.height());
  plus_->setGeometry(px(ax + aw - 600), sp.y(), px(500), sp.height());
  for (int i = 0; i < 3; ++i) {
    // QRect::bottom() is the last pixel inside the rectangle, hence the + 1 to get to the first
    // pixel below the Stop button.
    archiveFrame_[size_t(i)]->setGeometry(px(ax), sp.bottom() + 1 + px(60 + i * (kFrameH + 20)), px(aw), px(kFrameH));
    archiveCaption_[size_t(i)]->setGeometry(tw(60, 60, 1500, kFrameH - 120));
    archiveValue_[size_t(i)]->setGeometry(tw(60 + 1500 + 50, 60, aw - 1700, kFrameH - 120));
  }

  // Print range right of Druck.
  const QRect dr = druck_->geometry();
  const int rx = bx + kButtonW + 150;
  // The block starts 350 twips above the top of Druck. Counted from top0, the first pair of boxes
  // is at 300, the second radio button at 750 and its boxes at 1050.
  const int top0 = svc::toTwips(dr.y()) - 350;
  rangeKind_[0]->setGeometry(tw(rx, top0, 250, 250));
  rangeCaption_[0]->setGeometry(tw(rx + 250, top0, 1600, 250));
  const int line0 = top0 + 300;
  rangeBox_[0]->setGeometry(tw(rx, line0, 600, 300));
  rangeDash_[0]->setGeometry(tw(rx + 650, line0, 200, 300));
  rangeBox_[1]->setGeometry(tw(rx + 850, line0, 600, 300));
  const int top1 = line0 + 300 + 150;
  rangeKind_[1]->setGeometry(tw(rx, top1, 250, 250));
  rangeCaption_[1]->setGeometry(tw(rx + 250, top1, 1600, 250));
  const int line1 = top1 + 300;
  rangeBox_[2]->setGeometry(tw(rx, line1, 600, 300));
  rangeDash_[1]->setGeometry(tw(rx + 650, line1, 200, 300));
  rangeBox_[3]->setGeometry(tw(rx + 850, line1, 600, 300));

  // Stop triggers from the grid's top downward: 6, 0, 5, 1, 2, 3, 4.
  const int triggerOrder[] = {6, 0, 5, 1, 2, 3, 4};
  for (int k = 0; k < 7; ++k) {
    const int i = triggerOrder[k];
    trigger_[size_t(i)]->setGeometry(tw(bx, gridTop + k * (300 + 50), 3300, 300));
    if (i == 0 || i == 5) {
      const int v = i == 0 ? 0 : 1;
      // Box 0 belongs to trigger 0 and box 1 to trigger 5. With bx = 8210 a box reaches from 7410
      // to 8010, while the grid ends at 7910, so the two overlap by 500 twips.
      stopValue_[size_t(v)]->setGeometry(tw(bx - 200 - 600 + 0, gridTop + k * (300 + 50), 600, 300));
    }
  }
  // The ZELK-mode boxes stand left of their check boxes, over the grid's edge.
  for (QLineEdit* v : stopValue_) v->raise();

  // Module-address grid at the right edge, level with the grid's top.
  const int mw = 1300 + 700 + 200, mh = 10 * kRowH + 500;
  // Anchored to the right edge: the frame is 2200 twips wide and keeps a margin of 120. The two
  // columns of 1300 and 700 fill the 2000 of the grid inside it, with 30 to spare.
  moduleFrame_->setGeometry(tw(svc::toTwips(width()) - mw - 120, gridTop, mw, mh));
  moduleGrid_->setColumnWidth(0, px(1300));
  moduleGrid_->setColumnWidth(1, px(700));
  moduleGrid_->setGeometry(tw(80, 300, 2000 + 30, 10 * kRowH + 30));
}

// The first activate() is put off with a zero timer so that it runs from the event loop, after the
// show event has been dealt with.
void BusSpyWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (monitor_->WindowSetUp) return;
  QTimer::singleShot(0, this, [this] {
    // Both conditions are tested again because the window may have been hidden, or set up by an
    // earlier timer, before this one ran. The timer has this window as its context and does not
    // fire once the window is destroyed.
    if (!isVisible() || monitor_->WindowSetUp) return;
    const std::shared_ptr<BusMonitor> m = monitor_;
    m->activate();
  });
}

// Handles later activations only: while WindowSetUp is false the first call is left to
// showEvent(). The event then goes on to QWidget in either case.
bool BusSpyWindow::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate && monitor_->WindowSetUp) {
    const std::shared_ptr<BusMonitor> m = monitor_;
    m->activate(svc::state().messageHidden);
  }
  return QWidget::event(event);
}

void BusSpyWindow::closeEvent(QCloseEvent* event) {
  // The close box ends a running acquisition or viewer as Exit does.
  monitor_->unload();
  if (svc::machineState().ClosingAllForms) {
    QWidget::closeEvent(event);
    return;
  }
  // Ignoring the event and hiding keeps the window object and its widgets alive, so the same
  // window can be shown again later.
  event->ignore();
  hide();
}

// Takes typed characters away from the module grid and gives them to the monitor with the current
// row. Keys without printable text, such as the arrows or Enter, go on to the table, so moving
// between rows still works.
bool BusSpyWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == moduleGrid_ && event->type() == QEvent::KeyPress) {
    const auto* k = static_cast<QKeyEvent*>(event);
    const QString t = k->text();
    if (!t.isEmpty() && t[0].isPrint()) {
      monitor_->moduleGridKey(moduleGrid_->currentRow(), t[0].unicode());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void BusSpyWindow::rangeKindClicked(int index) {
  monitor_->ctl.Seitenauswahl = index;
  enableRangeControls();
}

// Kind 0 owns boxes 0 and 1, kind 1 owns boxes 2 and 3. The pair of the kind not chosen is greyed
// out together with its caption and dash.
void BusSpyWindow::enableRangeControls() {
  const int kind = monitor_->ctl.Seitenauswahl;
  for (int i = 0; i < 2; ++i) {
    const bool on = i == kind;
    rangeCaption_[size_t(i)]->setEnabled(on);
    rangeDash_[size_t(i)]->setEnabled(on);
    rangeBox_[size_t(2 * i)]->setEnabled(on);
    rangeBox_[size_t(2 * i + 1)]->setEnabled(on);
  }
}

// The text is copied to ctl first because checkRangeBox() corrects it there; changed() then brings
// the correction back to the screen. Typing 25 into box 0 puts "20" in ctl and then in the box,
// and syncing_ stops that second change from calling this again.
void BusSpyWindow::rangeBoxEdited(int index) {
  monitor_->ctl.Druckseiten[size_t(index)] = rangeBox_[size_t(index)]->text();
  checkRangeBox(monitor_->ctl, index);
  changed();
}

// Both copies have to lie between the two assignments, since setChecked() and setText() emit their
// signals before they return.
void BusSpyWindow::changed() {
  syncing_ = true;
  syncGrid();
  syncControls();
  syncing_ = false;
}

// Copies the monitor's grid to the table. Comparing with shownHeader_ and shown_ avoids touching
// items that have not changed, which matters when a full grid is refreshed again and again.
void BusSpyWindow::syncGrid() {
  const Grid& g = monitor_->grid;
  for (int c = 0; c < kGridCols; ++c) {
    if (shownHeader_[size_t(c)] != g.text(0, c)) {
      shownHeader_[size_t(c)] = g.text(0, c);
      grid_->setHorizontalHeaderItem(c, new QTableWidgetItem(g.text(0, c)));
    }
    // A width of 0 stands for the design width: column 0 with width 0 becomes 700 twips wide.
    const int w = g.width[size_t(c)] > 0 ? g.width[size_t(c)] : kDesignWidths[size_t(c)];
    if (grid_->columnWidth(c) != px(w)) grid_->setColumnWidth(c, px(w));
  }
  for (int r = 1; r < kGridRows; ++r)
    for (int c = 0; c < kGridCols; ++c) {
      const Cell& cell = g.at(r, c);
      Cell& shown = shown_[size_t(r) * kGridCols + size_t(c)];
      if (cell == shown) continue;
      QTableWidgetItem* item = grid_->item(r - 1, c);
      if (cell.text != shown.text) item->setText(cell.text);
      // kNoColour becomes an empty brush, which gives the cell back the table's own background.
      if (cell.colour != shown.colour)
        item->setBackground(cell.colour == kNoColour ? QBrush() : QBrush(QColor::fromRgb(QRgb(cell.colour))));
      // Must follow both comparisons above, which need the old text and colour.
      shown = cell;
    }
  for (int c = 0; c < kGridCols; ++c) {
    // Align::Design is treated like Left; only Centre differs.
    const Align a = g.align[size_t(c)];
    const Qt::Alignment want = a == Align::Centre ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter;
    // Alignment is set for a whole column at a time, so the item in the first row can stand for
    // the others in this test.
    if (grid_->item(0, c)->textAlignment() != int(want))
      for (int r = 0; r < kGridRows - 1; ++r) grid_->item(r, c)->setTextAlignment(want);
  }
  grid_->setEnabled(g.enabled);
  if (grid_->viewport()->updatesEnabled() != g.redraw) grid_->viewport()->setUpdatesEnabled(g.redraw);
  // topRow counts grid rows from 1, the table from 0. The clamp keeps an out-of-range value
  // usable: 0 and 1 both give table row 0, and 37 gives row 36.
  const int top = std::clamp(g.topRow, 1, kGridRows - 1) - 1;
  if (grid_->rowAt(0) != top) grid_->scrollToItem(grid_->item(top, 0), QAbstractItemView::PositionAtTop);
}

// Copies ctl to the widgets. Called from changed() with syncing_ set, which the check boxes and
// range boxes rely on.
void BusSpyWindow::syncControls() {
  const Controls& c = monitor_->ctl;
  for (int i = 0; i < 8; ++i)
    if (pointer_[size_t(i)]->text() != c.Buspointer[size_t(i)]) pointer_[size_t(i)]->setText(c.Buspointer[size_t(i)]);
  for (int i = 0; i < 7; ++i) {
    QCheckBox* t = trigger_[size_t(i)];
    if (t->text() != c.triggerCaption[size_t(i)]) t->setText(c.triggerCaption[size_t(i)]);
    if (t->isChecked() != c.StopTrigger[size_t(i)]) t->setChecked(c.StopTrigger[size_t(i)]);
    // isVisibleTo(this) tells whether the widget would show if the window did. isVisible() would
    // be false for each child of a hidden window and make the comparison useless.
    if (t->isVisibleTo(this) != c.triggerVisible[size_t(i)]) t->setVisible(c.triggerVisible[size_t(i)]);
  }
  for (int i = 0; i < 2; ++i) {
    QLineEdit* v = stopValue_[size_t(i)];
    // Writing only a different text leaves the cursor alone while the user types; setText() would
    // move it to the end.
    if (v->text() != c.stop_value[size_t(i)]) v->setText(c.stop_value[size_t(i)]);
    if (v->isVisibleTo(this) != c.stopValueVisible[size_t(i)]) v->setVisible(c.stopValueVisible[size_t(i)]);
  }
  start_->setEnabled(c.Start);
  single_->setEnabled(c.Singlestart);
  stop_->setEnabled(c.Stopbutton);
  druck_->setEnabled(c.Druck);
  archiv_->setEnabled(c.Archiv);
  minus_->setEnabled(c.Minus);
  plus_->setEnabled(c.Plus);
  for (int i = 0; i < 3; ++i) {
    if (archiveFrame_[size_t(i)]->isVisibleTo(this) != c.archiveFramesVisible)
      archiveFrame_[size_t(i)]->setVisible(c.archiveFramesVisible);
    if (archiveValue_[size_t(i)]->text() != c.Archivlaenge[size_t(i)])
      archiveValue_[size_t(i)]->setText(c.Archivlaenge[size_t(i)]);
  }
  if (moduleFrame_->isVisibleTo(this) != c.moduleFrameVisible) moduleFrame_->setVisible(c.moduleFrameVisible);
  for (int r = 0; r < 10; ++r) {
    QTableWidgetItem* item = moduleGrid_->item(r, 1);
    if (item->text() != c.moduleAddress[size_t(r)]) item->setText(c.moduleAddress[size_t(r)]);
  }
  // Seitenauswahl is used as an index and must be 0 or 1. The two radio buttons share a parent and
  // are exclusive by default, so checking one clears the other.
  rangeKind_[size_t(c.Seitenauswahl)]->setChecked(true);
  for (int i = 0; i < 4; ++i)
    if (rangeBox_[size_t(i)]->text() != c.Druckseiten[size_t(i)]) rangeBox_[size_t(i)]->setText(c.Druckseiten[size_t(i)]);
  enableRangeControls();
}

// Returns only after waitForMessageAnswer() does, so the monitor's code that called it is held up
// until then.
void BusSpyWindow::notice(const QString& text) {
  svc::showMessage(1, 0, text);
  svc::waitForMessageAnswer();
  svc::hideMessage();
}

// Hides controls that would spoil the printout, grabs the window once for each offset from
// printPlan(), puts the controls back and hands the images to the print form.
void BusSpyWindow::Druck_Click() {
  BusMonitor& m = *monitor_;
  std::vector<QWidget*> hidden = {pointerFrame_[2], pointerFrame_[3], pointerFrame_[4], pointerFrame_[5],
                                  exit_, stop_, start_, single_, druck_, minus_, plus_};
  for (QWidget* w : trigger_) hidden.push_back(w);
  for (QWidget* w : archiveFrame_) hidden.push_back(w);
  for (QWidget* w : rangeCaption_) hidden.push_back(w);
  for (QWidget* w : rangeDash_) hidden.push_back(w);
  for (QWidget* w : rangeBox_) hidden.push_back(w);
  for (QWidget* w : hidden) w->hide();
  // printPlan() may correct the range texts in ctl; the boxes get them with changed() at the end.
  // It returns at least one offset, so there is at least one sheet.
  const std::vector<int> tops = printPlan(m.ctl, m.viewer.runningBase());
  for (QRadioButton* r : rangeKind_) r->hide();
  std::vector<QImage> sheets;
  for (const int top : tops) {
    // Offsets start at 0 and grid rows at 1, below the header: offset 36 is brought to the top as
    // grid row 37.
    m.grid.topRow = top + 1;
    // Only the grid is refreshed here. syncControls() would compare visibility with ctl and bring
    // hidden check boxes back into the picture.
    syncGrid();
    sheets.push_back(grab().toImage());
    // The pointers appear on the first sheet only.
    pointerFrame_[0]->hide();
    pointerFrame_[1]->hide();
  }
  for (QRadioButton* r : rangeKind_) r->show();
  for (QWidget* w : hidden) w->show();
  // Frames 0 and 1 were hidden after the first sheet and are not in the hidden list, so they have
  // to be shown separately.
  for (int i = 0; i < 6; ++i) pointerFrame_[size_t(i)]->show();
  m.ctl.triggerVisible.fill(true);
  // The loop over hidden has also shown the archive frames. With this flag cleared, changed()
  // hides them again.
  m.ctl.archiveFramesVisible = false;
  changed();
  printedSheets_ = int(sheets.size());
  svc::Druckform::printImages(QList<QImage>(sheets.begin(), sheets.end()));
}

// Hands over a factory, so no window is built here. A window made by it has no parent and uses the
// program's engine.
void registerBusSpyWindow() {
  svc::WindowRegistry::instance().registerWindow(svc::WindowId::BusSpy, []() -> QWidget* { return new BusSpyWindow; });
}

}  // namespace busmon
