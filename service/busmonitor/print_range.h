#pragma once
// The print range of the bus-monitor window: the check of a page box after
// each change and the sheets a print makes (the grid offset at the top of
// each), with the corrections printing leaves in the boxes.
#include "busmonitor/bus_grid.h"

#include <vector>

namespace busmon {

inline constexpr int kRowsPerSheet = 36;

// After a change of box `index`: a page box holding a number of 0 or more is
// kept within 1..20; offset boxes and text that is not wholly a number stay.
void checkRangeBox(Controls& c, int index);

// The top offsets of the sheets to print, in order. `viewerBase` turns an
// offset box above 720 (a running number of the archive viewer's column 0)
// into an offset of the page shown: ViewerPos - 6 x CurrentPage.
std::vector<int> printPlan(Controls& c, long viewerBase);

}  // namespace busmon
