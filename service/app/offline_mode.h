#pragma once
// OfflineModeChange: the simulated machines of the offline test mode. With
// the mode on, the program counts as online without a port and the
// program-wide state holds a machine of the current family; clicks on the
// status bar step through the machine types (click) and the STM32 lines
// (double click). Plain state changes only; the main window does the showing.
#include <QString>

#include "engine/machine_state.h"

namespace svc::offline {

// The simulated machine the switch-on sets for the current family.
void simulateMachine(engine::MachineState& s);

// PanelClick of sbrStatus: the next simulated machine type of the family.
// Nothing outside the offline test mode.
void nextSimulatedMachine(engine::MachineState& s);

// PanelDblClick of sbrStatus: the next STM32 line (family 5). Nothing outside
// the offline test mode.
void nextSimulatedLine(engine::MachineState& s);

// OfflineModeChange.SimulateBusConfiguration: the bus table of the current
// classic machine type (0..3); other types change nothing.
void SimulateBusConfiguration(engine::MachineState& s);

// Click of the family label in the offline test mode: switches the simulated
// ZELK transport (family 5), the CANopen transport (families 3 and 6) and
// the Mervo variant L (family 3, type 32). The window shows the result.
struct TransportSwitch {
  bool serialNumberMenuVisible = false;
  QString icon;  // Windows-form path below the install root
};
TransportSwitch familyLabelClick(engine::MachineState& s);

// Window icons of the transports.
inline constexpr const char* kIconSerial = "C:\\Tarvix\\QV_TX_Service\\Grafik\\Icon.ICO";
inline constexpr const char* kIconZelk = "C:\\Tarvix\\QV_TX_Service\\Grafik\\ni_user.ico";
inline constexpr const char* kIconCan = "C:\\Tarvix\\QV_TX_Service\\Grafik\\diamond.ICO";

// The online simulation mode's text of label LabelSteuerung.
inline constexpr const char* kSimulationLabelText = "    online    Simulation Mode";

}  // namespace svc::offline
