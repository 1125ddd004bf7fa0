// The started library on a pseudo-terminal against the simulated head unit
// with its own threads: identify before the bus is up, bring-up, session,
// read round trips issued on the caller's thread while the stack thread
// answers, a pulled cable, the access strings of the configuration and the
// masked byte dumps.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "exports/zelk_exports.h"
#include "exports/zelk_stack_binding.h"
#include "head_unit.h"
#include "stack/zelk_layers.h"
#include "zelk_fixture.h"

using namespace zelk::stack;
using namespace std::chrono_literals;

namespace {

// Responses arrive on the stack thread; the test waits for them here.
class WaitingClient : public ClientCallbacks {
 public:
  struct Response {
    std::string name;
    uint8_t result;
    std::vector<uint32_t> values;
  };
  void ZELK_ClnRespStartDiagnostic(uint8_t, uint8_t level, uint8_t r) override {
    push({"StartDiagnostic", r, {level}});
  }
  void ZELK_ClnRespReadParameter(uint8_t, uint32_t, uint32_t, uint32_t count, const uint32_t* v,
                                 uint8_t r) override {
    push({"ReadParameter", r, v ? std::vector<uint32_t>(v, v + count) : std::vector<uint32_t>{}});
  }
  bool wait(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return responses_.size() >= n; });
  }
  std::vector<Response> responses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return responses_;
  }

 private:
  void push(Response r) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      responses_.push_back(std::move(r));
    }
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Response> responses_;
};

class HeadUnitPtyTest : public ZelkLibTest {
 protected:
  void SetUp() override {
    ZelkLibTest::SetUp();
    ::setenv("TX_COM13", unit.devicePath().c_str(), 1);
    zelk::stackSetClientCallbacks(&client);
  }
  void TearDown() override {
    ZELK_Dll_DeInit();
    unit.stop();
    zelk::stackSetClientCallbacks(nullptr);
    ::unsetenv("TX_COM13");
    ZelkLibTest::TearDown();
  }
  // A request from this (the caller's) thread; 255 while the stack is not
  // ready or the buffer still busy, so it is tried again for a bounded time.
  template <typename F>
  bool request(F f, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (f(zelk::libraryLayers()) == ZELK_OK_RES) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Starts the library and opens a level-1 session.
  void startAndOpen() {
    ASSERT_EQ(ZELK_Dll_Init(3, "\\\\.\\COM13@"), 0);
    // Both stacks first restart their layers (which drops what the line
    // brought meanwhile); the wake-up comes after that.
    std::this_thread::sleep_for(200ms);
    unit.wakeUp();
    const bool accepted = request([](ZelkLayers& l) { return l.ZELK_ClnReqStartDiagnostic(3); }, 15s);
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(client.wait(1, 10s));
    ASSERT_EQ(client.responses()[0].name, "StartDiagnostic");
  }

  zelksim::HeadUnitOnPty unit;
  WaitingClient client;
};

}  // namespace

TEST_F(HeadUnitPtyTest, IdentifyThenHundredReadsThenPulledCable) {
  unit.start();
  // The main program's identify on the line before the library starts.
  {
    const int fd = ::open(unit.devicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    const uint8_t identify[4] = {0xAA, 0x01, 0xE6, 0x6D};
    ASSERT_EQ(::write(fd, identify, 4), 4);
    std::vector<uint8_t> got;
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (got.size() < 5 && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        uint8_t b[16];
        const ssize_t n = ::read(fd, b, sizeof b);
        if (n > 0) got.insert(got.end(), b, b + n);
      }
    }
    ::close(fd);
    EXPECT_EQ(got, (std::vector<uint8_t>{0xAA, 0x02, 0xE6, 0x32, 0x3A}));
    EXPECT_EQ(unit.identifyAnswers.load(), 1);
  }
  startAndOpen();
  EXPECT_EQ(client.responses()[0].values, std::vector<uint32_t>{1});

  for (size_t i = 0; i < 100; ++i) {
    const uint32_t start = 0x10001 + uint32_t(i % 30);
    ASSERT_TRUE(request([&](ZelkLayers& l) { return l.ZELK_ClnReqReadParameter(3, start, 10); })) << i;
    ASSERT_TRUE(client.wait(i + 2, 5s)) << i;
    const auto r = client.responses().back();
    ASSERT_EQ(r.name, "ReadParameter");
    ASSERT_EQ(r.result, ZELK_OK_RES) << i;
    ASSERT_EQ(r.values.size(), 10u);
    EXPECT_EQ(r.values[0], 100 + (start - 0x10000));
  }

  unit.with([](zelksim::HeadUnit& u, Stack&) { u.setSwitch(12, {zelksim::Misbehaviour::PullCable, 0}); });
  ASSERT_TRUE(request([](ZelkLayers& l) { return l.ZELK_ClnReqReadParameter(3, 0x10001, 10); }));
  ASSERT_TRUE(client.wait(102, 10s));
  std::this_thread::sleep_for(1500ms);
  const auto all = client.responses();
  ASSERT_EQ(all.size(), 102u);
  EXPECT_EQ(all.back().name, "ReadParameter");
  EXPECT_EQ(all.back().result, ZELK_NO_ANSWER_RES);
  EXPECT_TRUE(all.back().values.empty());
}

TEST_F(HeadUnitPtyTest, ConfiguredAccessStringIsSentAndNeverLogged) {
  writeConfig("dbg_level=5;\naccess_level1=Abc12Z;\n");
  unit.with([](zelksim::HeadUnit& u, Stack&) { u.layers.setAccessString(1, "Abc12Z"); });
  unit.start();
  startAndOpen();
  EXPECT_EQ(client.responses()[0].values, std::vector<uint32_t>{1});  // the head unit knew the new string
  ZELK_Dll_DeInit();
  // The byte dumps show no access string, neither the new nor the built-in one.
  const auto lines = logLines();
  auto endsWith = [](const std::string& s, const std::string& t) {
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
  };
  int masked = 0;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    masked += endsWith(lines[i], "0x**");
    EXPECT_FALSE(endsWith(lines[i], "0x41") && endsWith(lines[i + 1], "0x62")) << lines[i];
  }
  EXPECT_GE(masked, 6);
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("Abc12Z"), std::string::npos);
    EXPECT_EQ(line.find("Cfwsr3"), std::string::npos);
  }
}

// The shared library as the main program loads it, by path: after the identify
// the head unit brings the bus up and the library's station joins it.
TEST_F(HeadUnitPtyTest, LibraryLoadedByNameJoinsTheHeadUnitsBus) {
  void* library = ::dlopen(ZELK_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  using Init = int (*)(int, const char*);
  using DeInit = int (*)();
  auto init = reinterpret_cast<Init>(::dlsym(library, "ZELK_Dll_Init"));
  auto deinit = reinterpret_cast<DeInit>(::dlsym(library, "ZELK_Dll_DeInit"));
  ASSERT_NE(init, nullptr);
  ASSERT_NE(deinit, nullptr);
  unit.start();
  const std::string port = unit.devicePath() + "@";
  ASSERT_EQ(init(3, port.c_str()), 0);
  std::this_thread::sleep_for(200ms);
  unit.wakeUp();
  bool joined = false;
  const auto end = std::chrono::steady_clock::now() + 15s;
  while (!joined && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
    unit.with([&](zelksim::HeadUnit&, Stack& s) {
      joined = s.link().state == ZELK_STATE_NORMAL && s.stations().mode(1) == ZELK_STATE_NORMAL;
    });
  }
  EXPECT_TRUE(joined);
  EXPECT_EQ(deinit(), 0);
  ::dlclose(library);
}
