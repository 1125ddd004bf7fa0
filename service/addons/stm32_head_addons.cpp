/*
 * Parses the charger parameter table into fixed record slots and translates between those records,
 * the charger's 32-byte block and the entries of a combo list. readChargerTable fills the slots,
 * chargerBatteryList picks the records one machine line offers, and the two match functions look
 * for the current setting in that list, so they return a list position and not a record index. The
 * reader and chargerBlock both go through placeOf, which keeps value limits and byte positions in
 * step. The remaining functions translate TX option bits to combo entries and back; no state is
 * kept between calls.
 */
#include "addons/stm32_head_addons.h"

#include "lists/list_field_reader.h"

#include <algorithm>

namespace addons {

namespace {

constexpr int kHeadFields = 32;

// Where a charger value of the table goes in the block; -1: nowhere (field 27).
struct ValuePlace {
  int byte;
  bool word;
};

// Each 16-bit field shifts the ones after it: field 6 fills bytes 3 and 4, so field 7 goes to byte
// 5. Bytes 24 to 26 and 31 belong to no field; chargerBlock fills them itself.
ValuePlace placeOf(int field) {
  switch (field) {
    case 6: return {3, true};
    case 12: return {10, true};
    case 17: return {16, true};
    case 18: return {18, true};
    case 27: return {-1, false};
    default: break;
  }
  if (field <= 5) return {field - 3, false};         // 3..5 -> 0..2
  if (field <= 11) return {field - 2, false};        // 7..11 -> 5..9
  if (field <= 16) return {field - 1, false};        // 13..16 -> 12..15
  if (field <= 22) return {field + 1, false};        // 19..22 -> 20..23
  return {field + 4, false};                         // 23..26 -> 27..30
}

}  // namespace

bool readChargerTable(const QByteArray& bytes, int minimumRecords, ChargerRecords& records) {
  // A shorter table never offers the records of an earlier read.
  records = ChargerRecords{};
  lists::ListFieldReader reader(bytes, lists::CodePage::Windows1252);
  bool good = true;
  int count = 0, field = 1;
  ChargerTableRecord rec;
  const auto number = [](const lists::ListField& f, int max, int& out) {
    if (f.quoted) return false;
    const int64_t v = lists::listInteger(f.text);
    if (v < 0 || v > max) return false;
    out = int(v);
    return true;
  };
  while (good) {
    const lists::ListField f = reader.read();
    // The field returned together with the end is dropped. A record still open at that point is
    // neither stored nor counted, but does not by itself fail the table.
    if (reader.atEnd()) break;
    if (f.overflow) {
      good = false;
      break;
    }
    if (field == 1) {
      good = number(f, 65535, rec.code);
    } else if (field == 2) {
      good = f.quoted && f.length <= 16;
      rec.name = f.text.leftJustified(16, QLatin1Char(' '), true);
    } else if (field <= 27) {
      good = number(f, placeOf(field).word ? 65535 : 255, rec.values[size_t(field - 3)]);
    } else if (field <= kHeadFields) {
      int flag = 0;
      good = number(f, 1, flag);
      rec.offered[size_t(field - 28)] = flag != 0;
    }
    // Fields after the 32nd are skipped unchecked.
    if (!good) break;
    if (f.endOfRecord) {
      if (field < kHeadFields) {
        good = false;
        break;
      }
      if (count < kChargerRecordSlots) records[size_t(count)] = rec;
      ++count;
      rec = ChargerTableRecord{};
      field = 1;
    } else if (field <= kHeadFields) {
      // The counter stops at 33, so surplus fields keep taking the skipping path until the record
      // ends.
      ++field;
    }
  }
  return good && count >= minimumRecords;
}

std::vector<int> chargerBatteryList(const ChargerRecords& records, ChargerOffer line) {
  std::vector<int> list;
  for (int i = 0; i < kChargerRecordSlots; ++i)
    if (records[size_t(i)].offered[size_t(line)]) list.push_back(i);
  return list;
}

std::vector<uint8_t> chargerBlock(const ChargerTableRecord& record, const std::vector<uint8_t>& readBlock) {
  std::vector<uint8_t> out(kChargerBlockBytes, 0);
  for (int at : {24, 31})
    if (size_t(at) < readBlock.size()) out[size_t(at)] = readBlock[size_t(at)];
  // Field 27 stays out: its place is -1, which would index outside the block.
  for (int field = 3; field <= 26; ++field) {
    const ValuePlace p = placeOf(field);
    const int v = record.values[size_t(field - 3)];
    out[size_t(p.byte)] = uint8_t(v & 0xFF);
    if (p.word) out[size_t(p.byte + 1)] = uint8_t((v >> 8) & 0xFF);
  }
  // Code 300 (0x012C) gives byte 25 = 44 and byte 26 = 1.
  out[25] = uint8_t(record.code & 0xFF);
  out[26] = uint8_t((record.code >> 8) & 0xFF);
  return out;
}

int matchChargerBlock(const std::vector<uint8_t>& block, const ChargerRecords& records, const std::vector<int>& list) {
  if (block.size() < size_t(kChargerBlockBytes)) return -1;
  for (size_t pos = 0; pos < list.size(); ++pos) {
    if (list[pos] < 0 || list[pos] >= kChargerRecordSlots) continue;
    // Built over the read block, bytes 24 and 31 agree by themselves.
    const std::vector<uint8_t> own = chargerBlock(records[size_t(list[pos])], block);
    if (std::equal(own.begin(), own.end(), block.begin())) return int(pos);
  }
  return -1;
}

QString chargerPicture(int code, int listPosition) {
  int number = 1;
  // Code 12 at list position 3 gives picture 4; at position 9 it falls back to picture 1.
  if (code <= 9)
    number = code;
  else if (listPosition <= 8)
    number = listPosition + 1;
  return QStringLiteral("BattRuvLader_%1").arg(number);
}

int matchBatteryCode(int code, const ChargerRecords& records, const std::vector<int>& list) {
  for (size_t pos = 0; pos < list.size(); ++pos)
    if (list[pos] >= 0 && list[pos] < kChargerRecordSlots && records[size_t(list[pos])].code == code) return int(pos);
  return -1;
}

bool chargerTakes32Bytes(const std::array<uint8_t, 3>& r) {
  constexpr std::array<uint8_t, 3> kLastShort{4, 4, 0};
  // Arrays compare element by element from the left: 4.4.1 and 4.10.0 are above the limit, 4.4.0
  // and 0.0.0 are not.
  return kLastShort < r;
}

TxKitChoices txKitsFromOptions(const std::vector<uint8_t>& options) {
  TxKitChoices c;
  if (options.size() < 3) return c;
  c.sideBrush = (options[0] & 0x04) ? 1 : 0;
  c.ksb = (options[0] & 0x08) ? 1 : 0;
  const bool bit0 = options[2] & 0x01, bit1 = options[2] & 0x02;
  // Both bits give entry 1, bit 0 alone entry 2, bit 1 alone entry 3, neither entry 0.
  c.beacon = bit0 && bit1 ? 1 : bit0 ? 2 : bit1 ? 3 : 0;
  return c;
}

void applyTxKits(std::vector<uint8_t>& options, const TxKitChoices& choices, bool batteryMachine) {
  if (options.size() < 3) return;
  const auto set = [&](size_t byte, uint8_t bits, bool on) {
    options[byte] = uint8_t(on ? (options[byte] | bits) : (options[byte] & ~bits));
  };
  // Bits 2 and 6 are written together, although txKitsFromOptions looks only at bit 2.
  if (choices.sideBrush >= 0) set(0, 0x44, choices.sideBrush == 1);
  // Switching off clears byte 0 bit 7 on both kinds of machine; switching on touches it only on
  // battery machines.
  if (choices.ksb == 1) {
    set(0, batteryMachine ? 0x88 : 0x08, true);
    set(1, 0x40, true);
  } else if (choices.ksb == 0) {
    set(0, 0x88, false);
    set(1, 0x40, false);
  }
  // Inverse of the reading rule: entry 2 sets bit 0 and clears bit 1.
  if (choices.beacon >= 0) {
    set(2, 0x01, choices.beacon == 1 || choices.beacon == 2);
    set(2, 0x02, choices.beacon == 1 || choices.beacon == 3);
  }
}

}  // namespace addons
