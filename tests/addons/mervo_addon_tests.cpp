// The Mervo add-on kits: the battery tables and blocks as plain code, and the
// kit window's logic against the simulated controller on a pseudo-terminal
// through the program's engine and parameter-mode procedures.
#include "addons/mervo_addons.h"

#include "archive_machine.h"
#include "engine/telegram.h"
#include "parameters/parameter_list_registration.h"

#include <gtest/gtest.h>

using namespace addons;

namespace {

using Bytes = std::vector<uint8_t>;

// One record in the table's syntax; `palvo` writes the identifier column.
struct Rec {
  // The defaults describe the same battery as exide(), so a line written from Rec{} should read
  // back as that record's code, name and values.
  int code = 3;
  QString name = QStringLiteral("EXIDE GF12105V");
  int value3 = 0x1234;
  int first = 100;  // values 4..25 = first, 2*first, ...
  std::array<int, 5> flags{1, 1, 1, 1, 1};
};

// Only the name is quoted. The new layout has 1 + 1 + 1 + 22 + 5 = 30 fields, the old one 29
// because value 3 is left out. `extra` goes in before the line end, so ";0" becomes a 31st field.
QByteArray recordLine(const Rec& r, bool palvo, const char* extra = "") {
  QStringList f{QString::number(r.code), QLatin1Char('"') + r.name + QLatin1Char('"')};
  if (palvo) f << QString::number(r.value3);
  for (int k = 1; k <= 22; ++k) f << QString::number(r.first * k);
  for (int flag : r.flags) f << QString::number(flag);
  return f.join(QLatin1Char(';')).toLatin1() + extra + "\r\n";
}

// The code is i % 10 because the reader refuses code 10; from the eleventh record on, codes repeat
// while names and values still differ.
QByteArray table(int records, bool palvo) {
  QByteArray out;
  for (int i = 0; i < records; ++i) {
    Rec r;
    r.code = i % 10;
    r.name = QStringLiteral("BATT %1").arg(i);
    r.first = 10 + i;
    out += recordLine(r, palvo);
  }
  return out;
}

// The parsed form of Rec{}: the 14-character name is padded with two blanks to 16, and the values
// run 100, 200, up to 2200.
MervoBatteryRecord exide() {
  MervoBatteryRecord r;
  r.code = 3;
  r.name = QStringLiteral("EXIDE GF12105V  ");
  r.value3 = 0x1234;
  for (int k = 0; k < 22; ++k) r.values[size_t(k)] = 100 * (k + 1);
  r.offered.fill(true);
  return r;
}

// Expects two digits and one blank per byte, hence the step of 3; the last byte has no blank after
// it.
Bytes hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size() + 1; i += 3) out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

// Many cases put one special record after four good ones. Five records are the least the reader
// accepts, so the result depends on that record and not on the count.
TEST(MervoBatteryTable, ReaderCases) {
  struct Case {
    const char* what;
    QByteArray data;
    bool palvo, ok;
  };
  Rec longName;
  longName.name = QStringLiteral("ABCDEFGHIJKLMNOPQ");
  Rec name16;
  name16.name = QStringLiteral("ABCDEFGHIJKLMNOP");
  Rec code10;
  code10.code = 10;
  Rec flag2;
  flag2.flags[2] = 2;
  // The first value, 100, is the only field the pattern ";100;" matches, so exactly one number
  // gets quotes.
  QByteArray quoted = recordLine(Rec{}, true);
  quoted.replace(";100;", ";\"100\";");
  // The count of five is reached here; only the CR and LF cut from the end can cause the refusal.
  QByteArray noLf = table(4, true) + recordLine(Rec{}, true);
  noLf.chop(2);
  const Case cases[] = {
      {"5 records", table(5, true), true, true},
      {"4 records", table(4, true), true, false},
      {"old layout, 5 records", table(5, false), false, true},
      {"blank line", table(3, true) + "\r\n" + table(3, true), true, false},
      {"last line without line feed", noLf, true, false},
      {"name of 16", table(4, true) + recordLine(name16, true), true, true},
      {"name of 17", table(4, true) + recordLine(longName, true), true, false},
      {"code 10", table(4, true) + recordLine(code10, true), true, false},
      {"quoted number", table(4, true) + quoted, true, false},
      {"flag 2", table(4, true) + recordLine(flag2, true), true, false},
      {"31 fields", table(4, true) + recordLine(Rec{}, true, ";0"), true, true},
      {"short record", table(5, true) + "1;\"X\";5\r\n", true, false},
      {"old layout read as new", table(5, false), true, false},
  };
  for (const Case& c : cases) {
    MervoRecords recs;
    EXPECT_EQ(readMervoBatteryTable(c.data, c.palvo, recs), c.ok) << c.what;
  }

  MervoRecords recs;
  ASSERT_TRUE(readMervoBatteryTable(table(4, true) + recordLine(name16, true), true, recs));
  EXPECT_EQ(recs[4].name, QStringLiteral("ABCDEFGHIJKLMNOP"));
  EXPECT_EQ(recs[0].name, QStringLiteral("BATT 0          "));
  // The 31st field decides the Q318N flag.
  ASSERT_TRUE(readMervoBatteryTable(table(4, true) + recordLine(Rec{}, true, ";0"), true, recs));
  // The record's own five flags are all 1, so false can only come from the added 31st field.
  EXPECT_FALSE(recs[4].offered[OfferQ318N]);
  EXPECT_TRUE(recs[4].offered[OfferQ26N]);

  // Both layouts give the same records apart from value 3.
  MervoRecords oldRecs, newRecs;
  ASSERT_TRUE(readMervoBatteryTable(table(6, false), false, oldRecs));
  ASSERT_TRUE(readMervoBatteryTable(table(6, true), true, newRecs));
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(oldRecs[i].value3, 0);
    EXPECT_EQ(newRecs[i].value3, 0x1234);
    // Value 3 was checked separately above; clearing it lets the whole records be compared.
    newRecs[i].value3 = 0;
    EXPECT_EQ(oldRecs[i], newRecs[i]) << i;
  }
  // A shorter table leaves nothing of a longer one.
  ASSERT_TRUE(readMervoBatteryTable(table(8, true), true, recs));
  ASSERT_TRUE(readMervoBatteryTable(table(5, true), true, recs));
  // Index 6 was filled by the eight-record table and has to be back at its default after the
  // five-record one, or the list would offer a battery the file no longer has.
  EXPECT_EQ(recs[6], MervoBatteryRecord{});
  EXPECT_EQ(mervoBatteryList(recs, 32).size(), 5u);

  // Version byte and type select the layout.
  EXPECT_FALSE(mervoPalvoTable(32, 37));
  // Type 32 changes to the new layout between versions 37 and 38, while type 35 uses it even at
  // version 0.
  EXPECT_TRUE(mervoPalvoTable(32, 38));
  EXPECT_TRUE(mervoPalvoTable(35, 0));

  // 17 records offered for a model: the first 16 are listed; the column of Q17N serves Q21T.
  ASSERT_TRUE(readMervoBatteryTable(table(17, true), true, recs));
  // The result holds indexes into recs. Record 16, the seventeenth, is offered too but cut off;
  // type 36 gets an empty list.
  const std::vector<int> list = mervoBatteryList(recs, 33);
  ASSERT_EQ(list.size(), 16u);
  EXPECT_EQ(list.front(), 0);
  EXPECT_EQ(list.back(), 15);
  EXPECT_TRUE(mervoBatteryList(recs, 36).empty());
}

// The serial form is 14 name bytes, two bytes of value 3, 22 values of two bytes, low byte first,
// then checksum and code: 14 + 2 + 44 + 2 = 62. The checksum agrees with this sum: the 60 data
// bytes add up to 3805, plus code 3 makes 3808, which leaves 238 modulo 255, and 255 - 238 = 17 =
// 0x11.
TEST(MervoBatteryBlock, SerialAndCanFormsChecksumAndMatch) {
  const MervoBatteryRecord r = exide();
  const Bytes serial = mervoSerialBlock(r, true);
  ASSERT_EQ(serial.size(), 62u);
  EXPECT_EQ(Bytes(serial.begin(), serial.begin() + 20),
            hex("45 58 49 44 45 20 47 46 31 32 31 30 35 56 34 12 64 00 C8 00"));
  EXPECT_EQ(Bytes(serial.end() - 4, serial.end()), hex("98 08 11 03"));
  // The telegram as the engine sends it.
  Bytes telegram = {0xAA, 0x42, 0x0D, 0x01, 0xC0, 0x3E};
  // The length byte 0x42 is 66: the 62 block bytes (0x3E) plus job, node, address and count.
  telegram.insert(telegram.end(), serial.begin(), serial.end());
  EXPECT_EQ(engine::checksumOf(telegram.data(), telegram.size()), 0x06);

  const Bytes old = mervoSerialBlock(r, false);
  EXPECT_EQ(old[14], 0x20) << "16-character name in place of value 3";
  EXPECT_EQ(old[15], 0x20);
  // Two blanks (0x20 + 0x20) replace 0x34 + 0x12, so the sum is 6 lower and the checksum 6 higher
  // than 0x11.
  EXPECT_EQ(old[60], 0x17);

  const Bytes can = mervoCanBlock(r, true);
  // The CAN form puts a zero after the 14 name bytes and widens value 3 to four bytes. The fifth
  // value, 500 = 0x01F4, also takes four bytes, at 27 to 30.
  ASSERT_EQ(can.size(), 71u);
  EXPECT_EQ(Bytes(can.begin() + 14, can.begin() + 19), hex("00 34 12 00 00"));
  EXPECT_EQ(Bytes(can.begin() + 27, can.begin() + 31), hex("F4 01 00 00"));
  // The same checksum as in the serial form, since the widened fields only add zero bytes to the
  // sum.
  EXPECT_EQ(can[69], 0x11);
  EXPECT_EQ(can[70], 0x03);
  const Bytes canOld = mervoCanBlock(r, false);
  // Without value 3 the CAN form keeps its place as zeros and does not extend the name as the
  // serial form does.
  EXPECT_EQ(Bytes(canOld.begin() + 15, canOld.begin() + 19), hex("00 00 00 00"));

  // A block read back: load request, code, the written bytes.
  MervoRecords recs{};
  // Both records hold the same battery and differ only in code, so the match at 1 shows that the
  // code is compared too.
  recs[0] = exide();
  recs[0].code = 4;
  recs[1] = exide();
  const std::vector<int> list{0, 1};
  // The serial checksum cannot be reused: a block read back also counts the load request in front
  // of the code, which lowers it by 3 from 0x11 to 0x0E. The whole block is 2 + 60 + 2 = 64 bytes.
  Bytes block{0x03, 0x03};
  block.insert(block.end(), serial.begin(), serial.begin() + 60);
  block.push_back(0x0E);
  block.push_back(0x03);
  EXPECT_TRUE(mervoBlockChecksumOk(block));
  EXPECT_EQ(mervoMatchBlock(block, recs, list, true), 1);
  Bytes changed = block;
  // Block byte 20 is serial byte 18, the low byte of the second value (0xC8 becomes 0xC9).
  // Matching and checksum each have to notice it.
  changed[20] ^= 1;
  EXPECT_EQ(mervoMatchBlock(changed, recs, list, true), -1) << "one value differs";
  EXPECT_FALSE(mervoBlockChecksumOk(changed));
  recs[1].value3 = 0x1235;
  EXPECT_EQ(mervoMatchBlock(block, recs, list, true), -1) << "value 3 differs";
  EXPECT_EQ(mervoMatchBlock(Bytes(10, 3), recs, list, true), -1) << "short block";
}

// A name with no picture for the given type falls back to "Batt_Typ_" and the number passed last,
// as the same Hoppecke name does for type 32.
TEST(MervoBatteryBlock, PictureNames) {
  EXPECT_EQ(mervoBatteryPicture(QStringLiteral("HOPPEC. TB80    "), 35, 0), QStringLiteral("hoppecke_tb80"));
  EXPECT_EQ(mervoBatteryPicture(QStringLiteral("HOPPEC. TB80    "), 32, 4), QStringLiteral("Batt_Typ_4"));
  for (int type = 30; type <= 34; ++type)
    EXPECT_EQ(mervoBatteryPicture(QStringLiteral("Exide FF12080WET"), type, 0), QStringLiteral("Exide_FF12080Wet"));
  EXPECT_EQ(mervoBatteryPicture(QStringLiteral("UNKNOWN"), 30, 7), QStringLiteral("Batt_Typ_7"));
}

// ---- the window's logic on the line ---------------------------------------------------------

namespace {

// kits is declared after bus and so destroyed before it, because it keeps using the bus it was
// built on.
struct MervoRig : archivetest::ArchiveMachine {
  QByteArray tableBytes;
  std::unique_ptr<EngineAddonBus> bus;
  std::unique_ptr<MervoAddons> kits;

  // The defaults, type 32 at version 38, select the new table layout with value 3.
  explicit MervoRig(int type = 32, uint8_t version = 38) {
    engine::MachineState& s = st();
    s.ControllerFamily = 3;
    s.MachineType = int16_t(type);
    s.CompactProtocol = true;
    s.ControllerNode = 1;
    s.NodeVersion[0] = version;
    s.ParameterMode = false;
    sim.setNodeStatus(0x00, 0x00);
    // The battery of exide() comes last, at index 5. The filler record at index 3 has code 3 as
    // well but another name and other values, so a match by code alone would pick the wrong row.
    Rec other;
    other.code = 4;
    other.name = QStringLiteral("TROJAN T145");
    tableBytes = table(4, true) + recordLine(other, true) + recordLine(Rec{}, true);
    // The bus is made first, so its close check must cope with kits still being empty.
    bus = std::make_unique<EngineAddonBus>(eng, [this] { return kits && kits->closeRequested; });
    bus->callProcedure = [this](svc::ProcedureId id) { callProcedure(id); };
    kits = std::make_unique<MervoAddons>(*bus, MervoMachine{});
    // tableBytes is read when the window asks for the file, so a test can change the table up to
    // the activation.
    kits->readTableFile = [this](const QString&) {
      lists::ListFileData d;
      d.status = lists::ListFileData::Ok;
      d.bytes = tableBytes;
      return d;
    };
  }
  // The block the controller loads for code 3: the record's serial bytes.
  void loadBlocks(int afterReads, bool goodChecksum = true) {
    // Two bytes come before the serial bytes, in the places where a block read back has the load
    // request and the code.
    Bytes block(2, 0);
    const Bytes serial = mervoSerialBlock(exide(), true);
    block.insert(block.end(), serial.begin(), serial.end());
    // Address 190 is the 0xBE in the block read telegrams. afterReads is how many reads pass
    // before the block is there; -1 means it never appears.
    sim.setLoadBlocks(1, 190, {{3, block}}, afterReads, goodChecksum);
  }
  // takeMachine() hands the current state to the kits first, so changes a test makes to st()
  // before this call count for the activation.
  void activate() {
    kits->takeMachine(st());
    bool hidden = false;
    kits->activate(hidden);
  }
};

}  // namespace

// Address 18 holds the battery code, 16 the beacon bit, 80 the brush setting and 93 the display
// mode; they preselect rows 0, 2, 3 and 1. The block itself is loaded only after the code has been
// read.
TEST(MervoAddonsOnTheLine, SerialActivationReadsTheBlockAndPreselects) {
  MervoRig m;
  m.sim.setMemory(1, 18, {3, 0});
  m.sim.setMemory(1, 16, {0x02, 0});
  m.sim.setMemory(1, 80, {1, 0});
  m.sim.setMemory(1, 93, {0x00, 0});
  m.loadBlocks(2);
  ASSERT_TRUE(m.idle());
  const size_t from = m.mark();
  m.activate();
  const std::vector<std::string> sent = m.sent(from);
  // The writes of 2 and then 0 to address 2 enclose the load request, code 3 to 0xBE. Checksums
  // fold the carry back in: AA 05 0D 01 BE 01 03 adds up to 0x17F, 7F + 1 = 80, and FF - 80 = 7F.
  const std::vector<std::string> head{
      "AA 04 07 01 12 02 35", "AA 01 08 4C", "AA 06 0D 01 02 02 02 00 3B", "AA 01 0E 46", "AA 04 03 01 00 00 4D",
      "AA 01 04 50", "AA 05 0D 01 BE 01 03 7F", "AA 01 0E 46", "AA 06 0D 01 02 02 00 00 3D", "AA 01 0E 46",
      "AA 04 07 01 10 02 37", "AA 01 08 4C", "AA 04 07 01 50 02 F6", "AA 01 08 4C", "AA 04 07 01 5D 02 E9",
      "AA 01 08 4C"};
  // Must be an ASSERT: the range built from sent.begin() below would otherwise run past the end of
  // a shorter list.
  ASSERT_GE(sent.size(), head.size() + 6);
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + long(head.size())), head);
  // Telegrams come in pairs, a read of 0x40 = 64 bytes at 0xBE and the fetch of its answer, so six
  // telegrams are three reads.
  for (size_t i = head.size(); i < sent.size(); i += 2) {
    EXPECT_EQ(sent[i], "AA 04 07 01 BE 40 4A");
    EXPECT_EQ(sent[i + 1], "AA 01 08 4C");
  }
  EXPECT_EQ(sent.size(), head.size() + 6) << "three block reads: two before the load, one after";
  MervoAddons& k = *m.kits;
  ASSERT_EQ(k.addonCount(), 4);
  EXPECT_EQ(k.rows[0].choice, 5) << "the matching record at list position 5";
  EXPECT_EQ(k.rows[0].picture, QStringLiteral("exide_gf12105v.jpg"));
  EXPECT_EQ(k.rows[0].folder, svc::state().paths.batteryPicturePath);
  EXPECT_EQ(k.rows[2].choice, 1) << "beacon bit set";
  EXPECT_EQ(k.rows[3].choice, 1);
  // The display bit works inverted: 0x02 clear at address 93 selects choice 1, set selects 0.
  EXPECT_EQ(k.rows[1].choice, 1) << "display-mode bit clear";
  EXPECT_EQ(k.status, QStringLiteral("M15.7"));
  EXPECT_EQ(k.statusColour, kAddonGreen);
  EXPECT_TRUE(k.aktivierenEnabled);
  EXPECT_FALSE(m.st().ParameterMode);
}

// A block with a bad checksum costs only the battery preselection, and the flow still ends with
// M15.7, though in salmon. A block that never loads ends the activation with M15.5 and leaves all
// rows without a choice.
TEST(MervoAddonsOnTheLine, BadChecksumAndSilentLoad) {
  {
    MervoRig m;
    m.sim.setMemory(1, 18, {3, 0});
    m.sim.setMemory(1, 80, {2, 0});
    m.loadBlocks(0, false);
    ASSERT_TRUE(m.idle());
    m.activate();
    MervoAddons& k = *m.kits;
    EXPECT_EQ(k.rows[0].choice, -1);
    EXPECT_EQ(k.rows[3].choice, 2) << "the other rows are preselected";
    EXPECT_EQ(k.status, QStringLiteral("M15.7"));
    EXPECT_EQ(k.statusColour, kAddonSalmon);
    EXPECT_FALSE(k.aktivierenEnabled) << "the ticked battery row has no choice";
  }
  {
    MervoRig m;
    m.sim.setMemory(1, 18, {3, 0});
    m.sim.setMemory(1, 80, {2, 0});
    m.loadBlocks(-1);
    ASSERT_TRUE(m.idle());
    const size_t from = m.mark();
    m.activate();
    MervoAddons& k = *m.kits;
    size_t blockReads = 0;
    for (const std::string& t : m.sent(from)) blockReads += t == "AA 04 07 01 BE 40 4A";
    // The limit keeps a controller that never loads the block from holding the window in an
    // endless read loop.
    EXPECT_LE(blockReads, size_t(MervoAddons::kBlockReadLimit));
    EXPECT_EQ(k.status, QStringLiteral("M15.5"));
    EXPECT_EQ(k.statusColour, kAddonSalmon);
    for (const AddonRow& r : k.rows) EXPECT_EQ(r.choice, -1);
  }
}

// The order on the line matters: parameter mode on, status, block, the three kit bytes, the
// battery code, parameter mode off. The code goes out only after the block it belongs to.
TEST(MervoAddonsOnTheLine, SerialWriteOfBlockKitsAndCode) {
  MervoRig m;
  m.sim.setMemory(1, 18, {3, 0});
  m.sim.setMemory(1, 16, {0x00, 0});
  m.sim.setMemory(1, 80, {0x00, 0});
  // Three bits are set here, yet choice 1 of row 1 writes 0x05: only bit 0x02 is cleared and the
  // neighbouring bits survive.
  m.sim.setMemory(1, 93, {0x07, 0});
  m.loadBlocks(0);
  ASSERT_TRUE(m.idle());
  m.activate();
  MervoAddons& k = *m.kits;
  ASSERT_EQ(k.rows[0].choice, 5);
  k.choose(2, 1);
  k.choose(3, 2);
  k.choose(1, 1);
  ASSERT_TRUE(k.aktivierenEnabled);
  ASSERT_TRUE(m.idle());
  size_t from = m.mark();
  k.aktivieren();
  // The block goes to 0xC0 = 192, two bytes past the load address 190, and so leaves the load
  // request and code places alone. 06 is the checksum worked out in the block test.
  std::string block = "AA 42 0D 01 C0 3E " + testsupport::hex(mervoSerialBlock(exide(), true)) + " 06";
  const std::string fetch = "AA 01 0E 46";
  EXPECT_EQ(m.sent(from),
            (std::vector<std::string>{"AA 06 0D 01 02 02 02 00 3B", fetch, "AA 04 03 01 00 00 4D", "AA 01 04 50", block,
                                      fetch, "AA 05 0D 01 10 01 02 2F", fetch, "AA 05 0D 01 50 01 02 EE", fetch,
                                      "AA 05 0D 01 5D 01 05 DE", fetch, "AA 05 0D 01 12 01 03 2C", fetch,
                                      "AA 06 0D 01 02 02 00 00 3D", fetch}));
  EXPECT_EQ(k.status, QStringLiteral("M15.3"));
  EXPECT_EQ(k.statusColour, kAddonGrey);
  EXPECT_FALSE(m.st().ParameterMode);

  // The battery row unticked: the kit bytes are still written, no block, no code.
  k.tick(0, false);
  // The beacon choice is changed back as well, so the write of 0 to address 16 shows that this run
  // wrote the kit bytes again.
  k.choose(2, 0);
  ASSERT_TRUE(m.idle());
  from = m.mark();
  k.aktivieren();
  const std::vector<std::string> sent = m.sent(from);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "AA 05 0D 01 10 01 00 31"), 1);
  for (const std::string& t : sent) EXPECT_NE(t.substr(0, 11), "AA 42 0D 01") << "no block";
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "AA 05 0D 01 12 01 03 2C"), 0) << "no code";
  EXPECT_EQ(k.status, QStringLiteral("M15.3"));
}

// Type 33 has no brush row, although address 80 holds a value here, so nothing may be written
// there. Type 35 takes its brush setting from address 86 instead of 80.
TEST(MervoAddonsOnTheLine, Q21TAndQ318NRows) {
  {
    MervoRig m(33);
    m.sim.setMemory(1, 18, {3, 0});
    m.sim.setMemory(1, 80, {1, 0});
    m.loadBlocks(0);
    ASSERT_TRUE(m.idle());
    m.activate();
    MervoAddons& k = *m.kits;
    ASSERT_EQ(k.addonCount(), 3) << "no brush row";
    k.choose(2, 0);
    ASSERT_TRUE(m.idle());
    const size_t from = m.mark();
    k.aktivieren();
    // The 14 characters compared are the start of a one-byte write to 0x50 = 80.
    for (const std::string& t : m.sent(from)) EXPECT_NE(t.substr(0, 14), "AA 05 0D 01 50") << "no brush write";
    EXPECT_EQ(k.status, QStringLiteral("M15.3"));
  }
  {
    MervoRig m(35, 0);
    m.sim.setMemory(1, 18, {3, 0});
    m.sim.setMemory(1, 86, {2, 0});
    m.loadBlocks(0);
    ASSERT_TRUE(m.idle());
    m.activate();
    MervoAddons& k = *m.kits;
    ASSERT_EQ(k.addonCount(), 4);
    // The choices are 0 and 1, so the stored setting 2 is left unselected instead of being forced
    // onto a neighbour.
    EXPECT_EQ(k.rows[3].choices.size(), 2u);
    EXPECT_EQ(k.rows[3].choice, -1) << "brush setting 2 has no choice on the Q318N";
    EXPECT_TRUE(k.palvoTable());
  }
}

// Offline, the flows run to their normal end text without sending a telegram; rows get default
// choices except the battery, which has to be picked by hand.
TEST(MervoAddonsOnTheLine, OfflineClosingAndMissingTable) {
  MervoRig m;
  m.st().OfflineTestMode = true;
  const size_t from = m.mark();
  m.activate();
  MervoAddons& k = *m.kits;
  EXPECT_TRUE(m.sent(from).empty());
  EXPECT_EQ(k.rows[0].choice, -1) << "no battery preselection offline";
  EXPECT_EQ(k.rows[2].choice, 0);
  EXPECT_EQ(k.rows[1].choice, 1);
  k.choose(0, 0);
  k.aktivieren();
  EXPECT_TRUE(m.sent(from).empty());
  EXPECT_EQ(k.status, QStringLiteral("M15.3"));
  m.st().OfflineTestMode = false;

  // Closing while in parameter mode switches it off first, hides the message
  // window, lets the status poll run again and ends the add-on jobs.
  m.st().ParameterMode = true;
  // Cleared so that the list compared below holds only what closing the window calls.
  m.procedures.clear();
  int hidden = 0;
  m.bus->hideMessage = [&] { ++hidden; };
  m.r().StatusPollOff = true;
  m.st().AbortAddons = false;
  EXPECT_FALSE(k.queryUnload(false));
  EXPECT_EQ(m.procedures, std::vector<QString>{QStringLiteral("unikompakt.ParamodeOffMervo")});
  EXPECT_FALSE(k.layoutDone);
  EXPECT_EQ(hidden, 1);
  EXPECT_FALSE(m.r().StatusPollOff);
  EXPECT_TRUE(m.st().AbortAddons);

  // A missing table: no rows, and the window is told to show message 9/3.
  m.tableBytes.clear();
  // A default ListFileData replaces the reader's result, so the outcome does not depend on
  // tableBytes alone.
  m.kits->readTableFile = [](const QString&) { return lists::ListFileData{}; };
  m.st().OfflineTestMode = true;
  m.activate();
  EXPECT_FALSE(m.st().AbortAddons) << "an activation lets add-on jobs run again";
  EXPECT_EQ(k.addonCount(), 0);
  EXPECT_FALSE(k.layoutDone);
  EXPECT_EQ(k.failedGroup, 9);
  EXPECT_EQ(k.failedNumber, 3);
}

// The CAN path through the test converter library: the list is registered,
// no block is read, and the write sends the block in two parts, the kit
// bytes and the code with the 16-bit-address job 11.
TEST(MervoAddonsOnTheLine, CanPathThroughTheConverter) {
  MervoRig m;
  engine::MachineState& s = m.st();
  s.CanMode = s.CanActive = true;
  s.CanPortOpen = true;
  s.ParameterMode = true;
  archivetest::StubControl stub{m.libs.quenda(), "QuendaStub_"};
  stub.reset();
  ASSERT_EQ(m.libs.quendaInit("\\\\.\\COM7@"), 0);
  m.kits->registerCanList = [&](const QString& path) {
    parameters::ConverterLibrarySink sink(m.libs);
    parameters::registerCanList(sink, path);
  };
  m.r().StatusPollOff = true;
  // Parameter mode off, then the three reads.
  stub.queue(sim::answer(13, {1}));
  stub.queue(sim::answer(14, {1}));
  stub.queue(sim::answer(29, {1}));
  stub.queue(archivetest::fetchAnswer(30, 1, 16, {0x00, 0x00}));
  stub.queue(sim::answer(29, {1}));
  stub.queue(archivetest::fetchAnswer(30, 1, 86, {0x01}));
  stub.queue(sim::answer(29, {1}));
  stub.queue(archivetest::fetchAnswer(30, 1, 93, {0x02}));
  m.activate();
  MervoAddons& k = *m.kits;
  auto t = stub.telegrams();

  // Two telegrams for switching the mode off and two for each of the three reads: 2 + 3 * 2 = 8. A
  // block read would add to them.
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[2].substr(0, 20), "AA 05 1D 01 10 00 02");
  EXPECT_EQ(k.rows[0].choice, -1) << "no block is read on the CAN path";
  EXPECT_EQ(k.rows[3].choice, 1);
  EXPECT_EQ(k.rows[1].choice, 0);
  EXPECT_FALSE(k.aktivierenEnabled) << "the ticked battery row waits for a choice";
  // The list of the model was handed over after the converter's list was cleared.
  auto logText = stub.fn<uint32_t (*)(char*, uint32_t)>("Log");
  // One byte more than the reported length, for the terminator.
  std::string log(logText(nullptr, 0) + 1, '\0');
  logText(log.data(), uint32_t(log.size()));
  const size_t cleared = log.find("ConvClearParameterList");
  const size_t added = log.find("ConvAddParameterDescription");
  ASSERT_NE(cleared, std::string::npos);
  ASSERT_NE(added, std::string::npos);
  EXPECT_LT(cleared, added);
  EXPECT_NE(log.find("Parameterlisten/Mervo/Parameter_Q17N_CAN.txt 0", added), std::string::npos) << log;

  // Index 5 is the battery of exide(), which is why the telegrams can be compared with
  // mervoCanBlock(exide(), true).
  k.choose(0, 5);
  k.choose(2, 1);
  ASSERT_TRUE(k.aktivierenEnabled);
  stub.reset();
  ASSERT_EQ(m.libs.quendaInit("\\\\.\\COM7@"), 0);
  // With parameter mode already on, no mode switch is sent first and t[0] is the first part of the
  // block.
  s.ParameterMode = true;
  // Six writes need a pair of answers each: two block parts, three kit bytes and the battery code.
  for (int i = 0; i < 6; ++i) {
    stub.queue(sim::answer(11, {1}));
    stub.queue(sim::answer(12, {1}));
  }
  stub.queue(sim::answer(13, {1}));
  stub.queue(sim::answer(14, {1}));
  k.aktivieren();
  t = stub.telegrams();
  const Bytes can = mervoCanBlock(exide(), true);
  ASSERT_GE(t.size(), 11u);
  // The 71 bytes are split into 64 at address 0x0200 and 7 at 0x0240. The length byte counts job,
  // node, two address bytes and count as well: 5 + 64 = 0x45, and 5 + 7 = 0x0C for the second
  // part.
  EXPECT_EQ(t[0].substr(0, 20), "AA 45 0B 01 00 02 40");
  EXPECT_EQ(t[0].substr(21, 3 * 64 - 1), testsupport::hex(Bytes(can.begin(), can.begin() + 64)));
  EXPECT_EQ(t[2].substr(0, 20 + 3 * 7), "AA 0C 0B 01 40 02 07 " + testsupport::hex(Bytes(can.begin() + 64, can.end())));
  // Even indexes are the writes, odd ones their fetches. On the CAN path the battery code goes to
  // 0x15 = 21 and not to 18 as on the serial line.
  EXPECT_EQ(t[4].substr(0, 23), "AA 06 0B 01 10 00 01 02");
  EXPECT_EQ(t[6].substr(0, 23), "AA 06 0B 01 56 00 01 01");
  EXPECT_EQ(t[8].substr(0, 23), "AA 06 0B 01 5D 00 01 02");
  EXPECT_EQ(t[10].substr(0, 23), "AA 06 0B 01 15 00 01 03");
  EXPECT_EQ(k.status, QStringLiteral("M15.3"));
}
