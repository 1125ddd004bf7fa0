/*
 * Looks up, reads and writes the node's object dictionary by index and subindex. findODentry is
 * the common path: it asks the node's scanIndexOD for the index entry and checks the subindex, and
 * the other functions build on it. Values are copied raw between the caller's buffer and the
 * entry's memory, and failures come back as abort codes.
 */
#include "canopen/co_od.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace canopen {

static_assert(std::endian::native == std::endian::little,
              "dictionary values are kept in CANopen (little-endian) byte order");

namespace {

bool isVariableLength(UNS8 type) {
  return type == kDomain || type == kVisibleString || type == kOctetString;
}

}  // namespace

subindex* findODentry(CO_Data* d, UNS16 index, UNS8 subIndex, UNS32* abortCode, ODCallback_t** callbacks,
                      const indextable** entry) {
  UNS32 dummy = 0;
  UNS32& abort = abortCode != nullptr ? *abortCode : dummy;
  ODCallback_t* table = nullptr;
  if (d == nullptr || d->scanIndexOD == nullptr) {
    abort = OD_NO_SUCH_OBJECT;
    return nullptr;
  }
  abort = 0;
  const indextable* ix = d->scanIndexOD(index, &abort, &table);
  if (ix == nullptr) {
    abort = OD_NO_SUCH_OBJECT;
    return nullptr;
  }
  // With a bSubCount of 3, subindexes 0 to 2 exist.
  if (subIndex >= ix->bSubCount) {
    abort = OD_NO_SUCH_SUBINDEX;
    return nullptr;
  }
  abort = 0;
  // Both outputs are written only on success, so callers preset them; the table can still be null
  // for a found entry.
  if (callbacks != nullptr) *callbacks = table;
  if (entry != nullptr) *entry = ix;
  return &ix->pSubindex[subIndex];
}

UNS32 _setODentry(CO_Data* d, UNS16 index, UNS8 subIndex, const void* src, UNS32* size, UNS8 checkAccess) {
  UNS32 abort = 0;
  ODCallback_t* callbacks = nullptr;
  const indextable* ix = nullptr;
  subindex* s = findODentry(d, index, subIndex, &abort, &callbacks, &ix);
  if (s == nullptr) return abort;
  if (size == nullptr || (src == nullptr && *size != 0)) return OD_GENERAL_ERROR;
  if (checkAccess && s->bAccessType == RO) return OD_WRITE_NOT_ALLOWED;
  if (isVariableLength(s->bDataType)) {
    // A shorter value is accepted here, while other types need the exact size: 4 bytes into a
    // 2-byte entry fail.
    if (*size > s->size) return OD_LENGTH_TOO_HIGH;
  } else if (*size != s->size) {
    return OD_LENGTH_DATA_INVALID;
  }
  if (d->valueRangeTest != nullptr && !isVariableLength(s->bDataType)) {
    // The range test reads the value; give it a copy of exactly the entry's size.
    alignas(8) UNS8 value[8] = {};
    std::memcpy(value, src, std::min<size_t>(*size, sizeof value));
    if (const UNS32 r = d->valueRangeTest(s->bDataType, value); r != 0) return r;
  }
  if (*size != 0) std::memcpy(s->pObject, src, *size);
  // The callback finds the new value already stored. Its result becomes the result of the write,
  // but a nonzero one does not undo the copy.
  if (callbacks != nullptr && callbacks[subIndex] != nullptr) return callbacks[subIndex](d, ix, subIndex);
  return OD_SUCCESSFUL;
}

UNS32 getODentry(CO_Data* d, UNS16 index, UNS8 subIndex, void* dest, UNS32* size, UNS8* dataType,
                 UNS8 checkAccess) {
  UNS32 abort = 0;
  subindex* s = findODentry(d, index, subIndex, &abort);
  if (s == nullptr) return abort;
  if (size == nullptr) return OD_GENERAL_ERROR;
  if (checkAccess && s->bAccessType == WO) return OD_READ_NOT_ALLOWED;
  // On entry *size is the buffer's capacity, on success the entry's size; too small a buffer gets
  // nothing copied.
  if (*size < s->size) return OD_LENGTH_TOO_HIGH;
  if (s->size != 0) {
    if (dest == nullptr) return OD_GENERAL_ERROR;
    std::memcpy(dest, s->pObject, s->size);
  }
  *size = s->size;
  if (dataType != nullptr) *dataType = s->bDataType;
  return OD_SUCCESSFUL;
}

UNS32 RegisterSetODentryCallBack(CO_Data* d, UNS16 index, UNS8 subIndex, ODCallback_t callback) {
  UNS32 abort = 0;
  ODCallback_t* callbacks = nullptr;
  if (findODentry(d, index, subIndex, &abort, &callbacks) == nullptr) return abort;
  if (callbacks == nullptr) return OD_NO_SUCH_OBJECT;
  // Replaces any callback registered earlier for this subindex.
  callbacks[subIndex] = callback;
  return OD_SUCCESSFUL;
}

}  // namespace canopen
