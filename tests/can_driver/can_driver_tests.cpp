// The CAN adapter driver plug-in, loaded and bound by name as the stack does,
// against a pseudo-terminal standing in for the serial adapter.
#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "can_adapter_sim.h"
#include "pty_pair.h"
#include "required_tool.h"

namespace {

using namespace std::chrono_literals;
using testsupport::bytes;
using testsupport::hex;

// Handed to the plug-in by pointer through a function looked up by name, so no compiler compares
// the two sides. Order and types of the fields must stay the same as in the driver.
struct Board {
  const char* busname;
  const char* baudrate;
};
// Also shared with the driver by layout alone: a two-byte identifier, two single bytes and eight
// data bytes, 12 bytes in total without padding.
struct Msg {
  uint16_t cob_id;
  uint8_t rtr;
  uint8_t len;
  uint8_t data[8];
};

// Holds the loaded library and the five entry points found in it. The pointers are valid only
// while the library stays loaded, so they must not be used after this object is gone.
struct Driver {
  void* lib = nullptr;
  void* (*open)(Board*) = nullptr;
  int (*close)(void*) = nullptr;
  uint8_t (*receive)(void*, Msg*) = nullptr;
  uint8_t (*send)(void*, const Msg*) = nullptr;
  uint8_t (*changeBaudRate)(void*, const char*) = nullptr;

  Driver() {
    // RTLD_NOW resolves the library's undefined functions while loading, so a missing one fails
    // here and not in the middle of a test. RTLD_LOCAL keeps its symbols from being used to
    // resolve libraries loaded later.
    lib = ::dlopen(CAN_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return;
    // The cast takes its type from the member itself, so a changed signature needs an edit in one
    // place only.
    open = reinterpret_cast<decltype(open)>(::dlsym(lib, "canOpen_driver"));
    close = reinterpret_cast<decltype(close)>(::dlsym(lib, "canClose_driver"));
    receive = reinterpret_cast<decltype(receive)>(::dlsym(lib, "canReceive_driver"));
    send = reinterpret_cast<decltype(send)>(::dlsym(lib, "canSend_driver"));
    changeBaudRate = reinterpret_cast<decltype(changeBaudRate)>(::dlsym(lib, "canChangeBaudRate_driver"));
  }
  ~Driver() {
    if (lib != nullptr) ::dlclose(lib);
  }
};

// Builds a message from hex text, and the length follows from the number of bytes given. The text
// must not hold more than eight bytes, because the copy is not limited to the size of data. Bytes
// that are not given stay 0.
Msg msg(uint16_t cob, const std::string& data, uint8_t rtr = 0) {
  Msg m{};
  m.cob_id = cob;
  m.rtr = rtr;
  const auto b = bytes(data);
  m.len = uint8_t(b.size());
  std::memcpy(m.data, b.data(), b.size());
  return m;
}

// Prints all eight data bytes whatever the length says, so a comparison also shows whether the
// driver cleared the bytes behind a short message.
std::string describe(const Msg& m) {
  char head[32];
  std::snprintf(head, sizeof head, "%03X r%u l%u:", m.cob_id, m.rtr, m.len);
  return head + std::string(" ") + hex(std::vector<uint8_t>(m.data, m.data + 8));
}

// The count includes the entries "." and ".." and the descriptor used for reading the directory.
// It is therefore too high by a fixed amount and is useful only for comparing two calls.
int openFdCount() {
  int n = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++n;
    ::closedir(dir);
  }
  return n;
}

// A pty mapped to COM7 through the port-mapping environment variable.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, where the entry points would
    // still be null.
    ASSERT_NE(drv.lib, nullptr) << ::dlerror();
    ::setenv("TX_COM7", pty.slavePath().c_str(), 1);
  }
  // Waits for a receive running on a helper thread. When it does not finish in
  // time the board is closed, which wakes the receive, so that a failing test
  // ends instead of hanging in the future's destructor.
  template <typename T>
  bool readyOrClose(std::future<T>& f, std::chrono::milliseconds timeout, void*& h) {
    // Takes the handle by reference, because after a time-out it is closed here and set to null in
    // the caller too. On success the handle stays open, and closing it is left to the test.
    if (f.wait_for(timeout) == std::future_status::ready) return true;
    drv.close(h);
    h = nullptr;
    return false;
  }
  // The board description lives only for the duration of this call, so the returned handle must
  // not depend on it. Name "7" is what leads to the TX_COM7 variable set in SetUp.
  void* openCom7() {
    Board b{"7", "500K"};
    return drv.open(&b);
  }
  // Members are destroyed in reverse order, so the pty goes first and the library is unloaded
  // last.
  Driver drv;
  testsupport::PtyPair pty;
};

// Compares the complete set of names, so an additional exported symbol fails the test just as a
// missing one does.
TEST_F(DriverTest, ExportsExactlyTheFiveDriverFunctions) {
  const std::string cmd = std::string("nm -D --defined-only '") + CAN_DRIVER_PATH + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    char addr[64], type[8], name[256];
    // Only lines with address, type and name count. Each width is one less than its buffer, which
    // leaves room for the terminating zero.
    if (std::sscanf(line, "%63s %7s %255s", addr, type, name) == 3) names.insert(name);
  }
  const int rc = ::pclose(p);
  // A failed command that printed no names is taken as a missing tool. If names were read, the
  // comparison goes ahead whatever the exit code was.
  TX_REQUIRE_TOOL(rc == 0 || !names.empty(), "nm is not available; run scripts/install-deps.sh");
  EXPECT_EQ(names, (std::set<std::string>{"canOpen_driver", "canClose_driver", "canReceive_driver", "canSend_driver",
                                          "canChangeBaudRate_driver"}));
}

TEST_F(DriverTest, SendWritesOneAdapterFramePerMessage) {
  // A null line means that no complete frame is given as text; the checks on the single fields
  // further down still apply.
  struct Case {
    Msg m;
    const char* line;
  } cases[] = {
      // SDO upload request of 0x2000:1 to node 10.
      {msg(0x60A, "40 00 20 01 00 00 00 00"), "AA 0F 10 06 0A 00 08 40 00 20 01 00 00 00 00 67"},
      // Short message: unused data bytes go out as 0 even when the record holds more.
      {[] {
         Msg m = msg(0x000, "01 0A 00 00 00 00 00 00");
         m.data[2] = 0x77;
         m.len = 2;
         return m;
       }(),
       nullptr},
      // Node-guard remote request.
      {msg(0x700, "00", 1), nullptr},
  };
  void* h = openCom7();
  ASSERT_NE(h, nullptr);
  for (const auto& c : cases) {
    ASSERT_EQ(drv.send(h, &c.m), 0);
    const auto line = pty.read(16, 1000ms);
    ASSERT_EQ(line.size(), 16u);
    if (c.line != nullptr) {
      EXPECT_EQ(hex(line), c.line);
      // Builds the same frame with the simulator, so that driver, simulator and the written bytes
      // have to agree with each other.
      const auto simFrame = sim::CanAdapterSim::encode(
          0x10, sim::CanFrame::make(c.m.cob_id, std::vector<uint8_t>(c.m.data, c.m.data + c.m.len), c.m.rtr != 0));
      EXPECT_EQ(hex(simFrame), c.line) << "the simulator's frame";
    }
    EXPECT_EQ(line[2], 0x10);
    // The identifier goes out high byte first: 06 0A is 0x60A.
    EXPECT_EQ((line[3] << 8) | line[4], c.m.cob_id);
    EXPECT_EQ(line[5], c.m.rtr);
    EXPECT_EQ(line[6], c.m.len);
    // The two-byte case has 0x77 in its third data byte, which must appear as 0 on the line
    // because it lies beyond the length.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(line[7 + i], i < c.m.len ? c.m.data[i] : 0) << "data byte " << i;
    // The last byte is the inverted low byte of the sum over bytes 1 to 14. In the first case the
    // sum is 0x98 and the checksum 0x67; the sync byte is not included.
    EXPECT_EQ(line[15], sim::CanAdapterSim::checksum(line.data()));
  }
  EXPECT_EQ(drv.close(h), 1);
}

TEST_F(DriverTest, CloseWritesTheCloseFrameAndReleasesTheLine) {
  void* h = openCom7();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(drv.close(h), 1);
  const char* closeFrame = "AA 0F 20 00 00 00 00 00 00 00 00 00 00 00 00 D0";
  // The frame has to be written before the line is released. Its checksum follows the same rule:
  // 0x0F + 0x20 = 0x2F, inverted 0xD0.
  EXPECT_EQ(hex(pty.read(16, 1000ms)), closeFrame);
  // The simulator builds the same frame, so its checksums can be trusted.
  EXPECT_EQ(hex(sim::CanAdapterSim::encode(0x20, sim::CanFrame{})), closeFrame);
  EXPECT_TRUE(pty.slaveClosed(1000ms));
  // Calls with the closed handle find no port.
  Msg m = msg(0x60A, "40");
  EXPECT_EQ(drv.send(h, &m), 1);
  EXPECT_EQ(drv.receive(h, &m), 1);
}

TEST_F(DriverTest, RefusedBoardsLeaveNothingOpen) {
  ::setenv("TX_COM8", "/nonexistent/tty-for-test", 1);
  // Taken before the first attempt, so a descriptor left behind by any refused open shows up in
  // the comparison below.
  const int before = openFdCount();
  struct Case {
    const char* busname;
    const char* baudrate;
  } cases[] = {
      {"7", "500k"}, {"7", "500K "}, {"7", "250K"}, {"7", ""},    {"abc", "500K"},
      {"", "500K"},  {"8", "500K"},  {"7", nullptr}, {nullptr, "500K"},
  };
  // The bit rate must be exactly "500K": lower case, a trailing blank and other rates are refused.
  // A port name that is no number, a mapped path that does not exist and null pointers end the
  // same way, with a null handle.
  for (const auto& c : cases) {
    Board b{c.busname, c.baudrate};
    EXPECT_EQ(drv.open(&b), nullptr) << (c.busname ? c.busname : "(null)") << " / "
                                     << (c.baudrate ? c.baudrate : "(null)");
  }
  EXPECT_EQ(drv.open(nullptr), nullptr);
  EXPECT_EQ(openFdCount(), before);
  // The line was never opened: a good open afterwards still gets it.
  void* h = openCom7();
  EXPECT_NE(h, nullptr);
  drv.close(h);
}

// Closing null returns 1, the same result as closing an open board. A bit rate change returns 0
// for any of these texts, even those that open would refuse.
TEST_F(DriverTest, CloseOfNullAndBitRateChangeAreHarmless) {
  EXPECT_EQ(drv.close(nullptr), 1);
  void* h = openCom7();
  ASSERT_NE(h, nullptr);
  for (const char* rate : {"500K", "125K", "", "nonsense"}) EXPECT_EQ(drv.changeBaudRate(h, rate), 0);
  drv.close(h);
}

// What arrives on the line (in chunks with a pause between them) and the
// messages the receive calls deliver from it.
TEST_F(DriverTest, ReceiveDeliversWholeFramesFromWhateverTheLineCarries) {
  using sim::CanAdapterSim;
  using sim::CanFrame;
  // Type 0x12 is the frame type whose messages receive delivers; 0x10 and 0x20 serve below as
  // types it has to skip.
  auto frame = [](uint16_t cob, std::vector<uint8_t> d) { return CanAdapterSim::encode(0x12, CanFrame::make(cob, d)); };
  // Joins frames into one chunk, so that they are written together and one read may return several
  // of them.
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const auto a = frame(0x58A, {0x43, 0x00, 0x20, 0x01, 1, 2, 3, 4});
  const auto b = frame(0x70A, {0x05});
  // Damages the checksum byte itself, whereas the next variant damages the data and leaves the
  // checksum as it was.
  auto badSum = a;
  badSum[15] ^= 0x01;
  auto badData = a;
  badData[10] ^= 0x04;  // one bit of data byte 3, checksum as sent
  // With the next frame behind it, the 16th byte is already the first byte of that frame. Throwing
  // away 16 bytes at once would leave only 15 of the good frame, so the search has to resume
  // inside the rejected bytes.
  auto lostByte = a;
  lostByte.erase(lostByte.begin() + 9);  // a byte lost on the line: 15 bytes
  // The checksum does not cover byte 0, so this frame still adds up and is expected to be
  // delivered.
  auto badSync = b;
  badSync[0] = 0x55;
  auto longLen = frame(0x181, {1, 2, 3, 4, 5, 6, 7, 8});
  longLen[6] = 12;
  // Computed again after the length was changed, so the frame passes the checksum and the test
  // reaches the limit of eight bytes.
  longLen[15] = CanAdapterSim::checksum(longLen.data());
  const auto closeEcho = CanAdapterSim::encode(0x20, CanFrame{});
  const auto ownEcho = CanAdapterSim::encode(0x10, CanFrame::make(0x60A, {0x40}));

  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> chunks;
    std::vector<std::string> expected;
  } cases[] = {
      {"two frames in one read", {cat({a, b})}, {"58A r0 l8: 43 00 20 01 01 02 03 04", "70A r0 l1: 05 00 00 00 00 00 00 00"}},
      {"frame split across reads", {{a.begin(), a.begin() + 5}, {a.begin() + 5, a.end()}}, {"58A r0 l8: 43 00 20 01 01 02 03 04"}},
      {"split after the sync bytes", {{a.begin(), a.begin() + 2}, {a.begin() + 2, a.end()}, b}, {"58A r0 l8: 43 00 20 01 01 02 03 04", "70A r0 l1: 05 00 00 00 00 00 00 00"}},
      {"other frame types skipped", {cat({closeEcho, ownEcho, b})}, {"70A r0 l1: 05 00 00 00 00 00 00 00"}},
      {"garbage before a frame", {cat({bytes("01 AA 02 0F 12 FF"), b})}, {"70A r0 l1: 05 00 00 00 00 00 00 00"}},
      {"garbage between frames", {cat({a, bytes("AA AA 0F"), b})}, {"58A r0 l8: 43 00 20 01 01 02 03 04", "70A r0 l1: 05 00 00 00 00 00 00 00"}},
      {"wrong checksum dropped", {cat({badSum, b})}, {"70A r0 l1: 05 00 00 00 00 00 00 00"}},
      {"flipped data bit dropped", {cat({badData, b, a})}, {"70A r0 l1: 05 00 00 00 00 00 00 00", "58A r0 l8: 43 00 20 01 01 02 03 04"}},
      {"frame short of a byte dropped, the next found", {cat({lostByte, b})}, {"70A r0 l1: 05 00 00 00 00 00 00 00"}},
      {"bad frame split across reads dropped", {{badData.begin(), badData.begin() + 9}, {badData.begin() + 9, badData.end()}, b}, {"70A r0 l1: 05 00 00 00 00 00 00 00"}},
      {"wrong sync byte delivered", {badSync}, {"70A r0 l1: 05 00 00 00 00 00 00 00"}},
      {"length above 8 bounded", {longLen}, {"181 r0 l8: 01 02 03 04 05 06 07 08"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* h = openCom7();
    ASSERT_NE(h, nullptr);
    // Empties the adapter's side for up to 20 ms, so that each case starts with nothing left to
    // read.
    pty.read(16, 20ms);  // nothing pending from the previous case
    // Writes on its own thread, so that receive can already be waiting when the later chunks
    // arrive. The pause makes it likely that the driver sees each chunk in a separate read.
    auto writer = std::async(std::launch::async, [&] {
      for (const auto& chunk : c.chunks) {
        pty.write(chunk);
        std::this_thread::sleep_for(30ms);
      }
    });
    for (const auto& want : c.expected) {
      // Each receive runs on a helper thread because it blocks when no frame comes; the wait below
      // can then give up after two seconds.
      auto got = std::async(std::launch::async, [&] {
        Msg m{};
        const uint8_t r = drv.receive(h, &m);
        return r == 0 ? describe(m) : std::string("result ") + std::to_string(r);
      });
      ASSERT_TRUE(readyOrClose(got, 2s, h)) << "no delivery for " << want;
      EXPECT_EQ(got.get(), want);
    }
    // Waits for the last chunk before closing. Otherwise the writer could still be sending when
    // the next case opens the line.
    writer.get();
    drv.close(h);
    pty.read(16, 100ms);  // the close frame
  }
}

TEST_F(DriverTest, BlockedReceiveReturnsOnCloseFromAnotherThread) {
  void* h = openCom7();
  ASSERT_NE(h, nullptr);
  auto blocked = std::async(std::launch::async, [&] {
    Msg m{};
    return drv.receive(h, &m);
  });
  // A time-out is the wanted result here: it shows that receive is really waiting before the close
  // is tried.
  ASSERT_EQ(blocked.wait_for(200ms), std::future_status::timeout) << "receive must block while the line is quiet";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(drv.close(h), 1);
  ASSERT_EQ(blocked.wait_for(1000ms), std::future_status::ready);
  // The woken receive must report 1, so that its caller does not take the untouched message for a
  // delivered one.
  EXPECT_EQ(blocked.get(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
  EXPECT_TRUE(pty.slaveClosed(1000ms));
}

TEST_F(DriverTest, BlockedReceiveReturnsWhenTheAdapterHangsUp) {
  void* h = openCom7();
  ASSERT_NE(h, nullptr);
  auto blocked = std::async(std::launch::async, [&] {
    Msg m{};
    return drv.receive(h, &m);
  });
  ASSERT_EQ(blocked.wait_for(200ms), std::future_status::timeout);
  // Closing the master side is how the test makes the adapter disappear while the handle itself
  // stays open.
  pty.closeMaster();
  ASSERT_EQ(blocked.wait_for(1000ms), std::future_status::ready);
  EXPECT_EQ(blocked.get(), 1);
  // No port any more: sends fail within their time-out, nothing hangs.
  Msg m = msg(0x60A, "40");
  EXPECT_EQ(drv.send(h, &m), 1);
  // The handle still has to be closed after the line is lost, and close reports 1 as usual.
  EXPECT_EQ(drv.close(h), 1);
}

// A long stream of frames cut into random pieces with line noise between
// them: every frame comes out once, whole and in order.
TEST_F(DriverTest, ReceiveResynchronisesOnANoisyChoppedStream) {
  // The fixed seed gives the same noise and the same cuts on each run, so a failure can be
  // repeated.
  std::mt19937 rng(20261216);
  std::vector<uint8_t> stream;
  constexpr int kFrames = 300;
  for (int i = 0; i < kFrames; ++i) {
    const int noise = int(rng() % 12);
    for (int k = 0; k < noise; ++k) {
      uint8_t b;
      // Noise leaves out the sync byte and the three frame types, so it cannot pass for the start
      // of a frame and make the expected count uncertain.
      do b = uint8_t(rng()); while (b == 0xAA || b == 0x10 || b == 0x12 || b == 0x20);
      stream.push_back(b);
    }
    // The frame number is spread over two data bytes, low byte first, because 300 frames do not
    // fit in one: number 299 is sent as 2B 01.
    const auto f = sim::CanAdapterSim::encode(0x12, sim::CanFrame::make(0x58A, {uint8_t(i), uint8_t(i >> 8)}));
    stream.insert(stream.end(), f.begin(), f.end());
  }
  void* h = openCom7();
  ASSERT_NE(h, nullptr);
  auto receiver = std::async(std::launch::async, [&] {
    std::vector<int> seq;
    for (int i = 0; i < kFrames; ++i) {
      Msg m{};
      if (drv.receive(h, &m) != 0) break;
      seq.push_back(m.data[0] | (m.data[1] << 8));
    }
    return seq;
  });
  for (size_t pos = 0; pos < stream.size();) {
    // Pieces of 1 to 40 bytes can cut a 16-byte frame anywhere or hold more than two of them.
    const size_t n = std::min(stream.size() - pos, size_t(1 + rng() % 40));
    pty.write({stream.begin() + long(pos), stream.begin() + long(pos + n)});
    pos += n;
    if (rng() % 4 == 0) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(readyOrClose(receiver, 5s, h));
  const auto seq = receiver.get();
  // The loop below indexes by frame number, so a short list has to end the test first.
  ASSERT_EQ(seq.size(), size_t(kFrames));
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(seq[size_t(i)], i);
  drv.close(h);
}

// The checksum is the line's only protection: a frame with any one bit wrong in
// bytes 1 to 15 never reaches the stack, and the frame right behind it still
// does. The simulator's bad-checksum switch is refused the same way.
TEST_F(DriverTest, FramesWithABitErrorAreDroppedAndTheNextOneTaken) {
  using sim::CanAdapterSim;
  using sim::CanFrame;
  sim::CanAdapterSim adapter(pty);
  const CanFrame sdo = CanFrame::make(0x58A, {0x43, 0x00, 0x20, 0x01, 0x11, 0x22, 0x33, 0x44});
  const auto good = CanAdapterSim::encode(0x12, sdo);
  std::vector<std::vector<uint8_t>> damaged;
  // Starts at byte 1 because a wrong sync byte does not lead to a refusal. Fifteen bytes of eight
  // bits give 120 damaged frames.
  for (size_t byte = 1; byte < 16; ++byte)
    for (int bit = 0; bit < 8; ++bit) {
      auto f = good;
      f[byte] ^= uint8_t(1u << bit);
      damaged.push_back(f);
    }
  // One marker follows each damaged frame and one more the simulator's bad checksum, 121 in total,
  // so the number still fits in the marker's single data byte.
  const size_t markers = damaged.size() + 1;
  void* h = openCom7();
  ASSERT_NE(h, nullptr);
  auto receiver = std::async(std::launch::async, [&] {
    std::vector<std::string> got;
    for (size_t i = 0; i < markers; ++i) {
      Msg m{};
      if (drv.receive(h, &m) != 0) break;
      got.push_back(describe(m));
    }
    return got;
  });
  auto marker = [](size_t i) { return CanFrame::make(0x70A, {uint8_t(i)}); };
  // Each damaged frame is followed by its numbered marker. If one were delivered, it would take a
  // marker's place in the list, and the comparison would name the byte and bit concerned.
  for (size_t i = 0; i < damaged.size(); ++i) {
    adapter.writeRaw(damaged[i]);
    adapter.send(marker(i));
  }
  adapter.sendWithBadChecksum(sdo);
  adapter.send(marker(damaged.size()));
  ASSERT_TRUE(readyOrClose(receiver, 5s, h));
  const auto got = receiver.get();
  ASSERT_EQ(got.size(), markers);
  for (size_t i = 0; i < markers; ++i) {
    char want[64];
    std::snprintf(want, sizeof want, "70A r0 l1: %02X 00 00 00 00 00 00 00", unsigned(i));
    // Turns the position back into the damage: entry 9 is bit 9 % 8 = 1 of byte 1 + 9 / 8 = 2.
    EXPECT_EQ(got[i], want) << (i < damaged.size() ? "after the frame with bit " + std::to_string(i % 8) +
                                                         " of byte " + std::to_string(1 + i / 8) + " flipped"
                                                   : std::string("after the simulator's bad checksum"));
  }
  drv.close(h);
}

// The adapter writing at the line rate of 38400 baud (about 4.2 ms a frame).
TEST_F(DriverTest, ReceiveKeepsUpWithAPacedLineInOrder) {
  sim::CanAdapterSim adapter(pty);
  adapter.setPaced(true);
  void* h = openCom7();
  ASSERT_NE(h, nullptr);
  constexpr int kFrames = 60;
  // Receiving starts before the first frame is sent, so the driver has to keep up while the line
  // is running and not just empty a full buffer afterwards.
  auto receiver = std::async(std::launch::async, [&] {
    std::vector<int> seq;
    for (int i = 0; i < kFrames; ++i) {
      Msg m{};
      if (drv.receive(h, &m) != 0) break;
      seq.push_back(m.data[0]);
    }
    return seq;
  });
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i) adapter.send(sim::CanFrame::make(0x58A, {uint8_t(i), 0, 0, 0}));
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(readyOrClose(receiver, 2s, h));
  const auto seq = receiver.get();
  ASSERT_EQ(seq.size(), size_t(kFrames));
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(seq[size_t(i)], i);
  // A byte takes ten bits on the line with its start and stop bit. 60 frames of 16 bytes are 9600
  // bits, or 250 ms at 38400 baud. The check allows 5 ms less and shows that the sending was
  // really paced.
  EXPECT_GE(took, std::chrono::microseconds(kFrames * 16 * 10 * 1'000'000LL / 38400 - 5000));
  drv.close(h);
}

TEST_F(DriverTest, ConcurrentSendsNeverInterleaveFrames) {
  sim::CanAdapterSim adapter(pty);
  void* h = openCom7();
  ASSERT_NE(h, nullptr);
  constexpr int kThreads = 3;
  constexpr int kPerThread = 300;
  std::vector<std::thread> senders;
  // Each thread counts in its own element, so no lock is needed; the array is read only after the
  // threads have been joined.
  std::array<int, kThreads> failures{};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable changes while the threads
    // are running.
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        Msg m = msg(uint16_t(0x600 + t + 1), "22 00 30 01 00 00 00 00");
        // Bytes 4 and 5 carry the sender's running number, and the identifiers 0x601 to 0x603 tell
        // the senders apart.
        m.data[4] = uint8_t(i);
        m.data[5] = uint8_t(i >> 8);
        if (drv.send(h, &m) != 0) ++failures[t];
      }
    });
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(failures, (std::array<int, kThreads>{}));
  ASSERT_TRUE(adapter.waitForCan(kThreads * kPerThread, 5s));
  // Bytes of two frames mixed together would leave some that belong to no valid frame, so the
  // count must be 0.
  EXPECT_EQ(adapter.garbageBytes(), 0u);
  std::map<uint16_t, int> next;
  for (const auto& line : adapter.received()) {
    ASSERT_EQ(line.type, 0x10);
    ASSERT_TRUE(line.checksumOk);
    const int seq = line.frame.data[4] | (line.frame.data[5] << 8);
    // The map starts each identifier at 0 and moves on by one per frame. Frames of different
    // senders may alternate freely, but within one sender a gap, a repeat or a swap fails.
    EXPECT_EQ(seq, next[line.frame.cob]++) << "frames of one sender stay in order";
  }
  // The order check alone would miss frames lost at the end of one sender's run, so each must have
  // reached 300.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[uint16_t(0x601 + t)], kPerThread);
  drv.close(h);
}

}  // namespace
