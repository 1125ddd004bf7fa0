// The factory, the exported records, initialisation and the own dictionary
// as other nodes see it.
#include "nodrel_rig.h"

namespace nodreltest {
namespace {

// Drives the client factory and checks what a client leaves in process-wide state, namely the
// stack's timer loop and the CAN handle in NodrelOD_Data. The first two tests never call Init and
// so need no bus. The next two make Init fail, once on the driver path and once on the port, and
// expect the timer loop stopped and the handle null afterwards. The last one goes through
// makeClient, which powers up the simulated machine and initialises, and then judges the frames
// that the adapter received. TearDown destroys a client that is still alive, so a test may end
// with one.
class NodrelFactoryTest : public Rig {};

TEST_F(NodrelFactoryTest, OneClientAtATime) {
  Nodrel::IClient* first = factory.CreateSMClient("3", "500K", CAN_DRIVER_PATH, 1, 10);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(dynamic_cast<Nodrel::ClientSM*>(first), nullptr);
  // While one client lives, a further create gives nullptr, even for the other kind and another
  // node id, and GetClient keeps returning the first.
  EXPECT_EQ(factory.CreateSMClient("3", "500K", CAN_DRIVER_PATH, 1, 10), nullptr);
  EXPECT_EQ(factory.CreateTCUClient("3", "500K", CAN_DRIVER_PATH, 2, 10), nullptr);
  EXPECT_EQ(factory.GetClient(), first);
  ASSERT_NE(factory.GetBoardIdentification(), nullptr);
  EXPECT_STREQ(factory.GetBoardIdentification()->board()->busname, "3");
  EXPECT_STREQ(factory.GetBoardIdentification()->board()->baudrate, "500K");
  EXPECT_EQ(first->GetMachineNodeId(), 10);

  // Destroyed without Init: neither stack nor driver were touched.
  factory.DestroyClient();
  EXPECT_EQ(factory.GetClient(), nullptr);
  EXPECT_EQ(factory.GetBoardIdentification(), nullptr);
  EXPECT_FALSE(canopen::TimerLoopRunning());
  EXPECT_EQ(NodrelOD_Data.canHandle, nullptr);
  EXPECT_TRUE(adapter.received().empty());

  // With the slot free the other kind can be made. The bus name must now be "4", which shows that
  // the board data belongs to this create and not to the first.
  Nodrel::IClient* tcu = factory.CreateTCUClient("4", "250K", CAN_DRIVER_PATH, 2, 10);
  ASSERT_NE(tcu, nullptr);
  EXPECT_NE(dynamic_cast<Nodrel::ClientTCU*>(tcu), nullptr);
  ASSERT_NE(factory.GetBoardIdentification(), nullptr);
  EXPECT_STREQ(factory.GetBoardIdentification()->board()->busname, "4");
  factory.DestroyClient();
  EXPECT_EQ(factory.GetClient(), nullptr);
}

TEST_F(NodrelFactoryTest, ExportedRecordsAndStackVersion) {
  const Nodrel::Client::ElementCallbackInfo element;
  EXPECT_EQ(std::vector<uint32_t>(element.field, element.field + 6), (std::vector<uint32_t>{0, 1, 0, 0, 0, 0}));
  const Nodrel::Client::ReadNrElementCallbackInfo count;
  EXPECT_EQ(std::vector<uint32_t>(count.field, count.field + 6), std::vector<uint32_t>(6, 0));
  const Nodrel::Client::DomainCallbackInfo domain;
  EXPECT_EQ(std::vector<uint32_t>(domain.field, domain.field + 8), (std::vector<uint32_t>{0, 1, 0, 0, 0, 0, 0, 0}));
  const Nodrel::Client::ConnectionInfo info;
  EXPECT_EQ(info.tcuNodeId, 0u);
  EXPECT_EQ(info.smNodeId, 0u);

  Nodrel::IClient* c = factory.CreateSMClient("3", "500K", CAN_DRIVER_PATH, 1, 10);
  Nodrel::StackVersion version;
  c->GetStackVersion(&version);
  EXPECT_EQ(version.version, 0x0301);
  EXPECT_EQ(version.build, 1);
}

TEST_F(NodrelFactoryTest, InitLoadsTheDriverOnlyFromAnAbsolutePath) {
  for (const std::string& path : {std::string("libcan_tarvix_servicemodule.so"), std::string("/nonexistent/driver.so")}) {
    SCOPED_TRACE(path);
    Nodrel::IClient* c = factory.CreateSMClient("3", "500K", path, 1, 10);
    ASSERT_NE(c, nullptr);
    // gtest allows one stdout capture at a time, so the text is fetched right after Init, before
    // the next pass starts another.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(c->Init());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Failed to load CAN driver " + path), std::string::npos) << out;
    EXPECT_FALSE(canopen::TimerLoopRunning());
    EXPECT_EQ(NodrelOD_Data.canHandle, nullptr);
    uint8_t u8;
    EXPECT_EQ(c->StartConnection({2, 1}, 1000, onStart), 3) << "not initialised";
    EXPECT_EQ(c->ReadParameterU8(1, &u8, onElement), 3);
    // Needed in each pass: with this client still alive the next CreateSMClient would return
    // nullptr.
    factory.DestroyClient();
  }
}

TEST_F(NodrelFactoryTest, InitFailsOnAPortThatCannotBeOpened) {
  ::setenv("TX_COM98", "/nonexistent/tty98", 1);
  Nodrel::IClient* c = factory.CreateSMClient("98", "500K", CAN_DRIVER_PATH, 1, 10);
  ASSERT_NE(c, nullptr);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(c->Init());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Failed to initialize CAN interface"), std::string::npos) << out;
  EXPECT_FALSE(canopen::TimerLoopRunning());
  EXPECT_EQ(NodrelOD_Data.canHandle, nullptr);
  // A failed Init may be repeated once the port is there.
  ::setenv("TX_COM98", pty.slavePath().c_str(), 1);
  EXPECT_TRUE(c->Init());
  EXPECT_TRUE(canopen::TimerLoopRunning());
}

TEST_F(NodrelFactoryTest, InitTwiceAndTheOwnIdentityOnTheBus) {
  ASSERT_NE(makeClient(), nullptr);
  EXPECT_TRUE(client->Init());
  // Leaves time for a second boot-up to arrive; counting at once could miss it.
  std::this_thread::sleep_for(200ms);
  int bootups = 0;
  for (auto& f : adapter.receivedCan()) bootups += f.cob == 0x701 && f.len == 1 && f.data[0] == 0;
  EXPECT_EQ(bootups, 1) << "the second Init does not touch the stack";

  // Another node reads the own revision number 0x1018:3.
  adapter.clearReceived();
  // An SDO upload request to node 1: COB-ID 0x600 + 1, command 0x40, index 0x1018 low byte first,
  // sub-index 3. The answer comes on 0x580 + 1.
  adapter.send(sim::CanFrame::make(0x601, {0x40, 0x18, 0x10, 0x03, 0, 0, 0, 0}));
  ASSERT_TRUE(adapter.waitFor([](const std::vector<sim::LineFrame>& fs) {
    for (auto& f : fs)
      if (f.frame.cob == 0x581) return true;
    return false;
  }, 5s));
  for (auto& f : adapter.receivedCan())
    if (f.cob == 0x581) {
      // 0x43 announces an expedited answer with four data bytes; 00 01 03 01 is 0x01030100, low
      // byte first.
      EXPECT_EQ(bytesOf(f), (std::vector<uint8_t>{0x43, 0x18, 0x10, 0x03, 0x00, 0x01, 0x03, 0x01}));
    }
}

}  // namespace
}  // namespace nodreltest
