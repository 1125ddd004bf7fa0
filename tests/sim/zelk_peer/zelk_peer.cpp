/*
 * Encodes and decodes ZELK wire frames and drives noise onto the pseudo-terminal. The encoder and
 * the receive side share one CRC routine. Received bytes collect in pending_, which carries
 * leftovers from one nextFrame call to the next, while the noise thread shares only two atomics
 * and the master descriptor with its caller.
 */
#include "zelk_peer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zelksim {

uint16_t crc16Xmodem(const uint8_t* data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    // The byte enters at the top, most significant bit first: a lone 0x01 gives 0x0100, seven
    // shifts make 0x8000, and the eighth yields 0x1021.
    crc ^= uint16_t(data[i]) << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
  }
  return crc;
}

std::vector<uint8_t> buildFrame(uint8_t destination, uint8_t source, uint8_t frameType,
                                const std::vector<uint8_t>& payload) {
  const size_t length = payload.size() + 1;
  // Length counts the type byte too: three payload bytes from station 1 to 3 start AA 31 04 00.
  std::vector<uint8_t> frame{0xAA, uint8_t((destination << 4) | (source & 0x0F)), uint8_t(length & 0xFF),
                             uint8_t(length >> 8), frameType};
  frame.insert(frame.end(), payload.begin(), payload.end());
  const uint16_t crc = crc16Xmodem(frame.data() + 1, frame.size() - 1);
  frame.push_back(uint8_t(crc & 0xFF));
  frame.push_back(uint8_t(crc >> 8));
  frame.push_back(0x02);
  return frame;
}

// On a timeout, incomplete bytes stay in pending_ for the next call.
bool ZelkPeer::nextFrame(Frame& frame, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Take the first complete, correct frame out of what has arrived.
    for (size_t start = 0; start < pending_.size(); ++start) {
      if (pending_[start] != 0xAA || pending_.size() - start < 8) continue;
      const size_t length = pending_[start + 2] | size_t(pending_[start + 3]) << 8;
      // The seven extra bytes are start, address, two of length, two of CRC and the end byte.
      const size_t total = length + 7;
      if (length == 0 || pending_.size() - start < total) continue;
      const uint8_t* f = pending_.data() + start;
      const uint16_t crc = crc16Xmodem(f + 1, length + 3);
      if (f[total - 3] != (crc & 0xFF) || f[total - 2] != (crc >> 8) || f[total - 1] != 0x02) continue;
      frame.bytes.assign(f, f + total);
      frame.destination = f[1] >> 4;
      frame.source = f[1] & 0x0F;
      frame.type = f[4];
      frame.payload.assign(f + 5, f + 5 + (length - 1));
      // Also drops everything before the frame, including an unfinished candidate that was passed
      // over.
      pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(start + total));
      return true;
    }
    // Checked after the scan, so a zero timeout still delivers a frame already buffered.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const auto more = pty_.read(1, std::min(left, std::chrono::milliseconds(50)));
    pending_.insert(pending_.end(), more.begin(), more.end());
  }
}

ZelkPeer::ZelkPeer() = default;

ZelkPeer::~ZelkPeer() { stopStreaming(); }

void ZelkPeer::startStreaming() {
  // Assigning to a thread that is still joinable would terminate the program.
  stopStreaming();
  streaming_ = true;
  streamed_ = 0;
  streamer_ = std::thread([this] {
    uint8_t block[256];
    for (int i = 0; i < 256; ++i) block[i] = uint8_t(i);
    size_t offset = 0;
    while (streaming_) {
      const ssize_t n = ::write(pty_.masterFd(), block + offset, sizeof block - offset);
      if (n > 0) {
        streamed_ += uint64_t(n);
        // A short write resumes at the next byte, keeping the sequence unbroken.
        offset = (offset + size_t(n)) % sizeof block;
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        break;
      } else {
        pollfd p{pty_.masterFd(), POLLOUT, 0};
        ::poll(&p, 1, 5);
      }
    }
  });
}

uint64_t ZelkPeer::stopStreaming() {
  streaming_ = false;
  // Joining first makes the count final.
  if (streamer_.joinable()) streamer_.join();
  return streamed_;
}

}  // namespace zelksim
