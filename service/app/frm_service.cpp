#include "app/frm_service.h"

#include "app/core_windows.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <QStatusBar>

#include "engine/converter_libraries.h"
#include "engine/port_router.h"
#include "app/status_panels.h"
#include "app/window_host.h"
#include "app/dispatch.h"
#include "app/frm_einstellung.h"
#include "core/window_registry.h"
#include "app/main_window_dispatch.h"
#include "core/caption_tables.h"
#include "base/language_apply.h"
#include "app/layout_by_family.h"
#include "machines/machine_types.h"
#include "base/wait.h"
#include "core/frm_meldung.h"
#include "base/program_state.h"
#include "app/startup.h"
#include "base/wait.h"
#include "core/local_image.h"

namespace svc {

FrmService::FrmService(QWidget* parent) : FrmService(Hooks{}, parent) {}

FrmService::FrmService(Hooks hooks, QWidget* parent)
    : QMainWindow(parent),
      hooks_(std::move(hooks)),
      // Intervals and states as designed; start-up changes Timer3 and TimerZyklus.
      timer1_(2000, false),
      timer2_(500, false),
      timer3_(1, false),
      timer4_(1000, true),
      timerZyklus_(2000, true),
      slideshow_([](const QString& path) { return readLocalImage(localPath(path)); }) {
  setObjectName(QStringLiteral("frmService"));
  setWindowTitle(QStringLiteral("Korvane"));
  if (!hooks_.fillMachineNameTables)
    hooks_.fillMachineNameTables = [] { machines::fillMachineNameTables(machineState()); };
  buildMenus();
  setMainWindow(this);
  setUpEngine();
  buildControls();
  dispatchHost_ = std::make_unique<MainWindowDispatchHost>(*this);
  dispatcher_ = std::make_unique<Dispatcher>(machineState(), engine_->req(), *dispatchHost_);
  registerCaptions();
  registerCoreWindows(*this);
  timerZyklus_.setHandler([this] { slideshowStep(); });
  setLayoutByFamilyProcedure([this] {
    if (hooks_.layoutByFamily) hooks_.layoutByFamily();
    else layoutByFamily();
    // The layout resets the connection label; the cycle shows the state again.
    engine_->connectionLabelRedrawn();
    wakeCycle();
  });
}

FrmService::~FrmService() {
  setLayoutByFamilyProcedure({});
  if (engine::programEngine() == engine_.get()) engine::setProgramEngine(nullptr);
  if (mainWindow() == this) setMainWindow(nullptr);
}

QMetaObject::Connection FrmService::onCycleRan(QObject* context, std::function<void()> slot) {
  return connect(this, &FrmService::cycleRan, context, std::move(slot));
}

void FrmService::setUpEngine() {
  engine::ConverterLibraries& libs = hooks_.converters ? *hooks_.converters : engine::converterLibraries();
  router_ = std::make_unique<engine::PortRouter>(line_, libs, machineState());
  panels_ = std::make_unique<engine::StatusPanels>(statusBar());
  engine::WindowHost::Hooks h;
  h.text = [](int group, int number) { return languageTable().text(group, number); };
  h.layoutByFamily = [] { LayoutByFamily(); };
  h.connectionLabel = [this](const QString& text, uint32_t colour, int fontSize) {
    setConnectionLabel(text, colour, fontSize);
  };
  h.showFamilyCaption = [this] { showFamilyCaption(); };
  h.familySelectorEnabled = [this](bool on) {
    if (vscroll_) vscroll_->setEnabled(on);
  };
  h.serviceMenus = [this](bool update, bool supervisor) { setServiceMenus(update, supervisor); };
  h.showSerialNumberMenu = [this] {
    if (QAction* a = menuItem(QStringLiteral("mnuseriennummer"))) a->setVisible(true);
  };
  h.portNotOpenMessage = [] {
    // (1, 32) without buttons until the user closes it.
    showMessage(0, 4, languageTable().text(1, 32));
    waitUntil([] { return state().messageClosed || state().messageResult != 0; });
    hideMessage();
  };
  h.connectionLostMessage = [](bool windowWorkEnded) {
    // (1, 37) with "ok", confirmed, closed or gone after 7 seconds when the
    // program stood idle. A loss in the middle of a download leaves the machine
    // with a partial image: then the message says so. Whenever the loss ended a
    // window's work (a download, a write, a test run) the message stays until
    // the user has read it: the window it interrupted is gone.
    const Transfer broken = state().RunningTransfer;
    QString text = languageTable().text(1, 37);
    if (broken != Transfer::None) text += QStringLiteral("\n") + transferInterruptedText(broken);
    showMessage(1, 4, text);
    WaitOptions options;
    if (broken == Transfer::None && !windowWorkEnded) options.timeout = std::chrono::milliseconds(8000);
    waitUntil([] { return state().messageClosed || state().messageResult != 0; }, options);
    hideMessage();
  };
  h.allWindowsClosed = [this] {
    // A window that hid the centre (a parameter editor, a bus view) shows it
    // again only when it closes on its own; after a loss it is gone anyway.
    Frame_on_offline()->show();
    FrameToolbox()->show();
  };
  h.endProgram = [this] { fileExit(); };
  host_ = std::make_unique<engine::WindowHost>(this, panels_.get(), std::move(h));
  Clock& clock = timer3_.clock();
  engine_ = std::make_unique<engine::CommEngine>(
      *router_, libs, machineState(), [&clock] { return uint32_t(clock.now().count()); }, host_.get());
  watchdog_ = std::make_unique<engine::WindowTimerAdapter<Timer>>(timer1_);
  pacing_ = std::make_unique<engine::WindowTimerAdapter<Timer>>(timer2_);
  engine_->useWindowTimers(watchdog_.get(), pacing_.get());
  timer1_.setHandler([this] {
    engine_->answerTimeout();
    wakeCycle();
  });
  timer2_.setHandler([this] {
    engine_->pacingTick();
    wakeCycle();
  });
  timer3_.setHandler([this] { cycleTick(); });
  // Events that give the cycle something to do end Timer3's hold.
  connect(&comm_, &MSComm::inputArrived, this, &FrmService::wakeCycle);
  connect(&comm_, &MSComm::portFailed, this, &FrmService::wakeCycle);
  // A window that filled the request fields (a new job) goes back to the
  // event loop or waits in it: before the loop sleeps, the cycle is woken
  // when something it acts on has changed.
  if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance()) {
    connect(d, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      if (engine_->changedSinceLastRun()) wakeCycle();
    });
  }
  engine::setProgramEngine(engine_.get());
}

void FrmService::cycleTick() {
  // Ticks at once are counted within their millisecond.
  const int64_t ms = int64_t(timer3_.clock().now().count());
  if (!atOncePending_ || ms != atOnceMs_) atOnceRuns_ = 0;
  if (atOncePending_) ++atOnceRuns_;
  atOnceMs_ = ms;
  atOncePending_ = false;
  // The run a run asks for at once (it sent a telegram, or changed what the
  // next one acts on) comes in this tick; a cycle that keeps asking gets its
  // next run one interval later.
  constexpr int kRunsPerTick = 3;
  for (int runs = 1;; ++runs) {
    cycleWoken_ = false;
    engine_->tick();
    emit cycleRan();
    // Timer3 skips the ticks in which the cycle would find nothing to do; an
    // event during the run (answer bytes read meanwhile) keeps the next one.
    if (cycleWoken_) return;
    const uint32_t delay = engine_->nextRunDelay();
    if (delay == 0 && runs < kRunsPerTick) continue;
    timer3_.holdNextTick(int(std::max<uint32_t>(delay, 1)));
    return;
  }
}

void FrmService::wakeCycle() {
  cycleWoken_ = true;
  runCycleAtOnce();
}

void FrmService::runCycleAtOnce() {
  // The event that woke the program is followed by its run in the same
  // wake-up, not by a tick one interval later: a pacing step sends at its
  // end, an answer is taken as it arrives. Events that keep asking for runs
  // at once come back to the interval of Timer3 after a few in the same
  // millisecond.
  constexpr int kTicksAtOnce = 8;
  if (atOnceRuns_ >= kTicksAtOnce) {
    timer3_.wake();
    return;
  }
  atOncePending_ = timer3_.running();
  timer3_.tickAtOnce();
}

bool FrmService::load() {
  startUp(*this, hooks_.fillMachineNameTables);
  if (state().programEnding) {
    unload();
    return false;
  }
  return true;
}

void FrmService::fileExit() {
  state().programEnding = 1;
  unload();
}

void FrmService::unload() {
  stopConverters();
  endProcess();
}

void FrmService::closeEvent(QCloseEvent* event) {
  if (ended_) {
    event->accept();
    return;
  }
  setUpFlag_ = false;
  state().programEnding = 1;
  stopConverters();
  endProcess();
  event->accept();
}

void FrmService::stopConverters() {
  // Both are stopped whether they ever ran or not; both accept that, and a
  // library that is not installed is skipped quietly by the binding. The
  // results mean nothing at this point.
  engine::ConverterLibraries& libs = hooks_.converters ? *hooks_.converters : engine::converterLibraries();
  libs.zelkDeInit();
  libs.quendaDeInit();
  // A stopped library is no longer wanted nor active: the port methods reach
  // MSComm1 again.
  engine::MachineState& m = machineState();
  m.ZelkMode = m.ZelkActive = m.CanMode = m.CanActive = false;
}

void FrmService::endProcess() {
  ended_ = true;
  timer1_.setEnabled(false);
  timer2_.setEnabled(false);
  timer3_.setEnabled(false);
  timer4_.setEnabled(false);
  timerZyklus_.setEnabled(false);
  comm_.setPortOpen(false);
  if (hooks_.endProcess) {
    hooks_.endProcess();
    return;
  }
  // Every other window goes at once, without its own close handling.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w != this) w->hide();
  }
  hide();
  if (activeWaits() > 0) {
    // Ended from inside a wait (e.g. the close box while a message or a job
    // is waited for): the waiting caller would never see its answer and the
    // event loop would never be left. End at once; the settings are written
    // through on every change and the converter libraries are stopped.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  QCoreApplication::exit(0);
}

bool FrmService::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) onActivate();
  return QMainWindow::event(e);
}

void FrmService::onActivate() {
  ProgramState& st = state();
  if (setUpFlag_ && st.messageHidden) {
    // Only the message window went away: nothing to set up again.
    st.messageHidden = false;
    return;
  }
  setUpFlag_ = true;
  ++setUpCount_;
  LayoutByFamily();
}

void FrmService::setConnectionLabel(const QString& text, uint32_t colour, int fontSize) {
  if (!labelOnOffline_) return;
  labelOnOffline_->setText(text);
  // The text colour, 0x00BBGGRR as the cycle gives it; 0 is black.
  QPalette p = labelOnOffline_->palette();
  p.setColor(QPalette::WindowText,
             QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF)));
  labelOnOffline_->setPalette(p);
  if (fontSize > 0) {
    QFont f = labelOnOffline_->font();
    f.setPointSize(fontSize);
    labelOnOffline_->setFont(f);
  }
}

void FrmService::registerCaptions() {
  QPointer<FrmService> self(this);
  languageTable().setCaptionSetter(1, [self](int number, const QString& text) {
    return self ? self->setCaption(number, text) : true;
  });
}

void FrmService::slideshowStep() {
  const engine::MachineState& m = machineState();
  slideshow_.setFolder(state().paths.machinePicturePath);
  slideshow_.step(m.MachineType, m.OfflineTestMode || getComOpen());
  displayMaschine_->setPixmap(QPixmap::fromImage(machineDisplay(displayMaschine_->size())));
  // The settings window shows the same picture, made or not, shown or not.
  if (auto* settings = qobject_cast<FrmEinstellung*>(WindowRegistry::instance().existing(WindowId::frmEinstellung)))
    settings->showMachinePicture();
}

QImage FrmService::machineDisplay(QSize size) const {
  return composeMachineDisplay(size, palette().color(QPalette::Window), slideshow_.picture(), slideshow_.mask());
}

void FrmService::ImageFlagge_Click(int index) {
  if (index < 0 || index >= lists::kLanguageCount) return;
  ProgramState& st = state();
  st.languageIndex = uint8_t(index);
  if (st.languageIndex == st.loadedLanguageIndex) return;
  applyLanguage();
  markLoadedLanguage();
  // Windows that are open take the new texts now, the others when they are made.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != this && !w->objectName().isEmpty()) applyCaptions(w);
}

void FrmService::markLoadedLanguage() {
  const int loaded = state().loadedLanguageIndex;
  for (int i = 0; i < lists::kLanguageCount; ++i)
    frameLanguage_.at(size_t(i))->setFrameShape(i == loaded ? QFrame::Box : QFrame::NoFrame);
}

bool FrmService::setCaption(int number, const QString& text) {
  engine::MachineState& m = machineState();
  static const std::map<int, std::vector<const char*>> menus = {
      {20, {"mnuDatei"}}, {21, {"mnuFileExit"}}, {30, {"mnuEinstellung"}}, {31, {"mnuParaSeriell"}},
      {32, {"mnuBetrieb"}}, {37, {"mnuofflinemode"}}, {50, {"mnuService"}},
      {51, {"mnuBuskonfiguration", "mnuhybridkonfiguration", "mnukompaktkonfiguration", "mnuMervoKompaktkonfiguration"}},
      {52, {"mnumodparameter", "mnuhybridmodparameter", "mnukompaktmodparameter", "mnuMervoKompaktparameter"}},
      {53, {"mnuLoadDisplaytexte", "mnuHybridLoadTexte", "mnuKompaktLoadTexte", "mnuMervoKompaktLoadTexte"}},
      {54, {"mnuLoadSoftware", "mnuHybridLoadSoftware", "mnuKompaktLoadSoftware", "mnuMervoKompaktLoadSoftware"}},
      {55, {"mnuAddons", "mnuKompaktAddons", "mnuHybridAddons", "mnuMervoAnbausätze"}},
      {56, {"mnuFehlerarchiv", "mnuHybridFehlerArchiv", "mnuMervoKompaktFehlerArchiv", "mnuStm32KompaktFehlerarchiv"}},
      {57, {"mnuTestermode", "mnuMervoTestermode", "mnuHybridTestermode", "mnuStm32KompaktMaschinentestfunktion"}},
      {58, {"mnuSpezialFunktionen", "mnuMervoSpezialFunktionen", "mnuStm32KompaktSpezialFunktionen"}},
      {59, {"mnuwerkparameter", "mnuhybridwerkparameter", "mnukompaktwerkparameter", "mnumervowerkparameter"}},
      // The STM32 compact's restore item opens the restore window as mnuBSwrite
      // does, and takes its text; 60 labels the submenu that holds the two.
      {60, {"mnuBS"}}, {61, {"mnuBSread"}}, {62, {"mnuBSwrite", "mnuStm32KompaktBsZaehler"}},
      {63, {"mnuEraseEeprom"}}, {64, {"mnuServicezaehler", "mnuMervoServicezaehler"}},
      {65, {"mnuseriennummer", "mnuMervoSeriennummer", "mnuStm32KompakSeriennummer"}}, {80, {"mnuzusatz"}},
      {81, {"mnudisplayedit"}}, {82, {"mnupasswort"}}, {83, {"mnupasswortenter"}}, {84, {"mnupasswortedit"}},
      {90, {"mnuhilfe"}}, {91, {"mnuMervoBS"}}, {92, {"mnuMervoEeprom"}}};
  if (const auto it = menus.find(number); it != menus.end()) {
    for (const char* n : it->second)
      if (QAction* a = menuItem(QString::fromUtf8(n))) a->setText(text);
    return true;
  }
  if (number == 0) {
    setWindowTitle(text + QStringLiteral("    Version: ") + QString::fromLatin1(kSoftwareVersion) + m.CaptionSuffix);
    return true;
  }
  if (number == 1) {
    if (m.SimulationMode) return true;
    LinkStateText() = text;
    labelSteuerung_->setText(text);
    return true;
  }
  if (number >= 2 && number <= 7) {
    static const int family[] = {0, 1, 2, 3, 5, 6};
    FamilyCaptions().at(size_t(family[number - 2])) = text;
    return true;
  }
  if (number == 19) {
    ControllerLabelText() = text;
    return true;
  }
  if ((number >= 33 && number <= 36) || (number >= 85 && number <= 88)) return true;
  if (number >= 100 && number <= 107) {
    tools_.at(size_t(number - 100)).image->setToolTip(text);
    return true;
  }
  if (number == 108) {
    displayComputer_->setToolTip(text);
    return true;
  }
  if (number == 119) {
    labelOnOffline_->setToolTip(text);
    return true;
  }
  if (number >= 120 && number <= 128) {
    if (QLabel* p = panels_->panel(engine::StatusPanels::keys().at(number - 120))) p->setToolTip(text);
    return true;
  }
  if (number >= 130 && number <= 147) {
    imageFlagge_.at(size_t(number - 130))->setToolTip(text);
    return true;
  }
  if (number >= 200 && number <= 205) {
    relabelOpenWindows(1, number, text);
    return true;
  }
  if (number >= 300 && number <= 309) {
    tools_.at(size_t(number - 300)).label->setText(text);
    return true;
  }
  return false;
}

// ---- port methods ----------------------------------------------------------------
// Failures are swallowed here (false, nothing or 0); only the cycle, which
// talks to the router itself, turns them into a port failure.

bool FrmService::getComOpen() {
  const bool open = router_->getComOpen();
  (void)router_->takeFailure();
  return open;
}

void FrmService::setComOpen(bool open) {
  router_->setComOpen(open);
  (void)router_->takeFailure();
}

QByteArray FrmService::getComInput() {
  const std::vector<uint8_t> data = router_->getComInput();
  (void)router_->takeFailure();
  return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

void FrmService::setComOutput(int last, const QByteArray& bytes) {
  if (last < 0 || bytes.isEmpty()) return;
  if (last >= bytes.size()) last = int(bytes.size()) - 1;
  router_->setComOutput(last, reinterpret_cast<const uint8_t*>(bytes.constData()));
  (void)router_->takeFailure();
}

int FrmService::getComInBufferCount() {
  const int n = router_->getComInBufferCount();
  (void)router_->takeFailure();
  return n;
}

void FrmService::setComInBufferCount(int value) {
  router_->setComInBufferCount(value);
  (void)router_->takeFailure();
}

int FrmService::getComOutBufferCount() {
  const int n = router_->getComOutBufferCount();
  (void)router_->takeFailure();
  return n;
}

void FrmService::setComOutBufferCount(int value) {
  router_->setComOutBufferCount(value);
  (void)router_->takeFailure();
}

}  // namespace svc
