/*
 * Passes the requests of the menu handlers on to two places: frames and tile 2 go to the main
 * window through w_, while windows, their minimised state and procedures go to the single
 * WindowRegistry. Messages go through showNotice, the fixed ones with text from the language
 * table. The host does not own the main window, which must outlive it.
 */
#pragma once
// The main window's side of the menu handlers: messages, frames, tile 2 and
// the window registry.
#include <QFrame>
#include <QLabel>
#include <QPointer>

#include "app/dispatch.h"
#include "core/frm_meldung.h"
#include "app/frm_service.h"
#include "base/language_apply.h"
#include "core/window_registry.h"

namespace svc {

class MainWindowDispatchHost final : public DispatchHost {
 public:
  explicit MainWindowDispatchHost(FrmService& w) : w_(w) {}
  void notOnlineMessage() override { showNotice(1, 0, languageTable().text(1, 1)); }
  void wrongMachineMessage() override { showNotice(0, 0, languageTable().text(1, 40)); }
  void notice(const QString& text, bool okButton, int colour) override { showNotice(okButton ? 1 : 0, colour, text); }
  void hideFrames() override {
    w_.Frame_on_offline()->hide();
    w_.FrameToolbox()->hide();
  }
  void showFrames() override {
    w_.Frame_on_offline()->show();
    w_.FrameToolbox()->show();
  }
  void setTestTileEnabled(bool enabled) override { w_.Imagetool(2)->setEnabled(enabled); }
  void openWindow(WindowId id, bool modal, const QString& caption) override {
    WindowRegistry& r = WindowRegistry::instance();
    // An empty caption leaves the title the window already has.
    if (!caption.isEmpty()) r.window(id)->setWindowTitle(caption);
    r.show(id, modal);
  }
  void openWindowRestoringFrames(WindowId id) override {
    // A QPointer, since the callback given to the registry may outlast the main window; it then
    // reads null and returns without touching the frames.
    QPointer<FrmService> w(&w_);
    WindowRegistry::instance().show(id, false, [w] {
      if (!w) return;
      w->Frame_on_offline()->show();
      w->FrameToolbox()->show();
    });
  }
  bool isMinimised(WindowId id) override { return WindowRegistry::instance().isMinimised(id); }
  void callProcedure(ProcedureId id) override { WindowRegistry::instance().call(id); }

 private:
  FrmService& w_;
};

}  // namespace svc
