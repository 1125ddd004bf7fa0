/*
 * Connects the serial port to a machine controller, finds out which kind answers, and takes the
 * connection down again. A click ends in the offline test mode, the window's own family connect,
 * or a loop here that runs one step per pass and then yields. Between passes the steps find their
 * answers in the machine state and request block shared with the engine. A first identification is
 * followed, after a loss, by a node scan on the compact path. The loop ends through connected(),
 * failed(), or whenever something else clears ConnectRunning. Its limits count SecondsCounter1,
 * which must therefore keep ticking during the yields.
 */
#include "online/online_control.h"

#include "engine/converter_libraries.h"
#include "engine/port_router.h"
#include "engine/requests.h"
#include "machines/machine_types.h"

using engine::Family;

namespace online {

namespace {

// Highest value a counter reaches. It is shown for one tick, so a full turn has 30001 values, 0 to
// 30000.
constexpr int16_t kCounterWrap = 30000;

}  // namespace

// 29999 still goes to 30000, and only 30000 goes back to 0. secondsSince relies on exactly this
// turn of 30001 ticks.
void SecondsCounters::tick() {
  SecondsCounter1 = SecondsCounter1 > kCounterWrap - 1 ? 0 : int16_t(SecondsCounter1 + 1);
  SecondsCounter2 = SecondsCounter2 > kCounterWrap - 1 ? 0 : int16_t(SecondsCounter2 + 1);
}

SecondsCounters& secondsCounters() {
  static SecondsCounters counters;
  return counters;
}

// A negative difference is taken as one wrap: from 29998 to 3 gives -29995 + 30001 = 6 ticks. A
// counter set to 0 in between looks the same as a wrap, so a start value must be dropped when the
// counter is reset.
int secondsSince(int16_t start, int16_t now) {
  const int d = int(now) - int(start);
  return d >= 0 ? d : d + kCounterWrap + 1;
}

OnlineControl::OnlineControl(engine::CommEngine& engine, engine::ComPort& port, engine::ConverterLibraries& libraries,
                             OnlineWindow& window, SecondsCounters& counters)
    : eng_(engine), port_(port), libs_(libraries), win_(window), counters_(counters) {}

void OnlineControl::GoOnline() {
  engine::RequestInterface& r = eng_.req();
  engine::MachineState& s = eng_.state();
  // 1. A clean communication state; failures of the port here mean nothing.
  win_.clearParameterListLoaded();
  engine::ClearExchangeState(r, s);
  port_.setComInBufferCount(0);
  port_.setComOutBufferCount(0);
  (void)port_.takeFailure();
  eng_.setPacingInterval(500);
  r.StatusPollOff = false;
  s.TestModeRequested = false;

  // 2. The toggle.
  const bool open = port_.getComOpen();
  (void)port_.takeFailure();
  // The offline test mode counts as connected even with the port closed. AutoAdressierungSteuerung
  // calls GoOffline before its loop, so that this toggle finds the port closed in step 0 and
  // really connects.
  if (s.OfflineTestMode || open) {
    GoOffline();
    return;
  }

  // 3. A port that cannot be opened is not reported here: the identification
  // meets its time-outs and the connection-lost handling follows.
  port_.setComOpen(true);
  (void)port_.takeFailure();

  // 4.
  r.LostMessagePending = true;
  // Online is set before anything has answered. Whether a machine is known shows in MachineType,
  // which GoOffline leaves at -1 and step 200 watches.
  s.Online = 1;
  r.MaxBusyRepeatCount = 0;
  eng_.setPacingEnabled(true);
  engine::ClearModeFlags(s);
  s.MachineLocked = false;
  // The selector stays locked while online; GoOffline releases it.
  win_.setFamilySelectorEnabled(false);
  win_.setConnectionLabel(win_.text(1, 5));
  // 5., 6.
  win_.drawConnectionPicture(true);
  win_.layoutByFamily();
  // 7. The watchdog runs from now: the identification must be answered
  // within one watchdog interval.
  eng_.setWatchdogEnabled(true);
  engine::startJob(r, engine::Job::Identify);
  r.MaySend = 1;
}

// Also called with the port already closed: the converter and port steps then fall away, but the
// state is still reset, which each new connect relies on.
void OnlineControl::GoOffline() {
  engine::RequestInterface& r = eng_.req();
  engine::MachineState& s = eng_.state();
  // 1. A converter library is stopped together with its mode and active flag.
  const bool open = port_.getComOpen();
  (void)port_.takeFailure();
  if (open) {
    if (s.CanMode) {
      s.CanMode = false;
      s.CanActive = false;
      s.CanPortOpen = false;
      libs_.quendaDeInit();
    }
    if (s.ZelkMode) {
      s.ZelkMode = false;
      s.ZelkActive = false;
      s.ZelkPortOpen = false;
      libs_.zelkDeInit();
    }
  }
  // 2. Now the serial port again.
  if (port_.getComOpen()) {
    port_.setComInBufferCount(0);
    port_.setComOutBufferCount(0);
    port_.setComOpen(false);
  }
  (void)port_.takeFailure();
  // 3.
  engine::ClearExchangeState(r, s);
  s.MachineName.clear();
  // -1 means that no machine is known. A type left from the last connection would let step 200
  // report success before the new machine has answered.
  s.MachineType = -1;
  s.ConnectGaveUp = false;
  r.LostMessagePending = false;
  r.StatusPollOff = false;
  s.CompactProtocol = false;
  s.ControllerNode = 0;
  win_.clearParameterListLoaded();
  engine::ClearModeFlags(s);
  // 4.
  eng_.setWatchdogEnabled(false);
  eng_.setPacingEnabled(false);
  eng_.setPacingInterval(500);
  r.MaySend = 0;
  // 5.
  const bool plainFamily = engine::familyOf(s) == Family::Classic || engine::familyOf(s) == Family::HybridModule;
  // The label goes by the family of the connection just ended, so it is chosen before setFamily
  // below replaces that family.
  win_.setConnectionLabel(plainFamily ? win_.text(1, 46) : win_.text(1, 7));
  // 6.-8.
  win_.drawConnectionPicture(false);
  win_.setFamilySelectorEnabled(true);
  // A connect may have set a family that has no place on the selector; taking the family from the
  // selector drops it again.
  engine::setFamily(s, machines::familyOfSelectorPosition(win_.familySelectorPosition()));
  win_.layoutByFamily();
}

// A second click arrives inside the yield of a connect that is still running. With the port open
// the nested call disconnects, and the outer loop then finds ConnectRunning false and ends.
void OnlineControl::connectButtonClick() {
  engine::MachineState& s = eng_.state();
  win_.enableCycle();
  ConnectStep = 0;
  s.ConnectRunning = false;
  if (s.SimulationMode) {
    win_.toggleOfflineTestMode();
    return;
  }
  switch (engine::familyOf(s)) {
    case Family::Classic: case Family::HybridModule: case Family::Stm32Head:
      AutoAdressierungSteuerung();
      return;
    default:
      win_.familyConnect(s.ControllerFamily);
      return;
  }
}

void OnlineControl::AutoAdressierungSteuerung() {
  engine::MachineState& s = eng_.state();
  engine::RequestInterface& r = eng_.req();
  if (s.OfflineTestMode) return;
  const bool open = port_.getComOpen();
  (void)port_.takeFailure();
  if (!open) {
    s.ConnectRunning = true;
    // Both time limits count from here, and again from each loss reported during the connect.
    counters_.SecondsCounter1 = 0;
    ConnectStep = 0;
  } else {
    s.ConnectRunning = false;
  }
  pauseRunning_ = false;
  // With the port open this is the whole effect: a disconnect.
  GoOffline();

  while (s.ConnectRunning) {
    // The offline test mode switched on meanwhile takes over the window.
    if (s.OfflineTestMode) {
      s.ConnectRunning = false;
      ConnectStep = 0;
      break;
    }
    // A loss does not end the connect but moves it to the step that the current stage has named:
    // step 0 names 10, step 11 names 30 and step 210 names 212. Each stage must set
    // ConnectRetryStep before its answer can fail.
    if (s.ConnectFailed) {
      ConnectStep = ConnectRetryStep;
      s.ConnectFailed = false;
      // The limits count from the last loss (the cycle's host resets the
      // counter as well; this keeps it so whatever host the cycle has).
      counters_.SecondsCounter1 = 0;
      // The counter is 0 again, so an old pause start no longer fits: with a start of 15,
      // secondsSince(15, 0) gives 29986 and the pause would end at once.
      pauseRunning_ = false;
    }
    // At 29 the step still waits, at 30 it jumps. Steps from 210 on are left out, or the final
    // identification would start afresh on each pass.
    if (counters_.SecondsCounter1 > kFinalIdentifyAfter && ConnectStep < 210) {
      r.CommError = engine::kErrConnectGaveUp;
      ConnectStep = 210;
    }
    // Reached at 35, five ticks after the jump to 210, so a final identification that stays
    // pending cannot hold the loop.
    if (counters_.SecondsCounter1 > kGiveUpAfter) {
      r.CommError = engine::kErrConnectGaveUp;
      ConnectStep = 212;
    }
    runStep();
    win_.yield();
  }
}

void selectFamily(engine::CommEngine& engine, OnlineWindow& window, engine::Family family) {
  engine::setFamily(engine.state(), family);
  // A negative position means that the selector has no place for this family.
  const int position = machines::selectorPositionOfFamily(engine::familyNumber(family));
  if (position >= 0) window.setFamilySelectorPosition(position);
}

// One pass of the state machine. A step that leaves ConnectStep alone is tried again after the
// next yield. The first attempt goes 0, 200; after a loss it goes on with 10, 11, 12, 13 and from
// there to 14 or 200; a loss in that stage leads through 30 to 210, 211 and 212. A step that never
// gets its answer is ended by the time limits of the calling loop.
void OnlineControl::runStep() {
  engine::MachineState& s = eng_.state();
  engine::RequestInterface& r = eng_.req();
  switch (ConnectStep) {
    case 0:
      s.ConnectFailed = false;
      GoOnline();
      ConnectRetryStep = 10;
      ConnectStep = 200;
      return;
    case 10:
      // Second attempt, on the compact protocol, after a pause with the port
      // closed (the controller may still be starting up).
      if (!pauseRunning_) {
        // Set before the port closes and cleared only after it has been opened again, so the flag
        // covers the whole pause.
        s.Stm32KompaktConnecting = true;
        port_.setComOpen(false);
        (void)port_.takeFailure();
        pauseStart_ = counters_.SecondsCounter1;
        pauseRunning_ = true;
        return;
      }
      if (secondsSince(pauseStart_, counters_.SecondsCounter1) < kCompactPause) return;
      pauseRunning_ = false;
      port_.setComOpen(true);
      (void)port_.takeFailure();
      s.Stm32KompaktConnecting = false;
      ConnectStep = 11;
      return;
    case 11: {
      ConnectRetryStep = 30;
      const bool open = port_.getComOpen();
      // Step 10 has already opened the port; this is a second try in case that did not take.
      if (!open) port_.setComOpen(true);
      (void)port_.takeFailure();
      // Hybrid is only the family to start the compact attempt with; decideByNodeTable may replace
      // it once the nodes are known.
      selectFamily(engine::Family::Hybrid);
      s.CompactProtocol = true;
      engine::startJob(r, engine::Job::Identify);
      eng_.pacing().setInterval(500);
      eng_.pacing().restart();
      r.MaySend = 1;
      ConnectStep = 12;
      return;
    }
    case 12:
      if (engine::idle(r) && r.MaySend == 1 && !r.TelegramSent) {
        // The node scan goes out on the compact path whatever the flag says.
        s.CompactProtocol = false;
        engine::startJob(r, engine::Job::NodeScan);
        ConnectStep = 13;
      }
      return;
    case 13:
      if (!s.CompactProtocol) return;
      decideByNodeTable();
      // Connected in the same pass: one cycle run while still offline would
      // clear the module count the decision set for the Mervo charger node.
      if (ConnectStep == 200) runStep();
      return;
    case 14:
      // The answer to the read that decideByNodeTable started for node 128. Only the first byte
      // selects the machine. An unknown code leaves MachineType as it was, and while that is -1
      // step 200 waits for the time limit.
      if (r.ReadDone) {
        s.HybridAdvVariant = false;
        if (const auto code = machines::hybridMachineType(r.ReadData[0])) {
          s.MachineType = int16_t(*code);
          s.MachineName = machines::machineName(*code);
          s.HybridAdvVariant = *code == 12;
        }
        ConnectStep = 200;
      }
      return;
    case 30:
      ConnectStep = 210;
      return;
    case 200:
      // The boot-loader branches of decideByNodeTable set no MachineType, so their flags must
      // count as connected too; otherwise this step would wait until the limit.
      if (s.MachineType != -1 || s.ZelkMode || s.MervoBootloaderMode || s.Stm32KompaktBootloaderMode) connected();
      return;
    case 210: {
      const bool open = port_.getComOpen();
      (void)port_.takeFailure();
      if (open) {
        ConnectRetryStep = 212;
        s.CompactProtocol = true;
        // The jump to this step on the time limit has just set an error, which must not stand
        // while the last identification runs.
        r.CommError = 0;
        engine::startJob(r, engine::Job::Identify);
        ConnectStep = 211;
      } else {
        // Straight on: the error state left by the time limit must not reach
        // the cycle as a lost connection while the connect still runs.
        failed();
      }
      return;
    }
    case 211:
      if (engine::idle(r)) ConnectStep = 212;
      return;
    case 212:
      failed();
      return;
    default:
      return;
  }
}

// Judges the first entry of the node table. The boot-loader tests come before the general ones for
// types 10 and 13, which would match the same controllers and look up a machine for variant 0.
// Node 128 needs one more read before its machine is known, so it goes to step 14 and the others
// to 200.
void OnlineControl::decideByNodeTable() {
  engine::MachineState& s = eng_.state();
  engine::RequestInterface& r = eng_.req();
  const uint8_t type = s.NodeModuleType[0];
  const uint8_t variant = s.NodeVariant[0];
  if (s.ControllerNode == 128) {
    selectFamily(engine::Family::Hybrid);
    r.ReadModule = s.ControllerNode;
    r.ReadAddress = 49;
    r.ReadLength = 2;
    // Cleared before the job starts, because step 14 takes a set flag as the answer to this read.
    r.ReadDone = false;
    engine::startJob(r, engine::Job::Read8);
    ConnectStep = 14;
    return;
  }
  const bool bootloader = engine::familyOf(s) == Family::Compact && s.ControllerNode == 1 && variant == 0 && s.NodeVersion[0] == 0 &&
                          s.CanMode;
  if (bootloader && type == 10) {
    selectFamily(engine::Family::Mervo);
    win_.setFamilyCaption(3, QStringLiteral("Bootloadermode\nunknown CAN - Machine"));
    s.CompactIsMervo = true;
    s.MervoBootloaderMode = true;
    ConnectStep = 200;
    return;
  }
  if (bootloader && type == 13) {
    selectFamily(engine::Family::Stm32Compact);
    s.CompactIsStm32Kompakt = true;
    s.Stm32KompaktBootloaderMode = true;
    ConnectStep = 200;
    return;
  }
  if (s.ControllerNode == 1 && type == 10) {
    // An unknown variant also goes on to step 200, but without a type, so it does not count as
    // connected there.
    if (const auto code = machines::compactMachineType(10, variant)) {
      s.MachineType = int16_t(*code);
      s.MachineName = machines::machineName(*code);
      // Codes below 30 belong to Compact and the rest to Mervo: code 31 selects Mervo and also
      // opens the single-controller menu.
      selectFamily(*code < 30 ? engine::Family::Compact : engine::Family::Mervo);
      if (*code == 31) win_.showSingleControllerMenu();
      if (*code == 32) s.MervoVariantL = variant == 13;
      if (*code == 35) {
        // The on-board charger (node 2) belongs to the machine.
        s.ModuleCount = 2;
        s.TypePresent[1] = true;
        s.TypePresent[2] = true;
      }
    }
    ConnectStep = 200;
    return;
  }
  if (s.ControllerNode == 1 && type == 13) {
    s.CompactIsStm32Kompakt = true;
    if (const auto code = machines::compactMachineType(13, variant)) {
      selectFamily(engine::Family::Stm32Compact);
      s.MachineType = int16_t(*code);
      s.MachineName = machines::machineName(*code);
    }
    ConnectStep = 200;
    return;
  }
  // Anything else: the step repeats until the time limit.
}

void OnlineControl::connected() {
  engine::MachineState& s = eng_.state();
  s.Online = 1;
  if (!s.SoftwareUpdateMode) s.NormalMode = true;
  win_.setConnectionLabel(win_.text(1, 5));
  win_.drawConnectionPicture(true);
  s.ConnectRunning = false;
  // The window was laid out in GoOnline for the family of that moment; the node table may have
  // changed it since.
  win_.layoutByFamily();
  s.ConnectFailed = false;
  ConnectStep = 0;
}

// Ends the connect without GoOffline, because CommFailed and ConnectGaveUp have to outlast it as
// the sign of the failure. The job is cleared before the port closes, so no request is left
// pending on a closed port. The next GoOffline takes ConnectGaveUp back.
void OnlineControl::failed() {
  engine::MachineState& s = eng_.state();
  engine::RequestInterface& r = eng_.req();
  s.Online = 0;
  r.TelegramSent = false;
  r.AwaitingAnswer = false;
  engine::ClearModeFlags(s);
  eng_.setWatchdogEnabled(false);
  engine::clearJob(r);
  if (port_.getComOpen()) port_.setComOpen(false);
  (void)port_.takeFailure();
  ConnectStep = 0;
  r.CommFailed = 1;
  selectFamily(engine::Family::Classic);
  s.ConnectGaveUp = true;
  s.ConnectRunning = false;
}

// ---- the window as hooks ------------------------------------------------------

QString HookedOnlineWindow::text(int group, int number) {
  // The base class is named explicitly; a plain text() call would be dispatched back to this
  // override and recurse without end.
  return h_.text ? h_.text(group, number) : OnlineWindow::text(group, number);
}
void HookedOnlineWindow::setConnectionLabel(const QString& text) {
  // Calling an empty std::function throws, so each hook is tested before its call.
  if (h_.setConnectionLabel) h_.setConnectionLabel(text);
}
void HookedOnlineWindow::drawConnectionPicture(bool online) {
  if (h_.drawConnectionPicture) h_.drawConnectionPicture(online);
}
void HookedOnlineWindow::setFamilySelectorEnabled(bool enabled) {
  if (h_.setFamilySelectorEnabled) h_.setFamilySelectorEnabled(enabled);
}
int HookedOnlineWindow::familySelectorPosition() {
  // Getter and setter fall back separately. Fill both hooks or neither: with only the setter
  // filled, the position read here stays at the base's 0.
  return h_.familySelectorPosition ? h_.familySelectorPosition() : OnlineWindow::familySelectorPosition();
}
void HookedOnlineWindow::setFamilySelectorPosition(int position) {
  if (h_.setFamilySelectorPosition)
    h_.setFamilySelectorPosition(position);
  else
    OnlineWindow::setFamilySelectorPosition(position);
}
void HookedOnlineWindow::layoutByFamily() {
  if (h_.layoutByFamily) h_.layoutByFamily();
}
void HookedOnlineWindow::showFamilyCaption() {
  if (h_.showFamilyCaption) h_.showFamilyCaption();
}
void HookedOnlineWindow::setFamilyCaption(int family, const QString& caption) {
  if (h_.setFamilyCaption) h_.setFamilyCaption(family, caption);
}
void HookedOnlineWindow::showSingleControllerMenu() {
  if (h_.showSingleControllerMenu) h_.showSingleControllerMenu();
}
void HookedOnlineWindow::clearParameterListLoaded() {
  if (h_.clearParameterListLoaded) h_.clearParameterListLoaded();
}
void HookedOnlineWindow::enableCycle() {
  if (h_.enableCycle) h_.enableCycle();
}
void HookedOnlineWindow::yield() {
  if (h_.yield) h_.yield();
}
void HookedOnlineWindow::toggleOfflineTestMode() {
  if (h_.toggleOfflineTestMode) h_.toggleOfflineTestMode();
}
void HookedOnlineWindow::familyConnect(int family) {
  if (h_.familyConnect) h_.familyConnect(family);
}

void HookedOnlineWindow::suspendDrawing(bool suspend) {
  if (h_.suspendDrawing) h_.suspendDrawing(suspend);
}

// ---- program-wide -------------------------------------------------------------

namespace {

// Not owned. Whoever destroys the control has to set this to nullptr first, or GoOnline and
// GoOffline below would use a dead object.
OnlineControl* g_online = nullptr;

}  // namespace

OnlineControl* programOnline() { return g_online; }
void setProgramOnline(OnlineControl* control) { g_online = control; }

// HookedOnlineWindow keeps a reference to this one object, so hooks filled in after the window was
// made still take effect.
OnlineWindowHooks& programOnlineHooks() {
  static OnlineWindowHooks hooks;
  return hooks;
}

// Starts only the first identification; the retries and time limits belong to
// AutoAdressierungSteuerung.
void GoOnline() {
  if (g_online) g_online->GoOnline();
}

void GoOffline() {
  if (g_online) g_online->GoOffline();
}

}  // namespace online
