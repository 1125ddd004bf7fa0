// Test stand-in for quenda_dll: same exports, recorded calls, scripted answers.
#include <algorithm>
#include <string>

#include "stub_core.h"

namespace {
stub::Converter conv;
uint8_t revision[3] = {1, 0, 0};
uint32_t revisionCalls = 0;
}

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int32_t QUENDA_DllInit(const char* port) { return conv.init("DllInit " + stub::Converter::text(port)); }
EXPORT int32_t QUENDA_DllDeInit() {
  std::lock_guard lock(conv.mutex);
  conv.record("DllDeInit");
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
  return conv.note("ConvStartBlockDownloadFile " + stub::Converter::text(path) + " " + std::to_string(address));
}

EXPORT int32_t QUENDA_ConvGetSWRevision(uint32_t len, uint8_t* rev) {
  if (len < 3) return 4;
  ++revisionCalls;
  std::copy(revision, revision + 3, rev);
  return 0;
}
EXPORT void QuendaStub_Reset() {
  conv.reset();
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
