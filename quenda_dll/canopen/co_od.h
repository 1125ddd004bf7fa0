#pragma once
// Access to the own object dictionary. Call with the stack lock held.
#include "canopen/co_data.h"

namespace canopen {

// Finds a sub-index entry: nullptr with *abortCode = 0x06020000 (no object) or
// 0x06090011 (no sub-index). `callbacks` (optional) gets the index's
// write-handler table or nullptr.
subindex* findODentry(CO_Data* d, UNS16 index, UNS8 subIndex, UNS32* abortCode,
                      ODCallback_t** callbacks = nullptr, const indextable** entry = nullptr);

// Writes *size bytes from src into the entry. Numeric entries need exactly
// their size (else 0x06070010); DOMAIN and string entries take up to their
// capacity (else 0x06070012). With checkAccess a read-only entry gives
// 0x06010002. The dictionary's value-range test runs before the write, the
// entry's write handler after it (its non-zero result is returned). Returns 0
// or the abort code; nothing is written on failure.
UNS32 _setODentry(CO_Data* d, UNS16 index, UNS8 subIndex, const void* src, UNS32* size, UNS8 checkAccess);
inline UNS32 setODentry(CO_Data* d, UNS16 index, UNS8 subIndex, const void* src, UNS32* size) {
  return _setODentry(d, index, subIndex, src, size, 0);
}
inline UNS32 writeLocalDict(CO_Data* d, UNS16 index, UNS8 subIndex, const void* src, UNS32* size, UNS8 checkAccess) {
  return _setODentry(d, index, subIndex, src, size, checkAccess);
}

// Reads the entry into dest; *size is the capacity of dest on entry and the
// number of bytes on return. Too small a buffer gives 0x06070012 and leaves
// dest untouched; with checkAccess a write-only entry gives 0x06010001.
// dataType (optional) gets the entry's type code.
UNS32 getODentry(CO_Data* d, UNS16 index, UNS8 subIndex, void* dest, UNS32* size, UNS8* dataType, UNS8 checkAccess);

// Sets the write handler of one sub-index. 0 or the abort code (also when the
// index has no handler table).
UNS32 RegisterSetODentryCallBack(CO_Data* d, UNS16 index, UNS8 subIndex, ODCallback_t callback);

}  // namespace canopen
