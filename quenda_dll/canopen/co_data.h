#pragma once
// Node data: one per CANopen node run by this process (the converter runs one).
// A generated dictionary provides an initialised instance; the runtime keeps
// its own bookkeeping (port, alarms, toggle bit, node-state table) in it.
#include <array>

#include "canopen/co_types.h"
#include "canopen/co_timer.h"

namespace canopen {

struct CanPort;  // an opened port, see co_can.h

// State handlers of the own node and of the NMT master. Any may be null.
using StateHandler_t = void (*)(CO_Data* d);
using NodeHandler_t = void (*)(CO_Data* d, UNS8 nodeId);
using NodeStateHandler_t = void (*)(CO_Data* d, UNS8 nodeId, e_nodeState newState);

// Frame hook of the SDO engine: receives every frame with a COB-ID in
// 0x580..0x5FF (server responses) or 0x600..0x67F (client requests) while the
// own node is Pre-operational or Operational. Called with the stack lock held.
using FrameHook_t = void (*)(CO_Data* d, const Message* m);

inline constexpr int kMaxHeartbeatConsumers = 127;

struct CO_Data {
  // ---- dictionary (filled by the generated dictionary) ----
  UNS8* bDeviceNodeId = nullptr;      // own node id variable of the dictionary
  const indextable* objdict = nullptr;  // index table
  UNS16 objdictSize = 0;               // number of indices
  scanIndexOD_t scanIndexOD = nullptr;
  valueRangeTest_t valueRangeTest = nullptr;

  // Heartbeat values inside the dictionary: 0x1016 count and entries
  // ((node id << 16) | time in ms), 0x1017 producer time in ms.
  UNS8* ConsumerHeartbeatCount = nullptr;
  UNS32* ConsumerHeartbeatEntries = nullptr;
  UNS16* ProducerHeartBeatTime = nullptr;

  // ---- own NMT state ----
  e_nodeState nodeState = Initialisation;
  // Which communication objects are active, following the state.
  bool csBoot_Up = false;
  bool csSDO = false;
  bool csLifeGuard = false;  // heartbeat and node-guard replies

  // ---- handlers (set by the application) ----
  StateHandler_t initialisation = nullptr;
  StateHandler_t preOperational = nullptr;
  StateHandler_t operational = nullptr;
  StateHandler_t stopped = nullptr;
  NodeHandler_t post_SlaveBootup = nullptr;
  NodeStateHandler_t post_SlaveStateChange = nullptr;
  NodeHandler_t heartbeatError = nullptr;  // a watched node's heartbeat stopped
  // The driver's receive failed while the port was in use: the line hung up.
  // Called once, on the receive thread, without the stack lock.
  StateHandler_t lineLost = nullptr;

  // ---- NMT master ----
  std::array<e_nodeState, kNmtNodeCount> NMTable{};  // last known state per node id
  UNS8 toggle = 0;  // node-guard reply toggle bit (0x00 / 0x80)

  // ---- runtime bookkeeping ----
  CanPort* canHandle = nullptr;
  TIMER_HANDLE producerTimer = TIMER_NONE;
  std::array<TIMER_HANDLE, kMaxHeartbeatConsumers> consumerTimers{};

  // ---- SDO engine attachment ----
  FrameHook_t sdoFrameHook = nullptr;
  void* sdoEngine = nullptr;  // owned and interpreted by the SDO engine

  CO_Data() {
    NMTable.fill(Unknown_state);
    consumerTimers.fill(TIMER_NONE);
  }
};

}  // namespace canopen
