/*
 * Drives svc::MSComm against a pseudo-terminal that plays the device at the far end of the line.
 * ComMapping points the port number at the terminal through an environment variable,
 * configureAsAtStartUp sets up the closed port, and setPortOpen then opens it. Bytes written to
 * one side are read back on the other, and a further case shows what the calls return when the
 * device cannot be opened.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/mscomm.h"
#include "base/wait.h"
#include "pty_pair.h"

using testsupport::bytes;
using testsupport::hex;

namespace {

// Maps COM<n> to the pty's slave side for the lifetime of the object.
class ComMapping {
 public:
  ComMapping(int port, const std::string& device) : name_("TX_COM" + std::to_string(port)) {
    ::setenv(name_.c_str(), device.c_str(), 1);
  }
  // Removing the variable keeps a later test in the same process from being sent to a terminal
  // that is gone.
  ~ComMapping() { ::unsetenv(name_.c_str()); }

 private:
  std::string name_;
};

// Converts char to uint8_t, so that 0xAA arrives as 170 and not as a negative number where char is
// signed.
std::vector<uint8_t> toVector(const QByteArray& b) { return {b.begin(), b.end()}; }

void configureAsAtStartUp(svc::MSComm& comm, int port) {
  comm.setCommPort(port);
  comm.setSettings(QStringLiteral("38400,N,8,1"));
  comm.setHandshaking(svc::MSComm::NoHandshaking);
  comm.setInputLen(512);
  comm.setOutBufferSize(512);
  comm.setRThreshold(0);
  comm.setSThreshold(0);
  comm.setNullDiscard(false);
  comm.setInputMode(svc::MSComm::InputModeBinary);
}

}  // namespace

TEST(MSComm, SettingsTextIsParsedOrRefused) {
  svc::MSComm comm;
  ASSERT_TRUE(comm.setSettings(QStringLiteral("38400,N,8,1")));
  EXPECT_EQ(comm.baudRate(), 38400);
  EXPECT_EQ(comm.parity(), 'N');
  EXPECT_EQ(comm.dataBits(), 8);
  EXPECT_EQ(comm.stopBits(), 1);
  // Each text is refused for its own reason: nothing at all, missing fields, an unknown parity, a
  // rate that is no number, nine data bits, three stop bits.
  for (const char* bad : {"", "38400", "38400,X,8,1", "fast,N,8,1", "38400,N,9,1", "38400,N,8,3"}) {
    EXPECT_FALSE(comm.setSettings(QString::fromLatin1(bad))) << bad;
  }
  // A refused text leaves the last accepted settings in force.
  EXPECT_EQ(comm.settings(), QStringLiteral("38400,N,8,1"));
}

TEST(MSComm, CarriesBinaryBytesBothWaysOverAPty) {
  testsupport::PtyPair pty;
  ComMapping map(5, pty.slavePath());
  svc::MSComm comm;
  configureAsAtStartUp(comm, 5);
  EXPECT_EQ(comm.devicePath().toStdString(), pty.slavePath());
  ASSERT_TRUE(comm.setPortOpen(true)) << comm.lastError().toStdString();
  EXPECT_TRUE(comm.portOpen());
  EXPECT_FALSE(comm.setCommPort(6));  // not while open

  // Out: every byte value, NUL and bytes above 127 included.
  ASSERT_TRUE(comm.output(QByteArray::fromHex("AA0600FF80C87F")));
  EXPECT_EQ(hex(pty.read(7, std::chrono::seconds(5))), "AA 06 00 FF 80 C8 7F");

  // In: the count sees bytes without an event loop having run, input takes them.
  pty.write(bytes("AA 06 01 00 00 80 FF 00 7F"));
  ASSERT_TRUE(svc::waitFor([&] { return comm.inBufferCount() == 9; }, std::chrono::seconds(5)));
  EXPECT_EQ(hex(toVector(comm.input())), "AA 06 01 00 00 80 FF 00 7F");
  EXPECT_EQ(comm.inBufferCount(), 0);

  // Discarding the input.
  pty.write(bytes("01 02 03"));
  ASSERT_TRUE(svc::waitFor([&] { return comm.inBufferCount() == 3; }, std::chrono::seconds(5)));
  EXPECT_TRUE(comm.setInBufferCount(0));
  EXPECT_EQ(comm.inBufferCount(), 0);
  EXPECT_TRUE(comm.input().isEmpty());

  // Read length: 512 at most per input().
  pty.write(std::vector<uint8_t>(600, 0x42));
  // All 600 bytes must be waiting before the first read, or the split into 512 and 600 - 512 = 88
  // would depend on timing.
  ASSERT_TRUE(svc::waitFor([&] { return comm.inBufferCount() >= 600; }, std::chrono::seconds(5)));
  EXPECT_EQ(comm.input().size(), 512);
  EXPECT_EQ(comm.input().size(), 88);

  EXPECT_TRUE(comm.setPortOpen(false));
  EXPECT_FALSE(comm.portOpen());
  EXPECT_TRUE(pty.slaveClosed(std::chrono::seconds(5)));
}

TEST(MSComm, ADeviceThatCannotBeOpenedFailsQuietly) {
  ComMapping map(9, "/dev/nicht-vorhanden-tx");
  svc::MSComm comm;
  configureAsAtStartUp(comm, 9);
  EXPECT_FALSE(comm.setPortOpen(true));
  EXPECT_FALSE(comm.lastError().isEmpty());
  EXPECT_FALSE(comm.portOpen());
  // -1 marks a closed port, which keeps it apart from an open one with 0 bytes waiting.
  EXPECT_EQ(comm.inBufferCount(), -1);
  EXPECT_EQ(comm.outBufferCount(), -1);
  EXPECT_TRUE(comm.input().isEmpty());
  EXPECT_FALSE(comm.output(QByteArray("\xAA\x01\x01\x53", 4)));
  EXPECT_FALSE(comm.setInBufferCount(0));
  EXPECT_TRUE(comm.setCommPort(2));  // closed: the number may change
}
