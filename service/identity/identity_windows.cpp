/*
 * Builds two windows, one showing and editing the bytes of a key tag, the other taking a material
 * and a serial number, and registers a factory for each. The windows keep little but widgets: what
 * the user does goes to editor_ or entry_, and refresh() or changed() copies the resulting state
 * back to the screen. While they copy, updating_ or syncing_ is set and the handlers that test it
 * ignore widget signals. The key-tag window opens its editor in the constructor, whereas the
 * serial-number window activates its entry after being shown.
 */
#include "identity/identity_windows.h"

#include "core/end_service_function.h"
#include "core/main_window_access.h"
#include "core/frm_meldung.h"
#include "base/language_apply.h"
#include "base/program_state.h"
#include "core/twips.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QTableWidget>
#include <QTimer>

namespace identity {

namespace {

int px(int twips) { return svc::toPixels(twips); }
QRect rectOf(int l, int t, int w, int h) { return {px(l), px(t), px(w), px(h)}; }

// Works on a copy of the widget's palette and changes one role, so the other colours stay. A plain
// label does not fill its own background, hence the autofill; without it the colour would not
// show.
void paint(QWidget* w, QColor c, QPalette::ColorRole role = QPalette::Window) {
  QPalette p = w->palette();
  p.setColor(role, c);
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

// Takes the colour as 0xRRGGBB: 0xFF8000 gives red 255, green 128, blue 0.
QColor colourOf(uint32_t rgb) { return QColor(int(rgb >> 16) & 0xFF, int(rgb >> 8) & 0xFF, int(rgb) & 0xFF); }

// The position in the table is the number passed to selectLanguage(), counted from 0, while the
// captions count from 1: "Sprache 2" is option 1.
const char* kLanguages[20] = {"Sprache 1: Englisch", "Sprache 2: Deutsch", "Sprache 3: Französisch",
                              "Sprache 4: Spanisch", "Sprache 5: Italienisch", "Sprache 6: Portugiesisch",
                              "Sprache 7: Niederländisch", "Sprache 8: Norwegisch", "Sprache 9: Schwedisch",
                              "Sprache 10: Dänisch", "Sprache 11: Finnisch", "Sprache 12: Polnisch",
                              "Sprache 13: Ungarisch", "Sprache 14: Rumänisch", "Sprache 15: Tschechisch ",
                              "Sprache 16: Türkisch", "Sprache 17: Griechisch", "Sprache 18: Russisch",
                              "Sprache 19: ", "Sprache 20:"};
const char* kUsers[5] = {"Operator (User)", "Supervisor (Vorarbeiter)", "Service", "Entwicklung", "Konfiguration"};
// The first index is the rights frame, the second the bit in that frame's byte. The constructor
// passes the same pair to setBit(), so moving a caption to another place changes which bit its box
// sets.
const char* kBits[4][8] = {
    {"Bit 0: Global Release", "Bit 1: Arbeitsgeschwindigkeit", "Bit 2: Bürstendrehzahl",
     "Bit 3: Sauggebläse-Drehzahl", "Bit 4: Seitenbesen", "Bit 5: Bürstenanpressdruck", "Bit 6: Wassermenge",
     "Bit 7: Reinigungsmittel-Menge"},
    {"Bit 0: Rundumleuchte ", "Bit 1: Hupe", "Bit 2: Sprühsaugen", "Bit 3: Tankspülung", "Bit 4:", "Bit 5:",
     "Bit 6:", "Bit 7:"},
    {"Bit 0: Global Release", "Bit 1: Kehrlevel", "Bit 2: Staublevel", "Bit 3: Arbeitslicht on/off",
     "Bit 4: Arbeitslicht (un)lock", "Bit 5: Rundumleuchte on/off", "Bit 6: Rundumleuchte Modi",
     "Bit 7: Fahrgeschwindigkeit"},
    {"Bit 0: Global Release II", "Bit 1: Arbeitsgeschwindigkeit", "Bit 2: Sauggebläse-Drehzahl",
     "Bit 3: Seitenbesen-Drehzahl", "Bit 4:Tageszähler-Reset", "Bit 5: ", "Bit 6:", "Bit 7: "}};
// Frames in the order of their bytes 21..24, with the names of their boxes.
const char* kFrameNames[4] = {"Right_Q336T_0", "Right_Q336T_1", "Right_TX_Medium_0", "Right_TX_Medium_1"};
// Captions, frame names, box names and bit texts are four tables read with one index, so they must
// keep the same order: 0 and 1 for Q336T, 2 and 3 for TX.
const char* kFrameCaptions[4] = {"Right -1- Q336T", "Right -2-Q336T", "Right -1- TX Medium Range",
                                 "Right -2- TX Medium Range"};
const char* kBoxNames[4] = {"RightQ336_1_Bits", "RightQ336_2_Bits", "Right1_Bits", "Right2_Bits"};

// Digits become their ASCII codes, so Qt::Key_7 gives 55. A key that is neither a digit, Backspace
// nor Delete gives 0.
int keyCodeOf(int qtKey) {
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return 48 + (qtKey - Qt::Key_0);
  if (qtKey == Qt::Key_Backspace) return kKeyBackspace;
  if (qtKey == Qt::Key_Delete) return kKeyDelete;
  return 0;
}

}  // namespace

// ---- key-tag window ------------------------------------------------------------------------

KeyTagWindow::KeyTagWindow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("M_Kopf_Rfid_Gen"));
  setWindowTitle(QStringLiteral("Form1"));
  resize(px(16050), px(9945));

  // Qt keeps the header outside the table's rows, so a grid of 65 lines with its header has 64
  // rows here. Row n shows tag byte n.
  grid_ = new QTableWidget(65 - 1, 6, this);
  grid_->setObjectName(QStringLiteral("TabelleTag"));
  grid_->setHorizontalHeaderLabels({QStringLiteral("Byte"), QString(), QStringLiteral("Config-Tag"),
                                    QStringLiteral("User-Tag"), QStringLiteral("Wert/Dez"),
                                    QStringLiteral("Wert/Hex")});
  grid_->verticalHeader()->hide();
  // Cells open no editor of their own; key presses on the grid go to editor_ through
  // eventFilter().
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  const int widths[6] = {600, 1000, 2000, 2000, 1000, 1000};
  int sum = 0;
  for (int c = 0; c < 6; ++c) grid_->setColumnWidth(c, px(widths[c])), sum += widths[c];
  // The window must have its size by now, since position and height are shares of it. The column
  // widths add up to 7600 twips, and 500 more are added before the conversion to pixels.
  grid_->setGeometry(int(width() * 0.05), int(height() * 0.05), px(sum + 500), int(height() * 0.8));
  const QColor face = palette().color(QPalette::Button);
  for (int n = 0; n < RfidTagImage::kSize; ++n) {
    grid_->setItem(n, 0, new QTableWidgetItem(QString::number(n)));
    grid_->setItem(n, 1, new QTableWidgetItem(KeyTagEditor::byteName(n)));
    grid_->setItem(n, 2, new QTableWidgetItem(KeyTagEditor::configMeaning(n)));
    grid_->setItem(n, 3, new QTableWidgetItem(KeyTagEditor::userMeaning(n)));
    // The two value cells are created empty because refresh() writes through item(n, c) without a
    // null check, and item() returns null for a cell that was never set.
    for (int c = 4; c < 6; ++c) {
      auto* it = new QTableWidgetItem;
      it->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      // The background is just a hint to the user: value cells outside the decimal column's data
      // range take the button colour. It does not block input by itself.
      const bool editable = c == 4 && n >= RfidTagImage::kFirstData && n <= RfidTagImage::kLastData;
      if (!editable) it->setBackground(face);
      grid_->setItem(n, c, it);
    }
  }
  grid_->installEventFilter(this);

  const char* captions[3] = {"Lesen", "Schreiben", "CRC berechnen"};
  const int lefts[3] = {840, 5040, 10200};
  for (int i = 0; i < 3; ++i) {
    buttons_[size_t(i)] = new QPushButton(QString::fromUtf8(captions[i]), this);
    buttons_[size_t(i)]->setObjectName(QStringLiteral("Command_%1").arg(i));
    buttons_[size_t(i)]->setGeometry(rectOf(lefts[i], 9360, 1695, 495));
  }
  connect(buttons_[0], &QPushButton::clicked, this, [this] { editor_.read(); });
  connect(buttons_[1], &QPushButton::clicked, this, [this] { editor_.write(); });
  connect(buttons_[2], &QPushButton::clicked, this, [this] { editor_.computeCheckByte(); });

  // Radio buttons exclude each other among children of the same parent, so each group box keeps
  // its own choice.
  auto* machine = new QGroupBox(QStringLiteral("Maschinen-Auswahl"), this);
  machine->setObjectName(QStringLiteral("FrameMaschine"));
  machine->setGeometry(rectOf(9960, 360, 2535, 1455));
  const char* lines[2] = {"TX-Mediumrange", "Q 336T"};
  for (int i = 0; i < 2; ++i) {
    machine_[size_t(i)] = new QRadioButton(QString::fromLatin1(lines[i]), machine);
    machine_[size_t(i)]->setObjectName(QStringLiteral("OptionMaschine_%1").arg(i));
    // Out to the frame's right edge: "TX-Mediumrange" is wider than designed.
    machine_[size_t(i)]->setGeometry(rectOf(240, 360 + 480 * i, 2175, 375));
    // toggled fires for the button that goes off as well as for the one that goes on, and also
    // when refresh() calls setChecked(). The test of on and updating_ lets through just the line
    // newly chosen by the user.
    connect(machine_[size_t(i)], &QRadioButton::toggled, this, [this, i](bool on) {
      if (on && !updating_) editor_.selectMachineLine(i);
    });
  }
  auto* users = new QGroupBox(QStringLiteral("User Account"), this);
  users->setObjectName(QStringLiteral("User_Account"));
  // The user and language options are longer than designed: their frames
  // grow to the left, into the gap beside the grid.
  users->setGeometry(rectOf(9510, 2040, 2985, 1695));
  const int userTops[5] = {240, 480, 720, 960, 1320};
  for (int i = 0; i < 5; ++i) {
    user_[size_t(i)] = new QRadioButton(QString::fromUtf8(kUsers[i]), users);
    user_[size_t(i)]->setObjectName(QStringLiteral("User_%1").arg(i));
    user_[size_t(i)]->setGeometry(rectOf(120, userTops[i], 2745, 255));
    connect(user_[size_t(i)], &QRadioButton::clicked, this, [this, i] {
      if (!updating_) editor_.selectUser(i);
    });
  }
  auto* langs = new QGroupBox(QStringLiteral("Language"), this);
  langs->setObjectName(QStringLiteral("Language"));
  langs->setGeometry(rectOf(9510, 3840, 2985, 5175));
  // Rows are 240 twips apart: the last one, i = 19, starts at 4800 and ends at 5040, inside the
  // frame's height of 5175.
  for (int i = 0; i < 20; ++i) {
    language_[size_t(i)] = new QRadioButton(QString::fromUtf8(kLanguages[i]), langs);
    language_[size_t(i)]->setObjectName(QStringLiteral("Sprache_%1").arg(i));
    language_[size_t(i)]->setGeometry(rectOf(120, 240 + 240 * i, 2745, 240));
    connect(language_[size_t(i)], &QRadioButton::clicked, this, [this, i] {
      if (!updating_) editor_.selectLanguage(i);
    });
  }
  // Frames 0 and 2 share the upper place, 1 and 3 the lower one; refresh() shows one pair at a
  // time.
  for (int f = 0; f < 4; ++f) {
    auto* g = new QGroupBox(QString::fromUtf8(kFrameCaptions[f]), this);
    g->setObjectName(QString::fromLatin1(kFrameNames[f]));
    // The Q336T frames lie on the TX frames of the same index. The bit
    // captions are longer than designed: the frames grow to both sides,
    // still inside the window.
    g->setGeometry(rectOf(12690, (f % 2) ? 4320 : 360, 3195, 3375));
    frames_[size_t(f)] = g;
    for (int b = 0; b < 8; ++b) {
      auto* box = new QCheckBox(QString::fromUtf8(kBits[f][b]), g);
      box->setObjectName(QStringLiteral("%1_%2").arg(QString::fromLatin1(kBoxNames[f])).arg(b));
      box->setGeometry(rectOf(120, 360 + 360 * b, 2955, 315));
      bits_[size_t(f)][size_t(b)] = box;
      // clicked carries the box's new state and is not sent by setChecked(). The index f is cast
      // straight to RightsFrame, so the tables' order has to match that enum.
      connect(box, &QCheckBox::clicked, this, [this, f, b](bool on) {
        if (!updating_) editor_.setBit(RightsFrame(f), b, on);
      });
    }
  }
  // The callback is set before open(), so changes reported during opening reach the window, and
  // after the last widget is built, because refresh() uses them unchecked. The direct refresh()
  // fills the window even if open() reports nothing.
  editor_.changed = [this] { refresh(); };
  editor_.open();
  refresh();
}

// Copies the editor's whole state to the widgets. updating_ has to be set around it, or ticking a
// machine option here would call selectMachineLine() and feed the window's own update back into
// the editor.
void KeyTagWindow::refresh() {
  updating_ = true;
  for (int n = 0; n < RfidTagImage::kSize; ++n) {
    grid_->item(n, 4)->setText(editor_.decimalCell(n));
    grid_->item(n, 5)->setText(editor_.hexCell(n));
  }
  // Ticking one option is enough, as the exclusive pair unticks the other. machineLine() serves as
  // an index and so must be 0 or 1.
  machine_[size_t(editor_.machineLine())]->setChecked(true);
  for (int f = 0; f < 4; ++f) frames_[size_t(f)]->setVisible((f >= 2) == (editor_.machineLine() == 0));
  // Exclusive groups cannot show "none": the options are unticked one by one.
  for (int i = 0; i < 5; ++i) {
    // With userOption() at 2 just the third option ends up ticked; a value outside 0 to 4 leaves
    // the five unticked. Exclusiveness is restored afterwards for the user's clicks.
    user_[size_t(i)]->setAutoExclusive(false);
    user_[size_t(i)]->setChecked(editor_.userOption() == i);
    user_[size_t(i)]->setAutoExclusive(true);
  }
  for (int i = 0; i < 20; ++i) {
    language_[size_t(i)]->setAutoExclusive(false);
    language_[size_t(i)]->setChecked(editor_.languageOption() == i);
    language_[size_t(i)]->setAutoExclusive(true);
  }
  // Box b shows bit b of the frame's byte: a value of 5 ticks boxes 0 and 2. Hidden frames are
  // filled too, so they are right when the machine line changes.
  for (int f = 0; f < 4; ++f)
    for (int b = 0; b < 8; ++b) bits_[size_t(f)][size_t(b)]->setChecked((editor_.boxes(RightsFrame(f)) >> b) & 1);
  const QColor green(0, 255, 0);
  // Only reading and writing have a green state. When it ends, the button gets the window's
  // palette back, which removes the green.
  for (int i = 0; i < 2; ++i) {
    const bool on = i == 0 ? editor_.readButtonGreen() : editor_.writeButtonGreen();
    if (on) paint(buttons_[size_t(i)], green, QPalette::Button);
    else buttons_[size_t(i)]->setPalette(palette());
  }
  updating_ = false;
}

// Returning true keeps each key press on the grid from the table itself, arrow keys included. Keys
// without a code still reach the editor, as 0.
bool KeyTagWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grid_ && event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    // The row passed on is one more than Qt's: tag byte 0 is row 1. With no current cell Qt
    // reports -1 for both, so the editor gets row 0 and column -1.
    const bool modifier = k->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    // Grid rows count from the header row as row 0.
    editor_.key(grid_->currentRow() + 1, grid_->currentColumn(), keyCodeOf(k->key()), modifier);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- serial-number window ----------------------------------------------------------------------

SerialNumberWindow::SerialNumberWindow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Palvo_SerienNrEingabe"));
  setWindowTitle(QStringLiteral("Material-Seriennummer"));
  // 65 % of the screen's width and 55 % of its height, divided by the screen
  // scale: the same share of the reference screen on every screen, so the
  // controls placed below in twips keep their room (on a larger screen a
  // smaller window let the buttons cover the serial-number frame).
  resize(px(int(0.65 * svc::kReferenceWidthTwips)), px(int(0.55 * svc::kReferenceHeightTwips)));
  QFont big(QStringLiteral("Arial"));
  big.setPointSize(16);
  QFont mid(QStringLiteral("Arial"));
  mid.setPointSize(12);
  QFont small(QStringLiteral("Arial"));
  small.setPointSize(10);

  headline_ = new QLabel(QStringLiteral("Eingabe der Material-/Seriennummer"), this);
  headline_->setObjectName(QStringLiteral("LabelHeadline"));
  headline_->setFont(big);
  headline_->setAlignment(Qt::AlignCenter);
  paint(headline_, QColor(255, 255, 0));
  // The label must take the size of its text first, because centring uses its width.
  headline_->adjustSize();
  headline_->move((width() - headline_->width()) / 2, px(480));

  // The boxes line up with the frames built below: they start at 1200 + 240 = 1440 and 1200 + 1740
  // = 2940 twips, each 120 below the top of its frame at 1320 or 2820.
  auto* choice = new QWidget(this);
  choice->setObjectName(QStringLiteral("FrameAuswahl"));
  choice->setGeometry(rectOf(600, 1200, 600, 3300));
  tickMat_ = new QCheckBox(choice);
  tickMat_->setObjectName(QStringLiteral("AuswahlMaterialnummer"));
  tickMat_->setGeometry(rectOf(120, 240, 375, 495));
  tickSer_ = new QCheckBox(choice);
  tickSer_->setObjectName(QStringLiteral("AuswahlSeriennummer"));
  tickSer_->setGeometry(rectOf(120, 1740, 375, 495));

  // Builds one row of caption, present value and input field, and hands the last two back through
  // the pointers, since changed() and the signal handlers need them later.
  auto frame = [&](const QString& name, int top, const QString& labelName, const QString& caption,
                   const QString& currentName, const QString& current, const QString& inputName,
                   const QString& mask, QLabel** currentOut, QLineEdit** inputOut) {
    auto* f = new QFrame(this);
    f->setObjectName(name);
    f->setFrameShape(QFrame::Box);
    f->setGeometry(rectOf(1200, top, 6735, 735));
    auto* l = new QLabel(caption, f);
    l->setObjectName(labelName);
    l->setFont(mid);
    l->adjustSize();
    l->move(px(120), px(240));
    auto* c = new QLabel(current, f);
    c->setObjectName(currentName);
    c->setFont(small);
    c->adjustSize();
    // Aligns the bottom edges of the two labels, whose fonts differ in size.
    c->move(px(120) + px(1900) + px(400), px(240) + l->height() - c->height());
    auto* e = new QLineEdit(f);
    e->setObjectName(inputName);
    e->setFont(mid);
    // Each 9 in the mask stands for a digit, and the part after the semicolon makes the underscore
    // the sign for an unfilled place.
    e->setInputMask(mask + QStringLiteral(";_"));
    e->setGeometry(rectOf(4080, 200, 1695, 375));
    *currentOut = c;
    *inputOut = e;
  };
  frame(QStringLiteral("FrameMaterialnummer"), 1320, QStringLiteral("LabelMaterialnummer"),
        QStringLiteral("Materialnummer:"), QStringLiteral("MatNrAktuell"), entry_.materialCurrent(),
        QStringLiteral("InputMaterialnummer"), QStringLiteral("9.999-999.9"), &matCurrent_, &matInput_);
  frame(QStringLiteral("FrameSeriennummer"), 2820, QStringLiteral("LabelSeriennummer"),
        QStringLiteral("Seriennummer:"), QStringLiteral("SerNrAktuell"), entry_.serialCurrent(),
        QStringLiteral("InputSeriennummer"), QStringLiteral("999999"), &serCurrent_, &serInput_);

  status_ = new QLabel(QStringLiteral("Statuszeile"), this);
  status_->setObjectName(QStringLiteral("LabelStatus"));
  status_->setAlignment(Qt::AlignCenter);
  // The status line is placed before the buttons, as their height in the window is counted up from
  // its top edge.
  status_->setGeometry(0, height() - px(375), width(), px(375));
  apply_ = new QPushButton(QString::fromUtf8("übernehmen"), this);
  apply_->setObjectName(QStringLiteral("Uebernehmen"));
  apply_->setGeometry(px(1200), status_->y() - px(800) - px(375), px(2775), px(375));
  auto* abort = new QPushButton(QStringLiteral("Abbruch"), this);
  abort->setObjectName(QStringLiteral("Abbruch"));
  // The right edge meets that of the input frames: 5160 + 2775 = 7935 = 1200 + 6735.
  abort->setGeometry(px(1200 + 6735 - 2775), apply_->y(), px(2775), px(375));
  apply_->setEnabled(false);

  connect(tickMat_, &QCheckBox::clicked, this, [this](bool on) { entry_.tickMaterial(on); });
  connect(tickSer_, &QCheckBox::clicked, this, [this](bool on) { entry_.tickSerial(on); });
  // displayText() keeps the underscores of unfilled places, which text() would drop, so entry_
  // receives the number exactly as the field shows it.
  connect(matInput_, &QLineEdit::textChanged, this, [this] {
    if (!syncing_) entry_.setMaterialText(matInput_->displayText());
  });
  connect(serInput_, &QLineEdit::textChanged, this, [this] {
    if (!syncing_) entry_.setSerialText(serInput_->displayText());
  });
  connect(apply_, &QPushButton::clicked, this, [this] { entry_.apply(); });
  connect(abort, &QPushButton::clicked, this, &QWidget::close);
}

QString SerialNumberWindow::text(int group, int number) { return svc::languageTable().text(group, number); }

void SerialNumberWindow::callProcedure(svc::ProcedureId id) { svc::WindowRegistry::instance().call(id); }

void SerialNumberWindow::endServiceFunction() {
  // Without a running engine there are no request fields to pass on, so nothing is done.
  engine::CommEngine* eng = engine::programEngine();
  if (!eng) return;
  svc::EndServiceContext c{svc::machineState(), eng->req(),
                           [] {
                             // The main window is found by its interface, not its class. Top-level
                             // windows without that interface are passed over, and so is a missing
                             // menu item.
                             for (QWidget* w : QApplication::topLevelWidgets())
                               if (auto* main = dynamic_cast<svc::MainWindowAccess*>(w))
                                 if (QAction* a = main->menuItem(QStringLiteral("mnuService"))) a->setEnabled(true);
                           },
                           [] { svc::WindowRegistry::instance().call(svc::ProcedureId::ParamodeOffMervo); }};
  svc::endServiceFunction(c);
}

// Brings ticks, present numbers, button and status line in step with entry_. The input fields are
// left alone, so what the user is typing is not disturbed.
void SerialNumberWindow::changed() {
  syncing_ = true;
  tickMat_->setChecked(entry_.materialTicked());
  tickSer_->setChecked(entry_.serialTicked());
  matCurrent_->setText(entry_.materialCurrent());
  // No layout manages these labels, so they must be resized by hand, or a longer number would be
  // cut off.
  matCurrent_->adjustSize();
  serCurrent_->setText(entry_.serialCurrent());
  serCurrent_->adjustSize();
  apply_->setEnabled(entry_.applyEnabled());
  status_->setText(entry_.status());
  paint(status_, colourOf(entry_.statusColour()));
  syncing_ = false;
}

void SerialNumberWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Queued: the activation reads from the machine and waits in the event loop.
  QTimer::singleShot(0, this, [this] {
    // The window may have been hidden again before the queued call runs. If it was destroyed, Qt
    // drops the call, because this is its context object.
    if (!isVisible()) return;
    // After the first setup, a show with messageHidden set just clears that flag: the window is
    // neither moved nor activated again, and the entry stays as it was.
    if (setUp_ && svc::state().messageHidden) {
      svc::state().messageHidden = false;
      return;
    }
    setUp_ = true;
    setProperty("HelpContextID", 80);
    // Centring waits until now because frameGeometry() includes the title bar only once the window
    // is shown. On a free area of 1920 by 1040 at the origin, a frame of 1200 by 600 goes to 360,
    // 220.
    if (QScreen* scr = screen() ? screen() : QGuiApplication::primaryScreen()) {
      const QRect area = scr->availableGeometry();
      move(area.left() + (area.width() - frameGeometry().width()) / 2,
           area.top() + (area.height() - frameGeometry().height()) / 2);
    }
    // The captions of group 17 come with the window's texts from the registry.
    entry_.setMaterialText(matInput_->displayText());
    // Both texts must be in entry_ before activate(): the masks were set before textChanged was
    // connected, so their initial text has not been reported.
    entry_.setSerialText(serInput_->displayText());
    entry_.activate();
  });
}

// No window is built here. The registry gets a factory for each id, and every call of a factory
// creates a new window without a parent.
void registerIdentityWindows() {
  svc::WindowRegistry& r = svc::WindowRegistry::instance();
  r.registerWindow(svc::WindowId::M_Kopf_Rfid_Gen, []() -> QWidget* { return new KeyTagWindow; });
  r.registerWindow(svc::WindowId::Palvo_SerienNrEingabe, []() -> QWidget* { return new SerialNumberWindow; });
}

}  // namespace identity
