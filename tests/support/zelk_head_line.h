#pragma once
// The machine end of a ZELK line: the simulated head unit on a
// pseudo-terminal that the program finds at COM<port>, in real time. Plugged
// in, it answers the identify on the plain line; once it has, and the
// library had a moment to open the line, it wakes the ZELK bus (the library
// joins only on the wake-up). For tests that link the head unit simulator.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "head_unit.h"
#include "port_name.h"

namespace testsupport {

class ZelkHeadLine {
 public:
  // `identifyWithin`: how long the waker waits for the identify before it
  // gives up (the wake-up is then never sent).
  explicit ZelkHeadLine(zelksim::HeadUnitFixture fixture, int port = 5,
                        std::chrono::seconds identifyWithin = std::chrono::seconds(30))
      : unit(std::move(fixture)), name_(port), identifyWithin_(identifyWithin) {}
  ~ZelkHeadLine() { unplug(); }
  ZelkHeadLine(const ZelkHeadLine&) = delete;
  ZelkHeadLine& operator=(const ZelkHeadLine&) = delete;

  // The port names this line (in place of any before it) and the head unit
  // runs; the waker waits for the identify.
  void plugIn() {
    name_.name(unit.devicePath());
    unit.start();
    waker_ = std::thread([this] {
      using namespace std::chrono_literals;
      const auto end = std::chrono::steady_clock::now() + identifyWithin_;
      while (!stop_ && unit.identifyAnswers == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
      if (stop_ || unit.identifyAnswers == 0) return;
      std::this_thread::sleep_for(300ms);
      unit.wakeUp();
    });
  }
  // No wake-up from now on; the head unit keeps running.
  void stopWaking() {
    stop_ = true;
    if (waker_.joinable()) waker_.join();
  }
  // The head unit stops; the port forgets the line unless a line plugged in
  // after it has named the port anew.
  void unplug() {
    stopWaking();
    unit.stop();
    name_.forget();
  }

  zelksim::HeadUnitOnPty unit;

 private:
  PortName name_;
  std::chrono::seconds identifyWithin_;
  std::atomic<bool> stop_{false};
  std::thread waker_;
};

}  // namespace testsupport
