/*
 * Keeps the other stations sorted by address byte, highest first, so rank in the high nibble
 * decides before address, and election and payload building need one forward pass. Local changes
 * go through addOrUpdate or removeAddress, which refresh the shared minimums, while parsePayload
 * takes a whole list and its minimums from a payload. The scan table runs separately on its own
 * flags and time stamps: nextDue hands out addresses to ping, livenessStep makes quiet ones due
 * again, and rearm takes listed stations out of the scan.
 */
#include "zelk_stations.h"

namespace zelk::stack {

ZELK_StationList::ZELK_StationList(EventSink& sink, uint8_t ownAddress)
    : sink_(sink), own_(static_cast<uint8_t>((OWN_RANK << 4) | (ownAddress & 0x0F))) {}

void ZELK_StationList::reset() {
  // Removing from the end needs no shifting, and removeAt still raises the closed indication for
  // each station with a session.
  const bool wasEmpty = count_ == 0;
  while (count_ > 0) removeAt(count_ - 1);
  own_ = static_cast<uint8_t>((OWN_RANK << 4) | (own_ & 0x0F));
  smallestUnits_ = OWN_BUFFER_UNITS;
  smallestAux_ = OWN_AUX_CAPABILITY;
  preAddress_ = 0;
  preLevel_ = 0;
  if (!wasEmpty) sink_.ZELK_RaiseEvent(ZELK_DEV_LST_CHANGED_EVT, 0);
}

// Stored for one later add of that address, which consumes it; address 0 means nothing is pending.
void ZELK_StationList::preAssign(uint8_t address, uint8_t level) {
  preAddress_ = address;
  preLevel_ = level;
}

// The caller must have checked for room. Flags, security level and cyclic values of the new entry
// start at zero.
void ZELK_StationList::insert(int index, const StationRecord& r) {
  // Shifting runs from the end so that no entry is overwritten before it is copied.
  for (int i = count_; i > index; --i) entries_[i] = entries_[i - 1];
  ZELK_Station s;
  s.addressByte = r.addressByte;
  s.bufferUnits = r.bufferUnits;
  s.auxCapability = r.auxCapability;
  s.mode = r.mode;
  entries_[index] = s;
  ++count_;
}

// Neither recomputes the minimums nor raises the list event; addOrUpdate and parsePayload do that
// part around it.
uint8_t ZELK_StationList::add(const StationRecord& r) {
  if (count_ >= kMaxStations) return ZELK_FAILED_RES;
  int index = 0;
  while (index < count_ && entries_[index].addressByte >= r.addressByte) ++index;
  insert(index, r);
  const uint8_t address = r.addressByte & 0x0F;
  if (preAddress_ != 0 && address == preAddress_) {
    entries_[index].securityLevel = preLevel_;
    preAddress_ = 0;
    preLevel_ = 0;
  }
  if (entries_[index].securityLevel != 0) sink_.ZELK_RaiseIndication(ZELK_SESSION_OPENED_IND, address);
  return address;
}

uint8_t ZELK_StationList::update(int index, const StationRecord& r) {
  ZELK_Station& s = entries_[index];
  // Mode counts as a change too, although it has no effect on the minimums.
  if (s.bufferUnits == r.bufferUnits && s.auxCapability == r.auxCapability && s.mode == r.mode) return ZELK_OK_RES;
  s.bufferUnits = r.bufferUnits;
  s.auxCapability = r.auxCapability;
  s.mode = r.mode;
  return s.address();
}

uint8_t ZELK_StationList::addOrUpdate(const StationRecord& r) {
  const int index = find(r.addressByte & 0x0F);
  uint8_t result;
  if (index == kNotFound) {
    result = add(r);
  } else if (entries_[index].addressByte == r.addressByte) {
    result = update(index, r);
  } else {
    // Same address but another rank means another sort position, so the entry is rebuilt. Its
    // flags and cyclic values are lost, and an open session is reported closed.
    removeAt(index);
    result = add(r);
  }
  // An address is at most 15, so it can't collide with the result codes 16 and 255.
  if (result != ZELK_FAILED_RES && result != ZELK_OK_RES) changed();
  return result;
}

void ZELK_StationList::removeAt(int index) {
  if (index < 0 || index >= count_) return;
  // Read before the shift, which overwrites this slot.
  const uint8_t address = entries_[index].address();
  const uint8_t level = entries_[index].securityLevel;
  for (int i = index; i + 1 < count_; ++i) entries_[i] = entries_[i + 1];
  --count_;
  entries_[count_] = ZELK_Station{};
  if (level != 0) sink_.ZELK_RaiseIndication(ZELK_SESSION_CLOSED_IND, address);
}

uint8_t ZELK_StationList::removeAddress(uint8_t address) {
  const int index = find(address);
  if (index == kNotFound) return ZELK_FAILED_RES;
  removeAt(index);
  changed();
  return ZELK_OK_RES;
}

void ZELK_StationList::recompute() {
  // Starting from the own values makes this station's limits count, also when the list is empty.
  smallestUnits_ = OWN_BUFFER_UNITS;
  smallestAux_ = OWN_AUX_CAPABILITY;
  for (int i = 0; i < count_; ++i) {
    if (entries_[i].bufferUnits < smallestUnits_) smallestUnits_ = entries_[i].bufferUnits;
    if (entries_[i].auxCapability < smallestAux_) smallestAux_ = entries_[i].auxCapability;
  }
}

void ZELK_StationList::changed() {
  // Done before the event, so a sink that reads the minimums from its handler gets the new ones.
  recompute();
  setFlagsAll(ST_SEND_LIST);
  sink_.ZELK_RaiseEvent(ZELK_DEV_LST_CHANGED_EVT, 0);
}

int ZELK_StationList::find(uint8_t address) const {
  for (int i = 0; i < count_; ++i)
    if (entries_[i].address() == address) return i;
  return kNotFound;
}

int ZELK_StationList::findMode(uint8_t mode) const {
  for (int i = 0; i < count_; ++i)
    if (entries_[i].mode == mode) return i;
  return kNotFound;
}

// A mask of 0 matches the first entry, if there is one.
int ZELK_StationList::findAllFlags(uint8_t mask) const {
  for (int i = 0; i < count_; ++i)
    if ((entries_[i].flags & mask) == mask) return i;
  return kNotFound;
}

int ZELK_StationList::findNoneFlags(uint8_t mask) const {
  for (int i = 0; i < count_; ++i)
    if ((entries_[i].flags & mask) == 0) return i;
  return kNotFound;
}

// Raises the event directly instead of calling changed(), so ST_SEND_LIST stays as it was.
int ZELK_StationList::setMode(uint8_t address, uint8_t mode) {
  const int index = find(address);
  if (index == kNotFound) return -1;
  if (entries_[index].mode == mode) return ZELK_FAILED_RES;
  entries_[index].mode = mode;
  sink_.ZELK_RaiseEvent(ZELK_DEV_LST_CHANGED_EVT, 0);
  return ZELK_OK_RES;
}

int ZELK_StationList::mode(uint8_t address) const {
  const int index = find(address);
  return index == kNotFound ? -1 : entries_[index].mode;
}

void ZELK_StationList::setFlags(uint8_t address, uint8_t bits) {
  const int index = find(address);
  if (index != kNotFound) entries_[index].flags |= bits;
}

void ZELK_StationList::clearFlags(uint8_t address, uint8_t bits) {
  const int index = find(address);
  if (index != kNotFound) entries_[index].flags &= static_cast<uint8_t>(~bits);
}

uint8_t ZELK_StationList::flags(uint8_t address) const {
  const int index = find(address);
  return index == kNotFound ? 0 : entries_[index].flags;
}

uint8_t ZELK_StationList::securityLevel(uint8_t address) const {
  const int index = find(address);
  return index == kNotFound ? 0 : entries_[index].securityLevel;
}

// Raises no indication itself, but a level other than 0 makes a later removeAt report the session
// closed.
void ZELK_StationList::setSecurityLevel(uint8_t address, uint8_t level) {
  const int index = find(address);
  if (index != kNotFound) entries_[index].securityLevel = level;
}

void ZELK_StationList::setFlagsAll(uint8_t bits) {
  for (int i = 0; i < count_; ++i) entries_[i].flags |= bits;
}

void ZELK_StationList::clearFlagsAll(uint8_t bits) {
  for (int i = 0; i < count_; ++i) entries_[i].flags &= static_cast<uint8_t>(~bits);
}

// True for an empty list.
bool ZELK_StationList::allHaveFlags(uint8_t bits) const {
  for (int i = 0; i < count_; ++i)
    if ((entries_[i].flags & bits) != bits) return false;
  return true;
}

uint8_t ZELK_StationList::election(bool excludeOwn) const {
  for (int i = 0; i < count_; ++i) {
    const ZELK_Station& s = entries_[i];
    // Stations already served or not in normal state are passed over.
    if (s.mode != ZELK_STATE_NORMAL || (s.flags & ST_SERVED)) continue;
    // Entries descend, so the first eligible one is the highest; if it ranks below the own byte,
    // the own station wins.
    if (s.addressByte < own_ && !excludeOwn) return ownAddress();
    return s.address();
  }
  return excludeOwn ? ZELK_FAILED_RES : ownAddress();
}

uint16_t ZELK_StationList::buildPayload(uint8_t ownState, uint8_t* out) const {
  uint16_t n = 0;
  bool ownDone = false;
  auto put = [&](uint8_t a, uint8_t m, uint8_t u, uint8_t x) {
    out[n++] = a;
    out[n++] = m;
    out[n++] = u;
    out[n++] = x;
  };
  for (int i = 0; i < count_; ++i) {
    const ZELK_Station& s = entries_[i];
    // Puts the own record at its sorted place. With two other stations the result is 3 * 4 + 2 =
    // 14 bytes.
    if (!ownDone && s.addressByte < own_) {
      put(own_, ownState, OWN_BUFFER_UNITS, OWN_AUX_CAPABILITY);
      ownDone = true;
    }
    put(s.addressByte, s.mode, s.bufferUnits, s.auxCapability);
  }
  if (!ownDone) put(own_, ownState, OWN_BUFFER_UNITS, OWN_AUX_CAPABILITY);
  out[n++] = smallestUnits_;
  out[n++] = smallestAux_;
  return n;
}

uint8_t ZELK_StationList::parsePayload(const uint8_t* data, uint16_t length) {
  // At least one record of four bytes plus the two trailing minimums; a length of 10 gives k = 2.
  if (length < 6 || (length - 2) % 4 != 0) return ZELK_WRONG_RES;
  const int k = (length - 2) / 4;
  if (k > kMaxStations) return ZELK_WRONG_RES;
  auto record = [&](int i) {
    return StationRecord{data[4 * i], data[4 * i + 1], data[4 * i + 2], data[4 * i + 3]};
  };
  auto inRecords = [&](uint8_t addressByte) {
    for (int i = 0; i < k; ++i)
      if (data[4 * i] == addressByte) return i;
    return -1;
  };
  // A list that would not fit is refused before anything is changed.
  int wanted = 0;
  for (int i = 0; i < k; ++i) {
    const uint8_t a = data[4 * i] & 0x0F;
    if (a == ownAddress()) continue;
    bool seen = false;
    for (int j = 0; j < i; ++j) seen = seen || (data[4 * j] & 0x0F) == a;
    if (!seen) ++wanted;
  }
  if (wanted > kMaxStations) return ZELK_WRONG_RES;

  // The minimums are taken as received, not recomputed, and a change in them alone raises no
  // event.
  smallestUnits_ = data[length - 2];
  smallestAux_ = data[length - 1];
  bool any = false;
  // Runs downwards because removeAt shifts the later entries. Matching uses the full byte, so a
  // station whose rank changed is dropped here and added again below.
  for (int i = count_ - 1; i >= 0; --i) {
    if (inRecords(entries_[i].addressByte) < 0) {
      removeAt(i);
      any = true;
    }
  }
  for (int i = 0; i < count_; ++i) {
    const int r = inRecords(entries_[i].addressByte);
    if (r >= 0 && update(i, record(r)) != ZELK_OK_RES) any = true;
  }
  for (int i = 0; i < k; ++i) {
    const StationRecord r = record(i);
    const uint8_t a = r.addressByte & 0x0F;
    // Skips the own record, and a repeated address after its first use.
    if (a == ownAddress() || contains(a)) continue;
    if (add(r) == ZELK_FAILED_RES) return ZELK_WRONG_RES;
    any = true;
  }
  if (any) sink_.ZELK_RaiseEvent(ZELK_DEV_LST_CHANGED_EVT, 0);
  return ZELK_OK_RES;
}

void ZELK_StationList::cyclicAdvance(uint16_t dt) {
  for (int i = 0; i < count_; ++i) {
    ZELK_Station& s = entries_[i];
    // Counting stops once due and resumes only when ST_CYCLIC_DUE is cleared. With period 1000 and
    // elapsed 990, a dt of 20 makes it due.
    if ((s.flags & ST_CYCLIC_SET) && !(s.flags & ST_CYCLIC_DUE)) {
      s.cyclicElapsed = static_cast<uint16_t>(s.cyclicElapsed + dt);
      if (s.cyclicElapsed >= s.cyclicPeriod) s.flags |= ST_CYCLIC_DUE;
    }
  }
}

// Returns 0 when no cycle is running; with 300 and 120 left it returns 120.
uint16_t ZELK_StationList::smallestRemainingCyclic() const {
  uint16_t best = 0;
  for (int i = 0; i < count_; ++i) {
    const ZELK_Station& s = entries_[i];
    if (!(s.flags & ST_CYCLIC_SET) || s.cyclicElapsed >= s.cyclicPeriod) continue;
    const uint16_t rest = static_cast<uint16_t>(s.cyclicPeriod - s.cyclicElapsed);
    if (rest != 0 && (best == 0 || rest < best)) best = rest;
  }
  return best;
}

// Stamps can stay, since livenessStep ignores entries that are already due.
void ZELK_ScanTable::reset() {
  for (auto& f : flags_) f = kDue | kWatched;
  index_ = 0;
  tableFlag_ = true;
}

// Restarts the timeout of an address and leaves kWatched as it is.
void ZELK_ScanTable::mark(uint8_t address, uint32_t now) {
  if (address < 1 || address > 14) return;
  flags_[address - 1] &= static_cast<uint8_t>(~kDue);
  stamp_[address - 1] = now;
}

// Doesn't touch tableFlag_, so setting kDue here won't wake an idle nextDue; makeDue does.
void ZELK_ScanTable::setBits(uint8_t address, uint8_t bits) {
  if (address >= 1 && address <= 14) flags_[address - 1] |= bits;
}

void ZELK_ScanTable::clearBits(uint8_t address, uint8_t bits) {
  if (address >= 1 && address <= 14) flags_[address - 1] &= static_cast<uint8_t>(~bits);
}

void ZELK_ScanTable::makeDue(uint8_t address) {
  if (address < 1 || address > 14) return;
  flags_[address - 1] |= kDue | kWatched;
  tableFlag_ = true;
}

uint8_t ZELK_ScanTable::bits(uint8_t address) const {
  return (address >= 1 && address <= 14) ? flags_[address - 1] : 0;
}

uint8_t ZELK_ScanTable::nextDue(uint32_t now) {
  // Spares the scan while nothing is known to be due.
  if (!tableFlag_) return ZELK_FAILED_RES;
  for (uint8_t a = 14; a >= 1; --a) {
    if (a == (own_ & 0x0F)) continue;  // the own station is never pinged
    if ((flags_[a - 1] & (kDue | kWatched)) == (kDue | kWatched)) {
      flags_[a - 1] &= static_cast<uint8_t>(~kDue);
      stamp_[a - 1] = now;
      return a;
    }
  }
  // Cleared only after a full scan finds nothing, so anyDue() can stay true for one call after the
  // last address was handed out.
  tableFlag_ = false;
  return ZELK_FAILED_RES;
}

// Checks one entry per call, so a full round takes 14 calls. After reset it begins at index 1, and
// index 0 follows after the wrap.
void ZELK_ScanTable::livenessStep(uint32_t now) {
  if (index_ == 0) index_ = 1;
  if (index_ > 13) index_ = 0;
  // The exact comparison excludes entries already due or carrying other bits. Index 0 with timeout
  // 5003 becomes due at 5004 ms, not at 5003.
  if (flags_[index_] == kWatched && elapsedMs(stamp_[index_], now) > kTimeouts[index_]) {
    flags_[index_] |= kDue;
    tableFlag_ = true;
  }
  ++index_;
}

void ZELK_ScanTable::rearm(const ZELK_StationList& list) {
  for (auto& f : flags_) f |= kWatched;
  // Listed stations lose both bits, so neither nextDue nor livenessStep picks them up; the others
  // keep any pending kDue.
  for (int i = 0; i < list.count(); ++i) clearBits(list.at(i).address(), kDue | kWatched);
}

}  // namespace zelk::stack
