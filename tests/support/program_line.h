#pragma once
// The program's own serial-port component (MSComm over QSerialPort) on a
// device, set up as the main window sets up MSComm1: the port number reaches
// the device through TX_COM<n>. For tests whose engine runs on the program's
// line rather than the raw tty line.
#include <QString>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/mscomm.h"
#include "port_name.h"

namespace testsupport {

// `comm` set up as the main window sets up MSComm1: on COM<port>, 38400,N,8,1, binary.
inline void setUpAsMSComm1(svc::MSComm& comm, int port) {
  comm.setCommPort(port);
  comm.setSettings(QStringLiteral("38400,N,8,1"));
  comm.setInputMode(svc::MSComm::InputModeBinary);
}

class ProgramLine final : public engine::SerialLine {
 public:
  ProgramLine(const std::string& device, int port) : name_(port) {
    name_.name(device);
    setUpAsMSComm1(comm, port);
  }
  ~ProgramLine() override { comm.setPortOpen(false); }
  ProgramLine(const ProgramLine&) = delete;
  ProgramLine& operator=(const ProgramLine&) = delete;

  int commPort() const override { return line_.commPort(); }
  bool portOpen() const override { return line_.portOpen(); }
  bool setPortOpen(bool open) override { return line_.setPortOpen(open); }
  int inBufferCount() override { return line_.inBufferCount(); }
  int outBufferCount() override { return line_.outBufferCount(); }
  std::optional<std::vector<uint8_t>> input(size_t maxBytes) override { return line_.input(maxBytes); }
  bool output(const uint8_t* data, size_t count) override { return line_.output(data, count); }
  void discardInput() override { line_.discardInput(); }
  void discardOutput() override { line_.discardOutput(); }
  bool signalsInput() const override { return line_.signalsInput(); }

  svc::MSComm comm;

 private:
  PortName name_;
  svc::MSCommLine line_{comm};
};

}  // namespace testsupport
