/*
 * Runs the controller parameter editors on one shared set of parameter data: it creates each
 * window on demand, reads the matching parameter list and moves parameter blocks between grid,
 * files and machine. An opening goes through activate(), which loads the standard file, reads the
 * list, sets the window up and reads the machine last. Machine transfers are handed to a
 * ControllerSequences object built for a single run, with the editor as its host for texts,
 * questions and waiting. The file functions give the file layer a copy of the block, and the two
 * loads store the outcome through applyControllerOutcome.
 */
#include "parameters/controller_editors.h"

#include "core/end_service_function.h"
#include "parameters/file_save_open.h"
#include "core/frm_meldung.h"
#include "base/language_apply.h"
#include "base/program_state.h"
#include "base/wait.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "lists/code_pages.h"
#include "parameters/module_editor_windows.h"
#include "parameters/module_editors.h"
#include "parameters/parameter_files.h"
#include "parameters/parameter_list_files.h"
#include "parameters/parameter_list_reader.h"
#include "parameters/parameter_list_registration.h"
#include "machines/machine_types.h"


#include <algorithm>

namespace parameters {

namespace {

// The kinds that registerControllerEditorWindows wires up; a kind left out here gets neither a
// window factory nor button procedures from it.
constexpr std::array<EditorKind, 4> kControllerKinds{EditorKind::HybridController, EditorKind::Compact,
                                                     EditorKind::Mervo, EditorKind::Stm32Compact};

params::FileEditor fileEditorOf(EditorKind kind) {
  switch (kind) {
    case EditorKind::HybridController: return params::FileEditor::Hybrid;
    case EditorKind::Mervo: return params::FileEditor::Mervo;
    case EditorKind::Stm32Compact: return params::FileEditor::Stm32Kompakt;
    default: return params::FileEditor::Kompakt;
  }
}

StatusColour controllerGridColour(params::StatusColour c) {
  switch (c) {
    case params::StatusColour::Green: return StatusColour::LightGreen;
    case params::StatusColour::Salmon: return StatusColour::Salmon;
    case params::StatusColour::Grey: break;
  }
  return StatusColour::Grey;
}

// The machine type is the one stored by the last activation, which may be -1, while the modes and
// the module are read live from the machine state.
EditorContext contextNow(const ParameterData& d) {
  const engine::MachineState& m = svc::machineState();
  EditorContext c;
  c.supervisorMode = m.SupervisorMode;
  c.selectedModule = m.SelectedModule;
  c.selectedMachineType = d.SelectedMachineType;
  c.canMode = m.CanMode;
  return c;
}

// The checksum follows directly on the parameters, so its index is also their number: a checksum
// at index 32 means parameters 0 to 31. A negative index gives 0.
int parameterCountOf(EditorKind kind, const ParameterData& d) {
  const ControllerBlock b = controllerBlock(kind, contextNow(d), d);
  return std::max(b.checksumAt, 0);
}

// The editor's block as the file layer takes it: bytes, or the hybrid words low byte first.
std::vector<uint8_t> blockOf(EditorKind kind, ParameterData& d) {
  if (kind == EditorKind::HybridController)
    return params::hybridWordsToBytes(std::vector<uint16_t>(d.ParameterWords.begin(),
                                                            d.ParameterWords.begin() + params::kHybridWordCount));
  const ControllerBlock b = controllerBlock(kind, contextNow(d), d);
  // The copy reaches to the last byte read or to the checksum byte, whichever lies further. With
  // 66 bytes read and the checksum at 32 it has 66 bytes; with 32 read and the checksum at 32 it
  // has 33, so the checksum still has a place.
  return {d.ParameterBytes.begin(), d.ParameterBytes.begin() + std::max(b.bytesRead, b.checksumAt + 1)};
}

params::FileContext controllerContextOf(ParameterEditorWindow& w) {
  ParameterData& d = w.data();
  params::FileContext ctx = svc::fileContext(fileEditorOf(w.grid().kind()), d.SelectedMachineType);
  ctx.parameterCount = parameterCountOf(w.grid().kind(), d);
  const engine::MachineState& m = svc::machineState();
  ctx.imageSize = mervoByteCount(m.SupervisorMode, m.CanMode);
  return ctx;
}

// Puts the result of a file load into the shared data. The loaded range of the machine copy is set
// to 0, so nonzero loaded values count as changed when writeMaschine compares the block with that
// copy. With `refill` false the grid keeps its rows even if the outcome asks for a refresh.
void applyControllerOutcome(ParameterEditorWindow& w, const params::FileOutcome& o, bool refill) {
  ParameterGrid& g = w.grid();
  ParameterData& d = w.data();
  if (o.statusSet) g.setStatus(o.statusText, controllerGridColour(o.statusColour));
  if (g.kind() == EditorKind::HybridController) {
    const auto words = params::hybridWordsFromBytes(o.image);
    std::copy_n(words.begin(), std::min<std::size_t>(words.size(), d.ParameterWords.size()), d.ParameterWords.begin());
    // The outcome counts bytes but the copy holds words, hence the halving: 156 bytes loaded from
    // 0 clear words 0 to 77.
    for (int i = o.loadedFrom / 2; i < (o.loadedFrom + o.loadedCount) / 2 && i < kControllerRows; ++i)
      d.ControllerParamWordCopy[std::size_t(i)] = 0;
  } else {
    // Bounded by the shorter side, so a short image leaves the rest of the block as it was.
    std::copy_n(o.image.begin(), std::min(o.image.size(), d.ParameterBytes.size()), d.ParameterBytes.begin());
    for (int i = o.loadedFrom; i < o.loadedFrom + o.loadedCount && i < kControllerRows; ++i)
      d.ControllerParamMachineCopy[std::size_t(i)] = 0;
  }
  // SelectedModule is used as an array index below, so it is forced into the valid range first.
  const int m = std::clamp<int>(svc::machineState().SelectedModule, 0, kModuleCount - 1);
  if (o.markValid) d.ParameterImageValid[std::size_t(m)] = true;
  if (o.refreshGrid && refill) g.fillGrid();
  if (o.busyCleared) g.Busy = false;
}

}  // namespace

// ---- files ---------------------------------------------------------------------------

void readControllerStandard(ParameterEditorWindow& w, svc::StandardLoadBy by) {
  ParameterGrid& g = w.grid();
  // Busy stays set after the load unless the outcome reports busyCleared.
  g.Busy = true;
  svc::MessageWindowFileHost host = editorFileHost(w);
  const params::FileOutcome o = svc::runReadStandard(controllerContextOf(w), blockOf(g.kind(), w.data()), host, by);
  // Only the button refills the grid here; on opening, the list that describes the rows has not
  // been read yet.
  applyControllerOutcome(w, o, by == svc::StandardLoadBy::Button);
}

void readControllerDatei(ParameterEditorWindow& w) {
  ParameterGrid& g = w.grid();
  g.Busy = true;
  svc::MessageWindowFileHost host = editorFileHost(w);
  const params::FileOutcome o = svc::runReadDatei(controllerContextOf(w), blockOf(g.kind(), w.data()), host, &w);
  // The machine copy of the loaded bytes goes to 0 as for the standard file:
  // the machine may have changed since this editor last read it, so the next
  // write sends the whole loaded block.
  applyControllerOutcome(w, o, true);
}

void writeControllerDatei(ParameterEditorWindow& w) {
  ParameterGrid& g = w.grid();
  // A typed value is taken over first, as before a write to the machine.
  if (!g.finishPendingEntry()) return;
  // Set only after the pending entry was accepted, so a refused entry leaves the editor usable.
  g.Busy = true;
  const engine::MachineState& ms = svc::machineState();
  params::SaveSource src;
  src.family = int(fileEditorOf(g.kind()));
  // The saved file carries the machine type and module of the live machine state, whereas the file
  // context takes the type stored on activation.
  src.machineType = ms.MachineType;
  src.selectedModule = ms.SelectedModule;
  src.parameterCount = parameterCountOf(g.kind(), w.data());
  src.image = blockOf(g.kind(), w.data());
  // Stores a fresh checksum right behind the parameters, at index 32 for 32 parameters. This
  // changes only the copy that is saved, not the shared block. Hybrid words are saved without this
  // step, and the size check keeps the index inside the image.
  if (g.kind() != EditorKind::HybridController && src.parameterCount < int(src.image.size()))
    src.image[std::size_t(src.parameterCount)] = params::parameterChecksum(src.image, src.parameterCount);
  svc::MessageWindowFileHost host = editorFileHost(w);
  const params::FileOutcome o = svc::runWriteDatei(controllerContextOf(w), src, host, &w);
  if (o.statusSet) g.setStatus(o.statusText, controllerGridColour(o.statusColour));
  g.Busy = false;
}

// ---- environment ---------------------------------------------------------------------

ControllerEditorEnvironment& controllerEditorEnvironment() {
  // Built on the first call and returned by reference, so a function replaced by a caller stays
  // replaced for the rest of the program.
  static ControllerEditorEnvironment env = [] {
    ControllerEditorEnvironment e;
    e.callProcedure = [](svc::ProcedureId id) { svc::WindowRegistry::instance().call(id); };
    e.canSink = []() -> ParameterListSink* {
      // Created on the first request, so the converter libraries are not fetched before a CAN list
      // has to be registered.
      static ConverterLibrarySink sink(engine::converterLibraries());
      return &sink;
    };
    e.okMessage = [](const QString& text) {
      svc::showMessage(1, 2, text);
      const int answer = svc::waitForMessageAnswer();
      svc::hideMessage();
      // A message closed without "ok" counts as false, which makes ControllerSequences::confirm
      // show it again.
      return answer == 1 && !svc::state().messageClosed;
    };
    return e;
  }();
  return env;
}

// ---- editor ------------------------------------------------------------------------------

ControllerEditor::ControllerEditor(EditorKind kind) : kind_(kind) {}
ControllerEditor::~ControllerEditor() = default;

// One editor per kind lives as long as the program, which the window callbacks rely on because
// they capture the editor's pointer. An unlisted kind gets the compact editor.
ControllerEditor& controllerEditor(EditorKind kind) {
  static ControllerEditor hybrid(EditorKind::HybridController), compact(EditorKind::Compact),
      mervo(EditorKind::Mervo), stm32(EditorKind::Stm32Compact);
  switch (kind) {
    case EditorKind::HybridController: return hybrid;
    case EditorKind::Mervo: return mervo;
    case EditorKind::Stm32Compact: return stm32;
    default: return compact;
  }
}

// window_ turns null by itself when the window is deleted. The next call then builds a new one and
// resets both flags, so the new window goes through the full opening again.
ParameterEditorWindow* ControllerEditor::window() {
  if (!window_) {
    window_ = new ParameterEditorWindow(kind_, parameterData());
    window_->onShown = [this] { activate(); };
    window_->onCloseRequest = [this] { return queryUnload(); };
    // True keeps the window open. Closing all windows passes even while a message is open, since
    // confirm() also ends on ClosingAllForms.
    window_->closeRefused = [this] {
      // An ok-message of the compact write is open: the write must finish.
      if (!questionOpen_ || svc::machineState().ClosingAllForms) return false;
      svc::state().messageHidden = true;
      return true;
    };
    activated_ = false;
    sized_ = false;
  }
  return window_;
}

// Each call builds a new object, so a cancel during a running write does not see that write's own
// QuestionOpen. Whatever must reach a running sequence has to live in the grid, the shared data or
// this editor, as questionOpen_ does. The result is null without an engine or a window.
std::unique_ptr<ControllerSequences> ControllerEditor::sequences() {
  engine::CommEngine* eng = moduleEditorEnvironment().engine();
  if (!eng || !window_) return nullptr;
  return std::make_unique<ControllerSequences>(window_->grid(), parameterData(), *eng, *this);
}

void ControllerEditor::run(void (ControllerSequences::*step)()) {
  if (auto seq = sequences()) {
    (seq.get()->*step)();
  }
  // Checked again because the window may have been deleted while the step was waiting.
  if (window_) window_->refresh();
}

bool ControllerEditor::readList() {
  ParameterData& d = parameterData();
  engine::MachineState& s = svc::machineState();
  const int language = svc::state().languageIndex;
  const int type = d.SelectedMachineType;
  ListRules rules;
  switch (kind_) {
    case EditorKind::HybridController: rules = hybridControllerRules(); break;
    // The numbers match the machine read: 85 or 66 bytes, with the checksum at index 42 or 32.
    case EditorKind::Compact: rules = type == machines::kQv14_12 ? compactControllerRules(85, 42) : compactControllerRules(66, 32); break;
    case EditorKind::Mervo: rules = mervoControllerRules(s.CanMode); break;
    default: rules = stm32CompactControllerRules(s.CanMode); break;
  }
  const std::optional<ListLocation> list = controllerList(type, s.CanMode && kind_ == EditorKind::Mervo);
  const QString root = parameterListRoot(svc::localPath(svc::state().paths.languagePath), language);
  const QString path = list ? parameterListPath(root, *list) : QString();
  ListReadResult r;
  if (list)
    r = readParameterListFile(path, lists::codePageForLanguage(language), rules, d.controllerTable.rows(),
                              kControllerListMinimumBytes);
  // Stored before the result is checked; the hybrid write sends no more words than this number of
  // records.
  d.ListRecordsRead = r.recordsTaken;
  if (!r.ok) {
    // The notice names the list it could not use, with its folder.
    notice(4, path.isEmpty() ? text(6, 15) : text(6, 15) + QStringLiteral("\n") + path);
    return false;
  }
  // Reached only with a usable list, so a failed read leaves the frames as they are. queryUnload
  // shows them again.
  moduleEditorEnvironment().showFrames(false);
  if (s.CanActive && (kind_ == EditorKind::Mervo || kind_ == EditorKind::Stm32Compact)) {
    // The Mervo editor registers a separate CAN list chosen by machine type; the STM32 editor
    // registers the list it has just read.
    const std::optional<ListLocation> can = kind_ == EditorKind::Mervo ? mervoCanList(type) : list;
    if (ParameterListSink* sink = controllerEditorEnvironment().canSink(); sink && can)
      registerCanList(*sink, parameterListPath(root, *can));
  }
  return true;
}

void ControllerEditor::activate() {
  if (!window_) return;
  // Coming back from an open ok-message must not start a file load and a machine read in the
  // middle of a write.
  if (questionOpen_) return;
  ParameterData& d = parameterData();
  engine::MachineState& s = svc::machineState();
  const bool open = portOpen();
  // With type 21 connected this gives 21 and a match; in offline test mode without a port, 21 and
  // no match; with neither, -1 and no match.
  d.SelectedMachineType = (s.OfflineTestMode || open) ? s.MachineType : -1;
  // 78 words are the 156 bytes that the hybrid read fetches.
  if (kind_ == EditorKind::HybridController) d.HybridWordCount = 78;
  // writeMaschine sends STM32 data only for module 1, so this machine type is set to it before
  // anything is loaded.
  if (kind_ == EditorKind::Stm32Compact && s.MachineType == machines::kQv14_08S) s.SelectedModule = 1;
  d.MachineTypeMatches = open && s.MachineType == d.SelectedMachineType;
  if (!window_->activateAndSize(activated_, sized_)) return;
  window_->grid().setStatus(QString(), StatusColour::Grey);
  // The order matters: the standard values fill the block first, the list must be known before the
  // window is set up from it, and the machine read comes last so that its values replace the
  // standard ones.
  readControllerStandard(*window_, svc::StandardLoadBy::Opening);
  readList();
  window_->setUpWindow(open);
  readMaschine();
}

// Returns true only when all windows are being closed. Resetting both flags prepares the next
// activation to start afresh.
bool ControllerEditor::queryUnload() {
  engine::MachineState& s = svc::machineState();
  if (kind_ != EditorKind::HybridController) {
    svc::hideMessage();
    // A write switches status polling off before each piece, so closing makes sure that it runs
    // again.
    if (engine::CommEngine* eng = moduleEditorEnvironment().engine()) eng->req().StatusPollOff = false;
  }
  activated_ = false;
  sized_ = false;
  // The transfer loops check this flag after each piece, so a running transfer stops before the
  // next one.
  if (window_) window_->grid().Closing = true;
  const bool all = s.ClosingAllForms;
  ModuleEditorEnvironment& env = moduleEditorEnvironment();
  if (env.framesHidden() && !all) env.showFrames(true);
  // writeMaschine switches parameter mode on for this kind but has no call to switch it off; the
  // service function is ended here instead, while still online and outside normal mode.
  if (kind_ == EditorKind::Stm32Compact && s.Online == 1 && !all && !s.NormalMode) env.endServiceFunction();
  return all;
}

void ControllerEditor::abbruch() {
  if (!window_ || questionOpen_) return;
  auto seq = sequences();
  bool close = false;
  if (seq) {
    close = seq->abbruch();
  } else {
    // Without an engine there is no sequence to ask, so the request is only noted, and the window
    // closes if nothing is waiting or busy.
    ParameterGrid& g = window_->grid();
    g.UserAbort = true;
    close = !g.WaitingForMode && !g.Busy;
  }
  if (close) window_->close();
  else if (window_->isVisible()) window_->focusGrid();
}

void ControllerEditor::readMaschine() { run(&ControllerSequences::readMaschine); }
void ControllerEditor::writeMaschine() { run(&ControllerSequences::writeMaschine); }

QString ControllerEditor::text(int group, int number) { return svc::languageTable().text(group, number); }
void ControllerEditor::notice(int colour, const QString& message) { (void)svc::showNotice(0, colour, message); }
bool ControllerEditor::ask(const QString& question) { return svc::askQuestion(0, question); }
bool ControllerEditor::portOpen() { return moduleEditorEnvironment().portOpen(); }
bool ControllerEditor::waitUntil(const std::function<bool()>& done) {
  return svc::waitFor(done, moduleEditorEnvironment().modeWait);
}
void ControllerEditor::changed() {
  if (window_) window_->refresh();
}
bool ControllerEditor::windowVisible() { return window_ && window_->isVisible(); }
void ControllerEditor::callProcedure(svc::ProcedureId id) { controllerEditorEnvironment().callProcedure(id); }
bool ControllerEditor::okMessage(const QString& t) {
  // While this is set, activate() and abbruch() return at once and the window refuses to close,
  // because the message wait lets other window events in.
  questionOpen_ = true;
  const bool ok = controllerEditorEnvironment().okMessage(t);
  questionOpen_ = false;
  return ok;
}

void registerControllerEditorWindows() {
  svc::WindowRegistry& r = svc::WindowRegistry::instance();
  for (EditorKind k : kControllerKinds) {
    // The window is created only when the registry asks for it; `k` is captured by value because
    // the loop variable is gone by then.
    r.registerWindow(editorTraits(k).window, [k] { return controllerEditor(k).window(); });
    EditorProcedures& p = editorProcedures(k);
    p[kReadMaschine] = [k](ParameterEditorWindow&) { controllerEditor(k).readMaschine(); };
    p[kWriteMaschine] = [k](ParameterEditorWindow&) { controllerEditor(k).writeMaschine(); };
    p[kAbbruch] = [k](ParameterEditorWindow&) { controllerEditor(k).abbruch(); };
    // Wrapped in a lambda because the default argument Button is not part of the function's type;
    // the other two file functions fit directly.
    p[kReadStandard] = [](ParameterEditorWindow& w) { readControllerStandard(w); };
    p[kReadDatei] = readControllerDatei;
    p[kWriteDatei] = writeControllerDatei;
  }
}

}  // namespace parameters
