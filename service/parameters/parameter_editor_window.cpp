/*
 * Puts a ParameterGrid on the screen and feeds it with what the user does. Key presses, mouse
 * events and button clicks are translated into the grid's own codes and units, the grid changes
 * its state, and refresh() copies its sheet, texts and button states back into the Qt widgets. The
 * table widget is therefore just a view: sheet row r is shown in table row r - 1, and sheet row 0
 * has no table row. Captions must be known before the layout runs, because the layout wraps them
 * to the button widths. Opening and closing are steered by callbacks that the owner of the window
 * fills in.
 */
#include "parameters/parameter_editor_window.h"

#include "core/caption_tables.h"
#include "base/language_apply.h"
#include "base/program_state.h"
#include "core/twips.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>
#include <QCloseEvent>

namespace parameters {

namespace {

// Colours of the toolkit's palette the editors use.
QColor statusColour(StatusColour c) {
  // Grey leaves the switch and shares the last return, so a value without a case of its own is
  // shown grey too.
  switch (c) {
    case StatusColour::Yellow: return QColor(255, 255, 0);
    case StatusColour::LightGreen: return QColor(128, 255, 128);
    case StatusColour::Salmon: return QColor(255, 144, 128);
    case StatusColour::Grey: break;
  }
  return QColor(192, 192, 192);
}

void paintLabel(QLabel* label, const QColor& c) {
  // The style sheet replaces the label's previous one as a whole, so the border has to be given
  // again with each colour. Yellow, for example, goes in as #ffff00.
  label->setStyleSheet(QStringLiteral("QLabel { background-color: %1; border: 1px solid gray; }").arg(c.name()));
}

// Design captions; the language file replaces them in the editors that take
// their captions from it.
constexpr std::array<const char*, kButtonCount> kDesignCaptions{
    "Parameter aus Maschine lesen", "Parameter aus Datei lesen", "Standard- parameter übernehmen",
    "Parameter nach Maschine schreiben", "Parameter nach Datei schreiben", "Abbruch"};

Qt::Alignment columnAlignment(int column) {
  switch (column) {
    case 1:
    case 3: return Qt::AlignLeft | Qt::AlignVCenter;
    case 8: return Qt::AlignRight | Qt::AlignVCenter;
    default: return Qt::AlignCenter;
  }
}

// Word-wraps a caption onto the lines a button of `width` pixels holds.
QString wrappedCaption(const QString& text, const QFontMetrics& fm, int width) {
  // Fills each line greedily. If "Parameter aus" fits but "Parameter aus Datei" does not, the
  // caption "Parameter aus Datei lesen" breaks before "Datei". A line is flushed when it already
  // holds a word, so a single word wider than the button stays whole and no empty line appears
  // before it. Repeated spaces collapse into one.
  QString out, line;
  for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
    if (!line.isEmpty() && fm.horizontalAdvance(candidate) > width) {
      out += line + QLatin1Char('\n');
      line = word;
    } else {
      line = candidate;
    }
  }
  return out + line;
}

// Builds a fresh snapshot on each call: the machine type and readDriveCells come from the editor's
// data block, the rest from the program-wide machine state.
EditorContext programContext(const ParameterData& data) {
  const engine::MachineState& m = svc::machineState();
  EditorContext c;
  c.supervisorMode = m.SupervisorMode;
  c.selectedModule = m.SelectedModule;
  c.driveTypeVariant = m.TypeVariant[1];
  c.selectedMachineType = data.SelectedMachineType;
  c.readDriveCells = data.ReadDriveCells;
  c.canMode = m.CanMode;
  c.line = m.SubFamily;
  // A selected module outside the array, such as -1, leaves moduleTypeVariant at its default
  // instead of reading past the end.
  if (m.SelectedModule >= 0 && m.SelectedModule < int(m.TypeVariant.size()))
    c.moduleTypeVariant = m.TypeVariant[std::size_t(m.SelectedModule)];
  return c;
}

}  // namespace

EditorProcedures& editorProcedures(EditorKind kind) {
  // One table for the whole program, created at the first call and handed out by reference, so a
  // procedure stored here serves each window of that kind. The entries are empty functions until
  // someone assigns them, and `kind` must have a value from 0 to 6.
  static std::array<EditorProcedures, 7> table;
  return table[std::size_t(kind)];
}

int gridKeyCode(int key, bool keypad) {
  // Digits keep their distance from 0: key 7 gives kKey0 + 7, or kKeyPad0 + 7 from the keypad.
  // Letters work the same way from 65, so C gives 67.
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return (keypad ? kKeyPad0 : kKey0) + (key - Qt::Key_0);
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return 65 + (key - Qt::Key_A);
  switch (key) {
    case Qt::Key_Backspace: return kKeyBackspace;
    case Qt::Key_Return:
    case Qt::Key_Enter: return kKeyEnter;
    case Qt::Key_Escape: return kKeyEscape;
    case Qt::Key_Delete: return kKeyDelete;
    case Qt::Key_F12: return kKeyF12;
    // A comma from the keypad counts as an unknown key (0), while a keypad period has a code of
    // its own.
    case Qt::Key_Comma: return keypad ? 0 : kKeyComma;
    case Qt::Key_Period: return keypad ? 110 : kKeyPeriod;
    case Qt::Key_Minus: return keypad ? kKeyPadMinus : kKeyMinus;
    default: return 0;
  }
}

// `data` is kept by reference, both in data_ and in the default context source, so the block must
// outlive the window.
ParameterEditorWindow::ParameterEditorWindow(EditorKind kind, ParameterData& data, ParameterGrid::TextSource texts,
                                             ParameterGrid::ContextSource context, QWidget* parent)
    : QWidget(parent),
      data_(data),
      grid_(kind, data,
            texts ? std::move(texts) : ParameterGrid::TextSource([](int g, int n) { return svc::languageTable().text(g, n); }),
            context ? std::move(context) : ParameterGrid::ContextSource([&data] { return programContext(data); })) {
  setObjectName(svc::windowName(grid_.traits().window));
  setProperty("HelpContextID", grid_.traits().helpContext);
  // Closing leaves the object alive, so its owner can show the same editor again.
  setAttribute(Qt::WA_DeleteOnClose, false);
  QFont arial(QStringLiteral("Arial"));

  headline_ = new QLabel(this);
  headline_->setObjectName(QStringLiteral("headline"));
  QFont bold = arial;
  bold.setBold(true);
  headline_->setFont(bold);
  headline_->setAlignment(Qt::AlignCenter);

  table_ = new QTableWidget(this);
  table_->setObjectName(QStringLiteral("Tabelle"));
  table_->setColumnCount(kGridColumns);
  table_->verticalHeader()->hide();
  // Qt's own cell editors stay off; typed keys reach the grid through eventFilter() and come back
  // as cell text.
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  // Without a minimum of 0 Qt would widen narrow columns to the style's minimum, and the sheet's
  // widths would no longer hold.
  table_->horizontalHeader()->setMinimumSectionSize(0);
  table_->horizontalHeader()->setHighlightSections(false);
  table_->verticalHeader()->setMinimumSectionSize(0);
  table_->verticalHeader()->setDefaultSectionSize(svc::toPixels(kDefaultRowHeight));
  // Without tracking, Qt reports moves only while a button is held, and eventFilter() swallows
  // those, so the tool tip would not follow the mouse.
  table_->setMouseTracking(true);
  QFont gridFont(QStringLiteral("Arial"));
  gridFont.setPointSize(8);
  table_->setFont(gridFont);
  table_->setTextElideMode(Qt::ElideNone);
  table_->setWordWrap(false);
  // Both filters are needed: key events arrive at the table itself, mouse events at its viewport.
  table_->installEventFilter(this);
  table_->viewport()->installEventFilter(this);

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("Statuszeile"));
  info_ = new QLabel(this);
  info_->setObjectName(QStringLiteral("Info"));
  for (QLabel* l : {status_, info_}) {
    l->setFont(arial);
    l->setAlignment(Qt::AlignCenter);
  }
  for (int b = 0; b < kButtonCount; ++b) {
    auto* button = new QPushButton(this);
    button->setObjectName(QLatin1String(kButtonNames[std::size_t(b)]));
    button->setFont(arial);
    // A click on a button leaves the keyboard focus in the table, so typing still reaches the
    // grid.
    button->setFocusPolicy(Qt::NoFocus);
    connect(button, &QPushButton::clicked, this, [this, b] { clicked(b); });
    buttons_[std::size_t(b)] = button;
  }
  // Set after the widgets exist, because host calls such as fitToRows() use the table, the labels
  // and the buttons.
  grid_.setHost(this);

  // 95 % of the screen wide and 92 % high, in the reference units the sizes
  // are designed in.
  resize(svc::toPixels(int(svc::kReferenceWidthTwips * 0.95)), svc::toPixels(int(svc::kReferenceHeightTwips * 0.92)));
  // The table's place is fixed here. applyLayout() does not touch the table; its height changes
  // through setGridHeight().
  table_->move(svc::toPixels(120), svc::toPixels(400));
  table_->resize(svc::toPixels(kGridWidth), svc::toPixels(8250));
  // The buttons wrap their texts to their width and the headline may carry a
  // text of the editor's own; both follow the table's texts.
  svc::setCaptionStep(this, [this] {
    // This order matters: applyLayout() wraps the texts applyCaptions() has just stored, and the
    // other way round the buttons would show the previous ones.
    applyCaptions();
    applyLayout();
  });
  svc::applyCaptions(this);
}

QString ParameterEditorWindow::caption(int b) const { return captions_[std::size_t(b)]; }

// Takes the window out of the grid before the members are destroyed, so the grid holds no pointer
// to a window that is going away.
ParameterEditorWindow::~ParameterEditorWindow() { grid_.setHost(nullptr); }

void ParameterEditorWindow::applyCaptions() {
  const bool fromLanguage = grid_.traits().captionsFromLanguage;
  auto caption = [&](int number, const QString& design) {
    // An empty text falls back to the design caption. Button 2, for example, asks for number 102
    // and keeps its German design text when the table has none.
    const QString t = fromLanguage ? svc::languageTable().caption(6, number) : QString();
    return t.isEmpty() ? design : t;
  };
  for (int b = 0; b < kButtonCount; ++b)
    captions_[std::size_t(b)] = caption(100 + b, QString::fromUtf8(kDesignCaptions[std::size_t(b)]));
  headline_->setText(headlineText_.isEmpty() ? caption(1, QStringLiteral("Parameter")) : headlineText_);
  // Sizes the label to its new text; the centring in setHeadline() and applyLayout() uses this
  // width.
  headline_->adjustSize();
  // The controller editors take their window caption from the selection
  // windows' record; the others show the headline.
  QString title;
  // The first non-empty caption of an entry without a control wins; later entries are passed over.
  for (const svc::CaptionEntry& c : svc::captionEntriesOf(objectName()))
    if (!c.control && title.isEmpty()) title = svc::languageTable().caption(c.group, c.number);
  setWindowTitle(title.isEmpty() ? headline_->text() : title);
}

void ParameterEditorWindow::setHeadline(const QString& text) {
  // An empty text brings the editor's own headline back at the next applyCaptions().
  headlineText_ = text;
  applyCaptions();
  // applyCaptions() changes the label's width but not its place. In a window 1000 pixels wide, a
  // label of 200 starts at 400.
  headline_->move(width() / 2 - headline_->width() / 2, svc::toPixels(20));
}

void ParameterEditorWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Queued: the activation may read from the machine, which waits in the
  // event loop; the show itself is done first.
  if (onShown) QTimer::singleShot(0, this, [this] {
      // Tested again when the timer fires, since the window may have been hidden or the callback
      // removed in the meantime. With the window as context object, the call is dropped if the
      // window has been destroyed.
      if (isVisible() && onShown) onShown();
    });
}

void ParameterEditorWindow::closeEvent(QCloseEvent* event) {
  // closeRefused is asked first; while it says true the window stays visible and onCloseRequest is
  // not called. A false from onCloseRequest also stops the close, but hides the window. With
  // neither callback set the window closes normally.
  if (closeRefused && closeRefused()) {
    event->ignore();
    return;
  }
  if (onCloseRequest && !onCloseRequest()) {
    event->ignore();
    hide();
    return;
  }
  QWidget::closeEvent(event);
}

void ParameterEditorWindow::setUpWindow(bool portOpen) {
  svc::applyCaptions(this);
  grid_.setUpWindow(portOpen);
  // Has to come last, so that the widgets show what the grid's set-up has put into the sheet.
  refresh();
}

void ParameterEditorWindow::showCell(int row, int column) {
  // `row` is a sheet row; row 0 has no table row and is ignored.
  if (row < 1) return;
  // An item is made the first time its cell is shown and then reused, so alignment, flags and font
  // are set once and later calls change just the text.
  QTableWidgetItem* item = table_->item(row - 1, column);
  if (!item) {
    item = new QTableWidgetItem;
    item->setTextAlignment(columnAlignment(column));
    item->setFlags(column == kValueColumn ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled);
    if (column == kValueColumn) {
      QFont f(QStringLiteral("Arial"));
      f.setPointSize(10);
      f.setBold(true);
      item->setFont(f);
    }
    table_->setItem(row - 1, column, item);
  }
  item->setText(grid_.sheet().cell(row, column));
}

void ParameterEditorWindow::sizeAndCentre() {
  resize(svc::toPixels(int(svc::kReferenceWidthTwips * 0.95)), svc::toPixels(int(svc::kReferenceHeightTwips * 0.92)));
  QScreen* scr = screen() ? screen() : QGuiApplication::primaryScreen();
  if (scr) {
    const QRect area = scr->availableGeometry();
    // Uses the frame's size, title bar and borders included. On a free area 1920 wide starting at
    // 0, a frame of 1800 is put at x = 60.
    move(area.left() + (area.width() - frameGeometry().width()) / 2,
         area.top() + (area.height() - frameGeometry().height()) / 2);
  }
}

bool ParameterEditorWindow::activateAndSize(bool& activated, bool& sized) {
  svc::ProgramState& st = svc::state();
  // The flag counts for an editor that was activated before, and is used up by this one return. At
  // a first activation it stays set and the set-up goes on.
  if (activated && st.messageHidden) {
    // Only back from the message window: nothing is set up or read again.
    st.messageHidden = false;
    return false;
  }
  activated = true;
  // The help key opens the help at this editor's page.
  setProperty("HelpContextID", editorTraits(grid().kind()).helpContext);
  ParameterGrid& g = grid();
  // Leftovers of an earlier sequence, such as a UserAbort from the last showing, would otherwise
  // stop the next one. They are reset even when the editor is merely shown again.
  g.WaitingForMode = g.Closing = g.UserAbort = g.Busy = false;
  if (sized) {
    refresh();
    return false;
  }
  // A minimized window is not sized and `sized` stays false, so the next activation takes the full
  // path again.
  if (!isMinimized()) {
    sized = true;
    sizeAndCentre();
  }
  return true;
}

void ParameterEditorWindow::refresh() {
  GridSheet& s = grid_.sheet();
  {
    // Signals stay blocked to the end of this block, so filling the table and moving its cursor is
    // not reported as a user's action. With updates off, the table is painted once at the end and
    // not for each cell.
    const QSignalBlocker blockTable(table_);
    const QSignalBlocker blockSelection(table_->selectionModel());
    table_->setUpdatesEnabled(false);
    if (s.rebuilt) {
      // A sheet of 33 rows gives 32 table rows; an empty sheet gives 0 instead of -1.
      table_->setRowCount(std::max(0, s.rowCount() - 1));
      QStringList headings;
      for (const QString& h : s.headings) headings << h;
      table_->setHorizontalHeaderLabels(headings);
      for (int c = 0; c < kGridColumns; ++c) table_->setColumnWidth(c, svc::toPixels(s.widths[std::size_t(c)]));
      for (int r = 1; r < s.rowCount(); ++r) {
        for (int c = 0; c < kGridColumns; ++c) showCell(r, c);
        // showCell() has just created the item. The colour is set on a rebuild alone, so a sheet
        // that changes valueGreen or hidden must also set `rebuilt` for it to show.
        table_->item(r - 1, kValueColumn)
            ->setBackground(s.valueGreen[std::size_t(r)] ? statusColour(StatusColour::LightGreen)
                                                        : statusColour(StatusColour::Salmon));
        table_->setRowHidden(r - 1, s.hidden[std::size_t(r)]);
      }
      s.rebuilt = false;
    } else {
      for (const auto& [row, column] : s.changed) showCell(row, column);
    }
    // Cleared on both paths, since a rebuild has drawn the changed cells as well.
    s.changed.clear();
    // A current row below 1 means the sheet has none; the table's cursor then stays where it is.
    if (s.currentRow >= 1) {
      table_->setCurrentCell(s.currentRow - 1, s.currentColumn);
      table_->scrollToItem(table_->item(s.currentRow - 1, s.currentColumn));
    }
    table_->setUpdatesEnabled(true);
  }
  status_->setText(grid_.statusText());
  paintLabel(status_, statusColour(grid_.statusColour()));
  info_->setText(grid_.infoText());
  paintLabel(info_, statusColour(StatusColour::Grey));
  for (int b = 0; b < kButtonCount; ++b) buttons_[std::size_t(b)]->setEnabled(grid_.buttonEnabled(b));
  table_->setToolTip(grid_.toolTip());
}

void ParameterEditorWindow::clicked(int b) {
  // A registered procedure takes the place of the built-in behaviour, for Abbruch too. It must
  // leave the window alive, because refresh() runs on it afterwards.
  if (const EditorProcedure& p = editorProcedures(grid_.kind())[std::size_t(b)]) {
    p(*this);
  } else if (b == kAbbruch) {
    grid_.UserAbort = true;
    // An idle window just hides. While a sequence runs or waits, the window stays open with
    // buttons and focus given back, and UserAbort stays set for that sequence to find.
    if (!grid_.WaitingForMode && !grid_.Busy) {
      hide();
    } else {
      for (int k = 0; k < kButtonCount; ++k) grid_.setButtonEnabled(k, true);
      if (isVisible()) table_->setFocus();
      grid_.Busy = false;
    }
  }
  refresh();
}

// ---- GridHost ---------------------------------------------------------------------

bool ParameterEditorWindow::minimised() const { return isMinimized(); }

bool ParameterEditorWindow::visibleNormal() const { return isVisible() && !isMinimized() && !isMaximized(); }

void ParameterEditorWindow::fitToRows(int gridHeight, int shrink) {
  setGridHeight(gridHeight);
  const double scale = svc::state().screenScaleY > 0 ? svc::state().screenScaleY : 1.0;
  // `shrink` counts in scaled units. At scale 1 the height is 92 % of the reference less `shrink`;
  // at scale 2 the reference is doubled, `shrink` is taken off and the result halved, so it counts
  // half. The fallback to 1.0 above avoids a division by zero.
  const int height = svc::toPixels(int((svc::kReferenceHeightTwips * scale * 0.92 - shrink) / scale));
  // At least one pixel, in case `shrink` is more than the whole height.
  resize(width(), std::max(height, 1));
  QScreen* scr = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (scr) {
    const QRect area = scr->availableGeometry();
    move(x(), area.top() + (area.height() - frameGeometry().height()) / 2);
  }
  // Called directly because Qt sends no resize event when the size stays the same.
  applyLayout();
}

void ParameterEditorWindow::setGridHeight(int gridHeight) {
  table_->resize(svc::toPixels(kGridWidth), svc::toPixels(gridHeight));
}

void ParameterEditorWindow::focusGrid() { table_->setFocus(); }

// ---- events ------------------------------------------------------------------------

void ParameterEditorWindow::applyLayout() {
  if (isMinimized()) return;
  // The grid calculates in twips, so the window size is converted on the way in and the boxes back
  // to pixels on the way out.
  const EditorLayout l = grid_.layout(svc::toTwips(width()), svc::toTwips(height()));
  auto place = [](QWidget* w, const Box& b) {
    w->setGeometry(svc::toPixels(b.left), svc::toPixels(b.top), svc::toPixels(b.width), svc::toPixels(b.height));
  };
  place(status_, l.statusLine);
  place(info_, l.info);
  for (int b = 0; b < kButtonCount; ++b) {
    QPushButton* button = buttons_[std::size_t(b)];
    place(button, l.buttons[std::size_t(b)]);
    // Must follow place(), as it wraps to the button's new width, less 12 pixels kept free at the
    // sides.
    button->setText(wrappedCaption(captions_[std::size_t(b)], button->fontMetrics(), button->width() - 12));
  }
  headline_->move(width() / 2 - headline_->width() / 2, svc::toPixels(20));
  info_->setText(grid_.infoText());
  paintLabel(info_, statusColour(StatusColour::Grey));
}

void ParameterEditorWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  applyLayout();
}

bool ParameterEditorWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table_ && event->type() == QEvent::KeyPress) {
    auto* e = static_cast<QKeyEvent*>(event);
    // The grid moves on the arrow keys itself; they never reach the entry.
    if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) {
      grid_.arrowMove(e->key() == Qt::Key_Up ? -1 : 1);
    } else if (e->key() == Qt::Key_Left || e->key() == Qt::Key_Right || e->key() == Qt::Key_Tab ||
               e->key() == Qt::Key_Backtab) {
      // Column 10 is the only column the cursor moves in.
    } else {
      // The keypad flag is not counted as a modifier; it serves to choose the key code. Keys
      // without a code are passed on as 0.
      const bool modifier = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
      grid_.keyDown(gridKeyCode(e->key(), e->modifiers() & Qt::KeypadModifier), modifier);
    }
    refresh();
    // Each key press ends here, so the table's own key handling does not run.
    return true;
  }
  if (watched == table_->viewport()) {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        const int row = table_->rowAt(int(e->position().y()));
        // rowAt() gives -1 below the last row, which is passed on as -1; table row 0 becomes sheet
        // row 1.
        grid_.mouseDown(row < 0 ? -1 : row + 1);
        // The press is consumed, so Qt does not move the focus itself.
        table_->setFocus();
        refresh();
        return true;
      }
      case QEvent::MouseButtonDblClick:
      // The second press of a double click arrives as its own event type and is dropped, so the
      // grid sees a double click as one press.
      case QEvent::MouseButtonRelease:
        return true;
      case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->buttons() != Qt::NoButton) return true;  // no drag selection
        grid_.mouseMove(svc::toTwips(int(e->position().x())), svc::toTwips(int(e->position().y())));
        table_->setToolTip(grid_.toolTip());
        // Passed on to the table, so Qt's normal handling of the move still runs.
        return false;
      }
      default: break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace parameters
