/*
 * Answers what an address of the emulated controller memory means for a given model, and turns
 * test commands, sensor reads and counter accesses into CANopen requests. The models share
 * MachineSpecificNQV and differ mainly in the ModelData table their constructor passes to it;
 * QV14_08 also replaces the counter requests and the command handling. For a sensor read,
 * isSensorReq tests the range and FillSensorReqMap lists the objects behind it, without touching
 * the bus. Commands are looked up in a map and passed to QUENDA_Nodrel::WriteOutput. The hours
 * value lives in the machine object of QUENDA_Conv, not here.
 */
#include "MachineSpecific.h"

#include <cstring>

#include "QUENDA_Conv.h"
#include "QUENDA_Nodrel.h"
#include "QUENDA_Trace.h"

namespace quenda {

namespace {

// Same numbers as NodrelType, shortened so that the tables below stay readable. An entry reads:
// address, object, subindex, type, length, bit shift.
constexpr uint8_t U8 = 1, U16 = 2, I16 = 5, I32 = 6, R32 = 7;

// Map A: Q318N and Q17N.
constexpr SensorEntry kMapA[] = {
    {257, 0x5206, 1, R32, 2, 0}, {259, 0x5206, 2, R32, 1, 0}, {260, 0x5206, 3, R32, 1, 0},
    {261, 0x5206, 4, R32, 1, 0}, {269, 0x5200, 2, U8, 1, 0},  {270, 0x5200, 3, U8, 1, 0},
    {271, 0x5200, 4, U8, 1, 0},  {256, 0x5205, 1, I32, 1, 0}, {262, 0x5206, 5, R32, 1, 0},
    {264, 0x5204, 1, I16, 1, 0}, {265, 0x5204, 2, I16, 1, 0}, {266, 0x5204, 3, I16, 1, 0},
    {267, 0x5204, 4, I16, 1, 0}, {272, 0x5200, 9, U8, 1, 0},  {272, 0x5200, 11, U8, 1, 2},
};
// Map B: Q26N and Q12N, the same entries in another order.
constexpr SensorEntry kMapB[] = {
    {257, 0x5206, 1, R32, 2, 0}, {259, 0x5206, 2, R32, 1, 0}, {260, 0x5206, 3, R32, 1, 0},
    {261, 0x5206, 4, R32, 1, 0}, {270, 0x5200, 3, U8, 1, 0},  {271, 0x5200, 4, U8, 1, 0},
    {256, 0x5205, 1, I32, 1, 0}, {262, 0x5206, 5, R32, 1, 0}, {264, 0x5204, 1, I16, 1, 0},
    {265, 0x5204, 2, I16, 1, 0}, {266, 0x5204, 3, I16, 1, 0}, {267, 0x5204, 4, I16, 1, 0},
    {269, 0x5200, 2, U8, 1, 0},  {272, 0x5200, 9, U8, 1, 0},  {272, 0x5200, 11, U8, 1, 2},
};
// Map C: Q21T.
constexpr SensorEntry kMapC[] = {
    {257, 0x5206, 1, R32, 2, 0}, {259, 0x5206, 2, R32, 1, 0}, {260, 0x5206, 3, R32, 1, 0},
    {261, 0x5206, 4, R32, 1, 0}, {270, 0x5200, 2, U8, 1, 0},  {256, 0x5205, 1, I32, 1, 0},
    {262, 0x5206, 5, R32, 1, 0}, {264, 0x5204, 1, I16, 1, 0}, {265, 0x5204, 2, I16, 1, 0},
    {266, 0x5204, 3, I16, 1, 0}, {267, 0x5204, 4, I16, 1, 0}, {281, 0x5200, 7, U8, 1, 0},
    {282, 0x5200, 6, U8, 1, 0},  {283, 0x5200, 8, U8, 1, 0},
};
// Map D: QV14_08.
constexpr SensorEntry kMapD[] = {
    {256, 0x5201, 1, U16, 2, 0},  {258, 0x5200, 1, U8, 1, 0},   {259, 0x5201, 2, U16, 2, 0},
    {261, 0x5200, 2, U8, 1, 0},   {262, 0x5201, 3, U16, 2, 0},  {264, 0x5200, 3, U8, 1, 0},
    {265, 0x5201, 4, U16, 2, 0},  {267, 0x5201, 5, U16, 2, 0},  {269, 0x5201, 6, U16, 2, 0},
    {271, 0x5201, 7, U16, 2, 0},  {273, 0x5201, 8, U16, 2, 0},  {275, 0x5201, 9, U16, 2, 0},
    {277, 0x5201, 10, U16, 2, 0}, {279, 0x5201, 11, U16, 2, 0}, {281, 0x5200, 4, U8, 1, 0},
    {282, 0x5200, 5, U8, 1, 0},   {283, 0x5200, 6, U8, 1, 0},   {300, 0x5100, 1, U8, 1, 0},
    {301, 0x5100, 2, U8, 1, 0},   {302, 0x5100, 3, U8, 1, 0},   {303, 0x5100, 4, U8, 1, 0},
};

// Takes the array by reference so that N is deduced from the table. A row added to or removed from
// a map changes the count without a second edit.
template <size_t N>
constexpr SensorMap mapOf(const SensorEntry (&entries)[N]) {
  return {entries, uint32_t(N)};
}

}  // namespace

// The range 256 to 277 is wider than the map: 263, for example, lies inside it but has no entry,
// so isSensorReq accepts it while FillSensorReqMap adds nothing for it.
const ModelData kModelQ318N{"Q318N", mapOf(kMapA), 256, 277, 0, 0};
const ModelData kModelQ17N{"Q17N", mapOf(kMapA), 256, 277, 0, 0};
const ModelData kModelQ26N{"Q26N", mapOf(kMapB), 256, 277, 0, 0};
const ModelData kModelQ12N{"Q12N", mapOf(kMapB), 256, 277, 0, 0};
// The range ends at 283 because map C has entries at 281, 282 and 283.
const ModelData kModelQ21T{"Q21T", mapOf(kMapC), 256, 283, 0, 0};
// The second range, 300 to 303, covers the four 0x5100 entries at the end of map D. Addresses 284
// to 299 belong to neither range.
const ModelData kModelQV14_08{"QV14_08", mapOf(kMapD), 256, 283, 300, 303};

// ---- dummy --------------------------------------------------------------------

#define DUMMY(ret, name, args, value)                                  \
  ret MachineSpecificDummy::name args {                               \
    qtrace("%s(): not implemented!\n", "MachineSpecificDummy::" #name); \
    return value;                                                      \
  }
// The results are neutral: 0 or false, except for setOpHoursCounterValue, which gives 6 as the NQV
// base does. The parameters stay unnamed because nothing reads them.
DUMMY(uint32_t, getParameterAddrMin, (), 0)
DUMMY(uint32_t, getParameterAddrMax, (), 0)
DUMMY(uint32_t, getErrorArchiveAddrStart, (), 0)
DUMMY(uint32_t, getErrorArchiveAddrEnd, (), 0)
DUMMY(uint32_t, getChargerParamAddrStart, (), 0)
DUMMY(uint32_t, getChargerParamAddrEnd, (), 0)
DUMMY(uint32_t, getBlockDownloadAddrStart, (), 0)
DUMMY(uint32_t, getBlockDownloadAddrEnd, (), 0)
DUMMY(int32_t, convertAddrToBlockDownloadId, (uint32_t), 0)
DUMMY(uint32_t, getBlockDownloadPacketSize, (uint32_t), 0)
DUMMY(bool, dataBlockConvNecessary, (uint32_t), false)
DUMMY(bool, dataBlockConv, (uint32_t, const uint8_t*, uint32_t*, uint8_t*, uint32_t), false)
DUMMY(uint8_t, handleReadOpHoursCounter, (uint32_t, uint32_t), 0)
DUMMY(uint32_t, getOpHoursCounterStartAddr, (uint32_t), 0)
DUMMY(uint32_t, handleWriteOpHoursCounter, (uint8_t, uint8_t, uint8_t, uint8_t), 0)
DUMMY(uint32_t, getSerialNumberReqAddr, (), 0)
DUMMY(uint32_t, getMaterialNumberReqAddr, (), 0)
DUMMY(int32_t, getOpHoursCounterReqAddr, (), 0)
DUMMY(uint8_t, startOpHoursCounterReq, (uint32_t, uint8_t), 0)
DUMMY(int32_t, setOpHoursCounterValue, (uint32_t, const uint8_t*, uint32_t, uint8_t), 6)
DUMMY(bool, handleCommand, (uint8_t), false)
DUMMY(bool, isSensorReq, (uint32_t), false)
#undef DUMMY
void MachineSpecificDummy::fillOpHoursCounterReqBuf(uint32_t, uint8_t, QUENDA_ConvBuffer&, uint32_t) {
  // Written out by hand because the macro returns a value, which a void method cannot do. The
  // buffer is left as it was.
  qtrace("%s(): not implemented!\n", "MachineSpecificDummy::fillOpHoursCounterReqBuf");
}
// Adds nothing, so the caller's list keeps the size it had.
void MachineSpecificDummy::FillSensorReqMap(uint32_t, uint8_t, FeatureList&) {
  qtrace("%s(): not implemented!\n", "MachineSpecificDummy::FillSensorReqMap");
}

// ---- NQV base -----------------------------------------------------------------

MachineSpecificNQV::MachineSpecificNQV(const ModelData& data) : data_(data) {
  // Commands 1 to 18 map to themselves. 19, 22 and 23 have no entry, and handleCommand refuses
  // them.
  for (uint8_t c = 1; c <= 18; ++c) commands_[c] = c;
  commands_[20] = 20;
  commands_[21] = 21;
  // From here the output value lags the command by two: 24 gives 22 and 27 gives 25.
  commands_[24] = 22;
  commands_[25] = 23;
  commands_[26] = 24;
  commands_[27] = 25;
  commands_[100] = 100;
  commands_[101] = 101;
}

// The exact addresses 0x5000 and 0x5500 must be tested before the range 0x5000 to 0x57FF, which
// would otherwise swallow them and give -1. Callers must tell -1 from the valid id 0.
int32_t MachineSpecificNQV::convertAddrToBlockDownloadId(uint32_t a) {
  if (a == 0x5000) return 0;
  if (a == 0x5500) return 3;
  if (a >= 0x5000 && a <= 0x57FF) {
    qtrace("%s(): unable to handle address\n", "MachineSpecificNQV::convertAddrToBlockDownloadId");
    return -1;
  }
  // In decimal this is 10240 to 20479, the lower part of the block download region, which runs on
  // to 22527.
  if (a >= 0x2800 && a <= 0x4FFF) return 2;
  // The same addresses as the charger parameters, 512 to 576. Blocks with this id are therefore
  // the ones that dataBlockConv shortens.
  if (a >= 0x200 && a <= 0x240) return 1;
  if (a == 0x300) return 4;
  if (a == 0x400) return 5;
  qtrace("%s(): unkown address requested! 0x%02x\n", "MachineSpecificNQV::convertAddrToBlockDownloadId", a);
  return -1;
}

// Both ends count as charger addresses: 512 and 576 give true, 511 and 577 give false.
bool MachineSpecificNQV::dataBlockConvNecessary(uint32_t a) {
  return a >= getChargerParamAddrStart() && a <= getChargerParamAddrEnd();
}

// length is read and written: on entry the size of data, on success the number of bytes placed in
// output. With 10 bytes in, 8 are copied and length becomes 8, so a capacity of 8 is enough. On
// failure neither length nor output is changed. The test for less than 2 has to precede the
// subtraction, because the unsigned difference would wrap to a huge number.
bool MachineSpecificNQV::dataBlockConv(uint32_t a, const uint8_t* data, uint32_t* length, uint8_t* output,
                                       uint32_t capacity) {
  // The last two bytes of a charger block are not sent; a block without
  // them, or one that does not fit, is not converted.
  if (!dataBlockConvNecessary(a) || *length < 2 || *length - 2 > capacity) {
    qtrace("%s(): unable to convert data for address 0x%04x\n", "MachineSpecificNQV::dataBlockConv", a);
    return false;
  }
  std::memcpy(output, data, *length - 2);
  *length -= 2;
  return true;
}

// The addresses 110 to 125 form four counters of four bytes each, starting at 110, 114, 118 and
// 122. The integer division drops the position within the group: 123 gives 110 + 13 / 4 * 4 = 122.
// Zero means that the address is not part of a counter.
uint32_t MachineSpecificNQV::getOpHoursCounterStartAddr(uint32_t a) {
  if (a < 110 || a > 125) return 0;
  return 110 + (a - 110) / 4 * 4;
}

// Gives one byte of a counter held in seconds; the offset from the group start picks seconds,
// minutes, low hours or high hours. For 1000000 s, which is 277 h 46 min 40 s, the four addresses
// give 40, 46, 21 and 1, since 277 = 256 + 21.
uint8_t MachineSpecificNQV::handleReadOpHoursCounter(uint32_t a, uint32_t value) {
  const uint32_t start = getOpHoursCounterStartAddr(a);
  uint8_t r = 0xFF;
  if (start == 0) {
    qtrace("%s(): addr %d is now op counter value! Something seems to be wrong returning 0xff\n",
           "MachineSpecificNQV::handleReadOpHoursCounter", a);
  } else {
    switch (a - start) {
      case 0: r = uint8_t(value % 60); break;
      case 1: r = uint8_t((value % 3600) / 60); break;
      case 2: r = uint8_t((value / 3600) % 256); break;
      // 921600 is 256 * 3600, the number of seconds in one step of the high hours byte.
      default: r = uint8_t(value / 921600); break;
    }
  }
  qtrace("%s(): op hours value for addr %d is %d (org: %d)\n", "MachineSpecificNQV::handleReadOpHoursCounter", a,
         r, value);
  return r;
}

// The inverse of handleReadOpHoursCounter: 40, 46, 21 and 1 give 40 + 60 * (46 + 60 * 277) =
// 1000000. The unsigned constants keep the arithmetic in 32 bits, where even four bytes of 255
// fit.
uint32_t MachineSpecificNQV::handleWriteOpHoursCounter(uint8_t s, uint8_t m, uint8_t hl, uint8_t hh) {
  return s + 60u * (m + 60u * (256u * hh + hl));
}

// -1 cannot be mistaken for an address. QV14_08 overrides this with 620.
int32_t MachineSpecificNQV::getOpHoursCounterReqAddr() {
  qtrace("%s(): NOT IMPLEMENTED FOR THIS MACHINE TYPE!\n", "MachineSpecificNQV::getOpHoursCounterReqAddr");
  return -1;
}
// 255 differs from the 2 and 3 that QV14_08 returns for a started and a refused request.
uint8_t MachineSpecificNQV::startOpHoursCounterReq(uint32_t, uint8_t) {
  qtrace("%s(): NOT IMPLEMENTED FOR THIS MACHINE TYPE!\n", "MachineSpecificNQV::startOpHoursCounterReq");
  return 255;
}
void MachineSpecificNQV::fillOpHoursCounterReqBuf(uint32_t, uint8_t, QUENDA_ConvBuffer&, uint32_t) {
  qtrace("%s(): NOT IMPLEMENTED FOR THIS MACHINE TYPE!\n", "MachineSpecificNQV::fillOpHoursCounterReqBuf");
}
int32_t MachineSpecificNQV::setOpHoursCounterValue(uint32_t, const uint8_t*, uint32_t, uint8_t) {
  qtrace("%s(): not implemented!\n", "MachineSpecificNQV::setOpHoursCounterValue");
  return 6;
}

// Sends the mapped value to output 1; command 25, for example, writes 23. True means that the
// write was accepted for sending, not that the node has carried it out.
bool MachineSpecificNQV::handleCommand(uint8_t c) {
  const auto it = commands_.find(c);
  if (it == commands_.end()) {
    qtrace("%s(): Command 0x%02x not implemented\n", "MachineSpecificNQV::handleCommand", c);
    return false;
  }
  qtrace("%s(): found map entry for command 0x%02x mapped to 0x%02x\n", "MachineSpecificNQV::handleCommand", c,
         it->second);
  if (QUENDA_Nodrel::WriteOutput(1, it->second) != 0) {
    qtrace("%s(): unable to write output!\n", "MachineSpecificNQV::handleCommand");
    return false;
  }
  qtrace("%s(): write output requested\n", "MachineSpecificNQV::handleCommand");
  return true;
}

// A model without a second range has 0 in both of its bounds. Without the test of inputLast,
// address 0 would then count as a sensor request.
bool MachineSpecificNQV::isSensorReq(uint32_t a) {
  return (a >= data_.sensorFirst && a <= data_.sensorLast) ||
         (data_.inputLast != 0 && a >= data_.inputFirst && a <= data_.inputLast);
}

// Picks the entries whose start address lies in address to address + count - 1, in table order
// rather than address order. Reading 4 from 256 with map A gives index 0 for 257, 1 for 259 and 2
// for 256. An entry is not found through its second address: a read that starts at 258 misses the
// two-address value at 257. A count of 0 adds nothing.
void MachineSpecificNQV::FillSensorReqMap(uint32_t address, uint8_t count, FeatureList& list) {
  for (uint32_t i = 0; i < data_.map.count; ++i) {
    const SensorEntry& e = data_.map.entries[i];
    if (e.address < address || e.address >= address + count) continue;
    FeatureReq f;
    f.stAddress = e.address;
    f.objectId = e.objectId;
    f.subIndex = e.subIndex;
    f.type = e.type;
    f.stLength = e.length;
    f.bitShift = e.bitShift;
    // The key is a running index. Address 272 has two entries in maps A and B, with shifts 0 and
    // 2, and a key made from the address would lose the second one. Entries already in the list
    // are kept, and numbering goes on after them.
    list.emplace(uint32_t(list.size()), f);
  }
}

// These five models add no behaviour of their own; the table is the difference. The base keeps a
// reference to it, which holds because the tables have static storage.
MachineSpecificQ318N::MachineSpecificQ318N() : MachineSpecificNQV(kModelQ318N) {}
MachineSpecificQ26N::MachineSpecificQ26N() : MachineSpecificNQV(kModelQ26N) {}
MachineSpecificQ21T::MachineSpecificQ21T() : MachineSpecificNQV(kModelQ21T) {}
MachineSpecificQ17N::MachineSpecificQ17N() : MachineSpecificNQV(kModelQ17N) {}
MachineSpecificQ12N::MachineSpecificQ12N() : MachineSpecificNQV(kModelQ12N) {}

// ---- QV14_08 --------------------------------------------------------------------

MachineSpecificQV14_08::MachineSpecificQV14_08() : MachineSpecificNQV(kModelQV14_08) {}

// Returns 2 when the read is under way and 3 when the address is not 620 or the read could not be
// started. The count goes to the trace alone.
uint8_t MachineSpecificQV14_08::startOpHoursCounterReq(uint32_t address, uint8_t count) {
  const char* name = "MachineSpecificQV14_08::startOpHoursCounterReq";
  if (address != 620) return 3;
  qtrace("%s(): main operating hours counter has been requested(addr: 0x%04x len: %d)\n", name, address, count);
  // The request is noted in the parameters before the read is started, so it is already in place
  // when ReadOpHoursCounter runs.
  QUENDA_Conv::instance().machine().parameters().setCurrentRequest(620, 0x4002);
  if (QUENDA_Nodrel::ReadOpHoursCounter(3, 1) != 0) {
    qtrace("%s(): unable to request operating hours counter!\n", name);
    return 3;
  }
  qtrace("%s(): operating hours counter requested\n", name);
  return 2;
}

// Writes three bytes from start on: minutes, low hours, high hours. Seconds are left out, so
// 1000000 s gives 46, 21 and 1. For another address the buffer stays untouched.
void MachineSpecificQV14_08::fillOpHoursCounterReqBuf(uint32_t address, uint8_t, QUENDA_ConvBuffer& out,
                                                      uint32_t start) {
  if (address != 620) {
    qtrace("%s(): Invalid address requested! 0x%x\n", "MachineSpecificQV14_08::fillOpHoursCounterReqBuf", address);
    return;
  }
  // Takes the value the machine object holds now; no bus read is started here.
  const uint32_t value = QUENDA_Conv::instance().machine().opHoursCounterValue();
  QUENDA_PkgHandler::setAnswerByte(out, start, uint8_t((value % 3600) / 60));
  QUENDA_PkgHandler::setAnswerByte(out, start + 1, uint8_t((value / 3600) % 256));
  QUENDA_PkgHandler::setAnswerByte(out, start + 2, uint8_t((value / 3600) / 256));
}

// Reads the same three-byte layout that fillOpHoursCounterReqBuf writes, so the telegram must
// reach at least to start + 2. The bytes 46, 21 and 1 give 2760 + 3600 * 277 = 999960, a whole
// number of minutes. Returns 6 for an address other than 620, otherwise the result of starting the
// write.
int32_t MachineSpecificQV14_08::setOpHoursCounterValue(uint32_t address, const uint8_t* telegram, uint32_t start,
                                                       uint8_t) {
  const char* name = "MachineSpecificQV14_08::setOpHoursCounterValue";
  if (address != 620) {
    qtrace("%s(): Invalid address requested! 0x%x\n", name, address);
    return 6;
  }
  const uint32_t value = 60u * telegram[start] + 3600u * (telegram[start + 1] + 256u * telegram[start + 2]);
  QUENDA_Conv::instance().machine().setOpHoursCounterValue(value);
  qtrace("%s(): starting write request to operating hours counter (value: %lu id: %d)\n", name,
         static_cast<unsigned long>(value), 1);
  return QUENDA_Nodrel::WriteOpHoursCounter(3, 1, value);
}

// Built on the first call and reused afterwards. Output n is switched on by command 8 + 2n and off
// by 9 + 2n: 10 and 11 belong to output 1, 16 and 17 to output 4.
const std::map<uint8_t, std::pair<uint8_t, uint8_t>>& MachineSpecificQV14_08::outputMap() {
  if (outputs_.empty()) {
    for (uint8_t out = 1; out <= 4; ++out) {
      outputs_[uint8_t(8 + 2 * out)] = {out, 1};
      outputs_[uint8_t(9 + 2 * out)] = {out, 0};
    }
  }
  return outputs_;
}

// Uses outputMap instead of the table of the base, so a command selects the output as well as its
// value. Command 13 writes 0 to output 2; command 1, which the base accepts, is refused here.
bool MachineSpecificQV14_08::handleCommand(uint8_t c) {
  const auto& map = outputMap();
  const auto it = map.find(c);
  if (it == map.end()) {
    qtrace("%s(): Command 0x%02x not implemented\n", "MachineSpecificQV14_08::handleCommand", c);
    return false;
  }
  qtrace("%s(): found map entry for command 0x%02x mapped to output: 0x%02x and value: 0x%02x\n",
         "MachineSpecificQV14_08::handleCommand", c, it->second.first, it->second.second);
  if (QUENDA_Nodrel::WriteOutput(it->second.first, it->second.second) != 0) {
    qtrace("%s(): unable to write output!\n", "MachineSpecificQV14_08::handleCommand");
    return false;
  }
  qtrace("%s(): write output requested\n", "MachineSpecificQV14_08::handleCommand");
  return true;
}

}  // namespace quenda
