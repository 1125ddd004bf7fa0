/*
 * Holds the machine parameters described in semicolon-separated list files and turns reads and
 * writes of them into queues of single machine requests. A start method fills a queue of list 0
 * and launches its first request; the completion handlers in QUENDA_Nodrel store the value or
 * clear the change marks, then call the Run method again until the queue is empty. mutex_ guards
 * the lists and the current request, and is released before a request starts because its
 * completion takes it again. The error memory handler reads the machine's entries one sub-index at
 * a time into copies, and clears them by writing empty entries back.
 */
#include "QUENDA_Parameters.h"

#include <cctype>
#include <cstring>
#include <sstream>

#include "NodrelTypes.h"
#include "QUENDA_Conv.h"
#include "QUENDA_Nodrel.h"
#include "QUENDA_Trace.h"
#include "platform/input_file.h"

namespace quenda {

// ---- list files -----------------------------------------------------------------

std::vector<std::string> splitParameterLine(const std::string& line) {
  // Quotes stay in the returned field. For a;"b;c";d the second pass finds the separator at 4
  // between the quotes at 2 and 6, takes "b;c" and goes on at 8, which gives three fields. An
  // empty line gives one empty field.
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t semi = line.find(';', start);
    if (semi == std::string::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    const size_t open = line.find('"', start);
    const size_t close = open == std::string::npos ? std::string::npos : line.find('"', open + 1);
    // Quotes matter only when they enclose the next separator. If the separator comes before the
    // opening quote, the quotes belong to a later field; if it comes after the closing one, the
    // plain split below already cuts correctly.
    if (open != std::string::npos && close != std::string::npos && open < semi && semi < close) {
      // The field ends after its closing quote; the character after it
      // (normally the separator) is skipped.
      fields.push_back(line.substr(start, close + 1 - start));
      start = close + 2;
      // When the closing quote is the last character, start is one past the end of the line and
      // substr would throw. With start equal to the size, the loop goes on and adds the empty last
      // field.
      if (start > line.size()) return fields;
      continue;
    }
    fields.push_back(line.substr(start, semi - start));
    start = semi + 1;
  }
}

// Skips leading space, takes one sign and stops at the first non-digit, so "12abc" gives 12, text
// without a number gives 0, and a carriage return at the end of a line does no harm. Values out of
// range are clamped to the int32_t limits.
int32_t atoiLike(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    v = v * 10 + (text[i++] - '0');
    // The cap is one above INT32_MAX so that -2147483648 can still be formed; a positive number is
    // cut to 2147483647 further down. Capping at each digit keeps the next multiplication by ten
    // far inside int64_t.
    if (v > 2147483648LL) v = 2147483648LL;  // no overflow on absurd numbers
  }
  v = negative ? -v : v;
  if (v > INT32_MAX) v = INT32_MAX;
  return int32_t(v);
}

// Returns false only if the file cannot be read, and the lists are then unchanged. True does not
// say that its lines were accepted, as bad lines are just traced and skipped.
bool QUENDA_ParameterHandler::AddParameterDescription(const std::string& path, uint8_t listNumber) {
  const char* name = "QUENDA_ParameterHandler::AddParameterDescription";
  qtrace("%s(): opening %s\n", name, path.c_str());
  const platform::InputFile in = platform::readInputFile(path, platform::kMaxListFileBytes);
  if (!in.ok()) {
    qtrace("%s(): unable to open parameter file %s (%s)\n", name, path.c_str(), in.error.c_str());
    return false;
  }
  AddParameterText(in.bytes, listNumber);
  return true;
}

void QUENDA_ParameterHandler::AddParameterText(const std::string& text, uint8_t listNumber) {
  const char* name = "QUENDA_ParameterHandler::AddParameterDescription";
  std::istringstream file(text);
  // Lines are parsed into this local vector first, so mutex_ is held only for the merge at the
  // end.
  std::vector<QUENDA_Parameter> read;
  std::string line;
  while (std::getline(file, line)) {
    const std::vector<std::string> f = splitParameterLine(line);
    // A line counts only with exactly 14 fields. Used are field 0 for the address, 1 for the name,
    // 2 for the type, and 12 and 13 for the object id and sub-index.
    if (f.size() != 14) {
      qtrace("%s(): unable to split line %s\n", name, line.c_str());
      continue;
    }
    QUENDA_Parameter p;
    // Addresses are stored 16 higher than in the file: a 5 there becomes 21, and lookups need the
    // shifted number.
    p.address = uint32_t(atoiLike(f[0]) + 16);
    p.canObjectId = uint32_t(atoiLike(f[12]));
    p.canSubIndex = uint8_t(atoiLike(f[13]));
    const int32_t type = atoiLike(f[2]);
    p.name = f[1];
    if (type < 1 || type > 6) {
      qtrace("%s(): %s\n", name, line.c_str());
      qtrace("%s(): unable to parse parameter type! %s - parameter %d will be ignored\n", name, f[1].c_str(),
             p.address);
      continue;
    }
    // File types 1 to 6 are kept as 0 to 5. The type used in machine requests is another matter:
    // CanObjIdToType derives it from the object id.
    p.sizeType = uint8_t(type - 1);
    qtrace("%s(): adding parameter %s addr %d canObjectId 0x%04x canSubIndex %d\n", name, p.name.c_str(), p.address,
           p.canObjectId, p.canSubIndex);
    read.push_back(std::move(p));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Creates the list if it is new, even when no line was accepted, so list0() can return a list
  // without parameters.
  QUENDA_ParameterList& l = lists_[listNumber];
  for (auto& p : read) {
    if (l.parameters.count(p.address))
      qtrace("%s(): parameter %d with name %s already exists - duplicate?\n", "QUENDA_ParameterList::AddParameter",
             p.address, p.name.c_str());
    // On a duplicate address the later line wins and replaces the whole parameter, including a
    // stored value and its change mark.
    l.parameters[p.address] = std::move(p);
  }
}

// The request queues are part of the lists and go with them. A read still running then finds no
// list, and its value is dropped.
void QUENDA_ParameterHandler::ClearParameterList() {
  qtrace("%s(): clearing parameter index\n", "QUENDA_ParameterHandler::ClearParameterList");
  std::lock_guard<std::mutex> lock(mutex_);
  lists_.clear();
}

// The caller must hold mutex_ and may use the pointer only while holding it, since
// ClearParameterList destroys the list. Null means that list 0 was never loaded or has been
// cleared.
QUENDA_ParameterList* QUENDA_ParameterHandler::list0() {
  const auto it = lists_.find(0);
  return it == lists_.end() ? nullptr : &it->second;
}

std::optional<QUENDA_Parameter> QUENDA_ParameterHandler::parameter(uint32_t address, uint8_t list) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto l = lists_.find(list);
  if (l == lists_.end()) return std::nullopt;
  const auto p = l->second.parameters.find(address);
  if (p == l->second.parameters.end()) return std::nullopt;
  // Returns a copy, which stays usable after the lock is released and the list is cleared.
  return p->second;
}
size_t QUENDA_ParameterHandler::parameterCount(uint8_t list) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto l = lists_.find(list);
  return l == lists_.end() ? 0 : l->second.parameters.size();
}
size_t QUENDA_ParameterHandler::listCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lists_.size();
}

void QUENDA_ParameterHandler::setCurrentRequest(uint32_t address, uint32_t objectId) {
  std::lock_guard<std::mutex> lock(mutex_);
  currentRequestAddress_ = address;
  currentRequestObjectId_ = objectId;
}

// ---- reads ----------------------------------------------------------------------

bool QUENDA_ParameterHandler::StartParameterReadRequest(uint32_t address, uint8_t count, int32_t& result) {
  // Queues the addresses that have a parameter with a known object id and skips the rest, such as
  // the inner bytes of a wider value. False means nothing was there to read. On true, result still
  // has to be checked, because the first request may have been refused.
  const char* name = "QUENDA_ParameterList::MarkParametersToBeRequested";
  qtrace("%s(): requested addr: 0x%04x requested length: %d\n", "QUENDA_ParameterHandler::StartParameterReadRequest",
         address, count);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    QUENDA_ParameterList* l = list0();
    if (l == nullptr) return false;
    for (uint32_t a = address; a < address + count; ++a) {
      const auto it = l->parameters.find(a);
      if (it == l->parameters.end()) {
        qtrace("%s(): unable to find parameter at address 0x%02x\n", name, a);
        continue;
      }
      const uint8_t type = QUENDA_Nodrel::CanObjIdToType(it->second.canObjectId);
      if (type == 0) {
        qtrace("%s(): CanObjIdToType failed for parameter at addres 0x%02x\n", name, a);
        continue;
      }
      // Keyed by address, so asking twice for an address leaves one request in the queue.
      l->readRequests[a] = {a, it->second.canObjectId, it->second.canSubIndex, type, 0};
      qtrace("%s(): element in requestMap addr 0x%02x name: %s\n", name, a, it->second.name.c_str());
    }
  }
  return RunReadRequest(result);
}

// Starts one queued request. False means the queue is empty or there is no list, and result is
// then untouched; true with a nonzero result means the start was refused and no completion will
// follow.
bool QUENDA_ParameterHandler::RunReadRequest(int32_t& result) {
  const char* name = "QUENDA_ParameterHandler::RunReadRequest";
  ParameterRequest q;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    QUENDA_ParameterList* l = list0();
    if (l == nullptr || l->readRequests.empty()) return false;
    q = l->readRequests.begin()->second;
    // Removed before the start, so a refused or failed request is not tried again by the next
    // call.
    l->readRequests.erase(l->readRequests.begin());
    qtrace("%s(): queue elements: %d\n", name, int(l->readRequests.size()));
    // Recorded before the request starts, because the completion may run at once on another thread
    // and files its value under this address.
    currentRequestAddress_ = q.address;
    currentRequestObjectId_ = q.objectId;
  }
  qtrace("%s(): starting new parameter request param type: 0x%04x sub index: %d parameter address: 0x%02x\n", name,
         q.type, q.subIndex, q.address);
  // Object ids from 0x4000 to 0x4006 are operating hours counters and need another client call;
  // both calls end in the same completion handler.
  if (q.objectId >= 0x4000 && q.objectId <= 0x4006) {
    qtrace("%s(): Starting op hours request\n", name);
    result = QUENDA_Nodrel::ReadOpHoursCounter(q.type, q.subIndex);
  } else {
    qtrace("%s(): Starting parameter request\n", name);
    result = QUENDA_Nodrel::ReadMachineParameter(q.type, q.subIndex);
  }
  if (result != 0) qtrace("%s(): unable to start machine parameter request %d\n", name, result);
  else qtrace("%s(): machine request running 0x%04x 0x%02x\n", name, q.objectId, q.subIndex);
  return true;
}

namespace {
// Takes the value at its own width without extending the sign: an int8_t of -1 gives 0xFF and an
// int16_t of -2 gives 0xFFFE. So a raw value never exceeds the bytes of its type.
uint32_t rawValue(uint8_t type, const void* value) {
  switch (type) {
    case 1:
    case 4: return *static_cast<const uint8_t*>(value);
    case 2:
    case 5: {
      uint16_t v;
      std::memcpy(&v, value, 2);
      return v;
    }
    default: {
      uint32_t v;
      std::memcpy(&v, value, 4);
      return v;
    }
  }
}
}  // namespace

// Files a completed read under the current address, in one of three ways: the model's own counter
// address goes to the machine object, other counters are converted by the model first, and the
// rest is stored raw. The model is called with mutex_ held, so it must not call back into methods
// of this class that lock it.
void QUENDA_ParameterHandler::SetParameterValueForCurrentReq(uint8_t type, const void* value) {
  const char* name = "QUENDA_ParameterHandler::SetParameterValueForCurrentReq";
  IMachineSpecific& model = QUENDA_Conv::instance().machine().model();
  const uint32_t raw = rawValue(type, value);
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t address = currentRequestAddress_;
  uint32_t stored = raw;
  // Both sides are widened to 64 bits, so a negative address from the model, should it give one,
  // cannot match a large unsigned address.
  if (currentRequestObjectId_ == 0x4002 && int64_t(address) == int64_t(model.getOpHoursCounterReqAddr())) {
    QUENDA_Conv::instance().machine().setOpHoursCounterValue(raw);
    qtrace("%s(): op hours counter value detected - value %d\n", name, 0);
    return;
  }
  if (currentRequestObjectId_ >= 0x4000 && currentRequestObjectId_ <= 0x4002) {
    stored = model.handleReadOpHoursCounter(address, raw);
    qtrace("%s(): op hours counter value detected - value %d\n", name, stored);
  }
  QUENDA_ParameterList* l = list0();
  if (l == nullptr) return;  // the list was cleared while the read ran
  const auto it = l->parameters.find(address);
  if (it == l->parameters.end()) {
    qtrace("%s(): unable to find parameter for address 0x%02x\n", "QUENDA_ParameterList::SetParameterValue", address);
    return;
  }
  // Signed values keep their two's-complement pattern of the element width.
  qtrace("%s(): new value 0x%x\n", "QUENDA_Parameter::setValue", stored);
  it->second.value = stored;
}

void QUENDA_ParameterHandler::BuildParameterReadReqAnswer(uint32_t address, uint8_t count, QUENDA_ConvBuffer& out,
                                                          uint32_t start) {
  // Writes the stored values into the answer, one position per address. With a 2-byte value at 100
  // and a 1-byte value at 102, a count of 3 fills positions 0 and 1 from the first, skips 101 and
  // fills position 2 from the second. An address without a parameter leaves its byte untouched but
  // still takes up its position.
  const char* name = "QUENDA_ParameterHandler::BuildParameterReadReqAnswer";
  std::lock_guard<std::mutex> lock(mutex_);
  QUENDA_ParameterList* l = list0();
  uint32_t i = 0, a = address, p = start;
  while (i < count) {
    const QUENDA_Parameter* q = nullptr;
    if (l != nullptr) {
      const auto it = l->parameters.find(a);
      if (it != l->parameters.end()) q = &it->second;
    }
    const uint32_t w = q ? q->byteCount() : 0;
    const uint32_t v = q ? q->value : 0;
    qtrace("%s(): add value 0x%02x to position %d with byte count %d\n", name, v, p, w);
    if (w == 0) {
      qtrace("%s(): parameter on address %d doesn't exists or is part of another value\n", name, a);
    } else {
      if ((w == 1 && v > 0xFF) || (w == 2 && v > 0xFFFF))
        qtrace("%s(): we are loosing data on address %d data: 0x%08x!\n", name, a, v);
      // Low byte first: 0x1234 goes out as 0x34, 0x12.
      for (uint32_t b = 0; b < w; ++b) QUENDA_PkgHandler::setAnswerByte(out, p + b, uint8_t(v >> (8 * b)));
      // Steps over the other bytes of the value; the common increments below add the last one.
      i += w - 1;
      a += w - 1;
      p += w - 1;
    }
    ++i;
    ++a;
    ++p;
  }
}

// ---- writes ---------------------------------------------------------------------

uint32_t QUENDA_ParameterHandler::GetParamByteCount(uint32_t address) {
  // 0 stands for an address without a parameter, which includes the inner bytes of a wider value.
  std::lock_guard<std::mutex> lock(mutex_);
  QUENDA_ParameterList* l = list0();
  if (l == nullptr) return 0;
  const auto it = l->parameters.find(address);
  return it == l->parameters.end() ? 0 : it->second.byteCount();
}

// Puts the new value together from its bytes, low byte first, and uses only as many as the
// parameter is wide: 0x34 and 0x12 give 0x1234 for a 2-byte parameter, and v2 and v3 are ignored.
// Nothing is sent here; StartParameterWriteRequest later collects what is marked.
void QUENDA_ParameterHandler::ChangeValueForCurrentReqAddressBased(uint32_t a, uint8_t v0, uint8_t v1, uint8_t v2,
                                                                   uint8_t v3) {
  const char* name = "QUENDA_ParameterHandler::ChangeValueForCurrentReqAddressBased";
  qtrace("%s(): address: %d value0: 0x%02x value1: 0x%02x value2: 0x%02x value3: 0x%02x\n", name, a, v0, v1, v2, v3);
  std::lock_guard<std::mutex> lock(mutex_);
  QUENDA_ParameterList* l = list0();
  QUENDA_Parameter* found = nullptr;
  if (l != nullptr) {
    const auto it = l->parameters.find(a);
    if (it != l->parameters.end()) found = &it->second;
  }
  if (found == nullptr) {
    qtrace("%s(): unable to change value for parameter %d - wrong parameter size %d\n", name, a, 0);
    return;
  }
  QUENDA_Parameter& p = *found;
  uint32_t v = v0;
  if (p.byteCount() >= 2) v |= uint32_t(v1) << 8;
  if (p.byteCount() == 4) v |= uint32_t(v2) << 16 | uint32_t(v3) << 24;
  // An equal value sets no mark, so rewriting what is already stored causes no machine request. A
  // mark from an earlier change stays.
  if (v != p.value) {
    qtrace("%s(): value changed from 0x%02x to 0x%02x\n", "QUENDA_Parameter::changeValue", p.value, v);
    p.value = v;
    p.changed = true;
  }
}

// The caller holds mutex_. Entries are keyed by address, so a value still queued after a failed
// run is replaced with the current one instead of being sent twice. The marks are not cleared
// here, as that waits for WriteCompleted.
void QUENDA_ParameterHandler::markChangedParametersToBeWritten(QUENDA_ParameterList& l) {
  const char* name = "QUENDA_ParameterList::MarkChangedParametersToBeWritten";
  for (const auto& [address, p] : l.parameters) {
    if (!p.changed) continue;
    qtrace("%s(): found changed parameter on address %d with value 0x%04x.\n", name, address, p.value);
    const uint8_t type = QUENDA_Nodrel::CanObjIdToType(p.canObjectId);
    if (type == 0) {
      qtrace("%s(): invalid object id - changed parameter will be ignored!\n", name);
      continue;
    }
    l.writeRequests[address] = {address, p.canObjectId, p.canSubIndex, type, p.value};
    qtrace("%s(): element with address %d added to request map\n", name, address);
  }
  qtrace("%s(): write request map size %d\n", name, int(l.writeRequests.size()));
}

// Merges the single-byte parameters of a 32-bit counter into one request. The caller holds mutex_,
// and the queue must already be filled. If bytes 41 and 43 of a counter starting at 40 changed,
// request 41 gets the value of bytes 40 to 43 and request 43 is removed.
void QUENDA_ParameterHandler::filterSpecialParameters(QUENDA_ParameterList& l) {
  const char* name = "QUENDA_ParameterList::FilterSpecialParameters";
  IMachineSpecific& model = QUENDA_Conv::instance().machine().model();
  for (auto it = l.writeRequests.begin(); it != l.writeRequests.end(); ++it) {
    ParameterRequest& q = it->second;
    if (q.objectId == 0x4001) {
      qtrace("%s(): ID_OP_HOURS_COUNTER_UINT16 not supported!\n", name);
      continue;
    }
    if (q.objectId != 0x4002) continue;
    // The four bytes of a counter become one write of its 32-bit value.
    const uint32_t base = model.getOpHoursCounterStartAddr(q.address);
    if (base == 0) continue;
    uint8_t b[4] = {};
    for (uint32_t k = 0; k < 4; ++k) {
      // Read from the parameters and not from the queue, because unchanged bytes have no request
      // but still belong to the value. A missing byte counts as 0.
      const auto p = l.parameters.find(base + k);
      if (p == l.parameters.end()) qtrace("%s(): unable to find valu for address %d\n", name, base + k);
      else b[k] = uint8_t(p->second.value);
    }
    q.value = model.handleWriteOpHoursCounter(b[0], b[1], b[2], b[3]);
    // Looks only at higher addresses, so it relies on the lowest byte of a counter being visited
    // first. k starts at 1, so the element the outer loop stands on is never erased and its
    // iterator stays valid.
    for (uint32_t k = 1; k < 4; ++k) {
      const auto other = l.writeRequests.find(q.address + k);
      if (other != l.writeRequests.end() && other->first <= base + 3 && other->second.objectId == 0x4002) {
        qtrace("%s(): delete unnecessary write request address %d\n", name, other->first);
        l.writeRequests.erase(other);
      }
    }
  }
}

// False means there is no list 0 or nothing to write. On true, result tells whether the first
// write was accepted.
bool QUENDA_ParameterHandler::StartParameterWriteRequest(int32_t& result) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    QUENDA_ParameterList* l = list0();
    if (l == nullptr) return false;
    markChangedParametersToBeWritten(*l);
    filterSpecialParameters(*l);
  }
  return RunWriteRequest(result);
}

bool QUENDA_ParameterHandler::RunWriteRequest(int32_t& result) {
  const char* name = "QUENDA_ParameterHandler::RunWriteRequest";
  ParameterRequest q;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    QUENDA_ParameterList* l = list0();
    if (l == nullptr || l->writeRequests.empty()) return false;
    q = l->writeRequests.begin()->second;
    l->writeRequests.erase(l->writeRequests.begin());
    qtrace("%s(): queued elements: %d\n", name, int(l->writeRequests.size()));
    currentRequestAddress_ = q.address;
    currentRequestObjectId_ = q.objectId;
    // Remembers which parameters this write covers, so that WriteCompleted can clear their marks:
    // one entry for a normal parameter, whatever its width, and four for a merged counter, counted
    // from its first address.
    currentWriteBase_ = q.address;
    currentWriteBytes_ = 1;
    if (q.objectId == 0x4002) {
      const uint32_t base = QUENDA_Conv::instance().machine().model().getOpHoursCounterStartAddr(q.address);
      if (base != 0) {
        currentWriteBase_ = base;
        currentWriteBytes_ = 4;
      }
    }
  }
  qtrace("%s(): starting new parameter write request type: 0x%04x sub index: %d value: 0x%04x\n", name, q.type,
         q.subIndex, q.value);
  if (q.objectId >= 0x4000 && q.objectId <= 0x4006) {
    qtrace("%s(): Starting op hours request\n", name);
    result = QUENDA_Nodrel::WriteOpHoursCounter(q.type, q.subIndex, q.value);
  } else {
    qtrace("%s(): Starting parameter write request\n", name);
    result = QUENDA_Nodrel::WriteMachineParameter(q.type, q.subIndex, q.value);
  }
  if (result != 0) qtrace("%s(): unable to start machine parameter request %d\n", name, result);
  return true;
}

// Called after a successful write and before the next one starts. For the counter at 40 it clears
// the marks of 40 to 43, although the request ran under 41. Setting the byte count to 0 keeps a
// repeated call from clearing anything.
void QUENDA_ParameterHandler::WriteCompleted() {
  std::lock_guard<std::mutex> lock(mutex_);
  QUENDA_ParameterList* l = list0();
  if (l == nullptr) return;
  for (uint32_t k = 0; k < currentWriteBytes_; ++k) {
    const auto it = l->parameters.find(currentWriteBase_ + k);
    if (it != l->parameters.end()) it->second.changed = false;
  }
  currentWriteBytes_ = 0;
}

// ---- error memory ---------------------------------------------------------------

void QUENDA_ErrorMemoryHandler::reset() {
  // Also forgets that the memory was read, so the next ResetErrorMemory has to read it first.
  qtrace("%s(): ++\n", "QUENDA_ErrorMemoryHandler::reset");
  entries_.clear();
  writeIndex_ = 0;
  read_ = false;
  clearAfterRead_ = false;
  qtrace("%s(): --\n", "QUENDA_ErrorMemoryHandler::reset");
}

size_t QUENDA_ErrorMemoryHandler::entryCount() const { return entries_.size(); }

bool QUENDA_ErrorMemoryHandler::StartErrorMemoryReadRequest(int32_t& result) {
  const char* name = "QUENDA_ErrorMemoryHandler::StartErrorMemoryReadRequest";
  qtrace("%s(): ++\n", name);
  // reset() drops the wish to clear after reading, so it is saved and put back; without that,
  // ResetErrorMemory would end as a plain read.
  const bool clear = clearAfterRead_;
  reset();
  clearAfterRead_ = clear;
  // The walk starts at sub-index 1; ErrorBufferEntry_callback asks for the following ones.
  result = QUENDA_Nodrel::ReadErrorBufferEntry(1);
  const bool ok = result == 0;
  if (ok) qtrace("%s(): error memory request running %d\n", name, 1);
  else qtrace("%s(): unable to start error memory request %d\n", name, result);
  qtrace("%s(): -- ret: %d\n", name, ok);
  return ok;
}

// Copies the fields one by one, because the walk uses a single record buffer and the next read
// overwrites it.
void QUENDA_ErrorMemoryHandler::AddErrorMemoryEntry(uint8_t subIndex, const void* record) {
  const auto* e = static_cast<const Nodrel::ErrorBufferEntry*>(record);
  if (entries_.count(subIndex))
    qtrace("%s(): error memory entry for index %d already exists. duplicate?", "QUENDA_ErrorMemoryHandler::AddErrorMemoryEntry",
           subIndex);
  Entry& x = entries_[subIndex];
  x.word[0] = e->word1;
  x.word[1] = e->word2;
  x.word[2] = e->word3;
  x.word[3] = e->word4;
  x.id = e->id;
  x.counter = e->counter;
  x.state = e->info.state;
  x.flag = e->info.flag;
  qtrace("%s(): it->second.id: %d it->second.info.state %d it->second.counter %d (subIndex: %d)\n",
         "QUENDA_ErrorMemoryHandler::AddErrorMemoryEntry", x.id, x.state, x.counter, subIndex);
}

// Returns 0 when the work is done, 1 when a clear has started its first write and -1 when that
// write was refused.
int QUENDA_ErrorMemoryHandler::WalkEnded() {
  read_ = true;
  if (!clearAfterRead_) return 0;
  clearAfterRead_ = false;
  // Empties the entries but keeps their keys, since their number decides how many elements are
  // written back.
  for (auto& [sub, e] : entries_) e = Entry{};
  writeIndex_ = 0;
  return WriteErrorBufferElements();
}

// The answer is a leading 1 and then five bytes per entry: the low byte of the id, a 0, and the
// second word split by 60 into remainder and quotient, the quotient low byte first. A word of
// 20000 gives 20 and 333, sent as 20, 77, 1.
void QUENDA_ErrorMemoryHandler::BuildErrorMemoryReadReqAnswer(uint32_t, uint8_t, QUENDA_ConvBuffer& out,
                                                              uint32_t start) {
  const char* name = "QUENDA_ErrorMemoryHandler::BuildErrorMemoryReadReqAnswer";
  qtrace("%s(): error memory size: %d (buffer offset: %d)\n", name, int(entries_.size()), start);
  QUENDA_PkgHandler::setAnswerByte(out, start, 1);
  uint32_t p = start + 1;
  for (const auto& [sub, e] : entries_) {
    qtrace("%s(): add error entry: %d (%d)\n", name, e.id, e.id & 0xFF);
    qtrace("%s(): error entry will be stored on index %d\n", name, p);
    const uint32_t minutes = e.word[1];
    QUENDA_PkgHandler::setAnswerByte(out, p, uint8_t(e.id));
    QUENDA_PkgHandler::setAnswerByte(out, p + 1, 0);
    QUENDA_PkgHandler::setAnswerByte(out, p + 2, uint8_t(minutes % 60));
    QUENDA_PkgHandler::setAnswerByte(out, p + 3, uint8_t((minutes / 60) % 256));
    QUENDA_PkgHandler::setAnswerByte(out, p + 4, uint8_t((minutes / 60) / 256));
    p += 5;
  }
}

// Clears at once if the entries are known; otherwise it starts a read, and WalkEnded does the
// clearing when the walk is complete. True means that nothing failed to start, which includes the
// case of no entries, where no request runs.
bool QUENDA_ErrorMemoryHandler::ResetErrorMemory() {
  if (!read_) {
    // The entries to clear are those the machine holds: read them first.
    clearAfterRead_ = true;
    int32_t result = 0;
    if (StartErrorMemoryReadRequest(result)) return true;
    // The read did not start, so the wish is withdrawn; otherwise a later ordinary read would
    // clear the machine's entries.
    clearAfterRead_ = false;
    return false;
  }
  for (auto& [sub, e] : entries_) e = Entry{};
  writeIndex_ = 0;
  return WriteErrorBufferElements() >= 0;
}

// Starts the write of one entry per call: 1 started, 0 none left, -1 refused.
// WriteErrorBufferEntry_callback calls it again for the next one.
int QUENDA_ErrorMemoryHandler::WriteErrorBufferElements() {
  const char* name = "QUENDA_ErrorMemoryHandler::WriteErrorBufferElements";
  if (writeIndex_ >= entries_.size()) return 0;
  auto it = entries_.begin();
  std::advance(it, writeIndex_);
  Nodrel::ErrorBufferEntry e;
  e.word1 = it->second.word[0];
  e.word2 = it->second.word[1];
  e.word3 = it->second.word[2];
  e.word4 = it->second.word[3];
  e.id = it->second.id;
  e.counter = it->second.counter;
  // The masks cut state to two bits and flag to one.
  e.info.state = it->second.state & 3;
  e.info.flag = it->second.flag & 1;
  // The walk fills sub-indexes from 1 without gaps, so position 0 in the map belongs to sub-index
  // 1.
  const uint8_t sub = uint8_t(writeIndex_ + 1);
  // Advanced before the start, because the completion may call this method again on another thread
  // before the start returns and would otherwise write the same entry.
  ++writeIndex_;
  const int32_t r = QUENDA_Nodrel::WriteErrorBufferEntry(sub, e);
  if (r != 0) {
    qtrace("%s(): unable to write error buffer entry (index: %d ret: %d)\n", name, sub, r);
    return -1;
  }
  qtrace("%s(): started error buffer writing (index: %d)\n", name, sub);
  return 1;
}

}  // namespace quenda
