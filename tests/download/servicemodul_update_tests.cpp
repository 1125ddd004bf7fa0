// The service-module update without its window, against the simulated
// controller standing in for the module through the program's engine on a
// virtual clock, while the program stays offline: the module without CAN
// takes its boot loader and its application, the module with CAN its one
// image after the port was hung up; drops and refusals end named.
#include "download/firmware/servicemodul_update.h"
#include "download_link.h"
#include "transfer_watch.h"

using namespace download;
using namespace dltest;

namespace {

// The names follow the third byte, 0xEC being 236 and 0xEA being 234. They are kept as text
// because sent() returns telegrams as hex strings.
constexpr const char* k236 = "AA 01 EC 67";
constexpr const char* k234 = "AA 01 EA 69";

// The main window as the engine sees it, with the times the family selector
// was enabled and SecondsCounter1 reset.
struct ServiceHost : onlinetest::RecordingHost {
  // Read by both overrides without a null check, so ServiceLink sets it before it gives this host
  // to the engine.
  const uint32_t* clock = nullptr;
  std::vector<uint32_t> selectorEnabled, counterResets;
  void setFamilySelectorEnabled(bool on) override {
    // Only enabling is recorded; locking the selector leaves no entry.
    if (on) selectorEnabled.push_back(*clock);
  }
  void resetSecondsCounter1() override {
    // The base still does its own part, so the link's counters keep working and the time is merely
    // added.
    RecordingHost::resetSecondsCounter1();
    counterResets.push_back(*clock);
  }
};

// Puts the program offline with the port closed, connects the update's hooks to the router and
// engine, and opens the window. start() returns only at the end of the update, so the hooks write
// what happens on the way, with virtual times, into the members below, and the tests read them
// afterwards.
struct ServiceLink : DownloadLink {
  std::unique_ptr<ServicemodulUpdate> upd;
  ServiceHost mainHost;
  std::vector<uint32_t> hiddenAt;    // uniSub.HideMessage by the window
  struct Shown {
    QString text;
    int block;
  };
  std::vector<Shown> messages;       // acknowledged yellow messages and the block they came at
  std::vector<std::pair<bool, uint32_t>> portChanges;  // (open, clock) by the window
  std::vector<bool> hangUpSeen;      // the module saw its line hung up
  // 0 means the red message has not been seen; both are times of the virtual clock.
  uint32_t redFrom = 0, redUntil = 0;
  int unloads = 0;

  ServiceLink() {
    // Clock and counters come before setHost, as the engine may call the host from then on.
    mainHost.clock = &clock;
    mainHost.counters = &counters;
    eng.setHost(&mainHost);
    st.Online = 0;
    st.NormalMode = false;
    st.MachineType = -1;
    router.setComOpen(false);
    eng.setPacingEnabled(false);
    ctx.comOpen = [this] { return router.getComOpen(); };
    upd = std::make_unique<ServicemodulUpdate>(ctx);
    upd->setComOpen = [this](bool open) {
      router.setComOpen(open);
      portChanges.push_back({open, clock});
      // On closing, checks with a limit of 500 ms that the far end of the line notices it. The
      // module with CAN depends on a real hang-up, not just on a changed flag.
      if (!open) hangUpSeen.push_back(pty.slaveClosed(std::chrono::milliseconds(500)));
    };
    // uniSub.GoOnline with the port open: the program goes offline.
    upd->hideMessage = [this] { hiddenAt.push_back(clock); };
    // Besides closing the port it clears the open request, so no telegram still waits for an
    // answer and no earlier failure counts against the blocks sent later. It works on the router
    // directly and not through setComOpen, so it adds its own entry to portChanges and none to
    // hangUpSeen.
    upd->goOnline = [this] {
      router.setComOpen(false);
      portChanges.push_back({false, clock});
      st.Online = 0;
      auto& r = eng.req();
      r.TelegramSent = r.AwaitingAnswer = false;
      r.CommFailed = 0;
      r.CommError = 0;
      r.FailureCount = 0;
      r.JobCode = 0;
      engine::ClearModeFlags(st);
      eng.setWatchdogEnabled(false);
      eng.setPacingEnabled(false);
      eng.setPacingInterval(500);
    };
    // Runs on each pass of a wait inside start(). The link is stepped first, so that messages are
    // judged by the state the step has produced.
    ctx.wait.eachPass = [this] {
      stepLink();
      if (upd->frame.messageVisible && upd->messageButtonVisible) {
        // Text and block number are stored before acknowledge() lets the update go on.
        messages.push_back({upd->frame.messageText, eng.req().BlockNumber});
        upd->acknowledge();
      }
      // The first sighting fixes redFrom and each later one moves redUntil, so their difference is
      // how long the warning stood.
      if (upd->frame.messageVisible && upd->frame.messageRgb == kRed) {
        if (!redFrom) redFrom = clock;
        redUntil = clock;
      }
    };
    // Comes last, because opening the window may already use the hooks set above.
    upd->activate();
  }
  // The kind of module decides the folder: the one with CAN has a subfolder of its own. The folder
  // is created when it is not there, so a test may ask for it before any file exists.
  QString folder(bool can) {
    const QString local = svc::localPath(svc::state().paths.machineDataPath + "module\\servicemodul\\firmware\\" +
                                         (can ? "can\\" : ""));
    QDir().mkpath(local);
    return local;
  }
  // Writes the image, ticks the kind and picks the file.
  void choose(bool can, const QByteArray& bytes) {
    QFile f(folder(can) + "/modul.pic");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    // Clicked after the file is written, since the click fills the list. A failed ASSERT in this
    // helper leaves only the helper, and the calling test runs on.
    upd->clickKind(can, true);
    ASSERT_EQ(upd->files.size(), 1);
    upd->clickFile(0);
    ASSERT_TRUE(upd->frame.startEnabled);
  }
  // Block numbers of the 212 telegrams in order (the end block as -1).
  std::vector<int> blockNumbers(size_t from = 0) const {
    std::vector<int> out;
    const auto all = sim.requests();
    for (size_t i = from; i < all.size(); ++i) {
      const auto& r = all[i];
      if (r.command() != 212) continue;
      // The end block is recognised before the bytes are read as a number, low byte first: F3 03
      // is 0x03F3, which is 1011. With -1 for the end block, a whole transfer can be compared with
      // run().
      out.push_back(r.plain[3] == 0xAA && r.plain[4] == 0xAA ? -1 : r.plain[3] | (r.plain[4] << 8));
    }
    return out;
  }
  // Arrival time of the first request with `hexText` (-1 when none).
  int64_t timeOf(const std::string& hexText, size_t from = 0) const {
    // Reads the raw telegram, so the hex text must include every byte, the last one too.
    const auto all = sim.requests();
    for (size_t i = from; i < all.size(); ++i)
      if (testsupport::hex(all[i].raw) == hexText) return all[i].time;
    return -1;
  }
  int64_t timeOfBlock(int number) const {
    for (const auto& r : sim.requests())
      if (r.command() == 212 && (r.plain[3] | (r.plain[4] << 8)) == number && !(r.plain[3] == 0xAA && r.plain[4] == 0xAA))
        return r.time;
    return -1;
  }
  size_t count(const std::string& hexText) const {
    const auto s = sent();
    return size_t(std::count(s.begin(), s.end(), hexText));
  }
  // The module's store as the file's bytes: blocks first..last from the file offset.
  QByteArray stored(int first, int last) const {
    // Stops at the first block that is absent. The result is then shorter than the expected bytes,
    // and the comparison fails instead of hiding the gap.
    QByteArray out;
    const auto b = sim.blocks(210);
    for (int n = first; n <= last; ++n) {
      auto it = b.find(n);
      if (it == b.end()) return out;
      out.append(reinterpret_cast<const char*>(it->second.data()), 64);
    }
    return out;
  }
};

QByteArray noCanImage(qint64 size = 0x10000) {
  // The i / 251 term shifts the pattern along the file, so a block stored at a wrong place shows
  // up. Bytes 12 and 13 come out as 84 and 91, which is not an erased word, so this image passes
  // the boot-loader check as it is.
  QByteArray a(int(size), 0);
  for (qint64 i = 0; i < size; ++i) a[int(i)] = char(uint8_t(i * 7 + i / 251));
  return a;
}

QByteArray canImage(bool marker) {
  // 0x20000 bytes are 2048 blocks of 64, numbers 0 to 2047.
  QByteArray a = noCanImage(0x20000);
  // Overwrites 14 bytes near the end. A marker of another length would change the size of the
  // image, and the size is part of what is checked.
  if (marker) a.replace(0x1FFE0, 14, QByteArray(kServiceCanMarker));
  return a;
}

// The block numbers of one transfer as blockNumbers() reports them: run(0, 2) is 0, 1, 2, -1.
std::vector<int> run(int from, int to) {
  std::vector<int> v;
  for (int n = from; n <= to; ++n) v.push_back(n);
  v.push_back(-1);
  return v;
}

}  // namespace

TEST(ServiceModuleUpdate, WithoutCanBootLoaderThenApplicationWhileOffline) {
  ServiceLink w;
  const QByteArray image = noCanImage();
  w.choose(false, image);
  w.upd->start();

  const auto s = w.sent();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.front(), k236);
  // Blocks 0 to 71 and an end block, then 72 to 1011 and another; the numbering goes on across the
  // two transfers.
  std::vector<int> expected = run(0, 71);
  const std::vector<int> app = run(72, 1011);
  expected.insert(expected.end(), app.begin(), app.end());
  EXPECT_EQ(w.blockNumbers(), expected) << "three runs: boot loader, application, each closed by its end block";
  EXPECT_EQ(w.count(k234), 1u);
  EXPECT_EQ(w.count(k236), 1u);
  // 234 between the runs, six seconds after the boot loader's end block.
  const auto all = w.sim.requests();
  // The loop stops at the first end block, which closes the boot loader; the application's comes
  // much later and would make the difference negative.
  int64_t bootEnd = -1;
  for (const auto& r : all)
    if (r.command() == 212 && r.plain[3] == 0xAA) {
      bootEnd = r.time;
      break;
    }
  ASSERT_GE(bootEnd, 0);
  // The pause is measured on the virtual clock in milliseconds; the upper limit leaves a second
  // for the exchange around it.
  EXPECT_GE(w.timeOf(k234) - bootEnd, 6000);
  EXPECT_LT(w.timeOf(k234) - bootEnd, 7000);
  EXPECT_GT(w.timeOfBlock(72), w.timeOf(k234));
  // The application's last block is 1011 (F3 03).
  EXPECT_EQ(w.stored(0, 71), image.left(72 * 64));
  // 72 * 64 is 0x1200, so here block number and file offset agree. 940 blocks end at 0xFD00, and
  // the rest of the 0x10000 bytes is not sent.
  EXPECT_EQ(w.stored(72, 1011), image.mid(0x1200, 940 * 64));
  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_EQ(w.messages[0].text, text(14, 4));
  EXPECT_EQ(w.messages[0].block, 0);
  EXPECT_TRUE(w.hiddenAt.empty()) << "text 4 only clears the abort";
  for (int n : {27, 32, 39, 41, 40, 10}) EXPECT_TRUE(w.logHas(w.upd->frame, n)) << n;
  EXPECT_FALSE(w.logHas(w.upd->frame, 9));
  EXPECT_EQ(w.upd->frame.panels[0], text(7, 10));
  EXPECT_TRUE(w.upd->frame.fertigEnabled);
  EXPECT_FALSE(w.router.getComOpen()) << "the window ends with the port closed";
  EXPECT_EQ(w.st.Online, 0);
  EXPECT_EQ(w.count("AA 01 E6 6D"), 0u) << "no identification";
  EXPECT_FALSE(w.st.ServiceModuleUpdateMode);
  EXPECT_FALSE(w.eng.req().StatusPollOff);
}

TEST(ServiceModuleUpdate, ErasedBootLoaderWordIsRefusedAfterTheMode) {
  ServiceLink w;
  QByteArray image = noCanImage();
  // Both bytes are set to 0xFF; the image has 84 and 91 here otherwise.
  image[12] = char(0xFF);
  image[13] = char(0xFF);
  w.choose(false, image);
  w.upd->start();
  // The word is looked at only after 236 has gone out, so that one telegram is expected, but
  // neither 234 nor a block.
  EXPECT_EQ(w.sent(), std::vector<std::string>{k236}) << "nothing more is sent";
  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_EQ(w.messages[0].text, text(14, 3));
  EXPECT_EQ(w.hiddenAt.size(), 1u) << "the program's message window hidden after the acknowledgement";
  EXPECT_TRUE(w.logHas(w.upd->frame, 9));
  EXPECT_FALSE(w.logHas(w.upd->frame, 10));
}

TEST(ServiceModuleUpdate, ModuleWithoutBootLoaderModeGetsTheApplicationAlone) {
  ServiceLink w;
  // The silence concerns 236 alone; 234 and the blocks are answered normally.
  w.sim.queueFault(sim::Fault::Silence, 2, 236);
  const QByteArray image = noCanImage();
  w.choose(false, image);
  int unloaded = 0;
  // Counts how often the window is asked to hide: a missing boot-loader mode must not close it.
  w.upd->frame.hideWindow = [&] { ++unloaded; };
  w.upd->start();

  const auto s = w.sent();
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s[0], k236);
  EXPECT_EQ(w.count(k234), 1u);
  const int64_t t236 = w.timeOf(k236), t234 = w.timeOf(k234);
  EXPECT_LE(t234 - t236, 4500) << "the first failed exchange ends the wait";
  EXPECT_EQ(w.blockNumbers(), run(72, 1011)) << "no boot loader";
  // The wait after 234 is between two and three seconds here, before the first application block.
  EXPECT_GE(w.timeOfBlock(72) - t234, 2000);
  EXPECT_LT(w.timeOfBlock(72) - t234, 3000);
  EXPECT_EQ(w.stored(72, 1011), image.mid(0x1200, 940 * 64));
  // The unanswered 236 is taken as a property of the module, so its failure may not remain and end
  // the application's transfer.
  EXPECT_EQ(w.eng.req().CommFailed, 0);
  EXPECT_EQ(unloaded, 0);
  EXPECT_TRUE(w.messages.empty()) << "no boot-loader question without the boot loader";
  EXPECT_FALSE(w.logHas(w.upd->frame, 39));
  EXPECT_TRUE(w.logHas(w.upd->frame, 10));
}

TEST(ServiceModuleUpdate, CanModuleHungUpForEightSecondsThenTheWholeImage) {
  ServiceLink w;
  const QByteArray image = canImage(true);
  w.choose(true, image);
  w.upd->start();

  const auto s = w.sent();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.front(), k236);
  EXPECT_EQ(w.blockNumbers(), run(0, 2047));
  EXPECT_EQ(w.stored(0, 2047), image);
  // The hang-up: closed about three seconds after the mode, opened eight later.
  std::optional<uint32_t> closedAt, openedAt;
  for (const auto& [open, at] : w.portChanges) {
    // The port also changes before 236 is sent. Only the first closing after that telegram counts
    // as the hang-up, and only the first opening after it ends the pause.
    if (!open && !closedAt && at > uint32_t(w.timeOf(k236))) closedAt = at;
    if (open && closedAt && !openedAt) openedAt = at;
  }
  ASSERT_TRUE(closedAt && openedAt);
  EXPECT_GE(*closedAt - uint32_t(w.timeOf(k236)), 3000u);
  EXPECT_LT(*closedAt - uint32_t(w.timeOf(k236)), 4000u);
  EXPECT_GE(*openedAt - *closedAt, 8000u);
  EXPECT_LT(*openedAt - *closedAt, 9000u);
  ASSERT_FALSE(w.hangUpSeen.empty());
  EXPECT_TRUE(w.hangUpSeen.front()) << "the module sees its line hung up";
  EXPECT_GT(uint32_t(w.timeOfBlock(0)), *openedAt);
  // At the hang-up the program is offline: the family selector is enabled
  // and SecondsCounter1 starts again.
  auto during = [&](const std::vector<uint32_t>& at) {
    // Counts a time from the closing up to, but not including, the opening, so events of the later
    // reopening do not satisfy the checks.
    return std::any_of(at.begin(), at.end(), [&](uint32_t t) { return t >= *closedAt && t < *openedAt; });
  };
  EXPECT_TRUE(during(w.mainHost.selectorEnabled));
  EXPECT_TRUE(during(w.mainHost.counterResets));
  // The red warning without its button for ten seconds, then hidden.
  EXPECT_GE(w.redUntil - w.redFrom, 9900u);
  EXPECT_LE(w.redUntil - w.redFrom, 10100u);
  EXPECT_FALSE(w.upd->frame.messageVisible);
  // The warning takes its button away for those ten seconds; it has to be back for the next
  // message.
  EXPECT_TRUE(w.upd->messageButtonVisible);
  // The link acknowledges only messages with a button, so the warning must have gone by itself.
  EXPECT_TRUE(w.messages.empty());
  EXPECT_TRUE(w.logHas(w.upd->frame, 10));
  EXPECT_FALSE(w.router.getComOpen());
}

TEST(ServiceModuleUpdate, RefusedImagesSendNothing) {
  struct Case {
    const char* name;
    bool canBox;
    QByteArray bytes;
  };
  // A CAN-sized image without its marker is refused under either box. 0xFD00 is exactly where
  // block 1011 ends, and an image of that size is still refused.
  const Case cases[] = {
      {"CAN size without marker, CAN box", true, canImage(false)},
      {"CAN size without marker, no-CAN box", false, canImage(false)},
      {"0xFD00 bytes", false, noCanImage(0xFD00)},
      {"empty", false, QByteArray()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceLink w;
    // Even the empty file is listed and frees start; the image is judged only when start() runs.
    w.choose(c.canBox, c.bytes);
    w.upd->start();
    EXPECT_TRUE(w.sent().empty());
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].text, text(7, 22));
    EXPECT_FALSE(w.upd->frame.startEnabled);
    EXPECT_FALSE(w.upd->machineLabelEnabled);
    if (c.bytes.isEmpty()) {
      EXPECT_FALSE(QFile::exists(w.folder(c.canBox) + "/modul.pic")) << "an empty image is deleted";
    }
  }
  ServiceLink none;
  // With no kind ticked start() returns quietly: no telegram and no message either.
  none.upd->start();  // no kind ticked
  EXPECT_TRUE(none.sent().empty());
  EXPECT_TRUE(none.messages.empty());
}

TEST(ServiceModuleUpdate, PortThatStaysClosedAfterTheHangUpAndAVanishedImageEndNamed) {
  {
    SCOPED_TRACE("the port does not open again after the 8 s pause");
    ServiceLink w;
    w.choose(true, canImage(true));
    int closes = 0;
    // Copied before it is replaced, so that the wrapper can still reach the router and the
    // recording.
    const auto open = w.upd->setComOpen;
    w.upd->setComOpen = [&](bool on) {
      if (!on) ++closes;
      // Openings before the first closing pass through, as the update needs the port to send 236
      // at all.
      if (on && closes > 0) return;  // the adapter is gone after the hang-up
      open(on);
    };
    w.upd->start();
    EXPECT_TRUE(w.blockNumbers().empty()) << "no block goes out";
    EXPECT_TRUE(w.logHas(w.upd->frame, 9));
    EXPECT_FALSE(w.logHas(w.upd->frame, 10));
    EXPECT_FALSE(w.st.ServiceModuleUpdateMode);
    EXPECT_FALSE(w.upd->frame.fertigEnabled);
  }
  {
    SCOPED_TRACE("the chosen image vanished before Start");
    ServiceLink w;
    w.choose(false, noCanImage());
    const QString path = w.folder(false) + "/modul.pic";
    // Removed after choose(), so the window still lists a file that is gone when start() reads it.
    ASSERT_TRUE(QFile::remove(path));
    w.upd->start();
    EXPECT_TRUE(w.sent().empty());
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].text, text(7, 22));
    EXPECT_FALSE(QFile::exists(path)) << "a missing image is never created";
  }
}

TEST(ServiceModuleUpdate, LineDropEndsAbortedAndAStartRunsTheWholeUpdateAgain) {
  ServiceLink w;
  // Number 572 lies in the application, so the boot loader has been taken completely when the line
  // goes dead.
  w.sim.silenceFromBlock(72 + 500);
  w.choose(false, noCanImage());
  TransferWatch watch;
  // The link's own pass is kept and called first; without it nothing would be stepped and no
  // message acknowledged.
  const auto base = w.ctx.wait.eachPass;
  w.ctx.wait.eachPass = [&] {
    base();
    watch.look();
  };
  w.upd->start();
  EXPECT_TRUE(w.logHas(w.upd->frame, 9));
  EXPECT_FALSE(w.logHas(w.upd->frame, 10));
  // The blocks went out as the service module's firmware transfer; its end
  // clears the mark and tells the user to repeat it.
  EXPECT_TRUE(watch.saw(svc::Transfer::ServiceModuleFirmware));
  EXPECT_EQ(svc::state().RunningTransfer, svc::Transfer::None);
  EXPECT_TRUE(logsRepeat(w.upd->frame, svc::Transfer::ServiceModuleFirmware));
  EXPECT_EQ(w.upd->frame.panels[0], text(7, 9));
  EXPECT_FALSE(w.router.getComOpen());
  // Block 572 may be repeated, but no later block is tried.
  EXPECT_EQ(w.blockNumbers().back(), 572);

  // Reopened from the menu without going online.
  w.sim.returnToLine(false);
  // Armed again after the line has returned, so the second update runs into the same drop.
  w.sim.silenceFromBlock(72 + 500);
  // Sets the point from which blockNumbers(w.firstRequest) counts, leaving out the blocks of the
  // first run.
  w.mark();
  w.upd->frame.WindowActivated = false;
  w.upd->activate();
  w.upd->clickKind(false, true);
  w.upd->clickFile(0);
  w.upd->start();
  const auto again = w.blockNumbers(w.firstRequest);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.front(), 0) << "the whole update again, boot loader first";
  EXPECT_EQ(again.back(), 572);
  EXPECT_EQ(w.count(k236), 2u);
  EXPECT_EQ(w.upd->frame.panels[0], text(7, 9));
  EXPECT_FALSE(w.logHas(w.upd->frame, 10));
}

TEST(ServiceModuleUpdate, AbbruchDuringTheFirstModeWaitEndsTheStart) {
  ServiceLink w;
  // Enough silence that 236 stays unanswered for as long as the test needs; the abort has to come
  // from the click.
  w.sim.queueFault(sim::Fault::Silence, 10, 236);
  w.choose(false, noCanImage());
  int hidden = 0;
  w.upd->frame.hideWindow = [&] { ++hidden; };
  const auto base = w.ctx.wait.eachPass;
  bool clicked = false;
  w.ctx.wait.eachPass = [&] {
    base();
    // The first telegram in sent() shows that start() is waiting for the answer to 236. The click
    // then arrives from inside that wait, and clicked keeps it to one.
    if (!clicked && !w.sent().empty()) {
      clicked = true;
      w.upd->abbruchClick();
    }
  };
  w.upd->start();
  EXPECT_TRUE(clicked);
  // An unanswered 236 alone would lead on to 234 and the application, as with a module that lacks
  // the mode. The abort has to stop that path too.
  EXPECT_EQ(w.count(k234), 0u);
  EXPECT_TRUE(w.blockNumbers().empty());
  EXPECT_EQ(hidden, 1);
  EXPECT_FALSE(w.router.getComOpen());
}

TEST(ServiceModuleUpdate, OfflineTestModeSendsNothingAndFinishes) {
  ServiceLink w;
  // With this mode set the update still goes through to its finishing text, though no telegram
  // leaves.
  w.st.OfflineTestMode = true;
  w.choose(false, noCanImage());
  w.upd->start();
  EXPECT_TRUE(w.sent().empty());
  EXPECT_TRUE(w.logHas(w.upd->frame, 10));
}
