#pragma once
// Lockstep tests step the engine on a virtual clock while the simulated
// controller answers on a real pseudo-terminal: after each telegram the test
// has the controller answer it and then waits, bounded in real time, until the
// engine's side of the line can read the whole answer, so the next virtual
// step sees it as a real line would after its transfer time.
#include <chrono>
#include <thread>

#include "classic_controller.h"

namespace sim {

// Real-time wait (at most 2 s) until `line` can read n bytes or fails.
template <class Line>
void waitReadable(Line& line, size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    const int have = line.inBufferCount();
    if (have < 0 || size_t(have) >= n) return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Answers the telegram just sent (or stays silent as its fault says) and waits
// until the answer has arrived.
template <class Line>
void answerAndAwait(ClassicController& controller, Line& line) {
  size_t n = 0;
  controller.serviceOne(std::chrono::seconds(2), &n);
  if (n) waitReadable(line, n);
}

}  // namespace sim
