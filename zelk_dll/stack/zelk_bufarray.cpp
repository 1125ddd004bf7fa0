/*
 * Keeps packages in arrival order in caller-owned slots, with the fill state held in three
 * indices. Packages lie from read up to write; once write has reached the end, new ones go to the
 * freed slots at the start and wrap counts them. When read reaches the end, the wrapped part
 * becomes the normal range again.
 */
#include "zelk_bufarray.h"

#include <cstring>

#include "common/zelk_log.h"
#include "common/zelk_stepwatch.h"

namespace zelk::stack {

namespace {
// The stack thread takes packages from here while the caller's thread adds
// them: a wait for the lock is timed.
std::unique_lock<std::mutex> take(bufArray* ring) {
  // Tried without waiting first, so the probe exists only when the lock is really contended.
  std::unique_lock<std::mutex> lock(ring->lock, std::try_to_lock);
  if (!lock.owns_lock()) {
    watch::WaitProbe probe(watch::Site::CacheLock);
    lock.lock();
  }
  return lock;
}
bool fullLocked(const bufArray* r) {
  // Full has two forms: the wrapped part has caught up with read, or all slots are filled from 0
  // without a wrap.
  return (r->wrap >= 0 && r->wrap == r->read) || (r->read == 0 && r->write == r->count && r->wrap < 0);
}
int storedLocked(const bufArray* r) { return (r->write - r->read) + (r->wrap >= 0 ? r->wrap : 0); }
void store(bufArraySlot& s, uint32_t length, uint32_t address, uint8_t value, const uint8_t* data) {
  s.length = length;
  s.address = address;
  s.value = value;
  if (length > 0) std::memcpy(s.data, data, length);
}
}  // namespace

void bufArrayInit(bufArray* ring, int count, bufArraySlot* storage) {
  {
    const auto lock = take(ring);
    ring->count = count;
    ring->storage = storage;
  }
  // Called after the block has released the lock, because std::mutex must not be locked twice by
  // one thread.
  bufArrayReset(ring);
}

void bufArrayReset(bufArray* ring) {
  const auto lock = take(ring);
  ring->read = 0;
  ring->write = 0;
  ring->wrap = -1;
}

void bufArrayDeInit(bufArray* ring) {
  const auto lock = take(ring);
  ring->read = ring->write = 0;
  ring->wrap = -1;
  ring->storage = nullptr;
  ring->count = 0;
}

bool bufArrayAdd(bufArray* ring, uint32_t length, uint32_t address, uint8_t value, const uint8_t* data) {
  // A longer package would run past its slot.
  if (length > BUFARRAY_DATA_MAX || (length > 0 && data == nullptr)) return false;
  const auto lock = take(ring);
  if (ring->storage == nullptr || ring->count <= 0) return false;
  ZELK_LOG_INFO(3, "adding package addr: 0x%x", address);
  if (fullLocked(ring)) {
    const int at = ring->wrap >= 0 ? ring->wrap : 0;
    store(ring->storage[at], length, address, value, data);
    ring->wrap = at + 1;
    // The overwritten slot was the oldest, so read moves on. With 3 slots, the first overwrite
    // fills slot 0 and leaves read and wrap at 1. At the end both return to the unwrapped full
    // form.
    if (++ring->read == ring->count) {
      ring->read = 0;
      ring->wrap = -1;
    }
  } else if (ring->write == ring->count) {
    const int at = ring->wrap >= 0 ? ring->wrap : 0;
    store(ring->storage[at], length, address, value, data);
    ring->wrap = at + 1;
  } else {
    store(ring->storage[ring->write], length, address, value, data);
    ++ring->write;
  }
  return true;
}

void bufArrayGet(bufArray* ring, uint32_t* length, uint32_t* address, uint8_t* value, uint8_t* buffer) {
  const auto lock = take(ring);
  if (ring->storage == nullptr || storedLocked(ring) == 0) {
    *length = 0;
    // Only the length is set; address and value keep what the caller had in them.
    return;
  }
  const bufArraySlot& s = ring->storage[ring->read];
  *length = s.length;
  *address = s.address;
  *value = s.value;
  if (s.length > 0) std::memcpy(buffer, s.data, s.length);
  if (++ring->read == ring->count) {
    ring->read = 0;
    // With 3 slots and wrap at 2, read becomes 0 and write 2.
    ring->write = ring->wrap >= 0 ? ring->wrap : 0;
    ring->wrap = -1;
  }
}

bool bufArrayIsEmpty(bufArray* ring) {
  const auto lock = take(ring);
  // Enough even after a wrap, because read then stays below write.
  return ring->read == ring->write;
}

bool bufArrayIsFull(bufArray* ring) {
  const auto lock = take(ring);
  // Without the count test, a ring without slots would look full.
  return ring->count > 0 && fullLocked(ring);
}

int bufArrayFreeItems(bufArray* ring) {
  const auto lock = take(ring);
  return ring->count - storedLocked(ring);
}

int bufArrayFillLevel(bufArray* ring) {
  const auto lock = take(ring);
  if (ring->count <= 0) return 0;
  const int free = ring->count - storedLocked(ring);
  // Truncated to whole percent: 1 of 3 slots gives 33.
  return static_cast<int>(100.0 - free * 100.0 / ring->count);
}

}  // namespace zelk::stack
