#pragma once
// The add-on kits of the STM32 head CPU: the charger parameter table shared
// by the four windows of its machine lines, the block of the RUV on-board
// charger built from a table record, the rule that recognises the charger's
// current setting and the record pictures.
#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace addons {

inline constexpr int kChargerRecordSlots = 31;
inline constexpr int kChargerBlockBytes = 32;
// Fields 3 to 27 of a record: the charger values and the reserved field.
inline constexpr int kChargerValues = 25;

// Offer flags (fields 28 to 32) by machine line.
enum ChargerOffer { OfferQ336T, OfferUnusedLine, OfferQ31TU, OfferTX, OfferQ355T, kChargerOffers };

struct ChargerTableRecord {
  int code = 0;                              // field 1, 0..65535
  QString name;                              // padded with blanks to 16 characters
  std::array<int, kChargerValues> values{};  // fields 3 to 27
  std::array<bool, kChargerOffers> offered{};
  bool operator==(const ChargerTableRecord&) const = default;
};
using ChargerRecords = std::array<ChargerTableRecord, kChargerRecordSlots>;

// ReadChargerTable on the file's bytes: true when no field was bad and at
// least `minimumRecords` complete records were read. The slots are cleared
// first; records past the 31st are checked and counted but not kept.
bool readChargerTable(const QByteArray& bytes, int minimumRecords, ChargerRecords& records);

// List position -> record index for the records offered on `line`, in file order.
std::vector<int> chargerBatteryList(const ChargerRecords& records, ChargerOffer line);

// The 32 bytes to write for a record: the table's bytes, 16-bit values low
// byte first, bytes 24 and 31 from the block read from the charger (0 when
// that block is shorter).
std::vector<uint8_t> chargerBlock(const ChargerTableRecord& record, const std::vector<uint8_t>& readBlock);

// The first list position whose record gives the 30 table bytes of `block`;
// -1 when none does or the block is short.
int matchChargerBlock(const std::vector<uint8_t>& block, const ChargerRecords& records, const std::vector<int>& list);

// Picture name of a listed record (without folder and ".jpg").
QString chargerPicture(int code, int listPosition);

// The head CPU keeps its battery code itself (Q355T line): the first list
// position whose record carries `code`; the other fields take no part.
int matchBatteryCode(int code, const ChargerRecords& records, const std::vector<int>& list);

// Chargers behind a head CPU above software 4.4.0 take all 32 bytes; older
// ones only bytes 0 to 30.
bool chargerTakes32Bytes(const std::array<uint8_t, 3>& headRevision);

// The kits of the TX line in the head CPU's option bytes (at least 3):
// side brush byte 0 bit 2, KSB byte 0 bit 3, beacon byte 2 bits 0 and 1.
struct TxKitChoices {
  int sideBrush = -1;  // -1: the row is not written
  int ksb = -1;
  int beacon = -1;
  bool operator==(const TxKitChoices&) const = default;
};
// The combo entries the option bytes read select.
TxKitChoices txKitsFromOptions(const std::vector<uint8_t>& options);
// Sets and clears the option bits of the chosen entries; rows at -1 keep
// their bits. The KSB also sets byte 0 bit 7 on battery TX machines
// (Stm32GroupTXBattery).
void applyTxKits(std::vector<uint8_t>& options, const TxKitChoices& choices, bool batteryMachine);

}  // namespace addons
