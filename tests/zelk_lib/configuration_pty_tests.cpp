// The module configuration end to end: the library loaded by path, driven by
// telegrams as the main program drives it, against the simulated head unit on
// a pseudo-terminal.
#include <chrono>
#include <thread>

#include "head_unit.h"
#include "telegram_driver.h"
#include "zelk_fixture.h"

using namespace std::chrono_literals;
using zelksim::HeadUnitFixture;

namespace {

HeadUnitFixture machine150() {
  HeadUnitFixture f;
  f.swVersion = {1, 2, 3};
  f.materialNumber = "1.234-567.0";
  f.modules = {HeadUnitFixture::module("7.330-643.0", 0, 4, 4), HeadUnitFixture::module("7.329-578.0", 2, 1, 2),
               HeadUnitFixture::module("7.330-611.0", 0, 5, 3)};
  f.parameters = {{0x10001, 5}, {0x10002, 1}, {0x10003, 0}, {0x10004, 150}};
  return f;
}

class ConfigurationPtyTest : public ZelkLibTest {
 protected:
  // The library started on the head unit's line and the bus up.
  void startBus() {
    writeConfig("dbg_level=3;\n");
    ASSERT_TRUE(driver.loaded());
    unit.start();
    ASSERT_EQ(driver.init(3, unit.devicePath()), 0);
    std::this_thread::sleep_for(200ms);
    unit.wakeUp();
    bool joined = false;
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (!joined && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(20ms);
      unit.with([&](zelksim::HeadUnit&, zelk::stack::Stack& s) {
        joined = s.link().state == zelk::stack::ZELK_STATE_NORMAL && s.stations().mode(1) == zelk::stack::ZELK_STATE_NORMAL;
      });
    }
    ASSERT_TRUE(joined);
  }
  void TearDown() override {
    driver.deinit();
    unit.stop();
    ZelkLibTest::TearDown();
  }

  zelksim::HeadUnitOnPty unit{machine150()};
  TelegramDriver driver{ZELK_LIB_PATH};
};

}  // namespace

TEST_F(ConfigurationPtyTest, Command15Then16GivesTheMachinesModules) {
  startBus();
  // The library's station may still be joining when the head unit already
  // counts it in: a refused start answers 2, and the main program asks again.
  auto request = driver.exchange({0xAA, 0x01, 0x0F});
  for (int i = 0; i < 100 && request.state() == 2; ++i) {
    std::this_thread::sleep_for(50ms);
    request = driver.exchange({0xAA, 0x01, 0x0F});
  }
  EXPECT_EQ(request.written, 0);
  EXPECT_EQ(request.bytes, (std::vector<uint8_t>{0xAA, 0x02, 0x0F, 0x01, 0x43}));
  int fetches = 0;
  TelegramDriver::Answer last;
  // 200 fetches 20 ms apart bound the wait at about 4 s.
  for (int i = 0; i < 200 && (i == 0 || last.state() == 2); ++i) {
    if (i) std::this_thread::sleep_for(20ms);
    last = driver.exchange({0xAA, 0x01, 0x10});
    ++fetches;
  }
  std::vector<uint8_t> expected{0xAA, 0x1B, 0x10, 0x01, 0x03, 0x01, 0x44, 0x43, 0x12, 0x05, 0x53};
  expected.resize(25, 0);
  expected.insert(expected.end(), {0x96, 0x15, 0x00, 0x00, 0x87});
  EXPECT_TRUE(last.checksumOk);
  EXPECT_EQ(last.bytes, expected);
  EXPECT_GT(fetches, 1);
  EXPECT_EQ(driver.swRevision(), (std::array<uint8_t, 3>{1, 2, 3}));

  // The first identification was refused for want of a session (answered
  // 135 by the head unit's session layer, so not served): then the access
  // message, 21, 28 and the identification values.
  unit.with([](zelksim::HeadUnit& u, zelk::stack::Stack&) {
    ASSERT_EQ(u.sessionsOpened.size(), 1u);
    EXPECT_EQ(u.sessionsOpened[0].second, 1);
    std::vector<uint8_t> order;
    for (const auto& r : u.requests) order.push_back(r.serviceId);
    EXPECT_EQ(order, (std::vector<uint8_t>{21, 28, 12}));
    ASSERT_EQ(u.requests.back().data.size(), 8u);
    EXPECT_EQ(u.requests.back().data, (std::vector<uint8_t>{0x01, 0x00, 0x01, 0x00, 4, 0, 0, 0}));
  });
  driver.deinit();
  EXPECT_TRUE(logHas("ZELK_ClnReqStartDiagnostic is running"));
  if (HasFailure()) {
    for (const auto& line : logLines())
      if (line.find("ZELK_") != std::string::npos || line.find("rror") != std::string::npos) ADD_FAILURE() << line;
  }
}
