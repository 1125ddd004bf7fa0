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

}  // namespace

const Stm32HeadModel& q336tModel() {
  static const TesterLayout layout = makeQ336t();
  static const Stm32HeadModel model{
      &layout,
      150,
      154,
      {
          {0, 5, {}, {}, {3, 15}},
          {1, 0, {5}, {2}, {8, 12, 19, kStatusBase + 7}},
          {1, 1, {4}, {}, {}},
          {1, 2, {7}, {}, {}},
      },
      8,
      12,
      {at(7, 50), at(7, 51), at(7, 52), at(8, 50), at(8, 52)},
  };
  return model;
}

const TesterLayout* q336tLayoutFor(int machineType, bool offline) {
  const Stm32HeadModel& m = q336tModel();
  if (!offline && (machineType < m.firstCode || machineType > m.lastCode)) return nullptr;
  return m.layout;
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

void Stm32HeadStrategy::beforeDecode(uint16_t number, uint8_t& low, uint8_t& high) {
  // A lift module reports "no value" as 250 and more.
  if (std::find(model_.cutAt250.begin(), model_.cutAt250.end(), number) == model_.cutAt250.end()) return;
  if (low + 256 * high >= 250) low = high = 0;
}

int Stm32HeadStrategy::blockLength(uint16_t address) { return address == kSensorBlock ? 8 : 2; }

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

void Stm32HeadStrategy::enterTestMode(TesterLoop& loop) {
  engine::RequestInterface& r = loop.req();
  awaitingStatusBlock_ = false;
  if (!loop.layout()) return;
  // The status block tells the equipment; the loop holds until it is answered.
  r.MeasurementReadAddress = 0;
  r.ReadDone = false;
  r.ReadModule = 1;
  r.ReadLength = 40;
  r.ReadAddress = kStatusBlock;
  r.JobCode = 5;
  awaitingStatusBlock_ = true;
  loop.suppressClicks(true);
}

bool Stm32HeadStrategy::holdPass(TesterLoop& loop) {
  if (!awaitingStatusBlock_) return false;
  engine::RequestInterface& r = loop.req();
  if (!r.ReadDone && r.CommFailed != 1) return true;
  awaitingStatusBlock_ = false;
  // A failed read leaves the last block: evaluated all the same, and the
  // loads go off in any case.
  evaluateStatusBlock(loop);
  r.TestCommand = kAllOff;
  TesterState& t = loop.tester();
  t.TestModule = 1;
  loop.switchAllOff();
  return false;
}

void Stm32HeadStrategy::evaluateStatusBlock(TesterLoop& loop) {
  const engine::RequestInterface& r = loop.req();
  const engine::MachineState& s = loop.machine();
  loop.suppressClicks(true);
  for (const EquipmentBitRule& rule : model_.equipment) {
    if (r.MeasurementBlock[rule.byte] & (1 << rule.bit)) continue;
    for (int8_t f : rule.frames) loop.setFrameShown(f, false);
    for (int8_t m : rule.lifts) loop.setLiftShown(m, false);
    for (int8_t k : rule.rows) loop.markRow(k);
  }
  if (model_.chargerFrame >= 0 && !s.TypePresent[model_.chargerType]) loop.setFrameShown(model_.chargerFrame, false);
  loop.suppressClicks(false);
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
