// States, roles and sequencers on the lockstep bus: bring-up, delivery rules,
// keep-alive and the silence limits.
#include <gtest/gtest.h>

#include <cstdio>

#include "lockstep.h"

using namespace zelk::stack;
using namespace zelksim;

namespace {
void dumpTraffic(const LockstepBus& bus) {
  std::vector<std::pair<char, SentFrame>> all;
  for (const auto& f : bus.a.sent) all.push_back({'A', f});
  for (const auto& f : bus.b.sent) all.push_back({'B', f});
  std::stable_sort(all.begin(), all.end(), [](auto& x, auto& y) { return x.second.time < y.second.time; });
  for (const auto& [who, f] : all) {
    std::printf("%6u %c ->%2u type %02X:", f.time, who, f.destination(), f.type());
    for (uint8_t x : f.payload()) std::printf(" %02X", x);
    std::printf("\n");
  }
}
}  // namespace

TEST(ZelkBringUp, PeerWakeUpBringsBothStationsToNormalState) {
  LockstepBus bus;
  const bool up = bus.bringUp();
  if (!up || getenv("ZELK_TRACE")) dumpTraffic(bus);
  ASSERT_TRUE(up);
}

TEST(ZelkBringUp, KeepAliveHoldsTheLinkForAMinute) {
  LockstepBus bus;
  ASSERT_TRUE(bus.bringUp());
  const uint32_t since = bus.now();
  bus.a.clearRecords();
  bus.b.clearRecords();
  for (int i = 0; i < 6000; ++i) {
    bus.step();
    if (bus.a.stack.link().state != ZELK_STATE_NORMAL || bus.b.stack.link().state != ZELK_STATE_NORMAL) break;
  }
  if (getenv("ZELK_TRACE")) dumpTraffic(bus);
  EXPECT_EQ(bus.a.stack.link().state, ZELK_STATE_NORMAL);
  EXPECT_EQ(bus.b.stack.link().state, ZELK_STATE_NORMAL);
  EXPECT_EQ(bus.a.count(ZELK_RESTART_EVT), 0);
  EXPECT_EQ(bus.b.count(ZELK_RESTART_EVT), 0);
  EXPECT_GE(bus.now() - since, 60000u);
}
