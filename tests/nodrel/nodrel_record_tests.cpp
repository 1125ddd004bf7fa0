// Result codes of SDO outcomes and the conversion of every record kind
// between the caller's record and its wire bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "NodrelTypes.h"
#include "canopen/sdo.h"

using namespace Nodrel;
namespace st = canopen::sdo_status;

namespace {

// Checks the client's pure conversions, with no bus, client or shared state involved.
// ResultFromSdo turns an SDO status and an abort code into the result number that a handler
// receives. RecordToWire and RecordFromWire translate between the caller's record and the bytes on
// the bus, steered by a kind number, and RecordWireSize tells how many bytes the wire form takes.
// Most record checks fix single byte positions first and then convert back, because a mistake made
// alike in both directions would survive a round trip alone.
TEST(NodrelResultFromSdo, AbortCodesFirstThenTheStatus) {
  struct Case {
    uint8_t status;
    uint32_t code;
    int result;
  };
  // A known abort code wins over the status: kFinished alone gives 0, but with 0x06070010 it gives
  // 24. For an unlisted code the status decides, so 0x05040001 gives 19 with kAbortedInternal and
  // 1 with kAbortedByPeer.
  const std::vector<Case> cases = {
      {st::kAbortedByPeer, 0x06010001, 20}, {st::kAbortedByPeer, 0x06010002, 20},
      {st::kAbortedByPeer, 0x06020000, 22}, {st::kAbortedByPeer, 0x06040041, 23},
      {st::kAbortedByPeer, 0x06070010, 24}, {st::kAbortedByPeer, 0x06090011, 21},
      {st::kAbortedByPeer, 0x06090030, 4},  {st::kAbortedByPeer, 0x06090031, 4},
      {st::kAbortedByPeer, 0x06090032, 4},  {st::kAbortedByPeer, 0x05030000, 4},
      {st::kAbortedInternal, 0x05040000, 19}, {st::kAbortedByPeer, 0x05040005, 4},
      {st::kAbortedByPeer, 0x08000000, 1},  {st::kAbortedByPeer, 0x08000021, 4},
      {st::kAbortedByPeer, 0x06010000, 34}, {st::kAbortedByPeer, 0x08000024, 33},
      // a short answer is finished with the length code set by the client
      {st::kFinished, 0x06070010, 24},
      // code 0 or unknown: the status decides
      {st::kFinished, 0, 0},                {st::kFinished, 0x12345678, 0},
      {st::kAbortedInternal, 0, 19},        {st::kAbortedInternal, 0x05040001, 19},
      {st::kAbortedByPeer, 0, 1},           {st::kAbortedByPeer, 0x05040001, 1},
      {st::kBufferTooSmall, 0, 1},
  };
  for (const Case& c : cases) {
    // The cast to int keeps the uint8_t status from being printed as a character.
    SCOPED_TRACE(testing::Message() << std::hex << "status " << int(c.status) << " code " << c.code);
    EXPECT_EQ(ResultFromSdo(c.status, c.code), c.result);
  }
}

// The buffer is sized from the kind first, since RecordToWire gets a bare pointer and is not told
// how much room there is. The check is EXPECT_TRUE because gtest's fatal ASSERT macros cannot be
// used in a function that returns a value.
std::vector<uint8_t> toWire(uint8_t kind, const void* record, uint32_t size) {
  std::vector<uint8_t> w(RecordWireSize(kind, size));
  EXPECT_TRUE(RecordToWire(kind, record, size, w.data()));
  return w;
}

TEST(NodrelRecords, WireAndRecordAsTheKindsSay) {
  // kind 2: the last two bytes swap, both ways
  const uint8_t sw[3] = {0x05, 0x02, 0x01};
  uint8_t rec[3] = {};
  ASSERT_TRUE(RecordFromWire(KIND_BYTES3_SWAPPED, sw, rec, 3));
  EXPECT_EQ(std::vector<uint8_t>(rec, rec + 3), (std::vector<uint8_t>{0x05, 0x01, 0x02}));
  EXPECT_EQ(toWire(KIND_BYTES3_SWAPPED, rec, 3), (std::vector<uint8_t>{0x05, 0x02, 0x01}));

  // kind 4: three 16-bit values widened
  const uint8_t mt[6] = {0x01, 0x00, 0x04, 0x00, 0x00, 0x00};
  MachineTypeRecord machine;
  ASSERT_TRUE(RecordFromWire(KIND_MACHINE_TYPE, mt, &machine, sizeof machine));
  EXPECT_EQ(machine.machineType, 1u);
  EXPECT_EQ(machine.machineNumber, 4u);
  EXPECT_EQ(machine.machineVariant, 0u);
  // This kind is only read, so writing it must be refused. The temporary vector lives until the
  // end of the full expression and its pointer is valid during the call.
  EXPECT_FALSE(RecordToWire(KIND_MACHINE_TYPE, &machine, sizeof machine, std::vector<uint8_t>(6).data()));

  // kind 10: wire byte 0 dropped
  const uint8_t rev[4] = {0x00, 0x01, 0x03, 0x01};
  // The size passed is that of the record, 3, and not the 4 bytes on the wire.
  ASSERT_TRUE(RecordFromWire(KIND_REVISION, rev, rec, 3));
  EXPECT_EQ(std::vector<uint8_t>(rec, rec + 3), (std::vector<uint8_t>{0x01, 0x03, 0x01}));

  // kind 8: the three bit fields of the flags byte go out as three bytes
  ErrorBufferEntry entry;
  entry.word2 = 0x1234;
  entry.id = 0xA1B2C3D4;
  entry.counter = 9;
  entry.info.state = 2;
  entry.info.flag = 1;
  entry.info.rest = 17;
  // In the 16 wire bytes word2 stands at 2 and 3, id at 8 to 11, counter at 12 and the flag fields
  // at 13 to 15. Numbers go low byte first, so 0xA1B2C3D4 becomes D4 C3 B2 A1.
  const auto ew = toWire(KIND_ERROR_ENTRY, &entry, sizeof entry);
  ASSERT_EQ(ew.size(), 16u);
  EXPECT_EQ(std::vector<uint8_t>(ew.begin() + 13, ew.end()), (std::vector<uint8_t>{0x02, 0x01, 0x11}));
  EXPECT_EQ(std::vector<uint8_t>(ew.begin() + 2, ew.begin() + 4), (std::vector<uint8_t>{0x34, 0x12}));
  EXPECT_EQ(std::vector<uint8_t>(ew.begin() + 8, ew.begin() + 13), (std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1, 9}));
  ErrorBufferEntry back;
  ASSERT_TRUE(RecordFromWire(KIND_ERROR_ENTRY, ew.data(), &back, sizeof back));
  EXPECT_EQ(back.info.state, 2);
  EXPECT_EQ(back.info.flag, 1);
  EXPECT_EQ(back.info.rest, 17);
  EXPECT_EQ(back.id, entry.id);

  // kind 3: the D bytes swap between record and wire
  Object5403Record o3;
  o3.byteD1 = 0xAA;
  o3.byteD2 = 0xBB;
  o3.valueE = 0x1122;
  o3.valueG = 0x01020304;
  const auto w3 = toWire(KIND_5403, &o3, sizeof o3);
  ASSERT_EQ(w3.size(), 26u);
  EXPECT_EQ(w3[16], 0xBB);
  EXPECT_EQ(w3[17], 0xAA);
  EXPECT_EQ(w3[18], 0x22);
  // valueG fills the last four bytes, so byte 25 holds the high byte of 0x01020304.
  EXPECT_EQ(w3[25], 0x01);
  Object5403Record o3back;
  ASSERT_TRUE(RecordFromWire(KIND_5403, w3.data(), &o3back, sizeof o3back));
  EXPECT_EQ(o3back.byteD1, 0xAA);
  EXPECT_EQ(o3back.byteD2, 0xBB);

  // kind 9: six 32-bit values and a 16-bit state
  BlockDownloadRecord bd;
  bd.uploadIndex = 3;
  bd.packetSize = 0x100;
  bd.state = 0x0204;
  const auto w9 = toWire(KIND_BLOCK_DOWNLOAD, &bd, sizeof bd);
  // Six values of 4 bytes and one of 2 make 26. packetSize is the second value, at bytes 4 to 7,
  // so the 1 of 0x100 lands in byte 5; state follows at 24.
  ASSERT_EQ(w9.size(), 26u);
  EXPECT_EQ(w9[0], 3);
  EXPECT_EQ(w9[5], 1);
  EXPECT_EQ(w9[24], 0x04);
  EXPECT_EQ(w9[25], 0x02);
}

TEST(NodrelRecords, Object5410ReadAndWrittenBackGivesTheSameSixtyBytes) {
  for (uint8_t seed : {0, 1, 0x5A, 0xFF}) {
    std::vector<uint8_t> wire(60);
    // 37 is odd, so no two of the 60 bytes are equal and a swapped pair would show.
    for (size_t i = 0; i < wire.size(); ++i) wire[i] = uint8_t(seed + i * 37);
    Object5410Record r;
    ASSERT_TRUE(RecordFromWire(KIND_5410, wire.data(), &r, sizeof r));
    // Byte 12 is split into its upper five and lower three bits. With seed 0 it is 12 * 37 = 444,
    // cut to 188 (0xBC), which gives highValue 23 and lowValue 4.
    EXPECT_EQ(r.group1.highValue, uint32_t(wire[12] >> 3));
    EXPECT_EQ(r.group1.lowValue, uint32_t(wire[12] & 7));
    EXPECT_EQ(r.group2.bytes[2], wire[59]);
    EXPECT_EQ(toWire(KIND_5410, &r, sizeof r), wire);
  }
}

TEST(NodrelRecords, RefusesTooSmallRecordsAndUnknownKinds) {
  uint8_t small[2] = {};
  const uint8_t wire[60] = {};
  EXPECT_FALSE(RecordFromWire(KIND_BYTES3, wire, small, 2));
  EXPECT_FALSE(RecordFromWire(12, wire, small, 2));
  EXPECT_FALSE(RecordToWire(KIND_REVISION, small, 3, std::vector<uint8_t>(4).data()));
  // A raw record has no layout of its own, so its wire size is the size given; an unknown kind has
  // size 0.
  EXPECT_EQ(RecordWireSize(KIND_RAW, 77), 77u);
  EXPECT_EQ(RecordWireSize(12, 77), 0u);
}

}  // namespace
