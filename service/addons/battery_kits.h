#pragma once
// The battery kits of the hybrid, compact and STM32-compact controllers
// (hybridAddons, kompaktAddons, STM32_Kompakt_Addons): the battery table
// "Batterie.txt" and its reader, the offered list, the combo rows, the
// picture names, the compact controller's correction of value 14, the match
// of a controller's values against the table, the STM32-compact table
// "BatterieSTM32Kompakt.txt", and the three windows' logic on the add-on
// skeleton.
#include "addons/addon_kits.h"
#include "lists/list_field_reader.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace addons {

// ---- Batterie.txt ------------------------------------------------------------------------------

inline constexpr int kBatteryRecordSlots = 16;
inline constexpr int kBatteryValues = 16;  // fields 8 to 23

struct BatteryRecord {
  int kind = 0;      // field 2, 0..5
  int capacity = 0;  // field 3, Ah
  QString name;      // field 4, at most 20 characters
  int column5 = 0;   // field 5, kept, used by no window
  int maskA = 0;     // field 6: bit 0 hybrid type 10, bit 1 types 11 and 12
  int maskB = 0;     // field 7: bit 0 compact type 20, bit 1 type 21
  std::array<int32_t, kBatteryValues> values{};  // fields 8 to 23
  int32_t value(int field) const { return values[size_t(field - 8)]; }
  bool operator==(const BatteryRecord&) const = default;
};
using BatteryTable = std::array<BatteryRecord, kBatteryRecordSlots>;

// uniSub.ReadBatteryList on the file's bytes: true when no field was bad and
// at least 5 records were read. Lines of quoted or empty fields are skipped;
// records past the 16th are checked but not kept; a value field outside the
// 32-bit range makes the table bad.
bool readBatteryList(const QByteArray& bytes, BatteryTable& table);

// Offer bit of a window and machine type: hybrid 10 -> mask A bit 0, 11/12 ->
// mask A bit 1, compact 20 -> mask B bit 0, 21 -> mask B bit 1.
enum class BatteryWindow { Hybrid, Kompakt };
// List position -> record index of the batteries offered, in record order.
std::vector<int> offeredBatteries(const BatteryTable& table, BatteryWindow window, int machineType);

// One combo entry: capacity with a leading blank filled to 4, "Ah  ", the
// name filled to 12, the kind text.
QString batteryRowText(int capacity, const QString& name, const QString& kindText);

// Base name of a battery's picture (without folder and ".jpg").
QString batteryPictureBase(const QString& name, int kind, int record, BatteryWindow window);

// The compact controller's correction byte: +1..+127 for 1..127, the value
// minus 255 for 128..254; 0 and 255 (and no answer) hold none.
std::optional<int> compactCorrection(std::optional<uint8_t> byte);
// Value 14 with the correction (or, without one, the record's own value 23)
// added when value 14 is above 0 and above the correction's magnitude.
void applyCompactCorrection(BatteryTable& table, std::optional<uint8_t> correctionByte);

// Controller addresses of fields 8 to 22 of a compact machine type (20, 21).
std::array<int, 15> compactAddresses(int machineType);

// The list position the controller's values select; the later of two
// matching records wins; -1 when none (or a record that is not offered).
// Hybrid: the 64 bytes read from word 16 (words 35..40 against fields 8..13).
int matchHybridBattery(const std::vector<uint8_t>& block, const BatteryTable& table, const std::vector<int>& list);
// Compact: the bytes read from address 16 against fields 8..22.
int matchCompactBattery(const std::vector<uint8_t>& block, int machineType, const BatteryTable& table,
                        const std::vector<int>& list);

// ---- BatterieSTM32Kompakt.txt --------------------------------------------------------------------

inline constexpr int kStm32KompaktRecordSlots = 31;

struct Stm32KompaktBatteryRecord {
  int code = 0;   // field 1, 0..65535
  QString name;   // field 2, padded with blanks to 30 characters
  bool offered = false;           // field 3
  std::array<bool, 9> flags{};    // fields 4 to 12
  bool operator==(const Stm32KompaktBatteryRecord&) const = default;
};
using Stm32KompaktRecords = std::array<Stm32KompaktBatteryRecord, kStm32KompaktRecordSlots>;

// STM32_Kompakt_Addons.ReadBatteryTable on the file's bytes: true when no
// field was bad and at least one record was complete. A flag counts as set
// when its number is not 0 (0.5 too); a flag outside 0..1 is bad.
bool readStm32KompaktTable(const QByteArray& bytes, Stm32KompaktRecords& records);
std::vector<int> offeredStm32KompaktBatteries(const Stm32KompaktRecords& records);
// The first list position whose record has `code`; -1 when none.
int matchStm32KompaktCode(int code, const Stm32KompaktRecords& records, const std::vector<int>& list);
// "BattRuvLader_" and the code up to 9, else 1 from list position 9 on, else the position + 1.
QString stm32KompaktBatteryPicture(int code, int listPosition);

// ---- the windows ---------------------------------------------------------------------------------

struct BatteryMachine {
  int machineType = -1;
  int controllerNode = 0;
  int versionByte = 0;  // NodeVersion of identification entry 0
  bool canActive = false;
  bool stm32Kompakt = false;  // CompactIsStm32Kompakt
};

// What the battery windows share: the table file, the kind texts, the battery
// row's picture and the message hooks their window hands them.
class BatteryKits : public AddonKits {
 public:
  using AddonKits::AddonKits;
  // The table's bytes by file name (the window reads the machine-data folder).
  std::function<lists::ListFileData(const QString& file)> readTableFile;
  std::function<QString(int kind)> kindText = [](int k) { return QStringLiteral("Kind%1").arg(k); };
  // A message without buttons: `message` shows it and returns, `notice`
  // shows it and waits until the user closed it.
  std::function<void(const QString&)> message, notice;
  BatteryMachine& machine() { return machine_; }
  void takeMachine(const engine::MachineState& state) override;
  int BatteryListCount() const { return int(list_.size()); }
  const std::vector<int>& batteryList() const { return list_; }

 protected:
  // The notice about the table, naming the file the read looked for.
  void showTableNotice(int group, int number) {
    if (notice) notice(namingTable(text(group, number)));
  }
  lists::ListFileData tableFile(const QString& file) const {
    return readTableFile ? readTableFile(file) : lists::ListFileData{};
  }
  // The general battery picture in row 0 (no choice).
  void generalBatteryPicture();
  BatteryMachine machine_;
  std::vector<int> list_;  // BatteryListMap
};

// hybridAddons and kompaktAddons: the battery from Batterie.txt, the hybrid's drive kit.
class BatteryListKits : public BatteryKits {
 public:
  BatteryListKits(AddonBus& bus, BatteryWindow window);
  const BatteryTable& table() const { return table_; }
  // uniSub.ReadBatteryList on the machine-data folder's file.
  bool ReadBatteryList();
  void ReadKitSettings();
  void PreselectKits();
  bool queryUnload(bool closingAllForms) override;

 protected:
  void initRows() override;
  void readSettings() override { ReadKitSettings(); }
  void preselect() override { PreselectKits(); }
  void chosen(int row) override;
  // Whether the chosen record's values 8..`last` must be refused: none
  // chosen, or one outside 0..`max`, which the salmon status line names.
  bool refuseValuesBeyond(int last, int max);
  const BatteryRecord* chosenRecord() const;
  BatteryWindow window_;
  BatteryTable table_{};
  std::vector<uint8_t> read_;  // what the last read brought
  bool readOk_ = false;
};

class HybridAddons : public BatteryListKits {
 public:
  explicit HybridAddons(AddonBus& bus);
  int DriveKitValue46 = 0, DriveKitValue32 = 0;
  void PreselectKits();
  // The 16-bit write list of the current choices (32 items and the empty one behind).
  std::vector<ParameterWriteItem> writeList() const;

  void InitRowsType10() { buildRows(); }
  void InitRowsType11() { buildRows(); }

 protected:
  void initRows() override;
  void preselect() override { PreselectKits(); }
  void writeKits() override;
  void chosen(int row) override;

 private:
  void buildRows();
};

class KompaktAddons : public BatteryListKits {
 public:
  explicit KompaktAddons(AddonBus& bus);
  // The user's confirmation of a message with "ok" on yellow: true when a
  // button was pressed, false when the message window was closed.
  std::function<bool(const QString&)> confirm;
  std::function<void()> hideMessage;
  // The correction byte read at the layout (none: no answer or 0/255).
  std::optional<uint8_t> correctionByte;
  std::vector<ParameterWriteItem> writeList() const;
  void InitRowsType20() { buildRows(); }
  void InitRowsType21() { buildRows(); }

 protected:
  void initRows() override;
  void writeKits() override;

 private:
  void buildRows();
  void confirmation(int number);
};

class Stm32KompaktAddons : public BatteryKits {
 public:
  explicit Stm32KompaktAddons(AddonBus& bus);
  std::function<void(const QString& listPath)> registerCanList;
  bool BatteryTableLoaded = false;
  int CurrentBatteryCode = 0;
  int MatchedEntry = -1;
  const Stm32KompaktRecords& records() const { return records_; }
  bool ReadBatteryTable();
  void ReadKitSettings();
  void InitAddonRows();
  void ClearStatusLine() { setStatus(QString(), kAddonGrey); }
  void EnableKitChoices();
  void WriteKits();
  // The list the CANopen converter gets ("…\Kompakt_STM32\Parameter_QV1408.txt");
  // empty for a type without one.
  QString canListPath() const;

 protected:
  void initRows() override;
  void readSettings() override {}
  void preselect() override {}
  void activationEnd() override;
  void writeKits() override { WriteKits(); }
  void chosen(int row) override;

 private:
  Stm32KompaktRecords records_{};
  bool fresh_ = false;  // the set-up of this opening ran; its activation decides Aktivieren
};

}  // namespace addons
