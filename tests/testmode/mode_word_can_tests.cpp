// The Mervo test window's measuring loop under CAN: telegrams go to the test
// CANopen converter library, which answers from its script.
#include <gtest/gtest.h>

#include "engine_rig.h"
#include "lists/name_tables.h"
#include "testmode/mode_word_tables.h"
#include "testmode/tester_loop.h"

namespace {

// Runs the Mervo loop on the CAN path and proves from the converter's log which telegrams go out
// and in what order. QuendaControl looks up the stub's control functions by name in the bound
// library. The test resets the stub, waits for CanActive and queues the scripted answers before it
// activates the loop, so that the first telegram already finds its answer.
struct QuendaControl {
  engine::BoundLibrary& lib;
  template <typename Fn>
  Fn fn(const char* name) {
    auto f = reinterpret_cast<Fn>(lib.symbol(name));
    if (!f) throw std::runtime_error(name);
    return f;
  }
  void reset() { fn<void (*)()>("QuendaStub_Reset")(); }
  void queue(const std::vector<uint8_t>& a) {
    fn<void (*)(const uint8_t*, uint32_t)>("QuendaStub_QueueAnswer")(a.data(), uint32_t(a.size()));
  }
  std::string log() {
    // Called twice: without a buffer it gives the length, then it fills the text and one extra
    // byte, which is cut off again.
    auto f = fn<uint32_t (*)(char*, uint32_t)>("QuendaStub_Log");
    std::string s(f(nullptr, 0) + 1, '\0');
    f(s.data(), uint32_t(s.size()));
    s.resize(s.size() - 1);
    return s;
  }
};

}  // namespace

TEST(MervoCan, ValuesAreReadAtTheCanBaseWithTheWideReadAndShownInWholeUnits) {
  testsupport::Rig rig;
  QuendaControl quenda{rig.libs.quenda()};
  quenda.reset();
  testmode::resetTesterState();
  lists::clearNameTables();
  rig.online();
  rig.st.CanMode = true;
  rig.st.CompactProtocol = true;
  rig.st.ControllerNode = 1;
  rig.st.MachineType = 31;
  ASSERT_TRUE(rig.runUntil([&] { return rig.st.CanActive; }));

  // Enter twice (write and confirm), then the read of value 0 and its fetch.
  for (int i = 0; i < 2; ++i) {
    quenda.queue(sim::answer(13, {1}));
    quenda.queue(sim::answer(14, {1}));
  }
  quenda.queue(sim::answer(29, {1}));
  quenda.queue(sim::answer(30, {1, 1, 0x01, 0x01, 0, 245, 0, 0}));

  testmode::ModeWordStrategy strategy(testmode::ModeWordStrategy::Family::Mervo);
  testmode::TesterEnvironment env;
  env.now = [&] { return int64_t(rig.clock); };
  testmode::TesterLoop loop(QStringLiteral("MervoTestermode"), rig.eng, strategy, env,
                            testmode::TesterLoop::LogName::Dated);
  loop.setLayout(testmode::mervoLayoutFor(31));
  loop.activate();
  // Divisor 1 shows 245 as 245.0; on the serial path value 0 has divisor 10 and shows 24.5.
  EXPECT_EQ(loop.tester().ValueDivisor[0], 1);
  loop.clickGrid(0, 2, 0);
  ASSERT_TRUE(rig.runUntil([&] {
    loop.pass();
    return loop.view().values.at(2, 2).text == QStringLiteral(" 245.0");
  })) << quenda.log();
  const std::string log = quenda.log();
  const size_t enter = log.find("ConvWriteData AA 06 0D 01 02 02 40 64");
  ASSERT_NE(enter, std::string::npos) << log;
  EXPECT_NE(log.find("ConvWriteData AA 06 0D 01 02 02 40 64", enter + 1), std::string::npos) << log;
  // Address bytes 01 01 make 257, which is 256 + 1; the serial path reads the same value at 128 +
  // 1 = 129.
  const size_t read = log.find("ConvWriteData AA 05 1D 01 01 01 02");
  ASSERT_NE(read, std::string::npos) << log;
  EXPECT_GT(read, enter);
}
