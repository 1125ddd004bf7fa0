#include "testmode/stm32_head_tables.h"

#include <algorithm>

#include "engine/comm_engine.h"
#include "engine/machine_state.h"

namespace testmode {

namespace {

constexpr Cond A = Cond::Always;
constexpr Cond V3 = Cond::DriveV3;
constexpr Cond NV3 = Cond::NotDriveV3;
constexpr uint16_t kStatusBlock = 2040;
constexpr uint16_t kSensorBlock = 2020;
constexpr uint16_t kValueBlock = 2000;
constexpr int16_t kAllOff = 2100;

constexpr uint16_t at(int module, int address) { return stm32Number(module, address); }

ValueRowDef row(int a, uint16_t number, int kind, int factor, int divisor, Cond when = A, Cond shown = A) {
  ValueRowDef v{int8_t(a), number, uint8_t(kind), int16_t(factor), int16_t(divisor), shown};
  v.addressWhen = when;
  return v;
}

SwitchFrameDef frame(int index, const char* design, int on, int off, int module, std::array<int8_t, 3> values = {-1, -1, -1}) {
  SwitchFrameDef f{int8_t(index), design, 1, 0, int16_t(on), int16_t(off), values};
  f.onModule = f.offModule = uint8_t(module);
  f.offDeselects = true;
  return f;
}

LiftMotorDef lift(int index, int up, int down, int module, int value, int statusRow) {
  LiftMotorDef l{int8_t(index), {int16_t(up), 16, int16_t(down), 0, 0}, int8_t(value), int8_t(statusRow), A, A, false};
  l.module = uint8_t(module);
  l.stopDeselects = true;
  return l;
}

TesterLayout makeQ336t() {
  TesterLayout l;
  l.name = "Q336T";
  l.frames = {
      frame(0, "Motor Bürste/Walze", 11, 12, 5, {4, 5, 6}),
      frame(1, "Saugturbine", 5, 6, 5, {7, -1, -1}),
      frame(2, "Wasserpumpe", 7, 8, 5),
      frame(3, "Kugelhahn", 9, 10, 5),
      frame(4, "Dosierpumpenzyklus", 2101, 2102, 1),
      frame(5, "Nimbel-Adjust", 48, 16, 7, {8, 9, -1}),
      frame(7, "LED-Test", 18, 19, 5),
      frame(8, "Reserve", 4, 0, 12),
      frame(9, "Reserve", 2103, 0, 1),
      frame(10, "Reserve", 2104, 0, 1),
  };
  // The lift-module pair: the second module follows the first.
  l.frames[5].onCode2 = 48;
  l.frames[5].onModule2 = 8;
  l.frames[5].offCode2 = 16;
  l.frames[5].offModule2 = 8;
  for (int i : {8, 9}) {
    l.frames[size_t(i)].offText = -1;
    l.frames[size_t(i)].momentary = true;
  }
  l.frames[9].shown = Cond::Code151;
  l.lifts = {lift(0, 20, 24, 7, 10, 5), lift(1, 17, 18, 7, 11, 6), lift(2, 20, 24, 8, 12, 7)};
  OneOptionDef all{0, "alle Antriebe", 0, kAllOff, true, -1};
  all.module = 1;
  l.oneOptions = {all};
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
    const bool fixed = v.value == 3 || v.value == 15;
    l.requests.push_back(RequestSlotDef{v.value, v.number, fixed ? A : v.addressWhen});
  }
  for (int k = 0; k < 8; ++k) l.requests.push_back(RequestSlotDef{int8_t(kStatusBase + k), at(1, kSensorBlock)});
  const StateSet sets[8] = {StateSet::Number, StateSet::HeadMode, StateSet::OnOff,     StateSet::OnOff,
                            StateSet::OnOff,  StateSet::MervoLift, StateSet::MervoLift, StateSet::MervoLift};
  for (int k = 0; k < 8; ++k) {
    StatusRowDef st{int8_t(k), at(1, kSensorBlock), false, 0, 8, sets[k], A};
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
      frame(0, "Motor Bürste/Walze", 33, 34, 4, {4, 5, -1}),
      frame(1, "Saugturbine", 21, 22, 4, {6, -1, -1}),
      frame(2, "Wasserpumpe", 17, 18, 4),
      frame(3, "Kugelhahn", 7, 8, 4),
      frame(4, "Dosierpumpenzyklus", 2101, 2102, 1),
      frame(5, "Nimbel-Adjust", 11, 12, 4),
      frame(6, "Rundumleuchte", 4, 0, 7),
      frame(7, "LED-Test", 2103, 0, 1),
  };
  // Brush, water pump and ball valve: a second command to the same module.
  const int16_t second[4][2] = {{31, 32}, {0, 0}, {15, 16}, {13, 14}};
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
  const int8_t bytes[6] = {0, 1, 2, 3, 5, 6};
  for (int k = 0; k < 6; ++k) {
    StatusRowDef st{int8_t(k), at(1, kSensorBlock), false, 0, 8, sets[k], A};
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
      frame(0, "Motor Bürste/Walze", 11, 12, 5, {19, 20, 21}),
      frame(1, "Saugturbine", 5, 6, 5, {22, -1, -1}),
      frame(2, "Wasserpumpe", 7, 8, 5),
      frame(3, "Kugelhahn", 9, 10, 5),
      frame(4, "Dosierpumpenzyklus", 2101, 2102, 1),
      frame(5, "Nimbel-Adjust", 3, 4, 6),
      frame(6, "Rundumleuchte", 1, 2, 6),
      frame(7, "LED-Test", 5, 6, 6),
      frame(8, "Reserve", 7, 8, 6),
      frame(15, "Reserve", 68, 64, 10),
  };
  l.lifts = {lift(0, 20, 24, 7, 41, 8), lift(1, 17, 18, 7, 42, 9), lift(2, 20, 24, 8, 44, 10)};
  OneOptionDef all{0, "alle Antriebe", 0, kAllOff, true, -1};
  all.module = 1;
  l.oneOptions = {all};
  // The drive module's values are those of its variant 2; another variant's
  // answers match no row.
  constexpr Cond D = Cond::DriveV2;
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
  for (int k = 0; k < 11; ++k) {
    const StateSet set = k == 0 ? StateSet::Number : k == 1 ? StateSet::HeadMode : k < 8 ? StateSet::OnOff
                                                                                       : StateSet::MervoLift;
    StatusRowDef st{int8_t(k), at(1, kSensorBlock), false, 0, 8, set, A};
    st.blockByte = int8_t(k);
    l.status.push_back(st);
  }
  l.liftFrameCount = 3;
  l.waitLocksFramesBelow = 15;
  return l;
}

}  // namespace

const Stm32HeadModel& q336tModel() {
  static const TesterLayout layout = makeQ336t();
  static const Stm32HeadModel model = [] {
    Stm32HeadModel m;
    m.layout = &layout;
    m.firstCode = 150;
    m.lastCode = 154;
    m.equipment = {
        {0, 5, {}, {}, {3, 15}},
        {1, 0, {5}, {2}, {8, 12, 19, kStatusBase + 7}},
        {1, 1, {4}, {}, {}},
        {1, 2, {7}, {}, {}},
    };
    m.typeFrame = 8;  // the on-board charger
    m.frameType = 12;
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
    m.equipment = {
        {1, kDosing, {4}, {}, {}},
        {1, kVkw, {5, 7, 8}, {}, {31, 34, 35, 36, 37, 38, 39, 40}},
        {1, kAnyVkw, {6, 15}, {2}, {32, 33, 44, 45, kStatusBase + 10}},
        {1, kDrive15, {15}, {}, {}},
    };
    m.cutAt250 = {at(7, 50), at(7, 51), at(7, 52), at(8, 50), at(8, 52)};
    m.sensorLength = 11;
    m.blockValue = at(1, kValueBlock);
    m.blockValueIndex = 0;
    m.blockValueLength = 26;
    m.blockValueByte = 14;
    m.levelValue = at(5, 56);
    m.variantFlags = true;
    m.withoutVkw.frame = 6;
    m.withoutVkw.on = 48;
    m.withoutVkw.off = 16;
    m.withoutVkw.module = 8;
    return m;
  }();
  return model;
}

const TesterLayout* stm32LayoutFor(const Stm32HeadModel& m, int machineType, bool offline) {
  if (!offline && (machineType < m.firstCode || machineType > m.lastCode)) return nullptr;
  return m.layout;
}

int levelOf(int reading) {
  static const int lowest[] = {194, 278, 342, 401, 460, 518, 597, 649, 692, 706};
  int level = 0;
  for (int threshold : lowest)
    if (reading >= threshold) level += 10;
  return level;
}

// ---- the strategy ------------------------------------------------------------------------------

bool Stm32HeadStrategy::requestPending(const engine::RequestInterface& r) const { return r.MeasurementReadAddress != 0; }

void Stm32HeadStrategy::makeRequestPending(engine::RequestInterface& r, uint16_t number) {
  r.MeasurementReadAddress = uint16_t(number & 0x0FFF);
  testerState().MeasurementReadModule = uint8_t(number >> 12);
}

bool Stm32HeadStrategy::commandPending(const engine::RequestInterface& r) const {
  // The code 0 goes out as well when a module is named.
  return r.TestCommand != 0 || testerState().TestModule != 0;
}

void Stm32HeadStrategy::setCommand(engine::RequestInterface& r, int code) {
  r.TestCommand = int16_t(code);
  if (code == 0) testerState().TestModule = 0;
}

bool Stm32HeadStrategy::answerReady(const engine::RequestInterface& r) const { return r.ReadDone; }
void Stm32HeadStrategy::answerTaken(engine::RequestInterface& r) { r.ReadDone = false; }

uint16_t Stm32HeadStrategy::answerNumber(const engine::RequestInterface& r, const engine::MachineState& s) const {
  (void)s;
  return stm32Number(r.MeasuredModule, r.MeasuredAddress & 0x0FFF);
}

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
  if (low + 256 * high >= 250) low = high = 0;
}

int Stm32HeadStrategy::blockLength(uint16_t address) const {
  if (address == kSensorBlock) return model_.sensorLength;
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
  if (t.TestModule == 1) {
    r.WriteAddress = r.TestCommand;
    r.WriteData[0] = 0;
    r.WriteData[1] = 0;
  } else {
    r.WriteAddress = 2;
    r.WriteData[0] = 0;
    r.WriteData[1] = uint8_t(r.TestCommand);
  }
  r.JobCode = 11;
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
  r.MeasuredModule = module;
  r.ReadAddress = r.MeasurementReadAddress;
  r.ReadLength = int16_t(module == 1 ? blockLength(r.MeasurementReadAddress) : 2);
  r.JobCode = module == 1 ? 5 : 7;
}

void Stm32HeadStrategy::sendStatusRead(engine::RequestInterface& r) {
  r.ReadDone = false;
  r.ReadModule = 1;
  r.ReadLength = 40;
  r.ReadAddress = kStatusBlock;
  r.JobCode = 5;
  statusReadSent_ = true;
}

void Stm32HeadStrategy::enterTestMode(TesterLoop& loop) {
  engine::RequestInterface& r = loop.req();
  awaitingStatusBlock_ = false;
  statusReadSent_ = false;
  // Locked until the equipment is known; without tables for the machine for good.
  if (model_.variantFlags) loop.lockButtons(true);
  if (!loop.layout()) return;
  // The status block tells the equipment; the loop holds until it is answered.
  r.MeasurementReadAddress = 0;
  awaitingStatusBlock_ = true;
  loop.suppressClicks(true);
  // Brought back to the front while a job is on its way: the read follows it.
  if (r.JobCode == 0) sendStatusRead(r);
}

void Stm32HeadStrategy::enterOfflineTestMode(TesterLoop& loop) {
  awaitingStatusBlock_ = false;
  statusReadSent_ = false;
  // The variant chosen for the offline machine stands in for the block.
  if (!model_.variantFlags || !loop.layout()) return;
  loop.lockButtons(true);
  evaluateStatusBlock(loop);
  loop.lockButtons(false);
}

bool Stm32HeadStrategy::holdPass(TesterLoop& loop) {
  if (!awaitingStatusBlock_) return false;
  engine::RequestInterface& r = loop.req();
  if (!statusReadSent_) {
    if (r.JobCode == 0 && r.CommFailed != 1) sendStatusRead(r);
    if (r.CommFailed != 1) return true;
  } else if (!r.ReadDone && r.CommFailed != 1) {
    return true;
  }
  awaitingStatusBlock_ = false;
  // A failed read leaves the last block: evaluated all the same, and the
  // loads go off in any case.
  evaluateStatusBlock(loop);
  r.TestCommand = kAllOff;
  TesterState& t = loop.tester();
  t.TestModule = 1;
  loop.switchAllOff();
  if (model_.variantFlags) loop.lockButtons(false);
  return false;
}

void Stm32HeadStrategy::evaluateStatusBlock(TesterLoop& loop) {
  const engine::RequestInterface& r = loop.req();
  const engine::MachineState& s = loop.machine();
  loop.suppressClicks(true);
  std::array<uint8_t, 2> bits{r.MeasurementBlock[0], r.MeasurementBlock[1]};
  if (model_.variantFlags) {
    using namespace q355t;
    const bool offline = s.OfflineTestMode;
    const uint8_t b = r.MeasurementBlock[1];
    const bool vkw = (b & (1 << kVkw)) || (offline && s.VariantVKW);
    const bool spar = (b & (1 << kSparVkw)) || (offline && s.VariantSparVKW);
    const bool dosing = (b & (1 << kDosing)) || offline;
    const bool drive15 = (b & (1 << kDrive15)) || (offline && (s.VariantVKW || s.VariantSparVKW));
    fittedVkw_ = vkw;
    bits[1] = uint8_t(vkw << kVkw | spar << kSparVkw | dosing << kDosing | drive15 << kDrive15 |
                      (vkw || spar) << kAnyVkw);
    showStateBytes(loop, r.MeasurementBlock.data(), vkw || spar, dosing);
  }
  for (const EquipmentBitRule& rule : model_.equipment) {
    if (bits[rule.byte] & (1 << rule.bit)) continue;
    for (int8_t f : rule.frames) loop.setFrameShown(f, false);
    for (int8_t m : rule.lifts) loop.setLiftShown(m, false);
    for (int8_t k : rule.rows) loop.markRow(k);
  }
  if (model_.typeFrame >= 0 && !s.TypePresent[model_.frameType]) loop.setFrameShown(model_.typeFrame, false);
  loop.suppressClicks(false);
}

void Stm32HeadStrategy::showStateBytes(TesterLoop& loop, const uint8_t* block, bool anyVkw, bool dosing) {
  // Bytes 5 to 19 in ascending order: a later byte overrides an earlier one.
  // Online the all-off shows every function off right after.
  auto set = [&](int byte, int frame) { loop.showFrameState(frame, block[byte] == 1); };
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

void Stm32HeadStrategy::frameCommand(int frame, bool on, int16_t& code, uint8_t& module) {
  if (frame != model_.withoutVkw.frame || fittedVkw_) return;
  code = on ? model_.withoutVkw.on : model_.withoutVkw.off;
  module = model_.withoutVkw.module;
}

int16_t Stm32HeadStrategy::liftCommand(int motor, LiftButton button, int16_t code) {
  const LiftMotorDef* l = nullptr;
  for (const LiftMotorDef& d : model_.layout->lifts)
    if (d.index == motor) l = &d;
  if (!l || (l->stopAfterUp == 0 && l->stopAfterDown == 0) || motor < 0 || motor >= 3) return code;
  Direction& d = direction_[size_t(motor)];
  if (button == UpES) d = Direction::Raising;
  if (button == DownES) d = Direction::Lowering;
  if (button != Stop) return code;
  // Without a known direction the stop is the code 0 to the lift module.
  const int16_t stop = d == Direction::Raising ? l->stopAfterUp : d == Direction::Lowering ? l->stopAfterDown : 0;
  d = Direction::None;
  return stop;
}

bool Stm32HeadStrategy::closingWrite(engine::RequestInterface& r, const engine::MachineState& s) {
  (void)s;
  r.StatusPollOff = true;
  r.WriteDone = false;
  r.WriteModule = 1;
  r.WriteAddress = kAllOff;
  r.WriteLength = 2;
  r.WriteData[0] = 0;
  r.WriteData[1] = 0;
  r.JobCode = 11;
  return true;
}

}  // namespace testmode
