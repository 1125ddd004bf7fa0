#include "common/zelk_log.h"

#include "common/zelk_stepwatch.h"

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

std::mutex gFileLock;  // guards gFile and the size check; taken by the writer and by close()/flush()
FILE* gFile = nullptr;
std::atomic<bool> gQueueGone{false};  // the queue was taken down: write directly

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

// With the file lock held: one whole line (with its line feed) into the file.
void writeLocked(const char* line, size_t length) {
  checkSizeLocked();
  if (!gFile) {
    gFile = std::fopen(kFileName, "w");
    if (!gFile) return;  // dropped; the next line tries again
  }
  std::fwrite(line, 1, length, gFile);
}

// The lines on their way to the file. Whoever logs only copies the line in;
// a thread of the log's own writes the file. So the stack thread, which must
// step every 10 ms, never waits for the disk, and neither does a thread that
// logs while it holds a lock the stack thread needs. The queue is bounded:
// when the file cannot keep up and the queue is full, lines are dropped and
// counted, and the count goes into the file once there is room again.
class LineQueue {
 public:
  static constexpr size_t kBytes = size_t(4) << 20;

  LineQueue() : ring_(new char[kBytes]), writer_(&LineQueue::run, this) {}

  // At the end of the process, or when the library is unloaded (its code
  // must not run on afterwards): what is queued goes to the file, then the
  // writer ends. Lines that come later are written directly.
  ~LineQueue() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
    gQueueGone.store(true);
  }

  // Made on first use; see start().
  static LineQueue& queue() {
    static LineQueue instance;
    return instance;
  }

  // Any thread: copies the line in. The stack thread does not wait for a
  // thread that holds the queue (it only copies one line, but may have been
  // preempted): after trying for 0.1 ms the line is dropped.
  void push(const char* line, size_t length) {
    if (length == 0 || length + sizeof(uint32_t) > kBytes) return;
    std::unique_lock<std::mutex> lock(lock_, std::defer_lock);
    if (watch::onStackThread()) {
      const int64_t giveUp = watch::nowNs() + 100'000;  // 0.1 ms
      while (!lock.try_lock()) {
        if (watch::nowNs() > giveUp) {
          drop();
          return;
        }
      }
    } else {
      lock.lock();
    }
    if (used_ + sizeof(uint32_t) + length > kBytes) {
      lock.unlock();
      drop();
      return;
    }
    const uint32_t n = uint32_t(length);
    put(reinterpret_cast<const char*>(&n), sizeof n);
    put(line, length);
    ++pushed_;
    const bool wake = writerWaiting_;
    lock.unlock();
    if (wake) wake_.notify_one();
  }

  // Waits until every line queued before the call is in the file (bounded:
  // a file that hangs does not hang the caller).
  void drain() {
    std::unique_lock<std::mutex> lock(lock_);
    const uint64_t target = pushed_;
    wake_.notify_one();
    drained_.wait_for(lock, std::chrono::seconds(10), [&] { return written_ >= target; });
  }

 private:
  void drop() {
    unreported_.fetch_add(1, std::memory_order_relaxed);
    watch::countLogDrop();
    wake_.notify_one();
  }

  void put(const char* bytes, size_t length) {
    size_t at = (head_ + used_) % kBytes;
    const size_t first = std::min(length, kBytes - at);
    std::memcpy(ring_.get() + at, bytes, first);
    std::memcpy(ring_.get(), bytes + first, length - first);
    used_ += length;
  }
  void copyOut(size_t at, char* bytes, size_t length) const {
    at %= kBytes;
    const size_t first = std::min(length, kBytes - at);
    std::memcpy(bytes, ring_.get() + at, first);
    std::memcpy(bytes + first, ring_.get(), length - first);
  }

  void run() {
    // Started by whichever thread logged first, perhaps the stack thread:
    // the file is written at normal priority, never with the stack's.
    const sched_param normal{};
    ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &normal);
    std::vector<char> batch;
    std::vector<size_t> ends;
    for (;;) {
      uint64_t lines = 0;
      size_t from = 0, available = 0;
      {
        std::unique_lock<std::mutex> lock(lock_);
        writerWaiting_ = true;
        wake_.wait(lock,
                   [&] { return used_ > 0 || unreported_.load(std::memory_order_relaxed) > 0 || stopping_; });
        writerWaiting_ = false;
        if (used_ == 0 && unreported_.load(std::memory_order_relaxed) == 0 && stopping_) return;
        from = head_;
        available = used_;
      }
      // The queued lines are copied out without the lock: whoever logs only
      // writes behind them, so the lock is never held for more than one line.
      batch.clear();
      ends.clear();
      size_t consumed = 0;
      // At most a slice at a time, so that the queue frees room early.
      while (consumed < available && batch.size() < (size_t(256) << 10)) {
        uint32_t n = 0;
        copyOut(from + consumed, reinterpret_cast<char*>(&n), sizeof n);
        const size_t at = batch.size();
        batch.resize(at + n);
        copyOut(from + consumed + sizeof n, batch.data() + at, n);
        consumed += sizeof n + n;
        ends.push_back(batch.size());
        ++lines;
      }
      {
        std::lock_guard<std::mutex> lock(lock_);
        head_ = (head_ + consumed) % kBytes;
        used_ -= consumed;
      }
      {
        std::lock_guard<std::mutex> file(gFileLock);
        size_t begin = 0;
        for (size_t end : ends) {
          writeLocked(batch.data() + begin, end - begin);
          begin = end;
        }
        if (const uint64_t dropped = unreported_.exchange(0, std::memory_order_relaxed)) {
          char text[160];
          const int n = std::snprintf(text, sizeof text,
                                      "%06ld ERROR ZELK_Dll_Log(): %llu lines dropped: the log could not keep up\n",
                                      processMs(), static_cast<unsigned long long>(dropped));
          if (n > 0) writeLocked(text, std::min(size_t(n), sizeof text - 1));
        }
        // Handed to the system at once: a reader of the file (or a crash)
        // finds it as current as the queue allows.
        if (gFile) std::fflush(gFile);
      }
      {
        std::lock_guard<std::mutex> lock(lock_);
        written_ += lines;
      }
      drained_.notify_all();
    }
  }

  std::mutex lock_;  // held only to copy lines in or out
  std::condition_variable wake_;     // the writer waits for lines
  std::condition_variable drained_;  // drain() waits for the writer
  std::unique_ptr<char[]> ring_;
  size_t head_ = 0;  // first byte of the oldest line
  size_t used_ = 0;
  uint64_t pushed_ = 0, written_ = 0;  // lines
  bool writerWaiting_ = false;
  bool stopping_ = false;
  std::atomic<uint64_t> unreported_{0};  // dropped lines not yet named in the file
  std::thread writer_;  // last: starts once everything above is set up
};

constexpr size_t kLineMax = 4096;

void queueLine(const char* line, size_t length) {
  if (!gQueueGone.load()) {
    LineQueue::queue().push(line, length);
    return;
  }
  std::lock_guard<std::mutex> file(gFileLock);
  writeLocked(line, length);
}

// Formats a whole line (prefix, text, line feed) and queues it. A longer line
// is cut, except on threads other than the stack thread, which may allocate.
void writeLine(const char* prefix, const char* format, va_list args) {
  char line[kLineMax];
  const int p = std::snprintf(line, sizeof line, "%s", prefix);
  if (p < 0) return;
  size_t length = std::min(size_t(p), sizeof line - 1);
  va_list again;
  va_copy(again, args);
  const int t = std::vsnprintf(line + length, sizeof line - length, format, args);
  if (t >= 0 && length + size_t(t) + 1 >= sizeof line && !watch::onStackThread()) {
    std::string whole(length + size_t(t) + 1, '\0');
    std::memcpy(whole.data(), line, length);
    std::vsnprintf(whole.data() + length, size_t(t) + 1, format, again);
    whole[length + size_t(t)] = '\n';
    va_end(again);
    queueLine(whole.data(), whole.size());
    return;
  }
  va_end(again);
  if (t > 0) length = std::min(length + size_t(t), sizeof line - 2);
  line[length++] = '\n';
  queueLine(line, length);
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

void start() { LineQueue::queue(); }

void close() {
  if (!gQueueGone.load()) LineQueue::queue().drain();
  std::lock_guard<std::mutex> lock(gFileLock);
  if (gFile) {
    std::fclose(gFile);
    gFile = nullptr;
  }
}

void flush() {
  if (!gQueueGone.load()) LineQueue::queue().drain();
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
