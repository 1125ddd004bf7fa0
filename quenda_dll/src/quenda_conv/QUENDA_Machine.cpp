/*
 * Keeps the state of one connected machine and turns it into answer bytes for the converter. A
 * machine type record selects one of the model objects held as members; that model fills the list
 * of sensor reads for an address range. The list is worked off one entry at a time: start the
 * first read, store its value in the current entry, start the next, and once the end is reached
 * write all values into the answer buffer. Mode changes record a wanted mode and then request a
 * mode read, whose result is compared with it.
 */
#include "QUENDA_Machine.h"

#include <cstring>

#include "QUENDA_Conv.h"
#include "QUENDA_Nodrel.h"
#include "QUENDA_Trace.h"

namespace quenda {

// The two mode numberings meet in one set of bits. A service request stores module mode 5 or
// machine mode 2, and both give 0x10; manual stores 6 or 1, and both give 0x20. Module modes 2 and
// 3 map to 0x04 and 0x02, so the bit can't be computed by shifting. Module mode 0, the value after
// a full reset, has no entry and gives 0.
uint8_t statusByte1(bool moduleModeVariant, int32_t machineMode, int32_t moduleMode) {
  if (moduleModeVariant) {
    switch (moduleMode) {
      case 1: return 0x01;
      case 3: return 0x02;
      case 2: return 0x04;
      case 4: return 0x08;
      case 5: return 0x10;
      case 6: return 0x20;
      case 7: return 0x40;
      default: break;
    }
  } else {
    switch (machineMode) {
      case 0: return 0x01;
      case 2: return 0x10;
      case 1: return 0x20;
      case 3: return 0x40;
      default: break;
    }
  }
  qtrace("%s(): unhandled mode detected! %d\n", "QUENDA_ClbServModulStatus",
         moduleModeVariant ? moduleMode : machineMode);
  return 0;
}

QUENDA_Machine::QUENDA_Machine() = default;

void QUENDA_Machine::setSwVersion(const uint8_t v[3]) {
  swVersion_ = {v[0], v[1], v[2]};
  swVersionKnown_ = true;
}

void QUENDA_Machine::setMachineType(const Nodrel::MachineTypeRecord& r) {
  // The model follows the number on every read: a boot loader after a
  // machine of the same type, or another machine of the same type, must not
  // keep the map or the known flag of the one before.
  machineType_ = r;
  const char* name = "QUENDA_Machine::setMachineType";
  // Number 0 counts as a known type although it selects the dummy model. The default branch takes
  // the flag back, so 7 or 8, for example, leaves the dummy selected and the type unknown.
  machineTypeKnown_ = true;
  switch (r.machineNumber) {
    case 0: qtrace("%s(): Machine seems to be in bootloader.\n", name); currentModel_ = &dummy_; break;
    case 1:
    case 2: qtrace("%s(): Q12 machine chosen.\n", name); currentModel_ = &q12n_; break;
    case 3: qtrace("%s(): Q17 machine chosen.\n", name); currentModel_ = &q17n_; break;
    case 4: qtrace("%s(): Q26 machine chosen.\n", name); currentModel_ = &q26n_; break;
    case 5: qtrace("%s(): Q318 machine chosen.\n", name); currentModel_ = &q318n_; break;
    case 6: qtrace("%s(): Q21 machine chosen.\n", name); currentModel_ = &q21t_; break;
    case 9: qtrace("%s(): QV14_08 machine chosen.\n", name); currentModel_ = &qv1408_; break;
    default:
      qtrace("%s(): unable to detect machine number %02x\n", name, r.machineNumber);
      currentModel_ = &dummy_;
      machineTypeKnown_ = false;
      break;
  }
}

// The dummy has to be ruled out first, because the static_cast is unchecked and holds only for
// models derived from MachineSpecificNQV. A new model that isn't derived from it needs its own
// test here.
const char* QUENDA_Machine::modelName() const {
  if (currentModel_ == &dummy_) return "dummy";
  return static_cast<const MachineSpecificNQV*>(static_cast<const IMachineSpecific*>(currentModel_))->data().name;
}

// Exactly 13 bytes are copied, with no terminator expected or added, so the caller's buffer must
// hold at least that many.
void QUENDA_Machine::setSerialNumber(const uint8_t b[13]) {
  std::memcpy(serialNumber_.data(), b, 13);
  serialNumberKnown_ = true;
}
void QUENDA_Machine::setMaterialNumber(const uint8_t b[13]) {
  std::memcpy(materialNumber_.data(), b, 13);
  materialNumberKnown_ = true;
}

// A count above 13 is padded with zeros instead of reading past the array: count 16 gives the 13
// stored bytes and three zeros.
static void copyNumber(const std::array<uint8_t, 13>& n, uint8_t count, QUENDA_ConvBuffer& out, uint32_t pos) {
  for (uint32_t i = 0; i < count; ++i) QUENDA_PkgHandler::setAnswerByte(out, pos + i, i < 13 ? n[i] : 0);
}
void QUENDA_Machine::copySerialNumber(uint8_t count, QUENDA_ConvBuffer& out, uint32_t pos) const {
  copyNumber(serialNumber_, count, out, pos);
}
void QUENDA_Machine::copyMaterialNumber(uint8_t count, QUENDA_ConvBuffer& out, uint32_t pos) const {
  copyNumber(materialNumber_, count, out, pos);
}

bool QUENDA_Machine::setMachineMode(uint8_t m) {
  const char* name = "QUENDA_Machine::setMachineMode";
  // Set before the mode read is started. Its result may arrive on another thread, and without the
  // flag wantedMachineMode() or wantedModuleMode() would replace the newly wanted mode with the
  // old one still reported.
  modeChangePending_ = true;
  switch (m) {
    case 0:
      qtrace(moduleModeVariant_ ? "%s(): switching to SM_NORM (MODULE_MODE_NORMAL_OP)\n" : "%s(): switching to SM_NORM\n",
             name);
      if (moduleModeVariant_) moduleMode_ = MODULE_MODE_NORMAL_OP; else machineMode_ = 0;
      break;
    case 2:
      qtrace(moduleModeVariant_ ? "%s(): switching to SM_PARAMODE (MODULE_MODE_SERVICE)\n"
                                : "%s(): switching to SM_PARAMODE\n",
             name);
      if (moduleModeVariant_) moduleMode_ = MODULE_MODE_SERVICE; else machineMode_ = 2;
      break;
    case 4:
      qtrace(moduleModeVariant_
                 ? "%s(): fake switch to fake bootloader mode requested - setting SM_NORM (MODULE_MODE_NORMAL_OP)\n"
                 : "%s(): fake switch to fake bootloader mode requested - setting SM_NORM\n",
             name);
      if (moduleModeVariant_) moduleMode_ = MODULE_MODE_NORMAL_OP; else machineMode_ = 0;
      // The machine is asked for nothing special here: the request is only remembered with kind 4,
      // while the wanted mode is normal operation.
      setUpdateRequest(true, 4);
      break;
    case 0x40:
      qtrace(moduleModeVariant_ ? "%s(): switching to SM_TESTMODE (MODULE_MODE_MANUAL)\n"
                                : "%s(): switching to SM_TESTMODE\n",
             name);
      if (moduleModeVariant_) moduleMode_ = MODULE_MODE_MANUAL; else machineMode_ = 1;
      break;
    default:
      if (moduleModeVariant_) {
        qtrace("%s(): unknown machine mode requested! 0x%02x (setting MODULE_MODE_NORMAL_OP mode)\n", name, m);
        moduleMode_ = MODULE_MODE_NORMAL_OP;
      } else {
        qtrace("%s(): unknown machine mode requested! 0x%02x\n", name, m);
        machineMode_ = 0;
      }
      break;
  }
  // Runs for every requested mode, unknown ones included. The return value tells only whether the
  // read could be started, not whether the machine has reached the mode.
  if (QUENDA_Nodrel::ReadMachineMode() != 0) {
    qtrace("%s(): unable to request machine mode!\n", name);
    return false;
  }
  qtrace("%s(): machine mode requested\n", name);
  return true;
}

int32_t QUENDA_Machine::wantedMachineMode(int32_t read) {
  // With mode 2 wanted and pending, a read of 0 returns 2 and the caller sees a difference. With
  // nothing pending, the same read stores and returns 0, so the two agree.
  if (!modeChangePending_) machineMode_ = read;
  return machineMode_;
}
int32_t QUENDA_Machine::wantedModuleMode(int32_t read) {
  if (!modeChangePending_) moduleMode_ = read;
  return moduleMode_;
}

uint8_t QUENDA_Machine::statusByte1() const {
  // The namespace is needed: inside the class the unqualified name finds this member, which takes
  // no arguments, and not the free function.
  return quenda::statusByte1(moduleModeVariant_, machineMode_, moduleMode_);
}

// Narrower than resetAll(): modes, serial and material numbers, the sensor list and the selected
// model stay as they are, but the parameter list is cleared. The old model therefore remains in
// use until the next setMachineType().
void QUENDA_Machine::resetMachineState() {
  moduleModeVariant_ = false;
  modeChangePending_ = false;
  connected_ = false;
  swVersionKnown_ = false;
  machineTypeKnown_ = false;
  parameters_.ClearParameterList();
  errorMemory_.reset();
}

void QUENDA_Machine::resetAll() {
  // The parameter lists stay: the program registers them once.
  moduleModeVariant_ = false;
  modeChangePending_ = false;
  connected_ = false;
  swVersionKnown_ = false;
  machineTypeKnown_ = false;
  errorMemory_.reset();
  machineMode_ = 0;
  moduleMode_ = 0;
  swVersion_ = {};
  machineType_ = {};
  serialNumberKnown_ = false;
  serialNumber_ = {};
  materialNumberKnown_ = false;
  materialNumber_ = {};
  opHoursCounterValue_ = 0;
  updateRequest_ = false;
  updateKind_ = 0;
  featureList_.clear();
  currentFeature_ = 0;
  // The pointer is never null; the dummy stands in when no type is selected, so model() and
  // startSensorReq() can use it without a check.
  currentModel_ = &dummy_;
}

// ---- sensor values ----------------------------------------------------------------

uint8_t QUENDA_Machine::startSensorReq(uint32_t address, uint8_t count) {
  // Entries of an earlier read must go before the model fills the list, or their values would end
  // up in the new answer. Keys have to run from 0 without gaps, since reading starts at 0 and
  // steps by one. An empty list fails at key 0 and returns 3.
  featureList_.clear();
  currentModel_->FillSensorReqMap(address, count, featureList_);
  currentFeature_ = 0;
  if (!runFeatureReq(0)) {
    qtrace("%s(): unable to start feature request\n", "QUENDA_Machine::startSensorReq");
    return 3;
  }
  qtrace("%s(): sensors request is runnning\n", "QUENDA_Machine::startSensorReq");
  return 2;
}

bool QUENDA_Machine::runFeatureReq(uint32_t n) {
  const auto it = featureList_.find(n);
  if (it == featureList_.end()) {
    qtrace("%s(): unable to find requested feature %d\n", "QUENDA_Machine::runFeatureReq", n);
    return false;
  }
  // The entry becomes current before the read can complete on a stack thread.
  const uint32_t previous = currentFeature_;
  currentFeature_ = n;
  const FeatureReq& f = it->second;
  if (QUENDA_Nodrel::CallStackFnBasedOnObjId(uint8_t(f.type), f.objectId, f.subIndex) != 0) {
    // A failed start puts the old index back, so currentFeature_ still names the last entry whose
    // read was started.
    currentFeature_ = previous;
    qtrace("%s(): unable to start feature request\n", "QUENDA_Machine::runFeatureReq");
    return false;
  }
  return true;
}

int QUENDA_Machine::runNextFeatureReq() {
  const uint32_t n = currentFeature_ + 1;
  // Looked up here first so that the normal end of the list gives 0 and is not mistaken for a
  // failed start, which gives -1.
  if (featureList_.find(n) == featureList_.end()) {
    qtrace("%s(): eol reached!\n", "QUENDA_Machine::runNextFeatureReq");
    return 0;
  }
  return runFeatureReq(n) ? 1 : -1;
}

void QUENDA_Machine::setValueForCurrentFeatReq(uint8_t type, const void* value) {
  const char* name = "QUENDA_Machine::setValueForCurrentFeatReq";
  const auto it = featureList_.find(currentFeature_);
  if (it == featureList_.end()) {
    qtrace("%s(): unable to set value for current feature request %d\n", name, currentFeature_);
    return;
  }
  FeatureReq& f = it->second;
  // The caller's type selects the member written, while featureValueByte() later selects by the
  // entry's own type. The two must agree, and value must point to as many bytes as the type needs.
  switch (type) {
    case 1: {
      const uint8_t v = *static_cast<const uint8_t*>(value);
      if (f.bitShift == 0) {
        f.valueU8 = v;
        qtrace("%s(): value %d saved\n", name, v);
      } else {
        // Merges the bits into the byte already held: a value of 1 with shift 3 sets 0x08 and
        // leaves the other bits alone. Bits shifted beyond bit 7 are dropped.
        f.valueU8 = uint8_t(f.valueU8 | uint8_t(v << f.bitShift));
        qtrace("%s(): value %d saved (it->second.valueU8: %d)\n", name, v, f.valueU8);
      }
      break;
    }
    case 2: std::memcpy(&f.valueU16, value, 2); qtrace("%s(): value %d saved\n", name, f.valueU16); break;
    case 3: std::memcpy(&f.valueU32, value, 4); qtrace("%s(): value %d saved\n", name, f.valueU32); break;
    case 4: std::memcpy(&f.valueI8, value, 1); qtrace("%s(): value %d saved\n", name, f.valueI8); break;
    case 5: std::memcpy(&f.valueI16, value, 2); qtrace("%s(): value %d saved\n", name, f.valueI16); break;
    case 6: std::memcpy(&f.valueI32, value, 4); qtrace("%s(): value %d saved\n", name, f.valueI32); break;
    case 7: std::memcpy(&f.valueFloat, value, 4); qtrace("%s(): value %f saved\n", name, double(f.valueFloat)); break;
    default: break;
  }
}

// Bytes come out low byte first. A float of 300.5 becomes 300500, then 300 or 0x012C, so byte 0 is
// 0x2C and byte 1 is 0x01. Signed values are widened before the shift, so an int8 of -2 gives 0xFE
// and then 0xFF.
uint8_t featureValueByte(const FeatureReq& f, uint32_t n) {
  const uint32_t shift = 8 * n;
  switch (f.type) {
    case 1: return f.valueU8;
    case 2: return uint8_t(uint32_t(f.valueU16) >> shift);
    case 3: return uint8_t(f.valueU32 >> shift);
    case 4: return uint8_t(int32_t(f.valueI8) >> shift);
    case 5: return uint8_t(int32_t(f.valueI16) >> shift);
    case 6: return uint8_t(f.valueI32 >> shift);
    case 7: {
      // Whole units of the value, through a signed integer so that a
      // negative measurement keeps its sign (-12.7 gives -12); values out of
      // the integer's range are clamped.
      const double scaled = double(f.valueFloat) * 1000.0;
      int64_t milli = scaled >= 2147483647.0 ? 2147483647 : scaled <= -2147483648.0 ? -2147483648LL : int64_t(scaled);
      const int32_t whole = int32_t(milli) / 1000;
      return uint8_t(whole >> shift);
    }
    default: return 0xFF;
  }
}

void QUENDA_Machine::fillFeatReqBuf(uint32_t address, uint8_t count, QUENDA_ConvBuffer& out, uint32_t start) const {
  const char* name = "QUENDA_Machine::fillFeatReqBuf";
  for (const auto& [index, f] : featureList_) {
    // The list may hold entries outside the requested range; they are skipped. For address 0x10,
    // count 4 and start 5, an entry at 0x12 lands at position 7, and one at 0x14 is left out.
    if (f.stAddress < address || f.stAddress >= address + count) continue;
    const uint32_t pos = f.stAddress - address + start;
    qtrace("%s(): add value to position %d with byte count %d\n", name, pos, f.stLength);
    if (f.stLength != 1 && f.stLength != 2) {
      qtrace("%s(): unable to fill feature req memory! (it->second.stAddress: 0x%x it->second.stLength: %d)\n", name,
             f.stAddress, f.stLength);
      continue;
    }
    for (uint32_t i = 0; i < f.stLength; ++i) {
      // Starts at 0 so that a position that can't be read adds no bits. Since values are ORed in,
      // the answer's data bytes must be zero before the first call; a second call with changed
      // values would mix old and new bits.
      uint8_t old = 0;
      out.readByte(pos + i, &old);
      const uint8_t v = featureValueByte(f, i);
      qtrace("%s(): adding value: 0x%02x\n", name, v);
      // Bit fields share their byte.
      QUENDA_PkgHandler::setAnswerByte(out, pos + i, uint8_t(old | v));
    }
  }
}

}  // namespace quenda
