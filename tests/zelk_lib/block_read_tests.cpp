// Block reads (commands 5/7 and their fetches 6/8) of the classic head CPU's
// address map and of registered parameter ranges, on one converter against
// the simulated head unit in virtual time.
#include <algorithm>
#include <set>

#include "conv_commands.h"
#include "converter/param_index.h"

namespace {

using convtest::CommandRig;
using convtest::machine;
using zelk::stack::ZELK_ErrMemRecord;
using zelksim::Misbehaviour;

class BlockReadTest : public ::testing::Test, public CommandRig {};

std::vector<uint8_t> dataOf(const std::vector<uint8_t>& fetch6) {
  return fetch6.size() > 9 ? std::vector<uint8_t>(fetch6.begin() + 8, fetch6.end() - 1) : std::vector<uint8_t>{};
}

TEST_F(BlockReadTest, ErrorMemoryEntries) {
  struct Case {
    size_t faults;
    size_t entries;
  };
  for (const Case c : {Case{3, 3}, Case{20, 15}}) {
    CommandRig r;
    auto f = machine(150);
    f.errors.clear();
    for (size_t i = 0; i < c.faults; ++i) f.errors.push_back(ZELK_ErrMemRecord{1, 7265, 3, 0x0103, 0x52A17, 5, 6});
    ASSERT_TRUE(r.detect(f));
    const auto a = r.read5(1, 500, 90);
    ASSERT_EQ(a.size(), 100u);
    EXPECT_EQ(a[1], 97);
    EXPECT_EQ(a[3], 1);
    const auto d = dataOf(a);
    for (size_t i = 0; i < c.entries; ++i)
      EXPECT_EQ(std::vector<uint8_t>(d.begin() + 6 * i, d.begin() + 6 * i + 6),
                (std::vector<uint8_t>{0x05, 0x17, 0x03, 0x05, 0x79, 0x00}));
    for (size_t k = 6 * c.entries; k < d.size(); ++k) EXPECT_EQ(d[k], 0) << k;
    EXPECT_EQ(r.conv.errorCount, 0);  // handed out
  }
}

TEST_F(BlockReadTest, FixedAddressesOfTheHeadUnit) {
  auto f = machine(150);
  f.operatingSeconds = 3723;
  f.serialNumber = "SN-4711";
  ASSERT_TRUE(detect(f));
  struct Case {
    uint16_t address;
    uint8_t n;
    std::vector<uint8_t> data;  // the first bytes of the data area
  };
  const Case cases[] = {
      {620, 3, {0x02, 0x01, 0x00}},
      {900, 2, {0x01, 0x00}},
      {640, 11, {'1', '.', '2', '3', '4', '-', '5', '6', '7', '.', '0'}},
      {645, 7, {'S', 'N', '-', '4', '7', '1', '1'}},
      {630, 12, std::vector<uint8_t>(12, 0)},
  };
  for (const Case& c : cases) {
    const auto a = read5(1, c.address, c.n);
    EXPECT_EQ(a[3], 1) << c.address;
    EXPECT_EQ(a[1], 7 + c.n);
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 8, a.begin() + 8 + long(c.data.size())), c.data) << c.address;
  }
  // 900 answers its bytes whatever the converter's state.
  send({0xAA, 0x05, 0x05, 1, 0x84, 0x03, 2});
  conv.state = zelk::kConvBusy;
  send({0xAA, 0x01, 0x06});
  EXPECT_EQ(answer.data[3], 1);
  EXPECT_EQ(answer.data[8], 1);
  conv.state = zelk::kConvIdle;
}

TEST_F(BlockReadTest, WhatNoRowServesIsRefusedAndNothingIsSent) {
  ASSERT_TRUE(detect(machine(150)));
  unit.requests.clear();
  struct Case {
    std::vector<uint8_t> telegram;
  };
  const Case cases[] = {
      {{0xAA, 0x05, 0x05, 1, 0x90, 0x01, 8}},    // 400: the head CPU's RFID tag
      {{0xAA, 0x05, 0x05, 1, 0xD2, 0x04, 2}},    // 1234
      {{0xAA, 0x05, 0x05, 9, 0x00, 0x00, 4}},    // module 9 without a list
      {{0xAA, 0x05, 0x05, 1, 0x84, 0x03, 246}},  // the fetch would not fit
      {{0xAA, 0x04, 0x07, 1, 0x00, 247}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stateOf(c.telegram), 3) << int(c.telegram[4]);
    send({0xAA, 0x01, uint8_t(c.telegram[2] + 1)});
    EXPECT_EQ(answer.data[3], 3);
  }
  EXPECT_TRUE(unit.requests.empty());
  // 245 bytes still fit.
  EXPECT_EQ(stateOf({0xAA, 0x05, 0x05, 1, 0x84, 0x03, 245}), 1);
}

TEST_F(BlockReadTest, AFailedReadIsReportedOnceThenANewReadWorks) {
  auto f = machine(150);
  f.operatingSeconds = 3723;
  ASSERT_TRUE(detect(f));
  unit.setSwitch(3, {Misbehaviour::Result, 255});
  EXPECT_EQ(read5(1, 620, 3)[3], 3);
  send({0xAA, 0x01, 0x06});
  EXPECT_EQ(answer.data[3], 1);  // once
  unit.clearSwitches();
  const auto a = read5(1, 620, 3);
  EXPECT_EQ(a[3], 1);
  EXPECT_EQ(a[8], 2);
}

TEST_F(BlockReadTest, ParameterRangeOfABusModule) {
  auto f = machine(150);
  const std::string list = listPath("module/fahrmodulparameter.txt");
  const uint32_t nodes = f.addParameterList(list, 3, [](uint32_t k) { return 1 + k; });
  ASSERT_GT(nodes, 8u);
  ASSERT_TRUE(detect(f));
  ASSERT_EQ(zelk::extendParameterIndex(conv, list.c_str(), 3), 0);
  int st = 0;
  const auto a = read5(3, 0, 8, &st);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(a[3], 1);
  EXPECT_FALSE(reads().empty());
  EXPECT_NE(dataOf(a), std::vector<uint8_t>(9, 0));
  // Command 7 and 8 give the same bytes.
  send({0xAA, 0x04, 0x07, 3, 0x00, 8});
  settle();
  send({0xAA, 0x01, 0x08});
  const auto b = answerBytes();
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 7, b.begin() + 15), std::vector<uint8_t>(a.begin() + 8, a.begin() + 16));
  // Beyond the module's list: refused.
  EXPECT_EQ(stateOf({0xAA, 0x05, 0x05, 3, 0xFF, 0x0F, 4}), 3);
}

// A late answer is served twice (the link asked again); its second copy
// arrives in the place of the next piece's answer. The read must still ask for
// every parameter of the block and give the bytes of an undisturbed read,
// never end early with zeros reported as read.
TEST_F(BlockReadTest, ASecondCopyOfAPiecesAnswerDoesNotEndTheReadEarly) {
  auto f = machine(150);
  const std::string list = listPath("module/fahrmodulparameter.txt");
  f.addParameterList(list, 3, [](uint32_t k) { return 1 + k; });
  ASSERT_TRUE(detect(f));
  ASSERT_EQ(zelk::extendParameterIndex(conv, list.c_str(), 3), 0);
  auto asked = [&] {
    std::set<uint32_t> numbers;
    for (const auto& [start, count] : reads())
      for (uint32_t k = 0; k < count; ++k) numbers.insert(start + k);
    unit.requests.clear();
    return numbers;
  };
  unit.requests.clear();

  std::vector<uint8_t> first;
  int answers = 0;
  bus.filterBtoA = [&](std::vector<uint8_t>& bytes) {
    const bool parameterAnswer = bytes.size() > 7 && bytes[4] == 0x06 && bytes[5] == 0x82 && bytes[6] == 12;
    if (parameterAnswer && ++answers == 1) first = bytes;
    if (parameterAnswer && answers == 2) bytes = first;
    return true;
  };
  const auto disturbed = read5(3, 0, 32);
  bus.filterBtoA = nullptr;
  const std::set<uint32_t> askedDisturbed = asked();
  ASSERT_GE(answers, 3);

  const auto undisturbed = read5(3, 0, 32);
  ASSERT_EQ(undisturbed[3], 1);
  const std::set<uint32_t> block = asked();
  ASSERT_GT(block.size(), 20u);  // three pieces at least
  EXPECT_EQ(disturbed, undisturbed);
  EXPECT_TRUE(std::includes(askedDisturbed.begin(), askedDisturbed.end(), block.begin(), block.end()));
}

TEST_F(BlockReadTest, AnIndexClearedDuringAReadRefusesTheFetch) {
  auto f = machine(150);
  const std::string list = listPath("module/fahrmodulparameter.txt");
  f.addParameterList(list, 3, [](uint32_t k) { return 1 + k; });
  ASSERT_TRUE(detect(f));
  ASSERT_EQ(zelk::extendParameterIndex(conv, list.c_str(), 3), 0);
  EXPECT_EQ(stateOf({0xAA, 0x05, 0x05, 3, 0x00, 0x00, 32}), 1);
  // The program registers new lists while the answers are on their way.
  zelk::clearParameterIndex(conv);
  settle();
  send({0xAA, 0x01, 0x06});
  EXPECT_EQ(answer.data[3], 3);
  // The next read of the module is refused as outside any range.
  EXPECT_EQ(stateOf({0xAA, 0x05, 0x05, 3, 0x00, 0x00, 32}), 3);
}

}  // namespace
