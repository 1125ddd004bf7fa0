// The request engine: refusals, the busy flag, chained requests, answers of
// the wrong size, records in their wire form and the node-state query.
#include <cstring>

#include "canopen/sdo_stack.h"
#include "nodrel_rig.h"

namespace nodreltest {
namespace {

// Runs single requests of the client against the simulated machine. A request call returns a code
// at once: 0 means accepted, and the outcome comes later through a completion handler that adds an
// entry to g_log; another code means refused, and no handler runs. Tests therefore take
// g_log.size() before the call, wait for one entry more and read the entry at the old size. Only
// one request may be under way, so each has to complete before the next is started. GetNodeState
// stands apart, as it answers through its return value.
class NodrelRequests : public Rig {};

TEST_F(NodrelRequests, RefusalsComeBackAtOnceWithTheirCodes) {
  ASSERT_NE(makeClient(), nullptr);
  // The profile is filled by hand because connect() would also start the connection, and the first
  // check needs a client that is initialised but not connected.
  simnode::fillMachineProfile(machine);
  uint8_t u8 = 0;
  // Not connected: tested before the bus (the own node is Pre-operational).
  EXPECT_EQ(client->ReadParameterU8(1, &u8, onElement), 3);
  const size_t before = g_log.size();
  ASSERT_EQ(client->StartConnection({2, 1}, 10000, onStart), 0);
  ASSERT_TRUE(g_log.waitFor(before + 1, 15s));
  ASSERT_EQ(g_log.at(before).result, 0);

  EXPECT_EQ(client->ReadParameterU8(1, &u8, nullptr), 3);  // no handler
  {
    // The own node's state belongs to the stack and is changed under its lock. The block ends
    // before the client is called again, so the lock is not held across a request.
    canopen::StackLock lock;
    canopen::setState(&NodrelOD_Data, canopen::Stopped);
  }
  EXPECT_FALSE(core()->busAccessible());
  EXPECT_EQ(client->ReadParameterU8(1, &u8, onElement), 20);
  {
    canopen::StackLock lock;
    canopen::setState(&NodrelOD_Data, canopen::Operational);
  }
  EXPECT_EQ(client->ReadParameterU8(1, &u8, onElement), 0);
  ASSERT_TRUE(g_log.waitFor(before + 2));
  EXPECT_EQ(g_log.at(before + 1).result, 0);
  // The two entries are the start result and the one accepted read.
  EXPECT_EQ(g_log.size(), before + 2) << "refused requests call no handler";
}

TEST_F(NodrelRequests, OneRequestAtATimeAndTheSilentMachineTimesOut) {
  ASSERT_NE(connect(), nullptr);
  machine.setSilent(true);
  uint16_t u16 = 0x5555;
  uint8_t count = 0;
  const size_t before = g_log.size();
  ASSERT_EQ(client->ReadParameterU16(2, &u16, onElement), 0);
  // 18 is the answer while another request is under way; the silent machine keeps the first one
  // open long enough to see it.
  EXPECT_EQ(client->ReadParameterU8(1, &count, onElement), 18);
  EXPECT_EQ(client->ReadInputCount(8, &count, onCount), 29) << "a wrong type is refused before the busy flag";
  EXPECT_EQ(client->ReadInputCount(0, &count, onCount), 29);
  // The stack's SDO time-out (4000 ms) ends the first one, once.
  ASSERT_TRUE(g_log.waitFor(before + 1, 10s));
  // waitFor is content with more entries than asked for, so only this pause and the exact count
  // below would reveal a second completion of the same request.
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(g_log.size(), before + 1);
  EXPECT_EQ(g_log.at(before).result, 19);
  EXPECT_EQ(g_log.at(before).type, Nodrel::TYPE_U16);
  EXPECT_EQ(g_log.at(before).sub, 2);
  // The line is free again.
  machine.setSilent(false);
  ASSERT_EQ(client->ReadParameterU16(2, &u16, onElement), 0);
  ASSERT_TRUE(g_log.waitFor(before + 2));
  EXPECT_EQ(g_log.at(before + 1).result, 0);
  EXPECT_EQ(u16, *reinterpret_cast<const uint16_t*>(simnode::profileValue(0x3001, 2, 2).data()));
}

TEST_F(NodrelRequests, StackRefusalReleasesTheBusyFlag) {
  ASSERT_NE(connect(), nullptr);
  // A transfer on the machine's line whose result nobody fetches.
  const uint8_t one = 1;
  // Written straight into the stack, past the client: the client's own busy flag stays clear while
  // the stack's line to node 10 is taken. The next read thus gets past the busy check and is
  // refused by the stack with 29, not with 18.
  ASSERT_EQ(canopen::writeNetworkDict(&NodrelOD_Data, 10, 0x2222, 1, 1, 0, &one), 0);
  uint32_t abortCode = 0;
  for (int i = 0; i < 200; ++i) {
    if (machine.sdoFramesSent() > 0) break;
    std::this_thread::sleep_for(10ms);
  }
  uint8_t u8 = 0;
  EXPECT_EQ(client->ReadParameterU8(1, &u8, onElement), 29);
  // Fetching the final result frees the line in the stack. Had the refused read left the client's
  // busy flag set, the read below would return 18.
  while (canopen::getWriteResultNetworkDict(&NodrelOD_Data, 10, &abortCode) == canopen::sdo_status::kDownloadInProgress)
    std::this_thread::sleep_for(10ms);
  const size_t before = g_log.size();
  EXPECT_EQ(client->ReadParameterU8(1, &u8, onElement), 0) << "busy flag released after the refusal";
  ASSERT_TRUE(g_log.waitFor(before + 1));
  EXPECT_EQ(g_log.at(before).result, 0);
}

// Log::chain is a plain function pointer, so the lambda stored there cannot capture; the client
// and the target value have to live at namespace scope.
Nodrel::IClient* g_chainClient = nullptr;
uint8_t g_chainValue = 0;

TEST_F(NodrelRequests, AHandlerStartsTheNextRequestFromInsideItself) {
  ASSERT_NE(connect(), nullptr);
  g_chainClient = client;
  // The expected 0 proves that the busy flag is released before the handler runs. onElement clears
  // the chain before calling it, so the completion of the chained read does not start a third
  // request.
  g_log.chain = [] { EXPECT_EQ(g_chainClient->ReadParameterU8(3, &g_chainValue, onElement), 0); };
  const size_t before = g_log.size();
  uint32_t u32 = 0;
  ASSERT_EQ(client->ReadParameterU32(1, &u32, onElement), 0);
  ASSERT_TRUE(g_log.waitFor(before + 2));
  EXPECT_EQ(g_log.at(before).result, 0);
  EXPECT_EQ(g_log.at(before + 1).result, 0);
  EXPECT_EQ(g_log.at(before + 1).sub, 3);
  EXPECT_EQ(g_chainValue, simnode::profileValue(0x3000, 3, 1)[0]);
}

TEST_F(NodrelRequests, AnswersOfTheWrongSizeAndAborts) {
  ASSERT_NE(connect(), nullptr);
  machine.addObject(0x3001, 5, {0x12}, false, false);         // 1 byte to a 2-byte read
  machine.addObject(0x3000, 5, {0x12, 0x34}, false, false);   // 2 bytes to a 1-byte read
  machine.addObject(0x5401, 1, {1, 2, 3, 4}, false, false);   // 4 bytes to a kind-2 read
  machine.addObject(0x5300, 2, std::vector<uint8_t>(15, 7), false, false);  // 15 to a 16-byte entry
  machine.abortOn(0x5100, 9, 0x06020000);
  machine.abortOn(0x3002, 1, 0x06090011);
  machine.abortOn(0x3002, 2, 0x0BADC0DE);
  // Each start must return 0, since these faults show only in the answer; result is what the
  // handler then gets. unchanged tells whether the caller's buffer kept its preset value, and rows
  // that do not look at it just return true.
  struct Case {
    const char* what;
    std::function<int(Nodrel::IClient*)> start;
    int result;
    std::function<bool()> unchanged;
  };
  uint16_t u16 = 0xEEEE;
  uint8_t u8 = 0xEE;
  uint8_t sw[3] = {9, 9, 9};
  Nodrel::ErrorBufferEntry entry;
  entry.id = 0xCAFE;
  uint32_t u32 = 0;
  uint8_t r11[11];
  std::memset(r11, 0x77, sizeof r11);
  // Too short an answer gives 24 and too long a one gives 1. The lambdas hold references to the
  // locals above, which must outlive the table.
  const std::vector<Case> cases = {
      {"short element", [&](auto* c) { return c->ReadParameterU16(5, &u16, onElement); }, 24, [] { return true; }},
      {"long element", [&](auto* c) { return c->ReadParameterU8(5, &u8, onElement); }, 1, [&] { return u8 == 0xEE; }},
      {"long record", [&](auto* c) { return c->ReadSwVersion(sw, onDomain); }, 1,
       [&] { return sw[0] == 9 && sw[1] == 9 && sw[2] == 9; }},
      {"short record", [&](auto* c) { return c->ReadErrorBufferEntry(2, &entry, onDomain); }, 24,
       [&] { return entry.id == 0xCAFE && entry.counter == 0; }},
      {"no object", [&](auto* c) { return c->ReadInputU8(9, &u8, onElement); }, 22, [] { return true; }},
      {"no sub-index", [&](auto* c) { return c->ReadParameterU32(1, &u32, onElement); }, 21, [] { return true; }},
      {"unknown abort", [&](auto* c) { return c->ReadParameterU32(2, &u32, onElement); }, 1, [] { return true; }},
      {"wrong toggle", [&](auto* c) {
         // Armed right before the read so that it hits this transfer. An expedited answer carries
         // at most 4 bytes and a segment at most 7, so the 11 bytes travel in segments, whose
         // toggle bit must alternate.
         machine.flipUploadToggleAt(1);
         return c->ReadObject5400(r11, onDomain);
       }, 4, [&] { return r11[0] == 0x77 && r11[10] == 0x77; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = g_log.size();
    ASSERT_EQ(c.start(client), 0);
    ASSERT_TRUE(g_log.waitFor(before + 1));
    EXPECT_EQ(g_log.at(before).result, c.result);
    EXPECT_TRUE(c.unchanged());
  }
}

TEST_F(NodrelRequests, RecordsTravelInTheirWireForm) {
  ASSERT_NE(connect(), nullptr);
  machine.addObject(0x5401, 1, {0x05, 0x02, 0x01}, false, false);
  size_t n = g_log.size();
  // Waits for entry n, checks it and moves n on, so after done() the entry of the finished request
  // is at n - 1.
  const auto done = [&] {
    EXPECT_TRUE(g_log.waitFor(n + 1));
    EXPECT_EQ(g_log.at(n).result, 0);
    ++n;
  };
  uint8_t sw[3] = {};
  ASSERT_EQ(client->ReadSwVersion(sw, onDomain), 0);
  done();
  EXPECT_EQ(std::vector<uint8_t>(sw, sw + 3), (std::vector<uint8_t>{0x05, 0x01, 0x02}));
  EXPECT_EQ(g_log.at(n - 1).type, Nodrel::TYPE_RECORD);
  EXPECT_EQ(g_log.at(n - 1).size, 3u);

  Nodrel::MachineTypeRecord type;
  ASSERT_EQ(client->ReadMachineType(&type, onDomain), 0);
  done();
  EXPECT_EQ(type.machineType, 1u);
  EXPECT_EQ(type.machineNumber, 4u);
  EXPECT_EQ(type.machineVariant, 0u);

  uint8_t revision[3] = {};
  ASSERT_EQ(client->ReadRevisionNumber(revision, onDomain), 0);
  done();
  EXPECT_EQ(std::vector<uint8_t>(revision, revision + 3), (std::vector<uint8_t>{0x01, 0x03, 0x01}));

  Nodrel::ErrorBufferEntry entry;
  entry.info.state = 2;
  entry.info.flag = 1;
  entry.info.rest = 17;
  ASSERT_EQ(client->WriteErrorBufferEntry(1, &entry, onDomain), 0);
  done();
  // The machine keeps the bytes as they arrived, so its stored value shows the wire form and not
  // the caller's record.
  auto stored = *machine.value(0x5300, 1);
  ASSERT_EQ(stored.size(), 16u);
  EXPECT_EQ(std::vector<uint8_t>(stored.begin() + 13, stored.end()), (std::vector<uint8_t>{0x02, 0x01, 0x11}));

  Nodrel::Object5403Record o3;
  o3.byteD1 = 0xAA;
  o3.byteD2 = 0xBB;
  ASSERT_EQ(client->WriteObject5403Entry(2, &o3, onDomain), 0);
  done();
  stored = *machine.value(0x5403, 2);
  ASSERT_EQ(stored.size(), 26u);
  EXPECT_EQ(stored[16], 0xBB);
  EXPECT_EQ(stored[17], 0xAA);

  // A copy, taken before the object is emptied below; the final comparison needs the old bytes.
  const auto original = *machine.value(0x5410, 1);
  Nodrel::Object5410Record o10;
  ASSERT_EQ(client->ReadObject5410(&o10, onDomain), 0);
  done();
  // Emptied so that the equality below can only come from the write and not from bytes left
  // standing.
  machine.addObject(0x5410, 1, {}, false, false);
  ASSERT_EQ(client->WriteObject5410(&o10, onDomain), 0);
  done();
  EXPECT_EQ(*machine.value(0x5410, 1), original);
  EXPECT_EQ(original.size(), 60u);
}

TEST_F(NodrelRequests, NodeStateQuery) {
  ASSERT_NE(connect(), nullptr);
  EXPECT_EQ(client->GetNodeState(42, false), 15) << "a node that never sent a heartbeat";
  machine.setHeartbeatPeriod(0);  // nothing may refresh the table meanwhile
  // Lets a heartbeat that is already on its way arrive before the table is read and reset.
  std::this_thread::sleep_for(100ms);
  adapter.clearReceived();
  // With true the call returns the state known so far, 5 for Operational, sets the table entry to
  // unknown and sends a request on the bus.
  EXPECT_EQ(client->GetNodeState(10, true), 5) << "the state is taken before the request";
  {
    canopen::StackLock lock;
    EXPECT_EQ(canopen::getNodeState(&NodrelOD_Data, 10), canopen::Unknown_state);
    EXPECT_EQ(canopen::getNodeState(&NodrelOD_Data, 1 + 10), canopen::Unknown_state);
  }
  ASSERT_TRUE(adapter.waitFor([](const std::vector<sim::LineFrame>& fs) {
    for (auto& f : fs)
      if (f.frame.cob == 0x700 && f.frame.rtr) return true;
    return false;
  }, 5s));
  // Heartbeats are off, so nothing has refilled the entry that the query before reset, and it
  // reads 15, the same as for a node never heard.
  EXPECT_EQ(client->GetNodeState(10, false), 15);
}

}  // namespace
}  // namespace nodreltest
