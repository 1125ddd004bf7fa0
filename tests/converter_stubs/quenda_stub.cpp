// Test stand-in for quenda_dll: same exports, recorded calls, scripted answers.
#include <algorithm>
#include <atomic>
#include <string>

#include "stub_core.h"

namespace {
stub::Converter conv;
uint8_t revision[3] = {1, 0, 0};
uint32_t revisionCalls = 0;
std::atomic<int32_t> buildResult{0};

// The downloads by the converter's progress contract: while a transfer runs
// its progress export reports 0 with at most 99; after a successful end 0
// with 100 until the next start; after a failure (and when none ever ran, or
// the other kind ran) 4. A start while one runs gets 4.
enum class Kind { None, Firmware, Block };
struct Transfer {
  Kind kind = Kind::None;
  bool running = false;
  bool failed = false;
  int percent = 0;
  int starts = 0;
  // Script: percent added per poll (0: never ends), the percent at which the
  // transfer fails (-1: never) and the start it applies to (0: every one).
  int step = 50;
  int failAt = -1;
  int failStart = 0;
  int32_t startResult = 0;
} transfer;

int32_t startTransfer(Kind kind, const std::string& line) {
  std::lock_guard lock(conv.mutex);
  conv.record(line);
  if (transfer.running) return 4;
  if (transfer.startResult != 0) return transfer.startResult;
  transfer.kind = kind;
  transfer.running = true;
  transfer.failed = false;
  transfer.percent = 0;
  ++transfer.starts;
  return 0;
}

int32_t pollTransfer(Kind kind, uint8_t* percent) {
  std::lock_guard lock(conv.mutex);
  if (transfer.kind != kind || transfer.failed || transfer.kind == Kind::None) return 4;
  if (!transfer.running) {
    *percent = 100;
    return 0;
  }
  const bool failing = transfer.failAt >= 0 && (transfer.failStart == 0 || transfer.failStart == transfer.starts);
  if (failing && transfer.percent >= transfer.failAt) {
    transfer.running = false;
    transfer.failed = true;
    return 4;
  }
  transfer.percent += transfer.step;
  if (transfer.percent >= 100) {
    transfer.running = false;
    *percent = 100;
    return 0;
  }
  *percent = uint8_t(transfer.percent);
  return 0;
}
}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int32_t QUENDA_DllInit(const char* port) { return conv.init("DllInit " + stub::Converter::text(port)); }
EXPORT int32_t QUENDA_DllDeInit() {
  std::lock_guard lock(conv.mutex);
  conv.record("DllDeInit");
  if (transfer.running) {
    transfer.running = false;
    transfer.failed = true;
  }
  if (!conv.started) return 2;
  conv.started = false;
  conv.output.clear();
  return 0;
}
EXPORT int32_t QUENDA_ConvWriteData(uint32_t count, const uint8_t* data) {
  return conv.write("ConvWriteData", count, data);
}
EXPORT int32_t QUENDA_ConvReadData(uint8_t* byte) {
  if (!conv.started) return 2;
  return conv.read(byte);
}
EXPORT int32_t QUENDA_ConvGetByteCount(uint32_t* count) {
  if (!conv.started) return 2;
  return conv.count(count);
}
EXPORT int32_t QUENDA_ConvClearParameterList() { return conv.note("ConvClearParameterList"); }
EXPORT int32_t QUENDA_ConvAddParameterDescription(const char* path, int32_t list) {
  return conv.note("ConvAddParameterDescription " + stub::Converter::text(path) + " " + std::to_string(list));
}
EXPORT int32_t QUENDA_ConvStartBlockDownloadFile(const char* path, int32_t address) {
  return startTransfer(Kind::Block, "ConvStartBlockDownloadFile " + stub::Converter::text(path) + " " + std::to_string(address));
}
EXPORT int32_t QUENDA_ConvStartFirmwareDownload(const char* path) {
  return startTransfer(Kind::Firmware, "ConvStartFirmwareDownload " + stub::Converter::text(path));
}
EXPORT int32_t QUENDA_ConvGetFirmwareDownloadProgress(uint8_t* percent) { return pollTransfer(Kind::Firmware, percent); }
EXPORT int32_t QUENDA_ConvGetBlockDownloadProgress(uint8_t* percent) { return pollTransfer(Kind::Block, percent); }
EXPORT int32_t QUENDA_ConvBuildBlockDownloadBinary(const char* folder, const char* name) {
  conv.note("ConvBuildBlockDownloadBinary " + stub::Converter::text(folder) + " " + stub::Converter::text(name));
  return buildResult;
}
// The result of the next joins of a folder into one image.
EXPORT void QuendaStub_SetBuildResult(int32_t result) { buildResult = result; }
// The download script (see Transfer) and the result of the next starts.
EXPORT void QuendaStub_ScriptTransfer(int32_t step, int32_t failAt, int32_t failStart) {
  std::lock_guard lock(conv.mutex);
  transfer.step = step;
  transfer.failAt = failAt;
  transfer.failStart = failStart;
}
EXPORT void QuendaStub_SetStartResult(int32_t result) {
  std::lock_guard lock(conv.mutex);
  transfer.startResult = result;
}

EXPORT int32_t QUENDA_ConvGetSWRevision(uint32_t len, uint8_t* rev) {
  if (len < 3) return 4;
  ++revisionCalls;
  std::copy(revision, revision + 3, rev);
  return 0;
}
EXPORT void QuendaStub_Reset() {
  conv.reset();
  {
    std::lock_guard lock(conv.mutex);
    transfer = Transfer{};
  }
  buildResult = 0;
  revisionCalls = 0;
  revision[0] = 1, revision[1] = 0, revision[2] = 0;
}
// The revision the next QUENDA_ConvGetSWRevision reports.
EXPORT void QuendaStub_SetRevision(uint8_t major, uint8_t minor, uint8_t patch) {
  revision[0] = major, revision[1] = minor, revision[2] = patch;
}
EXPORT void QuendaStub_SetInitResult(int32_t r) { conv.setInitResult(r); }
EXPORT void QuendaStub_QueueAnswer(const uint8_t* data, uint32_t n) { conv.queue(data, n); }
EXPORT uint32_t QuendaStub_Log(char* buffer, uint32_t size) { return conv.copyLog(buffer, size); }
EXPORT uint32_t QuendaStub_RevisionCalls() { return revisionCalls; }
