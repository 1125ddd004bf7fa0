#pragma once
// The converter state `conv_data`: everything the converter knows between two
// service-protocol telegrams. The command handlers (caller's thread) start ZELK
// requests and read it; the response callbacks and the stack event callback
// (stack thread) fill it. Every access holds `lock`.
//
// Lock order of the library: package input buffer, then conv_data, then answer
// buffer; the log's own lock is always innermost. The stack thread never takes
// the package input or the answer lock while it holds this one.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/zelk_stepwatch.h"
#include "stack/zelk_bufarray.h"

namespace zelk {

namespace stack {
class ZelkLayers;
}
struct ParameterIndex;

// Request states shared by every handler and callback.
enum ConvState : int { kConvIdle = 0, kConvBusy = 1, kConvError = 2, kConvCacheSendFailed = 3 };

// Module modes that mean a firmware update is under way.
inline constexpr uint32_t ZELK_MMODE_UPDATE = 2;
inline constexpr uint32_t ZELK_MMODE_UPDATE_MODULE = 3;
inline constexpr uint32_t ZELK_MMODE_UPDATE_DISPLAY = 4;

// Stack events the converter reacts to.
inline constexpr int kNetEvt = 0x200;
inline constexpr int kDevListChangedEvt = 0x200000;
inline constexpr int kRestartEvt = 0x800000;
inline constexpr int kReqFailedEvt = 0x1000000;

// One module entry of the machine identification (24 bytes as received).
using ModuleEntry = std::array<uint8_t, 24>;

// The machine identification record of the last identification response.
struct MachineData {
  uint8_t idLength = 0;
  std::vector<uint8_t> idBytes;  // the machine's material number d.ddd-ddd.d
  uint8_t moduleCount = 0;
  std::vector<ModuleEntry> modules;
};

// A copy of one fault record of the error memory.
struct FaultRecord {
  uint16_t field1 = 0, lastTime = 0, field3 = 0, field4 = 0;
  uint32_t errorNumber = 0;
  uint8_t byte1 = 0, byte2 = 0;
};

struct MachineRow;  // a row of the machine table, known to machine detection

// The converter lock (see WatchedRecursiveMutex).
using ConvMutex = watch::WatchedRecursiveMutex;
using ConvLock = std::lock_guard<ConvMutex>;

// What a converter reaches outside its own state: the stack's client requests,
// its clock, the identification interval, the head unit's address, the
// firmware-update cache setting and the parameter index. The library wires its
// one converter to its own parts; a test wires one to a lockstep bus.
struct ConvEnv {
  stack::ZelkLayers* layers = nullptr;  // none: every request fails to start
  std::function<long()> now;            // ms; none: the process clock
  std::function<void(int)> sleep;       // ms; none: the thread sleeps
  uint32_t* identInterval = nullptr;
  const uint8_t* headUnitAddress = nullptr;
  std::atomic<int>* fwUpdateCacheEnabled = nullptr;
  std::atomic<int>* fwUpdateCacheConfigured = nullptr;
  ParameterIndex* paramIndex = nullptr;
};

// The operating state of a module slot as the last configuration answer saw it.
struct ModuleState {
  uint32_t error = 0;  // no path of the converter sets it yet
  uint8_t state = 0;
};
inline constexpr int kModuleSlots = 20;

struct ConvData {
  ConvEnv env;
  ConvMutex lock;
  long startTime = 0;  // ms since process start when the running request began
  int state = kConvIdle;
  std::unique_ptr<MachineData> machineData;
  uint8_t errorCount = 0;
  std::array<std::unique_ptr<FaultRecord>, 255> errorRecords;
  uint32_t opHoursSeconds = 0;
  std::array<uint8_t, 101> serialNumber{};  // up to 100 characters and the closing 0
  uint16_t serialNumberLength = 0;
  long identTime = 0;
  const MachineRow* curMachine = nullptr;
  // The detected machine's module-group row: position g is the slot the next
  // module of group g receives (set at every detection).
  std::array<uint8_t, 14> moduleGroups{};
  std::array<ModuleState, kModuleSlots> moduleStates{};
  std::array<uint8_t, 3> swVersion{};
  uint8_t dstModule = 0;
  uint8_t reqLength = 0;
  std::array<uint8_t, 2> reqAddress{};
  bool idRequestRunning = false;
  std::array<uint8_t, 4> idValues{};
  bool singleParamWrite = false;
  bool requestRunning = false;
  // The last request failed (state 2 seen by a read telegram): the feature
  // and sensor reads refuse their next step once instead of answering stale data.
  bool requestFailed = false;
  std::array<uint8_t, 5> optionBytes{};
  std::array<uint8_t, 30> outputValues{};
  std::array<uint8_t, 30> sensorValues{};
  bool measRunning = false;
  uint32_t measIndex = 0, measCount = 0, measValue = 0, measDivisor = 0;
  uint16_t measListCount = 0;
  std::array<uint32_t, 13> measList{};
  std::array<uint32_t, 13> measListValues{};
  bool measListActive = false;
  uint16_t outQueueCount = 0;
  std::array<std::array<uint8_t, 2>, 30> outQueue{};  // (output index, value)
  uint32_t readRemaining = 0;
  void* writeParamList = nullptr;  // the parameter-index entry being written
  uint32_t writtenParamIdx = 0;
  std::array<uint32_t, 255> param_revisions{};
  uint32_t mode_requested = 0;
  uint32_t real_mode = 0;
  uint8_t dstModuleModeReq = 0;
  bool fwAbortNotice = false, fwReqStarted = false, finishPending = false, diagRestart = false, ignoreFinish = false,
       moduleUpdateAborted = false;
  bool fwCacheHoldsFinish = false;
  // Memory of the status answer: the last service-module state reported with
  // a detected machine and when, and the position of the rotating module code.
  uint8_t lastServiceState = 0;
  long lastServiceStateTime = 0;
  uint8_t current_pos = 0;
  // Number of the head-unit firmware package sent last (order check only).
  uint32_t lastFwPkgNr = 0;
  // A package that could not be sent or was refused while the cache was on:
  // the head unit's image is incomplete, so the next block is refused once.
  bool fwPackageLost = false;
  // The last read telegram was refused: its fetch is refused as well.
  bool readRefused = false;
  // Firmware-update cache: blocks written by the main program wait here until
  // the stack thread sends them. Its lock is taken only while `lock` is held.
  static constexpr int kFwCacheSlots = 10;
  stack::bufArray fwCache;
  std::array<stack::bufArraySlot, kFwCacheSlots> fwCacheSlots{};
};

// Start of the library: request state idle, no machine data, no fault records,
// no mode requested, an empty firmware-update cache of 10 slots; no detected
// machine, no confirmed module mode, no update under way and no status
// reported yet. Everything else keeps its value from an earlier start.
void ZELK_Dll_conv_data_init(ConvData& conv);
// Stop of the library: frees what the record references and closes the cache.
void ZELK_Dll_conv_data_free(ConvData& conv);
// Frees the fault records and sets their count to 0.
void ZELK_Dll_free_errors(ConvData& conv);
void ZELK_Dll_free_machine_data(std::unique_ptr<MachineData>& data);

// The firmware-update cache setting: back to the configured value.
void restoreFwUpdateCacheSetting(ConvData& conv);
// Switches the cache off until the next restore (a DXR module's firmware).
void disableFwUpdateCacheTemp(ConvData& conv);
bool fwUpdateCacheOn(const ConvData& conv);

// The converter's clock (ms), the head unit's address and the identification
// interval, as its environment gives them.
long convNow(const ConvData& conv);
uint8_t convHeadUnit(const ConvData& conv);
void convSetIdentInterval(ConvData& conv, uint32_t ms);
uint32_t convIdentInterval(const ConvData& conv);

// True while a firmware-update mode change is under way (the head unit is
// expected to restart).
bool fwUpdateModeRequested(const ConvData& conv);

// The stack event callback, registered for every event and indication; runs on
// the stack thread. Always returns 0. The library's callback passes its own
// converter to convEvent.
int convEvent(ConvData& conv, int event, int info);

}  // namespace zelk
