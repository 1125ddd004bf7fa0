#pragma once
// NMT slave (own state machine, heartbeat producer, node-guard replies) and
// NMT master (commands, node-state table, heartbeat consumer). Call every
// function with the stack lock held.
#include "canopen/co_data.h"

namespace canopen {

// Own node. setState(Initialisation) runs the initialisation handler, sends
// the boot-up message and moves on to Pre-operational by itself. Returns the
// state now in force.
UNS8 setState(CO_Data* d, e_nodeState newState);
e_nodeState getState(CO_Data* d);
void setNodeId(CO_Data* d, UNS8 nodeId);
UNS8 getNodeId(CO_Data* d);

// Master: sends the NMT command `cs` to node `nodeId` (0: all nodes) on 0x000.
UNS8 masterSendNMTstateChange(CO_Data* d, UNS8 nodeId, UNS8 cs);
// Marks the state of the node (0: of every node) unknown and sends the
// node-guard remote frame 0x700 + nodeId; answers update the table.
UNS8 masterRequestNodeState(CO_Data* d, UNS8 nodeId);
// Last known state of a node; Unknown_state for ids outside the table.
e_nodeState getNodeState(CO_Data* d, UNS8 nodeId);

// Restarts the heartbeat producer and consumers from the dictionary values
// (also done on every state change and by writes to 0x1016 and 0x1017).
void heartbeatInit(CO_Data* d);
void heartbeatStop(CO_Data* d);

}  // namespace canopen
