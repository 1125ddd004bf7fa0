/*
 * Takes the answers that the diagnostic stack delivers to the converter and turns them into stored
 * values, a follow-up request or a new state. A handler holds conv_.lock, judges the result code,
 * fills the shared ConvData and ends idle, in error or with another request started through
 * markStarted. Identification is a chain: the diagnostic session, the software version, the
 * machine identification, the module list if it did not come along, then the identification
 * parameters or the update mode. Long reads, parameter and output writes and cached firmware
 * packages advance one part per answer, so the counters and flags left in ConvData decide how the
 * next answer is understood.
 */
#include "converter/conv_responses.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/zelk_log.h"
#include "converter/conv_ask.h"
#include "converter/conv_firmware.h"
#include "converter/conv_machine.h"
#include "converter/param_index.h"

namespace zelk {

using namespace stack;

namespace {

using Lock = ConvLock;

// Writes a log line and changes nothing. Where it stands in a branch of its own the answer is
// dropped, but the version, operating-hours and serial-number handlers go on and store the late
// answer all the same.
void notInterested(const ConvData& conv) {
  ZELK_LOG_INFO(2, "it seems that no one is interested in this information %d", conv.state);
}

// Packs an entry into 24 bytes: the 20 id bytes, then the value with its lowest byte first,
// whatever the byte order of the host. A value of 0x01020304 ends up as 04 03 02 01 at positions
// 20 to 23.
ModuleEntry toEntry(const ZELK_ModuleEntry& e) {
  ModuleEntry m{};
  std::memcpy(m.data(), e.id, 20);
  for (int k = 0; k < 4; ++k) m[size_t(20 + k)] = uint8_t(e.value >> (8 * k));
  return m;
}

// The member pointer lets one helper issue different address-only requests. Without a stack it
// reports ZELK_ERROR_RES, so callers handle a missing stack in the same branch as a refused
// request.
uint8_t request(ConvData& conv, uint8_t (ZelkLayers::*op)(uint8_t), uint8_t address) {
  return conv.env.layers ? (conv.env.layers->*op)(address) : ZELK_ERROR_RES;
}

// Same as request, for the services that also take a start number and a count.
uint8_t requestRange(ConvData& conv, uint8_t (ZelkLayers::*op)(uint8_t, uint32_t, uint32_t), uint8_t address,
                     uint32_t start, uint32_t count) {
  return conv.env.layers ? (conv.env.layers->*op)(address, start, count) : ZELK_ERROR_RES;
}

// The next step of the identification chain: its start also restarts the
// identification's own time-out; a request the stack refuses ends the chain.
void startIdentificationStep(ConvData& conv, uint8_t (ZelkLayers::*op)(uint8_t), const char* name) {
  const uint8_t r = request(conv, op, convHeadUnit(conv));
  if (r == ZELK_OK_RES) {
    ZELK_LOG_INFO(2, "%s is running (%d)", name, convHeadUnit(conv));
    markStarted(conv);
    // Copied after markStarted, so that identTime takes the start time as that call leaves it.
    conv.identTime = conv.startTime;
  } else {
    ZELK_LOG_ERROR("unable to start %s request result: %d", name, r);
    conv.state = kConvError;
  }
}

// Asks for up to 255 entries from start on, as many as the one-byte module count can express. It
// serves both the first request after an identification without modules and the request for a
// following part.
void requestModules(ConvData& conv, uint8_t address, uint32_t start) {
  const uint8_t r = requestRange(conv, &ZelkLayers::ZELK_ClnReqReadModules, address, start, 255);
  if (r == ZELK_OK_RES) {
    ZELK_LOG_INFO(2, "module list requested");
    markStarted(conv);
  } else {
    ZELK_LOG_ERROR("unable to request module list (%d)", r);
    conv.state = kConvError;
  }
}

void dumpModules(const MachineData* data) {
  if (!data) {
    ZELK_LOG_INFO(3, "module list is empty!");
    return;
  }
  for (size_t i = 0; i < data->modules.size(); ++i) {
    const ModuleEntry& e = data->modules[i];
    // The id is raw bytes without a guaranteed closing 0, so the precision in the format limits
    // the output to 11 characters. Bytes 19 and 18 of the entry are read as mode and operating
    // state.
    ZELK_LOG_INFO(3, "idx: %d id: %.11s (mode: %d opState: %d)", int(i), reinterpret_cast<const char*>(e.data()),
                  e[19], e[18]);
  }
}

// Appends the entries behind those already stored. The start number is merely logged and does not
// place them, so the parts have to arrive in list order.
void addModules(MachineData* data, uint32_t start, uint32_t n, const ZELK_ModuleEntry* entries) {
  ZELK_LOG_INFO(3, "adding modules (start: %d nr: %d)", int(start), int(n));
  if (!data) {
    ZELK_LOG_ERROR("machine data empty!");
    return;
  }
  // The module count is one byte: a list never grows past 255 entries.
  const uint32_t room = 255u - std::min<uint32_t>(255u, uint32_t(data->modules.size()));
  // What does not fit is cut off: with 250 entries stored and 10 arriving, room is 5 and the first
  // 5 are taken.
  const uint32_t take = std::min(n, room);
  try {
    // Reserving first puts the one allocation that can fail ahead of the loop. On failure the list
    // and moduleCount stay as they were, rather than holding half a part.
    data->modules.reserve(data->modules.size() + take);
  } catch (const std::bad_alloc&) {
    ZELK_LOG_ERROR("unable to allocate memory! (%d)", int(take * 24));
    return;
  }
  for (uint32_t i = 0; i < take; ++i) data->modules.push_back(toEntry(entries[i]));
  // The cast loses nothing, because the limit above keeps the size at 255 or less.
  data->moduleCount = uint8_t(data->modules.size());
  dumpModules(data);
}

// After an identification or the last module-list part: a machine in its
// update program starts the update, any other reads its identification values.
void continueIdentification(ConvData& conv, bool fromModuleList) {
  // In update mode a call from the identification answer just logs, and the update is started from
  // the module-list answer, when the modules are known. For other machines the idle test holds the
  // parameter read back after an error or while a module request is still out.
  if (isFwUpdateIdentification(conv.machineData.get())) {
    ZELK_LOG_INFO(2, "machine seems to be in fw update mode");
    if (fromModuleList) startFwUpdateMode(conv, 1);
  } else if (conv.state == kConvIdle) {
    startIdentificationParameters(conv);
  }
}

// Where the values of a sensor or output read go: each part at its own
// positions, the request flag kept until the last part.
void storeFeatureValues(ConvData& conv, std::array<uint8_t, 30>& buffer, uint32_t start, uint32_t count,
                        const uint32_t* values, const char* saving) {
  // Without a running request the values are not stored, and the loop below just leaves one log
  // line per value.
  if (conv.requestRunning) {
    ZELK_LOG_INFO(4, "%s", saving);
    for (uint32_t i = 0; values && i < count; ++i) {
      // The position is computed in 64 bits so that a start near the 32-bit limit cannot wrap
      // round to a low index. With start 28 and five values, positions 28 and 29 are written and
      // position 30 ends the loop. A null values pointer stores nothing.
      const uint64_t at = uint64_t(start) + i;
      if (at >= buffer.size()) break;
      buffer[size_t(at)] = uint8_t(values[i]);
      ZELK_LOG_INFO(4, "idx: %d (i: %d) value_u8: 0x%02x", int(at), int(i), buffer[size_t(at)]);
    }
  } else {
    for (uint32_t i = 0; i < count; ++i) ZELK_LOG_INFO(4, "who the hell has requested this information?");
  }
}

// Counts down what is still to be read without falling below 0: 12 left and 5 received gives 7,
// while 3 left and 5 received gives 0. ZELK_EOL_RES ends the read whatever is left.
void consumeRemaining(ConvData& conv, uint32_t count, uint8_t result) {
  conv.readRemaining = (conv.readRemaining < count || result == ZELK_EOL_RES) ? 0 : conv.readRemaining - count;
}

// What differs between a sensor read and an output read; the member pointers choose the buffer and
// the follow-up request. The strings read and failed are used directly as log formats, so their
// placeholders must match the arguments in featureResponse: start and an unsigned long for read,
// the result for failed. The flag busyIsSuccess decides whether ZELK_BUSY_RES counts as a good
// answer.
struct FeatureKind {
  std::array<uint8_t, 30> ConvData::*buffer;
  uint8_t (ZelkLayers::*follow)(uint8_t, uint32_t, uint32_t);
  const char *read, *saving, *done, *failed, *followName;
  bool busyIsSuccess;
};

// Stores one part and asks for the next, at most 5 values at a time. With readRemaining 12 and an
// answer of 5 values from 0, positions 0 to 4 are stored, 7 remain and 5 are asked from 5; the
// next answer leaves 2, asked from 10; after those the state goes idle.
void featureResponse(ConvData& conv, const FeatureKind& k, uint32_t start, uint32_t count, const uint32_t* values,
                     uint8_t result) {
  const bool ok = result == ZELK_OK_RES || result == ZELK_EOL_RES || (k.busyIsSuccess && result == ZELK_BUSY_RES);
  if (!ok) {
    ZELK_LOG_ERROR(k.failed, result);
    // A failure closes the whole read. Clearing requestRunning matters, because the flag outlives
    // the answer and would make later values look like part of this read.
    conv.state = kConvError;
    conv.readRemaining = 0;
    conv.requestRunning = false;
    return;
  }
  ZELK_LOG_INFO(2, k.read, start, static_cast<unsigned long>(count));
  storeFeatureValues(conv, conv.*k.buffer, start, count, values, k.saving);
  // Has to come before the test below, which decides on the remainder after this part.
  consumeRemaining(conv, count, result);
  if (conv.readRemaining > 0) {
    const uint32_t ask = std::min<uint32_t>(conv.readRemaining, 5);
    const uint8_t r = requestRange(conv, k.follow, convHeadUnit(conv), start + count, ask);
    if (r == ZELK_OK_RES) {
      ZELK_LOG_INFO(2, "%s is running (start: %lu nr: %lu)", k.followName, static_cast<unsigned long>(start + count),
                    static_cast<unsigned long>(ask));
      markStarted(conv);
    } else {
      ZELK_LOG_ERROR("%s failed! %d", k.followName, r);
      conv.state = kConvError;
      conv.readRemaining = 0;
      conv.requestRunning = false;
    }
  } else {
    ZELK_LOG_INFO(2, "%s", k.done);
    conv.state = kConvIdle;
    conv.requestRunning = false;
  }
}

// Meant for results that have already passed the check for the three good codes, since anything
// other than the first two is named ZELK_BUSY_RES.
const char* resultName(uint8_t r) {
  return r == ZELK_OK_RES ? "ZELK_OK_RES" : r == ZELK_EOL_RES ? "ZELK_EOL_RES" : "ZELK_BUSY_RES";
}

}  // namespace

// Returns 0 when the record is stored and 4 when 255 records are held or memory runs out. In both
// failure cases the list is unchanged, so the caller can log the loss and go on with the next
// record.
int ZELK_Dll_add_err(ConvData& conv, const ZELK_ErrMemRecord& rec) {
  if (conv.errorCount >= 255) {
    ZELK_LOG_ERROR("getting memory failed");
    return 4;
  }
  // The nothrow form reports lack of memory as null, which the test below turns into return value
  // 4 instead of an exception leaving the answer handler.
  std::unique_ptr<FaultRecord> copy(new (std::nothrow) FaultRecord);
  if (!copy) {
    ZELK_LOG_ERROR("getting memory failed");
    return 4;
  }
  copy->field1 = rec.w0;
  copy->lastTime = rec.w1;
  copy->field3 = rec.w2;
  copy->field4 = rec.w3;
  copy->errorNumber = rec.number;
  copy->byte1 = rec.b0;
  copy->byte2 = rec.b1;
  // The slot takes ownership of the record, and the count rises only here, after the fields are
  // filled in.
  conv.errorRecords[conv.errorCount++] = std::move(copy);
  return 0;
}

// ---- identification chain ---------------------------------------------------

void ConvClient::ZELK_ClnRespStartDiagnostic(uint8_t, uint8_t level, uint8_t result) {
  // The lock is held until the method returns, so the state test, the stored values and the
  // follow-up request are one step for other code that takes conv_.lock. The same holds for the
  // other handlers.
  Lock lock(conv_.lock);
  ZELK_LOG_INFO(3, "++");
  // A successful session start continues the chain whatever the state is. A failed one while busy
  // goes back to idle, not to error.
  if (result == ZELK_OK_RES) {
    ZELK_LOG_INFO(2, "securityAccess: 0x%x", level);
    // Cleared before the request, so that the version from an earlier identification does not
    // remain if the new read is refused.
    conv_.swVersion = {0, 0, 0};
    startIdentificationStep(conv_, &ZelkLayers::ZELK_ClnReqReadSwVersion, "ZELK_ClnReqReadSwVersion");
  } else if (conv_.state == kConvBusy) {
    conv_.state = kConvIdle;
  } else {
    notInterested(conv_);
  }
  ZELK_LOG_INFO(3, "--");
}

void ConvClient::ZELK_ClnRespReadSwVersion(uint8_t, uint8_t major, uint8_t minor, uint8_t patch, uint8_t result) {
  Lock lock(conv_.lock);
  ZELK_LOG_INFO(3, "++");
  if (conv_.state != kConvBusy) notInterested(conv_);
  // A failed version read does not break the chain. The version is stored as 255.255.255, which
  // differs from the 0.0.0 set at the session start, and the machine identification is requested
  // anyway.
  if (result != ZELK_OK_RES) {
    ZELK_LOG_ERROR("unable to request the software version result: %d", result);
    major = minor = patch = 255;
  }
  conv_.swVersion = {major, minor, patch};
  ZELK_LOG_INFO(3, "software version: %d.%02d.%d", major, minor, patch);
  startIdentificationStep(conv_, &ZelkLayers::ZELK_ClnReqReadMachineIdentification,
                          "ZELK_ClnReqReadMachineIdentification");
  ZELK_LOG_INFO(3, "--");
}

void ConvClient::ZELK_ClnRespReadMachineIdentification(uint8_t address, uint8_t idLength, const uint8_t* id,
                                                       uint8_t count, const ZELK_ModuleEntry* entries,
                                                       uint8_t result) {
  Lock lock(conv_.lock);
  ZELK_LOG_INFO(3, "++");
  // The earlier machine data is released before the result is judged, so a failed identification
  // does not leave the previous machine in place.
  if (conv_.machineData) {
    ZELK_Dll_free_machine_data(conv_.machineData);
    restoreFwUpdateCacheSetting(conv_);
  }
  // Without a session the identification cannot be answered, so a session is requested first. Its
  // answer runs the version read and then this identification again.
  if (result == ZELK_NO_SESSION_RES) {
    const uint8_t r = request(conv_, &ZelkLayers::ZELK_ClnReqStartDiagnostic, convHeadUnit(conv_));
    if (r == ZELK_OK_RES) {
      ZELK_LOG_INFO(3, "ZELK_ClnReqStartDiagnostic is running");
      markStarted(conv_);
    } else {
      ZELK_LOG_ERROR("ZELK_ClnReqStartDiagnostic failed! %d", r);
      conv_.state = kConvError;
    }
  } else if (result != ZELK_OK_RES) {
    // No answer ends idle, while other failures end in error.
    conv_.state = result == ZELK_NO_ANSWER_RES ? kConvIdle : kConvError;
    ZELK_LOG_ERROR("result is not ZELK_OK_RES - %d", result);
  } else if (conv_.state != kConvBusy) {
    notInterested(conv_);
  } else {
    // Idle is set first as the normal outcome. The steps below replace it with error or start a
    // module request, so this line must stay ahead of them.
    conv_.state = kConvIdle;
    convSetIdentInterval(conv_, 2500);
    std::unique_ptr<MachineData> data(new (std::nothrow) MachineData);
    if (!data) {
      conv_.state = kConvError;
      ZELK_LOG_ERROR("getting memory failed");
      ZELK_LOG_INFO(3, "--");
      return;
    }
    try {
      // A null id gives an empty range and length 0, and the length check below then sets the
      // error state.
      data->idBytes.assign(id, id + (id ? idLength : 0));
      data->idLength = id ? idLength : 0;
    } catch (const std::bad_alloc&) {
      data->idLength = 0;
      conv_.state = kConvError;
      ZELK_LOG_ERROR("ZELK_Dll_get_mem_and_copy failed");
    }
    if (data->idLength == 0) {
      // No material number: neither a machine nor one in its update program.
      conv_.state = kConvError;
      ZELK_LOG_ERROR("empty machine identification received");
    }
    // Modules may come with the identification itself. If not, they are requested, but only while
    // the state is still idle, so an empty identification or a failed copy does not start another
    // request.
    if (count > 0 && entries) {
      try {
        data->modules.reserve(count);
        for (unsigned i = 0; i < count; ++i) {
          data->modules.push_back(toEntry(entries[i]));
          ZELK_LOG_INFO(2, "mod idx: %d mode: %d", int(i), data->modules.back()[19]);
        }
        data->moduleCount = count;
      } catch (const std::bad_alloc&) {
        // Drops entries copied before the failure, so that no partial list remains.
        data->modules.clear();
        conv_.state = kConvError;
        ZELK_LOG_ERROR("ZELK_Dll_get_mem_and_copy failed");
      }
    } else if (conv_.state == kConvIdle) {
      requestModules(conv_, address, 0);
    }
    // The record has to be in conv_ before the calls below, because continueIdentification looks
    // at conv_.machineData. It is handed over even if the state has become error.
    conv_.machineData = std::move(data);
    if (conv_.machineData->moduleCount > 0)
      checkModuleMode(conv_);
    else
      ZELK_LOG_INFO(2, "empty module list received");
    continueIdentification(conv_, false);
  }
  ZELK_LOG_INFO(3, "--");
}

void ConvClient::ZELK_ClnRespReadModules(uint8_t address, uint32_t start, uint32_t count,
                                         const ZELK_ModuleEntry* entries, uint8_t result) {
  Lock lock(conv_.lock);
  ZELK_LOG_INFO(3, "++");
  // The entries have nowhere to go without a machine record, so the answer is ignored and the
  // state is left as it is.
  if (!conv_.machineData) {
    ZELK_LOG_INFO(3, "--");
    return;
  }
  if (result != ZELK_OK_RES && result != ZELK_EOL_RES) {
    conv_.state = kConvError;
    ZELK_LOG_ERROR("result is not ZELK_OK_RES - %d", result);
  } else if (conv_.state != kConvBusy) {
    notInterested(conv_);
  } else {
    // Idle is set before the entries are handled, since requestModules further down starts the
    // next part or sets the error state and must have the last word.
    conv_.state = kConvIdle;
    convSetIdentInterval(conv_, 2500);
    if (count > 0 && entries) {
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* b = entries[i].id;
        ZELK_LOG_INFO(3, "Mod Id: %.11s OpState: %d", reinterpret_cast<const char*>(b), b[18]);
      }
      addModules(conv_.machineData.get(), start, count, entries);
    }
    // The end-of-list result closes the list. After ZELK_OK_RES the next part is asked behind this
    // one: entries 0 to 9 received means start 10 next.
    if (result == ZELK_EOL_RES) {
      ZELK_LOG_INFO(3, "EOL of module list received");
      if (conv_.machineData->moduleCount > 0)
        checkModuleMode(conv_);
      else
        ZELK_LOG_INFO(2, "empty module list received");
    } else {
      requestModules(conv_, address, start + count);
    }
    // While a further part is still on its way, the idle test inside keeps the identification
    // parameters from being read.
    continueIdentification(conv_, true);
  }
  ZELK_LOG_INFO(3, "--");
}

// ---- read services ----------------------------------------------------------

void ConvClient::ZELK_ClnRespReadErrMem(uint8_t, uint8_t start, uint8_t n, const ZELK_ErrMemRecord* records,
                                        uint8_t result) {
  Lock lock(conv_.lock);
  ZELK_LOG_INFO(3, "++");
  if (result != ZELK_OK_RES && result != ZELK_EOL_RES) {
    conv_.state = kConvError;
    ZELK_LOG_ERROR("result is not ZELK_OK_RES - %d", result);
  } else {
    ZELK_LOG_INFO(2, "conv_data->state %d startFault: %d nrOfFaults: %d result: %d", conv_.state, start, n, result);
    if (conv_.state != kConvBusy) {
      notInterested(conv_);
    } else {
      for (unsigned i = 0; records && i < n; ++i) {
        // A record that cannot be stored is logged and skipped; the remaining records and the
        // follow-up request are not affected.
        if (ZELK_Dll_add_err(conv_, records[i]) == 0)
          ZELK_LOG_INFO(3, "err nr.: 0x%x ts: last 0x%x first 0x%x", records[i].number, records[i].w1, records[i].w0);
        else
          ZELK_LOG_ERROR("unable to store fault %d", int(start + i));
      }
      // Added as unsigned, because the sum of two bytes may pass 255: start 250 with 10 records
      // gives 260 and ends the read, where a byte would wrap to 4 and begin again near the front.
      const unsigned next = unsigned(start) + n;
      if (result == ZELK_EOL_RES || next >= 255) {
        conv_.state = kConvIdle;
      } else {
        // Asks for all that is left up to 255. After 20 records from 0 this is start 20 and count
        // 235; next is below 255 here, so the count is at least 1.
        const uint8_t r = conv_.env.layers ? conv_.env.layers->ZELK_ClnReqReadErrMem(convHeadUnit(conv_), uint8_t(next),
                                                                                     uint8_t(255 - next))
                                           : ZELK_ERROR_RES;
        if (r == ZELK_OK_RES) {
          ZELK_LOG_INFO(2, "ZELK_ClnReqReadErrMem is running start: %d nr: %d", int(next), int(255 - next));
          markStarted(conv_);
        } else {
          ZELK_LOG_ERROR("ZELK_ClnReqReadErrMem failed! %d", r);
          conv_.state = kConvError;
        }
      }
    }
  }
  ZELK_LOG_INFO(3, "--");
}

void ConvClient::ZELK_ClnRespReadOpHr(uint8_t, uint32_t seconds, uint8_t result) {
  Lock lock(conv_.lock);
  ZELK_LOG_INFO(3, "++");
  // An answer nobody waits for is logged but still stored, and it still sets the state.
  if (conv_.state != kConvBusy) notInterested(conv_);
  if (result == ZELK_OK_RES) {
    ZELK_LOG_INFO(2, "op hours: %lu s", static_cast<unsigned long>(seconds));
    conv_.opHoursSeconds = seconds;
    conv_.state = kConvIdle;
  } else {
    ZELK_LOG_ERROR("unable to read operating hours");
    // Set to 0 on failure, so that the hours of an earlier read are not taken for the current
    // ones.
    conv_.opHoursSeconds = 0;
    conv_.state = kConvError;
  }
  ZELK_LOG_INFO(3, "--");
}

void ConvClient::ZELK_ClnRespReadSerialNr(uint8_t address, uint16_t length, const uint8_t* bytes, uint8_t result) {
  Lock lock(conv_.lock);
  ZELK_LOG_INFO(3, "++");
  if (conv_.state != kConvBusy) notInterested(conv_);
  ZELK_LOG_INFO(2, "0x%02x 0x%x %d", address, length, result);
  constexpr size_t kMax = 100;  // characters; the closing 0 follows them
  // A null pointer is accepted only together with length 0. With a longer length it falls into the
  // next branch, like a number above 100 characters, and nothing is stored.
  if (result == ZELK_OK_RES && length <= kMax && (bytes || length == 0)) {
    conv_.serialNumberLength = length;
    ZELK_LOG_INFO(2, "serial nr: ");
    for (uint16_t i = 0; i < length; ++i) ZELK_LOG_INFO(2, "%c (0x%02x)", bytes[i], bytes[i]);
    // Skipped for length 0, where bytes may be null and memcpy must not be given a null pointer.
    if (length) std::memcpy(conv_.serialNumber.data(), bytes, length);
    // With the full 100 characters this writes index 100, so the buffer needs at least 101 bytes.
    conv_.serialNumber[length] = 0;
    conv_.state = kConvIdle;
  } else if (result == ZELK_OK_RES) {
    // Not stored: the fetch must not hand out the number of an earlier read.
    ZELK_LOG_INFO(2, "unable to read serial nr len: %d", length);
    conv_.serialNumberLength = 0;
    conv_.state = kConvError;
  } else {
    ZELK_LOG_ERROR("unable to read the serial number");
    conv_.serialNumberLength = 0;
    conv_.state = kConvError;
  }
  ZELK_LOG_INFO(3, "--");
}

void ConvClient::ZELK_ClnRespReadMeasurement(uint8_t, uint32_t, uint32_t start, uint32_t count,
                                             const uint32_t* values, uint8_t result) {
  Lock lock(conv_.lock);
  ZELK_LOG_INFO(3, "++");
  ZELK_LOG_INFO(2, "ZELK_ClnRespReadMeasurement() startNr: %lu qt: %lu result: %d", static_cast<unsigned long>(start),
                static_cast<unsigned long>(count), result);
  if (count > 0 && values) {
    if (count > 1) ZELK_LOG_ERROR("Unable to handle more than one measurement per time!");
    ZELK_LOG_INFO(2, "measurement idx: %lu value: %lu", static_cast<unsigned long>(start),
                  static_cast<unsigned long>(values[0]));
    // A list is worked from its end to its front, with measListCount as the index of the value
    // just received. At 2 the value goes to slot 2, the count falls to 1 and measList[1] is
    // requested next. At 0 the value goes to slot 0, the list is closed and measCount 0 prevents
    // another request.
    if (conv_.measListActive) {
      if (conv_.measListCount < conv_.measListValues.size()) conv_.measListValues[conv_.measListCount] = values[0];
      if (conv_.measListCount > 0) {
        --conv_.measListCount;
        conv_.measCount = 1;
        if (conv_.measListCount < conv_.measList.size()) conv_.measIndex = conv_.measList[conv_.measListCount];
      } else {
        conv_.measListActive = false;
        conv_.measCount = 0;
        conv_.measListCount = 0;
      }
    } else {
      conv_.measValue = values[0];
      // Outside a list the index moves on by what was received and the count falls, but not below
      // 0: index 10 with 3 to read becomes index 11 with 2. measValue holds the latest value, as
      // each answer replaces it.
      conv_.measIndex += count;
      conv_.measCount = conv_.measCount > count ? conv_.measCount - count : 0;
    }
  }
  // Busy is handled like success. If it brought no value, measIndex and measCount are unchanged,
  // so the same measurement is asked again.
  if (result == ZELK_BUSY_RES || result == ZELK_OK_RES) {
    if (conv_.measCount > 0) {
      const uint8_t r = requestRange(conv_, &ZelkLayers::ZELK_ClnReqReadMeasurement, convHeadUnit(conv_),
                                     conv_.measIndex, conv_.measCount);
      if (r == ZELK_OK_RES) {
        ZELK_LOG_INFO(2, "ZELK_ClnReqReadMeasurement is running (index: 0x%x nr: %lu)", conv_.measIndex,
                      static_cast<unsigned long>(conv_.measCount));
        markStarted(conv_);
        // Stays set while a request is out, hence the early return past the line below that clears
        // it.
        conv_.measRunning = true;
        ZELK_LOG_INFO(3, "--");
        return;
      }
      ZELK_LOG_ERROR("ZELK_ClnReqReadMeasurement failed! %d", r);
      conv_.state = kConvError;
      conv_.measListActive = false;
    } else {
      conv_.state = kConvIdle;
    }
    conv_.measRunning = false;
  } else if (result == ZELK_EOL_RES) {
    conv_.state = kConvIdle;
    conv_.measRunning = false;
  } else {
    conv_.state = kConvError;
    conv_.measRunning = false;
    conv_.measListActive = false;
  }
  ZELK_LOG_INFO(3, "--");
}

void ConvClient::ZELK_ClnRespReadSensors(uint8_t, uint32_t, uint32_t start, uint32_t count, const uint32_t* values,
                                         uint8_t result) {
  Lock lock(conv_.lock);
  ZELK_LOG_INFO(3, "++ (result: %d)", result);
  // Busy counts as a failure for sensors, unlike for the outputs below.
  static const FeatureKind kSensors{&ConvData::sensorValues,
                                    &ZelkLayers::ZELK_ClnReqReadSensors,
                                    "sensors read (0x%x %lu)",
                                    "saving sensor values to sensor byte buffer",
                                    "no more sensors to read!",
                                    "unable to read sensors - %d",
                                    "ZELK_ClnReqReadSensors",
                                    false};
  featureResponse(conv_, kSensors, start, count, values, result);
  ZELK_LOG_INFO(3, "--");
}

void ConvClient::ZELK_ClnRespReadStaticOutput(uint8_t, uint32_t, uint32_t start, uint32_t count,
                                              const uint32_t* values, uint8_t result) {
  Lock lock(conv_.lock);
  ZELK_LOG_INFO(3, "++ (result: %d)", result);
  // For outputs a busy answer counts as success: its values are stored and the read continues.
  static const FeatureKind kOutputs{&ConvData::outputValues,
                                    &ZelkLayers::ZELK_ClnReqReadStaticOutput,
                                    "outputs read (0x%x %lu)",
                                    "saving output values to output byte buffer",
                                    "no more outputs to read!",
                                    "unable to read outputs - %d",
                                    "ZELK_ClnReqReadStaticOutput",
                                    true};
  featureResponse(conv_, kOutputs, start, count, values, result);
  ZELK_LOG_INFO(3, "--");
}

void ConvClient::ZELK_ClnRespReadParameter(uint8_t, uint32_t, uint32_t start, uint32_t count, const uint32_t* values,
                                           uint8_t result) {
  Lock lock(conv_.lock);
  ZELK_LOG_INFO(3, "++");
  if (result != ZELK_OK_RES && result != ZELK_EOL_RES && result != ZELK_BUSY_RES) {
    ZELK_LOG_ERROR("unable to read parameter - %d", result);
    conv_.state = kConvError;
    // The remainder and both request flags go together, because a flag left set would send the
    // values of the next parameter read to the wrong buffer.
    conv_.readRemaining = 0;
    conv_.idRequestRunning = false;
    conv_.requestRunning = false;
    ZELK_LOG_INFO(3, "--");
    return;
  }
  ZELK_LOG_INFO(2, "parameters read (0x%x (0x%x) %lu result: %s)", start, start % 65536,
                static_cast<unsigned long>(count), resultName(result));
  // A parameter number is the module times 65536 plus the number within the module, so 196615 is
  // parameter 7 of module 3, and 7 is what remains here.
  const uint32_t local = start % 65536;
  // Null without a parameter index or with a dstModule of 16 or more; the values of an ordinary
  // read are then just logged.
  ParameterIndexEntry* entry =
      conv_.env.paramIndex && conv_.dstModule < 16 ? &conv_.env.paramIndex->entries[conv_.dstModule] : nullptr;
  for (uint32_t i = 0; values && i < count; ++i) {
    const uint64_t number = uint64_t(start) + i;
    const uint64_t localI = uint64_t(local) + i;
    // Tested before the request flags, so these numbers go to the revisions whichever read is
    // running: 0xFFFFFF02 fills index 2. The 64-bit sum keeps a number past the 32-bit limit from
    // wrapping to parameter 0; it gives an index of 256 or more and is dropped.
    if (number >= 0xFFFFFF00u) {
      const uint64_t k = number - 0xFFFFFF00u;
      if (k < 255) {
        ZELK_LOG_INFO(2, "conv_data->param_revisions[%lu]= 0x%x", static_cast<unsigned long>(k), values[i]);
        conv_.param_revisions[size_t(k)] = values[i];
      }
    } else if (conv_.idRequestRunning) {
      ZELK_LOG_INFO(4, "app.conv_data.dstModule: %d localParamIdx+i: %d value: 0x%x", conv_.dstModule, int(localI),
                    values[i]);
      // Parameters 1 to 4 fill slots 0 to 3. Slot 3 is the one passed to the machine detection
      // when the read ends.
      if (localI >= 1 && localI <= 4)
        conv_.idValues[size_t(localI - 1)] = uint8_t(values[i]);
      else
        ZELK_LOG_ERROR("idValues index out of range! (%d)", int(localI - 1));
    } else if (conv_.requestRunning) {
      // An option-byte read (parameters 5 to 9 of the head unit), each part at
      // its own positions.
      ZELK_LOG_INFO(4, "saving parameters to option byte buffer");
      // Parameter 5 goes to index 0, and numbers outside the buffer are passed over without a
      // message.
      if (localI >= 5 && localI < 5 + conv_.optionBytes.size()) {
        conv_.optionBytes[size_t(localI - 5)] = uint8_t(values[i]);
        ZELK_LOG_INFO(4, "idx: %d (i: %d) value_u8: 0x%02x", int(localI - 5), int(i), uint8_t(values[i]));
      }
    } else {
      ZELK_LOG_INFO(2, "app.conv_data.dstModule: %d localParamIdx+i: %d", conv_.dstModule, int(localI));
      if (entry) ZELK_Dll_param_set_value(*entry, uint32_t(localI), values[i]);
    }
  }
  consumeRemaining(conv_, count, result);
  if (conv_.readRemaining > 0) {
    // Parts are at most 10 parameters: with 25 outstanding and 10 received, 15 remain, so 10 are
    // asked and then 5.
    const uint32_t ask = std::min<uint32_t>(conv_.readRemaining, 10);
    const uint8_t r =
        requestRange(conv_, &ZelkLayers::ZELK_ClnReqReadParameter, convHeadUnit(conv_), start + count, ask);
    if (r == ZELK_OK_RES) {
      ZELK_LOG_INFO(2, "ZELK_ClnReqReadParameter is running (start: %lu nr: %lu)",
                    static_cast<unsigned long>(start + count), static_cast<unsigned long>(ask));
      markStarted(conv_);
    } else {
      ZELK_LOG_ERROR("ZELK_ClnReqReadParameter failed! %d", r);
      conv_.state = kConvError;
      conv_.readRemaining = 0;
      conv_.idRequestRunning = false;
      conv_.requestRunning = false;
    }
  } else {
    ZELK_LOG_INFO(2, "no more parameters to read!");
    conv_.state = kConvIdle;
    conv_.requestRunning = false;
    // Detection waits for the end of the read, when the parts have been taken in. The flag is
    // cleared after this test because the test depends on it, and a failed detection is logged
    // without changing the state here.
    if (conv_.idRequestRunning && ZELK_Dll_PkgHandler_detect_cur_machine(conv_, conv_.idValues[3]) != 0)
      ZELK_LOG_ERROR("unable to detect current machine");
    conv_.idRequestRunning = false;
  }
  ZELK_LOG_INFO(3, "--");
}

}  // namespace zelk

// ---- write, mode and firmware-update services -------------------------------

namespace zelk {

namespace {

// Logs like notInterested and does not end anything: the calling handler carries on and sets the
// state even if no request was waiting.
void endIfNotAsked(const ConvData& conv) {
  if (conv.state != kConvBusy)
    ZELK_LOG_INFO(2, "it seems that no one is interested in this information %d", conv.state);
}

}  // namespace

// Common ending for writes that need no follow-up request: the result alone decides between idle
// and error. The texts are passed as arguments to a fixed format, so they may contain percent
// signs, and withResult adds the result code to the failure text.
void ConvClient::simpleWrite(uint8_t result, const char* success, const char* failure, bool withResult) {
  Lock lock(conv_.lock);
  ZELK_LOG_INFO(3, "++");
  endIfNotAsked(conv_);
  if (result == ZELK_OK_RES) {
    ZELK_LOG_INFO(3, "%s", success);
    conv_.state = kConvIdle;
  } else {
    if (withResult)
      ZELK_LOG_ERROR("%s result: %d", failure, result);
    else
      ZELK_LOG_ERROR("%s", failure);
    conv_.state = kConvError;
  }
  ZELK_LOG_INFO(3, "--");
}

void ConvClient::ZELK_ClnRespDelErrMem(uint8_t, uint8_t result) {
  simpleWrite(result, "error memory deleted", "unable to delete error memory", false);
}

void ConvClient::ZELK_ClnRespWriteOpHr(uint8_t, uint8_t result) {
  simpleWrite(result, "operating hours written", "unable to write operating hours", true);
}

void ConvClient::ZELK_ClnRespWriteSerialNr(uint8_t, uint8_t result) {
  simpleWrite(result, "serial number written", "unable to write serial number", true);
}

void ConvClient::ZELK_ClnRespWriteMachineType(uint8_t, uint8_t result) {
  simpleWrite(result, "material number written", "unable to write material number", true);
}

void ConvClient::ZELK_ClnRespWriteParameter(uint8_t, uint8_t result) {
  Lock lock(conv_.lock);
  ZELK_LOG_INFO(3, "++");
  endIfNotAsked(conv_);
  // A single write has no list behind it, so it finishes here without clearing a change mark or
  // looking for a next parameter.
  if (conv_.singleParamWrite) {
    if (result == ZELK_OK_RES) {
      ZELK_LOG_INFO(3, "parameter written %d", int(conv_.writtenParamIdx));
      conv_.state = kConvIdle;
    } else {
      ZELK_LOG_ERROR("unable to write parameter %d", result);
      conv_.state = kConvError;
    }
    // Cleared after success and failure alike, otherwise the next answer of a list write would be
    // taken for a single one and the chain would stop.
    conv_.singleParamWrite = false;
    ZELK_LOG_INFO(3, "--");
    return;
  }
  // The list is kept as an untyped pointer, so whoever sets it must store a ParameterIndexEntry
  // pointer. The handler does not own it and at the end of the chain just resets the pointer.
  auto* list = static_cast<ParameterIndexEntry*>(conv_.writeParamList);
  if (result != ZELK_OK_RES) {
    // Not repeated, also not after no answer or a busy one: the chain ends and
    // the parameters not yet written stay marked for the next write.
    ZELK_LOG_ERROR("unable to write parameter %d", result);
    conv_.state = kConvError;
    ZELK_LOG_INFO(3, "--");
    return;
  }
  ZELK_LOG_INFO(3, "parameter written %d", int(conv_.writtenParamIdx));
  // The mark must be cleared before the search below, or the search could find the parameter just
  // written and send it again.
  if (list) ZELK_Dll_param_set_changed(*list, conv_.writtenParamIdx, 0);
  const ParameterNode* next = list ? ZELK_Dll_param_find_changed(*list) : nullptr;
  if (next) {
    // Builds the full number from module and local number: parameter 7 of module 2 becomes 131079.
    const uint32_t number = uint32_t(conv_.dstModule) * 65536u + next->number;
    const uint8_t r = conv_.env.layers
                          ? conv_.env.layers->ZELK_ClnReqWriteParameter(convHeadUnit(conv_), number, next->value)
                          : ZELK_ERROR_RES;
    if (r == ZELK_OK_RES) {
      ZELK_LOG_INFO(2, "ZELK_ClnReqWriteParameter is running (idx: %lu value: %lu)",
                    static_cast<unsigned long>(number), static_cast<unsigned long>(next->value));
      // Keeps the local number, not the full one, since the next answer uses it to clear the mark
      // in the module's own list.
      conv_.writtenParamIdx = next->number;
      markStarted(conv_);
    } else {
      ZELK_LOG_ERROR("ZELK_ClnReqWriteParameter failed! %d", r);
      conv_.state = kConvError;
    }
  } else {
    ZELK_LOG_INFO(2, "no more changed parameters found");
    conv_.writeParamList = nullptr;
    conv_.state = kConvIdle;
  }
  ZELK_LOG_INFO(3, "--");
}

void ConvClient::ZELK_ClnRespWriteStaticOutput(uint8_t, uint8_t result) {
  Lock lock(conv_.lock);
  ZELK_LOG_INFO(3, "++");
  endIfNotAsked(conv_);
  // The write is over either way: a parameter read that follows must not take
  // its values for option bytes.
  conv_.requestRunning = false;
  if (result == ZELK_OK_RES) {
    ZELK_LOG_INFO(3, "static output successfully set");
    if (conv_.outQueueCount > 0) {
      // The queue is emptied from its end: with a count of 3 the pair at index 2 is sent next. The
      // count is lowered only once the stack has accepted the request.
      const auto& pair = conv_.outQueue[size_t(conv_.outQueueCount - 1)];
      const uint8_t r = conv_.env.layers
                            ? conv_.env.layers->ZELK_ClnReqWriteStaticOutput(convHeadUnit(conv_), pair[0], pair[1])
                            : ZELK_ERROR_RES;
      if (r == ZELK_OK_RES) {
        ZELK_LOG_INFO(2, "ZELK_ClnReqWriteStaticOutput is running (index: %lu value: %lu)",
                      static_cast<unsigned long>(pair[0]), static_cast<unsigned long>(pair[1]));
        --conv_.outQueueCount;
        markStarted(conv_);
      } else {
        ZELK_LOG_ERROR("ZELK_ClnReqWriteStaticOutput failed! %d", r);
        conv_.state = kConvError;
        conv_.outQueueCount = 0;
      }
    } else {
      conv_.state = kConvIdle;
    }
  } else {
    ZELK_LOG_ERROR("unable to set static output %d", result);
    // A failed output drops the pairs still waiting, so they are not sent after some later,
    // unrelated write.
    conv_.outQueueCount = 0;
    conv_.state = kConvError;
  }
  ZELK_LOG_INFO(3, "--");
}

void ConvClient::ZELK_ClnRespSetModuleMode(uint8_t, uint8_t result) {
  Lock lock(conv_.lock);
  ZELK_LOG_INFO(3, "++");
  endIfNotAsked(conv_);
  // Decides what result 255 means further down: an abort by the machine if an update mode was
  // requested, otherwise a plain refusal.
  const bool updateMode =
      conv_.mode_requested == ZELK_MMODE_UPDATE || conv_.mode_requested == ZELK_MMODE_UPDATE_MODULE;
  if (result == ZELK_BUSY_RES) {
    // real_mode stays 0: the next status poll asks again.
    ZELK_LOG_INFO(2, "unable to change mode (busy)");
    conv_.state = kConvIdle;
  } else if (result == ZELK_OK_RES) {
    ZELK_LOG_INFO(2, "mode changed");
    if (conv_.mode_requested == ZELK_MMODE_UPDATE)
      ZELK_LOG_INFO(2, "update mode activated");
    else
      convSetIdentInterval(conv_, 1000);
    // Taken over only on success, so a difference between real_mode and mode_requested shows a
    // change that is still open.
    conv_.real_mode = conv_.mode_requested;
    conv_.state = kConvIdle;
  } else if (result == 255 && updateMode) {
    ZELK_LOG_INFO(2, "fw update request aborted by machine");
    // Has to be checked before the next line, which overwrites mode_requested with the mode in
    // force and so ends the request.
    if (conv_.real_mode == 0 && conv_.mode_requested == ZELK_MMODE_UPDATE_MODULE) conv_.moduleUpdateAborted = true;
    conv_.mode_requested = conv_.real_mode;
    conv_.fwAbortNotice = true;
    conv_.state = kConvIdle;
  } else if (result == ZELK_NOT_ALLOWED_RES || result == 255) {
    // Result 255 arrives here only when no update mode was requested. A refusal is not an error:
    // the state goes idle and both mode fields keep their values.
    ZELK_LOG_INFO(2, "unable to change mode (%d)", result);
    conv_.state = kConvIdle;
  } else {
    ZELK_LOG_ERROR("unable to set module mode (%d)", result);
    conv_.state = kConvError;
  }
  ZELK_LOG_INFO(3, "--");
}

void ConvClient::ZELK_ClnRespStartFirmwareUpdate(uint8_t, uint8_t result, uint8_t module) {
  Lock lock(conv_.lock);
  ZELK_LOG_INFO(3, "++");
  endIfNotAsked(conv_);
  // Reset at the start, so that a flag left from an earlier update cannot swallow the finish of
  // this one.
  conv_.ignoreFinish = false;
  if (result == ZELK_OK_RES) {
    ZELK_LOG_INFO(2, "fw update mode successfully set (%d %d)", int(conv_.mode_requested), module);
    conv_.state = kConvIdle;
    if (module == 1) {
      // With no mode requested, module 1 still counts as being in update mode, so real_mode does
      // not become 0 during the update.
      conv_.real_mode = conv_.mode_requested ? conv_.mode_requested : ZELK_MMODE_UPDATE;
    } else {
      // For other modules the requested mode is taken as it is, and the module becomes the
      // destination of what follows.
      conv_.real_mode = conv_.mode_requested;
      conv_.dstModule = module;
      conv_.dstModuleModeReq = module;
      if (!conv_.curMachine) {
        ZELK_LOG_ERROR("no machine detected!");
      } else if (const int f = conv_.curMachine->handlerFamily; (f == 1 || f == 2 || f == 3) && module == 3) {
        ZELK_LOG_INFO(3, "setting ignore finish flag");
        // Used up by the firmware package handler, which skips one finish request and clears the
        // flag.
        conv_.ignoreFinish = true;
      }
    }
    // No identification reads while the update runs.
    convSetIdentInterval(conv_, 0);
  } else {
    ZELK_LOG_ERROR("unable to start firmware update mode (result %d modId: %d)", result, module);
    conv_.state = kConvError;
  }
  // Cleared on failure too, so the start no longer counts as pending and can be requested again.
  conv_.fwReqStarted = false;
  ZELK_LOG_INFO(3, "--");
}

void ConvClient::ZELK_ClnRespCancelFirmwareUpdate(uint8_t, uint8_t result, uint8_t) {
  Lock lock(conv_.lock);
  ZELK_LOG_INFO(3, "++");
  endIfNotAsked(conv_);
  if (result == ZELK_OK_RES) {
    ZELK_LOG_INFO(2, "fw update mode successfully cancelt");
    conv_.state = kConvIdle;
    // Both modes return to 0 on success only; after a failed cancel they still describe the
    // running update.
    conv_.mode_requested = 0;
    conv_.real_mode = 0;
    convSetIdentInterval(conv_, 2500);
    conv_.fwReqStarted = false;
  } else {
    ZELK_LOG_ERROR("unable to cancel the firmware update (%d)", result);
    conv_.state = kConvError;
  }
  ZELK_LOG_INFO(3, "--");
}

void ConvClient::ZELK_ClnRespFinishFirmwareUpdate(uint8_t, uint8_t result, uint8_t) {
  Lock lock(conv_.lock);
  ZELK_LOG_INFO(3, "++");
  endIfNotAsked(conv_);
  restoreFwUpdateCacheSetting(conv_);
  if (result == ZELK_OK_RES) {
    ZELK_LOG_INFO(2, "fw update mode successfully finished");
    conv_.state = kConvIdle;
    conv_.mode_requested = 0;
    conv_.real_mode = 0;
    convSetIdentInterval(conv_, 1000);
    conv_.fwReqStarted = false;
    conv_.diagRestart = true;  // command 230 opens the session again
    // Dated 500 back, so the identification counts as started that much earlier than now.
    conv_.identTime = convNow(conv_) - 500;
  } else {
    ZELK_LOG_ERROR("unable to finalize firmware update (%d)", result);
    conv_.state = kConvError;
  }
  restoreFwUpdateCacheSetting(conv_);
  ZELK_LOG_INFO(3, "--");
}

void ConvClient::ZELK_ClnRespSendFirmwareUpdatePkg(uint8_t, uint8_t result, uint16_t number) {
  Lock lock(conv_.lock);
  ZELK_LOG_INFO(3, "++");
  endIfNotAsked(conv_);
  const bool cacheOn = fwUpdateCacheOn(conv_);
  if (result != ZELK_OK_RES) {
    ZELK_LOG_ERROR("unable to send firmware package (%d)", result);
    conv_.state = kConvError;
    // With the cache on nobody repeats the package: the stream must stop.
    if (cacheOn) conv_.fwPackageLost = true;
    ZELK_LOG_INFO(3, "--");
    return;
  }
  ZELK_LOG_INFO(2, "fw package successfully send (0x%x)", number);
  // The finish package of modules 5 and 12 leads to a finish request, or to none if ignoreFinish
  // is set. For other modules it is treated like an ordinary package below.
  if (number == kFinishPackage && (conv_.dstModule == 5 || conv_.dstModule == 12)) {
    if (conv_.ignoreFinish) {
      ZELK_LOG_INFO(2, "Ignoring finish request");
      conv_.ignoreFinish = false;
      conv_.state = kConvIdle;
    } else {
      const uint8_t r = conv_.env.layers
                            ? conv_.env.layers->ZELK_ClnReqFinishFirmwareUpdate(convHeadUnit(conv_), conv_.dstModule)
                            : ZELK_ERROR_RES;
      if (r == ZELK_OK_RES) {
        ZELK_LOG_INFO(2, "ZELK_ClnReqFinishFirmwareUpdate %d is running", conv_.dstModule);
        // Holds 255 while the finish request is out; the finish answer sets it back to 0 on
        // success.
        conv_.real_mode = 255;
        markStarted(conv_);
      } else {
        ZELK_LOG_ERROR("ZELK_ClnReqFinishFirmwareUpdate failed! %d", r);
        conv_.state = kConvCacheSendFailed;
      }
    }
  } else if (!cacheOn) {
    conv_.state = kConvIdle;  // the main program sends each package itself
  } else if (stack::bufArrayIsEmpty(&conv_.fwCache)) {
    ZELK_LOG_INFO(3, "no more fw packages found");
    conv_.state = kConvIdle;
  } else {
    ZELK_LOG_INFO(3, "getting new fw package");
    uint32_t len = 0, nr = 0;
    uint8_t cmd = 0;
    // Sized for the largest package the cache can hold, as bufArrayGet is not told the size of the
    // buffer.
    uint8_t buffer[stack::BUFARRAY_DATA_MAX];
    stack::bufArrayGet(&conv_.fwCache, &len, &nr, &cmd, buffer);
    // The command stored with the package chooses the send routine: 210 takes the SW one, others
    // the fast one, which also receives the command. One package is taken per answer, so the cache
    // drains at the pace of the machine.
    const uint8_t r = cmd == 210 ? handleFwUpdatePkgWrBlockSW(nr, conv_, len, buffer)
                                 : handleFwUpdatePkgWrBlockFast(nr, conv_, len, buffer, cmd);
    // A return value of 3 is taken as a failed send and stops the stream as lost. For other values
    // the state is left as the send routine set it.
    if (r == 3) {
      conv_.state = kConvCacheSendFailed;
      conv_.fwPackageLost = true;
    }
  }
  ZELK_LOG_INFO(3, "--");
}

}  // namespace zelk
