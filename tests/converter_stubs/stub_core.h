#pragma once
// Shared logic of the two test converter libraries: they record every call as
// a line of text and answer each telegram with the next scripted answer.
// Control functions (exported with the library's stub prefix) let a test
// script answers, set the start result and read the call log.
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace stub {

struct Converter {
  std::mutex mutex;
  bool started = false;
  int32_t initResult = 0;
  std::string log;
  std::deque<std::vector<uint8_t>> script;  // answers for the next telegrams
  std::deque<uint8_t> output;               // answer bytes not yet read

  void record(const std::string& line) { log += line + "\n"; }
  // A call that is only logged and always succeeds.
  int32_t note(const std::string& line) {
    std::lock_guard lock(mutex);
    record(line);
    return 0;
  }
  void setInitResult(int32_t r) {
    std::lock_guard lock(mutex);
    initResult = r;
  }

  static std::string hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      if (i) s += ' ';
      s += digits[p[i] >> 4];
      s += digits[p[i] & 15];
    }
    return s;
  }
  static std::string text(const char* t) {
    if (!t) return "(null)";
    std::string s(t);
    return s.substr(0, s.find('@'));
  }

  int32_t init(const std::string& what) {
    std::lock_guard lock(mutex);
    record(what);
    if (initResult == 0) {
      if (started) return 1;
      started = true;
    }
    return initResult;
  }
  int32_t deinit(const std::string& what) {
    std::lock_guard lock(mutex);
    record(what);
    started = false;
    output.clear();
    return 0;
  }
  int32_t write(const char* name, uint32_t count, const uint8_t* data) {
    std::lock_guard lock(mutex);
    record(std::string(name) + " " + hex(data, count));
    if (!started || count < 3) return 4;
    if (!script.empty()) {
      for (uint8_t b : script.front()) output.push_back(b);
      script.pop_front();
    }
    return 0;
  }
  int32_t read(uint8_t* byte) {
    std::lock_guard lock(mutex);
    if (output.empty()) return 3;
    *byte = output.front();
    output.pop_front();
    return 0;
  }
  int32_t count(uint32_t* n) {
    std::lock_guard lock(mutex);
    *n = uint32_t(output.size());
    return 0;
  }
  void reset() {
    std::lock_guard lock(mutex);
    started = false;
    initResult = 0;
    log.clear();
    script.clear();
    output.clear();
  }
  void queue(const uint8_t* data, uint32_t n) {
    std::lock_guard lock(mutex);
    script.emplace_back(data, data + n);
  }
  uint32_t copyLog(char* buffer, uint32_t size) {
    std::lock_guard lock(mutex);
    if (buffer && size) {
      const size_t n = std::min<size_t>(size - 1, log.size());
      std::memcpy(buffer, log.data(), n);
      buffer[n] = 0;
    }
    return uint32_t(log.size());
  }
};

}  // namespace stub
