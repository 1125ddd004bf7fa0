#pragma once
// Drives the loaded ZELK library as the main program's cycle does: loads it by
// path, writes one service-protocol telegram without its checksum, polls the
// answer's byte count, reads the answer byte by byte and checks its checksum;
// a request/fetch (or write/confirm) pair repeats the fetch while the answer's
// state is 2 (busy), a bounded number of times.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class TelegramDriver {
 public:
  explicit TelegramDriver(const std::string& libraryPath);
  ~TelegramDriver();
  TelegramDriver(const TelegramDriver&) = delete;
  TelegramDriver& operator=(const TelegramDriver&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  int init(int address, const std::string& port);
  int deinit();

  struct Answer {
    int written = 4;            // the write's result
    std::vector<uint8_t> bytes;  // the whole answer, checksum included
    bool checksumOk = false;
    int state() const { return bytes.size() > 3 ? bytes[3] : -1; }
  };
  // One telegram and its answer; the byte count is polled up to `polls` times,
  // `pause` apart.
  Answer exchange(const std::vector<uint8_t>& telegram, int polls = 50,
                  std::chrono::milliseconds pause = std::chrono::milliseconds(10));
  // The request, then the fetch while the answer is busy (at most maxFetches,
  // `pause` apart): the last answer.
  Answer requestFetch(const std::vector<uint8_t>& request, const std::vector<uint8_t>& fetch, int maxFetches,
                      std::chrono::milliseconds pause, int* fetches = nullptr);
  std::array<uint8_t, 3> swRevision();

 private:
  void* handle_ = nullptr;
  int (*init_)(int, const char*) = nullptr;
  int (*deinit_)() = nullptr;
  int (*write_)(unsigned, const unsigned char*) = nullptr;
  int (*read_)(unsigned char*) = nullptr;
  int (*count_)(int*) = nullptr;
  int (*revision_)(unsigned, unsigned char*) = nullptr;
};
