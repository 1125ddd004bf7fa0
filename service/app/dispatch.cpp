/*
 * Turns a tile index, a main function or a menu item name into a window opened or a procedure
 * called on the host. run() finds the table row for the function and the current controller
 * family, picks the row's window with holds() and then sends the row's guards through passes().
 * menu() takes item names instead and makes its own checks in each branch. Both work on the shared
 * machine state and the request interface, whose StatusPollOff serves as the busy lock. Where a
 * window depends on menu flags, these are written before it is opened.
 */
#include "app/dispatch.h"

#include <algorithm>
#include <iterator>

#include "base/program_state.h"
#include "base/wait.h"
#include "engine/requests.h"
#include "machines/machine_types.h"

namespace svc {

bool isStm32HeadType(int t) { return machines::isTypeOf(t, engine::Family::Stm32Head); }

// Keeps references to all three arguments, so they must outlive the dispatcher.
Dispatcher::Dispatcher(engine::MachineState& state, engine::RequestInterface& req, DispatchHost& host)
    : s_(state), req_(req), host_(host) {}

bool Dispatcher::requireOnline() {
  if (online()) return true;
  host_.notOnlineMessage();
  return false;
}

// Tries to bring the machine into test mode and returns whether it is there at the end. The
// offline test mode just sets the flag; a machine already in test mode needs no job; otherwise the
// job is started once the machine has reported a valid bus configuration or normal mode. With the
// default timeout of 30 seconds the two waits can hold the caller for about a minute.
bool Dispatcher::testModeRequest() {
  WaitOptions wait;
  wait.timeout = testModeTimeout_;
  // A lost connection ends the waits as well: the machine will not answer.
  const auto lost = [this] { return s_.Online != 1 || req_.CommFailed == 1; };
  if (s_.OfflineTestMode) {
    engine::ClearModeFlags(s_);
    s_.TestMode = true;
  } else if (!s_.TestMode) {
    // A lost connection ends this wait just as the wanted state does, so lost() is asked again
    // afterwards to tell the two apart. The job is not started on a dead line.
    if (waitUntil([&] { return s_.BusConfigValid || s_.NormalMode || lost(); }, wait) == WaitResult::TimedOut ||
        lost())
      return false;
    engine::ClearModeFlags(s_);
    engine::startJob(req_, engine::Job::TestModeRequest);
  }
  // The flag is also the way to cancel: when a handler clears it during the wait below, as
  // Guard::ClearTestRequest does, the wait ends and the result is whatever TestMode says by then.
  s_.TestModeRequested = true;
  waitUntil([&] { return s_.TestMode || !s_.TestModeRequested || lost(); }, wait);
  // Reset after success, timeout and lost connection alike, so no request stays pending once the
  // function has returned.
  s_.TestModeRequested = false;
  return s_.TestMode;
}

namespace {

using namespace machines;
using G = Guard;
using F = MainFunction;

using Guards = std::array<Guard, 6>;

// Makes a window entry without a condition. The entries of a row are searched from front to back,
// so such an entry belongs behind the conditional ones, where it acts as the fallback, as in the
// classic firmware row.
constexpr DispatchWindow always(WindowId id) { return {When::Always, id, Guard::None}; }

// The guards most rows of a function share.
constexpr Guards kAddonGuards{G::ClearTestRequest, G::Online, G::TypeKnown};
// The order decides what the user sees: with the line busy the row ends silently at NotBusy,
// before Online could show its message. The type check stands behind Online, so offline there is
// one message and not two.
constexpr Guards kModuleParameterGuards{G::ClearTestRequest, G::NotBusy, G::Online, G::TypeBelow250,
                                        G::EditorNotMinimised};
// Holds no type check. The classic and STM32 head rows for the factory parameters need one and
// therefore spell out their guards instead of using this list.
constexpr Guards kFactoryGuards{G::ClearTestRequest, G::NotBusy, G::Online, G::EditorNotMinimised};

// The classic head CPU, the hybrid module and the STM32 head CPU show their
// bus view in place of the main window's panels; the others open beside them.
// The compact controller keeps no error archive; the STM32 compact controller
// has no display-text function here.
const DispatchRow kTable[] = {
    // ---- bus configuration
    {F::BusConfiguration, Family::Classic, {G::ClearTestRequest, G::Online, G::TypeClassic, G::NotBusy},
     {always(WindowId::frmModulKonfig)}, Opening::InPlaceOfPanels},
    {F::BusConfiguration, Family::Hybrid, {G::Online}, {always(WindowId::hybridKonfiguration)}},
    {F::BusConfiguration, Family::Compact, {G::Online}, {always(WindowId::kompaktKonfiguration)}},
    {F::BusConfiguration, Family::Mervo, {G::Online}, {always(WindowId::mervoKonfiguration)}},
    {F::BusConfiguration, Family::HybridModule, {G::ClearTestRequest, G::Online, G::TypeHybridModule, G::NotBusy},
     {always(WindowId::M_Hybridmodul_Modulkonfig)}, Opening::InPlaceOfPanels},
    {F::BusConfiguration, Family::Stm32Head, {G::ClearTestRequest, G::Online, G::TypeStm32Head, G::NotBusy},
     {always(WindowId::M_KopfSTM32_Modulkonfig)}, Opening::InPlaceOfPanels},
    {F::BusConfiguration, Family::Stm32Compact, {G::Online}, {always(WindowId::STM32_Kompakt_Modulkonfig)}},
    // ---- error archive
    {F::ErrorArchive, Family::Classic, {G::ClearTestRequest, G::Online}, {always(WindowId::frmErrorArchiv)}},
    {F::ErrorArchive, Family::Hybrid, {G::Online}, {always(WindowId::hybridErrorArchiv)}},
    {F::ErrorArchive, Family::Mervo, {G::Online}, {always(WindowId::mervoErrorArchiv)}},
    {F::ErrorArchive, Family::HybridModule, {G::Online}, {always(WindowId::M_Hybridmodul_ErrorArchiv)}},
    {F::ErrorArchive, Family::Stm32Head, {G::Online}, {always(WindowId::M_KopfSTM32_ErrorArchiv)}},
    {F::ErrorArchive, Family::Stm32Compact, {G::Online}, {always(WindowId::STM32_KompaktErrorArchiv)}},
    // ---- machine test
    {F::MachineTest, Family::Classic, {G::NotBusy, G::Online, G::TestMode}, {always(WindowId::frmtesting)},
     Opening::Modeless, true},
    {F::MachineTest, Family::Hybrid, {G::Online}, {always(WindowId::HybridTestermode)}},
    {F::MachineTest, Family::Mervo, {G::Online}, {always(WindowId::MervoTestermode)}},
    {F::MachineTest, Family::Stm32Head, {G::NotBusy, G::Online, G::TestMode},
     {{{When::LineTX, WindowId::M_KopfSTM32_Tester},
       {When::LineQ355T, WindowId::M_KopfSTM32_Tester_Q355T},
       {When::LineQ336T, WindowId::M_KopfSTM32_Tester_Q336T},
       {When::LineQ31TU, WindowId::M_KopfSTM32_Tester_Q31TU}}},
     Opening::Modeless, true},
    {F::MachineTest, Family::Stm32Compact, {G::Online}, {always(WindowId::STM32_KompaktTestermode)}},
    // ---- add-on kits
    {F::Addons, Family::Classic, kAddonGuards, {always(WindowId::frmAddons)}},
    {F::Addons, Family::Hybrid, kAddonGuards, {always(WindowId::hybridAddons)}},
    {F::Addons, Family::Compact, kAddonGuards, {always(WindowId::kompaktAddons)}},
    {F::Addons, Family::Mervo, kAddonGuards, {always(WindowId::mervoAddons)}},
    {F::Addons, Family::HybridModule, kAddonGuards, {}},
    {F::Addons, Family::Stm32Head, {G::ClearTestRequest, G::Online, G::TypeKnown, G::TypeStm32Head, G::NotBusy},
     {{{When::LineTX, WindowId::M_KopfSTM32_Addons},
       {When::LineQ336T, WindowId::M_KopfSTM32_Addons_Q336T},
       {When::LineQ31TU, WindowId::M_KopfSTM32_Addons_Q31TU},
       {When::LineQ355T, WindowId::M_KopfSTM32_Addons_Q355T}}}},
    {F::Addons, Family::Stm32Compact, kAddonGuards, {always(WindowId::STM32_Kompakt_Addons)}},
    // ---- module parameters
    {F::ModuleParameters, Family::Classic, kModuleParameterGuards, {always(WindowId::frmparameter_auswahl)}},
    {F::ModuleParameters, Family::Hybrid, kModuleParameterGuards, {always(WindowId::hybridParameter)}},
    {F::ModuleParameters, Family::Compact, kModuleParameterGuards, {always(WindowId::kompaktParameter)}},
    {F::ModuleParameters, Family::Mervo, kModuleParameterGuards,
     {{{When::MervoListed, WindowId::MervoParameter}, {When::MervoSelected, WindowId::MervoParameter_Auswahl}}}},
    {F::ModuleParameters, Family::HybridModule, kModuleParameterGuards,
     {always(WindowId::M_Hybridmodul_Parameter_Auswahl)}},
    {F::ModuleParameters, Family::Stm32Head, kModuleParameterGuards, {always(WindowId::M_KopfSTM32_Parameter_Auswahl)}},
    {F::ModuleParameters, Family::Stm32Compact, kModuleParameterGuards, {always(WindowId::STM32_Kompakt_Parameter)}},
    // ---- factory parameters
    {F::FactoryParameters, Family::Classic,
     {G::ClearTestRequest, G::NotBusy, G::Online, G::EditorNotMinimised, G::TypeBelowHybridModule},
     {always(WindowId::frmWerkparameter)}},
    {F::FactoryParameters, Family::Hybrid, kFactoryGuards, {always(WindowId::hybridWerkparameter)}},
    {F::FactoryParameters, Family::Compact, kFactoryGuards, {always(WindowId::kompaktWerkparameter)}},
    {F::FactoryParameters, Family::Mervo, kFactoryGuards, {always(WindowId::mervoWerkparameter)}},
    {F::FactoryParameters, Family::HybridModule, kFactoryGuards, {always(WindowId::M_Hybridmodul_Werkparameter)}},
    {F::FactoryParameters, Family::Stm32Head,
     {G::ClearTestRequest, G::NotBusy, G::Online, G::EditorNotMinimised, G::TypeStm32Head},
     {always(WindowId::M_KopfSTM32_Werkparameter)}},
    {F::FactoryParameters, Family::Stm32Compact, kFactoryGuards, {always(WindowId::STM32_Kompakt_Werkparameter)}},
    // ---- display texts
    {F::DisplayTexts, Family::Classic, {G::ClearTestRequest, G::NotBusy, G::Online, G::TypeClassic},
     {always(WindowId::frmLoadTexte)}, Opening::Modal},
    {F::DisplayTexts, Family::Hybrid, {G::Online}, {always(WindowId::hybridtextdownload)}, Opening::Modal},
    {F::DisplayTexts, Family::Compact, {G::Online}, {always(WindowId::kompaktTextDownload)}, Opening::Modal},
    {F::DisplayTexts, Family::Mervo, {G::Online}, {always(WindowId::mervoTextDownload)}, Opening::Modal},
    {F::DisplayTexts, Family::HybridModule, {G::ClearTestRequest, G::NotBusy, G::Online, G::TypeUpToHybridModule},
     {always(WindowId::M_Hybridmodul_LoadDisplay)}, Opening::Modal},
    {F::DisplayTexts, Family::Stm32Head, {G::ClearTestRequest, G::NotBusy, G::Online, G::TypeStm32Head},
     {always(WindowId::M_KopfSTM32_LoadDisplay)}, Opening::Modal},
    // ---- firmware; offline the service module is updated on its own
    {F::Firmware, Family::Classic, {G::ClearTestRequest, G::NotBusy},
     {{{When::Online, WindowId::frmSoftwareUpdate}, always(WindowId::frmServicemodulUpdate)}}, Opening::Modal},
    {F::Firmware, Family::Hybrid, {G::Online}, {always(WindowId::hybridsoftwaredownload)}, Opening::Modal},
    {F::Firmware, Family::Compact, {G::Online}, {always(WindowId::kompaktSoftwareDownload)}, Opening::Modal},
    {F::Firmware, Family::Mervo, {G::Online}, {always(WindowId::mervoSoftwaredownload)}, Opening::Modal},
    {F::Firmware, Family::HybridModule, {G::ClearTestRequest, G::NotBusy},
     {{{When::Online, WindowId::M_Hybridmodul_SoftwareUpdate},
       {When::Always, WindowId::frmServicemodulUpdate, G::TypeUpToHybridModule}}},
     Opening::Modal},
    {F::Firmware, Family::Stm32Head, {G::ClearTestRequest, G::NotBusy, G::OnlineQuiet},
     {always(WindowId::M_KopfSTM32_SoftwareUpdate)}, Opening::Modal},
    {F::Firmware, Family::Stm32Compact, {G::ClearTestRequest, G::NotBusy, G::OnlineQuiet},
     {always(WindowId::STM32_Kompakt_SoftwareUpdate)}, Opening::Modal},
};

}  // namespace

// The span views the static table, so it stays valid for the whole run of the program.
std::span<const DispatchRow> dispatchTable() { return kTable; }

// Guards are more than tests: ClearTestRequest changes the state and lets the row go on, Online
// and the type checks may show a message, and TestMode may wait for the machine. Calling this just
// to ask whether a guard would pass therefore has effects.
bool Dispatcher::passes(Guard guard) {
  const int t = s_.MachineType;
  // Shows the wrong-machine message on failure and hands the result through, so each type case
  // stays a single expression.
  const auto type = [this](bool ok) {
    if (!ok) host_.wrongMachineMessage();
    return ok;
  };
  switch (guard) {
    // Guard::None has the value 0, so array places a row leaves out are filled with it and have to
    // pass.
    case Guard::None: return true;
    case Guard::ClearTestRequest: clearTestRequest(); return true;
    case Guard::NotBusy: return !busy();
    case Guard::Online: return requireOnline();
    case Guard::OnlineQuiet: return online();
    case Guard::TestMode: return testModeRequest();
    case Guard::EditorNotMinimised: return !host_.isMinimised(WindowId::frmparameter_modul);
    case Guard::TypeKnown: return type(t != kNoMachine);
    // kNoMachine is ruled out on its own, so an unidentified machine fails here whatever its
    // number is compared with the upper bound.
    case Guard::TypeClassic: return type(t != kNoMachine && t <= kQ355TClassic);
    case Guard::TypeHybridModule: return type(t == kHybridModuleMachine1);
    case Guard::TypeStm32Head: return type(isStm32HeadType(t));
    case Guard::TypeUpToHybridModule: return type(t != kNoMachine && t <= kHybridModuleMachine1);
    case Guard::TypeBelowHybridModule: return type(t != kNoMachine && t < kHybridModuleMachine1);
    // Type 249 passes, type 250 gets the wrong-machine message.
    case Guard::TypeBelow250: return type(t != kNoMachine && t < 250);
  }
  // Each enumerator returns inside the switch; this is reached just for a value outside the enum,
  // which counts as passed.
  return true;
}

// Reads the state and changes nothing, shows nothing and waits for nothing. That lets run() try a
// row's conditions before the guards have had their say.
bool Dispatcher::holds(When when) const {
  const int t = s_.MachineType;
  switch (when) {
    // Never is the value 0 and fills the unused places of a row's window array, so an empty place
    // is not chosen.
    case When::Never: return false;
    case When::Always: return true;
    case When::Online: return online();
    // The line conditions rest on four separate flags. Should more than one be set, the order in
    // the row decides which window opens.
    case When::LineTX: return s_.Stm32GroupTX;
    case When::LineQ336T: return s_.Stm32GroupQ336T;
    case When::LineQ31TU: return s_.Stm32GroupQ31TU;
    case When::LineQ355T: return s_.Stm32GroupQ355T;
    // Both ends of the range belong to it. A Mervo type that is neither in the range nor the Q318N
    // matches no window of the module parameter row, so its guards run and nothing opens.
    case When::MervoListed: return t >= kQ12S && t <= kQ26N;
    case When::MervoSelected: return t == kQ318N;
  }
  return false;
}

// Runs in a fixed order: find the row, choose the window, hold the test tile, run the guards,
// open, release the tile.
void Dispatcher::run(MainFunction function) {
  const Family family = engine::familyOf(s_);
  const auto row = std::find_if(std::begin(kTable), std::end(kTable), [&](const DispatchRow& r) {
    return r.function == function && r.family == family;
  });
  // For example, the compact controller has no error archive row. The return comes before the test
  // tile is touched, so there is nothing to restore.
  if (row == std::end(kTable)) return;
  // The first entry that holds wins. The choice is made here because a guard such as TestMode can
  // wait, and the state may change meanwhile: the window belongs to the state at the time of the
  // click. For the classic firmware row that is frmSoftwareUpdate when online, else
  // frmServicemodulUpdate.
  const auto chosen = std::find_if(row->windows.begin(), row->windows.end(),
                                   [this](const DispatchWindow& w) { return holds(w.when); });
  const DispatchWindow* window = chosen == row->windows.end() ? nullptr : &*chosen;

  // The TestMode guard may wait for a long time; a disabled tile cannot start the same row a
  // second time during that wait.
  if (row->holdsTestTile) host_.setTestTileEnabled(false);
  // Stops at the first guard that fails, so the messages and waits of the guards behind it do not
  // happen.
  bool go = std::all_of(row->guards.begin(), row->guards.end(), [this](Guard g) { return passes(g); });
  // The null test has to come before the window's own guard is read. A row without a window, such
  // as the add-on kits of the hybrid module, ends here after its guards. The extra guard matters
  // for the hybrid module's firmware: its type check applies to the offline window and not to the
  // online one.
  go = go && window && passes(window->guard);
  if (go) {
    switch (row->opening) {
      case Opening::Modeless: open(window->window); break;
      case Opening::Modal: open(window->window, true); break;
      case Opening::InPlaceOfPanels:
        // The frames are hidden once all guards have passed, so a refused click leaves the main
        // window as it was. The window must be opened with the restoring call, since a plain
        // openWindow() would leave the frames hidden after closing.
        host_.hideFrames();
        host_.openWindowRestoringFrames(window->window);
        break;
    }
  }
  // Reached whether the guards passed or failed, so a refused machine test does not leave the tile
  // disabled.
  if (row->holdsTestTile) host_.setTestTileEnabled(true);
}

void Dispatcher::tile(int index) {
  // The range is checked before the cast, because the index becomes the enum value directly: tile
  // 2 is MachineTest, tile 7 is Firmware, while 8 or -1 does nothing. New enum values need this
  // bound raised.
  if (index >= 0 && index <= 7) run(MainFunction(index));
}

// The pointer to member names the flag to set, so the five converter items share the busy check,
// the reset and the opening. Nothing is changed while the line is busy.
void Dispatcher::hexConverter(bool MenuFlags::*target, const char* caption) {
  if (busy()) return;
  MenuFlags& m = menuFlags();
  // Exactly one target is set when the converter lays itself out.
  m.HexTargetHeadCpu = m.HexTargetHybridHeadModule = m.HexTargetServiceModule = m.HexTargetCleanModule =
      m.HexTargetDriveModule = false;
  // Has to follow the reset, which would otherwise wipe the chosen target, and come before the
  // window opens.
  m.*target = true;
  host_.openWindow(WindowId::frmHexkonv, false, QString::fromUtf8(caption));
}

// True means that the name is known, not that something was opened: an item refused because the
// machine is offline or the line is busy returns true as well.
bool Dispatcher::menu(const QString& item) {
  const Family f = engine::familyOf(s_);
  // The comparison is case-sensitive, so the names must be spelled exactly as the menu has them,
  // including mixed forms such as "mnuhexkonvkopfcpu" and "mnuHexKonvHybridKopfModul".
  auto is = [&item](const char* name) { return item == QLatin1String(name); };
  auto call = [this](ProcedureId id) { host_.callProcedure(id); };

  // ---- special functions: online only (but the RFID copy)
  if (is("mnuKopieRFID")) {
    call(ProcedureId::CopyRfidKey);
    return true;
  }
  static const char* const special[] = {"mnuBSread",          "mnuBSwrite",           "mnuEraseEeprom",
                                        "mnuServicezaehler",  "mnuseriennummer",      "mnuMervoSeriennummer",
                                        "mnuStm32KompakSeriennummer", "mnuMervoServicezaehler", "mnuMervoBS",
                                        "mnuStm32KompaktBsZaehler", "mnuMervoEeprom",
                                        "mnuStm32KompaktBsZaehlerArchivieren"};
  // A new online-only item needs both an entry in the list and a branch below. With the branch
  // alone it is not reached and the name counts as unknown; with the entry alone the item is
  // accepted and does nothing.
  for (const char* name : special) {
    if (!is(name)) continue;
    if (!requireOnline()) return true;
    if (is("mnuBSread")) {
      // A family without a branch of its own falls through: on a Mervo, for instance, this item
      // passes the online check, calls nothing and still counts as handled.
      if (f == Family::Classic) call(ProcedureId::BsZaehlerReadClassic);
      else if (f == Family::Stm32Head) call(ProcedureId::BsZaehlerReadStm32Head);
    } else if (is("mnuBSwrite")) {
      if (f == Family::Classic) open(WindowId::frmBsZaehler);
      else if (f == Family::Stm32Head) open(WindowId::M_KopfSTM32_BsZaehler);
    } else if (is("mnuEraseEeprom")) {
      if (f == Family::Classic) call(ProcedureId::LoadEepromDefaultsClassic);
      else if (f == Family::Stm32Head) call(ProcedureId::LoadEepromDefaultsStm32);
    } else if (is("mnuServicezaehler")) {
      if (f == Family::Stm32Head) call(ProcedureId::ResetMaintenanceCounterStm32);
      else if (f == Family::Classic) call(ProcedureId::ResetMaintenanceCounterClassic);
      else if (f == Family::HybridModule) call(ProcedureId::ResetMaintenanceCounterHybridmodul);
    } else if (is("mnuseriennummer") || is("mnuMervoSeriennummer") || is("mnuStm32KompakSeriennummer")) {
      open(WindowId::Palvo_SerienNrEingabe);
    } else if (is("mnuMervoServicezaehler")) {
      call(ProcedureId::ResetMaintenanceCounterMervo);
    } else if (is("mnuMervoBS") || is("mnuStm32KompaktBsZaehler")) {
      open(WindowId::MervoBsZaehler);
    } else if (is("mnuMervoEeprom")) {
      call(ProcedureId::LoadEepromDefaultsMervo);
    } else if (is("mnuStm32KompaktBsZaehlerArchivieren")) {
      call(ProcedureId::BsZaehlerReadStm32Head);
    }
    return true;
  }

  // ---- tools and extra functions: no online requirement
  if (is("mnuParaSeriell")) {
    if (!busy()) open(WindowId::frmEinstellung);
  } else if (is("mnuBusmon")) {
    if (busy() || host_.isMinimised(WindowId::BusSpy)) return true;
    // Just a hint, not a refusal: after the notice the bus monitor opens offline too.
    if (!online()) host_.notice(QStringLiteral("im offline Zustand ist nur die Archivdatei anzeigbar"), true, 0);
    open(WindowId::BusSpy);
  } else if (is("mnuStartMesswertaufzeichnung")) {
    open(WindowId::frmMesswertaufzeichnung);
  } else if (is("mnuMesswertauswertung")) {
    const ProgramState& st = state();
    // The horizontal scale must be exactly 1.25, the vertical one may lie from 1.25 to 1.5 with
    // both ends included. Scales of 1.25 and 1.5 pass without a notice, 1.25 and 1.6 bring it up;
    // the window opens in both cases.
    if (st.screenScaleX != 1.25f || st.screenScaleY < 1.25f || st.screenScaleY > 1.5f)
      host_.notice(QStringLiteral("  erwartete Bildschirmauflösung für Messwertauswertung:  \n\r 1280x1080 Pixel"), false,
                   4);
    open(WindowId::frmMesswertauswertung);
  } else if (is("mnupasswortenter") || is("mnupasswortedit")) {
    if (busy()) return true;
    // Both items open the same window, and this flag tells them apart. It is written each time, so
    // entering a password after an earlier change does not find the flag still set.
    menuFlags().PasswordChangeMode = is("mnupasswortedit");
    open(WindowId::frmPassworteingabe);
  } else if (is("mnudisplayedit")) {
    // Comes before the busy check, so a pending test-mode request is dropped even when the window
    // does not open.
    clearTestRequest();
    if (!busy()) open(WindowId::frmEditTexte);
  } else if (is("mnuhexkonvkopfcpu")) {
    hexConverter(&MenuFlags::HexTargetHeadCpu, "Konvertierung Firmware Kopf-CPU");
  } else if (is("mnuHexKonvHybridKopfModul")) {
    hexConverter(&MenuFlags::HexTargetHybridHeadModule, "Konvertierung Firmware Kopf-CPU STM32");
  } else if (is("mnuhexkonvservicemodul")) {
    hexConverter(&MenuFlags::HexTargetServiceModule, "Konvertierung Firmware Servicemodul");
  } else if (is("mnuhexkonvcleanmodul")) {
    hexConverter(&MenuFlags::HexTargetCleanModule, "Konvertierung Firmware Cleanmodul");
  } else if (is("mnuhexkonvzapifahrmodul")) {
    hexConverter(&MenuFlags::HexTargetDriveModule, "Konvertierung Firmware Asynchron Fahrmodul");
  } else if (is("mnuhexkonvDXRmodul")) {
    menuFlags().HexTargetModuleA2 = true;
    open(WindowId::M_KopfSTM32_DXR_Konverter);
  } else if (is("mnufirmwarehybrid") || is("mnutextehybrid")) {
    // Both flags are written on each call, so exactly one is true: "mnutextehybrid" sets the texts
    // flag and clears one left over from a firmware conversion. The compact converter below works
    // the same way.
    menuFlags().ConvertHybridFirmware = is("mnufirmwarehybrid");
    menuFlags().ConvertHybridTexts = is("mnutextehybrid");
    open(WindowId::hybridkonverter);
  } else if (is("mnufirmwarekompakt") || is("mnutextkompakt")) {
    menuFlags().ConvertCompactFirmware = is("mnufirmwarekompakt");
    menuFlags().ConvertCompactTexts = is("mnutextkompakt");
    open(WindowId::kompaktKonverter);
  } else if (is("mnusingle")) {
    open(WindowId::MervoEntwicklerTest);
  } else if (is("mnusafety")) {
    // The offline test mode gives way (only its flags); a real connection
    // does not: the module sits on the line in place of the machine.
    if (s_.OfflineTestMode) {
      // With Online set to 0 the check below sees an offline state and opens the window. A real
      // connection skips this block, keeps Online at 1 and gets the notice.
      s_.OfflineTestMode = false;
      s_.Online = 0;
    }
    if (online()) host_.notice(QStringLiteral("Test mit Safety-Sensormodul nur im Offline-Zustand möglich"), true, 0);
    else open(WindowId::frmSafety);
  } else if (is("mnutesteingaben")) {
    open(WindowId::frmEntwickler);
  } else if (is("mnuGenRfidTag")) {
    open(WindowId::M_Kopf_Rfid_Gen);
  } else if (is("mnuhilfe")) {
    call(ProcedureId::Help);
  } else {
    // No state has been changed on the way here, so the caller is free to treat the name as
    // someone else's.
    return false;
  }
  return true;
}

}  // namespace svc
