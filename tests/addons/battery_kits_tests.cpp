// The battery kits of the hybrid, compact and STM32-compact controllers: the
// two tables and their readers, rows, pictures and the compact correction as
// plain code, and the three windows' logic against the simulated controller
// on a pseudo-terminal through the program's engine and parameter-mode
// procedures (the STM32 compact's CAN path through the test converter library).
#include "addons/battery_kits.h"
#include "addons/mervo_addons.h"

#include "archive_machine.h"
#include "engine/telegram.h"
#include "parameters/parameter_list_registration.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>

using namespace addons;

namespace {

using Bytes = std::vector<uint8_t>;

// One record of Batterie.txt; values 8..23 are first, first + 1, ...
struct Bat {
  // The defaults make up a record that readBatteryList accepts, so a test needs to change just the
  // field it is about.
  int kind = 1;
  int capacity = 100;
  QString name = QStringLiteral("BATT");
  int column5 = 0, maskA = 3, maskB = 3;
  std::array<qint64, 16> values{};
  Bat() {
    // Index k stands for field k + 8 of the file: values[0] is field 8 with 10, values[6] is field
    // 14 with 16, values[15] is field 23 with 25.
    for (size_t k = 0; k < values.size(); ++k) values[k] = qint64(10 + k);
  }
};

// Writes seven leading fields and the sixteen values, 23 in all, with quotes around the name
// alone. The record ends in CR and LF, which the cases on a missing line end rely on.
QByteArray line(int index, const Bat& b) {
  QStringList f{QString::number(index), QString::number(b.kind), QString::number(b.capacity),
                QLatin1Char('"') + b.name + QLatin1Char('"'), QString::number(b.column5), QString::number(b.maskA),
                QString::number(b.maskB)};
  for (qint64 v : b.values) f << QString::number(v);
  return f.join(QLatin1Char(';')).toLatin1() + "\r\n";
}

const QByteArray kHeading =
    "\"Nr\";\"Art\";\"Ah\";\"Name\";\"Sp5\";\"Hybrid\";\"Kompakt\";\"W8\";\"W9\";\"W10\";\"W11\";\"W12\";\"W13\";\"W14\";"
    "\"W15\";\"W16\";\"W17\";\"W18\";\"W19\";\"W20\";\"W21\";\"W22\";\"W23\"\r\n";

// A heading and `count` records; `change` alters record i before it is written.
QByteArray batteries(int count, const std::function<void(int, Bat&)>& change = {}) {
  QByteArray out = kHeading;
  for (int i = 0; i < count; ++i) {
    Bat b;
    b.name = QStringLiteral("BATT %1").arg(i);
    // Shifting by 100 per record keeps the value sets apart, so a match against controller memory
    // can point to a single record. Record 2 starts at 210 and record 15 at 1510.
    for (auto& v : b.values) v += 100 * i;
    if (change) change(i, b);
    out += line(i, b);
  }
  return out;
}

Bytes hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size() + 1; i += 3) out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

// A telegram with its checksum, as hex.
std::string telegram(Bytes head, const Bytes& data = {}) {
  // The checksum is taken over head and data together, so the data has to be appended first. In
  // the telegrams below it is the inverted byte sum with carries added back in: AA + 01 + 0E gives
  // B9, whose inverse is 46.
  head.insert(head.end(), data.begin(), data.end());
  head.push_back(engine::checksumOf(head.data(), head.size()));
  return testsupport::hex(head);
}

}  // namespace

// ---- Batterie.txt ------------------------------------------------------------------------------

TEST(BatteryList, ReaderCases) {
  QByteArray noLf = batteries(5);
  // Takes off both CR and LF, so the last record is complete in its fields and lacks just its line
  // end.
  noLf.chop(2);
  QByteArray misnumbered = batteries(2);
  // Records 0, 1, 3, 4 and 5 are still five in number, so the refusal comes from the gap in the
  // numbering and not from too few records.
  misnumbered += line(3, Bat{}) + line(4, Bat{}) + line(5, Bat{});
  QByteArray quotedValue = batteries(5);
  // The pattern fits record 0 alone, since the later records hold 110;111, 210;211 and so on. One
  // quoted number is enough to refuse the whole file.
  quotedValue.replace(";10;11;", ";\"10\";11;");
  QByteArray shortRecord = batteries(5) + "5;1;100;\"X\";0;3;3;1;2\r\n";
  QByteArray longField = batteries(4) + "4;1;100;\"" + QByteArray(300, 'A') + "\";0;3;3\r\n";
  // Just record 0 ends in ";25"; the others end in 125, 225 and so on. One record thus grows to 25
  // fields, and the reader must ignore the two extra ones even though the first is text.
  QByteArray extraFields = batteries(5);
  extraFields.replace("\r\n0;", "\r\n0;").replace(";25\r\n", ";25;\"note\";7\r\n");
  struct Case {
    const char* what;
    QByteArray data;
    bool ok;
  };
  // Five records are the smallest table accepted, so each case built here stands or falls by the
  // one record it alters.
  const auto with = [](int at, std::function<void(Bat&)> f) {
    return batteries(5, [at, f](int i, Bat& b) {
      if (i == at) f(b);
    });
  };
  // Most cases come in pairs on both sides of a limit: name 20 or 21 characters, capacity 1000 or
  // 1001, kind 5 or 6. Values have to fit a signed 32-bit number, so -2^31 passes and 2^32 does
  // not. One bad record refuses the table.
  const Case cases[] = {
      {"heading and 5 records", batteries(5), true},
      {"4 records", batteries(4), false},
      {"no line feed after the last record", noLf, false},
      {"record 3 in place of record 2", misnumbered, false},
      {"name of 20", with(2, [](Bat& b) { b.name = QStringLiteral("ABCDEFGHIJKLMNOPQRST"); }), true},
      {"name of 21", with(2, [](Bat& b) { b.name = QStringLiteral("ABCDEFGHIJKLMNOPQRSTU"); }), false},
      {"capacity 1000", with(1, [](Bat& b) { b.capacity = 1000; }), true},
      {"capacity 1001", with(1, [](Bat& b) { b.capacity = 1001; }), false},
      {"kind 5", with(0, [](Bat& b) { b.kind = 5; }), true},
      {"kind 6", with(0, [](Bat& b) { b.kind = 6; }), false},
      {"mask A 8", with(0, [](Bat& b) { b.maskA = 8; }), true},
      {"mask B 7", with(0, [](Bat& b) { b.maskB = 7; }), false},
      {"negative field 23", with(4, [](Bat& b) { b.values[15] = -5; }), true},
      {"field 8 of 2^32", with(3, [](Bat& b) { b.values[0] = 4294967296LL; }), false},
      {"field 8 of -2^31", with(3, [](Bat& b) { b.values[0] = -2147483648LL; }), true},
      {"quoted value", quotedValue, false},
      {"record of 9 fields", shortRecord, false},
      {"field of 300 characters", longField, false},
      {"fields after the 23rd", extraFields, true},
      {"20 records", batteries(20), true},
      {"empty", QByteArray(), false},
  };
  for (const Case& c : cases) {
    BatteryTable table;
    EXPECT_EQ(readBatteryList(c.data, table), c.ok) << c.what;
  }

  BatteryTable table;
  ASSERT_TRUE(readBatteryList(with(4, [](Bat& b) { b.values[15] = -5; }), table));
  // value() takes the field number of the file, not an array index: value(23) is values[15]. For
  // record 2, value(8) is 10 + 200 and value(22) is 10 + 14 + 200 = 224. Entries past the last
  // record read stay at their defaults.
  EXPECT_EQ(table[4].value(23), -5);
  EXPECT_EQ(table[2].name, QStringLiteral("BATT 2"));
  EXPECT_EQ(table[2].value(8), 210);
  EXPECT_EQ(table[2].value(22), 224);
  EXPECT_EQ(table[5], BatteryRecord{});
  // Twenty records: the first sixteen are kept.
  ASSERT_TRUE(readBatteryList(batteries(20), table));
  EXPECT_EQ(table[15].name, QStringLiteral("BATT 15"));
  EXPECT_EQ(table[15].value(8), 1510);
  // A shorter table leaves nothing of a longer one.
  ASSERT_TRUE(readBatteryList(batteries(6), table));
  EXPECT_EQ(table[6], BatteryRecord{});
}

TEST(BatteryList, OfferedRowsAndPictures) {
  BatteryTable table;
  ASSERT_TRUE(readBatteryList(batteries(10,
                                        [](int i, Bat& b) {
                                          // The masks are bit sets over machine types. In mask A
                                          // bit 1 offers a record on type 10 and bit 2 on types 11
                                          // and 12; in mask B bit 1 stands for type 20 and bit 2
                                          // for type 21. A mask of 3 offers it on both sides.
                                          b.maskA = (i == 2 || i == 5 || i == 9) ? 2 : 1;
                                          b.maskB = i == 7 ? 1 : 2;
                                        }),
                              table));
  EXPECT_EQ(offeredBatteries(table, BatteryWindow::Hybrid, 11), (std::vector<int>{2, 5, 9}));
  EXPECT_EQ(offeredBatteries(table, BatteryWindow::Hybrid, 12), (std::vector<int>{2, 5, 9}));
  EXPECT_EQ(offeredBatteries(table, BatteryWindow::Hybrid, 10), (std::vector<int>{0, 1, 3, 4, 6, 7, 8}));
  EXPECT_EQ(offeredBatteries(table, BatteryWindow::Kompakt, 20), std::vector<int>{7});
  EXPECT_EQ(offeredBatteries(table, BatteryWindow::Kompakt, 21).size(), 9u);
  EXPECT_TRUE(offeredBatteries(table, BatteryWindow::Kompakt, 40).empty());

  // The capacity is padded on the right to three places and the name to twelve, so the columns
  // line up. A longer name is not cut: the fourteen letters below run straight into the kind.
  EXPECT_EQ(batteryRowText(60, QStringLiteral("EXIDE"), QStringLiteral("Kind1")), QStringLiteral(" 60 Ah  EXIDE       Kind1"));
  EXPECT_EQ(batteryRowText(240, QStringLiteral("EXIDE"), QStringLiteral("Kind1")), QStringLiteral(" 240Ah  EXIDE       Kind1"));
  EXPECT_EQ(batteryRowText(5, QStringLiteral("ABCDEFGHIJKLMN"), QStringLiteral("Kind0")),
            QStringLiteral(" 5  Ah  ABCDEFGHIJKLMNKind0"));

  struct Picture {
    const char* name;
    int kind, record;
    BatteryWindow window;
    const char* base;
  };
  // Names are compared without case and outer blanks, and the kind picks the ending: 0 nass, 1
  // gel, 2 vlies. A pair without a picture falls back to Batt_Typ_ and the record number.
  // "27TMX-Troj." is known in the Kompakt window but not in the Hybrid one, so the window is part
  // of the key.
  const Picture pictures[] = {
      {"EXIDE", 1, 0, BatteryWindow::Hybrid, "exide_gel"},
      {" exide ", 0, 0, BatteryWindow::Hybrid, "exide_nass"},
      {"EXIDE", 2, 3, BatteryWindow::Hybrid, "Batt_Typ_3"},
      {"HOPPECKE", 2, 1, BatteryWindow::Kompakt, "hoppecke_vlies"},
      {"HOPPECKE", 0, 4, BatteryWindow::Hybrid, "Batt_Typ_4"},
      {"TrojanTMX", 0, 0, BatteryWindow::Hybrid, "trojan_nass"},
      {"27TMX-Troj.", 0, 6, BatteryWindow::Kompakt, "trojan_nass"},
      {"27TMX-Troj.", 0, 6, BatteryWindow::Hybrid, "Batt_Typ_6"},
      {"EV27AA-Disc.", 2, 8, BatteryWindow::Kompakt, "discover_vlies"},
      {"DISCOVER", 2, 8, BatteryWindow::Hybrid, "discover_vlies"},
  };
  for (const Picture& p : pictures)
    EXPECT_EQ(batteryPictureBase(QString::fromLatin1(p.name), p.kind, p.record, p.window), QString::fromLatin1(p.base))
        << p.name;
}

// The correction byte is a signed number in ones' complement: from 128 up it means the byte minus
// 255, so 254 is -1 and 128 is -127. Its two zeros, 0 and 255, mean that no correction is held,
// and field 23 of the record is then added instead, as it is when no answer came.
TEST(BatteryList, CompactCorrectionOfValue14) {
  struct Case {
    std::optional<uint8_t> byte;
    int value14, value23, corrected;
  };
  // The correction is applied just when value 14 is greater than its magnitude, which keeps the
  // result above zero. With 251, that is -4, a value of 5 becomes 1; with a magnitude of 5 it
  // stays 5. The same rule holds when field 23 is the source, also for positive amounts.
  const Case cases[] = {
      {254, 50, 7, 49},          // -1
      {128, 200, 7, 73},         // -127
      {128, 127, 7, 127},        // not above the magnitude
      {3, 50, 7, 53},            // +3
      {127, 128, 0, 255},        // +127
      {0, 50, 7, 57},            // none: value 23
      {255, 50, -7, 43},         // none: value 23, negative
      {std::nullopt, 50, 7, 57}, // no answer
      {5, 5, 0, 5},              // 5 is not above 5
      {251, 5, 0, 1},            // -4: 5 is above 4
      {0, 5, 5, 5},              // value 23 of 5
      {0, 0, 7, 0},              // value 14 of 0
  };
  for (const Case& c : cases) {
    BatteryTable table{};
    // Index 6 is field 14, the value to be corrected, and index 15 is field 23, the substitute
    // when the byte gives none.
    table[3].values[6] = c.value14;
    table[3].values[15] = c.value23;
    applyCompactCorrection(table, c.byte);
    EXPECT_EQ(table[3].value(14), c.corrected) << int(c.byte.value_or(0)) << " " << c.value14;
  }
  EXPECT_EQ(compactCorrection(254), -1);
  EXPECT_EQ(compactCorrection(128), -127);
  EXPECT_EQ(compactCorrection(1), 1);
  EXPECT_EQ(compactCorrection(0), std::nullopt);
  EXPECT_EQ(compactCorrection(255), std::nullopt);
}

// ---- BatterieSTM32Kompakt.txt ------------------------------------------------------------------

TEST(Stm32KompaktBatteryTable, ReaderCasesAndPictures) {
  // A record has twelve fields: code, quoted name, the flag that decides whether it is offered,
  // and nine more flags. The defaults give an offered record with the nine flags off.
  const auto rec = [](const char* code, const char* name, const char* flag3 = "1", const char* rest = "0;0;0;0;0;0;0;0;0") {
    return QByteArray(code) + ";\"" + name + "\";" + flag3 + ";" + rest + "\r\n";
  };
  QByteArray noLf = rec("7", "A");
  noLf.chop(2);
  struct Case {
    const char* what;
    QByteArray data;
    bool ok;
  };
  // Unlike Batterie.txt this table has no heading line, and a single record is enough. The code
  // must be an unquoted number that fits 16 bits. A flag may be a fraction such as 0.5, but 2 is
  // refused; a thirteenth field is ignored, while eleven are too few.
  const Case cases[] = {
      {"one record", rec("7", "RUV 1"), true},
      {"flag 0.5", rec("7", "RUV 1", "0.5"), true},
      {"flag 2", rec("7", "RUV 1", "2"), false},
      {"code 65535", rec("65535", "RUV 1"), true},
      {"code 65536", rec("65536", "RUV 1"), false},
      {"quoted code", rec("\"7\"", "RUV 1"), false},
      {"name of 30", rec("7", "ABCDEFGHIJABCDEFGHIJABCDEFGHIJ"), true},
      {"name of 31", rec("7", "ABCDEFGHIJABCDEFGHIJABCDEFGHIJK"), false},
      {"13 fields", rec("7", "A", "1", "0;0;0;0;0;0;0;0;0;9"), true},
      {"11 fields", rec("7", "A", "1", "0;0;0;0;0;0;0;0"), false},
      {"heading line", "\"Code\";\"Name\"\r\n" + rec("7", "A"), false},
      {"no line feed", noLf, false},
      {"empty", QByteArray(), false},
  };
  for (const Case& c : cases) {
    Stm32KompaktRecords records;
    EXPECT_EQ(readStm32KompaktTable(c.data, records), c.ok) << c.what;
  }
  Stm32KompaktRecords records;
  // The three records show how flags are read: 0.5 counts as set, 0 as not set, and the nine
  // trailing flags keep their order, so the first and the last one end up in flags[0] and
  // flags[8]. Names are padded with blanks to 30 characters.
  ASSERT_TRUE(readStm32KompaktTable(rec("65535", "RUV 1", "0.5") + rec("3", "RUV 2", "0") + rec("9", "RUV 3", "1", "1;0;0;0;0;0;0;0;1"), records));
  EXPECT_EQ(records[0].code, 65535);
  EXPECT_EQ(records[0].name, QStringLiteral("RUV 1").leftJustified(30));
  EXPECT_TRUE(records[0].offered);
  EXPECT_FALSE(records[1].offered);
  EXPECT_TRUE(records[2].flags[0]);
  EXPECT_TRUE(records[2].flags[8]);
  // The match searches the offered records alone. Code 3 does stand in record 1, but its flag is
  // 0, so the result is -1 as for an unknown code.
  const std::vector<int> list = offeredStm32KompaktBatteries(records);
  EXPECT_EQ(list, (std::vector<int>{0, 2}));
  EXPECT_EQ(matchStm32KompaktCode(65535, records, list), 0);
  EXPECT_EQ(matchStm32KompaktCode(3, records, list), -1) << "not offered";
  // 40 records: 31 kept, all checked.
  QByteArray many;
  for (int i = 0; i < 40; ++i) many += rec(QByteArray::number(i).constData(), "R");
  ASSERT_TRUE(readStm32KompaktTable(many, records));
  EXPECT_EQ(records[30].code, 30);
  EXPECT_FALSE(readStm32KompaktTable(many + rec("1", "R", "3"), records));

  // With 12 as the first argument the picture number is the second plus one, so 3 gives 4 and 8
  // gives 9; from 9 on there is no tenth picture and 1 is used. With 7 or 0 the first argument
  // itself is the number and the second has no effect.
  EXPECT_EQ(stm32KompaktBatteryPicture(12, 3), QStringLiteral("BattRuvLader_4"));
  EXPECT_EQ(stm32KompaktBatteryPicture(12, 8), QStringLiteral("BattRuvLader_9"));
  EXPECT_EQ(stm32KompaktBatteryPicture(12, 9), QStringLiteral("BattRuvLader_1"));
  EXPECT_EQ(stm32KompaktBatteryPicture(7, 20), QStringLiteral("BattRuvLader_7"));
  EXPECT_EQ(stm32KompaktBatteryPicture(0, 5), QStringLiteral("BattRuvLader_0"));
}

// ---- the windows' logic on the line ------------------------------------------------------------

namespace {

// Couples a simulated controller with the callbacks a kit needs, so the tests see both the
// telegrams and the texts. The kits refer to the rig's bus and their callbacks hold a pointer to
// the rig, so the rig must be declared before the kit and outlive it.
struct BatteryRig : archivetest::ArchiveMachine {
  // The key is the name exactly as the kit asks for it, including a folder and its backslash; a
  // different spelling counts as a missing file.
  std::map<QString, QByteArray> files;
  std::unique_ptr<EngineAddonBus> bus;
  std::vector<QString> messages;  // "message:" or "notice:" and the text

  BatteryRig(int family, int type, uint8_t node, uint8_t version) {
    engine::MachineState& s = st();
    s.ControllerFamily = int16_t(family);
    s.MachineType = int16_t(type);
    s.CompactProtocol = true;
    s.ControllerNode = node;
    s.NodeVersion[0] = version;
    // The program's state and the status bytes of the simulator must agree that parameter mode is
    // off. A write then has to switch it on first, which the expected telegram lists show.
    s.ParameterMode = false;
    sim.setNodeStatus(0x00, 0x00);
    bus = std::make_unique<EngineAddonBus>(eng, [] { return false; });
    bus->callProcedure = [this](svc::ProcedureId id) { callProcedure(id); };
  }
  void callProcedure(svc::ProcedureId id) override {
    // The name is recorded before the lookup, so a procedure without an entry in the map still
    // shows up in `procedures` although nothing runs. FailuresSendNothingWrong relies on this list
    // being empty.
    procedures.push_back(svc::procedureName(id));
    using F = online::FamilyConnect;
    static const std::map<svc::ProcedureId, void (F::*)()> known = {
        {svc::ProcedureId::ParamodeOnHybrid, &F::ParamodeOnHybrid},
        {svc::ProcedureId::ParamodeOffHybrid, &F::ParamodeOffHybrid},
        {svc::ProcedureId::ParamodeOnKompakt, &F::ParamodeOnKompakt},
        {svc::ProcedureId::ParamodeOffKompakt, &F::ParamodeOffKompakt},
        {svc::ProcedureId::ParamodeOnStm32, &F::ParamodeOnStm32},
    };
    if (auto it = known.find(id); it != known.end()) (fam.*(it->second))();
  }
  template <typename Kits>
  std::unique_ptr<Kits> make() {
    auto kits = std::make_unique<Kits>(*bus);
    kits->readTableFile = [this](const QString& file) {
      // A file that is not in the map, or is empty, returns the data as constructed, without the
      // Ok status. The kits report that as 9/3, which is how the tests play a missing table.
      lists::ListFileData d;
      if (auto it = files.find(file); it != files.end() && !it->second.isEmpty()) {
        d.status = lists::ListFileData::Ok;
        d.bytes = it->second;
      }
      return d;
    };
    kits->message = [this](const QString& t) { messages.push_back(QStringLiteral("message:") + t); };
    kits->notice = [this](const QString& t) { messages.push_back(QStringLiteral("notice:") + t); };
    return kits;
  }
  void activate(AddonKits& kits) {
    // The state is handed over before each activation because tests alter it in between, for
    // example by switching to offline mode after the rig was built.
    kits.takeMachine(st());
    bool hidden = false;
    kits.activate(hidden);
  }
};

// Records 2, 5 and 9 offered on hybrid types 11 and 12, all on type 10;
// record 5 holds 100 .. 600 in fields 8 to 13, and so does record 9 when `twin`.
QByteArray hybridTable(bool twin) {
  return batteries(10, [twin](int i, Bat& b) {
    // Mask 3 carries both bits and mask 1 just the one for type 10, so records 2, 5 and 9 are the
    // ones that types 11 and 12 would offer as well.
    b.maskA = (i == 2 || i == 5 || i == 9) ? 3 : 1;
    if (i == 5 || (twin && i == 9))
      for (int k = 0; k < 6; ++k) b.values[size_t(k)] = 100 * (k + 1);
    if (i == 5) b.name = QStringLiteral("EXIDE");
  });
}

void setWords(sim::ClassicController& sim, uint8_t node, int address, const std::vector<int>& words) {
  Bytes bytes;
  // Words lie in memory low byte first: 600 is 0x0258 and is stored as 58 02, the form in which it
  // also appears in the write telegram.
  for (int w : words) {
    bytes.push_back(uint8_t(w & 0xFF));
    bytes.push_back(uint8_t(w >> 8));
  }
  sim.setMemory(node, uint16_t(address), bytes);
}

}  // namespace

TEST(HybridAddonsOnTheLine, ReadPreselectAndWriteOfType10) {
  BatteryRig m(1, 10, 128, 19);
  m.files[QStringLiteral("Batterie.txt")] = hybridTable(false);
  // Words 35..40 hold record 5's values (the block at word 16 is read as bytes 16..79).
  setWords(m.sim, 128, 16 + 2 * (35 - 16), {100, 200, 300, 400, 500, 600});
  // Word w lies at byte 16 + 2 * (w - 16): word 32 at 48 and word 46 at 76. Both are inside the 64
  // bytes that one read fetches, so no further telegram is expected for them.
  setWords(m.sim, 128, 16 + 2 * (32 - 16), {80});
  setWords(m.sim, 128, 16 + 2 * (46 - 16), {9850});
  auto k = m.make<HybridAddons>();
  ASSERT_TRUE(m.idle());
  // The mark is taken on an idle line, since the comparison below is exact and telegrams still
  // under way would be counted as the kit's. Each job is followed by a confirmation with the job
  // number plus one, here 19 and then 1A.
  const size_t from = m.mark();
  m.activate(*k);
  EXPECT_EQ(m.sent(from), (std::vector<std::string>{"AA 04 19 80 10 40 67", "AA 01 1A 3A"}));
  ASSERT_EQ(k->addonCount(), 2);
  EXPECT_EQ(k->batteryList().size(), 10u);
  // Words 35 to 40 are compared with fields 8 to 13. Just these six words are set up for the
  // battery, so the later fields of record 5 play no part in the match.
  EXPECT_EQ(k->rows[0].choice, 5);
  EXPECT_EQ(k->rows[0].picture, QStringLiteral("exide_gel.jpg"));
  EXPECT_EQ(k->rows[0].mask, QStringLiteral("exide_gel_mask.jpg"));
  EXPECT_EQ(k->rows[0].folder, svc::state().paths.batteryPicturePath);
  EXPECT_EQ(k->rows[0].choiceTexts[5], QStringLiteral(" 100Ah  EXIDE       Kind1"));
  EXPECT_EQ(k->rows[1].choice, 0) << "words 46 and 32: 9850 and 80";
  EXPECT_EQ(k->rows[1].comboColour, kAddonGreen);
  EXPECT_EQ(k->DriveKitValue32, 80);
  EXPECT_EQ(k->status, QStringLiteral("M15.7"));
  EXPECT_TRUE(k->aktivierenEnabled);

  // The second drive choice differs from the first in word 32, which becomes 0 instead of 80; word
  // 46 keeps 9850, sent as 7A 26.
  k->choose(1, 1);
  ASSERT_TRUE(m.idle());
  const size_t write = m.mark();
  k->aktivieren();
  const std::string confirm = "AA 01 1C 38";
  // Write telegrams name the word, not the byte: 23 hex is word 35, 20 is word 32 and 2E is word
  // 46. The length byte counts from the job to the last data byte, so 12 battery bytes and four
  // bytes before them give 10 hex.
  const std::vector<std::string> pass{"AA 10 1B 80 23 0C 64 00 C8 00 2C 01 90 01 F4 01 58 02 3E", confirm,
                                      "AA 06 1B 80 20 02 00 00 91", confirm, "AA 06 1B 80 2E 02 7A 26 E2", confirm};
  std::vector<std::string> expected{"AA 06 0D 80 02 02 02 00 BB", "AA 01 0E 46"};
  // Type 10 gets the complete set of writes twice in a row, framed by one switch into parameter
  // mode and one out of it. The order is part of the test.
  expected.insert(expected.end(), pass.begin(), pass.end());
  expected.insert(expected.end(), pass.begin(), pass.end());
  expected.insert(expected.end(), {"AA 06 0D 80 02 02 00 00 BD", "AA 01 0E 46"});
  EXPECT_EQ(m.sent(write), expected);
  EXPECT_EQ(k->status, QStringLiteral("M15.3"));
  EXPECT_EQ(k->statusColour, kAddonGrey);
  EXPECT_FALSE(m.st().ParameterMode);
}

TEST(HybridAddonsOnTheLine, FailuresSendNothingWrong) {
  // A value the controller word cannot hold: nothing is sent, salmon 15/5.
  BatteryRig m(1, 11, 128, 19);
  m.files[QStringLiteral("Batterie.txt")] = batteries(5, [](int i, Bat& b) {
    // The table reader lets 65536 through because it fits 32 bits. The limit of a controller word
    // therefore has to be checked when writing.
    if (i == 1) b.values[3] = 65536;
  });
  auto k = m.make<HybridAddons>();
  ASSERT_TRUE(m.idle());
  m.activate(*k);
  EXPECT_EQ(k->rows[0].choice, -1) << "the controller holds zeros";
  EXPECT_EQ(k->rows[1].choice, -1) << "drive words fit no choice";
  EXPECT_TRUE(k->rows[1].enabled);
  k->choose(0, 1);
  k->choose(1, 0);
  ASSERT_TRUE(k->aktivierenEnabled);
  ASSERT_TRUE(m.idle());
  // Text 15/143 gets real placeholders here, so the status shows the offending value and the upper
  // limit filled in.
  k->text = [](int g, int n) {
    return g == 15 && n == 143 ? QStringLiteral("Wert %1 (0 bis %2)") : QStringLiteral("M%1.%2").arg(g).arg(n);
  };
  size_t from = m.mark();
  k->aktivieren();
  // All values are checked before the first telegram. A check made along the way could leave the
  // controller in parameter mode with part of the battery written.
  EXPECT_TRUE(m.sent(from).empty());
  EXPECT_EQ(k->status, QStringLiteral("M15.5 Wert 65536 (0 bis 65535)")) << "the table's value is named as the cause";
  EXPECT_EQ(k->statusColour, kAddonSalmon);
  EXPECT_TRUE(m.procedures.empty()) << "not even parameter mode";

  // Type 11 with a fitting battery writes only the 12 battery bytes with job 13.
  k->choose(0, 2);
  ASSERT_TRUE(m.idle());
  from = m.mark();
  k->aktivieren();
  const std::vector<std::string> sent = m.sent(from);
  // Two telegrams for switching parameter mode on come first, so the battery write has index 2. A
  // second pass as on type 10 would raise the count beyond six.
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[2].substr(0, 17), "AA 10 0D 80 23 0C");
  EXPECT_EQ(k->status, QStringLiteral("M15.3"));

  // A missing table: no rows, the window is told to hide after 9/3.
  m.files.clear();
  k->queryUnload(false);
  EXPECT_TRUE(m.st().AbortAddons) << "closing ends the add-on jobs";
  m.activate(*k);
  EXPECT_FALSE(m.st().AbortAddons) << "an activation lets them run again";
  EXPECT_EQ(k->addonCount(), 0);
  EXPECT_FALSE(k->layoutDone);
  EXPECT_EQ(k->failedGroup, 9);
  EXPECT_EQ(k->failedNumber, 3);
}

TEST(KompaktAddonsOnTheLine, CorrectionMatchAndWritesOfBothTypes) {
  for (int type : {20, 21}) {
    SCOPED_TRACE(type);
    BatteryRig m(2, type, 1, 33);
    // Records 1 and 3 hold the same values; value 14 is 50 before the correction.
    m.files[QStringLiteral("Batterie.txt")] = batteries(6, [](int i, Bat& b) {
      // Index k runs over fields 8 to 22. Records 1 and 3 get 30 to 44 and record 2 gets 62 to 76;
      // field 14 is set to 50 after the loop, which would otherwise overwrite it.
      for (int k = 0; k < 15; ++k) b.values[size_t(k)] = (i == 1 || i == 3) ? 30 + k : 60 + i + k;
      b.values[6] = 50;
      b.values[15] = 9;
    });
    // Byte 254 means -1, so field 14 becomes 49. Had the byte been ignored, field 23 would have
    // made it 59, and the match below would fail.
    m.sim.setMemory(1, 125, {254});
    const std::array<int, 15> addresses = compactAddresses(type);
    // The controller holds 49 at the address of field 14 and not 50, because the match is made
    // against the corrected table. This is why the correction byte has to be read before the
    // block.
    for (size_t k = 0; k < addresses.size(); ++k)
      m.sim.setMemory(1, uint16_t(addresses[k]), {uint8_t(k == 6 ? 49 : 30 + k)});
    auto k = m.make<KompaktAddons>();
    ASSERT_TRUE(m.idle());
    const size_t from = m.mark();
    m.activate(*k);
    // Both reads start at byte 16: type 20 takes 32 bytes up to 47, type 21 takes 42 up to 57.
    // That covers their highest battery bytes, 43 and 50.
    const std::string read = type == 20 ? "AA 04 07 01 10 20 19" : "AA 04 07 01 10 2A 0F";
    EXPECT_EQ(m.sent(from), (std::vector<std::string>{"AA 04 07 01 7D 01 CA", "AA 01 08 4C", read, "AA 01 08 4C"}));
    EXPECT_EQ(k->correctionByte, std::optional<uint8_t>(254));
    EXPECT_EQ(k->table()[0].value(14), 49);
    ASSERT_EQ(k->addonCount(), 1);
    EXPECT_EQ(k->rows[0].choice, 3) << "two records match: the later one";
    EXPECT_TRUE(k->rows[0].enabled);
    EXPECT_EQ(k->status, QStringLiteral("M15.7"));

    // A second activation reads the block again, not the correction.
    size_t again = m.mark();
    m.activate(*k);
    // Applying -1 again on every activation would move field 14 to 48 and then further down, so
    // the correction is tied to the loading of the table.
    EXPECT_EQ(m.sent(again), (std::vector<std::string>{read, "AA 01 08 4C"}));
    EXPECT_EQ(k->table()[0].value(14), 49) << "corrected once";

    k->choose(0, 2);
    ASSERT_TRUE(m.idle());
    const size_t write = m.mark();
    k->aktivieren();
    const std::string confirm = "AA 01 0E 46";
    std::vector<std::string> expected{"AA 06 0D 01 02 02 02 00 3B", confirm};
    const auto piece = [&](int address, std::vector<int> values) {
      Bytes data;
      for (int v : values) data.push_back(uint8_t(v));
      // The length byte counts job, node, address, count and data, that is the data size plus
      // four: six values give 0A.
      expected.push_back(telegram({0xAA, uint8_t(5 + data.size() - 1), 0x0D, 1, uint8_t(address), uint8_t(data.size())}, data));
      expected.push_back(confirm);
    };
    // Record 2: values 62 .. 76 with value 14 corrected to 49.
    if (type == 20) {
      // Each piece is a run of neighbouring addresses. Bytes 30, 31, 33, 37 and 42 lie between the
      // runs and do not belong to the battery, so one long write would overwrite them.
      piece(24, {62, 63, 64, 65, 66, 67});
      piece(32, {49});
      piece(34, {69, 70, 71});
      piece(38, {72, 73, 74, 75});
      piece(43, {76});
    } else {
      // On type 21 fields 14 to 21 lie next to each other at 41 to 48, so three pieces are enough
      // where type 20 needs five.
      piece(33, {62, 63, 64, 65, 66, 67});
      piece(41, {49, 69, 70, 71, 72, 73, 74, 75});
      piece(50, {76});
    }
    expected.insert(expected.end(), {"AA 06 0D 01 02 02 00 00 3D", confirm});
    EXPECT_EQ(m.sent(write), expected);
    // The expected telegrams get their checksum from the engine's own function. This literal one
    // checks it independently: the sum is 263 hex, 63 plus the carry 2 is 65, and its inverse is
    // 9A.
    if (type == 20) EXPECT_EQ(expected[2], "AA 0A 0D 01 18 06 3E 3F 40 41 42 43 9A");
    EXPECT_EQ(k->status, QStringLiteral("M15.3"));
    EXPECT_FALSE(m.st().ParameterMode);
  }
}

TEST(KompaktAddonsOnTheLine, ConfirmationsWithoutParameterMode) {
  // With version 32 parameter mode is settled by messages to the user, whereas the tests with
  // version 33 expect telegrams for it.
  BatteryRig m(2, 20, 1, 32);
  m.files[QStringLiteral("Batterie.txt")] = batteries(5, [](int, Bat& b) { b.values[15] = 3; });
  // Every field matches record 0 but the byte for field 8 is 0: no preselection.
  const std::array<int, 15> addresses = compactAddresses(20);
  for (size_t i = 0; i < addresses.size(); ++i) m.sim.setMemory(1, uint16_t(addresses[i]), {uint8_t(i == 0 ? 0 : 10 + i + (i == 6 ? 3 : 0))});
  auto k = m.make<KompaktAddons>();
  std::vector<QString> asked;
  int closes = 1, hidden = 0;
  // Returning false plays the close box and true a confirmation. `messageBusy` must already be set
  // when the callback runs, since it is what holds off activations meanwhile.
  k->confirm = [&](const QString& t) {
    asked.push_back(t);
    EXPECT_TRUE(k->messageBusy);
    // The first message is closed by its close box: it comes again.
    if (closes > 0) {
      --closes;
      return false;
    }
    return true;
  };
  k->hideMessage = [&] { ++hidden; };
  ASSERT_TRUE(m.idle());
  m.activate(*k);
  EXPECT_EQ(k->rows[0].choice, -1);
  EXPECT_EQ(k->table()[0].value(14), 19) << "no correction held: value 23 (3) added to 16";
  k->choose(0, 0);
  ASSERT_TRUE(m.idle());
  const size_t from = m.mark();
  // Activations while the window waits for the user change nothing.
  k->confirm = [&, inner = k->confirm](const QString& t) {
    bool hide = false;
    const size_t before = m.mark();
    EXPECT_FALSE(k->activate(hide));
    EXPECT_EQ(m.mark(), before);
    return inner(t);
  };
  k->aktivieren();
  EXPECT_EQ(asked, (std::vector<QString>{QStringLiteral("M14.2"), QStringLiteral("M14.2"), QStringLiteral("M14.1")}));
  // Three messages are shown but just two are hidden: the one closed by its close box is already
  // gone.
  EXPECT_EQ(hidden, 2);
  EXPECT_FALSE(k->messageBusy);
  const std::vector<std::string> sent = m.sent(from);
  // The five pieces of type 20 and a confirmation for each make ten. The first telegram is already
  // a battery write to byte 24.
  ASSERT_EQ(sent.size(), 10u) << "five writes, no parameter-mode writes";
  EXPECT_EQ(sent[0].substr(0, 17), "AA 0A 0D 01 18 06");
  EXPECT_EQ(k->status, QStringLiteral("M15.3"));
}

TEST(KompaktAddonsOnTheLine, CorrectionReadEndsOfflineAndOnALostConnection) {
  for (bool offline : {true, false}) {
    SCOPED_TRACE(offline);
    BatteryRig m(2, 20, 1, 33);
    m.files[QStringLiteral("Batterie.txt")] = batteries(5, [](int i, Bat& b) {
      b.values[15] = 3;
      // This record is still a valid table entry, as field 8 may hold any 32-bit number; it fails
      // when the value is to go into a byte.
      if (i == 4) b.values[0] = 300;  // does not fit a byte
    });
    m.sim.setMemory(1, 125, {3});
    ASSERT_TRUE(m.idle());
    if (offline)
      m.st().OfflineTestMode = true;
    else
      m.r().CommFailed = 1;
    auto k = m.make<KompaktAddons>();
    const size_t from = m.mark();
    m.activate(*k);
    EXPECT_TRUE(m.sent(from).empty());
    EXPECT_EQ(k->correctionByte, std::nullopt);
    EXPECT_EQ(k->table()[0].value(14), 19) << "no answer: value 23";
    EXPECT_EQ(k->rows[0].choice, -1);
    m.r().CommFailed = 0;
    if (!offline) continue;
    // Offline a fitting battery reports success; one that does not fit, failure.
    m.st().ParameterMode = true;
    // Offline mode skips the line but not the range check. Record 0 fits and reports success,
    // while 300 in field 8 of record 4 is refused just as it would be with a controller.
    k->choose(0, 0);
    k->aktivieren();
    EXPECT_EQ(k->status, QStringLiteral("M15.3"));
    k->choose(0, 4);
    k->aktivieren();
    EXPECT_EQ(k->status, QStringLiteral("M15.5 M15.143")) << "the cause follows the failure";
    EXPECT_EQ(k->statusColour, kAddonSalmon);
    EXPECT_TRUE(m.sent(from).empty());
  }
}

namespace {

QByteArray stm32Table() {
  QByteArray out;
  // Code 65535 stands in records 1 and 3 to show which one a match picks. The last record gets
  // flag 0 and is not offered, which leaves four in the list.
  const std::pair<int, const char*> recs[] = {{3, "RUV A"}, {65535, "RUV B"}, {12, "RUV C"}, {65535, "RUV D"}, {9, "RUV E"}};
  int i = 0;
  for (const auto& [code, name] : recs)
    out += QByteArray::number(code) + ";\"" + name + "\";" + (i++ == 4 ? "0" : "1") + ";0;0;0;0;0;0;0;0;0\r\n";
  return out;
}

}  // namespace

TEST(Stm32KompaktAddonsOnTheLine, ReadPreselectAndWrite) {
  BatteryRig m(6, 40, 1, 1);
  m.st().CompactIsStm32Kompakt = true;
  m.files[QStringLiteral("Kompakt_STM32\\BatterieSTM32Kompakt.txt")] = stm32Table();
  // The code is a 16-bit word at byte 95, low byte first. FF FF is 65535 and is matched like any
  // other code here. The read telegram carries the address in two bytes, 5F 00, followed by the
  // length 2.
  m.sim.setMemory(1, 95, {0xFF, 0xFF});
  auto k = m.make<Stm32KompaktAddons>();
  ASSERT_TRUE(m.idle());
  size_t from = m.mark();
  m.activate(*k);
  EXPECT_EQ(m.sent(from), (std::vector<std::string>{"AA 05 1D 01 5F 00 02 D0", "AA 01 1E 36"}));
  EXPECT_TRUE(k->BatteryTableLoaded);
  EXPECT_EQ(k->CurrentBatteryCode, 65535);
  EXPECT_EQ(k->BatteryListCount(), 4);
  // Here the first of two equal records wins, while the Kompakt kit takes the later one.
  EXPECT_EQ(k->MatchedEntry, 1) << "the first listed record with the code";
  ASSERT_EQ(k->addonCount(), 1);
  EXPECT_EQ(k->rows[0].choice, 1);
  EXPECT_EQ(k->rows[0].label, 120);
  EXPECT_EQ(k->rows[0].picture, QStringLiteral("BattRuvLader_2.jpg"));
  EXPECT_TRUE(k->rows[0].enabled);
  EXPECT_EQ(k->rows[0].comboColour, kAddonGreen);
  EXPECT_FALSE(k->aktivierenEnabled) << "the set-up leaves the choice to the user";
  EXPECT_TRUE(k->status.isEmpty());
  EXPECT_EQ(k->statusColour, kAddonGrey);
  // A later activation of the open window changes nothing.
  from = m.mark();
  m.activate(*k);
  EXPECT_TRUE(m.sent(from).empty());

  // Choosing the entry that is already preselected counts as a choice and enables the button. The
  // picture follows the choice with its number one higher, so entry 2 shows picture 3.
  k->choose(0, 1);
  EXPECT_TRUE(k->aktivierenEnabled);
  k->choose(0, 2);
  EXPECT_EQ(k->rows[0].picture, QStringLiteral("BattRuvLader_3.jpg"));
  k->choose(0, 1);
  ASSERT_TRUE(m.idle());
  from = m.mark();
  k->aktivieren();
  // The closing telegram may arrive after aktivieren() has returned, so the test waits up to ten
  // seconds for it to be the last one before it compares the whole list.
  ASSERT_TRUE(svc::waitFor([&] { return !m.sent(from).empty() && m.sent(from).back() == "AA 01 E6 6D"; },
                           std::chrono::seconds(10)));
  const std::vector<std::string> sent = m.sent(from);
  EXPECT_EQ(sent, (std::vector<std::string>{"AA 06 0D 01 02 02 02 00 3B", "AA 01 0E 46", "AA 07 0B 01 5F 00 02 FF FF E0",
                                             "AA 01 0C 48", "AA 01 E6 6D"}));
  // The write waited for the status answer reporting parameter mode.
  const auto all = m.sim.requests();
  bool pollBeforeWrite = false;
  for (size_t i = from; i < all.size() && testsupport::hex(all[i].raw) != "AA 07 0B 01 5F 00 02 FF FF E0"; ++i)
    pollBeforeWrite |= all[i].command() == 1;
  EXPECT_TRUE(pollBeforeWrite);
  EXPECT_EQ(k->status, QStringLiteral("M15.3"));
  EXPECT_EQ(k->statusColour, kAddonGrey);
}

TEST(Stm32KompaktAddonsOnTheLine, NoMatchMissingTableAndOffline) {
  {
    BatteryRig m(6, 40, 1, 1);
    m.st().CompactIsStm32Kompakt = true;
    m.files[QStringLiteral("Kompakt_STM32\\BatterieSTM32Kompakt.txt")] = stm32Table();
    // Low byte first this is 0x1234, or 4660, a code that no record of the table has.
    m.sim.setMemory(1, 95, {0x34, 0x12});
    auto k = m.make<Stm32KompaktAddons>();
    ASSERT_TRUE(m.idle());
    m.activate(*k);
    EXPECT_EQ(k->MatchedEntry, -1);
    ASSERT_EQ(k->addonCount(), 1);
    EXPECT_EQ(k->rows[0].choice, -1);
    EXPECT_EQ(k->rows[0].picture, QStringLiteral("addon_batterie.jpg"));
    EXPECT_TRUE(k->rows[0].folder.isEmpty()) << "the toolbar folder";
    EXPECT_FALSE(k->aktivierenEnabled);
  }
  {
    // Missing: 9/3 and at once 9/4; the row stays hidden, Aktivieren enabled.
    BatteryRig m(6, 40, 1, 1);
    m.st().CompactIsStm32Kompakt = true;
    auto k = m.make<Stm32KompaktAddons>();
    ASSERT_TRUE(m.idle());
    const size_t from = m.mark();
    m.activate(*k);
    EXPECT_EQ(m.messages, (std::vector<QString>{QStringLiteral("message:M9.3"), QStringLiteral("notice:M9.4")}));
    EXPECT_TRUE(m.sent(from).empty());
    EXPECT_FALSE(k->BatteryTableLoaded);
    EXPECT_EQ(k->addonCount(), 0);
    EXPECT_TRUE(k->layoutDone) << "the window stays open";
    EXPECT_TRUE(k->aktivierenEnabled);
    // A bad table: only 9/4.
    m.messages.clear();
    // The third field is 2, which the reader refuses. The file itself could be read, so the
    // message about a missing table does not come.
    m.files[QStringLiteral("Kompakt_STM32\\BatterieSTM32Kompakt.txt")] = "1;\"A\";2;0;0;0;0;0;0;0;0;0\r\n";
    // An activation of an open window does nothing, so the window has to be closed first for the
    // new file to be read.
    k->queryUnload(false);
    m.activate(*k);
    EXPECT_EQ(m.messages, std::vector<QString>{QStringLiteral("notice:M9.4")});
  }
  {
    // Offline: no telegram, no preselection, the write reports success.
    BatteryRig m(6, 40, 1, 1);
    m.st().OfflineTestMode = true;
    m.files[QStringLiteral("Kompakt_STM32\\BatterieSTM32Kompakt.txt")] = stm32Table();
    auto k = m.make<Stm32KompaktAddons>();
    const size_t from = m.mark();
    m.activate(*k);
    ASSERT_EQ(k->addonCount(), 1);
    EXPECT_EQ(k->rows[0].choice, -1);
    k->choose(0, 0);
    k->aktivieren();
    EXPECT_TRUE(m.sent(from).empty());
    EXPECT_EQ(k->status, QStringLiteral("M15.3"));
  }
}

// The CAN path: the list of the QV14/08S goes to the converter after its list
// was cleared, and the code is read with the 16-bit-address job.
TEST(Stm32KompaktAddonsOnTheLine, CanPathThroughTheConverter) {
  BatteryRig m(6, 40, 1, 1);
  engine::MachineState& s = m.st();
  s.CompactIsStm32Kompakt = true;
  s.CanMode = s.CanActive = true;
  s.CanPortOpen = true;
  m.files[QStringLiteral("Kompakt_STM32\\BatterieSTM32Kompakt.txt")] = stm32Table();
  archivetest::StubControl stub{m.libs.quenda(), "QuendaStub_"};
  stub.reset();
  ASSERT_EQ(m.libs.quendaInit("\\\\.\\COM7@"), 0);
  // With the status poll off, its requests stay out of the telegram count, which must be exactly
  // two.
  m.r().StatusPollOff = true;
  auto k = m.make<Stm32KompaktAddons>();
  // The callback runs the program's own registration against the test library, so its calls appear
  // in the library's log.
  k->registerCanList = [&](const QString& path) {
    parameters::ConverterLibrarySink sink(m.libs);
    parameters::registerCanList(sink, path);
  };
  // The answers must be queued before the activation that uses them, in the order of the jobs:
  // first the reply to job 29, then the fetched data with 0C 00, that is code 12.
  stub.queue(sim::answer(29, {1}));
  stub.queue(archivetest::fetchAnswer(30, 1, 95, {0x0C, 0x00}));
  m.activate(*k);
  const auto t = stub.telegrams();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].substr(0, 20), "AA 05 1D 01 5F 00 02");
  EXPECT_EQ(k->CurrentBatteryCode, 12);
  EXPECT_EQ(k->rows[0].choice, 2);
  EXPECT_EQ(k->rows[0].picture, QStringLiteral("BattRuvLader_3.jpg"));
  auto logText = stub.fn<uint32_t (*)(char*, uint32_t)>("Log");
  // The first call, without a buffer, returns the length of the log; one more character leaves
  // room for the closing zero.
  std::string log(logText(nullptr, 0) + 1, '\0');
  logText(log.data(), uint32_t(log.size()));
  const size_t cleared = log.find("ConvClearParameterList");
  const size_t added = log.find("ConvAddParameterDescription");
  ASSERT_NE(cleared, std::string::npos);
  ASSERT_NE(added, std::string::npos);
  // An add before the clear would be wiped out again, so the order of the two calls matters. The
  // path is searched from the first add onwards, so it cannot be found in an earlier entry.
  EXPECT_LT(cleared, added);
  EXPECT_NE(log.find("Parameterlisten/Kompakt_STM32/Parameter_QV1408.txt 0", added), std::string::npos) << log;
  // Type 41 has no list of its own: nothing is registered.
  s.MachineType = 41;
  k->takeMachine(s);
  EXPECT_TRUE(k->canListPath().isEmpty());
}
