/*
 * Gives the window registry one factory for each tool window. A factory keeps a reference to the
 * main window and builds the widget when it is called; ownedBy() then ties the widget's life to
 * that of the main window.
 */
#include "app/core_windows.h"

#include <QPointer>

#include "core/druckform.h"
#include "app/frm_einstellung.h"
#include "app/frm_passworteingabe.h"
#include "diagnosis/frm_safety.h"
#include "app/frm_service.h"
#include "core/help.h"
#include "core/window_registry.h"

namespace svc {

namespace {
// The windows work on the main window's port and engine: they go with it.
QWidget* ownedBy(FrmService& main, QWidget* window) {
  // The QPointer turns null when the window has been deleted earlier, so the delete then does
  // nothing.
  QObject::connect(&main, &QObject::destroyed, [w = QPointer<QWidget>(window)] { delete w.data(); });
  return window;
}
}  // namespace

void registerCoreWindows(FrmService& main) {
  WindowRegistry& reg = WindowRegistry::instance();
  reg.registerWindow(WindowId::frmEinstellung, [&main] { return ownedBy(main, new FrmEinstellung(main)); });
  reg.registerWindow(WindowId::frmPassworteingabe,
                     [&main] { return ownedBy(main, new FrmPassworteingabe(main)); });
  reg.registerWindow(WindowId::frmSafety, [&main] { return ownedBy(main, new FrmSafety(main)); });
  reg.registerWindow(WindowId::Druckform, [&main] { return ownedBy(main, new Druckform); });
  installHelp();
}

}  // namespace svc
