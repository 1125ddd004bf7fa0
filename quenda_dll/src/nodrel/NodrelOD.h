#pragma once
// The converter's own object dictionary: one server SDO channel, a client SDO
// channel per node id 0..126, heartbeat producer and consumer, identity, and
// mirrors of the machine's parameter (0x3000..) and counter (0x4000..) families.
#include "canopen/co_data.h"

extern canopen::CO_Data NodrelOD_Data;

// Index lookup: the index entry, error code 0 and its write-handler table
// (or nullptr); unknown indices give nullptr and 0x06020000.
const canopen::indextable* NodrelOD_scanIndexOD(canopen::UNS16 wIndex, canopen::UNS32* errorCode,
                                                canopen::ODCallback_t** callbacks);
// 0x06090030 for range type 0x9F with a non-zero 8-bit value, else 0.
canopen::UNS32 NodrelOD_valueRangeTest(canopen::UNS8 typeValue, void* value);

inline constexpr int kNodrelOD_IndexCount = 150;
