#include "app/port_search.h"

#include "engine/comm_engine.h"
#include "engine/requests.h"
#include "lists/language_table.h"
#include "base/language_apply.h"
#include "core/mscomm.h"
#include "base/settings_store.h"
#include "base/wait.h"

namespace svc {

QColor statusIdleColour() { return QColor(192, 192, 192); }
QColor statusSearchColour() { return QColor(255, 255, 0); }
QColor statusFoundColour() { return QColor(128, 255, 128); }
QColor statusFailedColour() { return QColor(255, 144, 128); }

namespace {
// A count or port number as the status line shows it: a blank, then the digits.
QString blankNumber(int n) { return QStringLiteral(" ") + QString::number(n); }
}  // namespace

PortSearch::PortSearch(MSComm& comm, engine::CommEngine& engine) : comm_(comm), engine_(engine) {
  wait_ = [](const std::function<bool()>& done) {
    WaitOptions options;
    options.timeout = kProbeGuard;
    waitUntil(done, options);
  };
}

QString PortSearch::text(int number) const {
  return text_ ? text_(number) : languageTable().text(3, number);
}

bool PortSearch::probe(int port, bool compact) {
  engine::RequestInterface& r = engine_.req();
  if (!comm_.setCommPort(port)) return false;
  bool open = comm_.setPortOpen(true);
  if (!open && comm_.lastOpenFailure() == MSComm::OpenFailure::InUse) {
    // Held open elsewhere: close it on our side and try once more.
    comm_.setPortOpen(false);
    open = comm_.setPortOpen(true);
    if (!open) portOpenFailed_ = true;
  }
  bool answered = false;
  if (open) {
    r.CommError = 0;
    engine_.state().CompactProtocol = compact;
    // The probe telegram: the end-of-download request on the compact path,
    // the status poll on the classic one.
    engine::startJob(r, compact ? engine::Job::EndOfDownload : engine::Job::StatusPoll);
    r.ProbeResult = false;
    engine_.setWatchdogEnabled(false);
    engine_.setWatchdogInterval(500);
    comm_.setInBufferCount(0);
    comm_.setOutBufferCount(0);
    r.ProbeMode = true;
    wait_([&r] { return !r.ProbeMode; });
    if (r.ProbeMode) {
      // The cycle did not end the probe (it stopped running): end it here so
      // that nothing is left in flight on a port about to be closed.
      r.ProbeMode = false;
      engine::clearJob(r);
      r.TelegramSent = false;
      r.AwaitingAnswer = false;
      engine_.setWatchdogEnabled(false);
    }
    answered = r.ProbeResult;
  }
  if (comm_.portOpen()) comm_.setPortOpen(false);
  return answered;
}

int PortSearch::run() {
  engine::RequestInterface& r = engine_.req();
  r.CommFailed = 0;
  const int old = comm_.commPort();
  portOpenFailed_ = false;

  const bool oldCompact = engine_.state().CompactProtocol;
  // A connection in progress ends the proper way before its port is taken.
  if (comm_.portOpen() && goOffline_) goOffline_();
  comm_.setPortOpen(true);
  comm_.setPortOpen(false);
  if (comm_.portOpen() && goOffline_) goOffline_();
  r.AnswerReceived = 0;
  r.AwaitingAnswer = false;

  int found = 0;
  for (int port = 1; port <= 16 && found == 0; ++port) {
    if (status_) status_(QStringLiteral("COM ") + blankNumber(port), statusSearchColour());
    if (probe(port, false) || probe(port, true)) found = port;
  }

  if (found != 0) {
    writeSetting(keyComPort(), QString::number(found));
    if (status_)
      status_(text(4) + blankNumber(found) + QStringLiteral(" ") + text(5), statusFoundColour());
    return found;
  }
  if (comm_.portOpen()) comm_.setPortOpen(false);
  comm_.setCommPort(old);
  // The probes leave the protocol flag of the last one; nothing answered, so
  // the connection goes on as it was set before.
  engine_.state().CompactProtocol = oldCompact;
  if (status_) status_(text(portOpenFailed_ ? 6 : 3), statusFailedColour());
  return 0;
}

PortSettings::PortSettings(MSComm& comm, PortSearch& search) : comm_(comm), search_(search) {
  search_.setStatus([this](const QString& text, const QColor& colour) { status(text, colour); });
}

QStringList PortSettings::portNames() {
  QStringList names;
  for (int i = 1; i <= 16; ++i) names << QStringLiteral("Com%1").arg(i);
  return names;
}

void PortSettings::status(const QString& text, const QColor& colour) {
  statusText_ = text;
  statusColour_ = colour;
  changed();
}

void PortSettings::load() {
  autosearchEnabled_ = true;
  searchRequested_ = false;
  selected_ = qBound(0, comm_.commPort() - 1, 15);
  status({}, statusIdleColour());
}

void PortSettings::choose(int index) {
  selected_ = qBound(0, index, 15);
  searchRequested_ = false;
  autosearchEnabled_ = true;
  status({}, statusIdleColour());
}

void PortSettings::requestSearch() {
  searchRequested_ = true;
  autosearchEnabled_ = false;
  status(search_.text(2), statusIdleColour());
}

bool PortSettings::ok() {
  if (searchRequested_) {
    searchRequested_ = false;
    const int found = search_.run();
    selected_ = (found != 0 ? found : comm_.commPort()) - 1;
    changed();
    return false;
  }
  const int old = comm_.commPort();
  const int chosen = selected_ + 1;
  if (chosen != old) {
    const bool wasOpen = comm_.portOpen();
    bool ok = true;
    if (wasOpen) ok = comm_.setPortOpen(false);
    ok = ok && comm_.setCommPort(chosen);
    if (ok && wasOpen) ok = comm_.setPortOpen(true);
    if (!ok) {
      comm_.setCommPort(old);
      if (wasOpen && !comm_.portOpen()) comm_.setPortOpen(true);
      status(search_.text(1), statusIdleColour());
      return false;
    }
  }
  writeSetting(keyComPort(), QString::number(comm_.commPort()));
  return true;
}

}  // namespace svc
