// The main window's port methods on the serial path (MSComm1), over a pty.
#include <cstdlib>

#include "base/settings_store.h"
#include "base/wait.h"
#include "gui_fixture.h"
#include "pty_pair.h"

using guitest::CoreFixture;
using testsupport::bytes;
using testsupport::hex;

class PortMethods : public CoreFixture {};

TEST_F(PortMethods, SerialPathSendsTheWholeTelegramAndCapsCountsAtOneByte) {
  makeTree();
  testsupport::PtyPair pty;
  ::setenv("TX_COM4", pty.slavePath().c_str(), 1);
  svc::writeSetting(svc::keyComPort(), QStringLiteral("4"));
  auto w = makeWindow();
  ASSERT_TRUE(w->load());

  EXPECT_FALSE(w->getComOpen());
  w->setComOpen(true);
  ASSERT_TRUE(w->getComOpen());

  // Bytes 0 .. last go out: the telegram with its checksum, nothing after it.
  const QByteArray buffer = QByteArray::fromHex("AA010153EEEE");
  w->setComOutput(3, buffer);
  EXPECT_EQ(hex(pty.read(6, std::chrono::milliseconds(300))), "AA 01 01 53");

  pty.write(bytes("AA 06 01 01 02 03 04 05 FF"));
  ASSERT_TRUE(svc::waitFor([&] { return w->getComInBufferCount() == 9; }, std::chrono::seconds(5)));
  EXPECT_EQ(w->getComInput().toHex(' ').toUpper(), QByteArray("AA 06 01 01 02 03 04 05 FF"));

  // More than a byte can count reads as 0; the bytes are still there.
  pty.write(std::vector<uint8_t>(300, 0x11));
  ASSERT_TRUE(svc::waitFor([&] { return w->MSComm1().inBufferCount() == 300; }, std::chrono::seconds(5)));
  EXPECT_EQ(w->getComInBufferCount(), 0);
  w->setComInBufferCount(0);
  EXPECT_EQ(w->MSComm1().inBufferCount(), 0);
  EXPECT_EQ(w->getComOutBufferCount(), 0);

  // Closed: false, nothing and 0; the calls fail quietly.
  w->setComOpen(false);
  EXPECT_FALSE(w->getComOpen());
  EXPECT_TRUE(w->getComInput().isEmpty());
  EXPECT_EQ(w->getComInBufferCount(), 0);
  w->setComOutput(3, buffer);
  w->setComInBufferCount(0);
  w->setComOutBufferCount(0);

  // A device that cannot be opened leaves the port closed.
  ::setenv("TX_COM4", "/dev/nicht-vorhanden-tx", 1);
  w->setComOpen(true);
  EXPECT_FALSE(w->getComOpen());
  ::unsetenv("TX_COM4");
}
