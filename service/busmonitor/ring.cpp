#include "busmonitor/ring.h"

namespace busmon {

int newestEnd(int posStart) {
  const int n = posStart / kRecordBytes;
  return n != 0 ? kRecordBytes * n - 1 : 719;
}

std::vector<std::pair<int, int>> newRanges(int archivedUpTo, int newest, bool overrun) {
  if (archivedUpTo > 999 || overrun) return {{newest + 1, 719}, {0, newest}};
  if (archivedUpTo < newest) return {{archivedUpTo + 1, newest}};
  // The head CPU passed offset 719 since the last fetch, or nothing moved:
  // equal values give a whole ring, never an empty block.
  return {{archivedUpTo + 1, 719}, {0, newest}};
}

std::vector<uint8_t> archiveBlock(const uint8_t* ring, int archivedUpTo, int newest, bool overrun) {
  std::vector<uint8_t> out{uint8_t(overrun ? kOverrunMark : 0), kMarkerByte, kMarkerByte, kMarkerByte, kMarkerByte,
                           kMarkerByte};
  out.reserve(6 + 720);
  for (const auto& [from, to] : newRanges(archivedUpTo, newest, overrun))
    for (int i = from; i <= to && i >= 0 && i < 720; ++i) out.push_back(ring[i]);
  return out;
}

}  // namespace busmon
