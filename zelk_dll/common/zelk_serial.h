#pragma once
// The serial line of the library: opened exclusively, 38400 baud, no parity,
// 8 data bits, 1 stop bit, no handshake, raw bytes.
//
// One thread reads (the receive thread), another writes (the stack thread);
// open() and close() run on the caller's thread while neither runs.
// Every wait is bounded, and a stop request (requestStop) ends a wait of
// waitReadable() at once, so a stop never waits for the line.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zelk {

class SerialPort {
 public:
  SerialPort();
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens and configures the device. Fails (false, errno kept) when it cannot be
  // opened, is held exclusively by someone else, or is not a terminal that takes
  // the line settings. Nothing stays open on failure.
  bool open(const std::string& device);
  void close();
  bool isOpen() const { return fd_ >= 0; }

  // Writes all bytes, waiting for room in the driver queue at most `timeoutMs`
  // in total. Returns the number of bytes written (short on failure/time-out).
  size_t write(const uint8_t* data, size_t length, int timeoutMs);

  enum class ReadResult { Data, Timeout, Stopped, Error };
  // Waits up to `timeoutMs` for bytes and reads what is there (at most
  // `capacity`). On a hang-up or read error it returns Error after waiting the
  // time-out, so a caller that loops never spins. `errorCode` gets errno.
  ReadResult read(uint8_t* buffer, size_t capacity, size_t& got, int timeoutMs, int& errorCode);

  // Wakes a waiting read() with Stopped; stays in force until clearStop().
  void requestStop();
  void clearStop();

 private:
  int fd_ = -1;
  int stopPipe_[2] = {-1, -1};
};

}  // namespace zelk
