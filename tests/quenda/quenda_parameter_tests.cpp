// Parameter memory, operating-hours counters and the error archive of a
// CANopen machine through the converter library, as the main program's
// parameter editor and archive window use them.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "outside_file_cases.h"
#include "quenda_rig.h"

namespace quendatest {
namespace {

// One list record: number, name, type, object, sub-index.
struct Row {
  int number;
  int type;
  int object;
  int sub;
};

class QuendaParameters : public QuendaRig {
 protected:
  void TearDown() override {
    lib.ClearParameterList();
    QuendaRig::TearDown();
  }
  // Writes a list file and registers it as list 0.
  void registerList(const std::vector<Row>& rows) {
    const std::string path = dir + "/list_CAN.txt";
    std::ofstream f(path, std::ios::binary);
    f << "Nr;Name;Typ;a;b;c;d;e;f;g;h;i;Objekt;Sub\r\n";
    for (const Row& r : rows)
      f << r.number << ";\"P" << r.number << "\";" << r.type << ";0;0;0;0;0;0;0;0;0;" << r.object << ";" << r.sub
        << "\r\n";
    f.close();
    ASSERT_EQ(lib.AddParameterDescription((path + "@").c_str(), 0), 0);
  }
  std::vector<std::string> frames() {
    std::vector<std::string> out;
    for (const auto& r : sdoRequests()) out.push_back(hex(r.frame));
    return out;
  }
  std::string dir = [] {
    char pattern[] = "/tmp/quenda-lists-XXXXXX";
    return std::string(::mkdtemp(pattern));
  }();
  ~QuendaParameters() override { std::filesystem::remove_all(dir); }
};

TEST_F(QuendaParameters, ReadsTwoWordParametersAndASignedOne) {
  connect();
  registerList({{0, 3, 0x3001, 1}, {2, 3, 0x3001, 2}, {4, 5, 0x3004, 1}});
  machine.addObject(0x3001, 1, {0x34, 0x12});
  machine.addObject(0x3001, 2, {0x78, 0x56});
  machine.addObject(0x3004, 1, {0xFE, 0xFF});
  adapter.clearReceived();
  EXPECT_EQ(hex(send(read16(16, 4))), "AA 02 1D 01 35");
  EXPECT_EQ(hex(untilDone(fetch16())), "AA 07 1E 01 01 10 00 04 34 12 78 56 00 05");
  EXPECT_EQ(frames(), (std::vector<std::string>{"40 01 30 01 00 00 00 00", "40 01 30 02 00 00 00 00"}));
  send(read16(20, 2));
  const V a = untilDone(fetch16());
  ASSERT_EQ(a.size(), 4u + 2 + 5 + 1);
  EXPECT_EQ(a[8], 0xFE);
  EXPECT_EQ(a[9], 0xFF) << "a signed value keeps its pattern";
  // Addresses without a parameter: zeros, nothing sent.
  adapter.clearReceived();
  EXPECT_EQ(send(read16(100, 2))[3], 1);
  const V none = untilDone(fetch16());
  EXPECT_EQ(none[3], 1);
  EXPECT_EQ(none[8], 0);
  EXPECT_TRUE(frames().empty());
}

TEST_F(QuendaParameters, WritesSendOnlyWhatChangedAndRetryWhatFailed) {
  connect();
  registerList({{0, 3, 0x3001, 1}, {2, 3, 0x3001, 2}});
  adapter.clearReceived();
  EXPECT_EQ(hex(send(write16(16, {0x21, 0x43}))), "AA 02 0B 01 47");
  EXPECT_EQ(hex(untilDone({0xAA, 0x01, 0x0C})), "AA 02 0C 01 46");
  EXPECT_EQ(frames(), (std::vector<std::string>{"2B 01 30 01 21 43 00 00"}));
  EXPECT_EQ(machine.value(0x3001, 1), (V{0x21, 0x43}));

  // The other parameter only; the first is unchanged.
  adapter.clearReceived();
  send(write16(16, {0x21, 0x43, 0x65, 0x87}));
  EXPECT_EQ(hex(untilDone({0xAA, 0x01, 0x0C})), "AA 02 0C 01 46");
  EXPECT_EQ(frames(), (std::vector<std::string>{"2B 01 30 02 65 87 00 00"}));

  // A write the machine refuses answers 3 and goes out again with the next.
  machine.abortOn(0x3001, 1, 0x06090030);
  adapter.clearReceived();
  send(write16(16, {0x01, 0x02}));
  EXPECT_EQ(untilDone({0xAA, 0x01, 0x0C})[3], 3);
  machine.abortOn(0x3001, 1, 0);
  adapter.clearReceived();
  send(write16(18, {0x65, 0x87}));  // unchanged itself
  EXPECT_EQ(hex(untilDone({0xAA, 0x01, 0x0C})), "AA 02 0C 01 46");
  EXPECT_EQ(frames(), (std::vector<std::string>{"2B 01 30 01 01 02 00 00"}));
  EXPECT_EQ(machine.value(0x3001, 1), (V{0x01, 0x02}));
}

TEST_F(QuendaParameters, OperatingHoursCounterInTheOldByteLayout) {
  connect();
  registerList({{94, 1, 0x4002, 1}, {95, 1, 0x4002, 1}, {96, 1, 0x4002, 1}, {97, 1, 0x4002, 1}});
  machine.addObject(0x4002, 1, {0xC8, 0xD6, 0x38, 0x00});  // 3725000 s
  send(read8(110, 4));
  const V a = untilDone(fetch8());
  ASSERT_EQ(a.size(), 4u + 4 + 4 + 1);
  EXPECT_EQ(hex(V(a.begin() + 7, a.begin() + 11)), "14 2B 0A 04");
  adapter.clearReceived();
  EXPECT_EQ(hex(send(write8(110, {0x14, 0x2B, 0x0B, 0x04}))), "AA 02 0D 01 45");
  EXPECT_EQ(hex(untilDone({0xAA, 0x01, 0x0E})), "AA 02 0E 01 44");
  EXPECT_EQ(frames(), (std::vector<std::string>{"23 02 40 01 D8 E4 38 00"})) << "one counter write";
  // The marks went with the write: the same bytes again send nothing.
  adapter.clearReceived();
  send(write8(110, {0x14, 0x2B, 0x0B, 0x04}));
  untilDone({0xAA, 0x01, 0x0E});
  EXPECT_TRUE(frames().empty());
}

TEST_F(QuendaParameters, MainCounterOfTheQV14_08) {
  simnode::MachineProfile qv;
  qv.machineNumber = 9;
  connect(qv);
  machine.addObject(0x4002, 1, {0x8D, 0x0E, 0x00, 0x00});  // 3725 s
  send(read16(620, 3));
  EXPECT_EQ(hex(untilDone(fetch16())), "AA 07 1E 01 01 6C 02 03 02 01 00 00 B9");
  send(write16(620, {0x02, 0x01, 0x00}));
  EXPECT_EQ(hex(untilDone({0xAA, 0x01, 0x0C})), "AA 02 0C 01 46");
  EXPECT_EQ(machine.value(0x4002, 1), (V{0x88, 0x0E, 0x00, 0x00})) << "3720 s";
}

TEST_F(QuendaParameters, ListsClearedOrRegisteredWhileAChainRuns) {
  simnode::MachineProfile p;
  p.entries = 40;
  connect(p);
  std::vector<Row> rows;
  for (int n = 0; n < 40; ++n) rows.push_back({n, 1, 0x3000, n + 1});
  registerList(rows);
  machine.setSdoDelay(std::chrono::milliseconds(5));
  // Clearing under a running read: the requests of the removed list are
  // dropped and the chain ends.
  EXPECT_EQ(send(read16(16, 40))[3], 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(lib.ClearParameterList(), 0);
  EXPECT_NE(untilDone(fetch16()).at(3), 2);
  // Registering under a running write.
  registerList(rows);
  V data(40);
  for (int i = 0; i < 40; ++i) data[size_t(i)] = uint8_t(0xA0 + i);
  send(write16(16, data));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  registerList(rows);
  EXPECT_NE(untilDone({0xAA, 0x01, 0x0C}).at(3), 2);
  EXPECT_EQ(machine.value(0x3000, 1), V{0xA0});
}

V entry(uint16_t minutes, uint32_t id) {
  V e(16, 0);
  e[2] = uint8_t(minutes);
  e[3] = uint8_t(minutes >> 8);
  e[8] = uint8_t(id);
  e[9] = uint8_t(id >> 8);
  return e;
}

TEST_F(QuendaParameters, ErrorArchiveReadAndClear) {
  simnode::MachineProfile qv;
  qv.machineNumber = 9;
  connect(qv);
  machine.addObject(0x5300, 1, entry(125, 0x0203), false, false);
  machine.addObject(0x5300, 2, entry(0, 0x11), false, false);
  machine.addObject(0x5300, 3, entry(65535, 0x27), false, false);
  machine.removeObject(0x5300, 4);
  adapter.clearReceived();
  EXPECT_EQ(hex(send(read16(336, 81))), "AA 02 1D 01 35");
  const V a = untilDone(fetch16());
  ASSERT_EQ(a.size(), 91u);
  EXPECT_EQ(a[90], 0xF0);
  EXPECT_EQ(hex(V(a.begin() + 8, a.begin() + 24)), "01 03 00 05 02 00 11 00 00 00 00 27 00 0F 44 04");
  EXPECT_EQ(a[24], 0);
  EXPECT_EQ(sdoObjects(), (std::vector<std::string>{"5300:1", "5300:2", "5300:3", "5300:4"}));
  send(read16(336, 3));
  const V three = untilDone(fetch16());
  EXPECT_EQ(hex(V(three.begin() + 8, three.begin() + 11)), "01 03 00");

  // The error pointer alone changes nothing; a longer write clears.
  adapter.clearReceived();
  EXPECT_EQ(send(write16(336, {0x01}))[3], 1);
  EXPECT_EQ(untilDone({0xAA, 0x01, 0x0C})[3], 1);
  EXPECT_TRUE(sdoObjects().empty());
  send(write16(337, V(30, 0)));
  EXPECT_EQ(hex(untilDone({0xAA, 0x01, 0x0C})), "AA 02 0C 01 46");
  EXPECT_EQ(sdoObjects(), (std::vector<std::string>{"5300:1", "5300:2", "5300:3"}));
  for (uint8_t sub = 1; sub <= 3; ++sub) EXPECT_EQ(machine.value(0x5300, sub), V(16, 0)) << int(sub);
}

TEST_F(QuendaParameters, ErrorArchiveOfTheOtherModelsAndAShorterWalk) {
  connect();  // a Q26N: the archive at 288
  machine.addObject(0x5300, 1, entry(125, 0x0203), false, false);
  machine.addObject(0x5300, 2, entry(0, 0x11), false, false);
  machine.addObject(0x5300, 3, entry(65535, 0x27), false, false);
  machine.removeObject(0x5300, 4);
  send(read16(288, 81));
  const V a = untilDone(fetch16());
  ASSERT_EQ(a.size(), 91u);
  EXPECT_EQ(a[90], 0x21);
  EXPECT_EQ(hex(V(a.begin() + 8, a.begin() + 24)), "01 03 00 05 02 00 11 00 00 00 00 27 00 0F 44 04");
  // A second read replaces the entries: the walk now ends after :2.
  machine.removeObject(0x5300, 3);
  send(read16(288, 81));
  const V b = untilDone(fetch16());
  ASSERT_EQ(b.size(), 91u);
  EXPECT_EQ(hex(V(b.begin() + 8, b.begin() + 19)), "01 03 00 05 02 00 11 00 00 00 00");
  EXPECT_EQ(hex(V(b.begin() + 19, b.begin() + 24)), "00 00 00 00 00");
}

TEST_F(QuendaParameters, ShippedMervoListReadInTheEditorsPieces) {
  simnode::MachineProfile q26n;
  q26n.entries = 200;
  connect(q26n);
  const std::string list = SHIPPED_LISTS "/Mervo/Parameter_Q26N_CAN.txt";
  ASSERT_EQ(lib.AddParameterDescription((list + "@").c_str(), 0), 0);
  V block;
  for (const auto& [address, length] : {std::pair{16, 64}, {80, 64}, {144, 64}, {208, 46}}) {
    send(read16(uint16_t(address), uint8_t(length)));
    const V a = untilDone(fetch16());
    ASSERT_EQ(a.size(), size_t(4 + length + 5 + 1));
    ASSERT_EQ(a[3], 1);
    block.insert(block.end(), a.begin() + 8, a.begin() + 8 + length);
  }
  // Every registered record against the machine's object; a record whose
  // address a wider one before it covers is answered as part of that one.
  std::ifstream f(list, std::ios::binary);
  std::string line;
  int checked = 0;
  size_t coveredUntil = 0;
  while (std::getline(f, line)) {
    std::vector<std::string> fields(1);
    for (char c : line) {
      if (c == ';') fields.emplace_back();
      else fields.back() += c;
    }
    if (fields.size() != 14) continue;
    const int type = std::atoi(fields[2].c_str());
    if (type < 1 || type > 6) continue;
    const size_t at = size_t(std::atoi(fields[0].c_str()));
    const uint16_t object = uint16_t(std::atoi(fields[12].c_str()));
    const uint8_t sub = uint8_t(std::atoi(fields[13].c_str()));
    const size_t width = type <= 2 ? 1 : type <= 4 ? 2 : 4;
    if (at < coveredUntil || at + width > block.size()) continue;  // covered, or past the editor's block
    coveredUntil = at + width;
    if (object == 0x4002) {
      const V c = simnode::profileValue(0x4002, sub, 4);
      const uint32_t s = uint32_t(c[0]) | c[1] << 8 | c[2] << 16 | uint32_t(c[3]) << 24;
      const uint8_t bytes[4] = {uint8_t(s % 60), uint8_t((s % 3600) / 60), uint8_t((s / 3600) % 256),
                                uint8_t(s / 921600)};
      EXPECT_EQ(block[at], bytes[(at + 16 - 110) % 4]) << at;
    } else {
      EXPECT_EQ(V(block.begin() + long(at), block.begin() + long(at + width)), simnode::profileValue(object, sub, width))
          << at;
    }
    ++checked;
  }
  EXPECT_GT(checked, 180);
}

TEST_F(QuendaParameters, SilentMachineAndAddressesWithoutParameters) {
  connect();
  registerList({{0, 1, 0x3000, 1}});
  // A write where no parameter is: nothing goes out, the write is done.
  adapter.clearReceived();
  send(write16(100, {0x55}));
  EXPECT_EQ(hex(untilDone({0xAA, 0x01, 0x0C})), "AA 02 0C 01 46");
  EXPECT_TRUE(frames().empty());
  // The machine falls silent in the middle of the archive walk: the SDO
  // time-out ends it in the error state, the fetch answers 3.
  machine.setSdoDelay(std::chrono::milliseconds(50));
  send(read16(288, 81));
  std::this_thread::sleep_for(std::chrono::milliseconds(70));
  machine.setSilent(true);
  const V a = untilDone(fetch16(), std::chrono::seconds(30));
  ASSERT_GT(a.size(), 3u);
  EXPECT_EQ(a[3], 3);
}

TEST_F(QuendaParameters, ArchiveClearWithoutAReadReadsFirst) {
  connect();
  machine.addObject(0x5300, 1, entry(7, 0x33), false, false);
  machine.addObject(0x5300, 2, entry(8, 0x34), false, false);
  machine.removeObject(0x5300, 3);
  machine.removeObject(0x5300, 4);
  adapter.clearReceived();
  send(write16(289, V(30, 0)));
  EXPECT_EQ(hex(untilDone({0xAA, 0x01, 0x0C})), "AA 02 0C 01 46");
  EXPECT_EQ(sdoObjects(), (std::vector<std::string>{"5300:1", "5300:2", "5300:3", "5300:1", "5300:2"}));
  EXPECT_EQ(machine.value(0x5300, 2), V(16, 0));
}

// Whatever stands in a parameter list's place is refused at once (the
// program then shows its message for the list); a list cut short or garbage
// reads as the records it holds.
TEST_F(QuendaParameters, OutsideInputsInTheListsPlace) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tx_quenda_list_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  testsupport::OutsideFileLoader loader;
  loader.path = (folder / "list_CAN.txt").string();
  loader.good = "Nr;Name;Typ;a;b;c;d;e;f;g;h;i;Objekt;Sub\r\n0;\"P0\";2;0;0;0;0;0;0;0;0;0;8192;1\r\n";
  loader.mayLoad = {testsupport::OutsideInput::Truncated, testsupport::OutsideInput::Garbage};
  loader.load = [&](std::string&) { return lib.AddParameterDescription((loader.path + "@").c_str(), 0) == 0; };
  testsupport::expectOutsideInputsRefused(loader);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quendatest
