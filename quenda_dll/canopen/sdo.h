#pragma once
// SDO transfers of the CANopen stack: the client side (uploads, expedited and
// segmented downloads, block downloads with CRC) and the server side on the
// node's own object dictionary.
//
// The engine is plain protocol logic: frames come in through onFrame(), frames
// go out through the send function, time comes from the clock function and the
// time-outs advance in onTimer(). It has no threads and no lock of its own; the
// stack runtime calls it under the stack lock, and the completion callbacks run
// inside onFrame()/onTimer() on the caller's thread. A callback may fetch its
// result and start the next transfer at once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace canopen {

// One CAN frame as the SDO engine sees it (data frames only).
struct SdoFrame {
  uint16_t cobId = 0;
  uint8_t len = 8;
  uint8_t data[8] = {};
};

// SDO abort codes used by the engine.
namespace sdo_abort {
constexpr uint32_t kToggleNotAlternated = 0x05030000;
constexpr uint32_t kTimeout = 0x05040000;
constexpr uint32_t kInvalidCommand = 0x05040001;
constexpr uint32_t kInvalidBlockSize = 0x05040002;
constexpr uint32_t kInvalidSequence = 0x05040003;
constexpr uint32_t kCrcError = 0x05040004;
constexpr uint32_t kOutOfMemory = 0x05040005;
constexpr uint32_t kUnsupportedAccess = 0x06010000;
constexpr uint32_t kWriteOnly = 0x06010001;
constexpr uint32_t kReadOnly = 0x06010002;
constexpr uint32_t kNoObject = 0x06020000;
constexpr uint32_t kLengthMismatch = 0x06070010;
constexpr uint32_t kLengthTooHigh = 0x06070012;
constexpr uint32_t kLengthTooLow = 0x06070013;
constexpr uint32_t kNoSubIndex = 0x06090011;
constexpr uint32_t kGeneralError = 0x08000000;
}  // namespace sdo_abort

// Status of a transfer line as the result functions report it.
namespace sdo_status {
constexpr uint8_t kReset = 0x00;  // no transfer on the line
constexpr uint8_t kFinished = 0x01;
constexpr uint8_t kDownloadInProgress = 0x02;
constexpr uint8_t kUploadInProgress = 0x03;
constexpr uint8_t kAbortedByPeer = 0x80;     // the other side sent an abort
constexpr uint8_t kAbortedInternal = 0x85;   // we aborted (time-out, protocol error) or no line
constexpr uint8_t kBufferTooSmall = 0x8A;    // finished, but the caller's buffer is too small
}  // namespace sdo_status

// Start functions return 0 when the transfer was started and this otherwise.
constexpr uint8_t kSdoStartRefused = 0xFF;

// Which side of a line closeSDOtransfer() releases.
constexpr uint8_t kSdoServer = 0;
constexpr uint8_t kSdoClient = 1;

// Object access of the own dictionary for the SDO server. Both return 0 or the
// SDO abort code to answer with.
class SdoObjectAccess {
 public:
  virtual ~SdoObjectAccess() = default;
  virtual uint32_t sdoRead(uint16_t index, uint8_t subIndex, std::vector<uint8_t>& out) = 0;
  virtual uint32_t sdoWrite(uint16_t index, uint8_t subIndex, const uint8_t* data, size_t size) = 0;
};

struct SdoConfig {
  uint8_t ownNodeId = 1;
  size_t clientLines = 1;           // client transfers that can run at once
  size_t lineCapacity = 0x100000;   // bytes one transfer may carry
  uint32_t timeoutMs = 4000;        // silence after which a transfer is aborted
};

using SdoSendFn = std::function<void(const SdoFrame&)>;
using SdoClockFn = std::function<uint64_t()>;  // monotonic milliseconds
using SdoCompletion = std::function<void(uint8_t nodeId)>;
// Client channel of a server node: COB-ID towards the node and from it.
// Returns false when the node has no client channel.
using SdoChannelLookup = std::function<bool(uint8_t nodeId, uint16_t& toNode, uint16_t& fromNode)>;

// CRC-16 of SDO block transfers (polynomial 0x1021, start value 0).
uint16_t sdoBlockCrc(const uint8_t* data, size_t size, uint16_t crc = 0);

class SdoEngine {
 public:
  SdoEngine(const SdoConfig& config, SdoSendFn send, SdoClockFn clock = {});
  ~SdoEngine();
  SdoEngine(const SdoEngine&) = delete;
  SdoEngine& operator=(const SdoEngine&) = delete;

  void setObjectAccess(SdoObjectAccess* access) { objects_ = access; }
  void setChannelLookup(SdoChannelLookup lookup) { lookup_ = std::move(lookup); }
  void setOwnNodeId(uint8_t id) { config_.ownNodeId = id; }

  // A received frame. Returns true when it belonged to an SDO channel of ours.
  bool onFrame(const SdoFrame& frame);
  // Ends the transfers whose time is up.
  void onTimer();
  // The earliest time-out of a running transfer, if any.
  std::optional<uint64_t> nextDeadline() const;

  // Client side. Each start returns 0 or kSdoStartRefused (no free line, the
  // node's line still busy or holding an unfetched result, data too large).
  uint8_t readNetworkDictCallback(uint8_t nodeId, uint16_t index, uint8_t subIndex, SdoCompletion done);
  uint8_t writeNetworkDictCallBack(uint8_t nodeId, uint16_t index, uint8_t subIndex, uint32_t count,
                                   const void* data, SdoCompletion done, bool blockMode = false);
  uint8_t writeNetworkDict(uint8_t nodeId, uint16_t index, uint8_t subIndex, uint32_t count, const void* data,
                           bool blockMode = false);
  // Results. *size is the buffer size on entry and the byte count on success;
  // a buffer smaller than the data gives kBufferTooSmall and stays untouched.
  uint8_t getReadResultNetworkDict(uint8_t nodeId, void* data, uint32_t* size, uint32_t* abortCode);
  uint8_t getWriteResultNetworkDict(uint8_t nodeId, uint32_t* abortCode);
  // Releases the node's line (kSdoClient) or the server line serving a client
  // node (kSdoServer). A transfer still running is aborted towards the peer.
  uint8_t closeSDOtransfer(uint8_t nodeId, uint8_t whoami);
  // Bytes still to transfer on client line `line` (0 when nothing runs).
  uint32_t getSDOlineRestBytes(uint8_t line) const;

  size_t lineCapacity() const { return config_.lineCapacity; }

 private:
  struct Line;
  Line* clientLineOf(uint8_t nodeId);
  Line* freeClientLine(uint8_t nodeId);
  uint8_t startWrite(uint8_t nodeId, uint16_t index, uint8_t subIndex, uint32_t count, const void* data,
                     SdoCompletion done, bool blockMode);
  void onClientFrame(Line& line, const SdoFrame& frame);
  void onServerFrame(const SdoFrame& frame);
  void sendSegmentOfDownload(Line& line);
  void sendSubBlock(Line& line);
  void sendServerSegment(Line& line);
  void abortClient(Line& line, uint32_t code);
  void finishClient(Line& line, uint8_t status, uint32_t abortCode);
  void serverAbort(uint16_t index, uint8_t subIndex, uint32_t code);
  void send(uint16_t cobId, const uint8_t (&data)[8]);
  void touch(Line& line);
  uint64_t now() const;

  SdoConfig config_;
  SdoSendFn send_;
  SdoClockFn clock_;
  SdoObjectAccess* objects_ = nullptr;
  SdoChannelLookup lookup_;
  std::vector<std::unique_ptr<Line>> clientLines_;
  std::unique_ptr<Line> serverLine_;
};

}  // namespace canopen
