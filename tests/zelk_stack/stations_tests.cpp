// Station list and scan table.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "zelk_stations.h"

using namespace zelk::stack;

namespace {

// Checks the list of known stations and the table that picks the next address to ping, both set up
// for own address 1. An address byte holds a rank in its high four bits and the address in its low
// four, and the whole byte decides list order and election. The list tests pass in a sink that
// records raised events, then compare results, entries and events. Time reaches the scan table as
// an argument, so its tests drain the pings due after a reset and then step the checks at chosen
// moments.
struct Sink : EventSink {
  std::vector<std::pair<uint32_t, int>> events;
  int ZELK_RaiseEvent(uint32_t flags, uint8_t info) override {
    events.push_back({flags, info});
    return 0;
  }
  // Indications share the vector with events, their 8-bit code widened to 32 bits, so count()
  // finds either kind by number and the order of arrival is kept.
  int ZELK_RaiseIndication(uint8_t flags, uint8_t info) override {
    events.push_back({flags, info});
    return 0;
  }
  int count(uint32_t flags) const {
    int n = 0;
    for (auto& e : events) n += e.first == flags;
    return n;
  }
};

struct Entry {
  uint8_t addressByte, mode, flags;
};

}  // namespace

// The own station competes as 0x21, rank 2 and address 1. So 0x33 beats it, while 0x1E does not,
// although 14 is the higher address. election(true) leaves the own station out, and 255 means that
// no station is eligible.
TEST(ZelkStationList, ElectionTable) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    uint8_t withOwn, withoutOwn;
  } cases[] = {
      {"empty list", {}, 1, 255},
      {"higher address byte wins over the own station", {{0x33, 0x13, 0}}, 3, 3},
      {"lower address byte loses to the own station", {{0x13, 0x13, 0}}, 1, 3},
      {"rank counts before the address", {{0x1E, 0x13, 0}}, 1, 14},
      {"only stations in 0x13 are eligible", {{0x33, 0x11, 0}}, 1, 255},
      {"a served station is not eligible", {{0x33, 0x13, 0x20}, {0x25, 0x13, 0}}, 5, 5},
      {"highest of several", {{0x24, 0x13, 0}, {0x32, 0x13, 0}, {0x13, 0x13, 0}}, 2, 2},
      {"none eligible above the own", {{0x14, 0x13, 0x20}, {0x13, 0x13, 0}}, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sink sink;
    ZELK_StationList list(sink, 1);
    for (const auto& e : c.entries) {
      list.add({e.addressByte, e.mode, 32, 15});
      // The entry is looked up by address, so it has to be added first. Flag 0x20 marks a station
      // as served, which bars 0x33 and lets 0x25 win in one case.
      list.setFlags(e.addressByte & 0x0F, e.flags);
    }
    EXPECT_EQ(list.election(false), c.withOwn);
    EXPECT_EQ(list.election(true), c.withoutOwn);
  }
}

TEST(ZelkStationList, EntriesStayInDescendingOrderAndAFullListRefusesAdditions) {
  Sink sink;
  ZELK_StationList list(sink, 1);
  // A successful add() returns the station's address, here 0x23 & 0x0F = 3, not its position in
  // the list.
  EXPECT_EQ(list.add({0x23, 0x13, 32, 15}), 3);
  EXPECT_EQ(list.add({0x35, 0x13, 32, 15}), 5);
  EXPECT_EQ(list.add({0x14, 0x11, 32, 15}), 4);
  ASSERT_EQ(list.count(), 3);
  EXPECT_EQ(list.at(0).addressByte, 0x35);
  EXPECT_EQ(list.at(1).addressByte, 0x23);
  EXPECT_EQ(list.at(2).addressByte, 0x14);

  EXPECT_EQ(list.add({0x26, 0x13, 32, 15}), ZELK_FAILED_RES);
  // Cleared so that the check for no events covers the refused call alone.
  sink.events.clear();
  EXPECT_EQ(list.addOrUpdate({0x26, 0x13, 32, 15}), ZELK_FAILED_RES);
  EXPECT_EQ(list.count(), 3);
  EXPECT_TRUE(sink.events.empty()) << "a refused station changes nothing";
  // A station list payload that would need a fourth entry is refused whole.
  const uint8_t four[] = {0x35, 0x13, 32, 15, 0x26, 0x13, 32, 15, 0x23, 0x13, 32, 15, 0x14, 0x13, 32, 15, 32, 15};
  EXPECT_EQ(list.parsePayload(four, sizeof four), ZELK_WRONG_RES);
  EXPECT_EQ(list.count(), 3);
  EXPECT_TRUE(list.contains(4));
}

TEST(ZelkStationList, AddOrUpdateReportsChangesAndMarksEveryStationForTheList) {
  Sink sink;
  ZELK_StationList list(sink, 1);
  EXPECT_EQ(list.addOrUpdate({0x22, 0x11, 16, 7}), 2);
  EXPECT_EQ(sink.count(ZELK_DEV_LST_CHANGED_EVT), 1);
  EXPECT_EQ(list.smallestUnits(), 16);
  EXPECT_EQ(list.smallestAux(), 7);
  // The largest payload follows the smallest unit count in the list: 16 units of 32 bytes plus one
  // byte make 513.
  EXPECT_EQ(list.largestPayload(), 16 * 32 + 1);
  EXPECT_TRUE(list.flags(2) & ST_SEND_LIST);

  // The flag is still set from the first addition; without clearing it, the check after the
  // unchanged update could not tell whether that call had set it again.
  list.clearFlagsAll(ST_SEND_LIST);
  EXPECT_EQ(list.addOrUpdate({0x22, 0x11, 16, 7}), ZELK_OK_RES) << "unchanged";
  EXPECT_EQ(sink.count(ZELK_DEV_LST_CHANGED_EVT), 1);
  EXPECT_FALSE(list.flags(2) & ST_SEND_LIST);

  EXPECT_EQ(list.addOrUpdate({0x22, 0x13, 16, 7}), 2) << "mode changed";
  EXPECT_EQ(sink.count(ZELK_DEV_LST_CHANGED_EVT), 2);
  EXPECT_EQ(list.addOrUpdate({0x32, 0x13, 32, 15}), 2) << "same address, new rank: replaced";
  ASSERT_EQ(list.count(), 1);
  EXPECT_EQ(list.at(0).addressByte, 0x32);
  // The smallest value rises from 16 to 32 because the replaced entry no longer counts; a minimum
  // that could only fall would stay at 16.
  EXPECT_EQ(list.smallestUnits(), 32);

  // Three results are told apart: setting the mode already held fails, a real change succeeds, and
  // an address that is not listed gives -1.
  EXPECT_EQ(list.setMode(2, 0x13), ZELK_FAILED_RES);
  EXPECT_EQ(list.setMode(2, 0x15), ZELK_OK_RES);
  EXPECT_EQ(list.setMode(9, 0x15), -1);
  EXPECT_EQ(list.removeAddress(2), ZELK_OK_RES);
  EXPECT_EQ(list.removeAddress(2), ZELK_FAILED_RES);
  EXPECT_EQ(list.count(), 0);
}

TEST(ZelkStationList, PreAssignedLevelOpensAndRemovalClosesTheSession) {
  Sink sink;
  ZELK_StationList list(sink, 1);
  // Level 2 waits for address 4, so adding station 3 neither opens a session nor uses it up.
  list.preAssign(4, 2);
  list.add({0x23, 0x13, 32, 15});
  EXPECT_EQ(sink.count(ZELK_SESSION_OPENED_IND), 0);
  list.add({0x24, 0x13, 32, 15});
  ASSERT_EQ(sink.count(ZELK_SESSION_OPENED_IND), 1);
  EXPECT_EQ(sink.events.back().second, 4);
  EXPECT_EQ(list.at(0).securityLevel, 2);
  EXPECT_EQ(list.preAssignedAddress(), 0) << "used once";
  EXPECT_EQ(list.securityLevel(4), 2);
  list.setSecurityLevel(3, 1);  // a session opened later
  list.removeAddress(3);
  EXPECT_EQ(sink.count(ZELK_SESSION_CLOSED_IND), 1);
  EXPECT_NE(std::find(sink.events.begin(), sink.events.end(), std::make_pair(uint32_t(ZELK_SESSION_CLOSED_IND), 3)),
            sink.events.end());
  EXPECT_EQ(list.securityLevel(3), 0);
  // Station 4 still has its session at level 2, so the reset raises the second closing indication.
  list.reset();
  EXPECT_EQ(sink.count(ZELK_SESSION_CLOSED_IND), 2);
}

TEST(ZelkStationList, BuildAndParseTheStationListPayload) {
  Sink sink;
  ZELK_StationList list(sink, 1);
  list.add({0x33, 0x13, 32, 15});
  list.addOrUpdate({0x12, 0x11, 8, 3});  // a change recomputes the smallest values
  // Room for the longest payload: three entries and the own record at four bytes each, then the
  // two smallest values, 4 * 4 + 2 = 18.
  uint8_t out[18];
  ASSERT_EQ(list.buildPayload(0x13, out), 14);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 14),
            (std::vector<uint8_t>{0x33, 0x13, 32, 15, 0x21, 0x13, 32, 15, 0x12, 0x11, 8, 3, 8, 3}))
      << "own record between the higher and the lower station";

  // The receiving side: 3 stays and changes mode, 2 leaves, 5 joins; the own record is skipped.
  Sink sink2;
  ZELK_StationList other(sink2, 1);
  other.add({0x33, 0x11, 32, 15});
  other.add({0x22, 0x13, 32, 15});
  const uint8_t payload[] = {0x35, 0x13, 32, 15, 0x33, 0x13, 32, 15, 0x21, 0x13, 32, 15, 16, 9};
  EXPECT_EQ(other.parsePayload(payload, sizeof payload), ZELK_OK_RES);
  ASSERT_EQ(other.count(), 2);
  EXPECT_EQ(other.at(0).addressByte, 0x35);
  EXPECT_EQ(other.at(1).addressByte, 0x33);
  EXPECT_EQ(other.at(1).mode, 0x13);
  // All records carry 32 units, so 16 can only come from the two bytes after the last record.
  EXPECT_EQ(other.smallestUnits(), 16) << "the sender's smallest values are taken";
  EXPECT_EQ(other.smallestAux(), 9);
  // One station joining, one leaving and one changing mode are reported as a single change for the
  // whole payload.
  EXPECT_EQ(sink2.count(ZELK_DEV_LST_CHANGED_EVT), 1);

  sink2.events.clear();
  EXPECT_EQ(other.parsePayload(payload, sizeof payload), ZELK_OK_RES);
  EXPECT_TRUE(sink2.events.empty()) << "the same list again changes nothing";
  // Lengths 5, 7 and 19 do not fit records of four bytes plus two, and 2 leaves no record at all.
  // 18 does fit, but holds four zeroed records, none of them the own one.
  for (uint16_t bad : {0, 2, 5, 7, 18, 19}) {
    uint8_t big[20] = {};
    EXPECT_EQ(other.parsePayload(big, bad), ZELK_WRONG_RES) << bad;
  }
}

TEST(ZelkStationList, CyclicBookkeeping) {
  Sink sink;
  ZELK_StationList list(sink, 1);
  list.add({0x22, 0x13, 32, 15});
  list.add({0x23, 0x13, 32, 15});
  // Zero means that no station has a cyclic period set.
  EXPECT_EQ(list.smallestRemainingCyclic(), 0);
  list.at(0).cyclicPeriod = 100;
  list.at(0).flags |= ST_CYCLIC_SET;
  list.at(1).cyclicPeriod = 60;
  list.at(1).flags |= ST_CYCLIC_SET;
  list.cyclicAdvance(30);
  // After 30 the periods of 100 and 60 have 70 and 30 left, so the smaller one is reported.
  EXPECT_EQ(list.smallestRemainingCyclic(), 30);
  list.cyclicAdvance(30);
  EXPECT_TRUE(list.at(1).flags & ST_CYCLIC_DUE);
  EXPECT_FALSE(list.at(0).flags & ST_CYCLIC_DUE);
  // The station with period 100 has 40 left after two advances; the one that has just come due
  // does not pull the result down to 0.
  EXPECT_EQ(list.smallestRemainingCyclic(), 40);
}

TEST(ZelkScanTable, LivenessChecksRunTwoToFourteenThenOne) {
  ZELK_ScanTable scan(1);
  scan.reset();
  // Drain the pings due after the reset: highest address first, never the own one.
  std::vector<uint8_t> order;
  // nextDue() takes the due mark off the address it returns and notes the given time as its ping,
  // so the loop ends once no other station's address is due.
  for (uint8_t a; (a = scan.nextDue(0)) != ZELK_FAILED_RES;) order.push_back(a);
  EXPECT_EQ(order, (std::vector<uint8_t>{14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
  EXPECT_FALSE(scan.anyDue());
  EXPECT_EQ(scan.bits(1), ZELK_ScanTable::kDue | ZELK_ScanTable::kWatched) << "the own address is left alone";
  // The own address keeps its due mark through the drain, so it is cleared by hand; otherwise it
  // would be collected at the first step instead of at its turn.
  scan.clearBits(1, ZELK_ScanTable::kDue);

  // Every address watched and pinged at 0: one address checked per step.
  std::vector<uint8_t> checked;
  const uint32_t late = 20000;  // beyond every time-out
  // Sixteen steps cover the 14 addresses and wrap around; the search in checked keeps just the
  // first time each address is seen due.
  for (int i = 0; i < 16; ++i) {
    const uint8_t index = scan.checkIndex();
    scan.livenessStep(late);
    (void)index;
    for (uint8_t a = 1; a <= 14; ++a)
      if ((scan.bits(a) & ZELK_ScanTable::kDue) && std::find(checked.begin(), checked.end(), a) == checked.end())
        checked.push_back(a);
  }
  EXPECT_EQ(checked, (std::vector<uint8_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 1}));
  EXPECT_TRUE(scan.anyDue());
}

TEST(ZelkScanTable, AnAddressStaysQuietForItsTimeOutAfterAPing) {
  ZELK_ScanTable scan(1);
  scan.reset();
  while (scan.nextDue(1000) != ZELK_FAILED_RES) {
  }
  auto runChecks = [&](uint32_t now) {
    // Each step checks one address, so 14 steps visit each address once at the same time.
    for (int i = 0; i < 14; ++i) scan.livenessStep(now);
  };
  // Address 3: 5119 ms, address 2: 10099 ms.
  runChecks(1000 + 5119);
  EXPECT_FALSE(scan.bits(3) & ZELK_ScanTable::kDue);
  // The time-out must be exceeded: 5119 ms after the ping address 3 is still quiet, and one
  // millisecond later it is due.
  runChecks(1000 + 5120);
  EXPECT_TRUE(scan.bits(3) & ZELK_ScanTable::kDue);
  EXPECT_FALSE(scan.bits(2) & ZELK_ScanTable::kDue);
  EXPECT_EQ(scan.nextDue(7000), 3);
  EXPECT_EQ(scan.nextDue(7000), ZELK_FAILED_RES);
  runChecks(7100);
  EXPECT_EQ(scan.nextDue(7100), 5) << "5279 ms after its ping";
  EXPECT_EQ(scan.nextDue(7100), ZELK_FAILED_RES);
  runChecks(11200);
  EXPECT_EQ(scan.nextDue(11200), 2) << "10099 ms; 3 was pinged again at 7000 and stays quiet";
  EXPECT_EQ(scan.nextDue(11200), ZELK_FAILED_RES);
  // A foreign ping (mark) also restarts the quiet time.
  scan.mark(3, 20000);
  // 5000 ms after the mark is within the 5119 ms of address 3. Counted from its last ping at 7000
  // it would be 18000 ms, and the address would be due.
  runChecks(20000 + 5000);
  EXPECT_FALSE(scan.bits(3) & ZELK_ScanTable::kDue);
}

TEST(ZelkScanTable, RearmWatchesEveryAddressExceptTheListedStations) {
  Sink sink;
  ZELK_StationList list(sink, 1);
  list.add({0x24, 0x13, 32, 15});
  ZELK_ScanTable scan(1);
  // Rearming sets the watched mark without the due mark, so address 7 is not pinged at once, while
  // listed station 4 has no bits set.
  scan.rearm(list);
  EXPECT_EQ(scan.bits(4), 0);
  EXPECT_EQ(scan.bits(7), ZELK_ScanTable::kWatched);
  scan.setBits(0, 0xFF);
  scan.setBits(15, 0xFF);  // outside 1..14: ignored
  EXPECT_EQ(scan.bits(15), 0);
}
