#pragma once
// The settings window's logic without the window: the choice of the serial
// port (list "Com1".."Com16", OK, Abbrechen) and the automatic port search.
//
// The search probes every port in turn through the communication cycle: the
// port is opened, the cycle sends one classic status poll (job 1) and, when
// nothing valid comes back, one compact probe (job 254), each ended by the
// cycle itself after one exchange or the answer watchdog (500 ms). The first
// port that answers is selected and stored as "COM-Anschluß".
#include <QColor>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace engine {
class CommEngine;
}

namespace svc {

class MSComm;

// Colours of the status line.
QColor statusIdleColour();     // light grey
QColor statusSearchColour();   // yellow
QColor statusFoundColour();    // light green
QColor statusFailedColour();   // salmon

class PortSearch {
 public:
  // Bounded wait for the cycle to end a probe: returns when `done` holds or
  // the wait gave up. The program waits in the event loop (svc::waitUntil);
  // tests step the cycle on a virtual clock.
  using Wait = std::function<void(const std::function<bool()>& done)>;
  using Status = std::function<void(const QString& text, const QColor& colour)>;

  PortSearch(MSComm& comm, engine::CommEngine& engine);

  void setWait(Wait wait) { wait_ = std::move(wait); }
  // Shows the status line; called for each port and for the outcome.
  void setStatus(Status status) { status_ = std::move(status); }
  // Going offline when the port is still open before the search.
  void setGoOffline(std::function<void()> goOffline) { goOffline_ = std::move(goOffline); }
  // Group 3 texts (default: the language table).
  void setText(std::function<QString(int)> text) { text_ = std::move(text); }

  // Runs the search; returns the port that answered (1..16) or 0. On success
  // the port number stays set (port closed) and "COM-Anschluß" is stored; on
  // failure the old port number is back.
  int run();
  // At least one port stayed refused when opened (held open elsewhere).
  bool portOpenFailed() const { return portOpenFailed_; }
  QString text(int number) const;

  // The longest the search waits for one probe; the cycle's watchdog ends a
  // probe on a silent port long before.
  static constexpr std::chrono::milliseconds kProbeGuard{3000};

 private:
  bool probe(int port, bool compact);

  MSComm& comm_;
  engine::CommEngine& engine_;
  Wait wait_;
  Status status_;
  std::function<void()> goOffline_;
  std::function<QString(int)> text_;
  bool portOpenFailed_ = false;
};

// The window's state: the port list, the status line and the buttons.
class PortSettings {
 public:
  PortSettings(MSComm& comm, PortSearch& search);

  // Activation: list refilled, current port selected, search cancelled.
  void load();
  // Click of the list.
  void choose(int index);
  // Click of "autosearch": the next OK runs the search.
  void requestSearch();
  // Click of OK; true when the window is to close.
  bool ok();

  static QStringList portNames();
  int selectedIndex() const { return selected_; }
  bool searchRequested() const { return searchRequested_; }
  bool autosearchEnabled() const { return autosearchEnabled_; }
  QString statusText() const { return statusText_; }
  QColor statusColour() const { return statusColour_; }

  // Called after every change of the state above (the window mirrors it).
  void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }

 private:
  void status(const QString& text, const QColor& colour);
  void changed() {
    if (changed_) changed_();
  }

  MSComm& comm_;
  PortSearch& search_;
  int selected_ = 0;
  bool searchRequested_ = false;
  bool autosearchEnabled_ = true;
  QString statusText_;
  QColor statusColour_;
  std::function<void()> changed_;
};

}  // namespace svc
