#pragma once
// The layouts of the controllers switched by a mode word: the Mervo models
// (machine codes 30 to 35; 30 and 31 share one set, 35 uses 34's) and the
// STM32 compact controller (code 40). Value and status numbers are offsets
// from the strategy's value base (Mervo) or absolute addresses (compact).
#include "testmode/tester_tables.h"

namespace testmode {

// nullptr for a code the window has no tables for.
const TesterLayout* mervoLayoutFor(int machineType);
const TesterLayout* compactLayoutFor(int machineType);

}  // namespace testmode
