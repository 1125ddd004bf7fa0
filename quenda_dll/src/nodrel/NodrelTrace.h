#pragma once
// Trace output of the Nodrel client: one line on standard output per call.
// The lines guarded by logLevel() are written only at the level they need.
#include <atomic>
#include <cstdint>

namespace Nodrel {

extern std::atomic<int32_t> g_nodrelLogLevel;
inline int32_t logLevel() { return g_nodrelLogLevel.load(std::memory_order_relaxed); }

// Writes "Nodrel::<fn>(): <text>".
void trace(const char* fn, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace Nodrel
