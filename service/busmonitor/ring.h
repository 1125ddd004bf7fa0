#pragma once
// The head CPU's bus-log ring as the decoders see a fetch of it: the end of
// the newest whole record, the overrun test and the archive block of a fetch.
#include <cstdint>
#include <utility>
#include <vector>

namespace busmon {

inline constexpr int kRecordBytes = 6;
// ArchivedUpTo before the first fetch of a run.
inline constexpr int kNothingArchived = 1000;
inline constexpr uint8_t kOverrunMark = 63;
inline constexpr uint8_t kMarkerByte = 0xAA;

// Ring offset of the last byte of the newest whole record: a record the head
// CPU is still writing is not new yet.
int newestEnd(int posStart);

// True when the head CPU's word of job 23 says the ring was overrun.
inline bool isOverrun(int32_t posEnd) { return posEnd > 720; }

// Ring offsets (inclusive ranges, oldest first) of the bytes that are new
// since `archivedUpTo`; the whole ring at the first fetch or after an overrun.
std::vector<std::pair<int, int>> newRanges(int archivedUpTo, int newest, bool overrun);

// One archive block: the marker (byte 0 is 63 after an overrun, then five
// 0xAA) and the new bytes of `ring`, raw.
std::vector<uint8_t> archiveBlock(const uint8_t* ring, int archivedUpTo, int newest, bool overrun);

}  // namespace busmon
