// Firmware and display downloads, and the responses of the write, mode and
// firmware-update services, on one converter against the simulated head unit
// in virtual time.
#include "exports/zelk_app.h"
#include "conv_commands.h"
#include "converter/conv_firmware.h"
#include "converter/param_index.h"

namespace {

using convtest::block;
using convtest::CommandRig;
using convtest::machine;
using zelk::stack::ZELK_OK_RES;
using zelksim::Misbehaviour;

// Sends download telegrams through one converter and checks the answer state, the packages that
// reach the simulated head unit and the converter's state afterwards. Most download tests first
// detect a machine and enter update mode, then feed blocks and let the bus settle before looking
// at what arrived. The later tests set converter fields by hand and call the response callbacks
// directly, so one response can be checked without the exchange before it. Cache setting, fill
// level and update mode are shared state that carries over between the steps of a test.
class FirmwareTest : public ::testing::Test, public CommandRig {};

TEST_F(FirmwareTest, PackageNumbers) {
  struct Case {
    int typeCode;
    uint8_t command, item, block;
    uint16_t number;
  };
  // The machine matters as well as the telegram: 202 with item 2 and block 0 gives 0x280 for 150,
  // 170 and no machine, but 0x5B80 for 100 and 110, which is 0x5900 higher.
  const Case cases[] = {
      {150, 203, 0, 5, 0x111}, {150, 206, 3, 7, 0xB97}, {100, 202, 2, 0, 0x5B80}, {110, 202, 2, 0, 0x5B80},
      {150, 202, 2, 0, 0x280}, {170, 202, 2, 0, 0x280}, {0, 202, 2, 0, 0x280},    {150, 204, 1, 5, 0x2211},
      {150, 205, 9, 6, 0xFA2}, {150, 207, 2, 21, 0x1215}, {150, 208, 1, 3, 0x19A3},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so a type code without a table row runs with no machine instead of
    // the previous case's.
    conv.curMachine = nullptr;
    for (const auto& r : zelk::machineTable)
      if (r.typeCode == c.typeCode) conv.curMachine = &r;
    EXPECT_EQ(zelk::Q336_gen_fastDl_pkg_nr(conv, c.command, c.item, c.block), c.number)
        << int(c.command) << " family of " << c.typeCode;
  }
}

TEST_F(FirmwareTest, BlocksReachTheHeadUnitUnderTheirNumbers) {
  ASSERT_TRUE(detect(machine(100)));
  ASSERT_TRUE(updating(1));
  // With the cache off a 210 block goes out at once; with it on, it would wait for command 211.
  cache = 0;
  struct Case {
    std::vector<uint8_t> telegram;
    uint16_t number;
    size_t length;
  };
  // Read low byte first, 0x40 0x01 is 320 and arrives as number 0, while 0x3F 0x01 is 319 and
  // stays 319. A 214 block is four bytes longer than the others.
  const Case cases[] = {
      {block(210, 0x40, 0x01), 0, 64},      {block(210, 0x3F, 0x01), 319, 64}, {block(214, 0x02, 0x01), 0x0102, 68},
      {block(203, 0, 5), 0x111, 64},        {block(202, 2, 0), 0x5B80, 64},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stateOf(c.telegram), 1);
    ASSERT_TRUE(settle());
    // Must stop the test on a missing number, because the subscript below would itself create an
    // empty entry.
    ASSERT_EQ(unit.firmware.count(c.number), 1u) << c.number;
    EXPECT_EQ(unit.firmware[c.number].size(), c.length);
  }
  // The 68 bytes are the two number bytes, low byte first, then 64 more and two closing bytes.
  const auto& module = unit.firmware[0x0102];
  EXPECT_EQ(module[0], 0x02);
  EXPECT_EQ(module[1], 0x01);
  EXPECT_EQ(module[66], 0x43);
  EXPECT_EQ(module[67], 0x00);
}

TEST_F(FirmwareTest, BlockTelegramsWhoseLengthDoesNotMatchAreRefused) {
  zelk::App& a = zelk::app();
  struct Case {
    std::vector<uint8_t> telegram;
    unsigned passed;
  };
  auto full = block(210, 0x40, 0x01);
  auto short4 = block(202, 0, 0);
  // A length byte leaves out the start byte, itself and the checksum: 2 in the expected answer
  // stands for 5 bytes. So 4 stands for 7 bytes, one more than the 6 passed below.
  short4[1] = 4;
  const Case cases[] = {{full, 68}, {full, 71}, {short4, 6}, {block(215, 1, 0), 69}};
  for (const Case& c : cases) {
    std::vector<uint8_t> t = c.telegram;
    // Only ever grows the buffer, so that the handler can read as many bytes as it is told there
    // are.
    t.resize(std::max<size_t>(t.size(), c.passed));
    EXPECT_EQ(zelk::ZELK_Dll_handleOldPkg(c.passed, t.data()), 0);
    EXPECT_EQ(std::vector<uint8_t>(a.answer.data, a.answer.data + a.answer.size),
              (std::vector<uint8_t>{0xAA, 0x02, t[2], 0x03,
                                    zelk::old_pkg_checksum(5, std::vector<uint8_t>{0xAA, 0x02, t[2], 0x03, 0}.data())}));
    // The answer buffer belongs to the process-wide app and would otherwise carry over into the
    // next case.
    a.answer.size = a.answer.position = 0;
  }
}

TEST_F(FirmwareTest, CacheOnDisplayBlocksWhileTheHeadUnitHoldsItsAnswers) {
  ASSERT_TRUE(detect(machine(150)));
  ASSERT_TRUE(updating(1));
  std::vector<int> states;
  for (uint8_t b = 0; b < 12; ++b) states.push_back(stateOf(block(202, 0, b)));
  // One package is under way and ten are cached, which makes eleven accepted blocks. The twelfth
  // gets 2 and is not kept, so the sender has to repeat it.
  EXPECT_EQ(states, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}));
  EXPECT_EQ(conv.state, zelk::kConvBusy);
  EXPECT_EQ(fill(), 10);
  // Each confirmation sends the next cached package.
  ASSERT_TRUE(settle(20000));
  EXPECT_EQ(unit.firmware.size(), 11u);
  EXPECT_EQ(fill(), 0);
}

TEST_F(FirmwareTest, CacheOnHeadUnitFirmware) {
  ASSERT_TRUE(detect(machine(150)));
  ASSERT_TRUE(updating(1));
  for (int b = 0; b < 10; ++b) EXPECT_EQ(stateOf(block(210, uint8_t(0x40 + b), 0x01)), 1);
  EXPECT_EQ(unit.firmware.size(), 0u);  // nothing goes out before 211
  // A full cache answers 3 here, whereas a display block in the same situation gets 2 and may be
  // repeated.
  EXPECT_EQ(stateOf(block(210, 0x4A, 0x01)), 3);  // full: the download stops
  // 0xD3 is command 211, which starts sending the cached blocks.
  EXPECT_EQ(stateOf({0xAA, 0x01, 0xD3}), 1);
  ASSERT_TRUE(settle(20000));
  EXPECT_EQ(unit.firmware.size(), 10u);

  // A cached package the head unit refuses: the next block is refused once.
  unit.setSwitch(255, {Misbehaviour::Result, 255});
  EXPECT_EQ(stateOf(block(210, 0x4A, 0x01)), 1);
  EXPECT_EQ(stateOf(block(210, 0x4B, 0x01)), 1);
  EXPECT_EQ(stateOf({0xAA, 0x01, 0xD3}), 1);
  ASSERT_TRUE(settle());
  // The head unit accepts packages again from here, so the 3 that follows can only come from the
  // remembered failure.
  unit.clearSwitches();
  EXPECT_EQ(stateOf(block(210, 0x4C, 0x01)), 3);
  // The failure also emptied the cache: neither the second cached block nor the one just refused
  // is left in it.
  EXPECT_EQ(fill(), 0);
  EXPECT_EQ(stateOf(block(210, 0x4C, 0x01)), 1);
}

TEST_F(FirmwareTest, CacheOnDisplayEndBlockAndCacheOff) {
  ASSERT_TRUE(detect(machine(150)));
  ASSERT_TRUE(updating(1));
  // A display-text update ignores the end block; command 230 finishes it.
  conv.real_mode = 4;
  // Answered with 1 although nothing is cached or sent for it.
  EXPECT_EQ(stateOf(block(204, 0xAA, 0xAA)), 1);
  EXPECT_EQ(fill(), 0);
  EXPECT_EQ(served(255), 0);
  conv.real_mode = 1;

  // Cache off: the end block of an icon download becomes the pending finish.
  cache = 0;
  EXPECT_EQ(stateOf(block(205, 0xAA, 0xAA)), 1);
  EXPECT_TRUE(conv.finishPending);
  EXPECT_EQ(served(255), 0);
  // 0xE6 is command 230. It carries out the pending finish, seen as one request of service 254 for
  // module 1.
  EXPECT_EQ(stateOf({0xAA, 0x01, 0xE6}), 1);
  ASSERT_TRUE(settle());
  EXPECT_EQ(args(254), (std::vector<std::vector<uint8_t>>{{1}}));
  EXPECT_TRUE(conv.diagRestart);

  // 211 with the cache off reports a failed package once.
  EXPECT_EQ(cache.load(), 1);  // the finish restored the setting
  cache = 0;
  conv.state = zelk::kConvError;
  // Reporting the failure also clears it, so the same command gets 3 first and 1 the second time.
  EXPECT_EQ(send({0xAA, 0x01, 0xD3}), 4);
  EXPECT_EQ(answer.data[3], 3);
  EXPECT_EQ(send({0xAA, 0x01, 0xD3}), 0);
  EXPECT_EQ(answer.data[3], 1);
}

TEST_F(FirmwareTest, DxrModuleFirmwareGoesWithoutTheCache) {
  ASSERT_TRUE(detect(machine(100)));
  EXPECT_EQ(stateOf({0xAA, 0x02, 0x64, 146}), 2);
  EXPECT_EQ(cache.load(), 0);
  // The configured value is kept apart from the active one, so that it can be restored after the
  // update.
  EXPECT_EQ(cacheConfigured.load(), 1);
  ASSERT_TRUE(settle());
  // The module's update mode is reached; the head unit then starts its update.
  EXPECT_EQ(conv.real_mode, 3u);
  EXPECT_EQ(unit.headMode(), 3);
  ASSERT_TRUE(updating(conv.dstModuleModeReq));
  EXPECT_EQ(unit.updateStarts, (std::vector<uint8_t>{3}));
  EXPECT_TRUE(conv.ignoreFinish);
  EXPECT_EQ(stateOf(block(215, 0, 0)), 1);
  // Without a cache there is no room for a second block while the first is unconfirmed; the same
  // block is accepted after settling.
  EXPECT_EQ(stateOf(block(215, 1, 0)), 2);  // one at a time
  ASSERT_TRUE(settle());
  EXPECT_EQ(stateOf(block(215, 1, 0)), 1);
  ASSERT_TRUE(settle());
  EXPECT_EQ(unit.firmware.size(), 2u);
  // A second switch-off before the restore keeps the configured setting.
  zelk::disableFwUpdateCacheTemp(conv);
  // The cache was already off at the second switch-off. Had that call saved the active value, 0
  // would come back here instead of 1.
  zelk::restoreFwUpdateCacheSetting(conv);
  EXPECT_EQ(cache.load(), 1);
}

// ---- responses ---------------------------------------------------------------

TEST_F(FirmwareTest, ChangedParametersAreWrittenOneAfterAnother) {
  struct Case {
    zelksim::Switch refuse;
    int state;
    size_t written;        // requests the head unit served
    size_t stillMarked;
  };
  // When all goes well, three marked parameters take three requests. A refusal of the first ends
  // the chain after one request and leaves all three marked, since a mark goes only with a
  // confirmed write.
  const Case cases[] = {{{}, zelk::kConvIdle, 3, 0}, {{Misbehaviour::Result, 255}, zelk::kConvError, 1, 3}};
  for (const Case& c : cases) {
    CommandRig r;
    ASSERT_TRUE(r.upWithSession());
    auto& entry = r.index.entries[3];
    for (uint32_t n = 0; n < 5; ++n) zelk::add_param(entry, 10 + n, n, 1, 1);
    // Leaves out 0 and 3, so the chain has to skip unmarked entries.
    for (uint32_t n : {1u, 2u, 4u}) zelk::ZELK_Dll_param_set_changed(entry, n, 1);
    r.unit.setSwitch(16, c.refuse);
    r.conv.writeParamList = &entry;
    r.conv.dstModule = 3;
    r.conv.writtenParamIdx = 1;
    // The test issues the first write itself, matching writtenParamIdx; the responses then send
    // parameters 2 and 4.
    ASSERT_EQ(r.lib.ZELK_ClnReqWriteParameter(3, 0x30001, 11), ZELK_OK_RES);
    r.conv.state = zelk::kConvBusy;
    ASSERT_TRUE(r.settle());
    EXPECT_EQ(r.conv.state, c.state);
    EXPECT_EQ(r.served(16), int(c.written));
    size_t marked = 0;
    for (auto* n = entry.list.get(); n; n = n->next.get()) marked += n->changed;
    EXPECT_EQ(marked, c.stillMarked);
    if (c.state == zelk::kConvIdle) {
      EXPECT_EQ(r.conv.writeParamList, nullptr);
      // The end of the chain: module 3, parameter 4, with the value 10 + 4.
      EXPECT_EQ(r.unit.fixture.parameters[0x30004], 14u);
    }
    r.unit.clearSwitches();
  }
  // A single write of a special command leaves the chain alone.
  conv.singleParamWrite = true;
  conv.state = zelk::kConvBusy;
  client.ZELK_ClnRespWriteParameter(3, ZELK_OK_RES);
  EXPECT_EQ(conv.state, zelk::kConvIdle);
  EXPECT_FALSE(conv.singleParamWrite);
}

TEST_F(FirmwareTest, QueuedOutputsGoOutFromTheHighestPosition) {
  ASSERT_TRUE(upWithSession());
  conv.outQueue[0] = {4, 1};
  conv.outQueue[1] = {5, 0};
  conv.outQueue[2] = {6, 1};
  conv.outQueueCount = 3;
  conv.requestRunning = true;
  conv.state = zelk::kConvBusy;
  // Stands for the confirmation of an earlier output; each confirmation sends the next queue
  // entry.
  client.ZELK_ClnRespWriteStaticOutput(3, ZELK_OK_RES);
  ASSERT_TRUE(settle());
  // Each request holds the output number and its value, four bytes each with the low byte first.
  // The entry queued last goes first.
  EXPECT_EQ(args(17), (std::vector<std::vector<uint8_t>>{
                          {6, 0, 0, 0, 1, 0, 0, 0}, {5, 0, 0, 0, 0, 0, 0, 0}, {4, 0, 0, 0, 1, 0, 0, 0}}));
  EXPECT_EQ(conv.state, zelk::kConvIdle);
  EXPECT_EQ(conv.outQueueCount, 0);
  EXPECT_FALSE(conv.requestRunning);
  conv.outQueueCount = 2;
  conv.state = zelk::kConvBusy;
  client.ZELK_ClnRespWriteStaticOutput(3, 255);
  EXPECT_EQ(conv.state, zelk::kConvError);
  // A failed write drops the outputs still waiting instead of trying them.
  EXPECT_EQ(conv.outQueueCount, 0);
}

TEST_F(FirmwareTest, UpdateStartFinishAndPackageResponses) {
  ASSERT_TRUE(detect(machine(100)));
  ASSERT_TRUE(updating(1));
  // Two cached packages: each confirmation takes one, the third finds none.
  conv.dstModule = 1;
  const uint8_t data[64] = {};
  zelk::stack::bufArrayAdd(&conv.fwCache, 64, 0x100, 203, data);
  zelk::stack::bufArrayAdd(&conv.fwCache, 64, 0x101, 203, data);
  unit.requests.clear();
  conv.state = zelk::kConvBusy;
  // Sends the first cached package, so the converter stays busy with one left. Its confirmation
  // sends the second, and the confirmation of that finds the cache empty and ends in idle.
  client.ZELK_ClnRespSendFirmwareUpdatePkg(3, ZELK_OK_RES, 0xFF);
  EXPECT_EQ(conv.state, zelk::kConvBusy);
  EXPECT_EQ(fill(), 1);
  ASSERT_TRUE(settle());
  EXPECT_EQ(conv.state, zelk::kConvIdle);
  EXPECT_EQ(fill(), 0);
  EXPECT_EQ(served(255), 2);

  // Start confirmed for the head unit with nothing requested.
  conv.mode_requested = 0;
  conv.state = zelk::kConvBusy;
  conv.fwReqStarted = true;
  client.ZELK_ClnRespStartFirmwareUpdate(3, ZELK_OK_RES, 1);
  EXPECT_EQ(conv.real_mode, 2u);
  // An interval of 0 stops identification during the update: command 15 is then answered without a
  // request.
  EXPECT_EQ(identInterval, 0u);
  EXPECT_FALSE(conv.fwReqStarted);
  // A DXR module's start: its finish package must not end the update.
  conv.mode_requested = 3;
  client.ZELK_ClnRespStartFirmwareUpdate(3, ZELK_OK_RES, 3);
  EXPECT_TRUE(conv.ignoreFinish);
  EXPECT_EQ(conv.dstModuleModeReq, 3);

  // Finish.
  bus.run(1000);
  conv.state = zelk::kConvBusy;
  client.ZELK_ClnRespFinishFirmwareUpdate(3, ZELK_OK_RES, 1);
  EXPECT_TRUE(conv.diagRestart);
  EXPECT_EQ(identInterval, 1000u);
  // Set 500 ms back, so half of the new 1000 ms interval already counts as passed.
  EXPECT_EQ(conv.identTime, long(bus.now()) - 500);
  EXPECT_EQ(conv.mode_requested, 0u);

  // The finish package of a module update.
  struct Case {
    bool ignore;
    std::vector<std::vector<uint8_t>> finish;
    uint32_t realMode;
  };
  // With the flag set, the finish package 0xAAAA sends no finish request; without it, one goes to
  // module 12.
  const Case cases[] = {{true, {}, 0}, {false, {{12}}, 0}};
  for (const Case& c : cases) {
    unit.requests.clear();
    conv.real_mode = 0;
    conv.dstModule = 12;
    conv.ignoreFinish = c.ignore;
    conv.state = zelk::kConvBusy;
    client.ZELK_ClnRespSendFirmwareUpdatePkg(3, ZELK_OK_RES, 0xAAAA);
    // The flag covers a single finish package and is cleared by it, so the next one ends the
    // update.
    EXPECT_FALSE(conv.ignoreFinish);
    if (!c.ignore) {
      EXPECT_EQ(conv.real_mode, 255u);
    }
    ASSERT_TRUE(settle());
    EXPECT_EQ(args(254), c.finish);
  }

}

TEST_F(FirmwareTest, SimpleWriteResponses) {
  using Resp = void (zelk::ConvClient::*)(uint8_t, uint8_t);
  const Resp responses[] = {&zelk::ConvClient::ZELK_ClnRespDelErrMem, &zelk::ConvClient::ZELK_ClnRespWriteOpHr,
                            &zelk::ConvClient::ZELK_ClnRespWriteSerialNr,
                            &zelk::ConvClient::ZELK_ClnRespWriteMachineType};
  for (Resp r : responses) {
    for (uint8_t result : {ZELK_OK_RES, uint8_t(255), uint8_t(251)}) {
      // Set to busy before each response, so that the state checked below comes from this response
      // and not from the previous one.
      conv.state = zelk::kConvBusy;
      (client.*r)(3, result);
      EXPECT_EQ(conv.state, result == ZELK_OK_RES ? zelk::kConvIdle : zelk::kConvError);
    }
  }
}

}  // namespace
