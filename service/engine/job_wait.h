#pragma once
// The wait of a caller for its job: one shared, guarded helper that every
// window uses instead of a loop of its own. Windows reach it through the
// requests of requests.h (readBlock, writeBlock, runChain ...).
//
// runJob clears the flag, keeps the status poll out, sets the first job
// (unless the connection is lost or the offline test mode is on), waits while
// window events and the cycle run, and lets the status poll in again.
#include <chrono>
#include <functional>
#include <initializer_list>
#include <vector>

namespace engine {

class CommEngine;

enum class JobWaitResult {
  Done,        // the result flag was set
  Failed,      // CommFailed: the connection is lost or the job was given up
  Offline,     // offline test mode: no telegram was sent
  JobChanged,  // JobCode left the chain under the wait (CommError 107 set)
  TimedOut,    // the guard time passed without any of the above
  Ended,       // the caller's own end condition held (JobWaitOptions::endWhen)
};

struct JobWaitOptions {
  // Longest wait on the engine's clock. The cycle's own watchdog ends a wait
  // on a silent machine long before; the guard only catches a cycle that has
  // stopped running.
  std::chrono::milliseconds guard{120000};
  // One pass of event processing (the cycle runs inside it). Empty: Qt's event
  // loop, sleeping until the next event.
  std::function<void()> pump;
  // The caller's own end of the wait (its window is closing, ...); looked at
  // after the result flag, the lost connection and the offline test mode.
  std::function<bool()> endWhen;
};

// Calling order of a job: the caller has filled the request fields. `flag`
// is the result flag the job sets (ReadDone, WriteDone, BlockDone ...); it is
// cleared here. `chain` holds the codes the job passes through (e.g. {7, 8}).
JobWaitResult runJob(CommEngine& engine, bool& flag, std::initializer_list<int> chain,
                     const JobWaitOptions& options = {});
JobWaitResult runJob(CommEngine& engine, bool& flag, const std::vector<int>& chain, const JobWaitOptions& options = {});

// Only the wait (step 5), for callers that set the job themselves.
JobWaitResult waitForJob(CommEngine& engine, const bool& flag, const std::vector<int>& chain,
                         const JobWaitOptions& options = {});

}  // namespace engine
