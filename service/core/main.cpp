// The program "service". Options:
//   --root DIR   install root (else $TX_SERVICE_ROOT, else
//                $XDG_DATA_HOME/Tarvix/QV_TX_Service)
#include <QApplication>
#include <QStringList>

#include <cstdio>

#include "engine/converter_libraries.h"
#include "frm_service.h"
#include "machines/machine_types.h"
#include "online/online_binding.h"
#include "platform/install_paths.h"
#include "program_state.h"

int main(int argc, char** argv) {
  // The option is taken before Qt sees the arguments; Qt's own options
  // (-platform and the like) pass through.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--root") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "service: --root needs a folder\n");
        return 2;
      }
      platform::setInstallRoot(argv[i + 1]);
      ++i;
    } else if (arg.rfind("--root=", 0) == 0) {
      platform::setInstallRoot(std::string(arg.substr(7)));
    }
  }
  QApplication app(argc, argv);
  svc::FrmService::Hooks hooks;
  hooks.fillMachineNameTables = [] { machines::fillMachineNameTables(svc::machineState()); };
  svc::FrmService window(hooks);
  // Going online and the connect button, over the window's port methods.
  const auto online = svc::bindOnline(window, engine::converterLibraries());
  if (!window.load()) return 0;
  window.show();
  return QApplication::exec();
}
