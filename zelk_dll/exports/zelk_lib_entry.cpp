// Load-time entry of the shared library. Thread attach and detach have no
// counterpart here; the load is logged at level 4 (before the first start the
// level is 0, so nothing is written then).
#include "common/zelk_log.h"

namespace {
__attribute__((constructor)) void zelkLibraryLoaded() { ZELK_LOG_INFO(4, "DLL_PROCESS_ATTACH"); }
}  // namespace
