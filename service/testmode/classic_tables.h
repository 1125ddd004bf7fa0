#pragma once
// The two layouts of the classic head CPU's test window: scrubber-drier
// (machine types 0, 1 and 3) and sweeper (machine type 2).
#include "testmode/tester_tables.h"

namespace testmode {

const TesterLayout& classicScrubberDrierLayout();
const TesterLayout& classicSweeperLayout();
// The layout of a machine type.
const TesterLayout& classicLayoutFor(int machineType);

}  // namespace testmode
