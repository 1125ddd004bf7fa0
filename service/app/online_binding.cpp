/*
 * Connects the going-online code to the main window. The constructor fills the window hooks that
 * are still empty, then builds the port adapter, OnlineControl, FamilyConnect, the dialogs and
 * ServiceProcedures in that order, because later objects take references to earlier ones. Their
 * methods go into the program-wide WindowRegistry, where other windows call them by id. Port
 * traffic runs through WindowPort to the window's own port methods. The destructor takes the
 * registrations and hooks back, so the window has to outlive the binding.
 */
#include "parameters/parameter_blocks.h"
#include "app/online_binding.h"

#include <QAction>
#include <QLabel>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>
#include <chrono>
#include <optional>

#include "core/end_service_function.h"
#include "core/frm_meldung.h"
#include "app/frm_service.h"
#include "base/program_state.h"
#include "base/settings_store.h"
#include "base/language_apply.h"
#include "app/layout_by_family.h"
#include "base/wait.h"
#include "core/window_registry.h"
#include "engine/port_router.h"
#include "app/window_host.h"

namespace svc {

// The going-online code reaches the line through the window's eight port
// methods, like every other window; they swallow failures themselves.
class OnlineBinding::WindowPort final : public engine::ComPort {
 public:
  explicit WindowPort(FrmService& w) : w_(w) {}
  bool getComOpen() override { return w_.getComOpen(); }
  void setComOpen(bool state) override { w_.setComOpen(state); }
  // The bytes are copied one by one; a negative char becomes its unsigned value, so -1 arrives as
  // 255.
  std::vector<uint8_t> getComInput() override {
    const QByteArray in = w_.getComInput();
    return std::vector<uint8_t>(in.begin(), in.end());
  }
  // The first argument is the index of the last byte, not a count: 7 sends the eight bytes 0 to 7,
  // and the buffer must hold that many. A negative index means there is nothing to send and
  // returns before the pointer is read.
  void setComOutput(int last, const uint8_t* buffer) override {
    if (last < 0) return;
    w_.setComOutput(last, QByteArray(reinterpret_cast<const char*>(buffer), last + 1));
  }
  // The interface returns a single byte, so the count is limited first. Without the clamp 256
  // waiting bytes would wrap to 0 and look like an empty buffer; with it they read as 255.
  uint8_t getComInBufferCount() override { return uint8_t(std::clamp(w_.getComInBufferCount(), 0, 255)); }
  void setComInBufferCount(int value) override { w_.setComInBufferCount(value); }
  uint8_t getComOutBufferCount() override { return uint8_t(std::clamp(w_.getComOutBufferCount(), 0, 255)); }
  void setComOutBufferCount(int value) override { w_.setComOutBufferCount(value); }
  int comPortNumber() override { return w_.MSComm1().commPort(); }
  // No failure can be reported here, since the window's methods have already dealt with it;
  // callers see a dead line only through the open state and the missing bytes.
  engine::PortFailure takeFailure() override { return engine::PortFailure::None; }

 private:
  FrmService& w_;
};

// The service procedures' questions, progress and end texts in the message
// window, their settings in the program's store.
class OnlineBinding::Dialogs final : public online::ServiceDialogs {
 public:
  // Keeps references only, so the FamilyConnect has to exist before this object and outlive it.
  Dialogs(FrmService& window, online::FamilyConnect& family) : w_(window), family_(family) {}
  QString text(int group, int number) override { return languageTable().text(group, number); }
  bool ask(const QString& question) override { return askQuestion(0, question); }
  void showProgress(const QString& text) override { (void)showMessage(0, 3, text); }
  // The namespace has to be spelled out: inside the class the plain name would find this method
  // again and recurse without end.
  void hideMessage() override { svc::hideMessage(); }
  void showEnd(const QString& text) override { (void)showNotice(0, 0, text); }
  void notOnline() override { (void)showNotice(1, 0, languageTable().text(1, 1)); }
  void storeSetting(const QString& key, const QString& value) override { writeSetting(key, value); }
  // The context is put together anew for each call from the current machine state and the engine's
  // request interface. Its two callbacks give the end procedure its way back to the window: one
  // enables the service menu again, the other leaves the Mervo parameter mode through the
  // FamilyConnect.
  void endServiceFunction() override {
    EndServiceContext c{machineState(), w_.commEngine().req(),
                        [this] {
                          if (QAction* a = w_.menuItem(QStringLiteral("mnuService"))) a->setEnabled(true);
                        },
                        [this] { family_.ParamodeOffMervo(); }};
    svc::endServiceFunction(c);
  }
  // Builds the path in Windows form and lets localPath turn it into one for this system. No
  // separator is added around the language folder, so the language path and the folder must each
  // bring their own: a folder "de/" becomes "de\" and is followed directly by "Parameterlisten".
  QString mervoParameterList(const QString& file) override {
    QString folder = languageTable().languageFolder();
    folder.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return localPath(state().paths.languagePath + folder + QStringLiteral("Parameterlisten\\Mervo\\") + file);
  }

 private:
  FrmService& w_;
  online::FamilyConnect& family_;
};

OnlineBinding::OnlineBinding(FrmService& window, engine::ConverterLibraries& libraries)
    : port_(std::make_unique<WindowPort>(window)) {
  // A default goes in only where a hook is still empty, so one that was set before is kept. The
  // defaults capture the window by reference.
  online::OnlineWindowHooks& h = window_.hooks();
  if (!h.text) h.text = [](int group, int number) { return languageTable().text(group, number); };
  if (!h.layoutByFamily) h.layoutByFamily = [] { LayoutByFamily(); };
  if (!h.clearParameterListLoaded)
    h.clearParameterListLoaded = [] { parameters::clearParameterListLoaded(parameters::parameterData()); };
  if (!h.enableCycle) h.enableCycle = [&window] { window.Timer3().setEnabled(true); };
  // One pass of the event loop: window events and timers (the cycle among
  // them) run; the wait sleeps in the loop instead of spinning.
  if (!h.yield) h.yield = [] { (void)waitFor([] { return false; }, std::chrono::milliseconds(2)); };
  if (!h.setConnectionLabel)
    h.setConnectionLabel = [&window](const QString& text) {
      // The label is looked up at each call and may be missing; the text is then dropped.
      if (QLabel* l = window.Label_on_offline()) l->setText(text);
    };
  // The computer picture follows the online flag.
  if (!h.drawConnectionPicture) h.drawConnectionPicture = [&window](bool) { window.drawComputer(false); };
  if (!h.setFamilySelectorEnabled)
    h.setFamilySelectorEnabled = [&window](bool on) {
      if (QScrollBar* v = window.VScroll()) v->setEnabled(on);
    };
  if (!h.familySelectorPosition)
    h.familySelectorPosition = [&window] { return window.VScroll() ? window.VScroll()->value() : 0; };
  // The selector's position without its change handling, which would
  // disconnect the machine being connected; the family is set by the caller,
  // its caption and layout follow here.
  if (!h.setFamilySelectorPosition)
    h.setFamilySelectorPosition = [&window](int position) {
      if (QScrollBar* v = window.VScroll()) {
        // The blocker lasts to the end of this inner block, so the scroll bar sends its signals
        // again before the caption and layout below are refreshed.
        const QSignalBlocker block(v);
        v->setValue(position);
      }
      // Caption and layout follow even if there is no scroll bar, because the family itself has
      // already changed.
      window.showFamilyCaption();
      LayoutByFamily();
    };
  if (!h.showFamilyCaption) h.showFamilyCaption = [&window] { window.showFamilyCaption(); };
  if (!h.setFamilyCaption)
    h.setFamilyCaption = [&window](int family, const QString& caption) {
      // The range is checked before the cast: as size_t, -1 would become a huge index.
      if (family < 0 || family >= engine::kFamilyCount) return;
      FamilyCaptions()[size_t(family)] = caption;
      window.showFamilyCaption();
    };
  if (!h.showSingleControllerMenu)
    h.showSingleControllerMenu = [&window] {
      if (QAction* a = window.menuItem(QStringLiteral("mnusingle"))) {
        a->setVisible(true);
        a->setEnabled(true);
      }
    };
  if (!h.toggleOfflineTestMode) h.toggleOfflineTestMode = [&window] { window.mnuofflinemode_Click(); };
  // The connects of families 1, 2, 3 and 6 are procedures of their own
  // modules; the machine-picture handler runs once after each.
  if (!h.familyConnect)
    h.familyConnect = [&window](int family) {
      // Indexed by the family number, so the order of the entries matters: 3 gives ConnectMervo,
      // while 0, 4 and 5 have no connect here. The table ends at index 6 and has to grow together
      // with kFamilyCount, because the check below tests only against that count.
      static const std::optional<ProcedureId> connects[] = {std::nullopt, ProcedureId::ConnectHybrid,
                                                            ProcedureId::ConnectKompakt, ProcedureId::ConnectMervo,
                                                            std::nullopt, std::nullopt,
                                                            ProcedureId::ConnectStm32Kompakt};
      // The range tests come first, so the table is read only with a valid index. A family without
      // an entry returns here and does not fire the timer either.
      if (family < 0 || family >= engine::kFamilyCount || !connects[family]) return;
      // The connect is called by its id, which is registered further down in this constructor; the
      // hook can do its work only after that.
      WindowRegistry::instance().call(*connects[family]);
      window.TimerZyklus().fire();
    };
  // The meaning is reversed on the way: suspending the drawing switches the window's updates off.
  if (!h.suspendDrawing) h.suspendDrawing = [&window](bool suspend) { window.setUpdatesEnabled(!suspend); };
  // The handler captures nothing of this binding and counts on the program-wide counters, so it
  // does not depend on how long the binding lives.
  window.Timer4().setHandler([] { online::secondsCounters().tick(); });
  // The cycle restarts the seconds count on every lost connection, and an
  // end-of-download answer (job 254) runs the hybrid connect.
  if (auto* host = dynamic_cast<engine::WindowHost*>(window.commEngine().host())) {
    engine::WindowHost::Hooks& wh = host->hooks();
    if (!wh.resetSecondsCounter1) wh.resetSecondsCounter1 = [] { online::secondsCounters().SecondsCounter1 = 0; };
    if (!wh.hybridConnect)
      wh.hybridConnect = [] { WindowRegistry::instance().call(ProcedureId::ConnectHybrid); };
  }
  // Built after the hooks are filled, as it works through window_ and the port adapter from here
  // on.
  control_ = std::make_unique<online::OnlineControl>(window.commEngine(), *port_, libraries, window_);
  online::OnlineControl* c = control_.get();
  // The procedures of going online that the other windows reach by their ids.
  const auto registerProcedure = [this](ProcedureId id, WindowRegistry::Procedure p) {
    WindowRegistry::instance().registerProcedure(id, std::move(p));
    registered_.push_back(id);
  };
  // The lambdas hold plain pointers to objects owned by the members; these stay valid because the
  // destructor empties the registrations before the members go.
  registerProcedure(ProcedureId::DisplayComputer_Click, [c] { c->connectButtonClick(); });
  registerProcedure(ProcedureId::AutoAdressierungSteuerung, [c] { c->AutoAdressierungSteuerung(); });
  registerProcedure(ProcedureId::GoOnline, [c] { c->GoOnline(); });
  registerProcedure(ProcedureId::GoOffline, [c] { c->GoOffline(); });
  family_ = std::make_unique<online::FamilyConnect>(window.commEngine(), *port_, libraries, window_, *control_);
  online::FamilyConnect* f = family_.get();
  engine::CommEngine* e = &window.commEngine();
  const std::pair<ProcedureId, void (online::FamilyConnect::*)()> procedures[] = {
      {ProcedureId::ConnectHybrid, &online::FamilyConnect::ConnectHybrid},
      {ProcedureId::ConnectKompakt, &online::FamilyConnect::ConnectKompakt},
      {ProcedureId::ConnectMervo, &online::FamilyConnect::ConnectMervo},
      {ProcedureId::ConnectStm32Kompakt, &online::FamilyConnect::ConnectStm32Kompakt},
      {ProcedureId::Disconnect, &online::FamilyConnect::Disconnect},
      {ProcedureId::ParamodeOnHybrid, &online::FamilyConnect::ParamodeOnHybrid},
      {ProcedureId::ParamodeOffHybrid, &online::FamilyConnect::ParamodeOffHybrid},
      {ProcedureId::ParamodeOnKompakt, &online::FamilyConnect::ParamodeOnKompakt},
      {ProcedureId::ParamodeOffKompakt, &online::FamilyConnect::ParamodeOffKompakt},
      {ProcedureId::ParamodeOnStm32, &online::FamilyConnect::ParamodeOnStm32},
      {ProcedureId::ParamodeOffStm32, &online::FamilyConnect::ParamodeOffStm32},
      {ProcedureId::ParamodeOnMervo, &online::FamilyConnect::ParamodeOnMervo},
      {ProcedureId::ParamodeOffMervo, &online::FamilyConnect::ParamodeOffMervo},
  };
  // The member pointer is captured by value, because the table is a local array that is gone when
  // the constructor returns while the registered call lives on.
  for (const auto& [id, member] : procedures) registerProcedure(id, [f, member] { (f->*member)(); });
  registerProcedure(ProcedureId::RequestParamode, [e] { online::RequestParamode(*e); });

  // The dialogs need the FamilyConnect for leaving the Mervo parameter mode, and the service
  // procedures below need the dialogs, which fixes the order of these steps.
  dialogs_ = std::make_unique<Dialogs>(window, *family_);
  Dialogs* d = dialogs_.get();
  registerProcedure(ProcedureId::EndServiceFunction, [d] { d->endServiceFunction(); });
  procedures_ = std::make_unique<online::ServiceProcedures>(window.commEngine(), *port_, libraries, *family_,
                                                            *dialogs_, window_);
  online::ServiceProcedures* sp = procedures_.get();
  const std::pair<ProcedureId, void (online::ServiceProcedures::*)()> services[] = {
      {ProcedureId::CopyRfidKey, &online::ServiceProcedures::CopyRfidKey},
      {ProcedureId::ResetMaintenanceCounterClassic, &online::ServiceProcedures::ResetMaintenanceCounterClassic},
      {ProcedureId::ResetMaintenanceCounterHybridmodul, &online::ServiceProcedures::ResetMaintenanceCounterHybridmodul},
      {ProcedureId::ResetMaintenanceCounterStm32, &online::ServiceProcedures::ResetMaintenanceCounterStm32},
      {ProcedureId::ResetMaintenanceCounterMervo, &online::ServiceProcedures::ResetMaintenanceCounterMervo},
      {ProcedureId::LoadEepromDefaultsClassic, &online::ServiceProcedures::LoadEepromDefaultsClassic},
      {ProcedureId::LoadEepromDefaultsStm32, &online::ServiceProcedures::LoadEepromDefaultsStm32},
      {ProcedureId::LoadEepromDefaultsMervo, &online::ServiceProcedures::LoadEepromDefaultsMervo},
  };
  for (const auto& [id, member] : services) registerProcedure(id, [sp, member] { (sp->*member)(); });
}

OnlineBinding::~OnlineBinding() {
  // Only this binding's own control is withdrawn; if another one has been installed since, it
  // stays in place.
  if (online::programOnline() == control_.get()) online::setProgramOnline(nullptr);
  // An empty procedure replaces each registered one. This runs in the destructor's body, before
  // the members are destroyed, so no id ever leads to a deleted object.
  for (ProcedureId id : registered_) WindowRegistry::instance().registerProcedure(id, {});
  // The hooks reach into the window this binding was made for: a later main
  // window fills them afresh instead of calling into this one.
  window_.hooks() = {};
}

// The caller owns the binding and has to keep it for as long as the program should be able to go
// online; destroying it also withdraws the control installed here.
std::unique_ptr<OnlineBinding> bindOnline(FrmService& window, engine::ConverterLibraries& libraries) {
  auto binding = std::make_unique<OnlineBinding>(window, libraries);
  // A plain pointer without ownership. The control lives on the heap, so handing the binding out
  // to the caller does not move it.
  online::setProgramOnline(&binding->control());
  return binding;
}

}  // namespace svc
