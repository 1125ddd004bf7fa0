/*
 * Runs the add-on kit windows of four machine lines: it reads the charger table and the machine's
 * settings, builds the rows, preselects them and writes the user's choices back. The steps depend
 * on each other in the order initRows, readSettings, preselect, then chosen and writeKits. On most
 * lines the table and the charger's setting are read before the rows exist, because they decide
 * whether a charger row appears; the TX line builds its rows first and reads in readSettings. The
 * shared state is records_ with list_ (list position to record index), matched_, and the setting
 * bytes last read, which writeKits modifies and sends.
 */
#include "addons/stm32_head_kits.h"

#include "base/program_state.h"
#include "engine/machine_state.h"

#include <algorithm>

namespace addons {

namespace {

// Each object keeps a reference to its entry, so these entries must outlive the windows; static
// storage sees to that. Charger module 0 on the Q355T switches both reading and writing from the
// charger block to the battery code.
constexpr Stm32LineTable kLines[] = {
    {Stm32Line::Q336T, svc::WindowId::M_KopfSTM32_Addons_Q336T, OfferQ336T, 12, 5, 150, 153, false},
    {Stm32Line::TX, svc::WindowId::M_KopfSTM32_Addons, OfferTX, 7, 5, 100, 116, true},
    {Stm32Line::Q31TU, svc::WindowId::M_KopfSTM32_Addons_Q31TU, OfferQ31TU, 7, 5, 160, 160, false},
    {Stm32Line::Q355T, svc::WindowId::M_KopfSTM32_Addons_Q355T, OfferQ355T, 0, 1, 170, 171, false},
};

// The kit bits of option byte 1 on the Q336T and Q31TU lines.
int optionBit(HeadKit kit) {
  switch (kit) {
    case HeadKit::SideBrush: return 0x01;
    case HeadKit::Chemistry: return 0x02;
    case HeadKit::Beacon: return 0x04;
    default: return 0;
  }
}

QString file(const char* name) { return QString::fromLatin1(name); }

}  // namespace

const Stm32LineTable& stm32LineTable(Stm32Line line) {
  for (const Stm32LineTable& t : kLines)
    if (t.line == line) return t;
  // A line without an entry gets the Q336T values, so a new line needs its own entry above.
  return kLines[0];
}

Stm32HeadAddons::Stm32HeadAddons(AddonBus& bus, Stm32Line line, Stm32HeadMachine machine)
    : AddonKits(bus), table_(stm32LineTable(line)), machine_(machine) {
  checkBoxes = true;
  readsOnEveryActivation = table_.everyActivation;
  helpContext = 30;
  rowHeight = 1500;
}

void Stm32HeadAddons::takeMachine(const engine::MachineState& st) {
  machine_.machineType = st.MachineType;
  machine_.subFamily = st.SubFamily;
  // Copies only as many flags as both arrays hold; later entries of the own array keep their
  // earlier values.
  std::copy_n(st.TypePresent.begin(), std::min(st.TypePresent.size(), machine_.present.size()), machine_.present.begin());
  machine_.txBattery = st.Stm32GroupTXBattery;
  machine_.groupQ31TU = st.Stm32GroupQ31TU;
  machine_.zelkActive = st.ZelkActive;
  machine_.zelkMode = st.ZelkMode;
}

// Offline counts as served for any machine type, so rows can be built and writeKits does not stop
// at the type check in test mode.
bool Stm32HeadAddons::typeServed() const {
  return offline() || (machine_.machineType >= table_.firstType && machine_.machineType <= table_.lastType);
}

// kits_ runs parallel to rows: the index found here is used directly in rows, so both must be
// filled and cleared together.
int Stm32HeadAddons::rowOf(HeadKit kit) const {
  const auto at = std::find(kits_.begin(), kits_.end(), kit);
  return at == kits_.end() ? -1 : int(at - kits_.begin());
}

std::vector<parameters::ZelkListEntry> Stm32HeadAddons::zelkLists() const {
  parameters::Stm32HeadContext ctx;
  ctx.subFamily = machine_.subFamily;
  ctx.machineType = machine_.machineType;
  ctx.groupQ31TU = machine_.groupQ31TU;
  if (table_.line == Stm32Line::Q355T) {
    // The Q355T registers just the list of module 1, and none at all when there is no list for
    // this machine.
    if (auto head = parameters::stm32HeadModuleList(1, ctx)) return {{*head, 1}};
    return {};
  }
  std::vector<parameters::ZelkListEntry> lists = parameters::stm32HeadZelkLists(ctx);
  // The Q31TU has no second lift module.
  if (table_.line == Stm32Line::Q31TU)
    std::erase_if(lists, [](const parameters::ZelkListEntry& e) { return e.module == 6; });
  return lists;
}

// ---- activation -----------------------------------------------------------------------------

void Stm32HeadAddons::initRows() {
  rows.clear();
  kits_.clear();
  // On this line the charger row depends on machine type and module 7, not on the table, so the
  // rows can be built before the table is read.
  if (table_.everyActivation) {
    // The row set follows the machine; the charger combo is filled by every read.
    if (typeServed()) InitAddonRows();
    return;
  }
  // Must come before InitAddonRows, which adds the charger row only when tableLoaded_ is set and
  // list_ has entries.
  setUpTable();
  if (closeRequested) return;
  if (typeServed()) InitAddonRows();
}

void Stm32HeadAddons::readSettings() {
  if (!table_.everyActivation) {
    if (!typeServed()) return;
    // Nothing is left to read here: setUpTable has already fetched the battery code, and this line
    // has no option rows.
    if (table_.line == Stm32Line::Q355T)
      setStatus(QString(), kAddonGrey);
    else
      ReadHeadOptions();
    return;
  }
  if (machine_.zelkActive && registerLists) registerLists(zelkLists());
  if (closeRequested) return;
  // Relies on the rows built by initRows. Without a charger row neither the table nor the charger
  // is read, and only the option bytes follow.
  if (ChargerRowPresent()) {
    tableLoaded_ = ReadChargerTable();
    if (!tableLoaded_ && message) message(namingTable(text(9, 4)), true);
    // A failed table still lists the records read before the fault; they are never written.
    ReadChargerBlock();
  }
  ReadHeadOptions();
}

void Stm32HeadAddons::preselect() {
  if (typeServed()) PreselectKits();
}

void Stm32HeadAddons::setUpTable() {
  if (machine_.zelkActive && registerLists) registerLists(zelkLists());
  // Reset before the early returns below, so that a closed window, an absent module or a bad table
  // leaves no charger row from an earlier activation.
  tableLoaded_ = false;
  list_.clear();
  matched_ = -1;
  if (closeRequested) return;
  // With the battery code kept in the head CPU, it is module 1 that has to be present.
  const int holder = table_.chargerModule != 0 ? table_.chargerModule : 1;
  if (!offline() && !machine_.present[size_t(holder)]) return;
  if (!ReadChargerTable()) {
    if (message) message(namingTable(text(9, 4)), true);
    return;
  }
  tableLoaded_ = true;
  if (table_.chargerModule != 0)
    ReadChargerBlock();
  else
    ReadBatteryCode();
}

// Gives only the result; the callers set tableLoaded_. A table that fails while being parsed can
// leave its first records in records_, while a missing or empty file clears them all.
bool Stm32HeadAddons::ReadChargerTable() {
  list_.clear();
  matched_ = -1;
  const lists::ListFileData data = readTableFile ? readTableFile(kChargerTableFile) : lists::ListFileData{};
  if (data.status != lists::ListFileData::Ok || data.bytes.isEmpty()) {
    // Nothing of an earlier read is offered; the file itself is left as it is.
    records_ = ChargerRecords{};
    if (message) message(missingTableText(), false);
    return false;
  }
  return readChargerTable(data.bytes, table_.minimumRecords, records_);
}

// Finds the charger's current record and fills the combo if the row already exists. On the lines
// that read before building rows, row is -1 here and InitAddonRows fills the combo later from
// list_ and matched_.
void Stm32HeadAddons::ReadChargerBlock() {
  list_.clear();
  matched_ = -1;
  const int module = table_.chargerModule;
  const int row = rowOf(HeadKit::Charger);
  if (row >= 0) {
    rows[size_t(row)].choices.clear();
    rows[size_t(row)].choiceTexts.clear();
    rows[size_t(row)].choice = -1;
  }
  // Offline or without the module, the match runs against the ChargerBlock already held. A failed
  // read returns with list_ empty, so no record is offered, and leaves the held block unchanged.
  if (!offline() && machine_.present[size_t(module)]) {
    std::vector<uint8_t> data;
    // Only a completed read stands for the charger's setting.
    if (!bus_.read(module, 0, kChargerBlockBytes, data, engine::Job::Read8) ||
        data.size() < size_t(kChargerBlockBytes) || bus_.commFailed())
      return;
    ChargerBlock.assign(data.begin(), data.begin() + kChargerBlockBytes);
  }
  list_ = chargerBatteryList(records_, table_.offer);
  matched_ = matchChargerBlock(ChargerBlock, records_, list_);
  if (row >= 0) {
    for (int index : list_) rows[size_t(row)].choiceTexts.push_back(records_[size_t(index)].name);
    // preselectRow checks a choice against the size of choices, so this list must be as long as
    // choiceTexts.
    rows[size_t(row)].choices.assign(list_.size(), 0);
  }
}

// Unlike ReadChargerBlock, a failed read here still fills list_: the records stay on offer, but
// none is preselected.
void Stm32HeadAddons::ReadBatteryCode() {
  bool read = offline();
  if (!offline()) {
    std::vector<uint8_t> data;
    if (bus_.read(1, 29, 2, data, engine::Job::Read16) && data.size() >= 2 && !bus_.commFailed()) {
      // The low byte comes first: bytes 44 and 1 give 44 + 256 = 300.
      BatteryCode = data[0] | (data[1] << 8);
      read = true;
    }
  }
  list_ = chargerBatteryList(records_, table_.offer);
  matched_ = read ? matchBatteryCode(BatteryCode, records_, list_) : -1;
}

void Stm32HeadAddons::ReadHeadOptions() {
  setStatus(text(15, 6), kAddonGreen);
  if (!offline()) {
    std::vector<uint8_t> data;
    // Six bytes are requested and five are enough. On failure HeadOptions keeps its earlier
    // content, which later serves as the base for writing.
    if (bus_.read(1, 5, 6, data, engine::Job::Read16) && data.size() >= 5 && !bus_.commFailed())
      HeadOptions.assign(data.begin(), data.begin() + 5);
  }
  setStatus(QString(), kAddonGrey);
}

void Stm32HeadAddons::addRow(HeadKit kit) {
  const bool tx = table_.line == Stm32Line::TX;
  AddonRow row;
  switch (kit) {
    case HeadKit::Charger:
      row = AddonRow{120, {}, file("addon_batterie.jpg"), file("addon_batterie_mask.jpg")};
      break;
    case HeadKit::SideBrush:
      row = tx ? AddonRow{100, {105, 106}, file("addon_sbesen.jpg"), file("addon_sbesen_mask.jpg")}
               : AddonRow{121, {125, 126}, file("addon_sbesen.jpg"), file("addon_sbesen_mask.jpg")};
      break;
    case HeadKit::Ksb:
      row = AddonRow{101, {108, 109}, file("addon_ksb.jpg"), file("addon_ksb_mask.jpg")};
      break;
    case HeadKit::Chemistry:
      row = AddonRow{122, {128, 129}, file("addon_chemie.jpg"), file("addon_chemie_mask.jpg")};
      break;
    case HeadKit::Beacon:
      row = tx ? AddonRow{102, {110, 111, 112, 113}, file("addon_rundum.jpg"), file("addon_rundum_mask.jpg")}
               : AddonRow{123, {130, 131}, file("addon_rundum.jpg"), file("addon_rundum_mask.jpg")};
      break;
  }
  // A row starts ticked but locked; preselectRow unlocks it once the settings have been read.
  row.ticked = true;
  row.enabled = false;
  // Both lists grow together, which keeps rowOf and kitOf valid.
  rows.push_back(row);
  kits_.push_back(kit);
}

void Stm32HeadAddons::showRecordPicture(int row, int position) {
  // Without a matching record the row keeps its current picture, at first the general battery
  // picture from addRow.
  if (position < 0 || position >= int(list_.size())) return;
  const QString name = chargerPicture(records_[size_t(list_[size_t(position)])].code, position);
  AddonRow& r = rows[size_t(row)];
  r.folder = svc::state().paths.batteryPicturePath;
  r.picture = name + QStringLiteral(".jpg");
  r.mask = name + QStringLiteral("_mask.jpg");
}

void Stm32HeadAddons::InitAddonRows() {
  rows.clear();
  kits_.clear();
  const int type = machine_.machineType;
  // An empty offer list suppresses the row even when the table itself was good.
  const bool charger = tableLoaded_ && !list_.empty();
  switch (table_.line) {
    case Stm32Line::Q336T:
      if (charger) addRow(HeadKit::Charger);
      for (HeadKit k : {HeadKit::SideBrush, HeadKit::Chemistry, HeadKit::Beacon}) addRow(k);
      break;
    case Stm32Line::Q31TU:
      if (charger) addRow(HeadKit::Charger);
      addRow(HeadKit::Chemistry);
      break;
    case Stm32Line::Q355T:
      if (charger) addRow(HeadKit::Charger);
      break;
    case Stm32Line::TX:
      // Only the battery machines with the RUV charger carry one.
      if ((type == 103 || type == 107 || type == 111) && machine_.present[7]) addRow(HeadKit::Charger);
      for (HeadKit k : {HeadKit::SideBrush, HeadKit::Ksb, HeadKit::Beacon}) addRow(k);
      // Leaves before the filling below, because ReadChargerBlock fills this line's combo after
      // each table read.
      return;
  }
  const int row = rowOf(HeadKit::Charger);
  if (row < 0) return;
  // The setting was read before this row existed, so names, choice and picture are carried over
  // from list_ and matched_ now.
  for (int index : list_) rows[size_t(row)].choiceTexts.push_back(records_[size_t(index)].name);
  rows[size_t(row)].choices.assign(list_.size(), 0);
  rows[size_t(row)].choice = matched_;
  showRecordPicture(row, matched_);
}

void Stm32HeadAddons::preselectRow(HeadKit kit, int choice) {
  const int row = rowOf(kit);
  if (row < 0) return;
  AddonRow& r = rows[size_t(row)];
  // A value outside the combo, such as -1 for no match, becomes no selection; the row is unlocked
  // all the same.
  r.choice = choice >= 0 && choice < int(r.choices.size()) ? choice : -1;
  r.enabled = true;
  r.comboColour = kAddonGreen;
}

void Stm32HeadAddons::PreselectKits() {
  if (table_.line == Stm32Line::TX) {
    const TxKitChoices c = txKitsFromOptions(HeadOptions);
    preselectRow(HeadKit::SideBrush, c.sideBrush);
    preselectRow(HeadKit::Ksb, c.ksb);
    preselectRow(HeadKit::Beacon, c.beacon);
    // Enabled also with an empty list: unticking it lets the other kits be written.
    preselectRow(HeadKit::Charger, matched_);
  } else {
    // Rows the line does not show are skipped inside preselectRow. With option byte 1 = 0x05, side
    // brush and beacon get entry 1 and chemistry entry 0.
    for (HeadKit k : {HeadKit::SideBrush, HeadKit::Chemistry, HeadKit::Beacon})
      preselectRow(k, (HeadOptions[1] & optionBit(k)) ? 1 : 0);
    if (tableLoaded_ && !list_.empty()) preselectRow(HeadKit::Charger, matched_);
  }
  // Has to be set before the rule is applied, otherwise the button could be enabled before the
  // user has chosen.
  holdAktivieren_ = table_.line == Stm32Line::Q355T && tableLoaded_;
  applyAktivierenRule();
}

// ---- user's choices ----------------------------------------------------------------------------

void Stm32HeadAddons::chosen(int row) {
  setStatus(QString(), statusColour);
  // On the TX line the charger row keeps its general picture whatever record is chosen.
  if (kitOf(row) == HeadKit::Charger && table_.line != Stm32Line::TX) showRecordPicture(row, rows[size_t(row)].choice);
  // The first choice lifts the hold for good; only the next PreselectKits can set it again.
  if (holdAktivieren_) {
    holdAktivieren_ = false;
    applyAktivierenRule();
  }
}

void Stm32HeadAddons::applyAktivierenRule() {
  // The skeleton's rule runs first and the Q355T exceptions then override its result. With rows
  // shown and no hold, that result stands.
  AddonKits::applyAktivierenRule();
  if (table_.line != Stm32Line::Q355T) return;
  if (rows.empty())
    // Without a usable table the button only identifies the machine again.
    aktivierenEnabled = !tableLoaded_;
  else if (holdAktivieren_)
    aktivierenEnabled = false;
}

// ---- writing -----------------------------------------------------------------------------------

int Stm32HeadAddons::choiceOf(HeadKit kit) const {
  const int row = rowOf(kit);
  return row < 0 ? -1 : rows[size_t(row)].choice;
}

// A row that is missing, unticked or without a selection gives false, so its kit is left out of
// the write.
bool Stm32HeadAddons::tickedChoice(HeadKit kit) const {
  const int row = rowOf(kit);
  return row >= 0 && rows[size_t(row)].ticked && rows[size_t(row)].choice >= 0;
}

bool Stm32HeadAddons::send(engine::Job job, int module, int address, const std::vector<uint8_t>& data) {
  // After a lost connection nothing more is sent.
  if (bus_.commFailed()) return false;
  return bus_.write(job, module, address, data);
}

void Stm32HeadAddons::writeKits() {
  const bool off = offline();
  // A machine of another type gets neither a write nor a new identification.
  if (!typeServed()) {
    setStatus(QString(), kAddonGrey);
    return;
  }
  // Nothing is written outside parameter mode: a machine that never reports
  // it (lost connection, window closed, bound passed) gets no write.
  if (!bus_.parameterMode() && !off) {
    setStatus(text(15, 5), kAddonSalmon);
    bus_.identify();
    return;
  }
  // Further down send stands before && ok, so a refused write does not suppress the later ones;
  // only a lost connection does. One failure is enough for the failure text at the end.
  bool ok = true;
  // Evaluated at each call, so it picks up the bits changed just before. Bytes 3 and 4 of
  // HeadOptions are read but not sent.
  const auto options = [&] { return std::vector<uint8_t>(HeadOptions.begin(), HeadOptions.begin() + 3); };
  switch (table_.line) {
    case Stm32Line::Q336T:
      for (HeadKit k : {HeadKit::SideBrush, HeadKit::Chemistry, HeadKit::Beacon}) {
        const int row = rowOf(k);
        // An unticked row keeps the bit that was read.
        if (row < 0 || !rows[size_t(row)].ticked) continue;
        const bool on = rows[size_t(row)].choice == 1;
        HeadOptions[1] = uint8_t(on ? (HeadOptions[1] | optionBit(k)) : (HeadOptions[1] & ~optionBit(k)));
      }
      // Written back whatever rows are ticked.
      ok = send(engine::Job::Write16, 1, 5, options()) && ok;
      break;
    case Stm32Line::Q31TU:
      // Option bytes go out only when chemistry takes part. With byte 1 = 0x05, fitted gives 0x07
      // and not fitted leaves 0x05.
      if (tickedChoice(HeadKit::Chemistry)) {
        const bool on = choiceOf(HeadKit::Chemistry) == 1;
        HeadOptions[1] = uint8_t(on ? (HeadOptions[1] | 0x02) : (HeadOptions[1] & ~0x02));
        ok = send(engine::Job::Write16, 1, 5, options()) && ok;
      }
      break;
    case Stm32Line::TX: {
      // Kits that do not take part stay at -1, so applyTxKits leaves their bits alone and the
      // write returns them as held.
      TxKitChoices c;
      if (tickedChoice(HeadKit::SideBrush)) c.sideBrush = choiceOf(HeadKit::SideBrush);
      if (tickedChoice(HeadKit::Ksb)) c.ksb = choiceOf(HeadKit::Ksb);
      if (tickedChoice(HeadKit::Beacon)) c.beacon = choiceOf(HeadKit::Beacon);
      applyTxKits(HeadOptions, c, machine_.txBattery);
      ok = send(engine::Job::Write16, 1, 5, options()) && ok;
      break;
    }
    case Stm32Line::Q355T:
      break;
  }
  // Needed before the block length is decided below. When it is not read, HeadRevision keeps its
  // value, initially 0.0.0, which counts as old software and gives the 31-byte block.
  if (table_.line == Stm32Line::Q336T && machine_.zelkMode && !off && readRevision) HeadRevision = readRevision();

  const int choice = choiceOf(HeadKit::Charger);
  // The tableLoaded_ test matters on the TX line, where the combo can list records from a table
  // that failed. The choice is a list position and reaches its record through list_.
  if (tickedChoice(HeadKit::Charger) && tableLoaded_ && choice < int(list_.size())) {
    const ChargerTableRecord& record = records_[size_t(list_[size_t(choice)])];
    if (table_.chargerModule == 0) {
      // Goes to the same address and in the same byte order that ReadBatteryCode uses.
      ok = send(engine::Job::Write16, 1, 29, {uint8_t(record.code & 0xFF), uint8_t(record.code >> 8)}) && ok;
    } else {
      // Built over the block last read, so bytes 24 and 31 go back with the values held there.
      std::vector<uint8_t> block = chargerBlock(record, ChargerBlock);
      // Older head software passes only bytes 0 to 30 on to the charger.
      if (table_.line == Stm32Line::Q336T && !chargerTakes32Bytes(HeadRevision)) block.resize(31);
      const int module = table_.chargerModule;
      ok = send(engine::Job::Write8, module, 0, block) && ok;
      ok = send(engine::Job::Write16, module, 2, {0, 16}) && ok;
    }
  }
  // A connection lost along the way counts as failure even if the writes themselves reported
  // success.
  if (ok && !bus_.commFailed())
    setStatus(text(15, 3), kAddonGrey);
  else
    setStatus(text(15, 5), kAddonSalmon);
  // Identifying again ends the service function, after a failure too.
  bus_.identify();
}

}  // namespace addons
