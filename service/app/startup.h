#pragma once
// Init.StartUp, the start sequence run by the Load of the main window: names
// the settings store, reads and repairs the settings, builds the install
// paths, checks the folder tree, sizes the main window, sets up MSComm1, loads
// the language and starts the timers. Nothing connects to a machine.
#include <QString>

#include <functional>

namespace svc {

class FrmService;

inline constexpr const char* kSoftwareVersion = "V8.31";
inline constexpr const char* kApplicationTitle = "Korvane";

void startUp(FrmService& window, const std::function<void()>& fillMachineNameTables = {});

// Setting values as start-up reads them: a port outside 1..16 or a text that
// is not a whole number gives port 1; a language outside 0..17 or not a whole
// number gives 0 (German). Empty values give the same defaults.
int comPortFromSetting(const QString& text);
int languageIndexFromSetting(const QString& text);

// Start-up's handling of "SV-PW": an empty value receives the configured
// initial password's protected form; a value an older installation stored in
// plain text is replaced by its protected form.
void repairSupervisorPassword();

}  // namespace svc
