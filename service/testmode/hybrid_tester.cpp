#include "testmode/hybrid_tester.h"

#include <cmath>

#include "testmode/measured_value_log.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"
#include "lists/name_tables.h"

namespace testmode {

namespace {

constexpr int kValueRows = 11;
constexpr uint16_t kTestModeBit = 0x8000;
constexpr int kSlotRelease = 47, kSlotMode = 48, kSlotOutput = 49, kSlotModeStatus = 52;
const QString kHybridMark = QStringLiteral("X");

const HybridObjects kVersion19{0x802A, 0x803A, 0x8023,
                               {0x828C, 0x8024, 0x8046, 0x828B, 0x8297, 0x82A5, 0x8284, 0x8055, 0x8282}};
const HybridObjects kVersion25{0x8023, 0x8024, 0x8059,
                               {0x824C, 0x805B, 0x8042, 0x824B, 0x8257, 0x8265, 0x8244, 0x8052, 0x8242}};

}  // namespace

const HybridObjects* hybridObjects(uint8_t version) {
  if (version == 19) return &kVersion19;
  if (version == 25) return &kVersion25;
  return nullptr;
}

const std::array<HybridValueDef, 9>& hybridValues() {
  static const std::array<HybridValueDef, 9> values{{
      {0, 3, 1, 100, false, false},
      {1, 2, 1, 10, false, false},
      {2, 2, 1, 10, false, false},
      {3, 2, 1, 10, true, false},
      {4, 2, 1, 10, true, false},
      {5, 3, 1, 100, false, false},
      {6, 2, 14, 10000, false, false},
      {7, 2, 1, 1, true, true},
      {8, 2, 1, 1, false, false},
  }};
  return values;
}

const HybridLayout& hybridQ29Layout() {
  static const HybridLayout layout{
      "Q29",
      false,
      {{0, "Motor Bürste/Walze", 1, 2, -1, false},
       {1, "Saugturbine", 3, 4, 3, false},
       {2, "Wasserpumpe", 5, 6, 4, false},
       {3, "Kugelhahn", 7, 8, -1, false},
       {4, "Dosierpumpenzyklus", 9, 10, -1, false}},
      {0x0004, 0x0002, 0x0001, 0x0400, 0x0800},
      100, 101, 102,
      0x0C07,
      -1,
      10,
      {{3, false, 5, false}, {4, false, 7, false},
       {5, true, 4, false}, {6, true, 3, true}, {7, true, 2, true}},
      57, 800, 840, 870};
  return layout;
}

const HybridLayout& hybridTX29Layout() {
  static const HybridLayout layout{
      "TX29",
      true,
      {{0, "Motor Bürste/Walze", 31, 32, -1, false},
       {1, "Saugturbine", 33, 34, 3, false},
       {2, "Wasserpumpe", 37, 38, -1, false},
       {3, "Kugelhahn", 39, 40, -1, false},
       {4, "Dosierpumpenzyklus", 41, 42, -1, false},
       {5, "Nimbel-Adjust", 35, 36, 4, true}},
      {0x0004, 0x0002, 0x0800, 0x0400, 0x0200, 0x0001},
      110, 111, 112,
      0x0E07,
      4,
      7,
      {{3, false, 5, false}, {4, true, 3, false}},
      54, 900, 940, 970};
  return layout;
}

const HybridLayout* hybridLayoutFor(int machineType) {
  if (machineType == 10) return &hybridQ29Layout();
  if (machineType == 11 || machineType == 12) return &hybridTX29Layout();
  return nullptr;
}

std::optional<HybridCommand> hybridCommand(const HybridLayout& layout, int code) {
  const int8_t noAux = -1;
  for (size_t i = 0; i < layout.frames.size(); ++i) {
    const HybridFrame& f = layout.frames[i];
    const bool aux = f.index == layout.auxFrame;
    if (code == f.onCode) return HybridCommand{int16_t(code), HybridCommandKind::On, layout.bits[i], aux ? int8_t(1) : noAux, f.index};
    if (code == f.offCode) return HybridCommand{int16_t(code), HybridCommandKind::Off, layout.bits[i], aux ? int8_t(0) : noAux, f.index};
  }
  const int8_t auxZero = layout.auxFrame >= 0 ? int8_t(0) : noAux;
  if (code == layout.startCode) return HybridCommand{int16_t(code), HybridCommandKind::Start, 0, noAux, -1};
  if (code == layout.allOffCode) return HybridCommand{int16_t(code), HybridCommandKind::AllOff, 0, auxZero, -1};
  if (code == layout.endCode) return HybridCommand{int16_t(code), HybridCommandKind::End, 0, auxZero, -1};
  return std::nullopt;
}

int hybridStateNumber(uint8_t low) {
  static const int states[8] = {1, 8, 4, 5, 2, 7, 3, 6};
  return states[low & 7];
}

QString hybridShown(const QString& common, bool zeroBelowTen, bool wholeNumbers) {
  if (!zeroBelowTen && !wholeNumbers) return common;
  double number = common.trimmed().toDouble();
  if (zeroBelowTen && number < 10) number = 0;
  if (wholeNumbers) {
    const auto whole = int64_t(std::floor(number));
    return (whole < 0 ? QString() : QStringLiteral(" ")) + QString::number(whole);
  }
  return number == 0 ? formatShown(0, 1, 1) : common;
}

// ---- the loop ---------------------------------------------------------------------------

HybridTester::HybridTester(QString owner, engine::CommEngine& engine, TesterEnvironment env)
    : owner_(std::move(owner)), engine_(engine), env_(std::move(env)), t_(testerState()) {
  // The log counts its rounds from 0 up to the interval.
  pacing_.countToNPlusOne = true;
  view_.values.resize(kValueRows, kValueGridColumns);
  view_.status.resize(10, kStatusGridColumns);
}

engine::RequestInterface& HybridTester::req() { return engine_.req(); }
engine::MachineState& HybridTester::machine() { return engine_.state(); }

const HybridObjects* HybridTester::objects() const { return hybridObjects(engine_.state().NodeVersion[0]); }

void HybridTester::activate() {
  if (closing_) return;
  engine::RequestInterface& r = req();
  engine::MachineState& s = machine();
  engine_.setPacingInterval(kLoopInterval);
  if (!activated_) {
    logFailureShown_ = false;
    pacing_.lineDue = false;
  }
  if (t_.RecordingActive && !svc::MeasuredValueLogs::instance().isOpen(owner_)) openLog();
  activated_ = true;
  engine::ClearModeFlags(s);
  s.TestMode = true;
  r.ReadDone = false;
  if (env_.applyLanguage) env_.applyLanguage();
  // Every full activation lays out anew.
  s.AbortFormJob = false;
  layoutRun();
  clearGrids();
  if (env_.parameterWindowMinimised && env_.parameterWindowMinimised()) return;
  t_.FunctionSelected.fill(false);
  view_.on.fill(false);
  view_.off.fill(false);
  view_.oneChecked.fill(false);
  step_ = 0;
  r.HybridMeasurementAddress = 0;
  // Without a layout (a machine code this window has no tables for) there is
  // nothing to switch and nothing to measure.
  r.TestCommand = layout_ ? layout_->startCode : 0;
  running_ = layout_ != nullptr;
  touch();
}

void HybridTester::layoutRun() {
  view_.frameShown.fill(false);
  view_.frameEnabled.fill(false);
  view_.oneShown.fill(false);
  view_.values.resize(kValueRows, kValueGridColumns);
  view_.status.resize(layout_ ? layout_->statusRows : 10, kStatusGridColumns);
  // Rows of earlier testers stay unmarked: every hybrid row can be selected.
  t_.ValueMarked.fill(false);
  for (int a = 0; a < kValues; ++a) {
    t_.ValueCurrent[size_t(a)] = 0;
    t_.ValueMax[size_t(a)] = 0;
    t_.ValueMin[size_t(a)] = 0;
    t_.ValueHistoryIndex[size_t(a)] = 0;
    t_.ValueHistory[size_t(a)].fill(0);
  }
  t_.StatusValues.fill(0);
  t_.FunctionSelected.fill(false);
  if (!layout_) return;
  const engine::MachineState& s = machine();
  for (const HybridFrame& f : layout_->frames) {
    const bool shown = !(f.hiddenOnAdv && s.HybridAdvVariant);
    view_.frameShown[size_t(f.index)] = shown;
    view_.frameEnabled[size_t(f.index)] = shown;
  }
  view_.oneShown[0] = true;
  for (const HybridValueDef& v : hybridValues()) {
    t_.ValueFactor[size_t(v.value)] = v.factor;
    t_.ValueDivisor[size_t(v.value)] = v.divisor;
  }
}

void HybridTester::clearGrids() {
  for (int row = 1; row < view_.values.rows; ++row)
    for (int c : {0, 2, 3, 4, 5}) view_.values.at(row, c) = Cell{};
  for (int row = 1; row < view_.status.rows; ++row)
    for (int c : {0, 2}) view_.status.at(row, c) = Cell{};
  t_.ValueTableRow0 = 0;
  t_.ValueTableRow1 = 0;
  touch();
}

bool HybridTester::run(int maxPasses) {
  engine::RequestInterface& r = req();
  for (int i = 0; i < maxPasses && running_; ++i) {
    pass();
    if (r.JobCode != 0) return true;
  }
  return running_ && !machine().OfflineTestMode && (r.TestCommand != 0 || r.HybridMeasurementAddress != 0);
}

void HybridTester::pass() {
  if (!running_ || closing_) return;
  engine::RequestInterface& r = req();
  const engine::MachineState& s = machine();
  if (s.AbortFormJob) {
    // After the close a pending command gets its grace; a lost connection
    // ends the loop at once, with nothing left to send.
    const bool lost = s.Online != 1 && !s.OfflineTestMode;
    if (lost || r.TestCommand == 0 || now() - abortedAt_ >= kGraceMs) {
      endLoop();
      return;
    }
  }
  answerStep();
  requestStep();
  sendStep();
  const bool inFlight = engine::jobInFlight(r) && !s.AbortFormJob && !s.OfflineTestMode;
  r.StatusPollOff = inFlight;
}

void HybridTester::endLoop() {
  running_ = false;
  step_ = 0;
  req().StatusPollOff = false;
  engine_.setPacingInterval(500);
  touch();
}

void HybridTester::answerStep() {
  engine::RequestInterface& r = req();
  if (!r.ReadDone) return;
  const auto address = uint16_t(r.LastReadAddress);
  const uint8_t low = r.MeasuredLow, high = r.MeasuredHigh;
  const auto word = uint16_t(low + 256 * high);
  const HybridObjects* o = objects();
  int value = -1;
  bool status = false;
  if (o && address != 0) {
    for (int a = 0; a < 9; ++a)
      if (o->values[size_t(a)] == address) value = a;
  }
  const int kind = value >= 0 ? hybridValues()[size_t(value)].kind : 0;
  if (pacing_.lineDue && svc::MeasuredValueLogs::instance().isOpen(owner_) && address != 0) {
    if (!svc::MeasuredValueLogs::instance().write(owner_,
                                                  svc::measuredValueLogLine(address, kind, word, logTimeText_))) {
      if (!logFailureShown_ && env_.logFailed) env_.logFailed();
      logFailureShown_ = true;
    }
  }
  if (value >= 0) {
    const int32_t v = decodeValue(kind, low, high);
    t_.ValueCurrent[size_t(value)] = v;
    if (t_.FunctionSelected[size_t(value)]) {
      addToStatistics(t_, value, v);
      showValue(value);
    }
  } else if (address == kReleaseObject) {
    releaseWord_ = word;
    t_.FunctionSelected[kSlotRelease] = false;
  } else if (o && address == o->mode) {
    if (t_.FunctionSelected[kSlotMode]) {
      modeWord_ = word;
      t_.FunctionSelected[kSlotMode] = false;
    } else {
      t_.StatusValues[2] = int16_t(low & 1);
      status = true;
    }
  } else if (o && address == o->output) {
    outputWord_ = word;
    t_.FunctionSelected[kSlotOutput] = false;
  } else if (o && address == o->status && layout_) {
    t_.StatusValues[0] = int16_t(hybridStateNumber(low));
    t_.StatusValues[1] = int16_t(low & 0x18);
    for (const HybridStatusBit& b : layout_->statusBits)
      t_.StatusValues[size_t(b.k)] = int16_t(((b.high ? high : low) >> b.bit) & 1);
    status = true;
  }
  if (status) showStatusRows();
  r.ReadDone = false;
  r.LastReadAddress = 0;
  r.MeasurementSource = 0;
  r.MeasuredLow = 0;
  r.MeasuredHigh = 0;
}

void HybridTester::requestStep() {
  engine::RequestInterface& r = req();
  if (r.JobCode != 0 || r.HybridMeasurementAddress != 0) return;
  if (slot_ >= kSlotsPerRound) {
    roundRestart();
    slot_ = 0;
  }
  const int slot = slot_++;
  const HybridObjects* o = objects();
  if (!o || !layout_ || !t_.FunctionSelected[size_t(slot)]) return;
  int32_t address = 0;
  if (slot < 9)
    address = o->values[size_t(slot)];
  else if (slot == kSlotRelease)
    address = kReleaseObject;
  else if (slot == kSlotMode || slot == kSlotModeStatus)
    address = o->mode;
  else if (slot == kSlotOutput)
    address = o->output;
  else if (slot >= kStatusBase && slot <= layout_->lastStatusSlot)
    address = o->status;
  r.HybridMeasurementAddress = address;
}

void HybridTester::sendStep() {
  engine::RequestInterface& r = req();
  const engine::MachineState& s = machine();
  if (r.JobCode != 0 || s.OfflineTestMode || r.CommFailed != 0 || s.Online != 1) return;
  if (s.AbortFormJob && now() - abortedAt_ >= kGraceMs) return;
  if (r.TestCommand != 0) sequenceStep();
  if (r.JobCode != 0 || r.HybridMeasurementAddress == 0) return;
  // The release word sits at address 0, which the pending field cannot hold.
  if (r.HybridMeasurementAddress == kReleaseObject) r.HybridMeasurementAddress = 0;
  r.ReadDone = false;
  r.ReadAddress = r.HybridMeasurementAddress;
  r.ReadLength = 2;
  r.ReadModule = s.ControllerNode;
  engine::startJob(r, engine::Job::CompactRead16);
}

void HybridTester::write(uint16_t address, uint16_t word) {
  engine::RequestInterface& r = req();
  r.WriteData[0] = uint8_t(word & 0xFF);
  r.WriteData[1] = uint8_t(word >> 8);
  r.WriteAddress = address;
  r.WriteModule = machine().ControllerNode;
  r.WriteLength = 2;
  r.WriteDone = false;
  engine::startJob(r, engine::Job::CompactWrite16);
}

void HybridTester::setFramesEnabled(bool on) {
  if (!layout_) return;
  for (const HybridFrame& f : layout_->frames) view_.frameEnabled[size_t(f.index)] = on && view_.frameShown[size_t(f.index)];
  touch();
}

void HybridTester::sequenceStep() {
  engine::RequestInterface& r = req();
  const HybridObjects* o = objects();
  if (!layout_) return;
  // A code the layout does not know is dropped.
  const std::optional<HybridCommand> c = hybridCommand(*layout_, r.TestCommand);
  if (!c) {
    r.TestCommand = 0;
    step_ = 0;
    setFramesEnabled(true);
    return;
  }
  auto finish = [&] {
    setFramesEnabled(true);
    r.WriteDone = false;
    r.TestCommand = 0;
    step_ = 0;
    // Switching function 1 on always switches function 0 on after it.
    if (c->kind == HybridCommandKind::On && c->frame == 1) clickOn(0);
  };
  switch (step_) {
    case 0:
      setFramesEnabled(false);
      t_.FunctionSelected[kSlotMode] = true;
      step_ = 1;
      return;
    case 1:
      // A controller of an unknown version has no mode object: the sequence waits here.
      if (t_.FunctionSelected[kSlotMode] || !o) return;
      if (c->kind == HybridCommandKind::On)
        modeWord_ |= kTestModeBit;
      else if (c->kind != HybridCommandKind::Off)
        modeWord_ &= uint16_t(~kTestModeBit);
      write(o->mode, modeWord_);
      step_ = 2;
      return;
    case 2:
      if (!r.WriteDone) return;
      r.WriteDone = false;
      t_.FunctionSelected[kSlotOutput] = true;
      step_ = 3;
      return;
    case 3:
      if (t_.FunctionSelected[kSlotOutput]) return;
      t_.FunctionSelected[kSlotRelease] = true;
      step_ = 4;
      return;
    case 4: {
      if (t_.FunctionSelected[kSlotRelease] || !o) return;
      const bool released = (releaseWord_ & kReleaseBit) != 0;
      switch (c->kind) {
        case HybridCommandKind::On: outputWord_ |= c->bit; break;
        case HybridCommandKind::Off:
          if (c->frame != 0 || released) {
            outputWord_ &= uint16_t(~c->bit);
          } else {
            // Function 0 stays on without the release: the window says so.
            view_.on[0] = true;
            view_.off[0] = false;
            touch();
          }
          break;
        case HybridCommandKind::Start:
        case HybridCommandKind::AllOff:
          if (released) outputWord_ &= uint16_t(~layout_->layoutBits);
          break;
        case HybridCommandKind::End: outputWord_ = 0x00FF; break;
      }
      write(o->output, outputWord_);
      step_ = 5;
      return;
    }
    case 5:
      if (!r.WriteDone) return;
      if (c->aux >= 0) {
        write(kAuxObject, c->aux ? 0xFFFF : 0);
        step_ = 6;
        return;
      }
      finish();
      return;
    case 6:
      if (!r.WriteDone) return;
      step_ = 7;
      return;
    default:
      finish();
      return;
  }
}

void HybridTester::roundRestart() {
  if (t_.RecordingActive && !svc::MeasuredValueLogs::instance().isOpen(owner_)) openLog();
  if (t_.RecordingActive) {
    const int16_t seconds = env_.secondsCounter2 ? env_.secondsCounter2() : 0;
    if (pacing_.roundRestart(t_.RecordingInterval, seconds, lastSecond_))
      logTimeText_ = env_.timeOfDay ? env_.timeOfDay() : QString();
  }
}

void HybridTester::openLog() {
  const QString path = svc::MeasuredValueLogs::instance().open(owner_, svc::bareLogName(t_.MeasurementFileName),
                                                               svc::MeasuredValueLogs::Existing::Replace);
  if (path.isEmpty()) {
    if (!logFailureShown_ && env_.logFailed) env_.logFailed();
    logFailureShown_ = true;
    return;
  }
  t_.MeasurementFileName = path;
}

// ---- display --------------------------------------------------------------------------------

void HybridTester::markPrevious() {
  const int r1 = t_.ValueTableRow1;
  if (r1 > 1 && r1 < view_.status.rows && t_.FunctionSelected[size_t(r1 + 48)]) view_.status.at(r1, 0) = {kHybridMark, kGreen};
  const int r0 = t_.ValueTableRow0;
  if (r0 > 1 && r0 < view_.values.rows && t_.FunctionSelected[size_t(r0 - 2)]) view_.values.at(r0, 0) = {kHybridMark, kGreen};
}

void HybridTester::showValue(int a) {
  markPrevious();
  const int row = a + 2;
  t_.ValueTableRow0 = row;
  view_.values.at(row, 0) = {kHybridMark, kBlue};
  const HybridValueDef& d = hybridValues()[size_t(a)];
  const int f = t_.ValueFactor[size_t(a)], div = t_.ValueDivisor[size_t(a)];
  view_.values.at(row, 2).text = hybridShown(formatShown(t_.ValueCurrent[size_t(a)], f, div), d.zeroBelowTen, d.wholeNumbers);
  view_.values.at(row, 3).text = hybridShown(formatShown(t_.ValueMin[size_t(a)], f, div), d.zeroBelowTen, d.wholeNumbers);
  view_.values.at(row, 4).text = hybridShown(formatShown(t_.ValueMax[size_t(a)], f, div), d.zeroBelowTen, d.wholeNumbers);
  view_.values.at(row, 5).text =
      hybridShown(formatShownReal(t_.ValueMean[size_t(a)], f, div), d.zeroBelowTen, d.wholeNumbers);
  touch();
}

void HybridTester::showStatusRows() {
  if (!layout_) return;
  const int rows = layout_->statusRows - 2;
  for (int k = 0; k < rows; ++k) {
    if (!t_.FunctionSelected[size_t(kStatusBase + k)]) continue;
    markPrevious();
    const int row = k + 2;
    t_.ValueTableRow1 = row;
    view_.status.at(row, 0) = {kHybridMark, kGreen};
    const int state = t_.StatusValues[size_t(k)];
    QString text;
    if (k == 0) {
      text = QLatin1Char(' ') + QString::number(state);
    } else if (k == 1) {
      text = lists::OptionTexts()[size_t(state == 16 ? 14 : state == 8 ? 15 : 16)];
    } else {
      bool upDown = false;
      for (const HybridStatusBit& b : layout_->statusBits)
        if (b.k == k) upDown = b.upDown;
      text = lists::OptionTexts()[size_t((upDown ? 10 : 12) + (state ? 1 : 0))];
    }
    view_.status.at(row, 2).text = text;
  }
  touch();
}

// ---- clicks ---------------------------------------------------------------------------------

void HybridTester::clickOn(int index) {
  if (!layout_ || index < 0 || index >= 20 || !view_.frameEnabled[size_t(index)]) return;
  for (const HybridFrame& f : layout_->frames) {
    if (f.index != index) continue;
    view_.oneChecked[0] = false;
    view_.on[size_t(index)] = true;
    view_.off[size_t(index)] = false;
    req().TestCommand = f.onCode;
    if (f.selects >= 0) {
      const int a = f.selects;
      t_.FunctionSelected[size_t(a)] = true;
      view_.values.at(a + 2, 0) = {kHybridMark, kGreen};
      // The mean stays.
      t_.ValueMin[size_t(a)] = 0;
      t_.ValueMax[size_t(a)] = 0;
      t_.ValueHistoryIndex[size_t(a)] = 0;
      t_.ValueHistory[size_t(a)].fill(0);
    }
    touch();
    return;
  }
}

void HybridTester::clickOff(int index) {
  if (!layout_ || index < 0 || index >= 20 || !view_.frameEnabled[size_t(index)]) return;
  for (const HybridFrame& f : layout_->frames) {
    if (f.index != index) continue;
    view_.on[size_t(index)] = false;
    view_.off[size_t(index)] = true;
    req().TestCommand = f.offCode;
    touch();
    return;
  }
}

void HybridTester::clickAllOff() {
  // Its frame stays enabled during a sequence: the running sequence goes on
  // with this command from its next step.
  if (!layout_) return;
  view_.oneChecked.fill(false);
  view_.on.fill(false);
  view_.off.fill(false);
  for (const HybridFrame& f : layout_->frames) view_.off[size_t(f.index)] = true;
  req().TestCommand = layout_->allOffCode;
  touch();
}

void HybridTester::clickGrid(int grid, int row, int column) {
  if (!layout_) return;
  if (grid == 0) {
    if (row < 2 || row >= view_.values.rows) return;
    const int a = row - 2;
    if (column == 0) {
      if (t_.ValueMarked[size_t(a)]) return;
      bool& selected = t_.FunctionSelected[size_t(a)];
      selected = !selected;
      if (selected) {
        view_.values.at(row, 0) = {kHybridMark, kGreen};
        resetStatistics(t_, a);
      } else {
        for (int c : {0, 2, 3, 4, 5}) view_.values.at(row, c) = Cell{};
        resetHistory(t_, a);
      }
    } else if (column == 3) {
      t_.ValueMin[size_t(a)] = 0;
      view_.values.at(row, 3) = Cell{};
    } else if (column == 4) {
      t_.ValueMax[size_t(a)] = 0;
      view_.values.at(row, 4) = Cell{};
    } else if (column == 5) {
      resetHistory(t_, a);
      view_.values.at(row, 5) = Cell{};
    }
  } else {
    if (row < 2 || row >= view_.status.rows || column != 0) return;
    const size_t index = size_t(row + 48);
    if (t_.ValueMarked[index]) return;
    bool& selected = t_.FunctionSelected[index];
    selected = !selected;
    if (selected) {
      view_.status.at(row, 0) = {kHybridMark, kGreen};
    } else {
      view_.status.at(row, 0) = Cell{};
      view_.status.at(row, 2) = Cell{};
    }
  }
  touch();
}

// ---- closing --------------------------------------------------------------------------------

void HybridTester::requestClose() {
  if (closing_) return;
  pacing_.lineDue = false;
  svc::MeasuredValueLogs::instance().close(owner_);
  closing_ = true;
  closeStarted_ = now();
}

bool HybridTester::finishClose() {
  if (!closing_) return true;
  engine::RequestInterface& r = req();
  engine::MachineState& s = machine();
  if (r.JobCode != 0 && r.CommFailed == 0 && s.Online == 1 && now() - closeStarted_ <= kCloseWaitMs) return false;
  step_ = 0;
  if (s.Online == 1 && !s.NormalMode) {
    // The service function is not ended: the end command leaves the test mode.
    s.TestMode = false;
    s.NormalMode = true;
    if (!s.OfflineTestMode && layout_) r.TestCommand = layout_->endCode;
  } else if (s.Online != 1 && !s.OfflineTestMode) {
    // The machine is gone: nothing of this window's work stays pending for
    // the next connection.
    r.TestCommand = 0;
    r.HybridMeasurementAddress = 0;
  }
  activated_ = false;
  s.AbortFormJob = true;
  abortedAt_ = now();
  r.StatusPollOff = false;
  closing_ = false;
  return true;
}

}  // namespace testmode
