// The head unit's firmware end to end: the library loaded by path and driven
// by telegrams as the main program's download drives it, against the
// simulated head unit on a pseudo-terminal.
#include <chrono>
#include <thread>

#include "head_unit.h"
#include "telegram_driver.h"
#include "zelk_fixture.h"

using namespace std::chrono_literals;
using zelksim::HeadUnitFixture;

namespace {

HeadUnitFixture twoModuleMachine150() { return HeadUnitFixture::machine(150); }

// Block n of the head unit's image: 64 bytes that differ from block to block.
std::vector<uint8_t> image(int n) {
  std::vector<uint8_t> d(64);
  for (int k = 0; k < 64; ++k) d[size_t(k)] = uint8_t(n * 7 + k * 13 + (n >> 8));
  return d;
}

std::vector<uint8_t> block210(uint16_t number, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> t(70, 0);
  t[0] = 0xAA;
  t[1] = 68;
  t[2] = 210;
  t[3] = uint8_t(number);
  t[4] = uint8_t(number >> 8);
  std::copy(data.begin(), data.end(), t.begin() + 5);
  return t;
}

class FirmwarePtyTest : public ZelkLibTest {
 protected:
  void startBus(const std::string& config) {
    writeConfig(config);
    ASSERT_TRUE(driver.loaded());
    unit.start();
    ASSERT_EQ(driver.init(3, unit.devicePath()), 0);
    std::this_thread::sleep_for(200ms);
    unit.wakeUp();
  }
  void TearDown() override {
    driver.deinit();
    unit.stop();
    ZelkLibTest::TearDown();
  }
  // Repeats a telegram while it answers busy (2), 20 ms apart, bounded.
  TelegramDriver::Answer untilNotBusy(const std::vector<uint8_t>& t, int maxTries = 500) {
    TelegramDriver::Answer a = driver.exchange(t);
    for (int i = 0; i < maxTries && a.state() == 2; ++i) {
      std::this_thread::sleep_for(20ms);
      a = driver.exchange(t);
    }
    return a;
  }
  // Status polls until pred holds on the answer, bounded.
  bool pollUntil(const std::function<bool(const TelegramDriver::Answer&)>& pred, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (pred(driver.exchange({0xAA, 0x01, 0x01}))) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // 230 until the machine is detected (answer 1).
  bool identified() {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      if (driver.exchange({0xAA, 0x01, 0xE6}).state() == 1) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // 233, then the polls until the head unit's update program runs and its
  // update start was confirmed.
  void enterUpdateMode() {
    ASSERT_TRUE(identified());
    ASSERT_EQ(untilNotBusy({0xAA, 0x01, 0xE9}).state(), 1);
    ASSERT_TRUE(pollUntil([](const TelegramDriver::Answer& a) { return a.bytes.size() > 4 && (a.bytes[4] & 0x04); },
                          15s));
    bool started = false;
    for (int i = 0; i < 200 && !started; ++i) {
      std::this_thread::sleep_for(20ms);
      unit.with([&](zelksim::HeadUnit& u, zelk::stack::Stack&) { started = !u.updateStarts.empty(); });
    }
    ASSERT_TRUE(started);
    std::this_thread::sleep_for(300ms);  // its confirmation
  }

  zelksim::HeadUnitOnPty unit{twoModuleMachine150()};
  TelegramDriver driver{ZELK_LIB_PATH};
};

}  // namespace

TEST_F(FirmwarePtyTest, HeadUnitFirmwareThroughTheCacheAndTheSessionReopened) {
  startBus("dbg_level=1;\n");
  enterUpdateMode();
  constexpr int kBlocks = 512;
  for (int n = 0; n < kBlocks; ++n) {
    const auto sent = driver.exchange(block210(uint16_t(320 + n), image(n)));
    ASSERT_EQ(sent.state(), 1) << n;
    ASSERT_EQ(untilNotBusy({0xAA, 0x01, 0xD3}).state(), 1) << n;
  }
  ASSERT_EQ(driver.exchange(block210(0xAAAA, std::vector<uint8_t>(64, 0))).state(), 1);
  ASSERT_EQ(untilNotBusy({0xAA, 0x01, 0xD3}, 1000).state(), 1);
  // The finish returned the head unit to normal operation; 230 opens the
  // session again and identifies the machine.
  ASSERT_TRUE(identified());
  unit.with([&](zelksim::HeadUnit& u, zelk::stack::Stack&) {
    EXPECT_EQ(u.updateStarts, (std::vector<uint8_t>{1}));
    EXPECT_EQ(u.finishes, (std::vector<uint8_t>{1}));
    EXPECT_EQ(u.headMode(), 1);
    EXPECT_EQ(u.sessionsOpened.size(), 2u);
    ASSERT_EQ(u.firmware.size(), size_t(kBlocks));
    for (int n = 0; n < kBlocks; ++n) EXPECT_EQ(u.firmware[uint16_t(n)], image(n)) << n;
  });
}

TEST_F(FirmwarePtyTest, CacheOffARefusedPackageFailsTheNextConfirmation) {
  startBus("dbg_level=1;\nfw_upd_cache=0;\n");
  enterUpdateMode();
  ASSERT_EQ(driver.exchange(block210(320, image(0))).state(), 1);
  ASSERT_EQ(untilNotBusy({0xAA, 0x01, 0xD3}).state(), 1);
  unit.with([](zelksim::HeadUnit& u, zelk::stack::Stack&) {
    u.setSwitch(255, {zelksim::Misbehaviour::Result, 255});
  });
  ASSERT_EQ(driver.exchange(block210(321, image(1))).state(), 1);
  const auto refused = untilNotBusy({0xAA, 0x01, 0xD3});
  EXPECT_EQ(refused.state(), 3);
  EXPECT_EQ(refused.written, 4);
  unit.with([](zelksim::HeadUnit& u, zelk::stack::Stack&) { u.clearSwitches(); });
  EXPECT_EQ(driver.exchange({0xAA, 0x01, 0xD3}).state(), 1);
}
