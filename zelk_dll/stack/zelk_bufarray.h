#pragma once
// bufArray: a small thread-safe first-in-first-out store of fixed-size package
// slots (up to 512 data bytes each, with a length, an address and a value
// byte beside them). The slots belong to the ring's user; every operation
// holds the ring's own lock. Adding to a full ring overwrites the oldest
// package. A test followed by an operation is two lock holds, so one consumer
// is assumed.
#include <cstdint>
#include <mutex>

namespace zelk::stack {

inline constexpr uint32_t BUFARRAY_DATA_MAX = 512;

struct bufArraySlot {
  uint32_t length = 0;
  uint32_t address = 0;
  uint8_t value = 0;
  uint8_t data[BUFARRAY_DATA_MAX] = {};
};

struct bufArray {
  std::mutex lock;
  int count = 0;
  bufArraySlot* storage = nullptr;
  int read = 0;   // slot of the oldest package
  int write = 0;  // where the next package goes while no wrap-around is pending
  int wrap = -1;  // after a wrap-around: the slot after the last one written from the start; -1 none
};

void bufArrayInit(bufArray* ring, int count, bufArraySlot* storage);
void bufArrayReset(bufArray* ring);
void bufArrayDeInit(bufArray* ring);
// False (nothing stored) for a package over 512 bytes or without data.
bool bufArrayAdd(bufArray* ring, uint32_t length, uint32_t address, uint8_t value, const uint8_t* data);
// Takes the oldest package; the caller makes sure the ring is not empty and
// that `buffer` holds 512 bytes.
void bufArrayGet(bufArray* ring, uint32_t* length, uint32_t* address, uint8_t* value, uint8_t* buffer);
bool bufArrayIsEmpty(bufArray* ring);
bool bufArrayIsFull(bufArray* ring);
int bufArrayFreeItems(bufArray* ring);
int bufArrayFillLevel(bufArray* ring);

}  // namespace zelk::stack
