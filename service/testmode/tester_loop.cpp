/*
 * Drives a service window's measuring and switching: activate() lays out the grids and starts the
 * loop, run() repeats pass() until a job is on its way, and requestClose() with repeated
 * finishClose() calls winds it down. A pass takes a finished answer, decodes it into the tester
 * state and the grids, picks the next selected value to ask for and lets the strategy start the
 * next job. Clicks leave a command, selection flags and grid marks behind, which later passes pick
 * up. The loop shares the engine's request interface and machine state with the strategy, so a job
 * is started just while the interface is idle. The strategies at the end turn commands and
 * requests into the fields and jobs of their controller.
 */
#include "testmode/tester_loop.h"

#include <QDate>

#include <cmath>

#include "testmode/measured_value_log.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"
#include "lists/name_tables.h"

namespace testmode {

namespace {

// Longest wait of a close for the job in flight; the engine's watchdog ends
// a job on a silent machine long before.
constexpr int64_t kCloseGuardMs = 30000;

const QString kX = QStringLiteral("X");

// A number shown in tenths loses its tenth when it is whole (" 5.0" -> " 5").
QString withoutWholeTenth(QString text) {
  if (text.endsWith(QLatin1String(".0"))) text.chop(2);
  return text;
}

// The current value of a whole-number row: rounded (half to even, as the
// tenths are), with the leading blank of a number that is not negative.
QString formatWhole(int64_t value, int factor, int divisor) {
  // With a divisor of 0 the quotient below would be infinite or no number, and converting that to
  // an integer is undefined.
  if (divisor < 1) return QStringLiteral(" 0");
  // The product is formed in double, so value times factor cannot overflow an integer. With factor
  // 1 and divisor 10 a value of 25 is 2.5 and shows " 2", while 35 is 3.5 and shows " 4".
  const auto n = int64_t(std::nearbyint(double(value) * factor / divisor));
  return (n < 0 ? QString() : QStringLiteral(" ")) + QString::number(n);
}

}  // namespace

// Drops the cells' contents and the hidden marks together, so a caller that wants rows hidden has
// to mark them again after the resize, as layoutRun() does.
void GridView::resize(int r, int c) {
  rows = r;
  columns = c;
  cells.assign(size_t(r * c), Cell{});
  hidden.assign(size_t(r), false);
}

TesterLoop::TesterLoop(QString owner, engine::CommEngine& engine, TesterStrategy& strategy, TesterEnvironment env,
                       LogName logName)
    : owner_(std::move(owner)), engine_(engine), strategy_(strategy), env_(std::move(env)), logName_(logName),
      t_(testerState()) {
  pacing_.countToNPlusOne = strategy_.countToNPlusOne();
  view_.values.resize(strategy_.valueGridRows(), kValueGridColumns);
  view_.status.resize(strategy_.statusGridRows(), kStatusGridColumns);
  // -1 stands for a status cell without a shown state. A 0 here would read as a stopped lift
  // motor, and showStatusRows() would take the first end position it sees for an arrival.
  shownState_.fill(-1);
}

engine::RequestInterface& TesterLoop::req() { return engine_.req(); }
engine::MachineState& TesterLoop::machine() { return engine_.state(); }

bool TesterLoop::logOpen() const { return svc::MeasuredValueLogs::instance().isOpen(owner_); }

// ---- activation ----------------------------------------------------------------------------

void TesterLoop::activate() {
  // A close in progress wins over an activation. Once finished, it leaves activated_ false, and
  // the next activation starts afresh.
  if (closing_) return;
  if (activated_ && !strategy_.restartsOnActivation()) return;
  // A pace of its own is set anew, which restarts the timer's count.
  if (const uint32_t interval = strategy_.fixedInterval()) engine_.setPacingInterval(interval);
  // Coming back to the open window restarts it inside the loop that runs.
  const bool again = activated_;
  activated_ = true;
  // A source code left by an earlier job would make the default answerReady() true at the first
  // pass and book an old value.
  if (!strategy_.fixedInterval()) req().MeasurementSource = 0;
  if (!again) {
    logFailureShown_ = false;
    pacing_.lineDue = false;
  }
  if (t_.RecordingActive && !logOpen()) openLog();
  if (!again) clearValues(t_);
  t_.FunctionSelected.fill(false);
  if (strategy_.setsTestModeFlags()) {
    engine::ClearModeFlags(machine());
    machine().TestMode = true;
  }
  if (env_.applyLanguage) env_.applyLanguage();
  // A strategy that lays out itself does so at every activation.
  if (strategy_.layOut(*this)) {
    machine().AbortFormJob = false;
  } else if (!layoutDone_) {
    // The close sets AbortFormJob; left standing, it would end the new loop at its first pass.
    machine().AbortFormJob = false;
    layoutRun();
  }
  clearGrids();
  if (env_.parameterWindowMinimised && env_.parameterWindowMinimised()) return;
  layoutDone_ = true;
  // layoutRun() holds clicks off while it builds the window; from here on they count again.
  suppressClicks_ = false;
  t_.FunctionSelected.fill(false);
  clearSwitchButtons();
  if (strategy_.restartsWalk()) {
    slot_ = 0;
    groupsAsked_.clear();
  }
  if (!machine().OfflineTestMode)
    strategy_.enterTestMode(*this);
  else
    strategy_.enterOfflineTestMode(*this);
  // Without a layout (a machine code the window has no tables for) there is
  // nothing to measure: no loop, and nothing left pending for later.
  running_ = layout_ != nullptr;
  if (!running_) {
    // Entering the test mode may have left commands waiting, such as the 11, 13, 15 and 17 of the
    // mode-word strategy. With no loop running, no pass would take them out.
    strategy_.setCommand(req(), 0);
    t_.TestCommandNext1 = t_.TestCommandNext2 = t_.TestCommandNext3 = 0;
  }
  touch();
}

// Evaluates the layout's conditions against the machine state as it is now and fixes which frames,
// lifts and rows are visible. When such a condition changes later, the picture follows only
// through a new layout run or through setters such as setFrameShown() and setLiftShown().
void TesterLoop::layoutRun() {
  if (!layout_) return;
  const engine::MachineState& s = machine();
  suppressClicks_ = true;
  view_.frameShown.fill(false);
  view_.frameEnabled.fill(false);
  for (const SwitchFrameDef& f : layout_->frames) {
    const bool shown = holds(f.shown, s);
    view_.frameShown[size_t(f.index)] = shown;
    view_.frameEnabled[size_t(f.index)] = shown && !f.disabled;
  }
  view_.liftShown.fill(false);
  view_.liftControls.fill(false);
  for (const LiftMotorDef& l : layout_->lifts) {
    view_.liftShown[size_t(l.index)] = holds(l.frameShown, s);
    // The controls need both conditions, so a lift frame can be shown without its buttons, but not
    // the other way round.
    view_.liftControls[size_t(l.index)] = holds(l.frameShown, s) && holds(l.controlsShown, s);
  }
  view_.oneShown.fill(false);
  for (const OneOptionDef& o : layout_->oneOptions) view_.oneShown[size_t(o.index)] = true;

  // Each layout marks its own unused rows; marks of another model do not stay.
  t_.ValueMarked.fill(false);
  t_.ValueFactor.fill(0);
  t_.ValueDivisor.fill(0);
  // The resize also clears the hidden marks, which is why a shown row below is merely counted and
  // skipped.
  view_.values.resize(kValueGridRows, kValueGridColumns);
  view_.status.resize(kStatusGridRows, kStatusGridColumns);
  int visible = 2;  // heading row and the empty row
  // Value a sits in row a + 2, so 1 means that no row is in use. Rows whose condition does not
  // hold count as used here: with value 3 as the last one, lastUsed is 5, an unused row 4 is
  // hidden as a gap, and row 6 may stay visible as an empty filler.
  int lastUsed = 1;
  for (const ValueRowDef& v : layout_->values) lastUsed = std::max(lastUsed, v.value + 2);
  for (int row = 2; row < kValueGridRows; ++row) {
    const int a = row - 2;
    const ValueRowDef* v = valueRow(a);
    const bool shown = v && holds(v->shown, s);
    if (v) {
      const bool alt = holds(v->altScaleWhen, s);
      t_.ValueFactor[size_t(a)] = alt ? v->altFactor : v->factor;
      t_.ValueDivisor[size_t(a)] = alt ? v->altDivisor : v->divisor;
    }
    if (shown) {
      ++visible;
      continue;
    }
    // The mark makes clickGrid() ignore the row, which matters for fillers: they are visible but
    // have no value to ask for.
    t_.ValueMarked[size_t(a)] = true;
    // Unused rows at the end stay visible (empty) until the grid shows enough rows.
    const bool fill = row > lastUsed && visible < kMinVisibleValueRows;
    view_.values.hidden[size_t(row)] = !fill;
    if (fill) ++visible;
  }
  visible = 2;
  lastUsed = 1;
  for (const StatusRowDef& st : layout_->status) lastUsed = std::max(lastUsed, st.k + 2);
  for (int row = 2; row < kStatusGridRows; ++row) {
    const int k = row - 2;
    const StatusRowDef* def = nullptr;
    // The search runs on after a match, so of two definitions for one row the last counts, as in
    // showStatusRows(). valueRow() takes the first instead.
    for (const StatusRowDef& st : layout_->status)
      if (st.k == k) def = &st;
    if (def && holds(def->shown, s)) {
      ++visible;
      continue;
    }
    // Values and status rows share the marks and the selection flags: value a uses index a, status
    // row k uses kStatusBase + k.
    t_.ValueMarked[size_t(kStatusBase + k)] = true;
    const bool fill = row > lastUsed && visible < kMinVisibleStatusRows;
    view_.status.hidden[size_t(row)] = !fill;
    if (fill) ++visible;
  }
  touch();
}

// Leaves the heading row and column 1 as they are. The selection flags stay too, so a caller that
// wants the rows unselected clears those itself. The two table rows go to 0 so that markPrevious()
// does not recolour a row of the emptied grid.
void TesterLoop::clearGrids() {
  for (int row = 1; row < view_.values.rows; ++row)
    for (int c : {0, 2, 3, 4, 5}) view_.values.at(row, c) = Cell{};
  for (int row = 1; row < view_.status.rows; ++row)
    for (int c : {0, 2}) view_.status.at(row, c) = Cell{};
  shownState_.fill(-1);
  t_.ValueTableRow0 = 0;
  t_.ValueTableRow1 = 0;
  touch();
}

// ---- the loop ------------------------------------------------------------------------------

bool TesterLoop::run(int maxPasses) {
  // True tells the caller that there is work to come back for: a job occupies the interface, or
  // the passes are used up online with a command or request still pending. maxPasses bounds the
  // walk, which would otherwise circle without end when no row is selected.
  engine::RequestInterface& r = req();
  for (int i = 0; i < maxPasses && running_; ++i) {
    pass();
    if (!engine::idle(r)) return true;
  }
  return running_ && !machine().OfflineTestMode && (strategy_.commandPending(r) || strategy_.requestPending(r));
}

// The order of the steps matters. A finished answer is taken before a new request is chosen, and
// sending comes last so that a request found in this pass can leave in it. The queued command
// moves up first because sendStep() prefers a command to a measurement.
void TesterLoop::pass() {
  if (!running_ || closing_) return;
  if (machine().AbortFormJob) {
    if (!strategy_.graceMs()) {
      running_ = false;
      // Run once more although the loop has ended: with AbortFormJob set it releases StatusPollOff
      // and, without a fixed interval, goes back to the slow pace.
      pacing();
      return;
    }
    // After the close a pending command gets its grace; a lost connection
    // ends the loop at once, with nothing left to send.
    const engine::MachineState& s = machine();
    const bool lost = s.Online != 1 && !s.OfflineTestMode;
    if (lost || !strategy_.commandPending(req()) || now() - abortedAt_ >= strategy_.graceMs()) {
      endLoop();
      return;
    }
  }
  // While the strategy holds the pass for work of its own, the loop takes no answer and sends
  // nothing. The pace is still adjusted, so that the strategy's job is followed quickly.
  if (strategy_.holdPass(*this)) {
    pacing();
    return;
  }
  // A click on a module command sets waiting, which blocks clickOff(). It ends here when the
  // strategy says so, by default once the interface is idle.
  if (view_.waiting && strategy_.waitEnds(req())) {
    view_.waiting = false;
    touch();
  }
  if (strategy_.queuesCommands()) takeQueuedCommand();
  answerStep();
  requestStep();
  sendStep();
  pacing();
}

const ValueRowDef* TesterLoop::valueRow(int a) const {
  if (!layout_) return nullptr;
  for (const ValueRowDef& v : layout_->values)
    if (v.value == a) return &v;
  return nullptr;
}

// Several rows may carry the same number. A row shown on this machine wins; failing that, the
// first one whose address condition holds is returned, so the answer is still decoded although its
// row is hidden.
const ValueRowDef* TesterLoop::valueFor(uint16_t number) const {
  if (!layout_) return nullptr;
  const ValueRowDef* first = nullptr;
  for (const ValueRowDef& v : layout_->values) {
    if (v.number != number || !holds(v.addressWhen, engine_.state())) continue;
    if (holds(v.shown, engine_.state())) return &v;
    if (!first) first = &v;
  }
  return first;
}

// Tells whether the load a value belongs to is switched on by the window's buttons. A lift counts
// as running while one of its four movement buttons is down, with Stop or no button as closed.
bool TesterLoop::gateOpen(const Gate& g) const {
  switch (g.kind) {
    case Gate::None: return true;
    case Gate::Drive: return view_.on[size_t(g.index)];
    case Gate::Lift: {
      const auto& b = view_.lift[size_t(g.index)];
      return b[UpES] || b[DownES] || b[UpBlock] || b[DownBlock];
    }
  }
  return true;
}

void TesterLoop::answerStep() {
  engine::RequestInterface& r = req();
  // A strategy that takes the answer itself also has to clear it, because the clearing at the end
  // of this method is skipped then.
  if (!strategy_.answerReady(r) || strategy_.takeAnswer(*this)) return;
  const uint16_t address = r.MeasuredAddress;
  const uint16_t number = strategy_.answerNumber(r, machine());
  // Working copies: the strategy may change them while the interface keeps what the machine sent.
  uint8_t low = r.MeasuredLow, high = r.MeasuredHigh;
  const bool accepted = strategy_.acceptAnswer(r, number, low, high);
  const ValueRowDef* v = accepted ? valueFor(number) : nullptr;
  int kind = 0;
  if (v) {
    kind = v->kind;
    // Keeps this one answer out of minimum, maximum and mean, since a reading with the load off
    // would distort them. The current value is still stored and shown.
    if (!gateOpen(v->gate)) skipStatistics_ = true;
    if (strategy_.byteValuesDropHigh() && (kind == 0 || kind == 1)) high = 0;
  }
  // Logged after the high byte is dropped but before beforeDecode() changes anything: low 44 and
  // high 1 are written as 300, or as 44 for a byte value. Answers that were rejected or match no
  // value row are logged as well, with kind 0.
  logAnswer(address, kind, uint16_t(low + 256 * high));
  strategy_.beforeDecode(number, low, high);
  if (v) {
    const int a = v->value;
    const int32_t value = decodeValue(kind, low, high);
    t_.ValueCurrent[size_t(a)] = value;
    // The current value is stored even for an unselected row, the statistics just for a selected
    // one. afterStatistics() has to come before showValue(), so that extremes it replaces are the
    // ones drawn.
    if (!skipStatistics_ && t_.FunctionSelected[size_t(a)]) {
      addToStatistics(t_, a, value);
      strategy_.afterStatistics(*this, a);
    }
    skipStatistics_ = false;
    if (t_.FunctionSelected[size_t(a)]) showValue(a);
  } else if (layout_ && accepted) {
    bool group = false;
    // One answer can fill several status rows, each cutting its own bits out of a byte. The rows
    // are therefore gathered first and drawn once, after the strategy had its chance to adjust
    // them.
    for (const StatusRowDef& st : layout_->status) {
      if (st.number != number) continue;
      group = true;
      const uint8_t byte =
          st.blockByte >= 0 ? r.MeasurementBlock[size_t(st.blockByte)] : st.highByte ? high : low;
      // Shifts the field down and masks its width: byte 44 (binary 00101100) with firstBit 2 and
      // bits 2 becomes 11 after the shift and 3 after the mask.
      t_.StatusValues[size_t(st.k)] = int16_t((byte >> st.firstBit) & ((1 << st.bits) - 1));
    }
    if (group) {
      strategy_.beforeStatusRows(*this);
      showStatusRows();
    }
  }
  // Without this the same answer would be found ready again in the next pass and counted twice.
  // answerTaken() follows for strategies with a flag of their own, such as ReadDone.
  r.MeasuredAddress = 0;
  r.MeasurementSource = 0;
  r.MeasuredLow = 0;
  r.MeasuredHigh = 0;
  strategy_.answerTaken(r);
}

// Moves on by one slot per pass and leaves at most one request behind. With values 3 and 7
// selected and no slot claimed by the strategy, slots 0 to 2 pass without a request, slot 3 asks
// for its value, and slot 4 follows only after that request is no longer pending and the interface
// is idle.
void TesterLoop::requestStep() {
  engine::RequestInterface& r = req();
  if (!engine::idle(r) || strategy_.requestPending(r)) return;
  if (slot_ >= kSlotsPerRound) {
    roundRestart();
    slot_ = 0;
  }
  if (strategy_.requestSlot(*this, slot_)) {
    ++slot_;
    return;
  }
  if (layout_ && t_.FunctionSelected[size_t(slot_)]) {
    for (const RequestSlotDef& q : layout_->requests) {
      if (q.slot != slot_ || !holds(q.also, engine_.state())) continue;
      if (q.statusGroup) {
        // Status rows answered by the same number cost one request a round; the list is emptied
        // when a round restarts.
        if (std::find(groupsAsked_.begin(), groupsAsked_.end(), q.number) != groupsAsked_.end()) continue;
        groupsAsked_.push_back(q.number);
      }
      // The base added here is taken off again by answerNumber(). On a mode-word controller in CAN
      // mode number 10 is read at 10 + 256 = 266, and the answer from 266 is matched to 10;
      // without CAN the address is 138.
      strategy_.makeRequestPending(r, uint16_t(q.number + strategy_.valueBase(engine_.state())));
      break;
    }
  }
  ++slot_;
}

void TesterLoop::sendStep() {
  if (strategy_.send(*this)) return;
  engine::RequestInterface& r = req();
  const engine::MachineState& s = machine();
  // Offline, after an abort or after a failed transfer nothing is started here; what is pending
  // stays pending.
  if (s.AbortFormJob || s.OfflineTestMode || !engine::idle(r) || r.CommFailed != 0) return;
  // Commands go before measurements, so a click waits for at most the job under way and not for
  // the round of values.
  if (strategy_.commandPending(r)) {
    strategy_.startCommand(r, s);
    // While the strategy has started the command but left it pending, further clicks are ignored,
    // since they would overwrite its code and module.
    if (strategy_.sendsModuleCommands()) suppressClicks_ = strategy_.commandPending(r);
  } else if (strategy_.requestPending(r))
    strategy_.startRequest(r, s);
}

void TesterLoop::pacing() {
  engine::RequestInterface& r = req();
  const engine::MachineState& s = machine();
  const bool inFlight = engine::jobInFlight(r) && !s.AbortFormJob && !s.OfflineTestMode;
  // Status polling pauses for as long as the loop has a job on its way. This is kept up for
  // strategies with a fixed interval too, hence its place before their return.
  r.StatusPollOff = inFlight;
  if (strategy_.fixedInterval()) return;
  const uint32_t interval = inFlight ? 20 : 500;
  // A new interval restarts the timer's count: set it only on a change.
  if (engine_.pacing().interval() != interval) engine_.setPacingInterval(interval);
}

void TesterLoop::roundRestart() {
  groupsAsked_.clear();
  // A log that could not be opened at activation, or a recording switched on since, gets another
  // try at the start of a round.
  if (t_.RecordingActive && !logOpen()) openLog();
  if (t_.RecordingActive) {
    const int16_t seconds = env_.secondsCounter2 ? env_.secondsCounter2() : 0;
    // A reference, because the pacing writes the second back: into the loop for strategies that
    // keep their own, otherwise into the shared tester state.
    int16_t& lastSecond = strategy_.keepsOwnLogSecond() ? lastLogSecond_ : t_.LastLogSecond;
    if (pacing_.roundRestart(t_.RecordingInterval, seconds, lastSecond))
      logTimeText_ = env_.timeOfDay ? env_.timeOfDay() : QString();
  }
}

// A bare name replaces an existing file, a dated one takes the next free name. The path that was
// really opened goes back into the tester state.
void TesterLoop::openLog() {
  const engine::MachineState& s = machine();
  const bool bare = logName_ == LogName::Bare;
  const QString name = bare ? svc::bareLogName(t_.MeasurementFileName)
                            : svc::datedLogName(t_.MeasurementFileName, s.MachineName, QDate::currentDate());
  const QString path = svc::MeasuredValueLogs::instance().open(
      owner_, name, bare ? svc::MeasuredValueLogs::Existing::Replace : svc::MeasuredValueLogs::Existing::NextFree);
  if (path.isEmpty()) {
    // Opening and writing share this flag, so a full or missing disk is reported once and not with
    // each answer. A fresh activation resets it, a restart of the open window does not.
    if (!logFailureShown_ && env_.logFailed) env_.logFailed();
    logFailureShown_ = true;
    return;
  }
  t_.MeasurementFileName = path;
}

void TesterLoop::logAnswer(uint16_t number, int kind, uint16_t raw) {
  if (pacing_.lineDue && logOpen()) writeLog(number, kind, raw);
}

void TesterLoop::writeLog(uint16_t number, int kind, uint16_t raw) {
  const QByteArray line = svc::measuredValueLogLine(number, kind, raw, logTimeText_);
  if (!svc::MeasuredValueLogs::instance().write(owner_, line)) {
    if (!logFailureShown_ && env_.logFailed) env_.logFailed();
    logFailureShown_ = true;
  }
}

// ---- display ------------------------------------------------------------------------------

void TesterLoop::markPrevious() {
  // Turns the rows updated last from blue back to green before another is marked. A row deselected
  // meanwhile is left alone, or its cleared mark would come back. Status row 5 is k = 3, whose
  // selection index is 5 + 48 = 53.
  const int r1 = t_.ValueTableRow1;
  if (r1 > 1 && r1 < view_.status.rows && t_.FunctionSelected[size_t(r1 + 48)]) view_.status.at(r1, 0) = {kX, kGreen};
  const int r0 = t_.ValueTableRow0;
  if (r0 > 1 && r0 < view_.values.rows && t_.FunctionSelected[size_t(r0 - 2)]) view_.values.at(r0, 0) = {kX, kGreen};
}

void TesterLoop::showValue(int a) {
  markPrevious();
  const int row = a + 2;
  t_.ValueTableRow0 = row;
  view_.values.at(row, 0) = {kX, kBlue};
  const int f = t_.ValueFactor[size_t(a)], d = t_.ValueDivisor[size_t(a)];
  const ValueRowDef* def = valueRow(a);
  // Rounding to a whole number applies to the current value alone. Minimum, maximum and mean keep
  // their tenth unless it is 0, so a current value of 12.4 shows " 12" beside a mean of " 12.4".
  // These rows do not pass through valueText().
  if (def && def->whole) {
    view_.values.at(row, 2).text = formatWhole(t_.ValueCurrent[size_t(a)], f, d);
    view_.values.at(row, 3).text = withoutWholeTenth(formatShown(t_.ValueMin[size_t(a)], f, d));
    view_.values.at(row, 4).text = withoutWholeTenth(formatShown(t_.ValueMax[size_t(a)], f, d));
    view_.values.at(row, 5).text = withoutWholeTenth(formatShownReal(t_.ValueMean[size_t(a)], f, d));
    touch();
    return;
  }
  view_.values.at(row, 2).text = strategy_.valueText(a, formatShown(t_.ValueCurrent[size_t(a)], f, d));
  view_.values.at(row, 3).text = strategy_.valueText(a, formatShown(t_.ValueMin[size_t(a)], f, d));
  view_.values.at(row, 4).text = strategy_.valueText(a, formatShown(t_.ValueMax[size_t(a)], f, d));
  view_.values.at(row, 5).text = strategy_.valueText(a, formatShownReal(t_.ValueMean[size_t(a)], f, d));
  touch();
}

void TesterLoop::showStatusRows() {
  if (!layout_) return;
  // Goes over the selected rows, not merely those the last answer touched; the others are redrawn
  // from their stored state.
  for (int k = 0; k < view_.status.rows - 2; ++k) {
    if (!t_.FunctionSelected[size_t(kStatusBase + k)]) continue;
    markPrevious();
    const int row = k + 2;
    t_.ValueTableRow1 = row;
    view_.status.at(row, 0) = {kX, kGreen};
    const int state = t_.StatusValues[size_t(k)];
    QString text;
    // A text from the strategy ends the row here: shownState_ is not updated, and the automatic
    // stop at an end position does not apply to it.
    if (strategy_.statusText(k, state, text)) {
      view_.status.at(row, 2).text = text;
      continue;
    }
    const StatusRowDef* def = nullptr;
    for (const StatusRowDef& st : layout_->status)
      if (st.k == k) def = &st;
    if (!def) continue;
    if (def->states == StateSet::Number) {
      text = QLatin1Char(' ') + QString::number(state);
    } else {
      const int index = stateText(def->states, state);
      // A state without a text leaves both the cell and the remembered state as they were, so the
      // next known state is compared with the last one shown.
      if (index < 0) continue;
      // A lift motor that reached its end position (the cell still showing
      // the stopped state) is stopped by the window itself.
      if (def->liftMotor >= 0 && shownState_[size_t(k)] == 0 && (state == 1 || state == 2))
        liftReachedEnd(def->liftMotor);
      text = index == kConfigState ? QStringLiteral("Config") : lists::OptionTexts()[size_t(index)];
    }
    view_.status.at(row, 2).text = text;
    // Remembering the state makes the automatic stop fire once: after 0 then 1 the stop is sent,
    // and a further 1 finds 1 here and sends nothing until 0 has been shown again.
    shownState_[size_t(k)] = state;
  }
  touch();
}

// Goes the way of a user's click, so that command, button picture and deselection stay in step.
void TesterLoop::liftReachedEnd(int motor) { clickLift(motor, Stop); }

void TesterLoop::setMinMax(int a, int32_t min, int32_t max) {
  t_.ValueMin[size_t(a)] = min;
  t_.ValueMax[size_t(a)] = max;
}

// ---- clicks ---------------------------------------------------------------------------------

void TesterLoop::command(int code, uint8_t module) {
  engine::RequestInterface& r = req();
  if (strategy_.sendsModuleCommands()) {
    // The latest click names the command to send next; what an earlier click
    // queued behind its own stays queued.
    strategy_.setCommand(r, code);
    t_.TestModule = module;
    return;
  }
  // The confirmation of a command on its way clears the pending command: a
  // click meanwhile waits in the queue instead of being lost.
  if (!strategy_.commandInFlight(r)) {
    strategy_.setCommand(r, code);
    return;
  }
  int16_t* queue[] = {&t_.TestCommandNext1, &t_.TestCommandNext2, &t_.TestCommandNext3};
  for (int16_t* q : queue) {
    // 0 marks a free place, so a code of 0 cannot wait in this queue.
    if (*q == 0) {
      *q = int16_t(code);
      return;
    }
  }
  // Full: the latest click wins over the one before it.
  t_.TestCommandNext3 = int16_t(code);
}

// Moves the queue up by one place once no command is pending or on its way. With 13, 15 and 17
// waiting, 13 becomes the command and 15, 17, 0 remain. An empty first place counts as an empty
// queue, so it must be filled from the front.
void TesterLoop::takeQueuedCommand() {
  engine::RequestInterface& r = req();
  if (t_.TestCommandNext1 == 0 || strategy_.commandInFlight(r) || strategy_.commandPending(r)) return;
  strategy_.setCommand(r, t_.TestCommandNext1);
  t_.TestCommandNext1 = t_.TestCommandNext2;
  t_.TestCommandNext2 = t_.TestCommandNext3;
  t_.TestCommandNext3 = 0;
}

// Leaves both buttons of a frame up, which shows its state as unknown; showAllOff() starts from
// here and then presses the Off buttons.
void TesterLoop::clearSwitchButtons() {
  view_.oneChecked.fill(false);
  view_.on.fill(false);
  view_.off.fill(false);
  if (!strategy_.keepsLiftButtons())
    for (auto& l : view_.lift) l.fill(false);
  touch();
}

void TesterLoop::showAllOff() {
  clearSwitchButtons();
  view_.off.fill(true);
  if (!strategy_.keepsLiftButtons())
    for (auto& l : view_.lift) l[Stop] = true;
}

void TesterLoop::clickOn(int index) {
  // Unlike clickOff(), this does not look at waiting, so a second load can be switched on while
  // the first command is under way. The button lock covers just the frames below kLockedFrames.
  if (suppressClicks_ || !layout_ || index < 0 || index >= 20 || (view_.buttonsLocked && index < kLockedFrames)) return;
  if (strategy_.handleSwitch(*this, index, true)) return;
  view_.oneChecked.fill(false);
  noValueRows_ = false;
  const SwitchFrameDef* f = nullptr;
  for (const SwitchFrameDef& s : layout_->frames)
    if (s.index == index) f = &s;
  if (!f) return;
  view_.on[size_t(index)] = true;
  view_.off[size_t(index)] = false;
  int16_t code = f->onCode;
  uint8_t module = f->onModule;
  strategy_.frameCommand(index, true, code, module);
  command(code, module);
  // A module alone is enough for a second command, since code 0 can be a command when it names a
  // module. It is put straight into the first place of the queue, over whatever waited there.
  if (f->onCode2 != 0 || f->onModule2 != 0) {
    t_.TestCommandNext1 = f->onCode2;
    t_.TestModuleNext1 = f->onModule2;
  }
  strategy_.afterSwitch(*this, index, true);
  // A momentary frame does not stay on: its On button comes up as soon as another frame is
  // switched.
  for (const SwitchFrameDef& m : layout_->frames)
    if (m.momentary && m.index != index) view_.on[size_t(m.index)] = false;
  if (strategy_.sendsModuleCommands()) {
    view_.waiting = true;
    for (int8_t a : f->values)
      if (a >= 0 && f->onSelects) view_.values.at(a + 2, 0) = {kX, kGreen};
  }
  bool any = false;
  for (int8_t a : f->values) {
    if (a < 0 || !f->onSelects) continue;
    t_.FunctionSelected[size_t(a)] = true;
    currentValueRow_ = a + 2;
    any = true;
  }
  // Remembered for clickLift(): a lift with classic rows leaves statistics and status cells alone
  // when the last switch brought no value rows.
  noValueRows_ = !any;
  if (!noValueRows_) {
    view_.values.at(currentValueRow_, 0) = {kX, kGreen};
    // The statistics start again, so that minimum, maximum and mean belong to this switching and
    // not to an earlier one.
    for (int8_t a : f->values)
      if (a >= 0) resetStatistics(t_, a);
  }
  touch();
}

void TesterLoop::clickOff(int index) {
  if (suppressClicks_ || view_.waiting || !layout_ || index < 0 || index >= 20 ||
      (view_.buttonsLocked && index < kLockedFrames))
    return;
  if (strategy_.handleSwitch(*this, index, false)) return;
  view_.oneChecked[1] = false;
  const SwitchFrameDef* f = nullptr;
  for (const SwitchFrameDef& s : layout_->frames)
    if (s.index == index) f = &s;
  if (!f) return;
  view_.on[size_t(index)] = false;
  view_.off[size_t(index)] = true;
  int16_t code = f->offCode;
  uint8_t module = f->offModule;
  strategy_.frameCommand(index, false, code, module);
  command(code, module);
  if (f->offCode2 != 0 || f->offModule2 != 0) {
    t_.TestCommandNext1 = f->offCode2;
    t_.TestModuleNext1 = f->offModule2;
  }
  strategy_.afterSwitch(*this, index, false);
  for (const SwitchFrameDef& m : layout_->frames)
    if (m.momentary) view_.on[size_t(m.index)] = false;
  if (f->offDeselects) {
    // Negative entries are unused places in the definition. Deselecting also ends the requests for
    // these values, because requestStep() asks for selected slots.
    for (int8_t a : f->values)
      if (a >= 0) deselectValue(a);
    if (f->offAlsoDeselects >= 0) deselectValue(f->offAlsoDeselects);
  }
  if (strategy_.sendsModuleCommands()) view_.waiting = true;
  noValueRows_ = f->noRowsAfterOff;
  touch();
}

void TesterLoop::clickLift(int motor, LiftButton button) {
  if (suppressClicks_ || view_.buttonsLocked || !layout_) return;
  const LiftMotorDef* l = nullptr;
  for (const LiftMotorDef& s : layout_->lifts)
    if (s.index == motor) l = &s;
  if (!l) return;
  // A motor whose commands follow its direction: the strategy does it all.
  if (strategy_.handleLift(*this, motor, button)) {
    touch();
    return;
  }
  // The five buttons act as one group, with a single one down after the click.
  view_.lift[size_t(motor)].fill(false);
  view_.lift[size_t(motor)][button] = true;
  command(strategy_.liftCommand(motor, button, l->codes[button]), l->module);
  if (strategy_.sendsModuleCommands()) {
    view_.oneChecked.fill(false);
    view_.waiting = true;
  }
  const int8_t values[] = {l->value, l->value2, l->value3};
  // Stop has three outcomes: with stopDeselects the lift's values and status row are deselected,
  // with classicRows just the cells of the current status row are emptied while it stays selected,
  // and otherwise the rows stay as they are.
  if (button == Stop && l->stopDeselects) {
    for (int8_t a : values)
      if (a >= 0) deselectValue(a);
    if (l->statusRow >= 0) deselectStatus(l->statusRow);
  } else if (button == Stop) {
    if (l->classicRows && !noValueRows_ && currentStatusRow_ > 1) {
      view_.status.at(currentStatusRow_, 0) = Cell{};
      view_.status.at(currentStatusRow_, 2) = Cell{};
      shownState_[size_t(currentStatusRow_ - 2)] = -1;
    }
  } else {
    for (int8_t a : values) {
      if (a < 0) continue;
      t_.FunctionSelected[size_t(a)] = true;
      currentValueRow_ = a + 2;
      if (l->stopDeselects) view_.values.at(a + 2, 0) = {kX, kGreen};
    }
    if (l->statusRow >= 0) {
      t_.FunctionSelected[size_t(kStatusBase + l->statusRow)] = true;
      currentStatusRow_ = l->statusRow + 2;
    }
    if (!l->classicRows || !noValueRows_) {
      if (l->statusRow >= 0) view_.status.at(currentStatusRow_, 0) = {kX, kGreen};
      for (int8_t a : values)
        if (a >= 0) resetStatistics(t_, a);
    }
  }
  touch();
}

// Meant for strategies, so it does not check the row's mark as clickGrid() does.
void TesterLoop::selectValue(int a) {
  t_.FunctionSelected[size_t(a)] = true;
  view_.values.at(a + 2, 0) = {kX, kGreen};
  resetStatistics(t_, a);
  touch();
}

void TesterLoop::selectStatus(int k) {
  t_.FunctionSelected[size_t(kStatusBase + k)] = true;
  view_.status.at(k + 2, 0) = {kX, kGreen};
  touch();
}

// Changes the picture without sending a command or touching the selection.
void TesterLoop::showLift(int motor, LiftButton button) {
  view_.lift[size_t(motor)].fill(false);
  view_.lift[size_t(motor)][button] = true;
  touch();
}

void TesterLoop::setWaiting() {
  view_.oneChecked.fill(false);
  view_.waiting = true;
  touch();
}

// The next pass begins again at slot 0 and may ask for each status group anew, without the log
// handling of a regular round restart.
void TesterLoop::restartWalk() {
  slot_ = 0;
  groupsAsked_.clear();
  t_.ValueTableRow0 = 0;
  t_.ValueTableRow1 = 0;
  touch();
}

void TesterLoop::clickOneOption(int index) {
  if (suppressClicks_ || view_.buttonsLocked || !layout_) return;
  if (strategy_.handleOneOption(*this, index)) {
    touch();
    return;
  }
  for (const OneOptionDef& o : layout_->oneOptions) {
    if (o.index != index) continue;
    // All-off is shown on the other buttons, with Off and Stop pressed, instead of a check on the
    // option itself.
    if (o.allOff) {
      showAllOff();
    } else {
      view_.oneChecked[size_t(index)] = true;
    }
    command(o.code, o.module);
    // The three places are replaced together, zeros included, so nothing from an earlier click
    // runs in between.
    if (o.queued[0] != 0) {
      t_.TestCommandNext1 = o.queued[0];
      t_.TestCommandNext2 = o.queued[1];
      t_.TestCommandNext3 = o.queued[2];
    }
    touch();
    return;
  }
}

// Clears selection and cells but keeps the figures in the tester state. Answers still arriving
// update the current value without being shown.
void TesterLoop::deselectValue(int a) {
  t_.FunctionSelected[size_t(a)] = false;
  for (int c : {0, 2, 3, 4, 5}) view_.values.at(a + 2, c) = Cell{};
  touch();
}

void TesterLoop::deselectStatus(int k) {
  t_.FunctionSelected[size_t(kStatusBase + k)] = false;
  view_.status.at(k + 2, 0) = Cell{};
  view_.status.at(k + 2, 2) = Cell{};
  shownState_[size_t(k)] = -1;
  touch();
}

void TesterLoop::setFrameShown(int index, bool shown) {
  view_.frameShown[size_t(index)] = shown;
  touch();
}

void TesterLoop::setLiftShown(int motor, bool shown) {
  view_.liftShown[size_t(motor)] = shown;
  view_.liftControls[size_t(motor)] = shown;
  touch();
}

void TesterLoop::lockButtons(bool on) {
  view_.buttonsLocked = on;
  touch();
}

void TesterLoop::showFrameState(int index, bool on) {
  view_.on[size_t(index)] = on;
  view_.off[size_t(index)] = !on;
  touch();
}

// Takes an index of the shared range, value a or kStatusBase + k. The row stays visible and merely
// stops reacting to clicks.
void TesterLoop::markRow(int index) {
  t_.ValueMarked[size_t(index)] = true;
  touch();
}

void TesterLoop::switchAllOff() {
  showAllOff();
  touch();
}

void TesterLoop::clickGrid(int grid, int row, int column) {
  if (!layout_ && strategy_.gridClicksNeedLayout()) return;
  if (grid == 0) {
    if (row < 2 || row >= view_.values.rows) return;
    const int a = row - 2;
    if (column == 0) {
      if (t_.ValueMarked[size_t(a)]) return;
      bool& selected = t_.FunctionSelected[size_t(a)];
      selected = !selected;
      if (selected) {
        view_.values.at(row, 0) = {kX, kGreen};
        resetStatistics(t_, a);
      } else {
        for (int c : {0, 2, 3, 4, 5}) view_.values.at(row, c) = Cell{};
        resetHistory(t_, a);
      }
    } else if (column == 3) {
      // Clearing one figure leaves the row selected; its cell stays empty until showValue() draws
      // the row again.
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
    // Row 2 is status row 0 with index 50, hence the 48.
    const size_t index = size_t(row + 48);
    if (t_.ValueMarked[index]) return;
    bool& selected = t_.FunctionSelected[index];
    selected = !selected;
    if (selected) {
      view_.status.at(row, 0) = {kX, kGreen};
    } else {
      view_.status.at(row, 0) = Cell{};
      view_.status.at(row, 2) = Cell{};
      shownState_[size_t(row - 2)] = -1;
    }
  }
  touch();
}

// ---- closing ---------------------------------------------------------------------------------

void TesterLoop::requestClose() {
  // Starts the close and returns at once; finishClose() has to be called until it gives true. With
  // a grace the loop keeps running_ set for later, without one it stops here.
  if (closing_) return;
  pacing_.lineDue = false;
  svc::MeasuredValueLogs::instance().close(owner_);
  if (strategy_.graceMs()) {
    // The loop waits for the job in flight, then runs on for the grace.
    closing_ = true;
    closeStarted_ = now();
    return;
  }
  activated_ = false;
  machine().AbortFormJob = true;
  running_ = false;
  closing_ = true;
  closeStarted_ = env_.now ? env_.now() : 0;
  closePace(true);
}

void TesterLoop::closePace(bool waiting) {
  // What the close waits for (the job in flight, the closing write, the
  // write that leaves the test mode) goes at the loop's pace: at the idle
  // pace each of them would hold the window, and the main window's functions
  // that wait for StatusPollOff, for a second and more. The idle pace comes
  // back when the close has finished. A slower interval the engine chose
  // for one telegram (a write's confirmation) is the machine's time: it stands.
  const uint32_t current = engine_.pacing().interval();
  // If the engine has chosen 800 for a confirmation, it stands while the close waits; the call
  // after the close then sets 500.
  if (waiting && current > 500) return;
  const uint32_t interval = waiting && engine::jobInFlight(req()) ? 20 : 500;
  if (current != interval) engine_.setPacingInterval(interval);
}

bool TesterLoop::finishClose() {
  if (!closing_) return true;
  if (strategy_.graceMs()) return finishCloseForGrace();
  const bool done = finishCloseStep();
  closePace(!done);
  return done;
}

// Works in stages across calls: wait for the job in flight, send the closing write and wait for
// it, clear what is pending, then leave the test mode and wait again. closeWrite_ and leaving_
// remember the stage, and closeStarted_ is set anew for each write so that it gets its full time.
bool TesterLoop::finishCloseStep() {
  engine::RequestInterface& r = req();
  engine::MachineState& s = machine();
  const int64_t now = env_.now ? env_.now() : 0;
  const int64_t waited = now - closeStarted_;
  if (leaving_) {
    // The write that leaves the test mode: the status poll comes back when it
    // is confirmed or has failed, else the guarded menus would stay blocked.
    if (!engine::idle(r) && r.CommFailed == 0 && s.Online == 1 && waited < kCloseGuardMs) return false;
    r.StatusPollOff = false;
    leaving_ = false;
    closing_ = false;
    return true;
  }
  const int64_t guard = strategy_.leavesTestModeItself() ? strategy_.closeWaitMs() : kCloseGuardMs;
  // The wait ends early when the transfer has failed, the connection is lost or the whole program
  // is closing, as no confirmation is worth waiting for then.
  if (!engine::idle(r) && !s.ClosingAllForms && r.CommFailed == 0 && s.Online == 1 && waited < guard)
    return false;
  if (closeWrite_) {
    // Everything off before the window goes: its confirmation (or the end of
    // the connection) ends the wait.
    closeWrite_ = false;
    // Reached on the call after the closing write. Since the other branch is skipped now, the
    // write is not sent a second time.
    showAllOff();
  } else if (engine::idle(r) && r.CommFailed == 0 && s.Online == 1 && !s.OfflineTestMode &&
             strategy_.closingWrite(r, s)) {
    closeWrite_ = true;
    closeStarted_ = now;
    return false;
  }
  r.StatusPollOff = false;
  layoutDone_ = false;
  // Nothing of this window's work stays pending: after a lost connection it
  // would show in the status bar and go out with the next window's first pass.
  strategy_.makeRequestPending(r, 0);
  strategy_.setCommand(r, 0);
  t_.TestCommandNext1 = t_.TestCommandNext2 = t_.TestCommandNext3 = 0;
  if (strategy_.leavesTestModeItself()) {
    // Worked out before the flags change: NormalMode is set just below, and testing it afterwards
    // would leave the machine in its test mode.
    const bool leave = s.Online == 1 && !s.NormalMode && !s.OfflineTestMode;
    // After a lost connection the machine's mode is unknown: the flags the
    // engine cleared stay clear, or the main window would show the normal
    // operation of a machine that is gone.
    if (s.Online == 1 || s.OfflineTestMode) {
      s.TestMode = false;
      s.NormalMode = true;
    }
    if (leave) {
      strategy_.leaveTestMode(r, s);
      leaving_ = true;
      closeStarted_ = now;
      // When all windows are closing, the write is started but not waited for.
      if (!s.ClosingAllForms) return false;
      leaving_ = false;
    }
    closing_ = false;
    return true;
  }
  closing_ = false;
  if (s.Online == 1 && !s.ClosingAllForms && !s.NormalMode && env_.endServiceFunction) env_.endServiceFunction();
  return true;
}

bool TesterLoop::finishCloseForGrace() {
  engine::RequestInterface& r = req();
  engine::MachineState& s = machine();
  if (!engine::idle(r) && r.CommFailed == 0 && s.Online == 1 && now() - closeStarted_ <= strategy_.closeWaitMs())
    return false;
  strategy_.loopEnded();
  if (s.Online == 1 && !s.NormalMode) {
    // The service function is not ended: the end command leaves the test mode.
    s.TestMode = false;
    s.NormalMode = true;
    // Left pending for the loop, which runs on during the grace to get it out.
    if (!s.OfflineTestMode && layout_) strategy_.setCommand(r, strategy_.endCommand());
  } else if (s.Online != 1 && !s.OfflineTestMode) {
    // The machine is gone: nothing of this window's work stays pending for
    // the next connection.
    strategy_.setCommand(r, 0);
    strategy_.makeRequestPending(r, 0);
  }
  activated_ = false;
  layoutDone_ = false;
  s.AbortFormJob = true;
  // The grace counts from here. closing_ has to fall as well, because pass() returns at once while
  // it is set.
  abortedAt_ = now();
  r.StatusPollOff = false;
  closing_ = false;
  return true;
}

void TesterLoop::endLoop() {
  running_ = false;
  // In a close with grace this is the second call, after the one in finishCloseForGrace(), so a
  // strategy's loopEnded() has to bear being repeated.
  strategy_.loopEnded();
  req().StatusPollOff = false;
  engine_.setPacingInterval(500);
  touch();
}

// ---- the classic head CPU --------------------------------------------------------------------

bool ClassicStrategy::requestPending(const engine::RequestInterface& r) const { return r.MeasurementNumber != 0; }
void ClassicStrategy::makeRequestPending(engine::RequestInterface& r, uint16_t number) {
  // The number travels in one byte and 0 means no request, which leaves 1 to 255 as usable
  // numbers.
  r.MeasurementNumber = uint8_t(number);
}
bool ClassicStrategy::commandInFlight(const engine::RequestInterface& r) const {
  // The confirmation counts as part of the command, so clicks keep queueing until it is through.
  return engine::jobPending(r, {engine::Job::TestCommand, engine::Job::TestCommandConfirm});
}
bool ClassicStrategy::commandPending(const engine::RequestInterface& r) const { return r.TestCommand != 0; }
void ClassicStrategy::setCommand(engine::RequestInterface& r, int code) { r.TestCommand = int16_t(code); }

void ClassicStrategy::adjustAnswer(uint16_t number, uint8_t& low, uint8_t& high) {
  // The motor temperature comes with an offset of 40 in one byte.
  if (!scrubberDrier || number != 186) return;
  // Takes off the offset and extends the sign into the high byte. A raw 65 becomes 25 with high 0;
  // a raw 30 becomes 246 with high 255, which is -10 as a signed 16-bit number.
  if (low < 40) {
    low = uint8_t(low + 216);
    high = 255;
  } else {
    low = uint8_t(low - 40);
    high = 0;
  }
}

void ClassicStrategy::afterStatistics(TesterLoop& loop, int a) {
  // The brush current's extremes are those of its two rollers together.
  if (!scrubberDrier || a != 13) return;
  TesterState& t = loop.tester();
  // Runs after value 13 was added to its own statistics and replaces its extremes: minima of 4 and
  // 6 in values 14 and 15 give 10. The mean is left as it was.
  loop.setMinMax(13, t.ValueMin[14] + t.ValueMin[15], t.ValueMax[14] + t.ValueMax[15]);
}

// ---- every strategy ---------------------------------------------------------------------------

uint16_t TesterStrategy::answerNumber(const engine::RequestInterface& r, const engine::MachineState& s) const {
  return uint16_t(r.MeasuredAddress - valueBase(s));
}

bool TesterStrategy::waitEnds(const engine::RequestInterface& r) const { return engine::idle(r); }

bool TesterStrategy::answerReady(const engine::RequestInterface& r) const {
  // The job must be over and must be the one that fetches values; the end of another kind of job
  // is no answer.
  return !engine::jobInFlight(r) && r.MeasurementSource == engine::code(fetchJob());
}
void TesterStrategy::startCommand(engine::RequestInterface& r, const engine::MachineState& s) {
  (void)s;
  engine::startJob(r, commandJob());
}
void TesterStrategy::startRequest(engine::RequestInterface& r, const engine::MachineState& s) {
  (void)s;
  engine::startJob(r, requestJob());
}

// ---- the mode-word controllers -------------------------------------------------------------

namespace {

// Sends mode and command as one write of two bytes. Here 64 goes with the test commands and 0 ends
// the test mode. WriteDone is cleared before the job starts, so an earlier confirmation is not
// mistaken for this one's.
void writeModeWord(engine::RequestInterface& r, const engine::MachineState& s, uint8_t mode, uint8_t command) {
  r.StatusPollOff = true;
  r.WriteDone = false;
  r.WriteModule = s.ControllerNode;
  r.WriteAddress = 2;
  r.WriteLength = 2;
  r.WriteData[0] = mode;
  r.WriteData[1] = command;
  engine::startJob(r, engine::Job::Write8);
}

}  // namespace

bool ModeWordStrategy::requestPending(const engine::RequestInterface& r) const {
  return r.MeasurementReadAddress != 0;
}
void ModeWordStrategy::makeRequestPending(engine::RequestInterface& r, uint16_t number) {
  r.MeasurementReadAddress = number;
}
bool ModeWordStrategy::commandPending(const engine::RequestInterface& r) const { return r.TestCommand != 0; }
void ModeWordStrategy::setCommand(engine::RequestInterface& r, int code) { r.TestCommand = int16_t(code); }
bool ModeWordStrategy::answerReady(const engine::RequestInterface& r) const { return r.ReadDone; }
void ModeWordStrategy::answerTaken(engine::RequestInterface& r) { r.ReadDone = false; }

uint16_t ModeWordStrategy::valueBase(const engine::MachineState& s) const {
  // The compact family's numbers are addresses already and get no base.
  if (family_ == Family::Compact) return 0;
  return s.CanMode ? 256 : 128;
}

void ModeWordStrategy::startCommand(engine::RequestInterface& r, const engine::MachineState& s) {
  writeModeWord(r, s, 64, uint8_t(r.TestCommand));
  // Cleared as soon as the write has started, which lets the next queued command move up.
  r.TestCommand = 0;
}

void ModeWordStrategy::startRequest(engine::RequestInterface& r, const engine::MachineState& s) {
  // Must fall before the new read, or answerReady() would take the previous data for its answer.
  r.ReadDone = false;
  r.ReadAddress = r.MeasurementReadAddress;
  r.ReadLength = 2;
  r.ReadModule = s.ControllerNode;
  // Read8 carries one address byte: the compact controller's addresses above
  // 255 always go with Read16, never cut to their low byte.
  engine::startJob(r, (s.CanMode || family_ == Family::Compact) ? engine::Job::Read16 : engine::Job::Read8);
}

void ModeWordStrategy::enterTestMode(TesterLoop& loop) {
  engine::RequestInterface& r = loop.req();
  TesterState& t = loop.tester();
  r.MeasurementReadAddress = 0;
  if (family_ == Family::Mervo) {
    // Test mode with every function off; the loop's first free pass writes it
    // once more.
    t.TestCommandNext1 = t.TestCommandNext2 = t.TestCommandNext3 = 0;
    // Stays set after the write below, which is what makes the loop send it again. If the
    // interface is busy now, the loop's write is the first.
    r.TestCommand = 100;
    if (engine::idle(r)) writeModeWord(r, loop.machine(), 64, 100);
    return;
  }
  // Every function off, one command per confirmed write.
  r.TestCommand = 11;
  t.TestCommandNext1 = 13;
  t.TestCommandNext2 = 15;
  t.TestCommandNext3 = 17;
  if (engine::idle(r)) startCommand(r, loop.machine());
}

void ModeWordStrategy::leaveTestMode(engine::RequestInterface& r, const engine::MachineState& s) {
  // Mode 0 with command 0; finishCloseStep() waits for this write before the status poll comes
  // back.
  writeModeWord(r, s, 0, 0);
}

}  // namespace testmode
