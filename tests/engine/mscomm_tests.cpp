// The simulated controller answers the status poll through the program's
// serial-port component MSComm1 on a pseudo-terminal.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "classic_controller.h"
#include "core/mscomm.h"
#include "engine/telegram.h"
#include "pty_pair.h"

using testsupport::hex;

// Sends one status poll through the serial component and checks both ends of the exchange. TX_COM7
// has to name the pseudo-terminal before the port is opened, since the component is given just the
// number 7. The controller reads the request and replies inside serviceOne, so the test then has
// to collect the nine answer bytes from the component's buffer.
TEST(MSComm1, StatusPollAnsweredByTheSimulatedController) {
  testsupport::PtyPair pty;
  sim::ClassicController controller(pty);
  controller.setStatus({0x00, 0x01, 0x02, 0x03, 0x04});
  ::setenv("TX_COM7", pty.slavePath().c_str(), 1);

  svc::MSComm comm;
  ASSERT_TRUE(comm.setCommPort(7));
  ASSERT_TRUE(comm.setSettings("38400,N,8,1"));
  comm.setInputMode(svc::MSComm::InputModeBinary);
  ASSERT_TRUE(comm.setPortOpen(true)) << comm.lastError().toStdString();
  ASSERT_TRUE(comm.output(QByteArray::fromHex("AA010153")));

  const auto request = controller.serviceOne(std::chrono::seconds(2));
  ASSERT_TRUE(request);
  EXPECT_EQ(hex(request->raw), "AA 01 01 53");
  EXPECT_TRUE(request->checksumOk);

  QByteArray answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // The answer can arrive in pieces, so they are collected until nine bytes are there or two
  // seconds have passed.
  while (answer.size() < 9 && std::chrono::steady_clock::now() < deadline) {
    if (comm.inBufferCount() > 0) answer += comm.input();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(answer.size(), 9);
  const auto* a = reinterpret_cast<const uint8_t*>(answer.constData());
  EXPECT_EQ(a[0], 0xAA);
  EXPECT_EQ(a[2], 0x01);
  EXPECT_TRUE(engine::answerChecksumValid(a, 6));
  // The length byte 06 covers the command and five status bytes; AA, the length itself and the
  // checksum make nine.
  EXPECT_EQ(hex({a, a + 9}), "AA 06 01 00 01 02 03 04 " + hex({engine::checksumOf(a, 8)}));
  comm.setPortOpen(false);
  ::unsetenv("TX_COM7");
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
