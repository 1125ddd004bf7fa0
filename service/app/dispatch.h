#pragma once
// The menu handlers of the main window: the eight main functions (menus and
// tool tiles) dispatched by controller family, the special functions and the
// tools. Each handler runs its guards (the test-mode cancel, the busy lock,
// the online check and the machine-type checks) and opens the family's
// window through the window registry.
#include <QString>

#include <array>
#include <chrono>
#include <span>

#include "engine/comm_engine.h"
#include "engine/machine_state.h"
#include "base/menu_flags.h"
#include "base/procedure_ids.h"
#include "engine/family.h"
#include "base/window_ids.h"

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

// ---- the main functions by family, as data ---------------------------------
// A menu item or tile runs its row's guards in order and, when all pass,
// opens the first of the row's windows whose condition holds (chosen before
// the guards run; a row without one runs its guards and opens nothing). A
// function and family without a row does nothing.

enum class Guard : uint8_t {
  None,                // (no guard: fills the row)
  ClearTestRequest,    // a pending test-mode request is dropped
  NotBusy,             // nothing while a service function holds the line
  Online,              // offline: the not-online message
  OnlineQuiet,         // offline: nothing
  TestMode,            // the machine is brought into test mode; nothing when it is not
  EditorNotMinimised,  // nothing while the module parameter editor lies minimised
  // The machine-type checks show the wrong-machine message when they fail.
  TypeKnown,           // any identified type
  TypeClassic,         // the classic head CPU's types
  TypeHybridModule,    // the hybrid module's type
  TypeStm32Head,       // the STM32 head CPU's types
  TypeUpToHybridModule,  // any identified type up to the hybrid module's
  TypeBelowHybridModule, // any identified type below the hybrid module's
  TypeBelow250,        // any identified type below 250
};

// When a row's window is the one to open.
enum class When : uint8_t {
  Never,           // (no window: fills the row)
  Always,
  Online,
  LineTX,          // STM32 head machine of the TX line
  LineQ336T,
  LineQ31TU,
  LineQ355T,
  MervoListed,     // the Mervo types whose editor opens at once
  MervoSelected,   // the Q318N, whose module is chosen first
};

struct DispatchWindow {
  When when = When::Never;
  WindowId window{};
  Guard guard = Guard::None;  // a further guard of this window only
};

// How the window opens.
enum class Opening : uint8_t {
  Modeless,
  Modal,
  InPlaceOfPanels,  // the main window's frames hide until it closes
};

struct DispatchRow {
  MainFunction function;
  engine::Family family;
  std::array<Guard, 6> guards;
  std::array<DispatchWindow, 4> windows;
  Opening opening = Opening::Modeless;
  bool holdsTestTile = false;  // the test tile stays disabled while the row runs
};

std::span<const DispatchRow> dispatchTable();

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
  // Opens a window; a modal one returns when it was closed. `caption`, when
  // not empty, becomes the window's caption first.
  virtual void openWindow(WindowId id, bool modal, const QString& caption = {}) = 0;
  // Opens a window that shows the main window's frames again when it closes.
  virtual void openWindowRestoringFrames(WindowId id) = 0;
  virtual bool isMinimised(WindowId id) = 0;
  // A procedure of another window or module (nothing when there is none yet).
  virtual void callProcedure(ProcedureId id) = 0;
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
  // Whether the guard lets the row go on (running its messages and waits).
  bool passes(Guard guard);
  bool holds(When when) const;
  void open(WindowId id, bool modal = false) { host_.openWindow(id, modal); }
  void hexConverter(bool MenuFlags::*target, const char* caption);

  engine::MachineState& s_;
  engine::RequestInterface& req_;
  DispatchHost& host_;
  std::chrono::milliseconds testModeTimeout_{std::chrono::seconds(30)};
};

// The machine types of the STM32 head CPU.
bool isStm32HeadType(int type);

}  // namespace svc
