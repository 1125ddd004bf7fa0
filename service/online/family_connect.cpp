/*
 * Connects to controllers of several machine families over the serial port, ends the connection
 * and switches parameter mode. A connect runs start(), which resets through Disconnect(), opens
 * the port and queues the identify job; then come waitIdentified() and a node scan, whose node
 * data chooses between connected() and Disconnect(). The steps hand each other no results but
 * share the engine's MachineState and RequestInterface, which the waits poll until a condition
 * holds or waitLimitMs runs out. CompactProtocol doubles as the answer flag of the scan: cleared
 * before it, tested after it.
 */
#include "online/family_connect.h"

#include "engine/converter_libraries.h"
#include "engine/requests.h"
#include "engine/port_router.h"
#include "machines/machine_types.h"

using engine::Family;

namespace online {

namespace {

// The main window does not draw while a connect runs, on every exit.
class DrawingSuspended {
 public:
  explicit DrawingSuspended(OnlineWindow& w) : w_(w) { w_.suspendDrawing(true); }
  ~DrawingSuspended() { w_.suspendDrawing(false); }
  // A copy would switch drawing back on in its own destructor while the connect still runs.
  DrawingSuspended(const DrawingSuspended&) = delete;
  DrawingSuspended& operator=(const DrawingSuspended&) = delete;

 private:
  OnlineWindow& w_;
};

}  // namespace

FamilyConnect::FamilyConnect(engine::CommEngine& engine, engine::ComPort& port, engine::ConverterLibraries& libraries,
                             OnlineWindow& window, OnlineControl& control, SecondsCounters& counters)
    : eng_(engine), port_(port), libs_(libraries), win_(window), control_(control), counters_(counters) {}

// Tests the condition before the clock, so one that already holds returns true without a yield.
// False means the limit ran out; the callers here ignore the result and judge success from the
// engine state afterwards.
bool FamilyConnect::waitUntil(const std::function<bool()>& done) {
  const uint32_t start = eng_.now();
  while (!done()) {
    if (eng_.now() - start >= waitLimitMs) return false;
    win_.yield();
  }
  return true;
}

// With the port already open a connect acts as a disconnect and returns false. On false no
// identify job has been started, so the caller must stop there; on true the port open has been
// requested and the job is queued.
bool FamilyConnect::start(Kind kind) {
  engine::MachineState& s = eng_.state();
  engine::RequestInterface& r = eng_.req();
  if (kind == Kind::Mervo) {
    engine::clearJob(r);
    s.CompactIsMervo = false;
  }
  const bool open = port_.getComOpen();
  (void)port_.takeFailure();
  if (open) {
    Disconnect();
    return false;
  }
  if (kind == Kind::Mervo) s.Stm32KompaktConnecting = true;
  // The port is closed at this point, so Disconnect() leaves OfflineTestMode alone and the test
  // below still sees it. It also sets the machine type to -1 and empties the name, which is what
  // an unrecognised machine keeps later.
  Disconnect();
  if (s.OfflineTestMode) {
    if (kind == Kind::Mervo) s.Stm32KompaktConnecting = false;
    return false;
  }
  // The hybrid and compact connects measure their node scan from here, so time spent on the
  // identify counts towards the scan's limit. The Mervo connect restarts the counter itself.
  if (kind != Kind::Mervo) counters_.SecondsCounter1 = 0;
  // A port that cannot be opened fails the identify in the cycle.
  port_.setComOpen(true);
  (void)port_.takeFailure();
  engine::startJob(r, engine::Job::Identify);
  s.CompactProtocol = true;
  eng_.pacing().setInterval(kind == Kind::Mervo ? 1000 : 500);
  eng_.pacing().restart();
  if (kind == Kind::Mervo)
    s.RepeatIdentification = true;
  else
    r.MaySend = 1;
  return true;
}

// Ends on failure or offline mode as well as on success, and does not say which; success needs the
// telegram finished, the job no longer pending and MaySend at 1.
void FamilyConnect::waitIdentified() {
  engine::RequestInterface& r = eng_.req();
  waitUntil([&] {
    return r.CommFailed == 1 || eng_.state().OfflineTestMode ||
           (!r.TelegramSent && !engine::jobPending(r, engine::Job::Identify) && r.MaySend == 1);
  });
}

void FamilyConnect::waitNodeScan(int seconds) {
  engine::RequestInterface& r = eng_.req();
  engine::MachineState& s = eng_.state();
  // Must be cleared before the scan: start() left it true, and the wait below would end at once.
  s.CompactProtocol = false;
  engine::startJob(r, engine::Job::NodeScan);
  waitUntil([&] {
    return r.CommFailed == 1 || s.OfflineTestMode || counters_.SecondsCounter1 > seconds || s.CompactProtocol;
  });
}

void FamilyConnect::connected(bool singleMenu) {
  engine::MachineState& s = eng_.state();
  // A connection lost from here on is told to the user, as on the classic
  // path; the connect's own failures before this point are not.
  eng_.req().LostMessagePending = true;
  s.Online = 1;
  s.NormalMode = true;
  win_.setConnectionLabel(win_.text(1, 5));
  win_.drawConnectionPicture(true);
  if (singleMenu) win_.showSingleControllerMenu();
}

void FamilyConnect::ConnectHybrid() {
  const DrawingSuspended drawing(win_);
  engine::MachineState& s = eng_.state();
  engine::RequestInterface& r = eng_.req();
  if (!start(Kind::Hybrid)) return;
  waitIdentified();
  waitNodeScan(5);
  if (engine::familyOf(s) == Family::Hybrid && s.ControllerNode == 128 && s.CompactProtocol) {
    r.ReadModule = s.ControllerNode;
    r.ReadAddress = 49;
    r.ReadLength = 2;
    // A leftover true from an earlier read would end the wait before this answer arrives.
    r.ReadDone = false;
    engine::startJob(r, engine::Job::Read8);
    // One failure is tolerated, the second ends the wait. ReadDone is then still false and control
    // falls through to Disconnect().
    waitUntil([&] { return r.ReadDone || r.FailureCount > 1 || r.CommFailed == 1 || s.OfflineTestMode; });
    s.HybridAdvVariant = false;
    if (r.ReadDone) {
      // A code without a known machine type still connects, with type -1 and an empty name.
      if (const auto code = machines::hybridMachineType(r.ReadData[0])) {
        s.MachineType = int16_t(*code);
        s.MachineName = machines::machineName(*code);
        s.HybridAdvVariant = *code == 12;
      }
      connected(false);
      return;
    }
  }
  Disconnect();
}

void FamilyConnect::ConnectKompakt() {
  const DrawingSuspended drawing(win_);
  engine::MachineState& s = eng_.state();
  if (!start(Kind::Kompakt)) return;
  waitIdentified();
  waitNodeScan(5);
  if (engine::familyOf(s) == Family::Compact && s.ControllerNode == 1 && s.NodeModuleType[0] == 10 && s.CompactProtocol) {
    const uint8_t variant = s.NodeVariant[0];
    // Variant 0 becomes machine type 20 and variant 1 becomes 21. Another variant connects too,
    // but keeps type -1.
    if (variant == 0 || variant == 1) {
      const int code = variant == 0 ? 20 : 21;
      s.MachineType = int16_t(code);
      s.MachineName = machines::machineName(code);
    }
    connected(false);
    return;
  }
  Disconnect();
}

void FamilyConnect::ConnectMervo() {
  const DrawingSuspended drawing(win_);
  engine::MachineState& s = eng_.state();
  engine::RequestInterface& r = eng_.req();
  if (!start(Kind::Mervo)) return;
  waitIdentified();
  if (r.CommFailed == 1 || s.OfflineTestMode) {
    // start() set this flag for the Mervo connect, so each way out from here on has to clear it.
    s.Stm32KompaktConnecting = false;
    return;
  }
  // A CANopen answer to the identify starts the converter at once; the
  // serial controller gets a pause with the port closed.
  port_.setComOpen(false);
  (void)port_.takeFailure();
  counters_.SecondsCounter1 = 0;
  // The pause lasts until the counter reaches 10 and is cut short as soon as CanMode is set.
  waitUntil([&] { return counters_.SecondsCounter1 >= 10 || s.CanMode || s.OfflineTestMode; });
  port_.setComOpen(true);
  (void)port_.takeFailure();
  s.CompactProtocol = false;
  engine::startJob(r, engine::Job::NodeScan);
  eng_.setPacingEnabled(true);
  counters_.SecondsCounter1 = 0;
  waitUntil([&] { return r.CommFailed == 1 || s.OfflineTestMode || counters_.SecondsCounter1 > 9 || s.CompactProtocol; });
  s.Stm32KompaktConnecting = false;
  if (r.CommFailed == 1) return;

  const bool node1 = engine::familyOf(s) == Family::Compact && s.ControllerNode == 1;
  const uint8_t type = s.NodeModuleType[0];
  const uint8_t variant = s.NodeVariant[0];
  // Node 1 with variant 0 and version 0 over CAN counts as a bootloader. Module type 10 leads to
  // Mervo and also needs the scan's answer flag; type 13 leads to the STM32 compact family without
  // it.
  const bool bootloader = node1 && variant == 0 && s.NodeVersion[0] == 0 && s.CanMode;
  if (bootloader && type == 10 && s.CompactProtocol) {
    s.CompactIsMervo = true;
    selectFamily(engine::Family::Mervo);
    s.MervoBootloaderMode = true;
    connected(true);
    return;
  }
  if (bootloader && type == 13) {
    selectFamily(engine::Family::Stm32Compact);
    s.CompactIsMervo = false;
    s.Stm32KompaktBootloaderMode = true;
    connected(false);
    return;
  }
  if (!(node1 && type == 10 && s.CompactProtocol)) {
    Disconnect();
    return;
  }
  engine::setFamily(s, Family::Mervo);
  s.CompactIsMervo = true;
  std::optional<int> code;
  if (variant == 1) code = 21;  // a compact controller found by the Mervo connect keeps family 3
  else code = machines::compactMachineType(10, variant);
  if (code) {
    s.MachineType = int16_t(*code);
    s.MachineName = machines::machineName(*code);
    if (*code == 32) s.MervoVariantL = variant == 13;
    if (*code == 35) {
      // The on-board charger (node 2) belongs to the machine.
      s.ModuleCount = 2;
      s.TypePresent[1] = true;
      s.TypePresent[2] = true;
    }
    // Variant 1 gives code 21, which stays below 30 and skips this selection, while the Mervo
    // family and CompactIsMervo set above remain.
    if (*code >= 30) selectFamily(engine::Family::Mervo);
  }
  connected(true);
}

// Works as a toggle: an open port is disconnected, otherwise the automatic addressing of the
// control takes over the connect.
void FamilyConnect::ConnectStm32Kompakt() {
  const bool open = port_.getComOpen();
  (void)port_.takeFailure();
  if (open)
    Disconnect();
  else
    control_.AutoAdressierungSteuerung();
}

// Serves as the user's disconnect, as the reset before a connect and as the clean-up after a
// failed one, so it has to work with the port already closed.
void FamilyConnect::Disconnect() {
  engine::MachineState& s = eng_.state();
  engine::RequestInterface& r = eng_.req();
  // Has to come before the port is closed below, since offline mode is left only when a port was
  // open.
  if (port_.getComOpen()) s.OfflineTestMode = false;
  (void)port_.takeFailure();
  engine::ClearExchangeState(r, s);
  r.MaxBusyRepeatCount = 0;
  eng_.setWatchdogEnabled(false);
  if (port_.getComOpen()) port_.setComOpen(false);
  port_.setComInBufferCount(0);
  port_.setComOutBufferCount(0);
  (void)port_.takeFailure();
  eng_.setPacingInterval(500);
  engine::ClearModeFlags(s);
  engine::clearJob(r);
  s.MachineName.clear();
  s.MachineType = -1;
  win_.setFamilySelectorEnabled(true);
  // Taken before the family is reset below, so the label text follows the family being left, not
  // the one in the selector.
  const bool plainFamily = engine::familyOf(s) == Family::Classic || engine::familyOf(s) == Family::HybridModule;
  win_.setConnectionLabel(plainFamily ? win_.text(1, 46) : win_.text(1, 7));
  win_.drawConnectionPicture(false);
  s.CompactProtocol = false;
  s.ControllerNode = 0;
  // Undoes a family set during the connect by going back to the selector's position.
  engine::setFamily(s, machines::familyOfSelectorPosition(win_.familySelectorPosition()));
  // Only a serial port still open here has a library to stop: with a
  // converter active, closing only marks the converter's port closed, and the
  // CANopen converter stays started across the disconnect.
  if (port_.getComOpen()) {
    if (s.CanMode) {
      s.CanMode = false;
      s.CanActive = false;
      libs_.quendaDeInit();
    }
    if (s.ZelkMode) {
      s.ZelkMode = false;
      s.ZelkActive = false;
      libs_.zelkDeInit();
    }
  }
  (void)port_.takeFailure();
}

// ---- parameter mode ----------------------------------------------------------------

void RequestParamode(engine::CommEngine& engine) {
  // Does not wait: online it only queues the request after clearing the mode flags, while offline
  // the mode is set at once.
  engine::MachineState& s = engine.state();
  engine::ClearModeFlags(s);
  if (s.OfflineTestMode)
    s.ParameterMode = true;
  else
    engine::startJob(engine.req(), engine::Job::ParameterModeRequest);
}

// Blocks until the write ends or the guard expires, yielding to the window meanwhile. On sends the
// bytes 2 and 0, off sends 0 and 0. The result is dropped, so callers learn nothing of a failed
// write from here.
void FamilyConnect::writeParamode(uint8_t node, bool on) {
  engine::JobWaitOptions options;
  options.guard = std::chrono::milliseconds(waitLimitMs);
  options.pump = [this] { win_.yield(); };
  const uint8_t mode[] = {uint8_t(on ? 2 : 0), 0};
  // In the offline test mode no job is set; a replaced job ends as 107.
  (void)engine::writeBlock(eng_, engine::Job::Write8, node, 2, mode, options);
}

void FamilyConnect::ParamodeOnHybrid() {
  engine::MachineState& s = eng_.state();
  // Versions below 19 are left untouched, flags included. In offline mode the flags still change,
  // though no job is sent.
  if (s.NodeVersion[0] < 19) return;
  writeParamode(s.ControllerNode, true);
  engine::ClearModeFlags(s);
  s.ParameterMode = true;
}

void FamilyConnect::ParamodeOffHybrid() {
  engine::MachineState& s = eng_.state();
  if (s.NodeVersion[0] < 19) return;
  writeParamode(s.ControllerNode, false);
  s.ParameterMode = false;
  s.NormalMode = true;
}

void FamilyConnect::ParamodeOnKompakt() {
  engine::MachineState& s = eng_.state();
  // Version 32 is still skipped and 33 is the first to be switched. Unlike the hybrid pair,
  // offline mode changes nothing here.
  if (s.OfflineTestMode || s.NodeVersion[0] <= 32) return;
  writeParamode(s.ControllerNode, true);
  engine::ClearModeFlags(s);
  s.ParameterMode = true;
}

void FamilyConnect::ParamodeOffKompakt() {
  engine::MachineState& s = eng_.state();
  if (s.OfflineTestMode || s.NodeVersion[0] <= 32) return;
  writeParamode(s.ControllerNode, false);
  s.ParameterMode = false;
  s.NormalMode = true;
}

void FamilyConnect::ParamodeOnStm32() {
  engine::MachineState& s = eng_.state();
  engine::RequestInterface& r = eng_.req();
  writeParamode(s.ControllerNode, true);
  engine::ClearModeFlags(s);
  // The status polls report the mode; the wait is bounded like every other.
  waitUntil([&] {
    if (s.ParameterMode || s.OfflineTestMode || r.CommFailed == 1) return true;
    // Starts a new poll only when the engine is idle, so a running request is not replaced on each
    // pass of the wait.
    if (engine::idle(r)) engine::startJob(r, engine::Job::StatusPoll);
    return false;
  });
}

void FamilyConnect::ParamodeOffStm32() {
  engine::MachineState& s = eng_.state();
  writeParamode(s.ControllerNode, false);
  s.ParameterMode = false;
  s.NormalMode = true;
}

void FamilyConnect::ParamodeOnMervo() {
  engine::MachineState& s = eng_.state();
  engine::RequestInterface& r = eng_.req();
  // With module 2 selected on this machine type, node 2 is switched before the controller;
  // ParamodeOffMervo() keeps the same order.
  if (s.MachineType == machines::kQ318N && s.SelectedModule == 2) writeParamode(2, true);
  writeParamode(s.ControllerNode, true);
  engine::ClearModeFlags(s);
  if (s.OfflineTestMode) {
    s.ParameterMode = true;
    return;
  }
  if (r.CommFailed == 1 || s.ParameterMode) return;
  // Status query: the controller reports its mode in bit 4 of the status byte.
  engine::JobWaitOptions options;
  options.guard = std::chrono::milliseconds(waitLimitMs);
  options.pump = [this] { win_.yield(); };
  // A status byte of 0x12 has the bit set and turns the mode on, 0x02 does not. If the query
  // fails, the flag stays as it was.
  if (engine::statusQuery(eng_, s.ControllerNode, 0, 0, options).ok())
    s.ParameterMode = (r.ControllerStatusByte & 0x10) != 0;
}

void FamilyConnect::ParamodeOffMervo() {
  engine::MachineState& s = eng_.state();
  if (s.MachineType == machines::kQ318N && s.SelectedModule == 2) writeParamode(2, false);
  writeParamode(s.ControllerNode, false);
  s.ParameterMode = false;
  s.NormalMode = true;
}

}  // namespace online
