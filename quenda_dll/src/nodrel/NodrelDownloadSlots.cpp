// Firmware update and block download operations of the client. Their
// sequences are not part of this library yet: every start is refused with 4
// (not started) and the progress reports the state "not running".
#include "NodrelClient.h"

namespace Nodrel {

NodrelResult Client::StartBlockDownloadAt(const std::string&, uint32_t, uint32_t, BlockDownloadCallback, uint32_t) {
  return NODREL_VALUE_REJECTED;
}
NodrelResult Client::StartBlockDownload(const std::string&, uint32_t, uint32_t, BlockDownloadCallback) {
  return NODREL_VALUE_REJECTED;
}
int32_t Client::GetBlockDownloadProgress(uint8_t* percent) {
  if (percent != nullptr) *percent = 0;
  return 0;
}
NodrelResult Client::StartFirmwareUpdate(const std::string&, FirmwareUpdateCallback) { return NODREL_VALUE_REJECTED; }
int32_t Client::GetFirmwareUpdateProgress(FirmwareUpdateProgress* progress) {
  if (progress != nullptr) progress->percent = 0;
  return 0;
}

}  // namespace Nodrel
