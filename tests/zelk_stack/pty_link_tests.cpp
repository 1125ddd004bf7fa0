// The started library on a pseudo-terminal against a peer station that runs
// the same stack in real time: the peer's wake-up broadcast brings the bus up,
// the library answers pings and station lists, and the link stays up.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "exports/zelk_exports.h"
#include "lockstep.h"
#include "pty_pair.h"

using namespace zelk::stack;
using namespace std::chrono_literals;

namespace {

// A peer station: its own stack, stepped every 10 ms on a thread of its own,
// reading and writing the master side of the pty.
class RealTimePeer : public Porting {
 public:
  explicit RealTimePeer(testsupport::PtyPair& pty) : pty_(pty), stack_(*this, 2) {}
  ~RealTimePeer() { stop(); }

  void start() {
    stack_.ZELK_Init(0, 0, 0, 0, 0, 0, 0);
    stack_.ZELK_SetEventCallback(-1, [this](int flags, int info) {
      if (static_cast<uint32_t>(flags) == ZELK_RESTART_EVT) ++restarts;
      (void)info;
      return 0;
    });
    running_ = true;
    thread_ = std::thread([this] { loop(); });
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  void wakeUp() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto f = zelksim::wireFrame(ZELK_BROADCAST_ADDRESS, 2, ZELK_FT_WAKE_UP);
    pty_.write(f);
  }
  // Snapshot of the peer's view, taken between steps.
  struct View {
    uint8_t state;
    int libraryMode;
  };
  View view() {
    std::lock_guard<std::mutex> lock(mutex_);
    return View{stack_.link().state, stack_.stations().mode(1)};
  }
  std::atomic<int> restarts{0};

  uint8_t ZELK_User_UartInit(uint32_t) override { return 0; }
  uint8_t ZELK_User_UartTxdPkg(const uint8_t* data, uint16_t length) override {
    pty_.write(std::vector<uint8_t>(data, data + length));
    return ZELK_OK_RES;
  }
  uint8_t ZELK_User_UartTxdState() override { return ZELK_OK_RES; }
  uint32_t ZELK_User_GetTimeMs() override { return tick_; }
  uint8_t ZELK_User_GetWakeUpInPin() override { return 1; }
  uint8_t ZELK_User_SetWakeUpOutPin(uint8_t) override { return 0; }
  uint8_t ZELK_User_Sleep() override { return 0; }
  uint8_t ZELK_User_WakeUp() override { return 0; }

 private:
  void loop() {
    while (running_) {
      // Paced as the library's stack thread: one step per 10 ms of sleep, no
      // burst of steps after the thread was held (see the head unit's loop).
      std::this_thread::sleep_for(10ms);
      std::lock_guard<std::mutex> lock(mutex_);
      pollfd p{pty_.masterFd(), POLLIN, 0};
      while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        uint8_t buf[256];
        const ssize_t n = ::read(pty_.masterFd(), buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) stack_.ZELK_RxByte(buf[i]);
      }
      tick_ += 10;
      stack_.ZELK_Exec();
    }
  }

  testsupport::PtyPair& pty_;
  Stack stack_;
  std::mutex mutex_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  uint32_t tick_ = 0;
};

class PtyLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    folder_ = std::filesystem::temp_directory_path() /
              ("zelk_stack_pty_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    std::filesystem::current_path(folder_);  // the library reads its configuration here
    ::setenv("TX_COM13", pty_.slavePath().c_str(), 1);
  }
  void TearDown() override {
    peer_.stop();
    ZELK_Dll_DeInit();
    ::unsetenv("TX_COM13");
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }
  template <typename Pred>
  bool waitFor(Pred pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return pred();
  }

  testsupport::PtyPair pty_;
  RealTimePeer peer_{pty_};
  std::filesystem::path previous_, folder_;
};

}  // namespace

TEST_F(PtyLinkTest, LibraryJoinsThePeersBusAndKeepsTheLinkAlive) {
  ASSERT_EQ(ZELK_Dll_Init(2, "\\\\.\\COM13@"), 0);
  peer_.start();
  std::this_thread::sleep_for(100ms);
  peer_.wakeUp();
  // Generous bounds: the bring-up takes about two seconds of bus time.
  ASSERT_TRUE(waitFor([&] {
    const auto v = peer_.view();
    return v.state == ZELK_STATE_NORMAL && v.libraryMode == ZELK_STATE_NORMAL;
  }, 15s));
  const int restarts = peer_.restarts.load();
  // Keep-alive: three seconds later both are still in 0x13 and nobody restarted.
  std::this_thread::sleep_for(3s);
  const auto v = peer_.view();
  EXPECT_EQ(v.state, ZELK_STATE_NORMAL);
  EXPECT_EQ(v.libraryMode, ZELK_STATE_NORMAL);
  EXPECT_EQ(peer_.restarts.load(), restarts);
}
