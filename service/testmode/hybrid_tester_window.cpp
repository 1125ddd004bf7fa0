/*
 * Puts the state held by a TesterLoop on screen and passes presses back to it, deciding nothing
 * about the machine itself. Showing or re-entering the window runs activateWindow, which picks the
 * layout, starts the loop and the timer, and fills in the fixed texts. From then on tick steps the
 * loop, and refresh copies its view into the widgets when the view's revision differs from drawn_.
 * Setting drawn_ to all ones forces that copy. An ordinary close hides the window but keeps the
 * object and timer going until the loop stops running.
 */
#include "testmode/hybrid_tester_window.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTableWidget>
#include <QTime>
#include <QVBoxLayout>

#include "core/caption_tables.h"
#include "base/clock.h"
#include "core/frm_meldung.h"
#include "base/program_state.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "lists/name_tables.h"
#include "online/online_control.h"

namespace testmode {

namespace {

// A text from the name tables wins; the built-in German word, given as UTF-8, stands in when the
// table entry is empty.
QString orDesign(const QString& text, const char* design) { return text.isEmpty() ? QString::fromUtf8(design) : text; }

// The low byte is red and the third byte blue, the reverse of Qt's own RGB order: 0x0000FF gives
// pure red and 0xFF0000 pure blue.
QColor hybridBgr(uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// Percent of the grid width for each column of the values grid. They add up to 95, so a strip at
// the right stays free.
constexpr double kHybridValueWidths[] = {7, 34, 11.5, 11.5, 11.5, 11.5, 8};

// The language callback keeps the bare window pointer. That holds because the environment goes to
// the loop, which the window itself owns.
TesterEnvironment hybridEnvironment(QWidget* window) {
  TesterEnvironment env;
  env.secondsCounter2 = [] { return online::secondsCounters().SecondsCounter2; };
  env.timeOfDay = [] { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")); };
  env.now = [] { return int64_t(svc::programClock().now().count()); };
  env.parameterWindowMinimised = [] {
    return svc::WindowRegistry::instance().isMinimised(svc::WindowId::frmparameter_modul);
  };
  env.logFailed = [] {
    (void)svc::showMessage(1, 4, QStringLiteral("Die Messwertdatei kann nicht geschrieben werden."));
  };
  env.applyLanguage = [window] { svc::applyCaptions(window); };
  return env;
}

}  // namespace

HybridTesterWindow::HybridTesterWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("HybridTestermode"));
  setProperty("HelpContextID", 50);
  engine::CommEngine* eng = engine::programEngine();
  Q_ASSERT(eng);
  // The loop is handed strategy_, which is declared before loop_ in the class and so is destroyed
  // after it. timer_ is declared after both and goes first, so no tick can reach a loop that is
  // gone. Keep that order of members.
  loop_ = std::make_unique<TesterLoop>(objectName(), *eng, strategy_, hybridEnvironment(this), TesterLoop::LogName::Bare);
  timer_.setHandler([this] { tick(); });
  build();
}

HybridTesterWindow::~HybridTesterWindow() = default;

// Creates the widgets once, for any layout: ten switch boxes and two grids of provisional size.
// applyLayoutTexts later sets the real row counts and texts, and refresh hides the boxes a layout
// does not use.
void HybridTesterWindow::build() {
  setWindowTitle(QStringLiteral("Maschinen Aggregatetest"));
  QFont arial(QStringLiteral("Arial"));
  arial.setPointSize(9);
  setFont(arial);
  auto* top = new QHBoxLayout(this);

  auto* left = new QGroupBox(this);
  left->setObjectName(QStringLiteral("HauptrahmenAntriebe(0)"));
  auto* column = new QVBoxLayout(left);
  auto* heading = new QGroupBox(left);
  heading->setObjectName(QStringLiteral("FrameAggregateheading"));
  auto* headingLabel = new QLabel(QStringLiteral("Maschinenfunktionen"), heading);
  headingLabel->setObjectName(QStringLiteral("LabelAggregateheading"));
  headingLabel->setAlignment(Qt::AlignCenter);
  QFont big = arial;
  big.setPointSize(12);
  headingLabel->setFont(big);
  (new QVBoxLayout(heading))->addWidget(headingLabel);
  column->addWidget(heading);

  oneFrame_ = new QGroupBox(left);
  oneFrame_->setObjectName(QStringLiteral("OneOption(0)"));
  auto* oneRow = new QHBoxLayout(oneFrame_);
  oneLabel_ = new QLabel(QStringLiteral("alle Antriebe"), oneFrame_);
  oneLabel_->setObjectName(QStringLiteral("LabelOneOption(0)"));
  one_ = new QRadioButton(QStringLiteral("aus"), oneFrame_);
  one_->setObjectName(QStringLiteral("OneOptionButton(0)"));
  one_->setAutoExclusive(false);
  oneRow->addWidget(oneLabel_, 1);
  oneRow->addWidget(one_);
  connect(one_, &QRadioButton::clicked, this, [this] {
    loop_->clickOneOption(0);
    refresh();
  });
  column->addSpacing(12);
  column->addWidget(oneFrame_);
  column->addSpacing(12);
  for (int i = 0; i < 10; ++i) {
    auto* box = new QGroupBox(left);
    box->setObjectName(QStringLiteral("FrameAntrieb(%1)").arg(i));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(6, 2, 6, 2);
    frameLabels_[size_t(i)] = new QLabel(box);
    frameLabels_[size_t(i)]->setObjectName(QStringLiteral("AntriebOnOff(%1)").arg(i));
    frameLabels_[size_t(i)]->setWordWrap(true);
    on_[size_t(i)] = new QRadioButton(QStringLiteral("ein"), box);
    on_[size_t(i)]->setObjectName(QStringLiteral("OptionEin(%1)").arg(i));
    off_[size_t(i)] = new QRadioButton(QStringLiteral("aus"), box);
    off_[size_t(i)]->setObjectName(QStringLiteral("OptionAus(%1)").arg(i));
    // Qt makes radio buttons with the same parent exclusive by default and then refuses to uncheck
    // the checked one. The view may want both off, so refresh could not show that without this.
    for (QRadioButton* b : {on_[size_t(i)], off_[size_t(i)]}) b->setAutoExclusive(false);
    row->addWidget(frameLabels_[size_t(i)], 1);
    row->addWidget(on_[size_t(i)]);
    row->addWidget(off_[size_t(i)]);
    connect(on_[size_t(i)], &QRadioButton::clicked, this, [this, i] {
      loop_->clickOn(i);
      // Qt has already toggled the button by the time this runs. If the loop leaves its view as it
      // was, the revision does not move, and refresh would return early with the button showing a
      // state the loop does not have. Forcing the redraw puts the loop's state back.
      drawn_ = ~uint64_t(0);
      refresh();
    });
    connect(off_[size_t(i)], &QRadioButton::clicked, this, [this, i] {
      loop_->clickOff(i);
      drawn_ = ~uint64_t(0);
      refresh();
    });
    frames_[size_t(i)] = box;
    column->addWidget(box);
  }
  column->addStretch(1);
  abbruch_ = new QPushButton(QStringLiteral("Abbruch"), left);
  abbruch_->setObjectName(QStringLiteral("Abbruch"));
  // Both layouts hide it; its click still ends the loop as the design has it.
  connect(abbruch_, &QPushButton::clicked, this, [] { svc::machineState().AbortFormJob = true; });
  abbruch_->hide();
  abbruch_->setEnabled(false);
  column->addWidget(abbruch_);
  top->addWidget(left, 35);

  auto* right = new QWidget(this);
  auto* rv = new QVBoxLayout(right);
  auto* valuesHeading = new QGroupBox(right);
  valuesHeading->setObjectName(QStringLiteral("FrameMesswerteheading"));
  auto* valuesHeadingLabel = new QLabel(QStringLiteral("Messwerte"), valuesHeading);
  valuesHeadingLabel->setObjectName(QStringLiteral("LabelMesswerteheading"));
  valuesHeadingLabel->setAlignment(Qt::AlignCenter);
  valuesHeadingLabel->setFont(big);
  valuesHeadingLabel->setStyleSheet(QStringLiteral("color: blue"));
  (new QVBoxLayout(valuesHeading))->addWidget(valuesHeadingLabel);
  rv->addWidget(valuesHeading);
  const int columns[] = {kValueGridColumns, kStatusGridColumns};
  for (int g = 0; g < 2; ++g) {
    auto* box = new QGroupBox(right);
    box->setObjectName(QStringLiteral("FrameMesswerte(%1)").arg(g));
    auto* bv = new QVBoxLayout(box);
    auto* label = new QLabel(box);
    label->setObjectName(QStringLiteral("LabelMesswerte(%1)").arg(g));
    label->setAlignment(Qt::AlignCenter);
    label->setFont(big);
    label->setStyleSheet(QStringLiteral("color: blue"));
    bv->addWidget(label);
    auto* grid = new QTableWidget(g == 0 ? 11 : 10, columns[g], box);
    grid->setObjectName(QStringLiteral("Messwerttabelle(%1)").arg(g));
    QFont bold = arial;
    bold.setBold(true);
    grid->setFont(bold);
    grid->horizontalHeader()->hide();
    grid->verticalHeader()->hide();
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionMode(QAbstractItemView::NoSelection);
    // Lifts the header's lower bound on row heights, as applyLayoutTexts folds row 1 to height 0.
    grid->verticalHeader()->setMinimumSectionSize(0);
    const int rowHeight = grid->fontMetrics().height() + 6;
    grid->verticalHeader()->setDefaultSectionSize(rowHeight);
    connect(grid, &QTableWidget::cellPressed, this, [this, g](int r, int c) {
      loop_->clickGrid(g, r, c);
      refresh();
    });
    bv->addWidget(grid);
    grids_[size_t(g)] = grid;
    rv->addWidget(box, g == 0 ? 3 : 2);
  }
  top->addWidget(right, 65);
}

// Writes what stays fixed while a layout is shown: labels, headings, names and units. It takes the
// row counts from the loop's view, so it has to follow setLayout and activate. Without a layout
// the drive labels fall back to an empty text. The cells are made anew and lose their values and
// colours, so the caller must force a refresh afterwards.
void HybridTesterWindow::applyLayoutTexts() {
  const HybridLayout* l = strategy_.layout();
  for (int i = 0; i < 10; ++i) {
    const char* design = "";
    if (l)
      for (const HybridFrame& f : l->frames)
        if (f.index == i) design = f.design;
    frameLabels_[size_t(i)]->setText(orDesign(lists::DriveTexts()[size_t(i)], design));
    on_[size_t(i)]->setText(orDesign(lists::OptionTexts()[1], "ein"));
    off_[size_t(i)]->setText(orDesign(lists::OptionTexts()[0], "aus"));
  }
  oneLabel_->setText(orDesign(lists::OneOptionTexts()[0], "alle Antriebe"));
  one_->setText(orDesign(lists::OptionTexts()[0], "aus"));
  const TesterView& v = loop_->view();
  const int rows[] = {v.values.rows, v.status.rows};
  for (int g = 0; g < 2; ++g) {
    QTableWidget* grid = grids_[size_t(g)];
    grid->clearContents();
    grid->setRowCount(rows[g]);
    // An empty table cell has no item in Qt, and item() then returns null. The text and alignment
    // loops below use the items unchecked, so the whole grid is filled first.
    for (int r = 0; r < rows[g]; ++r)
      for (int c = 0; c < grid->columnCount(); ++c) grid->setItem(r, c, new QTableWidgetItem);
    // Row 0 holds the headings at double height and row 1 is folded away, so data starts at row 2.
    grid->setRowHeight(0, 2 * grid->verticalHeader()->defaultSectionSize());
    grid->setRowHeight(1, 0);
  }
  for (int c = 0; c < kValueGridColumns; ++c) grids_[0]->item(0, c)->setText(lists::ValueTableHeadings()[size_t(c)]);
  // Both grids share one heading table; the status grid's entries begin at index 10.
  for (int c = 0; c < kStatusGridColumns; ++c)
    grids_[1]->item(0, c)->setText(lists::ValueTableHeadings()[size_t(10 + c)]);
  // Value a sits in row a + 2, so value 8 needs row 10 and the grid must have the strategy's 11
  // rows.
  for (int a = 0; a < 9; ++a) {
    grids_[0]->item(a + 2, 1)->setText(lists::ValueNames()[size_t(a)]);
    grids_[0]->item(a + 2, 6)->setText(lists::ValueUnits()[size_t(a)]);
  }
  // The row count bounds this loop because it varies with the layout: 10 rows take the texts 0 to
  // 7.
  for (int k = 0; k + 2 < rows[1]; ++k) grids_[1]->item(k + 2, 1)->setText(lists::StatusTexts()[size_t(k)]);
  for (int g = 0; g < 2; ++g)
    for (int r = 0; r < rows[g]; ++r)
      for (int c = 0; c < grids_[size_t(g)]->columnCount(); ++c)
        grids_[size_t(g)]->item(r, c)->setTextAlignment(c == 1 && r > 0 ? Qt::AlignLeft | Qt::AlignVCenter
                                                                        : Qt::AlignCenter);
}

// Cheap enough for every tick: with an unchanged width and revision it touches no widget. The
// width is checked before the revision, so a viewport that changed its width is fitted even when
// the view has nothing new.
void HybridTesterWindow::refresh() {
  if (grids_[0]->viewport()->width() != fittedWidth_) fitColumns();
  const TesterView& v = loop_->view();
  if (v.revision == drawn_) return;
  drawn_ = v.revision;
  for (int i = 0; i < 10; ++i) {
    frames_[size_t(i)]->setVisible(v.frameShown[size_t(i)]);
    frames_[size_t(i)]->setEnabled(v.frameEnabled[size_t(i)]);
    on_[size_t(i)]->setChecked(v.on[size_t(i)]);
    off_[size_t(i)]->setChecked(v.off[size_t(i)]);
  }
  oneFrame_->setVisible(v.oneShown[0]);
  one_->setChecked(v.oneChecked[0]);
  const GridView* views[] = {&v.values, &v.status};
  for (int g = 0; g < 2; ++g) {
    QTableWidget* grid = grids_[size_t(g)];
    const GridView& gv = *views[g];
    const QColor background = grid->palette().color(QPalette::Base);
    // Starts below the headings. The smaller of the two row counts guards against a view and a
    // table that differ in size.
    for (int r = 1; r < std::min(gv.rows, grid->rowCount()); ++r) {
      for (int c = 0; c < gv.columns; ++c) {
        if (c == 1 || (g == 0 && c == 6)) continue;  // names and units stay
        QTableWidgetItem* item = grid->item(r, c);
        if (!item) continue;
        const Cell& cell = gv.at(r, c);
        // Text and colour are compared first, so an unchanged cell causes no repaint.
        if (item->text() != cell.text) item->setText(cell.text);
        const QColor colour = cell.colour == kNoColour ? background : hybridBgr(cell.colour);
        if (item->background().color() != colour) item->setBackground(colour);
      }
    }
  }
}

// With a viewport of 802 the width is 800, and the values columns become 56, 272, four times 92,
// and 64. The status columns are sums of these, 56, 548 and 156, so both grids end at 760 and
// their edges line up.
void HybridTesterWindow::fitColumns() {
  // The columns share the grid's width in the design's proportions.
  QTableWidget* values = grids_[0];
  // Remembered before any column is set, so that refresh does not fit again until the viewport
  // width really changes.
  fittedWidth_ = values->viewport()->width();
  const int width = std::max(200, fittedWidth_ - 2);
  for (int c = 0; c < kValueGridColumns; ++c) values->setColumnWidth(c, int(width * kHybridValueWidths[c] / 100));
  QTableWidget* status = grids_[1];
  status->setColumnWidth(0, values->columnWidth(0));
  status->setColumnWidth(1, values->columnWidth(1) + values->columnWidth(2) + values->columnWidth(3) +
                                values->columnWidth(4));
  status->setColumnWidth(2, values->columnWidth(5) + values->columnWidth(6));
}

void HybridTesterWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  fitColumns();
}

void HybridTesterWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Showing the window usually brings an activation change as well. Clearing the flag keeps
  // changeEvent from starting the loop a second time for the same opening.
  leftSinceActivation_ = false;
  activateWindow();
}

void HybridTesterWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() != QEvent::ActivationChange) return;
  if (!isActiveWindow()) {
    leftSinceActivation_ = true;
    return;
  }
  // Coming back counts only after the window had lost the focus and once the first activation from
  // showEvent is done.
  if (!leftSinceActivation_ || !loop_->activated()) return;
  leftSinceActivation_ = false;
  svc::ProgramState& ps = svc::state();
  // The flag is used up by one return: that return does not restart the test, and the next one
  // does again.
  if (ps.messageHidden) {
    ps.messageHidden = false;
    return;
  }
  // Every full activation starts afresh with the start command.
  activateWindow();
}

// Hides QWidget::activateWindow, which is not virtual, so a call through a QWidget pointer reaches
// Qt's method and not this one. The order matters: the layout is set before activate so that the
// start command belongs to it, and the texts follow because they need the view's row counts.
void HybridTesterWindow::activateWindow() {
  if (loop_->closing()) return;
  // Read before activate, which changes the answer. The size and position are set at the first
  // activation alone, so a later one leaves the window where the user moved it.
  const bool first = !loop_->activated();
  loop_->setLayout(hybridTesterLayout(hybridLayoutFor(svc::machineState().MachineType)));
  if (first) {
    if (QScreen* screen = this->screen()) {
      const QRect area = screen->geometry();
      const svc::ProgramState& ps = svc::state();
      // On a 1920 by 1080 screen a scale of 1.25 gives 1536 by 846, the height being cut to 98
      // percent. The floor of 0.01 prevents a division by zero, and the cap at the screen size
      // below catches scales under 1.
      const int w = int(area.width() / std::max(0.01f, ps.screenScaleX));
      const int h = int(area.height() / std::max(0.01f, ps.screenScaleY) * 98 / 100);
      resize(std::min(w, area.width()), std::min(h, area.height()));
      move(area.center() - rect().center());
    }
  }
  loop_->activate();
  applyLayoutTexts();
  drawn_ = ~uint64_t(0);
  refresh();
  fitColumns();
  if (loop_->running()) {
    timer_.setInterval(2);
    timer_.setEnabled(true);
  }
}

void HybridTesterWindow::tick() {
  if (loop_->closing()) {
    // While a close is pending the loop is not run, just asked again at the next tick. Once it
    // agrees, the window hides and the same tick goes on running the loop for what is left to do.
    if (!loop_->finishClose()) return;
    hide();
  }
  const bool busy = loop_->run();
  refresh();
  if (!loop_->running()) {
    timer_.setEnabled(false);
    return;
  }
  // Steps quickly while the loop reports work and ten times slower when it is idle.
  const int interval = busy ? 2 : 20;
  if (timer_.interval() != interval) timer_.setInterval(interval);
}

void HybridTesterWindow::closeEvent(QCloseEvent* e) {
  loop_->requestClose();
  if (svc::machineState().ClosingAllForms) {
    // Unloaded with every window after a lost connection: no end command.
    (void)loop_->finishClose();
    // deleteLater acts when control is back in the event loop, so the timer is stopped first to
    // keep ticks away from a window about to go.
    timer_.setEnabled(false);
    e->accept();
    deleteLater();
    return;
  }
  // The window stays for the next opening; its loop runs on hidden while the
  // end command is carried out.
  e->ignore();
  // If the close cannot finish at once, the window stays visible and tick hides it later. The
  // timer therefore has to run for a pending close too, even if the loop itself has stopped.
  if (loop_->finishClose()) hide();
  if (loop_->running() || loop_->closing()) {
    timer_.setInterval(2);
    timer_.setEnabled(true);
  }
}

// The factory makes the window without a parent, so no Qt parent deletes it; it deletes itself in
// closeEvent when all windows are being closed.
void registerHybridTester() {
  svc::WindowRegistry::instance().registerWindow(svc::WindowId::HybridTestermode,
                                                 [] { return new HybridTesterWindow; });
}

}  // namespace testmode
