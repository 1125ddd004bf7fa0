#pragma once
// COM<port> as the program finds it: the environment names the device
// (TX_COM<port>). A rig names its line's device and forgets the name when it
// goes, unless a line made to take its place has named the port since: that
// line keeps it.
#include <cstdlib>
#include <string>

namespace testsupport {

class PortName {
 public:
  explicit PortName(int port) : variable_("TX_COM" + std::to_string(port)) {}
  ~PortName() { forget(); }
  PortName(const PortName&) = delete;
  PortName& operator=(const PortName&) = delete;

  void name(const std::string& device) {
    device_ = device;
    ::setenv(variable_.c_str(), device.c_str(), 1);
  }
  void forget() {
    const char* named = ::getenv(variable_.c_str());
    if (!device_.empty() && named && named == device_) ::unsetenv(variable_.c_str());
  }

 private:
  std::string variable_;
  std::string device_;
};

}  // namespace testsupport
