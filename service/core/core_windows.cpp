/*
 * Ties three window names to factories, each building its window with the main window passed in.
 * The lambdas capture main by reference, so it must outlive every call of them.
 */
#include "core_windows.h"

#include "frm_einstellung.h"
#include "frm_passworteingabe.h"
#include "frm_safety.h"
#include "frm_service.h"
#include "window_registry.h"

namespace svc {

void registerCoreWindows(FrmService& main) {
  WindowRegistry& reg = WindowRegistry::instance();
  reg.registerWindow(QStringLiteral("frmEinstellung"), [&main] { return new FrmEinstellung(main); });
  reg.registerWindow(QStringLiteral("frmPassworteingabe"), [&main] { return new FrmPassworteingabe(main); });
  reg.registerWindow(QStringLiteral("frmSafety"), [&main] { return new FrmSafety(main); });
}

}  // namespace svc
