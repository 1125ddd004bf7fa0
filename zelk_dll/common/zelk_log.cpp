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

// A byte ring of line records: [sequence number (8 bytes)][length (4)][text].
// Positions only grow; the ring index is the position modulo its size.
class RecordRing {
 public:
  static constexpr size_t kHeader = sizeof(uint64_t) + sizeof(uint32_t);

  explicit RecordRing(size_t bytes) : bytes_(bytes), ring_(new char[bytes]) {}

  size_t size() const { return bytes_; }
  static size_t recordSize(size_t length) { return kHeader + length; }

  // Writes a record at `at` (the caller made sure there is room).
  void put(uint64_t at, uint64_t sequence, const char* line, size_t length) {
    const uint32_t n = uint32_t(length);
    copyIn(at, reinterpret_cast<const char*>(&sequence), sizeof sequence);
    copyIn(at + sizeof sequence, reinterpret_cast<const char*>(&n), sizeof n);
    copyIn(at + kHeader, line, length);
  }

  uint64_t sequenceAt(uint64_t at) const {
    uint64_t sequence = 0;
    copyOut(at, reinterpret_cast<char*>(&sequence), sizeof sequence);
    return sequence;
  }

  // Reads the record at `at`: its text is appended to `batch`; returns the
  // record's size.
  size_t take(uint64_t at, uint64_t& sequence, std::vector<char>& batch) const {
    uint32_t n = 0;
    copyOut(at, reinterpret_cast<char*>(&sequence), sizeof sequence);
    copyOut(at + sizeof sequence, reinterpret_cast<char*>(&n), sizeof n);
    const size_t from = batch.size();
    batch.resize(from + n);
    copyOut(at + kHeader, batch.data() + from, n);
    return kHeader + n;
  }

 private:
  void copyIn(uint64_t at, const char* bytes, size_t length) {
    const size_t i = size_t(at % bytes_);
    const size_t first = std::min(length, bytes_ - i);
    std::memcpy(ring_.get() + i, bytes, first);
    std::memcpy(ring_.get(), bytes + first, length - first);
  }
  void copyOut(uint64_t at, char* bytes, size_t length) const {
    const size_t i = size_t(at % bytes_);
    const size_t first = std::min(length, bytes_ - i);
    std::memcpy(bytes, ring_.get() + i, first);
    std::memcpy(bytes + first, ring_.get(), length - first);
  }

  size_t bytes_;
  std::unique_ptr<char[]> ring_;
};

// The lines on their way to the file. Whoever logs only copies the line in;
// a thread of the log's own writes the file. So the stack thread, which must
// step every 10 ms, never waits for the disk, and neither does a thread that
// logs while it holds a lock the stack thread needs. The stack thread has a
// lane of its own without any lock (it writes, the writer reads), so it never
// waits for another thread either; all other threads share a lane under a
// lock held only to copy one line. Both lanes are bounded: when the file
// cannot keep up and a lane is full, lines are dropped and counted, and the
// count goes into the file once there is room again. The writer puts the
// lines of both lanes in the order they were logged.
class LineQueue {
 public:
  LineQueue() : shared_(size_t(4) << 20), stack_(size_t(1) << 20), writer_(&LineQueue::run, this) {}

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

  void push(const char* line, size_t length) {
    if (length == 0 || RecordRing::recordSize(length) > stack_.size()) return;
    if (watch::onStackThread()) {
      // The writer finds it on its next round (it looks at least every 20 ms):
      // no call that could wait, not even a wake-up.
      const uint64_t tail = stackTail_.load(std::memory_order_relaxed);
      if (tail + RecordRing::recordSize(length) - stackHead_.load(std::memory_order_acquire) > stack_.size()) {
        drop();
        return;
      }
      stack_.put(tail, sequence_.fetch_add(1, std::memory_order_relaxed), line, length);
      stackTail_.store(tail + RecordRing::recordSize(length), std::memory_order_release);
      stackPushed_.fetch_add(1, std::memory_order_release);
      return;
    }
    std::unique_lock<std::mutex> lock(lock_);
    if (sharedTail_ + RecordRing::recordSize(length) - sharedHead_ > shared_.size()) {
      lock.unlock();
      drop();
      return;
    }
    shared_.put(sharedTail_, sequence_.fetch_add(1, std::memory_order_relaxed), line, length);
    sharedTail_ += RecordRing::recordSize(length);
    ++sharedPushed_;
    const bool wake = writerWaiting_;
    lock.unlock();
    if (wake) wake_.notify_one();
  }

  // Waits until every line queued before the call is in the file (bounded:
  // a file that hangs does not hang the caller).
  void drain() {
    std::unique_lock<std::mutex> lock(lock_);
    const uint64_t target = sharedPushed_ + stackPushed_.load(std::memory_order_acquire);
    wake_.notify_one();
    drained_.wait_for(lock, std::chrono::seconds(10), [&] { return written_ >= target; });
  }

 private:
  void drop() {
    unreported_.fetch_add(1, std::memory_order_relaxed);
    watch::countLogDrop();
  }

  struct Entry {
    uint64_t sequence;
    size_t from, to;  // in the batch
  };

  void run() {
    // Started by whichever thread logged first, perhaps the stack thread:
    // the file is written at normal priority, never with the stack's.
    const sched_param normal{};
    ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &normal);
    std::vector<char> batch;
    std::vector<Entry> entries;
    for (;;) {
      uint64_t sharedFrom = 0, sharedTo = 0;
      {
        std::unique_lock<std::mutex> lock(lock_);
        auto pending = [&] {
          return sharedTail_ > sharedHead_ || stackTail_.load(std::memory_order_acquire) > stackHead_.load() ||
                 unreported_.load(std::memory_order_relaxed) > 0;
        };
        if (!pending()) {
          if (stopping_) return;
          writerWaiting_ = true;
          wake_.wait_for(lock, std::chrono::milliseconds(20));
          writerWaiting_ = false;
          if (!pending()) continue;
        }
        sharedFrom = sharedHead_;
        sharedTo = sharedTail_;
      }
      // The records are copied out without the lock: whoever logs only
      // writes behind them. Each lane is in order; the two are merged by
      // when the lines were logged, at most a slice at a time, so that the
      // lanes free room early.
      batch.clear();
      entries.clear();
      uint64_t stackAt = stackHead_.load(std::memory_order_relaxed);
      const uint64_t stackTo = stackTail_.load(std::memory_order_acquire);
      uint64_t sharedAt = sharedFrom;
      constexpr size_t kSlice = size_t(256) << 10;
      while (batch.size() < kSlice && (stackAt < stackTo || sharedAt < sharedTo)) {
        const bool fromStack = sharedAt >= sharedTo ||
                               (stackAt < stackTo && stack_.sequenceAt(stackAt) < shared_.sequenceAt(sharedAt));
        RecordRing& lane = fromStack ? stack_ : shared_;
        uint64_t& at = fromStack ? stackAt : sharedAt;
        Entry e{0, batch.size(), 0};
        at += lane.take(at, e.sequence, batch);
        e.to = batch.size();
        entries.push_back(e);
      }
      stackHead_.store(stackAt, std::memory_order_release);
      {
        std::lock_guard<std::mutex> lock(lock_);
        sharedHead_ = sharedAt;
      }
      {
        std::lock_guard<std::mutex> file(gFileLock);
        for (const Entry& e : entries) writeLocked(batch.data() + e.from, e.to - e.from);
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
        written_ += entries.size();
      }
      drained_.notify_all();
    }
  }

  std::mutex lock_;  // guards the shared lane's positions and counts; held only to copy one line
  std::condition_variable wake_;     // the writer waits for lines
  std::condition_variable drained_;  // drain() waits for the writer
  RecordRing shared_;
  uint64_t sharedHead_ = 0, sharedTail_ = 0, sharedPushed_ = 0;
  RecordRing stack_;
  std::atomic<uint64_t> stackHead_{0}, stackTail_{0}, stackPushed_{0};
  std::atomic<uint64_t> sequence_{0};
  uint64_t written_ = 0;  // lines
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
  watch::WaitProbe probe(watch::Site::Log);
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
