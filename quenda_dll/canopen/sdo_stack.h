#pragma once
// The SDO functions of the stack on a node's data. Each takes the stack lock
// itself, so it may be called from any thread and from completion callbacks.
// The node's SDO engine is created at the first call: one client line holding
// up to 0x100000 bytes, 4000 ms time-out, server on the node's own dictionary.
#include "canopen/co_data.h"
#include "canopen/sdo.h"

namespace canopen {

// Completion of a client transfer; runs on a stack thread with the lock held.
using SDOCallback_t = void (*)(CO_Data* d, UNS8 nodeId);

inline constexpr UNS8 SDO_SERVER = kSdoServer;
inline constexpr UNS8 SDO_CLIENT = kSdoClient;

// Attaches an engine with the given settings (replacing one created before)
// and returns it. The own SDO server answers only once an engine is attached:
// call it when the stack starts (after setNodeId). The first client call
// attaches the default engine when none is there yet.
SdoEngine& sdoAttach(CO_Data* d, const SdoConfig& config);
// Drops the node's engine (running transfers end without callbacks).
void sdoDetach(CO_Data* d);

// Uploads index:subIndex of node `nodeId`; `Callback` is called once when it
// ended. dataType is not needed by the protocol; block uploads are not offered
// (useBlockMode must be 0). 0 when started.
UNS8 readNetworkDictCallback(CO_Data* d, UNS8 nodeId, UNS16 index, UNS8 subIndex, UNS8 dataType,
                             SDOCallback_t Callback, UNS8 useBlockMode = 0);
// Result of the upload: status (sdo_status), data, *size in/out, abort code.
UNS8 getReadResultNetworkDict(CO_Data* d, UNS8 nodeId, void* data, UNS32* size, UNS32* abortCode);
// Downloads `count` bytes (block mode on request); the data is copied at once.
UNS8 writeNetworkDictCallBack(CO_Data* d, UNS8 nodeId, UNS16 index, UNS8 subIndex, UNS32 count, UNS8 dataType,
                              const void* data, SDOCallback_t Callback, UNS8 useBlockMode = 0);
// The same without completion; poll getWriteResultNetworkDict.
UNS8 writeNetworkDict(CO_Data* d, UNS8 nodeId, UNS16 index, UNS8 subIndex, UNS32 count, UNS8 dataType,
                      const void* data, UNS8 useBlockMode = 0);
UNS8 getWriteResultNetworkDict(CO_Data* d, UNS8 nodeId, UNS32* abortCode);
// Releases the line to `nodeId` (SDO_CLIENT) or the server line (SDO_SERVER).
UNS8 closeSDOtransfer(CO_Data* d, UNS8 nodeId, UNS8 whoami);
// Bytes still to transfer on client line `line`.
UNS32 getSDOlineRestBytes(CO_Data* d, UNS8 line);

}  // namespace canopen
