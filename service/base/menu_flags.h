#pragma once
// The menu flags live apart from the dispatch so that the windows the menus
// open (the converters) read them without seeing the main window.

namespace svc {

// Program-wide flags the menus set before they open a window that reads them.
struct MenuFlags {
  bool HexTargetHeadCpu = false;
  bool HexTargetHybridHeadModule = false;
  bool HexTargetServiceModule = false;
  bool HexTargetCleanModule = false;
  bool HexTargetDriveModule = false;
  bool HexTargetModuleA2 = false;
  bool ConvertHybridFirmware = false;
  bool ConvertHybridTexts = false;
  bool ConvertCompactFirmware = false;
  bool ConvertCompactTexts = false;
  bool PasswordChangeMode = false;
};
inline MenuFlags& menuFlags() {
  static MenuFlags flags;
  return flags;
}

}  // namespace svc
