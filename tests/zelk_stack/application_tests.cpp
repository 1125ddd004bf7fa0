// Application layer: request admission and building, response decoding, the
// server's check, dispatch and answer operations, cyclic requests, the
// control operation and the status snapshot.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>

#include "layers_fixture.h"

using namespace layerstest;
using zelksim::Misbehaviour;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the value lowest byte first: 0x10001 becomes 01 00 01 00.
void put32(Bytes& v, uint32_t x) {
  for (int k = 0; k < 4; ++k) v.push_back(uint8_t(x >> (8 * k)));
}

// Turns each server callback into a Call named after its service number, so tests can compare it
// with the first request byte. The level goes into the field that client calls use for the result,
// and the data is copied so that it can be checked after the callback has returned.
class RecordingServer : public ServerCallbacks {
 public:
  std::vector<Call> calls;
  void ZELK_SrvReqService3(uint8_t a, uint8_t l) override { calls.push_back({"3", a, l, {}, {}, false}); }
  void ZELK_SrvReqService23(uint8_t a, uint8_t l, const uint8_t* d, uint16_t n) override {
    calls.push_back({"23", a, l, {n}, Bytes(d, d + n), true});
  }
  void ZELK_SrvReqService255(uint8_t a, uint8_t l, uint16_t number, const uint8_t* d, uint16_t n) override {
    // The package number comes before the byte count in ints; the package test relies on that
    // order.
    calls.push_back({"255", a, l, {number, n}, Bytes(d, d + n), true});
  }
  void ZELK_SrvReqService12(uint8_t a, uint8_t l, uint32_t s, uint32_t n) override {
    calls.push_back({"12", a, l, {s, n}, {}, false});
  }
};

// One station with the layers, not on a bus: the layers' operations are
// driven directly. Link state 0x13, the stack past its setup.
class StandaloneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st.useLayers(lib);
    lib.setClientCallbacks(&client);
    lib.setServerCallbacks(&server);
    st.start();
    st.exec();  // restarts the layers: buffers free
    setState(ZELK_STATE_NORMAL);
  }
  // Sets the state in both the application and the session layer, and clears the setup flag each
  // time. A test that wants the flag set must therefore set it after this call.
  void setState(uint8_t s) {
    lib.ZELK_AppEvent(ZELK_STATE_IND, s);
    lib.ZELK_SessionEvent(ZELK_STATE_IND, s);
    st.stack.clearStackFlags(SF_SETUP_ONLY);
  }
  void freeClient() { lib.ZELK_AppResetFlags(0x02); }
  uint8_t clientFlags() { return lib.buffers().client.flags.load(); }
  // The server answer as committed: kind, then the data.
  Bytes serverAnswer() {
    const AppBuffer& b = lib.buffers().server;
    // The kind goes in front of the data, so one comparison covers both: an answer to service 3
    // reads kind, 3, result, values.
    Bytes out{b.kind};
    out.insert(out.end(), b.frame + ZELK_APP_DATA_OFFSET, b.frame + ZELK_APP_DATA_OFFSET + b.length);
    return out;
  }
  // A request of station 3 (level 1) as the session layer hands it over.
  void receiveRequest(const Bytes& data) {
    // The copy lives in the fixture, so the bytes stay valid after this helper has returned.
    rx = data;
    lib.ZELK_AppReceive(rx.data(), uint16_t(rx.size()), 3, 1, true);
    lib.ZELK_AppRxDispatch();
  }

  // Members are built in this order: the station takes the clock, and the layers take the
  // station's stack, so neither may move above what it uses.
  uint32_t clock = 0;
  zelksim::SimStation st{1, clock};
  ZelkLayers lib{st.stack};
  RecordingClient client;
  RecordingServer server;
  Bytes rx;
};

}  // namespace

// ---- client requests -----------------------------------------------------------

TEST_F(StandaloneTest, RequestAdmissionByStateFlagsAndBuffer) {
  struct Case {
    const char* what;
    uint8_t state;
    std::function<uint8_t(ZelkLayers&)> request;
    uint8_t expected;
  };
  const Bytes pkg(16, 0x5A);
  auto read = [](ZelkLayers& l) { return l.ZELK_ClnReqReadParameter(3, 0x10001, 4); };
  auto start = [](ZelkLayers& l) { return l.ZELK_ClnReqStartFirmwareUpdate(3, 1); };
  auto finish = [](ZelkLayers& l) { return l.ZELK_ClnReqFinishFirmwareUpdate(3, 0); };
  auto cancel = [](ZelkLayers& l) { return l.ZELK_ClnReqU8(3, 0, ZELK_KIND_REQUEST, 253); };
  auto package = [&](ZelkLayers& l) { return l.ZELK_ClnReqSendFirmwareUpdatePkg(3, 1, pkg.data(), 16); };
  auto diag = [](ZelkLayers& l) { return l.ZELK_ClnReqStartDiagnostic(3); };
  auto version = [](ZelkLayers& l) { return l.ZELK_ClnReqReadSwVersion(3); };
  // The table pins down which requests each state admits. 0x11 and 0x13 take ordinary reads; 0x15
  // refuses reads but takes the update services and the diagnostic start. Finishing an update is
  // refused in 0x13 although starting one is allowed there. The requests tried in 0x12 and 0x14
  // are refused.
  const std::vector<Case> cases = {
      {"read in 0x13", ZELK_STATE_NORMAL, read, ZELK_OK_RES},
      {"update start in 0x13", ZELK_STATE_NORMAL, start, ZELK_OK_RES},
      {"update finish in 0x13", ZELK_STATE_NORMAL, finish, ZELK_ERROR_RES},
      {"diagnostic start in 0x13", ZELK_STATE_NORMAL, diag, ZELK_OK_RES},
      {"read in 0x11", ZELK_STATE_SETUP, read, ZELK_OK_RES},
      {"read in 0x15", ZELK_STATE_UPDATE, read, ZELK_ERROR_RES},
      {"version in 0x15", ZELK_STATE_UPDATE, version, ZELK_ERROR_RES},
      {"update start in 0x15", ZELK_STATE_UPDATE, start, ZELK_OK_RES},
      {"cancel in 0x15", ZELK_STATE_UPDATE, cancel, ZELK_OK_RES},
      {"update finish in 0x15", ZELK_STATE_UPDATE, finish, ZELK_OK_RES},
      {"package in 0x15", ZELK_STATE_UPDATE, package, ZELK_OK_RES},
      {"diagnostic start in 0x15", ZELK_STATE_UPDATE, diag, ZELK_OK_RES},
      {"read in 0x12", ZELK_STATE_DISTURBED, read, ZELK_ERROR_RES},
      {"diagnostic start in 0x12", ZELK_STATE_DISTURBED, diag, ZELK_ERROR_RES},
      {"update start in 0x12", ZELK_STATE_DISTURBED, start, ZELK_ERROR_RES},
      {"package in 0x14", ZELK_STATE_SLEEP, package, ZELK_ERROR_RES},
  };
  for (const auto& c : cases) {
    // An accepted request leaves the buffer committed, which would make the next case fail for the
    // wrong reason.
    freeClient();
    setState(c.state);
    EXPECT_EQ(c.request(lib), c.expected) << c.what;
    // A refusal must also leave the buffer free, not half filled.
    EXPECT_EQ(clientFlags(), c.expected == ZELK_OK_RES ? AB_COMMITTED : 0) << c.what;
  }

  // Stack not yet past its setup (flag 0x80): everything refused.
  freeClient();
  setState(ZELK_STATE_NORMAL);
  // The flag is set after setState, which would clear it. The state alone would admit both
  // requests here, so the flag is what refuses them.
  st.stack.setStackFlags(SF_SETUP_ONLY);
  EXPECT_EQ(read(lib), ZELK_ERROR_RES);
  EXPECT_EQ(diag(lib), ZELK_ERROR_RES);
  st.stack.clearStackFlags(SF_SETUP_ONLY);

  // Occupied buffer: every shape refuses a second request, the first stays.
  ASSERT_EQ(read(lib), ZELK_OK_RES);
  EXPECT_EQ(version(lib), ZELK_ERROR_RES);
  EXPECT_EQ(lib.ZELK_ClnReqWriteParameter(3, 1, 2), ZELK_ERROR_RES);
  EXPECT_EQ(lib.ZELK_ClnReqWriteSerialNr(3, "X"), ZELK_ERROR_RES);
  // The first data byte is the service number; 12 shows that the read is still there and that no
  // refused request wrote over it.
  EXPECT_EQ(lib.buffers().client.frame[ZELK_APP_DATA_OFFSET], 12);

  // Data over 1026 bytes: 254 and nothing committed.
  freeClient();
  setState(ZELK_STATE_UPDATE);
  const Bytes big(1024, 0x11);
  EXPECT_EQ(lib.ZELK_ClnReqSendFirmwareUpdatePkg(3, 2, big.data(), 1023), ZELK_OK_RES);  // 1 + 2 + 1023
  freeClient();
  // The three leading bytes and 1024 data bytes make 1027, one over the limit. The call below
  // passes 1027 bytes directly and must meet the same limit.
  EXPECT_EQ(lib.ZELK_ClnReqSendFirmwareUpdatePkg(3, 2, big.data(), 1024), ZELK_OVERFLOW_RES);
  EXPECT_EQ(clientFlags(), 0);
  EXPECT_EQ(lib.ZELK_ClnReqData(3, big.data(), 1027, ZELK_KIND_REQUEST, 0), ZELK_OVERFLOW_RES);
  // A null pointer with a length above zero is an argument error, not an overflow, and commits
  // nothing either.
  EXPECT_EQ(lib.ZELK_ClnReqSendFirmwareUpdatePkg(3, 2, nullptr, 4), ZELK_ERROR_RES);
  EXPECT_EQ(clientFlags(), 0);
}

TEST_F(StandaloneTest, RequestShapesBuildTheirBytes) {
  // The state comes last and has a default, so that just the package case, which needs 0x15, has
  // to name one.
  struct Case {
    std::function<uint8_t(ZelkLayers&)> request;
    uint8_t kind;
    Bytes data;
    uint8_t state = ZELK_STATE_NORMAL;
  };
  const Bytes two{0xAB, 0xCD};
  // Each expected data block starts with the service number, and wider values follow lowest byte
  // first: parameter 0x10002 gives 02 00 01 00, package number 0x0102 gives 02 01. The kind
  // differs by service: 2 for the ordinary requests, 4 for the update start and 6 for a package.
  // In the three-byte shape the service is the last argument, 20, yet it is the first byte sent.
  const std::vector<Case> cases = {
      {[](ZelkLayers& l) { return l.ZELK_ClnReqDelErrMem(3); }, 2, {2, 0}},
      {[](ZelkLayers& l) { return l.ZELK_ClnReqReadErrMem(3, 5, 20); }, 2, {7, 5, 20}},
      {[](ZelkLayers& l) { return l.ZELK_ClnReqWriteParameter(3, 0x10002, 0x01020304); }, 2,
       {16, 0x02, 0x00, 0x01, 0x00, 0x04, 0x03, 0x02, 0x01}},
      {[](ZelkLayers& l) { return l.ZELK_ClnReqWriteOpHr(3, 0x11223344); }, 2, {31, 0x44, 0x33, 0x22, 0x11, 0}},
      {[](ZelkLayers& l) { return l.ZELK_ClnReqWriteMachineType(3, "Q3"); }, 2, {25, 0, 'Q', '3'}},
      {[](ZelkLayers& l) { return l.ZELK_ClnReqSetModuleMode(3, 1, 2); }, 2, {29, 1, 2}},
      {[](ZelkLayers& l) { return l.ZELK_ClnReqU8x3(3, 7, 8, 9, 20); }, 2, {20, 7, 8, 9}},
      {[](ZelkLayers& l) { return l.ZELK_ClnReqStartFirmwareUpdate(3, 4); }, 4, {252, 4}},
      {[&](ZelkLayers& l) { return l.ZELK_ClnReqSendFirmwareUpdatePkg(3, 0x0102, two.data(), 2); }, 6,
       {255, 0x02, 0x01, 0xAB, 0xCD}, ZELK_STATE_UPDATE},
  };
  for (const auto& c : cases) {
    freeClient();
    setState(c.state);
    // Stops at a refusal, because the buffer read below would not hold this case's request.
    ASSERT_EQ(c.request(lib), ZELK_OK_RES);
    const AppBuffer& b = lib.buffers().client;
    EXPECT_EQ(b.kind, c.kind);
    EXPECT_EQ(b.address, 3);
    EXPECT_EQ(Bytes(b.frame + ZELK_APP_DATA_OFFSET, b.frame + ZELK_APP_DATA_OFFSET + b.length), c.data);
  }
}

TEST_F(StandaloneTest, EnteringDisturbedStateAbortAndSnapshot) {
  ZELK_StatusSnapshot snap;
  EXPECT_EQ(lib.ZELK_GetStatus(nullptr), ZELK_ERROR_RES);
  ASSERT_EQ(lib.ZELK_GetStatus(&snap), ZELK_OK_RES);
  EXPECT_EQ(snap.state, ZELK_STATE_NORMAL);
  // The previous state still shows setup because no session step has run since the change to 0x13.
  // It catches up in sessionStep, which is why the snapshot after the step below shows 0x12 twice.
  EXPECT_EQ(snap.previousState, ZELK_STATE_SETUP);
  EXPECT_EQ(snap.role, st.stack.link().role);
  EXPECT_EQ(snap.sessionFlags, 0);

  // 0x12 frees the buffers and raises a restart event 7.
  ASSERT_EQ(lib.ZELK_ClnReqReadOpHr(3), ZELK_OK_RES);
  // Marks a received message as waiting, so the step has both a client request and a received
  // message to drop.
  lib.buffers().received.flags = RM_WAITING;
  st.events.clear();
  // Just the session layer hears of the change here; the buffers are freed by the step that
  // follows.
  lib.ZELK_SessionEvent(ZELK_STATE_IND, ZELK_STATE_DISTURBED);
  lib.sessionStep();
  EXPECT_EQ(clientFlags(), 0);
  EXPECT_EQ(lib.buffers().received.flags, 0);
  EXPECT_TRUE(st.has(ZELK_RESTART_EVT, 7));
  ASSERT_EQ(lib.ZELK_GetStatus(&snap), ZELK_OK_RES);
  EXPECT_EQ(snap.state, ZELK_STATE_DISTURBED);
  EXPECT_EQ(snap.previousState, ZELK_STATE_DISTURBED);

  // Abort: frees the client buffer and raises ZELK_STATE_EVT 6.
  setState(ZELK_STATE_NORMAL);
  // This step takes in the change back to 0x13 first, so that the request made next is dropped by
  // the abort and not by the earlier state change.
  lib.sessionStep();
  ASSERT_EQ(lib.ZELK_ClnReqReadOpHr(3), ZELK_OK_RES);
  // The abort is noted as a session flag and carried out in the next sessionStep; until then the
  // snapshot shows it pending.
  EXPECT_EQ(lib.ZELK_Control(1, 2), ZELK_OK_RES);
  ASSERT_EQ(lib.ZELK_GetStatus(&snap), ZELK_OK_RES);
  EXPECT_EQ(snap.sessionFlags & SS_ABORT, SS_ABORT);
  lib.sessionStep();
  EXPECT_EQ(clientFlags(), 0);
  EXPECT_TRUE(st.has(ZELK_STATE_EVT, 6));

  // Link-control requests wait in the session record; only one at a time.
  EXPECT_EQ(lib.ZELK_Control(3, 4), ZELK_OK_RES);
  // The first request has not been taken by a session step yet, so the second is refused and the
  // snapshot still holds kind 4 for address 3.
  EXPECT_EQ(lib.ZELK_Control(3, 5), ZELK_ERROR_RES);
  ASSERT_EQ(lib.ZELK_GetStatus(&snap), ZELK_OK_RES);
  EXPECT_EQ(snap.control.kind, 4);
  EXPECT_EQ(snap.control.address, 3);
  EXPECT_EQ(lib.ZELK_Control(3, 9), ZELK_ERROR_RES);
  // Codes 6 and 7 switch a stack flag at once and are accepted even while the link-control request
  // is waiting.
  EXPECT_EQ(lib.ZELK_Control(1, 6), ZELK_OK_RES);
  EXPECT_TRUE(st.stack.stackFlags() & SF_RESERVED_OPTION);
  EXPECT_EQ(lib.ZELK_Control(1, 7), ZELK_OK_RES);
  EXPECT_FALSE(st.stack.stackFlags() & SF_RESERVED_OPTION);
}

// ---- response decoding -----------------------------------------------------------

TEST_F(StandaloneTest, ResponseDecodingChecksCountsAgainstTheData) {
  // Builds a parameter response: two parameter numbers, the count, then the value bytes 1, 2, 3
  // and so on. The header takes 12 bytes and each value 4, so a count of 2 needs 8 value bytes.
  // Count and length are given apart so that cases can make them disagree.
  auto range = [](uint32_t count, size_t valueBytes) {
    Bytes d;
    put32(d, 0x10001);
    put32(d, 0x10001);
    put32(d, count);
    for (size_t i = 0; i < valueBytes; ++i) d.push_back(uint8_t(i + 1));
    return d;
  };
  Bytes errMem65{0, 65};
  // The length fits the count exactly, 2 + 65 * 14 = 912 bytes, so the refusal must come from the
  // number of records and not from missing data.
  errMem65.resize(2 + 65 * 14, 0x22);
  Bytes ident(11, '1');
  // Byte 12 is the entry count, 1, and the resize adds one entry of 24 bytes, making 36 in all.
  ident.push_back(1);
  ident.resize(12 + 24, 0x33);
  Bytes modulesBad;
  put32(modulesBad, 0);
  // Announces 2 modules but is followed by just 24 bytes, which must be found too short.
  put32(modulesBad, 2);
  modulesBad.resize(8 + 24, 0);

  struct Case {
    const char* what;
    uint8_t sid;
    Bytes data;
    uint8_t result;  // what the peer said
    std::string callback;
    uint8_t expectResult;
    bool expectData;
    size_t values;  // decoded values or records
  };
  // The count 0x40000002 is the sharp case: cut to 16 bits it is 2, and times 4 in 32 bits it is
  // 8, so either reduction would match the 8 bytes present. An empty response is an error when the
  // peer reported success (16), while the peer's own failure, here 0, is passed on unchanged.
  const std::vector<Case> cases = {
      {"two values", 12, range(2, 8), 16, "ReadParameter", 16, true, 2},
      {"one byte short", 12, range(2, 7), 16, "ReadParameter", ZELK_LENGTH_RES, false, 0},
      {"count that wraps in 16 bits", 12, range(0x40000002, 8), 16, "ReadParameter", ZELK_LENGTH_RES, false, 0},
      {"header cut", 12, Bytes{1, 2, 3}, 16, "ReadParameter", ZELK_LENGTH_RES, false, 0},
      {"no data with success", 12, Bytes{}, 16, "ReadParameter", ZELK_ERROR_RES, false, 0},
      {"no data with the peer's failure", 12, Bytes{}, 0, "ReadParameter", 0, false, 0},
      {"65 error records", 7, errMem65, 16, "ReadErrMem", ZELK_NO_MEM_RES, false, 0},
      {"identification of 11 bytes", 28, Bytes(11, '1'), 16, "ReadMachineIdentification", ZELK_ERROR_RES, false, 0},
      {"identification with one entry", 28, ident, 16, "ReadMachineIdentification", 16, true, 1},
      {"modules count above the data", 30, modulesBad, 16, "ReadModules", ZELK_LENGTH_RES, false, 0},
      {"version of two bytes", 21, Bytes{1, 2}, 16, "ReadSwVersion", ZELK_LENGTH_RES, false, 0},
      {"operating hours", 3, Bytes{1, 0, 0, 0}, 16, "ReadOpHr", 16, false, 1},
  };
  for (const auto& c : cases) {
    client.calls.clear();
    lib.ZELK_ClnRespDispatch(c.data.data(), uint16_t(c.data.size()), c.sid, 3, c.result);
    // A malformed response still has to produce its callback, exactly one, or the requester would
    // never learn the outcome.
    ASSERT_EQ(client.calls.size(), 1u) << c.what;
    const Call& call = client.calls[0];
    EXPECT_EQ(call.name, c.callback) << c.what;
    EXPECT_EQ(call.result, c.expectResult) << c.what;
    EXPECT_EQ(call.hasData, c.expectData) << c.what;
    if (c.callback == "ReadParameter") {
      // Three fixed numbers come before the values. The third is the count, which must be 0 when
      // no data is handed on, so that a callback looping over it reads nothing.
      EXPECT_EQ(call.ints.size(), 3 + c.values) << c.what;
      if (!c.expectData) {
        EXPECT_EQ(call.ints[2], 0u) << c.what;
      }
    }
  }

  // No receive buffer for the data: 253.
  st.lendNoBuffer = true;
  client.calls.clear();
  const Bytes two = range(2, 8);
  // The same response decodes well in the table above; just the missing buffer changes the result.
  lib.ZELK_ClnRespDispatch(two.data(), uint16_t(two.size()), 12, 3, 16);
  ASSERT_EQ(client.calls.size(), 1u);
  EXPECT_EQ(client.calls[0].result, ZELK_NO_MEM_RES);
  st.lendNoBuffer = false;

  // Services without a callback raise ZELK_REQ_FAILED_EVT.
  st.events.clear();
  client.calls.clear();
  // Service 40 has no client callback, so the event, carrying station 3, is the sole sign of the
  // response.
  lib.ZELK_ClnRespDispatch(nullptr, 0, 40, 3, 16);
  EXPECT_TRUE(client.calls.empty());
  EXPECT_TRUE(st.has(ZELK_REQ_FAILED_EVT, 3));
}

TEST_F(StandaloneTest, DispatchSurvivesRandomResponsesAndRequests) {
  // Whatever comes, a dispatch answers only the request it was given: one
  // callback at most, for the station that sent it, always the same callback
  // for a service, and data handed on only from the bytes received.
  auto inside = [](const Bytes& part, const Bytes& whole, size_t n) {
    // search returns the end of the first n bytes when it finds nothing. Empty data counts as
    // inside, since refusals hand on none.
    return part.empty() || std::search(whole.begin(), whole.begin() + long(n), part.begin(), part.end()) !=
                               whole.begin() + long(n);
  };
  std::map<uint8_t, std::string> callbackOf;
  // The fixed seed makes every run the same, so a reported round number can be reproduced.
  std::mt19937 rng(12345);
  Bytes data(1026);
  for (int round = 0; round < 20000; ++round) {
    // Gives 0 to 1026, the full range that the data block can hold, with both ends included.
    const uint16_t n = uint16_t(rng() % 1027);
    for (uint16_t i = 0; i < n; ++i) data[i] = uint8_t(rng());
    // About a quarter of the longer inputs get a count from 0 to 3 in bytes 8 to 11. A fully
    // random 32-bit count would hardly ever fit the length, and the decoding of good data would
    // stay untested.
    if (rng() % 4 == 0 && n >= 12) data[8] = uint8_t(rng() % 4), data[9] = data[10] = data[11] = 0;
    // About a third of the rounds draw the service from 0 to 31, where the services decoded in the
    // table above lie; the rest use the whole byte range.
    const uint8_t sid = uint8_t(rng() % 3 == 0 ? rng() % 32 : rng());
    client.calls.clear();
    lib.ZELK_ClnRespDispatch(data.data(), n, sid, 3, uint8_t(rng()));
    ASSERT_LE(client.calls.size(), 1u) << "round " << round;
    for (const Call& call : client.calls) {
      EXPECT_EQ(call.address, 3) << "round " << round;
      // emplace does not overwrite, so known keeps the name first seen for this service and later
      // rounds are compared with it.
      const auto [known, fresh] = callbackOf.emplace(sid, call.name);
      EXPECT_EQ(known->second, call.name) << "service " << int(sid);
      EXPECT_TRUE(inside(call.bytes, data, n)) << call.name;
    }
    // The same bytes as a request to the server.
    lib.buffers().server.flags.store(AB_SENT);
    // The checks below take the service from the first byte, so an empty request is left out.
    if (n > 0) {
      server.calls.clear();
      lib.ZELK_AppReceive(data.data(), n, 3, 1, true);
      lib.ZELK_AppRxDispatch();
      ASSERT_LE(server.calls.size(), 1u) << "round " << round;
      for (const Call& call : server.calls) {
        EXPECT_EQ(call.address, 3) << "round " << round;
        EXPECT_EQ(call.name, std::to_string(data[0])) << "round " << round;
        EXPECT_TRUE(inside(call.bytes, data, n)) << call.name;
      }
      if (server.calls.empty() && lib.buffers().server.flags.load() == AB_COMMITTED) {
        // A refusal names the refused service, or service 1 for one it
        // does not know.
        const Bytes answer = serverAnswer();
        // Kind, service and result are the least that a refusal holds; checking the size first
        // keeps answer[1] in range.
        ASSERT_GE(answer.size(), 3u) << "round " << round;
        EXPECT_TRUE(answer[1] == data[0] || answer[1] == 1) << "round " << round << " service " << int(data[0]);
      }
    }
  }
}

// ---- server ---------------------------------------------------------------------

TEST_F(StandaloneTest, ServerChecksDispatchesAndAnswers) {
  struct Case {
    const char* what;
    uint8_t state;
    Bytes request;
    Bytes answer;       // committed answer: kind, data ({} when a callback took it)
    std::string callback;
  };
  // Service 255, then package number 5 lowest byte first, then 64 data bytes.
  Bytes pkg{255, 5, 0};
  for (int i = 0; i < 64; ++i) pkg.push_back(uint8_t(i));
  // Refusals follow a pattern. An unknown service is answered under service 1 with 0xF7, a known
  // one in the wrong state under its own number with 0xFA. A wrong length gives 0xF7 under its own
  // number, as an ordinary answer and not a last one. Service 23 without data is the exception:
  // service 1 with 0xFF.
  const std::vector<Case> cases = {
      {"unknown service 40", ZELK_STATE_NORMAL, {40, 0}, {ZELK_KIND_LAST, 1, 0xF7}, ""},
      {"service 0", ZELK_STATE_NORMAL, {0}, {ZELK_KIND_LAST, 1, 0xF7}, ""},
      {"service 3 in 0x15", ZELK_STATE_UPDATE, {3, 0}, {ZELK_KIND_LAST, 3, 0xFA}, ""},
      {"service 253 in 0x13", ZELK_STATE_NORMAL, {253, 0}, {ZELK_KIND_LAST, 253, 0xFA}, ""},
      {"service 3 with two bytes", ZELK_STATE_NORMAL, {3, 0, 0}, {ZELK_KIND_ANSWER, 3, 0xF7}, ""},
      {"service 3", ZELK_STATE_NORMAL, {3, 0}, {}, "3"},
      {"service 23 without data", ZELK_STATE_NORMAL, {23, 0}, {ZELK_KIND_LAST, 1, 0xFF}, ""},
      {"service 23", ZELK_STATE_NORMAL, {23, 0, 'A', 'B'}, {}, "23"},
      {"package", ZELK_STATE_UPDATE, pkg, {}, "255"},
      {"read of 7 bytes", ZELK_STATE_NORMAL, {12, 1, 2, 3, 4, 5, 6, 7}, {ZELK_KIND_ANSWER, 12, 0xF7}, ""},
  };
  for (const auto& c : cases) {
    setState(c.state);
    server.calls.clear();
    // The server buffer is not reset between cases, so a new request must be handled even when the
    // answer of the case before is still committed.
    receiveRequest(c.request);
    if (c.callback.empty()) {
      EXPECT_TRUE(server.calls.empty()) << c.what;
      EXPECT_EQ(lib.buffers().server.flags.load(), AB_COMMITTED) << c.what;
      EXPECT_EQ(serverAnswer(), c.answer) << c.what;
    } else {
      ASSERT_EQ(server.calls.size(), 1u) << c.what;
      EXPECT_EQ(server.calls[0].name, c.callback) << c.what;
      EXPECT_EQ(server.calls[0].address, 3) << c.what;
      EXPECT_EQ(server.calls[0].result, 1) << c.what;  // the level
      // After a callback the buffer is not yet committed; it waits for the application to answer,
      // as the answer operations below do.
      EXPECT_EQ(lib.buffers().server.flags.load(), AB_SENT) << c.what;
    }
  }
  setState(ZELK_STATE_NORMAL);
  server.calls.clear();
  receiveRequest({23, 0, 'A', 'B'});
  // Just the payload is handed on, without the service byte and the byte after it.
  EXPECT_EQ(server.calls[0].bytes, (Bytes{'A', 'B'}));
  setState(ZELK_STATE_UPDATE);
  server.calls.clear();
  receiveRequest(pkg);
  ASSERT_EQ(server.calls.size(), 1u);
  // Package number 5 and 64 bytes: the three leading bytes are not counted as data.
  EXPECT_EQ(server.calls[0].ints, (std::vector<uint32_t>{5, 64}));
  EXPECT_EQ(server.calls[0].bytes, Bytes(pkg.begin() + 3, pkg.end()));

  // Answer operations: a normal answer, nothing to answer, overflow.
  setState(ZELK_STATE_NORMAL);
  receiveRequest({3, 0});
  EXPECT_EQ(lib.ZELK_SrvAnswerU32(3, 16, 0x01020304), ZELK_OK_RES);
  // The value follows service and result lowest byte first, so 0x01020304 ends as 4, 3, 2, 1.
  EXPECT_EQ(serverAnswer(), (Bytes{ZELK_KIND_ANSWER, 3, 16, 4, 3, 2, 1}));
  EXPECT_EQ(lib.ZELK_SrvAnswerU32(3, 16, 1), ZELK_ERROR_RES);  // already answered
  lib.ZELK_AppResetFlags(0x01);
  // Freeing the server buffer leaves no request open, so there is nothing this answer could belong
  // to.
  EXPECT_EQ(lib.ZELK_SrvAnswerBytes(3, 16, nullptr, 0), ZELK_ERROR_RES);
  receiveRequest({3, 0});
  const Bytes big(1100, 1);
  // Unlike an oversized client request, an oversized answer is accepted: the data is dropped and a
  // last answer with the overflow result goes out, so the requester still gets a reply.
  EXPECT_EQ(lib.ZELK_SrvAnswerBytes(3, 16, big.data(), uint16_t(big.size())), ZELK_OK_RES);
  EXPECT_EQ(serverAnswer(), (Bytes{ZELK_KIND_LAST, 3, ZELK_OVERFLOW_RES}));
  receiveRequest({3, 0});
  // A failing result drops the three values and turns the answer into a last one that holds just
  // service and result.
  EXPECT_EQ(lib.ZELK_SrvAnswerU8x3(3, ZELK_ERROR_RES, 1, 2, 3), ZELK_OK_RES);
  EXPECT_EQ(serverAnswer(), (Bytes{ZELK_KIND_LAST, 3, 0xFF}));
}
