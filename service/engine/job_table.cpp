// The job table: for every job the request telegram on each of the two send
// paths and what its answer does. One row per job; the cycle builds requests
// and dispatches answers through it.
#include <algorithm>
#include <iterator>

#include "engine/comm_engine.h"
#include "engine/port_router.h"

namespace engine {

// How a request's data bytes are laid out on one send path.
enum class CommEngine::Layout : uint8_t {
  Absent,       // the path has no such job
  Plain,        // no data; the answer length is the row's
  Block,        // the 66 bytes of BlockData and one fill byte
  Read16,       // module, address low, address high, length
  Read8,        // module, address, length
  Write16,      // module, address low, address high, length, data
  Write8,       // module, address, length, data
  // ReadLength 40 gives an answer length of 47; onRead16Fetched takes the same 7 off again to
  // bound its copy.
  Fetch16,      // no data; answer ReadLength + 7
  Fetch8,       // no data; answer ReadLength + 6
  TestCommand,  // TestCommand's low byte
  Measurement,  // MeasurementNumber
  StatusQuery,  // module and the two query bytes; ReadAddress becomes 0
};

// What an answer state other than 1 (done) does, when the row's handler
// takes only the done answer.
enum class CommEngine::OtherStates : uint8_t {
  BusyOrLocked,   // 2 busy, 4 locked, others fatal
  BusyOnly,       // 2 busy, others fatal
  RefusalFails,   // 2 busy, 3 refused (the job fails), 4 locked, others fatal
  RefusalIsNak,   // 2 busy, 3 the block was not taken, 4 locked, others fatal
  // No row uses this set. Handlers that deal with the busy state themselves pass it to otherState
  // for what remains.
  LockedOnly,     // 4 locked, others fatal
  // handleAnswer then skips the state test, so such a handler has to look at the state byte itself
  // where it matters.
  OwnHandler,     // the handler takes every answer
};

// The command is held apart from the job because the two can differ by path. A default-made value
// has the layout Absent, which is how a row says that a path lacks the job.
struct CommEngine::PathRequest {
  uint8_t command = 0;
  Layout layout = Layout::Absent;
};

struct CommEngine::JobRow {
  Job job;
  PathRequest classic;
  PathRequest compact;
  // buildRequest reads this for the Plain layout alone; the other layouts work out their own
  // answer length, so the 0 in the fetch rows has no effect.
  uint8_t answerL;  // for the plain layout
  void (CommEngine::*answer)(Job);
  OtherStates others;
};

// Finds the row of a job code, or nullptr if there is none. The rows are static, so the returned
// pointer stays valid for the life of the program.
const CommEngine::JobRow* CommEngine::jobRow(int jobCode) {
  using L = Layout;
  using O = OtherStates;
  using E = CommEngine;
  constexpr PathRequest none{};
  // The command byte is the code of the job named here, not of the row's job. Read16 thus sends 5
  // on the classic path but 29 on the compact one, while JobCode stays 5 and moves on to 6, whose
  // compact command is 30.
  auto on = [](Job j, L layout) { return PathRequest{code(j), layout}; };
  static const JobRow rows[] = {
      {Job::StatusPoll, on(Job::StatusPoll, L::Plain), on(Job::StatusPoll, L::Plain), 6, &E::onStatus, O::OwnHandler},
      {Job::StatusQuery, none, on(Job::StatusQuery, L::StatusQuery), 2, &E::onRequested, O::BusyOrLocked},
      {Job::StatusQueryFetch, none, on(Job::StatusQueryFetch, L::Plain), 8, &E::onStatusQueryFetched, O::OwnHandler},
      {Job::Read16, on(Job::Read16, L::Read16), on(Job::CompactRead16, L::Read16), 2, &E::onRequested, O::BusyOrLocked},
      {Job::Read16Fetch, on(Job::Read16Fetch, L::Fetch16), on(Job::CompactRead16Fetch, L::Fetch16), 0,
       &E::onRead16Fetched, O::BusyOrLocked},
      {Job::Read8, on(Job::Read8, L::Read8), on(Job::Read8, L::Read8), 2, &E::onTransferRequested, O::BusyOrLocked},
      {Job::Read8Fetch, on(Job::Read8Fetch, L::Fetch8), on(Job::Read8Fetch, L::Fetch8), 0, &E::onRead8Fetched,
       O::BusyOrLocked},
      {Job::LoadDefaults, on(Job::LoadDefaults, L::Plain), none, 2, &E::onRequested, O::BusyOrLocked},
      {Job::LoadDefaultsConfirm, on(Job::LoadDefaultsConfirm, L::Plain), none, 2, &E::onConfirmed, O::BusyOrLocked},
      {Job::Write16, on(Job::Write16, L::Write16), on(Job::Write16, L::Write16), 2, &E::onTransferRequested,
       O::BusyOrLocked},
      {Job::Write16Confirm, on(Job::Write16Confirm, L::Plain), on(Job::Write16Confirm, L::Plain), 2,
       &E::onWriteConfirmed, O::BusyOrLocked},
      {Job::Write8, on(Job::Write8, L::Write8), on(Job::Write8, L::Write8), 2, &E::onTransferRequested,
       O::BusyOrLocked},
      {Job::Write8Confirm, on(Job::Write8Confirm, L::Plain), on(Job::Write8Confirm, L::Plain), 2,
       &E::onWriteConfirmed, O::RefusalFails},
      {Job::BusConfig, on(Job::BusConfig, L::Plain), none, 2, &E::onBusConfigRequested, O::BusyOrLocked},
      {Job::BusConfigFetch, on(Job::BusConfigFetch, L::Plain), none, 27, &E::onBusConfigFetched, O::BusyOrLocked},
      {Job::BusRing1, on(Job::BusRing1, L::Plain), on(Job::BusRing1, L::Plain), 244, &E::onBusRing, O::OwnHandler},
      {Job::BusRing2, on(Job::BusRing2, L::Plain), on(Job::BusRing2, L::Plain), 244, &E::onBusRing, O::OwnHandler},
      {Job::BusRing3, on(Job::BusRing3, L::Plain), on(Job::BusRing3, L::Plain), 244, &E::onBusRing, O::OwnHandler},
      {Job::HybridRead8, none, on(Job::HybridRead8, L::Read8), 2, &E::onTransferRequested, O::BusyOrLocked},
      {Job::HybridRead8Fetch, none, on(Job::HybridRead8Fetch, L::Fetch8), 0, &E::onRead8Fetched, O::BusyOrLocked},
      {Job::HybridWrite8, none, on(Job::HybridWrite8, L::Write8), 2, &E::onTransferRequested, O::BusyOrLocked},
      {Job::HybridWrite8Confirm, none, on(Job::HybridWrite8Confirm, L::Plain), 2, &E::onWriteConfirmed,
       O::RefusalFails},
      {Job::CompactRead16, none, on(Job::CompactRead16, L::Read16), 2, &E::onRequested, O::BusyOrLocked},
      {Job::CompactRead16Fetch, none, on(Job::CompactRead16Fetch, L::Fetch16), 0, &E::onRead16Fetched,
       O::BusyOrLocked},
      {Job::CompactWrite16, none, on(Job::CompactWrite16, L::Write16), 2, &E::onTransferRequested, O::BusyOrLocked},
      {Job::CompactWrite16Confirm, none, on(Job::CompactWrite16Confirm, L::Plain), 2, &E::onWriteConfirmed,
       O::BusyOrLocked},
      {Job::SafetySensor, on(Job::SafetySensor, L::Plain), none, 6, &E::onSafetySensor, O::OwnHandler},
      {Job::TestCommand, on(Job::TestCommand, L::TestCommand), none, 2, &E::onRequestedIfStill, O::BusyOrLocked},
      {Job::TestCommandConfirm, on(Job::TestCommandConfirm, L::Plain), none, 2, &E::onTestCommandConfirmed,
       O::RefusalFails},
      {Job::Measurement, on(Job::Measurement, L::Measurement), none, 2, &E::onRequested, O::BusyOrLocked},
      {Job::MeasurementFetch, on(Job::MeasurementFetch, L::Plain), none, 5, &E::onMeasurementFetched,
       O::BusyOrLocked},
      {Job::TextBlock, on(Job::TextBlock, L::Block), none, 2, &E::onRequested, O::BusyOrLocked},
      {Job::TextBlockConfirm, on(Job::TextBlockConfirm, L::Plain), none, 2, &E::onBlockConfirmed, O::RefusalFails},
      {Job::TextBlockFast, on(Job::TextBlockFast, L::Block), on(Job::TextBlockFast, L::Block), 2,
       &E::onUnconfirmedBlock, O::OwnHandler},
      {Job::UniTextBlock, on(Job::UniTextBlock, L::Block), none, 2, &E::onUnconfirmedBlock, O::OwnHandler},
      {Job::PictureBlock, on(Job::PictureBlock, L::Block), none, 2, &E::onUnconfirmedBlock, O::OwnHandler},
      {Job::Icon16Block, on(Job::Icon16Block, L::Block), none, 2, &E::onUnconfirmedBlock, O::OwnHandler},
      {Job::Icon32Block, on(Job::Icon32Block, L::Block), none, 2, &E::onUnconfirmedBlock, O::OwnHandler},
      {Job::Icon48Block, on(Job::Icon48Block, L::Block), none, 2, &E::onUnconfirmedBlock, O::OwnHandler},
      {Job::Icon64Block, on(Job::Icon64Block, L::Block), none, 2, &E::onUnconfirmedBlock, O::OwnHandler},
      {Job::HeadFirmwareBlock, on(Job::HeadFirmwareBlock, L::Block), none, 2, &E::onRequested, O::BusyOrLocked},
      {Job::HeadFirmwareBlockConfirm, on(Job::HeadFirmwareBlockConfirm, L::Plain), none, 2, &E::onBlockConfirmed,
       O::RefusalFails},
      {Job::FirmwareBlockFirst, on(Job::FirmwareBlockFirst, L::Block), on(Job::FirmwareBlockFirst, L::Block), 2,
       &E::onBlockConfirmed, O::RefusalIsNak},
      {Job::FirmwareBlockSecond, on(Job::FirmwareBlockSecond, L::Block), on(Job::FirmwareBlockSecond, L::Block), 2,
       &E::onBlockConfirmed, O::RefusalIsNak},
      {Job::CleanModuleFirmwareBlock, on(Job::CleanModuleFirmwareBlock, L::Block), none, 2, &E::onBlockConfirmed,
       O::BusyOrLocked},
      {Job::ModuleFirmwareBlock, on(Job::ModuleFirmwareBlock, L::Block), none, 2, &E::onBlockConfirmed,
       O::BusyOrLocked},
      {Job::Identify, on(Job::Identify, L::Plain), on(Job::Identify, L::Plain), 2, &E::onIdentify, O::OwnHandler},
      {Job::ParameterModeRequest, on(Job::ParameterModeRequest, L::Plain), none, 2, &E::onConfirmed, O::BusyOnly},
      {Job::DisplayTextModeRequest, on(Job::DisplayTextModeRequest, L::Plain), none, 2, &E::onConfirmed,
       O::BusyOnly},
      {Job::SoftwareUpdateModeRequest, on(Job::SoftwareUpdateModeRequest, L::Plain),
       on(Job::SoftwareUpdateModeRequest, L::Plain), 2, &E::onSoftwareUpdateMode, O::BusyOnly},
      {Job::ServiceModuleUpdateModeRequest, on(Job::ServiceModuleUpdateModeRequest, L::Plain), none, 2,
       &E::onServiceModuleUpdateMode, O::BusyOnly},
      {Job::TestModeRequest, on(Job::TestModeRequest, L::Plain), none, 2, &E::onConfirmed, O::BusyOnly},
      {Job::ServiceModuleBootUpdateModeRequest, on(Job::ServiceModuleBootUpdateModeRequest, L::Plain), none, 2,
       &E::onServiceModuleUpdateMode, O::BusyOnly},
      {Job::NodeScan, none, on(Job::NodeScan, L::Plain), 2, &E::onNodeScan, O::OwnHandler},
      {Job::NodeTableFetch, none, on(Job::NodeTableFetch, L::Plain), 23, &E::onNodeTable, O::OwnHandler},
      {Job::EndOfDownload, none, on(Job::EndOfDownload, L::Plain), 2, &E::onEndOfDownload, O::RefusalIsNak},
  };
  // Row index by code, built once; -1: no such job.
  static const auto index = [] {
    // One entry for each value a uint8_t code can take. Row numbers are stored as int8_t, so the
    // table must not grow beyond 128 rows.
    std::array<int8_t, 256> at{};
    // Without this the zeroed entries would point at row 0, and the idle code 0 would be taken for
    // StatusPoll.
    at.fill(-1);
    // Codes must be unique among the rows: with a duplicate the later row would win and the
    // earlier could not be reached.
    for (size_t i = 0; i < std::size(rows); ++i) at[code(rows[i].job)] = int8_t(i);
    return at;
  }();
  // The range is tested before the array is indexed. Code 300 fails the range test, and code 17
  // fails because its entry is still -1.
  if (jobCode < 0 || jobCode > 255 || index[size_t(jobCode)] < 0) return nullptr;
  return &rows[size_t(index[size_t(jobCode)])];
}

// ---------------------------------------------------------------------------
// Requests

std::optional<CommEngine::Built> CommEngine::buildRequest(const JobRow& row, bool compact) {
  // Writes the data bytes into SendBuffer from index 3 on and returns the command, the request
  // length and the expected answer length. The request length counts the command byte too, so a
  // request without data has length 1.
  RequestInterface& r = req_;
  const PathRequest& p = compact ? row.compact : row.classic;
  uint8_t* d = r.SendBuffer.data() + 3;  // first data byte
  const uint8_t cmd = p.command;
  switch (p.layout) {
    // An empty result tells the caller that this path cannot send the job; nothing has been
    // written by then.
    case Layout::Absent: return std::nullopt;
    case Layout::Plain: return Built{cmd, 1, row.answerL};
    case Layout::Block:
      // 66 block bytes and one fill byte that keeps what the buffer held.
      std::copy(r.BlockData.begin(), r.BlockData.end(), d);
      // 68 is the command byte, the 66 block bytes and the fill byte.
      return Built{cmd, 68, 2};
    case Layout::Read16:
      d[0] = r.ReadModule;
      // The address goes out low byte first: 0x1234 is sent as 0x34, 0x12. onRead16Fetched
      // compares the answer in the same order.
      d[1] = uint8_t(r.ReadAddress & 0xFF);
      d[2] = uint8_t((r.ReadAddress >> 8) & 0xFF);
      d[3] = uint8_t(r.ReadLength);
      return Built{cmd, 5, 2};
    case Layout::Read8:
      d[0] = r.ReadModule;
      // This form carries just the low eight address bits, which is why onRead8Fetched compares
      // the low byte alone.
      d[1] = uint8_t(r.ReadAddress & 0xFF);
      d[2] = uint8_t(r.ReadLength);
      return Built{cmd, 4, 2};
    case Layout::Write16:
      d[0] = r.WriteModule;
      d[1] = uint8_t(r.WriteAddress & 0xFF);
      d[2] = uint8_t((r.WriteAddress >> 8) & 0xFF);
      d[3] = uint8_t(r.WriteLength);
      // copy_n takes WriteLength as it stands, so it must already fit WriteData and the room left
      // in SendBuffer after the four header bytes.
      std::copy_n(r.WriteData.begin(), r.WriteLength, d + 4);
      // Four header bytes and the command byte make the 5; writing 2 data bytes gives a request
      // length of 7.
      return Built{cmd, r.WriteLength + 5, 2};
    case Layout::Write8:
      d[0] = r.WriteModule;
      d[1] = uint8_t(r.WriteAddress & 0xFF);
      d[2] = uint8_t(r.WriteLength);
      std::copy_n(r.WriteData.begin(), r.WriteLength, d + 3);
      return Built{cmd, r.WriteLength + 4, 2};
    // The fetch telegram names no length itself, so ReadLength has to keep its value from the read
    // request until the fetch is built.
    case Layout::Fetch16: return Built{cmd, 1, r.ReadLength + 7};
    case Layout::Fetch8: return Built{cmd, 1, r.ReadLength + 6};
    case Layout::TestCommand: d[0] = uint8_t(r.TestCommand & 0xFF); return Built{cmd, 2, 2};
    case Layout::Measurement: d[0] = r.MeasurementNumber; return Built{cmd, 2, 2};
    case Layout::StatusQuery:
      // onStatusQueryFetched compares an answer byte with the low byte of ReadAddress; an address
      // left over from an earlier read would make that comparison fail.
      r.ReadAddress = 0;
      d[0] = r.ReadModule;
      d[1] = r.StatusQueryParam1;
      d[2] = r.StatusQueryParam2;
      return Built{cmd, 4, 2};
  }
  // Every layout returns inside the switch, so this is reached just for a value outside the enum.
  return std::nullopt;
}

// Tells which length rule applies to a job, judged by the layouts of its row. The classic path is
// looked at first and the first layout that carries a length decides; for CompactRead16 the
// classic entry is Absent, so the compact one yields Read16.
CommEngine::LengthCheck CommEngine::lengthCheck(const JobRow& row) {
  for (const PathRequest* p : {&row.classic, &row.compact}) {
    switch (p->layout) {
      case Layout::Write16: case Layout::Write8: return LengthCheck::Write;
      case Layout::Read16: case Layout::Fetch16: return LengthCheck::Read16;
      case Layout::Read8: case Layout::Fetch8: return LengthCheck::Read8;
      // This break leaves the switch and not the loop, so the compact path is still examined.
      default: break;
    }
  }
  return LengthCheck::None;
}

// ---------------------------------------------------------------------------
// Answers

void CommEngine::handleAnswer(int jobCode) {
  // Entry point for a received answer: finds the row, then either runs its handler or lets
  // otherState judge the state byte.
  const JobRow* row = jobRow(jobCode);
  if (!row) {
    req_.CommError = kErrUnknownJob;
    // FailureCount goes straight to 2 here, as it does in fatal(); the default branch of
    // handleIdentify, which is meant to be retried, leaves the count alone.
    req_.FailureCount = 2;
    return;
  }
  const uint8_t st = req_.ReceiveBuffer[3];
  // Handlers without OwnHandler run for the done state alone, which is why they do not test the
  // state byte again.
  if (row->others == OtherStates::OwnHandler || st == kStateDone)
    (this->*row->answer)(row->job);
  else
    otherState(row->others, st);
}

void CommEngine::busy() {
  // JobCode is not touched, so the job stays set while the counter records how often the
  // controller was busy.
  ++req_.BusyRepeatCount;
  req_.AnswerHandled = true;
}

void CommEngine::fatal() {
  // AnswerHandled and JobCode keep their values; the failure is reported through the error and the
  // count.
  req_.CommError = kErrWrongAnswer;
  req_.FailureCount = 2;
}

void CommEngine::jobZeroIfStill(Job job) {
  // JobCode may have been given another job since the request went out. Clearing it without this
  // test would lose that job.
  if (req_.JobCode == code(job)) req_.JobCode = 0;
}

// Acts on an answer state that the handler did not take. What the chosen set does not allow falls
// through to fatal(): a locked answer is fatal under BusyOnly, and a refusal is fatal under
// BusyOrLocked.
void CommEngine::otherState(OtherStates set, uint8_t st) {
  const bool busyCounts = set != OtherStates::LockedOnly;
  if (st == kStateBusy && busyCounts) return busy();
  if (st == kStateRefused && set == OtherStates::RefusalFails) {
    req_.CommError = kErrRefused;
    req_.FailureCount = 2;
    return;
  }
  if (st == kStateRefused && set == OtherStates::RefusalIsNak) {
    // The refused block is reported by its own flag. BlockDone and JobCode stay as they are, so it
    // cannot be mistaken for a block that was taken.
    req_.BlockNakReceived = true;
    req_.AnswerHandled = true;
    return;
  }
  if (st == kStateLocked && set != OtherStates::BusyOnly) {
    // Only the lock is recorded here; no error is set and AnswerHandled is not raised.
    state_.MachineLocked = true;
    return;
  }
  fatal();
}

void CommEngine::onStatus(Job job) {
  req_.AnswerHandled = true;
  const DecodeEffects fx = decodeStatusAnswer(state_, req_.ReceiveBuffer.data());
  // The job ends before the decode result is looked at, so it is cleared after a bad status answer
  // as well.
  jobZeroIfStill(job);
  if (fx.commError) {
    req_.CommError = fx.commError;
    req_.FailureCount = 2;
  }
}

void CommEngine::onRequested(Job job) {
  req_.AnswerHandled = true;
  // The follow-up is set even if JobCode changed meanwhile, so a Read16 answer (5) leads to its
  // fetch (6) in any case; onRequestedIfStill is the variant that respects a changed job.
  req_.JobCode = code(followUp(job));
}

void CommEngine::onRequestedIfStill(Job job) {
  req_.AnswerHandled = true;
  if (req_.JobCode == code(job)) req_.JobCode = code(followUp(job));
}

void CommEngine::onTransferRequested(Job job) {
  req_.AnswerHandled = true;
  req_.JobCode = code(followUp(job));
  if (job == Job::Read8) req_.BusyRepeatCount = 0;
  // The interval changes only when the request went out on the classic path; on the compact path
  // the timer keeps the one it had.
  if (!sentOnCompact_) timer2_->setInterval(1000);
}

void CommEngine::onConfirmed(Job job) {
  req_.AnswerHandled = true;
  jobZeroIfStill(job);
}

void CommEngine::onStatusQueryFetched(Job job) {
  RequestInterface& r = req_;
  const uint8_t* a = r.ReceiveBuffer.data();
  const uint8_t st = a[3];
  if (st == kStateDone) {
    // The answer repeats the module and the low address byte. A mismatch means that it does not
    // belong to this query, and nothing is taken from it.
    if (a[4] != r.ReadModule || a[5] != uint8_t(r.ReadAddress & 0xFF)) return fatal();
    r.AnswerHandled = true;
    r.BusyRepeatCount = 0;
    r.ControllerStatusByte = a[7];
    r.ControllerModeByte = a[8];
    r.ReadDone = true;
    jobZeroIfStill(job);
  } else if (st == kStateBusy) {
    // With this one-shot flag a busy answer completes the query. ReadDone is then set although the
    // two controller bytes still hold their earlier values.
    if (r.AcceptBusyOnce) {
      r.AnswerHandled = true;
      r.AcceptBusyOnce = false;
      r.ReadDone = true;
      jobZeroIfStill(job);
    } else {
      busy();
    }
  } else {
    otherState(OtherStates::LockedOnly, st);
  }
}

void CommEngine::onRead16Fetched(Job job) {
  RequestInterface& r = req_;
  const uint8_t* a = r.ReceiveBuffer.data();
  // Module and both address bytes must match the request before any data is taken over.
  if (a[4] != r.ReadModule || a[5] != uint8_t(r.ReadAddress & 0xFF) || a[6] != uint8_t((r.ReadAddress >> 8) & 0xFF))
    return fatal();
  r.AnswerHandled = true;
  // The answer was sized when the request went out; a length changed
  // meanwhile cannot read past it.
  std::copy_n(a + 8, std::clamp<int>(r.ReadLength, 0, r.AnswerLength - 7), r.ReadData.begin());
  // Address 0 is recorded as 0xFFFF, so a finished read of address 0 does not leave a 0 here.
  r.LastReadAddress = r.ReadAddress == 0 ? 0xFFFF : r.ReadAddress;
  // On the Hybrid family the previous MeasuredAddress stays, while the module and the two value
  // bytes below are still updated.
  if (familyOf(state_) != Family::Hybrid) r.MeasuredAddress = uint16_t(r.ReadAddress);
  r.MeasuredModule = r.ReadModule;
  r.MeasuredLow = r.ReadData[0];
  r.MeasuredHigh = r.ReadData[1];
  r.MeasurementReadAddress = 0;
  // The count is fixed at 40 whatever ReadLength was. After a read of 2 bytes, entries 2 to 39 are
  // what ReadData held before.
  std::copy_n(r.ReadData.begin(), 40, r.MeasurementBlock.begin());
  r.HybridMeasurementAddress = 0;
  r.ReadDone = true;
  jobZeroIfStill(job);
}

void CommEngine::onRead8Fetched(Job job) {
  RequestInterface& r = req_;
  const uint8_t* a = r.ReceiveBuffer.data();
  if (a[4] != r.ReadModule || a[5] != uint8_t(r.ReadAddress & 0xFF)) return fatal();
  r.AnswerHandled = true;
  r.BusyRepeatCount = 0;
  // The data starts one byte earlier than in the 16-bit answer. If 10 bytes were requested the
  // answer length is 16, so at most 10 are copied even if ReadLength has grown since.
  std::copy_n(a + 7, std::clamp<int>(r.ReadLength, 0, r.AnswerLength - 6), r.ReadData.begin());
  r.ReadDone = true;
  r.MeasuredAddress = a[5];
  r.MeasuredLow = a[7];
  r.MeasuredHigh = a[8];
  // Records which fetch delivered the value: 8 for Read8Fetch, 26 for HybridRead8Fetch.
  r.MeasurementSource = code(job);
  r.MeasurementReadAddress = 0;
  jobZeroIfStill(job);
}

void CommEngine::onWriteConfirmed(Job job) {
  req_.AnswerHandled = true;
  req_.WriteDone = true;
  jobZeroIfStill(job);
}

void CommEngine::onBusConfigRequested(Job job) {
  req_.AnswerHandled = true;
  // The first ten presence flags are cleared before the fetch, so none from an earlier
  // configuration is still set when its answer is decoded.
  std::fill_n(state_.TypePresent.begin(), 10, false);
  req_.JobCode = code(followUp(job));
}

void CommEngine::onBusConfigFetched(Job job) {
  req_.AnswerHandled = true;
  const DecodeEffects fx = decodeBusConfiguration(state_, req_.ReceiveBuffer.data());
  applyEffects(fx);
  // On a decode error the fetch job stays set, unlike in onStatus, where the job is cleared first.
  if (fx.commError) req_.CommError = fx.commError;
  else jobZeroIfStill(job);
}

void CommEngine::onBusRing(Job job) {
  RequestInterface& r = req_;
  const uint8_t* a = r.ReceiveBuffer.data();
  r.AnswerHandled = true;
  // The pieces lie one after another: job 21 fills from 0, job 22 from 240 and job 23 from 480, so
  // the buffer needs 720 bytes.
  const size_t offset = size_t(code(job) - code(Job::BusRing1)) * 240;
  std::copy_n(a + 6, 240, r.BusMonitorBuffer.begin() + long(offset));
  // The position arrives low byte first: 16 and 2 give 16 + 256 * 2 = 528. The first piece
  // supplies the start, the third the end.
  if (job == Job::BusRing1) r.BusMonitorPosStart = uint16_t(a[4] + 256 * a[5]);
  if (job == Job::BusRing3) {
    r.BusMonitorPosEnd = a[4] + 256 * a[5];
    r.BusMonitorDataReady = true;
    return;  // the job stays until the bus monitor changes it
  }
  // A stop request is looked at after the first and second piece; the third has returned by now.
  if (r.BusMonitorStop) {
    r.BusMonitorStop = false;
    r.JobCode = 0;
  } else {
    // This relies on the three ring jobs having consecutive codes, as followUp has no entry for
    // them.
    r.JobCode = uint8_t(code(job) + 1);
  }
}

void CommEngine::onSafetySensor(Job) {
  req_.AnswerHandled = true;
  // The copy starts at the state byte itself, so the first of the five stored bytes is the state,
  // which is not tested here.
  std::copy_n(req_.ReceiveBuffer.begin() + 3, 5, req_.SafetySensorData.begin());
  req_.SafetyDataReady = true;
}

void CommEngine::onTestCommandConfirmed(Job job) {
  req_.AnswerHandled = true;
  // If another job has been set meanwhile, TestCommand is kept too, since it may already belong to
  // that job.
  if (req_.JobCode == code(job)) {
    req_.TestCommand = 0;
    req_.JobCode = 0;
  }
}

void CommEngine::onMeasurementFetched(Job job) {
  RequestInterface& r = req_;
  const uint8_t* a = r.ReceiveBuffer.data();
  r.AnswerHandled = true;
  // The measured values are taken over only while the fetch is still the current job; otherwise
  // the answer is acknowledged and dropped.
  if (r.JobCode == code(job)) {
    r.MeasuredAddress = a[4];
    r.MeasuredLow = a[5];
    r.MeasuredHigh = a[6];
    r.MeasurementSource = code(job);
    r.MeasurementNumber = 0;
    r.JobCode = 0;
  }
}

void CommEngine::onBlockConfirmed(Job job) {
  req_.AnswerHandled = true;
  req_.BlockDone = true;
  jobZeroIfStill(job);
}

void CommEngine::onUnconfirmedBlock(Job job) {
  RequestInterface& r = req_;
  const uint8_t st = r.ReceiveBuffer[3];
  if (st == kStateDone) {
    onBlockConfirmed(job);
  } else if (st == kStateBusy) {
    busy();
    const bool firstOrLast = r.BlockNumber == 0 || r.BlockNumber == 127;
    // busy() has already counted this answer. Starting from 0, a middle block is given up at the
    // sixth busy answer, and blocks 0 and 127 at the thirteenth.
    if ((r.BusyRepeatCount > 5 && !firstOrLast) || r.BusyRepeatCount > 12) {
      r.JobCode = 0;
      // BlockDone is not set, so a block given up can be told from one that was taken.
      r.BlockGivenUp = true;
      r.BusyRepeatCount = 0;
    }
  } else {
    otherState(OtherStates::LockedOnly, st);
  }
}

void CommEngine::onSoftwareUpdateMode(Job job) {
  onConfirmed(job);
  if (!sentOnCompact_) timer2_->setInterval(6000);
}

void CommEngine::onServiceModuleUpdateMode(Job job) {
  req_.AnswerHandled = true;
  if (req_.JobCode == code(job)) {
    req_.JobCode = 0;
    state_.ServiceModuleUpdateMode = true;
  }
  // The timer restarts even if the job was changed meanwhile and the mode flag was not set.
  timer2_->restart();
}

void CommEngine::onNodeScan(Job job) {
  RequestInterface& r = req_;
  const uint8_t st = r.ReceiveBuffer[3];
  if (st == kStateDone) {
    r.AnswerHandled = true;
    // The fetch follows only if the scan is still the current job. The interval of 500 set next
    // holds until onNodeTable gets a done answer and sets 30.
    if (r.JobCode == code(job)) r.JobCode = code(followUp(job));
    timer2_->setInterval(500);
  } else if (st == 20) {
    // No node table to fetch.
    r.AnswerHandled = true;
    jobZeroIfStill(job);
  } else {
    otherState(OtherStates::BusyOnly, st);
  }
}

void CommEngine::onNodeTable(Job job) {
  RequestInterface& r = req_;
  const uint8_t* a = r.ReceiveBuffer.data();
  const uint8_t st = a[3];
  if (st == kStateDone) {
    r.AnswerHandled = true;
    // A table that arrives after the job was changed is acknowledged but not decoded.
    if (r.JobCode == code(job)) {
      r.JobCode = 0;
      applyEffects(decodeNodeTable(state_, a));
    }
    timer2_->setInterval(30);
  } else if (st == kStateBusy) {
    busy();
    // A busy answer can carry a version as well: with a[4] equal to 1, a value of 82 is added to
    // the caption and 81 is not.
    if (a[4] == 1 && a[8] > 81) joinCaptionVersion(decimalVersionText(a[8]));
  } else {
    fatal();
  }
}

void CommEngine::onEndOfDownload(Job job) {
  // Runs for the done state alone, and before BlockDone is set, so the connect call has returned
  // when the flag appears.
  host_->hybridConnect();
  onBlockConfirmed(job);
}

void CommEngine::onIdentify(Job) { handleIdentify(); }

// Evaluates the identification byte, which sits where other answers have their state. Depending on
// it the method sets the mode or the family and picks the next job: identify again, read the bus
// configuration, or none.
void CommEngine::handleIdentify() {
  RequestInterface& r = req_;
  MachineState& s = state_;
  const uint8_t value = r.ReceiveBuffer[3];
  s.CleanModuleUpdateRequested = false;
  // Taken before the switch because the branches overwrite JobCode.
  const bool still = r.JobCode == code(Job::Identify);
  switch (value) {
    case 51:
      if (!still) return fatal();
      r.AnswerHandled = true;
      r.JobCode = 0;
      s.CanMode = true;
      port_.setComInBufferCount(0);
      // The identification is repeated unless the bus configuration is valid, or the compact
      // protocol is in use and no repeat was asked for. Clearing RepeatIdentification first lets a
      // compact controller be asked again once and not endlessly.
      if (!(s.BusConfigValid || (s.CompactProtocol && !s.RepeatIdentification))) {
        s.RepeatIdentification = false;
        r.JobCode = code(Job::Identify);
      }
      return;
    case 50:
      if (!still) return fatal();
      r.AnswerHandled = true;
      r.JobCode = 0;
      s.ZelkMode = true;
      port_.setComInBufferCount(0);
      if (!(s.BusConfigValid || s.CompactProtocol)) r.JobCode = code(Job::Identify);
      return;
    case 1:
      // This comes before the test of the current job, so the menu is shown even when the answer
      // then ends in fatal().
      if (s.ZelkMode) host_->showSerialNumberMenu();
      if (!still) return fatal();
      r.AnswerHandled = true;
      // Without a valid bus configuration a controller on the classic protocol is asked for it
      // next (job 15); otherwise the chain ends.
      r.JobCode = (!s.BusConfigValid && !s.CompactProtocol) ? code(Job::BusConfig) : 0;
      return;
    case 5:
      if (!still) return fatal();
      r.AnswerHandled = true;
      // This value does not fit the Classic and HybridModule families; for them the error is set
      // and the job stays as it is.
      if (familyOf(s) != Family::Classic && familyOf(s) != Family::HybridModule)
        r.JobCode = 0;
      else
        r.CommError = kErrIdentifyFamily;
      return;
    case 2:
      busy();
      return;
    case 10:
      // Values 10, 11 and 12 are accepted without testing the current job, and they clear whatever
      // job is set.
      r.AnswerHandled = true;
      ClearModeFlags(s);
      r.JobCode = 0;
      return;
    case 12:
      r.AnswerHandled = true;
      setFamily(s, Family::Stm32Head);
      s.MachineName = QStringLiteral("unknown");
      s.MachineType = 100;
      s.Stm32GroupTX = true;
      s.Stm32GroupQ336T = s.Stm32GroupQ31TU = s.Stm32GroupQ355T = false;
      ClearModeFlags(s);
      // Set after ClearModeFlags so that the clearing cannot undo it; the same order is kept for
      // value 11.
      s.SoftwareUpdateMode = true;
      r.JobCode = 0;
      host_->showFamilyCaption();
      return;
    case 11:
      r.AnswerHandled = true;
      // Family, name and type are fixed values chosen by this one byte; nothing else of the answer
      // is read.
      setFamily(s, Family::HybridModule);
      s.MachineName = QStringLiteral("HybridmodulFestadresse-Maschine 1");
      s.MachineType = 50;
      ClearModeFlags(s);
      s.SoftwareUpdateMode = true;
      r.JobCode = 0;
      host_->showFamilyCaption();
      return;
    default:
      // An unknown identification value is retried once.
      r.CommError = kErrWrongAnswer;
      return;
  }
}

}  // namespace engine
