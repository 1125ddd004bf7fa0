// The program "service". Options:
//   --root DIR   install root (else $TX_SERVICE_ROOT, else
//                $XDG_DATA_HOME/Tarvix/QV_TX_Service)
//   --help       what the program reads from where, then end
// and Qt's own options (-platform, -style, -display and the like).
#include <QApplication>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <string>
#include <string_view>

#include "engine/converter_libraries.h"
#include "app/frm_service.h"
#include "machines/machine_types.h"
#include "app/online_binding.h"
#include "platform/com_ports.h"
#include "platform/install_paths.h"
#include "base/program_state.h"
#include "base/settings_store.h"
#include "app/program_windows.h"

namespace {

constexpr const char kUsage[] = "usage: service [--root DIR] [--help] [Qt options, e.g. -platform NAME]\n";

// What --help adds to the usage line: what the program takes from its
// command line and environment, and where its files are for this call (the
// install root as --root and the environment give it).
std::string helpText(bool rootFromOption) {
  const std::filesystem::path root = platform::installRoot();
  const std::filesystem::path map = root / platform::kComMapFile;
  const QString settings = svc::settingsFilePath();
  auto present = [](const std::filesystem::path& p) { return QFileInfo::exists(QString::fromStdString(p.string())); };
  const char* rootSource = rootFromOption                               ? "from --root"
                           : !qEnvironmentVariableIsEmpty(platform::kRootEnvVar) ? "from TX_SERVICE_ROOT"
                                                                                  : "the default";
  std::string t = kUsage;
  t += R"(
Options:
  --root DIR, --root=DIR  the install root: the folder with the program's data
                          (language/, Grafik/, installation.ini, comports.map...)
  --help                  this text, then end
  Qt's own options (-platform NAME, -style NAME, -display ...) go to Qt.

Environment:
  TX_SERVICE_ROOT  the install root when --root is not given; without either
                   it is $XDG_DATA_HOME/Tarvix/QV_TX_Service
                   (~/.local/share/Tarvix/QV_TX_Service)
  TX_COM<n>        the device of serial port n (1..16), e.g.
                   TX_COM1=/dev/ttyUSB0, TX_COM2=/dev/ttyS0, TX_COM3=/dev/pts/4
  XDG_CONFIG_HOME  the folder of the settings file Korvane.ini (~/.config)

Serial ports: the settings window (menu "ser.Schnittstelle...") chooses
port n, "Com1".."Com16", or searches them all; the program and its converter
libraries reach port n through the device found first of:
  1. the environment variable TX_COM<n>
  2. a line COM<n>=<device> in the file comports.map in the install root
     (lines starting with # or ; are comments)
  3. /dev/ttyUSB<n-1>: Com1 is /dev/ttyUSB0, the first USB serial adapter
The line runs at 38400 baud, 8 data bits, no parity, 1 stop bit, no
handshake. The user needs read and write access to the device (on Debian:
member of the group dialout). A click on the computer picture of the main
window connects to the machine on the chosen port; a second click
disconnects.

Files of this call:
)";
  t += "  install root  " + root.string() + " (" + rootSource + (present(root) ? ")\n" : ", missing)\n");
  t += "  comports.map  " + map.string() + (present(map) ? "\n" : " (none: TX_COM<n> or /dev/ttyUSB<n-1>)\n");
  t += "  settings      " + settings.toStdString() +
       "\n                section [Einstellungen]; the port number is key \"COM-Anschluß\",\n"
       "                written there as COM-Anschlu%DF=<n>\n";
  return t;
}

// The program's own options. Anything else is refused with the usage line: a
// mistyped option must not start the program on the default root unnoticed.
// --help, wherever it stands, prints the help (for the root given with it)
// and ends the program as done.
// Returns the exit status to end with, or -1 to run.
int takeOptions(int argc, char** argv) {
  bool help = false;
  bool rootFromOption = false;
  std::string refusal;  // the first fault found
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--help") {
      help = true;
    } else if (arg == "--root") {
      if (i + 1 >= argc) {
        if (refusal.empty()) refusal = "--root needs a folder";
        continue;
      }
      platform::setInstallRoot(argv[i + 1]);
      rootFromOption = true;
      ++i;
    } else if (arg.rfind("--root=", 0) == 0) {
      platform::setInstallRoot(std::string(arg.substr(7)));
      rootFromOption = true;
    } else if (refusal.empty()) {
      refusal = "unknown argument " + std::string(arg);
    }
  }
  if (help) {
    std::fputs(helpText(rootFromOption).c_str(), stdout);
    return 0;
  }
  if (!refusal.empty()) {
    std::fprintf(stderr, "service: %s\n%s", refusal.c_str(), kUsage);
    return 2;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // The help is read where there may be no screen at all (a terminal over
  // the network): it is given before Qt looks for one.
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--help") return takeOptions(argc, argv);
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
