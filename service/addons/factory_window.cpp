/*
 * Binds the factory-parameter flows to the running program. Each window owns one FactoryParameters
 * object and passes itself as its host, so the flows call back here for parameter mode, the
 * converter library and a redraw after a state change. The window registry creates the windows
 * through the functions registered at the end.
 */
#include "addons/factory_window.h"

#include "base/program_state.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "online/family_connect.h"
#include "parameters/parameter_list_files.h"
#include "parameters/parameter_list_registration.h"

namespace addons {

FactoryWindow::FactoryWindow(FactoryFamily family, engine::CommEngine* engine, QWidget* parent)
    : FactoryFrameWindow(svc::windowName(factoryWindow(family)), engine, parent) {
  flows_ = std::make_unique<FactoryParameters>(family, engine_, *this);
  // The flows must exist before this call: the layout pass ends in afterLayout, which dereferences
  // flows_, as changed does.
  ObjektePositionieren();
  changed();
}

FactoryWindow::~FactoryWindow() = default;

void FactoryWindow::requestParameterMode() {
  // A procedure in the registry takes precedence; the direct call runs only when call returns
  // false.
  if (!svc::WindowRegistry::instance().call(svc::ProcedureId::RequestParamode)) online::RequestParamode(engine_);
}

std::array<uint8_t, 3> FactoryWindow::headRevision() {
  // Asked only while the converter carries the link; a failure reads 0.0.0.
  std::array<uint8_t, 4> buffer{};
  (void)engine::converterLibraries().zelkConvGetSWRevision(buffer.data(), 3);
  return {buffer[0], buffer[1], buffer[2]};
}

void FactoryWindow::registerZelkLists(const std::vector<parameters::ZelkListEntry>& entries) {
  parameters::ConverterLibrarySink sink(engine::converterLibraries());
  const QString root = parameters::parameterListRoot(svc::localPath(svc::state().paths.languagePath),
                                                     svc::state().languageIndex);
  parameters::registerZelkLists(sink, root, entries);
}

void FactoryWindow::changed() { showFlows(*flows_); }

void registerFactoryWindows() {
  svc::WindowRegistry& r = svc::WindowRegistry::instance();
  for (FactoryFamily f : kFactoryFamilies)
    r.registerWindow(factoryWindow(f), [f]() -> QWidget* { return new FactoryWindow(f); });
}

}  // namespace addons
