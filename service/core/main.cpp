// The program "service". Options:
//   --root DIR   install root (else $TX_SERVICE_ROOT, else
//                $XDG_DATA_HOME/Tarvix/QV_TX_Service)
// and Qt's own options (-platform, -style, -display and the like).
#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <string_view>

#include "addons/addon_window.h"
#include "addons/factory_window.h"
#include "addons/controller_factory_window.h"
#include "busmonitor/bus_spy_window.h"
#include "diagnosis/bus_view_windows.h"
#include "diagnosis/error_archive_windows.h"
#include "diagnosis/operating_hours_windows.h"
#include "engine/converter_libraries.h"
#include "identity/identity_windows.h"
#include "frm_service.h"
#include "download/frm_boot_download.h"
#include "download/frm_mervo_download.h"
#include "download/frm_kompakt_test.h"
#include "download/frm_load_display.h"
#include "download/frm_load_texte.h"
#include "download/frm_mervo_text_download.h"
#include "download/frm_software_update.h"
#include "machines/machine_types.h"
#include "measurement/measurement_windows.h"
#include "online/online_binding.h"
#include "parameters/module_editor_windows.h"
#include "parameters/controller_editors.h"
#include "platform/install_paths.h"
#include "program_state.h"
#include "testmode/tester_window.h"
#include "testmode/hybrid_tester_window.h"
#include "testmode/developer_windows.h"
#include "tools/flash_converter_window.h"
#include "tools/hex_converter_window.h"
#include "texts/text_windows.h"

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
  // The module editors and their selection windows, opened by name.
  parameters::registerModuleEditorWindows();
  parameters::registerControllerEditorWindows();
  // The error-archive windows of every controller family.
  diagnosis::registerErrorArchiveWindows();
  // The factory-parameter windows of the classic, hybrid-module and STM32 heads.
  addons::registerFactoryWindows();
  // The factory-parameter windows of the four compact-protocol controllers.
  addons::registerControllerFactoryWindows();
  // The add-on kit windows.
  addons::registerAddonWindows();
  addons::registerStm32HeadAddonWindows();
  // The operating-hours counter windows.
  diagnosis::registerCounterWindows();
  // The bus views of every controller family.
  diagnosis::registerBusViewWindows();
  // The bus monitor.
  busmon::registerBusSpyWindow();
  // The machine test windows.
  testmode::registerClassicTester();
  testmode::registerModeWordTesters();
  testmode::registerStm32HeadTesters();
  testmode::registerTxTester();
  testmode::registerHybridTester();
  testmode::registerDeveloperWindows();
  // The download windows.
  download::registerDownloadWindows();
  download::registerLoadTexteWindow();
  download::registerLoadDisplayWindows();
  download::registerBootDownloadWindows();
  download::registerMervoDownloadWindows();
  download::registerMervoTextDownloadWindow();
  // The display-text editors.
  texts::registerTextEditorWindows();
  // The compact communication test window.
  download::registerKompaktTestWindow();
  // The Intel-HEX converter.
  svc::tools::registerHexConverterWindow();
  // The converters that start the flash image tools.
  svc::tools::registerFlashConverterWindows();
  // The key-tag editor and the serial-number entry.
  identity::registerIdentityWindows();
  // The measured-value recording and evaluation windows.
  measurement::registerMeasurementWindows();
  // Going online and the connect button, over the window's port methods.
  const auto online = svc::bindOnline(window, engine::converterLibraries());
  if (!window.load()) return 0;
  window.show();
  return QApplication::exec();
}
