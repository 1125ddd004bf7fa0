#pragma once
// uniSub.LayoutByFamily: lays the main window out for the current
// ControllerFamily (families 0, 4 and 5 by the full layout, the others by
// their set-up that swaps menus, computer picture and tiles). Callers: the
// main window's activation and resize, the language switch, going online and
// offline, the cycle after a lost connection, the connect state machine, the
// offline test mode and the family selector.
//
// The main window installs the procedure when it is made; before that (and
// in tests without a main window) the call does nothing.
#include <functional>

namespace svc {

void LayoutByFamily();

// Installed by the main window; an empty function removes it.
void setLayoutByFamilyProcedure(std::function<void()> procedure);

}  // namespace svc
