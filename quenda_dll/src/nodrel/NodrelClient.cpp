/*
 * Sends SDO requests to one CANopen machine node and reports each result through a callback. A
 * request method first calls admit(), which takes the process-wide busy flag, then fills the
 * context of its request family and starts the transfer. When the stack is done it calls the
 * matching Finished hook, which fetches the result, clears the flag and calls the caller's
 * callback. The typed and named accessors at the end only choose index, subindex, type or record
 * kind for these methods. Init() loads the CAN driver and starts the stack; shutdown() undoes this
 * and resets the shared state.
 */
#include "NodrelClient.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "NodrelOD.h"
#include "NodrelTrace.h"
#include "canopen/canopen.h"
#include "canopen/sdo_stack.h"

using namespace canopen;

namespace Nodrel {

// ---- process-wide request state ----------------------------------------------
// The stack's completions are plain function pointers, so the request contexts
// live here, one per request family. The SDO busy flag is their only guard:
// whoever set it owns all three until it is cleared.
namespace {

// 0 is free, 1 is taken. admit() takes it; the completion clears it, or the request method itself
// when the start fails.
std::atomic<uint32_t> g_sdoBusy{0};
// The client constructed last. The hooks get only the stack's CO_Data pointer, so this is their
// way to the object.
std::atomic<Client*> g_current{nullptr};

// A null handler marks the context as idle. The completion copies the context and clears the
// handler, so one request calls its callback at most once.
struct CountContext {
  UNS8 node = 0;
  UNS16 index = 0;
  uint8_t* count = nullptr;
  ReadNrElementsCallback handler = nullptr;
};
// value is the caller's own memory. A read fills it at completion, so it must stay valid until the
// callback has run.
struct ElementContext {
  UNS8 node = 0;
  UNS16 index = 0;
  UNS8 sub = 0;
  uint8_t type = 0;
  bool write = false;
  void* value = nullptr;
  ElementCallback handler = nullptr;
};
// size is the length of the caller's record, not of its wire form; the two can differ for every
// kind but KIND_RAW.
struct DomainContext {
  UNS8 node = 0;
  UNS16 index = 0;
  UNS8 sub = 0;
  uint8_t kind = 0;
  bool write = false;
  void* record = nullptr;
  uint32_t size = 0;
  DomainCallback handler = nullptr;
  uint8_t wire[kMaxRecordWire] = {};  // wire bytes of a record read, converted at completion
};
CountContext g_count;
ElementContext g_element;
DomainContext g_domain;

// Dropping the handlers means that a completion arriving late finds none, traces that and calls
// nobody.
void clearContexts() {
  g_count = CountContext{};
  g_element = ElementContext{};
  g_domain = DomainContext{};
}

// Returns string literals, so the caller has nothing to free. The named values are the same ones
// GetNodeState() lets through.
const char* stateName(uint8_t state) {
  switch (state) {
    case 0: return "Initialisation";
    case 1: return "Disconnected";
    case 2: return "Connecting";
    case 3: return "Preparing";
    case 4: return "Stopped";
    case 5: return "Operational";
    case 127: return "Pre_operational";
    default: return "Unknown";
  }
}

// Called by the completions before they close the transfer; write selects which stack function the
// message names.
void failedTrace(const char* fn, bool write, UNS8 status, UNS32 abortCode) {
  if (logLevel() > 2)
    trace(fn, "%s() failed (retVal %u, abortCode %x)", write ? "getWriteResultNetworkDict" : "getReadResultNetworkDict",
          unsigned(status), unsigned(abortCode));
}

}  // namespace

// Shared by all clients. At 0 only the unconditional traces appear; the thresholds used here are
// above 0, 2, 4 and 9.
std::atomic<int32_t> g_nodrelLogLevel{0};

// Text beyond 255 characters is cut off by vsnprintf, which still terminates it. The flush makes
// the line appear at once even when stdout is buffered.
void trace(const char* fn, const char* fmt, ...) {
  char text[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  std::printf("Nodrel::%s(): %s\n", fn, text);
  std::fflush(stdout);
}

// Stack handlers of the own node; they reach the client through g_current.
struct ClientHooks {
  // admit() turns requests away with NODREL_ACCESS until this has set busAccessible_, so the own
  // node has to reach Operational first.
  static void operational(CO_Data*) {
    if (Client* c = g_current.load()) c->busAccessible_ = true;
    if (logLevel() != 0) trace("Client", "NodeOperational");
  }
  static void stopped(CO_Data*) {
    if (Client* c = g_current.load()) c->busAccessible_ = false;
    if (logLevel() != 0) trace("Client", "NodeStopped");
  }
  static void slaveBootup(CO_Data*, UNS8 nodeId) { trace("Client", "post_SlaveBootup of node %u", unsigned(nodeId)); }
  // Only the machine of a standing connection counts: while a connection
  // starts or after it was closed (the machine restarts after an update) a
  // silent machine is expected.
  static void heartbeatError(CO_Data*, UNS8 nodeId) {
    Client* c = g_current.load();
    // State 2 is also the one admit() demands, so a loss is recorded just for a connection on
    // which requests can run.
    if (c == nullptr || nodeId != c->machineNodeId_ || c->connectionState_.load() != 2) return;
    c->machineLost_ = true;
    trace("Client", "heartbeat of node %u lost", unsigned(nodeId));
  }
  // Unlike heartbeatError() this does not look at the connection state: a dead line is recorded in
  // any phase.
  static void lineLost(CO_Data*) {
    if (Client* c = g_current.load()) c->machineLost_ = true;
    trace("Client", "CAN line lost");
  }

  // Completions of the three request families (stack thread, stack lock held).
  static void ReadNrElementsFinished(CO_Data* d, UNS8 nodeId) {
    // The copy is needed because the callback below may start the next request, which overwrites
    // g_count.
    const CountContext c = g_count;
    g_count.handler = nullptr;
    if (c.handler == nullptr) {
      trace("ReadNrElementsFinished", "No callback defined (this should not happen!)");
      // Without this release each later request would be refused with NODREL_BUSY.
      g_sdoBusy.exchange(0);
      return;
    }
    if (logLevel() > 4) trace("ReadNrElementsFinished", "ReadNrElementsFinished index 0x%04x subIndex 0", c.index);
    UNS32 abortCode = 0;
    // Goes in as the room in the caller's buffer, one byte, and comes back as the length received.
    // An empty answer therefore shows up as 0.
    UNS32 size = 1;
    const UNS8 status = getReadResultNetworkDict(d, nodeId, c.count, &size, &abortCode);
    // The transfer itself succeeded here, so the status stays finished and the abort code alone
    // carries the length error into ResultFromSdo().
    if (status == sdo_status::kFinished && size < 1) {
      trace("ReadNrElementsFinished", "Size %u differs from expected size %u", unsigned(size), 1u);
      abortCode = OD_LENGTH_DATA_INVALID;
    } else if (status != sdo_status::kFinished) {
      failedTrace("ReadNrElementsFinished", false, status, abortCode);
      closeSDOtransfer(d, nodeId, SDO_CLIENT);
    } else if (logLevel() > 4) {
      trace("ReadNrElementsFinished", "Result: %u", unsigned(*c.count));
    }
    // Cleared before the callback so that the callback can start a new request straight away; the
    // other order would give it NODREL_BUSY. The callback runs on the stack thread with the stack
    // lock held, so a slow one holds up the stack.
    g_sdoBusy.exchange(0);
    c.handler(ResultFromSdo(status, abortCode), 1, c.count);
  }

  // Serves both ReadElement() and WriteElement(); the write flag in the context decides which
  // result is fetched.
  static void ElementFinished(CO_Data* d, UNS8 nodeId) {
    const ElementContext c = g_element;
    g_element.handler = nullptr;
    if (c.handler == nullptr) {
      trace("ElementFinished", "No callback defined (this should not happen!)");
      g_sdoBusy.exchange(0);
      return;
    }
    if (logLevel() > 4)
      trace("ElementFinished", "%s ElementFinished index 0x%04x subIndex %u", c.write ? "Write" : "Read", c.index,
            unsigned(c.sub));
    UNS32 abortCode = 0;
    UNS8 status;
    if (!c.write) {
      // The request was started without a data type, so the length is checked here. If 4 bytes are
      // expected and 2 arrive, size comes back as 2 and the result becomes a length error,
      // although value may already hold the short data.
      const UNS32 expected = ElementSize(c.type);
      UNS32 size = expected;
      status = getReadResultNetworkDict(d, nodeId, c.value, &size, &abortCode);
      if (status == sdo_status::kFinished && size < expected) {
        trace("ElementFinished", "Size %u differs from expected size %u", unsigned(size), unsigned(expected));
        abortCode = OD_LENGTH_DATA_INVALID;
      } else if (status != sdo_status::kFinished) {
        failedTrace("ElementFinished", false, status, abortCode);
        closeSDOtransfer(d, nodeId, SDO_CLIENT);
      }
    } else {
      // A write has no data to fetch, just the outcome. value goes back to the callback unchanged,
      // so the caller can tell which buffer was sent.
      status = getWriteResultNetworkDict(d, nodeId, &abortCode);
      if (status != sdo_status::kFinished) {
        failedTrace("ElementFinished", true, status, abortCode);
        closeSDOtransfer(d, nodeId, SDO_CLIENT);
      }
    }
    g_sdoBusy.exchange(0);
    c.handler(ResultFromSdo(status, abortCode), c.type, c.sub, c.value);
  }

  static void DomainFinished(CO_Data* d, UNS8 nodeId) {
    // A reference rather than a copy, which spares copying the wire buffer. It may be used only
    // until the busy flag is cleared, since after that a new request can refill g_domain.
    const DomainContext& c = g_domain;
    const DomainCallback handler = c.handler;
    g_domain.handler = nullptr;
    if (handler == nullptr) {
      trace("DomainFinished", "No callback defined (this should not happen!)");
      g_sdoBusy.exchange(0);
      return;
    }
    // Whatever the callback needs is taken out of g_domain now, as the context may belong to
    // another request by the time the callback runs.
    const UNS16 index = c.index;
    const UNS8 sub = c.sub;
    void* const record = c.record;
    const uint32_t recordSize = c.size;
    if (logLevel() > 4)
      trace("DomainFinished", "%s DomainFinished index 0x%04x subIndex %u", c.write ? "Write" : "Read", index,
            unsigned(sub));
    UNS32 abortCode = 0;
    UNS8 status;
    if (!c.write) {
      // Raw data is received directly into the caller's record. The other kinds go to the wire
      // buffer first, because their layout on the bus is converted to the record afterwards.
      const bool raw = c.kind == KIND_RAW;
      const UNS32 expected = RecordWireSize(c.kind, c.size);
      UNS32 size = expected;
      status = getReadResultNetworkDict(d, nodeId, raw ? c.record : g_domain.wire, &size, &abortCode);
      if (status == sdo_status::kFinished && size < expected) {
        trace("DomainFinished", "Size %u differs from expected size %u", unsigned(size), unsigned(expected));
        abortCode = OD_LENGTH_DATA_INVALID;
      } else if (status != sdo_status::kFinished) {
        failedTrace("DomainFinished", false, status, abortCode);
        closeSDOtransfer(d, nodeId, SDO_CLIENT);
      } else if (!raw) {
        // Reached only after a finished transfer of full length, so on any failure a converted
        // record keeps its previous contents.
        RecordFromWire(c.kind, g_domain.wire, c.record, c.size);
      }
    } else {
      status = getWriteResultNetworkDict(d, nodeId, &abortCode);
      if (status != sdo_status::kFinished) {
        failedTrace("DomainFinished", true, status, abortCode);
        closeSDOtransfer(d, nodeId, SDO_CLIENT);
      }
    }
    g_sdoBusy.exchange(0);
    // recordSize is the size the caller gave at the start, not the number of bytes that came over
    // the bus.
    handler(ResultFromSdo(status, abortCode), TYPE_RECORD, sub, record, recordSize);
  }
};

// ---- exported records ---------------------------------------------------------

Client::ReadNrElementCallbackInfo::ReadNrElementCallbackInfo() : field{0, 0, 0, 0, 0, 0} {}
Client::ElementCallbackInfo::ElementCallbackInfo() : field{0, 1, 0, 0, 0, 0} {}
Client::DomainCallbackInfo::DomainCallbackInfo() : field{0, 1, 0, 0, 0, 0, 0, 0} {}

// ---- lifecycle ------------------------------------------------------------------

Client::Client(s_BOARD* board, const std::string& driverPath, uint8_t ownNodeId, uint8_t machineNodeId)
    : board_(board), d_(&NodrelOD_Data), driverPath_(driverPath), ownNodeId_(ownNodeId), machineNodeId_(machineNodeId) {
  // The contexts and the flag belong to the process, so a new client resets whatever an earlier
  // one left there.
  clearContexts();
  g_sdoBusy.store(0);
  // Set before the hooks are installed, so that a hook firing right away already finds this
  // client.
  g_current.store(this);
  {
    StackLock lock;
    d_->initialisation = nullptr;
    d_->preOperational = nullptr;
    d_->operational = ClientHooks::operational;
    d_->stopped = ClientHooks::stopped;
    d_->post_SlaveBootup = ClientHooks::slaveBootup;
    d_->heartbeatError = ClientHooks::heartbeatError;
    d_->lineLost = ClientHooks::lineLost;
    // Revision number 1.3.1 as the bytes 00 01 03 01.
    const UNS32 revision = 0x01030100;
    UNS32 size = 4;
    // In the memory of a little-endian host 0x01030100 lies as 00 01 03 01, the byte order wanted
    // for the entry.
    setODentry(d_, 0x1018, 3, &revision, &size);
  }
  if (logLevel() > 9) trace("Client::Client", "Size of OD: %zuKB", sizeof(CO_Data) / 1024);
  if (logLevel() > 0) trace("Client::Client", "Stack Version: V%d.%d.%d", 1, 3, 1);
}

// The worker ends first, before shutdown() closes the interface and unloads the driver.
Client::~Client() {
  stopWorker();
  shutdown();
}

// Can be called repeatedly. The first part runs only after a successful Init(); the hooks are
// removed in any case, because the constructor installed them.
void Client::shutdown() {
  if (initialised_) {
    CO_Data* d = d_;
    // The lambda captures the data pointer by value, so it does not depend on this object.
    StopTimerLoop([d](CO_Data*, UNS32) { setState(d, Stopped); });
    // The interface has to be closed while the driver is still loaded, as closing it needs the
    // driver's code.
    canClose(d_);
    sdoDetach(d_);
    UnLoadCanDriver(driver_);
    driver_ = nullptr;
    {
      // A later client starts without heartbeats and without a watched node.
      StackLock lock;
      // A heartbeat time of 0 switches the producer off in CANopen. The entry is 16 bits wide,
      // hence size 2; the consumer entry below is 32 bits wide, hence 4.
      const UNS16 producer = 0;
      UNS32 size = 2;
      setODentry(d_, 0x1017, 0, &producer, &size);
      const UNS32 consumer = 0;
      size = 4;
      setODentry(d_, 0x1016, 1, &consumer, &size);
    }
    TimerCleanup();
    clearContexts();
    ResetDownloadSequences();
    g_sdoBusy.store(0);
    initialised_ = false;
  }
  Client* self = this;
  // The hooks are removed only if this client is still the current one. A client constructed later
  // has put its own pointer here and uses the same object dictionary, so clearing them would cut
  // it off. On failure the exchange overwrites its first argument, which is why a local copy of
  // this is passed.
  if (g_current.compare_exchange_strong(self, nullptr)) {
    StackLock lock;
    d_->operational = nullptr;
    d_->stopped = nullptr;
    d_->post_SlaveBootup = nullptr;
    d_->heartbeatError = nullptr;
    d_->lineLost = nullptr;
  }
  // The stack lock has been released by now; here and in GetNodeState() the two locks are taken
  // one after the other, not nested.
  std::lock_guard<std::mutex> g(nodeStatesMutex_);
  nodeStates_.clear();
}

// Returns true at once if already initialised. Each failing step undoes the earlier ones in
// reverse order, so after false the caller can try again.
bool Client::Init() {
  if (initialised_) return true;
  TimerInit();
  if (logLevel() > 4) trace("Client::Init", "Timer initialized");
  // Only an absolute path: a bare name would be looked up on the library
  // search path, where any library of that name could be picked up.
  if (!driverPath_.empty() && driverPath_[0] == '/') driver_ = LoadCanDriver(driverPath_.c_str());
  // A path that does not begin with a slash, such as "driver.so", is not even tried and ends here
  // like a failed load.
  if (driver_ == nullptr) {
    trace("Client::Init", "Failed to load CAN driver %s", driverPath_.c_str());
    TimerCleanup();
    return false;
  }
  if (canOpen(board_, d_) == nullptr) {
    trace("Client::Init", "Failed to initialize CAN interface");
    UnLoadCanDriver(driver_);
    driver_ = nullptr;
    TimerCleanup();
    return false;
  }
  if (logLevel() > 4) trace("Client::Init", "CAN interface initialized");
  {
    StackLock lock;
    setNodeId(d_, ownNodeId_);
    d_->NMTable.fill(Unknown_state);  // a fresh stack knows no node yet
    // Must be set before StartTimerLoop(), because the start handler returns without doing
    // anything when it finds the flag false.
    stackStartPending_ = true;
  }
  sdoAttach(d_, SdoConfig{});
  // The start handler runs on the executor, possibly only after a connection
  // start has already taken the own node through Initialisation to
  // Operational (a loaded machine); run that late, it would throw the node
  // back to Pre-operational. The start sequence clears the flag instead.
  StartTimerLoop([this](CO_Data*, UNS32) {
    if (!stackStartPending_) return;
    stackStartPending_ = false;
    setState(d_, Initialisation);
  });
  initialised_ = true;
  return true;
}

// Applies to the whole process, not just to this client.
void Client::SetLogLevel(int32_t level) { g_nodrelLogLevel.store(level); }

uint8_t Client::GetMachineNodeId() { return machineNodeId_; }

// Logs changes only: a node polled as 5, 5, 4 gives two lines, not three. The first state seen for
// a node counts as a change.
void Client::traceNodeState(uint8_t nodeId, uint8_t state) {
  std::lock_guard<std::mutex> g(nodeStatesMutex_);
  auto it = nodeStates_.find(nodeId);
  if (it != nodeStates_.end() && it->second == state) return;
  nodeStates_[nodeId] = state;
  if (logLevel() != 0) trace("Client::GetNodeState", "NodeState of node 0x%02x: %s", unsigned(nodeId), stateName(state));
}

// The state returned is the one known before the request goes out; what the request brings in can
// be seen only by a later call.
uint8_t Client::GetNodeState(uint8_t nodeId, bool request) {
  uint8_t state;
  {
    StackLock lock;
    state = getNodeState(d_, nodeId);
  }
  traceNodeState(nodeId, state);
  if (request) {
    StackLock lock;
    // The request is made with node id 0, not with nodeId.
    masterRequestNodeState(d_, 0);
  }
  // A value outside the known set, for example 6, is reported as Unknown_state. The trace above
  // still gets the raw value.
  return (state <= 5 || state == 127) ? state : uint8_t(Unknown_state);
}

// The low byte 1 and the high byte 3 with build 1 match the V1.3.1 traced by the constructor. A
// null pointer is ignored.
void Client::GetStackVersion(StackVersion* version) {
  if (version == nullptr) return;
  version->version = 0x0301;
  version->build = 1;
}

// Before Init() and after shutdown() the answer is 0 and the stack is not asked.
uint32_t Client::GetSdoRestBytes(uint8_t line) { return initialised_ ? getSDOlineRestBytes(d_, line) : 0; }

// ---- request engine -------------------------------------------------------------

bool Client::takeBusy() { return g_sdoBusy.exchange(1) == 0; }
// Used when a request fails after admit(). The caller must own the flag, since it is cleared
// without any check.
void Client::releaseBusy() { g_sdoBusy.exchange(0); }

// The busy flag is taken last, so a refusal leaves nothing to give back. After NODREL_OK the
// caller owns the flag and must release it on every path that does not start a transfer. A missing
// callback is reported as NODREL_NOT_CONNECTED too.
NodrelResult Client::admit(const void* handler, const char* fn) {
  if (handler == nullptr) {
    trace(fn, "No callback defined");
    return NODREL_NOT_CONNECTED;
  }
  if (connectionState_.load() != 2) {
    trace(fn, "Not connected");
    return NODREL_NOT_CONNECTED;
  }
  if (!busAccessible_.load()) {
    if (logLevel() != 0) trace(fn, "Bus not accessible");
    return NODREL_ACCESS;
  }
  // The exchange returns the old value, so of two threads arriving together just one sees 0 and
  // goes on.
  if (!takeBusy()) {
    trace(fn, "Previous SDO operation is still running");
    return NODREL_BUSY;
  }
  return NODREL_OK;
}

namespace {
// The stack's status appears only in the trace; the caller of the request gets
// NODREL_START_REFUSED whatever it was.
NodrelResult refused(const char* fn, bool write, UNS8 status) {
  trace(fn, "%s() failed to start request (status %u)", write ? "writeNetworkDictCallBack" : "readNetworkDictCallback",
        unsigned(status));
  return NODREL_START_REFUSED;
}
}  // namespace

// Reads subindex 0, where a CANopen object keeps its number of entries. count must stay valid
// until the callback.
NodrelResult Client::ReadNrElements(uint16_t index, uint8_t* count, ReadNrElementsCallback cb) {
  // Any nonzero result ends the call, so this test relies on NODREL_OK being zero.
  if (NodrelResult r = admit(reinterpret_cast<const void*>(cb), "Client::ReadNrElements")) return r;
  // Filled before the start, because the completion runs on the stack thread and may come before
  // the start call returns.
  g_count = CountContext{machineNodeId_, index, count, cb};
  if (UNS8 st = readNetworkDictCallback(d_, machineNodeId_, index, 0, kUnsigned8, ClientHooks::ReadNrElementsFinished)) {
    // The handler goes first and the flag second: once the flag is free another thread may fill
    // the context, and clearing the handler then would lose its callback. The caller learns of
    // this failure from the return value alone; its callback is not called.
    g_count.handler = nullptr;
    releaseBusy();
    return refused("Client::ReadNrElements", false, st);
  }
  if (logLevel() > 4) trace("Client::ReadNrElements", "Request started");
  return NODREL_OK;
}

// A return of NODREL_OK means only that the transfer has started. value is filled later, and the
// callback tells whether that worked.
NodrelResult Client::ReadElement(uint8_t type, uint16_t index, uint8_t subIndex, void* value, ElementCallback cb) {
  if (NodrelResult r = admit(reinterpret_cast<const void*>(cb), "Client::ReadElement")) return r;
  // admit() has already taken the flag, so this refusal has to give it back.
  if (ElementSize(type) == 0) {
    trace("Client::ReadElement", "Invalid parameter type %u", unsigned(type));
    releaseBusy();
    return NODREL_START_REFUSED;
  }
  g_element = ElementContext{machineNodeId_, index, subIndex, type, false, value, cb};
  // Data type 0 is passed for every element type; the context keeps the type, and
  // ElementFinished() derives the expected length from it.
  if (UNS8 st = readNetworkDictCallback(d_, machineNodeId_, index, subIndex, 0, ClientHooks::ElementFinished)) {
    g_element.handler = nullptr;
    releaseBusy();
    return refused("Client::ReadElement", false, st);
  }
  if (logLevel() > 4) trace("Client::ReadElement", "Request started");
  return NODREL_OK;
}

// The number of bytes sent follows from type alone, so value must point to at least that many.
NodrelResult Client::WriteElement(uint8_t type, uint16_t index, uint8_t subIndex, void* value, ElementCallback cb) {
  if (NodrelResult r = admit(reinterpret_cast<const void*>(cb), "Client::WriteElement")) return r;
  const UNS32 size = ElementSize(type);
  if (size == 0) {
    trace("Client::WriteElement", "Invalid parameter type %u", unsigned(type));
    releaseBusy();
    return NODREL_START_REFUSED;
  }
  g_element = ElementContext{machineNodeId_, index, subIndex, type, true, value, cb};
  if (UNS8 st = writeNetworkDictCallBack(d_, machineNodeId_, index, subIndex, size, 0, value,
                                         ClientHooks::ElementFinished)) {
    g_element.handler = nullptr;
    releaseBusy();
    return refused("Client::WriteElement", true, st);
  }
  if (logLevel() > 4) trace("Client::WriteElement", "Request started");
  return NODREL_OK;
}

NodrelResult Client::ReadDomain(uint16_t index, uint8_t subIndex, void* record, uint32_t size, DomainCallback cb,
                                uint8_t kind) {
  if (NodrelResult r = admit(reinterpret_cast<const void*>(cb), "Client::ReadDomain")) return r;
  // A record smaller than its kind converts into would be written past its end.
  if (kind > KIND_5410 || (kind != KIND_RAW && size < RecordSize(kind))) {
    trace("Client::ReadDomain", "Invalid parameter type %u", unsigned(kind));
    releaseBusy();
    return NODREL_START_REFUSED;
  }
  // The fields are set one by one, leaving the wire buffer as it is. Old bytes in it do no harm,
  // as they are converted only after a full-length read has replaced them.
  g_domain.node = machineNodeId_;
  g_domain.index = index;
  g_domain.sub = subIndex;
  g_domain.kind = kind;
  g_domain.write = false;
  g_domain.record = record;
  g_domain.size = size;
  g_domain.handler = cb;
  if (UNS8 st = readNetworkDictCallback(d_, machineNodeId_, index, subIndex, kDomain, ClientHooks::DomainFinished)) {
    g_domain.handler = nullptr;
    releaseBusy();
    return refused("Client::ReadDomain", false, st);
  }
  if (logLevel() > 4) trace("Client::ReadDomain", "Request started");
  return NODREL_OK;
}

// Converts the record to its wire form before the start, so the completion has nothing left to
// convert.
NodrelResult Client::WriteDomain(uint16_t index, uint8_t subIndex, void* record, uint32_t size, DomainCallback cb,
                                 uint8_t kind) {
  if (NodrelResult r = admit(reinterpret_cast<const void*>(cb), "Client::WriteDomain")) return r;
  // The wire form lives only until the stack has copied it.
  uint8_t wire[kMaxRecordWire];
  // Raw data is sent directly from the caller's memory with the caller's size; the other kinds
  // replace both pointer and count below.
  const void* data = record;
  UNS32 count = size;
  if (kind != KIND_RAW) {
    if (!RecordToWire(kind, record, size, wire)) {
      trace("Client::WriteDomain", "Invalid parameter type %u", unsigned(kind));
      releaseBusy();
      return NODREL_START_REFUSED;
    }
    data = wire;
    count = RecordWireSize(kind, size);
  }
  g_domain.node = machineNodeId_;
  g_domain.index = index;
  g_domain.sub = subIndex;
  g_domain.kind = kind;
  g_domain.write = true;
  g_domain.record = record;
  // The context keeps the record's own size for the callback, while the stack gets count, the
  // length on the wire.
  g_domain.size = size;
  g_domain.handler = cb;
  if (UNS8 st = writeNetworkDictCallBack(d_, machineNodeId_, index, subIndex, count, kDomain, data,
                                         ClientHooks::DomainFinished)) {
    g_domain.handler = nullptr;
    releaseBusy();
    return refused("Client::WriteDomain", true, st);
  }
  if (logLevel() > 4) trace("Client::WriteDomain", "Request started");
  return NODREL_OK;
}

// Sends like a raw WriteDomain() to a fixed object, but with a trailing 1 in the start call that
// the other request methods leave at its default. The image pointer and size come back in the
// callback.
NodrelResult Client::WriteDomainBlock(uint8_t* image, uint32_t size, DomainCallback cb) {
  if (NodrelResult r = admit(reinterpret_cast<const void*>(cb), "Client::WriteDomainBlock")) return r;
  g_domain.node = machineNodeId_;
  g_domain.index = 0x1F50;
  g_domain.sub = 1;
  g_domain.kind = KIND_RAW;
  g_domain.write = true;
  g_domain.record = image;
  g_domain.size = size;
  g_domain.handler = cb;
  if (UNS8 st = writeNetworkDictCallBack(d_, machineNodeId_, 0x1F50, 1, size, kDomain, image,
                                         ClientHooks::DomainFinished, 1)) {
    g_domain.handler = nullptr;
    releaseBusy();
    return refused("Client::WriteDomainBlock", true, st);
  }
  if (logLevel() > 4) trace("Client::WriteDomainBlock", "Request started");
  return NODREL_OK;
}

// ---- object accessors -------------------------------------------------------------

namespace {
// Each element type has an index of its own, counted from 1: base 0x5100 and type 3 give 0x5102.
// The type is checked before admit(), so there is no flag to release here.
NodrelResult countOf(Client& c, uint16_t base, uint8_t type, uint8_t* count, ReadNrElementsCallback cb) {
  if (ElementSize(type) == 0) {
    trace("Client::ReadNrElements", "Invalid parameter type %u", unsigned(type));
    return NODREL_START_REFUSED;
  }
  return c.ReadNrElements(uint16_t(base + type - 1), count, cb);
}
}  // namespace

// Defines the seven typed methods of one family and direction. Their index formula is the one in
// countOf(), so a count and its elements refer to the same object; changing one means changing the
// other. The pointer type of each method fixes the width that the type constant must stand for.
#define NODREL_TYPED_IMPL(Dir, Family, Base, Op)                                                   \
  NodrelResult Client::Dir##Family##Real32(uint8_t s, float* v, ElementCallback cb) {             \
    return Op(TYPE_REAL32, Base + TYPE_REAL32 - 1, s, v, cb);                                      \
  }                                                                                                \
  NodrelResult Client::Dir##Family##I32(uint8_t s, int32_t* v, ElementCallback cb) {              \
    return Op(TYPE_I32, Base + TYPE_I32 - 1, s, v, cb);                                            \
  }                                                                                                \
  NodrelResult Client::Dir##Family##I16(uint8_t s, int16_t* v, ElementCallback cb) {              \
    return Op(TYPE_I16, Base + TYPE_I16 - 1, s, v, cb);                                            \
  }                                                                                                \
  NodrelResult Client::Dir##Family##I8(uint8_t s, int8_t* v, ElementCallback cb) {                \
    return Op(TYPE_I8, Base + TYPE_I8 - 1, s, v, cb);                                              \
  }                                                                                                \
  NodrelResult Client::Dir##Family##U32(uint8_t s, uint32_t* v, ElementCallback cb) {             \
    return Op(TYPE_U32, Base + TYPE_U32 - 1, s, v, cb);                                            \
  }                                                                                                \
  NodrelResult Client::Dir##Family##U16(uint8_t s, uint16_t* v, ElementCallback cb) {             \
    return Op(TYPE_U16, Base + TYPE_U16 - 1, s, v, cb);                                            \
  }                                                                                                \
  NodrelResult Client::Dir##Family##U8(uint8_t s, uint8_t* v, ElementCallback cb) {               \
    return Op(TYPE_U8, Base + TYPE_U8 - 1, s, v, cb);                                              \
  }

// Inputs and measurements get read methods only; outputs, parameters and operating hours counters
// can be written as well.
NODREL_TYPED_IMPL(Read, Input, 0x5100, ReadElement)
NODREL_TYPED_IMPL(Read, Measurement, 0x5200, ReadElement)
NODREL_TYPED_IMPL(Read, Output, 0x5000, ReadElement)
NODREL_TYPED_IMPL(Write, Output, 0x5000, WriteElement)
NODREL_TYPED_IMPL(Read, Parameter, 0x3000, ReadElement)
NODREL_TYPED_IMPL(Write, Parameter, 0x3000, WriteElement)
NODREL_TYPED_IMPL(Read, OpHoursCounter, 0x4000, ReadElement)
NODREL_TYPED_IMPL(Write, OpHoursCounter, 0x4000, WriteElement)

NodrelResult Client::ReadInputCount(uint8_t t, uint8_t* n, ReadNrElementsCallback cb) { return countOf(*this, 0x5100, t, n, cb); }
// The base has to equal the one given to the macro for the same family, or the count would belong
// to other elements.
NodrelResult Client::ReadMeasurementCount(uint8_t t, uint8_t* n, ReadNrElementsCallback cb) { return countOf(*this, 0x5200, t, n, cb); }
NodrelResult Client::ReadOutputCount(uint8_t t, uint8_t* n, ReadNrElementsCallback cb) { return countOf(*this, 0x5000, t, n, cb); }
NodrelResult Client::ReadParameterCount(uint8_t t, uint8_t* n, ReadNrElementsCallback cb) { return countOf(*this, 0x3000, t, n, cb); }
NodrelResult Client::ReadOpHoursCounterCount(uint8_t t, uint8_t* n, ReadNrElementsCallback cb) { return countOf(*this, 0x4000, t, n, cb); }

NodrelResult Client::ReadMachineType(MachineTypeRecord* r, DomainCallback cb) {
  // Passing sizeof of the record lets ReadDomain() check that the kind fits into it.
  return ReadDomain(0x2000, 1, r, sizeof *r, cb, KIND_MACHINE_TYPE);
}
NodrelResult Client::ReadModuleMode(uint32_t* v, ElementCallback cb) { return ReadElement(TYPE_U32, 0x2001, 1, v, cb); }
NodrelResult Client::ReadMachineMode(uint32_t* v, ElementCallback cb) { return ReadElement(TYPE_U32, 0x5600, 1, v, cb); }
NodrelResult Client::WriteModuleMode(uint32_t* v, ElementCallback cb) { return WriteElement(TYPE_U32, 0x2001, 1, v, cb); }
NodrelResult Client::WriteMachineMode(uint32_t* v, ElementCallback cb) { return WriteElement(TYPE_U32, 0x5600, 1, v, cb); }
// The length is a constant, so the check in ReadDomain() says nothing about the caller's real
// buffer: r must have room for 3 bytes. The same holds for the fixed lengths 3, 11 and 13 below.
NodrelResult Client::ReadRevisionNumber(uint8_t* r, DomainCallback cb) { return ReadDomain(0x1018, 3, r, 3, cb, KIND_REVISION); }
// Subindex 0 of the object whose other subindexes ReadErrorBufferEntry() reads; the status is a
// separate object, 0x5301.
NodrelResult Client::ReadErrorBufferCount(uint8_t* n, ReadNrElementsCallback cb) { return ReadNrElements(0x5300, n, cb); }
NodrelResult Client::ReadErrorBufferStatus(uint32_t* v, ElementCallback cb) { return ReadElement(TYPE_U32, 0x5301, 1, v, cb); }
NodrelResult Client::ReadErrorBufferEntry(uint8_t s, ErrorBufferEntry* e, DomainCallback cb) {
  return ReadDomain(0x5300, s, e, sizeof *e, cb, KIND_ERROR_ENTRY);
}
NodrelResult Client::WriteErrorBufferEntry(uint8_t s, ErrorBufferEntry* e, DomainCallback cb) {
  return WriteDomain(0x5300, s, e, sizeof *e, cb, KIND_ERROR_ENTRY);
}
NodrelResult Client::ReadObject5400(uint8_t* r, DomainCallback cb) { return ReadDomain(0x5400, 1, r, 11, cb, KIND_BYTES11); }
NodrelResult Client::WriteObject5400(uint8_t* r, DomainCallback cb) { return WriteDomain(0x5400, 1, r, 11, cb, KIND_BYTES11); }
NodrelResult Client::ReadSerialNumber(uint8_t* r, DomainCallback cb) { return ReadDomain(0x5404, 1, r, 13, cb, KIND_BYTES13_A); }
NodrelResult Client::WriteSerialNumber(uint8_t* r, DomainCallback cb) { return WriteDomain(0x5404, 1, r, 13, cb, KIND_BYTES13_A); }
NodrelResult Client::ReadObject5403Count(uint8_t* n, ReadNrElementsCallback cb) { return ReadNrElements(0x5403, n, cb); }
NodrelResult Client::ReadObject5403Entry(uint8_t s, Object5403Record* r, DomainCallback cb) {
  return ReadDomain(0x5403, s, r, sizeof *r, cb, KIND_5403);
}
NodrelResult Client::WriteObject5403Entry(uint8_t s, Object5403Record* r, DomainCallback cb) {
  return WriteDomain(0x5403, s, r, sizeof *r, cb, KIND_5403);
}
NodrelResult Client::ReadObject5402(uint8_t* r, DomainCallback cb) { return ReadDomain(0x5402, 1, r, 3, cb, KIND_BYTES3); }
NodrelResult Client::WriteObject5402(uint8_t* r, DomainCallback cb) { return WriteDomain(0x5402, 1, r, 3, cb, KIND_BYTES3); }
// Uses a different kind from ReadObject5402(), although both have 3 bytes. Read and write must
// name the same kind, so that a value written comes back in the same byte order.
NodrelResult Client::ReadSwVersion(uint8_t* r, DomainCallback cb) { return ReadDomain(0x5401, 1, r, 3, cb, KIND_BYTES3_SWAPPED); }
NodrelResult Client::WriteSwVersion(uint8_t* r, DomainCallback cb) { return WriteDomain(0x5401, 1, r, 3, cb, KIND_BYTES3_SWAPPED); }
NodrelResult Client::ReadMaterialNumber(uint8_t* r, DomainCallback cb) { return ReadDomain(0x5405, 1, r, 13, cb, KIND_BYTES13_B); }
NodrelResult Client::WriteMaterialNumber(uint8_t* r, DomainCallback cb) { return WriteDomain(0x5405, 1, r, 13, cb, KIND_BYTES13_B); }
NodrelResult Client::ReadObject5410(Object5410Record* r, DomainCallback cb) {
  return ReadDomain(0x5410, 1, r, sizeof *r, cb, KIND_5410);
}
NodrelResult Client::WriteObject5410(Object5410Record* r, DomainCallback cb) {
  return WriteDomain(0x5410, 1, r, sizeof *r, cb, KIND_5410);
}
// The control record is converted to wire form, whereas the data of WriteBlockDownloadData() goes
// out byte for byte.
NodrelResult Client::WriteBlockDownloadControl(BlockDownloadRecord* r, DomainCallback cb) {
  return WriteDomain(0x5407, 1, r, sizeof *r, cb, KIND_BLOCK_DOWNLOAD);
}
NodrelResult Client::WriteBlockDownloadData(uint8_t* data, uint32_t size, DomainCallback cb) {
  return WriteDomain(0x5408, 1, data, size, cb, KIND_RAW);
}
// Goes to object 0x1F50 subindex 1 through WriteDomainBlock(), not through the 0x5407 and 0x5408
// pair above.
NodrelResult Client::WriteFirmwareImage(uint8_t* image, uint32_t size, DomainCallback cb) {
  return WriteDomainBlock(image, size, cb);
}
NodrelResult Client::WriteFirmwareUpdateControl(uint8_t s, uint8_t* v, ElementCallback cb) {
  return WriteElement(TYPE_U8, 0x5406, s, v, cb);
}
// The 32-bit status is handed over as received; its meaning is left to the caller.
NodrelResult Client::ReadFlashStatus(uint8_t s, uint32_t* v, ElementCallback cb) { return ReadElement(TYPE_U32, 0x1F57, s, v, cb); }
NodrelResult Client::WriteProgramControl(uint8_t s, uint8_t* v, ElementCallback cb) { return WriteElement(TYPE_U8, 0x1F51, s, v, cb); }

}  // namespace Nodrel
