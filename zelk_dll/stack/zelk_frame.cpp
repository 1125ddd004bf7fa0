/*
 * Assembles received bytes into one frame at a time, checks it in place, and wraps outgoing
 * payloads for the porting layer. The status byte ties both paths together: once ZELK_RxByte marks
 * a frame complete, further bytes are dropped until its bits are cleared, as ZELK_RxReset does.
 * Sending takes ZELK_BuildFrame and then ZELK_TxFrame, which leaves the pending mark set.
 */
#include "zelk_frame.h"

#include "zelk_crc.h"

namespace zelk::stack {

void FrameLayer::ZELK_RxByte(uint8_t b) {
  // Counted before any filtering, so noise and dropped bytes also show as activity.
  activity_.fetch_add(1, std::memory_order_acq_rel);
  const uint8_t st = status();
  if (st & (FS_FRAME_WAITING | FS_FRAME_IN_BUFFER)) return;  // the previous frame was not taken yet
  if (!(st & FS_RECEIVING)) {
    if (b != FRAME_START) return;  // noise between frames
    count_.store(1, std::memory_order_relaxed);
    setStatus(FS_RECEIVING);
    return;
  }
  uint16_t count = count_.load(std::memory_order_relaxed);
  uint16_t len = len_.load(std::memory_order_relaxed);
  if (count < 4) {
    if (count == 2) len = b;
    if (count == 3) len = static_cast<uint16_t>(len + b * 256);
    len_.store(len, std::memory_order_relaxed);
    if (len > RX_BUFFER_SIZE) {
      ZELK_RxReset();
      return;
    }
    rx_[count] = b;
    count_.store(count + 1, std::memory_order_relaxed);
    return;
  }
  // Index of the end byte: a 3-byte payload gives L = 4 and index 10.
  const uint32_t complete = static_cast<uint32_t>(len) + 6;
  if (count < complete) {
    // Whatever the length field says, nothing is stored past the buffer.
    if (count >= RX_BUFFER_SIZE) {
      ZELK_RxReset();
      return;
    }
    rx_[count] = b;
    count_.store(count + 1, std::memory_order_relaxed);
    return;
  }
  // Reached only with L = 1029, whose end byte would be the 1036th.
  if (count >= RX_BUFFER_SIZE) {
    ZELK_RxReset();
    return;
  }
  if (b != FRAME_END) return;  // the decoder waits for the end byte
  // The end byte is not counted, so the CRC stays the last two counted bytes.
  uint8_t expected = status();
  uint8_t wanted;
  // One atomic swap keeps transmit marks the stack thread may be changing and publishes the
  // buffer.
  do {
    wanted = static_cast<uint8_t>((expected & FS_TX_MARKS) | FS_FRAME_WAITING | FS_FRAME_IN_BUFFER);
  } while (!status_.compare_exchange_weak(expected, wanted, std::memory_order_acq_rel));
}

uint8_t FrameLayer::ZELK_CheckFrame(uint8_t onlyForUs, uint8_t& destination, uint8_t& source) {
  destination = 0;
  source = 0;
  if (!testStatus(FS_FRAME_IN_BUFFER)) return ZELK_FAILED_RES;
  const uint16_t count = count_.load(std::memory_order_relaxed);
  // L = 0 leaves six counted bytes and no type; that is a bad frame, even with onlyForUs.
  if (count >= 7) {
    const uint8_t addr = rx_[1];
    destination = addr >> 4;
    source = addr & 0x0F;
    if (onlyForUs == 1 && destination != own_) return ZELK_FAILED_RES;
    const uint16_t crc = ZELK_Crc16(rx_ + 1, count - 3);
    if ((crc & 0xFF) == rx_[count - 2] && (crc >> 8) == rx_[count - 1]) {
      lastAddr_ = addr;
      return ZELK_OK_RES;
    }
  }
  setStatus(FS_BAD_FRAME);
  return ZELK_OK_RES;
}

void FrameLayer::ZELK_BuildFrame(uint8_t destination, uint8_t frameType, uint8_t* buf, uint16_t n) {
  buf[0] = FRAME_START;
  buf[1] = static_cast<uint8_t>((destination << 4) | (own_ & 0x0F));
  buf[2] = static_cast<uint8_t>((n + 1) & 0xFF);
  buf[3] = static_cast<uint8_t>((n + 1) >> 8);
  buf[4] = frameType;
  const uint16_t crc = ZELK_Crc16(buf + 1, static_cast<size_t>(n) + 4);
  buf[5 + n] = static_cast<uint8_t>(crc & 0xFF);
  buf[6 + n] = static_cast<uint8_t>(crc >> 8);
  buf[7 + n] = FRAME_END;
  // Only the pointer is kept, so the buffer must stay unchanged until sent.
  txBuf_ = buf;
  txLen_ = static_cast<uint16_t>(n + FRAME_OVERHEAD);
  setStatus(FS_TX_PENDING);
}

uint8_t FrameLayer::ZELK_TxFrame() {
  if (!testStatus(FS_TX_PENDING) || txBuf_ == nullptr) return ZELK_FAILED_RES;
  return porting_.ZELK_User_UartTxdPkg(txBuf_, txLen_) == ZELK_OK_RES ? ZELK_OK_RES : ZELK_FAILED_RES;
}

void FrameLayer::ZELK_RxReset() {
  // Cleared before the status bits release the buffer; count_ restarts at the next start byte.
  len_.store(0, std::memory_order_relaxed);
  status_.fetch_and(FS_TX_MARKS, std::memory_order_acq_rel);
}

uint8_t FrameLayer::ZELK_FrameInit(uint32_t baudRate) {
  len_.store(0, std::memory_order_relaxed);
  count_.store(0, std::memory_order_relaxed);
  activity_.store(0, std::memory_order_release);
  lastAddr_ = 0;
  status_.store(0, std::memory_order_release);
  txBuf_ = nullptr;
  txLen_ = 0;
  return porting_.ZELK_User_UartInit(baudRate);
}

}  // namespace zelk::stack
