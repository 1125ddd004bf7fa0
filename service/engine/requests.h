#pragma once
// What windows and models ask of the engine: a read, a write, a status query,
// a chain of jobs, each ending in a result - done, or a named error - and the
// start and end of a job for step machines that watch the cycle themselves.
// Everything runs over the request fields and the shared bounded wait of
// job_wait.h, so the cycle sees the same fields in the same order as before.
//
//   const engine::ReadResult got = engine::readBlock(e, engine::Job::Read8, 1, 16, 66);
//   if (got.ok()) use(got.data);
#include <cstdint>
#include <initializer_list>
#include <span>

#include "engine/job.h"
#include "engine/job_wait.h"

namespace engine {

class CommEngine;
struct RequestInterface;

// Why a job did not end done.
enum class JobError : uint8_t {
  None,
  Offline,         // offline test mode: nothing was sent
  NoAnswer,        // the watchdog ran out (CommError 101)
  Checksum,        // the answer's checksum was wrong (102)
  StartByte,       // the answer did not start with the start byte (103)
  WrongAnswer,     // wrong command echo or answer state (105)
  BusyLimit,       // too many busy answers (106)
  Refused,         // the machine refused the job (108)
  BadRequest,      // the job or its lengths cannot be sent (107)
  PortFailure,     // the port failed or hung up (110)
  LostConnection,  // the connection is lost for another reason
  JobChanged,      // the job left its chain under the wait (107)
  TimedOut,        // the guard time passed: the cycle stopped running
  Aborted,         // the caller's own end of the wait held
};

struct JobResult {
  JobWaitResult wait = JobWaitResult::Offline;
  JobError error = JobError::Offline;
  bool ok() const { return wait == JobWaitResult::Done; }
};

// A read: the bytes the fetch delivered (ReadData, ReadLength long) when done.
struct ReadResult : JobResult {
  std::span<const uint8_t> data;
};

// The named error of a wait's end, from the wait's result and CommError.
JobError jobError(JobWaitResult wait, const RequestInterface& r);

// The shared calling order (runJob) over a chain of named jobs.
JobResult runChain(CommEngine& engine, bool& flag, std::initializer_list<Job> chain,
                   const JobWaitOptions& options = {});

// Reads `length` bytes of `module` from `address` with the request job
// `request` (Read16, Read8, HybridRead8 or CompactRead16) and its fetch.
ReadResult readBlock(CommEngine& engine, Job request, uint8_t module, int32_t address, int16_t length,
                     const JobWaitOptions& options = {});
// The same with a chain the caller names (a caller that lets the cycle pass
// through more than one request form).
ReadResult readBlock(CommEngine& engine, std::initializer_list<Job> chain, uint8_t module, int32_t address,
                     int16_t length, const JobWaitOptions& options = {});

// Writes `data` to `module` at `address` with the request job `request`
// (Write16, Write8, HybridWrite8 or CompactWrite16) and its confirm.
JobResult writeBlock(CommEngine& engine, Job request, uint8_t module, int32_t address, std::span<const uint8_t> data,
                     const JobWaitOptions& options = {});
JobResult writeBlock(CommEngine& engine, std::initializer_list<Job> chain, uint8_t module, int32_t address,
                     std::span<const uint8_t> data, const JobWaitOptions& options = {});

// The controller status query of `node` and its fetch; the answer sits in
// ControllerStatusByte and ControllerModeByte.
JobResult statusQuery(CommEngine& engine, uint8_t node, uint8_t param1, uint8_t param2,
                      const JobWaitOptions& options = {});

// Step machines that watch the cycle themselves: the job goes out at the
// cycle's next chance; clearJob withdraws whatever job is pending.
void startJob(RequestInterface& r, Job job);
void clearJob(RequestInterface& r);
bool jobPending(const RequestInterface& r, Job job);
bool jobPending(const RequestInterface& r, std::initializer_list<Job> jobs);
// No job at all is pending, not even the status poll: the cycle takes the
// next job a caller sets.
bool idle(const RequestInterface& r);
// A job other than the cyclic status poll is pending.
bool jobInFlight(const RequestInterface& r);
// The job the last telegram went out for.
bool jobSent(const RequestInterface& r, std::initializer_list<Job> jobs);

// The tester command `command` (TestCommand job and its confirm).
void startTestCommand(RequestInterface& r, int16_t command);

}  // namespace engine
