// The machine handlers of the q336 (handler family 0), Q31TU (3) and q355 (4)
// lines: the same eleven operations and flow as the TX handlers, with each
// line's counts, answer layouts and tables. A module write here may switch
// several outputs: its pairs wait in outQueue and the write response sends
// them one after the other, so the confirmation answers busy until the last.
#include <array>
#include <cstring>
#include <initializer_list>

#include "common/zelk_log.h"
#include "converter/conv_handler_flow.h"
#include "converter/conv_machine.h"
#include "converter/conv_tx.h"

namespace zelk {

namespace {

// ---- feature and sensor answers ---------------------------------------------

// Answer bytes from byte 5 on: the output each carries, -1 for a zero byte.
// q336 bytes 15 and 16 and q355 byte 19 come from outputs its own feature read
// fetches (the read asks for 12 and 19 outputs), never from what an earlier
// read of another line left in the buffer.
constexpr std::array<int, 14> kQ336Feature = {0, 0, 1, 2, 3, 4, 5, 5, -1, 9, 10, 11, 8, 6};
// The last entry puts output 18 into byte 19, which is why the read asks for 19 outputs. Bytes 13
// and 17 are always zero.
constexpr std::array<int, 15> kQ355Feature = {0, 0, 1, 2, 3, 4, 6, 6, -1, 9, 10, 11, -1, 12, 18};
// Bytes 5 to 9 are zero here and output 0 first appears in byte 10. Output 4 is sent twice, in
// bytes 13 and 15.
constexpr std::array<int, 15> kQ31TUFeature = {-1, -1, -1, -1, -1, 0, 1, 2, 4, 3, 4, 9, 10, 8, 5};

// Each count must stay above the highest output its map uses, which is 11 for q336, 18 for q355
// and 10 for Q31TU. Otherwise the answer would carry values its own read did not ask for.
constexpr uint32_t kQ336Outputs = 12;
constexpr uint32_t kQ355Outputs = 19;
constexpr uint32_t kQ31TUOutputs = 17;

// Puts the five option bytes in front and then one byte per map entry. The total is fixed by the
// map and not by the requested length, so data needs room for 19 bytes on q336 and 20 on the other
// two lines.
template <size_t N>
int featureAnswer(const ConvData& conv, uint8_t* data, const std::array<int, N>& map) {
  std::memcpy(data, conv.optionBytes.data(), 5);
  for (size_t k = 0; k < N; ++k) data[5 + k] = map[k] < 0 ? 0 : conv.outputValues[size_t(map[k])];
  return 1;
}

bool isSensorAddress(uint16_t address, uint8_t module) { return module == 1 && address == 2020; }

// The count has to match the one the line passes to flow::sensorRead. The log shows the raw value,
// while data[1] may hold the recoded one.
int sensorAnswer(const ConvData& conv, uint8_t* data, unsigned count, bool recodeSensor1) {
  for (unsigned k = 0; k < count; ++k) {
    const uint8_t v = conv.sensorValues[k];
    ZELK_LOG_INFO(4, "sensor: %d value: %d", int(k), v);
    data[k] = k == 1 && recodeSensor1 ? qLineSensor1(v) : v;
  }
  return 1;
}

// ---- measured values ----------------------------------------------------------

struct MeasRow {
  // Module and address together are the search key, so a pair may appear only once per table; a
  // second row with the same pair would never be reached.
  uint8_t module;
  uint16_t address;
  // The measurement index handed to flow::startMeasurement.
  uint32_t index;
  // Kept in conv.measDivisor for the later answer. It must not be 0, because q355_measResp takes 0
  // to mean that nothing was requested.
  uint32_t divisor;
};

// Several addresses may lead to the same index: 54 and 108 of module 3 both read index 0, the only
// one here with divisor 100.
constexpr MeasRow kQ336Meas[] = {
    {3, 54, 0, 100}, {3, 108, 0, 100}, {3, 60, 3, 1},  {3, 130, 3, 1},  {3, 129, 4, 1}, {3, 50, 5, 1},
    {3, 116, 5, 1},  {3, 118, 6, 1},   {3, 62, 19, 1}, {3, 128, 19, 1}, {5, 104, 7, 1}, {5, 70, 8, 1},
    {5, 50, 9, 1},   {5, 51, 10, 1},   {5, 52, 11, 1}, {5, 56, 18, 1},  {5, 58, 20, 1}, {7, 52, 13, 1},
    {7, 51, 15, 1},  {7, 50, 16, 1},   {7, 53, 26, 1}, {8, 52, 14, 1},  {8, 50, 17, 1}, {8, 53, 22, 1},
};

// These rows use the indices 1 to 46 once each. Index 0 and the indices 47 to 58 belong to
// kQ355List.
constexpr MeasRow kQ355Meas[] = {
    {3, 105, 17, 1}, {3, 106, 15, 1}, {3, 108, 1, 1},  {3, 110, 2, 1},  {3, 112, 4, 1},  {3, 114, 6, 1},
    {3, 116, 7, 1},  {3, 118, 8, 1},  {3, 120, 10, 1}, {3, 122, 11, 1}, {3, 124, 14, 1}, {3, 125, 13, 1},
    {3, 126, 3, 1},  {3, 128, 12, 1}, {3, 129, 9, 1},  {3, 131, 5, 1},  {3, 197, 16, 1}, {5, 50, 20, 1},
    {5, 51, 21, 1},  {5, 52, 22, 1},  {5, 53, 23, 1},  {5, 56, 28, 1},  {5, 58, 30, 1},  {5, 66, 29, 1},
    {5, 70, 19, 1},  {5, 100, 24, 1}, {5, 101, 25, 1}, {5, 102, 26, 1}, {5, 103, 27, 1}, {5, 104, 18, 1},
    {6, 51, 31, 1},  {6, 52, 33, 1},  {6, 53, 34, 1},  {6, 58, 39, 1},  {6, 100, 36, 1}, {6, 101, 35, 1},
    {6, 102, 37, 1}, {6, 103, 38, 1}, {7, 50, 40, 1},  {7, 51, 41, 1},  {7, 52, 32, 1},  {7, 53, 42, 1},
    {8, 50, 44, 1},  {8, 52, 43, 1},  {8, 53, 45, 1},  {10, 55, 46, 1},
};

// Q31TU_measReq lets only modules 3, 4 and 5 through before it searches here, so a row for another
// module also needs that test widened.
constexpr MeasRow kQ31TUMeas[] = {
    {3, 100, 4, 1},  {3, 108, 0, 1},  {3, 122, 3, 1},  {4, 102, 12, 1},
    {4, 110, 16, 1}, {4, 114, 14, 1}, {5, 122, 18, 1}, {5, 126, 22, 1},
};

// The q355 measurement list at module 1, address 2000: list positions 0..12,
// requested from the last position down.
constexpr uint8_t kListModule = 1;
constexpr uint16_t kListAddress = 2000;
constexpr std::array<uint32_t, 13> kQ355List = {47, 48, 49, 50, 51, 52, 53, 0, 54, 55, 56, 57, 58};

// Serves both the isMeasReq test and the request itself, so an address that was accepted also
// finds its row, provided both use the same module.
template <size_t N>
const MeasRow* findMeas(const MeasRow (&rows)[N], uint8_t module, uint16_t address) {
  for (const MeasRow& r : rows)
    if (r.module == module && r.address == address) return &r;
  return nullptr;
}

// Only chooses the log text when q355_measReq refuses; the result is 3 either way.
template <size_t N>
bool hasModule(const MeasRow (&rows)[N], uint8_t module) {
  for (const MeasRow& r : rows)
    if (r.module == module) return true;
  return false;
}

// Count and divisor are stored before the request goes out, since the answer is built in a later
// call from what conv holds.
int startMeasRow(ConvData& conv, const MeasRow& row) {
  conv.measCount = 1;
  conv.measDivisor = row.divisor;
  return flow::startMeasurement(conv, row.index);
}

// ---- special commands ---------------------------------------------------------

struct SpecialRow {
  uint16_t address;
  int output;  // -1: accepted, but refused ("unkown command found")
  uint32_t value;
};

// The same address can mean something else on another line: 2104 writes 1 to output 14 here, but 0
// to output 12 on Q31TU. Address 600 is in none of these tables because isSpecial and special
// handle it themselves.
constexpr SpecialRow kQ336Special[] = {{700, 16, 1}, {2100, 12, 1}, {2101, 4, 1}, {2102, 4, 0},
                                       {2103, 13, 1}, {2104, 14, 1}, {2106, 14, 0}};
// 2104 stays refused: the line's table gives it no output, and no output is
// switched on a guess.
constexpr SpecialRow kQ355Special[] = {{700, 17, 1}, {2100, 16, 1}, {2101, 4, 1}, {2102, 4, 0},  {2103, 14, 1},
                                       {2104, -1, 0}, {2106, -1, 0}, {2107, 14, 0}};
constexpr SpecialRow kQ31TUSpecial[] = {{700, 14, 1}, {2100, 11, 1}, {2101, 4, 1},
                                        {2102, 4, 0}, {2103, 12, 1}, {2104, 12, 0}};

// Rows with output -1 count as special too. That way the command reaches special(), which refuses
// it.
template <size_t N>
bool isSpecial(const SpecialRow (&rows)[N], uint16_t address) {
  if (address == 600) return true;
  for (const SpecialRow& r : rows)
    if (r.address == address) return true;
  return false;
}

// Only address 600 uses the package; the others take output and value from their row. On q355,
// 2106 finds a row with output -1, so the loop passes it by and the result is 3.
template <size_t N>
int special(const SpecialRow (&rows)[N], uint16_t address, ConvData& conv, const uint8_t* package) {
  if (address == 600) return flow::writeServiceCounter(conv, package);
  for (const SpecialRow& r : rows)
    if (r.address == address && r.output >= 0) return flow::switchOutput(conv, uint32_t(r.output), r.value);
  ZELK_LOG_ERROR("unkown command found %d", address);
  return 3;
}

// ---- module writes ------------------------------------------------------------

// One command: the value and the outputs it goes to, in the order they are
// written.
struct WriteRow {
  uint8_t module;
  uint8_t command;
  uint8_t value;
  // The number of entries in outputs that are used. The rest are zero, and output 0 is a real
  // output, so a zero cannot mark the end.
  uint8_t count;
  std::array<uint8_t, 3> outputs;
};

// Module 7, command 16 clears outputs 5, 9 and 10 in that order, while commands 17 to 24 set 9 or
// 10 alone to 2 or 3. One command may have only one row per module, since the search stops at the
// first.
constexpr WriteRow kQ336Writes[] = {
    {5, 5, 1, 1, {1}},        {5, 6, 0, 1, {1}},   {5, 7, 1, 1, {2}},   {5, 8, 0, 1, {2}},   {5, 9, 1, 1, {3}},
    {5, 10, 0, 1, {3}},       {5, 11, 1, 1, {0}},  {5, 12, 0, 1, {0}},  {5, 18, 1, 1, {6}},  {5, 19, 0, 1, {6}},
    {7, 16, 0, 3, {5, 9, 10}}, {7, 17, 2, 1, {10}}, {7, 18, 3, 1, {10}}, {7, 20, 2, 1, {9}},  {7, 24, 3, 1, {9}},
    {7, 48, 1, 1, {5}},       {8, 16, 0, 2, {5, 11}}, {8, 20, 2, 1, {11}}, {8, 24, 3, 1, {11}}, {8, 48, 1, 1, {5}},
    {12, 0, 0, 1, {8}},       {12, 4, 1, 1, {8}},  {12, 16, 1, 1, {15}},
};

// Output 6 is shared: module 6 switches it with commands 1 and 2, and module 8 clears it with
// command 16 and sets it with command 48.
constexpr WriteRow kQ355Writes[] = {
    {3, 16, 0, 1, {15}},   {3, 24, 1, 1, {15}},    {5, 5, 1, 1, {1}},     {5, 6, 0, 1, {1}},     {5, 7, 1, 1, {2}},
    {5, 8, 0, 1, {2}},     {5, 9, 1, 1, {3}},      {5, 10, 0, 1, {3}},    {5, 11, 1, 1, {0}},    {5, 12, 0, 1, {0}},
    {5, 18, 1, 1, {12}},   {5, 19, 0, 1, {12}},    {6, 1, 1, 1, {6}},     {6, 2, 0, 1, {6}},     {6, 3, 1, 1, {5}},
    {6, 4, 0, 1, {5}},     {6, 5, 1, 1, {7}},      {6, 6, 0, 1, {7}},     {6, 7, 1, 1, {8}},     {6, 8, 0, 1, {8}},
    {7, 16, 0, 2, {9, 10}}, {7, 17, 2, 1, {10}},   {7, 18, 3, 1, {10}},   {7, 20, 2, 1, {9}},    {7, 24, 3, 1, {9}},
    {8, 16, 0, 2, {6, 11}}, {8, 20, 2, 1, {11}},   {8, 24, 3, 1, {11}},   {8, 48, 1, 1, {6}},    {10, 64, 0, 1, {18}},
    {10, 68, 1, 1, {18}},
};

// Several commands do the same work, such as 7 and 13 of module 4, which both write 1 to output 3.
// In the rows with two outputs the higher one is written first.
constexpr WriteRow kQ31TUWrites[] = {
    {4, 7, 1, 1, {3}},     {4, 13, 1, 1, {3}},     {4, 8, 0, 1, {3}},     {4, 14, 0, 1, {3}},    {4, 11, 1, 2, {6, 5}},
    {4, 12, 0, 2, {6, 5}}, {4, 15, 1, 1, {15}},    {4, 17, 1, 1, {15}},   {4, 16, 0, 1, {15}},   {4, 18, 0, 1, {15}},
    {4, 21, 1, 1, {2}},    {4, 22, 0, 1, {2}},     {4, 31, 1, 2, {1, 0}}, {4, 33, 1, 2, {1, 0}}, {4, 32, 0, 2, {1, 0}},
    {4, 34, 0, 2, {1, 0}}, {5, 1, 2, 1, {9}},      {5, 2, 0, 1, {9}},     {5, 3, 3, 1, {9}},     {5, 4, 0, 1, {9}},
    {5, 9, 2, 1, {10}},    {5, 10, 0, 1, {10}},    {5, 11, 3, 1, {10}},   {5, 12, 0, 1, {10}},   {7, 0, 0, 1, {8}},
    {7, 4, 1, 1, {8}},     {7, 16, 1, 1, {13}},
};

// Looks up the row for conv.dstModule and the command, queues its pairs and sends only the first.
// It returns 3 when there is no row, otherwise the result of flow::writeOutput, where 1 means the
// write was started.
template <size_t N>
int moduleWrite(const WriteRow (&rows)[N], uint16_t address, uint8_t command, ConvData& conv) {
  const uint8_t m = conv.dstModule;
  ZELK_LOG_INFO(3, "addr: 0x%x cmd: 0x%x dst mod: %d", address, command, m);
  // Pairs a cut-short chain left behind are never picked up.
  conv.outQueueCount = 0;
  const WriteRow* row = nullptr;
  // Tells an unknown module from an unknown command of a known module. This affects the log only,
  // as both are refused.
  bool moduleKnown = false;
  for (const WriteRow& r : rows) {
    if (r.module != m) continue;
    moduleKnown = true;
    if (r.command == command) {
      row = &r;
      break;
    }
  }
  if (!moduleKnown)
    ZELK_LOG_INFO(1, "write requested for unknown module %d", m);
  else if (!row)
    ZELK_LOG_ERROR("unable to handle command %d for module %d", command, m);
  if (!row) {
    ZELK_LOG_ERROR("unhandled request cmd: %d for module %d", command, m);
    return 3;
  }
  // The pairs at positions 0.. so that the first output of the row is taken
  // first from the highest position.
  for (uint8_t k = 0; k < row->count; ++k) conv.outQueue[row->count - 1 - k] = {row->outputs[k], row->value};
  // For q336 module 7, command 16, the queue now holds {10, 0}, {9, 0}, {5, 0} at positions 0 to
  // 2. Position 2 is taken here, so output 5 goes first, and the count of 2 leaves 9 and then 10
  // for the write response.
  conv.outQueueCount = row->count;
  const auto pair = conv.outQueue[size_t(conv.outQueueCount - 1)];
  --conv.outQueueCount;
  ZELK_LOG_INFO(3, "index: %d value: %d", pair[0], pair[1]);
  const int st = flow::writeOutput(conv, pair[0], pair[1]);
  // If the first write did not start, no response should go on with the remaining pairs.
  if (st != 1) conv.outQueueCount = 0;
  return st;
}

// ---- the three lines ----------------------------------------------------------

int q336_featureReq(uint16_t a, ConvData& conv) { return flow::featureRead(a, conv, kQ336Outputs); }
int q336_featureResp(uint16_t, ConvData& conv, uint8_t* data) {
  flow::logFeatureState();
  flow::logOutputs(conv, kQ336Outputs);
  return featureAnswer(conv, data, kQ336Feature);
}
bool q336_isSensorsReq(uint16_t a, uint8_t m, const ConvData&) { return isSensorAddress(a, m); }
int q336_sensorsReq(uint16_t a, ConvData& conv) { return flow::sensorRead(a, conv, 8); }
int q336_sensorsResp(uint16_t, ConvData& conv, uint8_t* data) { return sensorAnswer(conv, data, 8, true); }
bool q336_isMeasReq(uint16_t a, uint8_t m, const ConvData&) { return findMeas(kQ336Meas, m, a) != nullptr; }
// Searches with conv.dstModule, while q336_isMeasReq gets the module as an argument, so both have
// to name the same module.
int q336_measReq(uint16_t a, ConvData& conv) {
  const MeasRow* row = findMeas(kQ336Meas, conv.dstModule, a);
  if (!row) {
    ZELK_LOG_ERROR("unhandled request for mod: %d addr: 0x%02x", conv.dstModule, a);
    return 3;
  }
  return startMeasRow(conv, *row);
}
int q336_measResp(uint16_t a, ConvData& conv, uint8_t* data) { return flow::measAnswer(a, conv, data); }
bool q336_isSpecialCmd(uint16_t a, const ConvData&) { return isSpecial(kQ336Special, a); }
int q336_handleSpecialCmd(uint16_t a, ConvData& conv, const uint8_t* p) { return special(kQ336Special, a, conv, p); }
int q336_handleModuleWrReq(uint16_t a, uint8_t c, ConvData& conv) { return moduleWrite(kQ336Writes, a, c, conv); }

int q355_featureReq(uint16_t a, ConvData& conv) { return flow::featureRead(a, conv, kQ355Outputs); }
int q355_featureResp(uint16_t, ConvData& conv, uint8_t* data) {
  flow::logFeatureState();
  flow::logOutputs(conv, kQ355Outputs);
  return featureAnswer(conv, data, kQ355Feature);
}
bool q355_isSensorsReq(uint16_t a, uint8_t m, const ConvData&) { return isSensorAddress(a, m); }
int q355_sensorsReq(uint16_t a, ConvData& conv) { return flow::sensorRead(a, conv, 11); }
int q355_sensorsResp(uint16_t, ConvData& conv, uint8_t* data) { return sensorAnswer(conv, data, 11, true); }
bool q355_isMeasReq(uint16_t a, uint8_t m, const ConvData&) {
  return (m == kListModule && a == kListAddress) || findMeas(kQ355Meas, m, a) != nullptr;
}
// Handles two kinds of request: the list at module 1, address 2000, and single values from
// kQ355Meas. measListActive records which of them was started last.
int q355_measReq(uint16_t a, ConvData& conv) {
  const uint8_t m = conv.dstModule;
  conv.measCount = 1;
  // The list has no row to take a divisor from, so this 1 is what q355_measResp finds when it
  // checks for 0.
  conv.measDivisor = 1;
  conv.measListCount = 0;
  if (m == kListModule && a == kListAddress) {
    conv.measList = kQ355List;
    conv.measListActive = true;
    // The first request is the last position; the responses go on downwards.
    conv.measListCount = uint16_t(kQ355List.size() - 1);
    // Position 12 is requested first, which is index 58.
    return flow::startMeasurement(conv, conv.measList[conv.measListCount]);
  }
  conv.measListActive = false;
  const MeasRow* row = findMeas(kQ355Meas, m, a);
  if (!row) {
    if (hasModule(kQ355Meas, m))
      ZELK_LOG_ERROR("Unknown measurement! %d", a);
    else
      ZELK_LOG_ERROR("Unknown module! %d", m);
    return 3;
  }
  return startMeasRow(conv, *row);
}
// Only the list is answered here; every other address goes to flow::measAnswer.
int q355_measResp(uint16_t a, ConvData& conv, uint8_t* data) {
  if (conv.dstModule != kListModule || a != kListAddress) return flow::measAnswer(a, conv, data);
  ZELK_LOG_INFO(3, "resp measurement list address 0x%x requested length: %d", a, conv.reqLength);
  // The list is sent as a whole, so the caller gets busy (2) until no measurement is running.
  if (conv.measRunning) return 2;
  if (conv.measDivisor == 0) {
    ZELK_LOG_ERROR("no measured value requested");
    return 3;
  }
  // Each value takes two bytes, low byte first: 0x1234 in position 1 becomes data[2] = 0x34 and
  // data[3] = 0x12.
  for (size_t j = 0; j < conv.measListValues.size(); ++j) {
    data[2 * j] = uint8_t(conv.measListValues[j]);
    data[2 * j + 1] = uint8_t(conv.measListValues[j] >> 8);
  }
  return 1;
}
bool q355_isSpecialCmd(uint16_t a, const ConvData&) { return isSpecial(kQ355Special, a); }
int q355_handleSpecialCmd(uint16_t a, ConvData& conv, const uint8_t* p) { return special(kQ355Special, a, conv, p); }
int q355_handleModuleWrReq(uint16_t a, uint8_t c, ConvData& conv) { return moduleWrite(kQ355Writes, a, c, conv); }

int Q31TU_featureReq(uint16_t a, ConvData& conv) { return flow::featureRead(a, conv, kQ31TUOutputs); }
int Q31TU_featureResp(uint16_t, ConvData& conv, uint8_t* data) {
  flow::logFeatureState();
  const auto& o = conv.optionBytes;
  ZELK_LOG_INFO(4, "opt1: 0x%02x opt2: 0x%02x opt3: 0x%02x opt4: 0x%02x opt5: 0x%02x", o[0], o[1], o[2], o[3], o[4]);
  flow::logOutputs(conv, kQ31TUOutputs);
  return featureAnswer(conv, data, kQ31TUFeature);
}
bool Q31TU_isSensorsReq(uint16_t a, uint8_t m, const ConvData&) { return isSensorAddress(a, m); }
int Q31TU_sensorsReq(uint16_t a, ConvData& conv) { return flow::sensorRead(a, conv, 8); }
// Sensor 1 goes out unchanged on this line; q336 and q355 recode it through qLineSensor1.
int Q31TU_sensorsResp(uint16_t, ConvData& conv, uint8_t* data) { return sensorAnswer(conv, data, 8, false); }
bool Q31TU_isMeasReq(uint16_t a, uint8_t m, const ConvData&) { return findMeas(kQ31TUMeas, m, a) != nullptr; }
// An unknown address in module 3, 4 or 5 is refused with 3 but not logged; only a wrong module
// writes an error.
int Q31TU_measReq(uint16_t a, ConvData& conv) {
  const uint8_t m = conv.dstModule;
  conv.measDivisor = 1;
  if (m != 3 && m != 4 && m != 5) {
    ZELK_LOG_ERROR("unhandled request for mod: %d addr: 0x%02x", m, a);
    return 3;
  }
  const MeasRow* row = findMeas(kQ31TUMeas, m, a);
  return row ? startMeasRow(conv, *row) : 3;
}
int Q31TU_measResp(uint16_t a, ConvData& conv, uint8_t* data) { return flow::measAnswer(a, conv, data); }
bool Q31TU_isSpecialCmd(uint16_t a, const ConvData&) { return isSpecial(kQ31TUSpecial, a); }
int Q31TU_handleSpecialCmd(uint16_t a, ConvData& conv, const uint8_t* p) { return special(kQ31TUSpecial, a, conv, p); }
int Q31TU_handleModuleWrReq(uint16_t a, uint8_t c, ConvData& conv) { return moduleWrite(kQ31TUWrites, a, c, conv); }

// The entries are matched to the fields of MachineHandlers by position. featureReq, measReq and
// sensorsReq share one signature, so swapping them would still compile and send reads to the wrong
// function.
const MachineHandlers kQ336 = {q336_featureReq,   q336_featureResp, q336_handleSpecialCmd, q336_isSpecialCmd,
                               q336_handleModuleWrReq, q336_measReq, q336_isMeasReq,      q336_measResp,
                               q336_isSensorsReq, q336_sensorsReq,  q336_sensorsResp};
const MachineHandlers kQ355 = {q355_featureReq,   q355_featureResp, q355_handleSpecialCmd, q355_isSpecialCmd,
                               q355_handleModuleWrReq, q355_measReq, q355_isMeasReq,      q355_measResp,
                               q355_isSensorsReq, q355_sensorsReq,  q355_sensorsResp};
const MachineHandlers kQ31TU = {Q31TU_featureReq,   Q31TU_featureResp, Q31TU_handleSpecialCmd, Q31TU_isSpecialCmd,
                                Q31TU_handleModuleWrReq, Q31TU_measReq, Q31TU_isMeasReq,      Q31TU_measResp,
                                Q31TU_isSensorsReq, Q31TU_sensorsReq,  Q31TU_sensorsResp};

}  // namespace

// The tables live as long as the program, so the address of the returned reference may be kept.
const MachineHandlers& q336Handlers() { return kQ336; }
const MachineHandlers& q31tuHandlers() { return kQ31TU; }
const MachineHandlers& q355Handlers() { return kQ355; }

// Raw values 0, 1 and 2 become 2, 0 and 1, and everything from 3 to 255 becomes 3. It stands
// outside the unnamed namespace, so other files can use the same recoding.
uint8_t qLineSensor1(uint8_t value) {
  switch (value) {
    case 0: return 2;
    case 1: return 0;
    case 2: return 1;
    default: return 3;
  }
}

}  // namespace zelk
