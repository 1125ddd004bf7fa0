#pragma once
// Simulated machine node on the CAN bus (node 10 by default): NMT slave,
// heartbeat producer, node-guard replies and an SDO server with expedited,
// segmented and block download and expedited/segmented upload on a
// configurable object dictionary. Faults can be scripted: aborts per object,
// silence, answers shorter or longer than the object, a wrong toggle bit, a
// wrong announced size, going silent in the middle of a block.
//
// Its SDO server is written on its own, apart from the stack's SDO code, so a
// misreading of the protocol cannot hide in both.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace simnode {

struct Frame {
  uint16_t id = 0;
  bool rtr = false;
  std::vector<uint8_t> data;
};

class MachineNode {
 public:
  using Output = std::function<void(const Frame&)>;

  explicit MachineNode(uint8_t nodeId = 10);

  // Where the node's frames go (called outside the node's lock).
  void setOutput(Output out);

  // Bus side.
  void receive(const Frame& frame);
  // Sends the heartbeat when its period is due (nowMs: any monotonic clock).
  void tick(uint64_t nowMs);
  // Power-on: boot-up message, then Pre-operational.
  void powerOn();

  // Dictionary.
  void addObject(uint16_t index, uint8_t subIndex, std::vector<uint8_t> value, bool readOnly = false,
                 bool fixedSize = true);
  std::optional<std::vector<uint8_t>> value(uint16_t index, uint8_t subIndex) const;

  // Scripted behaviour.
  void setHeartbeatPeriod(uint32_t ms);
  void abortOn(uint16_t index, uint8_t subIndex, uint32_t code);  // answer every request with this abort (0: no more)
  void setSilent(bool silent);                                    // no SDO answers at all
  void setSdoDelay(std::chrono::milliseconds delay);              // every SDO answer this late
  void removeObject(uint16_t index, uint8_t subIndex);
  void setBlockSize(uint8_t size);                                // 1..127 segments per sub-block
  void setBlockCrc(bool askForCrc);
  void flipUploadToggleAt(int segment);        // send segment n (0-based) with the wrong toggle
  void announceUploadSize(std::optional<uint32_t> size);  // size in the initiate answer
  void silentAfterBlockSegments(std::optional<size_t> n); // stop answering after n block segments
  void loseBlockSegment(std::optional<size_t> n);          // pretend segment n of the transfer was lost once
  void corruptBlockSegment(std::optional<size_t> n);       // segment n arrives with one bit flipped (the CRC then fails)
  // An NMT start takes effect only this long after it came (nullopt: never).
  // The change is made by tick(). Default: at once.
  void delayStart(std::optional<std::chrono::milliseconds> delay);

  // Called (under the node's lock) with every complete write before it is
  // stored; a non-zero result is the abort code the write is answered with.
  using WriteHook = std::function<uint32_t(uint16_t index, uint8_t subIndex, const std::vector<uint8_t>& bytes)>;
  void setWriteHook(WriteHook hook);
  // Called (under the node's lock) for every upload; a value replaces the
  // stored one for that answer.
  using ReadHook = std::function<std::optional<std::vector<uint8_t>>(uint16_t index, uint8_t subIndex)>;
  void setReadHook(ReadHook hook);
  // A write to this object restarts the node: silent for `downTime`, then a
  // boot-up message and heartbeats again (nullopt: it never comes back).
  void restartOnWrite(uint16_t index, uint8_t subIndex, std::optional<std::chrono::milliseconds> downTime);
  size_t restarts() const;

  // Observations.
  uint8_t nmtState() const;
  size_t sdoFramesReceived() const;
  size_t nmtStartsReceived() const;  // NMT start commands addressed to this node
  size_t sdoFramesSent() const;
  std::vector<uint32_t> abortsReceived() const;
  bool lastBlockCrcChecked() const;

 private:
  enum class Sdo { Idle, Upload, Download, Block, BlockEnd };
  void onNmt(const Frame& f);
  void onSdo(const Frame& f, std::vector<Frame>& out);
  void sdoAbort(uint16_t index, uint8_t sub, uint32_t code, std::vector<Frame>& out);
  void reply(std::vector<Frame>& out, std::vector<uint8_t> d);
  uint32_t checkWrite(uint16_t index, uint8_t sub, size_t size) const;
  uint32_t store(uint16_t index, uint8_t sub, std::vector<uint8_t> bytes);
  void bootUp(std::vector<Frame>& out);
  void flush(std::vector<Frame>& out);

  struct Object {
    std::vector<uint8_t> value;
    bool readOnly = false;
    bool fixedSize = true;
  };

  mutable std::mutex mu_;
  Output out_;
  uint8_t id_;
  uint8_t state_ = 0x00;
  uint8_t guardToggle_ = 0;
  uint32_t heartbeatMs_ = 0;
  uint64_t lastBeat_ = 0;
  std::map<std::pair<uint16_t, uint8_t>, Object> od_;
  std::map<std::pair<uint16_t, uint8_t>, uint32_t> scriptedAborts_;

  bool silent_ = false;
  std::chrono::milliseconds sdoDelay_{0};
  std::optional<std::chrono::milliseconds> startDelay_{std::chrono::milliseconds(0)};
  std::optional<std::chrono::steady_clock::time_point> pendingStart_;
  size_t nmtStarts_ = 0;
  uint8_t blockSize_ = 127;
  bool blockCrc_ = true;
  int flipToggleAt_ = -1;
  std::optional<uint32_t> announceSize_;
  std::optional<size_t> silentAfterBlock_;
  std::optional<size_t> loseSegment_;
  std::optional<size_t> corruptSegment_;

  // running SDO transfer
  Sdo sdo_ = Sdo::Idle;
  uint16_t tIndex_ = 0;
  uint8_t tSub_ = 0;
  std::vector<uint8_t> tData_;
  size_t tPos_ = 0;
  uint32_t tSize_ = 0;
  bool tSizeGiven_ = false;
  int tToggle_ = 0;
  int tSegment_ = 0;
  int expectSeq_ = 1;
  size_t blockSegmentsSeen_ = 0;
  bool clientCrc_ = false;
  bool crcChecked_ = false;

  WriteHook writeHook_;
  ReadHook readHook_;
  std::optional<std::pair<uint16_t, uint8_t>> restartObject_;
  std::optional<std::chrono::milliseconds> restartDownTime_;
  bool down_ = false;
  std::optional<std::chrono::steady_clock::time_point> backAt_;
  size_t restarts_ = 0;

  size_t sdoIn_ = 0, sdoOut_ = 0;
  std::vector<uint32_t> abortsIn_;
};

// CRC of the block transfer as the node computes it (bit by bit).
uint16_t crc16Ccitt(const std::vector<uint8_t>& bytes);

}  // namespace simnode
