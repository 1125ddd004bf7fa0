// The STM32 head tester over the test ZELK library: the converter receives
// the telegrams of the serial line without their checksum and answers from
// its queue.
#include <gtest/gtest.h>

#include "engine_rig.h"
#include "lists/name_tables.h"
#include "parameters/parameter_list_registration.h"
#include "testmode/stm32_head_tables.h"

namespace {

// Drives the test library through its exported ZelkStub_ functions. It holds only a reference, so
// the rig that owns the library must outlive it.
struct ZelkControl {
  engine::BoundLibrary& lib;
  template <typename Fn>
  Fn fn(const char* name) {
    // The symbol is looked up by prefix plus name, so "Log" resolves ZelkStub_Log. The cast checks
    // nothing: Fn must match the exported signature exactly. A missing export throws with the
    // short name instead of calling through null.
    auto f = reinterpret_cast<Fn>(lib.symbol((std::string("ZelkStub_") + name).c_str()));
    if (!f) throw std::runtime_error(name);
    return f;
  }
  void reset() { fn<void (*)()>("Reset")(); }
  void queue(const std::vector<uint8_t>& a) {
    fn<void (*)(const uint8_t*, uint32_t)>("QueueAnswer")(a.data(), uint32_t(a.size()));
  }
  std::string log() {
    auto f = fn<uint32_t (*)(char*, uint32_t)>("Log");
    // The first call, with no buffer, gives the length; the extra character leaves room for a
    // terminator, so size() of the result is larger than that length.
    std::string s(f(nullptr, 0) + 1, '\0');
    f(s.data(), uint32_t(s.size()));
    return s;
  }
  std::vector<std::string> telegrams() {
    const std::string s = log();
    std::vector<std::string> out;
    size_t at = 0;
    // Each match is cut from behind the 14 characters of "ConvWriteData " up to the line end.
    // Without a closing newline, end is npos: the rest of the log is taken and the next find ends
    // the loop.
    while ((at = s.find("ConvWriteData ", at)) != std::string::npos) {
      const size_t end = s.find('\n', at);
      out.push_back(s.substr(at + 14, end - at - 14));
      at = end;
    }
    return out;
  }
};

}  // namespace

TEST(Stm32HeadZelk, OpeningReadsTheStatusBlockAndSwitchesAllOffThroughTheConverter) {
  testsupport::Rig rig;
  ZelkControl zelk{rig.libs.zelk()};
  // The stub's log and queue and the tester state and name tables live outside the rig, so they
  // are cleared before anything is queued or run.
  zelk.reset();
  testmode::resetTesterState();
  lists::clearNameTables();
  rig.online();
  rig.st.ControllerFamily = 5;
  rig.st.MachineType = 150;
  rig.st.TypePresent[12] = true;
  rig.st.ZelkMode = rig.st.ZelkActive = rig.st.ZelkPortOpen = true;
  ASSERT_EQ(rig.libs.zelkInit(3, "\\\\.\\COM7@"), 0);

  // The status block (bit 1.1 clear), then the write of the all-off and its confirmation.
  std::vector<uint8_t> block = {1, 0x01, 0xF8, 0x07, 0};
  std::vector<uint8_t> status(40, 0);
  status[0] = 0x20;
  // 0x05 is binary 0101, which leaves bit 1 of this byte clear.
  status[1] = 0x05;
  block.insert(block.end(), status.begin(), status.end());
  block.push_back(0);
  // Answers are queued ahead, in the order of the requests: 5, 6, 11 and 12 are the command bytes
  // 05, 06, 0B and 0C of the telegrams expected below.
  zelk.queue(sim::answer(5, {1}));
  zelk.queue(sim::answer(6, block));
  zelk.queue(sim::answer(11, {1}));
  zelk.queue(sim::answer(12, {1}));

  testmode::Stm32HeadStrategy strategy(testmode::q336tModel());
  testmode::TesterEnvironment env;
  env.now = [&] { return int64_t(rig.clock); };
  testmode::TesterLoop loop(QStringLiteral("M_KopfSTM32_Tester_Q336T"), rig.eng, strategy, env,
                            testmode::TesterLoop::LogName::Dated);
  loop.setLayout(testmode::q336tLayoutFor(150, false));
  loop.activate();
  ASSERT_TRUE(rig.runUntil([&] {
    loop.pass();
    // A telegram is logged before its answer has been worked off, so the count alone is not
    // enough; the job and the pending command must be finished too.
    return zelk.telegrams().size() >= 4 && rig.r().JobCode == 0 && !strategy.commandPending(rig.r());
  })) << testing::PrintToString(zelk.telegrams());
  // The second byte counts those after it: 05 covers 05 01 F8 07 28. There 28 is 40, the size of
  // the status vector, and 01 F8 07 comes back at the head of the queued block.
  EXPECT_EQ(zelk.telegrams(), (std::vector<std::string>{"AA 05 05 01 F8 07 28", "AA 01 06", "AA 07 0B 01 34 08 02 00 00",
                                                        "AA 01 0C"}));
  EXPECT_FALSE(loop.view().frameShown[4]);
  EXPECT_TRUE(loop.view().frameShown[5]);
  EXPECT_TRUE(loop.view().frameShown[8]);
  rig.libs.zelkDeInit();
}

TEST(Stm32HeadZelk, TxActivationRegistersTheHeadListAndReadsThePresenceBytes) {
  testsupport::Rig rig;
  ZelkControl zelk{rig.libs.zelk()};
  zelk.reset();
  testmode::resetTesterState();
  lists::clearNameTables();
  rig.online();
  rig.st.ControllerFamily = 5;
  rig.st.SubFamily = 3;
  rig.st.MachineType = 105;
  rig.st.ZelkMode = rig.st.ZelkActive = rig.st.ZelkPortOpen = true;
  ASSERT_EQ(rig.libs.zelkInit(3, "\\\\.\\COM7@"), 0);
  // Presence: lift motors 0 to 3, lift motors 4 and 5, the LED frames 7 to 10.
  zelk.queue(sim::answer(5, {1}));
  // Six data bytes, 0F 12 00 01 01 01, stand between the five leading bytes and the closing 0,
  // matching the final 06 of the read telegram.
  zelk.queue(sim::answer(6, {1, 1, 0x05, 0x00, 0, 0x0F, 0x12, 0x00, 1, 1, 1, 0}));

  testmode::Stm32HeadStrategy strategy(testmode::txModel());
  testmode::TesterEnvironment env;
  env.now = [&] { return int64_t(rig.clock); };
  // The sink exists only for the duration of the call, while the captured rig is declared before
  // the loop and so outlives it.
  env.registerZelkLists = [&] {
    parameters::ConverterLibrarySink sink(rig.libs);
    parameters::registerZelkLists(
        sink, QStringLiteral("/lang/deutsch/Parameterlisten"),
        {{{QStringLiteral("Modul_STM32"), QStringLiteral("Systemparameter_KopfCpuSTM32_DXR_Bat")}, 1}});
  };
  testmode::TesterLoop loop(QStringLiteral("M_KopfSTM32_Tester"), rig.eng, strategy, env,
                            testmode::TesterLoop::LogName::Dated);
  // Machine type 105 and subfamily 3 repeat the values set in rig.st; change them together.
  loop.setLayout(testmode::txLayoutFor(105, 3, false));
  loop.activate();
  ASSERT_TRUE(rig.runUntil([&] {
    loop.pass();
    // Waiting for ReadDone to clear as well keeps the view from being checked while a finished
    // read is still flagged.
    return zelk.telegrams().size() >= 2 && rig.r().JobCode == 0 && !rig.r().ReadDone;
  })) << testing::PrintToString(zelk.telegrams());
  EXPECT_EQ(zelk.telegrams(), (std::vector<std::string>{"AA 05 05 01 05 00 06", "AA 01 06"}));
  const std::string log = zelk.log();
  // List calls and telegrams share one log, so positions in it show the call order: clear, extend,
  // then the first read. The path is the folder, module and list name joined with .txt, followed
  // by the 1 from the registration.
  const size_t clear = log.find("ClearParameterIndex");
  const size_t extend =
      log.find("ExtendParameterIndex /lang/deutsch/Parameterlisten/Modul_STM32/Systemparameter_KopfCpuSTM32_DXR_Bat.txt 1");
  const size_t read = log.find("ConvWriteData AA 05 05 01 05 00 06");
  ASSERT_NE(clear, std::string::npos) << log;
  ASSERT_NE(extend, std::string::npos) << log;
  EXPECT_LT(clear, extend);
  EXPECT_LT(extend, read);
  // Presence from the bytes at 5; every function off but the three the converter keeps on.
  const testmode::TesterView& v = loop.view();
  for (int f = 2; f <= 5; ++f) EXPECT_FALSE(v.frameShown[size_t(f)]) << f;
  for (int f : {0, 1, 7}) EXPECT_TRUE(v.off[size_t(f)] && !v.on[size_t(f)]) << f;
  EXPECT_FALSE(v.frameShown[6]);
  for (int f : {8, 9, 10}) EXPECT_TRUE(v.on[size_t(f)]) << f;
  EXPECT_FALSE(v.frameShown[11]);
  for (int m = 0; m < 6; ++m) EXPECT_TRUE(v.lift[size_t(m)][testmode::Stop]) << m;
  rig.libs.zelkDeInit();
}
