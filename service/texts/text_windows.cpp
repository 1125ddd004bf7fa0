/*
 * Windows for editing the display texts of a machine: two choice windows pick machine and
 * language, and one grid window class serves both kinds of text table through its mervo flag. The
 * choice windows store the choice as indices in svc::state(), with -1 for nothing chosen.
 * TextGridWindow reads those indices in reload() when it is shown, so they must be set before it
 * opens. A key press goes from eventFilter() through keyEventAction() to typeKey(), where the
 * editor object changes its table first and the grid then shows the result. Saving works on the
 * editor's table, not on the cell texts. The functions in textWindowHooks() supply texts, port
 * state and the save dialog, and can be replaced.
 */
#include "texts/text_windows.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableWidget>

#include "core/frm_meldung.h"
#include "core/main_window_access.h"
#include "base/language_apply.h"
#include "core/machine_pictures.h"
#include "machines/machine_types.h"
#include "base/program_state.h"
#include "core/twips.h"
#include "core/window_registry.h"
#include "download/texts/display_texts.h"
#include "lists/language_table.h"

namespace texts {

namespace {

using svc::toPixels;

// A load-failure message under a grid: as designed, but as high as its
// wrapped text needs, so no line of it is cut.
void placeMessage(QLabel* l, int leftTwips) {
  // The height is measured from the text the label holds now, so callers set the text before they
  // place the label.
  const int w = toPixels(3375);
  l->setGeometry(toPixels(leftTwips), toPixels(8700), w, std::max(toPixels(500), l->heightForWidth(w)));
}

// Returns the same pointer with its own type, so a widget can be created, named and stored in one
// expression.
template <class W>
W* named(W* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

// Splits a 0xRRGGBB number into its channels: 0xFFFF00 gives red 255, green 255, blue 0.
QColor rgb(uint32_t c) { return QColor(int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF)); }

// Looks the text up through the hook on each call; with no hook set the result is an empty string.
QString msg(int group, int number) {
  auto& hooks = textWindowHooks();
  return hooks.text ? hooks.text(group, number) : QString();
}

// Scan codes of the keys of the table (X11 key codes: evdev + 8), by their
// place on the keyboard, so any desktop layout types the German layout.
int keyOfScanCode(unsigned scan) {
  // The letters stand where a German keyboard has them: code 29 is Z and code 52 is Y, the reverse
  // of a US keyboard.
  static const std::pair<unsigned, int> kScan[] = {
      {10, '1'}, {11, '2'}, {12, '3'}, {13, '4'}, {14, '5'}, {15, '6'}, {16, '7'}, {17, '8'}, {18, '9'}, {19, '0'},
      {20, kKeySz}, {22, kKeyBackspace}, {24, 'Q'}, {25, 'W'}, {26, 'E'}, {27, 'R'}, {28, 'T'}, {29, 'Z'},
      {30, 'U'}, {31, 'I'}, {32, 'O'}, {33, 'P'}, {34, kKeyUe}, {35, kKeyPlus}, {38, 'A'}, {39, 'S'}, {40, 'D'},
      {41, 'F'}, {42, 'G'}, {43, 'H'}, {44, 'J'}, {45, 'K'}, {46, 'L'}, {47, kKeyOe}, {48, kKeyAe},
      {49, kKeyCircumflex}, {51, kKeyHash}, {52, 'Y'}, {53, 'X'}, {54, 'C'}, {55, 'V'}, {56, 'B'}, {57, 'N'},
      {58, 'M'}, {59, kKeyComma}, {60, kKeyPeriod}, {61, kKeyMinus}, {65, kKeySpace}, {94, kKeyLess},
      {119, kKeyDelete},
  };
  // A code that is not in the table ends as 0, which makes keyEventCode() fall back to the key Qt
  // names.
  for (auto [s, k] : kScan)
    if (s == scan) return k;
  return 0;
}

// Without a scan code (offscreen, other platforms) the key Qt names.
int keyOfQtKey(int key) {
  // Qt numbers the letter and digit keys by their ASCII codes, as the key table does, so they pass
  // through unchanged.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return key;
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return key;
  switch (key) {
    case Qt::Key_Backspace: return kKeyBackspace;
    case Qt::Key_Delete: return kKeyDelete;
    case Qt::Key_Space: return kKeySpace;
    case Qt::Key_Udiaeresis: return kKeyUe;
    case Qt::Key_Odiaeresis: return kKeyOe;
    case Qt::Key_Adiaeresis: return kKeyAe;
    case Qt::Key_ssharp: return kKeySz;
    case Qt::Key_Plus: return kKeyPlus;
    case Qt::Key_Comma: return kKeyComma;
    case Qt::Key_Minus: return kKeyMinus;
    case Qt::Key_Period: return kKeyPeriod;
    case Qt::Key_NumberSign: return kKeyHash;
    case Qt::Key_Less: return kKeyLess;
    // On layouts where the circumflex is a dead key Qt reports another key value, so both lead to
    // the same table key.
    case Qt::Key_AsciiCircum: case Qt::Key_Dead_Circumflex: return kKeyCircumflex;
    default: return 0;
  }
}

// Shows the picture <stem>.jpg, combined with <stem>Mask.jpg where that mask can be loaded. The
// stem is a Windows-style path without extension; localPath() turns it into one of this computer.
void showPicture(QLabel* box, const QString& windowsStem) {
  const QImage picture(svc::localPath(windowsStem + QStringLiteral(".jpg")));
  const QImage mask(svc::localPath(windowsStem + QStringLiteral("Mask.jpg")));
  if (picture.isNull()) {
    box->clear();   // a missing picture leaves its box empty
    return;
  }
  // A missing mask is no error: the picture is then shown as it is.
  const QImage shown = mask.isNull() ? picture
                                     : svc::composeMachineDisplay(picture.size(), Qt::white, picture, mask);
  // Scaled to the size the box has at this moment, so the box must already have its geometry when
  // a picture is chosen.
  box->setPixmap(QPixmap::fromImage(shown).scaled(box->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Puts the flag to the right of the label, with its lower edge in line with the label's.
void showFlag(QLabel* flag, QLabel* label, const char* country) {
  const QPixmap p(svc::localPath(svc::state().paths.graphicsPath + QStringLiteral("language\\flagge_") +
                                 QString::fromLatin1(country) + QStringLiteral(".jpg")));
  flag->setPixmap(p);
  // Without a picture the flag still gets a fixed size. The size must be set before the move
  // below, which reckons with the flag's height.
  flag->resize(p.isNull() ? QSize(toPixels(500), toPixels(300)) : p.size());
  flag->move(label->geometry().right() + toPixels(100), label->geometry().bottom() - flag->height());
  flag->show();
}

// Both tables use this set-up. Qt's own cell editing is off because typing goes through the
// window's event filter, and the headers are hidden because row 0 and the first two columns of the
// grid serve as headings.
QTableWidget* makeGrid(QWidget* parent, const char* name) {
  auto* g = named(new QTableWidget(parent), name);
  g->setEditTriggers(QAbstractItemView::NoEditTriggers);
  g->setSelectionMode(QAbstractItemView::SingleSelection);
  g->horizontalHeader()->hide();
  g->verticalHeader()->hide();
  g->setFont(QFont(QStringLiteral("Arial"), 9));
  g->setTextElideMode(Qt::ElideNone);
  g->setWordWrap(false);
  // Without padding the whole of a narrow cell is left for its glyph.
  g->setStyleSheet(QStringLiteral("QTableView::item { padding: 0px; }"));
  g->verticalHeader()->setDefaultSectionSize(18);
  g->verticalHeader()->setMinimumSectionSize(12);
  // A minimum of 0 allows the narrow character columns and the label column that fillGrids() may
  // set to width 0.
  g->horizontalHeader()->setMinimumSectionSize(0);
  return g;
}

// The hook decides if one is set; otherwise the main window is asked, and without a main window
// the port counts as closed.
bool portOpen() {
  auto& hooks = textWindowHooks();
  if (hooks.comOpen) return hooks.comOpen();
  auto* main = svc::mainWindowAccess();
  return main && main->getComOpen();
}


}  // namespace

// The one set of hooks, built on first use and returned by reference, so a replaced function takes
// effect for later calls. The port hook starts empty, which makes portOpen() ask the main window.
TextWindowHooks& textWindowHooks() {
  static TextWindowHooks hooks{
      [](int g, int n) { return svc::languageTable().text(g, n); },
      {},
      [](const QString& folder) {
        // A cancelled dialog returns an empty string, which saveAs() takes as "do not save".
        return QFileDialog::getSaveFileName(QApplication::activeWindow(), QString(), folder);
      },
  };
  return hooks;
}

// Turns a Qt key event into key code and modifier bits of the key table. The place of the key on
// the keyboard comes first; Qt's key name is used only when there is no scan code or the scan code
// is not in the table.
KeyEventCode keyEventCode(int qtKey, unsigned qtModifiers, unsigned nativeScanCode) {
  KeyEventCode k;
  k.keyCode = nativeScanCode != 0 ? keyOfScanCode(nativeScanCode) : 0;
  if (k.keyCode == 0) k.keyCode = keyOfQtKey(qtKey);
  if (qtModifiers & Qt::ShiftModifier) k.mods |= kShift;
  if (qtModifiers & Qt::ControlModifier) k.mods |= kCtrl;
  if (qtModifiers & Qt::AltModifier) k.mods |= kAlt;
  // AltGr sets both bits, so the table sees 2 + 4 = 6, the same as Ctrl and Alt held together.
  if (qtModifiers & Qt::GroupSwitchModifier) k.mods |= kCtrl | kAlt;   // AltGr
  return k;
}

// Prefers the character the desktop layout produced and uses the key table only when there is no
// usable one. A printable character that mapTypedChar() does not know ends as None here and is not
// tried again by its key.
KeyAction keyEventAction(int qtKey, unsigned qtModifiers, unsigned nativeScanCode, const QString& text) {
  if (text.size() == 1 && text[0].isPrint()) {
    QChar c = text[0];
    const bool asciiLetter = c.unicode() < 128 && c.isLetter();
    const bool ctrlOrAlt = qtModifiers & (Qt::ControlModifier | Qt::AltModifier);
    // An ASCII letter with Ctrl or Alt is left to the key table, which looks at the modifiers.
    // Other characters count as typed even with modifiers, so an "@" made with AltGr+Q is taken as
    // "@".
    if (!(asciiLetter && ctrlOrAlt)) {
      // The case follows Shift alone, so Caps Lock has no effect: with Caps Lock on, the A key
      // without Shift arrives as "A" and becomes "a".
      if (asciiLetter) c = (qtModifiers & Qt::ShiftModifier) ? c.toUpper() : c.toLower();
      return mapTypedChar(c.unicode());
    }
  }
  // Reached by keys without printable text, such as Backspace, Delete and the arrows, and by
  // letters with Ctrl or Alt.
  const KeyEventCode k = keyEventCode(qtKey, qtModifiers, nativeScanCode);
  return mapKey(k.keyCode, k.mods);
}

// ---------------------------------------------------------------- grid editor

TextGridWindow::TextGridWindow(bool mervo, QWidget* parent) : QWidget(parent, Qt::Window), isMervo_(mervo) {
  // The flag picks which of the two editor objects, mervo_ or display_, the methods work with, and
  // it also decides titles, column layout and colouring.
  setObjectName(mervo ? QStringLiteral("MervoEdit1Texte") : QStringLiteral("frmEdit1Texte"));
  setProperty("HelpContextID", 110);
  setWindowTitle(mervo ? QStringLiteral("Display-Texte für M-Kompakt Steuerung Q12/Q17/Q26 editieren")
                       : QStringLiteral("ausgewählte Displaytabelle editieren"));
  edit_ = makeGrid(this, "msflexNeuTexte");
  reference_ = makeGrid(this, "msflexQuellTexte");
  // The window sees the key presses of the edited table before the table does; otherwise the table
  // would use typed characters for its own search and movement.
  edit_->installEventFilter(this);
  labelDatei1_ = named(new QLabel(QStringLiteral("zu editierende Datei"), this), "LabelDatei1");
  labelDatei2_ = named(new QLabel(QStringLiteral("Originaldatei *.dsch (nicht editierbar)"), this), "LabelDatei2");
  // The two load-failure labels share this look. Word wrap is needed because placeMessage() sets
  // their height from the wrapped text.
  auto error = [&](const char* name) {
    auto* l = named(new QLabel(this), name);
    l->setStyleSheet(QStringLiteral("background: rgb(255,0,0); font: bold 12pt;"));
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    l->hide();
    return l;
  };
  meldung1_ = error("Meldung1");
  meldung2_ = error("Meldung2");
  status_ = named(new QLabel(this), "Statuszeile");
  status_->setAlignment(Qt::AlignCenter);
  status_->setFrameStyle(QFrame::Box);
  status_->setAutoFillBackground(true);
  speichern_ = named(new QPushButton(QStringLiteral("speichern"), this), "speichern");
  speichernUnter_ = named(new QPushButton(QStringLiteral("speichern unter"), this), "speichern_unter");
  abbruch_ = named(new QPushButton(QStringLiteral("Abbruch"), this), "Abbruch");
  connect(speichern_, &QPushButton::clicked, this, &TextGridWindow::save);
  connect(speichernUnter_, &QPushButton::clicked, this, &TextGridWindow::saveAs);
  connect(abbruch_, &QPushButton::clicked, this, &QWidget::close);
  // Each row of the edited table stays beside the same row of the reference.
  connect(edit_->verticalScrollBar(), &QScrollBar::valueChanged, reference_->verticalScrollBar(), &QScrollBar::setValue);
  // The two connections do not call each other without end, because a scroll bar sends
  // valueChanged only when its value really changes.
  connect(reference_->verticalScrollBar(), &QScrollBar::valueChanged, edit_->verticalScrollBar(), &QScrollBar::setValue);
  // Runs when the current cell changes by mouse, by arrow key or from code, and clears the last
  // status message.
  connect(edit_, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
    setStatus({});
    // A row typed in keeps its yellow cells until the cursor leaves it. After typing in row 3, a
    // click elsewhere in row 3 changes nothing, while a click in row 5 recolours row 3. During
    // typeKey() this is held back, as that method does the recolouring itself.
    if (!keyHandling_ && pendingRow_ > 0 && pendingRow_ != row) {
      colourRow(pendingRow_);
      pendingRow_ = 0;
    }
  });
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect a = s->availableGeometry();
    resize(int(a.width() * 0.8), int(a.height() * 0.92));
  }
  // Saving stays off until reload() has loaded both tables without a failure.
  setButtons(false);
}

// Characters in a row. A TextLine holds 20 bytes, so the count must not exceed 20, or the loops
// over the cells would read past its end.
int TextGridWindow::chars() const { return isMervo_ ? mervo_.characters() : 16; }

// The row is a grid row and starts at 1, since row 0 holds the headings. The result is a reference
// into the editor's table, not a copy.
const TextLine& TextGridWindow::textLine(int row) const { return isMervo_ ? mervo_.text(row) : display_.text(row); }

void TextGridWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  reload();
}

// Also sets the grey background again, and an empty text clears the line.
void TextGridWindow::setStatus(const QString& text) {
  status_->setText(text);
  QPalette p = status_->palette();
  p.setColor(QPalette::Window, QColor(192, 192, 192));
  status_->setPalette(p);
}

void TextGridWindow::setButtons(bool enabled) {
  speichern_->setEnabled(enabled);
  speichernUnter_->setEnabled(enabled);
}

// Loads the tables for the choice in the program state, then fills the grids and sets messages and
// buttons from the result. Both kinds of editor report through the same LoadFailure, so the steps
// after loading are shared.
void TextGridWindow::reload() {
  const svc::ProgramState& st = svc::state();
  LoadFailure failure;
  if (isMervo_) {
    MervoTextEditor::Setup s;
    s.model = st.SelectedMachineType;
    // Group 1 applies only if the second language is set and the first is not. With TextLanguage1
    // = -1 and TextLanguage2 = 3 the result is group 1, language 3; in other cases it is group 0
    // with TextLanguage1.
    s.group = st.TextLanguage2 >= 0 && st.TextLanguage1 < 0 ? 1 : 0;
    s.language = s.group == 1 ? st.TextLanguage2 : st.TextLanguage1;
    s.userLanguage = st.languageIndex;
    s.machineDataPath = st.paths.machineDataPath;
    failure = mervo_.load(s);
  } else {
    DisplayTextEditor::Setup s;
    s.entry = st.SelectedMachineType;
    s.language = st.TextLanguage1;
    s.driveVariant = svc::machineState().TypeVariant[1];
    s.userLanguage = st.languageIndex;
    s.machineDataPath = st.paths.machineDataPath;
    failure = display_.load(s);
  }
  // A row number left from the previous table would make the next cursor move recolour the wrong
  // row.
  pendingRow_ = 0;
  // One failure value decides both labels, so at most one message shows: left for the edited file,
  // right for the reference.
  meldung1_->setVisible(failure == LoadFailure::Edited);
  meldung2_->setVisible(failure == LoadFailure::Reference);
  // The texts come before placeMessage(), which measures them.
  meldung1_->setText(msg(9, 3));
  meldung2_->setText(msg(9, 3));
  placeMessage(meldung1_, 2000);
  placeMessage(meldung2_, 8300);
  // Mervo: a failed load hides both grids; the head-CPU grids stay empty.
  edit_->setVisible(!(isMervo_ && failure != LoadFailure::None));
  reference_->setVisible(!(isMervo_ && failure != LoadFailure::None));
  // Only the part after the last backslash is shown: "a\b\c" gives "c".
  labelDatei1_->setText(QStringLiteral("zu editierende Datei") + QStringLiteral("  ") +
                        (isMervo_ ? mervo_.editedPath() : display_.editedPath()).section(u'\\', -1));
  // Must follow the load, because row count, column count and labels come from the editor.
  fillGrids();
  setButtons(failure == LoadFailure::None);
  abbruch_->setEnabled(true);
  // The red message under the grid says what is wrong; the status line names
  // the file the load missed, with its folder as it lies on this computer
  // (the whole width is the path's).
  const QString missed = failure == LoadFailure::None ? QString()
                         : failure == LoadFailure::Reference
                             ? (isMervo_ ? mervo_.referencePath() : display_.referencePath())
                             : (isMervo_ ? mervo_.editedPath() : display_.editedPath());
  // Set last on purpose of order: fillGrids() can change the current cell, and the handler for
  // that clears the status line.
  setStatus(missed.isEmpty() ? QString() : svc::localPath(missed));
}

// Rebuilds both tables from the editor's data. Grid column k + 2 shows character k, and columns 0
// and 1 hold the labels.
void TextGridWindow::fillGrids() {
  setUpdatesEnabled(false);
  // canSave() serves here as the sign that there is data to show.
  const bool ok = isMervo_ ? mervo_.canSave() : display_.canSave();
  // The count includes heading row 0. Without data a head-CPU grid has just the headings, and a
  // Mervo grid one blank row more.
  const int rows = ok ? (isMervo_ ? mervo_.gridRows() : display_.gridRows()) : (isMervo_ ? 2 : 1);
  const int columns = chars() + 2;
  QFont bold = edit_->font();
  bold.setBold(true);
  QFont small(QStringLiteral("Arial"), 6);
  for (QTableWidget* g : {edit_, reference_}) {
    // Holds back the grid's signals while it is rebuilt, so the cell-change handler does not run
    // on a half-filled table. The block ends with each pass of the loop.
    const QSignalBlocker block(g);
    g->clear();
    g->setRowCount(rows);
    g->setColumnCount(columns);
    const bool isEdit = g == edit_;
    g->setColumnWidth(0, toPixels(isMervo_ && chars() == 20 ? 800 : 900));
    // The second label column shrinks to 0 where it is not used: for 20-character Mervo tables and
    // for head-CPU tables with one line per entry.
    g->setColumnWidth(1, isMervo_ ? (chars() == 20 ? 0 : toPixels(700))
                                  : (display_.layout().linesPerEntry == 1 ? 0 : toPixels(700)));
    for (int c = 2; c < columns; ++c) g->setColumnWidth(c, toPixels(isEdit ? 250 : 220));
    g->setItem(0, 0, new QTableWidgetItem(msg(9, 1)));
    if (!isMervo_) g->setItem(0, 1, new QTableWidgetItem(msg(9, 2)));
    for (int c = 2; c < columns; ++c) {
      // The headings count characters from 1, so grid column 2 shows 1 and column 17 shows 16.
      auto* h = new QTableWidgetItem(QStringLiteral(" %1").arg(c - 1));
      h->setFont(small);
      h->setTextAlignment(Qt::AlignCenter);
      g->setItem(0, c, h);
    }
    if (!ok) continue;
    for (int r = 1; r < rows; ++r) {
      g->setItem(r, 0, new QTableWidgetItem(isMervo_ ? recordLabel(r) : display_.rowLabel(r)));
      if (!isMervo_) g->setItem(r, 1, new QTableWidgetItem(display_.lineLabel(r)));
      const TextLine& line = isEdit ? textLine(r) : (isMervo_ ? mervo_.reference(r) : display_.reference(r));
      // The 16 colours are used only for head-CPU rows, which have 16 characters. Mervo rows can
      // have 20 and take plain yellow below, so the array is not read past its end.
      std::array<CellColour, 16> colours{};
      if (!isMervo_) colours = fieldCodeColours(line.data());
      for (int k = 0; k < chars(); ++k) {
        auto* item = new QTableWidgetItem(cellText(line[size_t(k)]));
        item->setTextAlignment(Qt::AlignCenter);
        if (isEdit) item->setFont(bold);
        else item->setForeground(QColor(0, 0, 255));
        item->setBackground(rgb(isMervo_ ? kYellowRgb : rgbOf(colours[size_t(k)])));
        g->setItem(r, k + 2, item);
      }
    }
    g->setRowHeight(0, 18);
  }
  // Starts at the first character of the first text row. The signal block is over by now, so this
  // also runs the cell-change handler.
  if (rows > 1) edit_->setCurrentCell(1, 2);
  setUpdatesEnabled(true);
}

// Gives one edited row its field-code colours again, worked out from the editor's table. Mervo
// rows have no such colours, and heading row 0 or a row outside the grid is ignored.
void TextGridWindow::colourRow(int row) {
  if (isMervo_ || row < 1 || row >= edit_->rowCount()) return;
  const auto colours = fieldCodeColours(display_.text(row).data());
  for (int k = 0; k < 16; ++k)
    if (QTableWidgetItem* item = edit_->item(row, k + 2)) item->setBackground(rgb(rgbOf(colours[size_t(k)])));
}

// Passes one key action to the editor and shows what it reports back. Returns false if the editor
// did not use the key, so the grid can handle it itself.
bool TextGridWindow::typeKey(const KeyAction& action) {
  setStatus({});
  const GridPos at{edit_->currentRow(), edit_->currentColumn()};
  const KeyResult r = isMervo_ ? mervo_.type(action, at) : display_.type(action, at);
  if (!r.handled) return false;
  // Setting the cursor below fires the cell-change handler, which would otherwise recolour the row
  // and reset pendingRow_ in the middle of this method.
  keyHandling_ = true;
  if (QTableWidgetItem* item = edit_->item(r.cell.row, r.cell.col)) {
    item->setText(cellText(r.byte));
    // Yellow marks the written cell until its row is recoloured, since a half-typed field code has
    // no final colour yet.
    item->setBackground(rgb(kYellowRgb));
  }
  pendingRow_ = r.cell.row;
  edit_->setCurrentCell(r.cursor.row, r.cursor.col);
  // If the key took the cursor to another row, the written row is coloured now, because the
  // handler was held back during the move.
  if (r.leftRow) {
    colourRow(r.cell.row);
    pendingRow_ = 0;
  }
  keyHandling_ = false;
  return true;
}

// Returning true ends the event, so a typed key does not reach the table as well. Keys that
// typeKey() refuses go on to the table and keep their usual meaning there.
bool TextGridWindow::eventFilter(QObject* watched, QEvent* e) {
  if (watched == edit_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (typeKey(keyEventAction(k->key(), unsigned(k->modifiers()), k->nativeScanCode(), k->text()))) return true;
  }
  return QWidget::eventFilter(watched, e);
}

// The buttons are off while the editor writes and come back on even after an error, so saving can
// be tried again.
void TextGridWindow::save() {
  setStatus({});
  setButtons(false);
  abbruch_->setEnabled(false);
  const QString error = isMervo_ ? mervo_.save() : display_.save();
  // An empty string from the editor means success; anything else is the error text to show.
  setStatus(error.isEmpty() ? msg(10, 16) : error);
  setButtons(true);
  abbruch_->setEnabled(true);
}

void TextGridWindow::saveAs() {
  setStatus({});
  setButtons(false);
  abbruch_->setEnabled(false);
  const svc::InstallPaths& p = svc::state().paths;
  // With no hook set the file name is empty, just as after a cancelled dialog.
  const QString file = textWindowHooks().askSaveFile ? textWindowHooks().askSaveFile(svc::localPath(p.installRoot)) : QString();
  // Without a file name nothing is written and the status line stays empty.
  if (!file.isEmpty()) {
    const QString error = isMervo_ ? mervo_.saveAs(file) : display_.saveAs(file);
    setStatus(error.isEmpty() ? msg(10, 16) : error);
  }
  setButtons(true);
  abbruch_->setEnabled(true);
}

void TextGridWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  const int w = width(), h = height();
  // A 20-character table needs more width, so its left grid starts nearer the edge and both grids
  // are wider.
  const bool wide = isMervo_ && chars() == 20;
  // At most 8000 twips high, but always 120 pixels less than the window, which leaves room for
  // what lies below.
  edit_->setGeometry(toPixels(wide ? 10 : 120), toPixels(400), toPixels(wide ? 6250 : 6050), std::min(toPixels(8000), h - 120));
  reference_->setGeometry(toPixels(wide ? 6400 : 6500), toPixels(400), toPixels(wide ? 5700 : 5550), std::min(toPixels(8000), h - 120));
  labelDatei1_->setGeometry(toPixels(2000), toPixels(100), toPixels(4000), toPixels(250));
  labelDatei2_->setGeometry(toPixels(7500), toPixels(100), toPixels(4000), toPixels(250));
  placeMessage(meldung1_, 2000);
  placeMessage(meldung2_, 8300);
  // The button width grows with the longest caption, so a larger font does not cut "speichern
  // unter".
  const int bw = std::max(toPixels(1250), speichernUnter_->sizeHint().width() + 8), bh = toPixels(500);
  // The extra 300 twips keep the buttons clear of the status line at the bottom.
  const int by = int((h - bh) * 0.95) - toPixels(300);
  // The factor applies to the width left beside one button, so no button passes the right edge:
  // with w = 1000 and bw = 100 they start at 90, 360 and 810.
  speichern_->setGeometry(int((w - bw) * 0.1), by, bw, bh);
  speichernUnter_->setGeometry(int((w - bw) * 0.4), by, bw, bh);
  abbruch_->setGeometry(int((w - bw) * 0.9), by, bw, bh);
  status_->setGeometry(0, h - toPixels(300) - toPixels(20), w, toPixels(300));
}

// ---------------------------------------------------------------- choice windows

namespace {

QComboBox* makeCombo(QWidget* parent, const char* name) {
  auto* c = named(new QComboBox(parent), name);
  c->setEditable(false);
  return c;
}

// A combo entry made of language name and file extension: code "abc" gives the name followed by "
// (*.abc)".
QString languageEntry(int listText, const char* code) {
  return msg(2, listText) + QStringLiteral("   (*.") + QString::fromLatin1(code) + u')';
}

}  // namespace

EditTexteWindow::EditTexteWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  // Choice window for the head-CPU tables; its machine list also has the entry that leads to the
  // Mervo choice window.
  setObjectName(QStringLiteral("frmEditTexte"));
  setProperty("HelpContextID", 110);
  setWindowTitle(QStringLiteral("Display Texte editieren"));
  labelMaschinentyp_ = named(new QLabel(QStringLiteral("Maschinentyp"), this), "LabelMaschinentyp");
  labelSprache_ = named(new QLabel(QStringLiteral("Sprache auswählen"), this), "LabelSprache");
  for (QLabel* l : {labelMaschinentyp_, labelSprache_}) l->setAlignment(Qt::AlignCenter);
  maschinentyp_ = makeCombo(this, "Maschinentyp");
  sprache_ = makeCombo(this, "Sprache");
  flagge_ = named(new QLabel(this), "ImageFlagge");
  displayMaschine_ = named(new QLabel(this), "DisplayMaschine");
  ok_ = named(new QPushButton(QStringLiteral("ok"), this), "ok");
  abbruch_ = named(new QPushButton(QStringLiteral("Abbruch"), this), "Abbruch");
  // The activated signal comes only from a choice by the user, so the choose methods may call
  // setCurrentIndex() without being called again.
  connect(maschinentyp_, &QComboBox::activated, this, &EditTexteWindow::chooseMachine);
  connect(sprache_, &QComboBox::activated, this, &EditTexteWindow::chooseLanguage);
  connect(abbruch_, &QPushButton::clicked, this, &QWidget::close);
  connect(ok_, &QPushButton::clicked, this, [this] {
    svc::WindowRegistry::instance().show(svc::WindowId::frmEdit1Texte, true, [this] {
      // A hidden window is left alone: setUp() would reset the shared choice, and showEvent() runs
      // it anyway when the window comes back.
      if (isVisible()) setUp();   // the choice starts afresh
    });
  });
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect a = s->availableGeometry();
    resize(int(a.width() * 0.6), int(a.height() * 0.7));
  }
}

void EditTexteWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  setUp();
}

// Resets the shared choice, refills both lists and preselects the machine where one is known.
void EditTexteWindow::setUp() {
  svc::ProgramState& st = svc::state();
  st.SelectedMachineType = -1;
  st.TextLanguage1 = -1;
  ok_->setEnabled(false);
  abbruch_->setEnabled(true);
  flagge_->hide();
  const bool open = portOpen();
  if (!open) displayMaschine_->clear();
  const auto& names = machines::machineNameTables().ClassicMachineNames;
  QStringList items;
  for (int i = 0; i < kMachineEntries; ++i) {
    const MachineEntry& m = machineEntry(i);
    // The name table counts from 1 here, so entry 0 takes names[1]. An entry with its own list
    // text uses that instead.
    items << (m.listText ? QString::fromUtf8(m.listText) : names[size_t(i + 1)]);
  }
  const QSignalBlocker b1(maschinentyp_), b2(sprache_);
  maschinentyp_->clear();
  maschinentyp_->addItems(items);
  // A combo box selects its first item by itself when filled, so the selection is removed to match
  // the -1 in the program state.
  maschinentyp_->setCurrentIndex(-1);
  sprache_->clear();
  // The entries keep the order of displayLanguages(), because chooseLanguage() uses the combo
  // index as index into that list.
  for (const auto& l : download::displayLanguages()) sprache_->addItem(languageEntry(l.listText, l.code));
  sprache_->setCurrentIndex(-1);
  if (open || svc::machineState().OfflineTestMode) {
    const int entry = preselectedEntry(svc::machineState().MachineType);
    if (entry >= 0) {
      maschinentyp_->setCurrentIndex(entry);
      // Setting the index in code does not send activated, so the choice has to be carried out by
      // this call.
      chooseMachine(entry);
    }
  }
}

void EditTexteWindow::chooseMachine(int entry) {
  if (entry < 0 || entry >= kMachineEntries) return;
  svc::ProgramState& st = svc::state();
  // This entry is no machine of this window: it opens the Mervo choice window instead and leaves
  // the stored selection as it was.
  if (entry == kMervoEntry) {
    svc::WindowRegistry::instance().show(svc::WindowId::MervoEditTexte, false);
    hide();
    return;
  }
  st.SelectedMachineType = entry;
  st.MachineFolder = QString::fromLatin1(machineEntry(entry).machineFolder);
  showPicture(displayMaschine_, st.paths.machinePicturePath + QString::fromLatin1(machineEntry(entry).pictureStem));
  if (maschinentyp_->currentIndex() != entry) maschinentyp_->setCurrentIndex(entry);
  // Both choose methods test the whole choice, so machine and language can be picked in either
  // order.
  ok_->setEnabled(st.SelectedMachineType >= 0 && st.TextLanguage1 >= 0);
}

void EditTexteWindow::chooseLanguage(int index) {
  const auto& languages = download::displayLanguages();
  // Also keeps out -1, the index of a combo box without a selection.
  if (index < 0 || index >= int(languages.size())) return;
  svc::ProgramState& st = svc::state();
  st.TextLanguage1 = index;
  if (sprache_->currentIndex() != index) sprache_->setCurrentIndex(index);
  showFlag(flagge_, labelSprache_, languages[size_t(index)].flag);
  ok_->setEnabled(st.SelectedMachineType >= 0 && st.TextLanguage1 >= 0);
}

void EditTexteWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  const int w = width(), h = height();
  const int bw = toPixels(1250), bh = toPixels(500);
  ok_->setGeometry(int((w - bw) * 0.1), int((h - bh) * 0.94), bw, bh);
  abbruch_->setGeometry(int((w - bw) * 0.9), int((h - bh) * 0.94), bw, bh);
  // The lists take a third of the width but at least 220 pixels: a width of 900 gives 300, one of
  // 600 gives 220.
  const int cw = std::max(220, w / 3);
  labelMaschinentyp_->setGeometry((w - cw) / 2, int(h * 0.1), cw, 20);
  maschinentyp_->setGeometry((w - cw) / 2, int(h * 0.1) + 22, cw, 24);
  labelSprache_->setGeometry((w - cw) / 2, int(h * 0.45), cw, 20);
  sprache_->setGeometry((w - cw) / 2, int(h * 0.45) + 22, cw, 24);
  // The picture gets the space left of the centred lists, less a gap, and never less than 60
  // pixels.
  const int pw = std::max(60, (w - cw) / 2 - toPixels(100) - 10);
  displayMaschine_->setGeometry(10, int(h * 0.1), pw, int(h * 0.3));
}

MervoEditTexteWindow::MervoEditTexteWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  // Choice window for the Mervo tables. The steps build on each other: choosing a model shows the
  // two language groups, and choosing a group fills and shows the language list.
  setObjectName(QStringLiteral("MervoEditTexte"));
  setProperty("HelpContextID", 110);
  setWindowTitle(QStringLiteral("Display-Texte für M-Kompakt Steuerung Q12/Q17/Q26/Q318 editieren"));
  labelMaschinentyp_ = named(new QLabel(QStringLiteral("Maschinentyp"), this), "LabelMaschinentyp");
  labelSprache_ = named(new QLabel(QStringLiteral("Sprache auswählen"), this), "LabelSprache");
  for (QLabel* l : {labelMaschinentyp_, labelSprache_}) l->setAlignment(Qt::AlignCenter);
  maschinentyp_ = makeCombo(this, "Maschinentyp");
  sprache_ = makeCombo(this, "Sprache");
  frame_ = named(new QGroupBox(this), "FrameSprachgruppe");
  gruppeA_ = named(new QRadioButton(QStringLiteral("Sprachgruppe A"), frame_), "Sprachgruppe_A");
  gruppeB_ = named(new QRadioButton(QStringLiteral("Sprachgruppe B"), frame_), "Sprachgruppe_B");
  flagge_ = named(new QLabel(this), "ImageFlagge");
  displayMaschine_ = named(new QLabel(this), "DisplayMaschine");
  ok_ = named(new QPushButton(QStringLiteral("ok"), this), "ok");
  abbruch_ = named(new QPushButton(QStringLiteral("Abbruch"), this), "Abbruch");
  connect(maschinentyp_, &QComboBox::activated, this, &MervoEditTexteWindow::chooseModel);
  connect(sprache_, &QComboBox::activated, this, &MervoEditTexteWindow::chooseLanguage);
  // clicked is not sent by setChecked(), so chooseGroup() can check the button itself without
  // starting again.
  connect(gruppeA_, &QRadioButton::clicked, this, [this] { chooseGroup(0); });
  connect(gruppeB_, &QRadioButton::clicked, this, [this] { chooseGroup(1); });
  connect(abbruch_, &QPushButton::clicked, this, &QWidget::close);
  connect(ok_, &QPushButton::clicked, this, [this] {
    svc::WindowRegistry::instance().show(svc::WindowId::MervoEdit1Texte, true);
  });
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect a = s->availableGeometry();
    resize(int(a.width() * 0.7), int(a.height() * 0.7));
  }
}

void MervoEditTexteWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  setUp();
}

void MervoEditTexteWindow::setUp() {
  svc::ProgramState& st = svc::state();
  st.SelectedMachineType = -1;
  st.TextLanguage1 = -1;
  st.TextLanguage2 = -1;
  // With no group chosen, chooseLanguage() does nothing.
  group_ = -1;
  ok_->setEnabled(false);
  abbruch_->setEnabled(true);
  flagge_->hide();
  frame_->hide();
  sprache_->hide();
  const bool open = portOpen();
  if (!open) displayMaschine_->clear();
  const auto& names = machines::machineNameTables().MervoMachineNames;
  const QSignalBlocker b(maschinentyp_);
  maschinentyp_->clear();
  // Index 0 of the name table is skipped, so list entry 0 shows names[1], and the table needs at
  // least kMervoModels + 1 names.
  for (int i = 1; i <= kMervoModels; ++i) maschinentyp_->addItem(names[size_t(i)]);
  maschinentyp_->setCurrentIndex(-1);
  // The connected Mervo model, if any; the machine's identity stays as it is.
  if (open || svc::machineState().OfflineTestMode) {
    const int model = preselectedMervoModel(svc::machineState().MachineType);
    if (model >= 0) {
      // As setCurrentIndex() sends no activated signal, chooseModel() is called directly to store
      // the model and show the groups.
      maschinentyp_->setCurrentIndex(model);
      chooseModel(model);
    }
  }
}

void MervoEditTexteWindow::chooseModel(int model) {
  if (model < 0 || model >= kMervoModels) return;
  svc::ProgramState& st = svc::state();
  st.SelectedMachineType = model;
  st.MachineFolder = QStringLiteral("mervo\\%1\\").arg(QString::fromLatin1(mervoModelFolder(model)));
  if (maschinentyp_->currentIndex() != model) maschinentyp_->setCurrentIndex(model);
  showPicture(displayMaschine_, st.paths.machinePicturePath + QString::fromLatin1(mervoModelFolder(model)));
  frame_->show();
  // In an exclusive group Qt does not let the checked button be unchecked, so exclusiveness is
  // switched off while both are cleared.
  gruppeA_->setAutoExclusive(false);
  gruppeB_->setAutoExclusive(false);
  gruppeA_->setChecked(false);
  gruppeB_->setChecked(false);
  gruppeA_->setAutoExclusive(true);
  gruppeB_->setAutoExclusive(true);
  sprache_->hide();
  flagge_->hide();
  updateOk();
}

// Takes 0 for group A and 1 for group B, and refills the language list with that group's
// languages.
void MervoEditTexteWindow::chooseGroup(int group) {
  group_ = group;
  (group == 1 ? gruppeB_ : gruppeA_)->setChecked(true);
  const QSignalBlocker b(sprache_);
  sprache_->clear();
  for (int i = 0; i < kGroupLanguages; ++i) {
    const MervoLanguage& l = mervoLanguage(group, i);
    sprache_->addItem(languageEntry(l.listText, l.code));
  }
  // Filling the list selected its first entry; removing the selection makes the user pick a
  // language.
  sprache_->setCurrentIndex(-1);
  sprache_->show();
  flagge_->hide();
}

void MervoEditTexteWindow::chooseLanguage(int index) {
  if (index < 0 || index >= kGroupLanguages || group_ < 0) return;
  svc::ProgramState& st = svc::state();
  // The file name needs a valid model index, so -1 is raised to 0 here.
  const int model = std::max(0, st.SelectedMachineType);
  // Just one of the two language indices is set and the other becomes -1, which is how the grid
  // window learns the group. Group 1 with index 2 gives TextLanguage2 = 2 and TextLanguage1 = -1,
  // which reload() reads as group 1, language 2.
  if (group_ == 0) {
    st.TextLanguage1 = index;
    st.TextLanguage2 = -1;
    st.TextFileName = mervoFileName(model, 0, index);
  } else {
    st.TextLanguage2 = index;
    st.TextLanguage1 = -1;
    st.SecondTextFileName = mervoFileName(model, 1, index);
  }
  if (sprache_->currentIndex() != index) sprache_->setCurrentIndex(index);
  showFlag(flagge_, labelSprache_, mervoLanguage(group_, index).flag);
  updateOk();
}

void MervoEditTexteWindow::updateOk() {
  const svc::ProgramState& st = svc::state();
  // One language is enough, from either group, as chooseLanguage() sets the other to -1.
  const bool ready = st.SelectedMachineType >= 0 && (st.TextLanguage1 >= 0 || st.TextLanguage2 >= 0);
  ok_->setEnabled(ready);
}

void MervoEditTexteWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  const int w = width(), h = height();
  const int bw = toPixels(1250), bh = toPixels(500);
  ok_->setGeometry(int((w - bw) * 0.1), int((h - bh) * 0.94), bw, bh);
  abbruch_->setGeometry(int((w - bw) * 0.9), int((h - bh) * 0.94), bw, bh);
  const int cw = std::max(220, w / 3);
  labelMaschinentyp_->setGeometry(w / 3, int(h * 0.1), cw, 20);
  maschinentyp_->setGeometry(w / 3, int(h * 0.1) + 22, cw, 24);
  labelSprache_->setGeometry(w / 3, int(h * 0.45), cw, 20);
  sprache_->setGeometry(w / 3, int(h * 0.45) + 22, cw, 24);
  // The language list ends 46 pixels below the same base line, so the frame at 60 does not cover
  // it.
  frame_->setGeometry(w / 3, int(h * 0.45) + 60, int((w - w / 3) * 0.7), 70);
  // The buttons are children of the frame: their positions count from its corner, and their width
  // needs the frame's geometry set first.
  gruppeA_->setGeometry(10, 10, int(frame_->width() * 0.8), 24);
  gruppeB_->setGeometry(10, 38, int(frame_->width() * 0.8), 24);
  displayMaschine_->setGeometry(10, int(h * 0.1), std::max(60, w / 3 - toPixels(400) - 10), int(h * 0.3));
}

// Ties the window ids used by the show() calls above to functions that create the windows. It has
// to run before one of these ids is shown.
void registerTextEditorWindows() {
  svc::WindowRegistry& r = svc::WindowRegistry::instance();
  r.registerWindow(svc::WindowId::frmEditTexte, [] { return new EditTexteWindow; });
  // The same class stands behind two ids; the flag alone makes it the head-CPU or the Mervo
  // editor.
  r.registerWindow(svc::WindowId::frmEdit1Texte, [] { return new TextGridWindow(false); });
  r.registerWindow(svc::WindowId::MervoEditTexte, [] { return new MervoEditTexteWindow; });
  r.registerWindow(svc::WindowId::MervoEdit1Texte, [] { return new TextGridWindow(true); });
}

}  // namespace texts
