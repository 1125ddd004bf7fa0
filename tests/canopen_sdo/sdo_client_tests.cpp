// SDO client transfers checked frame by frame.
#include <cstring>
#include <functional>
#include <numeric>

#include "sdo_wire.h"

using namespace canopen;
using sdotest::Completions;
using sdotest::Step;
using sdotest::Wire;

namespace {

// Drives the SDO engine as a client against scripted CAN frames and compares its traffic,
// completions, stored results and time-outs with fixed expectations. A test starts a transfer,
// plays steps in which '>' is a frame the client must send and '<' one the server answers, then
// fetches the result. Time is the plain number w.now, so nothing waits. The rule running through
// the tests is that one line serves one transfer and stays taken until its result is fetched or
// the transfer is closed.
std::vector<uint8_t> iota(size_t n, uint8_t first = 1) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// One upload script: index and sub go into the request, steps hold the whole dialogue, and
// expected is the object after the segments are joined and their unused bytes dropped.
struct UploadCase {
  const char* name;
  uint16_t index;
  uint8_t sub;
  std::vector<Step> steps;
  std::vector<uint8_t> expected;
};

TEST(SdoClient, UploadsMatchTheProtocolFrameByFrame) {
  // Node 10 is 0x0A, hence requests on 0x60A and answers on 0x58A. In an expedited answer bits 2
  // and 3 count unused bytes: 0x4F leaves one byte, while 0x42 gives no size and so yields all
  // four. In a segment bits 1 to 3 count them and bit 0 marks the end: 0x13 is toggle set, one
  // unused, last, so 7 + 6 = 13 bytes. 0x0F has seven unused, which makes an empty object.
  const std::vector<UploadCase> cases = {
      {"expedited 4 bytes", 0x2000, 1,
       {{'>', 0x60A, "40 00 20 01 00 00 00 00"}, {'<', 0x58A, "43 00 20 01 11 22 33 44"}},
       {0x11, 0x22, 0x33, 0x44}},
      {"expedited 1 byte", 0x2222, 1,
       {{'>', 0x60A, "40 22 22 01 00 00 00 00"}, {'<', 0x58A, "4F 22 22 01 07 00 00 00"}},
       {0x07}},
      {"expedited without size", 0x1000, 0,
       {{'>', 0x60A, "40 00 10 00 00 00 00 00"}, {'<', 0x58A, "42 00 10 00 01 02 03 04"}},
       {1, 2, 3, 4}},
      {"segmented 13-byte record", 0x2000, 1,
       {{'>', 0x60A, "40 00 20 01 00 00 00 00"},
        {'<', 0x58A, "41 00 20 01 0D 00 00 00"},
        {'>', 0x60A, "60 00 00 00 00 00 00 00"},
        {'<', 0x58A, "00 01 02 03 04 05 06 07"},
        {'>', 0x60A, "70 00 00 00 00 00 00 00"},
        {'<', 0x58A, "13 08 09 0A 0B 0C 0D 00"}},
       iota(13)},
      {"segmented without size", 0x2000, 2,
       {{'>', 0x60A, "40 00 20 02 00 00 00 00"},
        {'<', 0x58A, "40 00 20 02 00 00 00 00"},
        {'>', 0x60A, "60 00 00 00 00 00 00 00"},
        {'<', 0x58A, "05 01 02 03 04 05 00 00"}},
       iota(5)},
      {"segmented empty object", 0x2000, 3,
       {{'>', 0x60A, "40 00 20 03 00 00 00 00"},
        {'<', 0x58A, "41 00 20 03 00 00 00 00"},
        {'>', 0x60A, "60 00 00 00 00 00 00 00"},
        {'<', 0x58A, "0F 00 00 00 00 00 00 00"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire w;
    Completions done;
    ASSERT_EQ(w.engine.readNetworkDictCallback(10, c.index, c.sub, done.callback()), 0);
    w.play(c.steps);
    // Comparing the whole list proves both that the callback ran exactly once and that it was
    // given the right node.
    ASSERT_EQ(done.nodes, std::vector<uint8_t>{10});
    std::vector<uint8_t> got(64, 0xEE);
    // On entry size is the room in the buffer, on return the length of the object. abortCode
    // starts at 1 so that the zero expected below must have been written by the call.
    uint32_t size = uint32_t(got.size()), abortCode = 1;
    EXPECT_EQ(w.engine.getReadResultNetworkDict(10, got.data(), &size, &abortCode), sdo_status::kFinished);
    EXPECT_EQ(abortCode, 0u);
    // Cutting the buffer to the reported size makes the comparison cover length and content
    // together, the empty object included.
    got.resize(size);
    EXPECT_EQ(got, c.expected);
  }
}

// One download script. The block flag is passed on as the last argument of the start call, so the
// table itself picks block transfer; the other cases leave expedited or segmented to the engine,
// which the expected first frame then shows.
struct DownloadCase {
  const char* name;
  uint16_t index;
  uint8_t sub;
  std::vector<uint8_t> data;
  bool block;
  std::vector<Step> steps;
};

TEST(SdoClient, DownloadsMatchTheProtocolFrameByFrame) {
  // Up to four bytes travel in the first frame; 26 bytes go as 7 + 7 + 7 + 5, so the last command
  // is 0x15: toggle set, two unused, last. In block mode 0x82 is segment 2 with the last-segment
  // flag. In the repeat case the server acknowledges only segment 1 of 2, so bytes 08 to 0E go out
  // again as segment 1 of the next sub-block. Its end command 0xC5 means one unused byte, as 20 =
  // 7 + 7 + 6, and the CRC field stays zero because the 0xA0 answer did not offer CRC.
  const std::vector<DownloadCase> cases = {
      {"expedited 4 bytes: heartbeat consumer", 0x1016, 1, {0xE8, 0x03, 0x01, 0x00}, false,
       {{'>', 0x60A, "23 16 10 01 E8 03 01 00"}, {'<', 0x58A, "60 16 10 01 00 00 00 00"}}},
      {"expedited 1 byte: diagnose session", 0x2222, 1, {0x01}, false,
       {{'>', 0x60A, "2F 22 22 01 01 00 00 00"}, {'<', 0x58A, "60 22 22 01 00 00 00 00"}}},
      {"expedited 2 bytes", 0x3001, 5, {0x34, 0x12}, false,
       {{'>', 0x60A, "2B 01 30 05 34 12 00 00"}, {'<', 0x58A, "60 01 30 05 00 00 00 00"}}},
      {"segmented 26-byte record", 0x2000, 1, iota(26), false,
       {{'>', 0x60A, "21 00 20 01 1A 00 00 00"},
        {'<', 0x58A, "60 00 20 01 00 00 00 00"},
        {'>', 0x60A, "00 01 02 03 04 05 06 07"},
        {'<', 0x58A, "20 00 00 00 00 00 00 00"},
        {'>', 0x60A, "10 08 09 0A 0B 0C 0D 0E"},
        {'<', 0x58A, "30 00 00 00 00 00 00 00"},
        {'>', 0x60A, "00 0F 10 11 12 13 14 15"},
        {'<', 0x58A, "20 00 00 00 00 00 00 00"},
        {'>', 0x60A, "15 16 17 18 19 1A 00 00"},
        {'<', 0x58A, "30 00 00 00 00 00 00 00"}}},
      {"block with CRC, 10 bytes in one sub-block", 0x1F50, 1, iota(10), true,
       {{'>', 0x60A, "C6 50 1F 01 0A 00 00 00"},
        {'<', 0x58A, "A4 50 1F 01 7F 00 00 00"},
        {'>', 0x60A, "01 01 02 03 04 05 06 07"},
        {'>', 0x60A, "82 08 09 0A 00 00 00 00"},
        {'<', 0x58A, "A2 02 7F 00 00 00 00 00"},
        // 4 bytes of the last segment unused; CRC of 01..0A
        {'>', 0x60A, "D1 " + [] {
           auto d = iota(10);
           // The expected CRC comes from sdoBlockCrc, so this case pins where the CRC sits in the
           // end frame and its byte order, low byte first, and not the values of the algorithm.
           uint16_t crc = sdoBlockCrc(d.data(), d.size());
           char t[8];
           std::snprintf(t, sizeof t, "%02X %02X", crc & 0xFF, crc >> 8);
           return std::string(t);
         }() + " 00 00 00 00 00"},
        {'<', 0x58A, "A1 00 00 00 00 00 00 00"}}},
      {"block without server CRC, sub-blocks of 2 and a repeat", 0x1F50, 1, iota(20), true,
       {{'>', 0x60A, "C6 50 1F 01 14 00 00 00"},
        {'<', 0x58A, "A0 50 1F 01 02 00 00 00"},
        {'>', 0x60A, "01 01 02 03 04 05 06 07"},
        {'>', 0x60A, "02 08 09 0A 0B 0C 0D 0E"},
        {'<', 0x58A, "A2 01 02 00 00 00 00 00"},  // second segment lost
        {'>', 0x60A, "01 08 09 0A 0B 0C 0D 0E"},
        {'>', 0x60A, "82 0F 10 11 12 13 14 00"},
        {'<', 0x58A, "A2 02 02 00 00 00 00 00"},
        {'>', 0x60A, "C5 00 00 00 00 00 00 00"},
        {'<', 0x58A, "A1 00 00 00 00 00 00 00"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire w;
    Completions done;
    ASSERT_EQ(w.engine.writeNetworkDictCallBack(10, c.index, c.sub, uint32_t(c.data.size()), c.data.data(),
                                                done.callback(), c.block),
              0);
    w.play(c.steps);
    ASSERT_EQ(done.nodes, std::vector<uint8_t>{10});
    uint32_t abortCode = 1;
    EXPECT_EQ(w.engine.getWriteResultNetworkDict(10, &abortCode), sdo_status::kFinished);
    EXPECT_EQ(abortCode, 0u);
    // The argument is a line number, not a node. Once the transfer has finished nothing may be
    // left to send, whichever of the three transfer kinds was used.
    EXPECT_EQ(w.engine.getSDOlineRestBytes(0), 0u);
  }
}

TEST(SdoClient, RestBytesCountDownDuringASegmentedDownload) {
  Wire w;
  auto data = iota(20);
  ASSERT_EQ(w.engine.writeNetworkDict(10, 0x2000, 1, 20, data.data()), 0);
  // The count is already the full length before any answer arrives, since the opening frame of a
  // segmented download announces the size but carries no data.
  EXPECT_EQ(w.engine.getSDOlineRestBytes(0), 20u);
  w.play({{'>', 0x60A, "21 00 20 01 14 00 00 00"},
          {'<', 0x58A, "60 00 20 01 00 00 00 00"},
          {'>', 0x60A, "00 01 02 03 04 05 06 07"},
          {'<', 0x58A, "20 00 00 00 00 00 00 00"},
          {'>', 0x60A, "10 08 09 0A 0B 0C 0D 0E"}});
  // The script stops with the second segment sent but not confirmed. Only the confirmed 7 bytes
  // are taken off, so 20 - 7 = 13 remain even though 14 bytes have been on the wire.
  EXPECT_EQ(w.engine.getSDOlineRestBytes(0), 13u);
  uint32_t abortCode = 0;
  // Asking for the result in the middle of a transfer is allowed and reports progress.
  EXPECT_EQ(w.engine.getWriteResultNetworkDict(10, &abortCode), sdo_status::kDownloadInProgress);
  EXPECT_EQ(w.engine.getSDOlineRestBytes(7), 0u) << "a line that does not exist has nothing to send";
}

// ---------------------------------------------------------------- time-outs and aborts

TEST(SdoClient, SilentServerIsAbortedAfter4000ms) {
  // The clock stands still unless the test moves w.now, and the engine acts on a passed deadline
  // when onTimer is called. That lets the test check both sides of the limit to the millisecond.
  Wire w;
  Completions done;
  ASSERT_EQ(w.engine.readNetworkDictCallback(10, 0x2000, 1, done.callback()), 0);
  w.play({{'>', 0x60A, "40 00 20 01 00 00 00 00"}});
  ASSERT_TRUE(w.engine.nextDeadline().has_value());
  EXPECT_EQ(*w.engine.nextDeadline(), w.now + 4000);
  // At 3999 ms the transfer must still be alive; the one further millisecond below reaches the
  // deadline, so the limit itself already counts as expired.
  w.now += 3999;
  w.engine.onTimer();
  EXPECT_TRUE(done.nodes.empty());
  w.now += 1;
  w.engine.onTimer();
  // The abort frame repeats index and sub-index and carries its code low byte first, so 00 00 04
  // 05 is 0x05040000.
  w.play({{'>', 0x60A, "80 00 20 01 00 00 04 05"}});
  ASSERT_EQ(done.nodes.size(), 1u);
  uint32_t size = 4, abortCode = 0;
  uint8_t buf[4] = {};
  // A time-out is raised by the client itself, hence the internal status; an abort sent by the
  // server gives kAbortedByPeer instead.
  EXPECT_EQ(w.engine.getReadResultNetworkDict(10, buf, &size, &abortCode), sdo_status::kAbortedInternal);
  EXPECT_EQ(abortCode, sdo_abort::kTimeout);
  EXPECT_FALSE(w.engine.nextDeadline().has_value());
  // A late answer after the abort changes nothing.
  w.engine.onFrame(sdotest::frame(0x58A, "43 00 20 01 11 22 33 44"));
  // The count is still one, so a finished transfer cannot complete a second time.
  EXPECT_EQ(done.nodes.size(), 1u);
}

TEST(SdoClient, EveryAnswerRestartsTheTimeOut) {
  // The answer at 3000 ms moves the deadline from 4000 to 7000. The check at 6000 would fail if
  // the first deadline were still in force, and the last step lands exactly on 7000.
  Wire w;
  Completions done;
  auto data = iota(20);
  ASSERT_EQ(w.engine.writeNetworkDictCallBack(10, 0x2000, 1, 20, data.data(), done.callback()), 0);
  w.now += 3000;
  w.engine.onFrame(sdotest::frame(0x58A, "60 00 20 01 00 00 00 00"));
  w.now += 3000;
  w.engine.onTimer();
  EXPECT_TRUE(done.nodes.empty());
  w.now += 1000;
  w.engine.onTimer();
  EXPECT_EQ(done.nodes.size(), 1u);
}

TEST(SdoClient, ServerAbortReachesTheCompletionWithItsCode) {
  // Both directions are run because their results are fetched through different functions, which
  // must agree on status and code.
  for (bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    Wire w;
    Completions done;
    uint8_t value = 1;
    if (upload)
      ASSERT_EQ(w.engine.readNetworkDictCallback(10, 0x2000, 1, done.callback()), 0);
    else
      ASSERT_EQ(w.engine.writeNetworkDictCallBack(10, 0x2000, 1, 1, &value, done.callback()), 0);
    // The start call has already sent the request. Dropping it here lets the script begin with the
    // server's abort.
    w.sent.clear();
    w.play({{'<', 0x58A, "80 00 20 01 00 00 02 06"}});
    ASSERT_EQ(done.nodes.size(), 1u);
    uint32_t abortCode = 0, size = 4;
    uint8_t buf[4];
    const uint8_t status = upload ? w.engine.getReadResultNetworkDict(10, buf, &size, &abortCode)
                                  : w.engine.getWriteResultNetworkDict(10, &abortCode);
    EXPECT_EQ(status, sdo_status::kAbortedByPeer);
    EXPECT_EQ(abortCode, 0x06020000u);
  }
}

// ---------------------------------------------------------------- results

TEST(SdoClient, ReadResultKeepsATooSmallBufferUntouchedAndReportsTheRealSize) {
  Wire w;
  // With no callback the caller learns of the end by asking for the result, which works the same
  // way.
  ASSERT_EQ(w.engine.readNetworkDictCallback(10, 0x3001, 1, nullptr), 0);
  w.play({{'>', 0x60A, "40 01 30 01 00 00 00 00"}, {'<', 0x58A, "4B 01 30 01 34 12 00 00"}});

  uint8_t small[1] = {0xEE};
  uint32_t size = 1, abortCode = 9;
  // A refused fetch writes neither the buffer nor size, so size stays 1 here; the real length 2
  // arrives with the successful fetch below. The refusal does not count as fetching, so the result
  // and its line are kept.
  EXPECT_EQ(w.engine.getReadResultNetworkDict(10, small, &size, &abortCode), sdo_status::kBufferTooSmall);
  EXPECT_EQ(small[0], 0xEE);
  EXPECT_EQ(size, 1u);
  // The result is still there for a buffer that fits; a larger buffer than
  // the answer learns the real size.
  uint8_t big[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  size = 4;
  EXPECT_EQ(w.engine.getReadResultNetworkDict(10, big, &size, &abortCode), sdo_status::kFinished);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(big[0], 0x34);
  EXPECT_EQ(big[1], 0x12);
  // Bytes past the end of the answer stay as the caller left them, even though the buffer had room
  // for four.
  EXPECT_EQ(big[2], 0xEE);
}

TEST(SdoClient, FinishedAndFetchedLineIsFreeForTheNextRequest) {
  // Walks one line through its states: running, finished but unfetched, and free. A start is
  // refused in the first two, for the same node as well as for another one.
  Wire w;
  // Started and running: a second request to any node is refused.
  ASSERT_EQ(w.engine.readNetworkDictCallback(10, 0x2000, 1, nullptr), 0);
  EXPECT_EQ(w.engine.readNetworkDictCallback(10, 0x2000, 2, nullptr), kSdoStartRefused);
  EXPECT_EQ(w.engine.readNetworkDictCallback(11, 0x2000, 2, nullptr), kSdoStartRefused);
  w.play({{'>', 0x60A, "40 00 20 01 00 00 00 00"}, {'<', 0x58A, "4F 00 20 01 05 00 00 00"}});
  // Finished but the result not fetched yet: it is not thrown away.
  EXPECT_EQ(w.engine.readNetworkDictCallback(10, 0x2000, 2, nullptr), kSdoStartRefused);
  // This fetch is what frees the line. Leaving it out would make the next start fail with
  // kSdoStartRefused.
  uint8_t b = 0;
  uint32_t size = 1, abortCode = 0;
  ASSERT_EQ(w.engine.getReadResultNetworkDict(10, &b, &size, &abortCode), sdo_status::kFinished);
  // Fetched: the next request to the same node and then to another node start
  // without a close in between.
  ASSERT_EQ(w.engine.readNetworkDictCallback(10, 0x2000, 2, nullptr), 0);
  w.play({{'>', 0x60A, "40 00 20 02 00 00 00 00"}, {'<', 0x58A, "4F 00 20 02 06 00 00 00"}});
  ASSERT_EQ(w.engine.getReadResultNetworkDict(10, &b, &size, &abortCode), sdo_status::kFinished);
  EXPECT_EQ(b, 6);
  const uint8_t v = 1;
  // Node 11 is 0x0B, so the same line now talks on 0x60B and 0x58B: the binding to a node lasts
  // for one transfer, not for good.
  ASSERT_EQ(w.engine.writeNetworkDict(11, 0x2222, 1, 1, &v), 0);
  w.play({{'>', 0x60B, "2F 22 22 01 01 00 00 00"}, {'<', 0x58B, "60 22 22 01 00 00 00 00"}});
  EXPECT_EQ(w.engine.getWriteResultNetworkDict(11, &abortCode), sdo_status::kFinished);
}

TEST(SdoClient, CompletionCanFetchAndStartTheNextTransferAtOnce) {
  Wire w;
  uint8_t first = 0;
  int calls = 0;
  // The engine is entered again from inside its own callback, so the line must already count as
  // finished by then. Fetching has to come before the write, because an unfetched result would
  // refuse it. The lambda returns void because the ASSERT macros leave through a plain return.
  std::function<void(uint8_t)> chain = [&](uint8_t node) {
    ++calls;
    uint32_t size = 1, code = 0;
    ASSERT_EQ(w.engine.getReadResultNetworkDict(node, &first, &size, &code), sdo_status::kFinished);
    const uint8_t v = uint8_t(first + 1);
    ASSERT_EQ(w.engine.writeNetworkDictCallBack(node, 0x2222, 1, 1, &v, [&](uint8_t) { ++calls; }), 0);
  };
  ASSERT_EQ(w.engine.readNetworkDictCallback(10, 0x2222, 1, chain), 0);
  w.play({{'>', 0x60A, "40 22 22 01 00 00 00 00"},
          {'<', 0x58A, "4F 22 22 01 04 00 00 00"},
          {'>', 0x60A, "2F 22 22 01 05 00 00 00"},
          {'<', 0x58A, "60 22 22 01 00 00 00 00"}});
  // One call for the read and one for the chained write. The value shows the order too: 4 is read,
  // and 4 + 1 = 5 goes out in the write frame.
  EXPECT_EQ(calls, 2);
}

TEST(SdoClient, CloseAbortsARunningTransferAndFreesTheLine) {
  Wire w;
  auto data = iota(10);
  ASSERT_EQ(w.engine.writeNetworkDict(10, 0x2000, 1, 10, data.data()), 0);
  // Closing a running transfer tells the server with abort code 0x08000000 and frees the line
  // without any result being fetched, as the new read at the end shows.
  ASSERT_EQ(w.engine.closeSDOtransfer(10, kSdoClient), 0);
  w.play({{'>', 0x60A, "21 00 20 01 0A 00 00 00"}, {'>', 0x60A, "80 00 20 01 00 00 00 08"}});
  EXPECT_EQ(w.engine.closeSDOtransfer(10, kSdoClient), kSdoStartRefused) << "nothing left to close";
  EXPECT_FALSE(w.engine.nextDeadline().has_value());
  ASSERT_EQ(w.engine.readNetworkDictCallback(10, 0x2000, 1, nullptr), 0);
}

TEST(SdoClient, StartRefusesDataLargerThanTheLine) {
  SdoConfig config;
  // The limit is inclusive: 17 bytes are refused before any frame goes out and 16 are accepted.
  // The second start also shows that a refused one leaves the line free.
  config.lineCapacity = 16;
  Wire w(config);
  std::vector<uint8_t> data(17);
  EXPECT_EQ(w.engine.writeNetworkDict(10, 0x1F50, 1, 17, data.data(), true), kSdoStartRefused);
  EXPECT_TRUE(w.sent.empty());
  EXPECT_EQ(w.engine.writeNetworkDict(10, 0x1F50, 1, 16, data.data(), true), 0);
}

// ---------------------------------------------------------------- bad answers

struct BadCase {
  const char* name;
  // Picks the request that opens the script: a read when true, otherwise a write of the ten bytes
  // 1 to 10.
  bool upload;
  std::vector<Step> steps;  // the last '>' step is the abort the client sends
  // Expected in the fetched result; the abort frame in steps carries the same code, low byte
  // first.
  uint32_t abortCode;
};

TEST(SdoClient, BadAnswersAreAbortedWithTheRightCode) {
  // With a 16-byte line, an announced 0x11 = 17 bytes is refused at once, while without a size the
  // third segment is the one that overruns, as 7 + 7 + 7 = 21. Seven bytes break an announced 5
  // from above and, when marked last, an announced 10 from below. The toggle starts at 0 and must
  // flip, so a second segment 0x01 or a first confirmation 0x30 is wrong.
  const std::vector<BadCase> cases = {
      {"upload larger than the line", true,
       {{'>', 0x60A, "40 00 20 01 00 00 00 00"},
        {'<', 0x58A, "41 00 20 01 11 00 00 00"},
        {'>', 0x60A, "80 00 20 01 05 00 04 05"}},
       sdo_abort::kOutOfMemory},
      {"unsized upload running past the line", true,
       {{'>', 0x60A, "40 00 20 01 00 00 00 00"},
        {'<', 0x58A, "40 00 20 01 00 00 00 00"},
        {'>', 0x60A, "60 00 00 00 00 00 00 00"},
        {'<', 0x58A, "00 01 02 03 04 05 06 07"},
        {'>', 0x60A, "70 00 00 00 00 00 00 00"},
        {'<', 0x58A, "10 01 02 03 04 05 06 07"},
        {'>', 0x60A, "60 00 00 00 00 00 00 00"},
        {'<', 0x58A, "00 01 02 03 04 05 06 07"},
        {'>', 0x60A, "80 00 20 01 05 00 04 05"}},
       sdo_abort::kOutOfMemory},
      {"segments beyond the announced size", true,
       {{'>', 0x60A, "40 00 20 01 00 00 00 00"},
        {'<', 0x58A, "41 00 20 01 05 00 00 00"},
        {'>', 0x60A, "60 00 00 00 00 00 00 00"},
        {'<', 0x58A, "00 01 02 03 04 05 06 07"},
        {'>', 0x60A, "80 00 20 01 12 00 07 06"}},
       sdo_abort::kLengthTooHigh},
      {"last segment short of the announced size", true,
       {{'>', 0x60A, "40 00 20 01 00 00 00 00"},
        {'<', 0x58A, "41 00 20 01 0A 00 00 00"},
        {'>', 0x60A, "60 00 00 00 00 00 00 00"},
        {'<', 0x58A, "01 01 02 03 04 05 06 07"},
        {'>', 0x60A, "80 00 20 01 13 00 07 06"}},
       sdo_abort::kLengthTooLow},
      {"upload toggle bit not alternated", true,
       {{'>', 0x60A, "40 00 20 01 00 00 00 00"},
        {'<', 0x58A, "41 00 20 01 0E 00 00 00"},
        {'>', 0x60A, "60 00 00 00 00 00 00 00"},
        {'<', 0x58A, "00 01 02 03 04 05 06 07"},
        {'>', 0x60A, "70 00 00 00 00 00 00 00"},
        {'<', 0x58A, "01 01 02 03 04 05 06 07"},
        {'>', 0x60A, "80 00 20 01 00 00 03 05"}},
       sdo_abort::kToggleNotAlternated},
      {"download confirmation with the wrong toggle", false,
       {{'>', 0x60A, "21 00 20 01 0A 00 00 00"},
        {'<', 0x58A, "60 00 20 01 00 00 00 00"},
        {'>', 0x60A, "00 01 02 03 04 05 06 07"},
        {'<', 0x58A, "30 00 00 00 00 00 00 00"},
        {'>', 0x60A, "80 00 20 01 00 00 03 05"}},
       sdo_abort::kToggleNotAlternated},
      {"download answer to an upload", true,
       {{'>', 0x60A, "40 00 20 01 00 00 00 00"},
        {'<', 0x58A, "60 00 20 01 00 00 00 00"},
        {'>', 0x60A, "80 00 20 01 01 00 04 05"}},
       sdo_abort::kInvalidCommand},
      {"answer for another object", true,
       {{'>', 0x60A, "40 00 20 01 00 00 00 00"},
        {'<', 0x58A, "43 00 20 02 01 02 03 04"},
        {'>', 0x60A, "80 00 20 01 00 00 00 08"}},
       sdo_abort::kGeneralError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SdoConfig config;
    config.lineCapacity = 16;
    Wire w(config);
    Completions done;
    const auto data = iota(10);
    if (c.upload)
      ASSERT_EQ(w.engine.readNetworkDictCallback(10, 0x2000, 1, done.callback()), 0);
    else
      ASSERT_EQ(w.engine.writeNetworkDictCallBack(10, 0x2000, 1, 10, data.data(), done.callback()), 0);
    w.play(c.steps);
    // A bad answer still ends the transfer in the ordinary way: one completion, then a status and
    // code to fetch.
    ASSERT_EQ(done.nodes.size(), 1u);
    uint32_t abortCode = 0, size = 16;
    uint8_t buf[16];
    const uint8_t status = c.upload ? w.engine.getReadResultNetworkDict(10, buf, &size, &abortCode)
                                    : w.engine.getWriteResultNetworkDict(10, &abortCode);
    EXPECT_EQ(status, sdo_status::kAbortedInternal);
    EXPECT_EQ(abortCode, c.abortCode);
  }
}

TEST(SdoClient, FramesOfOtherNodesAndIdleLinesAreIgnored) {
  Wire w;
  EXPECT_FALSE(w.engine.onFrame(sdotest::frame(0x58A, "43 00 20 01 11 22 33 44"))) << "no line bound yet";
  EXPECT_FALSE(w.engine.onFrame(sdotest::frame(0x18A, "01 02")));
  Completions done;
  ASSERT_EQ(w.engine.readNetworkDictCallback(10, 0x2000, 1, done.callback()), 0);
  // Removes the read request, so that the later check for an empty list speaks about the reaction
  // to the stray frames alone.
  w.sent.clear();
  EXPECT_FALSE(w.engine.onFrame(sdotest::frame(0x58B, "43 00 20 01 11 22 33 44")));
  // The return value says whether the frame belongs to a transfer, not whether it was used. A
  // three-byte frame on the right identifier gives true, yet it neither completes nor aborts the
  // read.
  EXPECT_TRUE(w.engine.onFrame(sdotest::frame(0x58A, "43 00 20"))) << "short frame is ours but dropped";
  EXPECT_TRUE(done.nodes.empty());
  EXPECT_TRUE(w.sent.empty());
}

}  // namespace
