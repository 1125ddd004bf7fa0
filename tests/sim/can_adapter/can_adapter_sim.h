#pragma once
// The serial CAN adapter as the driver sees it, on the master side of a
// pseudo-terminal. It decodes the 16-byte frames the PC writes (checking sync
// and checksum, which the real adapter does), records them, hands CAN frames
// to the node logic, and writes type-0x12 frames back, optionally paced at
// 38400 baud. Faults can be injected: split frames, garbage, wrong checksums,
// silence and a hang-up.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "pty_pair.h"

namespace sim {

struct CanFrame {
  uint16_t cob = 0;
  bool rtr = false;
  uint8_t len = 0;
  std::array<uint8_t, 8> data{};

  static CanFrame make(uint16_t cob, std::vector<uint8_t> bytes, bool rtr = false);
  bool operator==(const CanFrame&) const = default;
};

// One 16-byte frame written by the PC.
struct LineFrame {
  uint8_t type = 0;        // 0x10 CAN frame, 0x20 close
  CanFrame frame;
  bool checksumOk = false;
  std::chrono::steady_clock::time_point at;
};

class CanAdapterSim;
// Node logic behind the adapter: called on the simulator's thread for every
// well-formed CAN frame (type 0x10) from the PC while not silent.
using NodeHook = std::function<void(const CanFrame& frame, CanAdapterSim& adapter)>;

class CanAdapterSim {
 public:
  explicit CanAdapterSim(testsupport::PtyPair& pty);
  ~CanAdapterSim();
  CanAdapterSim(const CanAdapterSim&) = delete;
  CanAdapterSim& operator=(const CanAdapterSim&) = delete;

  void setNodeHook(NodeHook hook);
  // Pace everything the adapter writes at 38400 baud (10 bits per byte).
  void setPaced(bool paced) { paced_ = paced; }
  // Silent: frames from the PC are still recorded but the node logic sees none.
  void setSilent(bool silent) { silent_ = silent; }

  // Adapter-to-PC frames.
  void send(const CanFrame& f);
  void sendSplit(const CanFrame& f, size_t firstPart, std::chrono::milliseconds gap);
  // A line error the checksum catches: the driver must drop the frame.
  void sendWithBadChecksum(const CanFrame& f);
  void writeRaw(const std::vector<uint8_t>& bytes);
  static std::vector<uint8_t> encode(uint8_t type, const CanFrame& f, bool goodChecksum = true);
  static uint8_t checksum(const uint8_t* frame16);

  // What the PC wrote.
  std::vector<LineFrame> received() const;
  std::vector<CanFrame> receivedCan() const;  // type 0x10 frames only
  size_t garbageBytes() const;                 // bytes that made no frame
  void clearReceived();
  // Waits until the predicate on the received frames holds.
  bool waitFor(const std::function<bool(const std::vector<LineFrame>&)>& pred, std::chrono::milliseconds timeout);
  bool waitForCan(size_t count, std::chrono::milliseconds timeout);

  // Identify telegrams of the service protocol answered so far.
  size_t identifiesAnswered() const {
    std::lock_guard<std::mutex> g(mutex_);
    return identifies_;
  }

  // Closes the line as a pulled cable does.
  void hangUp();

 private:
  void run();
  void parse();
  void writePaced(const std::vector<uint8_t>& bytes);

  testsupport::PtyPair& pty_;
  std::atomic<bool> paced_{false};
  std::atomic<bool> silent_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> hungUp_{false};
  std::mutex writeMutex_;
  std::chrono::steady_clock::time_point lineFree_{};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint8_t> buffer_;  // reader thread only
  std::vector<LineFrame> received_;
  size_t garbage_ = 0;
  bool serviceProtocol_ = true;  // answering the identify of the service protocol
  size_t identifies_ = 0;
  NodeHook hook_;
  std::thread reader_;
};

}  // namespace sim
