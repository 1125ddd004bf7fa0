// The key tag and the two numbers end to end: the simulated controller behind
// the program's serial-port component and the engine, or the test converter
// library in place of the CANopen converter; the parameter-mode procedure is
// the program's own.
#include "archive_machine.h"
#include "identity/key_tag.h"
#include "identity/serial_numbers.h"

#include <gtest/gtest.h>

using namespace identity;
using archivetest::ArchiveMachine;
using archivetest::StubControl;

namespace {

// One object serves as machine and as host for SerialNumberEntry. The forwarding overrides are
// needed because a function inherited from one base does not override a virtual of the other, even
// with the same signature.
struct IdMachine : ArchiveMachine, SerialNumberHost {
  // Shows how often the number entry asked its host to end the service function; the
  // parameter-mode test expects one call.
  int endedServiceFunctions = 0;
  QString text(int g, int n) override { return ArchiveMachine::text(g, n); }
  void callProcedure(svc::ProcedureId id) override { ArchiveMachine::callProcedure(id); }
  void endServiceFunction() override { ++endedServiceFunctions; }
  std::function<void()> pump() override { return ArchiveMachine::pump(); }
  void changed() override { ArchiveMachine::changed(); }

  // A head CPU of the STM32 family spoken to directly, a tag on its reader.
  void head(const std::vector<uint8_t>& tag) {
    st().ControllerFamily = 5;
    st().MachineType = 150;
    // The tag is read at address 400 (0x0190, sent as 90 01) and written at 402 (0x0192, sent as
    // 92 01). The last argument ties the two, so a write to 402 shows up in field(1, 400).
    sim.setField(1, 400, tag, 402);
  }
  // Exactly 11 and 6 characters are copied without a length check, so callers pass texts at least
  // that long. A shorter serial number is padded in front with a blank, as in " 23456".
  void fields(uint8_t module, const char* material, const char* serial) {
    sim.setField(module, 640, std::vector<uint8_t>(material, material + 11));
    sim.setField(module, 645, std::vector<uint8_t>(serial, serial + 6));
  }
  // Family 3 without CAN takes the binary form of the numbers in the controller's memory. The node
  // is also the module addressed, so node 1 gives the 01 in the telegrams.
  void mervo() {
    engine::MachineState& s = st();
    s.ControllerFamily = 3;
    s.MachineType = 30;
    s.CompactProtocol = true;
    s.ControllerNode = 1;
    sim.setNodeStatus(0x00, 0x00);
  }
};

// Byte i is i * 3 + 1, up to 190 for byte 63, and the six fixed values occur nowhere else. With 64
// different bytes a shifted or swapped one cannot go unnoticed. Bytes 40 to 63 are not a copy of
// 16 to 39 here, so a read that tidied the image would fail.
std::vector<uint8_t> sampleTag() {
  std::vector<uint8_t> t(64);
  for (size_t i = 0; i < 64; ++i) t[i] = uint8_t(i * 3 + 1);
  t[16] = 141, t[21] = 0x81, t[22] = 0x0F, t[23] = 0x42, t[24] = 0x18, t[39] = 0xEE;
  return t;
}

// The check byte of the telegram is passed in as a literal, so the expectation does not rest on
// the program's own calculation.
std::string withImage(const std::string& head, const std::vector<uint8_t>& image, const std::string& sum) {
  return head + " " + testsupport::hex(image) + " " + sum;
}

// The length comes from the vector, so blanks and zero bytes stay in the text and count in a
// comparison.
QString asText(const std::vector<uint8_t>& b) { return QString::fromLatin1(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())); }

}  // namespace

TEST(KeyTagOnTheLine, ReadFillsGridAndEditorsAndWriteStoresAFreshImage) {
  IdMachine m;
  m.head(sampleTag());
  KeyTagEditor e(&m.eng);
  e.open();
  // The line has to be quiet before the mark is set, so that sent(from) holds the telegrams of the
  // next action and no earlier ones.
  ASSERT_TRUE(m.idle());
  size_t from = m.mark();
  ASSERT_TRUE(e.read());
  // After AA come the length (5), the code, the module, the address with its low byte first and
  // the count 0x40 = 64. The last byte is the inverted sum with its carry added back: the sum is
  // 0x186, 0x86 + 1 = 0x87, inverted 0x78. The second telegram carries the code one higher and no
  // data.
  EXPECT_EQ(m.sent(from), (std::vector<std::string>{"AA 05 05 01 90 01 40 78", "AA 01 06 4E"}));
  for (int n = 0; n < 64; ++n) EXPECT_EQ(e.image().bytes[size_t(n)], sampleTag()[size_t(n)]) << n;
  EXPECT_EQ(e.decimalCell(39), QStringLiteral("238")) << "the check byte is shown as read";
  EXPECT_EQ(e.hexCell(16), QStringLiteral("8D"));
  // Byte 16 packs both options as language * 8 + user + 1: 141 = 17 * 8 + 5, which gives language
  // 17 and user 4.
  EXPECT_EQ(e.userOption(), 4);
  EXPECT_EQ(e.languageOption(), 17);
  EXPECT_EQ(e.boxes(RightsFrame::Q336_1), 0x81);
  EXPECT_EQ(e.boxes(RightsFrame::Q336_2), 0x0F);
  EXPECT_EQ(e.boxes(RightsFrame::Tx1), 0x42);
  EXPECT_EQ(e.boxes(RightsFrame::Tx2), 0x18);
  // The colour goes after a successful transfer and stays after a failed one, as the next test
  // shows.
  EXPECT_FALSE(e.readButtonGreen());
  EXPECT_FALSE(m.r().StatusPollOff);

  // A fresh window: "Konfiguration", "Sprache 18: Russisch", "Schreiben".
  KeyTagEditor f(&m.eng);
  f.open();
  f.selectUser(4);
  f.selectLanguage(17);
  ASSERT_TRUE(m.idle());
  from = m.mark();
  ASSERT_TRUE(f.write());
  // The second editor has not read the tag, so it writes zeros apart from what was selected. Bytes
  // 16 to 39 are repeated 24 places higher: the options land in 16 and 40, the check byte 0x5D in
  // 39 and 63.
  std::vector<uint8_t> expected(64, 0);
  expected[16] = expected[40] = 0x8D;
  expected[39] = expected[63] = 0x5D;
  const auto sent = m.sent(from);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], withImage("AA 45 0B 01 92 01 40", expected, "5A"));
  EXPECT_EQ(sent[1], "AA 01 0C 48");
  EXPECT_EQ(m.sim.field(1, 400), expected);
  EXPECT_FALSE(f.writeButtonGreen());
}

TEST(KeyTagOnTheLine, LostConnectionAndOfflineTestModeKeepTheImage) {
  struct Case {
    const char* name;
    bool offline;
    // A lower limit, since a lost connection may bring repeated telegrams. The offline case is
    // checked apart for none.
    size_t telegrams;
  };
  for (const Case& c : {Case{"connection lost", false, 1}, Case{"offline test mode", true, 0}}) {
    SCOPED_TRACE(c.name);
    IdMachine m;
    m.head(sampleTag());
    KeyTagEditor e(&m.eng);
    e.open();
    // Rows count from 1 and bytes from 0, so row 18 is byte 17. The typed 7 gives the image
    // something to lose.
    e.key(18, 4, '7', false);
    const auto before = e.image().bytes;
    m.st().OfflineTestMode = c.offline;
    if (!c.offline) m.sim.queueFault(sim::Fault::Silence, 20, 5);
    ASSERT_TRUE(m.idle());
    const size_t from = m.mark();
    EXPECT_FALSE(e.read());
    EXPECT_EQ(e.image().bytes, before);
    EXPECT_EQ(e.decimalCell(17), QStringLiteral("7"));
    EXPECT_TRUE(e.readButtonGreen());
    EXPECT_GE(m.sent(from).size(), c.telegrams);
    if (c.offline) { EXPECT_TRUE(m.sent(from).empty()); }
    EXPECT_FALSE(e.write());
    EXPECT_TRUE(e.writeButtonGreen());
    // Neither the read nor the write reached the tag, so the simulator still holds what head() put
    // there.
    EXPECT_EQ(m.sim.field(1, 400), sampleTag());
  }
}

TEST(NumbersOnTheLine, FieldsReadAndWrittenByFamily) {
  struct Case {
    int family;
    bool compact;
    std::string readMaterial, readSerial;
  };
  // Both families ask module 1 for the same fields, 640 (80 02) with 11 bytes and 645 (85 02) with
  // 6. The code differs, 05 against 1D, and with it the check byte.
  const Case cases[] = {
      {0, false, "AA 05 05 01 80 02 0B BC", "AA 05 05 01 85 02 06 BC"},
      {2, true, "AA 05 1D 01 80 02 0B A4", "AA 05 1D 01 85 02 06 A4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    IdMachine m;
    m.st().ControllerFamily = int16_t(c.family);
    m.st().CompactProtocol = c.compact;
    if (c.compact) m.sim.setNodeStatus(0x00, 0x00);
    m.fields(1, "1.234-567.8", " 23456");
    SerialNumberEntry n(m, &m.eng);
    ASSERT_TRUE(m.idle());
    size_t from = m.mark();
    n.activate();
    auto sent = m.sent(from);
    // Two telegrams for each number, so the requests are at 0 and 2 and their follow-ups at 1 and
    // 3.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], c.readMaterial);
    EXPECT_EQ(sent[2], c.readSerial);
    EXPECT_EQ(n.materialCurrent(), QStringLiteral("(1.234-567.8)"));
    // The leading blank of the stored " 23456" is dropped for display.
    EXPECT_EQ(n.serialCurrent(), QStringLiteral("(23456)"));
    EXPECT_FALSE(n.applyEnabled());

    // The write is the same for the rest of the loop's purpose in family 0 alone, so the compact
    // case ends after the read.
    if (c.family != 0) continue;
    n.tickMaterial(true);
    n.tickSerial(true);
    n.setMaterialText(QStringLiteral("1.234-567.8"));
    // The text entered equals what the field held before. Filling the field with zeros first makes
    // the later comparison prove that the write arrived.
    m.sim.setField(1, 640, std::vector<uint8_t>(11, '0'));
    n.setSerialText(QStringLiteral("123456"));
    ASSERT_TRUE(n.applyEnabled());
    ASSERT_TRUE(m.idle());
    from = m.mark();
    n.apply();
    // Material first, then serial, each followed by its short telegram. The length 0x10 = 16
    // covers five leading bytes and eleven characters.
    EXPECT_EQ(m.sent(from), (std::vector<std::string>{"AA 10 0B 01 80 02 0B 31 2E 32 33 34 2D 35 36 37 2E 38 7C",
                                                       "AA 01 0C 48",
                                                       "AA 0B 0B 01 85 02 06 31 32 33 34 35 36 7A",
                                                       "AA 01 0C 48"}));
    EXPECT_EQ(asText(m.sim.field(1, 640)), QStringLiteral("1.234-567.8")) << "the serial write leaves it";
    EXPECT_EQ(asText(m.sim.field(1, 645)), QStringLiteral("123456"));
    EXPECT_EQ(n.status(), QStringLiteral("M13.14"));
    EXPECT_EQ(n.statusColour(), kStatusGrey);
    EXPECT_FALSE(n.materialTicked());
    EXPECT_FALSE(n.serialTicked());
    EXPECT_FALSE(n.applyEnabled());
  }
}

TEST(NumbersOnTheLine, OneTickedNumberIsWrittenAlone) {
  IdMachine m;
  m.fields(1, "1.234-567.8", " 23456");
  SerialNumberEntry n(m, &m.eng);
  n.tickSerial(true);
  n.setSerialText(QStringLiteral("654321"));
  // Filled in but not ticked: a text alone must not lead to a write.
  n.setMaterialText(QStringLiteral("9.999-999.9"));
  ASSERT_TRUE(m.idle());
  const size_t from = m.mark();
  n.apply();
  // The check byte is 7A as for 123456, because the same digits in another order have the same
  // sum. Comparing the whole telegram is what catches a reversed number.
  EXPECT_EQ(m.sent(from), (std::vector<std::string>{"AA 0B 0B 01 85 02 06 36 35 34 33 32 31 7A", "AA 01 0C 48"}));
  EXPECT_EQ(asText(m.sim.field(1, 640)), QStringLiteral("1.234-567.8"));
}

TEST(NumbersOnTheLine, MervoFormInsideParameterMode) {
  IdMachine m;
  m.mervo();
  // Low byte first: 0x40 + 0xE2 * 256 + 1 * 65536 = 123456. Four bytes are read but the fourth
  // takes no part in the value.
  m.sim.setMemory(1, 44, {0x40, 0xE2, 0xF1, 0x77});  // 123456, the high nibble ignored
  m.sim.setMemory(1, 105, {0x12, 0x34, 0x56, 0x78});
  SerialNumberEntry n(m, &m.eng);
  ASSERT_TRUE(m.idle());
  size_t from = m.mark();
  n.activate();
  // The serial number at 44 (0x2C) is read before the material number at 105 (0x69), the reverse
  // of the text fields' order.
  EXPECT_EQ(m.sent(from), (std::vector<std::string>{"AA 04 07 01 2C 04 19", "AA 01 08 4C", "AA 04 07 01 69 04 DB",
                                                     "AA 01 08 4C"}));
  EXPECT_EQ(n.serialCurrent(), QStringLiteral("(123456)"));
  EXPECT_EQ(n.materialCurrent(), QStringLiteral("(1.234-567.8)"));

  n.tickSerial(true);
  n.tickMaterial(true);
  n.setSerialText(QStringLiteral("999999"));
  n.setMaterialText(QStringLiteral("0.000-001.2"));
  ASSERT_TRUE(m.idle());
  from = m.mark();
  n.apply();
  // The first two pairs come from the parameter-mode procedure and must precede the writes. Then
  // 999999 = 0x0F423F goes out as 3F 42 0F in three bytes, so the fourth byte read at that place
  // is not written. The material number follows as four bytes, two digits in each.
  EXPECT_EQ(m.sent(from), (std::vector<std::string>{"AA 06 0D 01 02 02 02 00 3B", "AA 01 0E 46",
                                                     "AA 04 03 01 00 00 4D", "AA 01 04 50",
                                                     "AA 07 0D 01 2C 03 3F 42 0F 80", "AA 01 0E 46",
                                                     "AA 08 0D 01 69 04 00 00 00 12 BF", "AA 01 0E 46"}));
  EXPECT_EQ(m.procedures, std::vector<QString>{QStringLiteral("unikompakt.ParamodeOnMervo")});
  EXPECT_EQ(m.endedServiceFunctions, 1);
  EXPECT_EQ(n.status(), QStringLiteral("M13.14"));

  // Read back.
  m.st().ParameterMode = false;
  ASSERT_TRUE(m.idle());
  n.activate();
  EXPECT_EQ(n.serialCurrent(), QStringLiteral("(999999)"));
  EXPECT_EQ(n.materialCurrent(), QStringLiteral("(0.000-001.2)"));

  // Already in parameter mode: not asked for again. A BCD nibble above 9 is shown as computed.
  m.procedures.clear();
  m.st().ParameterMode = true;
  // 0xFF counts as 15 * 10 + 15 = 165 and 0x1A as 10 + 10 = 20, which makes 165000020. The first
  // eight digits, 16500002, are shown as 1.650-000.2.
  m.sim.setMemory(1, 105, {0xFF, 0x00, 0x00, 0x1A});
  n.tickSerial(true);
  n.setSerialText(QStringLiteral("000001"));
  ASSERT_TRUE(m.idle());
  from = m.mark();
  n.apply();
  EXPECT_TRUE(m.procedures.empty());
  // 26 characters are nine bytes without the check byte. With the serial write in front, no
  // procedure telegram can have gone before it.
  EXPECT_EQ(m.sent(from).front().substr(0, 26), "AA 07 0D 01 2C 03 01 00 00");
  ASSERT_TRUE(m.idle());
  n.activate();
  // The value is kept as a number, so the zeros of the entry "000001" do not come back.
  EXPECT_EQ(n.serialCurrent(), QStringLiteral("(1)"));
  EXPECT_EQ(n.materialCurrent(), QStringLiteral("(1.650-000.2)"));
}

TEST(NumbersOnTheLine, Stm32CompactReadsAtItsNodeAndWritesModuleOne) {
  IdMachine m;
  engine::MachineState& s = m.st();
  s.ControllerFamily = 6;
  s.MachineType = 40;
  s.CompactProtocol = true;
  s.ControllerNode = 2;
  s.CanMode = s.CanActive = true;
  s.CanPortOpen = true;
  StubControl stub{m.libs.quenda(), "QuendaStub_"};
  stub.reset();
  ASSERT_EQ(m.libs.quendaInit("\\\\.\\COM7@"), 0);
  // Status polling is held off so that the queued answers and the recorded telegrams belong to the
  // number entry.
  m.r().StatusPollOff = true;
  const char* mat = "1.234-567.8";
  const char* ser = "654321";
  // Answers are queued in the order of the telegrams: 29 (0x1D) accepted, then 30 with the data,
  // for the material number and again for the serial number.
  stub.queue(sim::answer(29, {1}));
  stub.queue(archivetest::fetchAnswer(30, 2, 640, std::vector<uint8_t>(mat, mat + 11)));
  stub.queue(sim::answer(29, {1}));
  stub.queue(archivetest::fetchAnswer(30, 2, 645, std::vector<uint8_t>(ser, ser + 6)));
  SerialNumberEntry n(m, &m.eng);
  n.activate();
  m.r().StatusPollOff = true;
  auto t = stub.telegrams();
  ASSERT_EQ(t.size(), 4u);
  // 20 characters are seven bytes. The fourth, 02, is the controller node; the write further down
  // has 01 there.
  EXPECT_EQ(t[0].substr(0, 20), "AA 05 1D 02 80 02 0B");
  EXPECT_EQ(t[2].substr(0, 20), "AA 05 1D 02 85 02 06");
  EXPECT_EQ(n.materialCurrent(), QStringLiteral("(1.234-567.8)"));
  EXPECT_EQ(n.serialCurrent(), QStringLiteral("(654321)"));

  // The stub starts afresh, so that the first telegram recorded from here on is the write.
  stub.reset();
  ASSERT_EQ(m.libs.quendaInit("\\\\.\\COM7@"), 0);
  stub.queue(sim::answer(11, {1}));
  stub.queue(sim::answer(12, {1}));
  n.tickSerial(true);
  n.setSerialText(QStringLiteral("111111"));
  n.apply();
  m.r().StatusPollOff = true;
  t = stub.telegrams();
  ASSERT_GE(t.size(), 1u);
  EXPECT_EQ(t[0].substr(0, 20), "AA 0B 0B 01 85 02 06");
}

TEST(NumbersOnTheLine, FailedAndOfflineWrites) {
  struct Case {
    const char* name;
    bool offline;
    QString status;
    uint32_t colour;
  };
  // Offline test mode reports the same status and colour as a real success, although nothing is
  // sent.
  for (const Case& c : {Case{"connection lost", false, QStringLiteral("M13.15"), kStatusSalmon},
                        Case{"offline test mode", true, QStringLiteral("M13.14"), kStatusGrey}}) {
    SCOPED_TRACE(c.name);
    IdMachine m;
    m.fields(1, "1.234-567.8", " 23456");
    m.st().OfflineTestMode = c.offline;
    SerialNumberEntry n(m, &m.eng);
    ASSERT_TRUE(m.idle());
    size_t from = m.mark();
    n.activate();
    if (c.offline) {
      EXPECT_TRUE(m.sent(from).empty());
      EXPECT_EQ(n.materialCurrent(), QStringLiteral("(9.999-999.9)"));
      EXPECT_EQ(n.serialCurrent(), QStringLiteral("(666666)"));
    } else {
      // Queued after activate(), so that the fault meets the write and not the reading of the
      // current numbers.
      m.sim.queueFault(sim::Fault::Silence, 20, 11);
    }
    n.tickMaterial(true);
    n.setMaterialText(QStringLiteral("5.555-555.5"));
    ASSERT_TRUE(m.idle());
    from = m.mark();
    n.apply();
    if (c.offline) { EXPECT_TRUE(m.sent(from).empty()); }
    EXPECT_EQ(n.status(), c.status);
    EXPECT_EQ(n.statusColour(), c.colour);
    // The button and the tick are reset after a failure as well, so another attempt needs a new
    // tick.
    EXPECT_FALSE(n.applyEnabled());
    EXPECT_FALSE(n.materialTicked());
    if (c.offline) { EXPECT_EQ(asText(m.sim.field(1, 640)), QStringLiteral("1.234-567.8")); }
  }
}

TEST(NumbersEntry, EnableRule) {
  IdMachine m;
  // Lets activate() run further down without a controller to answer it.
  m.st().OfflineTestMode = true;
  SerialNumberEntry n(m, &m.eng);
  n.tickSerial(true);
  n.setSerialText(QStringLiteral("12345_"));
  EXPECT_FALSE(n.applyEnabled());
  n.setSerialText(QStringLiteral("123456"));
  EXPECT_TRUE(n.applyEnabled());
  n.tickMaterial(true);
  EXPECT_FALSE(n.applyEnabled()) << "the material box still shows placeholders";
  n.setMaterialText(QStringLiteral("1.234-567.8"));
  EXPECT_TRUE(n.applyEnabled());
  n.tickSerial(false);
  n.tickMaterial(false);
  // Both texts are still complete here; with nothing ticked there is nothing to apply.
  EXPECT_FALSE(n.applyEnabled());
  // Re-activation disables the button, entries and ticks survive.
  n.tickMaterial(true);
  ASSERT_TRUE(n.applyEnabled());
  n.activate();
  EXPECT_FALSE(n.applyEnabled());
  EXPECT_TRUE(n.materialTicked());
  EXPECT_EQ(n.materialText(), QStringLiteral("1.234-567.8"));
}

TEST(KeyTagOnTheLine, RefusedAtTheZelkConverterAndAForeignJobKeepTheGrid) {
  struct Case {
    const char* name;
    bool zelk;
  };
  for (const Case& c : {Case{"ZELK converter refuses address 400", true}, Case{"a foreign job replaces the read", false}}) {
    SCOPED_TRACE(c.name);
    IdMachine m;
    m.head(sampleTag());
    KeyTagEditor e(&m.eng);
    e.open();
    // User 2 with language 0 makes byte 16 equal to 3, the value looked for after the failed read.
    e.selectUser(2);
    const auto before = e.image().bytes;
    if (c.zelk) {
      engine::MachineState& s = m.st();
      s.SubFamily = 1;
      s.ZelkMode = s.ZelkActive = s.ZelkPortOpen = true;
      StubControl stub{m.libs.zelk(), "ZelkStub_"};
      stub.reset();
      ASSERT_EQ(m.libs.zelkInit(3, "\\\\.\\COM7@"), 0);
      // The read request, code 5, is answered with 3, where the accepted requests of the CANopen
      // test get 1.
      stub.queue(sim::answer(5, {3}));
      EXPECT_FALSE(e.read());
      EXPECT_EQ(stub.telegrams().front(), "AA 05 05 01 90 01 40");
      EXPECT_EQ(m.r().CommError, 105);
    } else {
      ASSERT_TRUE(m.idle());
      // Another window sets its job while the read waits.
      QTimer::singleShot(0, [&m] { m.r().JobCode = 9; });
      EXPECT_FALSE(e.read());
      EXPECT_EQ(m.r().CommError, 107);
    }
    EXPECT_EQ(m.r().CommFailed, 1);
    EXPECT_EQ(e.image().bytes, before);
    EXPECT_EQ(e.decimalCell(16), QStringLiteral("3"));
    EXPECT_TRUE(e.readButtonGreen());
  }
}
