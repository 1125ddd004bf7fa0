/*
 * Takes an add-on kit window from its activation to the write: activate builds the rows, reads the
 * machine and preselects matching choices, and aktivieren hands the choices on to be written.
 * ClassicAddons keeps the bytes it read as an image per module, and its write list starts from the
 * head bytes in that image, so bits that no kit owns go back unchanged. Bus calls can run events
 * while they wait, so closeRequested may turn true inside one and is tested again afterwards.
 * EngineAddonBus turns each call into an engine job by filling the engine's shared request block.
 */
#include "addons/addon_kits.h"

#include "engine/comm_engine.h"
#include "engine/requests.h"
#include "engine/machine_state.h"
#include "online/family_connect.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace addons {

// A block that is not confirmed does not stop the later ones; it only makes the final result
// false.
bool WriteParameterblock(const std::vector<ParameterWriteItem>& items, bool sixteenBit, AddonBus& bus,
                         const std::function<bool()>& closeRequested) {
  bool allConfirmed = true;
  const size_t n = items.size();
  for (size_t i = 0; i < n; ++i) {
    if (items[i].job == engine::Job::None) continue;
    const ParameterWriteItem& first = items[i];
    std::vector<uint8_t> data;
    auto append = [&](int value) {
      data.push_back(uint8_t(value & 0xFF));
      if (sixteenBit) data.push_back(uint8_t((value >> 8) & 0xFF));
    };
    append(first.value);
    // Only neighbours in list order merge, and only upwards. Drive items at addresses 6, 7, 8, 2,
    // 3, 12 go out as three writes (6 to 8, 2 to 3, 12), while 12 followed by 11 stays two.
    while (i + 1 < n && items[i + 1].job == items[i].job && items[i + 1].module == items[i].module &&
           items[i + 1].address == items[i].address + 1) {
      ++i;
      append(items[i].value);
    }
    if (!bus.write(first.job, first.module, first.address, data)) allConfirmed = false;
    // Tested after the write, so a block is never cut in half; a close during the last block also
    // gives false.
    if (closeRequested && closeRequested()) return false;
  }
  return allConfirmed;
}

// ---- skeleton --------------------------------------------------------------------------------

bool AddonKits::activate(bool& messageHidden) {
  if (messageBusy) return false;
  // formActivated stays set until queryUnload, so a window that reads only once leaves here at
  // each later activation.
  if (formActivated && (messageHidden || !readsOnEveryActivation)) {
    messageHidden = false;
    return false;
  }
  formActivated = true;
  closeRequested = false;
  if (allowsAddonJobs) bus_.allowAddonJobs();
  bool built = false;
  if (!layoutDone) {
    // Set before initRows so that an override can clear it again to report a layout that could not
    // be built.
    layoutDone = true;
    bus_.clearFormAbort();
    rows.clear();
    failedGroup = failedNumber = 0;
    initRows();
    aktivierenEnabled = false;
    // A layout that could not be built is tried again at the next opening.
    if (!layoutDone) return false;
    built = true;
    if (rowsBuilt) rowsBuilt();
  }
  readSettings();
  // The read may have ended early because the window is closing; its data must not drive a
  // preselection then.
  if (closeRequested) return built;
  preselect();
  activationEnd();
  return built;
}

void AddonKits::choose(int row, int choice) {
  if (row < 0 || row >= addonCount()) return;
  AddonRow& r = rows[size_t(row)];
  // An index outside the row's choices becomes -1, for example 2 in a row with two texts, so later
  // code can use a choice from 0 up as an index.
  r.choice = choice >= 0 && choice < int(r.choices.size()) ? choice : -1;
  applyAktivierenRule();
  if (r.choice >= 0 && colourOnChoice) r.comboColour = kAddonGreen;
  chosen(row);
}

void AddonKits::applyAktivierenRule() {
  if (!checkBoxes) {
    aktivierenEnabled = std::all_of(rows.begin(), rows.end(), [](const AddonRow& r) { return r.choice >= 0; });
    return;
  }
  // A ticked row that can be written needs a choice, and at least one such row is ticked.
  bool any = false, missing = false;
  for (const AddonRow& r : rows) {
    if (!r.ticked || !r.enabled) continue;
    any = true;
    if (r.choice < 0) missing = true;
  }
  aktivierenEnabled = any && !missing;
}

void AddonKits::tick(int row, bool on) {
  if (row < 0 || row >= addonCount()) return;
  rows[size_t(row)].ticked = on;
  applyAktivierenRule();
  setStatus(QString(), kAddonGrey);
}

void AddonKits::aktivieren() {
  if (!aktivierenEnabled) return;
  setStatus(text(15, 1), kAddonGreen);
  // Cleared before writeKits, whose waits can let further clicks in; these then end at the test
  // above. A later run of the Aktivieren rule sets it again.
  aktivierenEnabled = false;
  writeKits();
}

bool AddonKits::queryUnload(bool closingAllForms) {
  // Ends running reads and writes at their next test; clearing the other two flags makes the next
  // activation build and read afresh.
  closeRequested = true;
  formActivated = false;
  layoutDone = false;
  return closingAllForms;
}

// ---- classic head CPU ------------------------------------------------------------------------

namespace {

QString jpg(const char* name) { return QString::fromLatin1(name); }

// Round half to even, as the window's arithmetic does.
int roundEven(double v) { return int(std::nearbyint(v)); }

}  // namespace

void ClassicAddons::takeMachine(const engine::MachineState& st) {
  machine_.machineType = st.MachineType;
  for (size_t k = 0; k < 3; ++k) machine_.present[k] = st.TypePresent[k];
  machine_.driveVariant = st.TypeVariant[1];
}

// The position of a text within its row is the choice number that preselect and writeList work
// with, so reordering a list here means changing both of them too.
void ClassicAddons::initRows() {
  const int type = machine_.machineType;
  const QString fahr = jpg("addon_fahrantrieb_96Pixel.jpg"), fahrMask = jpg("addon_fahrantrieb_mask.jpg");
  const QString rund = jpg("addon_rundum_96Pixel.jpg"), rundMask = jpg("addon_rundum_mask.jpg");
  const QString chem = jpg("addon_chemie_96Pixel.jpg"), chemMask = jpg("addon_chemie_mask.jpg");
  const QString low = jpg("addon_lownoice_96Pixel.jpg"), lowMask = jpg("addon_lownoice_mask.jpg");
  if (type == 2) {
    rowHeight = 2000;
    rows = {AddonRow{20, {36, 37, 38, 39}, jpg("addon_sbesen.jpg"), jpg("addon_sbesen_mask.jpg")},
            AddonRow{21, {30, 31}, jpg("addon_rundum.jpg"), rundMask},
            AddonRow{22, {40, 41, 42}, jpg("addon_filter.jpg"), jpg("addon_filter_mask.jpg")}};
    return;
  }
  rowHeight = 1500;
  std::vector<int> drive;
  if (type == 1)
    drive = {49, 50};
  else if (machine_.driveVariant == 2)
    drive = {28, 29};
  else if (machine_.driveVariant == 1)
    drive = {25, 26, 27};
  else
    drive = {25, 26};
  rows = {AddonRow{10, drive, fahr, fahrMask}, AddonRow{11, {30, 31}, rund, rundMask},
          AddonRow{12, {33, 34}, chem, chemMask}, AddonRow{type == 1 ? 17 : 13, {43, 44}, low, lowMask}};
}

void ClassicAddons::readSettings() {
  setStatus(text(15, 6), kAddonGreen);
  for (int m = 0; m < 3; ++m) {
    if (!machine_.present[size_t(m)]) continue;
    // The head read covers addresses 4 to 21 and is stored from index 0, which is why headByte
    // subtracts 4; the other modules are read from address 0 to 32.
    const int address = m == 0 ? 4 : 0, length = m == 0 ? 18 : 33;
    std::vector<uint8_t> data;
    const bool ok = bus_.read(m, address, length, data);
    if (closeRequested) break;
    // A module that did not answer keeps its image.
    if (ok && int(data.size()) >= length) std::copy_n(data.begin(), length, image_[size_t(m)].begin());
  }
  setStatus(QString(), kAddonGrey);
}

// A choice from 0 up goes through choose, so the rule and the family hook run as for a user's
// choice. With -1 only the rule runs and the combo colour stays as it was.
void ClassicAddons::setRow(int row, int choice, bool green) {
  if (row >= addonCount()) return;
  rows[size_t(row)].enabled = true;
  if (choice >= 0) {
    choose(row, choice);
    if (green) rows[size_t(row)].comboColour = kAddonGreen;
  } else {
    rows[size_t(row)].choice = -1;
    applyAktivierenRule();
  }
}

void ClassicAddons::preselectHeadBits() {
  const uint8_t b6 = headByte(6);
  setRow(1, (b6 & 0x01) ? 0 : 1);
  setRow(2, (b6 & 0x08) ? 0 : 1);
  setRow(3, (b6 & 0x10) ? 0 : 1);
}

void ClassicAddons::preselect() {
  const int type = machine_.machineType;
  if (type == 2) {
    const uint8_t b5 = headByte(5), b6 = headByte(6);
    setRow(1, (b6 & 0x01) ? 0 : 1);
    static constexpr int kBrush[4] = {3, 0, 1, 2};  // by bits 5 and 4
    // Inverse of kBrushBits in writeList: bits 0x20 give index 2 and so choice 1, and choice 1
    // writes 0x20 back.
    setRow(0, kBrush[(b5 >> 4) & 0x03]);
    setRow(2, (b5 & 0x08) ? ((b6 & 0x08) ? 0 : 1) : 2);
    return;
  }
  preselectHeadBits();
  if (type == 1) {
    // Both bytes must match a pair that writeList writes; any other mix leaves the row without a
    // choice, which keeps Aktivieren off.
    const uint8_t b11 = driveByte(11), b12 = driveByte(12);
    if (b12 == 73 && b11 == 40)
      setRow(0, 0);
    else if (b12 == 77 && b11 == 44)
      setRow(0, 1);
    else
      setRow(0, -1);
    return;
  }
  if (machine_.driveVariant == 2) {
    uint8_t& d = driveByte(25);
    // Changes the image itself, so the divisions below never see zero; a divisor of 1 then ends at
    // the limits 200 and 150.
    if (d == 0) d = 1;
    const double high = 8000.0 / d, low = 6000.0 / d;
    // With a divisor of 50 the values are 160 and 120, and a drive byte 0 above 123 preselects the
    // high one. writeList sends these same two values, so preselect has to run before it.
    driveHigh_ = high <= 200 ? roundEven(high) : 200;
    driveLow_ = low <= 200 ? roundEven(low) : 150;
    setRow(0, driveByte(0) > driveLow_ + 3 ? 1 : 0);
    return;
  }
  const uint8_t b6 = driveByte(6), b2 = driveByte(2);
  // Address 2 is tested first because only the second set in writeList puts a value of 169 or more
  // there (224, the others 168). Address 6 then tells the first set (125) from the third (180).
  if (b2 >= 169)
    setRow(0, 1);
  else if (b6 <= 125)
    setRow(0, 0);
  else if (machine_.driveVariant == 1)
    setRow(0, 2);
  else {
    setRow(0, -1);
    // Has to follow setRow, which leaves the colour alone for -1.
    rows[0].comboColour = kAddonRed;
  }
}

std::vector<ParameterWriteItem> ClassicAddons::writeList() {
  // Slots that are not filled keep Job::None and are skipped by the writer.
  std::vector<ParameterWriteItem> list(9);
  auto choice = [&](int row) { return row < addonCount() ? rows[size_t(row)].choice : -1; };
  auto set = [&](size_t i, int module, int address, int value) {
    list[i] = {value & 0xFF, address, module, engine::Job::Write8};
  };
  const int type = machine_.machineType;
  if (type == 2) {
    const int brush = choice(0), beacon = choice(1), filter = choice(2);
    uint8_t b6 = headByte(6), b5 = headByte(5);
    b6 = uint8_t(beacon == 0 ? (b6 | 0x01) : (b6 & ~0x01));
    b6 = uint8_t(filter == 0 ? (b6 | 0x08) : (b6 & ~0x08));
    static constexpr uint8_t kBrushBits[4] = {0x10, 0x20, 0x30, 0x00};
    // Clears both brush bits before setting the new ones: 0x18 with brush 1 becomes 0x28. The
    // clamp keeps a missing choice inside the table.
    b5 = uint8_t((b5 & ~0x30) | kBrushBits[std::clamp(brush, 0, 3)]);
    b5 = uint8_t(filter == 2 ? (b5 & ~0x08) : (b5 | 0x08));
    set(0, 0, 6, b6);
    set(1, 0, 5, b5);
    // Filter choice 2 leaves this slot empty, so address 18 of module 2 is not written.
    if (filter == 0 || filter == 1) set(2, 2, 18, filter == 0 ? 2 : 3);
    return list;
  }
  uint8_t b6 = headByte(6);
  b6 = uint8_t(choice(1) == 0 ? (b6 | 0x01) : (b6 & ~0x01));
  b6 = uint8_t(choice(2) == 0 ? (b6 | 0x08) : (b6 & ~0x08));
  b6 = uint8_t(choice(3) == 0 ? (b6 | 0x10) : (b6 & ~0x10));
  set(0, 0, 6, b6);
  set(1, 2, 18, choice(2) == 0 ? 1 : 0);
  const int drive = choice(0);
  if (type == 1) {
    set(2, 1, 12, drive == 0 ? 73 : 77);
    set(3, 1, 11, drive == 0 ? 40 : 44);
    return list;
  }
  if (machine_.driveVariant == 2) {
    set(2, 1, 0, drive == 0 ? driveLow_ : driveHigh_);
    return list;
  }
  static constexpr int kAddress[6] = {6, 7, 8, 2, 3, 12};
  static constexpr int kBytes[3][6] = {
      {125, 125, 70, 168, 98, 45}, {125, 125, 70, 224, 112, 62}, {180, 180, 120, 168, 98, 45}};
  // Choice 2 exists only for drive variant 1, whose row has three texts.
  const int c = std::clamp(drive, 0, 2);
  for (size_t k = 0; k < 6; ++k) set(2 + k, 1, kAddress[k], kBytes[c][k]);
  return list;
}

void ClassicAddons::writeKits() {
  // Built before the wait for parameter mode, so a choice changed during that wait does not alter
  // what is written.
  const std::vector<ParameterWriteItem> list = writeList();
  const bool inMode = bus_.parameterMode();
  if (closeRequested) {
    setStatus(QString(), kAddonGrey);
    return;
  }
  bool ok = false;
  if (inMode) ok = WriteParameterblock(list, false, bus_, [this] { return closeRequested; });
  if (closeRequested) {
    setStatus(QString(), kAddonGrey);
    return;
  }
  if (ok && bus_.commFailed() == false)
    setStatus(text(15, 3), kAddonGrey);
  else
    setStatus(text(15, 5), kAddonSalmon);
  // Identifying again ends the service function, after a failure too.
  bus_.identify();
}

// ---- engine bus ------------------------------------------------------------------------------

engine::JobWaitResult EngineAddonBus::run(bool& flag, std::initializer_list<engine::Job> chain) {
  engine::JobWaitOptions o;
  o.pump = pump_;
  o.endWhen = endWhen_;
  const engine::JobWaitResult res = engine::runChain(engine_, flag, chain, o).wait;
  // Done after every outcome, so a failed or ended job leaves the same pacing as a successful one.
  engine_.pacing().setInterval(kPacingMs);
  return res;
}

bool EngineAddonBus::read(int module, int address, int length, std::vector<uint8_t>& data, engine::Job job) {
  engine::RequestInterface& r = engine_.req();
  // Keeps the copy below inside the engine's fixed answer buffer.
  if (length < 0 || size_t(length) > r.ReadData.size()) return false;
  r.ReadModule = uint8_t(module);
  r.ReadAddress = address;
  r.ReadLength = int16_t(length);
  // Offline counts as a failure here, unlike in write, because there are no bytes to hand back.
  if (run(r.ReadDone, {job, engine::followUp(job)}) != engine::JobWaitResult::Done) return false;
  data.assign(r.ReadData.begin(), r.ReadData.begin() + length);
  return true;
}

bool EngineAddonBus::write(engine::Job job, int module, int address, const std::vector<uint8_t>& data) {
  engine::RequestInterface& r = engine_.req();
  r.WriteModule = uint8_t(module);
  r.WriteAddress = address;
  if (data.size() > r.WriteData.size()) return false;
  r.WriteLength = int16_t(data.size());
  std::copy(data.begin(), data.end(), r.WriteData.begin());
  const engine::JobWaitResult res = run(r.WriteDone, {job, engine::followUp(job)});
  return res == engine::JobWaitResult::Done || res == engine::JobWaitResult::Offline;
}

bool EngineAddonBus::parameterMode() {
  online::RequestParamode(engine_);
  const engine::MachineState& st = engine_.state();
  // The machine switches within seconds; the guard only ends a wait whose cycle stopped.
  const uint32_t start = engine_.now();
  while (!st.ParameterMode && !st.OfflineTestMode && engine_.req().CommFailed != 1 && !(endWhen_ && endWhen_())) {
    // The unsigned difference stays right when the millisecond clock wraps past zero.
    if (engine_.now() - start > 60000) break;
    if (pump_) {
      pump_();
    } else {
      // Without a pump, a short nested event loop keeps Qt's timers and events running, so the
      // state this loop tests can change.
      QEventLoop loop;
      QTimer::singleShot(5, &loop, &QEventLoop::quit);
      loop.exec();
    }
  }
  engine_.pacing().setInterval(kPacingMs);
  // The state decides, not the reason the loop ended: a timeout, a close or a failed line gives
  // false unless the mode has arrived.
  return st.ParameterMode;
}

void EngineAddonBus::identify() {
  // Only starts the job and returns without waiting for its result.
  if (!engine_.state().OfflineTestMode && engine_.req().CommFailed != 1)
    engine::startJob(engine_.req(), engine::Job::Identify);
}

void EngineAddonBus::clearFormAbort() { engine_.state().AbortFormJob = false; }

void EngineAddonBus::endAddonJobs() {
  if (hideMessage) hideMessage();
  engine_.req().StatusPollOff = false;
  engine_.state().AbortAddons = true;
}

void EngineAddonBus::allowAddonJobs() { engine_.state().AbortAddons = false; }

bool EngineAddonBus::inParameterMode() const { return engine_.state().ParameterMode; }
uint32_t EngineAddonBus::now() const { return engine_.now(); }

bool EngineAddonBus::offline() const { return engine_.state().OfflineTestMode; }
bool EngineAddonBus::commFailed() const { return engine_.req().CommFailed == 1; }

}  // namespace addons
