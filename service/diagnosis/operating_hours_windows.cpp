/*
 * Puts the two counter models into Qt windows and connects them with the program's services.
 * CounterWindowBase builds the rows and places them in twips; the derived windows own a model and
 * act as its host, so a model's changed() call copies its state into the widgets. Typing reaches
 * the model as a raw text first, and the key release, caught by the event filter, then triggers
 * the check. Showing a window activates its model, and closing it asks the model whether to unload
 * or only hide. registerCounterWindows makes the windows and the counter reads available through
 * the registry.
 */
#include "diagnosis/operating_hours_windows.h"

#include "core/frm_meldung.h"
#include "core/main_window_access.h"
#include "base/language_apply.h"
#include "base/program_state.h"
#include "base/settings_store.h"
#include "core/twips.h"
#include "core/window_registry.h"
#include "diagnosis/archive_decoders.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "machines/machine_types.h"
#include "parameters/parameter_list_files.h"
#include "parameters/parameter_list_registration.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <cmath>

namespace diagnosis {

namespace {

// Takes the colour as 0xRRGGBB: 0x80FF80 gives red 128, green 255, blue 128.
QColor hoursColour(uint32_t rgb) { return QColor(int(rgb >> 16) & 0xFF, int(rgb >> 8) & 0xFF, int(rgb) & 0xFF); }
int hoursPx(double twips) { return svc::toPixels(int(std::lround(twips))); }

QFont hoursArial(int points) {
  QFont f(QStringLiteral("Arial"));
  f.setPointSize(points);
  return f;
}

// A child widget does not fill its own background by default, so the palette colour would stay
// invisible without the auto-fill.
void paintHoursBack(QWidget* w, uint32_t rgb) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, hoursColour(rgb));
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

// Setting the same text again would move the cursor to the end and drop the selection. The redraw
// runs after each checked key, so that would disturb typing in the middle of a number.
void setBoxText(QLineEdit* e, const QString& text) {
  if (e && e->text() != text) e->setText(text);
}

// Dynamic properties that tell the shared event filter which row and which value a line edit
// belongs to.
const char* kRowProperty = "counterRow";
const char* kBoxProperty = "counterBox";

}  // namespace

// Translates Qt keys into the numeric codes that checkInput tests. Keys without an entry become 0,
// which is not an editing key, so a released letter brings back the accepted text.
KeyRelease keyReleaseOf(int qtKey, Qt::KeyboardModifiers modifiers) {
  KeyRelease k;
  // Qt reports the modifiers as they are after the event, so releasing Shift, Ctrl or Alt itself
  // can arrive without its flag. The branch for those keys further down therefore sets shift on
  // its own.
  k.shift = (modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) ? 1 : 0;
  const bool pad = modifiers & Qt::KeypadModifier;
  // A 7 from the main row becomes 55, and one from the keypad 103. Both lie in ranges the input
  // check accepts.
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) k.key = (pad ? 96 : 48) + (qtKey - Qt::Key_0);
  else if (qtKey == Qt::Key_Backspace) k.key = 8;
  else if (qtKey == Qt::Key_Clear) k.key = 12;
  else if (qtKey == Qt::Key_Left) k.key = 37;
  else if (qtKey == Qt::Key_Right) k.key = 39;
  else if (qtKey == Qt::Key_Delete) k.key = 46;
  else if (qtKey == Qt::Key_Period || qtKey == Qt::Key_Comma) k.key = pad ? 110 : 190;
  else if (qtKey == Qt::Key_Shift || qtKey == Qt::Key_Control || qtKey == Qt::Key_Alt) k.key = 16, k.shift = 1;
  else k.key = 0;
  return k;
}

// ---- program services ----------------------------------------------------------------------

QString ProgramCounterHost::text(int group, int number) { return svc::languageTable().text(group, number); }
void ProgramCounterHost::showMessage(int hoursColour, const QString& text) { svc::showMessage(0, hoursColour, text); }
void ProgramCounterHost::waitForMessage() { svc::waitForMessageAnswer(); }
void ProgramCounterHost::hideMessage() { svc::hideMessage(); }
QString ProgramCounterHost::readSetting(const QString& key) { return svc::readSetting(key); }
void ProgramCounterHost::writeSetting(const QString& key, const QString& value) { svc::writeSetting(key, value); }
void ProgramCounterHost::callProcedure(svc::ProcedureId id) { svc::WindowRegistry::instance().call(id); }
// Counts as closed while there is no main window.
bool ProgramCounterHost::portOpen() {
  auto* main = svc::mainWindowAccess();
  return main && main->getComOpen();
}
void ProgramCounterHost::registerCanList(const QString& path) {
  parameters::ConverterLibrarySink sink(engine::converterLibraries());
  parameters::registerCanList(sink, path);
}
// An empty result means that the machine type has no list; ZaehlerRead then keeps the path it used
// last.
QString ProgramCounterHost::controllerListPath(int machineType) {
  const auto list = parameters::controllerList(machineType, true);
  if (!list) return {};
  const QString root =
      parameters::parameterListRoot(svc::localPath(svc::state().paths.languagePath), svc::state().languageIndex);
  return parameters::parameterListPath(root, *list);
}

// ---- common window frame --------------------------------------------------------------------

void CounterWindowBase::build(int rows, bool withSeconds, bool checkBoxes, const QStringList& rowCaptions) {
  // Creates the widgets without positions; layoutRows has to run afterwards. The window object
  // outlives its closing, so the same instance can be shown again.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(QStringLiteral("Betriebsstundenzähler"));
  headline_ = new QLabel(QStringLiteral("Betriebsstundenzähler bearbeiten"), this);
  headline_->setObjectName(QStringLiteral("LabelHeadline"));
  headline_->setAlignment(Qt::AlignCenter);
  headline_->setFont(hoursArial(16));
  paintHoursBack(headline_, 0xFFFF00);
  selection_ = new QFrame(this);
  selection_->setObjectName(QStringLiteral("FrameAuswahl"));
  selection_->setFrameShape(QFrame::StyledPanel);
  for (int i = 0; i < rows; ++i) {
    const QString n = QStringLiteral("_%1").arg(i);
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("FrameBS") + n);
    frame->setFrameShape(QFrame::StyledPanel);
    // Radio buttons with the same parent exclude each other, which gives a single selected row.
    // Check boxes allow several rows at once. The common base class lets the rest of the code
    // treat both alike.
    QAbstractButton* option = checkBoxes ? static_cast<QAbstractButton*>(new QCheckBox(selection_))
                                         : static_cast<QAbstractButton*>(new QRadioButton(selection_));
    option->setObjectName(QStringLiteral("OptionBS") + n);
    // value() gives an empty text for a missing caption, and surplus captions are ignored: the
    // STM32 head window passes three for its two rows.
    auto* label = new QLabel(rowCaptions.value(i), frame);
    label->setObjectName(QStringLiteral("LabelBS") + n);
    label->setFont(hoursArial(12));
    const auto box = [&](const char* name, Box kind) {
      auto* e = new QLineEdit(frame);
      e->setObjectName(QString::fromLatin1(name) + n);
      e->setFont(hoursArial(12));
      e->setProperty(kRowProperty, i);
      e->setProperty(kBoxProperty, int(kind));
      e->installEventFilter(this);
      // textEdited fires for user input but not for setText, so a redraw from the model does not
      // come back here as an edit.
      connect(e, &QLineEdit::textEdited, this, [this, i, kind](const QString& t) { boxEdited(i, kind, t); });
      return e;
    };
    const auto unit = [&](const char* name, const char* caption) {
      auto* l = new QLabel(QString::fromUtf8(caption), frame);
      l->setObjectName(QString::fromLatin1(name) + n);
      l->setFont(hoursArial(12));
      // Labels of all rows share one list in creation order. layoutRows computes their index from
      // that order, so a new label has to be added there as well.
      unitLabels_.push_back(l);
      return l;
    };
    // Qt's default tab order follows creation, so the cursor moves from hours to minutes and on to
    // seconds.
    hours_.push_back(box("TextBoxStunden", Box::Hours));
    unit("LabelStd", "h:");
    minutes_.push_back(box("TextBoxMinuten", Box::Minutes));
    unit("LabelMin", withSeconds ? "m:" : "m");
    if (withSeconds) {
      seconds_.push_back(box("TextBoxSekunden", Box::Seconds));
      unit("LabelSec", "s");
    }
    frames_.push_back(frame);
    options_.push_back(option);
    labels_.push_back(label);
  }
  status_ = new QLabel(QStringLiteral("Statuszeile"), this);
  status_->setObjectName(QStringLiteral("LabelStatus"));
  status_->setAlignment(Qt::AlignCenter);
  status_->setFont(hoursArial(12));
  restore_ = new QPushButton(QStringLiteral("Restaurieren"), this);
  restore_->setObjectName(QStringLiteral("Restaurieren"));
  cancel_ = new QPushButton(QStringLiteral("Abbruch"), this);
  cancel_->setObjectName(QStringLiteral("Abbruch"));
  // Goes through close(), so cancelling takes the same path as the window's close button,
  // including the wait for a pending read.
  connect(cancel_, &QPushButton::clicked, this, &QWidget::close);
}

// Places everything in twips and converts at the last moment. Rows beyond visibleRows are hidden
// but keep their widgets, so the call can be repeated when the row count changes.
void CounterWindowBase::layoutRows(double W, double H, int visibleRows) {
  resize(hoursPx(W), hoursPx(H));
  headline_->setGeometry(0, hoursPx(480), hoursPx(W), hoursPx(500));
  const bool seconds = !seconds_.empty();
  const double frameW = seconds ? 8200 : 7700;
  for (size_t i = 0; i < frames_.size(); ++i) {
    // Row frames start at 1800, 3000, 4200 and 5400 twips from the window's top.
    const double top = 1800 + 1200.0 * double(i);
    frames_[i]->setGeometry(hoursPx(1320), hoursPx(top), hoursPx(frameW), hoursPx(735));
    frames_[i]->setVisible(int(i) < visibleRows);
    // The option buttons are children of the selection frame, whose top is at 1600, so that offset
    // is subtracted. Row 1 starts at 3000 in the window, and its option at 1640 inside the frame.
    options_[i]->setGeometry(hoursPx(120), hoursPx(top - 1600 + 240), hoursPx(300), hoursPx(300));
    options_[i]->setVisible(int(i) < visibleRows);
    labels_[i]->setGeometry(hoursPx(120), hoursPx(200), hoursPx(3900), hoursPx(360));
    double x = 4100;
    // Moves x on by the width plus a gap of 80. The hours box starts at 4100, its unit label at
    // 5180 and the minutes box at 5560.
    const auto place = [&](QWidget* w, double width) {
      w->setGeometry(hoursPx(x), hoursPx(180), hoursPx(width), hoursPx(400));
      x += width + 80;
    };
    // Three unit labels per row with seconds, otherwise two. In row 2 with seconds the labels are
    // at 6, 7 and 8.
    const size_t per = seconds ? 3 : 2;
    place(hours_[i], 1000);
    place(unitLabels_[per * i], 300);
    place(minutes_[i], 500);
    place(unitLabels_[per * i + 1], 300);
    if (seconds) {
      place(seconds_[i], 500);
      place(unitLabels_[per * i + 2], 200);
    }
  }
  // Reaches from 200 above the first row frame to 200 below the last visible one. Three rows give
  // 2400 + 735 + 400 = 3535 twips.
  selection_->setGeometry(hoursPx(600), hoursPx(1600), hoursPx(600), hoursPx(1200.0 * (visibleRows - 1) + 735 + 200 + 200));
  const double statusTop = H - 375;
  status_->setGeometry(0, hoursPx(statusTop), hoursPx(W), hoursPx(375));
  restore_->setGeometry(hoursPx(1320), hoursPx(statusTop - 1200), hoursPx(2775), hoursPx(375));
  // Lines up the button's right edge with that of the row frames: with seconds it starts at 1320 +
  // 8200 - 2775 = 6745.
  cancel_->setGeometry(hoursPx(1320 + frameW - 2775), hoursPx(statusTop - 1200), hoursPx(2775), hoursPx(375));
}

void CounterWindowBase::paintStatus(const QString& text, uint32_t rgb) {
  status_->setText(text);
  paintHoursBack(status_, rgb);
}

// By the time of the release the line edit has already changed and textEdited has stored the new
// text in the model, so the check sees the current content. The event is passed on, and the line
// edit still receives it.
bool CounterWindowBase::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyRelease) {
    auto* e = static_cast<QKeyEvent*>(event);
    // Auto-repeat sends a release for each repetition; the check waits for the real one.
    if (!e->isAutoRepeat()) {
      const int row = watched->property(kRowProperty).toInt();
      const auto box = Box(watched->property(kBoxProperty).toInt());
      boxKeyUp(row, box, keyReleaseOf(e->key(), e->modifiers()));
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- frmBsZaehler and M_KopfSTM32_BsZaehler -----------------------------------------------

svc::WindowId counterWindow(CounterKind kind) {
  return kind == CounterKind::Classic ? svc::WindowId::frmBsZaehler : svc::WindowId::M_KopfSTM32_BsZaehler;
}

OperatingHoursWindow::OperatingHoursWindow(CounterKind kind, engine::CommEngine* engine, QWidget* parent)
    : CounterWindowBase(parent) {
  setObjectName(svc::windowName(counterWindow(kind)));
  // Without an engine from the caller the window works on the program's own one.
  engine::CommEngine* e = engine ? engine : engine::programEngine();
  // Created before build, because the number of rows comes from the model.
  model_ = std::make_unique<OperatingHours>(kind, *e, *this);
  build(model_->rows(), false, false,
        {QStringLiteral("manuelle Vorgabe:"), QStringLiteral("Übernahme aus Kopf-CPU Archiv:"),
         QStringLiteral("Übernahme Cleanmodul Back-Up:")});
  for (int i = 0; i < model_->rows(); ++i) {
    // clicked is emitted for the user's clicks and not by setChecked, so clearing the options in
    // showEvent does not select a row.
    connect(options_[size_t(i)], &QAbstractButton::clicked, this, [this, i] { model_->optionClick(i); });
    // Only the manual row can be typed into; the others show archived values.
    hours_[size_t(i)]->setReadOnly(i != 0);
    minutes_[size_t(i)]->setReadOnly(i != 0);
  }
  connect(restore_, &QPushButton::clicked, this, [this] { model_->restore(); });
  layoutRows(svc::kReferenceWidthTwips * 0.65, svc::kReferenceHeightTwips * 0.65, model_->rows());
  changed();
}

OperatingHoursWindow::~OperatingHoursWindow() = default;

void OperatingHoursWindow::changed() {
  // The window is the model's host, so this guards a call that comes before the constructor has
  // stored the model.
  if (!model_) return;
  for (int i = 0; i < model_->rows(); ++i) {
    setBoxText(hours_[size_t(i)], model_->boxHours[size_t(i)]);
    setBoxText(minutes_[size_t(i)], model_->boxMinutes[size_t(i)]);
  }
  restore_->setEnabled(model_->restoreEnabled);
  paintStatus(model_->status, model_->statusColour);
}

void OperatingHoursWindow::boxKeyUp(int, Box box, KeyRelease key) { model_->keyUp(box, key); }

void OperatingHoursWindow::boxEdited(int row, Box box, const QString& text) {
  // The model keeps just one editable row, so edits from other rows are dropped here.
  if (row != 0) return;
  (box == Box::Hours ? model_->boxHours : model_->boxMinutes)[0] = text;
}

void OperatingHoursWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  bool laidOut = false;
  if (model_->activate(&laidOut) && laidOut) {
    // Every set-up starts with the options cleared.
    for (QAbstractButton* o : options_) {
      // Qt refuses to uncheck the checked button of an exclusive group, so the exclusivity is
      // lifted for the moment of clearing.
      o->setAutoExclusive(false);
      o->setChecked(false);
      o->setAutoExclusive(true);
    }
  }
  changed();
}

void OperatingHoursWindow::closeEvent(QCloseEvent* event) {
  // Unless the whole program is closing its windows, the close is refused and the window only
  // hidden, which keeps the instance for the next show.
  if (model_->closeRequest()) return QWidget::closeEvent(event);
  event->ignore();
  hide();
}

// ---- MervoBsZaehler ------------------------------------------------------------------------

UnitHoursWindow::UnitHoursWindow(engine::CommEngine* engine, QWidget* parent) : CounterWindowBase(parent) {
  setObjectName(QStringLiteral("MervoBsZaehler"));
  engine::CommEngine* e = engine ? engine : engine::programEngine();
  model_ = std::make_unique<UnitHours>(*e, *this);
  // All four rows are built whatever the machine, as the machine type may differ the next time the
  // window is shown; layoutWindow then hides the one not needed.
  build(4, true, true,
        {QStringLiteral("Fahrmotor:"), QStringLiteral("Bürste:"), QStringLiteral("Turbine:"),
         QStringLiteral("Wasserpumpe:")});
  for (int i = 0; i < 4; ++i)
    connect(options_[size_t(i)], &QAbstractButton::toggled, this, [this, i](bool on) {
      // A redraw that sets the check box to the model's own value ends here. Without the
      // comparison it would call tick again, which clears the status text and redraws once more.
      if (model_->ticked[size_t(i)] != on) model_->tick(i, on);
    });
  connect(restore_, &QPushButton::clicked, this, [this] { model_->restore(); });
  layoutWindow();
  changed();
}

UnitHoursWindow::~UnitHoursWindow() = default;

// The fourth row needs more height, so the window takes 0.75 of the reference height instead of
// 0.65.
void UnitHoursWindow::layoutWindow() {
  const double share = model_->count == 4 ? 0.75 : 0.65;
  layoutRows(svc::kReferenceWidthTwips * 0.65, svc::kReferenceHeightTwips * share, model_->count);
}

void UnitHoursWindow::changed() {
  if (!model_) return;
  for (size_t i = 0; i < 4; ++i) {
    setBoxText(hours_[i], model_->boxHours[i]);
    setBoxText(minutes_[i], model_->boxMinutes[i]);
    setBoxText(seconds_[i], model_->boxSeconds[i]);
    // setChecked emits toggled, but the model already holds the same value, so the connected
    // handler does nothing.
    if (options_[i]->isChecked() != model_->ticked[i]) options_[i]->setChecked(model_->ticked[i]);
  }
  restore_->setEnabled(model_->restoreEnabled);
  paintStatus(model_->status, model_->statusColour);
}

void UnitHoursWindow::boxKeyUp(int row, Box box, KeyRelease key) { model_->keyUp(row, box, key); }
void UnitHoursWindow::boxEdited(int row, Box box, const QString& text) { model_->edit(row, box, text); }

void UnitHoursWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Queued: the activation reads from the machine and waits in the event loop.
  QTimer::singleShot(0, this, [this] {
    // The window may have been hidden between the show event and this queued call; the machine is
    // then not read.
    if (!isVisible()) return;
    bool laidOut = false;
    // The rows of the machine show before the read waits.
    if (!model_->LayoutDone) {
      // Applies the same rule as the model's activation, which sets the count itself but returns
      // only after the read.
      model_->count = svc::machineState().MachineType == machines::kQv14_08S ? 4 : 3;
      layoutWindow();
    }
    // Lays out again after a set-up, since the activation has determined the row count anew. The
    // redraw that follows runs even when the activation was skipped.
    if (model_->activate(&laidOut) && laidOut) layoutWindow();
    changed();
  });
}

void UnitHoursWindow::closeEvent(QCloseEvent* event) {
  // The model may wait here for its pending read before the window is hidden or unloaded.
  if (model_->closeRequest()) return QWidget::closeEvent(event);
  event->ignore();
  hide();
}

// Registers a factory for each of the three windows, and for the two head-counter windows a read
// procedure as well.
void registerCounterWindows() {
  svc::WindowRegistry& r = svc::WindowRegistry::instance();
  for (CounterKind k : {CounterKind::Classic, CounterKind::Stm32Head}) {
    const svc::WindowId id = counterWindow(k);
    r.registerWindow(id, [k]() -> QWidget* { return new OperatingHoursWindow(k); });
    // The menu's read of the counters, in the window of its family.
    const svc::ProcedureId read =
        k == CounterKind::Classic ? svc::ProcedureId::BsZaehlerReadClassic : svc::ProcedureId::BsZaehlerReadStm32Head;
    // Looks the window up when called instead of keeping a pointer. If the registry returns no
    // window of this type, the cast gives null and nothing is read.
    r.registerProcedure(read, [id] {
      if (auto* w = qobject_cast<OperatingHoursWindow*>(svc::WindowRegistry::instance().window(id)))
        w->counter().BsZaehlerRead();
    });
  }
  r.registerWindow(svc::WindowId::MervoBsZaehler, []() -> QWidget* { return new UnitHoursWindow; });
}

}  // namespace diagnosis
