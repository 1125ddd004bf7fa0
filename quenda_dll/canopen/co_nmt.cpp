/*
 * Runs the own node's NMT state machine and keeps a table of other nodes' last known states.
 * Received frames enter through proceedNMTstateChange, which turns commands into setState calls,
 * and proceedNODE_GUARD, which answers guard requests or records another node's state. setState
 * sets csSDO and csLifeGuard, which gate SDO dispatch and error-control replies, and on a change
 * of state has heartbeatInit arm the producer alarm. Consumer alarms sit in consumerTimers, one
 * slot per dictionary entry; a node's heartbeat arms its slot, and expiry marks the node
 * Disconnected.
 */
#include "canopen/co_nmt.h"

#include <algorithm>

#include "canopen/co_can.h"
#include "canopen/co_od.h"

namespace canopen {

// canDispatch in co_can.cpp repeats these two declarations by hand, so a changed signature must be
// changed there too.
void proceedNMTstateChange(CO_Data* d, const Message* m);
void proceedNODE_GUARD(CO_Data* d, const Message* m);

namespace {

UNS8 ownId(CO_Data* d) { return d->bDeviceNodeId != nullptr ? *d->bDeviceNodeId : 0; }

UNS8 sendErrorControl(CO_Data* d, UNS8 value) {
  Message m{};
  m.cob_id = UNS16(0x700 + ownId(d));
  m.len = 1;
  m.data[0] = value;
  return sendFrame(d, m);
}

void producerAlarm(CO_Data* d, UNS32) {
  if (d != nullptr && d->csLifeGuard) sendErrorControl(d, UNS8(d->nodeState));
}

// Runs when a watched node has been silent for its full time. The alarm was set with a period of
// 0, so its handle is cleared and no later DelAlarm acts on the spent one.
void consumerAlarm(CO_Data* d, UNS32 slot) {
  if (d == nullptr || slot >= UNS32(kMaxHeartbeatConsumers)) return;
  d->consumerTimers[slot] = TIMER_NONE;
  const UNS8 node = UNS8((d->ConsumerHeartbeatEntries[slot] >> 16) & 0x7F);
  d->NMTable[node] = Disconnected;
  if (d->heartbeatError != nullptr) d->heartbeatError(d, node);
}

UNS32 onProducerTimeWritten(CO_Data* d, const indextable*, UNS8) {
  heartbeatInit(d);
  return 0;
}

UNS32 onConsumerEntryWritten(CO_Data* d, const indextable*, UNS8 sub) {
  // A changed entry starts over: it waits for the node's next heartbeat.
  if (sub >= 1 && sub <= kMaxHeartbeatConsumers) d->consumerTimers[sub - 1] = DelAlarm(d->consumerTimers[sub - 1]);
  return 0;
}

// Restarts the consumer watching `node`, if any, after a heartbeat from it.
void heartbeatReceived(CO_Data* d, UNS8 node) {
  if (d->ConsumerHeartbeatCount == nullptr || d->ConsumerHeartbeatEntries == nullptr) return;
  // consumerTimers has kMaxHeartbeatConsumers slots, so a larger count in the dictionary must not
  // index past it.
  const int count = std::min<int>(*d->ConsumerHeartbeatCount, kMaxHeartbeatConsumers);
  for (int i = 0; i < count; ++i) {
    const UNS32 entry = d->ConsumerHeartbeatEntries[i];
    const UNS16 time = UNS16(entry & 0xFFFF);
    // An entry of 0x000503E8 watches node 5 for 1000 ms; a time of 0 switches the entry off.
    if (time == 0 || ((entry >> 16) & 0x7F) != node) continue;
    DelAlarm(d->consumerTimers[i]);
    d->consumerTimers[i] = SetAlarm(d, UNS32(i), consumerAlarm, ms(time), TIMEVAL(0));
  }
}

void registerHeartbeatHandlers(CO_Data* d) {
  RegisterSetODentryCallBack(d, 0x1017, 0, onProducerTimeWritten);
  for (int sub = 1; sub <= kMaxHeartbeatConsumers; ++sub)
    if (RegisterSetODentryCallBack(d, 0x1016, UNS8(sub), onConsumerEntryWritten) != 0) break;
}

}  // namespace

void heartbeatStop(CO_Data* d) {
  d->producerTimer = DelAlarm(d->producerTimer);
  for (auto& t : d->consumerTimers) t = DelAlarm(t);
}

// Rearms only the producer. A period of 0, or csLifeGuard still false, leaves it without an alarm.
void heartbeatInit(CO_Data* d) {
  d->producerTimer = DelAlarm(d->producerTimer);
  const UNS16 period = d->ProducerHeartBeatTime != nullptr ? *d->ProducerHeartBeatTime : 0;
  if (period != 0 && d->csLifeGuard) d->producerTimer = SetAlarm(d, 0, producerAlarm, ms(period), ms(period));
}

UNS8 setState(CO_Data* d, e_nodeState newState) {
  if (d == nullptr) return Unknown_state;
  switch (newState) {
    case Initialisation: {
      d->nodeState = Initialisation;
      d->csBoot_Up = true;
      d->csSDO = false;
      d->csLifeGuard = false;
      heartbeatStop(d);
      d->toggle = 0;
      registerHeartbeatHandlers(d);
      if (d->initialisation != nullptr) d->initialisation(d);
      // Boot-up, then on to Pre-operational without a command.
      sendErrorControl(d, 0x00);
      d->csBoot_Up = false;
      return setState(d, Pre_operational);
    }
    case Pre_operational:
    case Operational:
    case Stopped: {
      if (d->nodeState == Initialisation && newState != Pre_operational) {
        // Leaving Initialisation always passes through Pre-operational.
        setState(d, Pre_operational);
      }
      const bool changed = d->nodeState != newState;
      d->nodeState = newState;
      d->csSDO = newState != Stopped;
      // Must be set before heartbeatInit, which arms no alarm while it is false. Asking for the
      // state already in force restarts no timer and calls no handler.
      d->csLifeGuard = true;
      if (changed) heartbeatInit(d);
      if (changed) {
        if (newState == Pre_operational && d->preOperational) d->preOperational(d);
        if (newState == Operational && d->operational) d->operational(d);
        if (newState == Stopped && d->stopped) d->stopped(d);
      }
      return d->nodeState;
    }
    default:
      return d->nodeState;  // not a state the own node can take
  }
}

e_nodeState getState(CO_Data* d) { return d->nodeState; }

UNS8 getNodeId(CO_Data* d) { return ownId(d); }

// Ids outside 1 to 127 are ignored. The COB-IDs are written straight into the dictionary, without
// access check or callbacks: node 5 gives 0x605 and 0x585.
void setNodeId(CO_Data* d, UNS8 nodeId) {
  if (d == nullptr || nodeId == 0 || nodeId > 127) return;
  // The server SDO COB-IDs follow the node id.
  UNS32 abort = 0;
  if (subindex* s = findODentry(d, 0x1200, 1, &abort); s != nullptr && s->size == 4) {
    *static_cast<UNS32*>(s->pObject) = 0x600u + nodeId;
    if (subindex* r = findODentry(d, 0x1200, 2, &abort); r != nullptr && r->size == 4)
      *static_cast<UNS32*>(r->pObject) = 0x580u + nodeId;
  }
  if (d->bDeviceNodeId != nullptr) *d->bDeviceNodeId = nodeId;
}

UNS8 masterSendNMTstateChange(CO_Data* d, UNS8 nodeId, UNS8 cs) {
  Message m{};
  m.cob_id = 0x000;
  m.len = 2;
  m.data[0] = cs;
  m.data[1] = nodeId;
  return sendFrame(d, m);
}

UNS8 masterRequestNodeState(CO_Data* d, UNS8 nodeId) {
  if (nodeId >= kNmtNodeCount) return 1;
  // Clearing the old state first lets an answer count as a change in proceedNODE_GUARD, even when
  // the node's state is the same as before.
  if (nodeId == 0)
    d->NMTable.fill(Unknown_state);
  else
    d->NMTable[nodeId] = Unknown_state;
  Message m{};
  m.cob_id = UNS16(0x700 + nodeId);
  m.rtr = 1;
  m.len = 1;  // the length of the reply asked for
  return sendFrame(d, m);
}

e_nodeState getNodeState(CO_Data* d, UNS8 nodeId) {
  if (d == nullptr || nodeId >= kNmtNodeCount) return Unknown_state;
  return d->NMTable[nodeId];
}

// NMT command from the master (COB-ID 0x000).
void proceedNMTstateChange(CO_Data* d, const Message* m) {
  if (m->rtr != 0 || m->len < 2) return;
  if (d->nodeState == Initialisation) return;
  const UNS8 target = m->data[1];
  if (target != 0 && target != ownId(d)) return;
  switch (m->data[0]) {
    case NMT_Start_Node: setState(d, Operational); break;
    case NMT_Stop_Node: setState(d, Stopped); break;
    case NMT_Enter_PreOperational: setState(d, Pre_operational); break;
    case NMT_Reset_Node:
    case NMT_Reset_Comunication: setState(d, Initialisation); break;
    default: break;
  }
}

// Error-control frames (0x700 + node id): a remote request for the own node is
// a node guard, answered with the state and the toggle bit; a data frame of
// another node is its heartbeat, boot-up or node-guard reply.
void proceedNODE_GUARD(CO_Data* d, const Message* m) {
  const UNS8 node = UNS8(m->cob_id & 0x7F);
  if (m->rtr != 0) {
    if (node == ownId(d) && d->csLifeGuard) {
      sendErrorControl(d, UNS8(UNS8(d->nodeState) | d->toggle));
      // Successive replies alternate bit 7, so the master can tell a fresh one from a repeat.
      d->toggle ^= 0x80;
    }
    return;
  }
  if (m->len < 1 || node == 0 || node == ownId(d)) return;
  if (d->nodeState == Initialisation) return;
  // Bit 7 is the toggle bit of a guard reply: 0x85 and 0x05 both give state 5.
  const auto state = static_cast<e_nodeState>(m->data[0] & 0x7F);
  const e_nodeState previous = d->NMTable[node];
  d->NMTable[node] = state;
  heartbeatReceived(d, node);
  // A repeated boot-up message calls this handler each time, while the next one runs only when the
  // previous state differs. The table is already updated, so getNodeState gives both handlers the
  // new state.
  if (state == Initialisation && d->post_SlaveBootup != nullptr) d->post_SlaveBootup(d, node);
  if (state != previous && d->post_SlaveStateChange != nullptr) d->post_SlaveStateChange(d, node, state);
}

}  // namespace canopen
