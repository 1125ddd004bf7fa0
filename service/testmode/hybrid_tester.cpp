/*
 * Drives the test of hybrid machines: it maps machine types and controller versions to tables,
 * polls measured values and status words, and switches outputs by command codes. A click only
 * stores a code in TestCommand; send() then advances sequenceStep() by one step per pass, and the
 * sequence reads the mode and output words, changes single bits and writes them back. Reads are
 * asked for through FunctionSelected slots, which requestSlot() turns into addresses and
 * takeAnswer() turns back into values, status rows or sequence words. One engine job runs at a
 * time, so sequence writes and measurement reads take turns. Without a layout nothing is switched
 * or measured.
 */
#include "testmode/hybrid_tester.h"

#include <cmath>

#include "testmode/measured_value_log.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"
#include "lists/name_tables.h"
#include "machines/machine_types.h"

namespace testmode {

namespace {

// Bit 15 of the mode word. On commands set it, Off leaves it alone, and the start, all-off and end
// commands clear it.
constexpr uint16_t kTestModeBit = 0x8000;
// Indices into FunctionSelected beyond the nine value slots 0 to 8. Slots 48 and 52 read the same
// mode object: 48 is the sequence's one-time read, 52 feeds the status row.
constexpr int kSlotRelease = 47, kSlotMode = 48, kSlotOutput = 49, kSlotModeStatus = 52;
const QString kHybridMark = QStringLiteral("X");

// A hybrid layout as the loop's and the window's tables.
TesterLayout asTesterLayout(const HybridLayout& l) {
  TesterLayout t{l.name, {}, {}, {}, {}, {}, {}};
  for (const HybridFrame& f : l.frames) {
    SwitchFrameDef d{f.index, f.design, 1, 0, f.onCode, f.offCode};
    d.values = {f.selects, -1, -1};
    t.frames.push_back(d);
  }
  t.oneOptions.push_back(OneOptionDef{0, "alle Antriebe", 0, l.allOffCode, true, -1});
  return t;
}

// The nine-entry list is ordered by value number, which requestSlot() and takeAnswer() use as its
// index. The same address can mean different things per version: 0x8024 is value 1 here but not a
// value in version 25, so answers must be matched against the connected controller's own table.
const HybridObjects kVersion19{0x802A, 0x803A, 0x8023,
                               {0x828C, 0x8024, 0x8046, 0x828B, 0x8297, 0x82A5, 0x8284, 0x8055, 0x8282}};
const HybridObjects kVersion25{0x8023, 0x8024, 0x8059,
                               {0x824C, 0x805B, 0x8042, 0x824B, 0x8257, 0x8265, 0x8244, 0x8052, 0x8242}};

}  // namespace

// Any version other than 19 and 25 gives null. Callers then request no reads, and a switching
// sequence waits at its mode step.
const HybridObjects* hybridObjects(uint8_t version) {
  if (version == 19) return &kVersion19;
  if (version == 25) return &kVersion25;
  return nullptr;
}

// takeAnswer() and valueText() index this table directly by value number, so each row must stay at
// the position named by its first entry.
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

// The bit list runs parallel to the frame list, by position. The mask 0x0C07 is the OR of the five
// bits 0x0004, 0x0002, 0x0001, 0x0400 and 0x0800, and must be changed along with them. The object
// is static because hybridTesterLayout() recognises a layout by its address.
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

// Here the mask 0x0E07 joins six bits, and frame 4 is the auxiliary frame, whose switching needs
// an extra write. The last frame is hidden on the Adv variant.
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

// Null means the machine type has no hybrid tables.
const HybridLayout* hybridLayoutFor(int machineType) {
  if (machineType == machines::kQ29T) return &hybridQ29Layout();
  if (machineType == machines::kTx29_17 || machineType == machines::kTx29_17TBpAdv) return &hybridTX29Layout();
  return nullptr;
}

// Turns a command code into its kind, output bit and auxiliary action, where aux is -1 for none, 0
// for clear and 1 for set. With TX29, code 41 is frame 4 on: bit 0x0200 and aux 1. An unknown code
// gives nullopt, which sequenceStep() drops.
std::optional<HybridCommand> hybridCommand(const HybridLayout& layout, int code) {
  const int8_t noAux = -1;
  for (size_t i = 0; i < layout.frames.size(); ++i) {
    const HybridFrame& f = layout.frames[i];
    const bool aux = f.index == layout.auxFrame;
    if (code == f.onCode) return HybridCommand{int16_t(code), HybridCommandKind::On, layout.bits[i], aux ? int8_t(1) : noAux, f.index};
    if (code == f.offCode) return HybridCommand{int16_t(code), HybridCommandKind::Off, layout.bits[i], aux ? int8_t(0) : noAux, f.index};
  }
  // All-off and end also clear the auxiliary object where the layout has such a frame. The start
  // command leaves it untouched.
  const int8_t auxZero = layout.auxFrame >= 0 ? int8_t(0) : noAux;
  if (code == layout.startCode) return HybridCommand{int16_t(code), HybridCommandKind::Start, 0, noAux, -1};
  if (code == layout.allOffCode) return HybridCommand{int16_t(code), HybridCommandKind::AllOff, 0, auxZero, -1};
  if (code == layout.endCode) return HybridCommand{int16_t(code), HybridCommandKind::End, 0, auxZero, -1};
  return std::nullopt;
}

// Only the low three bits count: 0x0B & 7 is 3, which gives state 5.
int hybridStateNumber(uint8_t low) {
  static const int states[8] = {1, 8, 4, 5, 2, 7, 3, 6};
  return states[low & 7];
}

// Takes the status byte masked with 0x18. 16 and 8 have their own words; 0 and 24 share word 16.
int hybridModeWord(int bits) { return bits == 16 ? 14 : bits == 8 ? 15 : 16; }

int hybridBitWord(bool upDown, int bit) { return (upDown ? 10 : 12) + (bit ? 1 : 0); }

// Reworks text that is already formatted, so it is parsed back into a number first; text that does
// not parse counts as 0. With both flags, "9.9" becomes " 0" and "12.7" becomes " 12". With
// zeroBelowTen alone, "12.7" is returned unchanged.
QString hybridShown(const QString& common, bool zeroBelowTen, bool wholeNumbers) {
  if (!zeroBelowTen && !wholeNumbers) return common;
  double number = common.trimmed().toDouble();
  if (zeroBelowTen && number < 10) number = 0;
  if (wholeNumbers) {
    const auto whole = int64_t(std::floor(number));
    // The leading blank takes the place of a minus sign, so positive and negative numbers line up.
    return (whole < 0 ? QString() : QStringLiteral(" ")) + QString::number(whole);
  }
  return number == 0 ? formatShown(0, 1, 1) : common;
}

// Compares addresses, not contents, so a copy of a layout yields null. The converted tables are
// built once and keep their addresses, which hybridLayoutOf() relies on for the way back.
const TesterLayout* hybridTesterLayout(const HybridLayout* layout) {
  static const TesterLayout q29 = asTesterLayout(hybridQ29Layout());
  static const TesterLayout tx29 = asTesterLayout(hybridTX29Layout());
  if (layout == &hybridQ29Layout()) return &q29;
  if (layout == &hybridTX29Layout()) return &tx29;
  return nullptr;
}

const HybridLayout* hybridLayoutOf(const TesterLayout* table) {
  for (const HybridLayout* l : {&hybridQ29Layout(), &hybridTX29Layout()})
    if (table && table == hybridTesterLayout(l)) return l;
  return nullptr;
}

// ---- the strategy ---------------------------------------------------------------------------

bool HybridStrategy::requestPending(const engine::RequestInterface& r) const { return r.HybridMeasurementAddress != 0; }
void HybridStrategy::makeRequestPending(engine::RequestInterface& r, uint16_t number) {
  r.HybridMeasurementAddress = number;
}
bool HybridStrategy::commandPending(const engine::RequestInterface& r) const { return r.TestCommand != 0; }
void HybridStrategy::setCommand(engine::RequestInterface& r, int code) { r.TestCommand = int16_t(code); }
bool HybridStrategy::answerReady(const engine::RequestInterface& r) const { return r.ReadDone; }

int HybridStrategy::statusGridRows() const { return layout_ ? layout_->statusRows : 10; }

namespace {

const HybridObjects* objectsOf(TesterLoop& loop) { return hybridObjects(loop.machine().NodeVersion[0]); }

}  // namespace

// Resets the view and the selection for this layout. Clearing FunctionSelected also withdraws
// reads that an earlier sequence was still waiting for. Without a layout, all frames stay hidden
// and the factors are left as they were.
bool HybridStrategy::layOut(TesterLoop& loop) {
  loop.req().ReadDone = false;
  TesterView& view = loop.viewToChange();
  TesterState& t = loop.tester();
  view.frameShown.fill(false);
  view.frameEnabled.fill(false);
  view.oneShown.fill(false);
  view.values.resize(kValueRows, kValueGridColumns);
  view.status.resize(statusGridRows(), kStatusGridColumns);
  // Rows of earlier testers stay unmarked: every hybrid row can be selected.
  t.ValueMarked.fill(false);
  clearValues(t);
  t.FunctionSelected.fill(false);
  if (!layout_) return true;
  const engine::MachineState& s = loop.machine();
  for (const HybridFrame& f : layout_->frames) {
    const bool shown = !(f.hiddenOnAdv && s.HybridAdvVariant);
    view.frameShown[size_t(f.index)] = shown;
    view.frameEnabled[size_t(f.index)] = shown;
  }
  view.oneShown[0] = true;
  for (const HybridValueDef& v : hybridValues()) {
    t.ValueFactor[size_t(v.value)] = v.factor;
    t.ValueDivisor[size_t(v.value)] = v.divisor;
  }
  return true;
}

// Only queues the start code; the switching itself happens step by step in later send() calls. The
// step must return to 0, or the new command would enter in the middle of an old sequence.
void HybridStrategy::start(TesterLoop& loop) {
  engine::RequestInterface& r = loop.req();
  step_ = 0;
  r.HybridMeasurementAddress = 0;
  // Without a layout (a machine code this window has no tables for) there is
  // nothing to switch and nothing to measure.
  r.TestCommand = layout_ ? layout_->startCode : 0;
}

// Sorts a finished read by its address, then clears the read fields so that the same answer is not
// taken twice.
bool HybridStrategy::takeAnswer(TesterLoop& loop) {
  engine::RequestInterface& r = loop.req();
  TesterState& t = loop.tester();
  const auto address = uint16_t(r.LastReadAddress);
  const uint8_t low = r.MeasuredLow, high = r.MeasuredHigh;
  // The low byte comes first: low 0x34 and high 0x12 give 0x1234.
  const auto word = uint16_t(low + 256 * high);
  const HybridObjects* o = objectsOf(loop);
  int value = -1;
  bool status = false;
  if (o && address != 0) {
    for (int a = 0; a < 9; ++a)
      if (o->values[size_t(a)] == address) value = a;
  }
  const int kind = value >= 0 ? hybridValues()[size_t(value)].kind : 0;
  if (address != 0) loop.logAnswer(address, kind, word);
  if (value >= 0) {
    const int32_t v = decodeValue(kind, low, high);
    t.ValueCurrent[size_t(value)] = v;
    // The current value is stored for any known value object, but statistics and display follow
    // only while its row is selected.
    if (t.FunctionSelected[size_t(value)]) {
      addToStatistics(t, value, v);
      loop.showValue(value);
    }
  } else if (address == kReleaseObject) {
    releaseWord_ = word;
    t.FunctionSelected[kSlotRelease] = false;
  } else if (o && address == o->mode) {
    // While the sequence waits for the mode word, the answer goes to it and the status row is not
    // updated. Otherwise only the lowest bit is shown, as status value 2.
    if (t.FunctionSelected[kSlotMode]) {
      modeWord_ = word;
      t.FunctionSelected[kSlotMode] = false;
    } else {
      t.StatusValues[2] = int16_t(low & 1);
      status = true;
    }
  } else if (o && address == o->output) {
    outputWord_ = word;
    t.FunctionSelected[kSlotOutput] = false;
  } else if (o && address == o->status && layout_) {
    // With Q29 and low = 0x2B, the state number is 5, the mode bits are 8, bit 5 makes status
    // value 3 a 1, and bit 7 makes status value 4 a 0.
    t.StatusValues[0] = int16_t(hybridStateNumber(low));
    t.StatusValues[1] = int16_t(low & 0x18);
    for (const HybridStatusBit& b : layout_->statusBits)
      t.StatusValues[size_t(b.k)] = int16_t(((b.high ? high : low) >> b.bit) & 1);
    status = true;
  }
  if (status) loop.showStatusRows();
  r.ReadDone = false;
  r.LastReadAddress = 0;
  r.MeasurementSource = 0;
  r.MeasuredLow = 0;
  r.MeasuredHigh = 0;
  return true;
}

// Makes a selected slot's object the pending read. A slot no branch covers, such as 55 with TX29,
// leaves the address at 0 and so requests nothing.
bool HybridStrategy::requestSlot(TesterLoop& loop, int slot) {
  const HybridObjects* o = objectsOf(loop);
  if (!o || !layout_ || !loop.tester().FunctionSelected[size_t(slot)]) return true;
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
  loop.req().HybridMeasurementAddress = address;
  return true;
}

// Starts at most one engine job per pass. The sequence goes first; if its step started a write,
// the engine is no longer idle and the measurement waits. If the step merely selected a slot or is
// waiting, a pending read still goes out, and the sequence depends on those reads to move on.
bool HybridStrategy::send(TesterLoop& loop) {
  engine::RequestInterface& r = loop.req();
  const engine::MachineState& s = loop.machine();
  if (!engine::idle(r) || s.OfflineTestMode || r.CommFailed != 0 || s.Online != 1) return true;
  // After an abort, jobs may still be sent until kGraceMs has passed.
  if (s.AbortFormJob && loop.now() - loop.abortedAt() >= kGraceMs) return true;
  if (r.TestCommand != 0) sequenceStep(loop);
  if (!engine::idle(r) || r.HybridMeasurementAddress == 0) return true;
  // The release word sits at address 0, which the pending field cannot hold.
  if (r.HybridMeasurementAddress == kReleaseObject) r.HybridMeasurementAddress = 0;
  // Cleared before the job starts, so that an earlier completion is not taken for this read's
  // answer.
  r.ReadDone = false;
  r.ReadAddress = r.HybridMeasurementAddress;
  r.ReadLength = 2;
  r.ReadModule = s.ControllerNode;
  engine::startJob(r, requestJob());
  return true;
}

// Sends the word low byte first: 0x8004 goes out as 0x04, 0x80. The caller must have found the
// engine idle. WriteDone is cleared here because the following steps wait for it.
void HybridStrategy::write(TesterLoop& loop, uint16_t address, uint16_t word) {
  engine::RequestInterface& r = loop.req();
  r.WriteData[0] = uint8_t(word & 0xFF);
  r.WriteData[1] = uint8_t(word >> 8);
  r.WriteAddress = address;
  r.WriteModule = loop.machine().ControllerNode;
  r.WriteLength = 2;
  r.WriteDone = false;
  engine::startJob(r, engine::Job::CompactWrite16);
}

// Hidden frames stay disabled even when the others are enabled. handleSwitch() ignores disabled
// frames, which blocks switch clicks while a sequence runs.
void HybridStrategy::setFramesEnabled(TesterLoop& loop, bool on) {
  if (!layout_) return;
  TesterView& view = loop.viewToChange();
  for (const HybridFrame& f : layout_->frames) view.frameEnabled[size_t(f.index)] = on && view.frameShown[size_t(f.index)];
  loop.touch();
}

// Runs one step of the switching sequence and returns, waiting across passes through step_. The
// order is: read and write the mode word, read the output and release words, write the output
// word, then write the auxiliary object if needed.
void HybridStrategy::sequenceStep(TesterLoop& loop) {
  engine::RequestInterface& r = loop.req();
  TesterState& t = loop.tester();
  const HybridObjects* o = objectsOf(loop);
  if (!layout_) return;
  // A code the layout does not know is dropped.
  const std::optional<HybridCommand> c = hybridCommand(*layout_, r.TestCommand);
  if (!c) {
    r.TestCommand = 0;
    step_ = 0;
    setFramesEnabled(loop, true);
    return;
  }
  // The order matters: handleSwitch() refuses disabled frames and stores its code in TestCommand,
  // so clickOn() must come after the frames are enabled and the old command is cleared, or the
  // follow-up would be lost.
  auto finish = [&] {
    setFramesEnabled(loop, true);
    r.WriteDone = false;
    r.TestCommand = 0;
    step_ = 0;
    // Switching function 1 on always switches function 0 on after it.
    if (c->kind == HybridCommandKind::On && c->frame == 1) loop.clickOn(0);
  };
  switch (step_) {
    // The mode word is read afresh for each sequence, so that its other bits go back as the
    // controller has them.
    case 0:
      setFramesEnabled(loop, false);
      t.FunctionSelected[kSlotMode] = true;
      step_ = 1;
      return;
    case 1:
      // A controller of an unknown version has no mode object: the sequence waits here.
      if (t.FunctionSelected[kSlotMode] || !o) return;
      if (c->kind == HybridCommandKind::On)
        modeWord_ |= kTestModeBit;
      else if (c->kind != HybridCommandKind::Off)
        modeWord_ &= uint16_t(~kTestModeBit);
      write(loop, o->mode, modeWord_);
      step_ = 2;
      return;
    case 2:
      // The output word is requested only once the mode write has finished.
      if (!r.WriteDone) return;
      r.WriteDone = false;
      t.FunctionSelected[kSlotOutput] = true;
      step_ = 3;
      return;
    case 3:
      if (t.FunctionSelected[kSlotOutput]) return;
      t.FunctionSelected[kSlotRelease] = true;
      step_ = 4;
      return;
    case 4: {
      if (t.FunctionSelected[kSlotRelease] || !o) return;
      // The release decides whether function 0 may be switched off and whether start and all-off
      // may clear outputs.
      const bool released = (releaseWord_ & kReleaseBit) != 0;
      switch (c->kind) {
        case HybridCommandKind::On: outputWord_ |= c->bit; break;
        case HybridCommandKind::Off:
          // Functions other than 0 are switched off regardless of the release.
          if (c->frame != 0 || released) {
            outputWord_ &= uint16_t(~c->bit);
          } else {
            // Function 0 stays on without the release: the window says so.
            loop.showFrameState(0, true);
          }
          break;
        case HybridCommandKind::Start:
        case HybridCommandKind::AllOff:
          // Clears the layout's own bits and keeps the rest: with Q29, 0x1C07 becomes 0x1000.
          // Without the release, the word is written back unchanged.
          if (released) outputWord_ &= uint16_t(~layout_->layoutBits);
          break;
        // Replaces the whole word, whatever was read and whether or not the release is set.
        case HybridCommandKind::End: outputWord_ = 0x00FF; break;
      }
      write(loop, o->output, outputWord_);
      step_ = 5;
      return;
    }
    case 5:
      if (!r.WriteDone) return;
      // Only commands with an auxiliary part need the second write; for the others the sequence
      // ends here.
      if (c->aux >= 0) {
        write(loop, kAuxObject, c->aux ? 0xFFFF : 0);
        step_ = 6;
        return;
      }
      finish();
      return;
    case 6:
      if (!r.WriteDone) return;
      // Finishing is left to the next call, which enters the default branch.
      step_ = 7;
      return;
    default:
      finish();
      return;
  }
}

// ---- display --------------------------------------------------------------------------------

QString HybridStrategy::valueText(int a, const QString& text) const {
  // Rows outside the nine values keep their text.
  if (a < 0 || a >= int(hybridValues().size())) return text;
  const HybridValueDef& d = hybridValues()[size_t(a)];
  return hybridShown(text, d.zeroBelowTen, d.wholeNumbers);
}

bool HybridStrategy::statusText(int k, int state, QString& text) const {
  if (k == 0) {
    text = QLatin1Char(' ') + QString::number(state);
  } else if (k == 1) {
    text = lists::OptionTexts()[size_t(hybridModeWord(state))];
  } else {
    bool upDown = false;
    // Status value 2 has no entry in statusBits, so it takes the plain words 12 and 13, while an
    // upDown bit takes 10 and 11.
    if (layout_)
      for (const HybridStatusBit& b : layout_->statusBits)
        if (b.k == k) upDown = b.upDown;
    text = lists::OptionTexts()[size_t(hybridBitWord(upDown, state))];
  }
  return true;
}

// ---- clicks ---------------------------------------------------------------------------------

bool HybridStrategy::handleSwitch(TesterLoop& loop, int index, bool on) {
  TesterView& view = loop.viewToChange();
  if (!layout_ || !view.frameEnabled[size_t(index)]) return true;
  TesterState& t = loop.tester();
  for (const HybridFrame& f : layout_->frames) {
    if (f.index != index) continue;
    if (!on) {
      view.on[size_t(index)] = false;
      view.off[size_t(index)] = true;
      loop.req().TestCommand = f.offCode;
      loop.touch();
      return true;
    }
    view.oneChecked[0] = false;
    view.on[size_t(index)] = true;
    view.off[size_t(index)] = false;
    loop.req().TestCommand = f.onCode;
    if (f.selects >= 0) {
      const int a = f.selects;
      t.FunctionSelected[size_t(a)] = true;
      // Value rows start at grid row 2: value 4 is marked in row 6.
      view.values.at(a + 2, 0) = {kHybridMark, kGreen};
      // The mean stays.
      t.ValueMin[size_t(a)] = 0;
      t.ValueMax[size_t(a)] = 0;
      t.ValueHistoryIndex[size_t(a)] = 0;
      t.ValueHistory[size_t(a)].fill(0);
    }
    loop.touch();
    return true;
  }
  return true;
}

// Shows every frame of the layout as off, hidden ones included, and replaces whatever command was
// queued.
bool HybridStrategy::handleOneOption(TesterLoop& loop, int index) {
  // The all-off button. Its frame stays enabled during a sequence: the
  // running sequence goes on with this command from its next step.
  if (index != 0 || !layout_) return true;
  TesterView& view = loop.viewToChange();
  view.oneChecked.fill(false);
  view.on.fill(false);
  view.off.fill(false);
  for (const HybridFrame& f : layout_->frames) view.off[size_t(f.index)] = true;
  loop.req().TestCommand = layout_->allOffCode;
  loop.touch();
  return true;
}

}  // namespace testmode
