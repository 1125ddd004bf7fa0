/*
 * Gives the controller flows their window. The window is itself the host of its ControllerFactory,
 * so the flows call back into it for parameter mode, CAN list registration and display updates.
 * The mode requests are mapped from the controller kind to a procedure id and called through the
 * window registry, which also holds a creator for each kind.
 */
#include "addons/controller_factory_window.h"

#include <optional>

#include "core/window_registry.h"
#include "engine/converter_libraries.h"
#include "parameters/parameter_list_registration.h"

namespace addons {

namespace {

// The program's parameter-mode procedures of each controller ("on", "off").
struct ModeProcedures {
  svc::ProcedureId on;
  svc::ProcedureId off;
};
std::optional<ModeProcedures> modeProcedures(ControllerKind kind) {
  using svc::ProcedureId;
  switch (kind) {
    case ControllerKind::Hybrid: return ModeProcedures{ProcedureId::ParamodeOnHybrid, ProcedureId::ParamodeOffHybrid};
    case ControllerKind::Kompakt: return ModeProcedures{ProcedureId::ParamodeOnKompakt, ProcedureId::ParamodeOffKompakt};
    case ControllerKind::Mervo: return ModeProcedures{ProcedureId::ParamodeOnMervo, ProcedureId::ParamodeOffMervo};
    case ControllerKind::Stm32Kompakt: return ModeProcedures{ProcedureId::ParamodeOnStm32, ProcedureId::ParamodeOffStm32};
  }
  // Without a pair of procedures both mode requests do nothing.
  return std::nullopt;
}

// The result is dropped; the flows follow the mode through the flags in the machine state instead.
void callProcedure(svc::ProcedureId id) { (void)svc::WindowRegistry::instance().call(id); }

}  // namespace

ControllerFactoryWindow::ControllerFactoryWindow(ControllerKind kind, engine::CommEngine* engine, QWidget* parent)
    : FactoryFrameWindow(svc::windowName(controllerWindow(kind)), engine, parent), kind_(kind) {
  // Has to come before changed(), which dereferences flows_.
  flows_ = std::make_unique<ControllerFactory>(kind, engine_, *this);
  ObjektePositionieren();
  changed();
}

ControllerFactoryWindow::~ControllerFactoryWindow() = default;

void ControllerFactoryWindow::requestParameterMode() {
  if (const auto p = modeProcedures(kind_)) callProcedure(p->on);
}
void ControllerFactoryWindow::parameterModeOff() {
  if (const auto p = modeProcedures(kind_)) callProcedure(p->off);
}

void ControllerFactoryWindow::registerCanList(const QString& listPath) {
  parameters::ConverterLibrarySink sink(engine::converterLibraries());
  parameters::registerCanList(sink, listPath);
}

void ControllerFactoryWindow::changed() { showFlows(*flows_); }

void registerControllerFactoryWindows() {
  svc::WindowRegistry& r = svc::WindowRegistry::instance();
  // The kind is captured by value, since the creator runs after the loop has ended.
  for (ControllerKind k : kControllerKinds)
    r.registerWindow(controllerWindow(k), [k]() -> QWidget* { return new ControllerFactoryWindow(k); });
}

}  // namespace addons
