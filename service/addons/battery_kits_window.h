#pragma once
// The battery kit windows hybridAddons, kompaktAddons and STM32_Kompakt_Addons
// on the add-on window skeleton, with the program's tables, language, message
// window and CANopen converter.
#include "addons/addon_window.h"
#include "base/window_ids.h"

namespace addons {

// The kits with the program's table folder, kind texts and messages (the
// window hands its own hooks after it was made).
std::unique_ptr<AddonKits> makeHybridAddons(AddonBus& bus);
std::unique_ptr<AddonKits> makeKompaktAddons(AddonBus& bus);
std::unique_ptr<AddonKits> makeStm32KompaktAddons(AddonBus& bus);

// One of the three windows by its name, as the registry makes it.
AddonWindow* makeBatteryKitWindow(svc::WindowId id, engine::CommEngine* engine = nullptr);

// Registers the three windows with svc::WindowRegistry.
void registerBatteryKitWindows();

}  // namespace addons
