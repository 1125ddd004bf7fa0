/*
 * Converts between the packed little-endian records on the bus and the client's structs, and turns
 * SDO outcomes into client results. RecordWireSize gives the bytes on the bus, RecordSize the
 * bytes the caller's record must have. Both converters check the second size but not the length of
 * the wire buffer, which the caller must provide. Structured fields are moved by fixed offsets, so
 * padding and host byte order do not reach the bus.
 */
#include "NodrelTypes.h"

#include <cstring>
#include <unordered_map>

#include "canopen/sdo.h"

namespace Nodrel {

namespace {

// Works byte by byte, so the pointer needs no alignment: the bytes 34 12 give 0x1234.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// The top byte is widened to unsigned first, because a value of 0x80 or more shifted by 24 would
// not fit a signed int.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A group takes 24 bytes: 1 packed, 16 block, 4 value and 3 more. The first byte holds two
// numbers, so 0x2B splits into highValue 5 and lowValue 3.
void groupFromWire(const uint8_t* w, Object5410Group& g) {
  g.highValue = w[0] >> 3;
  g.lowValue = w[0] & 0x07;
  std::memcpy(g.block, w + 1, 16);
  g.value = le32(w + 17);
  std::memcpy(g.bytes, w + 21, 3);
}

void groupToWire(const Object5410Group& g, uint8_t* w) {
  // The masks keep a value that is too large from spilling into its neighbour: a highValue of 33
  // is sent as 1.
  w[0] = uint8_t(((g.highValue & 0x1F) << 3) | (g.lowValue & 0x07));
  std::memcpy(w + 1, g.block, 16);
  put32(w + 17, g.value);
  std::memcpy(w + 21, g.bytes, 3);
}

}  // namespace

// 0 marks a type without a fixed element size here, so callers must check before dividing by it.
uint32_t ElementSize(uint8_t type) {
  switch (type) {
    case TYPE_U8:
    case TYPE_I8: return 1;
    case TYPE_U16:
    case TYPE_I16: return 2;
    case TYPE_U32:
    case TYPE_I32:
    case TYPE_REAL32: return 4;
    default: return 0;
  }
}

// A known abort code decides before the status does, even if the status says finished. With code 0
// or an unknown one the status alone counts, so an unlisted code with an internal abort still
// gives NODREL_TIMEOUT.
NodrelResult ResultFromSdo(uint8_t status, uint32_t abortCode) {
  // Built once; a function-local static is initialised thread-safely.
  static const std::unordered_map<uint32_t, NodrelResult> table = {
      {0x06010001, NODREL_ACCESS},         {0x06010002, NODREL_ACCESS},
      {0x06020000, NODREL_NO_OBJECT},      {0x06040041, NODREL_NOT_MAPPABLE},
      {0x06070010, NODREL_LENGTH},         {0x06090011, NODREL_NO_SUBINDEX},
      {0x06090030, NODREL_VALUE_REJECTED}, {0x06090031, NODREL_VALUE_REJECTED},
      {0x06090032, NODREL_VALUE_REJECTED}, {0x05030000, NODREL_VALUE_REJECTED},
      {0x05040000, NODREL_TIMEOUT},        {0x05040005, NODREL_VALUE_REJECTED},
      {0x08000000, NODREL_ERROR},          {0x08000021, NODREL_VALUE_REJECTED},
      {0x06010000, NODREL_UNSUPPORTED},    {0x08000024, NODREL_NO_DATA},
  };
  if (abortCode != 0) {
    auto it = table.find(abortCode);
    if (it != table.end()) return it->second;
  }
  if (status == canopen::sdo_status::kFinished) return NODREL_OK;
  if (status == canopen::sdo_status::kAbortedInternal) return NODREL_TIMEOUT;
  return NODREL_ERROR;
}

// Only the raw kind takes its size from the caller; 0 means the kind is unknown.
uint32_t RecordWireSize(uint8_t kind, uint32_t callerSize) {
  switch (kind) {
    case KIND_RAW: return callerSize;
    case KIND_BYTES3:
    case KIND_BYTES3_SWAPPED: return 3;
    case KIND_5403: return 26;
    case KIND_MACHINE_TYPE: return 6;
    case KIND_BYTES11: return 11;
    case KIND_BYTES13_A:
    case KIND_BYTES13_B: return 13;
    case KIND_ERROR_ENTRY: return 16;
    // Six 32-bit fields and the 16-bit state: 24 + 2.
    case KIND_BLOCK_DOWNLOAD: return 26;
    case KIND_REVISION: return 4;
    // An 8-byte block, a 4-byte value and two groups of 24.
    case KIND_5410: return 60;
    default: return 0;
  }
}

// Differs from the wire size where a struct has padding or the wire carries more, as with the
// revision's 4 bytes for 3. The raw kind gives 0, so both converters refuse it.
uint32_t RecordSize(uint8_t kind) {
  switch (kind) {
    case KIND_BYTES3:
    case KIND_BYTES3_SWAPPED:
    case KIND_REVISION: return 3;
    case KIND_5403: return sizeof(Object5403Record);
    case KIND_MACHINE_TYPE: return sizeof(MachineTypeRecord);
    case KIND_BYTES11: return 11;
    case KIND_BYTES13_A:
    case KIND_BYTES13_B: return 13;
    case KIND_ERROR_ENTRY: return sizeof(ErrorBufferEntry);
    case KIND_BLOCK_DOWNLOAD: return sizeof(BlockDownloadRecord);
    case KIND_5410: return sizeof(Object5410Record);
    default: return 0;
  }
}

// A larger record is accepted and its extra bytes stay untouched. On false nothing has been
// written.
bool RecordFromWire(uint8_t kind, const uint8_t* w, void* record, uint32_t recordSize) {
  const uint32_t need = RecordSize(kind);
  if (need == 0 || recordSize < need || w == nullptr || record == nullptr) return false;
  auto* bytes = static_cast<uint8_t*>(record);
  switch (kind) {
    case KIND_BYTES3:
    case KIND_BYTES11:
    case KIND_BYTES13_A:
    case KIND_BYTES13_B: std::memcpy(bytes, w, need); return true;
    // Swapping the last two bytes undoes itself, so RecordToWire does the same.
    case KIND_BYTES3_SWAPPED:
      bytes[0] = w[0];
      bytes[1] = w[2];
      bytes[2] = w[1];
      return true;
    // The first wire byte is skipped; the record has no place for it.
    case KIND_REVISION: std::memcpy(bytes, w + 1, 3); return true;
    case KIND_MACHINE_TYPE: {
      auto& r = *static_cast<MachineTypeRecord*>(record);
      r.machineType = le16(w);
      r.machineNumber = le16(w + 2);
      r.machineVariant = le16(w + 4);
      return true;
    }
    case KIND_ERROR_ENTRY: {
      auto& r = *static_cast<ErrorBufferEntry*>(record);
      r.word1 = le16(w);
      r.word2 = le16(w + 2);
      r.word3 = le16(w + 4);
      r.word4 = le16(w + 6);
      r.id = le32(w + 8);
      r.counter = w[12];
      // Only the low 2, 1 and 5 bits of these bytes are kept, so an entry read and written back
      // loses the others.
      r.info.state = w[13] & 0x03;
      r.info.flag = w[14] & 0x01;
      r.info.rest = w[15] & 0x1F;
      return true;
    }
    case KIND_BLOCK_DOWNLOAD: {
      auto& r = *static_cast<BlockDownloadRecord*>(record);
      r.uploadIndex = le32(w);
      r.packetSize = le32(w + 4);
      r.packetCount = le32(w + 8);
      r.fileSize = le32(w + 12);
      r.localAddress = le32(w + 16);
      r.packetIndex = le32(w + 20);
      r.state = le16(w + 24);
      return true;
    }
    case KIND_5403: {
      auto& r = *static_cast<Object5403Record*>(record);
      std::memcpy(r.blockA, w, 8);
      r.valueB = le16(w + 8);
      std::memcpy(r.blockC, w + 10, 6);
      // D2 comes before D1 on the wire; RecordToWire keeps the same order.
      r.byteD2 = w[16];
      r.byteD1 = w[17];
      r.valueE = le16(w + 18);
      r.valueF = le16(w + 20);
      r.valueG = le32(w + 22);
      return true;
    }
    case KIND_5410: {
      auto& r = *static_cast<Object5410Record*>(record);
      std::memcpy(r.headerBlock, w, 8);
      r.headerValue = le32(w + 8);
      groupFromWire(w + 12, r.group1);
      // The second group starts at 12 + 24 = 36 and ends at 60, the full wire size.
      groupFromWire(w + 36, r.group2);
      return true;
    }
    default: return false;
  }
}

// Mirrors RecordFromWire offset by offset, so a layout change must be made in both. Machine type
// and revision pass the size check and are turned down by the default branch.
bool RecordToWire(uint8_t kind, const void* record, uint32_t recordSize, uint8_t* w) {
  const uint32_t need = RecordSize(kind);
  if (need == 0 || recordSize < need || w == nullptr || record == nullptr) return false;
  const auto* bytes = static_cast<const uint8_t*>(record);
  switch (kind) {
    case KIND_BYTES3:
    case KIND_BYTES11:
    case KIND_BYTES13_A:
    case KIND_BYTES13_B: std::memcpy(w, bytes, need); return true;
    case KIND_BYTES3_SWAPPED:
      w[0] = bytes[0];
      w[1] = bytes[2];
      w[2] = bytes[1];
      return true;
    case KIND_ERROR_ENTRY: {
      const auto& r = *static_cast<const ErrorBufferEntry*>(record);
      put16(w, r.word1);
      put16(w + 2, r.word2);
      put16(w + 4, r.word3);
      put16(w + 6, r.word4);
      put32(w + 8, r.id);
      w[12] = r.counter;
      w[13] = r.info.state;
      w[14] = r.info.flag;
      w[15] = r.info.rest;
      return true;
    }
    case KIND_BLOCK_DOWNLOAD: {
      const auto& r = *static_cast<const BlockDownloadRecord*>(record);
      put32(w, r.uploadIndex);
      put32(w + 4, r.packetSize);
      put32(w + 8, r.packetCount);
      put32(w + 12, r.fileSize);
      put32(w + 16, r.localAddress);
      put32(w + 20, r.packetIndex);
      put16(w + 24, r.state);
      return true;
    }
    case KIND_5403: {
      const auto& r = *static_cast<const Object5403Record*>(record);
      std::memcpy(w, r.blockA, 8);
      put16(w + 8, r.valueB);
      std::memcpy(w + 10, r.blockC, 6);
      w[16] = r.byteD2;
      w[17] = r.byteD1;
      put16(w + 18, r.valueE);
      put16(w + 20, r.valueF);
      put32(w + 22, r.valueG);
      return true;
    }
    case KIND_5410: {
      const auto& r = *static_cast<const Object5410Record*>(record);
      std::memcpy(w, r.headerBlock, 8);
      put32(w + 8, r.headerValue);
      groupToWire(r.group1, w + 12);
      groupToWire(r.group2, w + 36);
      return true;
    }
    default: return false;  // kinds 4 and 10 are read only
  }
}

}  // namespace Nodrel
