// The STM32 head tester over the test ZELK library: the converter receives
// the telegrams of the serial line without their checksum and answers from
// its queue.
#include <gtest/gtest.h>

#include "engine_rig.h"
#include "lists/name_tables.h"
#include "testmode/stm32_head_tables.h"

namespace {

struct ZelkControl {
  engine::BoundLibrary& lib;
  template <typename Fn>
  Fn fn(const char* name) {
    auto f = reinterpret_cast<Fn>(lib.symbol((std::string("ZelkStub_") + name).c_str()));
    if (!f) throw std::runtime_error(name);
    return f;
  }
  void reset() { fn<void (*)()>("Reset")(); }
  void queue(const std::vector<uint8_t>& a) {
    fn<void (*)(const uint8_t*, uint32_t)>("QueueAnswer")(a.data(), uint32_t(a.size()));
  }
  std::vector<std::string> telegrams() {
    auto f = fn<uint32_t (*)(char*, uint32_t)>("Log");
    std::string s(f(nullptr, 0) + 1, '\0');
    f(s.data(), uint32_t(s.size()));
    std::vector<std::string> out;
    size_t at = 0;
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
  status[1] = 0x05;
  block.insert(block.end(), status.begin(), status.end());
  block.push_back(0);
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
    return zelk.telegrams().size() >= 4 && rig.r().JobCode == 0 && !strategy.commandPending(rig.r());
  })) << testing::PrintToString(zelk.telegrams());
  EXPECT_EQ(zelk.telegrams(), (std::vector<std::string>{"AA 05 05 01 F8 07 28", "AA 01 06", "AA 07 0B 01 34 08 02 00 00",
                                                        "AA 01 0C"}));
  EXPECT_FALSE(loop.view().frameShown[4]);
  EXPECT_TRUE(loop.view().frameShown[5]);
  EXPECT_TRUE(loop.view().frameShown[8]);
  rig.libs.zelkDeInit();
}
