#pragma once
// The add-on kit windows of the STM32 head CPU as plain logic on the add-on
// skeleton: one class for the four machine lines, which differ by a table
// (charger module, offer flag, row set, minimum records, option bits).
#include "addons/addon_kits.h"
#include "addons/stm32_head_addons.h"
#include "lists/list_field_reader.h"
#include "parameters/parameter_list_registration.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>
#include "base/window_ids.h"

namespace addons {

enum class Stm32Line { Q336T, TX, Q31TU, Q355T };

// What the lines differ in.
struct Stm32LineTable {
  Stm32Line line;
  svc::WindowId window;
  ChargerOffer offer;    // the table's offer flag of the line
  int chargerModule;     // bus module of the charger; 0: the battery code lives in the head CPU
  int minimumRecords;    // records the table needs
  int firstType, lastType;  // machine types the window serves (besides the offline test mode)
  bool everyActivation;  // reads the machine again on every activation
};
const Stm32LineTable& stm32LineTable(Stm32Line line);

inline const QString kChargerTableFile = QStringLiteral("BatterieLademodulRUV_Parameter.txt");

// The kinds of kit rows.
enum class HeadKit { Charger, SideBrush, Ksb, Chemistry, Beacon };

// What the windows look at of the machine.
struct Stm32HeadMachine {
  int machineType = 0;
  int subFamily = 0;
  std::array<bool, 21> present{};  // TypePresent by bus module
  bool txBattery = false;          // Stm32GroupTXBattery
  bool groupQ31TU = false;
  bool zelkActive = false;
  bool zelkMode = false;
};

class Stm32HeadAddons : public AddonKits {
 public:
  Stm32HeadAddons(AddonBus& bus, Stm32Line line, Stm32HeadMachine machine = {});

  // Set by the window: the table file by name, the registration with the
  // ZELK converter, the head CPU's software revision from the converter, and
  // the message window (`wait`: shown until answered or closed, then hidden).
  std::function<lists::ListFileData(const QString& file)> readTableFile;
  std::function<void(const std::vector<parameters::ZelkListEntry>&)> registerLists;
  std::function<std::array<uint8_t, 3>()> readRevision;
  std::function<void(const QString& text, bool wait)> message;

  const Stm32LineTable& table() const { return table_; }
  Stm32HeadMachine& machine() { return machine_; }
  void takeMachine(const engine::MachineState& state) override;

  const ChargerRecords& records() const { return records_; }
  const std::vector<int>& batteryList() const { return list_; }
  int BatteryListCount() const { return int(list_.size()); }
  bool ChargerTableLoaded() const { return tableLoaded_; }
  int MatchedEntry() const { return matched_; }
  bool ChargerRowPresent() const { return rowOf(HeadKit::Charger) >= 0; }
  // Row number of a kit; -1 when the window shows no such row.
  int rowOf(HeadKit kit) const;
  HeadKit kitOf(int row) const { return kits_.at(size_t(row)); }

  // The machine's settings as last read (taken only from completed reads).
  std::vector<uint8_t> HeadOptions = std::vector<uint8_t>(5, 0);
  std::vector<uint8_t> ChargerBlock = std::vector<uint8_t>(kChargerBlockBytes, 0);
  std::array<uint8_t, 3> HeadRevision{};
  int BatteryCode = 0;

  // The parameter lists the line registers with the ZELK converter.
  std::vector<parameters::ZelkListEntry> zelkLists() const;

  bool ReadChargerTable();
  void ReadChargerBlock();
  void ReadBatteryCode();
  void ReadHeadOptions();
  void InitAddonRows();
  void PreselectKits();
  void WriteKits() { writeKits(); }

 protected:
  void initRows() override;
  void readSettings() override;
  void preselect() override;
  void writeKits() override;
  void chosen(int row) override;
  void applyAktivierenRule() override;

 private:
  bool typeServed() const;
  bool offline() const { return bus_.offline(); }
  void addRow(HeadKit kit);
  void setUpTable();
  void showRecordPicture(int row, int position);
  void preselectRow(HeadKit kit, int choice);
  bool send(engine::Job job, int module, int address, const std::vector<uint8_t>& data);
  int choiceOf(HeadKit kit) const;
  bool tickedChoice(HeadKit kit) const;

  const Stm32LineTable& table_;
  Stm32HeadMachine machine_;
  ChargerRecords records_{};
  std::vector<int> list_;
  std::vector<HeadKit> kits_;
  bool tableLoaded_ = false;
  int matched_ = -1;
  // Q355T: Aktivieren waits for the user's choice after a good table read.
  bool holdAktivieren_ = false;
};

}  // namespace addons
