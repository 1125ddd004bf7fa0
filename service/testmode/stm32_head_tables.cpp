/*
 * Describes the STM32 head controllers and the TX line as data and runs the test-mode exchange
 * with them. The make functions build layouts, the model functions add equipment rules and block
 * addresses, and the strategy follows the model it was given. After entry, holdPass() keeps the
 * loop waiting over several passes until the status block is read and evaluated; some models then
 * switch everything off. Commands leave through startCommand() and a short queue, reads through
 * startRequest(). The phase, the lift directions and the shared tester state carry what one pass
 * has to know from the one before.
 */
#include "testmode/stm32_head_tables.h"

#include <algorithm>

#include "engine/comm_engine.h"
#include "engine/requests.h"
#include "engine/machine_state.h"

namespace testmode {

namespace {

constexpr Cond kAlways = Cond::Always;
constexpr Cond V3 = Cond::DriveV3;
constexpr Cond NV3 = Cond::NotDriveV3;
constexpr uint16_t kStatusBlock = 2040;
constexpr uint16_t kSensorBlock = 2020;
constexpr uint16_t kValueBlock = 2000;
constexpr uint16_t kTxValueBlock = 1000;
constexpr uint16_t kTxStatusBlock = 1020;
constexpr int16_t kAllOff = 2100;

// Packs module and address into one number, the module in the top four bits and the address in the
// lower twelve: module 3, address 108 becomes 3 * 4096 + 108 = 12396. makeRequestPending() takes
// it apart again.
constexpr uint16_t at(int module, int address) { return stm32Number(module, address); }

// `when` says for which drive the address holds, `shown` whether the row is displayed at all.
// Factor and divisor scale the raw number, so 1 and 10 turn 215 into 21.5.
ValueRowDef row(int a, uint16_t number, int kind, int factor, int divisor, Cond when = kAlways, Cond shown = kAlways) {
  ValueRowDef v{int8_t(a), number, uint8_t(kind), int16_t(factor), int16_t(divisor), shown};
  v.addressWhen = when;
  return v;
}

// On and off go to the same module here. Frames with a second command, or without an off text, are
// adjusted by the caller afterwards.
SwitchFrameDef headFrame(int index, const char* design, int on, int off, int module, std::array<int8_t, 3> values = {-1, -1, -1}) {
  SwitchFrameDef f{int8_t(index), design, 1, 0, int16_t(on), int16_t(off), values};
  f.onModule = f.offModule = uint8_t(module);
  f.offDeselects = true;
  return f;
}

// The codes are in the order up, stop, down. The stop code 16 is only a default: makeQ31tu() and
// makeTx() overwrite it where a module stops by another code.
LiftMotorDef lift(int index, int up, int down, int module, int value, int statusRow) {
  LiftMotorDef l{int8_t(index), {int16_t(up), 16, int16_t(down), 0, 0}, int8_t(value), int8_t(statusRow), kAlways, kAlways, false};
  l.module = uint8_t(module);
  l.stopDeselects = true;
  return l;
}

TesterLayout makeQ336t() {
  TesterLayout l;
  l.name = "Q336T";
  l.frames = {
      headFrame(0, "Motor Bürste/Walze", 11, 12, 5, {4, 5, 6}),
      headFrame(1, "Saugturbine", 5, 6, 5, {7, -1, -1}),
      headFrame(2, "Wasserpumpe", 7, 8, 5),
      headFrame(3, "Kugelhahn", 9, 10, 5),
      headFrame(4, "Dosierpumpenzyklus", 2101, 2102, 1),
      headFrame(5, "Nimbel-Adjust", 48, 16, 7, {8, 9, -1}),
      headFrame(7, "LED-Test", 18, 19, 5),
      headFrame(8, "Reserve", 4, 0, 12),
      headFrame(9, "Reserve", 2103, 0, 1),
      headFrame(10, "Reserve", 2104, 0, 1),
  };
  // The lift-module pair: the second module follows the first.
  l.frames[5].onCode2 = 48;
  l.frames[5].onModule2 = 8;
  l.frames[5].offCode2 = 16;
  l.frames[5].offModule2 = 8;
  // These are positions in the vector, not frame indexes. Frame 6 is absent from this layout, so
  // positions 8 and 9 hold frames 9 and 10, and inserting a frame above would shift them.
  for (int i : {8, 9}) {
    l.frames[size_t(i)].offText = -1;
    l.frames[size_t(i)].momentary = true;
  }
  l.frames[9].shown = Cond::Code151;
  l.lifts = {lift(0, 20, 24, 7, 10, 5), lift(1, 17, 18, 7, 11, 6), lift(2, 20, 24, 8, 12, 7)};
  OneOptionDef all{0, "alle Antriebe", 0, kAllOff, true, -1};
  all.module = 1;
  l.oneOptions = {all};
  // Values 0, 1, 2 and 16 are listed twice with opposite drive conditions, so one address holds
  // for a given drive. Value 3 and value 15 have only the variant 3 address.
  l.values = {
      row(0, at(3, 108), 3, 1, 10, V3), row(0, at(3, 54), 3, 1, 10, NV3),
      row(1, at(3, 130), 0, 1, 10, V3), row(1, at(3, 60), 0, 1, 10, NV3),
      row(2, at(3, 116), 2, 1, 1, V3),  row(2, at(3, 50), 2, 1, 1, NV3),
      row(3, at(3, 118), 2, 1, 1, V3),
      row(4, at(5, 70), 0, 1, 1),       row(5, at(5, 50), 0, 1, 1),
      row(6, at(5, 51), 0, 1, 1),       row(7, at(5, 52), 0, 1, 1),
      row(8, at(7, 52), 1, 1, 1),       row(9, at(8, 52), 1, 1, 1),
      row(10, at(7, 51), 1, 125, 1000), row(11, at(7, 50), 1, 125, 1000),
      row(12, at(8, 50), 1, 125, 1000), row(13, at(5, 56), 3, 1, 1),
      row(15, at(3, 129), 0, 1, 1, V3, Cond::Code151),
      row(16, at(3, 128), 0, 1, 1, V3), row(16, at(3, 62), 0, 1, 1, NV3),
      row(17, at(5, 58), 0, 1, 1),      row(18, at(7, 53), 0, 1, 1),
      row(19, at(8, 53), 0, 1, 1),      row(20, at(5, 104), 0, 1, 1),
  };
  // The slot walk asks each value at its address for the drive variant;
  // values 3 and 15 keep their address whatever the variant.
  for (const ValueRowDef& v : l.values) {
    // Both rows carry the variant 3 condition, but their slots do not, so their addresses are
    // asked with any drive.
    const bool fixed = v.value == 3 || v.value == 15;
    l.requests.push_back(RequestSlotDef{v.value, v.number, fixed ? kAlways : v.addressWhen});
  }
  // The eight slots name the same block address; the status rows differ in the byte they take from
  // it, row k using byte k.
  for (int k = 0; k < 8; ++k) l.requests.push_back(RequestSlotDef{int8_t(kStatusBase + k), at(1, kSensorBlock)});
  const StateSet sets[8] = {StateSet::Number, StateSet::HeadMode, StateSet::OnOff,     StateSet::OnOff,
                            StateSet::OnOff,  StateSet::MervoLift, StateSet::MervoLift, StateSet::MervoLift};
  for (int k = 0; k < 8; ++k) {
    StatusRowDef st{int8_t(k), at(1, kSensorBlock), false, 0, 8, sets[k], kAlways};
    st.blockByte = int8_t(k);
    l.status.push_back(st);
  }
  l.liftFrameCount = 3;
  return l;
}

TesterLayout makeQ31tu() {
  TesterLayout l;
  l.name = "Q31TU";
  l.frames = {
      headFrame(0, "Motor Bürste/Walze", 33, 34, 4, {4, 5, -1}),
      headFrame(1, "Saugturbine", 21, 22, 4, {6, -1, -1}),
      headFrame(2, "Wasserpumpe", 17, 18, 4),
      headFrame(3, "Kugelhahn", 7, 8, 4),
      headFrame(4, "Dosierpumpenzyklus", 2101, 2102, 1),
      headFrame(5, "Nimbel-Adjust", 11, 12, 4),
      headFrame(6, "Rundumleuchte", 4, 0, 7),
      headFrame(7, "LED-Test", 2103, 0, 1),
  };
  // Brush, water pump and ball valve: a second command to the same module.
  const int16_t second[4][2] = {{31, 32}, {0, 0}, {15, 16}, {13, 14}};
  // Frames 0 to 7 stand without a gap here, so position and frame index agree, and i also picks
  // the row of `second`. Its entry for frame 1 is a filler, as that frame has no second command.
  for (int i : {0, 2, 3}) {
    SwitchFrameDef& f = l.frames[size_t(i)];
    f.onCode2 = second[i][0];
    f.offCode2 = second[i][1];
    f.onModule2 = f.offModule2 = 4;
  }
  l.frames[0].offAlsoDeselects = 3;
  l.frames[7].offText = -1;
  l.frames[7].momentary = true;
  l.lifts = {lift(0, 1, 3, 5, 7, 4), lift(1, 9, 11, 5, 8, 5)};
  // These lifts have no single stop code: the stop is the code after the one that started the
  // movement. Lift 0 goes up with 1 and is stopped with 2, goes down with 3 and is stopped with 4.
  // liftCommand() chooses between them by the remembered direction.
  for (LiftMotorDef& m : l.lifts) {
    m.codes[Stop] = 0;
    m.stopAfterUp = int16_t(m.codes[UpES] + 1);
    m.stopAfterDown = int16_t(m.codes[DownES] + 1);
  }
  OneOptionDef all{0, "alle Antriebe", 0, kAllOff, true, -1};
  all.module = 1;
  l.oneOptions = {all};
  l.values = {
      row(0, at(3, 108), 3, 1, 1000), row(1, at(3, 122), 0, 1, 1), row(2, at(3, 100), 2, 1, 10),
      row(4, at(4, 114), 2, 1, 10),    row(5, at(4, 110), 2, 1, 10), row(6, at(4, 102), 2, 1, 10),
      row(7, at(5, 122), 2, 1, 1),     row(8, at(5, 126), 2, 1, 1),
  };
  for (const ValueRowDef& v : l.values) l.requests.push_back(RequestSlotDef{v.value, v.number});
  for (int k = 0; k < 6; ++k) l.requests.push_back(RequestSlotDef{int8_t(kStatusBase + k), at(1, kSensorBlock)});
  const StateSet sets[6] = {StateSet::Number, StateSet::HeadMode, StateSet::OnOff,
                            StateSet::OnOff,  StateSet::MervoLift, StateSet::MervoLift};
  // Byte 4 of the block is skipped, so status rows 4 and 5 read bytes 5 and 6.
  const int8_t bytes[6] = {0, 1, 2, 3, 5, 6};
  for (int k = 0; k < 6; ++k) {
    StatusRowDef st{int8_t(k), at(1, kSensorBlock), false, 0, 8, sets[k], kAlways};
    st.blockByte = bytes[k];
    l.status.push_back(st);
  }
  l.liftFrameCount = 2;
  l.waitLocksFramesBelow = 8;
  return l;
}

TesterLayout makeQ355t() {
  TesterLayout l;
  l.name = "Q355T";
  l.frames = {
      headFrame(0, "Motor Bürste/Walze", 11, 12, 5, {19, 20, 21}),
      headFrame(1, "Saugturbine", 5, 6, 5, {22, -1, -1}),
      headFrame(2, "Wasserpumpe", 7, 8, 5),
      headFrame(3, "Kugelhahn", 9, 10, 5),
      headFrame(4, "Dosierpumpenzyklus", 2101, 2102, 1),
      headFrame(5, "Nimbel-Adjust", 3, 4, 6),
      headFrame(6, "Rundumleuchte", 1, 2, 6),
      headFrame(7, "LED-Test", 5, 6, 6),
      headFrame(8, "Reserve", 7, 8, 6),
      headFrame(15, "Reserve", 68, 64, 10),
  };
  l.lifts = {lift(0, 20, 24, 7, 41, 8), lift(1, 17, 18, 7, 42, 9), lift(2, 20, 24, 8, 44, 10)};
  OneOptionDef all{0, "alle Antriebe", 0, kAllOff, true, -1};
  all.module = 1;
  l.oneOptions = {all};
  // The drive module's values are those of its variant 2; another variant's
  // answers match no row.
  constexpr Cond D = Cond::DriveV2;
  // The indexes have gaps and must keep them, because frames, lifts and equipment rules refer to
  // values by index. Value 3 is scaled by 10/255, so a full byte of 255 reads as 10.
  l.values = {
      row(0, at(1, kValueBlock), 3, 1, 1000),
      row(1, at(3, 108), 3, 1, 10, D),  row(2, at(3, 110), 3, 1, 10, D), row(3, at(3, 126), 0, 10, 255, D),
      row(4, at(3, 112), 3, 1, 10, D),  row(5, at(3, 131), 3, 1, 10, D), row(8, at(3, 118), 3, 1, 100, D),
      row(10, at(3, 120), 3, 1, 1, D),  row(11, at(3, 122), 3, 1, 100, D), row(12, at(3, 128), 0, 1, 1, D),
      row(15, at(3, 106), 0, 1, 1, D),  row(16, at(3, 197), 0, 1, 1, D), row(17, at(3, 105), 0, 1, 1, D),
      row(19, at(5, 70), 0, 1, 1),      row(20, at(5, 50), 0, 1, 1),     row(21, at(5, 51), 0, 1, 1),
      row(22, at(5, 52), 0, 1, 1),      row(23, at(5, 53), 0, 1, 1),     row(24, at(5, 100), 0, 1, 1),
      row(25, at(5, 101), 0, 1, 1),     row(27, at(5, 103), 0, 1, 1),    row(28, at(5, 56), 4, 1, 1),
      row(29, at(5, 66), 0, 13, 1),     row(30, at(5, 58), 0, 1, 1),     row(31, at(6, 51), 0, 1, 1),
      row(32, at(7, 52), 1, 1, 1),      row(33, at(8, 52), 1, 1, 1),     row(34, at(6, 52), 0, 1, 1),
      row(35, at(6, 53), 0, 1, 1),      row(39, at(6, 103), 0, 1, 1),    row(40, at(6, 58), 0, 1, 1),
      row(41, at(7, 51), 1, 125, 1000), row(42, at(7, 50), 1, 125, 1000), row(43, at(7, 53), 0, 1, 1),
      row(44, at(8, 50), 1, 125, 1000), row(45, at(8, 53), 0, 1, 1),     row(46, at(10, 55), 0, 1, 1),
  };
  for (const ValueRowDef& v : l.values) l.requests.push_back(RequestSlotDef{v.value, v.number});
  for (int k = 0; k < 11; ++k) l.requests.push_back(RequestSlotDef{int8_t(kStatusBase + k), at(1, kSensorBlock)});
  // Rows 8 to 10 are the lift states, which is why the lifts above name them as their status rows.
  for (int k = 0; k < 11; ++k) {
    const StateSet set = k == 0 ? StateSet::Number : k == 1 ? StateSet::HeadMode : k < 8 ? StateSet::OnOff
                                                                                       : StateSet::MervoLift;
    StatusRowDef st{int8_t(k), at(1, kSensorBlock), false, 0, 8, set, kAlways};
    st.blockByte = int8_t(k);
    l.status.push_back(st);
  }
  l.liftFrameCount = 3;
  // Frames 0 to 8 lie below this bound, frame 15 does not.
  l.waitLocksFramesBelow = 15;
  return l;
}

TesterLayout makeTx(int subFamily) {
  const bool sf3 = subFamily == 3;
  TesterLayout l;
  l.name = sf3 ? "TX SF3" : "TX SF2";
  // The two variants send different codes to different modules for frames 2 to 5, and frames 0 and
  // 1 exist only with the first. The frames from 6 on have the same codes in both.
  if (sf3) {
    l.frames.push_back(headFrame(0, "Motor Bürste/Walze", 9, 10, 3, {5, -1, -1}));
    l.frames.push_back(headFrame(1, "Saugturbine", 11, 12, 3, {5, -1, -1}));
    l.frames.push_back(headFrame(2, "Wasserpumpe", 1, 2, 4));
    l.frames.push_back(headFrame(3, "Kugelhahn", 3, 4, 4));
    l.frames.push_back(headFrame(4, "Dosierpumpenzyklus", 7, 8, 4));
    l.frames.push_back(headFrame(5, "Nimbel-Adjust", 5, 6, 4));
  } else {
    l.frames.push_back(headFrame(2, "Wasserpumpe", 33, 34, 4));
    l.frames.push_back(headFrame(3, "Kugelhahn", 17, 18, 5));
    l.frames.push_back(headFrame(4, "Dosierpumpenzyklus", 48, 16, 6));
    l.frames.push_back(headFrame(5, "Nimbel-Adjust", 21, 22, 5));
  }
  SwitchFrameDef beacon = headFrame(6, "Rundumleuchte", 21, 22, 4, {6, 9, -1});
  beacon.onSelects = sf3;
  l.frames.push_back(beacon);
  l.frames.push_back(headFrame(7, "LED-Test", 19, 20, 4, {8, 7, -1}));
  l.frames.push_back(headFrame(8, "Reserve", 14, 13, 4));
  l.frames.push_back(headFrame(9, "Reserve", 16, 15, 4));
  l.frames.push_back(headFrame(10, "Reserve", 18, 17, 4));
  // Each click sends two codes to module 4, 23 and 25 for on, 24 and 26 for off.
  SwitchFrameDef twoStep = headFrame(11, "Reserve", 23, 24, 4);
  twoStep.onCode2 = 25;
  twoStep.offCode2 = 26;
  twoStep.onModule2 = twoStep.offModule2 = 4;
  l.frames.push_back(twoStep);
  l.frames.push_back(headFrame(12, "Reserve", 29, 30, 4));

  // Lift motors 0 to 3 on module 5 with three values each; 4 and 5 follow
  // their direction (the strategy's handler).
  const int16_t liftCodes[4][3] = {{9, 11, 10}, {1, 3, 2}, {5, 7, 6}, {13, 15, 14}};
  // Each table row holds up, down, stop, in that order, unlike the button order in LiftMotorDef.
  // Motor m owns three values from 10 + 3 * m: motor 2 has 16, 17 and 18, the same rows its
  // equipment rule marks.
  for (int m = 0; m < 4; ++m) {
    LiftMotorDef d = lift(m, liftCodes[m][0], liftCodes[m][1], 5, 10 + 3 * m, -1);
    d.codes[Stop] = liftCodes[m][2];
    d.value2 = int8_t(11 + 3 * m);
    d.value3 = int8_t(12 + 3 * m);
    l.lifts.push_back(d);
  }
  // handleLift() works out what motors 4 and 5 send, so their entries here mainly give the lift
  // its place, values and module.
  l.lifts.push_back(lift(4, 9, 11, 4, -1, -1));
  LiftMotorDef fifth = lift(5, 17, 19, 5, 22, -1);
  fifth.codes[Stop] = 18;
  fifth.value2 = 23;
  fifth.styleTwo = true;
  l.lifts.push_back(fifth);
  l.oneOptions = {OneOptionDef{0, "alle Antriebe", 0, 0, true, -1}};

  struct V {
    int a, module, address, kind, divisor;
  };
  const V values[] = {
      {0, 3, 108, 3, 100}, {1, 3, 104, 2, 10},  {2, 3, 106, 3, 100},  {3, 3, 100, 2, 1},   {4, 3, 102, 2, 10},
      {5, 3, 112, 2, 1},   {6, 4, 106, 2, 100}, {7, 4, 100, 2, 10},   {8, 4, 104, 2, 100}, {9, 4, 102, 2, 10},
      {10, 5, 114, 2, 100}, {11, 5, 126, 2, 10}, {12, 5, 136, 0, 1},  {13, 5, 110, 2, 100}, {14, 5, 122, 2, 10},
      {15, 5, 134, 0, 1},  {16, 5, 112, 2, 100}, {17, 5, 124, 2, 10}, {18, 5, 135, 0, 1},  {19, 5, 116, 2, 100},
      {20, 5, 128, 2, 10}, {21, 5, 137, 0, 1},  {22, 5, 118, 2, 100}, {23, 5, 130, 2, 10}, {24, 1, kTxValueBlock, 0, 1},
      {25, 3, 118, 3, 100}, {26, 3, 120, 3, 100}, {27, 3, 115, 1, 1}, {28, 3, 116, 1, 1},  {29, 5, 100, 0, 1},
      {30, 5, 102, 0, 1},  {31, 5, 103, 0, 1},  {32, 5, 105, 0, 1},   {33, 5, 106, 0, 1},
  };
  for (const V& v : values) {
    // The drive's torque and speed rows are the sweepers' of `SubFamily` 3 only.
    if (!sf3 && v.a >= 2 && v.a <= 5) continue;
    // Row and slot are added together so that index and number cannot drift apart, and a skipped
    // value is not asked for either.
    l.values.push_back(row(v.a, at(v.module, v.address), v.kind, 1, v.divisor));
    l.requests.push_back(RequestSlotDef{int8_t(v.a), at(v.module, v.address)});
  }
  struct S {
    int k, byte;
    StateSet set;
  };
  const S status[] = {
      {0, 0, StateSet::Number}, {1, 1, StateSet::OnOff},  {2, 11, StateSet::OnOff}, {3, 8, StateSet::OnOff},
      {4, 4, StateSet::OnOff},  {5, 7, StateSet::TxLift}, {6, 5, StateSet::OnOff},  {7, 6, StateSet::OnOff},
      {8, 2, StateSet::OnOff},  {9, 9, StateSet::OnOff},  {10, 10, StateSet::OnOff}, {11, 3, StateSet::OnOff},
      {12, 12, StateSet::TxMode},
  };
  // Row index and block byte do not run in step: row 2 reads byte 11, row 5 reads byte 7. Row 11
  // is left out together with its slot unless the sub family is 3.
  for (const S& st : status) {
    if (!sf3 && st.k == 11) continue;
    StatusRowDef d{int8_t(st.k), at(1, kTxStatusBlock), false, 0, 8, st.set, kAlways};
    d.blockByte = int8_t(st.byte);
    l.status.push_back(d);
    l.requests.push_back(RequestSlotDef{int8_t(kStatusBase + st.k), at(1, kTxStatusBlock)});
  }
  l.liftFrameCount = 6;
  l.waitLocksFramesBelow = 13;
  return l;
}

}  // namespace

// The layout has to be static and declared before the model, since the model keeps its address and
// the lambda can use it without capturing it.
const Stm32HeadModel& q336tModel() {
  static const TesterLayout layout = makeQ336t();
  static const Stm32HeadModel model = [] {
    Stm32HeadModel m;
    m.layout = &layout;
    m.firstCode = 150;
    m.lastCode = 154;
    // Each rule is byte, bit, frames, lifts, rows. evaluateStatusBlock() applies it when the bit
    // is clear: without bit 0 of byte 1, frame 5 and lift 2 are hidden and rows 8, 12, 19 and
    // status row 7 are marked.
    m.equipment = {
        {0, 5, {}, {}, {3, 15}},
        {1, 0, {5}, {2}, {8, 12, 19, kStatusBase + 7}},
        {1, 1, {4}, {}, {}},
        {1, 2, {7}, {}, {}},
    };
    m.typeFrame = 8;  // the on-board charger
    m.frameType = 12;
    // These are the numbers of value rows 8 to 12, whose readings beforeDecode() replaces by 0
    // from 250 up. They must match the addresses in makeQ336t().
    m.cutAt250 = {at(7, 50), at(7, 51), at(7, 52), at(8, 50), at(8, 52)};
    return m;
  }();
  return model;
}

const Stm32HeadModel& q31tuModel() {
  static const TesterLayout layout = makeQ31tu();
  static const Stm32HeadModel model = [] {
    Stm32HeadModel m;
    m.layout = &layout;
    m.firstCode = 160;
    m.lastCode = 161;
    m.equipment = {{1, 1, {4}, {}, {}}};
    m.typeFrame = 6;  // the beacon's module
    m.frameType = 7;
    return m;
  }();
  return model;
}

const Stm32HeadModel& q355tModel() {
  static const TesterLayout layout = makeQ355t();
  static const Stm32HeadModel model = [] {
    using namespace q355t;
    Stm32HeadModel m;
    m.layout = &layout;
    m.firstCode = 170;
    m.lastCode = 172;
    // The bits of byte 1 are not tested as received. evaluateStatusBlock() rebuilds that byte
    // first, adding the offline variant flags and the combined bit kAnyVkw.
    m.equipment = {
        {1, kDosing, {4}, {}, {}},
        {1, kVkw, {5, 7, 8}, {}, {31, 34, 35, 36, 37, 38, 39, 40}},
        {1, kAnyVkw, {6, 15}, {2}, {32, 33, 44, 45, kStatusBase + 10}},
        {1, kDrive15, {15}, {}, {}},
    };
    m.cutAt250 = {at(7, 50), at(7, 51), at(7, 52), at(8, 50), at(8, 52)};
    // Eleven bytes cover the block bytes 0 to 10 that the status rows use. Value 0 is no two-byte
    // answer but sits in bytes 14 and 15 of a 26-byte block; see acceptAnswer().
    m.sensorLength = 11;
    m.blockValue = at(1, kValueBlock);
    m.blockValueIndex = 0;
    m.blockValueLength = 26;
    m.blockValueByte = 14;
    m.levelValue = at(5, 56);
    m.variantFlags = true;
    // Frame 6 is normally switched by 1 and 2 on module 6. Without the fitted unit, frameCommand()
    // sends 48 and 16 to module 8 instead.
    m.withoutVkw.frame = 6;
    m.withoutVkw.on = 48;
    m.withoutVkw.off = 16;
    m.withoutVkw.module = 8;
    return m;
  }();
  return model;
}

// One model serves both sub families, and txLayoutFor() picks the layout. Their equipment rules
// are shared, so a rule may name a frame that only one layout contains.
const Stm32HeadModel& txModel() {
  static const TesterLayout sf3 = makeTx(3);
  static const TesterLayout sf2 = makeTx(2);
  static const Stm32HeadModel model = [] {
    Stm32HeadModel m;
    m.layout = &sf3;
    m.layoutSf2 = &sf2;
    m.firstCode = 100;
    m.lastCode = 116;
    // The first three bytes come from the machine, the LED rule's bit is set by
    // evaluateStatusBlock(). Frame 10 depends on bit 4 of byte 1, the bit afterSwitch() tests as
    // well.
    m.equipment = {
        {0, 0, {}, {0}, {10, 11, 12}},
        {0, 1, {}, {1}, {13, 14, 15}},
        {0, 2, {}, {2}, {16, 17, 18}},
        {0, 3, {}, {3}, {19, 20, 21}},
        {0, 4, {2}, {}, {}},
        {0, 5, {3}, {}, {}},
        {0, 6, {4}, {}, {}},
        {0, 7, {5}, {}, {}},
        {1, 0, {}, {}, {kStatusBase + 4}},
        {1, 1, {}, {4, 5}, {22, 23, kStatusBase + 3, kStatusBase + 5, kStatusBase + 6, kStatusBase + 7}},
        {1, 2, {}, {}, {kStatusBase + 9, kStatusBase + 10}},
        {1, 3, {6}, {}, {6, 9}},
        {1, 4, {10}, {}, {}},
        {tx::kAnyLedByte, tx::kAnyLedBit, {7, 8, 9}, {}, {7, 8}},
        {1, 6, {}, {}, {24}},
        {2, 0, {11}, {}, {}},
        {2, 1, {12}, {}, {}},
    };
    m.statusBlock = 1040;
    m.sensorBlock = kTxStatusBlock;
    m.sensorLength = 20;
    m.allOffAddress = 1100;
    // Opening the test leaves the machine as it runs, so showTxStates() has to bring the buttons
    // in line with it.
    m.allOffAtOpening = false;
    m.zeroCodeGoesOut = false;
    m.blockValue = at(1, kTxValueBlock);
    m.blockValueIndex = 24;
    // Value 24 is taken from bytes 20 and 21 of the 26-byte block.
    m.blockValueLength = 26;
    m.blockValueByte = 20;
    m.txLine = true;
    return m;
  }();
  return model;
}

// Offline the machine code is not checked. Any sub family other than 2 gets the layout of 3.
const TesterLayout* txLayoutFor(int machineType, int subFamily, bool offline) {
  const Stm32HeadModel& m = txModel();
  if (!offline && (machineType < m.firstCode || machineType > m.lastCode)) return nullptr;
  return subFamily == 2 ? m.layoutSf2 : m.layout;
}

const TesterLayout* stm32LayoutFor(const Stm32HeadModel& m, int machineType, bool offline) {
  if (!offline && (machineType < m.firstCode || machineType > m.lastCode)) return nullptr;
  return m.layout;
}

// Each threshold reached adds 10 percent points: a reading of 300 passes 194 and 278 and gives 20.
// Below 194 the result is 0, from 706 up it is 100.
int levelOf(int reading) {
  static const int lowest[] = {194, 278, 342, 401, 460, 518, 597, 649, 692, 706};
  int level = 0;
  for (int threshold : lowest)
    if (reading >= threshold) level += 10;
  return level;
}

// ---- the strategy ------------------------------------------------------------------------------

bool Stm32HeadStrategy::requestPending(const engine::RequestInterface& r) const { return r.MeasurementReadAddress != 0; }

// The address alone marks a request as pending, so a number whose lower twelve bits are 0 would
// look like no request.
void Stm32HeadStrategy::makeRequestPending(engine::RequestInterface& r, uint16_t number) {
  r.MeasurementReadAddress = uint16_t(number & 0x0FFF);
  testerState().MeasurementReadModule = uint8_t(number >> 12);
}

bool Stm32HeadStrategy::commandPending(const engine::RequestInterface& r) const {
  // The code 0 goes out as well when a module is named (not on the TX line).
  return r.TestCommand != 0 || (model_.zeroCodeGoesOut && testerState().TestModule != 0);
}

// Clearing the module with the code matters where code 0 may go out: a module left behind would
// make commandPending() report a command.
void Stm32HeadStrategy::setCommand(engine::RequestInterface& r, int code) {
  r.TestCommand = int16_t(code);
  if (code == 0) testerState().TestModule = 0;
}

bool Stm32HeadStrategy::waitEnds(const engine::RequestInterface& r) const {
  // The TX line waits until its click's whole queue is sent.
  return engine::idle(r) && (!model_.txLine || r.TestCommand == 0);
}

bool Stm32HeadStrategy::answerReady(const engine::RequestInterface& r) const { return r.ReadDone; }
void Stm32HeadStrategy::answerTaken(engine::RequestInterface& r) { r.ReadDone = false; }

// Rebuilds the number in the packed form the layout rows use, so that the two can be compared
// directly.
uint16_t Stm32HeadStrategy::answerNumber(const engine::RequestInterface& r, const engine::MachineState& s) const {
  (void)s;
  return stm32Number(r.MeasuredModule, r.MeasuredAddress & 0x0FFF);
}

// Answers other than the block value pass through untouched. For the block value the two bytes are
// replaced by those inside the block, low byte first, since the bytes handed in are just its
// start.
bool Stm32HeadStrategy::acceptAnswer(const engine::RequestInterface& r, uint16_t number, uint8_t& low,
                                     uint8_t& high) {
  if (model_.blockValue == 0 || number != model_.blockValue) return true;
  // The block carries the value only for a selected row; else it is just logged.
  if (!testerState().FunctionSelected[size_t(model_.blockValueIndex)]) return false;
  low = r.MeasurementBlock[size_t(model_.blockValueByte)];
  high = r.MeasurementBlock[size_t(model_.blockValueByte + 1)];
  return true;
}

void Stm32HeadStrategy::beforeDecode(uint16_t number, uint8_t& low, uint8_t& high) {
  if (model_.levelValue != 0 && number == model_.levelValue) {
    // The level reading comes high byte first.
    const int level = levelOf(256 * low + high);
    low = uint8_t(level);
    high = 0;
    return;
  }
  // A lift module reports "no value" as 250 and more.
  if (std::find(model_.cutAt250.begin(), model_.cutAt250.end(), number) == model_.cutAt250.end()) return;
  // The sum is formed low byte first: 249 is kept, 250 becomes 0.
  if (low + 256 * high >= 250) low = high = 0;
}

// The address comes without its module bits, so they are masked off the block value before
// comparing. An address that is no known block is read as one two-byte word.
int Stm32HeadStrategy::blockLength(uint16_t address) const {
  if (address == model_.sensorBlock) return model_.sensorLength;
  if (model_.blockValue != 0 && address == (model_.blockValue & 0x0FFF)) return model_.blockValueLength;
  return 2;
}

void Stm32HeadStrategy::startCommand(engine::RequestInterface& r, const engine::MachineState& s) {
  (void)s;
  TesterState& t = testerState();
  r.StatusPollOff = true;
  r.WriteDone = false;
  r.WriteModule = t.TestModule;
  r.WriteLength = 2;
  // Module 1 takes the code as the write address, with zero data: all off is a write to 2100.
  // Other modules take it as data at address 2, so code 11 for module 5 writes the bytes 0 and 11.
  if (t.TestModule == 1) {
    r.WriteAddress = r.TestCommand;
    r.WriteData[0] = 0;
    r.WriteData[1] = 0;
  } else {
    r.WriteAddress = 2;
    r.WriteData[0] = 0;
    r.WriteData[1] = uint8_t(r.TestCommand);
  }
  engine::startJob(r, engine::Job::Write16);
  // The queue moves up once the current command has been copied into the write. Code and module
  // shift together, and the zeros at the end let the queue run dry after the last entry.
  r.TestCommand = t.TestCommandNext1;
  t.TestModule = t.TestModuleNext1;
  t.TestCommandNext1 = t.TestCommandNext2;
  t.TestModuleNext1 = t.TestModuleNext2;
  t.TestCommandNext2 = t.TestCommandNext3;
  t.TestModuleNext2 = t.TestModuleNext3;
  t.TestCommandNext3 = 0;
  t.TestModuleNext3 = 0;
}

void Stm32HeadStrategy::startRequest(engine::RequestInterface& r, const engine::MachineState& s) {
  (void)s;
  const uint8_t module = testerState().MeasurementReadModule;
  r.ReadDone = false;
  r.ReadModule = module;
  // The module is remembered with the request so that answerNumber() can name the value when the
  // answer arrives.
  r.MeasuredModule = module;
  r.ReadAddress = r.MeasurementReadAddress;
  r.ReadLength = int16_t(module == 1 ? blockLength(r.MeasurementReadAddress) : 2);
  // Module 1 is read with the 16-bit job and may deliver a whole block; the other modules use the
  // 8-bit job and two bytes.
  engine::startJob(r, module == 1 ? engine::Job::Read16 : engine::Job::Read8);
}

// ReadDone is cleared before the job starts, or holdPass() would take an earlier answer for this
// one. With sent_ set it waits for the answer instead of sending again.
void Stm32HeadStrategy::sendStatusRead(engine::RequestInterface& r) {
  r.ReadDone = false;
  r.ReadModule = 1;
  r.ReadLength = readLength_;
  r.ReadAddress = readAddress_;
  engine::startJob(r, engine::Job::Read16);
  sent_ = true;
}

// Bypasses the command queue and writes the model's all-off address directly. holdPass() or
// closingWrite() follows it up, so commands already queued are not touched here.
void Stm32HeadStrategy::sendAllOff(engine::RequestInterface& r) {
  r.StatusPollOff = true;
  r.WriteDone = false;
  r.WriteModule = 1;
  r.WriteAddress = model_.allOffAddress;
  r.WriteLength = 2;
  r.WriteData[0] = 0;
  r.WriteData[1] = 0;
  engine::startJob(r, engine::Job::Write16);
  sent_ = true;
}

void Stm32HeadStrategy::enterTestMode(TesterLoop& loop) {
  engine::RequestInterface& r = loop.req();
  phase_ = Phase::None;
  sent_ = false;
  afterAllOff_ = false;
  // Locked until the equipment is known; without tables for the machine for good.
  if (model_.variantFlags) loop.lockButtons(true);
  if (!loop.layout()) return;
  // The status block tells the equipment; the loop holds until it is answered.
  // Over ZELK the TX line registers the head CPU's parameter list with the
  // converter and reads the presence bytes instead.
  const bool zelk = model_.txLine && loop.machine().ZelkMode;
  if (zelk) loop.registerZelkLists();
  // The address 5 is also the mark by which holdPass() recognises that only the presence bytes
  // were read.
  readAddress_ = zelk ? 5 : model_.statusBlock;
  readLength_ = zelk ? 6 : 40;
  // A request left over from the walk would otherwise compete with the status read.
  r.MeasurementReadAddress = 0;
  phase_ = Phase::StatusRead;
  loop.suppressClicks(true);
  // Brought back to the front while a job is on its way: the read follows it.
  if (engine::idle(r)) sendStatusRead(r);
}

// There is nothing to wait for offline, so the evaluation runs at once and the phase stays None.
void Stm32HeadStrategy::enterOfflineTestMode(TesterLoop& loop) {
  phase_ = Phase::None;
  sent_ = false;
  // The variant chosen for the offline machine stands in for the block.
  if (!model_.variantFlags || !loop.layout()) return;
  loop.lockButtons(true);
  evaluateStatusBlock(loop);
  loop.lockButtons(false);
}

// Returns true while the loop has to wait and false when normal work may go on. Each call advances
// at most one step: all-off write, then block read, then evaluation. A step that could not be sent
// because the line was busy is tried again on the next pass.
bool Stm32HeadStrategy::holdPass(TesterLoop& loop) {
  if (phase_ == Phase::None) return false;
  engine::RequestInterface& r = loop.req();
  const bool failed = r.CommFailed == 1;
  if (phase_ == Phase::AllOffWrite) {
    if (!sent_) {
      if (engine::idle(r) && !failed) sendAllOff(r);
      if (!failed) return true;
    } else if (!r.WriteDone && !failed) {
      // Another job took the write's place: it will never be confirmed.
      if (engine::jobPending(r, {engine::Job::Write16, engine::Job::Write16Confirm})) return true;
      // The lost write is turned into a communication failure, so it leaves this phase by the same
      // way as a real one.
      r.CommError = engine::kErrUnknownJob;
      r.CommFailed = 1;
    }
    r.StatusPollOff = false;
    // The block read again, also over ZELK.
    phase_ = Phase::StatusRead;
    // The second read starts as unsent. After a failure it is not sent either; the next pass then
    // drops through to the evaluation instead of waiting for an answer that cannot come.
    sent_ = false;
    readAddress_ = model_.statusBlock;
    readLength_ = 40;
    if (engine::idle(r) && !failed) sendStatusRead(r);
    return true;
  }
  if (!sent_) {
    if (engine::idle(r) && !failed) sendStatusRead(r);
    if (!failed) return true;
  } else if (!r.ReadDone && !failed) {
    return true;
  }
  phase_ = Phase::None;
  if (readAddress_ == 5) {
    // Over ZELK only the presence bytes come; the states read as all off but
    // for the frames the converter keeps on.
    for (size_t i = 5; i < 40; ++i) r.MeasurementBlock[i] = 0;
    // Bytes 16 to 18 are the states of frames 8, 9 and 10 in showTxStates().
    for (size_t i : {16, 17, 18}) r.MeasurementBlock[i] = 1;
  }
  // A failed read leaves the last block: evaluated all the same, and the
  // loads go off in any case.
  evaluateStatusBlock(loop);
  // Coming from an all-off click, the buttons already follow the fresh block and only the walk
  // restarts. A second all-off is needed just at opening, and only for models that ask for it.
  if (afterAllOff_) {
    afterAllOff_ = false;
    loop.restartWalk();
  } else if (model_.allOffAtOpening) {
    r.TestCommand = kAllOff;
    loop.tester().TestModule = 1;
    loop.switchAllOff();
  }
  // Unlocking comes last, when the frames the machine lacks are hidden and the all-off is under
  // way.
  if (model_.variantFlags) loop.lockButtons(false);
  return false;
}

void Stm32HeadStrategy::evaluateStatusBlock(TesterLoop& loop) {
  const engine::RequestInterface& r = loop.req();
  const engine::MachineState& s = loop.machine();
  loop.suppressClicks(true);
  // The fourth byte is not received; it gives derived bits a place where the rules can test them
  // like the others.
  std::array<uint8_t, 4> bits{r.MeasurementBlock[0], r.MeasurementBlock[1], r.MeasurementBlock[2], 0};
  if (model_.variantFlags) {
    using namespace q355t;
    // The chosen variant counts only offline; online the machine's own bits decide. An offline
    // machine with VariantVKW therefore gets the bits kVkw, kDosing, kDrive15 and kAnyVkw.
    const bool offline = s.OfflineTestMode;
    const uint8_t b = r.MeasurementBlock[1];
    const bool vkw = (b & (1 << kVkw)) || (offline && s.VariantVKW);
    const bool spar = (b & (1 << kSparVkw)) || (offline && s.VariantSparVKW);
    const bool dosing = (b & (1 << kDosing)) || offline;
    const bool drive15 = (b & (1 << kDrive15)) || (offline && (s.VariantVKW || s.VariantSparVKW));
    // frameCommand() needs this later, on a click, when the block may hold another answer.
    fittedVkw_ = vkw;
    bits[1] = uint8_t(vkw << kVkw | spar << kSparVkw | dosing << kDosing | drive15 << kDrive15 |
                      (vkw || spar) << kAnyVkw);
    showStateBytes(loop, r.MeasurementBlock.data(), vkw || spar, dosing);
  }
  if (model_.txLine) {
    // The LED test's frames are there with either of two bits.
    bits[tx::kAnyLedByte] = uint8_t((bits[1] & 0x30) != 0) << tx::kAnyLedBit;
    presence_ = bits;
  }
  // The rules only hide and mark. A bit that is set changes nothing, so a frame hidden by an
  // earlier evaluation is not brought back here.
  for (const EquipmentBitRule& rule : model_.equipment) {
    if (bits[rule.byte] & (1 << rule.bit)) continue;
    for (int8_t f : rule.frames) loop.setFrameShown(f, false);
    for (int8_t m : rule.lifts) loop.setLiftShown(m, false);
    for (int8_t k : rule.rows) loop.markRow(k);
  }
  if (model_.typeFrame >= 0 && !s.TypePresent[model_.frameType]) loop.setFrameShown(model_.typeFrame, false);
  // This has to follow the rules, because it skips the frames and lifts they have just hidden.
  if (model_.txLine) showTxStates(loop, r.MeasurementBlock.data());
  loop.suppressClicks(false);
}

void Stm32HeadStrategy::showTxStates(TesterLoop& loop, const uint8_t* block) {
  // The frames the machine has show its states: drives 1 on, lift motors 1
  // raising and 2 lowering.
  const std::pair<int, int> drives[] = {{0, 5},   {1, 9},   {2, 10},  {3, 11}, {4, 12},
                                        {5, 13},  {6, 14},  {7, 15},  {8, 16}, {9, 17},
                                        {10, 18}, {11, 25}, {12, 26}};
  for (const auto& [frame, byte] : drives)
    if (loop.view().frameShown[size_t(frame)]) loop.showFrameState(frame, block[byte] == 1);
  for (int m = 0; m < 6; ++m) {
    if (!loop.view().liftShown[size_t(m)]) continue;
    // Lift m has byte 19 + m, so motor 5 is read from byte 24. A state other than 1 or 2 is shown
    // as stopped.
    const uint8_t state = block[19 + m];
    loop.showLift(m, state == 1 ? UpES : state == 2 ? DownES : Stop);
  }
}

void Stm32HeadStrategy::showStateBytes(TesterLoop& loop, const uint8_t* block, bool anyVkw, bool dosing) {
  // Bytes 5 to 19 in ascending order: a later byte overrides an earlier one.
  // Online the all-off shows every function off right after.
  auto set = [&](int byte, int frame) { loop.showFrameState(frame, block[byte] == 1); };
  // Unlike set, this can switch a frame on but not off. For frame 0, byte 6 adds to what byte 5
  // said, while byte 14 has the last word: 1 in byte 5 and 0 in byte 14 leave the frame off.
  auto onOnly = [&](int byte, int frame) {
    if (block[byte] == 1) loop.showFrameState(frame, true);
  };
  set(5, 0);
  onOnly(6, 0);
  set(7, 1);
  set(8, 2);
  set(9, 3);
  if (dosing) set(10, 4);
  set(11, 6);
  if (anyVkw) onOnly(12, 6);
  set(14, 0);
  set(15, 1);
  if (anyVkw) set(16, 2);
  set(19, 15);
}

// Code and module are changed in place; for other frames, or with the unit fitted, the layout's
// values stand.
void Stm32HeadStrategy::frameCommand(int frame, bool on, int16_t& code, uint8_t& module) {
  if (frame != model_.withoutVkw.frame || fittedVkw_) return;
  code = on ? model_.withoutVkw.on : model_.withoutVkw.off;
  module = model_.withoutVkw.module;
}

int16_t Stm32HeadStrategy::liftCommand(int motor, LiftButton button, int16_t code) {
  const LiftMotorDef* l = nullptr;
  for (const LiftMotorDef& d : model_.layout->lifts)
    if (d.index == motor) l = &d;
  // Only lifts with direction-dependent stop codes are treated here; others keep the code from the
  // table. The bound of 3 leaves the directions of motors 4 and 5 to handleLift().
  if (!l || (l->stopAfterUp == 0 && l->stopAfterDown == 0) || motor < 0 || motor >= 3) return code;
  Direction& d = direction_[size_t(motor)];
  if (button == UpES) d = Direction::Raising;
  if (button == DownES) d = Direction::Lowering;
  if (button != Stop) return code;
  // Without a known direction the stop is the code 0 to the lift module.
  const int16_t stop = d == Direction::Raising ? l->stopAfterUp : d == Direction::Lowering ? l->stopAfterDown : 0;
  // The direction is used up by the stop. On Q31TU lift 1, a stop after raising sends 10, and a
  // second stop sends 0.
  d = Direction::None;
  return stop;
}

// Closing does not wait for a free line or an answer. The phase is cleared so that no later pass
// goes on holding for this window.
bool Stm32HeadStrategy::closingWrite(engine::RequestInterface& r, const engine::MachineState& s) {
  (void)s;
  sendAllOff(r);
  phase_ = Phase::None;
  if (model_.txLine) direction_.fill(Direction::None);
  return true;
}

// ---- the TX line ------------------------------------------------------------------------------

bool Stm32HeadStrategy::handleOneOption(TesterLoop& loop, int index) {
  // A false result leaves the click to the ordinary handling, true means it is dealt with.
  if (!model_.txLine || index != 0) return false;
  // Offline nothing is written or read; the buttons keep their states.
  if (loop.machine().OfflineTestMode) return true;
  // Everything off, then the block again: the buttons follow the machine and
  // the walk starts over.
  phase_ = Phase::AllOffWrite;
  sent_ = false;
  afterAllOff_ = true;
  loop.suppressClicks(true);
  engine::RequestInterface& r = loop.req();
  r.MeasurementReadAddress = 0;
  // If the line is busy the write is left to holdPass(), which sends it once the running job is
  // finished.
  if (engine::idle(r) && r.CommFailed != 1) sendAllOff(r);
  return true;
}

void Stm32HeadStrategy::afterSwitch(TesterLoop& loop, int frame, bool on) {
  if (!model_.txLine || frame != 7 || !on) return;
  // The LED test runs through the three reserve outputs, the third only where
  // the machine has it; they show off meanwhile.
  const bool third = presence_[1] & 0x10;
  TesterState& t = loop.tester();
  // These are the off codes of frames 8, 9 and 10 in makeTx(), which is why those frames are shown
  // off below. They follow the command already set, and each needs its module, since the queue
  // moves both together.
  t.TestCommandNext1 = 13;
  t.TestCommandNext2 = 15;
  t.TestCommandNext3 = third ? 17 : 0;
  t.TestModuleNext1 = t.TestModuleNext2 = 4;
  t.TestModuleNext3 = third ? 4 : 0;
  loop.suppressClicks(true);
  loop.showFrameState(8, false);
  loop.showFrameState(9, false);
  if (third) loop.showFrameState(10, false);
  loop.suppressClicks(false);
}

bool Stm32HeadStrategy::handleLift(TesterLoop& loop, int motor, LiftButton button) {
  if (!model_.txLine || (motor != 4 && motor != 5)) return false;
  const int sf = loop.machine().SubFamily;
  if (sf != 2 && sf != 3) return true;
  Direction& d = direction_[size_t(motor)];
  // These keep the direction from before the click; d is overwritten further down, while the codes
  // depend on what the motor was doing.
  const bool raising = d == Direction::Raising, lowering = d == Direction::Lowering;
  int16_t first = 0, second = 0;
  uint8_t module = 0;
  if (motor == 4) {
    module = 4;
    // `SubFamily` 3 stops a motor running the other way first; 2 starts a
    // direction (7 up, 8 down) and then runs it (31), or only runs it when
    // the direction is already set.
    auto sequence = [&](int16_t a, int16_t b) {
      first = a;
      second = b;
    };
    if (sf == 3) {
      // Up runs with 9 and ends with 10, down runs with 11 and ends with 12. Pressing up on a
      // lowering motor therefore sends 12 and then 9.
      if (button == UpES) lowering ? sequence(12, 9) : sequence(9, 0);
      if (button == DownES) raising ? sequence(10, 11) : sequence(11, 0);
      // With no direction known the code is 0, and nothing is sent.
      if (button == Stop) sequence(lowering ? 12 : raising ? 10 : 0, 0);
    } else {
      if (button == UpES) raising ? sequence(31, 0) : sequence(7, 31);
      if (button == DownES) lowering ? sequence(31, 0) : sequence(8, 31);
      if (button == Stop) sequence(32, 0);
    }
  } else {
    module = sf == 3 ? 5 : 6;
    const int16_t codes[2][3] = {{17, 18, 19}, {26, 16, 25}};  // up, stop, down
    first = codes[sf == 3 ? 0 : 1][button == UpES ? 0 : button == Stop ? 1 : 2];
  }
  d = button == UpES ? Direction::Raising : button == DownES ? Direction::Lowering : Direction::None;
  loop.showLift(motor, button);
  // A code of 0 leaves the request as it is, so a command still waiting there is not overwritten.
  // The second code takes the first queue place and goes out after the first.
  if (first != 0) {
    loop.req().TestCommand = first;
    TesterState& t = loop.tester();
    t.TestModule = module;
    if (second != 0) {
      t.TestCommandNext1 = second;
      t.TestModuleNext1 = module;
    }
  }
  // The two motors share their status rows; the second also has two values.
  const int statusRows[] = {3, 5, 6, 7};
  // Shared status rows may be dropped only when the other motor stands as well: stopping 4 while 5
  // is raising keeps them selected.
  const bool otherMoving = direction_[size_t(motor == 4 ? 5 : 4)] != Direction::None;
  if (button == Stop) {
    if (motor == 5)
      for (int a : {22, 23}) loop.deselectValue(a);
    if (!otherMoving)
      for (int k : statusRows) loop.deselectStatus(k);
  } else {
    if (motor == 5)
      for (int a : {22, 23}) loop.selectValue(a);
    for (int k : statusRows) loop.selectStatus(k);
  }
  // Even a stop that sends nothing holds the frames for a pass.
  loop.setWaiting();
  return true;
}

// Changes only the picture. Clicks are suppressed meanwhile so that showing the stop is not taken
// for a press of the button.
void Stm32HeadStrategy::stopLift(TesterLoop& loop, int motor) {
  loop.suppressClicks(true);
  loop.showLift(motor, Stop);
  loop.suppressClicks(false);
}

void Stm32HeadStrategy::beforeStatusRows(TesterLoop& loop) {
  if (!model_.txLine) return;
  // Lift frames 4 and 5 go back to their stop as the machine reports the
  // motors stopped; nothing is sent.
  const auto& b = loop.req().MeasurementBlock;
  Direction& d4 = direction_[4];
  Direction& d5 = direction_[5];
  // Byte 8 other than 1 ends any movement of both motors. The loop works on the array that d4 and
  // d5 refer to, so the tests below already see the directions it cleared.
  if (b[8] != 1) {
    for (int m : {5, 4}) {
      if (direction_[size_t(m)] == Direction::None) continue;
      stopLift(loop, m);
      direction_[size_t(m)] = Direction::None;
    }
  }
  // This concerns lowering only. Byte 5 or 6 must be set, and byte 7 being 1 blocks it unless
  // motor 5 itself is lowering; a motor that is raising keeps its button.
  if ((b[5] != 0 || b[6] != 0) && (b[7] != 1 || d5 == Direction::Lowering)) {
    if (d5 == Direction::Lowering) {
      stopLift(loop, 5);
      d5 = Direction::None;
    }
    if (d4 == Direction::Lowering) {
      stopLift(loop, 4);
      d4 = Direction::None;
    }
  }
  // Here only motor 5 is meant. With byte 7 at 1 a raising motor goes back to stop while a
  // lowering one carries on; at 0 it is the other way round; at 3 the stop is shown whatever the
  // direction.
  if (b[7] == 3 || (b[7] == 1 && d5 == Direction::Raising) || (b[7] == 0 && d5 == Direction::Lowering)) {
    stopLift(loop, 5);
    d5 = Direction::None;
  }
}

}  // namespace testmode
