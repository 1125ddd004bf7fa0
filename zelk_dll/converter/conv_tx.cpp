// Machine handler dispatch and the TX family. The dispatchers pick the
// handlers of the current machine's family; the TX handlers serve the engine
// (family 1) and battery (family 2) sweepers.
#include "converter/conv_tx.h"
#include "converter/conv_handler_flow.h"

#include <atomic>
#include <cstring>

#include "common/zelk_log.h"
#include "converter/conv_ask.h"
#include "converter/conv_machine.h"
#include "stack/zelk_layers.h"

namespace zelk {

namespace {

// Touched only by the handlers, which run under the converter lock; atomic so
// that tests may look at them from another thread.
std::atomic<int> gFeatureState{0};
// -1 until a module write has been looked up with success; the special commands leave it alone.
// Command 16 of module 6 is refused while it is -1.
std::atomic<int> gLastOutputIdx{-1};

// These numbers are compared with the handlerFamily of the current machine, so they must stay in
// step with the values the machine entries carry.
constexpr int kFamilyQ336 = 0;
constexpr int kFamilyEngine = 1;
constexpr int kFamilyBattery = 2;
constexpr int kFamilyQ31TU = 3;
constexpr int kFamilyQ355 = 4;

// Without a current machine this is false, and a caller then takes the battery values. The
// dispatchers refuse that case before a TX handler runs.
bool isEngine(const ConvData& conv) { return conv.curMachine && conv.curMachine->handlerFamily == kFamilyEngine; }

// Starts one range read of the feature or sensor read: 2 started, 3 not (the
// read begins again from the start).
int startRangeRead(ConvData& conv, const char* name, uint32_t start, uint32_t nr, uint8_t service, int nextState) {
  // Set before the request is made, so module 1 stays the destination module even when the stack
  // refuses the read.
  conv.dstModule = 1;
  const uint8_t r = ask(conv, [&](stack::ZelkLayers& l, uint8_t h) {
    // 12 and 14 pick the parameter and output reads; any other number, such as the 13 that
    // sensorRead passes, falls to the sensor read.
    switch (service) {
      case 12: return l.ZELK_ClnReqReadParameter(h, start, nr);
      case 14: return l.ZELK_ClnReqReadStaticOutput(h, start, nr);
      default: return l.ZELK_ClnReqReadSensors(h, start, nr);
    }
  });
  if (r != stack::ZELK_OK_RES) {
    ZELK_LOG_ERROR("%s failed! %d", name, r);
    // Nothing is under way after a refusal. With these cleared and the state back at 0, the next
    // call starts again instead of waiting for a response to a request that did not go out.
    conv.readRemaining = 0;
    conv.requestRunning = false;
    gFeatureState = 0;
    return 3;
  }
  ZELK_LOG_INFO(2, "%s is running (start: 0x%x nr: %lu)", name, start, static_cast<unsigned long>(nr));
  markStarted(conv);
  conv.readRemaining = nr;
  conv.requestRunning = true;
  // The step moves on only once the stack has accepted the request, so the next call finds the
  // state that waits for this read.
  gFeatureState = nextState;
  return 2;
}

// A step that waits for its range read: busy while it runs; once it is done
// the next state, or (the response failed) a refusal that starts the read over.
int awaitRangeRead(ConvData& conv, const char* what, int nextState) {
  // Tested before requestFailed, because the outcome counts only when the read has ended.
  if (conv.requestRunning) {
    ZELK_LOG_INFO(4, "%s request not yet finished", what);
    return 2;
  }
  if (conv.requestFailed) {
    // The failure is used up here: it is answered once with 3, and the next attempt does not see
    // it again.
    conv.requestFailed = false;
    gFeatureState = 0;
    return 3;
  }
  gFeatureState = nextState;
  return 2;
}

}  // namespace

namespace flow {

// Does one step per call, so the caller repeats the request until the result is no longer 2. State
// 0 starts the option bytes, 1 waits for them, 2 starts the outputs, 3 waits for them and 4
// reports 1. Even if both reads finish at once, the first four calls return 2 and the fifth
// returns 1. A refusal by the stack or a failed response returns 3 and goes back to state 0.
int featureRead(uint16_t address, ConvData& conv, uint32_t outputs) {
  const int fs = gFeatureState;
  ZELK_LOG_INFO(3, "requested feature address 0x%x requested length: %d current state: 0x%02x", address,
                conv.reqLength, fs);
  switch (fs) {
    case 0:
      // A failure left by an earlier request would otherwise be taken for a failure of this read
      // in state 1.
      conv.requestFailed = false;
      return startRangeRead(conv, "ZELK_ClnReqReadParameter", 0x10005, 5, 12, 1);
    case 1:
      return awaitRangeRead(conv, "option bytes", 2);
    case 2:
      return startRangeRead(conv, "ZELK_ClnReqReadStaticOutput", 0, outputs, 14, 3);
    case 3:
      return awaitRangeRead(conv, "outputs", 4);
    case 4:
      // Back to the start, so the next feature request reads everything afresh.
      gFeatureState = 0;
      return 1;
    default:
      ZELK_LOG_INFO(3, "current state: %d", fs);
      return 3;
  }
}

// Shares the step counter with featureRead but has a single read, so it goes straight to the
// waiting state 3. The shortest run is three calls: start (2), wait ended (2), done (1).
int sensorRead(uint16_t address, ConvData& conv, uint32_t sensors) {
  const int fs = gFeatureState;
  ZELK_LOG_INFO(3, "requested feature address 0x%x requested length: %d current state: 0x%02x", address,
                conv.reqLength, fs);
  if (fs == 3) return awaitRangeRead(conv, "sensors", 4);
  if (fs == 4) {
    gFeatureState = 0;
    return 1;
  }
  if (fs > 4) {
    ZELK_LOG_INFO(3, "current state: %d", fs);
    return 3;
  }
  // Reached in states 0 to 2: all of them begin the sensor read from index 0, so a feature read
  // left at one of those steps is given up.
  conv.requestFailed = false;
  return startRangeRead(conv, "ZELK_ClnReqReadSensors", 0, sensors, 13, 3);
}

// The last step of a read puts the state back to 0, so another value here means that the answer is
// being built without a completed read. It is logged and the answer goes on.
void logFeatureState() {
  const int fs = gFeatureState;
  if (fs != 0) ZELK_LOG_INFO(3, "current feature request state is not as expected (%d)", fs);
}

void logOutputs(const ConvData& conv, unsigned outputs) {
  ZELK_LOG_INFO(4, "output values: ");
  // The second bound keeps the loop inside the stored values when the family's output count is
  // larger than the list.
  for (unsigned i = 0; i < outputs && i < conv.outputValues.size(); ++i)
    ZELK_LOG_INFO(4, "output: %d value: %d", int(i), conv.outputValues[i]);
}

// Requests exactly one value, at index. Unlike the range reads it returns 1 as soon as the request
// is accepted; the waiting is done by measAnswer, which returns 2 while measRunning is set.
int startMeasurement(ConvData& conv, uint32_t index) {
  conv.measIndex = index;
  const uint8_t r =
      ask(conv, [&](stack::ZelkLayers& l, uint8_t h) { return l.ZELK_ClnReqReadMeasurement(h, index, 1); });
  if (r != stack::ZELK_OK_RES) {
    // Refused rather than answered with the previous value by the fetch.
    ZELK_LOG_ERROR("ZELK_ClnReqReadMeasurement failed! %d", r);
    conv.readRemaining = 0;
    conv.measRunning = false;
    conv.measListActive = false;
    return 3;
  }
  ZELK_LOG_INFO(2, "ZELK_ClnReqReadMeasurement is running (index: 0x%x nr: %lu)", index, 1ul);
  markStarted(conv);
  conv.measRunning = true;
  return 1;
}

// Builds the two-byte answer, low byte first, from the value that startMeasurement asked for. It
// must come after a measurement request, which also sets the divisor.
int measAnswer(uint16_t address, ConvData& conv, uint8_t* data) {
  ZELK_LOG_INFO(3, "resp measurement address 0x%x requested length: %d mod: %d", address, conv.reqLength,
                conv.dstModule);
  if (conv.measRunning) return 2;
  if (conv.measDivisor == 0) {
    // No measured-value read since loading: nothing to answer.
    ZELK_LOG_ERROR("no measured value requested");
    return 3;
  }
  // The value is cut to 16 bits before the division, so higher bits do not reach the quotient. For
  // example, 0x12345 with divisor 10 becomes 0x2345 = 9029, then 902 = 0x0386, sent as 0x86, 0x03.
  const uint16_t v = uint16_t((conv.measValue & 0xFFFF) / conv.measDivisor);
  data[0] = uint8_t(v);
  data[1] = uint8_t(v >> 8);
  return 1;
}

// Returns 1 when the stack accepts the request, not when the output has switched, and leaves
// requestRunning as it was. switchOutput is the variant that sets it.
int writeOutput(ConvData& conv, uint32_t index, uint32_t value) {
  const uint8_t r =
      ask(conv, [&](stack::ZelkLayers& l, uint8_t h) { return l.ZELK_ClnReqWriteStaticOutput(h, index, value); });
  if (r != stack::ZELK_OK_RES) {
    ZELK_LOG_ERROR("ZELK_ClnReqWriteStaticOutput failed! %d", r);
    return 3;
  }
  ZELK_LOG_INFO(2, "ZELK_ClnReqWriteStaticOutput is running (index: %lu value: %lu)", static_cast<unsigned long>(index),
                static_cast<unsigned long>(value));
  markStarted(conv);
  return 1;
}

int switchOutput(ConvData& conv, uint32_t index, uint32_t value) {
  const int st = writeOutput(conv, index, value);
  // Only for an accepted write; after a refusal no response would follow, and a step that waits on
  // this flag would stay busy.
  if (st == 1) conv.requestRunning = true;
  return st;
}

// Reads package bytes 7 to 9, so the caller must pass at least 10 bytes.
int writeServiceCounter(ConvData& conv, const uint8_t* package) {
  constexpr uint32_t kServiceCounterParam = 0x630000;
  // A 24-bit number, low byte first: the bytes 0x10, 0x27, 0x00 give 0x002710 = 10000. The casts
  // keep the shifts in unsigned 32-bit arithmetic.
  const uint32_t value = package[7] | uint32_t(package[8]) << 8 | uint32_t(package[9]) << 16;
  const uint8_t r = ask(conv, [&](stack::ZelkLayers& l, uint8_t h) {
    return l.ZELK_ClnReqWriteParameter(h, kServiceCounterParam, value);
  });
  if (r != stack::ZELK_OK_RES) {
    ZELK_LOG_ERROR("ZELK_ClnReqWriteParameter failed! %d", r);
    return 3;
  }
  markStarted(conv);
  // Recorded after the stack has accepted the write, so a refused one does not change which
  // parameter counts as written last.
  conv.singleParamWrite = true;
  conv.writtenParamIdx = kServiceCounterParam;
  return 1;
}

}  // namespace flow

namespace {

int TX_featureReq(uint16_t address, ConvData& conv) {
  // The count must cover the highest output index used for the family in this file: 27 for the
  // engine (command 700) and 25 for the battery (test commands), both counted from 0.
  return flow::featureRead(address, conv, isEngine(conv) ? 28 : 26);
}

// Answer bytes 5..26 by family: the output each takes, -1 for a zero byte.
constexpr int kEngineOutputs[22] = {1, 3, 2, 5, 4, 6, 7, 8, 9, 15, 14, 11, 12, 13, 21, 22, 23, 24, 10, 25, 16, 19};
// Both tables describe the same answer layout, position by position. Position 5, answer byte 10,
// takes output 6 on the engine and output 2 on the battery. The battery has nothing for bytes 5 to
// 9 and 23, which are sent as zero.
constexpr int kBatteryOutputs[22] = {-1, -1, -1, -1, -1, 2, 3, 4, 5, 10, 9, 6, 7, 8, 18, 19, 20, 21, -1, 22, 13, 16};

// Builds the answer from what featureRead stored, without a new request. It writes 27 bytes, five
// option bytes and 22 outputs, so data must have room for them.
int TX_featureResp(uint16_t, ConvData& conv, uint8_t* data) {
  flow::logFeatureState();
  const bool engine = isEngine(conv);
  const auto& o = conv.optionBytes;
  ZELK_LOG_INFO(4, "opt1: 0x%02x opt2: 0x%02x opt3: 0x%02x opt4: 0x%02x opt5: 0x%02x", o[0], o[1], o[2], o[3], o[4]);
  flow::logOutputs(conv, engine ? 28 : 26);
  std::memcpy(data, o.data(), 5);
  const int* map = engine ? kEngineOutputs : kBatteryOutputs;
  for (int k = 0; k < 22; ++k) data[5 + k] = map[k] < 0 ? 0 : conv.outputValues[size_t(map[k])];
  // The alarm comes twice; only the first goes into the answer.
  const size_t al1 = engine ? 16 : 13;
  // A difference is only logged. Answer byte 25 carries the first of the pair, output 16 or 13,
  // through position 20 of the map.
  if (conv.outputValues[al1] != conv.outputValues[al1 + 1])
    ZELK_LOG_INFO(2, engine ? "STAT_OUT_TX_VB_AL1 and STAT_OUT_TX_VB_AL2 are not equal!"
                            : "STAT_OUT_TX_BAT_AL1 and STAT_OUT_TX_BAT_AL2 are not equal!");
  return 1;
}

bool TX_isSensorsReq(uint16_t address, uint8_t module, const ConvData&) { return module == 1 && address == 1020; }

int TX_sensorsReq(uint16_t address, ConvData& conv) { return flow::sensorRead(address, conv, 13); }

// Answer byte k takes the sensor named at position k: byte 2 carries sensor 4 and byte 11 sensor
// 2. Each of the 13 sensors appears once, so a change has to keep this a permutation of 0 to 12.
constexpr int kSensorOrder[13] = {0, 1, 4, 3, 11, 5, 6, 7, 10, 8, 9, 2, 12};

int TX_sensorsResp(uint16_t, ConvData& conv, uint8_t* data) {
  for (int k = 0; k < 13; ++k) {
    const uint8_t v = conv.sensorValues[size_t(kSensorOrder[k])];
    ZELK_LOG_INFO(4, "sensor: %d value: %d", kSensorOrder[k], v);
    // The test is on the answer position, not the sensor number. Both are 7 here, so reordering
    // the table would move the conversion to another sensor.
    data[k] = k == 7 ? TX_sensor_byte(v) : v;
  }
  return 1;
}

// Ties a module and address of the main program to the index the head unit is asked for, with one
// column per family.
struct ClassicMeasRow {
  uint8_t module;
  uint16_t address;
  int battery;  // measurement index, -1 refused
  int engine;
};

// The battery column comes first. Module 3 address 116 reads index 38 on the battery and 33 on the
// engine; address 122 reads index 7 on the battery and is refused on the engine.
constexpr ClassicMeasRow kMeasRows[] = {
    {3, 100, 4, 4},    {3, 104, 2, 2},    {3, 106, 3, 3},    {3, 108, 1, 1},    {3, 116, 38, 33},
    {3, 118, 5, 5},    {3, 120, 6, 6},    {3, 122, 7, -1},   {3, 123, 8, -1},   {3, 124, 9, -1},
    {4, 100, 15, 10},  {4, 102, 13, 12},  {4, 104, 14, 9},   {4, 106, 12, 11},  {4, 108, 16, -1},
    {4, 110, 17, -1},  {4, 112, 10, -1},  {4, 114, 11, -1},  {5, 110, 18, 13},  {5, 112, 21, 16},
    {5, 114, 24, 19},  {5, 116, 27, 22},  {5, 122, 19, 14},  {5, 124, 22, 17},  {5, 126, 25, 20},
    {5, 128, 28, 23},  {5, 134, 20, 15},  {5, 135, 23, 18},  {5, 136, 26, 21},  {5, 137, 29, 24},
};

// Returns a table row, or scratch filled in for the computed range, or null when nothing matches.
// A returned pointer may point into scratch, so the caller has to keep scratch alive while using
// the row.
const ClassicMeasRow* measRow(uint8_t module, uint16_t address, ClassicMeasRow& scratch) {
  if (module == 5 && address >= 100 && address <= 107) {
    // Address 100 gives index 30 on the battery and 25 on the engine, address 107 gives 37 and 32.
    // These fill the gap between the table's indices 29 and 38, and 24 and 33.
    scratch = {5, address, address - 70, address - 75};
    return &scratch;
  }
  for (const ClassicMeasRow& r : kMeasRows)
    if (r.module == module && r.address == address) return &r;
  return nullptr;
}

bool TX_isMeasReq(uint16_t address, uint8_t module, const ConvData&) {
  ClassicMeasRow scratch{};
  // Tells whether the address is a measurement for either family. A row with -1 for the current
  // machine still counts; TX_measReq then refuses it.
  return measRow(module, address, scratch) != nullptr;
}

// Takes the module from conv.dstModule, which must be set before the call, and turns module and
// address into a measurement index. The value itself is fetched later through TX_measResp.
int TX_measReq(uint16_t address, ConvData& conv) {
  // TX values are sent undivided; the divisor also marks for measAnswer that a measured value has
  // been requested.
  conv.measDivisor = 1;
  const uint8_t m = conv.dstModule;
  ClassicMeasRow scratch{};
  const ClassicMeasRow* row = nullptr;
  if (m != 3 && m != 4 && m != 5) {
    ZELK_LOG_ERROR("unhandled request for mod: %d addr: 0x%02x", m, address);
  } else if (!(row = measRow(m, address, scratch))) {
    ZELK_LOG_ERROR("unhandled requeste for mod: %d addr: 0x%02x", m, address);
  }
  const int index = row ? (isEngine(conv) ? row->engine : row->battery) : -1;
  // Catches both a missing row and a -1 entry before the cast below, which would turn -1 into the
  // index 0xFFFFFFFF.
  if (index < 0) return 3;
  conv.measCount = 1;
  return flow::startMeasurement(conv, uint32_t(index));
}

int TX_measResp(uint16_t address, ConvData& conv, uint8_t* data) { return flow::measAnswer(address, conv, data); }

bool TX_isSpecialCmd(uint16_t address, const ConvData&) { return address == 600 || address == 700 || address == 1100; }

int TX_handleSpecialCmd(uint16_t address, ConvData& conv, const uint8_t* package) {
  if (address == 600) return flow::writeServiceCounter(conv, package);
  // 1100 switches on output 0 in both families; 700 switches on output 27 on the engine and 24 on
  // the battery. The package is not read for either.
  if (address == 700 || address == 1100) return flow::switchOutput(conv, address == 1100 ? 0 : (isEngine(conv) ? 27 : 24), 1);
  ZELK_LOG_ERROR("unkown command found %d", address);
  return 3;
}

// A module's test command: the output it switches and the value, or false.
struct TestCmd {
  uint8_t first;       // first command of the row
  uint8_t count;       // commands in the row
  // Indexed by command minus first; entries from count on are zero-filled and not used. A row can
  // therefore hold at most four commands.
  uint8_t values[4];   // value per command
  int battery, engine; // output index
};

// The rows of one table must not overlap, as the first match wins. Here command 5 sets output 3 to
// 1 and command 6 sets it to 0, while 7 and 8 belong to no row.
constexpr TestCmd kModule3[] = {{5, 2, {1, 0}, 3, 3}, {9, 2, {1, 0}, 1, 1}, {11, 2, {1, 0}, 4, 4}};
// The rows that start at 13, 15 and 17 have the values the other way round: command 13 writes 0
// and command 14 writes 1.
constexpr TestCmd kModule4[] = {
    {1, 2, {1, 0}, 6, 6},     {3, 2, {1, 0}, 3, 7},     {5, 2, {1, 0}, 5, 9},     {7, 2, {1, 0}, 11, 8},
    {9, 4, {2, 0, 3, 0}, 10, 10}, {13, 2, {0, 1}, 6, 11}, {15, 2, {0, 1}, 7, 12}, {17, 2, {0, 1}, 8, 13},
    {19, 2, {1, 0}, 9, 14},   {21, 2, {1, 0}, 10, 15},  {23, 2, {1, 0}, 14, 17},  {25, 2, {1, 0}, 13, 16},
    {29, 2, {1, 0}, 16, 19},  {31, 2, {1, 0}, 12, 12},  {33, 2, {1, 0}, 2, 2}};
constexpr TestCmd kModule5[] = {{1, 4, {2, 0, 3, 0}, 19, 22},  {5, 4, {2, 0, 3, 0}, 20, 23}, {9, 4, {2, 0, 3, 0}, 18, 21},
                                {13, 4, {2, 0, 3, 0}, 21, 24}, {17, 2, {1, 0}, 3, 25},       {19, 2, {3, 3}, 25, 25},
                                {21, 2, {1, 0}, 5, 5}};
// These commands have no counterpart that writes 0; command 16, handled apart from the table, does
// that for whichever output was addressed last.
constexpr TestCmd kModule6[] = {{25, 1, {3}, 22, 22}, {26, 1, {2}, 22, 22}, {48, 1, {1}, 4, 4}};
constexpr TestCmd kModule7[] = {{16, 1, {1}, 25, 25}};

// Command 11 in the module 4 table falls into the row 9 to 12 and takes values[11 - 9] = 3 for
// output 10. Without a match index and value stay untouched, so the caller's -1 remains and leads
// to a refusal.
template <size_t N>
bool lookup(const TestCmd (&rows)[N], uint8_t command, bool engine, int& index, int& value) {
  for (const TestCmd& r : rows)
    if (command >= r.first && command < r.first + r.count) {
      index = engine ? r.engine : r.battery;
      value = r.values[command - r.first];
      return true;
    }
  return false;
}

int TX_handleModuleWrReq(uint16_t address, uint8_t command, ConvData& conv) {
  const uint8_t m = conv.dstModule;
  ZELK_LOG_INFO(3, "addr: 0x%x cmd: 0x%x dst mod: %d", address, command, m);
  const bool engine = isEngine(conv);
  int index = -1;
  int value = -1;
  // Stays true for an unknown module, which has its own log line; the refusal then comes from
  // index still being -1.
  bool known = true;
  switch (m) {
    case 3: known = lookup(kModule3, command, engine, index, value); break;
    case 4: known = lookup(kModule4, command, engine, index, value); break;
    case 5: known = lookup(kModule5, command, engine, index, value); break;
    case 6:
      if (command == 16) {
        // Switches off the output the last module write addressed.
        index = gLastOutputIdx;
        value = 0;
      } else {
        known = lookup(kModule6, command, engine, index, value);
      }
      break;
    case 7: known = lookup(kModule7, command, engine, index, value); break;
    default:
      ZELK_LOG_INFO(1, "write requested for unknown module %d", m);
      break;
  }
  if (!known) ZELK_LOG_ERROR("unable to handle command %d for module %d", command, m);
  // The common exit for an unknown module, an unknown command and a command 16 with no earlier
  // module write.
  if (index < 0 || value < 0) {
    ZELK_LOG_ERROR("unhandled request cmd: %d for module %d", command, m);
    return 3;
  }
  ZELK_LOG_INFO(3, "index: %d value: %d", index, value);
  // Kept across modules and set before the write is tried. After command 9 of module 4 has set
  // output 10 to 2, command 16 of module 6 writes 0 to output 10.
  gLastOutputIdx = index;
  return flow::writeOutput(conv, uint32_t(index), uint32_t(value));
}

// One set serves both sweeper families; the handlers that differ ask isEngine themselves. The
// entries are matched by position, so their order must follow the members of MachineHandlers.
const MachineHandlers kTxHandlers = {TX_featureReq, TX_featureResp,   TX_handleSpecialCmd, TX_isSpecialCmd,
                                     TX_handleModuleWrReq, TX_measReq, TX_isMeasReq,       TX_measResp,
                                     TX_isSensorsReq, TX_sensorsReq,  TX_sensorsResp};

// The handlers of the current machine's family; null (with the dispatcher's
// error line) for a family that has none in this build.
const MachineHandlers* family(const ConvData& conv, const char* unknown) {
  // Dereferences curMachine without a check: the dispatch macro has to rule out null first.
  switch (conv.curMachine->handlerFamily) {
    case kFamilyEngine:
    case kFamilyBattery:
      return &kTxHandlers;
    case kFamilyQ336:
      return &q336Handlers();
    case kFamilyQ31TU:
      return &q31tuHandlers();
    case kFamilyQ355:
      return &q355Handlers();
    default:
      ZELK_LOG_ERROR("%s", unknown);
      return nullptr;
  }
}

constexpr char kFeatureUnknown[] = "feature req for unkown machine started!";
constexpr char kSpecialUnknown[] = "special command req for unkown machine started!";
constexpr char kSensorsUnknown[] = "sensors req for unkown machine started!";

// Has the same shape as a family's own set, so a caller that goes through the table reaches the
// current machine's family without knowing it.
const MachineHandlers kStm32Dispatchers = {
    featureReq_ModulKopfSTM32,       featureResp_ModulKopfSTM32, handleSpecialCmd_ModulKopfSTM32,
    isSpecialCmd_ModulKopfSTM32,     handleModuleWrReq_ModulKopfSTM32, measReq_ModulKopfSTM32,
    isMeasReq_ModulKopfSTM32,        measResp_ModulKopfSTM32,    isSensorsReq_ModulKopfSTM32,
    sensorsReq_ModulKopfSTM32,       sensorsResp_ModulKopfSTM32};

}  // namespace

// Only index 5 has handlers; whoever looks up 0 to 4 gets null and must test for it.
const std::array<const MachineHandlers*, 6> machineHandlerTable = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                    &kStm32Dispatchers};

// Forms the whole body of a dispatcher and relies on a parameter named conv. No current machine
// returns refused without a log line; an unknown family returns it after the error line. The
// arguments after refused go to the handler unchanged.
#define ZELK_DISPATCH(op, unknown, refused, ...)                  \
  if (!conv.curMachine) return refused;                           \
  const MachineHandlers* h = family(conv, unknown);               \
  return h ? h->op(__VA_ARGS__) : refused

int featureReq_ModulKopfSTM32(uint16_t a, ConvData& conv) { ZELK_DISPATCH(featureReq, kFeatureUnknown, 3, a, conv); }
int featureResp_ModulKopfSTM32(uint16_t a, ConvData& conv, uint8_t* d) {
  ZELK_DISPATCH(featureResp, kFeatureUnknown, 3, a, conv, d);
}
int handleSpecialCmd_ModulKopfSTM32(uint16_t a, ConvData& conv, const uint8_t* p) {
  ZELK_DISPATCH(handleSpecialCmd, kSpecialUnknown, 3, a, conv, p);
}
// For the yes-or-no questions the refused value is false, so with no machine or an unknown family
// no address counts as special. The measurement and sensor questions below do the same.
bool isSpecialCmd_ModulKopfSTM32(uint16_t a, const ConvData& conv) {
  ZELK_DISPATCH(isSpecialCmd, kSpecialUnknown, false, a, conv);
}
int handleModuleWrReq_ModulKopfSTM32(uint16_t a, uint8_t c, ConvData& conv) {
  ZELK_DISPATCH(handleModuleWrReq, "module write command req for unkown machine started!", 3, a, c, conv);
}
int measReq_ModulKopfSTM32(uint16_t a, ConvData& conv) {
  ZELK_DISPATCH(measReq, "measurement req for unkown machine started!", 3, a, conv);
}
bool isMeasReq_ModulKopfSTM32(uint16_t a, uint8_t m, const ConvData& conv) {
  ZELK_DISPATCH(isMeasReq, "is measurement req for unkown machine started!", false, a, m, conv);
}
int measResp_ModulKopfSTM32(uint16_t a, ConvData& conv, uint8_t* d) {
  ZELK_DISPATCH(measResp, "measurement resp for unkown machine started!", 3, a, conv, d);
}
bool isSensorsReq_ModulKopfSTM32(uint16_t a, uint8_t m, const ConvData& conv) {
  ZELK_DISPATCH(isSensorsReq, "is sensors req for unkown machine started!", false, a, m, conv);
}
int sensorsReq_ModulKopfSTM32(uint16_t a, ConvData& conv) { ZELK_DISPATCH(sensorsReq, kSensorsUnknown, 3, a, conv); }
int sensorsResp_ModulKopfSTM32(uint16_t a, ConvData& conv, uint8_t* d) {
  ZELK_DISPATCH(sensorsResp, kSensorsUnknown, 3, a, conv, d);
}

#undef ZELK_DISPATCH

// Swaps 0 and 2 and passes other values through, so 1 stays 1; applying it twice gives the
// original value.
uint8_t TX_sensor_byte(uint8_t value) { return value == 0 ? 2 : value == 2 ? 0 : value; }

int featureState() { return gFeatureState; }
int lastOutputIdx() { return gLastOutputIdx; }
// Restores the initial values of both handler variables. The request flags in ConvData are
// separate and are not touched.
void resetMachineHandlerState() {
  gFeatureState = 0;
  gLastOutputIdx = -1;
}

}  // namespace zelk
