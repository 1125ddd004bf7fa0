#pragma once
// The service-protocol converter of the CANopen machines: one process-wide
// object with its two byte queues, its state (idle, busy, error) and the
// request being served. The package handler and the command handlers answer
// the main program's telegrams on its thread; the bridge's completion
// handlers report the end of each CANopen request by changing the state.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "QUENDA_Machine.h"

namespace quenda {

// Byte queue of 512 bytes. Positions are not wrapped: both return to 0 when
// the queue has been read empty or cleared.
class QUENDA_ConvBuffer {
 public:
  explicit QUENDA_ConvBuffer(uint32_t size);
  bool write(uint32_t length, const uint8_t* bytes);
  bool takeByte(uint8_t* byte);
  bool readByte(uint32_t index, uint8_t* byte) const;
  bool changeByte(uint32_t index, uint8_t value);
  uint32_t getByteCount() const;
  uint32_t getBufferSize() const { return bufferSize_; }
  uint32_t readPosition() const;
  uint32_t writePosition() const;
  void clear();

 private:
  const uint32_t bufferSize_;
  uint32_t rdPos_ = 0;
  uint32_t wrPos_ = 0;
  std::vector<uint8_t> data_;
  mutable std::mutex hAccess_;
};

enum ConvState : int32_t { STATE_IDLE = 0, STATE_BUSY = 1, STATE_ERROR = 2 };

class QUENDA_Conv {
 public:
  static QUENDA_Conv& instance();
  // The object without creating it (nullptr before the first use).
  static QUENDA_Conv* existing();

  QUENDA_Machine& machine();
  QUENDA_ConvBuffer& inBuffer() { return inBuffer_; }
  QUENDA_ConvBuffer& outBuffer() { return outBuffer_; }

  void setBusy();
  void setIdle();
  void setError();
  bool isBusy() const { return state_.load(std::memory_order_acquire) == STATE_BUSY; }
  bool isError() const { return state_.load(std::memory_order_acquire) == STATE_ERROR; }
  int32_t state() const { return state_.load(std::memory_order_acquire); }

  bool setCurrentRequest(uint32_t command, uint32_t address, uint8_t count, uint8_t node);
  uint32_t getCurrentCommand() const { return currentCommand_; }
  uint32_t getCurrentAddress() const { return currentAddress_; }
  uint8_t getCurrentCount() const { return currentCount_; }
  uint8_t getCurrentNode() const { return currentNode_; }
  uint8_t getCurrentAddrLow() const;
  uint8_t getCurrentAddrHigh() const;

  void setPendingModeCommand(uint8_t mode, uint8_t command) { pendingMode_ = {mode, command}; }
  std::pair<uint8_t, uint8_t> getPendingModeCommand() const { return pendingMode_; }

  // Back to the load state once the client and its threads are gone: queues,
  // state, current and pending requests, machine part. Parameter lists stay.
  void resetAfterDeInit();

 private:
  QUENDA_Conv();
  QUENDA_ConvBuffer inBuffer_{512};
  QUENDA_ConvBuffer outBuffer_{512};
  std::atomic<int32_t> state_{STATE_IDLE};
  uint32_t currentCommand_ = 0;
  uint32_t currentAddress_ = 0;
  uint8_t currentNode_ = 0;
  uint8_t currentCount_ = 0;
  std::pair<uint8_t, uint8_t> pendingMode_{0, 0};
};

// Library globals of the exports.
bool libraryInitialised();
int32_t comPortNumber();

// ---- package handler ----------------------------------------------------------
using CommandHandler = int32_t (*)(const std::vector<uint8_t>& telegram, uint32_t headerLength,
                                   QUENDA_ConvBuffer& out);

class QUENDA_PkgHandler {
 public:
  static constexpr uint32_t PROTO_CMD_STATE_POS = 3;
  static int32_t handlePackage(QUENDA_Conv& conv, QUENDA_ConvBuffer& in, QUENDA_ConvBuffer& out);
  static void buildCommandTable();
  static uint8_t getAnswerLength(uint8_t command);
  static bool isKnown(uint8_t command);
  static bool setAnswerState(QUENDA_ConvBuffer& out, uint8_t state);
  static bool setAnswerByte(QUENDA_ConvBuffer& out, uint32_t position, uint8_t value);
  static bool appendChecksum(QUENDA_ConvBuffer& out);
  // Data bytes a command's answer carries; a busy answer carries as many
  // zeros, so that it has the length the main program's cycle waits for.
  static uint32_t dataByteCount(uint8_t command, const QUENDA_Conv& conv);
};

// Telegram checksum: 255 minus the twice-folded 8-bit sum.
uint8_t checksum8(const uint8_t* bytes, size_t count);

// The command handlers.
int32_t QUENDA_ClbStandardservicemode(const std::vector<uint8_t>&, uint32_t, QUENDA_ConvBuffer&);
int32_t QUENDA_ClbModulConfigRequest(const std::vector<uint8_t>&, uint32_t, QUENDA_ConvBuffer&);
int32_t QUENDA_ClbModulConfigPick(const std::vector<uint8_t>&, uint32_t, QUENDA_ConvBuffer&);
int32_t QUENDA_ClbSinglesteuerungsMode(const std::vector<uint8_t>&, uint32_t, QUENDA_ConvBuffer&);
int32_t QUENDA_ClbSinglesteuerungsModeAnswer(const std::vector<uint8_t>&, uint32_t, QUENDA_ConvBuffer&);
int32_t QUENDA_ClbReadBlock(const std::vector<uint8_t>&, uint32_t, QUENDA_ConvBuffer&);
int32_t QUENDA_ClbReadBlockAnswer(const std::vector<uint8_t>&, uint32_t, QUENDA_ConvBuffer&);
int32_t QUENDA_ClbWriteBlock(const std::vector<uint8_t>&, uint32_t, QUENDA_ConvBuffer&);
int32_t QUENDA_ClbWriteBlockAnswer(const std::vector<uint8_t>&, uint32_t, QUENDA_ConvBuffer&);
int32_t QUENDA_ClbWriteBlockDownloadFast(const std::vector<uint8_t>&, uint32_t, QUENDA_ConvBuffer&);
int32_t QUENDA_ClbReadBootStatus(const std::vector<uint8_t>&, uint32_t, QUENDA_ConvBuffer&);
int32_t QUENDA_ClbReadBootStatusAnswer(const std::vector<uint8_t>&, uint32_t, QUENDA_ConvBuffer&);
int32_t QUENDA_ClbResetSingleMode(const std::vector<uint8_t>&, uint32_t, QUENDA_ConvBuffer&);
int32_t QUENDA_ClbServModulStatus(const std::vector<uint8_t>&, uint32_t, QUENDA_ConvBuffer&);

}  // namespace quenda
