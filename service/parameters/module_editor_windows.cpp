/*
 * Runs the windows for choosing a module and editing its parameters, joining Qt widgets to models
 * that hold the rules. A selection window passes itself to its model as host, copies the model's
 * state to its controls in sync(), and reads lists or opens an editor when asked. Opening hides
 * the selection and the main window's frames; closing the editor reverses this, and the hidden
 * frames are the sign that it must. Each editor kind has one long-lived ModuleEditor that makes
 * its window on demand and builds a short-lived sequence object for each machine operation. Engine
 * and main window are reached through a shared environment of replaceable functions.
 */
#include "parameters/module_editor_windows.h"

#include "core/end_service_function.h"
#include "core/frm_meldung.h"
#include "core/main_window_access.h"
#include "core/caption_tables.h"
#include "base/language_apply.h"
#include "core/picture_compose.h"
#include "base/program_state.h"
#include "core/twips.h"
#include "base/wait.h"
#include "core/window_registry.h"
#include "engine/comm_engine.h"
#include "lists/code_pages.h"
#include "machines/machine_types.h"
#include "online/family_connect.h"
#include "parameters/module_editors.h"
#include "parameters/parameter_files.h"
#include "parameters/parameter_list_files.h"
#include "parameters/parameter_list_reader.h"
#include "parameters/parameter_list_registration.h"
#include "engine/converter_libraries.h"

#include "parameters/file_save_open.h"
#include "core/local_image.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>

namespace parameters {

namespace {

svc::MainWindowAccess* mainService() { return svc::mainWindowAccess(); }

svc::WindowId editorWindow(EditorKind kind) { return editorTraits(kind).window; }

// Classic, HybridModule, Stm32Head and Mervo each have a window of their own, although the last
// two lead to the same editor. The return after the switch serves a value outside the enumeration.
svc::WindowId windowOfSelection(SelectionKind kind) {
  switch (kind) {
    case SelectionKind::Classic: return svc::WindowId::frmparameter_auswahl;
    case SelectionKind::HybridModule: return svc::WindowId::M_Hybridmodul_Parameter_Auswahl;
    case SelectionKind::Stm32Head: return svc::WindowId::M_KopfSTM32_Parameter_Auswahl;
    case SelectionKind::Mervo: return svc::WindowId::MervoParameter_Auswahl;
  }
  return svc::WindowId::frmparameter_auswahl;
}

// Takes a Windows-form path and converts it to a local one first. The callers test the result for
// a null image, so a missing picture leaves the display empty.
QImage loadPicture(const QString& windowsPath) { return svc::readLocalImage(svc::localPath(windowsPath)); }

}  // namespace

// ---- environment ---------------------------------------------------------------------

ModuleEditorEnvironment& moduleEditorEnvironment() {
  // Built once, on the first call, and handed out by reference, so a function replaced in it stays
  // replaced for later callers. The functions look up the main window and the engine at each call
  // instead of keeping pointers, because either may be absent or appear later.
  static ModuleEditorEnvironment env = [] {
    ModuleEditorEnvironment e;
    e.engine = [] { return engine::programEngine(); };
    e.portOpen = [] {
      svc::MainWindowAccess* w = mainService();
      return w ? w->getComOpen() : false;
    };
    e.showFrames = [](bool on) {
      if (svc::MainWindowAccess* w = mainService()) {
        if (w->Frame_on_offline()) w->Frame_on_offline()->setVisible(on);
        if (w->FrameToolbox()) w->FrameToolbox()->setVisible(on);
      }
    };
    // Without a main window or its frame this reports hidden, so ModuleEditor::queryUnload then
    // still returns to the selection window. isHidden() tells whether the frame itself was hidden;
    // a frame that is merely out of sight because its parent is hidden does not count.
    e.framesHidden = [] {
      svc::MainWindowAccess* w = mainService();
      return !w || !w->Frame_on_offline() || w->Frame_on_offline()->isHidden();
    };
    e.endServiceFunction = [] {
      engine::CommEngine* eng = engine::programEngine();
      if (!eng) return;
      // The first function in the context re-enables the service menu entry. It looks up the main
      // window when it is called, not when the context is built.
      svc::EndServiceContext c{svc::machineState(), eng->req(),
                               [] {
                                 if (svc::MainWindowAccess* w = mainService())
                                   if (QAction* a = w->menuItem(QStringLiteral("mnuService"))) a->setEnabled(true);
                               },
                               {}};
      svc::endServiceFunction(c);
    };
    // The sink is a function-local static, created on first use, so the returned pointer stays
    // valid after the call and callers must not delete it.
    e.zelkSink = []() -> ParameterListSink* {
      static ConverterLibrarySink sink(engine::converterLibraries());
      return &sink;
    };
    e.callProcedure = [](svc::ProcedureId id) { svc::WindowRegistry::instance().call(id); };
    return e;
  }();
  return env;
}

// ---- editor ------------------------------------------------------------------------------

ModuleEditor::ModuleEditor(EditorKind kind) : kind_(kind) {}

ModuleEditor::~ModuleEditor() = default;

// One editor per kind for the whole program run, all three created at the first call. Window
// factory, button procedures and selection windows therefore reach the same state when they pass
// the same kind.
ModuleEditor& moduleEditor(EditorKind kind) {
  static ModuleEditor classic(EditorKind::Classic), hybrid(EditorKind::HybridModule), stm32(EditorKind::Stm32Head);
  if (kind == EditorKind::Stm32Head) return stm32;
  return kind == EditorKind::HybridModule ? hybrid : classic;
}

// The Stm32Head editor serves two selection windows. The machine type at the time of the call
// decides which one the user returns to, so the answer can change while the editor exists.
svc::WindowId ModuleEditor::selectionWindow() const {
  if (kind_ == EditorKind::Stm32Head)
    return windowOfSelection(svc::machineState().MachineType == machines::kQ318N ? SelectionKind::Mervo : SelectionKind::Stm32Head);
  return windowOfSelection(kind_ == EditorKind::HybridModule ? SelectionKind::HybridModule : SelectionKind::Classic);
}

// Creates the window when there is none, so callers here use the result without a null test. A new
// window starts with both flags cleared, since the old values describe a window that is gone, and
// gets its hooks before anyone can show it.
ParameterEditorWindow* ModuleEditor::window() {
  if (!window_) {
    window_ = new ParameterEditorWindow(kind_, parameterData());
    window_->onShown = [this] { activate(); };
    window_->onCloseRequest = [this] { return queryUnload(); };
    activated_ = false;
    sized_ = false;
  }
  return window_;
}

// Returns null when there is no engine or no window yet; callers must test for it. The object
// works on references to the grid and the engine and uses this editor as its host, so it is made
// for one operation and dropped at its end.
std::unique_ptr<ModuleSequences> ModuleEditor::sequences() {
  engine::CommEngine* eng = moduleEditorEnvironment().engine();
  if (!eng || !window_) return nullptr;
  return std::make_unique<ModuleSequences>(window_->grid(), parameterData(), *eng, *this);
}

// Runs from the window's onShown hook. When activateAndSize returns false nothing more happens, so
// the machine is not read again; otherwise the window is set up for the port state before the read
// starts.
void ModuleEditor::activate() {
  if (!window_) return;
  if (!window_->activateAndSize(activated_, sized_)) return;
  window_->setUpWindow(portOpen());
  readMaschine();
}

// Returns true only while the program closes all its forms. In the ordinary case the answer is
// false, and the user is taken back to the selection window if the frames are hidden, which is how
// openEditor left them. Closing is set before anything else so that work still running on the grid
// can see it.
bool ModuleEditor::queryUnload() {
  activated_ = false;
  if (window_) window_->grid().Closing = true;
  const bool all = svc::machineState().ClosingAllForms;
  ModuleEditorEnvironment& env = moduleEditorEnvironment();
  if (env.framesHidden() && !all) {
    // Cleared so that the next opening from the selection window sizes the editor afresh. It stays
    // set when the frames are visible, as no return to the selection takes place then.
    sized_ = false;
    svc::WindowRegistry::instance().show(selectionWindow(), false);
    env.showFrames(true);
  }
  if (all) sized_ = false;
  return all;
}

// With an engine the sequence decides whether the window may close. Without one the abort flag is
// set here, and the window closes only if the grid is neither waiting for the mode nor busy. For
// example, Busy = true gives close = false: the window stays open and the grid gets the focus
// back.
void ModuleEditor::abbruch() {
  if (!window_) return;
  auto seq = sequences();
  bool close = false;
  if (seq) {
    close = seq->abbruch();
  } else {
    ParameterGrid& g = window_->grid();
    g.UserAbort = true;
    close = !g.WaitingForMode && !g.Busy;
  }
  if (close) {
    window_->close();
  } else if (window_->isVisible()) {
    window_->focusGrid();
  }
}

// Without an engine nothing is read and the window is merely redrawn. window_ is tested separately
// because sequences() also returns null when there is no window.
void ModuleEditor::readMaschine() {
  if (auto seq = sequences()) seq->readMaschine();
  if (window_) window_->refresh();
}

void ModuleEditor::writeMaschine() {
  if (auto seq = sequences()) seq->writeMaschine();
  if (window_) window_->refresh();
}

QString ModuleEditor::text(int group, int number) { return svc::languageTable().text(group, number); }

// The message window's result is dropped on purpose; ask() is the call whose answer matters.
void ModuleEditor::notice(int colour, const QString& message) { (void)svc::showNotice(0, colour, message); }

bool ModuleEditor::ask(const QString& question) { return svc::askQuestion(0, question); }

bool ModuleEditor::portOpen() { return moduleEditorEnvironment().portOpen(); }

void ModuleEditor::requestParameterMode() {
  // The charger of the Mervo type 35 goes into parameter mode with its controller.
  if (kind_ == EditorKind::Stm32Head && svc::machineState().MachineType == machines::kQ318N) {
    moduleEditorEnvironment().callProcedure(svc::ProcedureId::ParamodeOnMervo);
    return;
  }
  // The other machines take this way through the engine; without an engine no request is sent.
  if (engine::CommEngine* eng = moduleEditorEnvironment().engine()) online::RequestParamode(*eng);
}

// The limit comes from the environment at each call, so a changed modeWait applies to the next
// wait. The result is that of waitFor.
bool ModuleEditor::waitUntil(const std::function<bool()>& done) {
  return svc::waitFor(done, moduleEditorEnvironment().modeWait);
}

void ModuleEditor::changed() {
  if (window_) window_->refresh();
}

bool ModuleEditor::windowVisible() { return window_ && window_->isVisible(); }

// ---- selection window ------------------------------------------------------------------

ModuleSelectionWindow::ModuleSelectionWindow(SelectionKind kind, QWidget* parent)
    : QWidget(parent), data_(parameterData()), model_(kind, data_, svc::machineState(), *this) {
  setObjectName(svc::windowName(windowOfSelection(kind)));
  setWindowTitle(QStringLiteral("Modulparameter"));
  QFont arial(QStringLiteral("Arial"));
  labelMachine_ = new QLabel(QStringLiteral("Maschinentyp"), this);
  labelMachine_->setObjectName(QStringLiteral("LabelMaschinentyp"));
  labelModule_ = new QLabel(QStringLiteral("Modul auswählen"), this);
  labelModule_->setObjectName(QStringLiteral("LabelModultyp"));
  for (QLabel* l : {labelMachine_, labelModule_}) {
    l->setFont(arial);
    l->setAlignment(Qt::AlignCenter);
  }
  machines_ = new QComboBox(this);
  machines_->setObjectName(QStringLiteral("Maschinentyp"));
  modules_ = new QComboBox(this);
  modules_->setObjectName(QStringLiteral("Modultyp"));
  QFont bold(QStringLiteral("Arial"));
  bold.setPointSizeF(9.75);
  bold.setBold(true);
  ok_ = new QPushButton(QStringLiteral("ok"), this);
  ok_->setObjectName(QStringLiteral("ok"));
  abbruch_ = new QPushButton(QStringLiteral("Abbruch"), this);
  abbruch_->setObjectName(QStringLiteral("Abbruch"));
  for (QPushButton* b : {ok_, abbruch_}) b->setFont(bold);
  displayMachine_ = new QLabel(this);
  displayMachine_->setObjectName(QStringLiteral("DisplayMaschine"));
  displayModule_ = new QLabel(this);
  displayModule_->setObjectName(QStringLiteral("DisplayModule"));
  displayLogo_ = new QLabel(this);
  displayLogo_->setObjectName(QStringLiteral("DisplayLogo"));

  // activated reports a choice by the user, not an index set by code. The model handles the click
  // first; sync() then rebuilds both lists, since a new machine may change the modules on offer.
  connect(machines_, qOverload<int>(&QComboBox::activated), this, [this](int i) {
    if (syncing_) return;
    model_.clickMachine(i);
    sync();
  });
  connect(modules_, qOverload<int>(&QComboBox::activated), this, [this](int i) {
    if (syncing_) return;
    model_.clickModule(i);
    sync();
  });
  connect(ok_, &QPushButton::clicked, this, [this] {
    model_.ok();
    sync();
  });
  // Goes through closeEvent, so the model is asked here just as for the window's own close button.
  connect(abbruch_, &QPushButton::clicked, this, [this] { close(); });
  // The model gets the address, not a copy, and so sees later changes of the program-wide flag.
  model_.messageHidden = &svc::state().messageHidden;
  // Sizes are in twips: 9216 is 60 % of 15360 and 8064 is 70 % of 11520. activateWindow sets the
  // same size again, so both places must change together.
  resize(svc::toPixels(9216), svc::toPixels(8064));
}

ModuleSelectionWindow::~ModuleSelectionWindow() = default;

// The way back from selectionWindow(): Stm32Head and Mervo share one editor, so its window, kept
// file values and procedures are shared too.
EditorKind ModuleSelectionWindow::editorKind() const {
  switch (model_.kind()) {
    case SelectionKind::HybridModule: return EditorKind::HybridModule;
    case SelectionKind::Stm32Head:
    case SelectionKind::Mervo: return EditorKind::Stm32Head;
    default: return EditorKind::Classic;
  }
}

void ModuleSelectionWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Delayed until the event loop runs again, because the activation may hide the window and should
  // not do so inside its own show event. The visibility test covers a window hidden in the
  // meantime, and with this as context the call is dropped if the window is destroyed.
  QTimer::singleShot(0, this, [this] {
    if (isVisible()) activateWindow();
  });
}

// Hides QWidget::activateWindow, which is not virtual: a call through a QWidget pointer reaches
// Qt's function and not this one.
void ModuleSelectionWindow::activateWindow() {
  const bool wasActivated = model_.activated();
  // True when the window merely comes back after a message had hidden it. Both values are read
  // before model_.activate(), which may change them. In this case lists, size and position are
  // left as the user had them.
  const bool onlyBack = wasActivated && svc::state().messageHidden;
  // Captions from the language table; the design captions stay where it has none.
  svc::applyCaptions(this);
  QStringList names;
  const engine::MachineState& s = svc::machineState();
  const machines::MachineNameTables& t = machines::machineNameTables();
  switch (model_.kind()) {
    case SelectionKind::Classic:
      for (int i = 1; i <= 4; ++i) names << t.ClassicMachineNames[std::size_t(i)];
      break;
    case SelectionKind::HybridModule: names << t.HybridModuleMachineNames[1]; break;
    case SelectionKind::Stm32Head:
      // The name tables are read from index 1. The group flags are tested in this order and the
      // first one set wins; with none set the list of names stays empty.
      if (s.Stm32GroupTX)
        for (int i = 1; i <= 16; ++i) names << s.TXMachineNames[std::size_t(i)];
      else if (s.Stm32GroupQ355T)
        for (int i = 1; i <= 2; ++i) names << s.Q355TMachineNames[std::size_t(i)];
      else if (s.Stm32GroupQ336T)
        for (int i = 1; i <= 4; ++i) names << s.Q336TMachineNames[std::size_t(i)];
      else if (s.Stm32GroupQ31TU)
        names << s.Q31TUMachineNames[1];
      break;
    case SelectionKind::Mervo: names << t.MervoMachineNames[6]; break;
  }
  // The model can refuse the activation; the window then disappears without its controls being
  // filled.
  if (!model_.activate(names)) {
    hide();
    return;
  }
  if (onlyBack) return;
  if (!isMinimized()) {
    // 60 % of the reference screen wide and 70 % high, centred.
    resize(svc::toPixels(9216), svc::toPixels(8064));
    QScreen* scr = screen() ? screen() : QGuiApplication::primaryScreen();
    if (scr) {
      const QRect area = scr->availableGeometry();
      // Adding the area's left and top keeps the window on its own screen. With a left edge of
      // 1920, a width of 1920 and a frame 614 wide, x is 1920 + 653 = 2573.
      move(area.left() + (area.width() - frameGeometry().width()) / 2,
           area.top() + (area.height() - frameGeometry().height()) / 2);
    }
  }
  // Must come before the layout: sync() resizes the picture labels to their pictures, and
  // layoutSelection uses the machine picture's width to place it left of the list.
  sync();
  layoutSelection();
}

// Copies the whole state of the model to the controls. The flag and the signal blockers keep the
// refilling from being taken for a user's choice. The index is set after the items because a combo
// box selects its first entry by itself when items are added to an empty one.
void ModuleSelectionWindow::sync() {
  syncing_ = true;
  {
    const QSignalBlocker a(machines_), b(modules_);
    machines_->clear();
    machines_->addItems(model_.machines());
    machines_->setCurrentIndex(model_.machineIndex());
    machines_->setEnabled(model_.machineListEnabled());
    modules_->clear();
    for (const ModuleEntry& e : model_.modules()) modules_->addItem(e.text);
    modules_->setCurrentIndex(model_.moduleIndex());
  }
  ok_->setEnabled(model_.okEnabled());
  abbruch_->setEnabled(true);
  composeMachine();
  composeModule();
  syncing_ = false;
}

// Shows the model's machine picture through its mask. An empty name, or a picture or mask that
// cannot be loaded, clears the label so that the previous machine's picture does not remain.
// Folder and file name are joined directly, so the configured path must end with a separator.
void ModuleSelectionWindow::composeMachine() {
  const PicturePair& p = model_.machinePictureShown();
  if (p.picture.isEmpty()) {
    displayMachine_->clear();
    return;
  }
  const QString folder = svc::state().paths.machinePicturePath;
  const QImage picture = loadPicture(folder + p.picture), mask = loadPicture(folder + p.mask);
  if (picture.isNull() || mask.isNull()) {
    displayMachine_->clear();
    return;
  }
  QImage canvas(picture.size(), QImage::Format_RGB32);
  svc::composeWithMask(canvas, picture, mask);
  displayMachine_->setPixmap(QPixmap::fromImage(canvas));
  // The label takes the picture's size, from which layoutSelection works out its position.
  displayMachine_->resize(canvas.size());
}

void ModuleSelectionWindow::composeModule() {
  const PicturePair& p = model_.modulePictureShown();
  if (p.picture.isEmpty()) {
    displayModule_->clear();
    return;
  }
  // Kept in Windows form; loadPicture converts the whole path.
  const QString folder = svc::state().paths.graphicsPath + QStringLiteral("Module\\");
  const QImage picture = loadPicture(folder + p.picture), mask = loadPicture(folder + p.mask);
  if (picture.isNull() || mask.isNull()) {
    displayModule_->clear();
    return;
  }
  QImage canvas(picture.size(), QImage::Format_RGB32);
  svc::composeWithMask(canvas, picture, mask);
  displayModule_->setPixmap(QPixmap::fromImage(canvas));
  displayModule_->resize(canvas.size());
}

// Calculates in twips and converts to pixels only when placing. Percentages apply to the free
// space, not to the full width, so 0 would be flush left and 100 flush right. With W = 9216 the ok
// button starts at 7966 * 10 / 100 = 796 and Abbruch at 7169, both in whole twips.
void ModuleSelectionWindow::layoutSelection() {
  if (isMinimized()) return;
  const int W = svc::toTwips(width()), H = svc::toTwips(height());
  auto px = [](int twips) { return svc::toPixels(twips); };
  displayLogo_->move(width() - displayLogo_->width() - px(50), px(200));
  ok_->setGeometry(px((W - 1250) * 10 / 100), px((H - 600) * 94 / 100), px(1250), px(600));
  abbruch_->setGeometry(px((W - 1250) * 90 / 100), px((H - 600) * 94 / 100), px(1250), px(600));
  const bool stm32 = model_.kind() == SelectionKind::Stm32Head || model_.kind() == SelectionKind::Mervo;
  const int listWidth = stm32 ? 3000 : 2000;
  labelMachine_->adjustSize();
  const int labelHeight = svc::toTwips(labelMachine_->height());
  // The heads' list sits slightly lower and is wider than the others: with W = 9216 it starts at
  // (9216 - 3000) / 2 = 3108 instead of 3608.
  const int machineTop = (H - labelHeight) * (stm32 ? 12 : 10) / 100;
  const int left = (W - listWidth) / 2;
  labelMachine_->setGeometry(px(left), px(machineTop), px(listWidth), px(labelHeight));
  machines_->setGeometry(px(left), px(machineTop + labelHeight + 10), px(listWidth), machines_->sizeHint().height());
  displayMachine_->move(labelMachine_->x() - px(100) - displayMachine_->width(), labelMachine_->y());
  const int moduleWidth = stm32 ? listWidth : 2000;
  const int moduleTop = (H - labelHeight) * 45 / 100;
  const int moduleLeft = (W - moduleWidth) / 2;
  labelModule_->setGeometry(px(moduleLeft), px(moduleTop), px(moduleWidth), px(labelHeight));
  modules_->setGeometry(px(moduleLeft), px(moduleTop + labelHeight + 10), px(moduleWidth), modules_->sizeHint().height());
  displayModule_->move(labelModule_->x() + labelModule_->width() + px(100), labelModule_->y());
}

void ModuleSelectionWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutSelection();
}

// When the model refuses, the close event is ignored and the window is hidden instead, so the
// object and its selection survive for the next show.
void ModuleSelectionWindow::closeEvent(QCloseEvent* event) {
  if (!model_.queryUnload()) {
    event->ignore();
    hide();
    return;
  }
  QWidget::closeEvent(event);
}

QString ModuleSelectionWindow::text(int group, int number) { return svc::languageTable().text(group, number); }

bool ModuleSelectionWindow::portOpen() { return moduleEditorEnvironment().portOpen(); }

void ModuleSelectionWindow::notice(int colour, const QString& message) { (void)svc::showNotice(0, colour, message); }

void ModuleSelectionWindow::endServiceFunction() { moduleEditorEnvironment().endServiceFunction(); }

void ModuleSelectionWindow::clearEditorStatus() {
  // window() creates the editor's window if need be, so this entry is never null. The controller's
  // editor below is only looked up and not created for the sake of clearing it.
  std::vector<ParameterEditorWindow*> editors{moduleEditor(editorKind()).window()};
  // The Mervo window clears its controller's editor too, where it is open.
  if (model_.kind() == SelectionKind::Mervo)
    if (QWidget* c = svc::WindowRegistry::instance().existing(svc::WindowId::MervoParameter))
      if (auto* e = qobject_cast<ParameterEditorWindow*>(c)) editors.push_back(e);
  for (ParameterEditorWindow* w : editors) {
    w->grid().setStatus(QString(), StatusColour::Grey);
    w->refresh();
    w->Info()->clear();
  }
}

void ModuleSelectionWindow::openControllerEditor() {
  svc::WindowRegistry::instance().show(svc::WindowId::MervoParameter, false);
}

void ModuleSelectionWindow::standardLoad() {
  ParameterEditorWindow* w = moduleEditor(editorKind()).window();
  // Opening suppresses the closing notice, which belongs to a press of the button.
  readStandard(*w, svc::StandardLoadBy::Opening);
  w->refresh();
}

// Works out the standard file's values without loading the file. The kept modultyp and n go in as
// the starting point and the results replace them, so a call builds on the outcome of the one
// before.
void ModuleSelectionWindow::modultypDefine() {
  const EditorKind kind = editorKind();
  params::FileContext ctx = svc::fileContext(moduleFileEditor(kind), data_.SelectedMachineType);
  ModuleEditorFiles& kept = moduleEditorFiles(kind);
  ctx.modultyp = kept.modultyp;
  ctx.n = kept.n;
  const params::FileSpec spec = params::standardFileSpec(ctx);
  kept.modultyp = spec.modultyp;
  kept.n = spec.n;
}

// Chooses list location and reading rules by kind, then reads the file into the module's place in
// the shared table. False means the list could not be read; missingList_ names the file only if a
// read was tried, and stays empty if there is no list or the module number is out of range.
bool ModuleSelectionWindow::readList(int module) {
  const engine::MachineState& s = svc::machineState();
  const int language = svc::state().languageIndex;
  std::optional<ListLocation> list;
  ListRules rules;
  if (model_.kind() == SelectionKind::Classic) {
    list = classicModuleList(module, data_.SelectedMachineType, s.TypeVariant[1]);
    rules = classicModuleRules(classicListRecordCount(module), module, s.TypeVariant[1], s.SlotVersion[0]);
  } else if (model_.kind() == SelectionKind::HybridModule) {
    list = hybridModuleList(module, data_.SelectedMachineType);
    rules = hybridModuleRules(hybridModuleListRecordCount(module, s.SupervisorMode));
  } else if (model_.kind() == SelectionKind::Mervo) {
    list = mervoChargerList();
    rules = stm32HeadModuleRules(mervoChargerListRecordCount(s.SupervisorMode));
  } else {
    const Stm32HeadContext ctx = stm32HeadContext(s, module);
    list = stm32HeadModuleList(module, ctx);
    rules = stm32HeadModuleRules(stm32HeadListRecordCount(module, ctx, s.SupervisorMode));
  }
  missingList_.clear();
  // The range test must precede moduleTable.module(module), as valid modules run from 0 to
  // kModuleCount - 1.
  if (!list || module < 0 || module >= kModuleCount) return false;
  const QString root = parameterListRoot(svc::localPath(svc::state().paths.languagePath), language);
  const QString path = parameterListPath(root, *list);
  const bool ok = readParameterListFile(path, lists::codePageForLanguage(language), rules,
                                        data_.moduleTable.module(module), kModuleListMinimumBytes)
                      .ok;
  if (!ok) missingList_ = path;
  return ok;
}

void ModuleSelectionWindow::registerZelkLists() {
  // Both an empty hook and a hook that returns null mean there is no sink, and nothing is
  // registered.
  ParameterListSink* sink = moduleEditorEnvironment().zelkSink ? moduleEditorEnvironment().zelkSink() : nullptr;
  if (!sink) return;
  const engine::MachineState& s = svc::machineState();
  const QString root =
      parameterListRoot(svc::localPath(svc::state().paths.languagePath), svc::state().languageIndex);
  // Uses the selected module of the machine state, so that must be set before the call. The
  // namespace is spelled out because the member function of the same name hides the free one.
  parameters::registerZelkLists(*sink, root, stm32HeadZelkLists(stm32HeadContext(s, s.SelectedModule)));
}

// The frames are hidden before the editor shows, since their state later tells queryUnload to come
// back here. The headline is also set first, because showing the window can start its activation
// and with it the read from the machine.
void ModuleSelectionWindow::openEditor(const QString& caption) {
  hide();
  moduleEditorEnvironment().showFrames(false);
  ParameterEditorWindow* w = moduleEditor(editorKind()).window();
  w->setHeadline(caption);
  svc::WindowRegistry::instance().show(editorWindow(editorKind()), false);
}

// ---- registration ------------------------------------------------------------------------

void registerModuleEditorWindows() {
  // Runs before the loops so that the three entries assigned below stand, whatever it put in those
  // places.
  installModuleEditorProcedures();
  svc::WindowRegistry& r = svc::WindowRegistry::instance();
  for (SelectionKind k : {SelectionKind::Classic, SelectionKind::HybridModule, SelectionKind::Stm32Head, SelectionKind::Mervo})
    r.registerWindow(windowOfSelection(k), [k] { return new ModuleSelectionWindow(k); });
  for (EditorKind k : {EditorKind::Classic, EditorKind::HybridModule, EditorKind::Stm32Head}) {
    // The registry gets the editor's own window rather than a new one, so both work on the same
    // grid. Each lambda copies k, as the loop variable is gone by the time it runs.
    r.registerWindow(editorWindow(k), [k] { return moduleEditor(k).window(); });
    EditorProcedures& p = editorProcedures(k);
    // The window passed in is ignored; the kind is enough to find the editor, because there is one
    // per kind.
    p[kReadMaschine] = [k](ParameterEditorWindow&) { moduleEditor(k).readMaschine(); };
    p[kWriteMaschine] = [k](ParameterEditorWindow&) { moduleEditor(k).writeMaschine(); };
    p[kAbbruch] = [k](ParameterEditorWindow&) { moduleEditor(k).abbruch(); };
  }
}

}  // namespace parameters
