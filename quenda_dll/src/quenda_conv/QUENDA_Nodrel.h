#pragma once
// Where the converter meets the Nodrel client: every converter request
// becomes one client operation on a fixed object of the machine, and every
// completion becomes a stored value, a follow-up request and a new converter
// state. Results: 0 started (its completion handler runs later, once), a
// NodrelResult when the client refused, 1 for a type or object it does not
// handle.
#include <cstdint>
#include <string>

#include "NodrelClient.h"

namespace quenda::QUENDA_Nodrel {

inline constexpr const char* kDriverPath = "C:\\Tarvix\\QV_TX_SERVICE\\can_dll\\can_tarvix_servicemodule.dll";
inline constexpr uint8_t kOwnNodeId = 1;
inline constexpr uint8_t kMachineNodeId = 10;
inline constexpr uint32_t kConnectionBudgetMs = 10000;

// Creates the client on first use (and after DeInit).
Nodrel::IClient* instance();
// Destroys the client; the next request creates a new one.
void DeInit();
bool hasInstance();
// The connected machine has gone (its heartbeat stopped or the adapter's line
// hung up) while no download runs.
bool machineLost();

int32_t StartConnection();
int32_t ReadSwVersion();
int32_t ReadMachineType();
int32_t ReadSNNumber();
int32_t WriteSNNumber(const uint8_t record[13]);
int32_t ReadMaterialNumber();
int32_t WriteMaterialNumber(const uint8_t record[13]);
int32_t ReadMachineMode();
int32_t WriteMachineMode(uint32_t mode);
int32_t WriteModuleMode(uint32_t mode);
int32_t ReadInput(uint8_t type, uint8_t subIndex);
int32_t ReadMeasurement(uint8_t type, uint8_t subIndex);
int32_t WriteOutput(uint8_t output, uint8_t value);
int32_t ReadMachineParameter(uint8_t type, uint8_t subIndex);
int32_t WriteMachineParameter(uint8_t type, uint8_t subIndex, uint32_t value);
int32_t ReadOpHoursCounter(uint8_t type, uint8_t subIndex);
int32_t WriteOpHoursCounter(uint8_t type, uint8_t subIndex, uint32_t value);
int32_t ReadErrorBufferEntry(uint8_t subIndex);
int32_t WriteErrorBufferEntry(uint8_t subIndex, const Nodrel::ErrorBufferEntry& entry);
int32_t CallStackFnBasedOnObjId(uint8_t type, uint32_t objectId, uint8_t subIndex);
uint8_t CanObjIdToType(uint32_t objectId);

// Downloads. The completions hand the end to the download handler and, after
// a successful transfer (block id 4 excepted), close the connection and start
// it again 1500 ms later.
int32_t StartBlockDownload(const std::string& path, uint32_t blockId, uint32_t packetSize,
                           const uint32_t* localAddress);
int32_t GetBlockDownloadProgress(uint8_t* percent);
int32_t StartFirmwareDownload(const std::string& path);
int32_t GetFirmwareDownloadProgress(uint8_t* percent);

}  // namespace quenda::QUENDA_Nodrel
