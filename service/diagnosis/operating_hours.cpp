/*
 * Reads a machine's operating-hours counters, turns them into texts and writes chosen values back
 * through the engine's shared request block. OperatingHours archives the head counter as a
 * settings text, splits it into rows at activation and restores the selected row. UnitHours reads
 * three or four unit counters into editable boxes and writes back the ticked ones. Both keep a
 * last accepted text beside each box text, and checkInput decides between them at a key release.
 * closeRequest clears the set-up flag, so the next activation loads the rows again. Waits process
 * events, so window calls can arrive during a job.
 */
#include "diagnosis/operating_hours.h"

#include "base/program_state.h"
#include "diagnosis/archive_decoders.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"
#include "machines/machine_types.h"
#include "online/hours_counter.h"
#include "parameters/parameter_blocks.h"

#include <QEventLoop>
#include <QTimer>

using engine::Family;

namespace diagnosis {

using engine::Job;
using engine::JobWaitResult;

namespace {

// Far above both box limits, so a capped number still fails the check. One more digit on the cap
// gives at most 10,000,000,009, which fits in int64_t.
constexpr int64_t kSaturated = 1'000'000'000;

// Limited to ASCII digits, because textValue subtracts '0' from the character code; digits of
// other scripts would give wrong values.
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

QString digitsOf(const QString& s) {
  QString out;
  for (QChar c : s)
    if (isDigit(c)) out += c;
  return out;
}

// Both limits are exclusive: 65536 is the first hour count that does not fit in two bytes, and 59
// is the highest minute or second.
int64_t limitOf(Box box) { return box == Box::Hours ? 65536 : 60; }
int lengthLimitOf(Box box) { return box == Box::Hours ? 6 : 3; }

// Used for writes, where the offline test mode counts as a finished job. readCounter is stricter
// and takes no offline result.
bool hoursJobEnded(JobWaitResult r) { return r == JobWaitResult::Done || r == JobWaitResult::Offline; }

// Keys that leave the box text to the value check: editing, cursor and digits.
bool editingKey(int key) {
  // The same codes that keyReleaseOf produces for backspace, clear, left, right, delete and the
  // two digit rows. Its codes for period and comma, 190 and 110, are missing here, so those keys
  // bring back the accepted text.
  return key == 8 || key == 12 || key == 37 || key == 39 || key == 46 || (key >= 48 && key <= 57) ||
         (key >= 96 && key <= 105);
}

}  // namespace

QString formHoursText(int hours, int minutes) {
  return QStringLiteral(" %1h %2m").arg(hours).arg(minutes);
}

// Parsing stops at the first character that is not a digit: " 12h" gives 12 and "h12" gives 0.
int64_t textValue(const QString& text) {
  int i = 0;
  while (i < text.size() && text[i] == QLatin1Char(' ')) ++i;
  int64_t v = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    v = v * 10 + (text[i].unicode() - '0');
    // Capped inside the loop, not after it, so a pasted text of any length cannot overflow v.
    if (v > kSaturated) v = kSaturated;
  }
  return v;
}

// In " 1234h 5m" the h is at index 5 and the m at 8. The hours come from the first five characters
// and the minutes from the two between the letters; digitsOf then drops the blanks and leaves
// "1234" and "5".
HoursTexts splitHoursText(const QString& stored) {
  const qsizetype h = stored.indexOf(QLatin1Char('h'));
  HoursTexts t;
  if (h < 0) {
    t.hours = digitsOf(stored);
  } else {
    t.hours = digitsOf(stored.left(h));
    const qsizetype m = stored.indexOf(QLatin1Char('m'), h + 1);
    // Without an m the rest of the text counts as minutes, so "12h34" gives 12 and 34.
    t.minutes = digitsOf(m < 0 ? stored.mid(h + 1) : stored.mid(h + 1, m - h - 1));
  }
  // Filled in before the range check, so a text with one side missing keeps the other: "12h"
  // becomes 12 and 0. One side out of range discards both: "12h75m" becomes 0 and 0.
  if (t.hours.isEmpty()) t.hours = QStringLiteral("0");
  if (t.minutes.isEmpty()) t.minutes = QStringLiteral("0");
  // A value the counter cannot hold would wrap in the bytes of a restore.
  if (t.hours.size() > 5 || textValue(t.hours) > 65535 || t.minutes.size() > 2 || textValue(t.minutes) > 59)
    return {QStringLiteral("0"), QStringLiteral("0")};
  return t;
}

// Low byte first: 1234 hours and 5 minutes become 5, 210, 4, since 4 * 256 + 210 = 1234. Hours
// above 65535 would lose their upper bits, so callers pass checked values.
std::array<uint8_t, 3> counterBytes(int hours, int minutes) {
  return {uint8_t(minutes), uint8_t(hours & 0xFF), uint8_t((hours >> 8) & 0xFF)};
}

// The inverse of the decoding in ZaehlerRead: 300 hours end up as 44 and 1 in the last two bytes.
std::array<uint8_t, 4> unitCounterBytes(int hours, int minutes, int seconds) {
  return {uint8_t(seconds), uint8_t(minutes), uint8_t(hours & 0xFF), uint8_t((hours >> 8) & 0xFF)};
}

// Value and length are tested separately. "00012" passes as hours, while "000012" fails on its
// length although its value would fit.
bool acceptable(Box box, const QString& text) {
  return !text.isEmpty() && textValue(text) < limitOf(box) && text.size() < lengthLimitOf(box);
}

// With "59" accepted for minutes, typing a third digit gives "599"; the value fails and the box
// returns to "59". Typing "7" into an emptied box is accepted and becomes the text to fall back
// to.
QString checkInput(Box box, KeyRelease key, const QString& boxText, QString& accepted) {
  QString shown = boxText;
  // A key that is not for editing, or one released with a modifier, discards the box text even if
  // it is a valid number.
  if (key.shift != 0 || !editingKey(key.key)) shown = accepted;
  // An emptied box stays empty so that the user can type a new number. The accepted text is kept,
  // and a later bad input brings it back.
  if (shown.isEmpty()) return shown;
  if (acceptable(box, shown)) accepted = shown;
  else shown = accepted;
  return shown;
}

// ---- frmBsZaehler and M_KopfSTM32_BsZaehler ----------------------------------------------

OperatingHours::OperatingHours(CounterKind kind, engine::CommEngine& engine, CounterHost& host)
    : kind_(kind), engine_(engine), host_(host) {
  // Zero texts give the boxes valid content before the first activation has read the settings.
  acceptedHours.fill(QStringLiteral("0"));
  acceptedMinutes.fill(QStringLiteral("0"));
  boxHours = acceptedHours;
  boxMinutes = acceptedMinutes;
}

// The host is told last and redraws from the fields, so other state changed before this call is
// shown with it.
void OperatingHours::setStatus(const QString& text, uint32_t colour) {
  status = text;
  statusColour = colour;
  host_.changed();
}

// Leaves `out` untouched on failure. The chain has to match the module: the head CPU is read with
// the Read16 jobs, the clean module's copy with the Read8 jobs.
bool OperatingHours::readCounter(int module, int address, std::initializer_list<Job> chain,
                                 std::array<uint8_t, 3>& out) {
  engine::RequestInterface& r = engine_.req();
  r.ReadModule = uint8_t(module);
  r.ReadAddress = address;
  r.ReadLength = online::kCounterLength;
  engine::JobWaitOptions o;
  o.pump = host_.pump();
  // Only an answer from the machine is a counter: neither the offline test
  // mode nor a lost connection gives one.
  if (!engine::runChain(engine_, r.ReadDone, chain, o).ok()) return false;
  r.ReadDone = false;
  out = {r.ReadData[0], r.ReadData[1], r.ReadData[2]};
  return true;
}

// Reads first, then stores, then shows the result. The stored texts are what activate later splits
// into the archive rows. The waiting message put up at the start is taken down on each early
// return.
void OperatingHours::BsZaehlerRead() {
  const auto textOf = [](const std::array<uint8_t, 3>& b) {
    const online::HoursCounter c = online::hoursCounterOf(b.data());
    return formHoursText(c.hours, c.minutes);
  };
  const QString four = QStringLiteral("    ");
  const QString two = QStringLiteral("  ");
  const QString crcr = QStringLiteral("\r\r");
  host_.showMessage(3, host_.text(13, 1));
  std::array<uint8_t, 3> head{};
  if (kind_ == CounterKind::Stm32Head) {
    if (!readCounter(1, 620, {Job::Read16, Job::Read16Fetch}, head)) return host_.hideMessage();
    const QString h = textOf(head);
    host_.writeSetting(QStringLiteral("BS-KopfCpu"), h);
    host_.hideMessage();
    host_.showMessage(3, four + host_.text(13, 2) + two + h + four + crcr);
  } else {
    // The head CPU is module 0, whatever module the read before addressed.
    if (!readCounter(online::kHeadCounterModule, online::kHeadCounterAddress, {Job::Read16, Job::Read16Fetch}, head))
      return host_.hideMessage();
    // The back-up copy only where the bus lists a clean module; both are
    // kept only when every read has finished.
    const bool clean = engine_.state().TypePresent[2];
    // Without a clean module the second read is skipped, the copy stays unused and the
    // "BS-Cleanmodul" setting keeps its earlier text.
    std::array<uint8_t, 3> copy{};
    if (clean && !readCounter(online::kCleanCopyModule, online::kCleanCopyAddress, {Job::Read8, Job::Read8Fetch}, copy))
      return host_.hideMessage();
    const QString h = textOf(head);
    host_.writeSetting(QStringLiteral("BS-KopfCpu"), h);
    QString message = four + host_.text(13, 2) + two + h + four + crcr;
    if (clean) {
      const QString c = textOf(copy);
      host_.writeSetting(QStringLiteral("BS-Cleanmodul"), c);
      message += four + host_.text(13, 4) + two + c + four + crcr;
    }
    message += four + host_.text(13, 5) + four;
    // The waiting message is replaced by the result, which then stays until the user closes it.
    host_.hideMessage();
    host_.showMessage(3, message);
  }
  host_.waitForMessage();
  host_.hideMessage();
}

// The set-up runs once per opening: LayoutDone holds it back until closeRequest clears the flag.
// Later activations only reset the status line, so entered values and the selected row survive
// them.
bool OperatingHours::activate(bool* laidOut) {
  if (laidOut) *laidOut = false;
  svc::ProgramState& ps = svc::state();
  // The flag is used up here, so one hidden message suppresses one activation. It is ignored on
  // the first activation after a close, when FormActivated is still false.
  if (FormActivated && ps.messageHidden) {
    ps.messageHidden = false;
    return false;
  }
  FormActivated = true;
  if (!LayoutDone) {
    LayoutDone = true;
    engine_.state().AbortFormJob = false;
    acceptedHours[0] = acceptedMinutes[0] = QStringLiteral("0");
    // Row 1 takes the first key and row 2 the second. The STM32 head has two rows, so its loop
    // stops before the clean-module key.
    const char* keys[] = {"BS-KopfCpu", "BS-Cleanmodul"};
    for (int row = 1; row < rows(); ++row) {
      const HoursTexts t = splitHoursText(host_.readSetting(QString::fromLatin1(keys[row - 1])));
      acceptedHours[size_t(row)] = t.hours;
      acceptedMinutes[size_t(row)] = t.minutes;
    }
    boxHours = acceptedHours;
    boxMinutes = acceptedMinutes;
    // No row is chosen after a set-up, which keeps restore locked until optionClick picks one.
    selectedRow = -1;
    restoreEnabled = false;
    if (laidOut) *laidOut = true;
  }
  setStatus(QString(), kGrey);
  return true;
}

void OperatingHours::optionClick(int row) {
  if (row < 0 || row >= rows()) return;
  selectedRow = row;
  restoreEnabled = true;
  host_.changed();
}

void OperatingHours::keyUp(Box box, KeyRelease key) {
  if (box == Box::Hours) boxHours[0] = checkInput(box, key, boxHours[0], acceptedHours[0]);
  else boxMinutes[0] = checkInput(Box::Minutes, key, boxMinutes[0], acceptedMinutes[0]);
  host_.changed();
}

// Writes the accepted texts of the selected row, not the box texts, so a number whose key has not
// been released yet is not sent. Parameter mode is entered before the write and left after it, on
// the machines that need it.
void OperatingHours::restore() {
  if (selectedRow < 0) return;
  engine::RequestInterface& r = engine_.req();
  engine::MachineState& s = engine_.state();
  setStatus(host_.text(13, 9), kLightGreen);
  const size_t row = size_t(selectedRow);
  // The accepted texts hold only values the counter can hold.
  const auto bytes = counterBytes(int(textValue(acceptedHours[row])), int(textValue(acceptedMinutes[row])));
  const bool stm32 = kind_ == CounterKind::Stm32Head;
  // Of the STM32 heads, only the compact family in CAN mode needs parameter mode for this write.
  const bool paramode = stm32 && s.CanMode && engine::familyOf(s) == Family::Stm32Compact;
  if (paramode && !s.ParameterMode) host_.callProcedure(svc::ProcedureId::ParamodeOnStm32);
  // The classic head gets the same three bytes three times in a row. 1234 hours and 5 minutes fill
  // WriteData with 5, 210, 4 repeated to nine bytes, sent as one write from address 512.
  const int copies = stm32 ? 1 : 3;
  for (int c = 0; c < copies; ++c)
    for (size_t i = 0; i < 3; ++i) r.WriteData[size_t(3 * c) + i] = bytes[i];
  r.WriteModule = stm32 ? 1 : 0;
  r.WriteAddress = stm32 ? 620 : 512;
  r.WriteLength = int16_t(3 * copies);
  engine::JobWaitOptions o;
  o.pump = host_.pump();
  // A connection that has already failed skips the write altogether. In the offline test mode the
  // chain counts as ended, and the finished text is shown.
  const bool ok =
      r.CommFailed == 0 && hoursJobEnded(engine::runChain(engine_, r.WriteDone, {Job::Write16, Job::Write16Confirm}, o).wait);
  r.WriteDone = false;
  // Cleared after success and failure alike.
  r.StatusPollOff = false;
  // Tests the current mode, so this also leaves a parameter mode that was already on before the
  // restore.
  if (paramode && s.ParameterMode) host_.callProcedure(svc::ProcedureId::ParamodeOffStm32);
  // A write that did not finish must not look done.
  if (ok) setStatus(host_.text(13, 10), kGrey);
  else setStatus(host_.text(1, 9), kSalmon);
}

// Without a pump from the host, a local event loop runs for about 5 ms, so the caller's loop
// rechecks its condition without spinning.
void OperatingHours::pumpOnce() {
  if (auto p = host_.pump()) return p();
  QEventLoop loop;
  QTimer::singleShot(5, &loop, &QEventLoop::quit);
  loop.exec();
}

bool OperatingHours::closeRequest() {
  FormActivated = false;
  const engine::RequestInterface& r = engine_.req();
  const engine::MachineState& s = engine_.state();
  // A pending counter read may finish; the cycle's watchdog ends it on a
  // silent machine, the bound only catches a cycle that stopped.
  const uint32_t start = engine_.now();
  // The wait ends as soon as the read is done, communication has failed, the offline mode is on or
  // the bound is reached. Window events still run meanwhile.
  while (engine::jobPending(r, {Job::Read16, Job::Read16Fetch}) && !r.ReadDone && r.CommFailed == 0 &&
         !s.OfflineTestMode && engine_.now() - start < 120000)
    pumpOnce();
  // Makes the next activation read the settings again and drop the manual entry and the selection.
  LayoutDone = false;
  engine_.req().StatusPollOff = false;
  return s.ClosingAllForms;
}

// ---- MervoBsZaehler ------------------------------------------------------------------------

UnitHours::UnitHours(engine::CommEngine& engine, CounterHost& host) : engine_(engine), host_(host) {}

void UnitHours::setStatus(const QString& text, uint32_t colour) {
  status = text;
  statusColour = colour;
  host_.changed();
}

// Unlike OperatingHours, the first activation after a close reads the machine and returns only
// when that read has ended.
bool UnitHours::activate(bool* laidOut) {
  if (laidOut) *laidOut = false;
  svc::ProgramState& ps = svc::state();
  if (FormActivated && ps.messageHidden) {
    ps.messageHidden = false;
    return false;
  }
  FormActivated = true;
  restoreEnabled = false;
  if (!LayoutDone) {
    LayoutDone = true;
    engine::MachineState& s = engine_.state();
    s.AbortFormJob = false;
    // The fourth unit exists on one machine type only. The count sets how many bytes are read and
    // how many rows can be restored.
    count = s.MachineType == machines::kQv14_08S ? 4 : 3;
    for (size_t i = 0; i < 4; ++i) {
      // Cleared to empty, not to zero, so a box without a value read from the machine does not
      // look like a counter at 0. All four rows are cleared, including a hidden one.
      acceptedHours[i].clear(), acceptedMinutes[i].clear(), acceptedSeconds[i].clear();
      boxHours[i].clear(), boxMinutes[i].clear(), boxSeconds[i].clear();
    }
    ticked.fill(false);
    if (laidOut) *laidOut = true;
    // Shows the emptied boxes before the read below starts to wait.
    host_.changed();
    ZaehlerRead();
  }
  setStatus(QString(), kGrey);
  return true;
}

// Fetches all units in one read: 12 bytes for three units, 16 for four. The parameter list is
// chosen and, with CAN active, registered before the request is set up.
void UnitHours::ZaehlerRead() {
  engine::MachineState& s = engine_.state();
  engine::RequestInterface& r = engine_.req();
  // A reference into the shared parameter data, so the assignment below changes the selected
  // machine type for the rest of the program. It becomes -1 when there is neither an open port nor
  // the offline mode.
  int& selected = parameters::parameterData().SelectedMachineType;
  selected = (s.OfflineTestMode || host_.portOpen()) ? s.MachineType : -1;
  const QString path = host_.controllerListPath(selected);
  if (!path.isEmpty()) listPath = path;
  if (s.CanActive) host_.registerCanList(listPath);
  setStatus(host_.text(13, 1), kGreen);
  r.ReadModule = s.ControllerNode;
  r.ReadAddress = 110;
  r.ReadLength = int16_t(4 * count);
  engine::JobWaitOptions o;
  o.pump = host_.pump();
  // The read leaves the status poll as it was.
  const bool pollOff = r.StatusPollOff;
  const JobWaitResult res = engine::runChain(engine_, r.ReadDone, {Job::Read8, Job::Read8Fetch}, o).wait;
  r.StatusPollOff = pollOff;
  // An offline result brings no data: the boxes stay as they were, yet the status below is cleared
  // as after a normal read.
  if (res == JobWaitResult::Done) {
    for (int i = 0; i < count; ++i) {
      // Unit i starts at byte 4 * i with seconds, minutes, hours low and hours high, the layout
      // unitCounterBytes produces.
      const uint8_t* d = r.ReadData.data() + 4 * i;
      const size_t k = size_t(i);
      // Shown without the sign blank and taken as accepted: the counter's
      // own values pass the input check.
      boxSeconds[k] = acceptedSeconds[k] = QString::number(d[0]);
      boxMinutes[k] = acceptedMinutes[k] = QString::number(d[1]);
      // Bytes 44 and 1 give 300 hours. Two bytes reach at most 65535, so the hours need no check
      // like the one for seconds and minutes.
      boxHours[k] = acceptedHours[k] = QString::number(d[2] + 256 * d[3]);
      // Bytes the counter cannot hold are not taken as accepted.
      if (!acceptable(Box::Seconds, acceptedSeconds[k])) acceptedSeconds[k].clear();
      if (!acceptable(Box::Minutes, acceptedMinutes[k])) acceptedMinutes[k].clear();
    }
  }
  r.ReadDone = false;
  if (res == JobWaitResult::Done || res == JobWaitResult::Offline) setStatus(QString(), kGrey);
  else setStatus(host_.text(1, 9), kSalmon);
}

// Sets the status fields directly instead of through setStatus, so the host redraws once, after
// the box has been checked.
void UnitHours::keyUp(int row, Box box, KeyRelease key) {
  if (row < 0 || row >= 4) return;
  const size_t k = size_t(row);
  status.clear();
  statusColour = kGrey;
  switch (box) {
    case Box::Hours: boxHours[k] = checkInput(box, key, boxHours[k], acceptedHours[k]); break;
    case Box::Minutes: boxMinutes[k] = checkInput(box, key, boxMinutes[k], acceptedMinutes[k]); break;
    case Box::Seconds: boxSeconds[k] = checkInput(box, key, boxSeconds[k], acceptedSeconds[k]); break;
  }
  host_.changed();
}

// Stores the raw text without a check or a redraw. keyUp judges it later, and valueForWrite copes
// with a text that was never checked.
void UnitHours::edit(int row, Box box, const QString& text) {
  if (row < 0 || row >= 4) return;
  const size_t k = size_t(row);
  (box == Box::Hours ? boxHours : box == Box::Minutes ? boxMinutes : boxSeconds)[k] = text;
}

void UnitHours::tick(int row, bool on) {
  if (row < 0 || row >= 4) return;
  ticked[size_t(row)] = on;
  status.clear();
  statusColour = kGrey;
  // Looks at all four ticks, so clearing one row keeps the restore available while another is
  // still ticked.
  restoreEnabled = ticked[0] || ticked[1] || ticked[2] || ticked[3];
  host_.changed();
}

// Chooses in three steps: an empty box writes 0, an acceptable text writes its own value, and
// anything else writes the accepted one. If the machine delivered 75 seconds, the box shows "75"
// but the accepted text is empty, so 0 is written.
int UnitHours::valueForWrite(int row, Box box) const {
  const size_t k = size_t(row);
  const QString& shown = (box == Box::Hours ? boxHours : box == Box::Minutes ? boxMinutes : boxSeconds)[k];
  if (shown.isEmpty()) return 0;
  if (acceptable(box, shown)) return int(textValue(shown));
  // A text that never passed the check (pasted, not yet released) falls
  // back to the last accepted value.
  const QString& accepted =
      (box == Box::Hours ? acceptedHours : box == Box::Minutes ? acceptedMinutes : acceptedSeconds)[k];
  return int(textValue(accepted));
}

// Writes the ticked units one after the other, four bytes each, inside a single parameter-mode
// session.
void UnitHours::restore() {
  if (!restoreEnabled) return;
  engine::MachineState& s = engine_.state();
  engine::RequestInterface& r = engine_.req();
  setStatus(host_.text(13, 9), kLightGreen);
  // Locked before the waits begin, because they process events and a second click would otherwise
  // start a nested restore.
  restoreEnabled = false;
  host_.changed();
  if (!s.ParameterMode) host_.callProcedure(svc::ProcedureId::ParamodeOnMervo);
  bool ok = true;
  // Stops at the first failed write. Units written before it keep their new values, and the status
  // reports the whole restore as failed.
  for (int i = 0; i < count && ok; ++i) {
    if (!ticked[size_t(i)]) continue;
    const auto bytes =
        unitCounterBytes(valueForWrite(i, Box::Hours), valueForWrite(i, Box::Minutes), valueForWrite(i, Box::Seconds));
    for (size_t b = 0; b < 4; ++b) r.WriteData[b] = bytes[b];
    r.WriteLength = 4;
    // The same addressing as the read: the third unit, i = 2, is at 118.
    r.WriteAddress = 110 + 4 * i;
    r.WriteModule = s.ControllerNode;
    engine::JobWaitOptions o;
    o.pump = host_.pump();
    ok = r.CommFailed == 0 && hoursJobEnded(engine::runChain(engine_, r.WriteDone, {Job::Write8, Job::Write8Confirm}, o).wait);
    r.WriteDone = false;
  }
  r.StatusPollOff = false;
  if (host_.portOpen() && s.ParameterMode) host_.callProcedure(svc::ProcedureId::ParamodeOffMervo);
  // Cleared before setStatus, whose redraw then unticks the check boxes. The next restore needs a
  // fresh tick.
  ticked.fill(false);
  if (ok) setStatus(host_.text(13, 10), kGrey);
  else setStatus(host_.text(1, 9), kSalmon);
}

// Waits for a pending Read8 job under the same conditions as the other counter window, then lets
// the next activation read the machine again.
bool UnitHours::closeRequest() {
  FormActivated = false;
  const engine::RequestInterface& r = engine_.req();
  const engine::MachineState& s = engine_.state();
  const uint32_t start = engine_.now();
  while (engine::jobPending(r, {Job::Read8, Job::Read8Fetch}) && !r.ReadDone && r.CommFailed == 0 &&
         !s.OfflineTestMode && engine_.now() - start < 120000) {
    if (auto p = host_.pump()) {
      p();
    } else {
      QEventLoop loop;
      QTimer::singleShot(5, &loop, &QEventLoop::quit);
      loop.exec();
    }
  }
  LayoutDone = false;
  engine_.req().StatusPollOff = false;
  return s.ClosingAllForms;
}

}  // namespace diagnosis
