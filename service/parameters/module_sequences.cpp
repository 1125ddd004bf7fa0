#include "parameters/module_sequences.h"

#include "engine/comm_engine.h"
#include "parameters/system_bytes.h"
#include "parameters/value_conversion.h"

#include <algorithm>

namespace parameters {

using engine::Job;

namespace {

constexpr int kOperatingData = 20;
constexpr int kOperatingDataAddress = 973;
constexpr int kOperatingDataBytes = 9;
// Bytes of the word rows of hybrid-module modules 1 and 2 (module bytes 64..191).
constexpr int kWordBytes = 128;
// The Mervo type whose on-board charger the STM32 head editor serves as module 2.
constexpr int kMervoChargerMachine = 35;

// The checksum position of a module's block.
int checksumPosition(EditorKind kind, int module) {
  return kind == EditorKind::HybridModule && module == 0 ? 263 : 32;
}

}  // namespace

bool refusedModule(EditorKind kind, int module, int machineType) {
  switch (kind) {
    case EditorKind::Classic: return module == 8;
    case EditorKind::HybridModule: return module == 13;
    case EditorKind::Stm32Head: return module == 2 && machineType != kMervoChargerMachine;
    default: return true;
  }
}

std::vector<Piece> readPieces(EditorKind kind, int module, bool supervisor, bool readDriveCells, int byteCount,
                              int base) {
  // The STM32 head's module 2 depends on the machine: its caller decides.
  if (kind != EditorKind::Stm32Head && refusedModule(kind, module)) return {};
  switch (kind) {
    case EditorKind::Classic:
      if (module == 0) return {{Job::Read8, kSystemByteAddress, kSystemByteCount, 0}};
      if (module == kOperatingData) return {{Job::Read16, kOperatingDataAddress, kOperatingDataBytes, 0}};
      if (readDriveCells) return {{Job::Read8, 64, 64, 64}, {Job::Read8, 128, 64, 128}, {Job::Read8, 0, 64, 0}};
      return {{Job::Read8, 0, 33, 0}};
    case EditorKind::HybridModule:
      if (module == 0)
        return {{Job::Read8, 64, 64, 64},
                {Job::Read8, 128, 64, 128},
                {Job::Read8, 192, 64, 192},
                {Job::Read16, 256, 8, 256},
                {Job::Read8, 0, 64, 0}};
      if (!supervisor) return {{Job::Read8, 0, 33, 0}};
      if (module == 1 || module == 2)
        return {{Job::Read8, 64, 64, 0, true},
                {Job::Read8, 96, 64, 32, true},
                {Job::Read8, 128, 64, 64, true},
                {Job::Read8, 0, 64, 0}};
      return {{Job::Read8, 64, 64, 64}, {Job::Read8, 128, 64, 128}, {Job::Read8, 0, 64, 0}};
    case EditorKind::Stm32Head: {
      std::vector<Piece> out;
      for (int a = base; a < base + byteCount;) {
        const int n = std::min(64, base + byteCount - a);
        out.push_back({module == 1 ? Job::Read16 : Job::Read8, a, n, a - base});
        a += n;
      }
      return out;
    }
    default: return {};
  }
}

std::vector<Piece> writePieces(EditorKind kind, int module, bool supervisor) {
  if (refusedModule(kind, module)) return {};
  switch (kind) {
    case EditorKind::Classic:
      if (module == 0) return {{Job::Write8, kSystemByteAddress, kSystemByteCount, 0}};
      if (module == kOperatingData) return {{Job::Write16, kOperatingDataAddress, kOperatingDataBytes, 0}};
      return {{Job::Write8, 0, 32, 0}};
    case EditorKind::HybridModule:
      // Byte 0 of the head CPU is never written.
      if (module == 0)
        return {{Job::Write16, 1, 63, 1},
                {Job::Write16, 64, 64, 64},
                {Job::Write16, 128, 64, 128},
                {Job::Write16, 192, 64, 192},
                {Job::Write16, 256, 8, 256}};
      return {{Job::Write8, 0, supervisor ? 64 : 32, 0}};
    default: return {};
  }
}

bool stm32HeadCharger(int module, int line) { return (line == 1 && module == 12) || (line == 2 && module == 7); }

std::vector<Piece> stm32HeadWritePieces(int module, int line, bool supervisor, int base) {
  if (module == 1)
    return {{Job::Write16, 1, 63, 1},
            {Job::Write16, 64, 64, 64},
            {Job::Write16, 128, 64, 128},
            {Job::Write16, 192, 64, 192},
            {Job::Write16, 256, 8, 256}};
  int n = 32;
  // The charger of the Mervo type 35 lies at base 16: its longer SupervisorMode
  // path would start at address 0, below its block, on its mode address 2.
  if (supervisor && line == 1 && base == 0) {
    if (module == 3 || module == 5 || module == 6) n = 64;
    if (module == 7 || module == 8) n = 65;
  }
  if (n == 32) return {{Job::Write8, base, 32, 0}};
  std::vector<Piece> out{{Job::Write8, 0, 32, 0}};
  const int end = n;
  // The checksum byte 32 is never written; the hub modules go on at 63.
  int address = module == 7 || module == 8 ? 63 : 33;
  while (address < end) {
    const int length = std::min(end - address, 64);
    out.push_back({Job::Write8, address, length, address});
    address += length;
  }
  return out;
}

ModuleSequences::ModuleSequences(ParameterGrid& grid, ParameterData& data, engine::CommEngine& engine,
                                 SequenceHost& host)
    : grid_(grid), data_(data), engine_(engine), host_(host), steps_(grid, data, engine, host) {}

bool ModuleSequences::abbruch() { return steps_.abbruch(); }

ModuleSequences::Step ModuleSequences::waitForParameterMode() {
  engine::MachineState& st = engine_.state();
  engine::RequestInterface& r = engine_.req();
  if (!st.ParameterMode) {
    steps_.showWaitingForMode();
    host_.requestParameterMode();
    const bool ended = host_.waitUntil(
        [&] { return st.ParameterMode || r.CommFailed == 1 || grid_.UserAbort || grid_.Closing; });
    grid_.WaitingForMode = false;
    if (!ended && steps_.stoppedByUser() == Step::Go) {
      // The machine never answered with its parameter mode: given up like a
      // failed transfer.
      abbruch();
      return Step::Stop;
    }
  }
  return steps_.stoppedByUser();
}

void ModuleSequences::readMaschine() {
  engine::MachineState& st = engine_.state();
  engine::RequestInterface& r = engine_.req();
  const EditorKind kind = grid_.kind();
  if (st.OfflineTestMode) return;
  const int m = st.SelectedModule;
  if (m < 0 || m >= kModuleCount || refusedModule(kind, m, st.MachineType)) {
    grid_.setStatus(host_.text(6, 45), grid_.statusColour());
    host_.changed();
    return;
  }
  grid_.UserAbort = false;
  grid_.Busy = true;
  if (waitForParameterMode() == Step::Stop) return;

  steps_.showReading();

  const int base = st.CompactProtocol ? 16 : 0;
  const std::vector<Piece> pieces =
      readPieces(kind, m, st.SupervisorMode, data_.ReadDriveCells, data_.ModuleByteCount, base);
  std::vector<std::uint8_t> block(kModuleRows, 0), words(kWordBytes, 0);
  std::vector<bool> got(kModuleRows, false);
  bool ok = true;
  for (const Piece& p : pieces) {
    if (!steps_.readPiece(std::uint8_t(m), p)) {
      ok = false;
      break;
    }
    auto& into = p.words ? words : block;
    for (int i = 0; i < p.length && p.blockOffset + i < int(into.size()); ++i) {
      into[std::size_t(p.blockOffset + i)] = r.ReadData[std::size_t(i)];
      if (!p.words) got[std::size_t(p.blockOffset + i)] = true;
    }
    std::fill_n(r.ReadData.begin(), std::min<int>(p.length, int(r.ReadData.size())), std::uint8_t{0});
    // A request under way runs to its end; nothing further is asked for.
    if (grid_.UserAbort || grid_.Closing) break;
  }
  if (steps_.stoppedByUser() == Step::Stop) return;
  steps_.resumePolling();
  if (!ok) {
    abbruch();
    steps_.idle();
    return;
  }

  auto image = data_.ParameterImage.module(m);
  auto copy = data_.ModuleParamMachineCopy.module(m);
  if (kind == EditorKind::Classic && m == 0) {
    SystemBytes bytes{};
    std::copy_n(block.begin(), kSystemByteCount, bytes.begin());
    convertReadSystemParameter(data_.SelectedMachineType, bytes, image);
    std::copy_n(block.begin(), kSystemByteCount, copy.begin());
  } else {
    for (std::size_t i = 0; i < block.size(); ++i)
      if (got[i]) image[i] = copy[i] = block[i];
  }
  if (kind == EditorKind::HybridModule && (m == 1 || m == 2) && st.SupervisorMode) {
    // Display only: the words of module bytes 64..191, low byte first.
    for (int k = 0; k < kWordBytes / 2; ++k)
      data_.ParameterWords[std::size_t(k)] =
          std::uint16_t(words[std::size_t(2 * k)] | (words[std::size_t(2 * k + 1)] << 8));
  }
  // The checksum of the bytes as received (the grid's fill writes its own
  // checksum cell); the STM32 head compares after the fill.
  bool checked = true, good = true;
  if (kind == EditorKind::Classic) {
    checked = m != 0 && m != kOperatingData;
    if (checked) good = crcParameter(image, 32) == block[32];
  } else if (kind == EditorKind::HybridModule) {
    const int n = checksumPosition(kind, m);
    good = crcParameter(image, n) == block[std::size_t(n)];
  }
  grid_.fillGrid();
  if (kind == EditorKind::Stm32Head) {
    checked = m != 1;
    const int n = std::clamp(data_.ParameterCount, 0, kModuleRows - 1);
    if (checked) good = crcParameter(image, n) == image[std::size_t(n)];
  }
  steps_.finishRead(!checked || good, m);
}

void ModuleSequences::writeMaschine() {
  engine::MachineState& st = engine_.state();
  const EditorKind kind = grid_.kind();
  if (st.OfflineTestMode) return;
  const int m = st.SelectedModule;
  const bool stm32 = kind == EditorKind::Stm32Head;
  const int line = st.SubFamily;
  std::vector<Piece> pieces;
  if (m >= 0 && m < kModuleCount) {
    if (!stm32) pieces = writePieces(kind, m, st.SupervisorMode);
    else if (!refusedModule(kind, m, st.MachineType))
      pieces = stm32HeadWritePieces(m, line, st.SupervisorMode, st.CompactProtocol ? 16 : 0);
  }
  if (pieces.empty()) {
    grid_.setStatus(host_.text(6, 45), grid_.statusColour());
    host_.changed();
    return;
  }
  grid_.UserAbort = false;
  grid_.Busy = true;
  if (waitForParameterMode() == Step::Stop) return;

  if (steps_.askBeforeWrite(data_.MachineTypeMatches, m) == Step::Stop) return;

  auto image = data_.ParameterImage.module(m);
  auto copy = data_.ModuleParamMachineCopy.module(m);
  // The bytes of the block the write covers, at their block positions.
  std::vector<std::uint8_t> out(kModuleRows, 0);
  int from = pieces.front().blockOffset, to = 0;
  for (const Piece& p : pieces) to = std::max(to, p.blockOffset + p.length);
  if (kind == EditorKind::Classic && m == 0) {
    const SystemBytes bytes = convertWriteSystemParameter(data_.SelectedMachineType, image);
    std::copy(bytes.begin(), bytes.end(), out.begin());
  } else {
    if (kind == EditorKind::Classic && m == 1 && st.TypeVariant[1] == 2) image[7] = image[6];
    // The VuzAraz drive keeps byte 7 equal to byte 6.
    if (stm32 && line == 1 && (m == 3 || m == 4) && st.TypeVariant[std::size_t(m)] == 2) image[7] = image[6];
    if ((kind == EditorKind::HybridModule && m == 0) || (stm32 && m == 1)) {
      image[263] = crcParameter(image, 263);
      from = 0;  // byte 0 is compared, never sent
    }
    std::copy(image.begin(), image.end(), out.begin());
  }
  bool changed = false;
  if (stm32) {
    // Only the bytes the pieces carry (and the head CPU's byte 0) count: a
    // byte that is never written could never come to match.
    changed = from == 0 && pieces.front().blockOffset != 0 && out[0] != copy[0];
    for (const Piece& p : pieces)
      for (int i = p.blockOffset; i < p.blockOffset + p.length; ++i)
        changed = changed || out[std::size_t(i)] != copy[std::size_t(i)];
  } else {
    for (int i = from; i < to; ++i) changed = changed || out[std::size_t(i)] != copy[std::size_t(i)];
  }

  if (changed) {
    grid_.setStatus(host_.text(6, 24), StatusColour::Yellow);
    host_.changed();
    bool ok = true;
    for (const Piece& p : pieces) {
      if (!steps_.writePiece(std::uint8_t(m), p, out)) {
        ok = false;
        break;
      }
      // The machine copy follows what the machine confirmed: after a failed
      // write the same block is sent again instead of reported as unchanged.
      std::copy_n(out.begin() + p.blockOffset, p.length, copy.begin() + p.blockOffset);
      if (grid_.UserAbort || grid_.Closing) break;
    }
    if (((kind == EditorKind::HybridModule && m == 0) || (stm32 && m == 1)) && ok) copy[0] = out[0];
    steps_.resumePolling();
    if (steps_.stoppedByUser() == Step::Stop) return;
    if (!ok) {
      abbruch();
      steps_.idle();
      return;
    }
    grid_.setStatus(host_.text(6, 21), StatusColour::LightGreen);
  } else {
    grid_.setStatus(host_.text(6, 22), StatusColour::Salmon);
  }
  if (stm32 && stm32HeadCharger(m, line)) {
    // The charger takes its mode bytes after every write, changed or not.
    const std::vector<std::uint8_t> mode{0x00, 0x10};
    (void)steps_.writePiece(std::uint8_t(m), Piece{Job::Write16, 2, 2, 0}, mode);
    steps_.resumePolling();
    if (steps_.stoppedByUser() == Step::Stop) return;
  }
  steps_.refillKeepingStatus();
  steps_.finishSequence(true);
}

}  // namespace parameters
