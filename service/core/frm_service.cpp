#include "frm_service.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>

#include <cstdio>
#include <cstdlib>
#include <QStatusBar>

#include "engine/converter_libraries.h"
#include "engine/port_router.h"
#include "engine/status_panels.h"
#include "engine/window_host.h"
#include "language_apply.h"
#include "layout_by_family.h"
#include "wait.h"
#include "frm_meldung.h"
#include "program_state.h"
#include "startup.h"
#include "wait.h"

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
      timerZyklus_(2000, true) {
  setObjectName(QStringLiteral("frmService"));
  setWindowTitle(QStringLiteral("Korvane"));
  mnuDatei_ = menuBar()->addMenu(QStringLiteral("&Datei"));
  mnuDatei_->setObjectName(QStringLiteral("mnuDatei"));
  mnuFileExit_ = mnuDatei_->addAction(QStringLiteral("&Beenden"));
  mnuFileExit_->setObjectName(QStringLiteral("mnuFileExit"));
  connect(mnuFileExit_, &QAction::triggered, this, &FrmService::fileExit);
  setMainWindow(this);
  setUpEngine();
  setLayoutByFamilyProcedure([this] {
    if (hooks_.layoutByFamily) hooks_.layoutByFamily();
  });
}

FrmService::~FrmService() {
  setLayoutByFamilyProcedure({});
  if (engine::programEngine() == engine_.get()) engine::setProgramEngine(nullptr);
  if (mainWindow() == this) setMainWindow(nullptr);
}

void FrmService::setUpEngine() {
  engine::ConverterLibraries& libs = hooks_.converters ? *hooks_.converters : engine::converterLibraries();
  router_ = std::make_unique<engine::PortRouter>(line_, libs, machineState());
  panels_ = std::make_unique<engine::StatusPanels>(statusBar());
  engine::WindowHost::Hooks h;
  h.text = [](int group, int number) { return languageTable().text(group, number); };
  h.layoutByFamily = [this] {
    if (hooks_.layoutByFamily) hooks_.layoutByFamily();
  };
  h.portNotOpenMessage = [] {
    // (1, 32) without buttons until the user closes it.
    showMessage(0, 4, languageTable().text(1, 32));
    waitUntil([] { return state().messageClosed || state().messageResult != 0; });
    hideMessage();
  };
  h.connectionLostMessage = [] {
    // (1, 37) with "ok", confirmed, closed or gone after 7 seconds.
    showMessage(1, 4, languageTable().text(1, 37));
    WaitOptions options;
    options.timeout = std::chrono::milliseconds(8000);
    waitUntil([] { return state().messageClosed || state().messageResult != 0; }, options);
    hideMessage();
  };
  h.endProgram = [this] { fileExit(); };
  host_ = std::make_unique<engine::WindowHost>(this, panels_.get(), std::move(h));
  Clock& clock = timer3_.clock();
  engine_ = std::make_unique<engine::CommEngine>(
      *router_, libs, machineState(), [&clock] { return uint32_t(clock.now().count()); }, host_.get());
  watchdog_ = std::make_unique<engine::WindowTimerAdapter<Timer>>(timer1_);
  pacing_ = std::make_unique<engine::WindowTimerAdapter<Timer>>(timer2_);
  engine_->useWindowTimers(watchdog_.get(), pacing_.get());
  timer1_.setHandler([this] { engine_->answerTimeout(); });
  timer2_.setHandler([this] { engine_->pacingTick(); });
  timer3_.setHandler([this] { engine_->tick(); });
  engine::setProgramEngine(engine_.get());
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
  if (hooks_.layoutByFamily) hooks_.layoutByFamily();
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
