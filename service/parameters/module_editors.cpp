/*
 * Runs the file buttons of a module editor: loading the standard block, opening a user file and
 * saving one. Each procedure takes the selected module from the machine state, sets the grid busy
 * and hands a copy of the module's bytes to the svc file run. The two reads pass their outcome
 * through applyOutcome, which writes it back to the shared ParameterData; a save takes over the
 * status line alone. The buttons reach these procedures after installModuleEditorProcedures has
 * filled the table.
 */
#include "parameters/module_editors.h"

#include "parameters/file_save_open.h"
#include "base/program_state.h"

#include <algorithm>

namespace parameters {

namespace {


StatusColour gridColour(params::StatusColour c) {
  switch (c) {
    case params::StatusColour::Green: return StatusColour::LightGreen;
    case params::StatusColour::Salmon: return StatusColour::Salmon;
    case params::StatusColour::Grey: break;
  }
  return StatusColour::Grey;
}

params::FileContext contextOf(ParameterEditorWindow& w) {
  params::FileContext ctx = svc::fileContext(moduleFileEditor(w.grid().kind()), w.data().SelectedMachineType);
  const ModuleEditorFiles& kept = moduleEditorFiles(w.grid().kind());
  ctx.modultyp = kept.modultyp;
  ctx.n = kept.n;
  return ctx;
}

int selectedModule() { return svc::machineState().SelectedModule; }

std::vector<uint8_t> moduleImage(ParameterData& d, int m) {
  const auto row = d.ParameterImage.module(m);
  return {row.begin(), row.end()};
}

// Shows an outcome: status line, image, machine copy, grid.
void applyOutcome(ParameterEditorWindow& w, const params::FileOutcome& o, int m, bool refill = true) {
  ParameterGrid& g = w.grid();
  ParameterData& d = w.data();
  if (o.statusSet) g.setStatus(o.statusText, gridColour(o.statusColour));
  auto row = d.ParameterImage.module(m);
  // The copy stops at the shorter of the two lengths, so an image shorter than the row leaves the
  // row's remaining bytes as they were.
  std::copy_n(o.image.begin(), std::min(o.image.size(), row.size()), row.begin());
  auto copy = d.ModuleParamMachineCopy.module(m);
  // A load from 2 with count 4 zeroes copy bytes 2 to 5; bytes outside that range keep their
  // values.
  for (int i = o.loadedFrom; i < o.loadedFrom + o.loadedCount && i < int(copy.size()); ++i) copy[std::size_t(i)] = 0;
  if (o.markValid) d.ParameterImageValid[std::size_t(m)] = true;
  if (o.refreshGrid && refill) g.fillGrid();
  if (o.busyCleared) g.Busy = false;
}

bool validModule(int m) { return m >= 0 && m < kModuleCount; }

}  // namespace

params::FileEditor moduleFileEditor(EditorKind kind) {
  switch (kind) {
    case EditorKind::HybridModule: return params::FileEditor::HybridModule;
    case EditorKind::Stm32Head: return params::FileEditor::Stm32Head;
    default: return params::FileEditor::Classic;
  }
}

svc::MessageWindowFileHost editorFileHost(ParameterEditorWindow& w) {
  // The host's break test keeps a bare pointer to the grid, so the host must not be used after the
  // window is gone.
  ParameterGrid* g = &w.grid();
  return svc::MessageWindowFileHost([g] { return g->Closing || g->UserAbort; });
}

ModuleEditorFiles& moduleEditorFiles(EditorKind kind) {
  // One slot per kind, indexed by the enum value, so a kind numbered 7 or higher would reach past
  // the array.
  static std::array<ModuleEditorFiles, 7> kept;
  return kept[std::size_t(kind)];
}

void readStandard(ParameterEditorWindow& w, svc::StandardLoadBy by) {
  const int m = selectedModule();
  if (!validModule(m)) return;
  ParameterGrid& g = w.grid();
  if (g.kind() == EditorKind::HybridModule) {
    // A standard load of its own, not the end of an earlier sequence.
    g.Closing = false;
    // The host polls both flags, so one left true would break off this load's waits at once.
    g.UserAbort = false;
  }
  g.Busy = true;
  svc::MessageWindowFileHost host = editorFileHost(w);
  const params::FileOutcome o = svc::runReadStandard(contextOf(w), moduleImage(w.data(), m), host, by);
  ModuleEditorFiles& kept = moduleEditorFiles(g.kind());
  // contextOf feeds these two back into the next file run of this kind.
  kept.modultyp = o.spec.modultyp;
  kept.n = o.spec.n;
  applyOutcome(w, o, m, by == svc::StandardLoadBy::Button);
}

void readDatei(ParameterEditorWindow& w) {
  const int m = selectedModule();
  if (!validModule(m)) return;
  ParameterGrid& g = w.grid();
  g.Busy = true;
  svc::MessageWindowFileHost host = editorFileHost(w);
  const params::FileOutcome o = svc::runReadDatei(contextOf(w), moduleImage(w.data(), m), host, &w);
  // The loaded bytes count as unknown on the machine: the next write sends them all.
  applyOutcome(w, o, m);
}

void writeDatei(ParameterEditorWindow& w) {
  const int m = selectedModule();
  if (!validModule(m)) return;
  ParameterGrid& g = w.grid();
  // A typed value is taken over first, as before a write to the machine:
  // otherwise the file would get the old value while the grid shows the new.
  if (!g.finishPendingEntry()) return;
  g.Busy = true;
  const engine::MachineState& ms = svc::machineState();
  params::SaveSource src;
  // The STM32 head's files follow the machine's family (5, or 3 for the Mervo charger).
  src.family = g.kind() == EditorKind::HybridModule ? 4 : g.kind() == EditorKind::Stm32Head ? ms.ControllerFamily : 0;
  src.machineType = ms.MachineType;
  src.selectedModule = m;
  src.image = moduleImage(w.data(), m);
  // The checksum goes into the copy, right behind the counted bytes: with a byteCount of 32 it
  // lands in byte 32. An image with no byte left over gets none.
  if (g.kind() != EditorKind::Classic && g.byteCount() < int(src.image.size()))
    src.image[std::size_t(g.byteCount())] = params::parameterChecksum(src.image, g.byteCount());
  svc::MessageWindowFileHost host = editorFileHost(w);
  const params::FileOutcome o = svc::runWriteDatei(contextOf(w), src, host, &w);
  if (o.statusSet) g.setStatus(o.statusText, gridColour(o.statusColour));
  g.Busy = false;
}

void installModuleEditorProcedures() {
  for (EditorKind k : {EditorKind::Classic, EditorKind::HybridModule, EditorKind::Stm32Head}) {
    EditorProcedures& p = editorProcedures(k);
    // A default argument is not part of a function's type, so the lambda supplies it; loaded this
    // way, the grid may also be refilled.
    p[kReadStandard] = [](ParameterEditorWindow& w) { readStandard(w); };
    p[kReadDatei] = readDatei;
    p[kWriteDatei] = writeDatei;
  }
}

}  // namespace parameters
