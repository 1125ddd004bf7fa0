#pragma once
// Registers the main window's own tool windows with the window registry:
// frmEinstellung (port), frmPassworteingabe (supervisor), frmSafety.
namespace svc {
class FrmService;
void registerCoreWindows(FrmService& main);
}  // namespace svc
