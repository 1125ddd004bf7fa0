// A converter library that only counts the calls of its stop function. The
// tests read the count through FakeConverter_DeInitCalls.
#include <atomic>
#include <cstdint>

namespace {
std::atomic<int> g_deInitCalls{0};
}

extern "C" {

__attribute__((visibility("default"))) int32_t FakeConverter_DeInitCalls() { return g_deInitCalls.load(); }
__attribute__((visibility("default"))) void FakeConverter_Reset() { g_deInitCalls = 0; }

#ifdef FAKE_ZELK
__attribute__((visibility("default"))) int32_t ZELK_Dll_DeInit() {
  ++g_deInitCalls;
  return 0;
}
#endif

#ifdef FAKE_QUENDA
__attribute__((visibility("default"))) int32_t QUENDA_DllDeInit() {
  ++g_deInitCalls;
  return 2;  // "not started": the program must not care
}
#endif
}
