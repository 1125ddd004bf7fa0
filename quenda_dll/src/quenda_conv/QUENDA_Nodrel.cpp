/*
 * Drives the machine through asynchronous client requests and reports each outcome to the
 * converter. A request function gets the client from instance(), hands it a file-level buffer and
 * names a completion handler. That handler passes the result to the machine object, then starts a
 * follow-up request or sets the converter idle or error. Handlers that continue a sequence set
 * busy before the next start, because its completion may come on another thread. The buffers are
 * shared between requests, so a second request must not start while one is outstanding.
 */
#include "QUENDA_Nodrel.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "NodrelFactory.h"
#include "QUENDA_BlockDownload.h"
#include "QUENDA_Conv.h"
#include "canopen/co_timer.h"
#include "QUENDA_Trace.h"
#include "platform/install_paths.h"

namespace quenda::QUENDA_Nodrel {

using Nodrel::NodrelResult;

namespace {

// Made once by instance() and kept through DeInit, which destroys just the client; that is why a
// later request can build a new client from the same factory.
Nodrel::NodrelFactory* g_factory = nullptr;
std::once_flag g_factoryOnce;
// Null until instance() has created a client and again after DeInit. Code that must not create a
// client as a side effect tests this pointer instead of calling instance().
Nodrel::IClient* g_client = nullptr;

// Result buffers: one request runs at a time and a chained request starts
// only from the completion of the one before, so they need no lock.
uint8_t g_u8;
// One buffer per value width serves inputs, measurements, parameters and counters alike. A read
// fills its buffer after the request function has returned, so the storage has to outlive that
// call and cannot be a local variable.
uint16_t g_u16;
uint32_t g_u32;
int8_t g_i8;
int16_t g_i16;
int32_t g_i32;
float g_real;
uint8_t g_swVersion[3];
Nodrel::MachineTypeRecord g_machineType;
uint8_t g_serialNumber[13];
uint8_t g_materialNumber[13];
uint32_t g_machineMode;
uint32_t g_moduleMode;

QUENDA_Conv& conv() { return QUENDA_Conv::instance(); }
QUENDA_Machine& machine() { return conv().machine(); }

// Chains the next request from inside a completion. The busy mark goes
// first: the next completion may run on another thread before the start
// returns, and its idle must not be overwritten.
void chain(int32_t (*start)()) {
  conv().setBusy();
  // A refused start brings no completion, so nothing else would end the busy state set above.
  if (start() != 0) conv().setError();
}
// The counterpart of chain() for requests that carry a value; the order of busy mark and start
// matters here for the same reason.
void chainWrite(int32_t (*start)(uint32_t), uint32_t value) {
  conv().setBusy();
  if (start(value) != 0) conv().setError();
}

// ---- completion handlers --------------------------------------------------------

void StartConnection_callback(NodrelResult r) {
  qtrace("%s(): retVal 0x%02x\n", "StartConnection_callback", r);
  if (r != 0) {
    machine().resetMachineState();
    conv().setError();
    return;
  }
  // Marked before the chain starts, since the completion of ReadMachineMode may already run before
  // chain() returns. The connection sequence ends in idle once the mode is right or has been
  // written.
  machine().setConnected(true);
  chain(ReadMachineMode);
}

void SwVersion_callback(NodrelResult r, uint8_t, uint8_t, void*, uint32_t) {
  qtrace("%s(): retVal 0x%02x\n", "SwVersion_callback", r);
  if (r == 0) {
    // The buffer holds the three parts in reverse: {1, 2, 3} is passed on as {3, 2, 1}.
    const uint8_t v[3] = {g_swVersion[2], g_swVersion[1], g_swVersion[0]};
    machine().setSwVersion(v);
    conv().setIdle();
  } else if (r == Nodrel::NODREL_NO_OBJECT) {
    // A machine without a version object counts as answered with 0, 0, 0, so the converter goes
    // idle and not to error.
    const uint8_t v[3] = {0, 0, 0};
    machine().setSwVersion(v);
    conv().setIdle();
  } else {
    conv().setError();
  }
}

void ReadMachineType_callback(NodrelResult r, uint8_t, uint8_t, void*, uint32_t) {
  qtrace("%s(): retVal 0x%02x\n", "ReadMachineType_callback", r);
  if (r == 0) {
    machine().setMachineType(g_machineType);
    conv().setIdle();
  } else if (r == Nodrel::NODREL_NO_OBJECT) {
    // No type object: the machine runs its boot loader.
    Nodrel::MachineTypeRecord bootLoader;
    bootLoader.machineType = 4;
    machine().setMachineType(bootLoader);
    conv().setIdle();
  } else {
    // The type stays unknown; the node scan asks again.
    conv().setError();
  }
}

// Compares the mode just read with the one the machine object wants and writes only on a
// difference. If the first object does not exist, it switches to the module mode object and reads
// again; if that is missing too, the converter goes idle. The flag limits this to one retry.
void ReadMachineMode_callback(NodrelResult r, uint8_t, uint8_t, void*) {
  qtrace("%s(): retVal 0x%02x\n", "ReadMachineMode_callback", r);
  QUENDA_Machine& m = machine();
  if (r == 0) {
    // The flag that made ReadMachineMode choose an object also tells which buffer was filled, so
    // it must not change between the request and its completion.
    if (m.moduleModeVariant()) {
      const int32_t wanted = m.wantedModuleMode(int32_t(g_moduleMode));
      if (wanted == int32_t(g_moduleMode)) conv().setIdle(); else chainWrite(WriteModuleMode, uint32_t(wanted));
    } else {
      const int32_t wanted = m.wantedMachineMode(int32_t(g_machineMode));
      if (wanted == int32_t(g_machineMode)) conv().setIdle(); else chainWrite(WriteMachineMode, uint32_t(wanted));
    }
  } else if (r == Nodrel::NODREL_NO_OBJECT && !m.moduleModeVariant()) {
    // Must be set before the chain, because ReadMachineMode picks its object by this flag;
    // otherwise the missing object would be read again and again.
    m.setModuleModeVariant();
    chain(ReadMachineMode);
  } else if (r == Nodrel::NODREL_NO_OBJECT) {
    conv().setIdle();
  } else {
    conv().setError();
  }
}

// Ends both WriteMachineMode and WriteModuleMode. The written mode is not read back.
void WriteMachineMode_callback(NodrelResult r, uint8_t, uint8_t, void*) {
  qtrace("%s(): retVal 0x%02x\n", "WriteMachineMode_callback", r);
  if (r == 0) conv().setIdle(); else conv().setError();
}

void WriteOutput_callback(NodrelResult r, uint8_t, uint8_t, void*) {
  qtrace("%s(): retVal 0x%02x\n", "WriteOutput_callback", r);
  if (r == 0) conv().setIdle(); else conv().setError();
}

void SerialNumberMachine_callback(NodrelResult r, uint8_t, uint8_t, void*, uint32_t) {
  qtrace("%s(): retVal 0x%02x\n", "SerialNumberMachine_callback", r);
  // A machine without a readable serial number still connects; it reports
  // zeros rather than what an earlier machine left in the buffer.
  if (r != 0) std::memset(g_serialNumber, 0, sizeof g_serialNumber);
  machine().setSerialNumber(g_serialNumber);
  conv().setIdle();
}

// Unlike the serial number, a failed read here is an error, and the machine object keeps the
// number it had.
void MaterialNumberMachine_callback(NodrelResult r, uint8_t, uint8_t, void*, uint32_t) {
  qtrace("%s(): retVal 0x%02x\n", "MaterialNumberMachine_callback", r);
  if (r != 0) {
    conv().setError();
    return;
  }
  machine().setMaterialNumber(g_materialNumber);
  conv().setIdle();
}

// Ends both WriteSNNumber and WriteMaterialNumber.
void WriteNumber_callback(NodrelResult r, uint8_t, uint8_t, void*, uint32_t) {
  qtrace("%s(): retVal 0x%02x\n", "WriteSerialNumberMachine_callback", r);
  if (r == 0) conv().setIdle(); else conv().setError();
}

// Common end of the input and measurement reads: stores the value for the current feature request,
// then lets the machine object start the next one. Storing comes first because the value belongs
// to the request that is still current. A failure other than a missing object or sub-index stops
// the sequence.
void Feature_callback(const char* name, NodrelResult r, uint8_t type, void* value) {
  qtrace("%s(): retVal 0x%02x\n", name, r);
  QUENDA_Machine& m = machine();
  if (r == 0) {
    m.setValueForCurrentFeatReq(type, value);
  } else if (r == Nodrel::NODREL_NO_SUBINDEX || r == Nodrel::NODREL_NO_OBJECT) {
    // A sensor this machine does not have reads 0; the others still count.
    const uint32_t zero[2] = {0, 0};
    m.setValueForCurrentFeatReq(type, zero);
  } else {
    conv().setError();
    return;
  }
  conv().setBusy();
  // 1 means another read is under way and its completion will decide the state, so busy stays; 0
  // means none is left.
  switch (m.runNextFeatureReq()) {
    case 1: break;
    case 0: conv().setIdle(); break;
    default: conv().setError(); break;
  }
}
void ReadInput_callback(NodrelResult r, uint8_t type, uint8_t, void* value) {
  Feature_callback("ReadInput_callback", r, type, value);
}
void ReadMeasurement_callback(NodrelResult r, uint8_t type, uint8_t, void* value) {
  Feature_callback("ReadMeasurement_callback", r, type, value);
}

// Ends parameter reads and operating hours reads, which share one queue. Each pass stores a value
// and starts the next queued request, until RunReadRequest returns false for an empty queue.
void ReadMachineParameter_callback(NodrelResult r, uint8_t type, uint8_t, void* value) {
  qtrace("%s(): retVal 0x%02x\n", "ReadMachineParameter_callback", r);
  QUENDA_ParameterHandler& p = machine().parameters();
  if (r == 0) {
    // Has to come before RunReadRequest, which replaces the current address and object id that
    // this value is filed under.
    p.SetParameterValueForCurrentReq(type, value);
  } else if (r == Nodrel::NODREL_NO_SUBINDEX || r == Nodrel::NODREL_NO_OBJECT) {
    // A parameter the machine lacks reads 0; the others still come.
    const uint32_t zero = 0;
    p.SetParameterValueForCurrentReq(type, &zero);
  } else {
    conv().setError();
    return;
  }
  conv().setBusy();
  int32_t started = 0;
  if (!p.RunReadRequest(started)) conv().setIdle();
  else if (started != 0) conv().setError();
}

void WriteMachineParameter_callback(NodrelResult r, uint8_t, uint8_t, void*) {
  qtrace("%s(): retVal 0x%02x\n", "WriteMachineParameter_callback", r);
  if (r != 0) {
    // The change marks stay: the next write sends the value again.
    conv().setError();
    return;
  }
  QUENDA_ParameterHandler& p = machine().parameters();
  // Clears the change marks of the write that just ended. RunWriteRequest overwrites the record of
  // which addresses that was, so the order cannot be swapped.
  p.WriteCompleted();
  conv().setBusy();
  int32_t started = 0;
  if (!p.RunWriteRequest(started)) conv().setIdle();
  else if (started != 0) conv().setError();
}

Nodrel::ErrorBufferEntry g_errorEntry;

// One step of the walk over the error entries: store the entry, then ask for the next sub-index. A
// missing sub-index is the normal end of the walk; a missing object, which the parameter and
// feature reads answer with 0, is an error here.
void ErrorBufferEntry_callback(NodrelResult r, uint8_t, uint8_t sub, void* record, uint32_t) {
  qtrace("%s(): retVal 0x%02x\n", "ErrorBufferEntry_callback", r);
  QUENDA_ErrorMemoryHandler& e = machine().errorMemory();
  if (r == Nodrel::NODREL_NO_SUBINDEX) {
    // No further entry: the walk is complete.
    conv().setBusy();
    // 1 means that a pending clear has started its first write, so the converter stays busy until
    // WriteErrorBufferEntry_callback ends that chain.
    switch (e.WalkEnded()) {
      case 1: break;
      case 0: conv().setIdle(); break;
      default: conv().setError(); break;
    }
    return;
  }
  if (r != 0) {
    conv().setError();
    return;
  }
  e.AddErrorMemoryEntry(sub, record);
  conv().setBusy();
  // After 255 the next sub-index would wrap to 0 in a uint8_t and start the walk over, so the walk
  // stops with an error.
  if (sub == 255 || ReadErrorBufferEntry(uint8_t(sub + 1)) != 0) conv().setError();
}

// Repeats WriteErrorBufferElements after each successful write until it returns 0, meaning that no
// element is left.
void WriteErrorBufferEntry_callback(NodrelResult r, uint8_t, uint8_t, void*, uint32_t) {
  qtrace("%s(): retVal 0x%02x\n", "WriteErrorBufferEntry_callback", r);
  if (r != 0) {
    conv().setError();
    return;
  }
  conv().setBusy();
  switch (machine().errorMemory().WriteErrorBufferElements()) {
    case 1: break;
    case 0: conv().setIdle(); break;
    default: conv().setError(); break;
  }
}

Nodrel::IClient* client() { return instance(); }

// ---- download completions ---------------------------------------------------------

void CloseConnection_callback(NodrelResult r) {
  qtrace("%s(): retVal 0x%02x\n", "CloseConnection_callback", r);
  if (r != 0) {
    conv().setError();
    return;
  }
  // The machine restarts after a download; the pause lets it come up. It
  // runs on a stack thread, so the stack lock is given up meanwhile.
  canopen::stackSleep(std::chrono::milliseconds(1500));
  // A DeInit during the pause stops the stack and destroys the client.
  if (!canopen::TimerLoopRunning()) return;
  conv().setBusy();
  // If the restart is refused, the converter goes idle so that it does not stay busy waiting for a
  // completion that will not come.
  if (StartConnection() != 0) conv().setIdle();
}

// Uses g_client directly, because instance() would build a new client after a DeInit just to close
// its connection. With no client or a refused close there is no completion to wait for, so the
// converter goes idle.
void reconnect() {
  conv().setBusy();
  Nodrel::IClient* c = g_client;
  if (c == nullptr || c->CloseConnection(CloseConnection_callback) != 0) conv().setIdle();
}

// Hands the outcome to the download handler first, then settles the converter state. Block id 4
// ends in idle without a reconnect; other successful blocks close and reopen the connection.
void BlockDownload_callback(uint32_t failed, uint32_t uploadIndex) {
  qtrace("%s(): failed %u block id %u\n", "BlockDownload_callback", failed, uploadIndex);
  blockDownloadHandler().resetBlockDownload(failed != 0);
  if (failed != 0) {
    conv().setError();
  } else if (uploadIndex == 4) {
    conv().setIdle();
  } else {
    reconnect();
  }
}

void FirmwareDownload_callback(NodrelResult r, uint32_t) {
  qtrace("%s(): retVal 0x%02x\n", "FirmwareDownload_callback", r);
  blockDownloadHandler().resetBlockDownload(r != 0);
  // A failed update leaves the converter state as it was.
  if (r == 0) reconnect();
}

}  // namespace

// ---- instance -------------------------------------------------------------------

Nodrel::IClient* instance() {
  // The client itself is created below whenever g_client is null. If Init fails, that is traced
  // and the client is still kept and returned, so later calls get the same object without another
  // Init until DeInit.
  std::call_once(g_factoryOnce, [] { g_factory = new Nodrel::NodrelFactory(); });
  if (g_client != nullptr) return g_client;
  const std::string busname = std::to_string(comPortNumber());
  const std::string driver = platform::mapLibraryPath(kDriverPath).string();
  g_client = g_factory->CreateSMClient(busname, "500K", driver, kOwnNodeId, kMachineNodeId);
  if (g_client == nullptr) return nullptr;
  if (g_client->Init()) {
    Nodrel::StackVersion v;
    g_client->GetStackVersion(&v);
    // The version word holds two numbers, one in each byte: build 1 with version 0x0203 is printed
    // as 1.02.3.
    qtrace("%s(): Nodrel revision %d.%02d.%d loaded\n", "QUENDA_Nodrel::instance", v.build, v.version >> 8,
           v.version & 0xFF);
  } else {
    qtrace("%s(): unable to initialize the Nodrel client!\n", "QUENDA_Nodrel::instance");
  }
  return g_client;
}

bool hasInstance() { return g_client != nullptr; }

// A dynamic_cast of a null pointer gives null, so the result is false while no client exists, and
// the query does not create one.
bool machineLost() {
  const auto* c = dynamic_cast<const Nodrel::Client*>(g_client);
  // A download restarts the machine on purpose; its own progress tells how it ended.
  return c != nullptr && c->machineLost() && blockDownloadHandler().running() == 0;
}

void DeInit() {
  if (g_client == nullptr) return;
  g_factory->DestroyClient();
  // Without this, instance() would go on returning the destroyed client instead of creating a new
  // one.
  g_client = nullptr;
}

// ---- requests -------------------------------------------------------------------

#define CLIENT_OR_FAIL                    \
  Nodrel::IClient* c = client();          \
  if (c == nullptr) return Nodrel::NODREL_NOT_CONNECTED

// CLIENT_OR_FAIL, used by the requests below, declares c, creates the client if there is none, and
// returns NODREL_NOT_CONNECTED if that fails.
int32_t StartConnection() {
  CLIENT_OR_FAIL;
  return c->StartConnection(Nodrel::ConnectionInfo{2, 1}, kConnectionBudgetMs, StartConnection_callback);
}
int32_t ReadSwVersion() {
  CLIENT_OR_FAIL;
  return c->ReadSwVersion(g_swVersion, SwVersion_callback);
}
int32_t ReadMachineType() {
  CLIENT_OR_FAIL;
  return c->ReadMachineType(&g_machineType, ReadMachineType_callback);
}
int32_t ReadSNNumber() {
  CLIENT_OR_FAIL;
  return c->ReadSerialNumber(g_serialNumber, SerialNumberMachine_callback);
}
int32_t WriteSNNumber(const uint8_t record[13]) {
  CLIENT_OR_FAIL;
  // Copied into the shared buffer, so the caller's record needs to live only for this call. The
  // next serial number read overwrites it.
  std::memcpy(g_serialNumber, record, 13);
  return c->WriteSerialNumber(g_serialNumber, WriteNumber_callback);
}
int32_t ReadMaterialNumber() {
  CLIENT_OR_FAIL;
  return c->ReadMaterialNumber(g_materialNumber, MaterialNumberMachine_callback);
}
int32_t WriteMaterialNumber(const uint8_t record[13]) {
  CLIENT_OR_FAIL;
  std::memcpy(g_materialNumber, record, 13);
  return c->WriteMaterialNumber(g_materialNumber, WriteNumber_callback);
}
int32_t ReadMachineMode() {
  CLIENT_OR_FAIL;
  if (QUENDA_Conv::instance().machine().moduleModeVariant())
    return c->ReadModuleMode(&g_moduleMode, ReadMachineMode_callback);
  return c->ReadMachineMode(&g_machineMode, ReadMachineMode_callback);
}
int32_t WriteMachineMode(uint32_t mode) {
  CLIENT_OR_FAIL;
  g_machineMode = mode;
  return c->WriteMachineMode(&g_machineMode, WriteMachineMode_callback);
}
int32_t WriteModuleMode(uint32_t mode) {
  CLIENT_OR_FAIL;
  g_moduleMode = mode;
  return c->WriteModuleMode(&g_moduleMode, WriteMachineMode_callback);
}

// The type picks width and sign: 1 to 3 are unsigned with 8, 16 and 32 bits, 4 to 6 signed in the
// same order. The range is checked before the client is fetched, so a bad type creates no client,
// and the default branch can only mean 6.
int32_t ReadInput(uint8_t type, uint8_t sub) {
  if (type < 1 || type > 6) return 1;
  CLIENT_OR_FAIL;
  const auto cb = ReadInput_callback;
  switch (type) {
    case 1: return c->ReadInputU8(sub, &g_u8, cb);
    case 2: return c->ReadInputU16(sub, &g_u16, cb);
    case 3: return c->ReadInputU32(sub, &g_u32, cb);
    case 4: return c->ReadInputI8(sub, &g_i8, cb);
    case 5: return c->ReadInputI16(sub, &g_i16, cb);
    default: return c->ReadInputI32(sub, &g_i32, cb);
  }
}

// Uses the same type numbers as ReadInput, plus 7 for a 32-bit real value.
int32_t ReadMeasurement(uint8_t type, uint8_t sub) {
  if (type < 1 || type > 7) return 1;
  CLIENT_OR_FAIL;
  const auto cb = ReadMeasurement_callback;
  switch (type) {
    case 1: return c->ReadMeasurementU8(sub, &g_u8, cb);
    case 2: return c->ReadMeasurementU16(sub, &g_u16, cb);
    case 3: return c->ReadMeasurementU32(sub, &g_u32, cb);
    case 4: return c->ReadMeasurementI8(sub, &g_i8, cb);
    case 5: return c->ReadMeasurementI16(sub, &g_i16, cb);
    case 6: return c->ReadMeasurementI32(sub, &g_i32, cb);
    default: return c->ReadMeasurementReal32(sub, &g_real, cb);
  }
}

int32_t WriteOutput(uint8_t output, uint8_t value) {
  CLIENT_OR_FAIL;
  g_u8 = value;
  return c->WriteOutputU8(output, &g_u8, WriteOutput_callback);
}

int32_t ReadMachineParameter(uint8_t type, uint8_t sub) {
  if (type < 1 || type > 6) return 1;
  CLIENT_OR_FAIL;
  const auto cb = ReadMachineParameter_callback;
  switch (type) {
    case 1: return c->ReadParameterU8(sub, &g_u8, cb);
    case 2: return c->ReadParameterU16(sub, &g_u16, cb);
    case 3: return c->ReadParameterU32(sub, &g_u32, cb);
    case 4: return c->ReadParameterI8(sub, &g_i8, cb);
    case 5: return c->ReadParameterI16(sub, &g_i16, cb);
    default: return c->ReadParameterI32(sub, &g_i32, cb);
  }
}

// The value comes as 32 raw bits and is cut to the width of the type: 0xFE with type 4 is written
// as -2, and with type 1 as 254.
int32_t WriteMachineParameter(uint8_t type, uint8_t sub, uint32_t value) {
  if (type < 1 || type > 6) return 1;
  CLIENT_OR_FAIL;
  qtrace("%s(): value: %d\n", "QUENDA_Nodrel::WriteMachineParameter", int32_t(value));
  const auto cb = WriteMachineParameter_callback;
  switch (type) {
    case 1: g_u8 = uint8_t(value); return c->WriteParameterU8(sub, &g_u8, cb);
    case 2: g_u16 = uint16_t(value); return c->WriteParameterU16(sub, &g_u16, cb);
    case 3: g_u32 = value; return c->WriteParameterU32(sub, &g_u32, cb);
    case 4: g_i8 = int8_t(value); return c->WriteParameterI8(sub, &g_i8, cb);
    case 5: g_i16 = int16_t(value); return c->WriteParameterI16(sub, &g_i16, cb);
    default: g_i32 = int32_t(value); return c->WriteParameterI32(sub, &g_i32, cb);
  }
}

// Shares the completion of the parameter reads, so counters and parameters can follow each other
// in one queue.
int32_t ReadOpHoursCounter(uint8_t type, uint8_t sub) {
  if (type < 1 || type > 6) return 1;
  CLIENT_OR_FAIL;
  const auto cb = ReadMachineParameter_callback;
  switch (type) {
    case 1: return c->ReadOpHoursCounterU8(sub, &g_u8, cb);
    case 2: return c->ReadOpHoursCounterU16(sub, &g_u16, cb);
    case 3: return c->ReadOpHoursCounterU32(sub, &g_u32, cb);
    case 4: return c->ReadOpHoursCounterI8(sub, &g_i8, cb);
    case 5: return c->ReadOpHoursCounterI16(sub, &g_i16, cb);
    default: return c->ReadOpHoursCounterI32(sub, &g_i32, cb);
  }
}

// Takes just the unsigned types 1 to 3; a signed type returns 1 and starts nothing.
int32_t WriteOpHoursCounter(uint8_t type, uint8_t sub, uint32_t value) {
  if (type < 1 || type > 3) return 1;
  CLIENT_OR_FAIL;
  qtrace("%s(): value: %d\n", "QUENDA_Nodrel::WriteOpHoursCounter", int32_t(value));
  const auto cb = WriteMachineParameter_callback;
  switch (type) {
    case 1: g_u8 = uint8_t(value); return c->WriteOpHoursCounterU8(sub, &g_u8, cb);
    case 2: g_u16 = uint16_t(value); return c->WriteOpHoursCounterU16(sub, &g_u16, cb);
    default: g_u32 = value; return c->WriteOpHoursCounterU32(sub, &g_u32, cb);
  }
}

int32_t ReadErrorBufferEntry(uint8_t sub) {
  CLIENT_OR_FAIL;
  return c->ReadErrorBufferEntry(sub, &g_errorEntry, ErrorBufferEntry_callback);
}

int32_t WriteErrorBufferEntry(uint8_t sub, const Nodrel::ErrorBufferEntry& entry) {
  CLIENT_OR_FAIL;
  // The same buffer receives entries that are read, so a read and a write of entries must not
  // overlap.
  g_errorEntry = entry;
  return c->WriteErrorBufferEntry(sub, &g_errorEntry, WriteErrorBufferEntry_callback);
}

// The object id selects only the group, inputs or measurements; width and sign come from the type,
// so the caller must pass a type that fits the id. Ids outside both groups return 1.
int32_t CallStackFnBasedOnObjId(uint8_t type, uint32_t objectId, uint8_t sub) {
  if (objectId == 0x5100 || objectId == 0x5101 || objectId == 0x5103) return ReadInput(type, sub);
  if (objectId >= 0x5200 && objectId <= 0x5206) return ReadMeasurement(type, sub);
  return 1;
}

// Within each block the low digit is the type minus one: 0x3002 and 0x4002 both give 3, a 32-bit
// unsigned value. 0 means the id is in neither block, and callers skip such a parameter.
uint8_t CanObjIdToType(uint32_t id) {
  if (id >= 0x3000 && id <= 0x3006) return uint8_t(id - 0x3000 + 1);
  if (id >= 0x4000 && id <= 0x4006) return uint8_t(id - 0x4000 + 1);
  return 0;
}

// ---- downloads ----------------------------------------------------------------------

int32_t StartBlockDownload(const std::string& path, uint32_t blockId, uint32_t packetSize,
                           const uint32_t* localAddress) {
  CLIENT_OR_FAIL;
  // A null localAddress selects the client call that takes no address.
  return localAddress != nullptr
             ? c->StartBlockDownloadAt(path, blockId, packetSize, BlockDownload_callback, *localAddress)
             : c->StartBlockDownload(path, blockId, packetSize, BlockDownload_callback);
}
int32_t GetBlockDownloadProgress(uint8_t* percent) {
  CLIENT_OR_FAIL;
  return c->GetBlockDownloadProgress(percent);
}
int32_t StartFirmwareDownload(const std::string& path) {
  CLIENT_OR_FAIL;
  return c->StartFirmwareUpdate(path, FirmwareDownload_callback);
}
int32_t GetFirmwareDownloadProgress(uint8_t* percent) {
  CLIENT_OR_FAIL;
  Nodrel::FirmwareUpdateProgress p;
  const int32_t s = c->GetFirmwareUpdateProgress(&p);
  // Written whatever the result is, so callers should look at the returned status before using the
  // percentage.
  if (percent != nullptr) *percent = p.percent;
  return s;
}

}  // namespace quenda::QUENDA_Nodrel
