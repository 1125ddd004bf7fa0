#include "frm_service.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>

#include "engine/converter_libraries.h"
#include "frm_meldung.h"
#include "program_state.h"
#include "startup.h"

namespace svc {

namespace {
// Byte-sized counts of the port methods: more than a byte can say reads as 0.
int byteCount(int n) { return (n < 0 || n > 255) ? 0 : n; }
}  // namespace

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
}

FrmService::~FrmService() {
  if (mainWindow() == this) setMainWindow(nullptr);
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

bool FrmService::getComOpen() { return comm_.portOpen(); }

void FrmService::setComOpen(bool open) { comm_.setPortOpen(open); }

QByteArray FrmService::getComInput() { return comm_.input(); }

void FrmService::setComOutput(int last, const QByteArray& bytes) {
  if (last < 0) return;
  comm_.output(bytes.left(last + 1));
}

int FrmService::getComInBufferCount() { return byteCount(comm_.inBufferCount()); }

void FrmService::setComInBufferCount(int value) { comm_.setInBufferCount(value); }

int FrmService::getComOutBufferCount() { return byteCount(comm_.outBufferCount()); }

void FrmService::setComOutBufferCount(int value) { comm_.setOutBufferCount(value); }

}  // namespace svc
