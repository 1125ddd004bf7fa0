/*
 * Fills in-memory battery tables from list files, offers the records that fit the connected
 * machine as a combo row, and sends the chosen record's values to the controller. The free
 * functions parse, filter, correct and match without touching bus or window; the window classes
 * feed them and keep the results in members. A combo position and a record index are different
 * numbers, and list_ translates the first into the second. The set-up methods rely on order:
 * machine_ has to be filled before the list is built, and the table and list have to exist before
 * controller values can be matched against them.
 */
#include "addons/battery_kits.h"

#include "addons/table_records.h"
#include "base/program_state.h"
#include "engine/machine_state.h"
#include "parameters/parameter_list_files.h"
#include "machines/machine_types.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace addons {

namespace {

// A numeric field: unquoted, its number within [min, max] (the number as
// written, before any rounding).
bool numberIn(const lists::ListField& f, double min, double max) {
  // A quoted number is refused even when its digits are in range, so text columns cannot slip into
  // numeric fields.
  if (f.quoted) return false;
  const double v = lists::listNumber(f.text);
  return v >= min && v <= max;
}

int rounded(const lists::ListField& f) { return int(lists::listInteger(f.text)); }

QString picture(const char* base) { return QString::fromLatin1(base); }

}  // namespace

// ---- Batterie.txt ------------------------------------------------------------------------------

bool readBatteryList(const QByteArray& bytes, BatteryTable& table) {
  // Shared by the two lambdas below: check fills it field by field, complete stores it and empties
  // it for the next line.
  BatteryRecord rec;
  int index = 0;  // the record being read
  const auto check = [&](int field, const lists::ListField& f) {
    switch (field) {
      case 1:
        // Headings, comments and empty lines: quoted or empty first fields.
        if (f.quoted || f.text.trimmed().isEmpty()) return FieldCheck::SkipLine;
        // The first field must be the running record number, starting at 0. Once record 2 is
        // complete, the next line has to begin with 3; a gap, a repeat or a swapped line makes the
        // table bad.
        return lists::listInteger(f.text) == index ? FieldCheck::Good : FieldCheck::Bad;
      case 2:
        if (!numberIn(f, 0, 5)) return FieldCheck::Bad;
        rec.kind = rounded(f);
        return FieldCheck::Good;
      case 3:
        if (!numberIn(f, 0, 1000)) return FieldCheck::Bad;
        rec.capacity = rounded(f);
        return FieldCheck::Good;
      case 4:
        if (!f.quoted || f.length > 20) return FieldCheck::Bad;
        rec.name = f.text;
        return FieldCheck::Good;
      case 5:
        if (!numberIn(f, 0, 10)) return FieldCheck::Bad;
        rec.column5 = rounded(f);
        return FieldCheck::Good;
      case 6:
        if (!numberIn(f, 0, 8)) return FieldCheck::Bad;
        rec.maskA = rounded(f);
        return FieldCheck::Good;
      case 7:
        if (!numberIn(f, 0, 6)) return FieldCheck::Bad;
        rec.maskB = rounded(f);
        return FieldCheck::Good;
      default: {
        if (f.quoted) return FieldCheck::Bad;
        // A value the controller's 32-bit field cannot hold makes the table
        // bad: skipping it would leave the value of an earlier table in the
        // record and write that into the controller.
        const int64_t v = lists::listInteger(f.text);
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return FieldCheck::Bad;
        // Field 8 lands in slot 0 and field 23 in slot 15, so kBatteryValues and the field count
        // of 23 given to the reader below have to change together.
        rec.values[size_t(field - 8)] = int32_t(v);
        return FieldCheck::Good;
      }
    }
  };
  // Emptied before reading, so the caller's earlier content is gone even when the read fails.
  // Slots the file does not fill keep masks of 0 and are therefore not offered.
  table = BatteryTable{};
  const auto complete = [&](int record) {
    // The slot check only guards the store. The reset and the new index still have to happen for
    // later records, or their first field would be compared with a stale number.
    if (record < kBatteryRecordSlots) table[size_t(record)] = rec;
    rec = BatteryRecord{};
    index = record + 1;
  };
  const TableRecords read = readTableRecords(bytes, 23, ExtraFields::Ignored, check, complete);
  return read.good && read.records >= 5;
}

std::vector<int> offeredBatteries(const BatteryTable& table, BatteryWindow window, int machineType) {
  // Stays -1 for a pairing of window and machine type that has no offer bit, which yields an empty
  // list instead of a shift by a negative count.
  int bit = -1;
  if (window == BatteryWindow::Hybrid && machineType == machines::kQ29T) bit = 0;
  if (window == BatteryWindow::Hybrid && (machineType == machines::kTx29_17 || machineType == machines::kTx29_17TBpAdv)) bit = 1;
  if (window == BatteryWindow::Kompakt && machineType == machines::kQv12_09) bit = 0;
  if (window == BatteryWindow::Kompakt && machineType == machines::kQv14_12) bit = 1;
  std::vector<int> list;
  if (bit < 0) return list;
  for (int r = 0; r < kBatteryRecordSlots; ++r) {
    const BatteryRecord& rec = table[size_t(r)];
    const int mask = window == BatteryWindow::Hybrid ? rec.maskA : rec.maskB;
    // A mask of 3 offers the record for both bits, 2 only for bit 1. A mask of 4 or 8 has neither
    // bit set, so the record is left out.
    if (mask & (1 << bit)) list.push_back(r);
  }
  return list;
}

// Padding does not cut. Capacity 75 gives " 75 " and 240 gives " 240", but 1000 gives the five
// characters " 1000" and shifts the rest of the row by one; a name longer than 12 characters
// likewise stays whole. A negative number gets no leading blank because its sign takes that place.
QString batteryRowText(int capacity, const QString& name, const QString& kindText) {
  const QString number = capacity < 0 ? QString::number(capacity) : QLatin1Char(' ') + QString::number(capacity);
  return number.leftJustified(4, QLatin1Char(' ')) + QStringLiteral("Ah  ") + name.leftJustified(12, QLatin1Char(' ')) +
         kindText;
}

// Make and kind must both fit for a named picture; anything else falls back to the table index. "
// Exide " with kind 1 gives exide_gel, while the same name with kind 2 in record 4 gives
// Batt_Typ_4. The two longer spellings count only in the compact window.
QString batteryPictureBase(const QString& name, int kind, int record, BatteryWindow window) {
  const QString key = name.trimmed().toUpper();
  const bool compact = window == BatteryWindow::Kompakt;
  if (key == QLatin1String("EXIDE") && kind == 0) return picture("exide_nass");
  if (key == QLatin1String("EXIDE") && kind == 1) return picture("exide_gel");
  if (key == QLatin1String("HOPPECKE") && kind == 2) return picture("hoppecke_vlies");
  if ((key == QLatin1String("TROJAN") || key == QLatin1String("TROJANTMX") ||
       (compact && key == QLatin1String("27TMX-TROJ."))) &&
      kind == 0)
    return picture("trojan_nass");
  if ((key == QLatin1String("DISCOVER") || (compact && key == QLatin1String("EV27AA-DISC."))) && kind == 2)
    return picture("discover_vlies");
  return QStringLiteral("Batt_Typ_%1").arg(record);
}

std::optional<int> compactCorrection(std::optional<uint8_t> byte) {
  if (!byte || *byte == 0 || *byte == 255) return std::nullopt;
  // Negative corrections are in ones' complement: 254 means -1 and 128 means -127. A cast to
  // int8_t would be off by one, giving -2 for 254.
  return *byte < 128 ? int(*byte) : int(*byte) - 255;
}

// Changes the table in place, so it must run once on a freshly read table; a second call would add
// the correction again.
void applyCompactCorrection(BatteryTable& table, std::optional<uint8_t> correctionByte) {
  const std::optional<int> c = compactCorrection(correctionByte);
  for (BatteryRecord& r : table) {
    // Without a controller correction each record supplies its own. The 64-bit type keeps both the
    // magnitude of the smallest 32-bit number and the sum below from overflowing.
    const int64_t by = c ? *c : r.value(23);
    // The condition below keeps a corrected value positive. With value 14 at 10, a correction of
    // -9 gives 1, while -10 leaves 10 unchanged; +12 is not added either, because its magnitude
    // exceeds the value.
    int32_t& v14 = r.values[size_t(14 - 8)];
    if (v14 > 0 && v14 > std::llabs(by))
      v14 = int32_t(std::clamp<int64_t>(v14 + by, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  }
}

// Entry k belongs to table field 8 + k, for reading and writing alike. Field 14 is entry 6:
// address 41 for kQv14_12, otherwise 32. The addresses must stay ascending, because the matcher
// takes the last one as the highest when it checks the block's size.
std::array<int, 15> compactAddresses(int machineType) {
  if (machineType == machines::kQv14_12) return {33, 34, 35, 36, 37, 38, 41, 42, 43, 44, 45, 46, 47, 48, 50};
  return {24, 25, 26, 27, 28, 29, 32, 34, 35, 36, 38, 39, 40, 41, 43};
}

namespace {

int positionOf(const std::vector<int>& list, int record) {
  const auto it = std::find(list.begin(), list.end(), record);
  return it == list.end() ? -1 : int(it - list.begin());
}

}  // namespace

int matchHybridBattery(const std::vector<uint8_t>& block, const BatteryTable& table, const std::vector<int>& list) {
  // 64 bytes hold words 16 to 47. Words 35 to 40 are compared here, and a shorter block could be
  // indexed past its end.
  if (block.size() < 64) return -1;
  const auto word = [&](int address) {
    // Each word takes two bytes, low byte first: word 35 starts at byte 2 * (35 - 16) = 38.
    const size_t at = size_t(2 * (address - 16));
    return int(block[at] | (block[at + 1] << 8));
  };
  // Zero in the first word counts as no battery, which also keeps an unfilled, all-zero record
  // from being compared with an all-zero block.
  if (word(35) == 0) return -1;
  int chosen = -1;
  for (int r = 0; r < kBatteryRecordSlots; ++r) {
    bool same = true;
    for (int k = 0; k < 6 && same; ++k) same = table[size_t(r)].value(8 + k) == word(35 + k);
    // A record that matches but is not offered gives -1 and leaves an earlier hit in place. The
    // words lie in 0 to 65535, so a negative table value cannot match.
    const int p = same ? positionOf(list, r) : -1;
    if (p >= 0) chosen = p;
  }
  return chosen;
}

int matchCompactBattery(const std::vector<uint8_t>& block, int machineType, const BatteryTable& table,
                        const std::vector<int>& list) {
  const std::array<int, 15> addresses = compactAddresses(machineType);
  // The block starts at address 16, one byte per address. The last address, 50 or 43, therefore
  // needs 35 or 28 bytes; ReadKitSettings asks for 42 or 32.
  if (block.size() < size_t(addresses.back() - 16 + 1)) return -1;
  const auto byte = [&](int address) { return int(block[size_t(address - 16)]); };
  if (byte(addresses[0]) == 0) return -1;
  int chosen = -1;
  for (int r = 0; r < kBatteryRecordSlots; ++r) {
    bool same = true;
    // KompaktAddons hands in its table after applyCompactCorrection, so field 14 is compared in
    // its corrected form.
    for (size_t k = 0; k < addresses.size() && same; ++k) same = table[size_t(r)].value(8 + int(k)) == byte(addresses[k]);
    const int p = same ? positionOf(list, r) : -1;
    if (p >= 0) chosen = p;
  }
  return chosen;
}

// ---- BatterieSTM32Kompakt.txt --------------------------------------------------------------------

bool readStm32KompaktTable(const QByteArray& bytes, Stm32KompaktRecords& records) {
  Stm32KompaktBatteryRecord rec;
  // No line is skipped by this check: a quoted heading in the first field makes the table bad,
  // unlike in readBatteryList. Field 1 is a free code and need not follow the record number.
  const auto check = [&](int field, const lists::ListField& f) {
    if (field == 1) {
      if (!numberIn(f, 0, 65535)) return FieldCheck::Bad;
      rec.code = rounded(f);
    } else if (field == 2) {
      if (!f.quoted || f.length > 30) return FieldCheck::Bad;
      // Padded on storing, so the choice texts taken from these names are at least 30 characters
      // wide.
      rec.name = f.text.leftJustified(30, QLatin1Char(' '));
    } else {
      // Any number other than 0 sets a flag (0.5 too, before rounding).
      if (!numberIn(f, 0, 1)) return FieldCheck::Bad;
      const bool set = lists::listNumber(f.text) != 0;
      if (field == 3)
        rec.offered = set;
      else
        rec.flags[size_t(field - 4)] = set;
    }
    return FieldCheck::Good;
  };
  // Unfilled slots keep offered at false, so the offered list cannot contain them.
  records = Stm32KompaktRecords{};
  const auto complete = [&](int record) {
    if (record < kStm32KompaktRecordSlots) records[size_t(record)] = rec;
    rec = Stm32KompaktBatteryRecord{};
  };
  const TableRecords read = readTableRecords(bytes, 12, ExtraFields::Ignored, check, complete);
  return read.good && read.records >= 1;
}

std::vector<int> offeredStm32KompaktBatteries(const Stm32KompaktRecords& records) {
  std::vector<int> list;
  for (int r = 0; r < kStm32KompaktRecordSlots; ++r)
    if (records[size_t(r)].offered) list.push_back(r);
  return list;
}

// The first hit wins here, whereas the hybrid and compact matchers keep the last. Entries outside
// the record slots are passed over instead of being used as an index.
int matchStm32KompaktCode(int code, const Stm32KompaktRecords& records, const std::vector<int>& list) {
  for (size_t p = 0; p < list.size(); ++p)
    if (list[p] >= 0 && list[p] < kStm32KompaktRecordSlots && records[size_t(list[p])].code == code) return int(p);
  return -1;
}

QString stm32KompaktBatteryPicture(int code, int listPosition) {
  // Code 7 gives 7 whatever the position. Code 12 at position 8 gives 9, and at position 9 it
  // gives 1, so the number does not exceed 9.
  const int number = code <= 9 ? code : listPosition > 8 ? 1 : listPosition + 1;
  return QStringLiteral("BattRuvLader_%1").arg(number);
}

// ---- shared window logic -------------------------------------------------------------------------

void BatteryKits::takeMachine(const engine::MachineState& st) {
  // These are copies: a later change in the machine state reaches this window only through another
  // call.
  machine_.machineType = st.MachineType;
  machine_.controllerNode = st.ControllerNode;
  machine_.versionByte = st.NodeVersion[0];
  machine_.canActive = st.CanActive;
  machine_.stm32Kompakt = st.CompactIsStm32Kompakt;
}

void BatteryKits::generalBatteryPicture() {
  if (rows.empty()) return;
  // Folder, picture and mask change together, since chosen() may have pointed the folder at the
  // battery pictures.
  rows[0].folder.clear();
  rows[0].picture = picture("addon_batterie.jpg");
  rows[0].mask = picture("addon_batterie_mask.jpg");
}

BatteryListKits::BatteryListKits(AddonBus& bus, BatteryWindow window) : BatteryKits(bus), window_(window) {
  helpContext = 430;
  allowsAddonJobs = true;
  rowHeight = 2000;
}

bool BatteryListKits::ReadBatteryList() {
  const lists::ListFileData data = tableFile(QStringLiteral("Batterie.txt"));
  // The file is only read: a missing or empty one stays as it is.
  if (data.status != lists::ListFileData::Ok) return false;
  // Fills table_ even when it returns false, so callers have to go by the result and not by the
  // table's content.
  return readBatteryList(data.bytes, table_);
}

// A failed table read leaves no offered batteries and reports itself through layoutDone and the
// failed message numbers. HybridAddons checks layoutDone before it adds its own row.
void BatteryListKits::initRows() {
  list_.clear();
  if (!ReadBatteryList()) {
    layoutDone = false;
    failedGroup = 9;
    failedNumber = 3;
    return;
  }
  list_ = offeredBatteries(table_, window_, machine_.machineType);
  // One number per offered battery, with the texts appended in the same order, so that choice p of
  // the row always means list_[p].
  AddonRow battery{window_ == BatteryWindow::Hybrid ? 46 : 45, std::vector<int>(list_.size(), 0), {}, {}};
  for (int r : list_) {
    const BatteryRecord& rec = table_[size_t(r)];
    battery.choiceTexts.push_back(batteryRowText(rec.capacity, rec.name, kindText(rec.kind)));
  }
  // Locked until PreselectKits has run, and it stays locked if nothing is offered.
  battery.enabled = false;
  rows = {battery};
  generalBatteryPicture();
}

// Goes from combo choice through list_ to the record. Null means no row, no choice or a choice
// beyond the list. The pointer refers into table_, so its content changes when the table is read
// again.
const BatteryRecord* BatteryListKits::chosenRecord() const {
  if (rows.empty()) return nullptr;
  const int p = rows[0].choice;
  if (p < 0 || p >= int(list_.size())) return nullptr;
  return &table_[size_t(list_[size_t(p)])];
}

void BatteryListKits::chosen(int row) {
  if (row != 0) return;
  const BatteryRecord* rec = chosenRecord();
  if (!rec) return;
  // Passes the record index, not the combo position, because the fallback picture name is numbered
  // by record.
  const QString base = batteryPictureBase(rec->name, rec->kind, list_[size_t(rows[0].choice)], window_);
  rows[0].folder = svc::state().paths.batteryPicturePath;
  rows[0].picture = base + QStringLiteral(".jpg");
  rows[0].mask = base + QStringLiteral("_mask.jpg");
}

void BatteryListKits::ReadKitSettings() {
  const bool hybrid = window_ == BatteryWindow::Hybrid;
  setStatus(text(15, 6), kAddonGreen);
  const int length = hybrid ? 64 : machine_.machineType == machines::kQv14_12 ? 42 : 32;
  readOk_ =
      bus_.read(machine_.controllerNode, 16, length, read_, hybrid ? engine::Job::HybridRead8 : engine::Job::Read8);
  // Emptied so that later steps, which judge read_ by its size, do not take a failed read for
  // controller values.
  if (!readOk_) read_.clear();
  if (closeRequested || bus_.commFailed()) return;
  // Offline, nothing is selected even if the read reported success, so bytes that did not come
  // from a controller choose no battery.
  if (readOk_ && !bus_.offline()) {
    const int p = hybrid ? matchHybridBattery(read_, table_, list_)
                         : matchCompactBattery(read_, machine_.machineType, table_, list_);
    if (p >= 0) choose(0, p);
  }
  setStatus(text(15, 7), statusColour);
}

void BatteryListKits::PreselectKits() {
  if (!rows.empty()) rows[0].enabled = !list_.empty();
}

bool BatteryListKits::queryUnload(bool closingAllForms) {
  // The message window goes, the status poll runs again and the add-on jobs end.
  bus_.endAddonJobs();
  return AddonKits::queryUnload(closingAllForms);
}

bool BatteryListKits::refuseValuesBeyond(int last, int max) {
  const BatteryRecord* rec = chosenRecord();
  if (!rec) {
    setStatus(text(15, 5), kAddonSalmon);
    return true;
  }
  // Checked before sending because narrowing would change the number unnoticed: 70000 cut to 16
  // bits becomes 4464, and 300 cut to a byte becomes 44. The first value out of range ends the
  // check and is the one named in the status line.
  for (int field = 8; field <= last; ++field) {
    const int v = rec->value(field);
    if (v >= 0 && v <= max) continue;
    // The table's value is the cause, not the line: the status names it.
    QString cause = text(15, 143);
    if (cause.isEmpty()) cause = QStringLiteral("Wert %1 passt nicht in die Steuerung (0 bis %2).");
    setStatus(text(15, 5) + QLatin1Char(' ') + cause.arg(v).arg(max), kAddonSalmon);
    return true;
  }
  return false;
}

// ---- hybridAddons --------------------------------------------------------------------------------

HybridAddons::HybridAddons(AddonBus& bus) : BatteryListKits(bus, BatteryWindow::Hybrid) {}

void HybridAddons::initRows() {
  // Has to come first: it assigns rows anew with the battery as row 0, and the drive kit is then
  // appended as row 1, the index the other methods use.
  BatteryListKits::initRows();
  if (!layoutDone) return;
  if (machine_.machineType == machines::kQ29T)
    InitRowsType10();
  else
    InitRowsType11();
}

void HybridAddons::buildRows() {
  rows.push_back(AddonRow{10, {47, 48}, picture("addon_fahrantrieb.jpg"), picture("addon_fahrantrieb_mask.jpg")});
}

void HybridAddons::PreselectKits() {
  BatteryListKits::PreselectKits();
  if (rows.size() < 2) return;
  rows[1].enabled = true;
  // Words 32 and 46 are needed below, and word 46 occupies bytes 60 and 61. A failed read left
  // read_ empty, so no drive kit is preselected then.
  if (read_.size() < 64) {
    rows[1].choice = -1;
    return;
  }
  const auto word = [&](int address) { return int(read_[size_t(2 * (address - 16))] | (read_[size_t(2 * (address - 16) + 1)] << 8)); };
  const int w46 = word(46), w32 = word(32);
  // Only two pairs are known: 9850 with 80 is choice 0, and 9850 with 0 is choice 1. Other
  // combinations leave the row without a choice. chosen() maps the choices back to the same
  // numbers, so both places must change together.
  const int c = w46 == 9850 && w32 == 80 ? 0 : w46 == 9850 && w32 == 0 ? 1 : -1;
  if (c < 0) {
    rows[1].choice = -1;
    return;
  }
  choose(1, c);
  DriveKitValue46 = w46;
  DriveKitValue32 = w32;
  rows[1].comboColour = kAddonGreen;
}

void HybridAddons::chosen(int row) {
  BatteryListKits::chosen(row);
  if (row == 1 && rows[1].choice >= 0) {
    DriveKitValue46 = 9850;
    DriveKitValue32 = rows[1].choice == 0 ? 80 : 0;
  }
}

std::vector<ParameterWriteItem> HybridAddons::writeList() const {
  // Items that are not filled keep their defaults. Without a chosen record the whole list stays
  // that way.
  std::vector<ParameterWriteItem> list(33);
  const BatteryRecord* rec = chosenRecord();
  if (!rec) return list;
  const int node = machine_.controllerNode;
  const bool type10 = machine_.machineType == machines::kQ29T;
  const engine::Job job = type10 ? engine::Job::HybridWrite8 : engine::Job::Write8;
  // Mirrors matchHybridBattery: field 8 goes to word 35 and field 13 to word 40, so a written
  // battery is recognised at the next read.
  for (int k = 0; k < 6; ++k) list[size_t(k)] = {rec->value(8 + k), 35 + k, node, job};
  if (type10) {
    list[6] = {DriveKitValue32, 32, node, engine::Job::HybridWrite8};
    list[7] = {DriveKitValue46, 46, node, engine::Job::HybridWrite8};
  }
  return list;
}

void HybridAddons::writeKits() {
  // A value the controller's 16-bit word cannot hold is not sent at all.
  if (refuseValuesBeyond(13, 65535)) return;
  if (!bus_.inParameterMode()) bus_.procedure(svc::ProcedureId::ParamodeOnHybrid);
  const std::vector<ParameterWriteItem> list = writeList();
  const auto closing = [this] { return closeRequested; };
  bool ok = WriteParameterblock(list, true, bus_, closing);
  // Type 10 takes its list twice.
  if (ok && machine_.machineType == machines::kQ29T) ok = WriteParameterblock(list, true, bus_, closing);
  if (ok && !bus_.commFailed())
    setStatus(text(15, 3), kAddonGrey);
  else
    setStatus(text(15, 5), kAddonSalmon);
  // The status colour doubles as the success flag: salmon means the write failed, and parameter
  // mode is then not ended here.
  if (statusColour != kAddonSalmon && bus_.inParameterMode())
    bus_.procedure(svc::ProcedureId::ParamodeOffHybrid);
}

// ---- kompaktAddons -------------------------------------------------------------------------------

KompaktAddons::KompaktAddons(AddonBus& bus) : BatteryListKits(bus, BatteryWindow::Kompakt) {}

void KompaktAddons::initRows() {
  list_.clear();
  // The base method is not called, because the correction has to go in between reading the table
  // and building the rows. Reading the table anew each time also keeps the correction from adding
  // up over several set-ups.
  if (!ReadBatteryList()) {
    layoutDone = false;
    failedGroup = 9;
    failedNumber = 3;
    return;
  }
  // The controller's correction of value 14; a read that ends without an
  // answer (lost connection, offline test mode, closing) counts as none.
  std::vector<uint8_t> data;
  // Cleared first, so that a read without an answer does not reuse the byte of an earlier set-up.
  correctionByte.reset();
  if (bus_.read(machine_.controllerNode, 125, 1, data, engine::Job::Read8) && !data.empty()) correctionByte = data[0];
  applyCompactCorrection(table_, correctionByte);
  if (machine_.machineType == machines::kQv14_12)
    InitRowsType21();
  else
    InitRowsType20();
}

void KompaktAddons::buildRows() {
  list_ = offeredBatteries(table_, window_, machine_.machineType);
  AddonRow battery{45, std::vector<int>(list_.size(), 0), {}, {}};
  for (int r : list_) {
    const BatteryRecord& rec = table_[size_t(r)];
    battery.choiceTexts.push_back(batteryRowText(rec.capacity, rec.name, kindText(rec.kind)));
  }
  battery.enabled = false;
  rows = {battery};
  generalBatteryPicture();
}

std::vector<ParameterWriteItem> KompaktAddons::writeList() const {
  std::vector<ParameterWriteItem> list(21);
  const BatteryRecord* rec = chosenRecord();
  if (!rec) return list;
  const std::array<int, 15> addresses = compactAddresses(machine_.machineType);
  // Uses the same address order as matchCompactBattery. writeKits refuses values outside 0 to 255
  // beforehand, so on that path the mask to one byte changes nothing.
  for (size_t k = 0; k < addresses.size(); ++k)
    list[k] = {rec->value(8 + int(k)) & 0xFF, addresses[k], machine_.controllerNode, engine::Job::Write8};
  return list;
}

// Blocks until the message is confirmed, the window is to close or the connection is lost. Without
// a confirm hook it returns at once. messageBusy is set for the whole wait.
void KompaktAddons::confirmation(int number) {
  messageBusy = true;
  // Closed without its button, the message comes again.
  while (confirm && !confirm(text(14, number)) && !closeRequested && !bus_.commFailed()) {
  }
  messageBusy = false;
  if (hideMessage) hideMessage();
}

void KompaktAddons::writeKits() {
  // A value the controller's byte cannot hold (also a corrected value 14) is not sent at all.
  if (refuseValuesBeyond(22, 255)) return;
  if (!bus_.inParameterMode()) bus_.procedure(svc::ProcedureId::ParamodeOnKompakt);
  // If the procedure did not bring about parameter mode, the user is asked to confirm a message
  // instead. The end of this method mirrors that: procedure if the mode is on, message if not.
  if (!bus_.inParameterMode()) confirmation(2);
  // Closed while the user was asked: nothing is written.
  if (closeRequested) {
    setStatus(text(15, 5), kAddonSalmon);
    return;
  }
  const bool ok = WriteParameterblock(writeList(), false, bus_, [this] { return closeRequested; });
  if (ok && !bus_.commFailed()) {
    setStatus(text(15, 3), kAddonGrey);
  } else {
    setStatus(text(15, 5), kAddonSalmon);
    // Leaves before the closing step, so a failed write neither switches parameter mode off nor
    // asks for the final confirmation.
    return;
  }
  if (bus_.inParameterMode())
    bus_.procedure(svc::ProcedureId::ParamodeOffKompakt);
  else
    confirmation(1);
}

// ---- STM32_Kompakt_Addons ------------------------------------------------------------------------

Stm32KompaktAddons::Stm32KompaktAddons(AddonBus& bus) : BatteryKits(bus) {
  checkBoxes = true;
  helpContext = 30;
  rowHeight = 1500;
}

QString Stm32KompaktAddons::canListPath() const {
  // An empty path tells initRows not to register a list; only this machine type has one.
  if (machine_.machineType != machines::kQv14_08S) return {};
  const std::optional<parameters::ListLocation> list = parameters::controllerList(40, true);
  if (!list) return {};
  const QString root =
      parameters::parameterListRoot(svc::localPath(svc::state().paths.languagePath), svc::state().languageIndex);
  return parameters::parameterListPath(root, *list);
}

bool Stm32KompaktAddons::ReadBatteryTable() {
  const lists::ListFileData data = tableFile(QStringLiteral("Kompakt_STM32\\BatterieSTM32Kompakt.txt"));
  if (data.status != lists::ListFileData::Ok) {
    // The window's own message follows at once and replaces this one.
    if (message) message(missingTableText());
    return false;
  }
  return readStm32KompaktTable(data.bytes, records_);
}

void Stm32KompaktAddons::ReadKitSettings() {
  std::vector<uint8_t> data;
  MatchedEntry = -1;
  // Offline the bus is not asked at all. The code needs both bytes, low byte first, so a shorter
  // answer counts as none.
  const bool read =
      !bus_.offline() && bus_.read(machine_.controllerNode, 95, 2, data, engine::Job::Read16) && data.size() >= 2;
  if (read) CurrentBatteryCode = data[0] | (data[1] << 8);
  // Built even without an answer, so the user can still choose by hand, and before the match,
  // which returns a position in this list.
  list_ = offeredStm32KompaktBatteries(records_);
  // Only a code the controller answered selects a battery.
  if (read) MatchedEntry = matchStm32KompaktCode(CurrentBatteryCode, records_, list_);
}

void Stm32KompaktAddons::initRows() {
  fresh_ = true;
  const QString listPath = canListPath();
  if (machine_.canActive && registerCanList && !listPath.isEmpty()) registerCanList(listPath);
  BatteryTableLoaded = false;
  list_.clear();
  MatchedEntry = -1;
  if (!closeRequested && (bus_.offline() || machine_.stm32Kompakt)) {
    if (ReadBatteryTable()) {
      BatteryTableLoaded = true;
      // Reads the controller during set-up, because InitAddonRows below needs list_ and
      // MatchedEntry; the readSettings step of this class does nothing.
      ReadKitSettings();
    } else {
      showTableNotice(9, 4);
    }
  }
  rows.clear();
  const int type = machine_.machineType;
  if (bus_.offline() || type == machines::kQv14_08S || type == 41) {
    InitAddonRows();
    ClearStatusLine();
    EnableKitChoices();
  }
}

void Stm32KompaktAddons::InitAddonRows() {
  // Without a table or an offered battery the row stays hidden.
  if (!BatteryTableLoaded || list_.empty()) return;
  AddonRow battery{120, std::vector<int>(list_.size(), 0), {}, {}};
  for (int r : list_) battery.choiceTexts.push_back(records_[size_t(r)].name);
  battery.ticked = true;
  battery.enabled = false;
  rows = {battery};
  // Set first as the default. If the controller's code matched, chosen(0) replaces it with that
  // battery's picture.
  generalBatteryPicture();
  if (MatchedEntry >= 0) {
    rows[0].choice = MatchedEntry;
    chosen(0);
  }
}

void Stm32KompaktAddons::EnableKitChoices() {
  if (!rows.empty()) {
    rows[0].enabled = BatteryTableLoaded && !list_.empty();
    if (rows[0].enabled) rows[0].comboColour = kAddonGreen;
  }
  applyAktivierenRule();
}

void Stm32KompaktAddons::activationEnd() {
  // Only the set-up of an opening decides; a later activation changes nothing.
  if (!fresh_) return;
  // Cleared here and set again by initRows, so the rule applies once per set-up.
  fresh_ = false;
  // With the table read, the one battery row waits for the user's choice.
  aktivierenEnabled = !BatteryTableLoaded;
}

void Stm32KompaktAddons::chosen(int row) {
  // Any choice clears the old status text, even one in a row that is not handled further.
  status.clear();
  if (row != 0 || rows.empty()) return;
  const int p = rows[0].choice;
  if (p < 0 || p >= int(list_.size())) {
    generalBatteryPicture();
    return;
  }
  // The code decides the picture up to 9; above that the combo position does, so both are passed.
  const QString base = stm32KompaktBatteryPicture(records_[size_t(list_[size_t(p)])].code, p);
  rows[0].folder = svc::state().paths.batteryPicturePath;
  rows[0].picture = base + QStringLiteral(".jpg");
  rows[0].mask = base + QStringLiteral("_mask.jpg");
}

void Stm32KompaktAddons::WriteKits() {
  const int type = machine_.machineType;
  // The same condition under which initRows builds the row; other machine types are left alone,
  // without even a status text.
  if (!(bus_.offline() || type == machines::kQv14_08S || type == 41)) return;
  bus_.procedure(svc::ProcedureId::ParamodeOnStm32);
  bool ok = true;
  const bool battery = !rows.empty() && rows[0].ticked && BatteryTableLoaded && rows[0].choice >= 0 &&
                       rows[0].choice < int(list_.size());
  if (battery && !bus_.commFailed()) {
    const int code = records_[size_t(list_[size_t(rows[0].choice)])].code;
    // Low byte first, matching ReadKitSettings: code 300 is sent as 44 and 1, and 44 + 1 * 256
    // gives 300 again.
    ok = bus_.write(engine::Job::Write16, 1, 95, {uint8_t(code & 0xFF), uint8_t((code >> 8) & 0xFF)});
  }
  // An unconfirmed write is a failure too, not only a lost connection.
  if (bus_.commFailed() || !ok)
    setStatus(text(15, 5), kAddonSalmon);
  else
    setStatus(text(15, 3), kAddonGrey);
  // Identifying again ends the service function.
  bus_.identify();
}

}  // namespace addons
