#pragma once
// The add-on kits of the Mervo compact controller (mervoAddons): the two
// battery table layouts and their reader, the battery block the controller
// keeps (serial and CAN form, checksum, match against the table), and the
// window's logic on the add-on skeleton.
#include "addons/addon_kits.h"
#include "lists/list_field_reader.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace addons {

inline constexpr int kMervoRecordSlots = 51;
inline constexpr int kBatteryListPositions = 16;

// Offer flags by model column.
enum MervoOffer { OfferQ12S, OfferQ12N, OfferQ17N, OfferQ26N, OfferQ318N, kMervoOffers };

struct MervoBatteryRecord {
  int code = 0;             // battery code 0..9
  QString name;             // padded with blanks to 16 characters
  int value3 = 0;           // only the table with the identifier column has it
  std::array<int, 22> values{};  // values 4 to 25
  std::array<bool, kMervoOffers> offered{};
  bool operator==(const MervoBatteryRecord&) const = default;
};
using MervoRecords = std::array<MervoBatteryRecord, kMervoRecordSlots>;

// The table file the controller's version selects: the layout with the
// identifier column ("value 3") above version byte 37 and on type 35.
bool mervoPalvoTable(int machineType, int versionByte);
QString mervoTableFile(bool palvo);

// ReadBatteryTable on the file's bytes: true when more than 4 complete
// records were read and no field was bad. The slots are cleared first; records
// past the 51st are checked but not kept.
bool readMervoBatteryTable(const QByteArray& bytes, bool palvo, MervoRecords& records);

// Offer column of a machine type (30 to 35); -1 for others.
int mervoOfferColumn(int machineType);
// List position -> record index, at most 16 positions.
std::vector<int> mervoBatteryList(const MervoRecords& records, int machineType);

// The serial block as written from address 192 (block offsets 2..63).
std::vector<uint8_t> mervoSerialBlock(const MervoBatteryRecord& r, bool palvo);
// The CAN block, 71 bytes (0..63 to address 512, 64..70 to 576).
std::vector<uint8_t> mervoCanBlock(const MervoBatteryRecord& r, bool palvo);
// A serial block read back (64 bytes from 190): its checksum is right.
bool mervoBlockChecksumOk(const std::vector<uint8_t>& block);
// The first list position whose record matches the block; -1 when none.
int mervoMatchBlock(const std::vector<uint8_t>& block, const MervoRecords& records, const std::vector<int>& list,
                    bool palvo);
// Picture name of a battery (without folder and ".jpg").
QString mervoBatteryPicture(const QString& name, int machineType, int listPosition);

struct MervoMachine {
  int machineType = 30;
  bool canMode = false;
  int controllerNode = 1;
  int versionByte = 0;  // NodeVersion of identification entry 0
  bool canActive = false;
};

class MervoAddons : public AddonKits {
 public:
  // Where the window finds its table and hands the CAN list (set by the window).
  std::function<lists::ListFileData(const QString& file)> readTableFile;
  std::function<void(const QString& listPath)> registerCanList;

  MervoAddons(AddonBus& bus, MervoMachine machine);

  MervoMachine& machine() { return machine_; }
  void takeMachine(const engine::MachineState& state) override;
  const MervoRecords& records() const { return records_; }
  const std::vector<int>& batteryList() const { return list_; }
  int BatteryListCount() const { return int(list_.size()); }
  bool palvoTable() const { return palvo_; }
  uint8_t optionByte = 0, brushSetting = 0, displayModeByte = 0;
  int currentBatteryCode = 0;
  // Block reads at activation before the repetition gives up.
  static constexpr int kBlockReadLimit = 40;
  static constexpr uint32_t kBlockReadMs = 20000;

  bool ReadBatteryTable();
  void ReadKitSettings();
  void EnableKitChoices();
  void WriteAddonSettings();
  bool queryUnload(bool closingAllForms) override;

  // The list of the CAN path for this model ("…\Mervo\Parameter_Q17N_CAN.txt").
  QString canListPath() const;

 protected:
  void initRows() override;
  void readSettings() override { ReadKitSettings(); }
  void preselect() override;
  void writeKits() override;
  void chosen(int row) override;

 private:
  bool serial() const { return !machine_.canMode; }
  int brushAddress() const;
  int displayAddress() const;
  void choice(int row, int c);
  MervoMachine machine_;
  MervoRecords records_{};
  std::vector<int> list_;
  bool palvo_ = false;
};

}  // namespace addons
