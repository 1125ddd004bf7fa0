#pragma once
// The one place through which the main window opens the windows of the
// service functions, by their ids (WindowId::frmModulKonfig, ...). A
// subsystem registers a factory for each of its windows; an id without one
// opens a named placeholder window, so the menus and tiles dispatch the same
// way before and after the window exists.
//
// Windows are made once and then only hidden and shown; showing a window that
// is already open brings it forward. Procedures of other windows and modules
// that the menus and windows call (ProcedureId::CopyRfidKey, ...) are
// registered the same way, by their ids; an id without one does nothing, and
// a test of the program's start-up holds that none is left without one.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

#include "base/procedure_ids.h"
#include "base/window_ids.h"

namespace svc {

class WindowRegistry {
 public:
  using Factory = std::function<QWidget*()>;
  using Procedure = std::function<void()>;

  static WindowRegistry& instance();

  // A window made by `factory` at its first show (a top-level widget; the
  // registry keeps it and never deletes it while it lives).
  void registerWindow(WindowId id, Factory factory);
  // The procedure of `id`; an empty one takes it back.
  void registerProcedure(ProcedureId id, Procedure procedure);

  // The window of `id`, made (hidden) when it does not exist yet.
  QWidget* window(WindowId id);
  // The window of `id` if it was made; nullptr otherwise.
  QWidget* existing(WindowId id) const;
  bool isMinimised(WindowId id) const;
  bool isPlaceholder(WindowId id) const;

  // Shows the window: modeless returns at once, modal returns when the window
  // was closed (the user's time, no time-out). An open window is brought
  // forward. `onHidden` runs once when the window goes out of sight.
  QWidget* show(WindowId id, bool modal, std::function<void()> onHidden = {});

  // The windows that have a factory, in the order of the id list.
  std::vector<WindowId> registeredWindows() const;

  // Runs the procedure of `id`; false when none is registered.
  bool call(ProcedureId id);
  bool hasProcedure(ProcedureId id) const;

  // Names of the windows shown and procedures called so far, in order (the
  // tests read it).
  const QStringList& log() const { return log_; }
  void clearLog() { log_.clear(); }

  // Every window made so far is deleted, factories and procedures stay.
  void closeAndForgetWindows();
  // Back to the empty registry (tests).
  void reset();

 private:
  std::map<WindowId, Factory> factories_;
  std::map<ProcedureId, Procedure> procedures_;
  std::map<WindowId, QPointer<QWidget>> windows_;
  std::map<WindowId, bool> placeholder_;
  QStringList log_;
};

// Centres a window on the main window (on the screen while there is none) and
// keeps it on the screen. The registry places every window this way when it
// opens; without a window manager nothing else would.
void placeOverMainWindow(QWidget* w);
// Moves a window that reaches past the screen's edge back onto it.
void keepOnScreen(QWidget* w);

}  // namespace svc
