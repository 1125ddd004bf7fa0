// Every object accessor against the simulated machine: the object, sub-index,
// size and direction show in the first SDO frame it sends, and its handler
// runs once with success.
#include <cstring>
#include <map>

#include "nodrel_rig.h"

namespace nodreltest {
namespace {

using Nodrel::IClient;

// One row of the table: call starts the accessor and hands back its immediate return code, while
// the outcome arrives later through the handler. The lambdas capture locals of the test by
// reference, so a row must not outlive the test body.
struct Op {
  std::string name;
  std::function<int(IClient*)> call;
  std::vector<uint8_t> firstFrame;  // the first frame to 0x60A
  // Empty where a row has no value to compare, as for nearly all writes; the loop tests it before
  // calling, since calling an empty std::function throws.
  std::function<bool()> check;      // value read as the machine holds it
};

// An SDO upload request: command 0x40, the index low byte first, the sub-index, then four zero
// bytes. Index 0x5102 with sub-index 0 gives 40 02 51 00 00 00 00 00.
std::vector<uint8_t> upload(uint16_t index, uint8_t sub) {
  return {0x40, uint8_t(index), uint8_t(index >> 8), sub, 0, 0, 0, 0};
}
// Up to four bytes travel inside the first frame. Anything longer announces only its size there,
// so data is not touched and callers may pass nullptr.
std::vector<uint8_t> download(uint16_t index, uint8_t sub, const void* data, size_t n) {
  std::vector<uint8_t> f{0, uint8_t(index), uint8_t(index >> 8), sub, 0, 0, 0, 0};
  if (n <= 4) {
    // Bits 2 and 3 hold the number of unused data bytes: n = 4 gives 0x23, 3 gives 0x27, 2 gives
    // 0x2B and 1 gives 0x2F. n must be at least 1, because 4 unused bytes would spill into bit 4.
    f[0] = uint8_t(0x23 | ((4 - n) << 2));
    // Copies the value in host byte order, which matches the bus only on a little-endian host. The
    // bytes after n stay zero and are part of the comparison.
    std::memcpy(f.data() + 4, data, n);
  } else {
    f[0] = 0x21;
    // The size goes out low byte first: 26 becomes 1A 00 00 00.
    for (int i = 0; i < 4; ++i) f[4 + i] = uint8_t(n >> (8 * i));
  }
  return f;
}

class NodrelAccessors : public Rig {};

// Builds all rows first, then runs them one after another on a single connection. Rows share
// buffers and the machine's stored objects, so their order matters.
TEST_F(NodrelAccessors, EverySlotNamesItsObject) {
  ASSERT_NE(connect(), nullptr);
  constexpr uint8_t kSub = 3;
  // Values written by the write accessors and buffers of the reads.
  float f32 = 1.5f;
  // Negative values make the two's complement bytes visible: -3 as I16 to 0x5004 gives 2B 04 50 03
  // FD FF 00 00.
  int32_t i32 = -2;
  int16_t i16 = -3;
  int8_t i8 = -4;
  // The bytes of the multi-byte unsigned values all differ, so a swapped byte order cannot go
  // unnoticed.
  uint32_t u32 = 0x01020304;
  uint16_t u16 = 0x0506;
  uint8_t u8 = 1;
  // The read buffers are reused by every family. That works because each check runs straight after
  // its own read, before a later row overwrites the buffer.
  float rf32;
  int32_t ri32;
  int16_t ri16;
  int8_t ri8;
  uint32_t ru32;
  uint16_t ru16;
  uint8_t ru8, count;
  // Compares raw bytes with what the machine profile gives for this index at kSub. n must not
  // exceed the size of the variable behind p.
  const auto same = [](const void* p, uint16_t index, size_t n) {
    return std::memcmp(p, simnode::profileValue(index, kSub, n).data(), n) == 0;
  };

  std::vector<Op> ops;
// The value type selects the object by its offset from Base: U8 0, U16 1, U32 2, I8 3, I16 4, I32
// 5, Real32 6. ReadInputI16 therefore asks for 0x5104.
#define NODREL_READS(Family, Base)                                                                              \
  ops.push_back({"Read" #Family "Real32", [&](IClient* c) { return c->Read##Family##Real32(kSub, &rf32, onElement); }, \
                 upload(Base + 6, kSub), [&] { return same(&rf32, Base + 6, 4); }});                            \
  ops.push_back({"Read" #Family "I32", [&](IClient* c) { return c->Read##Family##I32(kSub, &ri32, onElement); },       \
                 upload(Base + 5, kSub), [&] { return same(&ri32, Base + 5, 4); }});                            \
  ops.push_back({"Read" #Family "I16", [&](IClient* c) { return c->Read##Family##I16(kSub, &ri16, onElement); },       \
                 upload(Base + 4, kSub), [&] { return same(&ri16, Base + 4, 2); }});                            \
  ops.push_back({"Read" #Family "I8", [&](IClient* c) { return c->Read##Family##I8(kSub, &ri8, onElement); },          \
                 upload(Base + 3, kSub), [&] { return same(&ri8, Base + 3, 1); }});                             \
  ops.push_back({"Read" #Family "U32", [&](IClient* c) { return c->Read##Family##U32(kSub, &ru32, onElement); },       \
                 upload(Base + 2, kSub), [&] { return same(&ru32, Base + 2, 4); }});                            \
  ops.push_back({"Read" #Family "U16", [&](IClient* c) { return c->Read##Family##U16(kSub, &ru16, onElement); },       \
                 upload(Base + 1, kSub), [&] { return same(&ru16, Base + 1, 2); }});                            \
  ops.push_back({"Read" #Family "U8", [&](IClient* c) { return c->Read##Family##U8(kSub, &ru8, onElement); },          \
                 upload(Base + 0, kSub), [&] { return same(&ru8, Base + 0, 1); }});
// Same offsets as for the reads. The expected frame is computed when the row is pushed but the
// value is sent when it runs, so the source variables must not change in between.
#define NODREL_WRITES(Family, Base)                                                                                \
  ops.push_back({"Write" #Family "Real32", [&](IClient* c) { return c->Write##Family##Real32(kSub, &f32, onElement); }, \
                 download(Base + 6, kSub, &f32, 4), nullptr});                                                     \
  ops.push_back({"Write" #Family "I32", [&](IClient* c) { return c->Write##Family##I32(kSub, &i32, onElement); },       \
                 download(Base + 5, kSub, &i32, 4), nullptr});                                                     \
  ops.push_back({"Write" #Family "I16", [&](IClient* c) { return c->Write##Family##I16(kSub, &i16, onElement); },       \
                 download(Base + 4, kSub, &i16, 2), nullptr});                                                     \
  ops.push_back({"Write" #Family "I8", [&](IClient* c) { return c->Write##Family##I8(kSub, &i8, onElement); },          \
                 download(Base + 3, kSub, &i8, 1), nullptr});                                                      \
  ops.push_back({"Write" #Family "U32", [&](IClient* c) { return c->Write##Family##U32(kSub, &u32, onElement); },       \
                 download(Base + 2, kSub, &u32, 4), nullptr});                                                     \
  ops.push_back({"Write" #Family "U16", [&](IClient* c) { return c->Write##Family##U16(kSub, &u16, onElement); },       \
                 download(Base + 1, kSub, &u16, 2), nullptr});                                                     \
  ops.push_back({"Write" #Family "U8", [&](IClient* c) { return c->Write##Family##U8(kSub, &u8, onElement); },          \
                 download(Base + 0, kSub, &u8, 1), nullptr});
// t runs through the seven types and picks the object Base + t - 1 at sub-index 0, so
// ReadInputCount(3) asks for 0x5102. t is captured by value because the loop variable is gone when
// the row runs.
#define NODREL_COUNTS(Op_, Base)                                                                           \
  for (uint8_t t = 1; t <= 7; ++t)                                                                        \
    ops.push_back({#Op_ "(" + std::to_string(t) + ")",                                                     \
                   [&count, t](IClient* c) { return c->Op_(t, &count, onCount); }, upload(uint16_t(Base + t - 1), 0), \
                   [&count] { return count == 4; }});

  // Within a family the reads stand before the writes: their checks expect the profile's values,
  // and the writes go to the same sub-index. Input and Measurement have no write rows.
  NODREL_COUNTS(ReadInputCount, 0x5100)
  NODREL_READS(Input, 0x5100)
  NODREL_COUNTS(ReadMeasurementCount, 0x5200)
  NODREL_READS(Measurement, 0x5200)
  NODREL_COUNTS(ReadOutputCount, 0x5000)
  NODREL_READS(Output, 0x5000)
  NODREL_WRITES(Output, 0x5000)
  NODREL_COUNTS(ReadParameterCount, 0x3000)
  NODREL_READS(Parameter, 0x3000)
  NODREL_WRITES(Parameter, 0x3000)
  NODREL_COUNTS(ReadOpHoursCounterCount, 0x4000)
  NODREL_READS(OpHoursCounter, 0x4000)
  NODREL_WRITES(OpHoursCounter, 0x4000)
#undef NODREL_READS
#undef NODREL_WRITES
#undef NODREL_COUNTS

  Nodrel::MachineTypeRecord machineType;
  // The records written below are longer than four bytes, so the first frame shows only their size
  // and their contents do not affect the comparison.
  Nodrel::ErrorBufferEntry entry;
  Nodrel::Object5403Record o3;
  Nodrel::Object5410Record o10;
  Nodrel::BlockDownloadRecord bd;
  uint8_t r3[3] = {1, 2, 3}, r11[11] = {}, r13[13] = {};
  // WriteBlockDownloadData sends the first 10 bytes, WriteFirmwareImage all 100. The latter opens
  // with an SDO block download request, 0xC6, carrying the size, and its check compares the
  // complete stored object.
  std::vector<uint8_t> image(100, 0x5A);
  // WriteSwVersion exchanges the last two bytes on the wire: 1, 2, 3 goes out as 27 01 54 01 01 03
  // 02 00. WriteObject5402 keeps the order.
  const uint8_t plain[3] = {1, 2, 3}, swapped[3] = {1, 3, 2};
  // The writes of 0x5402 and 0x5401 must stay ahead of the reads of these objects, whose checks
  // expect the 1, 2, 3 written before.
  const std::vector<Op> fixed = {
      {"ReadMachineType", [&](IClient* c) { return c->ReadMachineType(&machineType, onDomain); }, upload(0x2000, 1),
       [&] { return machineType.machineType == 1 && machineType.machineNumber == 4; }},
      {"ReadModuleMode", [&](IClient* c) { return c->ReadModuleMode(&ru32, onElement); }, upload(0x2001, 1), nullptr},
      {"ReadMachineMode", [&](IClient* c) { return c->ReadMachineMode(&ru32, onElement); }, upload(0x5600, 1), nullptr},
      {"WriteModuleMode", [&](IClient* c) { return c->WriteModuleMode(&u32, onElement); }, download(0x2001, 1, &u32, 4),
       nullptr},
      {"WriteMachineMode", [&](IClient* c) { return c->WriteMachineMode(&u32, onElement); },
       download(0x5600, 1, &u32, 4), nullptr},
      {"ReadRevisionNumber", [&](IClient* c) { return c->ReadRevisionNumber(r3, onDomain); }, upload(0x1018, 3), nullptr},
      {"ReadErrorBufferCount", [&](IClient* c) { return c->ReadErrorBufferCount(&count, onCount); }, upload(0x5300, 0),
       [&] { return count == 4; }},
      {"ReadErrorBufferStatus", [&](IClient* c) { return c->ReadErrorBufferStatus(&ru32, onElement); },
       upload(0x5301, 1), [&] { return ru32 == 0x44332211; }},
      {"ReadErrorBufferEntry", [&](IClient* c) { return c->ReadErrorBufferEntry(kSub, &entry, onDomain); },
       upload(0x5300, kSub), nullptr},
      {"WriteErrorBufferEntry", [&](IClient* c) { return c->WriteErrorBufferEntry(kSub, &entry, onDomain); },
       download(0x5300, kSub, nullptr, 16), nullptr},
      {"ReadObject5400", [&](IClient* c) { return c->ReadObject5400(r11, onDomain); }, upload(0x5400, 1), nullptr},
      {"WriteObject5400", [&](IClient* c) { return c->WriteObject5400(r11, onDomain); },
       download(0x5400, 1, nullptr, 11), nullptr},
      {"ReadSerialNumber", [&](IClient* c) { return c->ReadSerialNumber(r13, onDomain); }, upload(0x5404, 1), nullptr},
      {"WriteSerialNumber", [&](IClient* c) { return c->WriteSerialNumber(r13, onDomain); },
       download(0x5404, 1, nullptr, 13), nullptr},
      {"ReadObject5403Count", [&](IClient* c) { return c->ReadObject5403Count(&count, onCount); }, upload(0x5403, 0),
       [&] { return count == 4; }},
      {"ReadObject5403Entry", [&](IClient* c) { return c->ReadObject5403Entry(kSub, &o3, onDomain); },
       upload(0x5403, kSub), nullptr},
      {"WriteObject5403Entry", [&](IClient* c) { return c->WriteObject5403Entry(kSub, &o3, onDomain); },
       download(0x5403, kSub, nullptr, 26), nullptr},
      {"WriteObject5402", [&](IClient* c) {
         // Set inside the call, when the row runs, because ReadRevisionNumber has used r3 as its
         // buffer by then.
         r3[0] = 1, r3[1] = 2, r3[2] = 3;
         return c->WriteObject5402(r3, onDomain);
       }, download(0x5402, 1, plain, 3), nullptr},
      {"WriteSwVersion", [&](IClient* c) {
         r3[0] = 1, r3[1] = 2, r3[2] = 3;
         return c->WriteSwVersion(r3, onDomain);
       }, download(0x5401, 1, swapped, 3), nullptr},
      {"ReadObject5402", [&](IClient* c) { return c->ReadObject5402(r3, onDomain); }, upload(0x5402, 1),
       [&] { return r3[0] == 1 && r3[1] == 2 && r3[2] == 3; }},
      {"ReadSwVersion", [&](IClient* c) { return c->ReadSwVersion(r3, onDomain); }, upload(0x5401, 1),
       [&] { return r3[0] == 1 && r3[1] == 2 && r3[2] == 3; }},
      {"ReadMaterialNumber", [&](IClient* c) { return c->ReadMaterialNumber(r13, onDomain); }, upload(0x5405, 1),
       nullptr},
      {"WriteMaterialNumber", [&](IClient* c) { return c->WriteMaterialNumber(r13, onDomain); },
       download(0x5405, 1, nullptr, 13), nullptr},
      {"ReadObject5410", [&](IClient* c) { return c->ReadObject5410(&o10, onDomain); }, upload(0x5410, 1), nullptr},
      {"WriteObject5410", [&](IClient* c) { return c->WriteObject5410(&o10, onDomain); },
       download(0x5410, 1, nullptr, 60), nullptr},
      {"WriteBlockDownloadControl", [&](IClient* c) { return c->WriteBlockDownloadControl(&bd, onDomain); },
       download(0x5407, 1, nullptr, 26), nullptr},
      {"WriteBlockDownloadData", [&](IClient* c) { return c->WriteBlockDownloadData(image.data(), 10, onDomain); },
       download(0x5408, 1, nullptr, 10), nullptr},
      {"WriteFirmwareImage", [&](IClient* c) { return c->WriteFirmwareImage(image.data(), 100, onDomain); },
       {0xC6, 0x50, 0x1F, 0x01, 100, 0, 0, 0}, [&] { return *machine.value(0x1F50, 1) == image; }},
      {"WriteFirmwareUpdateControl", [&](IClient* c) { return c->WriteFirmwareUpdateControl(2, &u8, onElement); },
       download(0x5406, 2, &u8, 1), nullptr},
      {"ReadFlashStatus", [&](IClient* c) { return c->ReadFlashStatus(1, &ru32, onElement); }, upload(0x1F57, 1),
       nullptr},
      {"WriteProgramControl", [&](IClient* c) { return c->WriteProgramControl(1, &u8, onElement); },
       download(0x1F51, 1, &u8, 1), nullptr},
  };
  ops.insert(ops.end(), fixed.begin(), fixed.end());

  // Keyed by row name, so names must be unique or a later row would replace an earlier frame.
  // Looking up a missing name yields an empty vector, which fails the comparison.
  std::map<std::string, std::vector<uint8_t>> seen;
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    // Must precede the call, so that the first frame found afterwards belongs to this row.
    adapter.clearReceived();
    // The log already holds the connection's entry and those of earlier rows; before is the index
    // this row's entry will get.
    const size_t before = g_log.size();
    // Zero means only that the request was accepted.
    ASSERT_EQ(op.call(client), 0);
    ASSERT_TRUE(g_log.waitFor(before + 1));
    // Leaves time for a surplus handler call to arrive before the log is counted.
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(g_log.size(), before + 1) << "one handler call";
    EXPECT_EQ(g_log.at(before).result, 0);
    // 0x60A is the SDO request identifier of node 10. Longer transfers send further frames under
    // it, so only the first is compared.
    const auto sdo = framesFromPc(0x60A);
    ASSERT_FALSE(sdo.empty());
    seen[op.name] = bytesOf(sdo.front());
    EXPECT_EQ(seen[op.name], op.firstFrame);
    if (op.check) {
      EXPECT_TRUE(op.check()) << "value as the machine holds it";
    }
  }
  // The frames written out by hand, as a check on the table's own rules.
  using V = std::vector<uint8_t>;
  EXPECT_EQ(seen["ReadParameterU16"], upload(0x3001, kSub));
  EXPECT_EQ(seen["WriteOutputU8"], (V{0x2F, 0x00, 0x50, 0x03, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(seen["ReadInputCount(3)"], (V{0x40, 0x02, 0x51, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(seen["ReadErrorBufferEntry"], (V{0x40, 0x00, 0x53, 0x03, 0x00, 0x00, 0x00, 0x00}));
  // Two bytes leave two unused, hence 0x2B, and 0x0506 goes out as 06 05.
  EXPECT_EQ(seen["WriteParameterU16"], (V{0x2B, 0x01, 0x30, 0x03, 0x06, 0x05, 0x00, 0x00}));
  EXPECT_EQ(seen["WriteObject5410"], (V{0x21, 0x10, 0x54, 0x01, 60, 0x00, 0x00, 0x00}));
  // Five families with seven counts and seven reads each, three with seven writes, make 91 rows
  // besides the fixed ones. Adding a family means changing this sum.
  EXPECT_EQ(ops.size(), size_t(5 * 7 + 5 * 7 + 3 * 7 + fixed.size()));
}

// Spells out each expected frame as literal bytes instead of using upload and download, with some
// sub-indexes the table does not use.
TEST_F(NodrelAccessors, ExampleFramesOfTheOperations) {
  ASSERT_NE(connect(), nullptr);
  uint16_t u16 = 0;
  uint8_t one = 1, count = 0;
  uint32_t mode = 2;
  Nodrel::ErrorBufferEntry entry;
  struct Case {
    std::function<int()> call;
    std::vector<uint8_t> frame;
  };
  const std::vector<Case> cases = {
      {[&] { return client->ReadParameterU16(5, &u16, onElement); }, {0x40, 0x01, 0x30, 0x05, 0, 0, 0, 0}},
      {[&] { return client->WriteOutputU8(3, &one, onElement); }, {0x2F, 0x00, 0x50, 0x03, 0x01, 0, 0, 0}},
      {[&] { return client->ReadInputCount(3, &count, onCount); }, {0x40, 0x02, 0x51, 0x00, 0, 0, 0, 0}},
      {[&] { return client->WriteMachineMode(&mode, onElement); }, {0x23, 0x00, 0x56, 0x01, 0x02, 0, 0, 0}},
      {[&] { return client->ReadErrorBufferEntry(2, &entry, onDomain); }, {0x40, 0x00, 0x53, 0x02, 0, 0, 0, 0}},
  };
  // Has to be in place before the loop, as the first case reads it. The bytes are stored low byte
  // first, so 34 12 is read as 0x1234.
  machine.addObject(0x3001, 5, {0x34, 0x12});
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    adapter.clearReceived();
    const size_t before = g_log.size();
    ASSERT_EQ(cases[i].call(), 0);
    ASSERT_TRUE(g_log.waitFor(before + 1));
    const auto sdo = framesFromPc(0x60A);
    ASSERT_FALSE(sdo.empty());
    EXPECT_EQ(bytesOf(sdo.front()), cases[i].frame);
  }
  // Can wait until after the loop, because only the first case writes to u16.
  EXPECT_EQ(u16, 0x1234);
}

}  // namespace
}  // namespace nodreltest
