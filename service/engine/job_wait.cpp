/*
 * Blocks a caller until a job placed in the engine's request fields has ended, while events and
 * the cycle keep running. runJob writes the first code of the chain and passes control to
 * waitForJob, which tests its end conditions and then pumps, once per round. Flag, request and
 * state are held by reference, so changes made during the pump are seen in the next round.
 */
#include "engine/job_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <thread>

#include "engine/comm_engine.h"

namespace engine {

namespace {

void defaultPump(CommEngine& engine) {
  if (QCoreApplication::instance()) {
    // Sleep in the event loop until something happens, at most a short slice,
    // so the guard is looked at even when no timer runs.
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  } else {
    // No event loop (tools, tests without an application): run the cycle here.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    engine.tick();
  }
}

}  // namespace

JobWaitResult waitForJob(CommEngine& engine, const bool& flag, const std::vector<int>& chain,
                         const JobWaitOptions& options) {
  RequestInterface& r = engine.req();
  const MachineState& s = engine.state();
  const uint32_t start = engine.now();
  for (;;) {
    if (flag) return JobWaitResult::Done;
    if (r.CommFailed == 1) return JobWaitResult::Failed;
    if (s.OfflineTestMode) return JobWaitResult::Offline;
    if (options.endWhen && options.endWhen()) return JobWaitResult::Ended;
    // With chain {7, 8} the job may move from 7 to 8, but a JobCode of 9 ends the wait. While
    // CommFailed then stays 1, the next runJob returns Failed without setting a job.
    if (std::find(chain.begin(), chain.end(), int(r.JobCode)) == chain.end()) {
      r.CommError = kErrUnknownJob;
      r.CommFailed = 1;
      return JobWaitResult::JobChanged;
    }
    // A guard of 0 still gets one round of the tests above, then times out without pumping.
    if (engine.now() - start >= uint32_t(options.guard.count())) return JobWaitResult::TimedOut;
    if (options.pump)
      options.pump();
    else
      defaultPump(engine);
  }
}

JobWaitResult runJob(CommEngine& engine, bool& flag, std::initializer_list<int> chain, const JobWaitOptions& options) {
  return runJob(engine, flag, std::vector<int>(chain), options);
}

JobWaitResult runJob(CommEngine& engine, bool& flag, const std::vector<int>& chain, const JobWaitOptions& options) {
  RequestInterface& r = engine.req();
  const MachineState& s = engine.state();
  // Must come before the wait: a true left from an earlier job would end it at once as Done.
  flag = false;
  r.StatusPollOff = true;
  JobWaitResult result = JobWaitResult::Offline;
  if (r.CommFailed == 0 && !s.OfflineTestMode && chain.size() > 0) {
    r.JobCode = uint8_t(*chain.begin());
    result = waitForJob(engine, flag, chain, options);
  } else if (r.CommFailed == 1) {
    result = JobWaitResult::Failed;
  }
  r.StatusPollOff = false;
  return result;
}

}  // namespace engine
