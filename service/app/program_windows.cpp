#include "app/program_windows.h"

#include "addons/addon_window.h"
#include "addons/controller_factory_window.h"
#include "addons/factory_window.h"
#include "busmonitor/bus_spy_window.h"
#include "diagnosis/bus_view_windows.h"
#include "diagnosis/error_archive_windows.h"
#include "diagnosis/operating_hours_windows.h"
#include "download/frm_boot_download.h"
#include "download/firmware/frm_kompakt_test.h"
#include "download/texts/frm_load_display.h"
#include "download/texts/frm_load_texte.h"
#include "download/firmware/frm_mervo_download.h"
#include "download/texts/frm_mervo_text_download.h"
#include "download/firmware/frm_software_update.h"
#include "identity/identity_windows.h"
#include "measurement/measurement_windows.h"
#include "parameters/controller_editors.h"
#include "parameters/module_editor_windows.h"
#include "testmode/developer_windows.h"
#include "testmode/tester_window.h"
#include "texts/text_windows.h"
#include "tools/flash_converter_window.h"
#include "tools/hex_converter_window.h"

namespace svc {

void registerProgramWindows() {
  // The module editors and their selection windows, opened by name.
  ::parameters::registerModuleEditorWindows();
  ::parameters::registerControllerEditorWindows();
  // The error-archive windows of every controller family.
  ::diagnosis::registerErrorArchiveWindows();
  // The factory-parameter windows of the classic, hybrid-module and STM32 heads.
  ::addons::registerFactoryWindows();
  // The factory-parameter windows of the four compact-protocol controllers.
  ::addons::registerControllerFactoryWindows();
  // The add-on kit windows.
  ::addons::registerAddonWindows();
  ::addons::registerStm32HeadAddonWindows();
  // The operating-hours counter windows.
  ::diagnosis::registerCounterWindows();
  // The bus views of every controller family.
  ::diagnosis::registerBusViewWindows();
  // The bus monitor.
  ::busmon::registerBusSpyWindow();
  // The machine test windows.
  ::testmode::registerClassicTester();
  ::testmode::registerModeWordTesters();
  ::testmode::registerStm32HeadTesters();
  ::testmode::registerTxTester();
  ::testmode::registerHybridTester();
  ::testmode::registerDeveloperWindows();
  // The download windows.
  ::download::registerDownloadWindows();
  ::download::registerLoadTexteWindow();
  ::download::registerLoadDisplayWindows();
  ::download::registerBootDownloadWindows();
  ::download::registerMervoDownloadWindows();
  ::download::registerMervoTextDownloadWindow();
  // The display-text editors.
  ::texts::registerTextEditorWindows();
  // The compact communication test window.
  ::download::registerKompaktTestWindow();
  // The Intel-HEX converter.
  tools::registerHexConverterWindow();
  // The converters that start the flash image tools.
  tools::registerFlashConverterWindows();
  // The key-tag editor and the serial-number entry.
  ::identity::registerIdentityWindows();
  // The measured-value recording and evaluation windows.
  ::measurement::registerMeasurementWindows();
}

}  // namespace svc
