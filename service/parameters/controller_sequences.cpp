/*
 * Plans and carries out the transfers of controller parameters between the shared data and the
 * machine. A read collects its pieces in a byte block and stores them both as edited values and as
 * the machine copy; a write compares the edited values with that copy, sends pieces only if
 * something differs and updates the copy as each piece is confirmed. Cancelling and closing arrive
 * through grid flags that are checked between pieces and steps. Parameter mode is requested before
 * sending where the kind needs it, and status polling resumes after the transfer.
 */
#include "parameters/controller_sequences.h"

#include "engine/comm_engine.h"
#include "parameters/value_conversion.h"
#include "machines/machine_types.h"

#include <algorithm>

namespace parameters {

using engine::Job;

namespace {

// Machine address of block index 0: index 34 lies at address 50.
constexpr int kBase = 16;

int compactReadBytes(int machineType) { return machineType == machines::kQv14_12 ? 85 : 66; }

}  // namespace

// The larger size is read in four pieces of 64, 64, 64 and 46 bytes, the smaller in two of 64.
int mervoByteCount(bool supervisor, bool canMode) { return supervisor || canMode ? 238 : 128; }

std::vector<Piece> controllerReadPieces(EditorKind kind, int machineType, bool canMode, int byteCount) {
  switch (kind) {
    case EditorKind::HybridController: return {{Job::HybridRead8, kBase, 156, 0}};
    case EditorKind::Compact: return {{Job::Read8, kBase, compactReadBytes(machineType), 0}};
    case EditorKind::Mervo:
    case EditorKind::Stm32Compact: {
      const int total = kind == EditorKind::Mervo ? byteCount : 128;
      std::vector<Piece> out;
      // The last piece takes only what is left: for 238 bytes it starts at offset 192, address
      // 208, with length 46.
      for (int offset = 0; offset < total; offset += 64)
        out.push_back({canMode ? Job::Read16 : Job::Read8, kBase + offset, std::min(64, total - offset), offset});
      return out;
    }
    default: return {};
  }
}

// The ranges behind the checksum that may be written, each with its block index equal to address
// minus 16. Addresses between the ranges are never sent, such as 58 and 59 in the shorter table.
// The parameters before the checksum are added by writeMaschine.
std::vector<Piece> compactSegments(int machineType) {
  // Type 21's last segment ends with the last byte read (index 84).
  if (machineType == machines::kQv14_12)
    return {{Job::Write8, 60, 8, 44}, {Job::Write8, 70, 3, 54}, {Job::Write8, 74, 12, 58}, {Job::Write8, 90, 11, 74}};
  return {{Job::Write8, 50, 8, 34}, {Job::Write8, 60, 10, 44}, {Job::Write8, 74, 8, 58}};
}

// Gives the writable address ranges, which have gaps that a write leaves untouched. They depend on
// the mode, and without CAN the ranges from address 110 on need supervisor mode.
std::vector<Piece> mervoWritePieces(int machineType, bool canMode, bool supervisor, int byteCount) {
  struct Seg {
    int address, length;
  };
  std::vector<Seg> table;
  if (canMode) {
    table = {{16, machineType == machines::kQ21T ? 5 : 4}, {22, 26}, {50, 61}, {110, 33}, {144, 64}, {208, 48}};
  } else {
    table = {{16, 1}, {19, 29}, {50, 61}};
    if (supervisor) table.insert(table.end(), {{110, 18}, {159, 30}, {190, 64}});
  }
  std::vector<Piece> out;
  for (const Seg& s : table) {
    const int index = s.address - kBase;
    if (index < 0 || index >= byteCount) continue;
    // Cuts a range at the end of the block: in CAN mode the last one starts at index 192 with
    // length 48, but 238 bytes leave only 46.
    out.push_back({canMode ? Job::Write16 : Job::Write8, s.address, std::min(s.length, byteCount - index), index});
  }
  return out;
}

ControllerSequences::ControllerSequences(ParameterGrid& grid, ParameterData& data, engine::CommEngine& engine,
                                         ControllerSequenceHost& host)
    : grid_(grid), data_(data), engine_(engine), host_(host), steps_(grid, data, engine, host) {}

// False keeps the window open while an ok-message is waiting.
bool ControllerSequences::abbruch() {
  if (QuestionOpen) return false;
  return steps_.abbruch();
}

// Returns without saying whether the mode was reached, so callers check ParameterMode or
// stoppedByUser() themselves.
void ControllerSequences::modeOn(svc::ProcedureId procedure) {
  steps_.showWaitingForMode();
  host_.callProcedure(procedure);
  grid_.WaitingForMode = false;
}

void ControllerSequences::confirm(int number) {
  // Shown again until "ok"; a connection that ends while it is open ends it
  // too, so the write never stays blocked on it.
  const engine::MachineState& st = engine_.state();
  // Set together with the disabled cancel button, so that abbruch() refuses until the loop ends;
  // both are undone whichever way it ends.
  QuestionOpen = true;
  grid_.setButtonEnabled(kAbbruch, false);
  host_.changed();
  while (!host_.okMessage(host_.text(14, number))) {
    if (!host_.portOpen() || st.ClosingAllForms) break;
  }
  grid_.setButtonEnabled(kAbbruch, true);
  QuestionOpen = false;
  host_.changed();
}

// Returns false at the first piece that fails. A cancel or close between pieces returns true, so
// the caller has to check stoppedByUser() afterwards; pieces confirmed by then are already in the
// machine copy.
bool ControllerSequences::send(const std::vector<Piece>& pieces, const std::vector<std::uint8_t>& out, bool words) {
  engine::RequestInterface& r = engine_.req();
  const engine::MachineState& st = engine_.state();
  for (const Piece& p : pieces) {
    r.StatusPollOff = true;
    if (!steps_.writePiece(st.ControllerNode, p, out)) return false;
    // Only a confirmed piece counts as on the machine: a failed write is sent
    // again next time instead of being reported as unchanged.
    if (words) {
      for (int k = 0; k < p.length / 2; ++k) {
        // Two bytes form one word, low byte first: 0x34 followed by 0x12 is stored as 0x1234.
        const int w = p.blockOffset / 2 + k;
        data_.ControllerParamWordCopy[std::size_t(w)] =
            std::uint16_t(out[std::size_t(2 * w)] | (out[std::size_t(2 * w + 1)] << 8));
      }
    } else {
      std::copy_n(out.begin() + p.blockOffset, p.length, data_.ControllerParamMachineCopy.begin() + p.blockOffset);
    }
    if (grid_.UserAbort || grid_.Closing) break;
  }
  return true;
}

void ControllerSequences::readMaschine() {
  engine::MachineState& st = engine_.state();
  engine::RequestInterface& r = engine_.req();
  const EditorKind kind = grid_.kind();
  if (st.OfflineTestMode) return;
  grid_.UserAbort = false;
  grid_.Busy = true;
  steps_.showReading();

  const int machineType = data_.SelectedMachineType;
  const std::vector<Piece> pieces =
      controllerReadPieces(kind, machineType, st.CanMode, mervoByteCount(st.SupervisorMode, st.CanMode));
  std::vector<std::uint8_t> block(kControllerRows, 0);
  // Marks the bytes that really arrived. After a read of 128 bytes, index 128 and above keep both
  // their edited value and their machine copy.
  std::vector<bool> got(kControllerRows, false);
  // A kind without read pieces is treated like a failed read.
  bool ok = !pieces.empty();
  for (const Piece& p : pieces) {
    if (!steps_.readPiece(st.ControllerNode, p)) {
      ok = false;
      break;
    }
    for (int i = 0; i < p.length; ++i) {
      block[std::size_t(p.blockOffset + i)] = r.ReadData[std::size_t(i)];
      got[std::size_t(p.blockOffset + i)] = true;
    }
    if (grid_.UserAbort || grid_.Closing) break;
  }
  // Checked before anything is stored, so a cancelled read leaves the values in the grid
  // unchanged.
  if (steps_.stoppedByUser() == Step::Stop) return;
  steps_.resumePolling();
  if (!ok) {
    abbruch();
    steps_.idle();
    return;
  }
  if (kind == EditorKind::HybridController) {
    const int words = std::clamp(data_.HybridWordCount, 0, 78);
    for (int i = 0; i < words; ++i)
      data_.ParameterWords[std::size_t(i)] = data_.ControllerParamWordCopy[std::size_t(i)] =
          std::uint16_t(block[std::size_t(2 * i)] | (block[std::size_t(2 * i + 1)] << 8));
  } else {
    for (std::size_t i = 0; i < got.size(); ++i)
      if (got[i]) data_.ParameterBytes[i] = data_.ControllerParamMachineCopy[i] = block[i];
  }
  // Filled before the checksum test, so the values read are shown even if the checksum does not
  // match.
  grid_.fillGrid();
  bool good = true;
  if (kind == EditorKind::Compact) {
    // The checksum covers the bytes before it: 32 parameters are checked against the byte at index
    // 32, and 42 against index 42.
    const int count = machineType == machines::kQv14_12 ? 42 : 32;
    good = crcParameter(block, count) == block[std::size_t(count)];
  }
  const int m = std::clamp<int>(st.SelectedModule, 0, kModuleCount - 1);
  steps_.finishRead(good, m);
}

void ControllerSequences::writeMaschine() {
  engine::MachineState& st = engine_.state();
  const EditorKind kind = grid_.kind();
  if (st.OfflineTestMode) return;
  grid_.UserAbort = false;
  grid_.Busy = true;
  const int machineType = data_.SelectedMachineType;
  const int m = std::clamp<int>(st.SelectedModule, 0, kModuleCount - 1);

  // This kind needs its mode before the question is asked; the others request it further down,
  // after the user has agreed.
  if (kind == EditorKind::Stm32Compact) {
    modeOn(svc::ProcedureId::ParamodeOnStm32);
    if (steps_.stoppedByUser() == Step::Stop) return;
  }
  if (steps_.askBeforeWrite(machineType == st.MachineType, m) == Step::Stop) return;

  // Twice the row count, because a hybrid word takes two bytes.
  std::vector<std::uint8_t> out(2 * kControllerRows, 0);
  std::vector<Piece> pieces;
  bool words = false;
  bool showResult = true;
  auto differs = [&](int from, int length) {
    for (int i = from; i < from + length; ++i)
      if (out[std::size_t(i)] != data_.ControllerParamMachineCopy[std::size_t(i)]) return true;
    return false;
  };
  std::copy(data_.ParameterBytes.begin(), data_.ParameterBytes.end(), out.begin());

  switch (kind) {
    case EditorKind::HybridController: {
      // With a first version number of 18 or less, the words are written without requesting
      // parameter mode.
      if (st.NodeVersion[0] > 18 && !st.ParameterMode) modeOn(svc::ProcedureId::ParamodeOnHybrid);
      if (steps_.stoppedByUser() == Step::Stop) return;
      words = true;
      // Two bytes per list record, but never past the words a read fills.
      const int n = std::clamp(std::min(data_.ListRecordsRead, data_.HybridWordCount), 0, 78);
      bool changed = false;
      for (int i = 0; i < n; ++i) {
        const std::uint16_t w = data_.ParameterWords[std::size_t(i)];
        out[std::size_t(2 * i)] = std::uint8_t(w & 0xFF);
        out[std::size_t(2 * i + 1)] = std::uint8_t(w >> 8);
        changed = changed || w != data_.ControllerParamWordCopy[std::size_t(i)];
      }
      // One changed word is enough to send the whole run from word 0 in a single piece: 78 words
      // give 156 bytes.
      if (changed && n > 0) pieces.push_back({Job::HybridWrite8, kBase, 2 * n, 0});
      break;
    }
    case EditorKind::Compact: {
      if (!st.ParameterMode) modeOn(svc::ProcedureId::ParamodeOnKompakt);
      if (steps_.stoppedByUser() == Step::Stop) return;
      const int count = machineType == machines::kQv14_12 ? 42 : 32;
      // The checksum byte at index `count` is in no piece, so only the parameters before it are
      // sent.
      if (differs(0, count)) pieces.push_back({Job::Write8, kBase, count, 0});
      for (const Piece& s : compactSegments(machineType))
        if (differs(s.blockOffset, s.length)) pieces.push_back(s);
      // Parameter mode was not reached, so the user has to confirm before sending, and a second
      // message follows after a successful write. With nothing to send, neither appears.
      if (!pieces.empty() && !st.ParameterMode) confirm(2);
      if (steps_.stoppedByUser() == Step::Stop) return;
      break;
    }
    case EditorKind::Mervo: {
      const int byteCount = mervoByteCount(st.SupervisorMode, st.CanMode);
      // Without a difference the mode is not even requested; with one, all writable ranges are
      // sent.
      if (differs(0, byteCount)) {
        if (!st.ParameterMode) modeOn(svc::ProcedureId::ParamodeOnMervo);
        if (steps_.stoppedByUser() == Step::Stop) return;
        pieces = mervoWritePieces(st.MachineType, st.CanMode, st.SupervisorMode, byteCount);
      }
      break;
    }
    case EditorKind::Stm32Compact: {
      // For any other module nothing is compared or sent, and the status line is cleared instead
      // of reporting "unchanged".
      showResult = st.SelectedModule == 1;
      const Job job = st.CanMode ? Job::Write16 : Job::Write8;
      if (showResult && differs(0, 128)) pieces = {{job, kBase, 64, 0}, {job, kBase + 64, 64, 64}};
      break;
    }
    default: break;
  }

  bool ok = true;
  if (!pieces.empty()) {
    grid_.setStatus(host_.text(6, 24), StatusColour::Yellow);
    host_.changed();
    ok = send(pieces, out, words);
  }
  // Comes before the checks for cancel and failure, so neither can leave status polling switched
  // off.
  steps_.resumePolling();
  if (steps_.stoppedByUser() == Step::Stop) return;
  if (!pieces.empty() && !ok) {
    abbruch();
    steps_.idle();
    return;
  }
  if (!pieces.empty()) {
    grid_.setStatus(host_.text(6, 21), StatusColour::LightGreen);
    if (kind == EditorKind::Compact && !st.ParameterMode) confirm(1);
  } else if (showResult) {
    grid_.setStatus(host_.text(6, 22), StatusColour::Salmon);
  } else {
    grid_.setStatus(QString(), StatusColour::Grey);  // the mode-wait text goes
  }
  steps_.refillKeepingStatus();
  // Only a mode that is really on is switched off, and only while the port is open. The STM32 kind
  // has no call here.
  if (host_.portOpen() && st.ParameterMode) {
    if (kind == EditorKind::HybridController) host_.callProcedure(svc::ProcedureId::ParamodeOffHybrid);
    else if (kind == EditorKind::Compact) host_.callProcedure(svc::ProcedureId::ParamodeOffKompakt);
    else if (kind == EditorKind::Mervo) host_.callProcedure(svc::ProcedureId::ParamodeOffMervo);
  }
  steps_.finishSequence(true);
}

}  // namespace parameters
