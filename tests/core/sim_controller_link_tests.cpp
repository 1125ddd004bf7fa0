// The serial-port component against the simulated classic controller: a
// status poll goes out through MSComm1 and the status answer comes back whole.
#include <gtest/gtest.h>

#include <cstdlib>

#include "classic_controller.h"
#include "core/mscomm.h"
#include "base/wait.h"
#include "engine/telegram.h"
#include "pty_pair.h"

using testsupport::bytes;
using testsupport::hex;

// The controller runs on the far end of the terminal and answers the poll AA 01 01 53 with the
// five status bytes set here, behind AA, the length 06 and the command 01. The length L counts the
// command and the data, so a telegram is L + 3 bytes long.
TEST(MSCommWithSimulatedController, StatusPollGetsAStatusAnswerWithAValidChecksum) {
  testsupport::PtyPair pty;
  sim::ClassicController controller(pty);
  controller.setStatus({0x01, 0x22, 0x00, 0x80, 0xFF});
  controller.start();
  ::setenv("TX_COM3", pty.slavePath().c_str(), 1);

  svc::MSComm comm;
  comm.setCommPort(3);
  comm.setSettings(QStringLiteral("38400,N,8,1"));
  comm.setInputLen(512);
  comm.setInputMode(svc::MSComm::InputModeBinary);
  ASSERT_TRUE(comm.setPortOpen(true)) << comm.lastError().toStdString();
  // Both buffers are emptied first, so bytes left from before cannot be taken for the answer.
  comm.setInBufferCount(0);
  comm.setOutBufferCount(0);

  const auto poll = bytes("AA 01 01 53");
  ASSERT_TRUE(comm.output(QByteArray(reinterpret_cast<const char*>(poll.data()), static_cast<qsizetype>(poll.size()))));
  // The status answer has L = 6: nine bytes.
  ASSERT_TRUE(svc::waitFor([&] { return comm.inBufferCount() >= 9; }, std::chrono::seconds(5)));
  const QByteArray in = comm.input();
  ASSERT_EQ(in.size(), 9);
  const std::vector<uint8_t> a(in.begin(), in.end());
  EXPECT_EQ(hex({a.begin(), a.begin() + 8}), "AA 06 01 01 22 00 80 FF");
  EXPECT_TRUE(engine::answerStartValid(a.data()));
  EXPECT_TRUE(engine::answerChecksumValid(a.data(), 6));
  // The last byte covers the eight before it: start, length, command and data.
  EXPECT_EQ(a[8], engine::checksumOf(a.data(), 8));

  controller.stop();
  // A single request means that the poll was not repeated.
  ASSERT_EQ(controller.requests().size(), 1u);
  EXPECT_EQ(hex(controller.requests()[0].plain), "AA 01 01 53");
  comm.setPortOpen(false);
  ::unsetenv("TX_COM3");
}
