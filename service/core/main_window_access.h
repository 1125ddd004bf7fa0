#pragma once
// What the function windows use of the main window: its port, its engine, a
// menu item, the two frames they hide while they are open, and the two menu
// actions some of them trigger. The main window implements it, so a function
// window reaches the main window without seeing it.
#include <QMetaObject>
#include <QString>

#include <functional>

class QAction;
class QFrame;
class QObject;

namespace engine {
class CommEngine;
}

namespace svc {

class MainWindowAccess {
 public:
  // The port methods of the main window.
  virtual bool getComOpen() = 0;
  virtual void setComOpen(bool open) = 0;
  virtual void setComInBufferCount(int value) = 0;
  virtual void setComOutBufferCount(int value) = 0;
  virtual engine::CommEngine& commEngine() = 0;
  // A menu item by its name ("mnuService"); null when there is none.
  virtual QAction* menuItem(const QString& name) const = 0;
  virtual QFrame* Frame_on_offline() const = 0;
  virtual QFrame* FrameToolbox() const = 0;
  // Click of "&Beenden" and of the offline test mode's menu item.
  virtual void fileExit() = 0;
  virtual void mnuofflinemode_Click() = 0;
  // Calls `slot` after every run of the communication cycle, until `context`
  // is destroyed.
  virtual QMetaObject::Connection onCycleRan(QObject* context, std::function<void()> slot) = 0;

 protected:
  ~MainWindowAccess() = default;
};

// The program's main window (svc::mainWindow()) as seen by the function
// windows; null while there is none.
MainWindowAccess* mainWindowAccess();

}  // namespace svc
