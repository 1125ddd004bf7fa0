#include <gtest/gtest.h>

#include <QTimer>

#include <chrono>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/timer.h"
#include "base/wait.h"

using namespace std::chrono_literals;

namespace {

struct Tick {
  std::string name;
  long long at;
  bool operator==(const Tick&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Tick& t) { return os << t.name << "@" << t.at; }

}  // namespace

TEST(ManualClock, FiresTimersInTimeOrderAndOnlyWhileEnabled) {
  svc::ManualClock clock;
  std::vector<Tick> log;
  svc::Timer pacing(500, true, clock);
  svc::Timer watchdog(2000, true, clock);
  svc::Timer stopped(100, false, clock);
  pacing.setHandler([&] { log.push_back({"pacing", clock.now().count()}); });
  watchdog.setHandler([&] { log.push_back({"watchdog", clock.now().count()}); });
  stopped.setHandler([&] { log.push_back({"stopped", clock.now().count()}); });

  clock.advance(2000ms);

  const std::vector<Tick> expected{{"pacing", 500}, {"pacing", 1000}, {"pacing", 1500}, {"pacing", 2000}, {"watchdog", 2000}};
  EXPECT_EQ(log, expected);
  EXPECT_EQ(clock.now(), 2000ms);
}

TEST(ManualClock, RestartRulesOfEnableAndInterval) {
  svc::ManualClock clock;
  std::vector<long long> ticks;
  svc::Timer t(1000, true, clock);
  t.setHandler([&] { ticks.push_back(clock.now().count()); });

  clock.advance(600ms);
  t.setEnabled(true);  // already running: the count goes on
  clock.advance(400ms);
  ASSERT_EQ(ticks, (std::vector<long long>{1000}));

  clock.advance(700ms);  // 1700
  t.setInterval(1000);   // a new interval restarts the count
  clock.advance(900ms);  // 2600: would have ticked at 2000 without the restart
  EXPECT_EQ(ticks, (std::vector<long long>{1000}));
  clock.advance(100ms);  // 2700
  EXPECT_EQ(ticks, (std::vector<long long>{1000, 2700}));

  t.setEnabled(false);
  clock.advance(5000ms);
  t.setEnabled(true);  // enabling counts from now
  clock.advance(999ms);
  EXPECT_EQ(ticks.size(), 2u);
  clock.advance(1ms);
  EXPECT_EQ(ticks.back(), 8700);
}

TEST(ManualClock, HandlerMayStopItselfOrStartAnother) {
  // The watchdog pattern: one timer disables itself on its first tick and
  // enables another one.
  svc::ManualClock clock;
  svc::Timer once(2000, true, clock);
  svc::Timer follow(10, false, clock);
  int onceTicks = 0, followTicks = 0;
  once.setHandler([&] {
    ++onceTicks;
    once.setEnabled(false);
    follow.setEnabled(true);
  });
  follow.setHandler([&] { ++followTicks; });
  clock.advance(2100ms);
  EXPECT_EQ(onceTicks, 1);
  EXPECT_EQ(followTicks, 10);  // 2010 .. 2100
}

TEST(ManualClock, HeldTicksAndTicksAtOnce) {
  // The cycle's timer: 1 ms, its next tick held back while there is nothing
  // to do and brought to now when an event gives it work.
  svc::ManualClock clock;
  std::vector<long long> ticks;
  svc::Timer t(1, true, clock);
  t.setHandler([&] { ticks.push_back(clock.now().count()); });
  t.holdNextTick(100);
  clock.advance(50ms);
  EXPECT_TRUE(ticks.empty());
  t.tickAtOnce();  // an event at 50: the tick comes in this turn, not a millisecond later
  EXPECT_EQ(t.interval(), 1);
  clock.advance(0ms);
  ASSERT_EQ(ticks, (std::vector<long long>{50}));
  clock.advance(2ms);  // then at the interval again
  EXPECT_EQ(ticks, (std::vector<long long>{50, 51, 52}));
  t.holdNextTick(100);
  t.tickAtOnce();  // ends the hold
  clock.advance(0ms);
  EXPECT_EQ(ticks.back(), 52);
  EXPECT_EQ(ticks.size(), 4u);
  t.setEnabled(false);
  t.tickAtOnce();  // a stopped timer stays stopped
  clock.advance(10ms);
  EXPECT_EQ(ticks.size(), 4u);
}

TEST(WaitUntil, VirtualTimeoutsCostNoRealTime) {
  svc::ManualClock clock;
  svc::Timer answer(10'000, true, clock);  // an answer that comes after 10 s of program time
  bool answered = false;
  answer.setHandler([&] { answered = true; });

  const auto realStart = std::chrono::steady_clock::now();
  svc::WaitOptions o;
  o.clock = &clock;
  o.timeout = 30s;
  EXPECT_EQ(svc::waitUntil([&] { return answered; }, o), svc::WaitResult::Done);
  EXPECT_GE(clock.now(), 10s);
  EXPECT_LT(clock.now(), 11s);

  // Nothing answers: the 30 s time-out expires in virtual time.
  const auto before = clock.now();
  EXPECT_EQ(svc::waitUntil([] { return false; }, o), svc::WaitResult::TimedOut);
  EXPECT_GE(clock.now() - before, 30s);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, 20s);  // generous: no real waiting
}

TEST(WaitUntil, RealClockProcessesEventsAndEndsOnTimeout) {
  bool fired = false;
  QTimer::singleShot(30, [&] { fired = true; });
  EXPECT_TRUE(svc::waitFor([&] { return fired; }, 5s));  // only a queued timer can set it

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(svc::waitFor([] { return false; }, 100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST(WaitUntil, SleepsBetweenPassesInsteadOfSpinning) {
  // With nothing happening, a 200 ms wait with 5 ms slices checks its
  // condition a few dozen times, not hundreds of thousands.
  int passes = 0;
  svc::WaitOptions o;
  o.timeout = 200ms;
  svc::waitUntil(
      [&] {
        ++passes;
        return false;
      },
      o);
  EXPECT_LT(passes, 500);
}
