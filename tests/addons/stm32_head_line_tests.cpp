// The STM32-head add-on kits through the program's engine: on the simulated
// controller over a pseudo-terminal (the telegrams with their checksums), and
// over the ZELK test library (the telegrams it receives, the head revision it
// reports, the parameter lists registered with it).
#include "addons/stm32_head_kits.h"

#include "archive_machine.h"
#include "engine/telegram.h"
#include "parameters/parameter_list_registration.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace addons;

namespace {

using Bytes = std::vector<uint8_t>;

// Records 0..5 with codes 10..15 (or `codes`), offered on every line; charger values r + 3, ...
QByteArray table(std::vector<int> codes = {10, 11, 12, 13, 14, 15}) {
  // Each line has 32 fields: the code, the quoted name, the 25 values of fields 3 to 27 and five
  // flags. Record 2 begins 12;"BATT 2";5;6.
  QByteArray out;
  for (int r = 0; r < int(codes.size()); ++r) {
    QStringList f{QString::number(codes[size_t(r)]), QStringLiteral("\"BATT %1\"").arg(r)};
    for (int field = 3; field <= 27; ++field) f << QString::number(r + field);
    for (int flag = 0; flag < 5; ++flag) f << QStringLiteral("1");
    out += f.join(QLatin1Char(';')).toLatin1() + "\r\n";
  }
  return out;
}

ChargerRecords records() {
  ChargerRecords r;
  EXPECT_TRUE(readChargerTable(table(), 1, r));
  return r;
}

// The charger's block as record k gives it, bytes 24 and 31 its own.
Bytes blockOf(int k) {
  // The rest of the block that was read is zero, so a block that lost either odd value no longer
  // matches what the tests expect.
  Bytes read(32, 0);
  read[24] = 0xA4;
  read[31] = 0xB1;
  return chargerBlock(records()[size_t(k)], read);
}

// Takes a telegram without its checksum, leading 0xAA included, and gives the hex text in the form
// that sent() is compared with.
std::string telegram(Bytes t) {
  t.push_back(engine::checksumOf(t.data(), t.size()));
  return testsupport::hex(t);
}

// The bus is built before the kits that use it and, as members go in reverse order, outlives them;
// keep this order. The lambdas hold `this`, so a rig must stay where it was built.
struct LineRig : archivetest::ArchiveMachine {
  std::unique_ptr<EngineAddonBus> bus;
  std::unique_ptr<Stm32HeadAddons> kits;
  // Looked up when the kits ask for the table, not when the rig is built, so a test can put other
  // bytes here before activate().
  QByteArray tableBytes = table();

  LineRig(Stm32Line line, int type, std::initializer_list<int> modules) {
    engine::MachineState& s = st();
    s.MachineType = int16_t(type);
    s.SubFamily = uint8_t(line == Stm32Line::Q336T || line == Stm32Line::Q355T ? 1 : 2);
    s.Stm32GroupTXBattery = line == Stm32Line::TX;
    for (int m : modules) s.TypePresent[size_t(m)] = true;
    // The kits do not exist yet at this point, which is why the callback tests the pointer before
    // reading closeRequested.
    bus = std::make_unique<EngineAddonBus>(eng, [this] { return kits && kits->closeRequested; });
    kits = std::make_unique<Stm32HeadAddons>(*bus, line);
    kits->readTableFile = [this](const QString&) {
      lists::ListFileData d;
      d.status = lists::ListFileData::Ok;
      d.bytes = tableBytes;
      return d;
    };
  }
  void activate() {
    kits->takeMachine(st());
    bool hidden = false;
    kits->activate(hidden);
  }
  void choose(HeadKit kit, int c) { kits->choose(kits->rowOf(kit), c); }
  // Aktivieren, and the wait until the machine was identified again.
  std::vector<std::string> write() {
    // The line has to be idle before the mark is taken, or telegrams of earlier work would count
    // as part of this write.
    EXPECT_TRUE(kits->aktivierenEnabled);
    EXPECT_TRUE(idle());
    const size_t from = mark();
    kits->aktivieren();
    // A timeout marks the test as failed but does not stop it; the caller then compares whatever
    // was sent so far.
    EXPECT_TRUE(svc::waitFor([&] { const auto s = sent(from); return !s.empty() && s.back() == "AA 01 E6 6D"; },
                             std::chrono::seconds(10)));
    return sent(from);
  }
};

// The last byte is the inverted sum of the others, with the carry added back in: AA + 01 + 0C =
// B7, inverted 48.
const std::string kFetchWrite = "AA 01 0C 48", kFetchWrite8 = "AA 01 0E 46";

}  // namespace

TEST(Stm32HeadKitsOnTheLine, TxReadsOnEveryActivationAndWrites32Bytes) {
  LineRig m(Stm32Line::TX, 107, {7});
  m.sim.setMemory(7, 0, blockOf(2));
  m.sim.setMemory(1, 5, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  ASSERT_TRUE(m.idle());
  size_t from = m.mark();
  m.activate();
  // The second byte counts what follows it up to the checksum. The first telegram reads 0x20 = 32
  // bytes at address 0 of module 7, the third six bytes at address 5 of module 1, and each is
  // followed by its fetch.
  const std::vector<std::string> reads{"AA 04 07 07 00 20 23", "AA 01 08 4C", "AA 05 05 01 05 00 06 3F", "AA 01 06 4E"};
  EXPECT_EQ(m.sent(from), reads);
  ASSERT_EQ(m.kits->addonCount(), 4);
  // The charger holds record 2's block, so the first row comes up with that record already chosen.
  EXPECT_EQ(m.kits->rows[0].choice, 2);
  // Every activation reads again.
  for (int n = 0; n < 2; ++n) {
    ASSERT_TRUE(m.idle());
    from = m.mark();
    m.activate();
    EXPECT_EQ(m.sent(from), reads) << n;
  }
  m.choose(HeadKit::SideBrush, 1);
  m.choose(HeadKit::Ksb, 1);
  m.choose(HeadKit::Beacon, 2);
  m.choose(HeadKit::Charger, 4);
  // 0x24 is 36: job, module, address and count take four bytes, the data 32. Bytes 24 and 31 still
  // come from the block read at activation, although the record changes from 2 to 4.
  Bytes block{0xAA, 0x24, 0x0D, 0x07, 0x00, 0x20};
  for (uint8_t b : chargerBlock(records()[4], blockOf(2))) block.push_back(b);
  EXPECT_EQ(m.write(), (std::vector<std::string>{"AA 01 E7 6C", "AA 08 0B 01 05 00 03 CC 40 01 2B", kFetchWrite,
                                                  telegram(block), kFetchWrite8, "AA 07 0B 07 02 00 02 00 10 28",
                                                  kFetchWrite, "AA 01 E6 6D"}));
  // The two bytes at address 2 follow the block.
  Bytes stored = chargerBlock(records()[4], blockOf(2));
  stored[2] = 0;
  stored[3] = 16;
  EXPECT_EQ(m.sim.memory(7, 0, 32), stored);
  EXPECT_EQ(m.kits->status, QStringLiteral("M15.3"));
}

TEST(Stm32HeadKitsOnTheLine, Q31tuAndQ355t) {
  {
    // Q31TU, chemistry unticked: no option bytes, 32 charger bytes.
    LineRig m(Stm32Line::Q31TU, 160, {7});
    m.sim.setMemory(7, 0, blockOf(1));
    ASSERT_TRUE(m.idle());
    m.activate();
    ASSERT_EQ(m.kits->addonCount(), 2);
    EXPECT_EQ(m.kits->rows[0].choice, 1);
    // Row 1 is the chemistry row here. With it unticked the option write and its fetch drop out,
    // leaving six telegrams where TX sends eight.
    m.kits->tick(1, false);
    const std::vector<std::string> sent = m.write();
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0], "AA 01 E7 6C");
    // Seventeen characters are the first six bytes in hex, so the data and the checksum stay out
    // of this comparison.
    EXPECT_EQ(sent[1].substr(0, 17), "AA 24 0D 07 00 20");
    EXPECT_EQ(sent[3], "AA 07 0B 07 02 00 02 00 10 28");
  }
  {
    // Q355T: the battery code in the head CPU.
    LineRig m(Stm32Line::Q355T, 170, {1});
    m.tableBytes = table({5, 300, 300, 11});
    // The code is stored low byte first: 0x2C, 0x01 is 0x012C = 300, which records 1 and 2 both
    // carry.
    m.sim.setMemory(1, 29, {0x2C, 0x01});
    ASSERT_TRUE(m.idle());
    const size_t from = m.mark();
    m.activate();
    EXPECT_EQ(m.sent(from), (std::vector<std::string>{"AA 05 05 01 1D 00 02 2B", "AA 01 06 4E"}));
    EXPECT_EQ(m.kits->rows[0].choice, 1) << "code 300, the earlier of two";
    EXPECT_FALSE(m.kits->aktivierenEnabled) << "until a choice";
    m.choose(HeadKit::Charger, 0);
    // Record 0 has code 5, written as 05 00 to address 0x1D = 29. This line sends no charger block
    // and no second write.
    EXPECT_EQ(m.write(), (std::vector<std::string>{"AA 01 E7 6C", "AA 07 0B 01 1D 00 02 05 00 1E", kFetchWrite,
                                                    "AA 01 E6 6D"}));
    EXPECT_EQ(m.sim.memory(1, 29, 2), (Bytes{5, 0}));
  }
}

TEST(Stm32HeadKitsOnTheLine, LostConnectionDuringTheWrite) {
  LineRig m(Stm32Line::Q336T, 150, {12});
  m.sim.setMemory(12, 0, blockOf(0));
  ASSERT_TRUE(m.idle());
  m.activate();
  ASSERT_TRUE(m.kits->aktivierenEnabled);
  ASSERT_TRUE(m.idle());
  const size_t from = m.mark();
  // The cable is pulled after the machine reported parameter mode.
  m.sim.queueFault(sim::Fault::Silence, 1000, 11);
  m.kits->aktivieren();
  // 0x23 is 35, four bytes of job, module, address and count plus 31 data bytes: the start of a
  // 31-byte block write.
  for (const std::string& t : m.sent(from)) EXPECT_NE(t.substr(0, 8), "AA 23 0D") << "no charger write";
  EXPECT_EQ(m.kits->status, QStringLiteral("M15.5"));
  EXPECT_EQ(m.kits->statusColour, kAddonSalmon);
  EXPECT_EQ(m.r().CommFailed, 1);
}

// ---- over the ZELK test library ----------------------------------------------------------------

namespace {

// The converter has no machine model: the bus takes parameter mode as
// granted and counts the identifications (their exchange is the engine's).
struct ZelkBus : EngineAddonBus {
  using EngineAddonBus::EngineAddonBus;
  int identified = 0;
  bool parameterMode() override {
    engine_.state().ParameterMode = true;
    return true;
  }
  void identify() override { ++identified; }
};

// Each member is built from the ones above it: the stub from the machine's libraries, the bus from
// its engine, the kits from the bus. Reordering them would use members not yet built.
struct ZelkKits {
  archivetest::ArchiveMachine m;
  archivetest::StubControl stub{m.libs.zelk(), "ZelkStub_"};
  ZelkBus bus{m.eng, [] { return false; }};
  Stm32HeadAddons kits{bus, Stm32Line::Q336T};

  ZelkKits() {
    engine::MachineState& s = m.st();
    s.MachineType = 150;
    s.SubFamily = 1;
    s.TypePresent[12] = true;
    s.ZelkMode = s.ZelkActive = s.ZelkPortOpen = true;
    // The converter answers only what the test queues: no status poll between.
    m.r().StatusPollOff = true;
    stub.reset();
    EXPECT_EQ(m.libs.zelkInit(3, "\\\\.\\COM7@"), 0);
    kits.readTableFile = [](const QString&) {
      lists::ListFileData d;
      d.status = lists::ListFileData::Ok;
      d.bytes = table();
      return d;
    };
    // Registration runs through the real sink into the test library, so its calls land in the same
    // log as the telegrams and their order can be compared.
    kits.registerLists = [this](const std::vector<parameters::ZelkListEntry>& entries) {
      parameters::ConverterLibrarySink sink(m.libs);
      parameters::registerZelkLists(sink, QStringLiteral("/lang/deutsch/Parameterlisten"), entries);
    };
    kits.readRevision = [this] {
      std::array<uint8_t, 4> b{};
      (void)m.libs.zelkConvGetSWRevision(b.data(), 3);
      return std::array<uint8_t, 3>{b[0], b[1], b[2]};
    };
  }
  std::string log() {
    auto f = stub.fn<uint32_t (*)(char*, uint32_t)>("Log");
    // The call without a buffer gives the length, the second one fills the string. The extra byte
    // stays in the result, so search the log rather than comparing it as a whole.
    std::string s(f(nullptr, 0) + 1, '\0');
    f(s.data(), uint32_t(s.size()));
    return s;
  }
};

}  // namespace

TEST(Stm32HeadKitsOverZelk, ChargerBytesFollowTheHeadRevisionAndListsAreRegistered) {
  ZelkKits z;
  Bytes fetch8{1, 12, 0, 0};
  for (uint8_t b : blockOf(3)) fetch8.push_back(b);
  fetch8.push_back(0);
  // Answers are used up in the order they are queued, so they must follow the kits' reads: block
  // read, its fetch, option read, its fetch.
  z.stub.queue(sim::answer(7, {1}));
  z.stub.queue(sim::answer(8, fetch8));
  z.stub.queue(sim::answer(5, {1}));
  z.stub.queue(archivetest::fetchAnswer(6, 1, 5, {0, 0x01, 0, 0, 0, 0}));
  z.kits.takeMachine(z.m.st());
  bool hidden = false;
  z.kits.activate(hidden);
  ASSERT_EQ(z.kits.rows[0].choice, 3);
  EXPECT_EQ(z.kits.rows[1].choice, 1) << "side brush bit";
  std::vector<std::string> t = z.stub.telegrams();
  ASSERT_EQ(t.size(), 4u);
  // Telegrams at the library carry no checksum, so this one is a byte shorter than the same read
  // on the line.
  EXPECT_EQ(t[0], "AA 04 07 0C 00 20");
  EXPECT_EQ(t[2], "AA 05 05 01 05 00 06");

  const std::string log = z.log();
  const size_t clear = log.find("ClearParameterIndex");
  ASSERT_NE(clear, std::string::npos);
  std::vector<std::string> extends;
  // Starts at the clear, so lists registered before it would not count. The name and its blank are
  // 21 characters; the rest of the log line is the path and the module number.
  for (size_t at = clear; (at = log.find("ExtendParameterIndex ", at)) != std::string::npos;) {
    const size_t end = log.find('\n', at);
    extends.push_back(log.substr(at + 21, end - at - 21));
    at = end;
  }
  const std::string base = "/lang/deutsch/Parameterlisten/";
  EXPECT_EQ(extends, (std::vector<std::string>{
                         base + "Modul_STM32/Systemparameter_KopfCpuSTM32_Q336T.txt 1",
                         base + "module/fahrmodulparameter.txt 3", base + "module/cleanmodulparameter.txt 5",
                         base + "module/hubmodulparameter.txt 7", base + "module/hubmodulparameter.txt 8",
                         base + "module/LademodulRUV_Parameter.txt 12"}));
  EXPECT_LT(clear, log.find("ConvWriteData")) << "registered before the first read";

  // Each write asks for the revision again.
  struct Case {
    std::array<uint8_t, 3> revision;
    int bytes;
  };
  // The cases lie on both sides of the step from 31 to 32 bytes: 4.4.0 still gets 31, 4.4.1 gets
  // 32. 3.9.9 and 5.0.0 show that the leading number decides before the later ones.
  for (const Case& c : {Case{{4, 4, 0}, 31}, Case{{3, 9, 9}, 31}, Case{{4, 4, 1}, 32}, Case{{4, 5, 0}, 32},
                        Case{{5, 0, 0}, 32}}) {
    SCOPED_TRACE(c.bytes);
    z.stub.fn<void (*)(uint8_t, uint8_t, uint8_t)>("SetRevision")(c.revision[0], c.revision[1], c.revision[2]);
    // One answer for each telegram of a write: option bytes and fetch, block and fetch, the two
    // bytes at address 2 and fetch. The block is therefore at from + 2 and the two bytes at from +
    // 4.
    for (int job : {11, 12, 13, 14, 11, 12}) z.stub.queue(sim::answer(uint8_t(job), {1}));
    z.kits.choose(0, 3);
    const size_t from = z.stub.telegrams().size();
    const int identified = z.bus.identified;
    z.kits.aktivieren();
    t = z.stub.telegrams();
    Bytes block{0xAA, uint8_t(c.bytes + 4), 0x0D, 0x0C, 0x00, uint8_t(c.bytes)};
    const Bytes own = blockOf(3);
    // With 31 bytes the copy ends before byte 31, so the charger's own 0xB1 is sent only in the
    // 32-byte form.
    block.insert(block.end(), own.begin(), own.begin() + c.bytes);
    ASSERT_GE(t.size(), from + 6);
    EXPECT_EQ(t[from], "AA 08 0B 01 05 00 03 00 01 00");
    EXPECT_EQ(t[from + 2], testsupport::hex(block));
    EXPECT_EQ(t[from + 4], "AA 07 0B 0C 02 00 02 00 10");
    EXPECT_EQ(z.bus.identified, identified + 1);
    EXPECT_EQ(z.kits.status, QStringLiteral("M15.3"));
  }
}
