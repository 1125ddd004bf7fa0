/*
 * Builds the two developer windows and ties their controls to DeveloperInputs and
 * MervoDeveloperTest, which do the machine work. A click calls the logic object, and refresh then
 * copies its View back to the controls; the wrapped pump also refreshes during a wait. Because
 * waits run inside click handlers, busy_ counts the handlers still on the stack, and a close that
 * arrives meanwhile is put off until they have returned. The first window is normally hidden and
 * used again, the second is deleted on closing.
 */
#include "testmode/developer_windows.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QSlider>
#include <QVBoxLayout>

#include "base/clock.h"
#include "core/frm_meldung.h"
#include "base/supervisor_access.h"
#include "base/program_state.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "online/online_control.h"
#include "core/local_image.h"

namespace testmode {

namespace {

// The parent owns the box, so the returned pointer needs no delete.
QLineEdit* yellowBox(QWidget* parent, const char* name, const QString& text = {}) {
  auto* e = new QLineEdit(text, parent);
  e->setObjectName(QLatin1String(name));
  e->setStyleSheet(QStringLiteral("background: yellow"));
  return e;
}

// Without a name the object name stays empty, which suits captions that are not looked up.
QLabel* label(QWidget* parent, const QString& text, const char* name = nullptr) {
  auto* l = new QLabel(text, parent);
  if (name) l->setObjectName(QLatin1String(name));
  return l;
}

}  // namespace

// Joins the logic classes to the running program: its event loop, clock, message window and window
// registry. Both windows wrap the returned pump with their own refresh.
DeveloperEnvironment programDeveloperEnvironment() {
  DeveloperEnvironment env;
  // Blocks until an event arrives, so a wait does not spin. The wait conditions are looked at
  // again only after an event, which may be a timer.
  env.pump = [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); };
  env.secondsCounter2 = [] { return online::secondsCounters().SecondsCounter2; };
  env.now = [] { return int64_t(svc::programClock().now().count()); };
  env.refuse = [](const QString& text) {
    // No button, salmon; the wait ends when the user closes the message.
    (void)svc::showMessage(0, 4, text);
    (void)svc::waitForMessageAnswer();
    // Runs after the wait for the answer, so the caller goes on only once the message is gone.
    svc::hideMessage();
  };
  env.supervisorIcon = [] {
    QWidget* main = svc::mainWindow();
    // Without a main window there is no icon to change.
    if (!main) return;
    // The path is stored as a property beside the icon itself, so both must be changed together.
    main->setProperty("iconFile", svc::supervisorIconPath());
    main->setWindowIcon(svc::readLocalIcon(svc::localPath(svc::supervisorIconPath())));
  };
  // The upper bound of bounded is exclusive, so 11 gives 1 to 10.
  env.random1to10 = [] { return int(QRandomGenerator::global()->bounded(1, 11)); };
  // Called by its id through the registry, so this code needs no direct link to the procedure
  // behind it.
  env.paramodeOn = [] { svc::WindowRegistry::instance().call(svc::ProcedureId::ParamodeOnMervo); };
  env.paramodeOff = [] { svc::WindowRegistry::instance().call(svc::ProcedureId::ParamodeOffMervo); };
  return env;
}

// ---- "frmEntwickler" ------------------------------------------------------------------------

DeveloperInputsWindow::DeveloperInputsWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  // Creates the logic object before the controls, because the handlers connected in build use
  // inputs_. The fields are filled later, when showEvent activates and refreshes.
  setObjectName(QStringLiteral("frmEntwickler"));
  setWindowTitle(QStringLiteral("Entwickler - Testeingaben"));
  // The engine must exist before the window is created: it is dereferenced below, and the
  // assertion takes effect only in debug builds.
  engine::CommEngine* eng = engine::programEngine();
  Q_ASSERT(eng);
  DeveloperEnvironment env = programDeveloperEnvironment();
  // The controls follow the cyclic read while it runs.
  auto pump = env.pump;
  // The lambda holds a copy of the plain pump, so it does not call itself. The refresh after each
  // pass makes results appear while the handler is still waiting.
  env.pump = [this, pump] {
    if (pump) pump();
    refresh();
  };
  inputs_ = std::make_unique<DeveloperInputs>(*eng, std::move(env));
  build();
}

DeveloperInputsWindow::~DeveloperInputsWindow() = default;

// Creates and connects the controls without values. Handlers follow one pattern: raise busy_
// around a call that may wait, then refresh.
void DeveloperInputsWindow::build() {
  auto* top = new QVBoxLayout(this);
  auto* frame1 = new QGroupBox(this);
  frame1->setObjectName(QStringLiteral("Frame1"));
  auto* f1 = new QHBoxLayout(frame1);
  f1->addWidget(label(frame1, QStringLiteral("Rücksetzwert Wartungsintervallzähler[h/min] :")));
  std_ = new QLineEdit(frame1);
  std_->setObjectName(QStringLiteral("Std"));
  min_ = new QLineEdit(frame1);
  min_->setObjectName(QStringLiteral("Min"));
  for (QLineEdit* e : {std_, min_}) e->setMaximumWidth(70);
  ok1_ = new QPushButton(QStringLiteral("ok"), frame1);
  ok1_->setObjectName(QStringLiteral("ok1"));
  f1->addWidget(std_);
  f1->addWidget(label(frame1, QStringLiteral("/")));
  f1->addWidget(min_);
  f1->addWidget(ok1_);
  f1->addStretch(1);
  top->addWidget(frame1);
  // The refresh shows the stored value in normal form: 1 h 90 min comes back as 2 h 30 min. After
  // a refusal it puts the previous value back.
  connect(ok1_, &QPushButton::clicked, this, [this] {
    (void)inputs_->ok(std_->text(), min_->text());
    refresh();
  });

  auto* frame2 = new QGroupBox(QStringLiteral("Aktivierung von entwicklungsbegleitenden Funktionen"), this);
  frame2->setObjectName(QStringLiteral("Frame2"));
  auto* f2 = new QVBoxLayout(frame2);
  aktivierung_ = new QPushButton(
      QStringLiteral("Aktivierung: Auslesen der Parameterzellen Offset 0-191 für das Asynchron Fahrmodul "), frame2);
  aktivierung_->setObjectName(QStringLiteral("Aktivierung(0)"));
  // No refresh follows, as this call changes nothing in the view.
  connect(aktivierung_, &QPushButton::clicked, this, [this] { inputs_->activateDriveCells(); });
  ostasia_ = new QCheckBox(QStringLiteral("7-Bit Übertragung Japan"), frame2);
  ostasia_->setObjectName(QStringLiteral("Ostasia"));
  // clicked comes only from the user, not from setChecked, so refresh can set the box without
  // calling setOstasia again.
  connect(ostasia_, &QCheckBox::clicked, this, [this](bool on) { inputs_->setOstasia(on); });
  standard_ = new QPushButton(QStringLiteral("Standardwerte Display"), frame2);
  standard_->setObjectName(QStringLiteral("Standarddisplay"));
  // While busy_ is raised, a close is put off and a return to the window does not activate it
  // again. It is a counter because handlers can nest through the pump.
  connect(standard_, &QPushButton::clicked, this, [this] {
    ++busy_;
    (void)inputs_->standardDisplay();
    --busy_;
    refresh();
  });
  f2->addWidget(aktivierung_);
  f2->addWidget(ostasia_);
  auto* displayHeading = label(frame2, QStringLiteral("Einstellung Grafikdisplay 128x128"));
  QFont bold = displayHeading->font();
  bold.setBold(true);
  displayHeading->setFont(bold);
  f2->addWidget(displayHeading);
  auto* settings = new QHBoxLayout;
  auto* biasBox = new QGroupBox(QStringLiteral("BIAS"), frame2);
  auto* biasColumn = new QVBoxLayout(biasBox);
  auto* resistorBox = new QGroupBox(QStringLiteral("Regulator Resistor"), frame2);
  auto* resistorColumn = new QVBoxLayout(resistorBox);
  static const char* const ratios[] = {"2.3", "3.0", "3.7", "4.4", "5.1", "5.8", "6.5", "7.2"};
  // The loop index is the setting's index, not the number in the caption: Bias(3) is labelled
  // BIAS_8 and writes byte 83.
  for (int i = 0; i < 8; ++i) {
    bias_[size_t(i)] = new QRadioButton(QStringLiteral("BIAS_%1").arg(5 + i), biasBox);
    bias_[size_t(i)]->setObjectName(QStringLiteral("Bias(%1)").arg(i));
    biasColumn->addWidget(bias_[size_t(i)]);
    // i is captured by value, since the loop has long ended when the click arrives.
    connect(bias_[size_t(i)], &QRadioButton::clicked, this, [this, i] {
      ++busy_;
      (void)inputs_->bias(i);
      --busy_;
      refresh();
    });
    resistor_[size_t(i)] =
        new QRadioButton(QStringLiteral("Rb/Ra: %1 (%2)").arg(QLatin1String(ratios[i])).arg(i), resistorBox);
    resistor_[size_t(i)]->setObjectName(QStringLiteral("Resistor(%1)").arg(i));
    resistorColumn->addWidget(resistor_[size_t(i)]);
    // Works as the bias handler does. If resistor refuses the click, the refresh shows the index
    // still held in the view.
    connect(resistor_[size_t(i)], &QRadioButton::clicked, this, [this, i] {
      ++busy_;
      (void)inputs_->resistor(i);
      --busy_;
      refresh();
    });
  }
  auto* contrastBox = new QGroupBox(QStringLiteral("Kontrast"), frame2);
  auto* contrastColumn = new QVBoxLayout(contrastBox);
  slider_ = new QSlider(Qt::Vertical, contrastBox);
  slider_->setObjectName(QStringLiteral("Kontrastregler"));
  // Matches the range that readDisplay accepts for the slider position.
  slider_->setRange(1, 64);
  contrastValue_ = label(contrastBox, QString(), "KontrastValue");
  contrastColumn->addWidget(slider_, 1, Qt::AlignHCenter);
  contrastColumn->addWidget(contrastValue_, 0, Qt::AlignHCenter);
  // Moving shows the value; letting go (or a key) writes it.
  connect(slider_, &QSlider::valueChanged, this, [this](int v) { contrastValue_->setText(QString::number(v)); });
  // Writing on release means that a drag sends one value rather than one for each step.
  connect(slider_, &QSlider::sliderReleased, this, [this] {
    ++busy_;
    (void)inputs_->contrast(slider_->value());
    --busy_;
    refresh();
  });
  // Moving the slider by key gives no sliderReleased, so eventFilter catches the key release.
  slider_->installEventFilter(this);
  settings->addWidget(biasBox);
  settings->addWidget(resistorBox);
  settings->addWidget(contrastBox);
  f2->addLayout(settings);
  f2->addWidget(standard_);
  top->addWidget(frame2);

  // refresh decides by machine family whether this frame and its parts are visible.
  frameAbsolute_ = new QGroupBox(this);
  frameAbsolute_->setObjectName(QStringLiteral("FrameReadAbsolut"));
  auto* g = new QGridLayout(frameAbsolute_);
  addressLabel_ = label(frameAbsolute_, QStringLiteral("Lese-/Schreibadresse (Hex):"), "LabelReadAbsolut");
  address_ = new QLineEdit(frameAbsolute_);
  address_->setObjectName(QStringLiteral("TextReadAbsolut"));
  // Used only by "Start Schreiben"; the other starts ignore its text.
  data_ = new QLineEdit(frameAbsolute_);
  data_->setObjectName(QStringLiteral("WriteDaten"));
  g->addWidget(addressLabel_, 0, 0);
  g->addWidget(address_, 0, 1);
  g->addWidget(label(frameAbsolute_, QStringLiteral("Schreibdaten 16Bit (Hex):")), 1, 0);
  g->addWidget(data_, 1, 1);
  g->addWidget(label(frameAbsolute_, QStringLiteral("gelesene Daten high/low                (Hex):")), 2, 0);
  values_[0] = label(frameAbsolute_, QString(), "WertReadAbsolut(0)");
  g->addWidget(values_[0], 2, 1);
  writtenCaption_ = label(frameAbsolute_, QStringLiteral("geschriebene Daten  (Hex)"));
  g->addWidget(writtenCaption_, 3, 0);
  values_[1] = label(frameAbsolute_, QString(), "WertReadAbsolut(1)");
  g->addWidget(values_[1], 3, 1);
  label8_ = label(frameAbsolute_, QString(), "Label8");
  g->addWidget(label8_, 4, 1);
  static const char* const starts[] = {"Start Lesen", "Start Schreiben", "Start zyklisches Lesen",
                                       "Ende zyklisches Lesen"};
  auto* startRow = new QHBoxLayout;
  // The button index is the n of DeveloperInputs::start, so the order of the captions must stay as
  // it is.
  for (int i = 0; i < 4; ++i) {
    start_[size_t(i)] = new QRadioButton(QString::fromUtf8(starts[i]), frameAbsolute_);
    start_[size_t(i)]->setObjectName(QStringLiteral("Start(%1)").arg(i));
    // Radio buttons under one parent exclude each other by default, and the checked one of such a
    // group cannot be unchecked by code. refresh has to untick these after a run.
    start_[size_t(i)]->setAutoExclusive(false);
    startRow->addWidget(start_[size_t(i)]);
    connect(start_[size_t(i)], &QRadioButton::clicked, this, [this, i] { startClicked(i); });
  }
  g->addLayout(startRow, 5, 0, 1, 2);
  frameModule_ = new QGroupBox(QStringLiteral("Modul:"), frameAbsolute_);
  auto* modules = new QHBoxLayout(frameModule_);
  static const char* const names[] = {"Kopf-CPU STM32 ", "Power-Modul", "DXR-Cleanmodul ", "DXR-Hubmodul "};
  // The order must match the node table of family5Node: button 2 reads node 4.
  for (int i = 0; i < 4; ++i) {
    module_[size_t(i)] = new QRadioButton(QString::fromUtf8(names[i]), frameModule_);
    module_[size_t(i)]->setObjectName(QStringLiteral("Modul(%1)").arg(i));
    modules->addWidget(module_[size_t(i)]);
  }
  // One module is chosen from the beginning, as the read needs a node.
  module_[0]->setChecked(true);
  g->addWidget(frameModule_, 6, 0, 1, 2);
  top->addWidget(frameAbsolute_);
  top->addStretch(1);
}

// The event still goes on to the slider. Any key release gets here, but contrast drops a value
// equal to the last one written.
bool DeveloperInputsWindow::eventFilter(QObject* o, QEvent* e) {
  // A key that moved the slider writes its value, as letting go of it does.
  if (o == slider_ && e->type() == QEvent::KeyRelease) {
    ++busy_;
    (void)inputs_->contrast(slider_->value());
    --busy_;
    refresh();
  }
  return QWidget::eventFilter(o, e);
}

// With no button checked, module 0 is used and also ticked, so the display agrees with the node
// read.
int DeveloperInputsWindow::chosenModule() const {
  for (int i = 0; i < 4; ++i)
    if (module_[size_t(i)]->isChecked()) return i;
  module_[0]->setChecked(true);
  return 0;
}

// For a cyclic read this returns only when the reading has ended. A click on Start(3) meanwhile
// enters here a second time through the pump, and start merely clears the flag.
void DeveloperInputsWindow::startClicked(int n) {
  // Disabled at once, before the first refresh. Start(3) is left out, so that a cyclic read can be
  // ended.
  for (int i = 0; i < 3; ++i) start_[size_t(i)]->setEnabled(false);
  ++busy_;
  // Taken once before the run, so typing during a cyclic read does not change its address.
  const QString address = address_->text(), data = data_->text();
  inputs_->start(n, address, data, chosenModule());
  --busy_;
  refresh();
  // A nested call still finds busy_ above 0, so only the outermost handler carries out the close
  // that was put off.
  if (busy_ == 0 && closeRequested_) close();
}

// Copies one way, from the view to the controls, and runs after every pump pass during a wait. It
// must therefore set off no write and start no wait. The address and data boxes are left alone, so
// typing in them is kept.
void DeveloperInputsWindow::refresh() {
  const DeveloperInputs::View& v = inputs_->view();
  const bool family5 = v.family5Label;
  frameAbsolute_->setVisible(v.absoluteShown);
  frameModule_->setVisible(family5);
  values_[1]->setVisible(v.writtenShown);
  writtenCaption_->setVisible(v.writtenShown);
  addressLabel_->setText(family5 ? QStringLiteral("Absolut Leseadresse/dez:                       (hex: &hxx)")
                                 : QStringLiteral("Lese-/Schreibadresse (Hex):"));
  ostasia_->setChecked(v.ostasia);
  std_->setText(v.hours);
  min_->setText(v.minutes);
  // A contrast of 0 lies below the slider's range, for instance before one has been read, and
  // leaves the slider where it is.
  if (v.contrast >= 1) {
    // Without the block, setValue would send valueChanged and change the number label. The label
    // takes contrastText instead, which can be a byte outside the slider's range.
    const QSignalBlocker block(slider_);
    slider_->setValue(v.contrast);
  }
  contrastValue_->setText(v.contrastText);
  for (int i = 0; i < 8; ++i) {
    bias_[size_t(i)]->setChecked(v.bias == i);
    resistor_[size_t(i)]->setChecked(v.resistor == i);
  }
  values_[0]->setText(v.readText);
  values_[1]->setText(v.writtenText);
  label8_->setText(v.countText);
  // Start(3) is not in this loop and stays enabled during a run.
  for (int i = 0; i < 3; ++i) start_[size_t(i)]->setEnabled(v.startEnabled);
  // These buttons trigger an action rather than hold a choice, so their ticks are removed once the
  // start has ended.
  if (v.startEnabled)
    for (int i : {0, 1, 3}) start_[size_t(i)]->setChecked(false);
}

// Activation may wait for a display read, so busy_ is raised and a close during it is put off.
void DeveloperInputsWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Keeps the activation that comes with showing the window from running activate a second time in
  // changeEvent.
  leftSinceActivation_ = false;
  ++busy_;
  inputs_->activate();
  --busy_;
  refresh();
}

// Activates again when the user comes back from another window, so that values changed elsewhere
// are picked up.
void DeveloperInputsWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() != QEvent::ActivationChange) return;
  // Only notes that the window was left; the work is done on return.
  if (!isActiveWindow()) {
    leftSinceActivation_ = true;
    return;
  }
  // During a wait a second activation would use the request fields of the running job.
  // leftSinceActivation_ stays set in that case, so a later return can still activate.
  if (!leftSinceActivation_ || busy_ > 0) return;
  leftSinceActivation_ = false;
  svc::ProgramState& ps = svc::state();
  // A return with messageHidden set is passed over, and clearing the flag uses it up. Activating
  // here would replace the fields just because a message had gone.
  if (ps.messageHidden) {
    ps.messageHidden = false;
    return;
  }
  ++busy_;
  inputs_->activate();
  --busy_;
  refresh();
}

void DeveloperInputsWindow::closeEvent(QCloseEvent* e) {
  // Every wait of the window ends; the window goes once they have returned.
  inputs_->close();
  // A handler is still on the stack and uses this object, so the window must stay. startClicked
  // calls close again when its run has returned.
  if (busy_ > 0) {
    closeRequested_ = true;
    e->ignore();
    return;
  }
  closeRequested_ = false;
  // When all windows close, this one really goes. deleteLater waits until this event has been
  // handled, where a direct delete would destroy the object inside its own method.
  if (svc::machineState().ClosingAllForms) {
    e->accept();
    deleteLater();
    return;
  }
  // The window stays for the next opening with its display choices.
  e->ignore();
  // The object and its logic live on, and the next showEvent calls activate, which sets open_
  // again.
  hide();
}

// ---- "MervoEntwicklerTest" ------------------------------------------------------------------

MervoDeveloperWindow::MervoDeveloperWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  // Here refresh runs at the end of the constructor, because this window has no showEvent of its
  // own to fill the controls.
  setObjectName(QStringLiteral("MervoEntwicklerTest"));
  setWindowTitle(QStringLiteral("Entwicklungsbegleitende Test Q12/Q17/Q26"));
  engine::CommEngine* eng = engine::programEngine();
  Q_ASSERT(eng);
  DeveloperEnvironment env = programDeveloperEnvironment();
  // The controls follow the test while it runs.
  auto pump = env.pump;
  // Runs while start or readStart is still on the stack; this is how group ticks and counters
  // appear during the test.
  env.pump = [this, pump] {
    if (pump) pump();
    refresh();
  };
  test_ = std::make_unique<MervoDeveloperTest>(*eng, std::move(env));
  build();
  refresh();
}

// Also clears the flag when the window is destroyed without a close event, so the rest of the
// program does not go on seeing a running test.
MervoDeveloperWindow::~MervoDeveloperWindow() { svc::machineState().SingleControllerTestRunning = false; }

// Handlers that may wait raise busy_ and end with finishIfClosing; those that only set flags just
// refresh.
void MervoDeveloperWindow::build() {
  auto* top = new QVBoxLayout(this);
  frameComm_ = new QGroupBox(QStringLiteral("zyklisches Lesen aller Parameter - Kommunikationsdauertest"), this);
  frameComm_->setObjectName(QStringLiteral("FrameKommTest"));
  auto* c = new QGridLayout(frameComm_);
  static const char* const groupNames[] = {"Lesen Parameter Offset 0 - 63", "Lesen Parameter Offset 64- 127",
                                           "Lesen Parameter Offset 128 -191", "Lesen Parameter Offset 192 -237"};
  // The captions count from the start of the parameter area, while groups() holds real addresses:
  // offset 0 - 63 is address 16 to 79.
  for (int i = 0; i < 4; ++i) {
    groups_[size_t(i)] = new QCheckBox(QString::fromUtf8(groupNames[i]), frameComm_);
    groups_[size_t(i)]->setObjectName(QStringLiteral("Parametergruppe(%1)").arg(i));
    // The boxes only show progress. Mouse clicks pass them by, yet they can still be drawn as
    // enabled during the test.
    groups_[size_t(i)]->setAttribute(Qt::WA_TransparentForMouseEvents);
    c->addWidget(groups_[size_t(i)], i, 0);
  }
  c->addWidget(label(frameComm_, QStringLiteral("Zykluspause in Sekunden:")), 0, 1);
  pause_ = yellowBox(frameComm_, "Zykluspause", QStringLiteral("0"));
  c->addWidget(pause_, 0, 2);
  // textEdited comes only from typing. Each edit goes through setPause, which also stops a running
  // test.
  connect(pause_, &QLineEdit::textEdited, this, [this](const QString& t) {
    test_->setPause(t);
    refresh();
  });
  c->addWidget(label(frameComm_, QStringLiteral("Anzahl fehlerfreier Lesezyklen:")), 1, 1);
  passes_ = label(frameComm_, QStringLiteral("0"), "Zyklus");
  c->addWidget(passes_, 1, 2);
  start_ = new QPushButton(QStringLiteral("Start"), frameComm_);
  start_->setObjectName(QStringLiteral("Start"));
  stop_ = new QPushButton(QStringLiteral("Stop"), frameComm_);
  stop_->setObjectName(QStringLiteral("Pause"));
  c->addWidget(start_, 2, 1);
  c->addWidget(stop_, 2, 2);
  // start returns only when the test is over, so the lines after it run then. Stop and close
  // arrive in between through the pump.
  connect(start_, &QPushButton::clicked, this, [this] {
    ++busy_;
    test_->start();
    --busy_;
    refresh();
    finishIfClosing();
  });
  // stop only sets flags and does not wait, so busy_ is not needed.
  connect(stop_, &QPushButton::clicked, this, [this] {
    test_->stop();
    refresh();
  });
  top->addWidget(frameComm_);

  frameRead_ = new QGroupBox(QStringLiteral("Daten Lesen"), this);
  frameRead_->setObjectName(QStringLiteral("FrameRead"));
  auto* r = new QGridLayout(frameRead_);
  r->addWidget(label(frameRead_, QStringLiteral("Absolut Leseadresse/dez:                       (hex: &hxx)")), 0, 0);
  // Takes decimal or "&H" entries, since valWhole reads it; readStart accepts 0 to 255.
  readAddress_ = yellowBox(frameRead_, "AbsAdr");
  r->addWidget(readAddress_, 0, 1);
  r->addWidget(label(frameRead_, QStringLiteral("Datenbyte-low/dez:")), 1, 0);
  low_ = label(frameRead_, QString(), "DatenLow");
  r->addWidget(low_, 1, 1);
  r->addWidget(label(frameRead_, QStringLiteral("/hex:")), 1, 2);
  lowHex_ = label(frameRead_, QString(), "DatenLowHex");
  r->addWidget(lowHex_, 1, 3);
  r->addWidget(label(frameRead_, QStringLiteral("Datenbyte-high/dez:")), 2, 0);
  high_ = label(frameRead_, QString(), "DatenHigh");
  r->addWidget(high_, 2, 1);
  r->addWidget(label(frameRead_, QStringLiteral("/hex:")), 2, 2);
  highHex_ = label(frameRead_, QString(), "DatenHighHex");
  r->addWidget(highHex_, 2, 3);
  r->addWidget(label(frameRead_, QStringLiteral("Anzahl Lesezyklen:")), 3, 0);
  readCount_ = label(frameRead_, QString(), "AnzReadZyklen");
  r->addWidget(readCount_, 3, 1);
  cyclic_ = new QCheckBox(QStringLiteral("zyklisches Lesen"), frameRead_);
  cyclic_->setObjectName(QStringLiteral("ZyklusOn"));
  random_ = new QCheckBox(QStringLiteral("Random Zyklus"), frameRead_);
  random_->setObjectName(QStringLiteral("RandomZyklus"));
  randomWait_ = label(frameRead_, QString(), "RandomZyklusZahl");
  second_ = label(frameRead_, QStringLiteral("s"), "LabelSekunde");
  r->addWidget(cyclic_, 4, 0);
  r->addWidget(random_, 4, 1);
  r->addWidget(randomWait_, 4, 2);
  r->addWidget(second_, 4, 3);
  // refresh follows at once because this tick also decides whether the random box is enabled.
  connect(cyclic_, &QCheckBox::clicked, this, [this](bool on) {
    test_->setCyclic(on);
    refresh();
  });
  connect(random_, &QCheckBox::clicked, this, [this](bool on) {
    test_->setRandom(on);
    refresh();
  });
  readStart_ = new QPushButton(QStringLiteral("Start"), frameRead_);
  readStart_->setObjectName(QStringLiteral("ReadStart"));
  readStop_ = new QPushButton(QStringLiteral("Stop"), frameRead_);
  readStop_->setObjectName(QStringLiteral("ReadStop"));
  r->addWidget(readStart_, 5, 0);
  r->addWidget(readStop_, 5, 1);
  // Returns after one read, or after the whole series when the cyclic box is ticked.
  connect(readStart_, &QPushButton::clicked, this, [this] {
    ++busy_;
    test_->readStart(readAddress_->text());
    --busy_;
    refresh();
    finishIfClosing();
  });
  connect(readStop_, &QPushButton::clicked, this, [this] {
    test_->readStop();
    refresh();
  });
  top->addWidget(frameRead_);

  frameWrite_ = new QGroupBox(QStringLiteral("Daten Schreiben"), this);
  frameWrite_->setObjectName(QStringLiteral("FrameWrite"));
  auto* w = new QGridLayout(frameWrite_);
  w->addWidget(label(frameWrite_, QStringLiteral("Absolut Schreibadresse:                       (hex: &hxx)")), 0, 0);
  writeAddress_ = yellowBox(frameWrite_, "AbsWriteAdr");
  w->addWidget(writeAddress_, 0, 1);
  w->addWidget(label(frameWrite_, QStringLiteral("Datenbyte-low/dez:                       (hex: &hxx)")), 1, 0);
  writeLow_ = yellowBox(frameWrite_, "WriteDatenLow");
  w->addWidget(writeLow_, 1, 1);
  w->addWidget(label(frameWrite_, QStringLiteral("Datenbyte-high/dez:                       (hex: &hxx)")), 2, 0);
  writeHigh_ = yellowBox(frameWrite_, "WriteDatenHigh");
  w->addWidget(writeHigh_, 2, 1);
  w->addWidget(label(frameWrite_, QStringLiteral("Anzahl Schreibdaten:   (max 64 ab Adresse)")), 3, 0);
  // Two is the number of bytes that can be entered here. A higher count, up to 64, sends zeros
  // after them.
  writeCount_ = yellowBox(frameWrite_, "AnzWriteDaten", QStringLiteral("2"));
  w->addWidget(writeCount_, 3, 1);
  writeStart_ = new QPushButton(QStringLiteral("Start"), frameWrite_);
  writeStart_->setObjectName(QStringLiteral("WriteStart"));
  w->addWidget(writeStart_, 4, 0);
  // An entry out of range sends nothing, and the boxes keep their text for correction.
  connect(writeStart_, &QPushButton::clicked, this, [this] {
    ++busy_;
    (void)test_->writeStart(writeAddress_->text(), writeLow_->text(), writeHigh_->text(), writeCount_->text());
    --busy_;
    refresh();
    finishIfClosing();
  });
  top->addWidget(frameWrite_);
  // The address and data boxes show the number they hold once left.
  for (QLineEdit* e : {readAddress_, writeAddress_, writeLow_, writeHigh_}) e->installEventFilter(this);

  frameParamode_ = new QGroupBox(QStringLiteral("Parametriermodus ein-/ausschalten"), this);
  frameParamode_->setObjectName(QStringLiteral("FrameParamode"));
  auto* p = new QHBoxLayout(frameParamode_);
  paramodeOn_ = new QRadioButton(QStringLiteral("Parametriermode einschalten"), frameParamode_);
  paramodeOn_->setObjectName(QStringLiteral("ParamodeOn"));
  paramodeOff_ = new QRadioButton(QStringLiteral("Parametriermode ausschalten"), frameParamode_);
  paramodeOff_->setObjectName(QStringLiteral("ParamodeOff"));
  p->addWidget(paramodeOn_);
  p->addWidget(paramodeOff_);
  // busy_ is held during the call, so a close that arrives in it is carried out afterwards by
  // finishIfClosing.
  connect(paramodeOn_, &QRadioButton::clicked, this, [this] {
    if (!paramodeOn_->isChecked()) return;
    ++busy_;
    test_->paramodeOn();
    --busy_;
    finishIfClosing();
  });
  connect(paramodeOff_, &QRadioButton::clicked, this, [this] {
    if (!paramodeOff_->isChecked()) return;
    ++busy_;
    test_->paramodeOff();
    --busy_;
    finishIfClosing();
  });
  top->addWidget(frameParamode_);
}

// Writes the value back as it will be understood: "&HFF" becomes 255, and an empty box or "abc"
// becomes 0. Only the four boxes with this filter are affected, not pause or count.
bool MervoDeveloperWindow::eventFilter(QObject* o, QEvent* e) {
  if (e->type() == QEvent::FocusOut)
    if (auto* box = qobject_cast<QLineEdit*>(o)) box->setText(QString::number(valWhole(box->text())));
  return QWidget::eventFilter(o, e);
}

// Copies the view to the controls and leaves the entry boxes alone, so a refresh during a wait
// does not disturb typing.
void MervoDeveloperWindow::refresh() {
  const MervoDeveloperTest::View& v = test_->view();
  for (int i = 0; i < 4; ++i) {
    groups_[size_t(i)]->setChecked(v.groupTicked[size_t(i)]);
    groups_[size_t(i)]->setEnabled(v.groupEnabled[size_t(i)]);
  }
  passes_->setText(v.passes);
  start_->setEnabled(v.startEnabled);
  stop_->setEnabled(v.stopEnabled);
  frameComm_->setEnabled(v.commFrameEnabled);
  for (QGroupBox* f : {frameRead_, frameWrite_, frameParamode_}) f->setEnabled(v.framesEnabled);
  readStart_->setEnabled(v.readStartEnabled);
  readStop_->setEnabled(v.readStopEnabled);
  writeStart_->setEnabled(v.writeStartEnabled);
  cyclic_->setChecked(v.cyclic);
  // Random waits have a use only between cyclic reads, so the box follows the cyclic tick.
  random_->setEnabled(v.randomEnabled);
  // The unit stands beside the random wait and is shown only when that option is on.
  second_->setVisible(v.random);
  low_->setText(v.low);
  high_->setText(v.high);
  lowHex_->setText(v.lowHex);
  highHex_->setText(v.highHex);
  readCount_->setText(v.readCount);
  randomWait_->setText(v.randomWait);
}

// Does nothing inside a nested handler, where busy_ is still above 0. The outermost one makes the
// close, and closeEvent then takes its final path.
void MervoDeveloperWindow::finishIfClosing() {
  if (busy_ == 0 && closeRequested_) close();
}

void MervoDeveloperWindow::closeEvent(QCloseEvent* e) {
  // The test and the cyclic read end after the read in flight; the window
  // goes once they have returned.
  test_->close();
  if (busy_ > 0) {
    // Accepting now would lead to deletion while a method of test_ is still on the stack. The
    // request is remembered and repeated by finishIfClosing.
    closeRequested_ = true;
    e->ignore();
    return;
  }
  // start sets this flag in each pass and endTest leaves it set, so it is cleared here.
  svc::machineState().SingleControllerTestRunning = false;
  e->accept();
  // The window is not kept for another opening, because close has ended test_ for good; the next
  // opening needs a new object.
  deleteLater();
}

// Stores one factory for each window and creates neither yet. The engine is needed when a factory
// runs, not at registration.
void registerDeveloperWindows() {
  svc::WindowRegistry& r = svc::WindowRegistry::instance();
  r.registerWindow(svc::WindowId::frmEntwickler, [] { return new DeveloperInputsWindow; });
  r.registerWindow(svc::WindowId::MervoEntwicklerTest, [] { return new MervoDeveloperWindow; });
}

}  // namespace testmode
