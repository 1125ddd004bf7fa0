#pragma once
// Basic types of the CANopen stack layer: integer names, the generated object
// dictionary form, the CAN message record and the board description handed to
// the adapter driver, NMT states and commands, and the abort codes the stack
// itself produces.
#include <cstdint>

namespace canopen {

using UNS8 = uint8_t;
using UNS16 = uint16_t;
using UNS32 = uint32_t;
using INTEGER8 = int8_t;
using INTEGER16 = int16_t;
using INTEGER32 = int32_t;
using REAL32 = float;

struct CO_Data;

// ---- object dictionary in generated form -------------------------------

// Access of a sub-index entry.
inline constexpr UNS8 RW = 0x00;
inline constexpr UNS8 WO = 0x01;
inline constexpr UNS8 RO = 0x02;

// CANopen data-type codes used by the dictionaries.
inline constexpr UNS8 kBoolean = 0x01;
inline constexpr UNS8 kInteger8 = 0x02;
inline constexpr UNS8 kInteger16 = 0x03;
inline constexpr UNS8 kInteger32 = 0x04;
inline constexpr UNS8 kUnsigned8 = 0x05;
inline constexpr UNS8 kUnsigned16 = 0x06;
inline constexpr UNS8 kUnsigned32 = 0x07;
inline constexpr UNS8 kReal32 = 0x08;
inline constexpr UNS8 kVisibleString = 0x09;
inline constexpr UNS8 kOctetString = 0x0A;
inline constexpr UNS8 kDomain = 0x0F;

// One sub-index: values are kept in host byte order (little-endian hosts only,
// which is also the CANopen wire order). For DOMAIN entries `size` is the
// capacity of the buffer `pObject` points to.
struct subindex {
  UNS8 bAccessType;
  UNS8 bDataType;
  UNS32 size;
  void* pObject;
};

// One index: its sub-index table, the number of sub-indices and the index.
struct indextable {
  subindex* pSubindex;
  UNS8 bSubCount;
  UNS16 index;
};

// Write handler of one sub-index, called after a successful write into the
// dictionary; a non-zero result is an SDO abort code that the writer reports.
using ODCallback_t = UNS32 (*)(CO_Data* d, const indextable* entry, UNS8 bSubindex);

// Index lookup of a generated dictionary: the entry, or nullptr with
// *errorCode = 0x06020000; *callbacks gets the index's write-handler table
// (one slot per sub-index) or nullptr.
using scanIndexOD_t = const indextable* (*)(UNS16 wIndex, UNS32* errorCode, ODCallback_t** callbacks);

// Value-range check of a generated dictionary: 0 or an abort code.
using valueRangeTest_t = UNS32 (*)(UNS8 typeValue, void* value);

// ---- CAN frames and boards ---------------------------------------------

// One CAN frame as the stack and the adapter driver exchange it (12 bytes).
struct Message {
  UNS16 cob_id;  // 11-bit identifier
  UNS8 rtr;      // 1 for a remote request
  UNS8 len;      // 0..8
  UNS8 data[8];  // bytes beyond len are 0 in received frames
};
static_assert(sizeof(Message) == 12, "Message is the 12-byte record of the driver interface");

// Board description handed to the driver's open function.
struct s_BOARD {
  const char* busname;   // COM port number as decimal text, e.g. "3"
  const char* baudrate;  // CAN bit rate text, "500K"
};

// Opaque handle of an opened driver port (the driver's adapter pointer).
using CAN_HANDLE = void*;

// The five functions of a driver plug-in, bound by name.
using canReceive_t = UNS8 (*)(CAN_HANDLE, Message*);
using canSend_t = UNS8 (*)(CAN_HANDLE, const Message*);
using canOpen_t = CAN_HANDLE (*)(s_BOARD*);
using canClose_t = int (*)(CAN_HANDLE);
using canChangeBaudRate_t = UNS8 (*)(CAN_HANDLE, const char*);

// ---- NMT ----------------------------------------------------------------

enum e_nodeState : UNS8 {
  Initialisation = 0x00,
  Disconnected = 0x01,
  Connecting = 0x02,
  Preparing = 0x02,
  Stopped = 0x04,
  Operational = 0x05,
  Pre_operational = 0x7F,
  Unknown_state = 0x0F,
};

// NMT command specifiers sent by the master on COB-ID 0x000.
inline constexpr UNS8 NMT_Start_Node = 0x01;
inline constexpr UNS8 NMT_Stop_Node = 0x02;
inline constexpr UNS8 NMT_Enter_PreOperational = 0x80;
inline constexpr UNS8 NMT_Reset_Node = 0x81;
inline constexpr UNS8 NMT_Reset_Comunication = 0x82;

inline constexpr int kNmtNodeCount = 128;  // node-state table size (ids 0..127)

// ---- abort codes (SDO abort codes, also results of dictionary access) ----

inline constexpr UNS32 OD_SUCCESSFUL = 0x00000000;
inline constexpr UNS32 OD_WRITE_NOT_ALLOWED = 0x06010002;  // read-only object
inline constexpr UNS32 OD_READ_NOT_ALLOWED = 0x06010001;   // write-only object
inline constexpr UNS32 OD_NO_SUCH_OBJECT = 0x06020000;
inline constexpr UNS32 OD_LENGTH_DATA_INVALID = 0x06070010;
inline constexpr UNS32 OD_LENGTH_TOO_HIGH = 0x06070012;
inline constexpr UNS32 OD_LENGTH_TOO_LOW = 0x06070013;
inline constexpr UNS32 OD_NO_SUCH_SUBINDEX = 0x06090011;
inline constexpr UNS32 OD_VALUE_RANGE_EXCEEDED = 0x06090030;
inline constexpr UNS32 OD_GENERAL_ERROR = 0x08000000;

}  // namespace canopen
