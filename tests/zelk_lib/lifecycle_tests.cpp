// Start and stop of the library on a pseudo-terminal, and its two threads.
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "exports/zelk_app.h"
#include "exports/zelk_exports.h"
#include "common/zelk_log.h"
#include "common/zelk_stepwatch.h"
#include "converter/conv_data.h"
#include "zelk_fixture.h"
#include "zelk_peer.h"

namespace {

using namespace std::chrono_literals;

// Holds a device the way another program holding it exclusively does.
class ExclusiveHolder {
 public:
  explicit ExclusiveHolder(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_EX | LOCK_NB);
      ::ioctl(fd_, TIOCEXCL);
    }
  }
  ~ExclusiveHolder() { release(); }
  ExclusiveHolder& operator=(ExclusiveHolder&& other) noexcept {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
    return *this;
  }
  void release() {
    if (fd_ < 0) return;
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

class LifecycleTest : public ZelkLibTest {
 protected:
  void SetUp() override {
    ZelkLibTest::SetUp();
    writeConfig("dbg_level=5;\n");
    // The main program names the port "\\.\COMn@"; this one leads to the pty.
    ::setenv("TX_COM12", peer_.devicePath().c_str(), 1);
  }
  void TearDown() override {
    ZelkLibTest::TearDown();
    ::unsetenv("TX_COM12");
  }
  static constexpr const char* kPort = "\\\\.\\COM12@";
  zelksim::ZelkPeer peer_;
};

TEST_F(LifecycleTest, StartAndStopAsTable) {
  ExclusiveHolder holder(peer_.devicePath());
  holder.release();
  struct Step {
    const char* what;
    std::function<int()> call;
    int expected;
  };
  const Step steps[] = {
      {"stop without a start", [] { return ZELK_Dll_DeInit(); }, 0},
      {"start", [] { return ZELK_Dll_Init(3, kPort); }, 0},
      {"second start", [] { return ZELK_Dll_Init(3, kPort); }, 1},
      {"stop", [] { return ZELK_Dll_DeInit(); }, 0},
      {"stop again", [] { return ZELK_Dll_DeInit(); }, 0},
      {"start while held elsewhere",
       [&] {
         holder = ExclusiveHolder(peer_.devicePath());
         return ZELK_Dll_Init(3, kPort);
       },
       4},
      {"start once released",
       [&] {
         holder.release();
         return ZELK_Dll_Init(3, kPort);
       },
       0},
      {"stop", [] { return ZELK_Dll_DeInit(); }, 0},
  };
  for (const Step& step : steps) EXPECT_EQ(step.call(), step.expected) << step.what;
}

TEST_F(LifecycleTest, StartOpensThePortAndStopClosesIt) {
  ASSERT_EQ(ZELK_Dll_Init(0x103, kPort), 0);
  EXPECT_EQ(zelk::app().headUnitAddress, 3);  // only the low byte is kept
  EXPECT_TRUE(logHas("opening port \\\\.\\COM12"));
  EXPECT_TRUE(zelk::app().port.isOpen());

  // A second start neither reopens the port nor reads the configuration again.
  writeConfig("dbg_level=1;\n");
  EXPECT_EQ(ZELK_Dll_Init(3, kPort), 1);
  EXPECT_EQ(zelk::log::level(), 5);

  EXPECT_EQ(ZELK_Dll_DeInit(), 0);
  EXPECT_FALSE(zelk::app().port.isOpen());
  EXPECT_TRUE(peer_.pty().slaveClosed(2s)) << "the other side still sees the port open";
}

TEST_F(LifecycleTest, PortHeldExclusivelyElsewhereFailsUntilReleased) {
  ExclusiveHolder holder(peer_.devicePath());
  ASSERT_TRUE(holder.held());
  EXPECT_EQ(ZELK_Dll_Init(3, kPort), 4);
  EXPECT_TRUE(logHas("Unable to open com port! (\\\\.\\COM12@)"));
  EXPECT_FALSE(zelk::app().port.isOpen());
  EXPECT_FALSE(zelk::app().exec.running.load());
  EXPECT_FALSE(zelk::app().rx.running.load());
  // Nothing of the failed start stays behind: once the device is free, a start succeeds.
  holder.release();
  EXPECT_EQ(ZELK_Dll_Init(3, kPort), 0);
}

TEST_F(LifecycleTest, StartedLibraryHoldsThePortExclusively) {
  ASSERT_EQ(ZELK_Dll_Init(3, kPort), 0);
  zelk::SerialPort second;
  EXPECT_FALSE(second.open(peer_.devicePath()));
}

TEST_F(LifecycleTest, DeviceThatIsNoSerialLineFails) {
  std::ofstream(folder_ / "plain_file") << "x";
  const std::string port = (folder_ / "plain_file").string() + "@";
  EXPECT_EQ(ZELK_Dll_Init(3, port.c_str()), 4);
  EXPECT_TRUE(logHas("Unable to build dcb!"));
  EXPECT_FALSE(zelk::app().port.isOpen());
}

TEST_F(LifecycleTest, LongDevicePathIsAccepted) {
  // A pty path or /dev/serial/by-id/... is longer than any COM name.
  const std::string port = peer_.devicePath() + "@ignored";
  ASSERT_GT(peer_.devicePath().size(), 9u);
  EXPECT_EQ(ZELK_Dll_Init(3, port.c_str()), 0);
}

// ---- threads ----------------------------------------------------------------

std::mutex gSeenLock;
std::vector<uint8_t> gSeen;
void collect(uint8_t b) {
  std::lock_guard<std::mutex> lock(gSeenLock);
  gSeen.push_back(b);
}
std::vector<uint8_t> seen() {
  std::lock_guard<std::mutex> lock(gSeenLock);
  return gSeen;
}

TEST_F(LifecycleTest, BytesFromThePeerArriveInOrder) {
  gSeen.clear();
  zelk::setRxObserver(collect);
  ASSERT_EQ(ZELK_Dll_Init(3, kPort), 0);
  std::vector<uint8_t> sent;
  for (int i = 0; i < 3000; ++i) sent.push_back(uint8_t(i * 7 + i / 256));
  peer_.send(sent);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (seen().size() < sent.size() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(seen(), sent);
  EXPECT_TRUE(logHas("0x07"));  // every received byte at level 5
}

TEST_F(LifecycleTest, FrameHandedToTheTransmitCallbackArrivesByteExact) {
  ASSERT_EQ(ZELK_Dll_Init(3, kPort), 0);
  std::vector<uint8_t> frame = zelksim::buildFrame(3, 1, 0x81, {0x01, 0xAA, 0x02, 0x00});
  std::vector<uint8_t> big = zelksim::buildFrame(3, 1, 0x85, std::vector<uint8_t>(1027, 0x5A));
  EXPECT_EQ(zelk::ZELK_User_UartTxdPkg(frame.data(), uint16_t(frame.size())), 16);
  EXPECT_EQ(peer_.receive(frame.size(), 2s), frame);
  EXPECT_EQ(zelk::ZELK_User_UartTxdPkg(big.data(), uint16_t(big.size())), 16);
  EXPECT_EQ(peer_.receive(big.size(), 3s), big);
}

TEST_F(LifecycleTest, StackAnswersAWakeUpBroadcastWithAPing) {
  // The whole path: the peer's bytes go through the receive thread into the
  // frame decoder, the stack steps on its thread and its frame leaves through
  // the transmit callback. After a wake-up broadcast and 400 ms of silence the
  // library's station becomes master and pings the sender.
  const std::vector<uint8_t> wakeUp = zelksim::buildFrame(15, 2, 0x89, {});
  std::vector<uint8_t> corrupt = wakeUp;
  corrupt[5] ^= 0x01;  // CRC low byte
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> pieces;  // sent with a pause between them
    bool pinged;
  };
  const Case cases[] = {
      {"whole frame", {wakeUp}, true},
      {"split over three reads", {{wakeUp.begin(), wakeUp.begin() + 2}, {wakeUp.begin() + 2, wakeUp.begin() + 6},
                                  {wakeUp.begin() + 6, wakeUp.end()}}, true},
      {"after line noise", {{0x13, 0x02, 0xFF, 0x55}, wakeUp}, true},
      {"with a wrong CRC", {corrupt}, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ZELK_Dll_Init(3, kPort), 0);
    std::this_thread::sleep_for(100ms);  // the first steps restart the layers
    for (const auto& piece : c.pieces) {
      peer_.send(piece);
      std::this_thread::sleep_for(15ms);
    }
    zelksim::Frame frame;
    bool pinged = false;
    while (!pinged && peer_.nextFrame(frame, c.pinged ? 3s : 1500ms))
      pinged = frame.type == 0x84 && frame.destination == 2 && frame.source == 1;
    EXPECT_EQ(pinged, c.pinged) << c.what;
    EXPECT_EQ(ZELK_Dll_DeInit(), 0);
    peer_.receive(4096, 50ms);  // whatever else the station sent
  }
}

TEST_F(LifecycleTest, TransmitOnAPulledCableStillReports16) {
  ASSERT_EQ(ZELK_Dll_Init(3, kPort), 0);
  peer_.pullCable();
  std::vector<uint8_t> frame = zelksim::buildFrame(3, 1, 0x81, {1, 2, 3});
  EXPECT_EQ(zelk::ZELK_User_UartTxdPkg(frame.data(), uint16_t(frame.size())), 16);
  EXPECT_TRUE(logHas("overlapped error"));
  EXPECT_TRUE(logHas("\terror: len: 0x0b transferred: 0x0"));
}

TEST_F(LifecycleTest, StopWhileThePeerStreamsReturnsPromptly) {
  ASSERT_EQ(ZELK_Dll_Init(3, kPort), 0);
  peer_.startStreaming();
  std::this_thread::sleep_for(100ms);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(ZELK_Dll_DeInit(), 0);
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_GT(peer_.stopStreaming(), 0u);
  EXPECT_LT(took, 2s);  // generous: sanitizer builds are slow
  EXPECT_FALSE(zelk::app().port.isOpen());
}

TEST_F(LifecycleTest, PulledCableNeitherHangsNorSpins) {
  ASSERT_EQ(ZELK_Dll_Init(3, kPort), 0);
  peer_.pullCable();
  // CPU time of the whole process over half a second of a dead line.
  const clock_t cpuBefore = std::clock();
  std::this_thread::sleep_for(500ms);
  const double cpuSeconds = double(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
  EXPECT_LT(cpuSeconds, 0.25);
  EXPECT_TRUE(logHas("ERR: uart_rx_thread: error 5"));  // EIO: the line is gone
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(ZELK_Dll_DeInit(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
}

TEST_F(LifecycleTest, StackTickAdvancesByTenPerStep) {
  ASSERT_EQ(ZELK_Dll_Init(3, kPort), 0);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (zelk::ZELK_User_GetTimeMs() < 200 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  const uint32_t tick = zelk::ZELK_User_GetTimeMs();
  EXPECT_GE(tick, 200u);
  EXPECT_EQ(tick % 10, 0u);
  EXPECT_EQ(zelk::log::stackTick() % 10, 0u);
  // A new start counts from 0 again.
  ZELK_Dll_DeInit();
  ASSERT_EQ(ZELK_Dll_Init(3, kPort), 0);
  EXPECT_LT(zelk::ZELK_User_GetTimeMs(), tick + 10);
}

TEST_F(LifecycleTest, StackThreadRunsAtTheHighestNormalPriority) {
  ASSERT_EQ(ZELK_Dll_Init(3, kPort), 0);
  std::this_thread::sleep_for(50ms);
  if (logHas("unable to set process priority to HIGH_PRIORITY_CLASS")) GTEST_SKIP() << "no right to raise priorities";
  int highest = 0, threads = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, id_t(std::stoi(task.path().filename().string())));
    if (errno == 0) highest = std::min(highest, nice), ++threads;
  }
  EXPECT_GE(threads, 3);
  EXPECT_EQ(highest, -20);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), -10);  // the caller's thread: the raised process priority
}

// Where the system allows it, the two threads the link lives on, the stack
// thread and the receive thread, run real-time, so that no other program's
// threads hold them back; when it does not, the stack thread says so once.
TEST_F(LifecycleTest, LinkThreadsRunRealTimeWhereTheSystemAllows) {
  ASSERT_EQ(ZELK_Dll_Init(3, kPort), 0);
  std::this_thread::sleep_for(50ms);
  if (logHas("no real-time priority: 0x1)") || logHas("Unable to set the thread priority (0x1)"))
    GTEST_SKIP() << "no right to a real-time priority";
  EXPECT_TRUE(logHas("thread priority: SCHED_FIFO 10"));
  std::vector<int> policies;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const int policy = ::sched_getscheduler(std::stoi(task.path().filename().string()));
    if (policy != SCHED_OTHER) policies.push_back(policy);
  }
  EXPECT_EQ(policies, std::vector<int>(2, SCHED_FIFO)) << "the stack and the receive thread, no other";
}

// The stop writes the stack thread's account: its steps, the late ones, the
// stack's link events (other codes only when they came) and what the thread
// waited for.
TEST_F(LifecycleTest, StopWritesTheStackThreadsAccount) {
  ASSERT_EQ(ZELK_Dll_Init(3, kPort), 0);
  std::this_thread::sleep_for(200ms);
  // Events as the stack raises them: a late step, a frame the transmitter
  // did not take, the update partner that did not answer.
  zelk::ZELK_Dll_event_clb(0x100, 3);
  zelk::ZELK_Dll_event_clb(0x100, 17);
  zelk::ZELK_Dll_event_clb(0x4000000, 4);
  ZELK_Dll_DeInit();
  const std::regex account(
      R"(\d{6} \d{6} INFO  ZELK_Dll_Exec\(\): stack steps: [1-9]\d*; gaps >20 ms: \d+, >35 ms: \d+, >255 ms: \d+; )"
      R"(longest gap .* ZELK_LINK_EVT 1: 0, 2: 0, 3: 1; unanswered requests: [1-9]\d*; )"
      R"(longest time between two frames sent [\d.]+ ms; answers >75 ms after the request: \d+ \(longest [\d.]+ ms\); )"
      R"(device-list changes: \d+; restarts: \d+; ZELK_LINK_EVT 17: 1; ZELK_UPDATE_LINK_EVT 4: 1; )"
      R"(waits >20 ms at log: \d+ .*; waits >20 ms at conv lock: \d+ .*; waits >20 ms at cache lock: \d+ .*; )"
      R"(waits >20 ms at serial write: \d+ .*; conv lock held >20 ms by other threads: \d+ .*; )"
      R"(receive thread without a CPU >20 ms: \d+ .*; log lines dropped: 0)");
  const auto lines = logLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, account); }),
            1)
      << logText();
}

// A wait of the stack thread is counted where it waited: here for the
// converter lock, which the caller's thread held across 100 ms (also counted).
TEST(StackThreadWatch, AWaitForTheConverterLockIsCountedAtTheLock) {
  zelk::watch::reset();
  zelk::ConvMutex lock;
  std::promise<void> held;
  std::thread caller([&] {
    std::lock_guard<zelk::ConvMutex> hold(lock);
    held.set_value();
    std::this_thread::sleep_for(100ms);
  });
  held.get_future().wait();
  std::thread stack([&] {
    zelk::watch::setStackThread(true);
    std::lock_guard<zelk::ConvMutex> wait(lock);
  });
  stack.join();
  caller.join();
  const zelk::watch::Figures f = zelk::watch::figures();
  using zelk::watch::Site;
  EXPECT_EQ(f.sites[int(Site::ConvLock)].longWaits, 1u);
  EXPECT_GE(f.sites[int(Site::ConvLock)].longestNs, 50'000'000);
  EXPECT_EQ(f.foreignHolds, 1u);
  for (Site other : {Site::Log, Site::CacheLock, Site::SerialWrite}) EXPECT_EQ(f.sites[int(other)].longWaits, 0u);
}

TEST_F(LifecycleTest, AppBufferUpTo256Words) {
  zelk::log::setLevel(1);
  EXPECT_EQ(zelk::ZELK_User_NeedNewAppBuf(256), 0);
  EXPECT_FALSE(logHas("unable to get memory - 256"));
  EXPECT_EQ(zelk::ZELK_User_NeedNewAppBuf(257), 0);
  EXPECT_TRUE(logHas("unable to get memory - 257"));
}

}  // namespace
