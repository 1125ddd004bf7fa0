/*
 * Keeps one linked list of parameters per module and uses it to translate byte addresses of the
 * old block layout into parameter requests and back into answer bytes. Loading a
 * semicolon-separated text file appends one node per usable line; a node's number is its position
 * in the list, and a module's address range is mapped onto these numbers. A read first starts a
 * stack request over the range, received values are stored in the nodes, and the answer is then
 * copied out of them. The conversion state (state, startTime, readRemaining) is shared with the
 * stack's callbacks under the converter lock. Where both locks are taken, the converter lock comes
 * before the index lock.
 */
#include "converter/param_index.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <thread>

#include "common/zelk_log.h"
#include "converter/conv_data.h"
#include "converter/conv_interface.h"
#include "converter/conv_machine.h"
#include "stack/zelk_layers.h"
#include "platform/input_file.h"

namespace zelk {

// Moving next out empties it before the old head is deleted, so each deletion frees a single node.
// Pointers to nodes obtained earlier are dangling afterwards. The entry's size and count are left
// for the caller to reset.
void ZELK_Dll_param_free_list(ParameterIndexEntry& entry) {
  // One node at a time, so that a long chain is not freed by deep recursion.
  while (entry.list) entry.list = std::move(entry.list->next);
}

// Appends at the tail, so the list order is the order of the calls. Callers pass entry.count as
// the number and raise count afterwards; this keeps numbers consecutive, which the address
// arithmetic in ZELK_Dll_param_get_last_idx relies on.
void add_param(ParameterIndexEntry& entry, uint32_t value, uint32_t number, uint8_t named, int type) {
  auto node = std::make_unique<ParameterNode>();
  node->value = value;
  node->number = number;
  node->named = named;
  node->type = type;
  std::unique_ptr<ParameterNode>* slot = &entry.list;
  if (!*slot) ZELK_LOG_INFO(2, "adding first element to list (index: %lu)", static_cast<unsigned long>(number));
  while (*slot) slot = &(*slot)->next;
  *slot = std::move(node);
}

void build_index(FILE* file, ParameterIndexEntry& entry) {
  char line[512];  // a read takes at most 511 characters
  while (std::fgets(line, sizeof line, file)) {
    char* first = std::strchr(line, ';');
    if (!first) continue;
    char* second = std::strchr(first + 1, ';');
    if (!second) continue;
    int type = 1;
    uint8_t named = 0;
    if (second == first + 1) {
      ZELK_LOG_INFO(2, "index: %03d type: %d", int(entry.count), type);
    } else {
      // The type must be exactly one character between the second and third semicolon. In
      // "7;Speed;3;" the third lies two places after the second, so the type is 3. A missing third
      // semicolon gives a null pointer and ends in the format error.
      char* third = std::strchr(second + 1, ';');
      if (third == second + 2) {
        // Taken as unsigned so that a character below '0' (a blank, a sign, a
        // byte of a national code page) is an invalid type like one above '4'.
        type = static_cast<unsigned char>(second[1]) - '0';
        if (type >= 5 || type < 0) {
          ZELK_LOG_ERROR("invalid parameter type %d", type);
          type = 1;
        }
        if (type == 0) type = 1;
      } else {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        ZELK_LOG_ERROR("invalid line format (%s)", text.c_str());
      }
      // Also reached after a bad type or format: the line still gets a named node of type 1, so
      // the addresses of the lines after it do not shift.
      named = 1;
      const std::string name(first + 1, second);
      ZELK_LOG_INFO(2, "index: %03d type: %d name: %s", int(entry.count), type, name.c_str());
    }
    unsigned number = 0;
    // A line without a leading number, or with 999, gets no node.
    if (std::sscanf(line, "%u;", &number) == 1 && number != 999) {
      add_param(entry, 0, entry.count, named, type);
      ++entry.count;
    }
    entry.size += 1;
  }
}

namespace {

// Reads a parameter list into `bytes` and opens it there as a text stream
// (valid while `bytes` lives). Only a regular file of list size is taken: a
// named pipe in its place would block the open (and with it the index lock)
// until some writer came, a device would never end. Anything else fails like
// a missing file, with EINVAL as its code.
FILE* openListFile(const std::string& path, std::string& bytes, int& error) {
  platform::InputFile in = platform::readInputFile(path, platform::kMaxListFileBytes);
  if (!in.ok()) {
    error = in.status == platform::InputStatus::Missing ? ENOENT : EINVAL;
    return nullptr;
  }
  // Moved before the stream is opened, because fmemopen works directly on the caller's buffer. The
  // caller must not change or destroy that string until the stream is closed.
  bytes = std::move(in.bytes);
  FILE* file = ::fmemopen(bytes.data(), bytes.size(), "r");
  if (!file) error = errno;
  return file;
}

}  // namespace

// Adds a list file to one module's entry and returns 0, or 4 when there is no index, the file
// cannot be opened or the module is 16 or above. Anything from an '@' on is cut from the path, so
// "list.csv@3" opens "list.csv". Loading twice for one module extends its list;
// clearParameterIndex has to run first to replace it.
int extendParameterIndex(ConvData& conv, const char* path, int module) {
  if (!conv.env.paramIndex) return 4;
  ParameterIndex& index = *conv.env.paramIndex;
  std::string cut = path ? path : "";
  if (const auto at = cut.find('@'); at != std::string::npos) cut.resize(at);
  // The file is read before the locks are taken: the stack thread's
  // callbacks need the converter lock, and must not wait for the disk.
  int openError = 0;
  std::string listBytes;
  FILE* file = openListFile(cut, listBytes, openError);
  ConvLock convLock(conv.lock);
  std::lock_guard<std::mutex> lock(index.lock);
  // Only the low byte counts: -1 becomes 255 and is refused below.
  const int moduleByte = module & 0xFF;
  ZELK_LOG_INFO(3, "++ module: %d", moduleByte);
  ZELK_LOG_INFO(2, "path %s", cut.c_str());
  int result = 4;
  if (!file) {
    ZELK_LOG_ERROR("parameter file doesn't exists (code: %d)", openError);
  } else if (moduleByte >= 16) {
    ZELK_LOG_ERROR("module id is invalid (%d)", moduleByte);
    std::fclose(file);
  } else {
    ParameterIndexEntry& entry = index.entries[size_t(moduleByte)];
    build_index(file, entry);
    if (moduleByte != 1) {
      // Stands for the block checksum byte that follows the parameters in the
      // old layout of every module but the head unit.
      ZELK_LOG_INFO(2, "add fake CRC param");
      add_param(entry, 0, entry.count, 1, 1);
      ++entry.count;
    }
    ZELK_LOG_INFO(3, "current param index: %lu for module %d", static_cast<unsigned long>(entry.count), moduleByte);
    std::fclose(file);
    result = 0;
  }
  ZELK_LOG_INFO(3, "--");
  return result;
}

// Resets count together with the list, so that the next load numbers its nodes from 0 again. The
// converter lock is needed as well as the index lock, since parameterWrite walks the nodes under
// the converter lock without taking the other.
int clearParameterIndex(ConvData& conv) {
  ZELK_LOG_INFO(3, "++");
  if (conv.env.paramIndex) {
    ParameterIndex& index = *conv.env.paramIndex;
    ConvLock convLock(conv.lock);
    std::lock_guard<std::mutex> lock(index.lock);
    for (ParameterIndexEntry& entry : index.entries) {
      ZELK_Dll_param_free_list(entry);
      entry.size = 0;
      entry.count = 0;
    }
  }
  ZELK_LOG_INFO(3, "--");
  return 0;
}

// Turns a byte address into a node number, capped at one past the last node, so it serves for both
// the start and the exclusive end of a range. With nodes 0 to 39, address 38 and length 5 give 38
// and 40, which is two nodes. An empty list gives 0 for both ends and thus an empty range.
uint32_t ZELK_Dll_param_get_last_idx(uint16_t address, const ParameterIndexEntry& entry) {
  if (!entry.list) return 0;
  return entry.list->number + std::min<uint32_t>(address, entry.count);
}

ParameterNode* ZELK_Dll_param_find(ParameterIndexEntry& entry, uint32_t number) {
  for (ParameterNode* n = entry.list.get(); n; n = n->next.get())
    if (n->number == number) return n;
  return nullptr;
}

// Stores a value and marks the node valid; the changed flag is not touched. An unknown number is
// logged and yields null.
ParameterNode* ZELK_Dll_param_set_value(ParameterIndexEntry& entry, uint32_t number, uint32_t value) {
  ParameterNode* n = ZELK_Dll_param_find(entry, number);
  if (!n) {
    ZELK_LOG_ERROR("parameter %lu not found!", static_cast<unsigned long>(number));
    return nullptr;
  }
  if (n->valid && n->value != value)
    ZELK_LOG_INFO(2, "parameter %d changed from %lu to %lu", int(number), static_cast<unsigned long>(n->value),
                  static_cast<unsigned long>(value));
  else if (!n->valid)
    ZELK_LOG_INFO(2, "parameter %d initialized to %lu", int(number), static_cast<unsigned long>(value));
  n->value = value;
  n->valid = 1;
  return n;
}

// Returns the first flagged node in list order. The same node comes back until its flag is
// cleared, for instance through ZELK_Dll_param_set_changed.
ParameterNode* ZELK_Dll_param_find_changed(ParameterIndexEntry& entry) {
  for (ParameterNode* n = entry.list.get(); n; n = n->next.get())
    if (n->changed) return n;
  return nullptr;
}

bool ZELK_Dll_param_set_changed(ParameterIndexEntry& entry, uint32_t number, uint8_t flag) {
  ParameterNode* n = ZELK_Dll_param_find(entry, number);
  if (!n) return false;
  n->changed = flag;
  return true;
}

// Needs dstModule and reqLength set beforehand and takes no lock itself. The result 1 covers both
// a started request and nothing to read; only the busy state tells them apart. A refused request
// gives 3 and leaves the state as it was.
int ZELK_Dll_param_start_read_request(uint16_t address, ConvData& conv) {
  if (!conv.env.paramIndex || conv.dstModule >= 16) return 1;
  const ParameterIndexEntry& entry = conv.env.paramIndex->entries[conv.dstModule];
  uint32_t start = ZELK_Dll_param_get_last_idx(address, entry);
  uint32_t end = ZELK_Dll_param_get_last_idx(uint16_t(address + conv.reqLength), entry);
  // Every node of [start, end) is read, a single one included.
  if (start >= end) {
    ZELK_LOG_INFO(2, "empty space...nothing to read (0x%04x-0x%04x)", address, address + conv.reqLength);
    return 1;
  }
  ZELK_LOG_INFO(2, "starting parameter request param_start_idx: 0x%x (0x%x) param_end_idx: 0x%x (0x%x)", start,
                start, end, end);
  const uint32_t n = end - start;
  // The stack's parameter number carries the module in the upper 16 bits: node 5 of module 2 is
  // 0x20005.
  start += uint32_t(conv.dstModule) << 16;
  const uint32_t ask = std::min<uint32_t>(n, 10);
  const uint8_t r = conv.env.layers ? conv.env.layers->ZELK_ClnReqReadParameter(convHeadUnit(conv), start, ask)
                                    : stack::ZELK_ERROR_RES;
  if (r == stack::ZELK_OK_RES) {
    ZELK_LOG_INFO(2, "ZELK_ClnReqReadParameter is running (start: 0x%x nr: %lu)", start,
                  static_cast<unsigned long>(ask));
    conv.state = kConvBusy;
    conv.startTime = convNow(conv);
    // Holds the whole range, not just the part asked for: for 25 parameters the request covers 10
    // and this starts at 25.
    conv.readRemaining = n;
    return 1;
  }
  ZELK_LOG_ERROR("ZELK_ClnReqReadParameter failed! %d", r);
  conv.readRemaining = 0;
  return 3;
}

namespace {
// Whether the module block's checksum byte is computed here rather than read.
bool crcHackEnabled(const ConvData& conv) {
  if (!conv.curMachine) return false;
  const int code = conv.curMachine->typeCode;
  // For these codes the value held in the checksum's node stays in the answer.
  if ((code >= 99 && code <= 114) || code == 170) return false;
  if (code == 150 || code == 151 || code == 160) return true;
  ZELK_LOG_INFO(3, "machine type unkown (0x%02x) - crc hack enabled", code);
  return true;
}
}  // namespace

// Copies stored values into data, which must hold length bytes. The list has one node per byte
// address, and a 16-bit value sits in the first of its two nodes. Address 4 and length 3 with node
// 4 = 7 (type 1) and node 5 = 0x1234 (type 3) give 07 34 12; node 6 is passed over. Bytes without
// a node keep their previous content, and an empty range returns before the checksum step.
void ZELK_Dll_param_read_request(uint16_t address, uint16_t length, const ParameterIndexEntry& entry, uint8_t* data,
                                 uint8_t module, const ConvData& conv) {
  const uint32_t first = ZELK_Dll_param_get_last_idx(address, entry);
  const uint32_t last = ZELK_Dll_param_get_last_idx(uint16_t(address + length), entry);
  ZELK_LOG_INFO(3, "start idx: %d end idx: %d", int(first), int(last));
  if (first >= last) {
    ZELK_LOG_INFO(2, "no parameters to handle (%d %d)", int(first), int(last));
    return;
  }
  uint32_t nodeAddress = 0;
  const ParameterNode* node = entry.list.get();
  while (node && node->number != first) {
    node = node->next.get();
    ++nodeAddress;
  }
  if (!node) {
    ZELK_LOG_ERROR("parameter %lu not found", static_cast<unsigned long>(first));
  } else {
    uint16_t pos = uint16_t(nodeAddress - address);
    ZELK_LOG_INFO(2, "cur_idx: %d (cur_addr: 0x%04x requested_addr: 0x%04x)", int(first), nodeAddress, address);
    bool skip = false;
    while (node && node->number < last) {
      ZELK_LOG_INFO(2, "idx: %03d mod: %d size: %d type: %d value: %lu", int(node->number), module, 1, node->type,
                    static_cast<unsigned long>(node->value));
      if (skip) {
        skip = false;  // the high byte of the 16-bit value before, already written
      } else if (node->type == 1 || node->type == 2) {
        if (pos < length) data[pos] = uint8_t(node->value);
        pos = uint16_t(pos + 1);
      } else if (node->type == 3 || node->type == 4) {
        // Low byte first. Each byte is checked on its own, since the range may end between the
        // two.
        if (pos < length) data[pos] = uint8_t(node->value);
        if (pos + 1 < length) data[pos + 1] = uint8_t(node->value >> 8);
        pos = uint16_t(pos + 2);
        skip = true;
      } else {
        ZELK_LOG_ERROR("invalid parameter size (%d %d)", int(node->number), node->type);
        pos = uint16_t(pos + 1);
      }
      node = node->next.get();
      if (!node) ZELK_LOG_ERROR("end of parameter list reached!");
    }
  }
  // Has to follow the copy loop, because the sum is taken over the bytes just written.
  const bool hack = crcHackEnabled(conv);
  if (hack && address == 0 && length >= 33 && module != 1) {
    // The old block's checksum: the service-protocol sum over data[0..30].
    data[32] = old_pkg_checksum(32, data);
  } else {
    ZELK_LOG_INFO(2, "crc hack ignored (addr: 0x%x length: %d dst_mod: %d crcHackEnabled: %d)", address, length,
                  module, int(hack));
  }
  ZELK_LOG_INFO(2, "dumping param buf: ");
  for (uint16_t i = 0; i < length; ++i) ZELK_LOG_INFO(3, "0x%02x", data[i]);
  ZELK_LOG_INFO(3, "finished.");
}

// Asks for parameters 1 to 4 of module 1 (0x10001 is module 1, number 1). dstModule is switched to
// 1 even when the request is refused.
bool startIdParamRequest(ConvData& conv) {
  conv.dstModule = 1;
  const uint8_t r = conv.env.layers ? conv.env.layers->ZELK_ClnReqReadParameter(convHeadUnit(conv), 0x10001, 4)
                                    : stack::ZELK_ERROR_RES;
  if (r == stack::ZELK_OK_RES) {
    ZELK_LOG_INFO(2, "ZELK_ClnReqReadParameter is running (start: 0x%x nr: %lu)", 0x10001u, 4ul);
    conv.state = kConvBusy;
    conv.startTime = convNow(conv);
    conv.readRemaining = 4;
    conv.idRequestRunning = true;
    return true;
  }
  ZELK_LOG_ERROR("ZELK_ClnReqReadParameter failed! %d", r);
  conv.readRemaining = 0;
  conv.idRequestRunning = false;
  return false;
}

namespace {
// The first zero entry ends the list. The revisions are only logged, so the result is 0 whatever
// they are.
int check_revisions(const ConvData& conv) {
  for (size_t k = 0; k < conv.param_revisions.size() && conv.param_revisions[k] != 0; ++k)
    ZELK_LOG_INFO(2, "revision %lu: 0x%x", static_cast<unsigned long>(k), conv.param_revisions[k]);
  return 0;
}
}  // namespace

// Blocks until the response is complete, the read fails or the time limit passes. The caller must
// not hold the converter lock, or the callbacks could not deliver what is awaited here.
int checkParameterRevision(ConvData& conv) {
  long started = 0;
  {
    // Held across the request and the state changes, so that no callback can count down
    // readRemaining before it is set to 255.
    ConvLock lock(conv.lock);
    const uint8_t r = conv.env.layers
                          ? conv.env.layers->ZELK_ClnReqReadParameter(convHeadUnit(conv), 0xFFFFFF00u, 255)
                          : stack::ZELK_ERROR_RES;
    if (r != stack::ZELK_OK_RES) {
      ZELK_LOG_ERROR("ZELK_ClnReqReadParameter failed! %d", r);
      conv.readRemaining = 0;
      return 4;
    }
    ZELK_LOG_INFO(2, "ZELK_ClnReqReadParameter is running (start: %lu nr: %lu)", 0xFFFFFF00ul, 255ul);
    conv.state = kConvBusy;
    started = conv.startTime = convNow(conv);
    conv.readRemaining = 255;
  }
  for (;;) {
    {
      ConvLock lock(conv.lock);
      // Tested before the plain zero check, because a failed read also leaves readRemaining at 0
      // and would otherwise pass as complete.
      if (conv.readRemaining == 0 && conv.state == kConvError) {
        // The read failed: no revisions will come.
        ZELK_LOG_ERROR("unable to get revisions of parameter lists");
        return 4;
      }
      if (conv.readRemaining == 0) return check_revisions(conv);
      if (convNow(conv) - started > 5000) {
        ZELK_LOG_ERROR("unable to get revisions of parameter lists");
        conv.readRemaining = 0;
        return 4;
      }
    }
    // Without the lock: the responses awaited need it.
    if (conv.env.sleep)
      conv.env.sleep(100);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace zelk
