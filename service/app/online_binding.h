#pragma once
// The main window's side of going online: the program's OnlineControl made
// over the window's port methods, Timer4 driving the seconds counters, Timer3
// switched on by the connect button, the connect's passes through the bounded
// event wait, and the defaults of the hooks the window leaves empty (language
// texts, layout per family).
#include <memory>
#include <vector>

#include "base/procedure_ids.h"
#include "online/family_connect.h"
#include "online/online_control.h"
#include "online/service_procedures.h"

namespace engine {
class ConverterLibraries;
}

namespace svc {

class FrmService;

class OnlineBinding {
 public:
  OnlineBinding(FrmService& window, engine::ConverterLibraries& libraries);
  ~OnlineBinding();
  OnlineBinding(const OnlineBinding&) = delete;
  OnlineBinding& operator=(const OnlineBinding&) = delete;

  online::OnlineControl& control() { return *control_; }
  online::FamilyConnect& familyConnect() { return *family_; }
  online::ServiceProcedures& serviceProcedures() { return *procedures_; }

 private:
  class WindowPort;
  std::unique_ptr<WindowPort> port_;
  online::HookedOnlineWindow window_;
  std::unique_ptr<online::OnlineControl> control_;
  std::unique_ptr<online::FamilyConnect> family_;
  class Dialogs;
  std::unique_ptr<Dialogs> dialogs_;
  std::unique_ptr<online::ServiceProcedures> procedures_;
  // The procedures this binding registered; it takes them back when it goes.
  std::vector<ProcedureId> registered_;
};

// Makes the binding and installs it as the program's OnlineControl.
std::unique_ptr<OnlineBinding> bindOnline(FrmService& window, engine::ConverterLibraries& libraries);

}  // namespace svc
