// Port routing: serial port, ZELK converter or CANopen converter, chosen by
// the transport flags; the converter libraries are the test stand-ins that
// record calls and answer scripted telegrams.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine_rig.h"
#include "platform/com_ports.h"

using namespace engine;
using testsupport::bytes;
using testsupport::hex;
using testsupport::Rig;

namespace {

// Control side of a stand-in library.
struct Stub {
  // Refers to a library inside the rig, so a Stub must not outlive the Rig it was made from.
  BoundLibrary& lib;
  std::string prefix;
  template <typename Fn>
  Fn fn(const std::string& name) {
    // The library hands out an untyped address, so the caller's Fn has to match the exported
    // signature; a mismatch is not noticed here. With the prefix ZelkStub_ the name Reset becomes
    // ZelkStub_Reset.
    auto f = reinterpret_cast<Fn>(lib.symbol((prefix + name).c_str()));
    if (!f) throw std::runtime_error("stub function missing: " + prefix + name);
    return f;
  }
  void reset() { fn<void (*)()>("Reset")(); }
  void initResult(int32_t r) { fn<void (*)(int32_t)>("SetInitResult")(r); }
  void queue(const std::vector<uint8_t>& a) {
    fn<void (*)(const uint8_t*, uint32_t)>("QueueAnswer")(a.data(), uint32_t(a.size()));
  }
  std::string log() {
    auto f = fn<uint32_t (*)(char*, uint32_t)>("Log");
    // The first call, with no buffer, returns the text's length. One more byte is reserved for the
    // closing zero and cut off again: a log of 20 characters gets 21 bytes and ends as a string of
    // 20.
    std::string s(f(nullptr, 0) + 1, '\0');
    f(s.data(), uint32_t(s.size()));
    s.resize(s.size() - 1);
    return s;
  }
};

Stub zelkStub(Rig& rig) {
  Stub s{rig.libs.zelk(), "ZelkStub_"};
  // Clears what an earlier test left behind, as a loaded library can be shared by rigs of the same
  // process and the tests compare its log.
  s.reset();
  return s;
}
Stub quendaStub(Rig& rig) {
  Stub s{rig.libs.quenda(), "QuendaStub_"};
  s.reset();
  return s;
}

}  // namespace

TEST(Routing, IdentifyAnswer50StartsTheZelkConverterWithThePortName) {
  Rig rig;
  Stub zelk = zelkStub(rig);
  rig.sim.setIdentifyValue(50);
  rig.r().ForceSevenBit = true;  // the serial line is seven-bit, a converter never is
  rig.online(230);
  rig.st.BusConfigValid = true;

  ASSERT_TRUE(rig.runUntil([&] { return rig.st.ZelkActive; }));
  EXPECT_EQ(hex(rig.sim.requests()[0].raw), "55 02 01 66 01 40");
  EXPECT_TRUE(rig.st.ZelkMode);
  EXPECT_EQ(rig.r().ZelkInitResult, 0);
  EXPECT_FALSE(rig.line.portOpen()) << "the library owns the serial port";
  EXPECT_TRUE(rig.router.getComOpen());
  EXPECT_EQ(rig.eng.watchdog().interval(), 3000u);
  EXPECT_NE(zelk.log().find("Init 3 \\\\.\\COM3\n"), std::string::npos) << zelk.log();

  // The library's port text resolves to the line through the platform layer.
  ::setenv("TX_COM3", rig.pty.slavePath().c_str(), 1);
  EXPECT_EQ(platform::deviceFromPortName("\\\\.\\COM3@"), rig.pty.slavePath());
  ::unsetenv("TX_COM3");

  // The status poll goes to the library without its checksum and plain.
  zelk.queue(sim::answer(1, {0x00, 0x01, 0x00, 0x00, 0x00}));
  // Taken after the start, so that the comparison below catches a poll that goes out on the serial
  // line instead of to the library.
  const size_t serialWrites = rig.line.written.size();
  ASSERT_TRUE(rig.runUntil([&] { return rig.st.NormalMode; }));
  EXPECT_NE(zelk.log().find("ConvWriteData AA 01 01\n"), std::string::npos) << zelk.log();
  EXPECT_EQ(rig.line.written.size(), serialWrites);
  EXPECT_FALSE(rig.r().SevenBitMode);
  EXPECT_EQ(rig.r().FailureCount, 0);
  EXPECT_EQ(rig.host.panels["Mode"], "(1,10)-ZELK");
}

TEST(Routing, FailedZelkStartFallsBackToTheSerialPort) {
  for (int32_t result : {1, 4}) {
    SCOPED_TRACE(result);
    Rig rig;
    Stub zelk = zelkStub(rig);
    // Set after zelkStub, whose reset comes first, and before the cycle starts the converter.
    zelk.initResult(result);
    rig.sim.setIdentifyValue(50);
    rig.online(230);
    rig.st.BusConfigValid = true;
    ASSERT_TRUE(rig.runUntil([&] { return rig.r().ZelkInitResult == result; }));
    // One more step after the failed result lets the cycle give up the converter and return to the
    // serial port.
    rig.step();
    EXPECT_FALSE(rig.st.ZelkMode);
    EXPECT_FALSE(rig.st.ZelkActive);
    EXPECT_NE(zelk.log().find("DeInit"), std::string::npos);
    EXPECT_FALSE(rig.router.getComOpen()) << "the serial port again, closed for the start";
  }
}

TEST(Routing, CanConverterStartsBeforeAnythingIsSent) {
  Rig rig;
  Stub quenda = quendaStub(rig);
  rig.sim.setIdentifyValue(51);
  rig.online(230);
  rig.st.BusConfigValid = true;
  ASSERT_TRUE(rig.runUntil([&] { return rig.st.CanMode; }));
  // CanMode says that the converter is wanted, CanActive that it runs. The count is taken between
  // the two, so a telegram sent during the start would show up as a difference.
  const size_t serialWrites = rig.line.written.size();
  rig.step();
  // In the run after the answer the converter is started first; nothing went
  // out on the serial line while it was wanted but not active.
  EXPECT_TRUE(rig.st.CanActive);
  EXPECT_EQ(rig.line.written.size(), serialWrites);
  // rfind from position 0 can match just at the very start of the log, so this proves that DllInit
  // was the library's first logged call.
  EXPECT_EQ(quenda.log().rfind("DllInit \\\\.\\COM3\n", 0), 0u) << quenda.log();
  EXPECT_TRUE(rig.router.getComOpen());
  EXPECT_FALSE(rig.line.portOpen());
  // Closing the port while the converter is active only clears its flag.
  rig.router.setComOpen(false);
  EXPECT_FALSE(rig.st.CanPortOpen);
  EXPECT_FALSE(rig.router.getComOpen());
  rig.router.setComOpen(true);

  quenda.queue(sim::answer(1, {0x00, 0x01, 0x00, 0x00, 0x00}));
  ASSERT_TRUE(rig.runUntil([&] { return rig.st.NormalMode; }));
  EXPECT_NE(quenda.log().find("ConvWriteData AA 01 01\n"), std::string::npos);
  EXPECT_EQ(rig.host.panels["Mode"], "(1,10)-CAN");

  // A lost connection stops the converter; the port methods reach the serial port again.
  rig.host.windows = 1;
  // No further answer is queued, so the polls stay unanswered until the cycle gives up the
  // connection.
  ASSERT_TRUE(rig.runUntil([&] { return rig.r().CommFailed == 1; }, 20000));
  EXPECT_FALSE(rig.st.CanMode);
  EXPECT_FALSE(rig.st.CanActive);
  EXPECT_NE(quenda.log().find("DllDeInit"), std::string::npos);
  rig.router.setComOpen(true);
  // With CanActive cleared, the same router call opens the serial line instead of setting the
  // converter's flag.
  EXPECT_TRUE(rig.line.portOpen());
}

// The two converter flags are tried one at a time in offline mode, so that a start can be traced
// to its own flag.
TEST(Routing, OfflineTestModeStartsOnlyTheCanConverter) {
  Rig rig;
  Stub zelk = zelkStub(rig);
  Stub quenda = quendaStub(rig);
  rig.st.OfflineTestMode = true;
  rig.st.ZelkMode = true;
  rig.step();
  EXPECT_FALSE(rig.st.ZelkActive);
  EXPECT_EQ(zelk.log().find("Init 3"), std::string::npos) << zelk.log();
  rig.st.ZelkMode = false;
  rig.st.CanMode = true;
  rig.step();
  EXPECT_TRUE(rig.st.CanActive);
  EXPECT_NE(quenda.log().find("DllInit"), std::string::npos);
}

TEST(Routing, SerialCountsAbove255ReadAsZero) {
  Rig rig;
  rig.router.setComOpen(true);
  rig.pty.write(std::vector<uint8_t>(300, 0x11));
  // The 300 bytes have to be there before counting: with 200 received the count would be 200, not
  // zero.
  rig.waitReadable(300);
  // A zero count therefore does not prove an empty buffer; the read below still returns the 300
  // bytes.
  EXPECT_EQ(rig.router.getComInBufferCount(), 0);
  EXPECT_EQ(rig.router.getComInput().size(), 300u);
  EXPECT_EQ(rig.router.takeFailure(), PortFailure::None);
}

TEST(Binding, MissingLibraryOrFunctionIsNotAvailable) {
  ConverterLibraries missing("/nonexistent/libzelk_lib.so", "/nonexistent/libquenda_dll.so");
  // Start values that a failed call must leave in place, which shows that nothing was written
  // through the pointers.
  uint8_t byte = 0x5A;
  uint32_t count = 77;
  EXPECT_EQ(missing.zelkInit(3, "\\\\.\\COM1@"), kNotAvailable);
  EXPECT_EQ(missing.zelkConvReadData(&byte), kNotAvailable);
  EXPECT_EQ(missing.quendaConvGetByteCount(&count), kNotAvailable);
  EXPECT_EQ(byte, 0x5A);
  EXPECT_EQ(count, 77u);
  EXPECT_FALSE(missing.zelk().loaded());
  EXPECT_FALSE(missing.zelk().lastError().empty());

  Rig rig;
  zelkStub(rig);
  EXPECT_EQ(rig.libs.zelkCheckParameterRevision(), kNotAvailable) << "the stand-in does not export it";
  // A converter library that lacks the download exports (the ZELK stand-in
  // loaded in its place).
  ConverterLibraries bare(TX_CONVERTER_STUB_ROOT "/zelk_dll/libzelk_lib.so",
                          TX_CONVERTER_STUB_ROOT "/zelk_dll/libzelk_lib.so");
  uint8_t percent = 0;
  // The library loads but lacks this function, so the call is not available while loaded() stays
  // true; a missing file gives the same result with loaded() false.
  EXPECT_EQ(bare.quendaConvGetFirmwareDownloadProgress(&percent), kNotAvailable);
  EXPECT_TRUE(bare.quenda().loaded());
  EXPECT_TRUE(rig.libs.zelk().loaded());
}

TEST(Binding, TextsAreClosedWithAnAtSign) {
  Rig rig;
  Stub zelk = zelkStub(rig);
  Stub quenda = quendaStub(rig);
  EXPECT_EQ(rig.libs.zelkClearParameterIndex(), 0);
  EXPECT_EQ(rig.libs.zelkExtendParameterIndex("/root/Parameterlisten/a.csv", 5), 0);
  // This path is passed with its closing sign and the one above without; both appear in the log
  // without it, so callers may use either form.
  EXPECT_EQ(rig.libs.quendaConvAddParameterDescription("/root/b.csv@", 0), 0);
  EXPECT_EQ(rig.libs.quendaConvStartBlockDownloadFile("/root/c.hex", 10240), 0);
  EXPECT_EQ(zelk.log(), "ClearParameterIndex\nExtendParameterIndex /root/Parameterlisten/a.csv 5\n");
  EXPECT_EQ(quenda.log(),
            "ConvAddParameterDescription /root/b.csv 0\nConvStartBlockDownloadFile /root/c.hex 10240\n");
  EXPECT_EQ(converterPortName(12), "\\\\.\\COM12@");
}

TEST(Binding, DefaultPlacesFollowTheInstallRoot) {
  ::setenv("TX_SERVICE_ROOT", "/tmp/tx-root-for-binding", 1);
  // The variable is set before the object is made, as the default paths are built from it.
  ConverterLibraries libs;
  EXPECT_EQ(libs.zelk().path(), "/tmp/tx-root-for-binding/zelk_dll/libzelk_lib.so");
  EXPECT_EQ(libs.quenda().path(), "/tmp/tx-root-for-binding/can_dll/libquenda_dll.so");
  ::unsetenv("TX_SERVICE_ROOT");
}

TEST(Routing, LibraryAnswersAreReadByteByByteIntoA257ByteBuffer) {
  Rig rig;
  Stub zelk = zelkStub(rig);
  ASSERT_EQ(rig.libs.zelkInit(3, converterPortName(3)), 0);
  // The flags are set by hand in place of the cycle's own start, so the router sends its port
  // calls to the library.
  rig.st.ZelkActive = rig.st.ZelkPortOpen = true;
  std::vector<uint8_t> longAnswer(300);
  // The values wrap after 255, so byte 256 is 0 and byte 257 is 1.
  for (size_t i = 0; i < longAnswer.size(); ++i) longAnswer[i] = uint8_t(i);
  zelk.queue(longAnswer);
  const auto telegram = testsupport::bytes("AA 01 01 53");
  rig.router.setComOutput(3, telegram.data());
  EXPECT_NE(zelk.log().find("ConvWriteData AA 01 01\n"), std::string::npos);
  EXPECT_EQ(rig.router.getComInBufferCount(), 0) << "300 waiting bytes are more than a byte can count";
  const auto first = rig.router.getComInput();
  ASSERT_EQ(first.size(), 257u);
  EXPECT_EQ(first[256], 0);  // byte 256 of the pattern
  // 257 of the 300 bytes are gone; the remaining 43 fit in a byte and are counted again.
  EXPECT_EQ(rig.router.getComInBufferCount(), 43);
  EXPECT_EQ(rig.router.getComInput().size(), 43u);
  EXPECT_TRUE(rig.router.getComInput().empty());
  EXPECT_EQ(rig.router.getComOutBufferCount(), 0);
  EXPECT_EQ(rig.router.takeFailure(), PortFailure::None);
  rig.libs.zelkDeInit();
}
