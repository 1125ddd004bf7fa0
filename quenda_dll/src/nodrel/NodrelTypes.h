#pragma once
// Result codes, element types and the machine's record formats of the Nodrel
// CANopen client, with the conversion between a record and its SDO wire bytes.
#include <cstddef>
#include <cstdint>

#define NODREL_EXPORT __attribute__((visibility("default")))

namespace Nodrel {

// Outcome of a request start, a completion or a connection operation.
enum NodrelResult : int32_t {
  NODREL_OK = 0,
  NODREL_ERROR = 1,              // SDO failure without a more specific code
  NODREL_NOT_CONNECTED = 3,      // no handler, not connected or not initialised
  NODREL_VALUE_REJECTED = 4,     // value rejected by the node or transfer broken
  NODREL_BUSY = 18,              // another SDO operation or connection start runs
  NODREL_TIMEOUT = 19,           // no answer in time
  NODREL_ACCESS = 20,            // bus not accessible, or access refused by the node
  NODREL_NO_SUBINDEX = 21,
  NODREL_NO_OBJECT = 22,
  NODREL_NOT_MAPPABLE = 23,
  NODREL_LENGTH = 24,            // length or data type does not match, short answer
  NODREL_START_REFUSED = 29,     // the stack refused the transfer, or an invalid type
  NODREL_ABORTED = 32,           // connection sequence aborted or out of time
  NODREL_NO_DATA = 33,
  NODREL_UNSUPPORTED = 34,
};

// Element types as the requests and the completion handlers name them.
enum NodrelType : uint8_t {
  TYPE_U8 = 1,
  TYPE_U16 = 2,
  TYPE_U32 = 3,
  TYPE_I8 = 4,
  TYPE_I16 = 5,
  TYPE_I32 = 6,
  TYPE_REAL32 = 7,
  TYPE_RECORD = 8,
};

// Bytes on the wire of an element type (1..7); 0 for anything else.
NODREL_EXPORT uint32_t ElementSize(uint8_t type);

// Stack status and SDO abort code of a transfer to a NodrelResult.
NODREL_EXPORT NodrelResult ResultFromSdo(uint8_t status, uint32_t abortCode);

// ---- records ----------------------------------------------------------------

// Kind 4 (0x2000:1): three 16-bit wire values widened.
struct NODREL_EXPORT MachineTypeRecord {
  uint32_t machineType = 0;
  uint32_t machineNumber = 0;
  uint32_t machineVariant = 0;
};

// Kind 8 (0x5300:n): one entry of the machine's error buffer.
struct NODREL_EXPORT ErrorBufferEntry {
  uint16_t word1 = 0;
  uint16_t word2 = 0;  // the time the error memory reports
  uint16_t word3 = 0;
  uint16_t word4 = 0;
  uint32_t id = 0;
  uint8_t counter = 0;
  struct {
    uint8_t state : 2;
    uint8_t flag : 1;
    uint8_t rest : 5;
  } info{0, 0, 0};
};

// Kind 9 (0x5407:1): control record of a block download.
struct NODREL_EXPORT BlockDownloadRecord {
  uint32_t uploadIndex = 0;
  uint32_t packetSize = 0;
  uint32_t packetCount = 0;
  uint32_t fileSize = 0;
  uint32_t localAddress = 0;
  uint32_t packetIndex = 0;
  uint16_t state = 0;
};

// Kind 3 (0x5403:n).
struct NODREL_EXPORT Object5403Record {
  uint8_t blockA[8] = {};
  uint16_t valueB = 0;
  uint8_t blockC[6] = {};
  uint8_t byteD1 = 0;  // wire byte 17
  uint8_t byteD2 = 0;  // wire byte 16
  uint32_t valueE = 0;  // 16-bit on the wire
  uint32_t valueF = 0;  // 16-bit on the wire
  uint32_t valueG = 0;
};

// Kind 11 (0x5410:1): a header and two groups of the same layout.
struct NODREL_EXPORT Object5410Group {
  uint32_t highValue = 0;  // 5 bits on the wire
  uint32_t lowValue = 0;   // 3 bits on the wire
  uint8_t block[16] = {};
  uint32_t value = 0;
  uint8_t bytes[3] = {};
};
struct NODREL_EXPORT Object5410Record {
  uint8_t headerBlock[8] = {};
  uint32_t headerValue = 0;
  Object5410Group group1;
  Object5410Group group2;
};

// Version of the client stack as GetStackVersion reports it.
struct NODREL_EXPORT StackVersion {
  uint16_t version = 0;  // 0x0301
  uint8_t build = 0;     // 1
};

// Progress of a firmware update.
struct NODREL_EXPORT FirmwareUpdateProgress {
  uint8_t percent = 0;
};

// Conversion that a record transfer applies (see the table of kinds).
enum RecordKind : uint8_t {
  KIND_RAW = 0,             // caller's size, unchanged
  KIND_BYTES3 = 1,          // 3 bytes unchanged
  KIND_BYTES3_SWAPPED = 2,  // 3 bytes, wire 1 and 2 swapped
  KIND_5403 = 3,
  KIND_MACHINE_TYPE = 4,    // read only
  KIND_BYTES11 = 5,
  KIND_BYTES13_A = 6,
  KIND_BYTES13_B = 7,
  KIND_ERROR_ENTRY = 8,
  KIND_BLOCK_DOWNLOAD = 9,
  KIND_REVISION = 10,       // read only, wire byte 0 dropped
  KIND_5410 = 11,
};

inline constexpr uint32_t kMaxRecordWire = 60;

// Wire size of a kind (kind 0: the caller's size); 0 for an unknown kind.
NODREL_EXPORT uint32_t RecordWireSize(uint8_t kind, uint32_t callerSize);
// Size of the caller's record that a kind converts into (kind 0: any).
NODREL_EXPORT uint32_t RecordSize(uint8_t kind);
// Wire bytes (exactly RecordWireSize) into the caller's record. False for an
// unknown kind or a record smaller than the kind's record.
NODREL_EXPORT bool RecordFromWire(uint8_t kind, const uint8_t* wire, void* record, uint32_t recordSize);
// The caller's record into wire bytes (RecordWireSize of them; a kind-0 record
// is copied as it is). False for a read-only or unknown kind or too small a record.
NODREL_EXPORT bool RecordToWire(uint8_t kind, const void* record, uint32_t recordSize, uint8_t* wire);

}  // namespace Nodrel
