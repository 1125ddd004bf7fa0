// The converter's own object dictionary.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "NodrelOD.h"
#include "canopen/canopen.h"

namespace {

using namespace canopen;

// The list is built up as 6 + 127 + 2 + 7 + 7 + 1 = 150 indices, the client channels running from
// 0x1280 to 0x1280 + 126 = 0x12FE. Each is checked by position, and the scan must return the
// address of that same table element, so adding or moving an entry means changing the table, the
// scan and this list together.
TEST(NodrelOD, HoldsTheIndicesInTableOrder) {
  std::vector<UNS16> expected = {0x1000, 0x1001, 0x1016, 0x1017, 0x1018, 0x1200};
  for (int n = 0; n <= 126; ++n) expected.push_back(UNS16(0x1280 + n));
  expected.insert(expected.end(), {0x2000, 0x2222});
  for (int i = 0; i < 7; ++i) expected.push_back(UNS16(0x3000 + i));
  for (int i = 0; i < 7; ++i) expected.push_back(UNS16(0x4000 + i));
  expected.push_back(0x5406);
  ASSERT_EQ(expected.size(), 150u);
  ASSERT_EQ(NodrelOD_Data.objdictSize, 150);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(NodrelOD_Data.objdict[i].index, expected[i]) << "position " << i;
    // Starts at 1 so that the later check for 0 proves the scan wrote the result.
    UNS32 err = 1;
    EXPECT_EQ(NodrelOD_scanIndexOD(expected[i], &err, nullptr), &NodrelOD_Data.objdict[i]);
    EXPECT_EQ(err, 0u);
  }
}

TEST(NodrelOD, LookupOfMissingIndicesFails) {
  // Several of these sit right beside existing ranges: 0x1281 - 2 = 0x127F is just below the first
  // client channel, 0x12FF just above the last, and 0x3007 and 0x4007 follow the seven entries of
  // their blocks.
  for (UNS16 index : {0x0000, 0x1005, 0x1400, 0x1281 - 2, 0x12FF, 0x1800, 0x2001, 0x3007, 0x4007, 0x5407, 0xFFFF}) {
    UNS32 err = 0;
    // A non-null marker that is never dereferenced. The check for nullptr below passes only if a
    // failed lookup also clears the callback pointer.
    ODCallback_t* cb = reinterpret_cast<ODCallback_t*>(1);
    EXPECT_EQ(NodrelOD_scanIndexOD(index, &err, &cb), nullptr) << std::hex << index;
    EXPECT_EQ(err, 0x06020000u) << std::hex << index;
    EXPECT_EQ(cb, nullptr);
  }
}

// Uses EXPECT because ASSERT macros need a function returning void. If the read fails, the test is
// marked failed and the caller goes on with whatever v holds, 0 unless the call changed it.
UNS32 readU32(UNS16 index, UNS8 sub) {
  UNS32 v = 0, size = 4;
  EXPECT_EQ(getODentry(&NodrelOD_Data, index, sub, &v, &size, nullptr, 0), 0u);
  return v;
}

// Channel 0x1280 + n belongs to node n: 0x128A is n = 10, giving 0x600 + 10 = 0x60A towards the
// server and 0x580 + 10 = 0x58A back.
TEST(NodrelOD, ClientChannelsAddressEveryNode) {
  struct Case {
    UNS16 index;
    UNS32 toServer, fromServer;
    UNS8 node;
  } cases[] = {{0x1280, 0x600, 0x580, 0}, {0x1281, 0x601, 0x581, 1}, {0x128A, 0x60A, 0x58A, 10}, {0x12FE, 0x67E, 0x5FE, 126}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.index));
    UNS32 err = 1;
    const indextable* e = NodrelOD_scanIndexOD(c.index, &err, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->bSubCount, 4);
    // Sub-index 0 holds the highest sub-index, 3, while bSubCount is 4 because it counts sub-index
    // 0 as well.
    EXPECT_EQ(*static_cast<UNS8*>(e->pSubindex[0].pObject), 3);
    EXPECT_EQ(readU32(c.index, 1), c.toServer);
    EXPECT_EQ(readU32(c.index, 2), c.fromServer);
    // Starts at 0xFF, which no case expects, so the row for node 0 cannot pass on an untouched
    // variable.
    UNS8 node = 0xFF;
    UNS32 size = 1;
    EXPECT_EQ(getODentry(&NodrelOD_Data, c.index, 3, &node, &size, nullptr, 0), 0u);
    EXPECT_EQ(node, c.node);
    for (int s = 1; s <= 3; ++s) EXPECT_EQ(e->pSubindex[s].bAccessType, RW);
  }
}

TEST(NodrelOD, EntriesHaveTheirTypesAccessAndSize) {
  struct Case {
    UNS16 index;
    UNS8 subCount;
    UNS8 sub;
    UNS8 access;
    UNS8 type;
    UNS32 size;
  } cases[] = {
      {0x1000, 1, 0, RO, kUnsigned32, 4}, {0x1001, 1, 0, RO, kUnsigned8, 1},  {0x1016, 2, 1, RW, kUnsigned32, 4},
      {0x1017, 1, 0, RW, kUnsigned16, 2}, {0x1018, 5, 3, RO, kUnsigned32, 4}, {0x1200, 3, 1, RO, kUnsigned32, 4},
      {0x2000, 2, 1, RW, kDomain, 0},     {0x2222, 2, 1, RW, kUnsigned8, 1},  {0x5406, 3, 2, RW, kUnsigned8, 1},
      {0x3000, 255, 254, RW, kUnsigned8, 1}, {0x3001, 255, 1, RW, kUnsigned16, 2}, {0x3002, 255, 1, RW, kUnsigned32, 4},
      {0x3003, 255, 1, RW, kInteger8, 1},    {0x3004, 255, 1, RW, kInteger16, 2},   {0x3005, 255, 1, RW, kInteger32, 4},
      {0x3006, 255, 1, RW, kReal32, 4},      {0x4000, 255, 1, RW, kUnsigned8, 1},   {0x4001, 255, 1, RW, kUnsigned16, 2},
      {0x4002, 255, 1, RW, kUnsigned32, 4},  {0x4003, 255, 1, RW, kInteger8, 1},    {0x4004, 255, 1, RW, kInteger16, 2},
      {0x4005, 255, 1, RW, kReal32, 4},      {0x4006, 255, 254, RW, kUnsigned8, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.index));
    UNS32 err = 0;
    const indextable* e = NodrelOD_scanIndexOD(c.index, &err, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->bSubCount, c.subCount);
    // The sub-index comes from the row, so sub must stay below subCount. With 255 sub-indices the
    // last valid one is 254, which the rows for 0x3000 and 0x4006 use.
    const subindex& s = e->pSubindex[c.sub];
    EXPECT_EQ(s.bAccessType, c.access);
    EXPECT_EQ(s.bDataType, c.type);
    EXPECT_EQ(s.size, c.size);
    if (c.subCount > 1) {
      // Sub 0 of records and arrays: UNSIGNED8, read-only, the highest sub-index.
      EXPECT_EQ(e->pSubindex[0].bDataType, kUnsigned8);
      EXPECT_EQ(e->pSubindex[0].bAccessType, RO);
      EXPECT_EQ(*static_cast<UNS8*>(e->pSubindex[0].pObject), c.subCount - 1);
    }
  }
  // The mask drops the low 7 bits, which carry the node id, so the check holds whatever id an
  // earlier test left in the shared dictionary: 0x601 and 0x605 both give 0x600.
  EXPECT_EQ(readU32(0x1200, 1) & 0xFF80u, 0x600u);
  EXPECT_EQ(readU32(0x1200, 2) & 0xFF80u, 0x580u);
}

TEST(NodrelOD, WriteHandlerTablesExistWhereTheStackNeedsThem) {
  for (UNS16 index : {0x1016, 0x1017, 0x1018, 0x1200, 0x2000, 0x2222, 0x3000, 0x3003, 0x3006, 0x4000, 0x4006, 0x5406}) {
    ODCallback_t* cb = nullptr;
    UNS32 err = 0;
    ASSERT_NE(NodrelOD_scanIndexOD(index, &err, &cb), nullptr);
    EXPECT_NE(cb, nullptr) << std::hex << index;
  }
  for (UNS16 index : {0x1000, 0x1001, 0x1280, 0x12FE}) {
    // Non-null at first, so a null result must come from the scan itself, which still finds the
    // entry.
    ODCallback_t* cb = reinterpret_cast<ODCallback_t*>(1);
    UNS32 err = 0;
    ASSERT_NE(NodrelOD_scanIndexOD(index, &err, &cb), nullptr);
    EXPECT_EQ(cb, nullptr) << std::hex << index;
  }
}

// For type 0x9F the rows test both ends of the refused range, 1 and 0xFF, and the values next to
// them, 0 and 0x100, which pass. The neighbouring type 0xA0 accepts 1, so the refusal hangs on the
// exact type.
TEST(NodrelOD, ValueRangeTestRefusesOnlyTheFlaggedRange) {
  struct Case {
    UNS8 type;
    UNS32 value;
    UNS32 result;
  } cases[] = {{0x9F, 1, 0x06090030}, {0x9F, 0xFF, 0x06090030}, {0x9F, 0, 0},      {0x9F, 0x100, 0},
               {kUnsigned8, 0xFF, 0},  {kUnsigned32, 0xFFFFFFFF, 0}, {0xA0, 1, 0}};
  for (const auto& c : cases) {
    UNS32 v = c.value;
    EXPECT_EQ(NodrelOD_valueRangeTest(c.type, &v), c.result) << int(c.type) << " " << c.value;
  }
}

TEST(NodrelOD, MirrorSubIndicesEndAt254) {
  // The marker value shows that the read really copied the stored 0 into v.
  UNS32 v = 0xDEADBEEF, size = 4;
  UNS8 type = 0;
  EXPECT_EQ(getODentry(&NodrelOD_Data, 0x3002, 254, &v, &size, &type, 1), 0u);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(type, kUnsigned32);
  // The size is passed by pointer and may be changed by a call, so it is set again before the next
  // read.
  size = 4;
  EXPECT_EQ(getODentry(&NodrelOD_Data, 0x3002, 255, &v, &size, nullptr, 1), 0x06090011u);
}

TEST(NodrelOD, NodeIdMovesTheServerChannel) {
  StackLock lock;
  setNodeId(&NodrelOD_Data, 1);
  EXPECT_EQ(getNodeId(&NodrelOD_Data), 1);
  EXPECT_EQ(readU32(0x1200, 1), 0x601u);
  EXPECT_EQ(readU32(0x1200, 2), 0x581u);
  setNodeId(&NodrelOD_Data, 5);
  EXPECT_EQ(readU32(0x1200, 1), 0x605u);
  setNodeId(&NodrelOD_Data, 0);  // not a node id: ignored
  EXPECT_EQ(getNodeId(&NodrelOD_Data), 5);
  // The dictionary is shared by the tests in this program, so node id 1 is put back for those that
  // follow.
  setNodeId(&NodrelOD_Data, 1);
}

}  // namespace
