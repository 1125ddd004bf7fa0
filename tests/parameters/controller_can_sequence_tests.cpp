// The Mervo and STM32-compact editors' reads and writes with CanMode: every
// telegram goes through the program's binding to the test CANopen converter
// library, which logs it and answers with what a controller node answers
// (scripted one telegram ahead from a memory kept here), on the engine's
// virtual clock.
#include "parameters/controller_sequences.h"
#include "parameters/module_sequences.h"
#include "parameters/value_conversion.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "classic_controller.h"
#include "grid_fixture.h"
#include "online_rig.h"
#include "pty_pair.h"
#include "tty_line.h"

using namespace parameters;

namespace {

struct CanRig : ControllerSequenceHost {
  testsupport::PtyPair pty;
  testsupport::TtyLine line{pty.slavePath(), 3};
  engine::MachineState st;
  engine::ConverterLibraries libs{TX_CONVERTER_STUB_ROOT "/zelk_dll/libzelk_lib.so",
                                  TX_CONVERTER_STUB_ROOT "/can_dll/libquenda_dll.so"};
  engine::PortRouter router{line, libs, st};
  uint32_t clock = 1000;
  online::SecondsCounters counters;
  onlinetest::RecordingHost host;
  engine::CommEngine eng{router, libs, st, [this] { return clock; }, &host};
  grid_test::GridRig g;
  ControllerSequences seq{*g.grid, *g.data, eng, *this};
  std::map<int, std::uint8_t> memory;  // the node's bytes by address
  std::uint64_t answered = 0;          // answers handed to the library so far
  std::vector<QString> procedures;

  CanRig(EditorKind kind, int machineType) : g(kind, 0) {
    host.counters = &counters;
    call<void (*)()>("QuendaStub_Reset")();
    st.Online = 1;
    st.NormalMode = true;
    st.CompactProtocol = true;
    st.ControllerNode = 1;
    st.MachineType = std::int16_t(machineType);
    st.SelectedModule = 1;
    st.CanMode = true;
    eng.req().MaySend = 1;
    eng.setPacingEnabled(true);
    g.ctx.selectedMachineType = machineType;
    g.ctx.canMode = true;
    g.data->SelectedMachineType = machineType;
    g.data->ListRecordsRead = 239;
    for (int r = 0; r < 239; ++r) {
      ParameterRow& p = g.data->controllerTable.rows()[std::size_t(r)];
      p.name = QStringLiteral("C%1").arg(r);
      p.type = kUChar;
      p.factor = QStringLiteral("1");
      p.max = 255;
      p.flags = 1;
      p.access = 1;
    }
    for (int i = 0; i < 256; ++i) memory[i] = std::uint8_t(i ^ 0x5A);
    step();
    EXPECT_TRUE(st.CanActive);
    g.open();
  }

  template <typename Fn>
  Fn call(const char* name) {
    auto f = reinterpret_cast<Fn>(libs.quenda().symbol(name));
    if (!f) throw std::runtime_error(std::string("missing in the test library: ") + name);
    return f;
  }
  std::string log() {
    auto f = call<std::uint32_t (*)(char*, std::uint32_t)>("QuendaStub_Log");
    std::string s(f(nullptr, 0) + 1, '\0');
    f(s.data(), std::uint32_t(s.size()));
    s.resize(s.size() - 1);
    return s;
  }
  // The telegrams the library was handed, without the leading "ConvWriteData ".
  std::vector<std::string> telegrams() {
    std::vector<std::string> out;
    std::istringstream in(log());
    for (std::string l; std::getline(in, l);)
      if (l.rfind("ConvWriteData ", 0) == 0) out.push_back(l.substr(14));
    return out;
  }

  // The node's answer to the job about to go out: read request and fetch
  // (16- and 8-bit addresses), write confirm (the write lands in the memory).
  std::vector<std::uint8_t> answerFor(const engine::RequestInterface& r) {
    switch (r.JobCode) {
      case 5: case 29: return sim::answer(29, {1});
      case 6: case 30: {
        std::vector<std::uint8_t> body{1, r.ReadModule, std::uint8_t(r.ReadAddress & 0xFF),
                                       std::uint8_t(r.ReadAddress >> 8), 0};
        for (int i = 0; i < r.ReadLength; ++i) body.push_back(memory[r.ReadAddress + i]);
        body.push_back(0);
        return sim::answer(30, body);
      }
      case 7: return sim::answer(7, {1});
      case 8: {
        std::vector<std::uint8_t> body{1, r.ReadModule, std::uint8_t(r.ReadAddress & 0xFF), 0};
        for (int i = 0; i < r.ReadLength; ++i) body.push_back(memory[r.ReadAddress + i]);
        body.push_back(0);
        return sim::answer(8, body);
      }
      case 11: case 13:
        for (int i = 0; i < r.WriteLength; ++i) memory[r.WriteAddress + i] = r.WriteData[std::size_t(i)];
        return sim::answer(std::uint8_t(r.JobCode), {1});
      default: return sim::answer(std::uint8_t(r.JobCode), {1});
    }
  }
  // One millisecond of the cycle. The library answers from its script when
  // it is handed a telegram, so the answer to the pending job is queued first.
  void step() {
    engine::RequestInterface& r = eng.req();
    if (st.CanActive && r.JobCode != 0 && !r.TelegramSent && answered == eng.sendCount()) {
      const auto a = answerFor(r);
      call<void (*)(const std::uint8_t*, std::uint32_t)>("QuendaStub_QueueAnswer")(a.data(), std::uint32_t(a.size()));
      ++answered;
    }
    ++clock;
    eng.tick();
  }

  // ControllerSequenceHost
  QString text(int group, int number) override { return QStringLiteral("T%1/%2").arg(group).arg(number); }
  void notice(int, const QString&) override {}
  bool ask(const QString&) override { return true; }
  bool portOpen() override { return router.getComOpen(); }
  bool waitUntil(const std::function<bool()>& done) override {
    for (int i = 0; i < 30000 && !done(); ++i) step();
    return done();
  }
  std::function<void()> jobPump() override {
    return [this] { step(); };
  }
  // The parameter mode of the CANopen node is switched by the converter; the
  // stand-in only sets the flag.
  void callProcedure(svc::ProcedureId id) override {
    procedures.push_back(svc::procedureName(id));
    using svc::ProcedureId;
    st.ParameterMode = id == ProcedureId::ParamodeOnMervo || id == ProcedureId::ParamodeOnStm32 ||
                       id == ProcedureId::ParamodeOnKompakt || id == ProcedureId::ParamodeOnHybrid;
  }
  bool okMessage(const QString&) override { return true; }
  // The module editors' request: the Mervo charger goes into parameter mode with its controller.
  void requestParameterMode() override { callProcedure(svc::ProcedureId::ParamodeOnMervo); }

  ParameterData& data() { return *g.data; }
};

}  // namespace

TEST(ControllerCanSequences, MervoReadsFourPiecesAndWritesTheCanSegmentsThroughTheLibrary) {
  CanRig rig(EditorKind::Mervo, 30);
  rig.seq.readMaschine();
  auto t = rig.telegrams();
  // Four job-5 pieces (command 29, fetch 30): 64, 64, 64 and 46 bytes.
  const std::vector<std::string> reads{"AA 05 1D 01 10 00 40", "AA 01 1E", "AA 05 1D 01 50 00 40", "AA 01 1E",
                                       "AA 05 1D 01 90 00 40", "AA 01 1E", "AA 05 1D 01 D0 00 2E", "AA 01 1E"};
  EXPECT_EQ(t, reads);
  EXPECT_EQ(rig.g.grid->statusText(), "T6/18");
  for (int i = 0; i < 238; ++i) {
    EXPECT_EQ(rig.data().ControllerParamMachineCopy[std::size_t(i)], std::uint8_t((16 + i) ^ 0x5A)) << i;
    // Index 32 is the checksum row's cell, filled by the display.
    if (i != 32) { EXPECT_EQ(rig.data().ParameterBytes[std::size_t(i)], std::uint8_t((16 + i) ^ 0x5A)) << i; }
  }
  const std::vector<std::uint8_t> first(rig.data().ParameterBytes.begin(), rig.data().ParameterBytes.begin() + 32);
  EXPECT_EQ(rig.data().ParameterBytes[32], crcParameter(first, 32));
  EXPECT_FALSE(rig.line.portOpen()) << "the library owns the port";

  for (int i = 0; i < 238; ++i) rig.data().ParameterBytes[std::size_t(i)] = std::uint8_t(i);
  const std::size_t before = t.size();
  rig.seq.writeMaschine();
  t = rig.telegrams();
  std::vector<std::string> heads;
  for (std::size_t i = before; i < t.size(); ++i) heads.push_back(t[i].substr(0, 20));
  // Job 11 (each confirmed with 12) in the CAN segments; the last cut to the
  // 46 bytes of the block at 208.
  const std::vector<std::string> writes{"AA 09 0B 01 10 00 04", "AA 01 0C", "AA 1F 0B 01 16 00 1A", "AA 01 0C",
                                        "AA 42 0B 01 32 00 3D", "AA 01 0C", "AA 26 0B 01 6E 00 21", "AA 01 0C",
                                        "AA 45 0B 01 90 00 40", "AA 01 0C", "AA 33 0B 01 D0 00 2E", "AA 01 0C"};
  EXPECT_EQ(heads, writes);
  EXPECT_EQ(rig.g.grid->statusText(), "T6/21");
  for (int i = 0; i < 238; ++i) {
    // Addresses 20, 21, 48, 49 and 143 lie in no segment.
    const bool gap = i == 4 || i == 5 || i == 32 || i == 33 || i == 127;
    EXPECT_EQ(rig.memory[16 + i], gap ? std::uint8_t((16 + i) ^ 0x5A) : std::uint8_t(i)) << i;
  }
  EXPECT_EQ(rig.memory[254], std::uint8_t(254 ^ 0x5A)) << "nothing past the block";
  const std::vector<QString> calls{"unikompakt.ParamodeOnMervo", "unikompakt.ParamodeOffMervo"};
  EXPECT_EQ(rig.procedures, calls);
}

TEST(ControllerCanSequences, Stm32CompactReadsWithJob5AndWritesWithJob11) {
  CanRig rig(EditorKind::Stm32Compact, 40);
  rig.seq.readMaschine();
  auto t = rig.telegrams();
  const std::vector<std::string> reads{"AA 05 1D 01 10 00 40", "AA 01 1E", "AA 05 1D 01 50 00 40", "AA 01 1E"};
  EXPECT_EQ(t, reads);
  rig.data().ParameterBytes[100] ^= 0xFF;
  const std::size_t before = t.size();
  rig.seq.writeMaschine();
  t = rig.telegrams();
  ASSERT_EQ(t.size(), before + 4);
  EXPECT_EQ(t[before].substr(0, 20), "AA 45 0B 01 10 00 40");
  EXPECT_EQ(t[before + 1], "AA 01 0C");
  EXPECT_EQ(t[before + 2].substr(0, 20), "AA 45 0B 01 50 00 40");
  EXPECT_EQ(rig.memory[116], std::uint8_t((116 ^ 0x5A) ^ 0xFF));
  EXPECT_EQ(rig.g.grid->statusText(), "T6/21");
}

TEST(ControllerCanSequences, MervoChargerReadsAndWritesItsBlockAtBase16) {
  for (const bool supervisor : {false, true}) {
    SCOPED_TRACE(supervisor);
    CanRig rig(EditorKind::Mervo, 35);
    rig.st.SupervisorMode = supervisor;
    rig.st.SelectedModule = 2;
    rig.st.SubFamily = 0;
    grid_test::GridRig g(EditorKind::Stm32Head, 2);
    g.ctx.supervisorMode = supervisor;
    for (int r = 0; r < 33; ++r) g.set(r, {});
    g.data->ModuleByteCount = supervisor ? 239 : 33;
    g.data->MachineTypeMatches = true;
    g.open();
    ModuleSequences seq(*g.grid, *g.data, rig.eng, rig);
    for (int i = 0; i < 256; ++i) rig.memory[i] = std::uint8_t(i);
    seq.readMaschine();
    auto t = rig.telegrams();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t[0], supervisor ? "AA 04 07 02 10 40" : "AA 04 07 02 10 21");
    EXPECT_EQ(g.data->ParameterImage.at(2, 0), 16);
    EXPECT_EQ(g.grid->statusText(), "T6/18");

    g.data->ParameterImage.at(2, 3) = 0xAB;
    const std::size_t before = t.size();
    seq.writeMaschine();
    t = rig.telegrams();
    // One 32-byte piece at 16 in both modes, after the Mervo's parameter mode.
    ASSERT_EQ(t.size(), before + 2);
    EXPECT_EQ(t[before].substr(0, 17), "AA 24 0D 02 10 20");
    EXPECT_EQ(rig.memory[19], 0xAB);
    EXPECT_EQ(rig.procedures.front(), "unikompakt.ParamodeOnMervo");
    EXPECT_EQ(g.grid->statusText(), "T6/21");
  }
}
