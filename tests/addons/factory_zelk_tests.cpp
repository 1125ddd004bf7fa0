// The STM32-head factory window over the ZELK test library: the telegrams the
// converter receives (without checksum), the head revision it reports and the
// parameter lists registered with it.
#include "addons/factory_parameters.h"
#include "classic_controller.h"
#include "base/program_state.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/port_router.h"
#include "engine/telegram.h"
#include "online_rig.h"
#include "parameters/parameter_list_registration.h"
#include "platform/install_paths.h"
#include "pty_pair.h"
#include "tty_line.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

using namespace addons;

namespace {

// Byte i holds first + i, cut to eight bits, so a run past 255 starts again at 0. ramp(32) gives 0
// to 31.
std::vector<uint8_t> ramp(int n, int first = 0) {
  std::vector<uint8_t> v(size_t(n), 0);
  for (int i = 0; i < n; ++i) v[size_t(i)] = uint8_t(first + i);
  return v;
}

// Members are built in the order they are declared, and later ones take references to earlier
// ones: line opens on pty's slave path, router refers to line, libs and st, eng to router, and
// flows to eng and the rig itself. Keep that order when adding a member.
struct ZelkRig : FactoryHost {
  QTemporaryDir root;
  testsupport::PtyPair pty;
  testsupport::TtyLine line{pty.slavePath(), 3};
  engine::MachineState st;
  engine::ConverterLibraries libs{std::filesystem::path(TX_CONVERTER_STUB_ROOT) / "zelk_dll" / "libzelk_lib.so",
                                  std::filesystem::path(TX_CONVERTER_STUB_ROOT) / "can_dll" / "libquenda_dll.so"};
  engine::PortRouter router{line, libs, st};
  // The engine's time source. It moves only in pump(), one step per pass, so time limits depend on
  // passes and not on the wall clock.
  uint32_t clock = 1000;
  online::SecondsCounters counters;
  onlinetest::RecordingHost engineHost;
  engine::CommEngine eng{router, libs, st, [this] { return clock; }, &engineHost};
  FactoryParameters flows{FactoryFamily::Stm32Head, eng, *this};
  std::vector<QString> notices;

  // Looks up an exported ZelkStub_ function by name. Fn has to match its real signature exactly,
  // because the cast checks nothing.
  template <typename Fn>
  Fn fn(const char* name) {
    return reinterpret_cast<Fn>(libs.zelk().symbol((std::string("ZelkStub_") + name).c_str()));
  }

  // Puts the state straight into an online STM32-head machine without going through the connect
  // sequence. The install root is set before the paths are built from it, and the line is open and
  // the library reset before zelkInit runs.
  ZelkRig() {
    engineHost.counters = &counters;
    platform::setInstallRoot(root.path().toStdString());
    svc::buildInstallPaths(svc::state().paths);
    st.Online = 1;
    st.NormalMode = true;
    st.ParameterMode = true;
    st.ControllerFamily = 5;
    st.SubFamily = 1;
    st.Stm32GroupQ336T = true;
    st.ZelkMode = st.ZelkActive = st.ZelkPortOpen = true;
    EXPECT_TRUE(line.setPortOpen(true));
    fn<void (*)()>("Reset")();
    EXPECT_EQ(libs.zelkInit(3, "\\\\.\\COM7@"), 0);
    eng.setPacingInterval(50);
    eng.setPacingEnabled(true);
  }
  // Runs before the members are destroyed, so libs and line still exist while the library is shut
  // down.
  ~ZelkRig() override { libs.zelkDeInit(); }

  void setRevision(uint8_t a, uint8_t b, uint8_t c) { fn<void (*)(uint8_t, uint8_t, uint8_t)>("SetRevision")(a, b, c); }
  void queue(const std::vector<uint8_t>& a) {
    fn<void (*)(const uint8_t*, uint32_t)>("QueueAnswer")(a.data(), uint32_t(a.size()));
  }
  // The first call passes no buffer and only asks for the length; the second fills the text. One
  // byte is added for the terminator and stays part of the string's size, so search the result
  // rather than compare it whole.
  std::string log() {
    auto f = fn<uint32_t (*)(char*, uint32_t)>("Log");
    std::string s(f(nullptr, 0) + 1, '\0');
    f(s.data(), uint32_t(s.size()));
    return s;
  }
  // Cuts out what follows "ConvWriteData " (14 characters) up to the line's end, in log order. The
  // search resumes at that line end, so one entry is not found twice.
  std::vector<std::string> telegrams() {
    const std::string s = log();
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = s.find("ConvWriteData ", at)) != std::string::npos) {
      const size_t end = s.find('\n', at);
      out.push_back(s.substr(at + 14, end - at - 14));
      at = end;
    }
    return out;
  }
  void put(const QString& rel, const std::vector<uint8_t>& bytes) {
    const QString p = root.path() + QLatin1Char('/') + rel;
    QDir().mkpath(QFileInfo(p).path());
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
  }

  // FactoryHost over the library, as the window does it.
  QString text(int group, int number) override { return QStringLiteral("M%1.%2").arg(group).arg(number); }
  bool ask(const QString&) override { return false; }
  void notice(const QString& message) override { notices.push_back(message); }
  QString fileDialog(const QString&, const QString&) override { return QStringLiteral("ABBRUCH"); }
  bool portOpen() override { return line.portOpen(); }
  void requestParameterMode() override { st.ParameterMode = true; }
  void endServiceFunction() override {
    st.ParameterMode = false;
    st.NormalMode = true;
  }
  // The buffer starts as zeros, so a call that fails without writing to it yields revision 0.0.0.
  std::array<uint8_t, 3> headRevision() override {
    std::array<uint8_t, 4> b{};
    (void)libs.zelkConvGetSWRevision(b.data(), 3);
    return {b[0], b[1], b[2]};
  }
  // The fixed folder is the prefix that the activation test expects in front of the registered
  // paths.
  void registerZelkLists(const std::vector<parameters::ZelkListEntry>& entries) override {
    parameters::ConverterLibrarySink sink(libs);
    parameters::registerZelkLists(sink, QStringLiteral("/lang/deutsch/Parameterlisten"), entries);
  }
  // The clock advances before the tick, so a flow waiting in this pump sees time pass and can run
  // into its time limit.
  std::function<void()> pump() override {
    return [this] {
      ++clock;
      eng.tick();
    };
  }
};

const QString kQ336T = QStringLiteral("maschinendaten/Modul_STM32/Q336T/modulparameter/Q336T/");

}  // namespace

// Revision 4.4.0 gets 31 charger bytes and no archive buttons, 4.4.1 gets 32 bytes and both. The
// telegram's second byte counts job, module, address, count and data: 4 + 31 = 0x23 and 4 + 32 =
// 0x24. Module 0x0C is the type 12 marked present below.
TEST(FactoryOverZelk, ChargerBytesAndArchiveButtonsFollowTheHeadRevision) {
  struct Case {
    std::array<uint8_t, 3> revision;
    bool archives;
    std::string telegram;
  };
  std::vector<uint8_t> charger = ramp(32);
  const std::vector<Case> cases = {
      {{4, 4, 0}, false, "AA 23 0D 0C 00 1F " + testsupport::hex(ramp(31))},
      {{4, 4, 1}, true, "AA 24 0D 0C 00 20 " + testsupport::hex(ramp(32))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.telegram);
    ZelkRig rig;
    rig.setRevision(c.revision[0], c.revision[1], c.revision[2]);
    rig.st.MachineType = 150;
    rig.st.TypePresent[12] = true;
    // A valid standard file is 33 bytes long: 32 data bytes and their checksum. The checksum
    // covers all 32, even where only 31 are sent.
    auto file = charger;
    file.push_back(engine::checksumOf(charger.data(), 32));
    rig.put(kQ336T + "standard.lad", file);
    bool hidden = false;
    ASSERT_TRUE(rig.flows.activate(hidden));
    EXPECT_EQ(rig.flows.commandEnabled, (std::array<bool, 3>{true, c.archives, c.archives}));
    // The answers to the write (13) and its result fetch (14) must be queued first, because
    // command() runs the flow to its end before it returns.
    rig.queue(sim::answer(13, {1}));
    rig.queue(sim::answer(14, {1}));
    rig.flows.command(0);
    const auto t = rig.telegrams();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t[0], c.telegram);
    EXPECT_EQ(rig.flows.log.at(0).text, QStringLiteral("M16.1 M16.3 M2.6 M16.6"));
    EXPECT_EQ(rig.flows.commandEnabled, (std::array<bool, 3>{true, c.archives, c.archives}));

    // A 32-byte standard file fails at any revision.
    rig.put(kQ336T + "standard.lad", charger);
    // put() truncates the file, so the checksum byte of the first run is gone and only the 32 data
    // bytes remain.
    rig.flows.command(0);
    EXPECT_EQ(rig.flows.status, QStringLiteral("M16.11"));
  }
}

// The number after a path is the module type the list is registered for; the lifting module's list
// appears twice, for 7 and 8.
TEST(FactoryOverZelk, ActivationRegistersTheLinesParameterLists) {
  ZelkRig rig;
  rig.st.MachineType = 151;
  bool hidden = false;
  ASSERT_TRUE(rig.flows.activate(hidden));
  const std::string log = rig.log();
  const size_t clear = log.find("ClearParameterIndex");
  ASSERT_NE(clear, std::string::npos);
  std::vector<std::string> extends;
  // Starts at the clear, so a list registered before it would not count. The keyword with its
  // blank is 21 characters long.
  for (size_t at = clear; (at = log.find("ExtendParameterIndex ", at)) != std::string::npos;) {
    const size_t end = log.find('\n', at);
    extends.push_back(log.substr(at + 21, end - at - 21));
    at = end;
  }
  // The library cuts each path at its closing "@".
  const std::string base = "/lang/deutsch/Parameterlisten/";
  EXPECT_EQ(extends, (std::vector<std::string>{
                         base + "Modul_STM32/Systemparameter_KopfCpuSTM32_Q336T.txt 1",
                         base + "module/RivoDIFahrmodulParameter.txt 3",
                         base + "module/cleanmodulparameter.txt 5",
                         base + "module/hubmodulparameter.txt 7",
                         base + "module/hubmodulparameter.txt 8",
                         base + "module/LademodulRUV_Parameter.txt 12",
                     }));

  // The port closed: the machine is refused, the window closes.
  ZelkRig closed;
  // The log checked above is already a copy, so the library reset in this second rig's constructor
  // cannot disturb it. The machine type is the same as before, which leaves the closed port as the
  // only difference.
  closed.st.MachineType = 151;
  ASSERT_TRUE(closed.line.setPortOpen(false));
  ASSERT_FALSE(closed.line.portOpen());
  EXPECT_FALSE(closed.flows.activate(hidden));
  EXPECT_EQ(closed.notices, std::vector<QString>{"M1.40"});
}
