#pragma once
// Frame layer: turns received bytes into checked frames and wraps outgoing
// payloads into frames.
//
//   0xAA | dst<<4|src | L (16 bit LE) | type | payload (L-1) | CRC (LE) | 0x02
//
// ZELK_RxByte runs on the receive thread, everything else on the stack thread.
// The status byte hands the receive buffer over: the receive thread writes the
// buffer only while no complete frame waits (bits 0x20/0x40 clear) and the
// stack thread reads it only after they were set; all updates of the status
// byte are atomic read-modify-write operations.
#include <atomic>
#include <cstdint>

#include "zelk_defs.h"
#include "zelk_porting.h"

namespace zelk::stack {

class FrameLayer {
 public:
  explicit FrameLayer(Porting& porting, uint8_t ownAddress = ZELK_DEFAULT_OWN_ADDRESS)
      : porting_(porting), own_(ownAddress) {}

  uint8_t ownAddress() const { return own_; }

  // Receive thread: one byte from the line.
  void ZELK_RxByte(uint8_t b);

  // Checks the complete frame in the receive buffer: 255 when none is complete
  // (or onlyForUs is 1 and the frame is for another address); 16 when checked,
  // with status bit 0x80 set when the check failed.
  uint8_t ZELK_CheckFrame(uint8_t onlyForUs, uint8_t& destination, uint8_t& source);

  // Completes the frame in `buffer` (payload already at offset 5) and makes it
  // the pending transmit frame.
  void ZELK_BuildFrame(uint8_t destination, uint8_t frameType, uint8_t* buffer, uint16_t payloadLength);
  // Hands the pending frame to the transmitter: 16 when it took it, else 255.
  uint8_t ZELK_TxFrame();
  // Drops the frame being received or waiting; keeps the transmit marks.
  void ZELK_RxReset();
  uint8_t ZELK_FrameInit(uint32_t baudRate);

  // Status byte.
  uint8_t status() const { return status_.load(std::memory_order_acquire); }
  bool testStatus(uint8_t mask) const { return (status() & mask) != 0; }
  void setStatus(uint8_t mask) { status_.fetch_or(mask, std::memory_order_acq_rel); }
  void clearStatus(uint8_t mask) { status_.fetch_and(static_cast<uint8_t>(~mask), std::memory_order_acq_rel); }
  void ZELK_FrameClearTxMarks() { clearStatus(FS_TX_MARKS); }

  // Pending transmit frame, byte i (0 beyond its end).
  uint8_t txByte(uint16_t i) const { return (txBuf_ != nullptr && i < txLen_) ? txBuf_[i] : 0; }
  uint16_t txLength() const { return txLen_; }
  uint8_t lastAddressByte() const { return lastAddr_; }

  // Received frame (valid while a complete frame lies in the buffer).
  uint8_t rxType() const { return rx_[4]; }
  const uint8_t* rxPayload() const { return rx_ + PAYLOAD_OFFSET; }
  // The length field L, 0 when it is 1029 or more.
  uint16_t rxLength() const {
    uint16_t l = len_.load(std::memory_order_relaxed);
    return l >= 1029 ? 0 : l;
  }
  // Payload length (L - 1), 0 for a frame without a usable length.
  uint16_t rxPayloadLength() const { uint16_t l = rxLength(); return l > 0 ? l - 1 : 0; }
  uint8_t rxAddressByte() const { return rx_[1]; }

  uint16_t activity() const { return activity_.load(std::memory_order_acquire); }
  void resetActivity() { activity_.store(0, std::memory_order_release); }

 private:
  Porting& porting_;
  const uint8_t own_;

  std::atomic<uint8_t> status_{0};
  std::atomic<uint16_t> activity_{0};
  // Written by the receive thread; the stack thread reads them after the
  // status byte reported a complete frame, or clears them in ZELK_RxReset.
  std::atomic<uint16_t> count_{0};
  std::atomic<uint16_t> len_{0};
  uint8_t rx_[RX_BUFFER_SIZE] = {};
  uint8_t lastAddr_ = 0;

  uint8_t* txBuf_ = nullptr;
  uint16_t txLen_ = 0;
};

}  // namespace zelk::stack
