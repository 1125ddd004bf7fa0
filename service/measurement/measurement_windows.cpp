/*
 * Builds and drives the recording and the evaluation window of the measured values. The recording
 * window passes its entries to settings_ and shows back what settings_ and the tester state hold.
 * The evaluation window reads a chosen log into eval_, shows its three value columns as tables
 * with statistics, and can switch to a diagram drawn from diagram_. Input goes to the model object
 * first, then a show method copies the model's state into the widgets with signals blocked, so the
 * copying does not start the handlers again. Both windows set themselves up at their first showing
 * and again after a close, guarded by laidOut_.
 */
#include "measurement/measurement_windows.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>

#include "core/druckform.h"
#include "core/frm_meldung.h"
#include "testmode/measured_value_log.h"
#include "base/program_state.h"
#include "core/twips.h"
#include "core/window_registry.h"
#include "testmode/tester_state.h"

namespace measurement {

namespace {

// The style sheet replaces any earlier one of the widget, so a second call swaps the colour.
// QColor::name() gives the hex form, (255, 255, 0) becomes "#ffff00".
void colour(QWidget* w, const QColor& c) {
  w->setStyleSheet(QStringLiteral("background-color: %1;").arg(c.name()));
}

const QColor kGreen(0, 255, 0);
const QColor kYellow(255, 255, 0);

// Fixed sizes written in twips go through here. Numbers used without it, such as the grids' row
// height of 18, are already pixels, so the two must not be mixed in one sum.
int px(int twips) { return svc::toPixels(twips); }

// A function-local static is built at its first use, so setLogChooser can run before any window
// exists. While it is empty, readLogFile falls back on the file dialog.
LogChooser& chooser() {
  static LogChooser c;
  return c;
}

// Gives an empty text when the dialog is cancelled or nothing is selected, which readLogFile takes
// as "read nothing". exec() runs its own event loop, so other events of the program are handled
// while the dialog is open.
QString dialogChoice(QWidget* parent, const QString& folder) {
  // Qt takes the patterns from the parentheses, separated by blanks; the text before them is only
  // the label. With the two fixed patterns the filter reads "*.txt (*.txt MwDatei)".
  QFileDialog dialog(parent, QString(), folder,
                     QStringLiteral("*.txt (%1)").arg(evaluationLogPatterns().join(QLatin1Char(' '))));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

}  // namespace

// The file name patterns the open dialog offers. Two are fixed; the name currently set for
// recording joins them so that a log without an extension can be found as well.
QStringList evaluationLogPatterns() {
  QStringList patterns{QStringLiteral("*.txt"), QStringLiteral("MwDatei")};
  const QString bare = svc::bareLogName(testmode::testerState().MeasurementFileName);
  // A bare name "Test1" is added as a third pattern, "Test1.txt" is not, since "*.txt" already
  // finds it. An asterisk would turn the name into a wildcard, and a name equal to a fixed pattern
  // would be listed twice.
  if (!bare.isEmpty() && !bare.contains(QLatin1Char('.')) && !bare.contains(QLatin1Char('*')) && !patterns.contains(bare))
    patterns << bare;
  return patterns;
}

namespace {

// Creates the item on demand, so callers never meet a null cell inside the grid. setItem hands the
// ownership to the grid; do not delete the item elsewhere.
QTableWidgetItem* cellItem(QTableWidget* grid, int row, int column) {
  QTableWidgetItem* item = grid->item(row, column);
  if (!item) {
    item = new QTableWidgetItem;
    // Enabled only: the cell still reports clicks, which the range entry needs, but can be neither
    // selected nor edited.
    item->setFlags(Qt::ItemIsEnabled);
    grid->setItem(row, column, item);
  }
  return item;
}

// Writing only changed texts spares the item's change notice and the repaint, which counts when a
// page rewrites 1500 cells. A null and an empty QString compare equal, so clearing a blank cell
// does nothing.
void setCell(QTableWidget* grid, int row, int column, const QString& text) {
  QTableWidgetItem* item = cellItem(grid, row, column);
  if (item->text() != text) item->setText(text);
}

// The common base of the value, statistics, legend and cursor grids: display only, without
// headers. Headings and row labels are separate labels or ordinary cells in column 0.
QTableWidget* bareGrid(QWidget* parent, int rows, int columns) {
  auto* grid = new QTableWidget(rows, columns, parent);
  grid->horizontalHeader()->hide();
  grid->verticalHeader()->hide();
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionMode(QAbstractItemView::NoSelection);
  grid->verticalHeader()->setDefaultSectionSize(18);
  // Equals the smallest row height the layouts set, the 10 pixels of the legend and cursor grids
  // in a small window.
  grid->verticalHeader()->setMinimumSectionSize(10);
  grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return grid;
}

}  // namespace

// The chooser is shared by all evaluation windows, not held per window. Passing an empty one
// brings the file dialog back.
void setLogChooser(LogChooser c) { chooser() = std::move(c); }

// ---- recording window

RecordingWindow::RecordingWindow(QWidget* parent) : QWidget(parent) {
  // The constructor only creates and connects. Frame positions and the current values follow in
  // firstActivation, so a window that is built but not shown holds no settings yet.
  setObjectName(QStringLiteral("frmMesswertaufzeichnung"));
  setWindowTitle(QStringLiteral("Start Messwertaufzeichnung"));
  resize(px(8400), px(6600));

  frame1_ = new QGroupBox(this);
  frame1_->setObjectName(QStringLiteral("Frame1"));
  auto* label1 = new QLabel(QStringLiteral("Aufzeichnugsfrequenz"), frame1_);
  label1->setObjectName(QStringLiteral("Label1"));
  label1->setGeometry(px(120), px(60), px(4000), px(300));
  const char* const captions[] = {"maximale Aufzeichnungsrate", "maximal 1Hz/Messwert", "Zeitraster * 10"};
  for (int i = 0; i < 3; ++i) {
    auto* option = new QRadioButton(QString::fromLatin1(captions[i]), frame1_);
    option->setObjectName(QStringLiteral("f_Option_%1").arg(i));
    // The entry box deselects every option: the window keeps the choice itself.
    option->setAutoExclusive(false);
    // The third option lands at 420 + 2 * 420 = 1260 twips, the height of the entry box and the
    // seconds label, so these three form one line.
    option->setGeometry(px(240), px(420 + i * 420), px(3200), px(360));
    // clicked comes from the user and not from setChecked, so showOptions can set the buttons
    // without running this handler again.
    connect(option, &QRadioButton::clicked, this, [this, i] {
      settings_.optionClicked(i);
      // Without the block, setText would raise textChanged and the new frequency would count as
      // typed, which drops the option just chosen.
      const QSignalBlocker block(frequenz_);
      frequenz_->setText(settings_.frequency());
      sekunden_->setText(settings_.seconds());
      showOptions();
    });
    options_[size_t(i)] = option;
  }
  frequenz_ = new QLineEdit(frame1_);
  frequenz_->setObjectName(QStringLiteral("Frequenz"));
  frequenz_->setAlignment(Qt::AlignCenter);
  frequenz_->setGeometry(px(3600), px(1260), px(1100), px(330));
  connect(frequenz_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // settings_ decides which text stands. When it returns another one, that text is put back with
    // signals blocked, or the correction would be handled as a further entry.
    const QString shown = settings_.frequencyChanged(text);
    if (shown != text) {
      const QSignalBlocker block(frequenz_);
      frequenz_->setText(shown);
    }
    showOptions();
  });
  sekunden_ = new QLabel(frame1_);
  sekunden_->setObjectName(QStringLiteral("Sekunden"));
  sekunden_->setGeometry(px(4800), px(1260), px(1500), px(330));
  frame1_->resize(px(6600), px(1900));

  frame2_ = new QGroupBox(this);
  frame2_->setObjectName(QStringLiteral("Frame2"));
  auto* label2 = new QLabel(QStringLiteral("Name der Aufzeichnungsdatei"), frame2_);
  label2->setObjectName(QStringLiteral("Label2"));
  label2->setAlignment(Qt::AlignCenter);
  dateiname_ = new QLineEdit(frame2_);
  dateiname_->setObjectName(QStringLiteral("Dateiname"));
  dateiname_->setAlignment(Qt::AlignCenter);
  connect(dateiname_, &QLineEdit::textChanged, this, [this](const QString& text) { settings_.nameChanged(text); });
  auto* label3 = new QLabel(QStringLiteral("An den Dateinamnen wird der Maschinenname und das Datum angehangen"), frame2_);
  label3->setObjectName(QStringLiteral("Label3"));
  label3->setWordWrap(true);
  frame2_->resize(px(6600), px(1700));
  label2->setGeometry((frame2_->width() - px(4000)) / 2, px(120), px(4000), px(300));
  dateiname_->setGeometry((frame2_->width() - px(3000)) / 2, px(480), px(3000), px(330));
  label3->setGeometry(frame2_->width() / 100, px(960), frame2_->width() * 98 / 100, px(600));

  const char* const switches[] = {"Messwertaufzeichnung aktivieren", "Messwertaufzeichnung deaktivieren"};
  // Both buttons have the same size and get the same place in firstActivation; showSwitch shows
  // just one of them.
  for (int i = 0; i < 2; ++i) {
    auto* b = new QPushButton(QString::fromLatin1(switches[i]), this);
    b->setObjectName(QStringLiteral("Command_%1").arg(i));
    b->resize(px(3600), px(500));
    colour(b, i == 0 ? kGreen : kYellow);
    connect(b, &QPushButton::clicked, this, [this, i] {
      // The first button switches on, the second off. showSwitch then reads the tester state
      // instead of assuming the outcome, so the visible button follows what really holds.
      settings_.switchRecording(i == 0);
      showSwitch();
    });
    command_[size_t(i)] = b;
  }
  ok_ = new QPushButton(QStringLiteral("ok"), this);
  ok_->setObjectName(QStringLiteral("ok"));
  ok_->resize(px(900), px(500));
  colour(ok_, kGreen);
  connect(ok_, &QPushButton::clicked, this, &QWidget::close);
}

// Show events also arrive when a minimised window is restored. laidOut_ keeps those from loading
// the settings again over what the user has entered.
void RecordingWindow::showEvent(QShowEvent* event) {
  if (!laidOut_) firstActivation();
  QWidget::showEvent(event);
}

void RecordingWindow::closeEvent(QCloseEvent* event) {
  // After a close, the next showing places the frames and loads the values anew.
  laidOut_ = false;
  QWidget::closeEvent(event);
}

// Places the widgets from top to bottom, each from the geometry of the one before, then loads the
// values. The move order matters: frame2_ needs frame1_ placed, the buttons need frame2_, and ok
// needs the first button.
void RecordingWindow::firstActivation() {
  laidOut_ = true;
  frame1_->move((width() - frame1_->width()) / 2, height() * 5 / 100);
  // QRect::bottom() is the last row inside the rectangle, y + height - 1, so + 1 gives the first
  // free row below it. The same correction is used throughout the layouts here.
  frame2_->move(frame1_->x(), frame1_->geometry().bottom() + 1 + px(500));
  for (QPushButton* b : command_) b->move((width() - b->width()) / 2, frame2_->geometry().bottom() + 1 + px(500));
  // The right edge of ok lies in the middle of the right margin. In twips: the 8400 wide window
  // leaves margins of 900 beside the 6600 wide frame, so ok ends at 900 + 6600 + 450 = 7950 and
  // starts at 7050.
  ok_->move(frame2_->x() + frame2_->width() + frame2_->x() / 2 - ok_->width(),
            command_[0]->geometry().bottom() + 1 - ok_->height());
  // Must come before frequency() and seconds() are read, so that the boxes show the activated
  // settings.
  settings_.activate();
  {
    // Loading is not typing: unblocked, this text would go through frequencyChanged and take away
    // the selected option.
    const QSignalBlocker block(frequenz_);
    frequenz_->setText(settings_.frequency());
  }
  sekunden_->setText(settings_.seconds());
  // Not blocked, unlike the frequency: when the text changes, the handler passes the name on to
  // settings_ too.
  dateiname_->setText(testmode::testerState().MeasurementFileName);
  showOptions();
  showSwitch();
}

// When selectedOption() is none of 0 to 2, all three buttons are cleared. That works only because
// autoExclusive is off; an exclusive group would keep its last checked button.
void RecordingWindow::showOptions() {
  for (int i = 0; i < 3; ++i) options_[size_t(i)]->setChecked(settings_.selectedOption() == i);
}

void RecordingWindow::showSwitch() {
  const bool on = testmode::testerState().RecordingActive;
  command_[0]->setVisible(!on);
  command_[1]->setVisible(on);
}

// ---- evaluation window

namespace {
const QString kEvaluationTitle = QStringLiteral("Auswertung Messwertaufzeichnung");
}  // namespace

// Creates all widgets of both views once, as children of the window; switching views later only
// shows and hides them. Geometry is left to layOut. Handlers may name widgets created further
// down, such as commandDiag_ in the scroll bar's handler, because they run only after
// construction.
EvaluationWindow::EvaluationWindow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("frmMesswertauswertung"));
  setWindowTitle(kEvaluationTitle);
  for (int i = 0; i < kColumns; ++i) {
    auto* frame = new QGroupBox(this);
    frame->setObjectName(QStringLiteral("FrameMw_%1").arg(i));
    auto* name = new QLabel(frame);
    name->setObjectName(QStringLiteral("LabelMw_%1").arg(i));
    name->setAlignment(Qt::AlignCenter);
    QFont bold = name->font();
    bold.setPointSize(8);
    bold.setBold(true);
    name->setFont(bold);
    const char* const titles[] = {"Offset", "Time", "Value"};
    for (int k = 0; k < 3; ++k) {
      auto* l = new QLabel(QString::fromLatin1(titles[k]), frame);
      // Numbered through across the columns: the "Time" heading of the second value is 3 * 1 + 1 =
      // 4.
      l->setObjectName(QStringLiteral("Labelcol_%1").arg(3 * i + k));
      l->setAlignment(Qt::AlignCenter);
      QFont f = l->font();
      f.setPointSize(k == 0 ? 6 : 10);
      l->setFont(f);
      labelCol_[size_t(i)][size_t(k)] = l;
    }
    frameMw_[size_t(i)] = frame;
    labelMw_[size_t(i)] = name;

    QTableWidget* table = bareGrid(this, kRows, 3);
    table->setObjectName(QStringLiteral("MwTabelle_%1").arg(i));
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < 3; ++c) {
        // All 1500 items are created up front to carry alignment and background. Later pages
        // change only their texts through setCell, so the formatting stays.
        QTableWidgetItem* item = cellItem(table, r, c);
        item->setTextAlignment(Qt::AlignCenter);
        if (c == 0) item->setBackground(QColor(192, 192, 192));
      }
    }
    mwTabelle_[size_t(i)] = table;

    QTableWidget* stats = bareGrid(this, 6, 2);
    stats->setObjectName(QStringLiteral("AuswerteTabelle_%1").arg(i));
    stats->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont small = stats->font();
    small.setPointSize(7);
    stats->setFont(small);
    stats->setTextElideMode(Qt::ElideNone);
    const char* const labels[] = {"Anzahl Datensätze:", "Mittelwert:", "Maxwert:",
                                  "Minwert:", "Auswahl Anfangsoffset:", "Auswahl Endoffset:"};
    for (int r = 0; r < 6; ++r) {
      QTableWidgetItem* label = cellItem(stats, r, 0);
      // The labels hold an umlaut, "Datensätze", hence UTF-8. Read as Latin-1, its two bytes would
      // show as two wrong characters; the other caption lists are plain ASCII.
      label->setText(QString::fromUtf8(labels[r]));
      label->setBackground(QColor(192, 192, 192));
      QTableWidgetItem* value = cellItem(stats, r, 1);
      value->setTextAlignment(Qt::AlignCenter);
      // The four results are grey like their labels. Rows 4 and 5 stay white, as the offset range
      // is entered there.
      if (r < 4) value->setBackground(QColor(192, 192, 192));
    }
    // Table and viewport are separate objects in Qt, so both need the filter for eventFilter to
    // see a key whichever of them receives it.
    stats->installEventFilter(this);
    stats->viewport()->installEventFilter(this);
    // The clicked column is ignored, so a click on the label selects the offset row just as one on
    // its value does.
    connect(stats, &QTableWidget::cellClicked, this, [this, i](int row, int) { rangeCellClick(i, row); });
    auswerte_[size_t(i)] = stats;

    auto* go = new QPushButton(QStringLiteral("go"), this);
    go->setObjectName(QStringLiteral("Adressauswahl_%1").arg(i));
    connect(go, &QPushButton::clicked, this, [this, i] { clickGo(i); });
    go_[size_t(i)] = go;

    auto* bar = new QScrollBar(Qt::Horizontal, this);
    bar->setObjectName(QStringLiteral("ScrollTab_%1").arg(i));
    connect(bar, &QScrollBar::valueChanged, this, [this, i](int v) {
      // The model pages first, then showColumn copies rows and bar state back. It blocks the bar's
      // signals while doing so, otherwise this handler would call itself.
      eval_.setScrollValue(i, v);
      // Takes the keyboard focus off the bar. In the diagram view the button is hidden and the
      // focus stays where it is.
      if (commandDiag_->isVisible()) commandDiag_->setFocus();
      showColumn(i);
    });
    scrollTab_[size_t(i)] = bar;

    auto* box = new QCheckBox(QStringLiteral("Anzeige Diagramm"), this);
    box->setObjectName(QStringLiteral("AuswahlDiagramm_%1").arg(i));
    auswahl_[size_t(i)] = box;
  }
  commandReadTab_ = new QPushButton(QStringLiteral("Messwertabelle lesen"), this);
  commandReadTab_->setObjectName(QStringLiteral("CommandReadTab"));
  connect(commandReadTab_, &QPushButton::clicked, this, &EvaluationWindow::readLogFile);
  commandDiag_ = new QPushButton(QStringLiteral("Anzeige Diagramm"), this);
  commandDiag_->setObjectName(QStringLiteral("CommandDiag"));
  commandTab_ = new QPushButton(QStringLiteral("AnzeigeTabelle"), this);
  commandTab_->setObjectName(QStringLiteral("CommandTab"));
  // It shares its place with commandDiag_, see layOut; the two views swap the buttons.
  commandTab_->hide();
  connect(commandDiag_, &QPushButton::clicked, this, &EvaluationWindow::showDiagram);
  connect(commandTab_, &QPushButton::clicked, this, &EvaluationWindow::showTables);
  for (int i = 0; i < kColumns; ++i)
    connect(auswahl_[size_t(i)], &QCheckBox::toggled, this, [this, i](bool on) { diagram_.ticked[size_t(i)] = on; });

  // The diagram view.
  diagramm_ = new DiagramPicture(diagram_, false, this);
  diagramm_->setObjectName(QStringLiteral("Diagramm"));
  // Receives logical picture coordinates, not pixels. diagram_ works out the six cursor texts
  // first, then they are copied into the two cursor grids.
  diagramm_->onMouseMove = [this](double x, double y) {
    diagram_.mouseMove(x, y);
    for (int r = 0; r < 3; ++r) {
      setCell(cursor_[0], r, 1, diagram_.cursor0()[size_t(r)]);
      setCell(cursor_[1], r, 1, diagram_.cursor1()[size_t(r)]);
    }
  };
  ySkala_ = new DiagramPicture(diagram_, true, this);
  ySkala_->setObjectName(QStringLiteral("Y_Skala"));
  yMax_ = new QLabel(QStringLiteral("Max- Wert"), this);
  yMax_->setObjectName(QStringLiteral("Y_Max"));
  yMin_ = new QLabel(QStringLiteral("Min- Wert"), this);
  yMin_->setObjectName(QStringLiteral("Y_Min"));
  for (QLabel* l : {yMax_, yMin_}) {
    QFont f = l->font();
    f.setPointSize(8);
    l->setFont(f);
    l->setWordWrap(true);
  }
  scrollDiag_ = new QScrollBar(Qt::Horizontal, this);
  scrollDiag_->setObjectName(QStringLiteral("ScrollDiag"));
  connect(scrollDiag_, &QScrollBar::valueChanged, this, [this](int v) {
    // The same pattern as for the tables: model first, then showDiagramState with the bar's
    // signals blocked.
    diagram_.setValue(v);
    if (commandTab_->isVisible()) commandTab_->setFocus();
    showDiagramState();
  });
  for (int i = 0; i < kColumns; ++i) {
    auto* frame = new QGroupBox(this);
    frame->setObjectName(QStringLiteral("FrameLegende_%1").arg(i));
    auto* line = new QWidget(frame);
    line->setObjectName(QStringLiteral("Farbe_%1").arg(i));
    // A plain child widget does not paint its palette's background by itself; without this the
    // legend's colour line would not appear.
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, positiveColour(i));
    line->setPalette(pal);
    QTableWidget* legend = bareGrid(frame, 3, 2);
    legend->setObjectName(QStringLiteral("TabLegende_%1").arg(i));
    legend->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const char* const rows[] = {"Maxwert:", "Minwert:", "Anfangsoffset:"};
    for (int r = 0; r < 3; ++r) {
      QTableWidgetItem* label = cellItem(legend, r, 0);
      label->setText(QString::fromLatin1(rows[r]));
      label->setBackground(QColor(192, 192, 192));
      cellItem(legend, r, 1)->setTextAlignment(Qt::AlignCenter);
    }
    frameLegende_[size_t(i)] = frame;
    tabLegende_[size_t(i)] = legend;
    farbe_[size_t(i)] = line;
  }
  frameCursor_ = new QGroupBox(QStringLiteral("Messwert an Cursorposition"), this);
  frameCursor_->setObjectName(QStringLiteral("FrameCursorposition"));
  const char* const cursorRows[2][3] = {{"y (0-100%)", "x", "offset(MW1)"}, {"MW1(x)", "MW2(x)", "MW3(x)"}};
  for (int k = 0; k < 2; ++k) {
    QTableWidget* grid = bareGrid(frameCursor_, 3, 2);
    grid->setObjectName(QStringLiteral("Cursor_%1").arg(k));
    QFont small = grid->font();
    small.setPointSize(7);
    grid->setFont(small);
    grid->setTextElideMode(Qt::ElideNone);
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (int r = 0; r < 3; ++r) {
      QTableWidgetItem* label = cellItem(grid, r, 0);
      label->setText(QString::fromLatin1(cursorRows[k][r]));
      // The second cursor grid has one row per value, so its labels take the same colours as the
      // legend lines.
      label->setBackground(k == 1 ? positiveColour(r) : QColor(192, 192, 192));
      cellItem(grid, r, 1)->setTextAlignment(Qt::AlignCenter);
    }
    cursor_[size_t(k)] = grid;
  }
  // Radio buttons exclude each other within one parent. The zoom and print options therefore need
  // their own frames, or choosing a page option would clear the zoom option.
  frameZoom_ = new QGroupBox(this);
  frameZoom_->setObjectName(QStringLiteral("FrameZoom"));
  const char* const zooms[] = {"ausgeschaltet", "      x10"};
  for (int k = 0; k < 2; ++k) {
    auto* option = new QRadioButton(QString::fromLatin1(zooms[k]), frameZoom_);
    option->setObjectName(QStringLiteral("Zoom_%1").arg(k));
    option->setGeometry(px(120), px(120 + 300 * k), px(1600), px(300));
    connect(option, &QRadioButton::clicked, this, [this, k] {
      diagram_.setZoom(k == 1);
      showDiagramState();
    });
    zoom_[size_t(k)] = option;
  }
  frameZoom_->resize(px(1900), px(780));
  frameDruck_ = new QGroupBox(this);
  frameDruck_->setObjectName(QStringLiteral("FrameDruck"));
  commandDrucken_ = new QPushButton(QStringLiteral("Ausgabe auf Standarddrucker"), frameDruck_);
  commandDrucken_->setObjectName(QStringLiteral("CommandDrucken"));
  commandDrucken_->setGeometry(px(120), px(120), px(2800), px(500));
  connect(commandDrucken_, &QPushButton::clicked, this, &EvaluationWindow::print);
  const char* const prints[] = {"aktuelle Seite", "alles", "Anzahl Seiten:"};
  for (int k = 0; k < 3; ++k) {
    auto* option = new QRadioButton(QString::fromLatin1(prints[k]), frameDruck_);
    option->setObjectName(QStringLiteral("DruckOption_%1").arg(k));
    option->setGeometry(px(3100), px(60 + 260 * k), px(1700), px(260));
    druckOption_[size_t(k)] = option;
  }
  druckseiten_ = new QLineEdit(frameDruck_);
  druckseiten_->setObjectName(QStringLiteral("Druckseiten"));
  druckseiten_->setGeometry(px(4850), px(580), px(600), px(260));
  connect(druckseiten_, &QLineEdit::textChanged, this, [this](const QString& text) {
    const QString kept = Diagram::pagesTextChanged(text);
    // Not blocked, so a corrected text passes through this handler once more. It ends there
    // because pagesTextChanged must return an accepted text unchanged; keep that property when
    // changing it.
    if (kept != text) druckseiten_->setText(kept);
  });
  frameDruck_->resize(px(5600), px(900));
  // Child widgets appear together with their window unless they were hidden explicitly, so the
  // diagram parts are hidden before the first show.
  for (QWidget* w : std::initializer_list<QWidget*>{diagramm_, ySkala_, yMax_, yMin_, scrollDiag_, frameCursor_,
                                                    frameZoom_, frameDruck_})
    w->hide();
  for (QGroupBox* f : frameLegende_) f->hide();
  // No log has been read yet, so no column is in use and this hides the tables, bars and boxes of
  // all three.
  for (int i = 0; i < kColumns; ++i) showColumn(i);
}

EvaluationWindow::~EvaluationWindow() = default;

void EvaluationWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The first activation reads a log, by way of the open dialog: after the
  // window is on the screen, not inside its show.
  if (!laidOut_ && !activationPending_) {
    // Keeps a second show event from queueing another activation before the timer has run.
    activationPending_ = true;
    // With the window as context object, Qt drops the call if the window is destroyed first. The
    // test inside covers a window that was closed again in the meantime.
    QTimer::singleShot(0, this, [this] {
      activationPending_ = false;
      if (!laidOut_ && isVisible()) firstActivation();
    });
  }
}

void EvaluationWindow::changeEvent(QEvent* event) {
  // ActivationChange comes on gaining and on losing the focus; isActiveWindow() picks the gain.
  // Before the first activation nothing is touched.
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && laidOut_) svc::state().messageHidden = false;
  QWidget::changeEvent(event);
}

// Releases the log file and clears laidOut_, so the next showing runs the whole activation again,
// with a new choice of log. A diagram still shown is left at that time, in firstActivation.
void EvaluationWindow::closeEvent(QCloseEvent* event) {
  eval_.closeLog();
  eval_.resetRangeChosen();
  laidOut_ = false;
  QWidget::closeEvent(event);
}

void EvaluationWindow::firstActivation() {
  ++firstActivations_;
  // Set before the log is chosen: the dialog runs an event loop, and a show event arriving in it
  // must not start a second activation.
  laidOut_ = true;
  // A running recording stops: the testers' logs are closed (each tester
  // opens its own anew, emptied, when recording is switched on again).
  svc::MeasuredValueLogs::instance().closeAll();
  testmode::testerState().RecordingActive = false;
  if (const QScreen* screen = this->screen()) {
    const QRect g = screen->availableGeometry();
    // 90 percent of the free screen area, centred. On an area of 1920 by 1080 at the origin the
    // window gets 96, 54 and 1728 by 972.
    setGeometry(g.x() + g.width() * 5 / 100, g.y() + g.height() * 5 / 100, g.width() * 90 / 100,
                g.height() * 90 / 100);
  }
  // A window closed in the diagram view opens again with its tables.
  if (diagram_.shown()) showTables();
  layOut();
  readLogFile();
}

void EvaluationWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layOut();
}

// Places everything as shares of the window size, hidden widgets included, so switching views
// needs no new layout. In each column the table comes first, since the frame above and the
// statistics, bar and box below take their place from it.
void EvaluationWindow::layOut() {
  const int W = width(), H = height();
  for (int i = 0; i < kColumns; ++i) {
    QTableWidget* t = mwTabelle_[size_t(i)];
    const int tw = W * 20 / 100;
    // Three tables of 20 percent and four gaps of 10 percent fill the width. At W = 1000 they
    // start at 100, 400 and 700, and the last one ends at 900.
    t->setGeometry(i * tw + (i + 1) * W / 10, H / 10, tw, H * 60 / 100);
    // Takes off 4 pixels for the borders and the width of the vertical scroll bar, so the columns
    // fit without horizontal scrolling, which is switched off.
    const int inner = tw - 4 - t->verticalScrollBar()->sizeHint().width();
    // The last column takes what is left, so rounding loses no pixel: 170 gives 25, 62 and 83.
    const int widths[] = {inner * 15 / 100, inner * 37 / 100, inner - inner * 15 / 100 - inner * 37 / 100};
    for (int c = 0; c < 3; ++c) t->setColumnWidth(c, widths[c]);

    QGroupBox* f = frameMw_[size_t(i)];
    const int fh = H * 6 / 100;
    f->setGeometry(t->x(), t->y() - px(100) - fh, tw, fh);
    labelMw_[size_t(i)]->setGeometry(tw * 5 / 100, fh * 15 / 100, tw * 90 / 100, fh * 40 / 100);
    // Starts at the table's border and adds the same widths, so the headings stand over their
    // columns.
    int x = 2;
    for (int c = 0; c < 3; ++c) {
      labelCol_[size_t(i)][size_t(c)]->setGeometry(x, fh * 60 / 100, widths[c], fh * 35 / 100);
      x += widths[c];
    }

    QTableWidget* s = auswerte_[size_t(i)];
    s->setGeometry(t->x(), t->geometry().bottom() + 1 + px(200), tw, H * 11 / 100);
    s->setColumnWidth(0, (tw - 4) * 60 / 100);
    s->setColumnWidth(1, (tw - 4) - (tw - 4) * 60 / 100);
    // Six rows share the height: a table 99 pixels high gives (99 - 2) / 6 = 16 each. Below 12
    // pixels the text would not be readable, so the rows are then cut off at the bottom instead.
    for (int r = 0; r < 6; ++r) s->setRowHeight(r, std::max(12, (s->height() - 2) / 6));
    QPushButton* go = go_[size_t(i)];
    go->resize(px(600), px(400));
    // Stands outside the table, in the gap to its right, level with its lower edge and so beside
    // the range rows.
    go->move(s->geometry().right() + 1, s->geometry().bottom() + 1 - go->height());
    QScrollBar* bar = scrollTab_[size_t(i)];
    bar->setGeometry(s->x() + (tw - px(500) * 4) / 2, s->geometry().bottom() + 1 + px(100), px(500) * 4, px(255));
    QCheckBox* box = auswahl_[size_t(i)];
    // The width must fit the caption before the next line can centre the box with it.
    box->adjustSize();
    box->move(s->x() + (tw - box->width()) / 2, bar->geometry().bottom() + 1 + px(100));
  }
  // A tenth of the width, or what the caption needs on a small screen.
  const int bw = std::max({W / 10, commandReadTab_->sizeHint().width(), commandDiag_->sizeHint().width()});
  const int bh = std::max(H * 3 / 100, commandReadTab_->sizeHint().height());
  // The right edge lies at 90 percent, where the third table ends; the read button starts at 10
  // percent, where the first one begins.
  commandDiag_->setGeometry(W * 90 / 100 - bw, H * 93 / 100, bw, bh);
  commandTab_->setGeometry(commandDiag_->geometry());
  commandReadTab_->setGeometry(W / 10, H * 93 / 100, bw, bh);
  layOutDiagram();
}

void EvaluationWindow::layOutDiagram() {
  const int W = width(), H = height();
  diagramm_->setGeometry(W * 5 / 100, H / 10, W * 90 / 100, H * 80 / 100);
  // The scale covers 3 to 5 percent of the width and so touches the picture's left edge. It has
  // the same top and height, which keeps its marks level with the curves.
  ySkala_->setGeometry(W * 3 / 100, diagramm_->y(), W * 2 / 100, diagramm_->height());
  const int labelWidth = std::max(W * 3 / 100 - W / 500, 30);
  yMax_->setGeometry(W / 500, ySkala_->y() + ySkala_->height() / 100, labelWidth, 30);
  yMin_->setGeometry(W / 500, ySkala_->y() + ySkala_->height() * 96 / 100, labelWidth, 30);
  scrollDiag_->setGeometry(diagramm_->x(), diagramm_->geometry().bottom() + 1, diagramm_->width(),
                           scrollDiag_->sizeHint().height());
  // The frames stand above the picture and may use only the room there. With the picture at 60 and
  // a gap of 7 pixels, at most 60 - 7 - 2 = 51 remain, which puts the frames' top at 2.
  const int fh = std::min(px(1300), diagramm_->y() - px(100) - 2);
  const int fw = W * 18 / 100;
  for (int i = 0; i < kColumns; ++i) {
    QGroupBox* f = frameLegende_[size_t(i)];
    f->setGeometry(diagramm_->x() + i * (fw + px(400)), diagramm_->y() - px(100) - fh, fw, fh);
    QWidget* line = farbe_[size_t(i)];
    line->setGeometry(px(100), fh / 2 - 2, px(500), 4);
    QTableWidget* legend = tabLegende_[size_t(i)];
    const int left = line->geometry().right() + 1 + px(150);
    legend->setGeometry(left, px(200), fw - left - px(50), fh - px(250));
    const int inner = legend->width() - 4;
    legend->setColumnWidth(0, inner * 65 / 100);
    legend->setColumnWidth(1, inner - inner * 65 / 100);
    for (int r = 0; r < 3; ++r) legend->setRowHeight(r, std::max(10, (legend->height() - 2) / 3));
  }
  frameCursor_->setGeometry(W * 70 / 100, diagramm_->y() - px(100) - fh, W * 25 / 100, fh);
  for (int k = 0; k < 2; ++k) {
    QTableWidget* grid = cursor_[size_t(k)];
    // The 300 twips are three gaps of 100: left of, between and right of the two grids.
    const int gw = (frameCursor_->width() - px(300)) / 2;
    grid->setGeometry(px(100) + k * (gw + px(100)), px(250), gw, fh - px(300));
    const int inner = gw - 4;
    grid->setColumnWidth(0, inner * 62 / 100);
    grid->setColumnWidth(1, inner - inner * 62 / 100);
    for (int r = 0; r < 3; ++r) grid->setRowHeight(r, std::max(10, (grid->height() - 2) / 3));
  }
  frameDruck_->move(W * 30 / 100, H * 925 / 1000);
  frameZoom_->move(W * 60 / 100, H * 918 / 1000);
}

void EvaluationWindow::readLogFile() {
  // Stays disabled while a file is chosen and read, so a second click cannot start another read
  // inside the first.
  commandReadTab_->setEnabled(false);
  const QString folder = svc::localPath(svc::measuredValueLogFolder());
  const QString path = chooser() ? chooser()(this, folder) : dialogChoice(this, folder);
  // After a cancelled choice the tables keep the log read before.
  if (!path.isEmpty()) readLog(path);
  commandReadTab_->setEnabled(true);
}

// The result of fullRead needs no test: on failure every column is unused, and showColumn then
// hides them all.
void EvaluationWindow::readLog(const QString& localPath) {
  eval_.fullRead(localPath);
  for (int i = 0; i < kColumns; ++i) {
    const QSignalBlocker block(auswahl_[size_t(i)]);
    auswahl_[size_t(i)]->setChecked(false);
    showColumn(i);
  }
}

void EvaluationWindow::showRows(int i) {
  const ValueColumn& c = eval_.column(i);
  QTableWidget* t = mwTabelle_[size_t(i)];
  // Without this the table could repaint during the 1500 cell updates; now it paints once at the
  // end.
  t->setUpdatesEnabled(false);
  for (int r = 0; r < kRows; ++r) {
    const TableRow& row = c.rows[size_t(r)];
    setCell(t, r, 0, row.offsetText());
    // The time is a plain field, so the filled test is made here; offsetText and valueText make it
    // themselves.
    setCell(t, r, 1, row.filled ? row.time : QString());
    setCell(t, r, 2, row.valueText());
  }
  t->setUpdatesEnabled(true);
}

void EvaluationWindow::showStats(int i) {
  const ValueColumn& c = eval_.column(i);
  for (int r = 0; r < 6; ++r) setCell(auswerte_[size_t(i)], r, 1, c.stats[size_t(r)]);
  // showDiagramState calls this as well, so the last condition keeps the button from appearing
  // over the diagram.
  go_[size_t(i)]->setVisible(c.InUse && c.goVisible && !diagram_.shown());
  commandDiag_->setEnabled(eval_.commandDiagEnabled());
}

// Copies one column of eval_ into all its widgets. For the table view only: it makes the widgets
// of a used column visible, which would lay them over a shown diagram.
void EvaluationWindow::showColumn(int i) {
  const ValueColumn& c = eval_.column(i);
  frameMw_[size_t(i)]->setVisible(c.InUse);
  labelMw_[size_t(i)]->setText(c.Name);
  mwTabelle_[size_t(i)]->setVisible(c.InUse && c.tableVisible);
  auswerte_[size_t(i)]->setVisible(c.InUse);
  scrollTab_[size_t(i)]->setVisible(c.InUse);
  auswahl_[size_t(i)]->setVisible(c.InUse);
  {
    QScrollBar* bar = scrollTab_[size_t(i)];
    // setRange can clamp the old value and so raise valueChanged, which would page the table in
    // the middle of the update. The range must be set before the value, as setValue clamps to it.
    const QSignalBlocker block(bar);
    bar->setRange(c.scroll.minimum, std::max(c.scroll.minimum, c.scroll.maximum));
    bar->setSingleStep(c.scroll.smallChange);
    bar->setPageStep(c.scroll.largeChange);
    bar->setValue(c.scroll.value);
  }
  showRows(i);
  showStats(i);
}

// Only the statistics are refreshed after a click or a key. The table keeps its rows until "go"
// reads the entered range.
void EvaluationWindow::rangeCellClick(int i, int row) {
  eval_.rangeCellClick(i, row);
  showStats(i);
}

void EvaluationWindow::rangeKey(int i, QChar character) {
  eval_.rangeKey(i, character);
  showStats(i);
}

// Reading the range changes rows, statistics and scroll range together, hence the full column.
void EvaluationWindow::clickGo(int i) {
  eval_.go(i);
  showColumn(i);
}

bool EvaluationWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    for (int i = 0; i < kColumns; ++i) {
      if (watched != auswerte_[size_t(i)] && watched != auswerte_[size_t(i)]->viewport()) continue;
      const auto* key = static_cast<QKeyEvent*>(event);
      // The digit keys of the main block only; the keypad's count as other keys.
      QChar c;
      // For other keys c stays the null character, which rangeKey ignores as an entry. Key_7 -
      // Key_0 is 7 and gives '7'.
      if (key->key() >= Qt::Key_0 && key->key() <= Qt::Key_9 && !(key->modifiers() & Qt::KeypadModifier))
        c = QChar(u'0' + (key->key() - Qt::Key_0));
      rangeKey(i, c);
      // Swallows every key press on a statistics table, so arrow keys do not move its current cell
      // and Tab does not leave it. Other widgets and events go on to the base class.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- diagram view

DiagramPicture::DiagramPicture(const Diagram& diagram, bool scale, QWidget* parent)
    : QWidget(parent), diagram_(diagram), scale_(scale) {
  // Qt otherwise reports moves only while a button is held, and the cursor values would not follow
  // the pointer.
  setMouseTracking(true);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
}

// Maps a pixel to the picture's own units: 500 by 500 for the diagram, 100 by 500 for the scale,
// with y counted downwards. In a picture 1000 pixels wide, x = 250 becomes 125. The lower bound of
// 1 avoids dividing by zero at size 0.
QPointF DiagramPicture::logical(const QPoint& pixel) const {
  return QPointF(pixel.x() * (scale_ ? 100.0 : 500.0) / std::max(1, width()),
                 pixel.y() * 500.0 / std::max(1, height()));
}

void DiagramPicture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintDiagram(p, diagram_, size(), scale_);
}

void DiagramPicture::mouseMoveEvent(QMouseEvent* event) {
  const QPointF at = logical(event->position().toPoint());
  // Only the diagram picture gets a callback; for the scale it stays empty and must not be called.
  if (onMouseMove) onMouseMove(at.x(), at.y());
  QWidget::mouseMoveEvent(event);
}

// Swaps the table widgets for the diagram's. The legends and the cursor frame are missing from
// both lists because showDiagramState decides about each from the model.
void EvaluationWindow::showDiagram() {
  for (int i = 0; i < kColumns; ++i) {
    for (QWidget* w : std::initializer_list<QWidget*>{mwTabelle_[size_t(i)], frameMw_[size_t(i)], auswerte_[size_t(i)],
                                                      scrollTab_[size_t(i)], auswahl_[size_t(i)], go_[size_t(i)]})
      w->hide();
  }
  for (QWidget* w : std::initializer_list<QWidget*>{diagramm_, ySkala_, yMax_, yMin_, scrollDiag_, commandTab_,
                                                    frameDruck_, frameZoom_})
    w->show();
  commandDiag_->hide();
  commandReadTab_->hide();
  // setChecked raises no clicked, so the zoom handler does not run here.
  zoom_[0]->setChecked(true);
  druckOption_[0]->setChecked(true);
  // Must precede showDiagramState, which returns at once while the diagram does not count as
  // shown.
  diagram_.enter();
  showDiagramState();
}

void EvaluationWindow::showTables() {
  // Comes before showColumn, because showStats holds the "go" buttons back as long as diagram_
  // counts as shown.
  diagram_.leave();
  for (QWidget* w : std::initializer_list<QWidget*>{frameCursor_, diagramm_, ySkala_, yMax_, yMin_, scrollDiag_,
                                                    commandTab_, frameDruck_, frameZoom_})
    w->hide();
  for (QGroupBox* f : frameLegende_) f->hide();
  commandDiag_->show();
  commandReadTab_->show();
  // The value widgets are not shown one by one like the buttons: showColumn brings back only those
  // of columns in use.
  for (int i = 0; i < kColumns; ++i) showColumn(i);
  // The diagram's caption names the drawn curves; the tables are the
  // evaluation window's own view again.
  setWindowTitle(kEvaluationTitle);
}

// Copies the whole state of diagram_ into the widgets, after every change of position or zoom.
// Outside the diagram view it does nothing, so a late signal cannot bring diagram parts up over
// the tables.
void EvaluationWindow::showDiagramState() {
  if (!diagram_.shown()) return;
  {
    const QSignalBlocker block(scrollDiag_);
    const ScrollRange& r = diagram_.scroll();
    scrollDiag_->setRange(r.minimum, std::max(r.minimum, r.maximum));
    scrollDiag_->setSingleStep(r.smallChange);
    scrollDiag_->setPageStep(r.largeChange);
    scrollDiag_->setValue(r.value);
  }
  for (int i = 0; i < kColumns; ++i) {
    const Legend& l = diagram_.legends()[size_t(i)];
    frameLegende_[size_t(i)]->setVisible(l.visible);
    frameLegende_[size_t(i)]->setTitle(l.name);
    setCell(tabLegende_[size_t(i)], 0, 1, l.max);
    setCell(tabLegende_[size_t(i)], 1, 1, l.min);
    setCell(tabLegende_[size_t(i)], 2, 1, l.offset);
    // The tables are hidden but paged with the diagram.
    showRows(i);
    showStats(i);
    // The model has already paged, so the bar must follow silently. showColumn would do the same
    // work but would also make the tables visible.
    const QSignalBlocker block(scrollTab_[size_t(i)]);
    const ScrollRange& t = eval_.column(i).scroll;
    scrollTab_[size_t(i)]->setRange(t.minimum, std::max(t.minimum, t.maximum));
    scrollTab_[size_t(i)]->setValue(t.value);
  }
  frameCursor_->setVisible(diagram_.cursorFrameVisible());
  setWindowTitle(diagram_.caption);
  // update() only queues a repaint, so several changes in a row are painted once.
  diagramm_->update();
  ySkala_->update();
}

QString EvaluationWindow::printAdvice() {
  return QStringList{
      QStringLiteral("Unter dem Betriebssystem können Druckereinstellungen aus dem Programm heraus fehlschlagen."),
      QStringLiteral("Deshalb empfielt sich ein Ausdruck über PDF-Mailer und manueller Druckerkonfiguration."),
      QString(),
      QStringLiteral("Standarddrucker: <PDFmailer>"),
      QStringLiteral("Seite einrichten: Seitengröße: <B4>; Ausrichtung: <Querformat>"),
      QStringLiteral("Ausgabe: <Das erstellte Dokument im Dateisystem speichern>; Format: <PDF>"),
      QStringLiteral("Speicher:Dateiname: <messwertprint>; Ziel-Ordner: <c:\\tarvix>; Datei existiert schon: "
                     "<Automatischer Zähler>"),
  }
      .join(QStringLiteral("\r\n"));
}

// Shows the advice and waits for its answer, then collects one picture per page and prints them
// together at the end. The pages are turned in the live diagram, so the view stands on the last
// printed page afterwards.
void EvaluationWindow::print() {
  svc::showMessage(0, 4, printAdvice());
  svc::waitForMessageAnswer();
  svc::hideMessage();
  commandReadTab_->hide();
  // Hidden controls are not drawn by grab(), so the sheets show the diagram without them.
  commandTab_->hide();
  frameDruck_->hide();
  // The first option, and also no choice at all, gives 0.
  const int option = druckOption_[1]->isChecked() ? 1 : druckOption_[2]->isChecked() ? 2 : 0;
  int pages = diagram_.printPages(option, druckseiten_->text());
  // Brings the widgets to the state printPages left before the first picture is taken.
  showDiagramState();
  // Each sheet is a picture of this window, taken by the window itself: never
  // whatever window happens to be in front.
  QList<QImage> sheets;
  printCaptions_.clear();
  // With 3 pages the loop takes three pictures and turns twice: at the third, --pages reaches 0
  // and nextPrintPage is not called. It ends earlier when there is no further page, and 0 pages
  // give no picture.
  for (int n = 1; pages > 0; ++n) {
    // Set anew for each page, because showDiagramState puts the diagram's own caption back.
    // numberText adds a leading blank, so the first page ends in "Seite:  1" with two blanks.
    setWindowTitle(diagram_.DiagramCaption + QStringLiteral("    Seite: ") + numberText(int64_t(n)));
    printCaptions_ << windowTitle();
    // grab() renders the widgets at once, without waiting for a queued repaint. It leaves out the
    // title bar, so the caption is kept in printCaptions_ instead.
    sheets << grab().toImage();
    if (--pages == 0 || !diagram_.nextPrintPage()) break;
    showDiagramState();
  }
  svc::Druckform::printImages(sheets);
  setWindowTitle(diagram_.DiagramCaption);
  frameDruck_->show();
  frameZoom_->show();
  commandReadTab_->show();
  commandTab_->show();
}

// Registers factories, not windows: nothing is built until a factory is called, and each call
// makes a new window without a parent.
void registerMeasurementWindows() {
  svc::WindowRegistry& r = svc::WindowRegistry::instance();
  r.registerWindow(svc::WindowId::frmMesswertaufzeichnung, [] { return new RecordingWindow; });
  r.registerWindow(svc::WindowId::frmMesswertauswertung, [] { return new EvaluationWindow; });
}

}  // namespace measurement
