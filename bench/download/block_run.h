#pragma once
// A block run as the simulated controller saw it: from the job-212 block
// numbered `firstNumber` to the end block that closes its run.
#include <cstdint>

#include "classic_controller.h"

struct BlockRun {
  int64_t first = -1, last = -1;  // arrival of the first block and of the end block
  int blocks = 0;                 // telegrams of the run, the end block included

  bool complete() const { return first >= 0 && last >= 0; }
  // Milliseconds from one block to the next over the run.
  double msPerBlock() const { return blocks > 1 ? double(last - first) / (blocks - 1) : 0.0; }
};

inline BlockRun blockRun(const sim::ClassicController& sim, int firstNumber) {
  BlockRun run;
  for (const auto& r : sim.requests()) {
    if (r.command() != 212 || r.plain.size() < 5) continue;
    const bool end = r.plain[3] == 0xAA && r.plain[4] == 0xAA;
    if (!end && run.first < 0 && (r.plain[3] | (r.plain[4] << 8)) == firstNumber) run.first = r.time;
    if (run.first < 0) continue;
    ++run.blocks;
    if (end) {
      run.last = r.time;
      break;
    }
  }
  return run;
}
