/*
 * Turns typed entries into numbers, sends reads and writes to the machine through the engine's
 * shared request block, and keeps a View that the windows copy to their controls. The waits run on
 * the caller's stack and pump events, so a click can enter a method while another is still
 * waiting; inStart_, testRunning_, readRunning_ and open_ decide what such a call may do. Request
 * fields must be filled before a chain starts, and ReadData is taken only after it has ended.
 */
#include "testmode/developer_inputs.h"

#include <cmath>

#include "engine/comm_engine.h"
#include "engine/requests.h"
#include "online/service_procedures.h"
#include "parameters/parameter_blocks.h"

using engine::Family;

namespace testmode {

namespace {

// Longest wait for a seconds tick on the program clock: a stopped counter
// cannot hold a window in its wait.
constexpr int64_t kTickGuardMs = 3000;

// Gives no leading zeros: 10 becomes "A". A caller that wants two digits pads the text itself.
QString hexUpper(uint32_t v) { return QString::number(v, 16).toUpper(); }

}  // namespace

double valOf(const QString& text) {
  QString t;
  // Blanks and tabs go wherever they stand, so "1 2" reads as 12.
  for (QChar c : text)
    if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) t += c;
  if (t.startsWith(QLatin1String("&H"), Qt::CaseInsensitive)) {
    QString digits;
    // Stops at the first character that is no hex digit, and after eight digits so that the value
    // fits 32 bits: "&H1G" gives 1.
    for (int i = 2; i < t.size() && isxdigit(t[i].toLatin1()) && digits.size() < 8; ++i) digits += t[i];
    if (digits.isEmpty()) return 0;
    // The digit count picks the sign: "&HFFFF" is -1, but "&H0FFFF" has five digits and gives
    // 65535.
    const uint32_t v = digits.toUInt(nullptr, 16);
    // Up to four digits make a 16-bit pattern, more a 32-bit one.
    if (digits.size() <= 4) return double(int16_t(uint16_t(v)));
    return double(int32_t(v));
  }
  int i = 0;
  QString number;
  if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+'))) number += t[i++];
  bool digits = false;
  while (i < t.size() && t[i].isDigit()) number += t[i++], digits = true;
  if (i < t.size() && t[i] == QLatin1Char('.')) {
    number += t[i++];
    while (i < t.size() && t[i].isDigit()) number += t[i++], digits = true;
  }
  // A lone sign or point has no digit and gives 0; "E5" ends here too, before its exponent is
  // looked at.
  if (!digits) return 0;
  if (i < t.size() && (t[i] == QLatin1Char('E') || t[i] == QLatin1Char('e'))) {
    QString exponent = QStringLiteral("e");
    int j = i + 1;
    if (j < t.size() && (t[j] == QLatin1Char('-') || t[j] == QLatin1Char('+'))) exponent += t[j++];
    bool any = false;
    while (j < t.size() && t[j].isDigit()) exponent += t[j++], any = true;
    if (any) number += exponent;
  }
  return number.toDouble();
}

// Halves go to the even neighbour in the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
int64_t valWhole(const QString& text) {
  const double v = valOf(text);
  // Converting a double outside the int64_t range is undefined, so huge values become a large
  // number of the same sign. The callers' range checks then reject it, and half the limit leaves
  // room for adding 1.
  if (!std::isfinite(v) || std::fabs(v) > 9e15) return v < 0 ? INT64_MIN / 2 : INT64_MAX / 2;
  return int64_t(std::nearbyint(v));
}

// Eight digits at most, so the value fits 32 bits. The whole text must be hex digits: "1F" gives
// 31, while "&H1F" fails at the "&".
std::optional<uint32_t> hexEntry(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty() || t.size() > 8) return std::nullopt;
  for (QChar c : t)
    if (!isxdigit(c.toLatin1())) return std::nullopt;
  return t.toUInt(nullptr, 16);
}

// Only the total is checked, not each part: 1 h 90 min gives 150, and 2 h -30 min gives 90.
std::optional<int> maintenanceMinutes(const QString& hours, const QString& minutes) {
  const double total = valOf(minutes) + 60.0 * valOf(hours);
  if (!std::isfinite(total)) return std::nullopt;
  const auto value = int64_t(std::nearbyint(total));
  // The limit applies after rounding, so -0.4 counts as 0. The upper bound keeps the high byte at
  // 127 or less, since 32767 is 127 * 256 + 255.
  if (value < 0 || value > 32767) return std::nullopt;
  return int(value);
}

// Maps the module button to its node: 2 gives node 4. An index outside 0..3 falls back to node 1.
int family5Node(int module) {
  static const int nodes[] = {1, 3, 4, 5};
  return module >= 0 && module < 4 ? nodes[module] : 1;
}

// ---- "frmEntwickler" ------------------------------------------------------------------------

const QString& DeveloperInputs::hexError() {
  // Built on the first call and kept, so the returned reference stays valid.
  static const QString text = QStringLiteral("Eingabe ist keine Hexzahl!");
  return text;
}
const QString& DeveloperInputs::rangeError() {
  static const QString text = QStringLiteral("Eingabe liegt außerhalb des gültigen Bereichs!");
  return text;
}

DeveloperInputs::DeveloperInputs(engine::CommEngine& engine, DeveloperEnvironment env)
    : engine_(engine), env_(std::move(env)) {}

// Fills the view again from the shared state each time the window is shown or returned to. For the
// Stm32Head family this waits for a display read, so events run before it returns.
void DeveloperInputs::activate() {
  engine::RequestInterface& r = engine_.req();
  const engine::MachineState& s = engine_.state();
  activatedBefore_ = true;
  // Cleared first because only the branch of the matching family sets them; for any other family
  // the absolute frame stays hidden.
  view_.absoluteShown = view_.writtenShown = view_.family5Label = false;
  open_ = true;
  view_.ostasia = r.ForceSevenBit;
  online::MaintenanceReset& m = online::maintenanceReset();
  // Splits the minutes into two bytes: 300 gives high 1 and low 44, and is shown as 5 h 0 min.
  m.MaintenanceValueHigh = uint8_t(m.minutes / 256);
  m.MaintenanceValueLow = uint8_t(m.minutes - 256 * m.MaintenanceValueHigh);
  view_.hours = QString::number(m.minutes / 60);
  view_.minutes = QString::number(m.minutes % 60);
  if (engine::familyOf(s) == Family::Stm32Head) {
    view_.absoluteShown = true;
    view_.family5Label = true;
    readDisplay();
  } else if (engine::familyOf(s) == Family::Hybrid) {
    view_.absoluteShown = true;
    view_.writtenShown = true;
  }
}

// Addresses 54, 55 and 56 follow each other, so one read of three bytes brings contrast, bias and
// resistor in that order. If it fails, the view and the remembered values stay as they were.
void DeveloperInputs::readDisplay() {
  engine::RequestInterface& r = engine_.req();
  // The display settings live at node 0, where they are written.
  r.ReadModule = 0;
  r.ReadAddress = kContrastAddress;
  r.ReadLength = 3;
  engine::JobWaitOptions o;
  o.pump = env_.pump;
  if (!engine::runChain(engine_, r.ReadDone, {engine::Job::Read16, engine::Job::Read16Fetch}, o).ok()) return;
  const uint8_t c = r.ReadData[0], b = r.ReadData[1], re = r.ReadData[2];
  view_.contrastText = QString::number(c);
  // The text shows any byte read, but slider position and remembered value take only 1..64. A 70
  // appears as text while the slider keeps its place.
  if (c >= 1 && c <= 64) {
    view_.contrast = c;
    writtenContrast_ = c;
  }
  // Reverses biasByte: 83 gives button 3. Remembering it as written keeps a click on the same
  // button from sending it again.
  if (b >= 80 && b < 88) {
    view_.bias = b - 80;
    writtenBias_ = b - 80;
  }
  // Reverses resistorByte: 39 gives button 7.
  if (re >= 32 && re < 40) {
    view_.resistor = re - 32;
    writtenResistor_ = re - 32;
  }
}

// Clearing open_ ends the waits of waitRead and waitWrite through their endWhen; clearing
// cyclicFlag_ keeps the loop in start from going round again.
void DeveloperInputs::close() {
  open_ = false;
  cyclicFlag_ = false;
  view_.cyclic = false;
}

// Stores the value whole and as two bytes, and the two forms must agree. A refused entry leaves
// the stored value and the view untouched.
bool DeveloperInputs::ok(const QString& hours, const QString& minutes) {
  const std::optional<int> value = maintenanceMinutes(hours, minutes);
  if (!value) {
    if (env_.refuse) env_.refuse(rangeError());
    return false;
  }
  online::MaintenanceReset& m = online::maintenanceReset();
  m.minutes = *value;
  m.MaintenanceValueHigh = uint8_t(*value / 256);
  m.MaintenanceValueLow = uint8_t(*value - 256 * m.MaintenanceValueHigh);
  // The leading blank does no harm when the text comes back as an entry, since valOf drops it.
  view_.hours = QLatin1Char(' ') + QString::number(*value / 60);
  view_.minutes = QLatin1Char(' ') + QString::number(*value % 60);
  return true;
}

// Sets a flag and sends nothing itself.
void DeveloperInputs::activateDriveCells() { parameters::parameterData().ReadDriveCells = true; }

void DeveloperInputs::setOstasia(bool ticked) {
  engine::RequestInterface& r = engine_.req();
  r.SevenBitIconShown = false;
  r.ForceSevenBit = ticked;
  view_.ostasia = ticked;
  if (!ticked && env_.supervisorIcon) env_.supervisorIcon();
}

// Covers both steps of the write, waiting or sent. The wait pumps events, so another click could
// otherwise overwrite WriteData while a write is still using it.
bool DeveloperInputs::displayWriteRunning() const {
  const engine::RequestInterface& r = engine_.req();
  using engine::Job;
  return engine::jobPending(r, {Job::Write16, Job::Write16Confirm}) ||
         engine::jobSent(r, {Job::Write16, Job::Write16Confirm});
}

// Sends the bytes to consecutive addresses from the given one. Callers check displayWriteRunning
// first, because the request fields are shared.
bool DeveloperInputs::writeDisplay(int address, std::initializer_list<uint8_t> bytes) {
  engine::RequestInterface& r = engine_.req();
  size_t i = 0;
  for (uint8_t b : bytes) r.WriteData[i++] = b;
  r.WriteModule = 0;
  r.WriteAddress = address;
  r.WriteLength = int16_t(bytes.size());
  engine::JobWaitOptions o;
  o.pump = env_.pump;
  const engine::JobWaitResult result =
      engine::runChain(engine_, r.WriteDone, {engine::Job::Write16, engine::Job::Write16Confirm}, o).wait;
  // Cleared whatever the result, so a failed write does not leave the status poll switched off.
  r.StatusPollOff = false;
  return result == engine::JobWaitResult::Done;
}

// Index and view change before the write, because its wait pumps events and a refresh in between
// would show the old button. True means that a write was attempted, not that it was confirmed.
bool DeveloperInputs::bias(int index) {
  if (index < 0 || index > 7 || displayWriteRunning() || index == writtenBias_) return false;
  writtenBias_ = index;
  view_.bias = index;
  (void)writeDisplay(kBiasAddress, {biasByte(index)});
  return true;
}

// Follows the same order as bias; index 7 sends 39 to address 56.
bool DeveloperInputs::resistor(int index) {
  if (index < 0 || index > 7 || displayWriteRunning() || index == writtenResistor_) return false;
  writtenResistor_ = index;
  view_.resistor = index;
  (void)writeDisplay(kResistorAddress, {resistorByte(index)});
  return true;
}

// Accepts any byte value, a wider range than the 1..64 that readDisplay takes over for the slider.
bool DeveloperInputs::contrast(int value) {
  if (value < 0 || value > 255 || displayWriteRunning() || value == writtenContrast_) return false;
  writtenContrast_ = value;
  view_.contrast = value;
  view_.contrastText = QString::number(value);
  (void)writeDisplay(kContrastAddress, {uint8_t(value)});
  return true;
}

// Sends 32, 83 and 39 in one write from address 54, which covers all three settings. Nothing is
// compared with the remembered values, so this writes even when they already match.
bool DeveloperInputs::standardDisplay() {
  if (displayWriteRunning()) return false;
  writtenContrast_ = kStandardContrast;
  writtenBias_ = kStandardBias;
  writtenResistor_ = kStandardResistor;
  view_.contrast = kStandardContrast;
  view_.contrastText = QString::number(kStandardContrast);
  view_.bias = kStandardBias;
  view_.resistor = kStandardResistor;
  (void)writeDisplay(kContrastAddress,
                     {uint8_t(kStandardContrast), biasByte(kStandardBias), resistorByte(kStandardResistor)});
  return true;
}

// The caller fills module, address and length beforehand. The request and its follow-up job run as
// one chain, and closing the window ends the wait with false.
bool DeveloperInputs::waitRead(engine::Job request) {
  engine::RequestInterface& r = engine_.req();
  engine::JobWaitOptions o;
  o.pump = env_.pump;
  o.endWhen = [this] { return !open_; };
  const engine::JobWaitResult result =
      engine::runChain(engine_, r.ReadDone, {request, engine::followUp(request)}, o).wait;
  // Offline the wait ends at once and shows ReadData as it is.
  return result == engine::JobWaitResult::Done || result == engine::JobWaitResult::Offline;
}

// The counterpart of waitRead for WriteDone. Offline counts as success here too, so start goes on
// to its read.
bool DeveloperInputs::waitWrite(engine::Job request) {
  engine::RequestInterface& r = engine_.req();
  engine::JobWaitOptions o;
  o.pump = env_.pump;
  o.endWhen = [this] { return !open_; };
  const engine::JobWaitResult result =
      engine::runChain(engine_, r.WriteDone, {request, engine::followUp(request)}, o).wait;
  return result == engine::JobWaitResult::Done || result == engine::JobWaitResult::Offline;
}

void DeveloperInputs::endStart() {
  view_.startEnabled = true;
  view_.cyclic = false;
  cyclicFlag_ = false;
}

// Stm32Head machines take only n = 0, with an address in decimal or "&H" form; Hybrid machines
// take plain hex and n = 0 to 2. For other families the call just clears the texts.
void DeveloperInputs::start(int n, const QString& address, const QString& data, int module) {
  // A running start takes only the end of the cyclic read (its buttons are disabled).
  if (inStart_) {
    // This call arrives through the pump of the running start. It only clears the flag, and the
    // outer loop ends after its current read.
    if (n == 3) {
      cyclicFlag_ = false;
      view_.cyclic = false;
    }
    return;
  }
  engine::RequestInterface& r = engine_.req();
  const engine::MachineState& s = engine_.state();
  cyclicFlag_ = false;
  view_.startEnabled = false;
  view_.readText.clear();
  view_.writtenText.clear();
  view_.countText.clear();
  inStart_ = true;
  // The destructor runs on every return below, refusals and failed waits included, so the buttons
  // cannot stay disabled.
  struct Leave {
    DeveloperInputs* d;
    ~Leave() {
      d->inStart_ = false;
      d->endStart();
    }
  } leave{this};
  if (engine::familyOf(s) == Family::Stm32Head) {
    if (n != 0) return;
    const int64_t a = valWhole(address);
    if (a < 0 || a > 0xFFFF) {
      if (env_.refuse) env_.refuse(rangeError());
      return;
    }
    r.ReadModule = uint8_t(family5Node(module));
    r.ReadAddress = int32_t(a);
    r.ReadLength = 2;
    if (!waitRead(engine::Job::Read16)) return;
    // The high byte comes first: ReadData[1] = 10 and ReadData[0] = 3 show as "0A  /  03".
    view_.readText = QStringLiteral("%1  /  %2")
                         .arg(hexUpper(r.ReadData[1]).rightJustified(2, QLatin1Char('0')),
                              hexUpper(r.ReadData[0]).rightJustified(2, QLatin1Char('0')));
    return;
  }
  if (engine::familyOf(s) != Family::Hybrid || n == 3) return;
  const std::optional<uint32_t> at = hexEntry(address);
  std::optional<uint32_t> word;
  if (n == 1) word = hexEntry(data);
  // Everything is checked before the first job, so a bad data word sends nothing. The data entry
  // counts only for n = 1.
  if (!at || *at > 0xFFFF || (n == 1 && (!word || *word > 0xFFFF))) {
    if (env_.refuse) env_.refuse(hexError());
    return;
  }
  if (n == 1) {
    // The low byte goes first: 1234 hex puts 12 hex in WriteData[1] and 34 hex in WriteData[0].
    r.WriteData[1] = uint8_t(*word / 256);
    r.WriteData[0] = uint8_t(*word - 256 * r.WriteData[1]);
    r.WriteAddress = int32_t(*at);
    r.WriteModule = s.ControllerNode;
    r.WriteLength = 2;
    if (!waitWrite(engine::Job::CompactWrite16)) return;
    // Shows the entry itself; the loop below then reads the same address back once.
    view_.writtenText = data.trimmed().toUpper();
  }
  if (n == 2) {
    cyclicFlag_ = true;
    view_.cyclic = true;
  }
  do {
    r.ReadAddress = int32_t(*at);
    r.ReadModule = s.ControllerNode;
    r.ReadLength = 2;
    if (!waitRead(engine::Job::CompactRead16)) return;
    // Puts the word together low byte first, without leading zeros: bytes 34 and 12 hex show as
    // "1234".
    view_.readText = hexUpper(uint32_t(r.ReadData[0] + 256 * r.ReadData[1]));
    r.ReadDone = false;
    // The view's text is the counter itself: empty reads as 0, so the first pass shows " 1".
    if (n == 2) view_.countText = QLatin1Char(' ') + QString::number(valWhole(view_.countText) + 1);
    // Offline every read ends at once: the cyclic read does not run there.
  } while (n == 2 && cyclicFlag_ && open_ && !s.OfflineTestMode && r.CommFailed != 1);
}

// ---- "MervoEntwicklerTest" ------------------------------------------------------------------

const std::array<MervoDeveloperTest::Group, 4>& MervoDeveloperTest::groups() {
  // The groups join without gaps, each starting where the last one ends: 16 + 64 = 80, and the
  // last ends at 208 + 46 = 254. That makes 238 bytes.
  static const std::array<Group, 4> g{{{16, 64}, {80, 64}, {144, 64}, {208, 46}}};
  return g;
}

MervoDeveloperTest::MervoDeveloperTest(engine::CommEngine& engine, DeveloperEnvironment env)
    : engine_(engine), env_(std::move(env)) {}

// Events run during the wait, so stopFlag_ or closing_ may have changed on return; the callers
// test them afterwards.
bool MervoDeveloperTest::read(uint8_t address, uint8_t length, bool) {
  engine::RequestInterface& r = engine_.req();
  r.ReadModule = engine_.state().ControllerNode;
  r.ReadAddress = address;
  r.ReadLength = length;
  engine::JobWaitOptions o;
  o.pump = env_.pump;
  // The read in flight is always awaited: a read left behind would meet the
  // next request's echo check.
  return engine::runChain(engine_, r.ReadDone, {engine::Job::Read8, engine::Job::Read8Fetch}, o).ok();
}

// The first change of the counter only brings done to 0, as it may come at any point within a
// second. So 0 waits for the next tick and 2 for three changes. False means closing.
bool MervoDeveloperTest::waitTicks(int ticks, bool pauseFromText) {
  // The next tick, then `ticks` further ones (the pause text read anew at each tick).
  int done = -1;
  int16_t last = env_.secondsCounter2 ? env_.secondsCounter2() : 0;
  int64_t since = env_.now ? env_.now() : 0;
  while (!closing_) {
    const int wanted = pauseFromText ? int(std::max<int64_t>(0, valWhole(view_.pause))) : ticks;
    if (done >= wanted) return true;
    if (env_.pump) env_.pump();
    // Without a counter every pass counts as a tick, so the loop still ends.
    const int16_t now = env_.secondsCounter2 ? env_.secondsCounter2() : int16_t(last + 1);
    const int64_t t = env_.now ? env_.now() : 0;
    // Tests for a difference, not an increase, so a counter that wraps round or is reset still
    // counts as one tick.
    if (now != last) {
      last = now;
      since = t;
      ++done;
    } else if (t - since > kTickGuardMs) {
      // A counter that stopped counts as a tick: the wait stays bounded.
      since = t;
      ++done;
    }
  }
  return false;
}

void MervoDeveloperTest::start() {
  // Both runs use the same read fields, and a click during a wait could otherwise start a second
  // one inside the first.
  if (testRunning_ || readRunning_) return;
  engine::RequestInterface& r = engine_.req();
  engine::MachineState& s = engine_.state();
  const QString pause = view_.pause.trimmed();
  bool number = false;
  // Stricter than valWhole: an empty text or "2.5" does not start the test, and nothing has
  // changed yet at this point.
  const int p = pause.toInt(&number);
  if (!number || p < 0) return;
  view_.framesEnabled = false;
  view_.startEnabled = false;
  stopFlag_ = false;
  testRunning_ = true;
  // Counting goes on from the number shown, so a restart after 5 passes continues with 6.
  int passes = int(valWhole(view_.passes));
  while (r.CommFailed != 1 && !stopFlag_ && !closing_) {
    view_.stopEnabled = true;
    view_.groupEnabled.fill(true);
    view_.groupTicked.fill(false);
    // Set again in every pass, because StatusPollOff is cleared for the pause.
    s.SingleControllerTestRunning = true;
    r.StatusPollOff = true;
    const auto& g = groups();
    if (!read(g[0].address, g[0].length, true) || stopFlag_) break;
    view_.groupTicked[0] = true;
    // Group 1 is awaited whatever happens, and group 2 is read after it.
    if (!read(g[1].address, g[1].length, false)) break;
    view_.groupTicked[1] = true;
    if (!read(g[2].address, g[2].length, true) || stopFlag_) break;
    view_.groupTicked[2] = true;
    if (!read(g[3].address, g[3].length, true) || stopFlag_) break;
    view_.groupTicked[3] = true;
    view_.passes = QString::number(++passes);
    // The status poll may run during the pause between two passes.
    r.StatusPollOff = false;
    // Breaks only on closing. A Stop during the pause is seen by the loop condition once the pause
    // is over.
    if (!waitTicks(0, true)) break;
  }
  endTest();
}

// SingleControllerTestRunning stays set here; the window clears it when it closes.
void MervoDeveloperTest::endTest() {
  view_.framesEnabled = true;
  view_.stopEnabled = false;
  view_.startEnabled = stopFlag_;
  view_.groupEnabled.fill(false);
  testRunning_ = false;
  engine_.req().StatusPollOff = false;
}

void MervoDeveloperTest::stop() {
  stopFlag_ = true;
  view_.stopEnabled = false;
  // A running test gives its controls back once the read in flight has ended.
  if (testRunning_) return;
  view_.framesEnabled = true;
  view_.startEnabled = true;
}

// A changed pause also stops the test, so it has to be started again.
void MervoDeveloperTest::setPause(const QString& text) {
  view_.pause = text;
  stop();
}

// Unticking also ends the loop in readStart, which tests view_.cyclic after each pass.
void MervoDeveloperTest::setCyclic(bool on) {
  view_.cyclic = on;
  view_.randomEnabled = on;
  if (!on) {
    view_.readStopEnabled = false;
  }
}

void MervoDeveloperTest::setRandom(bool on) { view_.random = on; }

void MervoDeveloperTest::readStop() { setCyclic(false); }

void MervoDeveloperTest::readStart(const QString& address) {
  if (testRunning_ || readRunning_) return;
  const int64_t a = valWhole(address);
  // Job 7 carries the address in one byte.
  if (a < 0 || a > 255) return;
  engine::RequestInterface& r = engine_.req();
  const engine::MachineState& s = engine_.state();
  readRunning_ = true;
  view_.commFrameEnabled = view_.framesEnabled = view_.readStartEnabled = false;
  view_.readCount = QStringLiteral("0");
  // Stop is offered only for a cyclic read, as a single read ends by itself.
  view_.readStopEnabled = view_.cyclic;
  view_.low.clear();
  view_.high.clear();
  view_.lowHex.clear();
  view_.highHex.clear();
  view_.randomWait.clear();
  int count = 0;
  do {
    // A failed read ends the loop and leaves the last good values and their count in the view.
    if (!read(uint8_t(a), 2, false)) break;
    view_.low = QString::number(r.ReadData[0]);
    view_.high = QString::number(r.ReadData[1]);
    view_.lowHex = hexUpper(r.ReadData[0]);
    view_.highHex = hexUpper(r.ReadData[1]);
    view_.readCount = QString::number(++count);
    if (view_.random) {
      // waitTicks already waits for one tick before it counts, hence n - 1: for 3 it is given 2
      // and returns at the third change.
      const int n = env_.random1to10 ? std::clamp(env_.random1to10(), 1, 10) : 1;
      view_.randomWait = QString::number(n);
      if (!waitTicks(n - 1, false)) break;
    }
  } while (view_.cyclic && r.CommFailed != 1 && !closing_ && !s.OfflineTestMode);
  view_.commFrameEnabled = view_.framesEnabled = view_.readStartEnabled = true;
  view_.readStopEnabled = false;
  view_.randomWait.clear();
  readRunning_ = false;
}

// True means that the entries were accepted and the write was run; its outcome is not reported.
bool MervoDeveloperTest::writeStart(const QString& address, const QString& low, const QString& high,
                                    const QString& count) {
  if (testRunning_ || readRunning_) return false;
  const int64_t a = valWhole(address), l = valWhole(low), h = valWhole(high), n = valWhole(count);
  auto byte = [](int64_t v) { return v >= 0 && v <= 255; };
  // Every entry must fit its field before anything changes. The count may exceed the two entered
  // bytes: 4 sends low, high, 0, 0, while 1 sends only the low byte.
  if (!byte(a) || !byte(l) || !byte(h) || n < 1 || n > 64) return false;
  engine::RequestInterface& r = engine_.req();
  view_.commFrameEnabled = view_.framesEnabled = view_.writeStartEnabled = false;
  r.WriteModule = engine_.state().ControllerNode;
  // Bytes after the two entered ones are 0, never what an earlier job left.
  std::fill(r.WriteData.begin(), r.WriteData.begin() + 64, uint8_t(0));
  r.WriteData[0] = uint8_t(l);
  r.WriteData[1] = uint8_t(h);
  r.WriteAddress = int32_t(a);
  r.WriteLength = int16_t(n);
  engine::JobWaitOptions o;
  o.pump = env_.pump;
  (void)engine::runChain(engine_, r.WriteDone, {engine::Job::Write8, engine::Job::Write8Confirm}, o);
  view_.commFrameEnabled = view_.framesEnabled = view_.writeStartEnabled = true;
  return true;
}

void MervoDeveloperTest::paramodeOn() {
  if (env_.paramodeOn) env_.paramodeOn();
}
void MervoDeveloperTest::paramodeOff() {
  if (env_.paramodeOff) env_.paramodeOff();
}

// Sets the end condition of each loop: closing_ for waitTicks, stopFlag_ for the test, cyclic for
// the read. closing_ is not reset, so the object cannot run a test again.
void MervoDeveloperTest::close() {
  closing_ = true;
  stopFlag_ = true;
  view_.cyclic = false;
}

}  // namespace testmode
