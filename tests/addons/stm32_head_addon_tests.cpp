// The charger table of the STM32-head add-on windows, the charger block built
// from a record, the match against a block read from the charger and the
// record pictures, as plain code.
#include "addons/stm32_head_addons.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace addons;

namespace {

using Bytes = std::vector<uint8_t>;

// A record in the table's syntax: field 1 the code, the charger values
// first, first + 1, ... (16-bit fields 1000 + k), the reserved field 7 and
// the five offer flags.
struct Row {
  int code = 3;
  QString name = QStringLiteral("BLEI 24V 240AH");
  int first = 10;
  std::array<int, 5> flags{1, 1, 1, 1, 1};
  QString override;  // replaces field `overrideField` when set
  int overrideField = 0;
};

bool wordField(int field) { return field == 6 || field == 12 || field == 17 || field == 18; }

QByteArray line(const Row& r, const char* end = "\r\n") {
  QStringList f{QString::number(r.code), QLatin1Char('"') + r.name + QLatin1Char('"')};
  for (int field = 3; field <= 26; ++field) f << QString::number(wordField(field) ? 1000 + field : r.first + field);
  f << QStringLiteral("7");
  for (int flag : r.flags) f << QString::number(flag);
  if (r.overrideField > 0) f[r.overrideField - 1] = r.override;
  return f.join(QLatin1Char(';')).toLatin1() + end;
}

QByteArray rows(int count) {
  QByteArray out;
  for (int i = 0; i < count; ++i) {
    Row r;
    r.code = i;
    r.name = QStringLiteral("BATT %1").arg(i);
    r.first = i;
    out += line(r);
  }
  return out;
}

Row with(int field, const char* text) {
  Row r;
  r.overrideField = field;
  r.override = QString::fromLatin1(text);
  return r;
}

}  // namespace

TEST(ChargerTable, ReaderCases) {
  struct Case {
    const char* what;
    QByteArray bytes;
    int minimum;
    bool ok;
  };
  Row last;
  last.code = 9;
  Row longName;
  longName.name = QStringLiteral("ABCDEFGHIJKLMNOP");
  Row tooLong;
  tooLong.name = QStringLiteral("ABCDEFGHIJKLMNOPQ");
  Row at;
  at.name = QStringLiteral("ABCDEFG@IJKLMNOP");
  const std::vector<Case> cases{
      {"5 records", rows(5), 5, true},
      {"4 records", rows(4), 5, false},
      {"4 records in the Q355T window", rows(4), 1, true},
      {"one record in the Q355T window", rows(1), 1, true},
      {"a last line without line feed is not counted", rows(4) + line(last, ""), 5, false},
      {"an empty line", rows(3) + "\r\n" + rows(3), 5, false},
      {"a name of 16 characters", rows(4) + line(longName), 5, true},
      {"a name of 17 characters", rows(4) + line(tooLong), 5, false},
      {"@ counts as one character", rows(4) + line(at), 5, true},
      {"code 65535", rows(4) + line(with(1, "65535")), 5, true},
      {"code 65536", rows(4) + line(with(1, "65536")), 5, false},
      {"a byte of 256", rows(4) + line(with(3, "256")), 5, false},
      {"a word of 65535", rows(4) + line(with(6, "65535")), 5, true},
      {"a quoted number", rows(4) + line(with(4, "\"4\"")), 5, false},
      {"an unquoted name", rows(4) + line(with(2, "NAME")), 5, false},
      {"a flag of 2", rows(4) + line(with(30, "2")), 5, false},
      {"a reserved field of 256", rows(4) + line(with(27, "256")), 5, false},
      {"a short record", rows(4) + "1;\"X\";1;2;3\r\n", 5, false},
      {"a 33rd field is skipped unchecked", rows(4) + line(Row{}, ";\"any thing\"\r\n"), 5, true},
      {"empty", QByteArray(), 1, false},
      {"40 records", rows(40), 5, true},
  };
  for (const Case& c : cases) {
    ChargerRecords records;
    EXPECT_EQ(readChargerTable(c.bytes, c.minimum, records), c.ok) << c.what;
  }
}

TEST(ChargerTable, ValuesNamesSlotsAndRereads) {
  ChargerRecords records;
  // Byte fields round halves to the even neighbour.
  Row half = with(3, "2.5");
  ASSERT_TRUE(readChargerTable(rows(4) + line(half) + line(with(3, "3.5")), 5, records));
  EXPECT_EQ(records[4].values[0], 2);
  EXPECT_EQ(records[5].values[0], 4);
  EXPECT_EQ(records[4].name, QStringLiteral("BLEI 24V 240AH  "));
  EXPECT_EQ(records[4].values[3], 1006) << "field 6";
  EXPECT_EQ(records[4].values[24], 7) << "the reserved field";
  EXPECT_EQ(records[4].offered, (std::array<bool, 5>{true, true, true, true, true}));

  // 40 records: 31 kept, the rest only counted.
  ASSERT_TRUE(readChargerTable(rows(40), 5, records));
  EXPECT_EQ(records[30].name, QStringLiteral("BATT 30         "));
  EXPECT_EQ(chargerBatteryList(records, OfferTX).size(), 31u);

  // A shorter table after a longer one offers none of the dropped records.
  ASSERT_TRUE(readChargerTable(rows(6), 5, records));
  EXPECT_EQ(chargerBatteryList(records, OfferQ336T).size(), 6u);
  EXPECT_EQ(records[6], ChargerTableRecord{});

  // The offer flags select by line, in file order.
  Row q336t;
  q336t.flags = {1, 0, 0, 0, 0};
  Row tx;
  tx.flags = {0, 0, 0, 1, 0};
  ASSERT_TRUE(readChargerTable(line(tx) + line(q336t) + line(tx) + line(q336t) + line(tx), 5, records));
  EXPECT_EQ(chargerBatteryList(records, OfferQ336T), (std::vector<int>{1, 3}));
  EXPECT_EQ(chargerBatteryList(records, OfferTX), (std::vector<int>{0, 2, 4}));
  EXPECT_TRUE(chargerBatteryList(records, OfferQ31TU).empty());
}

TEST(ChargerBlock, BuildMatchAndPictures) {
  ChargerTableRecord r;
  r.code = 0x0123;
  for (int k = 0; k < kChargerValues; ++k) r.values[size_t(k)] = 0x10 + k;
  r.values[3] = 0x1234;   // field 6
  r.values[9] = 0x2345;   // field 12
  r.values[14] = 0x3456;  // field 17
  r.values[15] = 0x4567;  // field 18
  r.values[24] = 0x99;    // reserved, never written
  r.offered.fill(true);
  Bytes read(32, 0xEE);
  read[24] = 0xA4;
  read[31] = 0xB1;
  const Bytes block = chargerBlock(r, read);
  EXPECT_EQ(block, (Bytes{0x10, 0x11, 0x12, 0x34, 0x12, 0x14, 0x15, 0x16, 0x17, 0x18, 0x45, 0x23, 0x1A, 0x1B, 0x1C,
                          0x1D, 0x56, 0x34, 0x67, 0x45, 0x20, 0x21, 0x22, 0x23, 0xA4, 0x23, 0x01, 0x24, 0x25, 0x26,
                          0x27, 0xB1}));

  ChargerRecords records{};
  ChargerTableRecord other = r;
  other.values[0] = 0x55;
  records[0] = other;
  records[1] = r;
  records[2] = r;
  const std::vector<int> list{0, 1, 2};
  // Bytes 24 and 31 and the reserved field take no part; the first listed match wins.
  Bytes fromCharger = block;
  fromCharger[24] = 0x00;
  fromCharger[31] = 0x77;
  EXPECT_EQ(matchChargerBlock(fromCharger, records, list), 1);
  records[1].values[24] = 0x01;
  EXPECT_EQ(matchChargerBlock(fromCharger, records, list), 1);
  for (size_t at : {size_t(0), size_t(4), size_t(26), size_t(30)}) {
    Bytes changed = block;
    changed[at] ^= 0x01;
    EXPECT_EQ(matchChargerBlock(changed, records, list), -1) << at;
  }
  EXPECT_EQ(matchChargerBlock(Bytes(31, 0), records, list), -1) << "a short block";
  EXPECT_EQ(matchChargerBlock(block, records, {}), -1);

  struct Pic {
    int code, position;
    const char* name;
  };
  for (const Pic& p : {Pic{0, 5, "BattRuvLader_0"}, Pic{9, 20, "BattRuvLader_9"}, Pic{12, 3, "BattRuvLader_4"},
                       Pic{12, 8, "BattRuvLader_9"}, Pic{12, 9, "BattRuvLader_1"}, Pic{12, 10, "BattRuvLader_1"}})
    EXPECT_EQ(chargerPicture(p.code, p.position), QString::fromLatin1(p.name)) << p.code << " " << p.position;
}

TEST(TxKits, OptionBitsReadAndWritten) {
  struct Read {
    Bytes options;
    TxKitChoices entries;
  };
  for (const Read& r : {Read{{0x00, 0x00, 0x00}, {0, 0, 0}}, Read{{0x04, 0x00, 0x03}, {1, 0, 1}},
                        Read{{0x08, 0x00, 0x01}, {0, 1, 2}}, Read{{0x40, 0x00, 0x02}, {0, 0, 3}}})
    EXPECT_EQ(txKitsFromOptions(r.options), r.entries) << int(r.options[0]) << " " << int(r.options[2]);

  struct Write {
    const char* what;
    Bytes before;
    TxKitChoices choices;
    bool battery;
    Bytes after;
  };
  const std::vector<Write> writes{
      {"battery machine: beacon 2, KSB 1, side brush 1", {0, 0, 0}, {1, 1, 2}, true, {0xCC, 0x40, 0x01}},
      {"other TX machine: side brush 0", {0, 0, 0}, {0, 1, 2}, false, {0x08, 0x40, 0x01}},
      {"side brush 0 clears bit 6 alone too", {0x40, 0, 0}, {0, -1, -1}, false, {0x00, 0, 0}},
      {"KSB 0 clears bits 3 and 7 and byte 1 bit 6", {0xFF, 0xFF, 0xFF}, {-1, 0, -1}, false, {0x77, 0xBF, 0xFF}},
      {"beacon 3 and 0", {0, 0, 0x01}, {-1, -1, 3}, false, {0, 0, 0x02}},
      {"unticked rows keep their bits", {0x4C, 0x40, 0x03}, {-1, -1, -1}, true, {0x4C, 0x40, 0x03}},
      {"beacon 0 clears both bits only", {0, 0, 0xFF}, {-1, -1, 0}, false, {0, 0, 0xFC}},
  };
  for (const Write& w : writes) {
    Bytes options = w.before;
    applyTxKits(options, w.choices, w.battery);
    EXPECT_EQ(options, w.after) << w.what;
  }
}
