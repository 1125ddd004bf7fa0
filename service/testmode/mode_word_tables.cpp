/*
 * Builds the layouts of the controllers switched by a mode word: the switch frames, value rows,
 * request slots and status rows a machine gets. Small helpers fill the repeated fields, one make
 * function assembles each layout, and the two lookups at the end map a machine code to it. Value
 * slots are derived from the value rows by slotsOf(), but status slots are added by hand and must
 * carry the number of their status row. The layouts are static, so the returned pointers stay
 * valid and are not the caller's to free.
 */
#include "testmode/mode_word_tables.h"

#include "machines/machine_types.h"

namespace testmode {

namespace {

constexpr Cond kAlwaysShown = Cond::Always;
constexpr Cond N = Cond::Never;

// Frames of every Mervo model: frame, design caption, button texts, on / off
// code, rows selected by "on"; marks and conditions of the classic window unused.
SwitchFrameDef frame(int index, const char* design, int onCode, int offCode, int value = -1, Cond shown = kAlwaysShown) {
  // Frames 4 and 5 take the button texts 4 and 5 for on and off, the other frames 1 and 0.
  const bool dosing = index == 4 || index == 5;
  return SwitchFrameDef{int8_t(index), design, int8_t(dosing ? 4 : 1), int8_t(dosing ? 5 : 0), int16_t(onCode),
                        int16_t(offCode), {int8_t(value), -1, -1}, false, false, shown};
}

const char* const kDesign[] = {"Motor B\u00fcrste/Walze", "Saugturbine", "Wasserpumpe", "Kugelhahn",
                               "Dosierpumpenzyklus", "Nimbel-Adjust", "Rundumleuchte", "LED-Test",
                               "Reserve", "Reserve"};

SwitchFrameDef mervoFrame(int index, int onCode, int offCode, Cond shown = kAlwaysShown) {
  // Brush motor and suction turbine select their currents (values 2 and 3).
  const int value = index == 0 ? 2 : index == 1 ? 3 : -1;
  // The frame index also picks the caption, so it has to stay within the ten entries of kDesign.
  return frame(index, kDesign[index], onCode, offCode, value, shown);
}

// Value 0 is a word in tenths on the serial line, whole units under CAN.
ValueRowDef first() { return ValueRowDef{0, 1, 3, 1, 10, kAlwaysShown, {}, Cond::Can, 1, 1}; }
// A byte value is shown unscaled, with no second scale for CAN. A name index other than -1 labels
// the row as another one: makeQ12N() shows value 4 under name 6.
ValueRowDef byteValue(int value, int offset, int kind = 0, int name = -1) {
  return ValueRowDef{int8_t(value), uint16_t(offset), uint8_t(kind), 1, 1, kAlwaysShown, {}, N, 0, 0, false, int8_t(name)};
}

// Every value row asked in the slot of its value index.
std::vector<RequestSlotDef> slotsOf(const std::vector<ValueRowDef>& values) {
  // The value index serves as the slot number. Status rows are kept apart from it by using slot 50
  // plus their row index, so row 4 is asked in slot 54.
  std::vector<RequestSlotDef> out;
  for (const ValueRowDef& v : values) out.push_back({v.value, v.number});
  return out;
}

// The 0 and 8 are first bit and bit count: this row uses the whole byte, while the lift rows in
// makeQ26N() take two bits each.
const StatusRowDef kMervoState{0, 13, false, 0, 8, StateSet::MervoMode, kAlwaysShown};
const OneOptionDef kMervoAllOff{0, "alle Antriebe", 0, 100, true, -1};

TesterLayout makeQ12N() {
  TesterLayout l;
  l.name = "Init_Testermode_Q12N";
  l.frames = {mervoFrame(0, 1, 2), mervoFrame(1, 3, 4), mervoFrame(3, 5, 6), mervoFrame(4, 9, 10),
              mervoFrame(5, 0, 0, N)};
  l.oneOptions = {kMervoAllOff};
  // Rows 6 to 11 show values 4 to 9 under the names of 6 to 11.
  l.values = {first(),          byteValue(1, 3),     byteValue(2, 4),     byteValue(3, 5),     byteValue(4, 0, 1, 6),
              byteValue(5, 6, 0, 7), byteValue(6, 8, 0, 8), byteValue(7, 9, 0, 9), byteValue(8, 10, 0, 10),
              byteValue(9, 11, 0, 11)};
  l.requests = slotsOf(l.values);
  l.requests.push_back({50, 13});
  l.status = {kMervoState};
  return l;
}

TesterLayout makeQ17N() {
  TesterLayout l;
  l.name = "Init_Testermode_Q17N";
  l.frames = {mervoFrame(0, 1, 2), mervoFrame(1, 3, 4),      mervoFrame(2, 5, 6),   mervoFrame(3, 7, 8),
              mervoFrame(4, 9, 10), mervoFrame(5, 0, 0, N), mervoFrame(6, 20, 21), mervoFrame(7, 22, 23, N)};
  l.oneOptions = {kMervoAllOff};
  // The offsets from value 6 on are those makeQ12N() uses for its values 4 to 9, but here each
  // value keeps its own index and needs no other name.
  l.values = {first(),          byteValue(1, 3),  byteValue(2, 4),  byteValue(3, 5),   byteValue(6, 0, 1),
              byteValue(7, 6), byteValue(8, 8), byteValue(9, 9), byteValue(10, 10), byteValue(11, 11)};
  l.requests = slotsOf(l.values);
  l.requests.push_back({50, 13});
  l.status = {kMervoState};
  return l;
}

TesterLayout makeQ21T() {
  TesterLayout l;
  l.name = "Init_Testermode_Q21T";
  l.frames = {mervoFrame(0, 1, 2), mervoFrame(1, 3, 4), mervoFrame(8, 24, 25), mervoFrame(9, 26, 27)};
  l.oneOptions = {kMervoAllOff};
  l.values = {first(), byteValue(1, 3), byteValue(2, 4), byteValue(3, 5), byteValue(6, 0, 1), byteValue(7, 6)};
  l.requests = slotsOf(l.values);
  // Slots 54 to 56 serve status rows 4 to 6 below; the numbers 25 to 27 must agree in both lists.
  l.requests.insert(l.requests.end(), {{50, 13}, {54, 25}, {55, 26}, {56, 27}});
  l.status = {kMervoState,
              {4, 25, false, 0, 8, StateSet::MervoOnOff, kAlwaysShown},
              {5, 26, false, 0, 8, StateSet::MervoOnOff, kAlwaysShown},
              {6, 27, false, 0, 8, StateSet::MervoPhase, kAlwaysShown}};
  return l;
}

TesterLayout makeQ26N() {
  TesterLayout l;
  l.name = "Init_Testermode_Q26N";
  l.frames = {mervoFrame(0, 1, 2),    mervoFrame(1, 3, 4),      mervoFrame(2, 5, 6),      mervoFrame(3, 7, 8),
              mervoFrame(4, 9, 10),   mervoFrame(5, 0, 0, N),   mervoFrame(6, 20, 21, N), mervoFrame(7, 22, 23, N)};
  // Codes by button: up, stop, down; no block buttons. Up and down watch the
  // motor's position row; stop leaves it as it is.
  l.lifts = {{0, {11, 13, 12, 0, 0}, -1, 1, kAlwaysShown, kAlwaysShown, false}, {1, {14, 16, 15, 0, 0}, -1, 2, kAlwaysShown, kAlwaysShown, false}};
  l.oneOptions = {kMervoAllOff};
  l.values = {first(),          byteValue(1, 3),  byteValue(2, 4),  byteValue(3, 5),   byteValue(4, 14),
              byteValue(5, 15), byteValue(6, 0, 1), byteValue(7, 6), byteValue(8, 8),  byteValue(9, 9),
              byteValue(10, 10), byteValue(11, 11)};
  l.requests = slotsOf(l.values);
  // Slots 51 and 52 ask the same number because the two lift rows share its byte. A byte of 6
  // gives motor 0 the state 1 and motor 1 the state 2.
  l.requests.insert(l.requests.end(), {{50, 13}, {51, 16}, {52, 16}});
  // One byte carries both lift positions: bits 2-3 motor 0, bits 0-1 motor 1.
  l.status = {kMervoState,
              {1, 16, false, 2, 2, StateSet::MervoLift, kAlwaysShown, 0},
              {2, 16, false, 0, 2, StateSet::MervoLift, kAlwaysShown, 1}};
  return l;
}

TesterLayout makeQ14_08() {
  TesterLayout l;
  l.name = "Init_Testermode_Q14_08";
  // frame() is used directly because these frames select other values than mervoFrame() would: 0
  // for the first, 2 for the second. The off codes 11, 13, 15 and 17 come again in the all-off
  // entry below, so a change has to be made in both places.
  l.frames = {frame(0, kDesign[0], 10, 11, 0), frame(1, kDesign[1], 12, 13, 2), frame(2, kDesign[2], 14, 15),
              frame(3, kDesign[3], 16, 17)};
  // All off: one command per function, the three behind the first queued.
  l.oneOptions = {{0, "alle Antriebe", 0, 11, true, -1, {13, 15, 17}}};
  struct Row {
    uint16_t address;
    uint8_t kind;
    int16_t divisor;
  };
  const Row rows[] = {{256, 3, 10}, {258, 0, 1},  {259, 3, 10},  {261, 0, 1},    {262, 3, 1},    {264, 0, 1},
                      {265, 3, 1},  {267, 3, 10}, {269, 3, 10},  {271, 3, 10},   {273, 0, 10},   {275, 3, 1000},
                      {277, 3, 1000}, {279, 3, 1000}, {281, 0, 1}, {282, 0, 1}, {283, 0, 1}};
  // The position in the array becomes the value index, and 17 must match its length. The flag is
  // set for the last three rows, addresses 281 to 283.
  for (int k = 0; k < 17; ++k)
    l.values.push_back(ValueRowDef{int8_t(k), rows[k].address, rows[k].kind, 1, rows[k].divisor, kAlwaysShown, {}, N, 0, 0,
                                   k >= 14});
  l.requests = slotsOf(l.values);
  // Address, slot and status row run in step: function 2 is read at 302 in slot 52 and shown in
  // row 2.
  for (int j = 0; j < 4; ++j) {
    l.requests.push_back({int8_t(50 + j), uint16_t(300 + j)});
    l.status.push_back({int8_t(j), uint16_t(300 + j), false, 0, 8, StateSet::OnOff, kAlwaysShown});
  }
  return l;
}

}  // namespace

const TesterLayout* mervoLayoutFor(int machineType) {
  // The first call builds all four layouts, whichever machine is asked for; later calls only pick
  // a pointer.
  static const TesterLayout q12n = makeQ12N(), q17n = makeQ17N(), q21t = makeQ21T(), q26n = makeQ26N();
  switch (machineType) {
    case 30: case 31: return &q12n;
    case 32: return &q17n;
    case 33: return &q21t;
    case 34: case 35: return &q26n;
    default: return nullptr;
  }
}

const TesterLayout* compactLayoutFor(int machineType) {
  static const TesterLayout q14 = makeQ14_08();
  return machineType == machines::kQv14_08S ? &q14 : nullptr;
}

}  // namespace testmode
