/*
 * Reads the battery table for a controller, offers the batteries that fit the machine type and
 * transfers the chosen battery and three option bytes over the bus. Parsed records stay in
 * records_, and list_ maps the positions shown in row 0 to record indexes, so a row choice has to
 * go through list_ to reach its record. ReadKitSettings needs both filled by initRows; it matches
 * the controller's data to a position, and writeKits sends the choices back. Serial and CAN links
 * differ in job width, addresses and block layout, and palvo_ selects between two table layouts.
 */
#include "addons/mervo_addons.h"

#include "addons/table_records.h"

#include "base/program_state.h"
#include "parameters/parameter_list_files.h"
#include "engine/machine_state.h"
#include "engine/telegram.h"
#include "lists/code_pages.h"
#include "machines/machine_types.h"

#include <algorithm>

namespace addons {

namespace {

// Code, name, value 3, 22 further values and 5 offer flags: 1 + 1 + 1 + 22 + 5 = 30.
constexpr int kFields = 30;  // fields of a record, numbered as in the table with the identifier

// Low byte first, the order word() reads back: 300 (0x012C) goes out as 0x2C, 0x01.
void putWord(std::vector<uint8_t>& out, int v) {
  out.push_back(uint8_t(v & 0xFF));
  out.push_back(uint8_t((v >> 8) & 0xFF));
}
// Only the low 16 bits of v are sent and the upper two bytes are zero. This loses nothing for
// table values, because the reader limits them to 65535.
void putLong(std::vector<uint8_t>& out, int v) {
  putWord(out, v);
  out.push_back(0);
  out.push_back(0);
}
// The name's characters as 8-bit codes (the table's code page).
void putName(std::vector<uint8_t>& out, const QString& name, int count) {
  // The name is padded or cut to 16 characters, so count must not exceed 16 or at(i) would run
  // past the end.
  const QString padded = name.leftJustified(16, QLatin1Char(' '), true);
  for (int i = 0; i < count; ++i) out.push_back(uint8_t(padded.at(i).unicode() & 0xFF));
}
// The sum starts with the code, although the code itself stands behind the checksum in the block.
// count must not exceed the bytes present.
uint8_t checksumWithCode(const std::vector<uint8_t>& bytes, size_t count, int code) {
  uint32_t sum = uint32_t(code & 0xFF);
  for (size_t i = 0; i < count; ++i) sum += bytes[i];
  return engine::Checksum8(sum);
}
int word(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }

}  // namespace

bool mervoPalvoTable(int machineType, int versionByte) { return versionByte > 37 || machineType == machines::kQ318N; }

QString mervoTableFile(bool palvo) {
  return palvo ? QStringLiteral("BatterieMervo_IdPalvo.txt") : QStringLiteral("BatterieMervo.txt");
}

bool readMervoBatteryTable(const QByteArray& bytes, bool palvo, MervoRecords& records) {
  records = MervoRecords{};
  MervoBatteryRecord rec;
  const auto number = [](const lists::ListField& f, int max, int& out) {
    // A quoted field does not pass as a number, and a failed check leaves out untouched.
    if (f.quoted) return false;
    const int64_t v = lists::listInteger(f.text);
    if (v < 0 || v > max) return false;
    out = int(v);
    return true;
  };
  // The layout without the identifier column has one field less: its third
  // field is value 4. Fields are numbered as in the layout with the column.
  const auto check = [&](int raw, const lists::ListField& f) {
    // Without the identifier column raw field 3 counts as field 4 and lands in values[0]; raw
    // field 29 becomes field 30, the last flag in offered[4].
    const int field = !palvo && raw >= 3 ? raw + 1 : raw;
    bool good = true;
    if (field == 1) {
      good = number(f, 9, rec.code);
    } else if (field == 2) {
      good = f.quoted && f.length <= 16;
      rec.name = f.text.leftJustified(16, QLatin1Char(' '), true);
    } else if (field == 3) {
      good = number(f, 65535, rec.value3);
    } else if (field <= 25) {
      good = number(f, 65535, rec.values[size_t(field - 4)]);
    } else {
      int flag = 0;
      good = number(f, 1, flag);
      rec.offered[size_t(field - 26)] = flag == 1;
    }
    return good ? FieldCheck::Good : FieldCheck::Bad;
  };
  const auto complete = [&](int index) {
    if (index < kMervoRecordSlots) records[size_t(index)] = rec;
    // The reset also follows a record that found no slot, so nothing carries over into the next
    // one.
    rec = MervoBatteryRecord{};
  };
  // A field behind the last is checked as the last flag again.
  const TableRecords read = readTableRecords(bytes, palvo ? kFields : kFields - 1, ExtraFields::AsLast, check, complete);
  return read.good && read.records > 4;
}

int mervoOfferColumn(int machineType) {
  switch (machineType) {
    case 30: return OfferQ12S;
    case 31: return OfferQ12N;
    case 32: case 33: return OfferQ17N;
    case 34: return OfferQ26N;
    case 35: return OfferQ318N;
    default: return -1;
  }
}

// The window's choices are positions in this list, not record indexes: with records 0, 3 and 5
// offered the list is {0, 3, 5}, and position 1 means record 3. A type without an offer column
// gets an empty list.
std::vector<int> mervoBatteryList(const MervoRecords& records, int machineType) {
  std::vector<int> list;
  const int column = mervoOfferColumn(machineType);
  if (column < 0) return list;
  for (int i = 0; i < kMervoRecordSlots && int(list.size()) < kBatteryListPositions; ++i)
    if (records[size_t(i)].offered[size_t(column)]) list.push_back(i);
  return list;
}

// Both layouts put 16 bytes ahead of the values, either 14 name characters and value 3 or 16 name
// characters, so the values begin at the same offset. The checksum covers 16 + 22 * 2 = 60 bytes;
// with checksum and code the block has 62.
std::vector<uint8_t> mervoSerialBlock(const MervoBatteryRecord& r, bool palvo) {
  std::vector<uint8_t> b;
  if (palvo) {
    putName(b, r.name, 14);
    putWord(b, r.value3);
  } else {
    putName(b, r.name, 16);
  }
  for (int v : r.values) putWord(b, v);
  b.push_back(checksumWithCode(b, 60, r.code));
  b.push_back(uint8_t(r.code));
  return b;
}

// 14 name bytes, a zero and four bytes for value 3 make 19; 19 values of two bytes and 3 of four
// bytes add 50. The checksum therefore covers 69 bytes, and checksum and code bring the block to
// 71.
std::vector<uint8_t> mervoCanBlock(const MervoBatteryRecord& r, bool palvo) {
  std::vector<uint8_t> b;
  putName(b, r.name, 14);
  b.push_back(0);
  putLong(b, palvo ? r.value3 : 0);
  // Values 8, 10 and 19 take four bytes on the controller.
  for (int k = 4; k <= 25; ++k) {
    const int v = r.values[size_t(k - 4)];
    if (k == 8 || k == 10 || k == 19)
      putLong(b, v);
    else
      putWord(b, v);
  }
  b.push_back(checksumWithCode(b, 69, r.code));
  b.push_back(uint8_t(r.code));
  return b;
}

bool mervoBlockChecksumOk(const std::vector<uint8_t>& block) {
  // Bytes 0 to 61 are summed, among them the code in byte 1. Byte 62 is where the checksum of a
  // block written from address 192 lands: 190 + 62 = 192 + 60.
  return block.size() >= 63 && engine::checksumOf(block.data(), 62) == block[62];
}

int mervoMatchBlock(const std::vector<uint8_t>& block, const MervoRecords& records, const std::vector<int>& list,
                    bool palvo) {
  // The last of the 22 words sits in bytes 60 and 61, so a shorter block cannot be compared.
  if (block.size() < 62) return -1;
  QString name;
  // The name starts behind two leading bytes. With the identifier column it ends at byte 15,
  // because bytes 16 and 17 hold value 3.
  for (size_t i = 2; i < (palvo ? 16u : 18u); ++i) name.append(QChar(char16_t(block[i])));
  name = name.trimmed();
  for (size_t pos = 0; pos < list.size(); ++pos) {
    const int index = list[pos];
    if (index < 0 || index >= kMervoRecordSlots) continue;
    const MervoBatteryRecord& r = records[size_t(index)];
    if (r.code != block[1] || r.name.trimmed() != name) continue;
    if (palvo && r.value3 != word(block, 16)) continue;
    bool same = true;
    for (size_t k = 0; k < 22 && same; ++k) same = r.values[k] == word(block, 18 + 2 * k);
    if (same) return int(pos);
  }
  return -1;
}

// The blanks that pad a record's name are removed and case is ignored before the lookup; kQ318N
// compares with its own column of spellings. An unlisted battery falls back to its list position,
// so position 3 gives Batt_Typ_3.
QString mervoBatteryPicture(const QString& name, int machineType, int listPosition) {
  struct Picture {
    const char* name;
    const char* q318n;
    const char* file;
  };
  static constexpr Picture kPictures[] = {
      {"EXIDE GF12105V", "EXIDE GF12105V", "exide_gf12105v"},
      {"HOPPECKE TB115", "HOPPEC. TB115", "hoppecke_tb115"},
      {"EXIDE GF1270V", "EXIDE GF1270V", "exide_gf1270v"},
      {"HOPPECKE TB80", "HOPPEC. TB80", "hoppecke_tb80"},
      {"EXIDE FF12080WET", "EXIDE FF12080W", "Exide_FF12080Wet"},
      {"HOPPECKE 6TB170", "HOPPEC. 6TB170", "hoppecke_6tb170"},
      {"EXIDE GF06180V", "EXIDE GF06180V", "exide_gf06180v"},
      {"EXIDE GF06240V", "EXIDE GF06240V", "exide_gf06240v"},
      {"EXIDE FT06180WET", "EXIDE FT06180W", "exide_ft06180Wet"},
      {"DISCOVER EV12A-A", "DISCOVER EV12A-A", "Discover EV12A-A"},
      {"DISCOVER EV 506-", "DISCOVER EV 506-", "Discover EV 506"},
      {"DISCOVER EVGT6A", "DISCOVER EVGT6A", "Discover EVGT6A"},
      {"TROJAN 27TMX", "TROJAN 27TMX", "Trojan27TMX"},
      {"TROJAN T145", "TROJAN T145", "Trojan T145"},
      {"TROJAN T-105", "TROJAN T-105", "Trojan T-105"},
      {"TROJAN TE35", "TROJAN TE35", "TrojanTE35"},
  };
  QString key = name.toUpper();
  while (key.endsWith(QLatin1Char(' '))) key.chop(1);
  for (const Picture& p : kPictures)
    if (key == QLatin1String(machineType == machines::kQ318N ? p.q318n : p.name)) return QString::fromLatin1(p.file);
  return QStringLiteral("Batt_Typ_%1").arg(listPosition);
}

// ---- window logic -------------------------------------------------------------------------

MervoAddons::MervoAddons(AddonBus& bus, MervoMachine machine) : AddonKits(bus), machine_(machine) {
  checkBoxes = true;
  colourOnChoice = false;
  allowsAddonJobs = true;
  helpContext = 530;
}

void MervoAddons::takeMachine(const engine::MachineState& st) {
  machine_.machineType = st.MachineType;
  machine_.canMode = st.CanMode;
  machine_.canActive = st.CanActive;
  machine_.controllerNode = st.ControllerNode;
  machine_.versionByte = st.NodeVersion[0];
}

QString MervoAddons::canListPath() const {
  const int t = machine_.machineType;
  if (t < machines::kQ12S || t > machines::kQ318N) return {};
  const std::optional<parameters::ListLocation> list = parameters::mervoCanList(t);
  if (!list) return {};
  const QString root =
      parameters::parameterListRoot(svc::localPath(svc::state().paths.languagePath), svc::state().languageIndex);
  return parameters::parameterListPath(root, *list);
}

bool MervoAddons::ReadBatteryTable() {
  // Cleared first, so that after a failed read no position leads into records_, which may then
  // hold old or incomplete data.
  list_.clear();
  const lists::ListFileData data = readTableFile ? readTableFile(mervoTableFile(palvo_)) : lists::ListFileData{};
  if (data.status != lists::ListFileData::Ok) return false;
  return readMervoBatteryTable(data.bytes, palvo_, records_);
}

int MervoAddons::brushAddress() const {
  if (!serial()) return 86;
  return machine_.machineType >= machines::kQ26N ? 86 : 80;
}

int MervoAddons::displayAddress() const { return machine_.machineType == machines::kQ318N ? 84 : 93; }

void MervoAddons::initRows() {
  const int type = machine_.machineType;
  if (type < machines::kQ12S || type > machines::kQ318N) return;
  if (machine_.canActive && registerCanList) registerCanList(canListPath());
  // Must precede ReadBatteryTable, since palvo_ decides both the file name and the number of
  // fields expected in a record.
  palvo_ = mervoPalvoTable(type, machine_.versionByte);
  if (!ReadBatteryTable()) {
    layoutDone = false;
    failedGroup = 9;
    failedNumber = 3;
    return;
  }
  list_ = mervoBatteryList(records_, type);
  rowHeight = 1500;
  // The row order is fixed because other methods address rows by number: 0 battery, 1 display mode
  // byte, 2 option byte, 3 brush setting. Row 3 is missing on kQ21T, so code that touches it has
  // to check addonCount.
  rows = {AddonRow{45, std::vector<int>(list_.size(), 0), QStringLiteral("addon_batterie.jpg"), QStringLiteral("addon_batterie_mask.jpg")},
          AddonRow{140, {141, 142}, QStringLiteral("addon_battanzmode.jpg"), QStringLiteral("addon_battanzmode_mask.jpg")},
          AddonRow{123, {130, 131}, QStringLiteral("addon_rundum.jpg"), QStringLiteral("addon_rundum_mask.jpg")}};
  if (type != machines::kQ21T)
    rows.push_back(AddonRow{132, type == machines::kQ318N ? std::vector<int>{133, 134} : std::vector<int>{133, 134, 135},
                            QStringLiteral("AddonBrush_129.jpg"), QStringLiteral("AddonBrush_129_mask.jpg")});
  for (int pos : list_) rows[0].choiceTexts.push_back(records_[size_t(pos)].name);
  // Rows start disabled and are released by EnableKitChoices. When preselect returns early they
  // are not released, and WriteAddonSettings skips disabled rows.
  for (AddonRow& r : rows) {
    r.ticked = true;
    r.enabled = false;
  }
}

void MervoAddons::choice(int row, int c) {
  if (row >= addonCount()) return;
  choose(row, c);
}

void MervoAddons::chosen(int row) {
  status.clear();
  if (row != 0) return;
  const int pos = rows[0].choice;
  if (pos < 0 || pos >= int(list_.size())) return;
  const QString name = mervoBatteryPicture(records_[size_t(list_[size_t(pos)])].name, machine_.machineType, pos);
  rows[0].folder = svc::state().paths.batteryPicturePath;
  rows[0].picture = name + QStringLiteral(".jpg");
  rows[0].mask = name + QStringLiteral("_mask.jpg");
}

// On the serial link this reads the active battery code, asks the controller in parameter mode to
// load that battery, leaves the mode and then polls the block at 190 until its byte 1 shows the
// code. A failed read of a setting leaves its member at the former value. On CAN no block is read,
// and row 0 gets no choice here.
void MervoAddons::ReadKitSettings() {
  const int node = machine_.controllerNode;
  const engine::Job readJob = serial() ? engine::Job::Read8 : engine::Job::Read16;
  std::vector<uint8_t> data;
  statusColour = kAddonGreen;
  if (serial() && bus_.read(node, 18, 2, data, engine::Job::Read8)) currentBatteryCode = data[0];
  if (!bus_.inParameterMode()) {
    status = text(1, 11) + QLatin1Char(' ') + text(2, 40);
    bus_.procedure(svc::ProcedureId::ParamodeOnMervo);
  }
  status = text(15, 6);
  // The load request: the controller fills its block with this battery's data.
  if (serial()) bus_.write(engine::Job::Write8, node, 190, {uint8_t(currentBatteryCode)});
  if (bus_.inParameterMode()) bus_.procedure(svc::ProcedureId::ParamodeOffMervo);
  const int wide = serial() ? 2 : 1;
  if (bus_.read(node, 16, 2, data, readJob)) optionByte = data[0];
  if (bus_.read(node, brushAddress(), wide, data, readJob)) brushSetting = data[0];
  if (bus_.read(node, displayAddress(), wide, data, readJob)) displayModeByte = data[0];
  if (serial()) {
    std::vector<uint8_t> block;
    // Offline the wait counts as done at once, and the block checks below are skipped.
    bool loaded = bus_.offline();
    // The controller needs a few cycles for the load; a controller that never
    // confirms the code ends the repetition by count or by time.
    const uint32_t start = bus_.now();
    for (int n = 0; !loaded && n < kBlockReadLimit && !closeRequested && !bus_.commFailed(); ++n) {
      if (bus_.now() - start > kBlockReadMs) break;
      if (bus_.read(node, 190, 64, block, engine::Job::Read8) && block.size() >= 64 && block[1] == currentBatteryCode)
        loaded = true;
    }
    if (closeRequested || bus_.commFailed() || !loaded) {
      // Returning here means that no row gets a choice, although the reads of the three setting
      // bytes have already run.
      setStatus(text(15, 5), kAddonSalmon);
      return;
    }
    if (!bus_.offline()) {
      currentBatteryCode = block[1];
      if (mervoBlockChecksumOk(block)) {
        const int pos = mervoMatchBlock(block, records_, list_, palvo_);
        if (pos >= 0) choice(0, pos);
      } else {
        // A bad checksum does not end the method: only the battery stays unmatched, and the other
        // rows are still set.
        setStatus(text(15, 5), kAddonSalmon);
      }
    }
  }
  // A set bit 0x02 selects choice 1 here, but choice 0 in row 1 below; WriteAddonSettings maps
  // both back the same way.
  choice(2, (optionByte & 0x02) ? 1 : 0);
  if (machine_.machineType != machines::kQ21T) {
    // A value above 2 shows no choice, and neither does a 2 on kQ318N, whose row 3 has only the
    // indexes 0 and 1.
    const int c = brushSetting <= 2 ? brushSetting : -1;
    choice(3, c < (addonCount() > 3 ? int(rows[3].choices.size()) : 0) ? c : -1);
  }
  choice(1, (displayModeByte & 0x02) ? 0 : 1);
  // The colour stays: light green, or salmon after a bad checksum.
  status = text(15, 7);
}

void MervoAddons::preselect() {
  if (bus_.commFailed() || closeRequested) return;
  EnableKitChoices();
}

void MervoAddons::EnableKitChoices() {
  if (addonCount() > 0) rows[0].enabled = !list_.empty();
  for (int r = 1; r < addonCount(); ++r) rows[size_t(r)].enabled = true;
  applyAktivierenRule();
}

// Parameter mode is entered only when it is not already active and is ended after the last write.
// The battery code follows the data block; on the serial link it goes to address 18, where
// ReadKitSettings reads it at the next activation.
void MervoAddons::writeKits() {
  if (!bus_.inParameterMode()) bus_.procedure(svc::ProcedureId::ParamodeOnMervo);
  WriteAddonSettings();
  const int node = machine_.controllerNode;
  const bool battery = addonCount() > 0 && rows[0].ticked && rows[0].choice >= 0 && rows[0].choice < int(list_.size());
  if (battery) {
    const MervoBatteryRecord& rec = records_[size_t(list_[size_t(rows[0].choice)])];
    bus_.write(serial() ? engine::Job::Write8 : engine::Job::Write16, node, serial() ? 18 : 21, {uint8_t(rec.code)});
  }
  if (bus_.inParameterMode()) bus_.procedure(svc::ProcedureId::ParamodeOffMervo);
}

void MervoAddons::WriteAddonSettings() {
  const int node = machine_.controllerNode;
  const engine::Job job = serial() ? engine::Job::Write8 : engine::Job::Write16;
  // Stays true when no battery block is due, so that the option bytes can still be sent.
  bool blockDone = true;
  const auto ticked = [&](int r) { return r < addonCount() && rows[size_t(r)].ticked && rows[size_t(r)].enabled; };
  if (ticked(0) && rows[0].choice >= 0 && rows[0].choice < int(list_.size())) {
    const MervoBatteryRecord& rec = records_[size_t(list_[size_t(rows[0].choice)])];
    if (serial()) {
      blockDone = bus_.write(engine::Job::Write8, node, 192, mervoSerialBlock(rec, palvo_));
    } else {
      const std::vector<uint8_t> b = mervoCanBlock(rec, palvo_);
      // The 71 bytes are split into 64 for address 512 and 7 for address 576 (512 + 64). The
      // second part is sent only after the first write succeeded.
      blockDone = bus_.write(engine::Job::Write16, node, 512, {b.begin(), b.begin() + 64});
      if (blockDone) blockDone = bus_.write(engine::Job::Write16, node, 576, {b.begin() + 64, b.end()});
    }
  }
  const auto choiceOf = [&](int r) { return r < addonCount() ? rows[size_t(r)].choice : -1; };
  // Only bit 0x02 changes and the other bits stay as read: 0x05 with choice 1 becomes 0x07, and
  // 0x07 with choice 0 becomes 0x05. A choice of -1 leaves the byte alone.
  if (choiceOf(2) >= 0) optionByte = uint8_t(choiceOf(2) != 0 ? (optionByte | 0x02) : (optionByte & ~0x02));
  if (choiceOf(3) >= 0) brushSetting = uint8_t(choiceOf(3) == 1 || choiceOf(3) == 2 ? choiceOf(3) : 0);
  if (choiceOf(1) >= 0) displayModeByte = uint8_t(choiceOf(1) == 0 ? (displayModeByte | 0x02) : (displayModeByte & ~0x02));
  // Slots 0 to 2 each belong to one setting byte; a row that is unticked, disabled or without a
  // choice leaves its slot default-constructed.
  std::vector<ParameterWriteItem> list(65);
  if (ticked(2) && choiceOf(2) >= 0) list[0] = {optionByte, 16, node, job};
  if (machine_.machineType != machines::kQ21T && ticked(3) && choiceOf(3) >= 0) list[1] = {brushSetting, brushAddress(), node, job};
  if (ticked(1) && choiceOf(1) >= 0) list[2] = {displayModeByte, displayAddress(), node, job};
  bool ok = false;
  // Offline the items are passed on whatever the block write returned. Online a failed block or a
  // communication failure keeps them from being sent, and the status turns salmon.
  if (bus_.offline() || (blockDone && !bus_.commFailed()))
    ok = WriteParameterblock(list, false, bus_, [this] { return closeRequested; });
  if (ok)
    setStatus(text(15, 3), kAddonGrey);
  else
    setStatus(text(15, 5), kAddonSalmon);
}

bool MervoAddons::queryUnload(bool closingAllForms) {
  // The controller is not left in parameter mode by a closed window.
  if (bus_.inParameterMode()) bus_.procedure(svc::ProcedureId::ParamodeOffMervo);
  // Parameter mode and the add-on jobs are ended before the base class is asked, so both steps
  // have run whatever it answers.
  bus_.endAddonJobs();
  return AddonKits::queryUnload(closingAllForms);
}

}  // namespace addons
