/*
 * Binds six C entry points of a shared library at run time and wraps them so that a failed load
 * shows up as result values. The constructor leaves either all six pointers set or a null handle,
 * so the methods need to test just the handle. exchange writes, waits, drains and judges one
 * answer, and requestFetch is built on it.
 */
#include "telegram_driver.h"

#include <dlfcn.h>

#include <thread>

namespace {
// Leaves out the last byte, the slot of the received checksum. Two folds are needed: a sum of
// 0x1FF folds to 0x100, then to 1, giving 254.
uint8_t checksum(const std::vector<uint8_t>& b) {
  uint32_t s = 0;
  for (size_t i = 0; i + 1 < b.size(); ++i) s += b[i];
  s = (s >> 8) + (s & 0xFF);
  s = (s >> 8) + (s & 0xFF);
  return uint8_t(255 - (s & 0xFF));
}
}  // namespace

TelegramDriver::TelegramDriver(const std::string& path) {
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) return;
  auto sym = [&](const char* name) { return ::dlsym(handle_, name); };
  init_ = reinterpret_cast<decltype(init_)>(sym("ZELK_Dll_Init"));
  deinit_ = reinterpret_cast<decltype(deinit_)>(sym("ZELK_Dll_DeInit"));
  write_ = reinterpret_cast<decltype(write_)>(sym("ZELK_Dll_ConvWriteData"));
  read_ = reinterpret_cast<decltype(read_)>(sym("ZELK_Dll_ConvReadData"));
  count_ = reinterpret_cast<decltype(count_)>(sym("ZELK_Dll_ConvGetByteCount"));
  revision_ = reinterpret_cast<decltype(revision_)>(sym("ZELK_Dll_ConvGetSWRevision"));
  // One missing symbol counts as a failed load.
  if (!init_ || !deinit_ || !write_ || !read_ || !count_ || !revision_) {
    ::dlclose(handle_);
    handle_ = nullptr;
  }
}

TelegramDriver::~TelegramDriver() {
  if (handle_) {
    deinit_();
    ::dlclose(handle_);
  }
}

int TelegramDriver::init(int address, const std::string& port) { return handle_ ? init_(address, port.c_str()) : 4; }

int TelegramDriver::deinit() { return handle_ ? deinit_() : 4; }

TelegramDriver::Answer TelegramDriver::exchange(const std::vector<uint8_t>& telegram, int polls,
                                                std::chrono::milliseconds pause) {
  Answer a;
  if (!handle_) return a;
  // The write's result is just recorded; polling follows even after a failure.
  a.written = write_(unsigned(telegram.size()), telegram.data());
  int count = 0;
  for (int i = 0; i < polls && count == 0; ++i) {
    if (count_(&count) != 0) count = 0;
    if (count == 0 && i + 1 < polls) std::this_thread::sleep_for(pause);
  }
  unsigned char b = 0;
  for (int i = 0; i < count && read_(&b) == 0; ++i) a.bytes.push_back(b);
  // The second byte counts all but three bytes of the answer: a 5 there requires 8 in total.
  a.checksumOk = a.bytes.size() >= 4 && a.bytes.size() == size_t(a.bytes[1]) + 3 && a.bytes.back() == checksum(a.bytes);
  return a;
}

TelegramDriver::Answer TelegramDriver::requestFetch(const std::vector<uint8_t>& request,
                                                    const std::vector<uint8_t>& fetch, int maxFetches,
                                                    std::chrono::milliseconds pause, int* fetches) {
  Answer a = exchange(request);
  int n = 0;
  // A bad answer to the request skips the fetch, leaving n at 0.
  if (a.checksumOk) {
    do {
      if (n > 0) std::this_thread::sleep_for(pause);
      a = exchange(fetch);
      ++n;
    } while (a.checksumOk && a.state() == 2 && n < maxFetches);
  }
  if (fetches) *fetches = n;
  return a;
}

std::array<uint8_t, 3> TelegramDriver::swRevision() {
  std::array<uint8_t, 3> v{0xEE, 0xEE, 0xEE};
  if (handle_) revision_(3, v.data());
  return v;
}
