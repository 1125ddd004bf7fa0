// The program "service". Options:
//   --root DIR   install root (else $TX_SERVICE_ROOT, else
//                $XDG_DATA_HOME/Tarvix/QV_TX_Service)
// and Qt's own options (-platform, -style, -display and the like).
#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <string_view>

#include "engine/converter_libraries.h"
#include "app/frm_service.h"
#include "machines/machine_types.h"
#include "app/online_binding.h"
#include "platform/install_paths.h"
#include "base/program_state.h"
#include "app/program_windows.h"

namespace {

constexpr const char kUsage[] = "usage: service [--root DIR] [--help] [Qt options, e.g. -platform NAME]\n";

// The program's own options. Anything else is refused with the usage line: a
// mistyped option must not start the program on the default root unnoticed.
// --help prints the usage line and ends the program as done.
// Returns the exit status to end with, or -1 to run.
int takeOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--root") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "service: --root needs a folder\n%s", kUsage);
        return 2;
      }
      platform::setInstallRoot(argv[i + 1]);
      ++i;
    } else if (arg.rfind("--root=", 0) == 0) {
      platform::setInstallRoot(std::string(arg.substr(7)));
    } else {
      std::fprintf(stderr, "service: unknown argument %s\n%s", argv[i], kUsage);
      return 2;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // Qt takes its own options out of argv here; what is left is ours.
  QApplication app(argc, argv);
  if (const int status = takeOptions(argc, argv); status >= 0) return status;
  svc::FrmService::Hooks hooks;
  hooks.fillMachineNameTables = [] { machines::fillMachineNameTables(svc::machineState()); };
  svc::FrmService window(hooks);
  svc::registerProgramWindows();
  // Going online and the connect button, over the window's port methods.
  const auto online = svc::bindOnline(window, engine::converterLibraries());
  if (!window.load()) return 0;
  window.show();
  return QApplication::exec();
}
