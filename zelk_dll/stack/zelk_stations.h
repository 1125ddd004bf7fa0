#pragma once
// What a station knows of the bus: the station list (the other stations it
// works with, at most three) and the scan table that pings unknown addresses
// from time to time.
#include <cstdint>

#include "zelk_defs.h"

namespace zelk::stack {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual int ZELK_RaiseEvent(uint32_t flags, uint8_t info) = 0;
  virtual int ZELK_RaiseIndication(uint8_t flags, uint8_t info) = 0;
};

// Elapsed milliseconds between two readings of the time base, across its wrap.
inline uint32_t elapsedMs(uint32_t t0, uint32_t t1) { return t1 >= t0 ? t1 - t0 : 0xFFFFFFFFu - t0 + t1; }

struct ZELK_Station {
  uint16_t cyclicElapsed = 0;
  uint16_t cyclicPeriod = 0;
  uint8_t cyclicServiceId = 0;
  uint32_t cyclicData[8] = {};
  uint8_t addressByte = 0;  // low nibble address, high nibble rank
  uint8_t bufferUnits = 0;
  uint8_t auxCapability = 0;
  uint8_t mode = 0;
  uint8_t securityLevel = 0;
  uint8_t flags = 0;
  uint8_t address() const { return addressByte & 0x0F; }
};

// A station record as carried in status information and station lists.
struct StationRecord {
  uint8_t addressByte = 0;
  uint8_t mode = 0;
  uint8_t bufferUnits = 0;
  uint8_t auxCapability = 0;
};

class ZELK_StationList {
 public:
  static constexpr int kMaxStations = 3;
  static constexpr int kNotFound = -1;

  ZELK_StationList(EventSink& sink, uint8_t ownAddress);

  uint8_t ownAddressByte() const { return own_; }
  uint8_t ownAddress() const { return own_ & 0x0F; }
  int count() const { return count_; }
  const ZELK_Station& at(int index) const { return entries_[index]; }
  ZELK_Station& at(int index) { return entries_[index]; }
  uint8_t smallestUnits() const { return smallestUnits_; }
  uint8_t smallestAux() const { return smallestAux_; }
  // Largest payload the link may send to every station of the list.
  uint16_t largestPayload() const { return static_cast<uint16_t>(smallestUnits_ * 32 + 1); }

  void reset();
  void preAssign(uint8_t address, uint8_t level);
  uint8_t preAssignedAddress() const { return preAddress_; }

  // 255 when full, else the new station's address.
  uint8_t add(const StationRecord& r);
  // 16 when nothing changed, else the station's address.
  uint8_t update(int index, const StationRecord& r);
  // Add, update or replace; a change recomputes the smallest values, marks
  // every station for the station list and raises ZELK_DEV_LST_CHANGED_EVT.
  uint8_t addOrUpdate(const StationRecord& r);
  void removeAt(int index);
  // 16 when removed, 255 when unknown.
  uint8_t removeAddress(uint8_t address);

  int find(uint8_t address) const;
  int findMode(uint8_t mode) const;
  int findAllFlags(uint8_t mask) const;   // first entry with all bits of mask set
  int findNoneFlags(uint8_t mask) const;  // first entry with none of them set
  bool contains(uint8_t address) const { return find(address) != kNotFound; }

  // -1 unknown address, 255 unchanged, 16 changed (event raised).
  int setMode(uint8_t address, uint8_t mode);
  int mode(uint8_t address) const;  // -1 when unknown
  void setFlags(uint8_t address, uint8_t bits);
  void clearFlags(uint8_t address, uint8_t bits);
  uint8_t flags(uint8_t address) const;
  // Level of an open diagnostic session with the station, 0 = none (or unknown station).
  uint8_t securityLevel(uint8_t address) const;
  void setSecurityLevel(uint8_t address, uint8_t level);
  void setFlagsAll(uint8_t bits);
  void clearFlagsAll(uint8_t bits);
  bool allHaveFlags(uint8_t bits) const;

  // Address of the next master: the eligible station with the highest
  // address byte, the own station included unless excludeOwn; 255 for none.
  uint8_t election(bool excludeOwn) const;

  // Builds the station list payload at `out` (room for 18 bytes); returns its length.
  uint16_t buildPayload(uint8_t ownState, uint8_t* out) const;
  // 16 when taken, 245 when refused.
  uint8_t parsePayload(const uint8_t* data, uint16_t length);

  void cyclicAdvance(uint16_t dt);
  uint16_t smallestRemainingCyclic() const;

 private:
  void recompute();
  void changed();
  void insert(int index, const StationRecord& r);

  EventSink& sink_;
  uint8_t own_;
  ZELK_Station entries_[kMaxStations];
  int count_ = 0;
  uint8_t smallestUnits_ = OWN_BUFFER_UNITS;
  uint8_t smallestAux_ = OWN_AUX_CAPABILITY;
  uint8_t preAddress_ = 0;
  uint8_t preLevel_ = 0;
};

class ZELK_ScanTable {
 public:
  static constexpr uint8_t kDue = 0x01;
  static constexpr uint8_t kWatched = 0x02;
  static constexpr uint32_t kTimeouts[14] = {5003,  10099, 5119,  11329, 5279,  11863, 12457,
                                             13033, 13687, 14713, 15289, 15887, 16829, 17449};

  explicit ZELK_ScanTable(uint8_t ownAddress) : own_(ownAddress) {}

  void reset();
  void mark(uint8_t address, uint32_t now);
  void setBits(uint8_t address, uint8_t bits);
  void clearBits(uint8_t address, uint8_t bits);
  // Watched and due at once.
  void makeDue(uint8_t address);
  uint8_t bits(uint8_t address) const;
  // The highest due address (never the own one), marked as pinged; 255 for none.
  uint8_t nextDue(uint32_t now);
  void livenessStep(uint32_t now);
  void rearm(const ZELK_StationList& list);
  bool anyDue() const { return tableFlag_; }
  uint8_t checkIndex() const { return index_; }

 private:
  uint8_t own_;
  uint32_t stamp_[14] = {};
  uint8_t flags_[14] = {};
  uint8_t index_ = 0;
  bool tableFlag_ = false;
};

}  // namespace zelk::stack
