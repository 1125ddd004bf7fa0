#include "addons/controller_factory_window.h"

#include "core/window_registry.h"
#include "engine/converter_libraries.h"
#include "parameters/parameter_list_registration.h"

namespace addons {

namespace {

// The program's parameter-mode procedures of each controller ("on", "off").
struct ModeProcedures {
  const char* on;
  const char* off;
};
ModeProcedures modeProcedures(ControllerKind kind) {
  switch (kind) {
    case ControllerKind::Hybrid: return {"unihybrid.ParamodeOnHybrid", "unihybrid.ParamodeOffHybrid"};
    case ControllerKind::Kompakt: return {"unikompakt.ParamodeOnKompakt", "unikompakt.ParamodeOffKompakt"};
    case ControllerKind::Mervo: return {"unikompakt.ParamodeOnMervo", "unikompakt.ParamodeOffMervo"};
    case ControllerKind::Stm32Kompakt: return {"unikompakt.ParamodeOnStm32", "unikompakt.ParamodeOffStm32"};
  }
  return {"", ""};
}

void callProcedure(const char* name) { (void)svc::WindowRegistry::instance().call(QString::fromLatin1(name)); }

}  // namespace

ControllerFactoryWindow::ControllerFactoryWindow(ControllerKind kind, engine::CommEngine* engine, QWidget* parent)
    : FactoryFrameWindow(svc::windowName(controllerWindow(kind)), engine, parent), kind_(kind) {
  flows_ = std::make_unique<ControllerFactory>(kind, engine_, *this);
  ObjektePositionieren();
  changed();
}

ControllerFactoryWindow::~ControllerFactoryWindow() = default;

void ControllerFactoryWindow::requestParameterMode() { callProcedure(modeProcedures(kind_).on); }
void ControllerFactoryWindow::parameterModeOff() { callProcedure(modeProcedures(kind_).off); }

void ControllerFactoryWindow::registerCanList(const QString& listPath) {
  parameters::ConverterLibrarySink sink(engine::converterLibraries());
  parameters::registerCanList(sink, listPath);
}

void ControllerFactoryWindow::changed() { showFlows(*flows_); }

void registerControllerFactoryWindows() {
  svc::WindowRegistry& r = svc::WindowRegistry::instance();
  for (ControllerKind k : kControllerKinds)
    r.registerWindow(controllerWindow(k), [k]() -> QWidget* { return new ControllerFactoryWindow(k); });
}

}  // namespace addons
