#include "common/zelk_log.h"

#include "common/zelk_stepwatch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>

namespace zelk::log {

namespace {

// How old the process was when the library was loaded, in ms: the library may
// be loaded long after the program started. From the process's start time in
// /proc (clock ticks since boot) and the time since boot; 0 if unreadable.
long processAgeAtLoadMs() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name (field 2) may hold blanks; count fields after its ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long startTicks = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 22) {
      startTicks = std::strtoull(field.c_str(), nullptr, 10);
      break;
    }
  }
  timespec boot{};
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  if (startTicks == 0 || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return 0;
  const long long nowMs = (long long)boot.tv_sec * 1000 + boot.tv_nsec / 1000000;
  const long long startMs = (long long)(startTicks * 1000 / (unsigned long long)ticksPerSecond);
  return nowMs > startMs ? long(nowMs - startMs) : 0;
}

const auto gLoadTime = std::chrono::steady_clock::now();
const long gAgeAtLoadMs = processAgeAtLoadMs();

std::atomic<int> gLevel{0};
std::atomic<uint32_t> gSizeLimit{kDefaultSizeLimit};
std::atomic<uint32_t> gTick{0};

std::mutex gFileLock;  // guards gFile and the size check; innermost lock of the library
FILE* gFile = nullptr;

bool shouldWriteError() { return gLevel.load(std::memory_order_relaxed) != kLevelOff; }

// With the file lock held: deletes the file once it is larger than the limit.
void checkSizeLocked() {
  const uint32_t limit = gSizeLimit.load(std::memory_order_relaxed);
  long size = -1;
  if (gFile) {
    size = std::ftell(gFile);  // counts what is still buffered, unlike stat()
  } else {
    struct stat st {};
    if (::stat(kFileName, &st) == 0) size = long(st.st_size);
  }
  if (size < 0 || uint64_t(size) <= limit) return;
  if (gFile) {
    std::fclose(gFile);
    gFile = nullptr;
  }
  ::unlink(kFileName);
}

void writeLine(const char* prefix, const char* format, va_list args) {
  watch::WaitProbe probe(watch::Site::Log);
  std::lock_guard<std::mutex> lock(gFileLock);
  checkSizeLocked();
  if (!gFile) {
    gFile = std::fopen(kFileName, "w");
    if (!gFile) return;  // dropped; the next line tries again
  }
  std::fputs(prefix, gFile);
  std::vfprintf(gFile, format, args);
  std::fputc('\n', gFile);
}

}  // namespace

void setLevel(int value) { gLevel.store(value, std::memory_order_relaxed); }
int level() { return gLevel.load(std::memory_order_relaxed); }

bool enabled(int infoLevel) {
  const int current = gLevel.load(std::memory_order_relaxed);
  return current != kLevelOff && current >= infoLevel;
}

void setSizeLimit(uint32_t bytes) { gSizeLimit.store(bytes, std::memory_order_relaxed); }
uint32_t sizeLimit() { return gSizeLimit.load(std::memory_order_relaxed); }

void setStackTick(uint32_t tick) { gTick.store(tick, std::memory_order_relaxed); }
uint32_t stackTick() { return gTick.load(std::memory_order_relaxed); }

long processMs() {
  return gAgeAtLoadMs +
         long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - gLoadTime).count());
}

void close() {
  std::lock_guard<std::mutex> lock(gFileLock);
  if (gFile) {
    std::fclose(gFile);
    gFile = nullptr;
  }
}

void flush() {
  std::lock_guard<std::mutex> lock(gFileLock);
  if (gFile) std::fflush(gFile);
}

std::string filePath() { return kFileName; }

void info(int infoLevel, const char* function, const char* format, ...) {
  if (!enabled(infoLevel)) return;
  char prefix[160];
  std::snprintf(prefix, sizeof prefix, "%06ld %06ld INFO  %s(): ", processMs(), long(stackTick()), function);
  va_list args;
  va_start(args, format);
  writeLine(prefix, format, args);
  va_end(args);
}

void error(const char* function, const char* format, ...) {
  if (!shouldWriteError()) return;
  char prefix[160];
  std::snprintf(prefix, sizeof prefix, "%06ld ERROR %s(): ", processMs(), function);
  va_list args;
  va_start(args, format);
  writeLine(prefix, format, args);
  va_end(args);
}

}  // namespace zelk::log
