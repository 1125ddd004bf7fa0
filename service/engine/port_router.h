#pragma once
// Where telegrams go: the serial port, or one of the two converter libraries,
// chosen by the transport flags (ZelkActive first, then CanActive, else the
// serial port). The communication cycle and the port search talk to the
// machine only through the eight methods of ComPort; the main window's port
// methods of the same names hand over to a PortRouter.
#include <cstdint>
#include <optional>
#include <vector>

namespace engine {

class ConverterLibraries;
struct MachineState;

// What the serial-port component offers (38400 8N1, binary, 512-byte buffers).
// Implemented over QSerialPort by the main window and over a raw tty in tests.
class SerialLine {
 public:
  virtual ~SerialLine() = default;
  virtual int commPort() const = 0;
  virtual bool portOpen() const = 0;
  // Opens or closes the port; false when that failed.
  virtual bool setPortOpen(bool open) = 0;
  // Bytes waiting in the input / output; negative when the port failed.
  virtual int inBufferCount() = 0;
  virtual int outBufferCount() = 0;
  // Takes up to maxBytes waiting bytes; nullopt when the port failed.
  virtual std::optional<std::vector<uint8_t>> input(size_t maxBytes) = 0;
  virtual bool output(const uint8_t* data, size_t count) = 0;
  virtual void discardInput() = 0;
  virtual void discardOutput() = 0;
  // True when the line tells its owner that bytes arrived, so the cycle may
  // sleep while it awaits an answer instead of asking every millisecond.
  virtual bool signalsInput() const { return false; }
};

// A port operation that failed under the cycle (the cycle reports 110).
enum class PortFailure {
  None,
  NotOpen,  // the port was not open where it had to be
  Io,       // the device failed (unplugged, closed under us) or a library is missing
};

class ComPort {
 public:
  virtual ~ComPort() = default;
  virtual bool getComOpen() = 0;
  virtual void setComOpen(bool state) = 0;
  virtual std::vector<uint8_t> getComInput() = 0;
  // `last` is the index of the telegram's last byte.
  virtual void setComOutput(int last, const uint8_t* buffer) = 0;
  virtual uint8_t getComInBufferCount() = 0;
  virtual void setComInBufferCount(int value) = 0;
  virtual uint8_t getComOutBufferCount() = 0;
  virtual void setComOutBufferCount(int value) = 0;

  // Serial port number (for the converter start's port name).
  virtual int comPortNumber() = 0;
  // True when arriving answer bytes wake the cycle (see SerialLine); a
  // converter library's answer is polled.
  virtual bool signalsInput() { return false; }
  // The failure of a port operation since the last call (and clears it). The
  // methods themselves swallow failures and give false, nothing or 0.
  virtual PortFailure takeFailure() = 0;
};

class PortRouter final : public ComPort {
 public:
  PortRouter(SerialLine& line, ConverterLibraries& libraries, MachineState& state);

  bool getComOpen() override;
  void setComOpen(bool state) override;
  std::vector<uint8_t> getComInput() override;
  void setComOutput(int last, const uint8_t* buffer) override;
  uint8_t getComInBufferCount() override;
  void setComInBufferCount(int value) override;
  uint8_t getComOutBufferCount() override;
  void setComOutBufferCount(int value) override;
  int comPortNumber() override { return line_.commPort(); }
  bool signalsInput() override { return route() == Route::Serial && line_.signalsInput(); }
  PortFailure takeFailure() override;

  SerialLine& line() { return line_; }

 private:
  enum class Route { Zelk, Can, Serial };
  Route route() const;
  void fail(PortFailure f);

  SerialLine& line_;
  ConverterLibraries& libs_;
  MachineState& state_;
  PortFailure failure_ = PortFailure::None;
};

}  // namespace engine
