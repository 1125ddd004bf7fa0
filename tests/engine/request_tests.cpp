// The requests the windows use: the same telegrams as the field-by-field
// calling order they wrap, the data of a read, and a named error for every
// way a job can end without its result.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "engine/requests.h"
#include "engine_rig.h"

using namespace engine;
using sim::Fault;
using testsupport::Rig;

namespace {

// Checks the request calls by running the same job on two rigs, one through readBlock, writeBlock
// or statusQuery and one through the request fields and runJob, and comparing the telegrams sent.
// No thread drives the engine: the wait calls its pump between looks at the job, and the pump made
// here steps the rig once. Later tests steer the pump, the wait options or the simulator so that a
// job ends in a chosen way, and check the error it is given.
JobWaitOptions stepping(Rig& rig) {
  JobWaitOptions o;
  // The rig is captured by reference, so it has to outlive the options.
  o.pump = [&rig] { rig.step(); };
  return o;
}

}  // namespace

TEST(Requests, ReadsAndWritesSendWhatTheCallingOrderSent) {
  struct Case {
    const char* name;
    Job job;
    bool compact;
    bool write;
    int32_t address;
  };
  const Case cases[] = {
      {"8-bit read", Job::Read8, false, false, 40},
      {"16-bit read", Job::Read16, false, false, 0x1234},
      {"16-bit read, compact form on the compact path", Job::Read16, true, false, 0x0312},
      {"hybrid 8-bit read", Job::HybridRead8, true, false, 58},
      {"8-bit write", Job::Write8, false, true, 2},
      {"16-bit write", Job::Write16, false, true, 561},
      {"second 16-bit write form", Job::CompactWrite16, true, true, 300},
      {"hybrid 8-bit write", Job::HybridWrite8, true, true, 35},
  };
  const std::vector<uint8_t> bytes{0x11, 0x22, 0x33};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig viaRequest, viaFields;
    // Both rigs get the same memory, state and protocol, so a difference in the telegrams can come
    // just from the way the job was started.
    for (Rig* rig : {&viaRequest, &viaFields}) {
      rig->sim.setMemory(3, uint16_t(c.address), bytes);
      rig->online();
      rig->st.CompactProtocol = c.compact;
    }
    // The order every caller used before: fields, then the shared wait.
    RequestInterface& r = viaFields.r();
    JobWaitResult fieldsResult;
    if (c.write) {
      // The fields have to be filled before runJob starts the job, as the telegram is built from
      // them.
      r.WriteModule = 3, r.WriteAddress = c.address, r.WriteLength = 3;
      std::copy(bytes.begin(), bytes.end(), r.WriteData.begin());
      // The wait is given the done flag and two codes, the job's own and its follow-up's, so that
      // moving on to the second stage is not taken for a change of job.
      fieldsResult = runJob(viaFields.eng, r.WriteDone, {code(c.job), code(followUp(c.job))}, stepping(viaFields));
      const JobResult got = writeBlock(viaRequest.eng, c.job, 3, c.address, bytes, stepping(viaRequest));
      EXPECT_TRUE(got.ok());
      EXPECT_EQ(got.error, JobError::None);
      EXPECT_EQ(viaRequest.sim.memory(3, uint16_t(c.address), 3), bytes);
    } else {
      r.ReadModule = 3, r.ReadAddress = c.address, r.ReadLength = 3;
      fieldsResult = runJob(viaFields.eng, r.ReadDone, {code(c.job), code(followUp(c.job))}, stepping(viaFields));
      const ReadResult got = readBlock(viaRequest.eng, c.job, 3, c.address, 3, stepping(viaRequest));
      EXPECT_TRUE(got.ok());
      EXPECT_EQ(std::vector<uint8_t>(got.data.begin(), got.data.end()), bytes);
    }
    EXPECT_EQ(fieldsResult, JobWaitResult::Done);
    EXPECT_EQ(viaRequest.sentHex(), viaFields.sentHex());
    EXPECT_FALSE(viaRequest.r().StatusPollOff);
  }
}

TEST(Requests, StatusQueryDeliversTheControllerBytes) {
  Rig viaRequest, viaFields;
  for (Rig* rig : {&viaRequest, &viaFields}) {
    rig->online();
    rig->st.CompactProtocol = true;
  }
  RequestInterface& r = viaFields.r();
  r.ReadModule = 1, r.StatusQueryParam1 = 0, r.StatusQueryParam2 = 0;
  ASSERT_EQ(runJob(viaFields.eng, r.ReadDone, {3, 4}, stepping(viaFields)), JobWaitResult::Done);
  ASSERT_TRUE(statusQuery(viaRequest.eng, 1, 0, 0, stepping(viaRequest)).ok());
  EXPECT_EQ(viaRequest.sentHex(), viaFields.sentHex());
  EXPECT_EQ(viaRequest.r().ControllerStatusByte, r.ControllerStatusByte);
  EXPECT_EQ(viaRequest.r().ControllerModeByte, r.ControllerModeByte);
}

TEST(Requests, AFailedJobNamesItsError) {
  struct Case {
    const char* name;
    Fault fault;
    int times;
    uint8_t command;  // the fault's telegram (0: any)
    JobError error;
  };
  const Case cases[] = {
      {"no answer", Fault::Silence, 2, 0, JobError::NoAnswer},
      {"corrupt checksum", Fault::BadChecksum, 2, 0, JobError::Checksum},
      {"wrong start byte", Fault::StartByte55, 2, 0, JobError::StartByte},
      {"wrong command echo", Fault::WrongEcho, 2, 0, JobError::WrongAnswer},
      {"write refused at its confirmation", Fault::Refused, 1, 14, JobError::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.online();
    // The answer faults are queued twice, so that one repeated attempt meets the same fault again.
    // The refusal is queued once and tied to command 14, which leaves telegrams with other
    // commands undisturbed.
    rig.sim.queueFault(c.fault, c.times, c.command);
    const uint8_t data[] = {1, 2};
    const JobResult got = writeBlock(rig.eng, Job::Write8, 3, 2, data, stepping(rig));
    EXPECT_FALSE(got.ok());
    // The wait reports Failed in all five cases; the cause is told by error alone.
    EXPECT_EQ(got.wait, JobWaitResult::Failed);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(rig.r().CommFailed, 1);
  }
  // A write longer than one telegram carries never leaves the program.
  Rig rig;
  rig.online();
  const std::vector<uint8_t> tooLong(size_t(kMaxTelegramL - 4), 0);
  const JobResult got = writeBlock(rig.eng, Job::Write8, 3, 2, tooLong, stepping(rig));
  EXPECT_EQ(got.error, JobError::BadRequest);
  EXPECT_EQ(rig.eng.sendCount(), 0u);
}

TEST(Requests, EndsWithoutTheMachineAreNamedToo) {
  {
    Rig rig;
    // Offline mode ends the read with its own error, and the job field has to be free again
    // afterwards.
    rig.st.OfflineTestMode = true;
    const ReadResult got = readBlock(rig.eng, Job::Read8, 1, 16, 4, stepping(rig));
    EXPECT_EQ(got.error, JobError::Offline);
    EXPECT_TRUE(got.data.empty()) << "no data without an answer";
    EXPECT_EQ(rig.r().JobCode, 0);
  }
  {
    Rig rig;
    rig.online();
    JobWaitOptions opt = stepping(rig);
    int passes = 0;
    opt.pump = [&] {
      rig.step();
      // The step runs first, so the read has had three passes when its job code is replaced. The
      // wait must notice the foreign code and not go on waiting for its own result.
      if (++passes == 3) startJob(rig.r(), Job::SafetySensor);  // another window took the cycle
    };
    EXPECT_EQ(readBlock(rig.eng, Job::Read8, 1, 16, 1, opt).error, JobError::JobChanged);
  }
  {
    Rig rig;
    rig.online();
    JobWaitOptions opt;
    opt.guard = std::chrono::milliseconds(5000);
    // At 10 ms a pass, 500 passes add up to the 5000 ms guard; without a guard this wait would
    // have no end.
    opt.pump = [&] { rig.clock += 10; };  // time passes, but the cycle never runs
    EXPECT_EQ(readBlock(rig.eng, Job::Read8, 1, 16, 1, opt).error, JobError::TimedOut);
  }
  {
    Rig rig;
    rig.online();
    JobWaitOptions opt = stepping(rig);
    opt.endWhen = [] { return true; };  // the window closes at once
    EXPECT_EQ(readBlock(rig.eng, Job::Read8, 1, 16, 1, opt).error, JobError::Aborted);
  }
}

// What the step machines read off the job field: idle only with nothing
// pending, not even the status poll; in flight with any job beyond the poll.
TEST(Requests, TheJobFieldIsReadByName) {
  struct Case {
    Job job;
    bool idle;
    bool inFlight;
  };
  const Case cases[] = {
      {Job::None, true, false},          {Job::StatusPoll, false, false}, {Job::Read8, false, true},
      {Job::Read8Fetch, false, true},    {Job::TestCommand, false, true}, {Job::EndOfDownload, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(code(c.job)));
    RequestInterface r;
    startJob(r, c.job);
    EXPECT_EQ(idle(r), c.idle);
    // The status poll is neither idle nor in flight, so the two calls are not opposites and one
    // cannot replace the other.
    EXPECT_EQ(jobInFlight(r), c.inFlight);
    EXPECT_TRUE(jobPending(r, c.job));
    clearJob(r);
    EXPECT_TRUE(idle(r));
  }

  // Through the cycle: busy on every pass of a read chain, idle once it is done.
  Rig rig;
  rig.sim.setMemory(1, 16, {0x5a});
  rig.online();
  std::vector<bool> idleOnPass;
  JobWaitOptions opt;
  opt.pump = [&] {
    // Recorded before the step, so the first entry shows the field just after the job was started.
    idleOnPass.push_back(idle(rig.r()));
    rig.step();
  };
  ASSERT_TRUE(readBlock(rig.eng, Job::Read8, 1, 16, 1, opt).ok());
  // Without a recorded pass the count of zero below would hold without proving anything.
  ASSERT_FALSE(idleOnPass.empty());
  EXPECT_EQ(std::count(idleOnPass.begin(), idleOnPass.end(), true), 0);
  EXPECT_TRUE(idle(rig.r()));
}
