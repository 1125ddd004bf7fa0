// Test stand-in for zelk_lib: same exports, recorded calls, scripted answers.
#include <algorithm>
#include <string>

#include "stub_core.h"

namespace {
stub::Converter conv;
uint8_t revision[3] = {1, 2, 3};
uint32_t revisionCalls = 0;
}

// C linkage keeps the plain names that a test looks up by string, and default visibility exports
// them even in a build that hides symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

// Logs the address and the port text up to an '@', then returns the scripted init result; with
// that at 0, a second init without a DeInit returns 1.
EXPORT int32_t ZELK_Dll_Init(int32_t address, const char* port) {
  return conv.init("Init " + std::to_string(address) + " " + stub::Converter::text(port));
}
EXPORT int32_t ZELK_Dll_DeInit() { return conv.deinit("DeInit"); }
// One accepted telegram releases one queued answer; before init or with fewer than 3 bytes it
// returns 4 and the queue stays as it is.
EXPORT int32_t ZELK_Dll_ConvWriteData(uint32_t count, const uint8_t* data) {
  return conv.write("ConvWriteData", count, data);
}
EXPORT int32_t ZELK_Dll_ConvReadData(uint8_t* byte) { return conv.read(byte); }
EXPORT int32_t ZELK_Dll_ConvGetByteCount(uint32_t* count) { return conv.count(count); }
EXPORT int32_t ZELK_Dll_ConvGetSWRevision(uint32_t len, uint8_t* rev) {
  if (len < 3) return 4;
  ++revisionCalls;
  std::copy(revision, revision + 3, rev);
  return 0;
}
EXPORT int32_t ZELK_Dll_ClearParameterIndex() { return conv.note("ClearParameterIndex"); }
EXPORT int32_t ZELK_Dll_ExtendParameterIndex(const char* path, int32_t module) {
  return conv.note("ExtendParameterIndex " + stub::Converter::text(path) + " " + std::to_string(module));
}
// ZELK_Dll_CheckParameterRevision is left out on purpose: a missing export
// must give "not available", not a crash.

EXPORT void ZelkStub_Reset() {
  // conv does not hold the revision or its counter, so they are put back separately.
  conv.reset();
  revisionCalls = 0;
  revision[0] = 1, revision[1] = 2, revision[2] = 3;
}
// The revision the next ZELK_Dll_ConvGetSWRevision reports.
EXPORT void ZelkStub_SetRevision(uint8_t major, uint8_t minor, uint8_t patch) {
  revision[0] = major, revision[1] = minor, revision[2] = patch;
}
EXPORT void ZelkStub_SetInitResult(int32_t r) { conv.setInitResult(r); }
EXPORT void ZelkStub_QueueAnswer(const uint8_t* data, uint32_t n) { conv.queue(data, n); }
// Returns the full log length without the terminator, so a caller can ask with a null buffer and
// then pass one byte more.
EXPORT uint32_t ZelkStub_Log(char* buffer, uint32_t size) { return conv.copyLog(buffer, size); }
EXPORT uint32_t ZelkStub_RevisionCalls() { return revisionCalls; }
