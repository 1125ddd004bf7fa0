#pragma once
// A simulated ZELK station on the master side of a pseudo-terminal.
//
// The peer builds wire frames on its own (0xAA, address byte dst<<4|src,
// length L = payload + 1 little-endian, frame type, payload, CRC-16/XMODEM over
// address..payload low byte first, 0x02), so that tests check the library's
// frames against a second, independent encoder.
//
// Switches for the failure modes a real line shows: streaming noise without
// pause, silence, and a pulled cable (the master side closed).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pty_pair.h"

namespace zelksim {

uint16_t crc16Xmodem(const uint8_t* data, size_t length);
std::vector<uint8_t> buildFrame(uint8_t destination, uint8_t source, uint8_t frameType,
                                const std::vector<uint8_t>& payload);

// A frame as the peer took it from the line.
struct Frame {
  uint8_t destination = 0;
  uint8_t source = 0;
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  std::vector<uint8_t> bytes;  // the whole frame as received
};

class ZelkPeer {
 public:
  ZelkPeer();
  ~ZelkPeer();

  // The device the library opens, and the port text that leads to it.
  const std::string& devicePath() const { return pty_.slavePath(); }
  testsupport::PtyPair& pty() { return pty_; }

  void send(const std::vector<uint8_t>& bytes) { pty_.write(bytes); }
  std::vector<uint8_t> receive(size_t atLeast, std::chrono::milliseconds timeout) {
    return pty_.read(atLeast, timeout);
  }

  // The next frame with a correct CRC and end byte within `timeout`; bytes
  // outside frames and frames that fail the check are skipped.
  bool nextFrame(Frame& frame, std::chrono::milliseconds timeout);

  // Writes the byte sequence 0, 1, 2, ... 255, 0, ... without pause on a
  // thread of its own until stopStreaming(); returns how many bytes went out.
  void startStreaming();
  uint64_t stopStreaming();

  // Closes the master side, as a pulled cable does.
  void pullCable() { pty_.closeMaster(); }

 private:
  testsupport::PtyPair pty_;
  std::atomic<bool> streaming_{false};
  std::atomic<uint64_t> streamed_{0};
  std::thread streamer_;
  std::vector<uint8_t> pending_;  // received bytes not yet taken as a frame
};

}  // namespace zelksim
