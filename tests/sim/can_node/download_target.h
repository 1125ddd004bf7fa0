#pragma once
// The machine's side of the converter's downloads, on top of a MachineNode:
// the block-download receiver (control records on 0x5407:1, data packets on
// 0x5408:1), which checks the record sequence and rebuilds the file by
// packet index, and the flash status of the program download (0x1F57:1)
// as a scripted sequence. Faults: abort the n-th packet a number of times,
// abort the first record of a given state.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "machine_node.h"

namespace simnode {

struct BlockRecord {
  uint32_t uploadIndex = 0, packetSize = 0, packetCount = 0, fileSize = 0, localAddress = 0, packetIndex = 0;
  uint16_t state = 0;
  std::vector<uint8_t> wire;
};

class DownloadTarget {
 public:
  // Installs the hooks on the node (replaces any hooks it had).
  explicit DownloadTarget(MachineNode& node);
  // Takes the hooks off the node again (the node may outlive the target).
  ~DownloadTarget();
  DownloadTarget(const DownloadTarget&) = delete;
  DownloadTarget& operator=(const DownloadTarget&) = delete;

  // Faults.
  void abortPacket(size_t n, int times);        // the n-th packet write (0-based, by arrival) and the next times-1
  void abortRecordInState(uint16_t state);       // the first record carrying this state
  void flashStatuses(std::vector<uint32_t> s);   // answers of 0x1F57:1 in turn; the last one repeats

  // Observations.
  std::vector<BlockRecord> records() const;
  std::vector<size_t> packetSizes() const;        // every packet that arrived, aborted ones included
  std::vector<uint8_t> file() const;              // the file rebuilt from the packets taken
  std::vector<std::string> sequenceErrors() const;  // breaks of the record sequence the receiver saw
  size_t flashStatusReads() const;

 private:
  uint32_t onWrite(uint16_t index, uint8_t sub, const std::vector<uint8_t>& bytes);
  std::optional<std::vector<uint8_t>> onRead(uint16_t index, uint8_t sub);

  MachineNode& node_;
  mutable std::mutex mu_;
  std::vector<BlockRecord> records_;
  std::vector<size_t> packets_;
  std::vector<uint8_t> file_;
  std::vector<std::string> errors_;
  uint32_t expectIndex_ = 0;  // packet index the next data packet belongs to
  bool expectPacket_ = false;
  size_t abortPacket_ = SIZE_MAX;
  int abortTimes_ = 0;
  std::optional<uint16_t> abortRecordState_;
  std::vector<uint32_t> statuses_{2};
  size_t statusReads_ = 0;
};

}  // namespace simnode
