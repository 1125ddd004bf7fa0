// Parameter ranges read from the head unit through the index, the responses
// of the read services, and the list-revision read, on one converter in
// virtual time.
#include <cstring>
#include <filesystem>
#include <fstream>

#include "conv_bus_fixture.h"
#include "converter/conv_machine.h"

namespace {

using zelksim::HeadUnitFixture;
using Reads = std::vector<std::pair<uint32_t, uint32_t>>;

// Both registration and indexing go through listPath with this name, so the simulated head unit
// and the converter work from the same list.
const char* kDriveList = "module/fahrmodulparameter.txt";

class RangeReadTest : public ConverterOnBus {
 protected:
  // Registers the sample list for module m on both sides (values 1 + k).
  uint32_t registerList(uint8_t m, const std::string& list) {
    // The new fixture replaces unit.fixture as a whole, so anything set there earlier is lost. A
    // test that wants a special value must patch unit.fixture after this call.
    HeadUnitFixture f;
    const uint32_t nodes = f.addParameterList(listPath(list), m, [](uint32_t k) { return 1 + k; });
    unit.fixture = f;
    EXPECT_EQ(zelk::extendParameterIndex(conv, listPath(list).c_str(), m), 0);
    // Both sides must count the same number of records, or an address would not mean the same
    // record to the converter and the head unit.
    EXPECT_EQ(index.entries[m].count, nodes);
    return nodes;
  }
  // Reads [address, address + length) of module m; the bytes built from it.
  std::vector<uint8_t> read(uint8_t m, uint16_t address, uint8_t length) {
    // The start request takes only the address; module and length reach it through conv and have
    // to be set first.
    conv.dstModule = m;
    conv.reqLength = length;
    // Cleared so that reads() afterwards shows the requests of this range alone.
    unit.requests.clear();
    // Reading takes two steps: this call starts the requests, settle() lets the answers arrive,
    // and the later call builds the bytes from the module's index entry. Building before the
    // converter is idle would use values that have not arrived yet.
    EXPECT_EQ(zelk::ZELK_Dll_param_start_read_request(address, conv), 1);
    EXPECT_TRUE(settle());
    EXPECT_EQ(conv.state, zelk::kConvIdle);
    // 0xEE is a filler that makes a byte the converter leaves unwritten stand out in the
    // comparison.
    std::vector<uint8_t> data(length, 0xEE);
    zelk::ZELK_Dll_param_read_request(address, length, index.entries[m], data.data(), m, conv);
    return data;
  }
};

// A range is fetched in requests of at most 10 values: 25 values from address 0 become 10, 10 and
// 5, each starting where the previous one ended.
TEST_F(RangeReadTest, RequestsPerRange) {
  ASSERT_TRUE(upWithSession());
  const uint8_t m = 4;
  ASSERT_GE(registerList(m, kDriveList), 40u);
  struct Case {
    uint16_t address;
    uint8_t length;
    Reads expected;
  };
  // The module number sits above the 16-bit address, so address 7 of module 4 is requested as
  // 0x40007.
  const uint32_t base = uint32_t(m) << 16;
  const Case cases[] = {
      {0, 5, {{base, 5}}},
      {0, 25, {{base, 10}, {base + 10, 10}, {base + 20, 5}}},
      {7, 1, {{base + 7, 1}}},
  };
  for (const Case& c : cases) {
    const auto data = read(m, c.address, c.length);
    EXPECT_EQ(reads(), c.expected) << c.address << "+" << int(c.length);
    EXPECT_EQ(data[0], c.address + 1);  // the value read, not the one before
  }
}

TEST_F(RangeReadTest, SixteenBitValueFillsTwoBytes) {
  ASSERT_TRUE(upWithSession());
  const uint8_t m = 4;
  registerList(m, kDriveList);  // record 16 has type 3, record 17 is its high byte
  // The value comes out low byte first: 0x34 at address 16 and 0x12 at 17. The 0x77 the head unit
  // holds for record 17 must not show up, and address 18 gives its ordinary 1 + 18 = 19.
  unit.fixture.parameters[(uint32_t(m) << 16) + 16] = 0x1234;
  unit.fixture.parameters[(uint32_t(m) << 16) + 17] = 0x77;
  const auto data = read(m, 16, 3);
  EXPECT_EQ(data, (std::vector<uint8_t>{0x34, 0x12, 19}));
}

TEST_F(RangeReadTest, ChecksumSubstituteByMachineType) {
  ASSERT_TRUE(upWithSession());
  const uint8_t m = 3;
  registerList(m, kDriveList);
  ASSERT_EQ(zelk::ZELK_Dll_PkgHandler_detect_cur_machine(conv, 150), 0);
  // 33 bytes is the shortest read from address 0 that includes byte 32, the one that depends on
  // the machine type.
  auto data = read(m, 0, 33);
  EXPECT_EQ(data[32], zelk::old_pkg_checksum(32, data.data()));
  // The plain value there is 1 + 32 = 33; were the checksum equal to it, the check above could not
  // tell the two apart.
  EXPECT_NE(data[32], 33);
  ASSERT_EQ(zelk::ZELK_Dll_PkgHandler_detect_cur_machine(conv, 100), 0);
  data = read(m, 0, 33);
  EXPECT_EQ(data[32], 33);  // the value read
}

// The callbacks handed responses directly; the follow-up requests go to the
// head unit, whose answers do not come back into the converter.
class ResponseTest : public ConverterOnBus {
 protected:
  void SetUp() override {
    ASSERT_TRUE(upWithSession());
    lib.setClientCallbacks(nullptr);
  }
  // The requests the head unit received since the last call: service id and
  // decoded arguments.
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> followUps() {
    // Gives the follow-up requests virtual time to reach the head unit before they are collected.
    bus.run(500);
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
    for (const auto& r : unit.requests) out.emplace_back(r.serviceId, r.data);
    unit.requests.clear();
    return out;
  }
  // Encodes start and count as 32-bit values, low byte first: range(8, 5) is 8, 0, 0, 0, 5, 0, 0,
  // 0.
  static std::vector<uint8_t> range(uint32_t start, uint32_t count) {
    std::vector<uint8_t> v;
    for (uint32_t x : {start, count})
      for (int k = 0; k < 4; ++k) v.push_back(uint8_t(x >> (8 * k)));
    return v;
  }
  // Stands in for a request under way, so that a response's change to idle or error can be seen.
  void busy() { conv.state = zelk::kConvBusy; }
};

TEST_F(ResponseTest, ErrorMemoryAndSerialNumber) {
  std::vector<zelk::stack::ZELK_ErrMemRecord> records(255);
  for (size_t i = 0; i < records.size(); ++i) records[i].number = uint32_t(0x100 + i);
  busy();
  // 20 of 255 records arrive, so the converter stays busy and asks for the remaining 235 from
  // position 20. Record 19 carries 0x100 + 19 = 0x113.
  client.ZELK_ClnRespReadErrMem(3, 0, 20, records.data(), 16);
  EXPECT_EQ(conv.errorCount, 20);
  EXPECT_EQ(conv.errorRecords[19]->errorNumber, 0x113u);
  auto f = followUps();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].first, 7);
  EXPECT_EQ(f[0].second, (std::vector<uint8_t>{20, 235}));
  EXPECT_EQ(conv.state, zelk::kConvBusy);
  // Empties the list so that the 255 records of the next response fill it exactly.
  zelk::ZELK_Dll_free_errors(conv);
  busy();
  client.ZELK_ClnRespReadErrMem(3, 0, 255, records.data(), 16);
  EXPECT_EQ(conv.errorCount, 255);
  EXPECT_EQ(conv.state, zelk::kConvIdle);
  EXPECT_TRUE(followUps().empty());
  // A full list takes no more.
  EXPECT_EQ(zelk::ZELK_Dll_add_err(conv, records[0]), 4);

  const std::string hundred(100, 'S');
  busy();
  client.ZELK_ClnRespReadSerialNr(3, 100, reinterpret_cast<const uint8_t*>(hundred.data()), 16);
  EXPECT_EQ(conv.state, zelk::kConvIdle);
  EXPECT_EQ(conv.serialNumberLength, 100);
  // The string is built without a length, so this also needs a zero byte after the 100th
  // character.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(conv.serialNumber.data())), hundred);
  // One character more than fits is refused: the length drops to 0, while the old text stays in
  // the buffer.
  const std::string over(101, 'T');
  busy();
  client.ZELK_ClnRespReadSerialNr(3, 101, reinterpret_cast<const uint8_t*>(over.data()), 16);
  EXPECT_EQ(conv.state, zelk::kConvError);
  EXPECT_EQ(conv.serialNumberLength, 0);
  EXPECT_EQ(conv.serialNumber[0], 'S');
}

TEST_F(ResponseTest, ReadsInPartsStoreEveryPart) {
  std::vector<uint32_t> values;
  for (uint32_t i = 0; i < 13; ++i) values.push_back(0x40 + i);
  // Sensors: 8, then 5.
  busy();
  conv.requestRunning = true;
  // readRemaining holds how many values are still due; after 8 of 13 the follow-up asks for 5 from
  // position 8.
  conv.readRemaining = 13;
  client.ZELK_ClnRespReadSensors(3, 0, 0, 8, values.data(), 16);
  auto f = followUps();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].first, 13);
  EXPECT_EQ(f[0].second, range(8, 5));
  EXPECT_TRUE(conv.requestRunning);
  client.ZELK_ClnRespReadSensors(3, 8, 8, 5, values.data() + 8, 16);
  EXPECT_EQ(conv.state, zelk::kConvIdle);
  EXPECT_FALSE(conv.requestRunning);
  for (size_t i = 0; i < 13; ++i) EXPECT_EQ(conv.sensorValues[i], 0x40 + i) << i;

  // Option bytes: 3, then 2; the head unit's parameters stay as they were.
  ASSERT_EQ(zelk::extendParameterIndex(conv, listPath("Modul_STM32/Systemparameter_KopfCpuSTM32_Q336T.txt").c_str(), 1),
            0);
  busy();
  conv.dstModule = 1;
  conv.requestRunning = true;
  conv.readRemaining = 5;
  // Address 0x10005 is offset 5 of module 1. Three of five values arrive, so the next request
  // starts at 0x10008 for 2.
  client.ZELK_ClnRespReadParameter(3, 0x10005, 0x10005, 3, values.data(), 16);
  f = followUps();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].first, 12);
  EXPECT_EQ(f[0].second, range(0x10008, 2));
  client.ZELK_ClnRespReadParameter(3, 0x10008, 0x10008, 2, values.data() + 3, 16);
  EXPECT_EQ(conv.state, zelk::kConvIdle);
  EXPECT_EQ(conv.optionBytes, (std::array<uint8_t, 5>{0x40, 0x41, 0x42, 0x43, 0x44}));
  for (const zelk::ParameterNode* n = index.entries[1].list.get(); n; n = n->next.get()) EXPECT_FALSE(n->valid);

  // Outputs take a busy answer like a complete one; sensors fail on it.
  busy();
  conv.requestRunning = true;
  conv.readRemaining = 2;
  client.ZELK_ClnRespReadStaticOutput(3, 0, 0, 2, values.data(), 0);
  EXPECT_EQ(conv.state, zelk::kConvIdle);
  EXPECT_EQ(conv.outputValues[1], 0x41);
  busy();
  conv.requestRunning = true;
  conv.readRemaining = 2;
  client.ZELK_ClnRespReadSensors(3, 0, 0, 2, values.data(), 0);
  EXPECT_EQ(conv.state, zelk::kConvError);
  EXPECT_FALSE(conv.requestRunning);
  // Positions beyond the buffer are not written.
  busy();
  conv.requestRunning = true;
  conv.readRemaining = 5;
  // The values start at position 28, so position 29 gets the second one, 0x41.
  client.ZELK_ClnRespReadSensors(3, 28, 28, 5, values.data(), 16);
  EXPECT_EQ(conv.sensorValues[29], 0x41);
}

TEST_F(ResponseTest, IdentificationValuesRevisionsAndMeasurements) {
  const uint32_t id[] = {5, 1, 3, 150};
  busy();
  // With this flag set the parameter response is taken as identification; its fourth value, 150,
  // selects the machine.
  conv.idRequestRunning = true;
  conv.readRemaining = 4;
  client.ZELK_ClnRespReadParameter(3, 0x10001, 0x10001, 4, id, 16);
  EXPECT_EQ(conv.idValues, (std::array<uint8_t, 4>{5, 1, 3, 150}));
  ASSERT_NE(conv.curMachine, nullptr);
  EXPECT_EQ(conv.curMachine->typeCode, 150);
  EXPECT_FALSE(conv.idRequestRunning);
  EXPECT_EQ(conv.state, zelk::kConvIdle);

  const uint32_t rev[] = {0x11, 0x22, 0x33};
  busy();
  // 255 revisions are due but three come. The short answer ends the read, and the entries after
  // them stay 0.
  conv.readRemaining = 255;
  client.ZELK_ClnRespReadParameter(3, 0xFFFFFF00u, 0xFFFFFF00u, 3, rev, 1);
  EXPECT_EQ(conv.param_revisions[0], 0x11u);
  EXPECT_EQ(conv.param_revisions[2], 0x33u);
  EXPECT_EQ(conv.param_revisions[3], 0u);
  EXPECT_EQ(conv.readRemaining, 0u);
  const auto before = conv.param_revisions;
  busy();
  conv.readRemaining = 3;
  client.ZELK_ClnRespReadParameter(3, 0xFFFFFFFFu, 0xFFFFFFFFu, 3, rev, 1);
  EXPECT_EQ(conv.param_revisions, before);

  // A failed list read of measured values is not taken for one later.
  busy();
  conv.measListActive = true;
  conv.measListCount = 4;
  conv.measCount = 1;
  client.ZELK_ClnRespReadMeasurement(3, 0, 0, 0, nullptr, 255);
  EXPECT_EQ(conv.state, zelk::kConvError);
  EXPECT_FALSE(conv.measListActive);
  busy();
  conv.measCount = 1;
  const uint32_t value = 77;
  // With the list flag cleared by the failure, this single value lands in measValue.
  client.ZELK_ClnRespReadMeasurement(3, 9, 9, 1, &value, 16);
  EXPECT_EQ(conv.measValue, 77u);
  EXPECT_EQ(conv.state, zelk::kConvIdle);
}

TEST_F(ConverterOnBus, RevisionCheckWaitsForTheHeadUnit) {
  unit.fixture.setRevisions({0x0101, 0x0202, 0x0303});
  ASSERT_TRUE(upWithSession());
  EXPECT_EQ(zelk::checkParameterRevision(conv), 0);
  EXPECT_EQ(conv.param_revisions[1], 0x0202u);
  EXPECT_EQ(reads(), (Reads{{0xFFFFFF00u, 255}}));

  // A head unit that keeps answering "not ready".
  unit.setSwitch(12, {zelksim::Misbehaviour::NotReady, 100000});
  const uint32_t start = bus.now();
  // The check itself lets virtual time pass while it waits, and gives up with 4 after about 5000
  // ms. Nothing may remain counted as due afterwards.
  EXPECT_EQ(zelk::checkParameterRevision(conv), 4);
  EXPECT_GE(bus.now() - start, 5000u);
  EXPECT_LE(bus.now() - start, 5300u);
  EXPECT_EQ(conv.readRemaining, 0u);
}

}  // namespace
