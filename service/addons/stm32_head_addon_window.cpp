// The add-on kit windows of the STM32 head CPU: the skeleton window over the
// line's kits, with the program's table folder, ZELK converter and message window.
#include "addons/addon_window.h"
#include "addons/stm32_head_kits.h"

#include "core/frm_meldung.h"
#include "base/program_state.h"
#include "core/window_registry.h"
#include "engine/converter_libraries.h"
#include "parameters/parameter_list_files.h"
#include "parameters/parameter_list_registration.h"

namespace addons {

std::unique_ptr<AddonKits> makeStm32HeadAddons(AddonBus& bus, Stm32Line line) {
  auto kits = std::make_unique<Stm32HeadAddons>(bus, line);
  kits->readTableFile = machineTableReader(*kits, QStringLiteral("Modul_STM32\\"));
  kits->registerLists = [](const std::vector<parameters::ZelkListEntry>& entries) {
    parameters::ConverterLibrarySink sink(engine::converterLibraries());
    const QString root =
        parameters::parameterListRoot(svc::localPath(svc::state().paths.languagePath), svc::state().languageIndex);
    parameters::registerZelkLists(sink, root, entries);
  };
  kits->readRevision = [] {
    std::array<uint8_t, 4> b{};
    // The result is not looked at: a library without an answer leaves 0.0.0.
    (void)engine::converterLibraries().zelkConvGetSWRevision(b.data(), 3);
    return std::array<uint8_t, 3>{b[0], b[1], b[2]};
  };
  kits->message = [](const QString& text, bool wait) {
    if (wait)
      (void)svc::showNotice(0, 0, text);
    else
      (void)svc::showMessage(0, 0, text);
  };
  return kits;
}

void registerStm32HeadAddonWindows() {
  for (Stm32Line line : {Stm32Line::Q336T, Stm32Line::TX, Stm32Line::Q31TU, Stm32Line::Q355T}) {
    const svc::WindowId id = stm32LineTable(line).window;
    svc::WindowRegistry::instance().registerWindow(id, [id, line]() -> QWidget* {
      return new AddonWindow(svc::windowName(id), [line](AddonBus& bus) { return makeStm32HeadAddons(bus, line); });
    });
  }
}

}  // namespace addons
