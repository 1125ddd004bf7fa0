// Downloads through the converter's exports, as the download windows drive
// them: start, then poll the progress; the machine's side is the simulated
// node with its block-download receiver and program-download objects.
#include <filesystem>
#include <fstream>
#include <functional>

#include "download_target.h"
#include "quenda_rig.h"

namespace quendatest {
namespace {

namespace fs = std::filesystem;

// Byte i is seed + 31 * i + i / 256, cut to eight bits. 31 * 256 is a multiple of 256, so without
// the last term the bytes would repeat every 256 and all full 1024-byte packets would be equal.
// With it and seed 7, byte 0 is 7, byte 256 is 8 and byte 1024 is 11, so a swapped or doubled
// packet changes the received file.
V pattern(size_t n, uint8_t seed = 7) {
  V v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 31 + (i >> 8));
  return v;
}

// Gives each test a scratch directory of its own and the helpers to start a transfer and wait for
// its end.
class DownloadRig : public QuendaRig {
 protected:
  void SetUp() override {
    QuendaRig::SetUp();
    dir = fs::temp_directory_path() / ("quenda_dl_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left behind under the same name would otherwise bring old files into the test.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // The base rig goes down first, so the files stay in place until its teardown has returned.
    QuendaRig::TearDown();
    fs::remove_all(dir);
  }
  // Writes the bytes and returns the plain path, without the closing '@'. The stream is a
  // temporary and closes at the end of its statement, so the data are flushed before the caller
  // gets the path. An existing file of that name is replaced, which lets a loop reuse one name.
  std::string file(const std::string& name, const V& bytes) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p.string();
  }
  // The exports take their strings with a closing '@'. The result is a temporary: its c_str() is
  // valid only within the call it is passed to.
  static std::string at(const std::string& path) { return path + "@"; }

  struct End {
    int32_t result = -1;   // of the poll that saw the end
    uint8_t percent = 0;
    uint8_t maxRunning = 0;  // highest percent seen while running
  };
  // Polls a progress export until the transfer has ended (100 or a failure).
  End poll(int32_t (*progress)(uint8_t*), std::chrono::milliseconds timeout = 30s) {
    End e;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      // A mark no progress value uses. Should the export return 0 without writing a percent, 0xEE
      // (238) ends up in maxRunning and the tests' limit of 99 catches it.
      uint8_t p = 0xEE;
      const int32_t r = progress(&p);
      // A non-zero result ends the wait whatever the percent says; with result 0 only 100 does.
      // That last poll is not counted in maxRunning.
      if (r != 0 || p == 100) {
        e.result = r;
        e.percent = p;
        return e;
      }
      e.maxRunning = std::max(e.maxRunning, p);
      std::this_thread::sleep_for(2ms);
    }
    // Time ran out: result is still -1, which matches neither the 0 nor the 4 the tests expect, so
    // a hang is not taken for a reported failure.
    return e;
  }
  // Bounded wait for a condition the stack's threads bring about.
  static bool eventually(const std::function<bool()>& met, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it runs at least once, and never again after it
    // was met. Callers rely on this when the condition itself starts a download: the first
    // accepted start is the only one.
    while (!met()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // Counts the requests for one object, written as index:subindex. 1016:1 is the first object read
  // on every new connection, so its count rises by one per connection.
  size_t count(const std::string& object) {
    const auto o = sdoObjects();
    return size_t(std::count(o.begin(), o.end(), object));
  }

  fs::path dir;
};

TEST_F(DownloadRig, BlockDownloadSendsPacketsBetweenRecordsAndReconnects) {
  struct Case {
    size_t size;
    std::vector<size_t> packets;
    std::vector<uint16_t> states;
  };
  // Three records (0, 1, 2) come first, then one record in state 4 per packet, then 6 as the
  // close. 2500 bytes give 1024 + 1024 + 452, so three 4s; 2048 bytes divide evenly and must not
  // produce an empty third packet.
  const Case cases[] = {
      {2500, {1024, 1024, 452}, {0, 1, 2, 4, 4, 4, 6}},
      {2048, {1024, 1024}, {0, 1, 2, 4, 4, 6}},
  };
  connect();
  simnode::DownloadTarget target(machine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const size_t connectionsBefore = count("1016:1");
    const V data = pattern(c.size);
    const std::string path = file("panel.bin", data);
    // The target's logs run on through both cases, so each case looks only at what was added after
    // these marks.
    const size_t recordsBefore = target.records().size();
    const size_t packetsBefore = target.packetSizes().size();
    ASSERT_EQ(lib.StartBlockDownloadFile(at(path).c_str(), 10240), 0);
    const End e = poll(lib.GetBlockDownloadProgress);
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.percent, 100);
    EXPECT_LE(e.maxRunning, 99);

    const auto records = target.records();
    std::vector<uint16_t> s;
    for (size_t i = recordsBefore; i < records.size(); ++i) s.push_back(records[i].state);
    EXPECT_EQ(s, c.states);
    // Both file sizes expect the same bytes here, so the first record cannot yet hold the packet
    // count or the file size; the third one does. 00 04 is the packet size 1024, low byte first.
    const auto& first = records[recordsBefore];
    EXPECT_EQ(hex(first.wire), hex(V{0x02, 0, 0, 0, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    const auto& third = records[recordsBefore + 2];
    EXPECT_EQ(third.packetCount, c.packets.size());
    EXPECT_EQ(third.fileSize, c.size);
    const auto sizes = target.packetSizes();
    EXPECT_EQ(std::vector<size_t>(sizes.begin() + long(packetsBefore), sizes.end()), c.packets);
    EXPECT_EQ(target.file(), data);
    EXPECT_TRUE(target.sequenceErrors().empty()) << target.sequenceErrors().front();

    // The connection is closed and started again 1500 ms later; the
    // converter answers busy until then.
    const V identify{0xAA, 0x01, 0xE6};
    EXPECT_EQ(hex(send(identify)), "AA 02 E6 02 6A");
    EXPECT_EQ(hex(untilDone(identify)), "AA 02 E6 01 6B");
    // The pause may begin shortly before the poll sees the 100, so the measured time can fall a
    // little under 1500 ms; the limit leaves 100 ms for that.
    EXPECT_GE(std::chrono::steady_clock::now() - ended, 1400ms);
    EXPECT_EQ(count("1016:1"), connectionsBefore + 1);
    // The end stays readable until the next start.
    uint8_t p = 0;
    EXPECT_EQ(lib.GetBlockDownloadProgress(&p), 0);
    EXPECT_EQ(p, 100);
    // The other kind never ran.
    p = 0x55;
    EXPECT_EQ(lib.GetFirmwareDownloadProgress(&p), 4);
    EXPECT_EQ(p, 0x55);
  }
}

TEST_F(DownloadRig, StartsByAddressAndRefusesWhileOneRuns) {
  connect();
  uint8_t p = 0x55;
  EXPECT_EQ(lib.GetBlockDownloadProgress(&p), 4) << "no download ever started";
  EXPECT_EQ(p, 0x55);
  simnode::DownloadTarget target(machine);
  const std::string path = file("a.bin", pattern(3000));
  EXPECT_EQ(lib.StartBlockDownloadFile(at(path).c_str(), 0), 4) << "invalid address";

  // While one runs no other download starts; after its end one does.
  machine.setSdoDelay(5ms);
  // The delayed answers keep this transfer running while the next two starts are tried; at full
  // speed it could be over before them.
  ASSERT_EQ(lib.StartBlockDownloadFile(at(path).c_str(), 21760), 0);
  EXPECT_EQ(lib.StartBlockDownloadFile(at(path).c_str(), 10240), 4);
  EXPECT_EQ(lib.StartFirmwareDownload(at(path).c_str()), 4);
  EXPECT_EQ(poll(lib.GetBlockDownloadProgress).percent, 100);
  machine.setSdoDelay(0ms);
  EXPECT_EQ(target.records().front().uploadIndex, 3u);
  // This download ended with a reconnect, and the starts below need a connected machine again.
  ASSERT_EQ(hex(untilDone({0xAA, 0x01, 0xE6})), "AA 02 E6 01 6B");

  struct Case {
    int32_t address;
    uint32_t id;
  };
  // The start address selects the block id the records carry: 768 gives 4 and 1024 gives 5, while
  // 20736 is accepted with the id 0xFFFFFFFF.
  for (const Case& c : {Case{20736, 0xFFFFFFFFu}, Case{768, 4}, Case{1024, 5}}) {
    SCOPED_TRACE(c.address);
    const size_t before = target.records().size();
    const size_t connections = count("1016:1");
    ASSERT_EQ(lib.StartBlockDownloadFile(at(path).c_str(), c.address), 0);
    EXPECT_EQ(poll(lib.GetBlockDownloadProgress).percent, 100);
    EXPECT_EQ(target.records()[before].uploadIndex, c.id);
    // Block id 4 ends idle with the connection kept.
    if (c.id == 4) {
      EXPECT_EQ(hex(send({0xAA, 0x01, 0xE6})), "AA 02 E6 01 6B");
      // Longer than the 1500 ms reconnect pause, so a reconnect that was merely late would still
      // show in the count.
      std::this_thread::sleep_for(1700ms);
      EXPECT_EQ(count("1016:1"), connections);
    } else {
      EXPECT_EQ(hex(untilDone({0xAA, 0x01, 0xE6})), "AA 02 E6 01 6B");
      EXPECT_EQ(count("1016:1"), connections + 1);
    }
  }
  // The service protocol's own writes into the download area are refused.
  EXPECT_EQ(send(write16(10240, {1, 2, 3})).at(3), 3);
  EXPECT_EQ(send(write16(22527, {1, 2, 3})).at(3), 3);

  // DeInit forgets the outcome.
  lib.DllDeInit();
  p = 0x55;
  EXPECT_EQ(lib.GetBlockDownloadProgress(&p), 4);
  EXPECT_EQ(p, 0x55);
}

TEST_F(DownloadRig, FailedTransfersAreNeverReportedDone) {
  connect();
  simnode::DownloadTarget target(machine);
  const V data = pattern(2500, 3);
  const std::string path = file("d.bin", data);
  const std::string empty = file("empty.bin", {});
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::string path;
    bool success;
    uint16_t lastState;
  };
  // The block start accepts an empty or missing file, and the failure appears only in the
  // progress. State 6 closes a good transfer and 7 a failed one; when a record itself is refused,
  // nothing follows it and 4 stays the last state.
  const Case cases[] = {
      {"packet 2 refused once", [&] { target.abortPacket(target.packetSizes().size() + 1, 1); }, path, true, 6},
      {"packet 2 refused three times", [&] { target.abortPacket(target.packetSizes().size() + 1, 3); }, path, false, 7},
      {"record refused in state 4", [&] { target.abortRecordInState(4); }, path, false, 4},
      {"empty file", [] {}, empty, false, 7},
      {"missing file", [] {}, (dir / "none.bin").string(), false, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = target.records().size();
    const size_t packetsBefore = target.packetSizes().size();
    // The packet number counts over all cases, so it has to be worked out now and not when the
    // table is built: 0 + 1 in the first case, 4 + 1 in the second, after the four packets of the
    // first.
    c.fault();
    // A failure is reported while its closing record may still be on its
    // way; the next start is taken once that transfer has ended.
    ASSERT_TRUE(eventually([&] { return lib.StartBlockDownloadFile(at(c.path).c_str(), 768) == 0; }));
    const End e = poll(lib.GetBlockDownloadProgress);
    if (c.success) {
      EXPECT_EQ(e.result, 0);
      EXPECT_EQ(e.percent, 100);
      EXPECT_EQ(target.file(), data);
      const auto sizes = target.packetSizes();
      EXPECT_EQ(std::vector<size_t>(sizes.begin() + long(packetsBefore), sizes.end()),
                (std::vector<size_t>{1024, 1024, 1024, 452}))
          << "the refused packet goes out again";
    } else {
      EXPECT_EQ(e.result, 4);
    }
    EXPECT_TRUE(eventually([&] { return target.records().back().state == c.lastState; }))
        << target.records().back().state;
    // Still failed on the next poll, and the mark is gone: a new start works.
    uint8_t p = 0;
    EXPECT_EQ(lib.GetBlockDownloadProgress(&p), c.success ? 0 : 4);
    EXPECT_GT(target.records().size(), before);
  }
  const size_t before = target.records().size();
  ASSERT_TRUE(eventually([&] { return lib.StartBlockDownloadFile(at(path).c_str(), 768) == 0; }));
  EXPECT_EQ(poll(lib.GetBlockDownloadProgress).percent, 100);
  EXPECT_TRUE(eventually([&] { return target.records().back().state == 6; }));
  EXPECT_GT(target.records().size(), before);
}

TEST_F(DownloadRig, LinePulledMidBlockEndsAsALostConnection) {
  connect();
  simnode::DownloadTarget target(machine);
  const std::string path = file("big.bin", pattern(60 * 1024));
  ASSERT_EQ(lib.StartBlockDownloadFile(at(path).c_str(), 10240), 0);
  // Three of the 60 packets have arrived, so the line is cut during the transfer and not before
  // it.
  ASSERT_TRUE(eventually([&] { return target.packetSizes().size() >= 3; }));
  adapter.hangUp();
  // The SDO time-out of the packet in flight ends it: a failure, no hang.
  const End e = poll(lib.GetBlockDownloadProgress, 30s);
  EXPECT_EQ(e.result, 4);
  EXPECT_LT(target.packetSizes().size(), 60u);
  // The converter is left in its error state, as after any lost request.
  const V a = untilDone(fetch16(), 30s);
  ASSERT_GT(a.size(), 3u);
  EXPECT_EQ(a[3], 3) << hex(a);
  EXPECT_EQ(lib.DllDeInit(), 0);
}

// A refused start leaves no outcome behind: the progress export still answers 4 and does not touch
// the byte.
TEST_F(DownloadRig, PacketSizeZeroOfAnUnknownMachineIsRefused) {
  start();  // no machine connected: the dummy model has no download blocks
  const std::string path = file("x.bin", pattern(100));
  EXPECT_EQ(lib.StartBlockDownloadFile(at(path).c_str(), 10240), 4);
  uint8_t p = 0x55;
  EXPECT_EQ(lib.GetBlockDownloadProgress(&p), 4);
  EXPECT_EQ(p, 0x55);
}

TEST_F(DownloadRig, DeInitDuringATransferThenANewStartWorks) {
  connect();
  simnode::DownloadTarget target(machine);
  // 5000 bytes need nine records and five packets. At 20 ms for one answer each that is at least
  // 280 ms, so the stop after 100 ms falls inside the transfer.
  machine.setSdoDelay(20ms);
  const std::string path = file("e.bin", pattern(5000));
  ASSERT_EQ(lib.StartBlockDownloadFile(at(path).c_str(), 10240), 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(lib.DllDeInit(), 0);
  uint8_t p = 0x55;
  EXPECT_EQ(lib.GetBlockDownloadProgress(&p), 4);
  EXPECT_EQ(p, 0x55);
  machine.setSdoDelay(0ms);
  ASSERT_EQ(lib.DllInit("\\\\.\\COM7@"), 0);
  ASSERT_EQ(hex(untilDone({0xAA, 0x01, 0xE6})), "AA 02 E6 01 6B");
  ASSERT_EQ(hex(untilDone({0xAA, 0x01, 0xFA})), "AA 02 FA 01 57");
  ASSERT_EQ(lib.StartBlockDownloadFile(at(path).c_str(), 768), 0);
  EXPECT_EQ(poll(lib.GetBlockDownloadProgress).percent, 100);
  // The whole file arrives from its first byte, with nothing left over from the broken transfer.
  EXPECT_EQ(target.file(), pattern(5000));
}

TEST_F(DownloadRig, FirmwareUpdateRestartsErasesWaitsAndSendsTheImageInBlockMode) {
  connect();
  simnode::DownloadTarget target(machine);
  // Two status reads answer 1 and the third answers 2, which lets the image go out; hence the
  // three reads expected below.
  target.flashStatuses({1, 1, 2});
  machine.restartOnWrite(0x5406, 2, 1000ms);
  const V image = pattern(3000, 11);
  const std::string path = file("fw.bin", image);
  const auto started = std::chrono::steady_clock::now();
  const size_t requestsBefore = sdoRequests().size();
  ASSERT_EQ(lib.StartFirmwareDownload(at(path).c_str()), 0);
  const End e = poll(lib.GetFirmwareDownloadProgress, 60s);
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.percent, 100);
  EXPECT_LE(e.maxRunning, 99);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3000ms) << "the pause after the restart";
  EXPECT_EQ(machine.value(0x1F50, 1), image);
  EXPECT_TRUE(machine.lastBlockCrcChecked());
  EXPECT_EQ(target.flashStatusReads(), 3u);
  EXPECT_EQ(machine.restarts(), 1u);

  const auto requests = sdoRequests();
  std::vector<std::string> frames;
  for (size_t i = requestsBefore; i < requests.size() && frames.size() < 7; ++i) frames.push_back(hex(requests[i].frame));
  // In order: the two writes to 5406, the second of which restarts the machine, the erase command
  // 3 to 1F51:1, and three status reads of 1F57:1. The seventh entry is compared with itself to
  // fill the list; its command and index are checked separately below.
  EXPECT_EQ(frames, (std::vector<std::string>{"2F 06 54 01 01 00 00 00", "2F 06 54 02 00 00 00 00", "2F 51 1F 01 03 00 00 00",
                                              "40 57 1F 01 00 00 00 00", "40 57 1F 01 00 00 00 00",
                                              "40 57 1F 01 00 00 00 00", hex(requests[requestsBefore + 6].frame)}));
  // The top three bits of the command byte name the SDO service, and 6 is a block download
  // request.
  EXPECT_EQ(requests[requestsBefore + 6].cs >> 5, 6) << "block download";
  EXPECT_EQ(requests[requestsBefore + 6].index, 0x1F50);
  // A fresh connection follows.
  EXPECT_EQ(hex(untilDone({0xAA, 0x01, 0xE6})), "AA 02 E6 01 6B");
}

TEST_F(DownloadRig, FirmwareImageLimitsAndMissingFiles) {
  connect();
  simnode::DownloadTarget target(machine);
  target.flashStatuses({0});  // never erased: the update waits in its status reads
  struct Case {
    std::string path;
    int32_t result;
  };
  // The limit is 0x100000 bytes: exactly that many are accepted, one more is refused. The accepted
  // file must stay last, because a running download refuses every start with 4 and would hide the
  // real reason in the other cases.
  const Case cases[] = {
      {file("big.bin", V(0x100001, 1)), 4},
      {(dir / "none.bin").string(), 4},
      {file("empty.bin", {}), 4},
      {file("max.bin", V(0x100000, 1)), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(lib.StartFirmwareDownload(at(c.path).c_str()), c.result);
  }
  // The accepted one runs until DeInit takes the client away.
  uint8_t p = 0;
  EXPECT_EQ(lib.GetFirmwareDownloadProgress(&p), 0);
  EXPECT_LE(p, 99);
  EXPECT_EQ(lib.DllDeInit(), 0);
  p = 0x55;
  EXPECT_EQ(lib.GetFirmwareDownloadProgress(&p), 4);
  EXPECT_EQ(p, 0x55);
}

TEST_F(DownloadRig, MachineBackOnlyAfterTheSecondEraseAttempt) {
  connect();
  simnode::DownloadTarget target(machine);
  target.flashStatuses({2});
  // Down for longer than one pause plus the SDO time-out of the first erase.
  machine.restartOnWrite(0x5406, 2, 5000ms);
  const std::string path = file("fw.bin", pattern(500));
  ASSERT_EQ(lib.StartFirmwareDownload(at(path).c_str()), 0);
  const End e = poll(lib.GetFirmwareDownloadProgress, 60s);
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.percent, 100);
  // The number of attempts depends on when the machine comes back, so only a lower limit is
  // checked.
  EXPECT_GE(count("1F51:1"), 2u) << "the erase went out again after the pause";
  EXPECT_EQ(machine.value(0x1F50, 1), pattern(500));
}

TEST_F(DownloadRig, ChargerDataGoOutAsABlockDownloadOfATemporaryFile) {
  const char* oldTmp = std::getenv("TMPDIR");
  // A copy, since setenv may invalidate the pointer getenv returned. Afterwards oldTmp is only
  // compared with null.
  const std::string keptTmp = oldTmp != nullptr ? oldTmp : "";
  ::setenv("TMPDIR", dir.c_str(), 1);
  connect();
  simnode::DownloadTarget target(machine);
  struct Case {
    uint16_t firstAddress;
    size_t first;
    uint16_t secondAddress;
    size_t second;
    bool sent;
  };
  // The parts are joined in order of arrival, not placed by address: 513 does not follow 100 bytes
  // written at 512, yet 100 + 28 make one block of 128. 100 + 30 is 130 and too long.
  const Case cases[] = {
      {512, 100, 513, 28, true},   // the whole 128 bytes
      {512, 64, 513, 2, true},     // 66 bytes
      {512, 64, 576, 7, true},     // the battery block of the add-on window
      {512, 100, 513, 30, false},  // beyond 128 bytes: refused and dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + c.second);
    const V all = pattern(c.first + c.second, uint8_t(c.second));
    const V a(all.begin(), all.begin() + long(c.first)), b(all.begin() + long(c.first), all.end());
    EXPECT_EQ(send(write16(c.firstAddress, a)).at(3), 1) << "first part stored";
    const size_t before = target.records().size();
    EXPECT_EQ(send(write16(c.secondAddress, b)).at(3), c.sent ? 1 : 3);
    if (!c.sent) {
      EXPECT_EQ(target.records().size(), before);
      // The collection is gone: a second part alone is too short to send.
      EXPECT_EQ(send(write16(513, {1})).at(3), 3);
      continue;
    }
    // No start export was called: the second write alone began this download.
    EXPECT_EQ(poll(lib.GetBlockDownloadProgress).percent, 100);
    const auto records = target.records();
    ASSERT_GT(records.size(), before);
    for (size_t i = before; i < records.size(); ++i) {
      EXPECT_EQ(records[i].uploadIndex, 1u);
      // The closing record is left out of this check; the others carry the last collected byte as
      // their local address.
      if (records[i].state != 6) { EXPECT_EQ(records[i].localAddress, all.back()) << "record " << i; }
    }
    EXPECT_EQ(records[before + 2].packetSize, 1024u);
    // The last two collected bytes are not part of the file: of 128 bytes 126 are sent, of 66
    // there are 64.
    EXPECT_EQ(target.file(), V(all.begin(), all.end() - 2));
    ASSERT_EQ(hex(untilDone({0xAA, 0x01, 0xE6})), "AA 02 E6 01 6B");
    // The temporary file is gone with its transfer.
    size_t left = 0;
    // rfind with position 0 matches only at the start of the name, and each match adds one.
    for (const auto& e : fs::directory_iterator(dir)) left += e.path().filename().string().rfind("tarvix", 0) == 0;
    EXPECT_EQ(left, 0u);
  }
  if (oldTmp != nullptr)
    ::setenv("TMPDIR", keptTmp.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

// Needs no connected machine. The files are created out of order and with two spellings of the
// extension; the .txt file must be left out, and the bytes are joined without a separator.
TEST_F(DownloadRig, CombinedTextImageJoinsTheHexFilesInNameOrder) {
  start();
  file("b.hex", {0xB1, 0xB2});
  file("A.T_HEX", {0xA1});
  file("c.txt", {0xC1});
  const std::string folder = dir.string();
  EXPECT_EQ(lib.BuildBlockDownloadBinary(at(folder).c_str(), "complete.bin@"), 0);
  std::ifstream in(dir / "complete.bin", std::ios::binary);
  // The extra parentheses keep this from being read as a function declaration.
  const V joined((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(hex(joined), "A1 B1 B2");

  const fs::path none = dir / "none";
  fs::create_directories(none);
  std::ofstream(none / "complete.bin") << "old";
  // The call fails, yet the target was already emptied: the three bytes of "old" are gone.
  EXPECT_EQ(lib.BuildBlockDownloadBinary(at(none.string()).c_str(), "complete.bin@"), 4);
  EXPECT_EQ(fs::file_size(none / "complete.bin"), 0u) << "an empty target when nothing matched";
}

}  // namespace
}  // namespace quendatest
