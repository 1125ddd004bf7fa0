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
#include <QString>

#include <array>
#include <functional>

namespace svc {

void LayoutByFamily();

// Installed by the main window; an empty function removes it.
void setLayoutByFamilyProcedure(std::function<void()> procedure);

// Caption of each controller family for label Steuerung (family 4 has none),
// filled from the language file; the connect may replace the current
// family's entry (a Mervo controller in boot-loader mode).
std::array<QString, 7>& FamilyCaptions();
// Text of label LabelSteuerung outside the online simulation mode.
QString& LinkStateText();
// Text the communication cycle puts into label Steuerung.
QString& ControllerLabelText();

}  // namespace svc
