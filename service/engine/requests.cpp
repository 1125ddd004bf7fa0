/*
 * Runs jobs on the engine for callers that wait for a result, and offers small setters and tests
 * to those that don't. The blocking helpers first put their values into the shared
 * RequestInterface, then hand the job chain and the matching done flag to runChain, which waits in
 * runJob and turns the outcome into a JobError. They share that one set of request fields, so a
 * later request overwrites the values of an earlier one.
 */
#include "engine/requests.h"

#include <algorithm>
#include <vector>

#include "engine/comm_engine.h"

namespace engine {

namespace {

std::vector<int> codes(std::initializer_list<Job> chain) {
  std::vector<int> out;
  out.reserve(chain.size());
  for (Job j : chain) out.push_back(code(j));
  return out;
}

}  // namespace

// The wait's own result decides first, and CommError is looked at just for Failed. So TimedOut
// stays TimedOut whatever CommError holds, Failed with kErrChecksum becomes Checksum, and Failed
// with an unlisted code becomes LostConnection.
JobError jobError(JobWaitResult wait, const RequestInterface& r) {
  switch (wait) {
    case JobWaitResult::Done: return JobError::None;
    case JobWaitResult::Offline: return JobError::Offline;
    case JobWaitResult::JobChanged: return JobError::JobChanged;
    case JobWaitResult::TimedOut: return JobError::TimedOut;
    case JobWaitResult::Ended: return JobError::Aborted;
    case JobWaitResult::Failed: break;
  }
  switch (r.CommError) {
    case kErrTimeout: return JobError::NoAnswer;
    case kErrChecksum: return JobError::Checksum;
    case kErrStartByte: return JobError::StartByte;
    case kErrWrongAnswer: return JobError::WrongAnswer;
    case kErrBusyLimit: return JobError::BusyLimit;
    case kErrUnknownJob: return JobError::BadRequest;
    case kErrRefused: return JobError::Refused;
    case kErrPort: return JobError::PortFailure;
    default: return JobError::LostConnection;
  }
}

JobResult runChain(CommEngine& engine, bool& flag, std::initializer_list<Job> chain, const JobWaitOptions& options) {
  JobResult out;
  out.wait = runJob(engine, flag, codes(chain), options);
  out.error = jobError(out.wait, engine.req());
  return out;
}

ReadResult readBlock(CommEngine& engine, std::initializer_list<Job> chain, uint8_t module, int32_t address,
                     int16_t length, const JobWaitOptions& options) {
  RequestInterface& r = engine.req();
  r.ReadModule = module;
  r.ReadAddress = address;
  r.ReadLength = length;
  ReadResult out;
  // Assigning through the base fills wait and error alone and leaves data empty, which is what a
  // failed read returns.
  static_cast<JobResult&>(out) = runChain(engine, r.ReadDone, chain, options);
  // The span is a view into ReadData, not a copy: use it before another read refills the buffer. A
  // negative length gives an empty span, one beyond the buffer is cut to its size.
  if (out.ok())
    out.data = std::span<const uint8_t>(r.ReadData.data(), size_t(std::clamp<int>(length, 0, int(r.ReadData.size()))));
  return out;
}

ReadResult readBlock(CommEngine& engine, Job request, uint8_t module, int32_t address, int16_t length,
                     const JobWaitOptions& options) {
  return readBlock(engine, {request, followUp(request)}, module, address, length, options);
}

JobResult writeBlock(CommEngine& engine, std::initializer_list<Job> chain, uint8_t module, int32_t address,
                     std::span<const uint8_t> data, const JobWaitOptions& options) {
  RequestInterface& r = engine.req();
  r.WriteModule = module;
  r.WriteAddress = address;
  // WriteLength is taken from the number of bytes copied, so the two agree even when data is
  // longer than WriteData.
  const size_t n = std::min(data.size(), r.WriteData.size());
  r.WriteLength = int16_t(n);
  std::copy_n(data.begin(), n, r.WriteData.begin());
  return runChain(engine, r.WriteDone, chain, options);
}

JobResult writeBlock(CommEngine& engine, Job request, uint8_t module, int32_t address, std::span<const uint8_t> data,
                     const JobWaitOptions& options) {
  return writeBlock(engine, {request, followUp(request)}, module, address, data, options);
}

JobResult statusQuery(CommEngine& engine, uint8_t node, uint8_t param1, uint8_t param2, const JobWaitOptions& options) {
  RequestInterface& r = engine.req();
  // The node travels in ReadModule and completion shows in ReadDone, so this query shares both
  // with the block reads.
  r.ReadModule = node;
  r.StatusQueryParam1 = param1;
  r.StatusQueryParam2 = param2;
  return runChain(engine, r.ReadDone, {Job::StatusQuery, Job::StatusQueryFetch}, options);
}

void startJob(RequestInterface& r, Job job) { r.JobCode = code(job); }

void clearJob(RequestInterface& r) { r.JobCode = code(Job::None); }

bool jobPending(const RequestInterface& r, Job job) { return r.JobCode == code(job); }

bool jobPending(const RequestInterface& r, std::initializer_list<Job> jobs) {
  return std::any_of(jobs.begin(), jobs.end(), [&](Job j) { return r.JobCode == code(j); });
}

bool idle(const RequestInterface& r) { return jobPending(r, Job::None); }

// A pending StatusPoll gives false here, and idle() is false for it too.
bool jobInFlight(const RequestInterface& r) {
  return r.JobCode != code(Job::None) && r.JobCode != code(Job::StatusPoll);
}

bool jobSent(const RequestInterface& r, std::initializer_list<Job> jobs) {
  return std::any_of(jobs.begin(), jobs.end(), [&](Job j) { return r.SentJobCode == code(j); });
}

void startTestCommand(RequestInterface& r, int16_t command) {
  r.TestCommand = command;
  r.JobCode = code(Job::TestCommand);
}

}  // namespace engine
