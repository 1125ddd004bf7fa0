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
  // Byte field n carries first + n, so the default 10 puts 13 into field 3 and 36 into field 26.
  int first = 10;
  std::array<int, 5> flags{1, 1, 1, 1, 1};
  QString override;  // replaces field `overrideField` when set
  int overrideField = 0;
};

// The reader stores field n in values[n - 3], so these four 16-bit fields come back as values 3,
// 9, 14 and 15.
bool wordField(int field) { return field == 6 || field == 12 || field == 17 || field == 18; }

// Joins 32 fields: code, quoted name, 24 charger values, the reserved field and five flags. The
// end text is appended as it stands, so a test can leave out the line feed with "" or add a 33rd
// field with ";...".
QByteArray line(const Row& r, const char* end = "\r\n") {
  QStringList f{QString::number(r.code), QLatin1Char('"') + r.name + QLatin1Char('"')};
  for (int field = 3; field <= 26; ++field) f << QString::number(wordField(field) ? 1000 + field : r.first + field);
  f << QStringLiteral("7");
  for (int flag : r.flags) f << QString::number(flag);
  // The list counts from 0 and the fields from 1. The replacement goes in after the name was
  // quoted, so it must bring its own quotes, which lets a test write an unquoted name or a quoted
  // number.
  if (r.overrideField > 0) f[r.overrideField - 1] = r.override;
  return f.join(QLatin1Char(';')).toLatin1() + end;
}

// Record i has code i, name "BATT i" and byte fields i + 3 to i + 26. With 40 records the largest
// byte field is 39 + 26 = 65, well inside the byte range.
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

// Gives the default record with one field's text replaced; the field number counts from 1.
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
  // This record follows four complete ones without its line feed. Were it counted, the table would
  // reach the minimum of 5 and the case would be accepted.
  Row last;
  last.code = 9;
  Row longName;
  longName.name = QStringLiteral("ABCDEFGHIJKLMNOP");
  Row tooLong;
  tooLong.name = QStringLiteral("ABCDEFGHIJKLMNOPQ");
  Row at;
  at.name = QStringLiteral("ABCDEFG@IJKLMNOP");
  // Where rows(4) is followed by one special line and the minimum is 5, the outcome hangs on that
  // line alone. The case with an empty line has six good records around it, so too few records
  // cannot be why it is refused.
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

// One records object serves all the reads here, so each later read also shows what it does with
// the slots filled by the one before.
TEST(ChargerTable, ValuesNamesSlotsAndRereads) {
  ChargerRecords records;
  // Byte fields round halves to the even neighbour.
  Row half = with(3, "2.5");
  // Two halves are needed to tell the rounding rules apart: 2.5 goes down to 2 and 3.5 goes up to
  // 4, while plain rounding up would give 3 and 4.
  ASSERT_TRUE(readChargerTable(rows(4) + line(half) + line(with(3, "3.5")), 5, records));
  EXPECT_EQ(records[4].values[0], 2);
  EXPECT_EQ(records[5].values[0], 4);
  // The 14 characters of the name are padded with blanks to the fixed width of 16.
  EXPECT_EQ(records[4].name, QStringLiteral("BLEI 24V 240AH  "));
  EXPECT_EQ(records[4].values[3], 1006) << "field 6";
  EXPECT_EQ(records[4].values[24], 7) << "the reserved field";
  EXPECT_EQ(records[4].offered, (std::array<bool, 5>{true, true, true, true, true}));

  // 40 records: 31 kept, the rest only counted.
  ASSERT_TRUE(readChargerTable(rows(40), 5, records));
  // Slot 30 is the last of the 31 that are kept; records 31 to 39 of the file leave no trace in
  // the array.
  EXPECT_EQ(records[30].name, QStringLiteral("BATT 30         "));
  // Every row built by rows() carries all five flags, so the list is as long as the number of kept
  // records.
  EXPECT_EQ(chargerBatteryList(records, OfferTX).size(), 31u);

  // A shorter table after a longer one offers none of the dropped records.
  ASSERT_TRUE(readChargerTable(rows(6), 5, records));
  EXPECT_EQ(chargerBatteryList(records, OfferQ336T).size(), 6u);
  // Slot 6 held "BATT 6" from the table of 40. It must be back at its default value, otherwise a
  // stale record could still be offered.
  EXPECT_EQ(records[6], ChargerTableRecord{});

  // The offer flags select by line, in file order.
  Row q336t;
  // The first flag stands for OfferQ336T and the fourth for OfferTX, as the two lists below
  // confirm.
  q336t.flags = {1, 0, 0, 0, 0};
  Row tx;
  tx.flags = {0, 0, 0, 1, 0};
  ASSERT_TRUE(readChargerTable(line(tx) + line(q336t) + line(tx) + line(q336t) + line(tx), 5, records));
  // The lists hold record indexes, not codes; all five records here share code 3.
  EXPECT_EQ(chargerBatteryList(records, OfferQ336T), (std::vector<int>{1, 3}));
  EXPECT_EQ(chargerBatteryList(records, OfferTX), (std::vector<int>{0, 2, 4}));
  EXPECT_TRUE(chargerBatteryList(records, OfferQ31TU).empty());
}

TEST(ChargerBlock, BuildMatchAndPictures) {
  ChargerTableRecord r;
  // The code ends up low byte first in bytes 25 and 26 of the block, here 23 01.
  r.code = 0x0123;
  // Neighbouring values differ, so a value that lands at the wrong offset shows up in the
  // comparison.
  for (int k = 0; k < kChargerValues; ++k) r.values[size_t(k)] = 0x10 + k;
  r.values[3] = 0x1234;   // field 6
  r.values[9] = 0x2345;   // field 12
  r.values[14] = 0x3456;  // field 17
  r.values[15] = 0x4567;  // field 18
  r.values[24] = 0x99;    // reserved, never written
  r.offered.fill(true);
  // The filler 0xEE would appear in the result if any byte other than 24 and 31 were taken over
  // from the block that was read.
  Bytes read(32, 0xEE);
  read[24] = 0xA4;
  read[31] = 0xB1;
  const Bytes block = chargerBlock(r, read);
  // Values 0 to 19 fill bytes 0 to 23, the four words low byte first, as 0x1234 gives 34 12 in
  // bytes 3 and 4. Byte 24 is kept from the charger, 25 and 26 hold the code, values 20 to 23
  // follow in bytes 27 to 30, and byte 31 is kept again.
  EXPECT_EQ(block, (Bytes{0x10, 0x11, 0x12, 0x34, 0x12, 0x14, 0x15, 0x16, 0x17, 0x18, 0x45, 0x23, 0x1A, 0x1B, 0x1C,
                          0x1D, 0x56, 0x34, 0x67, 0x45, 0x20, 0x21, 0x22, 0x23, 0xA4, 0x23, 0x01, 0x24, 0x25, 0x26,
                          0x27, 0xB1}));

  ChargerRecords records{};
  ChargerTableRecord other = r;
  // Record 0 differs from the block in its first value only, so the search has to pass over it and
  // reach the two equal records behind it.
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
  // If the reserved value were compared, record 1 would drop out now and the result would move on
  // to 2.
  records[1].values[24] = 0x01;
  EXPECT_EQ(matchChargerBlock(fromCharger, records, list), 1);
  // The offsets sample the first value, the high byte of the first word, the high byte of the code
  // and the last value. One flipped bit in any of them must leave no record matching.
  for (size_t at : {size_t(0), size_t(4), size_t(26), size_t(30)}) {
    Bytes changed = block;
    changed[at] ^= 0x01;
    EXPECT_EQ(matchChargerBlock(changed, records, list), -1) << at;
  }
  EXPECT_EQ(matchChargerBlock(Bytes(31, 0), records, list), -1) << "a short block";
  // The array still contains matching records, but with an empty list none of them may be found.
  EXPECT_EQ(matchChargerBlock(block, records, {}), -1);

  struct Pic {
    int code, position;
    const char* name;
  };
  // Codes 0 and 9 name their own picture whatever the position. Code 12 goes by the list position
  // instead: positions 3 and 8 give pictures 4 and 9, while 9 and 10 both fall back to picture 1.
  for (const Pic& p : {Pic{0, 5, "BattRuvLader_0"}, Pic{9, 20, "BattRuvLader_9"}, Pic{12, 3, "BattRuvLader_4"},
                       Pic{12, 8, "BattRuvLader_9"}, Pic{12, 9, "BattRuvLader_1"}, Pic{12, 10, "BattRuvLader_1"}})
    EXPECT_EQ(chargerPicture(p.code, p.position), QString::fromLatin1(p.name)) << p.code << " " << p.position;
}

TEST(TxKits, OptionBitsReadAndWritten) {
  struct Read {
    Bytes options;
    TxKitChoices entries;
  };
  // The entries are side brush, KSB and beacon. Bit 2 of byte 0 reads as the side brush and bit 3
  // as the KSB, whereas bit 6 alone counts for neither. The low two bits of byte 2 give the
  // beacon: 3 is entry 1, 1 is entry 2 and 2 is entry 3.
  for (const Read& r : {Read{{0x00, 0x00, 0x00}, {0, 0, 0}}, Read{{0x04, 0x00, 0x03}, {1, 0, 1}},
                        Read{{0x08, 0x00, 0x01}, {0, 1, 2}}, Read{{0x40, 0x00, 0x02}, {0, 0, 3}}})
    EXPECT_EQ(txKitsFromOptions(r.options), r.entries) << int(r.options[0]) << " " << int(r.options[2]);

  struct Write {
    const char* what;
    Bytes before;
    // In the order side brush, KSB, beacon; -1 stands for an unticked row, whose bits must stay as
    // they were.
    TxKitChoices choices;
    bool battery;
    Bytes after;
  };
  // The battery machine gets 0xCC, that is bits 2, 3, 6 and 7, where KSB 1 on the other machine
  // sets only bit 3 in byte 0. The cases starting from 0xFF show that clearing one kit leaves the
  // bits of its neighbours alone.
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
    // applyTxKits changes the bytes in place, so it works on a copy of the constant case.
    Bytes options = w.before;
    applyTxKits(options, w.choices, w.battery);
    EXPECT_EQ(options, w.after) << w.what;
  }
}

// ---- the four windows' logic against a recording bus ------------------------------------------

#include "addons/stm32_head_kits.h"

#include <map>

namespace {

std::string hexOf(const Bytes& b) {
  std::string s;
  // Four characters are just enough for a blank, two hex digits and the closing zero.
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    s += buf;
  }
  return s;
}

// The machine as a memory per module; every call is logged:
// "R<job> <module>.<address> <length>", "W<job> <module>.<address> <bytes>",
// "P" (parameter mode asked for) and "I" (identified again).
struct RecordingBus : AddonBus {
  // Keyed by the exact start address, so data stored at 12.0 is not visible through a read at
  // 12.2. Writes are logged but not stored here; a later read still returns what the test put in.
  std::map<std::pair<int, int>, Bytes> memory;
  std::vector<std::string> log;
  bool isOffline = false, failed = false, modeComes = true;
  // -1 means no limit. With 1, the first write succeeds and brings the counter to 0, and the
  // second one sets failed.
  int writesBeforeLoss = -1;  // the connection goes with the next write after these

  bool read(int module, int address, int length, Bytes& data, engine::Job job) override {
    // Logged before the connection is checked, so an attempt that fails still appears in the log.
    // A test expecting an empty log therefore proves that no call was made at all.
    log.push_back("R" + std::to_string(engine::code(job)) + " " + std::to_string(module) + "." +
                  std::to_string(address) + " " + std::to_string(length));
    if (isOffline || failed) return false;
    // An address no test has filled yields an empty block, which the resize pads with zeros. Tests
    // may therefore store just the leading bytes, such as three of the six option bytes.
    data = memory[{module, address}];
    data.resize(size_t(length));
    return true;
  }
  bool write(engine::Job job, int module, int address, const Bytes& data) override {
    log.push_back("W" + std::to_string(engine::code(job)) + " " + std::to_string(module) + "." +
                  std::to_string(address) + " " + hexOf(data));
    // The test comes before the countdown; the other way round, a value of 1 would already lose
    // the first write. Once set, failed stays set, so all later reads and writes fail too.
    if (writesBeforeLoss == 0) failed = true;
    if (writesBeforeLoss >= 0) --writesBeforeLoss;
    return !failed;
  }
  bool parameterMode() override {
    log.push_back("P");
    return modeComes && !failed;
  }
  void identify() override { log.push_back("I"); }
  bool offline() const override { return isOffline; }
  bool commFailed() const override { return failed; }
  // Hands out the log and leaves it empty, so the next check sees only the calls made since this
  // one.
  std::vector<std::string> take() { return std::exchange(log, {}); }
};

// A table of six records: codes 10..15, record k offered on every line but
// record 1 only on the TX line; record 4 has code 300, as has record 5.
QByteArray sixRecords() {
  QByteArray out;
  for (int k = 0; k < 6; ++k) {
    Row r;
    // The codes in order are 10, 11, 12, 13, 300 and 300. The shared code needs two bytes, 2C 01,
    // so both halves of a code are exercised.
    r.code = k >= 4 ? 300 : 10 + k;
    r.name = QStringLiteral("BATT %1").arg(k);
    // The differing start value keeps the charger blocks of records 4 and 5 distinct although
    // their codes are equal.
    r.first = 20 + k;
    // Leaving record 1 out on the other lines makes list position and record index differ there:
    // position 1 is record 2.
    if (k == 1) r.flags = {0, 0, 0, 1, 0};
    out += line(r);
  }
  return out;
}

// The add-on logic wired to the recording bus, with a table file and a message box the tests
// control.
struct Kits {
  // Must stay ahead of kits: members are built in the order of declaration, and the constructor
  // passes bus on to kits.
  RecordingBus bus;
  QByteArray tableBytes = sixRecords();
  bool tableMissing = false;
  std::vector<std::string> messages;
  Stm32HeadAddons kits;

  Kits(Stm32Line line, int type, std::initializer_list<int> modules = {}) : kits(bus, line) {
    kits.machine().machineType = type;
    for (int m : modules) kits.machine().present[size_t(m)] = true;
    // The callback looks up tableBytes and tableMissing at each call, so a test can swap the table
    // between two activations. It holds a pointer to this object, which must therefore not be
    // copied or moved.
    kits.readTableFile = [this](const QString& file) {
      EXPECT_EQ(file, QStringLiteral("BatterieLademodulRUV_Parameter.txt"));
      lists::ListFileData d;
      // A missing file is reported by returning the data without setting its status to Ok.
      if (tableMissing) return d;
      d.status = lists::ListFileData::Ok;
      d.bytes = tableBytes;
      return d;
    };
    kits.message = [this](const QString& text, bool wait) {
      // The suffix records the wait argument, so the expected texts also tell which messages were
      // to wait.
      messages.push_back(text.toStdString() + (wait ? " waits" : ""));
    };
  }
  ChargerRecords records() {
    // Read with a minimum of 1, so that tables shorter than a window would accept can still serve
    // for building expected blocks.
    ChargerRecords r;
    EXPECT_TRUE(readChargerTable(tableBytes, 1, r));
    return r;
  }
  // The charger's block as record `k` gives it, with own bytes 24 and 31.
  Bytes blockOf(int k) {
    Bytes read(32, 0);
    read[24] = 0x24;
    read[31] = 0x31;
    return chargerBlock(records()[size_t(k)], read);
  }
  void activate() {
    bool hidden = false;
    kits.activate(hidden);
  }
  // -2 means the row does not exist, which must be told apart from -1, a row that is there but has
  // no choice.
  int choice(HeadKit kit) { return kits.rowOf(kit) < 0 ? -2 : kits.rows[size_t(kits.rowOf(kit))].choice; }
  // Addressed by kit, because the row numbers shift by one when the charger row is absent.
  void choose(HeadKit kit, int c) { kits.choose(kits.rowOf(kit), c); }
  void tick(HeadKit kit, bool on) { kits.tick(kits.rowOf(kit), on); }
};

}  // namespace

TEST(Stm32HeadKits, RevisionRuleAndHeadBatteryMatch) {
  // The three parts are compared in order of weight: 4.4.0 is still narrow and 4.4.1 is the first
  // wide one, while the 255 in 4.3.255 cannot outweigh the smaller middle part.
  for (auto [r, wide] : std::vector<std::pair<std::array<uint8_t, 3>, bool>>{
           {{0, 0, 0}, false}, {{3, 9, 9}, false}, {{4, 4, 0}, false}, {{4, 4, 1}, true}, {{4, 5, 0}, true},
           {{5, 0, 0}, true}, {{4, 3, 255}, false}})
    EXPECT_EQ(chargerTakes32Bytes(r), wide) << int(r[0]) << "." << int(r[1]) << "." << int(r[2]);
  ChargerRecords records;
  ASSERT_TRUE(readChargerTable(sixRecords(), 1, records));
  const std::vector<int> list = chargerBatteryList(records, OfferQ355T);
  ASSERT_EQ(list, (std::vector<int>{0, 2, 3, 4, 5}));
  // The result is a position in the list, not a record index: position 3 is record 4. Likewise
  // code 12 belongs to record 2 and is found at position 1.
  EXPECT_EQ(matchBatteryCode(300, records, list), 3) << "the earlier of two records with one code";
  EXPECT_EQ(matchBatteryCode(12, records, list), 1);
  EXPECT_EQ(matchBatteryCode(11, records, list), -1) << "not listed on this line";
}

TEST(Stm32HeadKits, ZelkListsPerLine) {
  struct Case {
    Stm32Line line;
    int subFamily, type;
    bool q31tu;
    std::vector<std::string> lists;
  };
  // Each text is the list name followed by the module number, and the order counts as well. Types
  // 105 and 113 share line and subfamily, so only the type can decide between the Diesel and the
  // LPG list for module 3.
  const std::vector<Case> cases{
      {Stm32Line::Q336T, 1, 150, false,
       {"Systemparameter_KopfCpuSTM32_Q336T 1", "fahrmodulparameter 3", "cleanmodulparameter 5",
        "hubmodulparameter 7", "hubmodulparameter 8", "LademodulRUV_Parameter 12"}},
      {Stm32Line::TX, 2, 107, false,
       {"Systemparameter_KopfCpuSTM32_DXR_Bat 1", "DXR_Parameter_Fahr 3", "DXR_Parameter_Clean_Bat 4",
        "DXR_Parameter_Hub_Bat 5", "hubmodulparameter 6", "LademodulRUV_Parameter 7"}},
      {Stm32Line::TX, 3, 105, false,
       {"Systemparameter_KopfCpuSTM32_DXR 1", "DXR_Parameter_Power_Diesel 3", "DXR_Parameter_Hub 4",
        "DXR_Parameter_Hub 5"}},
      {Stm32Line::TX, 3, 113, false,
       {"Systemparameter_KopfCpuSTM32_DXR 1", "DXR_Parameter_Power_LPG 3", "DXR_Parameter_Hub 4",
        "DXR_Parameter_Hub 5"}},
      {Stm32Line::Q31TU, 2, 160, true,
       {"Systemparameter_KopfCpuSTM32_Q31TU 1", "DXR_Parameter_Fahr 3", "DXR_Parameter_Clean_Bat 4",
        "DXR_Parameter_Hub_Bat 5", "LademodulRUV_Parameter 7"}},
      {Stm32Line::Q355T, 1, 170, false, {"Systemparameter_KopfCpuSTM32_Q355T 1"}},
  };
  for (const Case& c : cases) {
    RecordingBus bus;
    Stm32HeadAddons kits(bus, c.line);
    kits.machine().subFamily = c.subFamily;
    kits.machine().machineType = c.type;
    kits.machine().groupQ31TU = c.q31tu;
    std::vector<std::string> got;
    for (const parameters::ZelkListEntry& e : kits.zelkLists())
      got.push_back(e.list.name.toStdString() + " " + std::to_string(e.module));
    EXPECT_EQ(got, c.lists) << c.type;
  }
}

// What each line reads at activation and writes on Aktivieren, for the
// machine's setting, the user's choices and the unticked rows.
TEST(Stm32HeadKits, ExactReadsAndWritesPerLine) {
  struct Case {
    const char* what;
    Stm32Line line;
    int type;
    std::vector<int> modules;
    Bytes options;  // the six bytes at head address 5
    int chargerRecord;  // the record the charger holds (-1: none; Q355T: its code in the head CPU)
    std::vector<std::pair<HeadKit, int>> choices;
    std::vector<HeadKit> unticked;
    std::array<uint8_t, 3> revision;
    std::vector<std::string> reads;
    std::vector<std::string> writes;  // "<block k>" stands for the charger block of record k
  };
  // In the option bytes, choosing chemistry 0 turns byte 1 from 00 or 07 into 05, and chemistry 1
  // turns 00 into 02. An unticked row has no effect even if a choice was made in it.
  const std::vector<Case> cases{
      {"Q336T, every row, software 0.0.0: 31 charger bytes", Stm32Line::Q336T, 150, {12}, {0, 0, 0, 0, 0, 0}, 2,
       {{HeadKit::SideBrush, 1}, {HeadKit::Chemistry, 0}, {HeadKit::Beacon, 1}}, {}, {0, 0, 0},
       {"R7 12.0 32", "R5 1.5 6"},
       {"P", "W11 1.5 00 05 00", "W13 12.0 <block 2/31>", "W11 12.2 00 10", "I"}},
      {"Q336T, software 4.4.1: 32 bytes", Stm32Line::Q336T, 151, {12}, {7, 0x07, 9, 0, 0, 0}, 2,
       {{HeadKit::Chemistry, 0}}, {}, {4, 4, 1}, {"R7 12.0 32", "R5 1.5 6"},
       {"P", "W11 1.5 07 05 09", "W13 12.0 <block 2/32>", "W11 12.2 00 10", "I"}},
      {"Q336T, charger row unticked: no charger write", Stm32Line::Q336T, 150, {12}, {0, 0x02, 0, 0, 0, 0}, 0,
       {{HeadKit::Charger, 3}}, {HeadKit::Charger}, {5, 0, 0}, {"R7 12.0 32", "R5 1.5 6"},
       {"P", "W11 1.5 00 02 00", "I"}},
      {"Q336T, only the charger ticked: the option bytes go back unchanged", Stm32Line::Q336T, 150, {12},
       {0x11, 0x03, 0x22, 0, 0, 0}, 3, {{HeadKit::SideBrush, 0}, {HeadKit::Chemistry, 0}},
       {HeadKit::SideBrush, HeadKit::Chemistry, HeadKit::Beacon}, {5, 0, 0}, {"R7 12.0 32", "R5 1.5 6"},
       {"P", "W11 1.5 11 03 22", "W13 12.0 <block 3/32>", "W11 12.2 00 10", "I"}},
      {"Q336T without the charger: no table, no charger row", Stm32Line::Q336T, 150, {}, {0, 0, 0, 0, 0, 0}, -1,
       {}, {}, {0, 0, 0}, {"R5 1.5 6"}, {"P", "W11 1.5 00 00 00", "I"}},
      {"TX battery machine with charger: 32 bytes whatever the software", Stm32Line::TX, 107, {7},
       {0, 0, 0, 0, 0, 0}, 1, {{HeadKit::SideBrush, 1}, {HeadKit::Ksb, 1}, {HeadKit::Beacon, 2}}, {}, {0, 0, 0},
       {"R7 7.0 32", "R5 1.5 6"},
       {"P", "W11 1.5 CC 40 01", "W13 7.0 <block 1/32>", "W11 7.2 00 10", "I"}},
      {"TX without charger module", Stm32Line::TX, 102, {7}, {0x44, 0, 0x03, 0, 0, 0}, -1,
       {{HeadKit::SideBrush, 0}}, {HeadKit::Beacon}, {0, 0, 0}, {"R5 1.5 6"},
       {"P", "W11 1.5 00 00 03", "I"}},
      {"Q31TU: chemistry and charger", Stm32Line::Q31TU, 160, {7}, {1, 0, 2, 0, 0, 0}, 3,
       {{HeadKit::Chemistry, 1}}, {}, {0, 0, 0}, {"R7 7.0 32", "R5 1.5 6"},
       {"P", "W11 1.5 01 02 02", "W13 7.0 <block 3/32>", "W11 7.2 00 10", "I"}},
      {"Q31TU, chemistry unticked: no option bytes at all", Stm32Line::Q31TU, 160, {7}, {1, 2, 2, 0, 0, 0}, 3,
       {{HeadKit::Chemistry, 0}}, {HeadKit::Chemistry}, {0, 0, 0}, {"R7 7.0 32", "R5 1.5 6"},
       {"P", "W13 7.0 <block 3/32>", "W11 7.2 00 10", "I"}},
      {"Q355T: head code 300, code 12 chosen", Stm32Line::Q355T, 170, {1}, {}, 300, {{HeadKit::Charger, 1}}, {},
       {0, 0, 0}, {"R5 1.5 6"}, {"P", "W11 1.29 0C 00", "I"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Kits k(c.line, c.type);
    for (int m : c.modules) k.kits.machine().present[size_t(m)] = true;
    k.kits.readRevision = [&] { return c.revision; };
    k.kits.machine().zelkMode = true;
    k.kits.machine().txBattery = c.line == Stm32Line::TX && c.type == 107;
    k.bus.memory[{1, 5}] = c.options;
    // The Q355T line keeps only the battery code, low byte first, at head address 29: 300 is
    // stored as 2C 01. The other lines keep the whole block at address 0 of module 12 or 7.
    if (c.line == Stm32Line::Q355T)
      k.bus.memory[{1, 29}] = {uint8_t(c.chargerRecord & 0xFF), uint8_t(c.chargerRecord >> 8)};
    else if (c.chargerRecord >= 0)
      k.bus.memory[{c.line == Stm32Line::Q336T ? 12 : 7, 0}] = k.blockOf(c.chargerRecord);
    // Memory, modules and revision have to be in place before this call, as the rows and their
    // preselection come from what it reads.
    k.activate();
    std::vector<std::string> reads = k.bus.take();
    if (c.line == Stm32Line::Q355T) {
      // These reads are the same for every Q355T case, so the reads listed in the table are not
      // used here.
      EXPECT_EQ(reads, std::vector<std::string>{"R5 1.29 2"});
      EXPECT_EQ(k.choice(HeadKit::Charger), 3) << "the earlier record with code 300";
      EXPECT_FALSE(k.kits.aktivierenEnabled) << "waits for a choice after a good table read";
    } else {
      EXPECT_EQ(reads, c.reads);
      if (c.chargerRecord >= 0) {
        // The choice is a position and has to go through the battery list to become a record
        // index; on Q336T record 2 is preselected as position 1.
        EXPECT_EQ(k.kits.batteryList().at(size_t(k.choice(HeadKit::Charger))), c.chargerRecord) << "preselected";
      }
    }
    // The choices come first and the ticks are removed afterwards, so an unticked row may well
    // hold a choice that must not reach the machine.
    for (auto [kit, choice] : c.choices) k.choose(kit, choice);
    for (HeadKit kit : c.unticked) k.tick(kit, false);
    ASSERT_TRUE(k.kits.aktivierenEnabled);
    k.kits.aktivieren();
    std::vector<std::string> expected;
    for (std::string w : c.writes) {
      // In "<block 2/31>" the record digit stands 7 characters after the start and the length 9
      // after it. The record must be a single digit, and the placeholder must end the text, since
      // whatever follows is dropped.
      if (const size_t at = w.find("<block "); at != std::string::npos) {
        // Bytes 24 and 31 are taken from the block the window read at activation. The short form
        // loses byte 31 through the resize.
        Bytes b = chargerBlock(k.records()[size_t(w[at + 7] - '0')], k.kits.ChargerBlock);
        b.resize(w.substr(at + 9, 2) == "31" ? 31 : 32);
        w = w.substr(0, at) + hexOf(b);
      }
      expected.push_back(w);
    }
    EXPECT_EQ(k.bus.take(), expected);
    EXPECT_EQ(k.kits.status, QStringLiteral("M15.3"));
    EXPECT_EQ(k.kits.statusColour, kAddonGrey);
    EXPECT_FALSE(k.kits.aktivierenEnabled) << "stays disabled after the write";
  }
}

TEST(Stm32HeadKits, RowSetsPreselectionAndLaterActivations) {
  // TX row sets: the charger row only on 103, 107, 111 with module 7.
  struct RowSet {
    int type;
    bool module7;
    int rows;
  };
  for (const RowSet& r : {RowSet{107, true, 4}, RowSet{107, false, 3}, RowSet{102, true, 3}, RowSet{111, true, 4}}) {
    Kits k(Stm32Line::TX, r.type);
    k.kits.machine().present[7] = r.module7;
    k.activate();
    EXPECT_EQ(k.kits.addonCount(), r.rows) << r.type << " " << r.module7;
    EXPECT_EQ(k.kits.ChargerRowPresent(), r.rows == 4);
    // The charger row, when present, is the first one and carries label 120; without it the list
    // begins with the row labelled 100.
    EXPECT_EQ(k.kits.rows[0].label, r.rows == 4 ? 120 : 100);
  }
  // TX beacon entries from option byte 2.
  for (auto [bits, entry] : std::vector<std::pair<uint8_t, int>>{{0x03, 1}, {0x01, 2}, {0x02, 3}, {0x00, 0}}) {
    Kits k(Stm32Line::TX, 107, {7});
    k.bus.memory[{1, 5}] = {0, 0, bits};
    k.activate();
    EXPECT_EQ(k.choice(HeadKit::Beacon), entry) << int(bits);
  }

  // The TX window reads on every activation, its combo holding the current list.
  Kits tx(Stm32Line::TX, 107, {7});
  tx.bus.memory[{7, 0}] = tx.blockOf(1);
  tx.activate();
  EXPECT_EQ(tx.kits.rows[0].choiceTexts.size(), 6u);
  EXPECT_EQ(tx.choice(HeadKit::Charger), 1);
  tx.tick(HeadKit::Ksb, false);
  tx.bus.take();
  // Keeps the first two lines of the old table, up to and including the second line feed, and adds
  // three others. That makes five records, enough for the window, with record 1 still in its place
  // for the preselection.
  tx.tableBytes = sixRecords().left(sixRecords().indexOf('\n', sixRecords().indexOf('\n') + 1) + 1) + rows(3);
  tx.activate();
  EXPECT_EQ(tx.bus.take(), (std::vector<std::string>{"R7 7.0 32", "R5 1.5 6"}));
  EXPECT_EQ(tx.kits.rows[0].choiceTexts.size(), 5u);
  EXPECT_EQ(tx.choice(HeadKit::Charger), 1);
  EXPECT_FALSE(tx.kits.rows[size_t(tx.kits.rowOf(HeadKit::Ksb))].ticked) << "the ticks stay";

  // The Q336T window: a block matching no record leaves the row without a
  // choice and Aktivieren disabled; the record picture follows a choice;
  // later activations of the open window read nothing.
  Kits q(Stm32Line::Q336T, 152, {12});
  Bytes block = q.blockOf(2);
  // Byte 5 holds a charger value that takes part in the comparison, unlike bytes 24 and 31, so
  // this one bit is enough to leave the block unmatched.
  block[5] ^= 1;
  q.bus.memory[{12, 0}] = block;
  q.bus.memory[{1, 5}] = {0, 0x06, 0};
  q.activate();
  ASSERT_EQ(q.kits.addonCount(), 4);
  EXPECT_EQ(q.choice(HeadKit::Charger), -1);
  EXPECT_EQ(q.kits.rows[0].picture, QStringLiteral("addon_batterie.jpg"));
  EXPECT_EQ(q.choice(HeadKit::SideBrush), 0);
  EXPECT_EQ(q.choice(HeadKit::Chemistry), 1);
  EXPECT_EQ(q.choice(HeadKit::Beacon), 1);
  for (const AddonRow& r : q.kits.rows) EXPECT_TRUE(r.enabled && r.ticked && r.comboColour == kAddonGreen);
  // The three option rows have their entries, but the ticked charger row still lacks a choice.
  EXPECT_FALSE(q.kits.aktivierenEnabled);
  q.choose(HeadKit::Charger, 3);
  // Position 3 is record 4 with code 300, which has no picture of its own, so the position picks
  // number 4.
  EXPECT_EQ(q.kits.rows[0].picture, QStringLiteral("BattRuvLader_4.jpg"));
  EXPECT_EQ(q.kits.rows[0].mask, QStringLiteral("BattRuvLader_4_mask.jpg"));
  EXPECT_TRUE(q.kits.aktivierenEnabled);
  q.bus.take();
  q.activate();
  EXPECT_TRUE(q.bus.take().empty());
  EXPECT_EQ(q.choice(HeadKit::Charger), 3) << "the user's choice stays";
  // After closing, the next opening reads afresh.
  q.kits.queryUnload(false);
  q.activate();
  EXPECT_EQ(q.bus.take(), (std::vector<std::string>{"R7 12.0 32", "R5 1.5 6"}));

  // Q355T: a one-record table is accepted; Aktivieren waits for a choice.
  Kits one(Stm32Line::Q355T, 171, {1});
  one.tableBytes = rows(1);
  // Code 0 equals the code of the only record, so entry 0 is preselected.
  one.bus.memory[{1, 29}] = {0, 0};
  one.activate();
  ASSERT_EQ(one.kits.addonCount(), 1);
  EXPECT_EQ(one.choice(HeadKit::Charger), 0);
  EXPECT_FALSE(one.kits.aktivierenEnabled);
  // Choosing the entry that is already selected is enough; it is the user's action that enables
  // the button, not a changed value.
  one.choose(HeadKit::Charger, 0);
  EXPECT_TRUE(one.kits.aktivierenEnabled);
  EXPECT_EQ(one.kits.rows[0].picture, QStringLiteral("BattRuvLader_0.jpg"));
}

TEST(Stm32HeadKits, MissingTableAndRecordsOfNoLine) {
  struct Case {
    const char* what;
    Stm32Line line;
    int type;
    bool missing;
    QByteArray bytes;
    std::vector<std::string> messages;
    int rows;
  };
  // Five of these lines make a valid table, so the window has nothing to report, yet the list for
  // Q336T stays empty and the charger row is left out.
  Row txOnly;
  txOnly.flags = {0, 0, 0, 1, 0};
  QByteArray noQ336T;
  for (int i = 0; i < 5; ++i) noQ336T += line(txOnly);
  // A missing and an empty file both give two messages, while a file that was read but has too few
  // records gives only the second. TX differs from the others in keeping its charger row without
  // any entries.
  const std::vector<Case> cases{
      {"Q336T, file missing", Stm32Line::Q336T, 150, true, {}, {"M9.3", "M9.4 waits"}, 3},
      {"Q336T, file empty", Stm32Line::Q336T, 150, false, {}, {"M9.3", "M9.4 waits"}, 3},
      {"Q336T, four records", Stm32Line::Q336T, 150, false, rows(4), {"M9.4 waits"}, 3},
      {"Q336T, no record for the line", Stm32Line::Q336T, 150, false, noQ336T, {}, 3},
      {"Q31TU, file missing", Stm32Line::Q31TU, 160, true, {}, {"M9.3", "M9.4 waits"}, 1},
      {"Q355T, file missing", Stm32Line::Q355T, 170, true, {}, {"M9.3", "M9.4 waits"}, 0},
      {"TX, file missing: the charger row stays", Stm32Line::TX, 107, true, {}, {"M9.3", "M9.4 waits"}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All the modules the four lines look for are present, so a missing charger row can only be
    // due to the table.
    Kits k(c.line, c.type, {1, 7, 12});
    k.tableMissing = c.missing;
    k.tableBytes = c.bytes;
    k.activate();
    EXPECT_EQ(k.messages, c.messages);
    EXPECT_EQ(k.kits.addonCount(), c.rows);
    EXPECT_FALSE(k.kits.ChargerTableLoaded() && c.missing);
    if (c.line == Stm32Line::Q355T) {
      EXPECT_TRUE(k.kits.aktivierenEnabled) << "only identifies the machine again";
      k.bus.take();
      k.kits.aktivieren();
      EXPECT_EQ(k.bus.take(), (std::vector<std::string>{"P", "I"}));
      EXPECT_EQ(k.kits.status, QStringLiteral("M15.3"));
      // There is no row on this line to choose or untick, so the rest of the loop does not apply.
      continue;
    }
    // Nothing goes to a charger, whatever the charger row shows.
    if (k.kits.ChargerRowPresent()) {
      EXPECT_TRUE(k.kits.rows[0].choices.empty());
    }
    // Where there is no chemistry row, as on TX, row 1 takes the choice, the first one after the
    // charger.
    k.kits.choose(k.kits.rowOf(HeadKit::Chemistry) >= 0 ? k.kits.rowOf(HeadKit::Chemistry) : 1, 0);
    // This row has no entry that could be chosen, so it is unticked before the button is expected
    // to be enabled.
    if (k.kits.ChargerRowPresent()) k.tick(HeadKit::Charger, false);
    ASSERT_TRUE(k.kits.aktivierenEnabled);
    k.bus.take();
    k.kits.aktivieren();
    // W13 is the job that carries the charger block; the option bytes go out with W11 and are
    // allowed.
    for (const std::string& w : k.bus.take()) EXPECT_NE(w.substr(0, 3), "W13") << w;
    EXPECT_EQ(k.kits.status, QStringLiteral("M15.3"));
  }
}

TEST(Stm32HeadKits, LostConnectionNoParameterModeAndOffline) {
  // The connection goes with the option write: nothing more is sent.
  Kits lost(Stm32Line::Q336T, 150, {12});
  // The stored block matches record 0, so the charger row is preselected and the button is enabled
  // without any choice by the test.
  lost.bus.memory[{12, 0}] = lost.blockOf(0);
  lost.activate();
  ASSERT_TRUE(lost.kits.aktivierenEnabled);
  lost.bus.take();
  // Set only after activation, so that the reads succeed and the very first write is the one that
  // fails.
  lost.bus.writesBeforeLoss = 0;
  lost.kits.aktivieren();
  // The option write is in the log because it was attempted. No charger write follows, but the
  // machine is still identified again.
  EXPECT_EQ(lost.bus.take(), (std::vector<std::string>{"P", "W11 1.5 00 00 00", "I"}));
  EXPECT_EQ(lost.kits.status, QStringLiteral("M15.5"));
  EXPECT_EQ(lost.kits.statusColour, kAddonSalmon);

  // A lost connection during the charger read: no list, no charger row.
  Kits silent(Stm32Line::Q336T, 150, {12});
  silent.bus.failed = true;
  silent.activate();
  EXPECT_FALSE(silent.kits.ChargerRowPresent());
  EXPECT_EQ(silent.kits.BatteryListCount(), 0);

  // Parameter mode never reported: nothing is written.
  for (Stm32Line l : {Stm32Line::Q336T, Stm32Line::TX, Stm32Line::Q31TU, Stm32Line::Q355T}) {
    const Stm32LineTable& t = stm32LineTable(l);
    Kits k(l, t.firstType, {1, 7, 12});
    k.activate();
    // The zeros in the unfilled memory match no record of the table, and Q355T wants an explicit
    // choice in any case.
    if (k.kits.ChargerRowPresent()) k.choose(HeadKit::Charger, 0);
    ASSERT_TRUE(k.kits.aktivierenEnabled) << svc::windowIdText(t.window);
    k.bus.take();
    // Activation has to be over by now; from here the request is still logged as "P" but answered
    // with false.
    k.bus.modeComes = false;
    k.kits.aktivieren();
    EXPECT_EQ(k.bus.take(), (std::vector<std::string>{"P", "I"})) << svc::windowIdText(t.window);
    EXPECT_EQ(k.kits.status, QStringLiteral("M15.5"));
    EXPECT_EQ(k.kits.statusColour, kAddonSalmon);
  }

  // Offline: the table is read, nothing is sent, rows 1 to 3 at entry 0.
  Kits off(Stm32Line::Q336T, 0);
  off.bus.isOffline = true;
  off.activate();
  EXPECT_TRUE(off.bus.take().empty()) << "no read offline";
  ASSERT_EQ(off.kits.addonCount(), 4);
  EXPECT_EQ(off.choice(HeadKit::SideBrush), 0);
  EXPECT_EQ(off.choice(HeadKit::Chemistry), 0);
  EXPECT_EQ(off.choice(HeadKit::Beacon), 0);
  // With nothing read from a charger there is no block to preselect from, so the test makes the
  // choice itself.
  off.choose(HeadKit::Charger, 0);
  off.kits.aktivieren();
  EXPECT_EQ(off.kits.status, QStringLiteral("M15.3"));
}
