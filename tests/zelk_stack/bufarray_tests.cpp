// The package ring: fill levels through a wrap-around, order, overwrite of the
// oldest package, refused oversized packages, a producer and a consumer thread.
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "zelk_bufarray.h"

using namespace zelk::stack;

namespace {

// Each test gets its own ring over ten slots that the fixture owns. The helpers derive value and
// data from the address, so get() can check a package without knowing what was added.
class RingTest : public ::testing::Test {
 protected:
  void SetUp() override { bufArrayInit(&ring, 10, slots.data()); }
  void TearDown() override { bufArrayDeInit(&ring); }
  bool add(uint32_t address, uint32_t length = 4) {
    std::vector<uint8_t> d(length, uint8_t(address));
    return bufArrayAdd(&ring, length, address, uint8_t(address + 1), d.data());
  }
  uint32_t get() {
    uint32_t length = 0, address = 0;
    uint8_t value = 0;
    std::array<uint8_t, BUFARRAY_DATA_MAX> data{};
    bufArrayGet(&ring, &length, &address, &value, data.data());
    // All three results start at zero, so a read that delivered nothing fails here, because 0 is
    // not 0 + 1. The address is cut to 8 bits on both sides: 4999 (0x1387) gives data 0x87 and
    // value 0x88.
    EXPECT_EQ(value, uint8_t(address + 1));
    for (uint32_t i = 0; i < length; ++i) EXPECT_EQ(data[i], uint8_t(address));
    return address;
  }
  struct Level {
    bool empty, full;
    int free, fill;
  };
  void expectLevel(Level l, const char* when) {
    EXPECT_EQ(bufArrayIsEmpty(&ring), l.empty) << when;
    EXPECT_EQ(bufArrayIsFull(&ring), l.full) << when;
    EXPECT_EQ(bufArrayFreeItems(&ring), l.free) << when;
    EXPECT_EQ(bufArrayFillLevel(&ring), l.fill) << when;
  }

  bufArray ring;
  std::array<bufArraySlot, 10> slots{};
};

}  // namespace

TEST_F(RingTest, FillLevelsAndOrderAcrossTheWrapAround) {
  expectLevel({true, false, 10, 0}, "new");
  for (uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(add(i));
  expectLevel({false, true, 0, 100}, "10 adds");
  // Three packages taken leave 7 of 10 slots in use, reported as 70 percent. Addresses 10 to 12
  // then have to go into the freed slots.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(get(), i);
  expectLevel({false, false, 3, 70}, "3 gets");
  ASSERT_TRUE(add(10));
  ASSERT_TRUE(add(11));
  expectLevel({false, false, 1, 90}, "2 adds");
  ASSERT_TRUE(add(12));
  expectLevel({false, true, 0, 100}, "1 add");
  for (uint32_t i = 3; i <= 12; ++i) EXPECT_EQ(get(), i);
  expectLevel({true, false, 10, 0}, "all taken");
}

TEST_F(RingTest, FullRingDropsTheOldest) {
  for (uint32_t i = 0; i < 10; ++i) add(i);
  ASSERT_TRUE(add(100));
  EXPECT_TRUE(bufArrayIsFull(&ring));
  EXPECT_EQ(get(), 1u);
  // Several overwrites in a row, through the end of the storage.
  for (uint32_t i = 101; i < 125; ++i) add(i);
  std::vector<uint32_t> out;
  while (!bufArrayIsEmpty(&ring)) out.push_back(get());
  ASSERT_EQ(out.size(), 10u);
  // Nine packages were left after the first get, 2 to 9 and 100. With the 24 new ones that makes
  // 33, so 23 are dropped and 115 to 124 remain.
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], 115 + i);
}

TEST_F(RingTest, ZeroLengthKeepsItsFieldsAndOversizedIsRefused) {
  ASSERT_TRUE(bufArrayAdd(&ring, 0, 0x1234, 7, nullptr));
  std::vector<uint8_t> big(BUFARRAY_DATA_MAX + 1, 0xEE);
  EXPECT_FALSE(bufArrayAdd(&ring, uint32_t(big.size()), 1, 1, big.data()));
  EXPECT_TRUE(bufArrayAdd(&ring, BUFARRAY_DATA_MAX, 2, 3, big.data()));
  // Two of ten slots are taken: the refused package used none.
  EXPECT_EQ(bufArrayFreeItems(&ring), 8);
  uint32_t length = 99, address = 0;
  uint8_t value = 0;
  std::array<uint8_t, BUFARRAY_DATA_MAX> data{};
  bufArrayGet(&ring, &length, &address, &value, data.data());
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(address, 0x1234u);
  EXPECT_EQ(value, 7);
  bufArrayGet(&ring, &length, &address, &value, data.data());
  EXPECT_EQ(length, BUFARRAY_DATA_MAX);
  EXPECT_EQ(data[BUFARRAY_DATA_MAX - 1], 0xEE);
}

TEST_F(RingTest, ProducerAndConsumerThreadsKeepTheOrder) {
  constexpr uint32_t kPackages = 5000;
  std::thread producer([&] {
    // Adding to a full ring would drop the oldest package, so the producer waits for room first.
    // It is the only thread that adds, so room it has seen cannot vanish before its add.
    for (uint32_t i = 0; i < kPackages; ++i) {
      while (bufArrayIsFull(&ring)) std::this_thread::yield();
      add(i, i % 64);
    }
  });
  std::vector<uint32_t> out;
  while (out.size() < kPackages) {
    if (bufArrayIsEmpty(&ring)) {
      std::this_thread::yield();
      continue;
    }
    out.push_back(get());
  }
  // The comparison comes after the join because a failing ASSERT leaves the function, and
  // destroying a thread that is still joinable ends the program.
  producer.join();
  for (uint32_t i = 0; i < kPackages; ++i) ASSERT_EQ(out[i], i);
}
