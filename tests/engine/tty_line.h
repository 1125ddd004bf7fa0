#pragma once
// A serial line over a tty device (raw mode), standing in for the program's
// serial-port component in tests: counts come from FIONREAD / TIOCOUTQ, and a
// line whose other side went away reports failures.
#include <string>

#include "engine/port_router.h"

namespace testsupport {

class TtyLine final : public engine::SerialLine {
 public:
  TtyLine(std::string device, int portNumber) : device_(std::move(device)), port_(portNumber) {}
  ~TtyLine() override;

  int commPort() const override { return port_; }
  bool portOpen() const override { return fd_ >= 0; }
  bool setPortOpen(bool open) override;
  int inBufferCount() override;
  int outBufferCount() override;
  std::optional<std::vector<uint8_t>> input(size_t maxBytes) override;
  bool output(const uint8_t* data, size_t count) override;
  void discardInput() override;
  void discardOutput() override;

  std::vector<std::vector<uint8_t>> written;  // every output() call

 private:
  std::string device_;
  int port_;
  int fd_ = -1;
};

}  // namespace testsupport
