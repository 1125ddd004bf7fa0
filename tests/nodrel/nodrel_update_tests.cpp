// Failures of the firmware update, on manual stack time: the pauses after the
// restart, the SDO time-outs and the bound of the flash-status wait run only
// as far as the test advances the clock, so waits of a minute take no real
// minute and the outcome does not depend on how fast the machine is.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "canopen/co_timer.h"
#include "download_target.h"
#include "nodrel_rig.h"

namespace nodreltest {
namespace {

namespace fs = std::filesystem;
using Nodrel::NodrelResult;

std::atomic<int> g_updateEnds{0};
std::atomic<int> g_updateResult{-1};
void onUpdate(NodrelResult r, uint32_t) {
  g_updateResult.store(int(r));
  g_updateEnds.fetch_add(1);
}

class NodrelUpdate : public Rig {
 protected:
  void SetUp() override {
    Rig::SetUp();
    g_updateEnds = 0;
    g_updateResult = -1;
    image = fs::temp_directory_path() / ("nodrel_update_" + std::to_string(::getpid()) + ".bin");
  }
  void TearDown() override {
    canopen::setManualTime(false);
    Rig::TearDown();
    fs::remove(image);
  }

  std::string writeImage(size_t size) {
    std::vector<char> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = char(i * 7 + (i >> 9));
    std::ofstream(image, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return image.string();
  }

  // Frames the client sent to the machine's SDO server that begin with `head`.
  size_t sent(std::vector<uint8_t> head) {
    size_t n = 0;
    for (const auto& f : adapter.receivedCan())
      if (f.cob == 0x60A && f.len >= head.size() && std::equal(head.begin(), head.end(), f.data.begin())) ++n;
    return n;
  }
  size_t erases() { return sent({0x2F, 0x51, 0x1F, 0x01, 0x03}); }
  size_t statusReads() { return sent({0x40, 0x57, 0x1F, 0x01}); }
  // The image download began: the client asked for a block download into
  // 0x1F50/1. Read from the recorded frames, this stays true after a short
  // transfer has already ended, which the transient upload state does not.
  bool imageDownloadBegun() {
    const auto sdo = framesFromPc(0x60A);
    return std::any_of(sdo.begin(), sdo.end(), [](const sim::CanFrame& f) {
      return (f.data[0] & 0xE1) == 0xC0 && f.data[1] == 0x50 && f.data[2] == 0x1F && f.data[3] == 0x01;
    });
  }

  // Moves stack time on in small steps until `met` holds; each step leaves the
  // stack's threads a moment of real time to act on it. False when `limit`
  // of stack time passed first.
  static bool stepUntil(const std::function<bool()>& met, std::chrono::milliseconds limit = 30s,
                        std::chrono::milliseconds step = 250ms) {
    for (std::chrono::milliseconds passed{0}; passed <= limit; passed += step) {
      for (int i = 0; i < 5; ++i) {
        if (met()) return true;
        std::this_thread::sleep_for(1ms);
      }
      canopen::advanceManualTime(step);
    }
    return met();
  }
  // Waits in real time, stack time standing still.
  static bool eventually(const std::function<bool()>& met, std::chrono::milliseconds timeout = 60s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!met()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  int state() {
    Nodrel::FirmwareUpdateProgress p{};
    return client->GetFirmwareUpdateProgress(&p);
  }
  bool ended() { return g_updateEnds.load() > 0; }

  fs::path image;
};

TEST_F(NodrelUpdate, MachineNeverBackEndsAfterTenEraseAttemptsEachAfterItsPause) {
  ASSERT_NE(connect(), nullptr);
  simnode::DownloadTarget target(machine);
  machine.restartOnWrite(0x5406, 2, std::nullopt);
  canopen::setManualTime(true);
  ASSERT_EQ(client->StartFirmwareUpdate(writeImage(500), onUpdate), 0);
  for (size_t attempt = 1; attempt <= 10; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(stepUntil([] { return canopen::pausedThreads() == 1; }));
    const auto pauseSeen = canopen::stackNow();
    EXPECT_EQ(erases(), attempt - 1) << "the erase waits for the pause";
    ASSERT_TRUE(stepUntil([&] { return erases() == attempt; }));
    EXPECT_GE(canopen::stackNow() - pauseSeen, 3000ms - 250ms);
    EXPECT_FALSE(ended());
  }
  ASSERT_TRUE(stepUntil([&] { return ended(); }));
  EXPECT_EQ(g_updateResult.load(), 19);
  EXPECT_EQ(state(), 7);
  std::this_thread::sleep_for(20ms);
  canopen::advanceManualTime(10s);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(g_updateEnds.load(), 1) << "the done handler once";
  EXPECT_EQ(erases(), 10u);
  EXPECT_EQ(machine.value(0x1F50, 1), std::vector<uint8_t>{}) << "no image without an erase";
}

TEST_F(NodrelUpdate, FlashStatusNeverReadyEndsSixtySecondsAfterTheErase) {
  struct Case {
    const char* name;
    std::function<void(simnode::DownloadTarget&)> fault;
  };
  const Case cases[] = {
      {"status stays 1", [](simnode::DownloadTarget& t) { t.flashStatuses({1}); }},
      // A refused read leaves no value behind: it never counts as erased.
      {"status read refused", [this](simnode::DownloadTarget&) { machine.abortOn(0x1F57, 1, 0x08000000); }},
  };
  ASSERT_NE(connect(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_updateEnds = 0;
    adapter.clearReceived();
    machine.abortOn(0x1F57, 1, 0);
    simnode::DownloadTarget target(machine);
    c.fault(target);
    canopen::setManualTime(true);
    ASSERT_EQ(client->StartFirmwareUpdate(writeImage(700), onUpdate), 0);
    // The machine stays up over the restart: the erase follows the pause.
    ASSERT_TRUE(stepUntil([&] { return statusReads() > 0; }));
    const auto erased = canopen::stackNow();
    ASSERT_TRUE(stepUntil([&] { return canopen::stackNow() - erased >= 59s; }, 70s, 1000ms));
    const size_t reads = statusReads();
    EXPECT_FALSE(ended()) << "still waiting at 59 s";
    EXPECT_EQ(state(), 2);
    ASSERT_TRUE(stepUntil([&] { return ended(); }, 10s));
    EXPECT_GE(canopen::stackNow() - erased, 59s);
    EXPECT_GT(statusReads(), reads) << "the status was read over and over";
    EXPECT_EQ(g_updateResult.load(), 19);
    EXPECT_EQ(state(), 7);
    EXPECT_GE(erases(), 1u);
    EXPECT_EQ(machine.value(0x1F50, 1), std::vector<uint8_t>{});
  }
}

TEST_F(NodrelUpdate, AnEraseTakenWhileTheHeartbeatIsMissingIsNotRepeated) {
  ASSERT_NE(connect(), nullptr);
  simnode::DownloadTarget target(machine);
  target.flashStatuses({2});
  // No heartbeats: once the consumer time has run out the client does not
  // know the machine's state when the pause ends.
  machine.setHeartbeatPeriod(0);
  canopen::setManualTime(true);
  std::this_thread::sleep_for(100ms);
  canopen::advanceManualTime(5s);
  ASSERT_EQ(client->StartFirmwareUpdate(writeImage(600), onUpdate), 0);
  ASSERT_TRUE(stepUntil([&] { return imageDownloadBegun(); }));
  ASSERT_TRUE(eventually([&] { return ended(); }));
  EXPECT_EQ(g_updateResult.load(), 0);
  EXPECT_EQ(erases(), 1u) << "the machine took the first erase";
  EXPECT_EQ(machine.value(0x1F50, 1)->size(), 600u);
}

TEST_F(NodrelUpdate, BrokenImageTransfersFailAndNeverHang) {
  struct Case {
    const char* name;
    bool pullLine;
    int result;  // of the done handler
  };
  const Case cases[] = {
      // The machine finds the block's CRC wrong and aborts the transfer.
      {"block CRC corrupted", false, 1},
      // Nothing answers any more: the SDO time-out ends the transfer.
      {"adapter line pulled mid-block", true, 19},
  };
  ASSERT_NE(connect(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_updateEnds = 0;
    adapter.clearReceived();  // the download of the case before is no sign of this one
    simnode::DownloadTarget target(machine);
    target.flashStatuses({2});
    if (!c.pullLine) machine.corruptBlockSegment(40000);
    canopen::setManualTime(true);
    ASSERT_EQ(client->StartFirmwareUpdate(writeImage(0x100000), onUpdate), 0);
    ASSERT_TRUE(stepUntil([&] { return imageDownloadBegun(); }));
    // Stack time stands still while the segments go out, so no time-out can
    // cut a slow transfer short.
    if (c.pullLine) {
      const size_t at = machine.sdoFramesReceived() + 20000;
      ASSERT_TRUE(eventually([&] { return machine.sdoFramesReceived() >= at; }));
      adapter.hangUp();
      ASSERT_TRUE(stepUntil([&] { return ended(); }, 10s));
    } else {
      ASSERT_TRUE(eventually([&] { return ended(); }));
    }
    EXPECT_EQ(g_updateResult.load(), c.result);
    EXPECT_EQ(state(), 7);
    EXPECT_FALSE(machine.lastBlockCrcChecked());
    EXPECT_EQ(machine.value(0x1F50, 1), std::vector<uint8_t>{}) << "no image stored";
    canopen::advanceManualTime(10s);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(g_updateEnds.load(), 1);
  }
}

}  // namespace
}  // namespace nodreltest
