// Block writes (commands 11/13 and their confirmations 12/14) of module 1's
// fixed addresses and of parameter ranges, on one converter against the
// simulated head unit in virtual time.
#include "exports/zelk_app.h"
#include "conv_commands.h"
#include "converter/param_index.h"

namespace {

using convtest::CommandRig;
using convtest::machine;
using zelksim::Misbehaviour;

class BlockWriteTest : public ::testing::Test, public CommandRig {
 protected:
  // Module 1's list: nodes 0..15 at addresses 0..15, node 10 a 16-bit value
  // with its high-byte node 11, node 12 unsigned, node 13 signed.
  void headList() {
    auto& e = index.entries[1];
    for (uint32_t k = 0; k < 16; ++k) {
      const int type = k == 10 ? 3 : k == 13 ? 2 : 1;
      zelk::add_param(e, 0, k, k == 11 ? 0 : 1, k == 11 ? 0 : type);
    }
    e.count = 16;
    e.size = 16;
  }
  // Confirms until the chain is done: the confirmation states seen.
  std::vector<int> confirm(uint8_t command) {
    std::vector<int> states{stateOf({0xAA, 0x01, command})};
    settle();
    states.push_back(stateOf({0xAA, 0x01, command}));
    return states;
  }
};

TEST_F(BlockWriteTest, FixedAddressesOfTheHeadUnit) {
  ASSERT_TRUE(detect(machine(150)));
  EXPECT_EQ(stateOf({0xAA, 0x08, 0x0B, 1, 0x6C, 0x02, 3, 0x1E, 0x10, 0x00}), 1);  // 620
  EXPECT_EQ(confirm(12), (std::vector<int>{2, 1}));
  EXPECT_EQ(unit.fixture.operatingSeconds, 59400u);

  EXPECT_EQ(stateOf({0xAA, 0x06, 0x0B, 1, 0xF4, 0x01, 1, 0x00}), 1);  // 500
  EXPECT_EQ(confirm(12), (std::vector<int>{2, 1}));
  EXPECT_TRUE(unit.fixture.errors.empty());

  EXPECT_EQ(stateOf({0xAA, 0x0B, 0x0B, 1, 0x85, 0x02, 6, 'S', 'N', '-', '0', '0', '7'}), 1);  // 645
  EXPECT_EQ(confirm(12), (std::vector<int>{2, 1}));
  EXPECT_EQ(args(23), (std::vector<std::vector<uint8_t>>{{'S', 'N', '-', '0', '0', '7', 0}}));
  EXPECT_EQ(unit.fixture.serialNumber, "SN-007");

  std::vector<uint8_t> material{0xAA, 0x10, 0x0B, 1, 0x80, 0x02, 11};
  for (char ch : std::string("2.345-678.9")) material.push_back(uint8_t(ch));
  EXPECT_EQ(stateOf(material), 1);  // 640
  EXPECT_EQ(confirm(12), (std::vector<int>{2, 1}));
  EXPECT_EQ(unit.fixture.materialNumber, "2.345-678.9");
}

TEST_F(BlockWriteTest, ParametersOfARangeAreWrittenOneAfterAnother) {
  ASSERT_TRUE(detect(machine(150)));
  headList();
  unit.requests.clear();
  // Four bytes at address 10: the 16-bit node 10, node 12 and the signed node 13.
  EXPECT_EQ(stateOf({0xAA, 0x08, 0x0D, 1, 10, 4, 0x34, 0x12, 0x56, 0xFE}), 1);
  EXPECT_EQ(confirm(14), (std::vector<int>{2, 1}));
  EXPECT_EQ(args(16), (std::vector<std::vector<uint8_t>>{{0x0A, 0x00, 0x01, 0x00, 0x34, 0x12, 0, 0},
                                                         {0x0C, 0x00, 0x01, 0x00, 0x56, 0, 0, 0},
                                                         {0x0D, 0x00, 0x01, 0x00, 0xFE, 0, 0, 0}}));
  EXPECT_EQ(conv.writeParamList, nullptr);
  // Command 11 to the same range, one byte.
  unit.requests.clear();
  EXPECT_EQ(stateOf({0xAA, 0x06, 0x0B, 1, 0x02, 0x00, 1, 0x77}), 1);
  EXPECT_EQ(confirm(12), (std::vector<int>{2, 1}));
  EXPECT_EQ(args(16), (std::vector<std::vector<uint8_t>>{{0x02, 0x00, 0x01, 0x00, 0x77, 0, 0, 0}}));
  // A range without parameters: answered, nothing sent.
  unit.requests.clear();
  EXPECT_EQ(stateOf({0xAA, 0x04, 0x0D, 1, 3, 0}), 1);
  EXPECT_TRUE(unit.requests.empty());
}

TEST_F(BlockWriteTest, WhatNoRowServesIsRefusedAndNothingIsSent) {
  ASSERT_TRUE(detect(machine(150)));
  headList();
  unit.requests.clear();
  const std::vector<std::vector<uint8_t>> cases = {
      {0xAA, 0x06, 0x0B, 1, 0x92, 0x01, 1, 0x00},  // 402: the RFID image
      {0xAA, 0x06, 0x0B, 1, 0x95, 0x01, 1, 0x00},  // 405: the tag copy
      {0xAA, 0x05, 0x0D, 1, 40, 1, 0x00},          // beyond module 1's list
      {0xAA, 0x05, 0x0D, 3, 0, 1, 0x00},           // module 3 without a list
  };
  for (const auto& t : cases) EXPECT_EQ(stateOf(t), 3) << int(t[4]);
  EXPECT_TRUE(unit.requests.empty());
}

TEST_F(BlockWriteTest, ARefusedParameterWriteFailsTheConfirmationOnce) {
  ASSERT_TRUE(detect(machine(150)));
  headList();
  unit.setSwitch(16, {Misbehaviour::Result, 255});
  EXPECT_EQ(stateOf({0xAA, 0x05, 0x0D, 1, 2, 1, 0x11}), 1);
  settle();
  EXPECT_EQ(send({0xAA, 0x01, 0x0E}), 4);
  EXPECT_EQ(answer.data[3], 3);
  EXPECT_EQ(send({0xAA, 0x01, 0x0E}), 0);
  EXPECT_EQ(answer.data[3], 1);
  // The parameter stays marked for the next write.
  EXPECT_EQ(zelk::ZELK_Dll_param_find(index.entries[1], 2)->changed, 1);
}

TEST_F(BlockWriteTest, WritesWhoseDataReachBeyondTheTelegramAreRefused) {
  zelk::App& a = zelk::app();
  const std::vector<std::vector<uint8_t>> cases = {
      {0xAA, 0x06, 0x0B, 1, 0x6C, 0x02, 3, 0x1E},  // n 3, one data byte
      {0xAA, 0x05, 0x0D, 1, 10, 4, 0x34},          // n 4, one data byte
      {0xAA, 0x09, 0x0D, 1, 10, 1, 0x34},          // L beyond the bytes passed
  };
  for (auto t : cases) {
    EXPECT_EQ(zelk::ZELK_Dll_handleOldPkg(unsigned(t.size()), t.data()), 0);
    ASSERT_EQ(a.answer.size, 5);
    EXPECT_EQ(a.answer.data[3], 3) << int(t[2]);
    a.answer.size = a.answer.position = 0;
  }
}

}  // namespace
