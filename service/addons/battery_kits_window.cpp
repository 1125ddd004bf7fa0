/*
 * Builds the three battery kit windows. A factory function for each kit type creates the kits on
 * the bus it is given, and useProgram fills in the callbacks that the three have in common.
 * makeBatteryKitWindow picks the factory by window id and passes it to an AddonWindow; the compact
 * window then gets a confirm hook and a close filter, which both need the finished window.
 * registerBatteryKitWindows gives the registry a creator for each id.
 */
#include "addons/battery_kits_window.h"

#include "addons/battery_kits.h"
#include "core/frm_meldung.h"
#include "base/language_apply.h"
#include "base/program_state.h"
#include "core/window_registry.h"
#include "engine/converter_libraries.h"
#include "engine/machine_state.h"
#include "lists/language_table.h"
#include "parameters/parameter_list_registration.h"

#include <QCloseEvent>
#include <QPushButton>

namespace addons {

namespace {

void useProgram(BatteryKits& kits) {
  kits.readTableFile = machineTableReader(kits, QString());
  kits.kindText = [](int kind) { return svc::languageTable().batteryKind(kind); };
  kits.message = [](const QString& text) { svc::showMessage(0, 0, text); };
  kits.notice = [](const QString& text) { (void)svc::showNotice(0, 0, text); };
}

// While the window waits for the user's confirmation it refuses to close
// (unless all windows close) and tells the next activation to do nothing.
class BusyCloseFilter : public QObject {
 public:
  BusyCloseFilter(QObject* parent, AddonKits& kits) : QObject(parent), kits_(kits) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Returning true keeps the event from the window, and ignore() makes Qt treat the close as
    // refused. Other events, and a close while no message is busy, pass through.
    if (event->type() == QEvent::Close && kits_.messageBusy && !svc::machineState().ClosingAllForms) {
      svc::state().messageHidden = true;
      event->ignore();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  AddonKits& kits_;
};

}  // namespace

std::unique_ptr<AddonKits> makeHybridAddons(AddonBus& bus) {
  auto kits = std::make_unique<HybridAddons>(bus);
  useProgram(*kits);
  return kits;
}

std::unique_ptr<AddonKits> makeKompaktAddons(AddonBus& bus) {
  auto kits = std::make_unique<KompaktAddons>(bus);
  useProgram(*kits);
  kits->hideMessage = [] { svc::hideMessage(); };
  return kits;
}

std::unique_ptr<AddonKits> makeStm32KompaktAddons(AddonBus& bus) {
  auto kits = std::make_unique<Stm32KompaktAddons>(bus);
  useProgram(*kits);
  kits->registerCanList = [](const QString& path) {
    parameters::ConverterLibrarySink sink(engine::converterLibraries());
    parameters::registerCanList(sink, path);
  };
  return kits;
}

AddonWindow* makeBatteryKitWindow(svc::WindowId id, engine::CommEngine* engine) {
  const QString name = svc::windowName(id);
  if (id == svc::WindowId::hybridAddons) return new AddonWindow(name, makeHybridAddons, engine);
  if (id == svc::WindowId::STM32_Kompakt_Addons) return new AddonWindow(name, makeStm32KompaktAddons, engine);
  // Past this line the id can only be kompaktAddons, so the cast below matches the type that
  // makeKompaktAddons created.
  if (id != svc::WindowId::kompaktAddons) return nullptr;
  auto* w = new AddonWindow(name, makeKompaktAddons, engine);
  auto& kits = static_cast<KompaktAddons&>(w->kits());
  // The confirmation: "ok" on yellow, Abbruch disabled meanwhile.
  kits.confirm = [w](const QString& text) {
    w->CommandAbbruch()->setEnabled(false);
    svc::showMessage(1, 2, text);
    (void)svc::waitForMessageAnswer();
    w->CommandAbbruch()->setEnabled(true);
    // Read only after the wait has ended: closing the message counts as a refusal, whatever result
    // is stored.
    return !svc::state().messageClosed && svc::state().messageResult != 0;
  };
  // The window is the filter's parent, so Qt deletes the filter together with it.
  w->installEventFilter(new BusyCloseFilter(w, kits));
  return w;
}

void registerBatteryKitWindows() {
  // The id is captured by value because the creator outlives the loop variable.
  for (svc::WindowId id : {svc::WindowId::hybridAddons, svc::WindowId::kompaktAddons, svc::WindowId::STM32_Kompakt_Addons})
    svc::WindowRegistry::instance().registerWindow(id, [id]() -> QWidget* { return makeBatteryKitWindow(id); });
}

}  // namespace addons
