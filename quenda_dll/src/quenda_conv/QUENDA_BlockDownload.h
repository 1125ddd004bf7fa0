#pragma once
// Starts the file transfers of the converter (firmware images and block
// downloads) in the client and keeps one mark that a transfer runs, plus the
// outcome of the last transfer of each kind, so that the poll after the end
// still learns whether it succeeded.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace quenda {

class QUENDA_BlockDownloadHandler {
 public:
  enum Kind : uint8_t { KIND_BLOCK = 0, KIND_FIRMWARE = 1 };
  enum Outcome : uint8_t { OUTCOME_NONE = 0, OUTCOME_SUCCESS = 1, OUTCOME_FAILURE = 2 };

  bool StartBlockDownload(const std::string& path, uint32_t address);
  bool StartBlockDownload(const std::string& path, uint32_t address, uint32_t localAddress);
  bool StartFirmwareDownload(const std::string& path);
  // Export results: 0 and the percent (at most 99 while running, 100 after a
  // successful end); 4 after a failure or when no transfer of that kind ever
  // ran (the percent is then left alone).
  int32_t GetBlockDownloadProgress(uint8_t* percent);
  int32_t GetFirmwareDownloadProgress(uint8_t* percent);
  // Charger parameters: the collected bytes go out as a block download of a
  // temporary file (removed when its transfer ends); the last byte is the
  // transfer's local address.
  bool SendCurveDataAsBlock(uint32_t address, uint32_t length, const uint8_t* data);
  // Joins the folder's files whose names end in "hex" (any case), in
  // case-insensitive name order, into folder/name; written whole or not at all.
  bool BuildBlockDownloadBinary(const std::string& folder, const std::string& name);

  void setUpdateRunning(Kind kind);
  // The transfer has ended (called by the bridge's completions).
  void resetBlockDownload(bool failed);
  uint8_t running() const { return running_.load(); }
  // DeInit: the client and its transfer are gone.
  void resetAll();

 private:
  bool startBlock(const std::string& path, uint32_t address, const uint32_t* localAddress);
  int32_t progress(Kind kind, uint8_t* percent);

  std::atomic<uint8_t> running_{0};
  std::atomic<uint8_t> kind_{KIND_BLOCK};
  std::atomic<uint8_t> outcome_[2] = {OUTCOME_NONE, OUTCOME_NONE};
  std::mutex tempMutex_;
  std::string tempFile_;  // the charger file of the running transfer
};

QUENDA_BlockDownloadHandler& blockDownloadHandler();

}  // namespace quenda
