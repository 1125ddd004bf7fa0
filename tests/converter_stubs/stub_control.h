#pragma once
// Control side of a test converter library, for the tests that bind it: reset,
// scripted answers and the telegrams it received (the library's log lines of
// ConvWriteData, start-up lines left out).
#include "engine/converter_libraries.h"

#include <cstdint>
#include <string>
#include <vector>

namespace stubtest {

struct StubControl {
  engine::BoundLibrary& lib;
  std::string prefix;  // "QuendaStub_" or "ZelkStub_"
  template <typename Fn>
  Fn fn(const std::string& name) {
    return reinterpret_cast<Fn>(lib.symbol((prefix + name).c_str()));
  }
  void reset() { fn<void (*)()>("Reset")(); }
  void queue(const std::vector<uint8_t>& a) {
    fn<void (*)(const uint8_t*, uint32_t)>("QueueAnswer")(a.data(), uint32_t(a.size()));
  }
  // Every call the library logged, one a line.
  std::string log() {
    auto f = fn<uint32_t (*)(char*, uint32_t)>("Log");
    std::string s(f(nullptr, 0) + 1, '\0');
    f(s.data(), uint32_t(s.size()));
    s.resize(s.find('\0'));
    return s;
  }
  std::vector<std::string> telegrams() {
    const std::string s = log();
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = s.find("ConvWriteData ", at)) != std::string::npos) {
      const size_t end = s.find('\n', at);
      out.push_back(s.substr(at + 14, end - at - 14));
      at = end;
    }
    return out;
  }
};

}  // namespace stubtest
