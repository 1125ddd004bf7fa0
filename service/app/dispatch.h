#pragma once
// The menu handlers of the main window: the eight main functions (menus and
// tool tiles) dispatched by controller family, the special functions and the
// tools. Each handler runs its guards (the test-mode cancel, the busy lock,
// the online check and the machine-type checks) and opens the family's
// window through the window registry.
#include <QString>

#include <chrono>

#include "engine/comm_engine.h"
#include "engine/machine_state.h"
#include "base/menu_flags.h"

namespace svc {

enum class MainFunction {
  BusConfiguration = 0,
  ErrorArchive = 1,
  MachineTest = 2,
  Addons = 3,
  ModuleParameters = 4,
  FactoryParameters = 5,
  DisplayTexts = 6,
  Firmware = 7,
};

// What the handlers need of the main window.
class DispatchHost {
 public:
  virtual ~DispatchHost() = default;
  // (1, 1) with "ok", waited for.
  virtual void notOnlineMessage() = 0;
  // (1, 40) without buttons, waited for.
  virtual void wrongMachineMessage() = 0;
  // A notice of the tools with one "ok" button (colour unchanged) or none
  // (colour 4), waited for.
  virtual void notice(const QString& text, bool okButton, int colour) = 0;
  // Hides Frame_on_offline and FrameToolbox.
  virtual void hideFrames() = 0;
  virtual void showFrames() = 0;
  // Enables or disables tile 2 (the machine test function).
  virtual void setTestTileEnabled(bool enabled) = 0;
  // Opens a window by name; a modal one returns when it was closed.
  // `caption`, when not empty, becomes the window's caption first.
  virtual void openWindow(const QString& name, bool modal, const QString& caption = {}) = 0;
  // Opens a window that shows the main window's frames again when it closes.
  virtual void openWindowRestoringFrames(const QString& name) = 0;
  virtual bool isMinimised(const QString& name) = 0;
  // A procedure of another window or module (nothing when there is none yet).
  virtual void callProcedure(const QString& name) = 0;
};

class Dispatcher {
 public:
  Dispatcher(engine::MachineState& state, engine::RequestInterface& req, DispatchHost& host);

  // Menu item or tile of a main function for the current family.
  void run(MainFunction function);
  // Click of tile picture Imagetool(index): 0..7 as the main functions, the
  // others nothing.
  void tile(int index);
  // Special functions and tools by menu item name; false for a name that is
  // not one of them.
  bool menu(const QString& item);

  // The longest the test-mode request waits for the machine (each of its two
  // waits; also ended by a lost connection).
  void setTestModeTimeout(std::chrono::milliseconds t) { testModeTimeout_ = t; }

 private:
  bool busy() const { return req_.StatusPollOff; }
  bool online() const { return s_.Online == 1; }
  void clearTestRequest() { s_.TestModeRequested = false; }
  // O: false (after the not-online message) when offline.
  bool requireOnline();
  bool testModeRequest();
  void machineTest(const QString& tester);
  void open(const QString& name, bool modal = false) { host_.openWindow(name, modal); }
  void hexConverter(bool MenuFlags::*target, const char* caption);

  engine::MachineState& s_;
  engine::RequestInterface& req_;
  DispatchHost& host_;
  std::chrono::milliseconds testModeTimeout_{std::chrono::seconds(30)};
};

// STM32-head machine types: 100..115, 150..153, 160, 170, 171.
bool isStm32HeadType(int type);

}  // namespace svc
