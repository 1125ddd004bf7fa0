// Connection sequences: bring the own node Operational with heartbeats, start
// the machine node, make it watch the own heartbeat and open its diagnose
// session (ClientSM), or first look for an active service module (ClientTCU).
// Each start runs on a worker thread within a time budget.
#include <chrono>

#include "NodrelClient.h"
#include "NodrelTrace.h"
#include "canopen/canopen.h"
#include "canopen/sdo_stack.h"

using namespace canopen;

namespace Nodrel {

namespace {

// Half of kWatchMs, so the watching side waits two periods before it finds the heartbeat missing.
constexpr UNS16 kHeartbeatMs = 500;
// Used in both directions, for the own consumer entry and the machine's. It has to fit in 16 bits,
// because the node id sits directly above it in the entry.
constexpr UNS32 kWatchMs = 1000;
constexpr int kStepMs = 50;
// 5 steps of 50 ms: the start command is repeated every 250 ms until the machine reports
// Operational.
constexpr int kNmtRepeatSteps = 5;
// Allows at most 750 / 50 = 15 waits for the service module's answer.
constexpr int kProbeMs = 750;

// Process-wide: node ids of the last start and the two handlers.
std::atomic<uint32_t> g_tcuNodeId{0};
std::atomic<uint32_t> g_smNodeId{0};
// One slot for the whole process, not one per client, so the starts of different client objects
// must not overlap.
std::atomic<ConnectionCallback> g_startHandler{nullptr};

}  // namespace

// ---- worker control -----------------------------------------------------------

void Client::stopWorker() {
  // A worker that has finished is still joinable until it is reaped here, so this does not mean
  // that no sequence is running.
  if (!worker_.joinable()) return;
  {
    // Without the lock the flag could be set after the worker's check but before its wait, and the
    // wake-up would be lost for that step.
    std::lock_guard<std::mutex> g(sleepMutex_);
    abortRequest_.store(1);
  }
  sleepWake_.notify_all();
  // A start handler that closes or restarts from the worker itself: the
  // worker touches nothing after its handler returns, so it may run out alone.
  if (worker_.get_id() == std::this_thread::get_id())
    worker_.detach();
  else
    worker_.join();
}

bool Client::sleepStep() {
  std::unique_lock<std::mutex> l(sleepMutex_);
  // The predicate ignores spurious wake-ups and ends the wait at once if the abort came earlier.
  sleepWake_.wait_for(l, std::chrono::milliseconds(kStepMs), [&] { return aborted(); });
  return !aborted();
}

NodrelResult Client::beginConnection(ConnectionInfo info, uint32_t budgetMs, ConnectionCallback cb, SequenceBody body) {
  if (cb == nullptr) {
    trace("Client::StartConnection", "No callback defined");
    return NODREL_NOT_CONNECTED;
  }
  if (!initialised_) {
    trace("Client::StartConnection", "Client is not initialized");
    return NODREL_NOT_CONNECTED;
  }
  const int32_t state = connectionState_.load();
  if (state == 1) {
    trace("Client::StartConnection", "Previous StartConnection() is still running");
    return NODREL_BUSY;
  }
  // Returns before machineLost_ is cleared and leaves the ids and handler of the earlier start in
  // place; a real restart needs a close first. The handler runs on the calling thread here.
  if (state == 2) {
    if (logLevel() != 0) trace("Client::StartConnection", "Connection already started (pretending OK)");
    cb(NODREL_OK);
    return NODREL_OK;
  }
  // Reaps the worker of an earlier start: assigning to a thread that is still joinable would
  // terminate the process.
  stopWorker();
  machineLost_ = false;
  g_tcuNodeId.store(info.tcuNodeId);
  g_smNodeId.store(info.smNodeId);
  g_startHandler.store(cb);
  // Budgets above 2147483647 do not fit the signed counter and would turn negative, ending the
  // first wait as a time-out.
  budgetMs_.store(int32_t(budgetMs));
  body_ = body;
  // Set before the thread exists; afterwards it could overwrite the 2 or 0 the worker has already
  // stored.
  connectionState_.store(1);
  abortRequest_.store(0);
  worker_ = std::thread([this] { (this->*body_)(); });
  return NODREL_OK;
}

NodrelResult Client::endConnection(ConnectionCallback cb, bool releaseMachineLine) {
  if (cb == nullptr) {
    trace("Client::CloseConnection", "No callback defined");
    return NODREL_NOT_CONNECTED;
  }
  if (connectionState_.load() == 0) {
    if (logLevel() != 0) trace("Client::CloseConnection", "Connection not started or already closed (pretending OK)");
    cb(NODREL_OK);
    return NODREL_OK;
  }
  // If a start is still running, its handler is called first, normally with NODREL_ABORTED, and cb
  // follows below. The worker also gives back the busy mark that is taken next.
  stopWorker();
  // On this return cb is not called and the connection state is left as it was, so the close can
  // be tried again.
  if (!takeBusy()) {
    trace("Client::CloseConnection", "Previous SDO operation is still running");
    return NODREL_BUSY;
  }
  closeSDOtransfer(d_, UNS8(g_tcuNodeId.load()), SDO_CLIENT);
  if (releaseMachineLine) closeSDOtransfer(d_, machineNodeId_, SDO_CLIENT);
  closeDown();
  connectionState_.store(0);
  releaseBusy();
  cb(NODREL_OK);
  return NODREL_OK;
}

// ---- sequence steps (worker thread) ------------------------------------------

void Client::closeDown() {
  StackLock lock;
  busAccessible_.store(false);
  const UNS16 producer = 0;
  UNS32 size = 2;
  // A producer time of 0 switches the heartbeat off. A node in Stopped would otherwise go on
  // sending it.
  setODentry(d_, 0x1017, 0, &producer, &size);
  setState(d_, Stopped);
}

bool Client::setOwnState(uint8_t state, uint8_t expected) {
  uint8_t now;
  {
    StackLock lock;
    setState(d_, e_nodeState(state));
    // Read under the same lock as the change, so no other stack activity can alter the state in
    // between.
    now = getState(d_);
  }
  if (now != expected) {
    trace("Client::StartConnection", "Node state %u differs from expected state %u", unsigned(now), unsigned(expected));
    return false;
  }
  return true;
}

// Starts the machine node and waits until it reports Operational. False when
// the wait ended by an abort (result set when it ran out of time).
bool Client::startMachine(NodrelResult& result) {
  {
    StackLock lock;
    masterSendNMTstateChange(d_, machineNodeId_, NMT_Start_Node);
  }
  int steps = 0;
  // Checked before the first wait, so a machine already known as Operational costs no budget.
  while (GetNodeState(machineNodeId_, false) != Operational) {
    if (!sleepStep()) return false;
    if (++steps % kNmtRepeatSteps == 0) {
      StackLock lock;
      masterSendNMTstateChange(d_, machineNodeId_, NMT_Start_Node);
    }
    // fetch_sub returns the old value, hence the second subtraction. With 500 ms left, the tenth
    // step gets 50 back, arrives at 0 and times out.
    if (budgetMs_.fetch_sub(kStepMs) - kStepMs <= 0) {
      trace("Client::StartConnection", "Starting node timed out");
      result = NODREL_TIMEOUT;
      abortRequest_.store(1);
      return false;
    }
  }
  return true;
}

// Download to the machine at index:1, polled every step; the line is released
// afterwards in every case.
NodrelResult Client::polledWrite(uint16_t index, const void* data, uint32_t size) {
  // A refused start returns at once without waiting; smSequence treats it as a failure.
  if (UNS8 st = writeNetworkDict(d_, machineNodeId_, index, 1, size, 0, data)) {
    trace("Client::StartConnection", "writeNetworkDict() failed to start request (status %u)", unsigned(st));
    return NODREL_START_REFUSED;
  }
  bool overrun = false;
  UNS32 abortCode = 0;
  UNS8 status = sdo_status::kDownloadInProgress;
  while (status == sdo_status::kDownloadInProgress) {
    if (!sleepStep()) break;
    if (budgetMs_.fetch_sub(kStepMs) - kStepMs < 1 && !overrun) {
      trace("Client::StartConnection", "Getting write result timed out");
      overrun = true;  // polling goes on until the stack's own time-out ends the transfer
    }
    status = getWriteResultNetworkDict(d_, machineNodeId_, &abortCode);
  }
  closeSDOtransfer(d_, machineNodeId_, SDO_CLIENT);
  // Checked before the status, so a transfer that finishes after the budget ran out still counts
  // as failed.
  if (aborted() || overrun) return NODREL_ABORTED;
  if (status == sdo_status::kFinished) return NODREL_OK;
  if (status == sdo_status::kAbortedInternal) {
    if (logLevel() != 0) trace("Client::StartConnection", "Node did not respond in time");
    return NODREL_TIMEOUT;
  }
  trace("Client::StartConnection", "getWriteResultNetworkDict() failed (retVal %u, abortCode %x)", unsigned(status),
        unsigned(abortCode));
  return ResultFromSdo(status, abortCode);
}

NodrelResult Client::finishSequence(NodrelResult result) {
  // The flag decides, not result: an outside cancel leaves result at NODREL_OK, which is turned
  // into NODREL_ABORTED here.
  if (aborted()) {
    if (logLevel() != 0) trace("Client::StartConnection", "Connection error, aborted or timed out");
    if (result == NODREL_OK) result = NODREL_ABORTED;
    closeDown();  // a failed start leaves the own node off the bus
    connectionState_.store(0);
  } else {
    if (logLevel() != 0) trace("Client::StartConnection", "Connection operational");
    connectionState_.store(2);
  }
  if (result != NODREL_OK) trace("Client::StartConnection", "Connection failed");
  releaseBusy();
  if (ConnectionCallback cb = g_startHandler.load()) cb(result);
  return result;
}

namespace {
void traced(const char* text) {
  if (logLevel() != 0) trace("Client::StartConnection", "%s", text);
}
}  // namespace

NodrelResult Client::smSequence() {
  // StartConnection has already returned NODREL_OK by now, so only the handler can report this.
  // Nothing on the bus was touched, so no closeDown() is needed.
  if (!takeBusy()) {
    trace("Client::StartConnection", "Previous SDO operation is still running");
    connectionState_.store(0);
    if (ConnectionCallback cb = g_startHandler.load()) cb(NODREL_BUSY);
    return NODREL_BUSY;
  }
  const UNS8 tcu = UNS8(g_tcuNodeId.load());
  closeSDOtransfer(d_, tcu, SDO_CLIENT);
  closeSDOtransfer(d_, machineNodeId_, SDO_CLIENT);
  NodrelResult result = NODREL_OK;
  const auto fail = [&](NodrelResult r) {
    result = r;
    abortRequest_.store(1);
  };
  if (!aborted()) {
    traced("Switching node to Initialisation");
    {
      StackLock lock;
      stackStartPending_ = false;  // this Initialisation stands for the stack's own start
      UNS32 size = 2;
      setODentry(d_, 0x1017, 0, &kHeartbeatMs, &size);
    }
    if (!setOwnState(Initialisation, Pre_operational)) fail(NODREL_NOT_CONNECTED);
  }
  if (!aborted()) {
    traced("Switching node to Operational");
    if (!setOwnState(Operational, Operational)) fail(NODREL_NOT_CONNECTED);
  }
  if (!aborted()) {
    traced("Starting node");
    // The return value can be dropped: when it is false the abort flag is set, and that skips the
    // steps below.
    startMachine(result);
  }
  if (!aborted()) {
    traced("Stopping TCU node (if any)");
    StackLock lock;
    masterSendNMTstateChange(d_, tcu, NMT_Stop_Node);
  }
  if (!aborted()) {
    {
      StackLock lock;
      // Node id in the upper half, time in the lower: machine 10 gives 0x000A03E8, that is node 10
      // within 1000 ms.
      const UNS32 watch = (UNS32(machineNodeId_) << 16) + kWatchMs;
      UNS32 size = 4;
      setODentry(d_, 0x1016, 1, &watch, &size);
    }
    traced("Setting machine heartbeat consumer");
    // The same layout as bytes, lowest first: for own node 1 it is E8 03 01 00.
    const uint8_t consumer[4] = {uint8_t(kWatchMs & 0xFF), uint8_t(kWatchMs >> 8), ownNodeId_, 0};
    const NodrelResult r = polledWrite(0x1016, consumer, 4);
    if (r == NODREL_OK)
      traced("Machine heartbeat consumer set");
    else if (r == NODREL_NO_OBJECT)
      traced("Machine has no heartbeat conusmer, is on bus -> Bootloader active!");
    else
      fail(r);
  }
  if (!aborted()) {
    traced("Setting machine diagnose session");
    const uint8_t session = 1;
    const NodrelResult r = polledWrite(0x2222, &session, 1);
    if (r == NODREL_OK)
      traced("Machine diagnose session set");
    else if (r == NODREL_NO_OBJECT)
      traced("Machine has no heartbeat conusmer, is on bus -> Bootloader active!");
    else
      fail(r);
  }
  return finishSequence(result);
}

NodrelResult Client::tcuSequence() {
  if (!takeBusy()) {
    trace("Client::StartConnection", "Previous SDO operation is still running");
    connectionState_.store(0);
    if (ConnectionCallback cb = g_startHandler.load()) cb(NODREL_BUSY);
    return NODREL_BUSY;
  }
  const UNS8 sm = UNS8(g_smNodeId.load());
  closeSDOtransfer(d_, UNS8(g_tcuNodeId.load()), SDO_CLIENT);
  traced("Switching node to Initialisation and then Stopped");
  {
    StackLock lock;
    stackStartPending_ = false;  // this Initialisation stands for the stack's own start
    UNS32 size = 2;
    setODentry(d_, 0x1017, 0, &kHeartbeatMs, &size);
    setState(d_, Initialisation);
    setState(d_, Stopped);
  }
  traced("Probing for active SM");
  {
    StackLock lock;
    // Sent while the own node is Stopped; NMT messages still work in that state.
    masterRequestNodeState(d_, sm);
  }
  uint8_t smState = Unknown_state;
  for (int waited = 0; waited < kProbeMs && !aborted(); waited += kStepMs) {
    if (!sleepStep()) break;
    // The probe uses up budget but does not end the start: of 2000 ms, a full probe leaves 1250
    // for starting the machine.
    budgetMs_.fetch_sub(kStepMs);
    smState = GetNodeState(sm, false);
    if (smState != Unknown_state) break;
  }
  // A service module that reports Stopped counts as inactive, just like one that does not answer.
  if (!aborted() && smState != Unknown_state && smState != Stopped) {
    trace("Client::StartConnection", "SM is active, pretend started and getting stopped by SM");
    busAccessible_.store(false);
    connectionState_.store(2);
    releaseBusy();
    if (ConnectionCallback cb = g_startHandler.load()) cb(NODREL_OK);
    return NODREL_OK;
  }
  if (!aborted()) traced("No active SM detected, continuing");
  NodrelResult result = NODREL_OK;
  if (!aborted()) {
    traced("Switching node to Operational");
    if (!setOwnState(Operational, Operational)) {
      result = NODREL_NOT_CONNECTED;
      abortRequest_.store(1);
    }
  }
  if (!aborted()) {
    traced("Starting node");
    startMachine(result);
  }
  return finishSequence(result);
}

// ---- the two variants -----------------------------------------------------------

ClientSM::ClientSM(s_BOARD* board, const std::string& driverPath, uint8_t ownNodeId, uint8_t machineNodeId)
    : Client(board, driverPath, ownNodeId, machineNodeId) {}
// The stack is stopped while the object is still whole: a completion that
// runs until then may still call the client's operations.
ClientSM::~ClientSM() {
  stopWorker();
  shutdown();
}
NodrelResult ClientSM::StartConnection(ConnectionInfo info, uint32_t budgetMs, ConnectionCallback cb) {
  return beginConnection(info, budgetMs, cb, &Client::smSequence);
}
// True because smSequence uses the SDO line to the machine; ClientTCU passes false, as its
// sequence opens no transfer there.
NodrelResult ClientSM::CloseConnection(ConnectionCallback cb) { return endConnection(cb, true); }

ClientTCU::ClientTCU(s_BOARD* board, const std::string& driverPath, uint8_t ownNodeId, uint8_t machineNodeId)
    : Client(board, driverPath, ownNodeId, machineNodeId) {}
ClientTCU::~ClientTCU() {
  // The worker goes first, since its steps still change node states on the stack that shutdown()
  // stops.
  stopWorker();
  shutdown();
}
NodrelResult ClientTCU::StartConnection(ConnectionInfo info, uint32_t budgetMs, ConnectionCallback cb) {
  return beginConnection(info, budgetMs, cb, &Client::tcuSequence);
}
NodrelResult ClientTCU::CloseConnection(ConnectionCallback cb) { return endConnection(cb, false); }

}  // namespace Nodrel
