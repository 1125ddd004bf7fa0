// The classic display-text run: the file sequence as a table, and the sender
// against the simulated controller through the engine on a virtual clock.
#include "download/texts/display_texts.h"
#include "download/texts/load_texte.h"
#include "download_link.h"

using namespace download;
using namespace dltest;

namespace {

// Drains a fresh sequence until next() comes back empty and keeps just the slot bytes, in sending
// order. A choice with nothing to send gives an empty list, which the table test uses as its last
// row.
std::vector<uint8_t> slotBytes(TextSequence::Choice c) {
  TextSequence seq(c);
  std::vector<uint8_t> out;
  while (auto f = seq.next()) out.push_back(f->slotByte);
  return out;
}

// Expected slot bytes of a whole-set run. The caller passes the first byte because the restore bit
// 0x80 goes with language 1 alone: 0xC0 with restore, 0x40 without. Languages 2 to 17 are 0x40 |
// (n - 1), so 0x41 up to 0x50, and language 18 closes the set as plain 0x11, without the 0x40 bit.
std::vector<uint8_t> allLanguages(uint8_t first) {
  std::vector<uint8_t> v{first};
  for (int n = 2; n <= 17; ++n) v.push_back(uint8_t(0x40 | (n - 1)));
  v.push_back(0x11);
  return v;
}

// Contents that differ by language and by place, so a text stored in the wrong slot shows up in a
// comparison. The i * 7 part repeats after 256 bytes; i / 512 shifts the values by one every 512
// bytes. For language 3, byte 0 is 93 and byte 512 is 94.
QByteArray textFile(int language, qint64 size = 8192) {
  QByteArray a(int(size), 0);
  for (qint64 i = 0; i < size; ++i) a[int(i)] = char(uint8_t(i * 7 + language * 31 + i / 512));
  return a;
}

// Adds to the simulated link what a text run needs without the window's model: a frame for panels
// and messages, a text folder, and a count of the abort calls.
struct TextLink : DownloadLink {
  DownloadFrame frame{ctx, FrameConfig{"frmLoadTexte", 70}};
  QString folder = displayTextFolder(0, 0);
  int aborts = 0;

  TextLink() {
    st.TypePresent[8] = true;
    sim.setTextModeDelay(600);
  }
  // Writes the file of one language, numbered from 1; the table behind it counts from 0, so a 0
  // here would become a huge index. A failed ASSERT_TRUE leaves only this helper and the calling
  // test goes on, so a later mismatch may really be a file that was not written.
  void put(int language, qint64 size = 8192) {
    const QString local = svc::localPath(svc::state().paths.machineDataPath + folder);
    QDir().mkpath(local);
    QFile f(local + "/display." + displayLanguages()[size_t(language - 1)].code);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(textFile(language, size));
  }
  // Returns only when the run has ended. Until then the link moves solely through
  // ctx.wait.eachPass, so a test that puts its own hook there must call stepLink() in it, or the
  // simulated controller stands still.
  TextRunEnd send(TextSequence::Choice c, engine::Job job) {
    DisplayTextRun run;
    run.textFolder = svc::state().paths.machineDataPath + folder;
    run.choice = c;
    run.job = job;
    run.abort = [this] { ++aborts; };
    return sendDisplayTexts(frame, run);
  }
};

}  // namespace

TEST(TextSequence, LanguageSlotBytesAsATable) {
  struct Case {
    const char* what;
    TextSequence::Choice choice;
    std::vector<uint8_t> bytes;
  };
  // The choice holds first language, second language, one-list mode and restore. A single language
  // n gives n - 1, so 3 gives 0x02, and restore adds 0x80, making 0x82. With two languages the
  // byte names the place, 1 or 2, whatever the language is, and the restore flag leaves it
  // unchanged, as the row with 4 in both shows.
  const Case cases[] = {
      {"all with restore", {kAllLanguages, 0, true, true}, allLanguages(0xC0)},
      {"all without restore", {kAllLanguages, 0, true, false}, allLanguages(0x40)},
      {"single 3", {3, 0, true, false}, {0x02}},
      {"single 3 with restore", {3, 0, true, true}, {0x82}},
      {"single 18", {18, 0, true, false}, {0x11}},
      {"two-language, first only", {5, 0, false, false}, {0x01}},
      {"two-language, second only", {0, 7, false, false}, {0x02}},
      {"two-language, same in both", {4, 4, false, true}, {0x01, 0x02}},
      {"two-language, nothing", {0, 0, false, false}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(slotBytes(c.choice), c.bytes) << c.what;
}

TEST(TextSequence, AGivenUpFileGoesAgain) {
  // All languages: the same language again.
  TextSequence all({kAllLanguages, 0, true, false});
  // Takes language 1 out of the way, so that the give-up in the second file can show a step back
  // of one file and not a return to the start of the set.
  all.next();
  const auto second = all.next();
  ASSERT_EQ(second->language, 2);
  all.givenUp(*second);
  EXPECT_EQ(all.next()->language, 2);
  EXPECT_EQ(all.next()->language, 3);
  // Two languages, given up in the second file: both files again.
  TextSequence two({4, 9, false, false});
  two.next();
  const auto f2 = two.next();
  ASSERT_TRUE(f2->secondList);
  // The place in the sequence is moved back by givenUp() itself; the following next() calls then
  // start again from the first file, although only the second one failed.
  two.givenUp(*f2);
  EXPECT_EQ(two.next()->slotByte, 1);
  EXPECT_EQ(two.next()->slotByte, 2);
  // The repeat adds no extra file: after the pair has gone again the sequence is finished.
  EXPECT_FALSE(two.next());
}

TEST(TextSequence, FolderByMachineTypeAndDriveVariant) {
  struct Case {
    int type;
    uint8_t variant;
    const char* folder;
  };
  // Types 0 and 3 have a subfolder chosen by the drive variant: 2 leads to vuzaraz, the 0 and 1
  // tried here to dedazu. Type 1 gets no such subfolder even with variant 2, and type 4 has no
  // text folder, which is reported as an empty string.
  for (const Case c : {Case{0, 2, "Modul_PIC18\\qv305_355\\display\\vuzaraz\\"},
                       Case{0, 1, "Modul_PIC18\\qv305_355\\display\\dedazu\\"},
                       Case{1, 2, "Modul_PIC18\\Q332T\\display\\"}, Case{2, 0, "Modul_PIC18\\tx318_336\\display\\"},
                       Case{3, 2, "Modul_PIC18\\q355t\\display\\vuzaraz\\"},
                       Case{3, 0, "Modul_PIC18\\q355t\\display\\dedazu\\"}, Case{4, 0, ""}})
    EXPECT_EQ(displayTextFolder(c.type, c.variant), QString::fromLatin1(c.folder)) << c.type;
  // One version of 0x21 in the pair is enough to fall back to the plain block job; with 0x22 on
  // both sides the fast one is taken.
  EXPECT_EQ(displayTextJob(0x22, 0x21), engine::Job::TextBlock);
  EXPECT_EQ(displayTextJob(0x22, 0x22), engine::Job::TextBlockFast);
  // The border lies between 0x2F and 0x30.
  EXPECT_FALSE(oneLanguageMode(0x2F));
  EXPECT_TRUE(oneLanguageMode(0x30));
  EXPECT_TRUE(oneLanguageMode(0xA0)) << "one mode for the whole window";
}

TEST(DisplayTextRun, BlocksAndStoresThroughTheEngine) {
  struct Case {
    engine::Job job;
    std::string block0;  // slot 0x40 (all languages), block 0 begins
  };
  for (const Case& c :
       {Case{engine::Job::TextBlockFast, "AA 44 CA 40 00"}, Case{engine::Job::TextBlock, "AA 44 C8 40 00"}}) {
    TextLink w;
    for (int n = 1; n <= 18; ++n) w.put(n);
    EXPECT_EQ(w.send({kAllLanguages, 0, true, false}, c.job), TextRunEnd::Done);
    // Each file is 8192 bytes in blocks of 64, so 128 blocks per language and 2304 for the set.
    EXPECT_EQ(w.sim.textSlotBytes().size(), 18u * 128);
    for (int n = 1; n <= 18; ++n) {
      const auto store = w.sim.textStore(n - 1);
      EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(store.data()), int(store.size())), textFile(n)) << n;
    }
    // A local copy of the request list, because the iterators taken from it below must stay valid.
    const auto all = w.sim.requests();
    const auto first =
        std::find_if(all.begin(), all.end(), [&](const sim::Request& r) { return r.command() == engine::code(c.job); });
    // Has to stop the test here, as both the found request and the one after it are dereferenced
    // next.
    ASSERT_NE(first, all.end());
    // Fourteen characters are the first five bytes in hex with their spaces: up to the command,
    // the slot byte and the block number.
    EXPECT_EQ(testsupport::hex(first->raw).substr(0, 14), c.block0);
    if (c.job == engine::Job::TextBlock) {
      // The plain job follows a block with command 201 (0xC9) before it goes on, so that request
      // must stand directly behind block 0.
      EXPECT_EQ(testsupport::hex((first + 1)->raw), "AA 01 C9 8A");
    }
    EXPECT_EQ(w.frame.panels[0], text(7, 10));
    // The run must not leave the status poll switched off, or the link would stay without it after
    // the texts are through.
    EXPECT_FALSE(w.eng.req().StatusPollOff);
  }
}

TEST(DisplayTextRun, GiveUpSendsTheFileAgainFromBlockZero) {
  struct Case {
    int block;
    int busy;  // busy answers that give the block up
  };
  // Block 5 is given up after 6 busy answers, while the first and the last block of the file take
  // 13. The three rows therefore cover the middle and both edges.
  for (const Case c : {Case{5, 6}, Case{0, 13}, Case{127, 13}}) {
    TextLink w;
    w.put(3);
    // The key has the slot byte in the low byte and the block above it: block 5 of language 3 is
    // 0x0502.
    w.sim.queueBlockFault(0x02 | (c.block << 8), sim::Fault::Busy, c.busy);
    // Keeps the highest count seen in any pass, so the check does not depend on what the run
    // leaves in the counter at its end. The type matches TextRepeatCount because std::max needs
    // both arguments alike.
    int16_t repeats = 0;
    w.ctx.wait.eachPass = [&] {
      w.stepLink();
      repeats = std::max(repeats, w.st.TextRepeatCount);
    };
    EXPECT_EQ(w.send({3, 0, true, false}, engine::Job::TextBlockFast), TextRunEnd::Done) << c.block;
    EXPECT_EQ(repeats, 1);
    // The blocks before the given-up one, then the whole file again.
    EXPECT_EQ(w.sim.textSlotBytes().size(), size_t(c.block + 128));
    int tries = 0;
    for (const auto& r : w.sim.requests())
      if (r.command() == 202 && r.plain[4] == c.block) ++tries;
    EXPECT_EQ(tries, c.busy + 1) << "given up at the last busy answer, then once more in the new run";
    const auto store = w.sim.textStore(2);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(store.data()), int(store.size())), textFile(3));
    // One status poll between the give-up and the new start.
    const auto all = w.sim.requests();
    int polls = 0;
    for (const auto& r : all) polls += r.command() == 1 ? 1 : 0;
    EXPECT_GE(polls, 1);
  }
}

TEST(DisplayTextRun, ShortAndMissingFiles) {
  {
    TextLink w;
    // One byte short of the full length: 127 whole blocks make 8128 bytes, and the remaining 63 do
    // not fill another.
    w.put(1, 8191);
    QString shown;
    w.ctx.wait.eachPass = [&] {
      w.stepLink();
      // The message appears while the run is still waiting, so its text has to be read and
      // acknowledged from inside a pass, and read first.
      if (w.frame.messageVisible) {
        shown = w.frame.messageText;
        w.frame.acknowledge();
      }
    };
    EXPECT_EQ(w.send({1, 0, true, false}, engine::Job::TextBlockFast), TextRunEnd::FileEnded);
    EXPECT_EQ(shown, text(7, 4));
    EXPECT_EQ(w.sim.textSlotBytes().size(), 127u);
    EXPECT_EQ(w.aborts, 1);
  }
  {
    TextLink w;
    // Languages 1 to 4 exist and the fifth does not, so four complete files go out before the run
    // meets the gap.
    for (int n = 1; n <= 4; ++n) w.put(n);
    QString shown;
    uint32_t colour = 0;
    w.ctx.wait.eachPass = [&] {
      w.stepLink();
      if (w.frame.messageVisible) {
        shown = w.frame.messageText;
        colour = w.frame.messageRgb;
        w.frame.acknowledge();
      }
    };
    EXPECT_EQ(w.send({kAllLanguages, 0, true, false}, engine::Job::TextBlockFast), TextRunEnd::FileMissing);
    const QString missing = svc::localPath(svc::state().paths.machineDataPath + w.folder) + "/display.ita";
    EXPECT_EQ(shown, text(7, 2) + "\n" + missing) << "names the file on this computer";
    EXPECT_EQ(colour, kRed);
    EXPECT_EQ(w.sim.textSlotBytes().size(), 4u * 128);
    EXPECT_FALSE(QFile::exists(missing)) << "never created";
  }
}

TEST(DisplayTextRun, LineDropIsANamedEnd) {
  TextLink w;
  for (int n = 1; n <= 18; ++n) w.put(n);
  // The controller goes quiet at block 40 of slot 0x44, the fifth language (0x40 | 4). Four full
  // files and 40 blocks have arrived by then, 552 in all.
  w.sim.silenceFromBlock(0x44 | (40 << 8));
  w.eng.req().LostMessagePending = true;  // as going online leaves it
  EXPECT_EQ(w.send({kAllLanguages, 0, true, false}, engine::Job::TextBlockFast), TextRunEnd::Aborted);
  const auto bytes = w.sim.textSlotBytes();
  EXPECT_EQ(bytes.size(), 4u * 128 + 40);
  EXPECT_EQ(w.st.Online, 0);
  EXPECT_EQ(w.st.AbortDisplayTextLoad, 1);
  EXPECT_EQ(w.frame.panels[0], text(7, 9));
  const auto all = w.sim.requests();
  int tries = 0;
  for (const auto& r : all)
    if (r.command() == 202 && r.plain[3] == 0x44 && r.plain[4] == 40) ++tries;
  // The unanswered block is sent once and repeated once before the line counts as lost.
  EXPECT_EQ(tries, 2);
  w.run(100);
  EXPECT_EQ(w.host.lostMessages, 1) << "the main window's message of the lost connection";

  // Online again: a new all-languages run fills every slot completely.
  w.sim.returnToLine(false);
  // Going online again is done by hand here. The drop left Online at 0 and AbortDisplayTextLoad at
  // 1, as checked above, so both are set back along with the exchange state before the pacing is
  // switched on.
  engine::ClearExchangeState(w.eng.req(), w.st);
  ASSERT_TRUE(w.line.portOpen() || w.line.setPortOpen(true));
  w.st.Online = 1;
  w.st.ClosingAllForms = false;
  w.st.AbortDisplayTextLoad = 0;
  w.eng.req().MaySend = 1;
  w.eng.setPacingInterval(500);
  w.eng.setPacingEnabled(true);
  w.run(1200);
  // Makes sure the link has held through 1200 passes; a second run on a dead line would only blur
  // the cause of a failure.
  ASSERT_EQ(w.st.Online, 1);
  EXPECT_EQ(w.send({kAllLanguages, 0, true, false}, engine::Job::TextBlockFast), TextRunEnd::Done);
  EXPECT_EQ(w.frame.panels[0], text(7, 10));
  // The simulator's list goes on growing over both runs: 552 blocks from the first plus 2304 from
  // the second.
  EXPECT_EQ(w.sim.textSlotBytes().size(), bytes.size() + 18u * 128);
  for (int n = 1; n <= 18; ++n) {
    const auto store = w.sim.textStore(n - 1);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(store.data()), int(store.size())), textFile(n)) << n;
  }
}

TEST(DisplayTextRun, FileLengthsAsATable) {
  struct Case {
    qint64 size;
    TextRunEnd end;
    size_t blocks;  // blocks that reach the controller
  };
  // Only whole blocks of 64 bytes go out. A file of 64 bytes sends one block and then ends too
  // early, one of 63 sends none, and 9000 bytes are as good as 8192 because the rest is not used.
  for (const Case c : {Case{8192, TextRunEnd::Done, 128}, Case{9000, TextRunEnd::Done, 128},
                       Case{8191, TextRunEnd::FileEnded, 127}, Case{64, TextRunEnd::FileEnded, 1},
                       Case{63, TextRunEnd::FileEnded, 0}, Case{1, TextRunEnd::FileEnded, 0}}) {
    SCOPED_TRACE(c.size);
    TextLink w;
    w.put(7, c.size);
    QString shown;
    w.ctx.wait.eachPass = [&] {
      w.stepLink();
      if (w.frame.messageVisible) {
        shown = w.frame.messageText;
        w.frame.acknowledge();
      }
    };
    EXPECT_EQ(w.send({7, 0, true, false}, engine::Job::TextBlockFast), c.end);
    EXPECT_EQ(w.sim.textSlotBytes().size(), c.blocks);
    if (c.end == TextRunEnd::Done) {
      // Only the first 8192 bytes are display text.
      const auto store = w.sim.textStore(6);
      EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(store.data()), int(store.size())), textFile(7, c.size).left(8192));
      EXPECT_TRUE(shown.isEmpty());
      EXPECT_EQ(w.aborts, 0);
    } else {
      EXPECT_EQ(shown, text(7, 4));
      EXPECT_EQ(w.aborts, 1) << "the window aborts and closes";
      EXPECT_EQ(w.frame.panels[0], text(7, 9));
    }
    EXPECT_FALSE(w.eng.req().StatusPollOff);
  }
}

TEST(DisplayTextRun, RepeatsShowInTheMainWindowsStatusBar) {
  TextLink w;
  w.put(3);
  // Six busy answers at block 5 give the file up once, which is why the panel is expected to end
  // in "1".
  w.sim.queueBlockFault(0x02 | (5 << 8), sim::Fault::Busy, 6);
  bool shown = false;
  w.ctx.wait.eachPass = [&] {
    w.stepLink();
    // Latched, because the panel goes back to the busy count later and the last pass alone would
    // not tell.
    shown = shown || w.host.panels["AnzKommWied"] == text(1, 20) + "1";
  };
  EXPECT_EQ(w.send({3, 0, true, false}, engine::Job::TextBlockFast), TextRunEnd::Done);
  EXPECT_TRUE(shown) << "\"AnzKommWied\" counts the repeated file";
  w.run(600);
  EXPECT_TRUE(w.host.panels["AnzKommWied"].startsWith("B:")) << "back to the busy count after the run";
}

namespace {

// Runs the same link through the window's model. The model has a frame of its own, so these tests
// must read model.frame; the inherited frame belongs to send() and stays untouched here.
struct LoadTexteLink : TextLink {
  LoadTexte model{ctx};
  int hidden = 0;
  LoadTexteLink() { model.frame.hideWindow = [this] { ++hidden; }; }
};

}  // namespace

TEST(LoadTexteModel, StartAsksForTheTextModeThenSends) {
  LoadTexteLink w;
  w.put(3);
  w.put(9);
  w.model.activate();
  EXPECT_FALSE(w.model.oneLanguage) << "head CPU below 3.0";
  EXPECT_EQ(w.model.machineIndex, 0);
  // Eighteen languages and entry 0 in front of them.
  EXPECT_EQ(w.model.languageEntries1.size(), 19);
  EXPECT_EQ(w.model.languageEntries1[0], text(7, 1));
  w.model.chooseLanguage1(3);
  w.model.chooseLanguage2(9);
  ASSERT_TRUE(w.model.frame.startEnabled);
  w.model.start();
  const auto s = w.sent();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s[0], "AA 01 E8 6B") << "display-text mode first";
  EXPECT_EQ(w.sim.textSlotBytes().size(), 256u);
  // In two-language mode the texts go to places 1 and 2, not to the places of languages 3 and 9,
  // so they are looked up in stores 1 and 2.
  const auto slot1 = w.sim.textStore(1), slot2 = w.sim.textStore(2);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(slot1.data()), int(slot1.size())), textFile(3));
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(slot2.data()), int(slot2.size())), textFile(9));
  EXPECT_EQ(w.model.frame.panels[0], text(7, 10));
  EXPECT_TRUE(w.model.frame.fertigEnabled);
  EXPECT_FALSE(w.model.frame.startEnabled);
  EXPECT_EQ(svc::state().TextLanguage2, 9);
}

TEST(LoadTexteModel, AbbruchDuringARunKeepsTheWindowIdleItCloses) {
  LoadTexteLink w;
  w.st.HeadCpuVersion = 0x30;
  for (int n = 1; n <= 18; ++n) w.put(n);
  w.model.activate();
  ASSERT_TRUE(w.model.oneLanguage);
  EXPECT_EQ(svc::state().TextLanguage1, kAllLanguages);
  bool clicked = false;
  svc::Transfer during = svc::Transfer::None;
  w.ctx.wait.eachPass = [&] {
    w.stepLink();
    // The count can stay at 200 for several passes, so the flag keeps the click to one. The
    // running transfer is read before the click, since the abort may already change it.
    if (!clicked && w.sim.textSlotBytes().size() == 200) {
      clicked = true;
      during = svc::state().RunningTransfer;
      w.model.abbruchClick();
    }
  };
  w.model.start();
  EXPECT_TRUE(clicked);
  // A click during the run only ends the run; it takes the second click, when idle, to hide the
  // window.
  EXPECT_EQ(w.hidden, 0);
  EXPECT_EQ(w.model.frame.panels[0], text(7, 9));
  // The texts were going out, and the end says they must be loaded again.
  EXPECT_EQ(during, svc::Transfer::Texts);
  EXPECT_EQ(svc::state().RunningTransfer, svc::Transfer::None);
  EXPECT_EQ(w.model.frame.panels[1], svc::transferInterruptedText(svc::Transfer::Texts));
  EXPECT_TRUE(w.model.frame.startEnabled);
  EXPECT_EQ(w.st.TextRepeatCount, 0);
  // A little above 200 is allowed for blocks already on their way when the click came.
  EXPECT_LT(w.sim.textSlotBytes().size(), 203u);
  // Idle (the aborted block's exchange is over), the machine still in
  // display-text mode: the service function ends.
  w.run(200);
  w.st.NormalMode = false;
  w.st.DisplayTextMode = true;
  // Marks where the list stands, so that sent(before) below returns only what follows the closing.
  const size_t before = w.sim.requests().size();
  const int ends = w.endServiceCalls;
  w.model.abbruchClick();
  EXPECT_EQ(w.hidden, 1);
  EXPECT_EQ(w.endServiceCalls, ends + 1);
  w.run(600);
  const auto s = w.sent(before);
  // The fixture's end of the service function sets job code 230, which is 0xE6, the command looked
  // for here.
  EXPECT_NE(std::find(s.begin(), s.end(), "AA 01 E6 6D"), s.end()) << "identified again";
}

// Fertig closes the window as its closing does: the machine leaves its text
// mode through the end of the service function, and the next showing
// prepares the window afresh.
TEST(LoadTexteModel, FertigEndsTheServiceFunctionAndTheNextShowingStartsAfresh) {
  LoadTexteLink w;
  w.put(3);
  w.put(9);
  w.model.activate();
  w.model.chooseLanguage1(3);
  w.model.chooseLanguage2(9);
  w.model.start();
  ASSERT_TRUE(w.model.frame.fertigEnabled);
  w.run(200);
  w.st.NormalMode = false;
  const int ends = w.endServiceCalls;
  w.model.fertigClick();
  EXPECT_EQ(w.hidden, 1);
  EXPECT_EQ(w.endServiceCalls, ends + 1);
  // Closing leaves the abort request set; activate() has to clear it, or the next showing would
  // begin with an old request.
  EXPECT_TRUE(w.model.AbortRequested);
  w.model.activate();
  EXPECT_FALSE(w.model.AbortRequested);
  EXPECT_FALSE(w.model.frame.fertigEnabled);
  EXPECT_EQ(w.model.frame.panels[0], text(7, 10)) << "the panels keep the last run's end";
}

TEST(LoadTexteModel, OfflineTheModeComesAtOnceAndNothingIsSent) {
  LoadTexteLink w;
  w.st.OfflineTestMode = true;
  w.put(2);
  w.model.activate();
  w.model.chooseLanguage1(2);
  const size_t before = w.sim.requests().size();
  w.model.start();
  // The run ends as Done with the normal closing text although no request left the program.
  EXPECT_EQ(w.sim.requests().size(), before);
  EXPECT_EQ(w.model.frame.panels[0], text(7, 10));
  EXPECT_EQ(w.model.lastEnd, TextRunEnd::Done);
}

TEST(DisplayTextRun, RefusedConfirmationEndsTheLink) {
  TextLink w;
  w.put(1);
  // Command 201 is the confirmation that the plain job sends after a block, so the fault needs
  // Job::TextBlock to be met. It strikes at the first block, hence at most one block counted
  // below.
  w.sim.queueFault(sim::Fault::Refused, 1, 201);
  EXPECT_EQ(w.send({1, 0, false, false}, engine::Job::TextBlock), TextRunEnd::Aborted);
  EXPECT_EQ(w.eng.req().CommError, engine::kErrRefused);
  EXPECT_EQ(w.st.Online, 0);
  EXPECT_EQ(w.frame.panels[0], text(7, 9));
  EXPECT_LE(w.sim.textSlotBytes().size(), 1u);
}

TEST(LoadTexteModel, FastSpeedRebuildsTheOneLanguageList) {
  struct Case {
    uint8_t head, service;
    bool oneLanguage;
    bool ticked;  // by the layout
  };
  // The box is ticked in the rows where both versions are 0x22 or higher, while the one-language
  // list depends on the head version alone, from 0x30 on. The third row keeps the two rules apart:
  // one-language list, but no fast speed.
  for (const Case c : {Case{0x30, 0x22, true, true}, Case{0xA0, 0x22, true, true}, Case{0x30, 0x21, true, false},
                       Case{0x22, 0x22, false, true}, Case{0x21, 0x22, false, false}}) {
    SCOPED_TRACE(int(c.head));
    LoadTexteLink w;
    w.st.HeadCpuVersion = c.head;
    w.st.ServiceModuleVersion = c.service;
    w.model.activate();
    EXPECT_EQ(w.model.oneLanguage, c.oneLanguage);
    w.model.chooseLanguage1(5);
    w.model.layoutFastSpeed();
    EXPECT_EQ(w.model.fastSpeed, c.ticked);
    EXPECT_FALSE(w.model.fastSpeedEnabled) << "the layout keeps the box disabled";
    EXPECT_EQ(svc::state().TextLanguage1, 5);
    const QString first = w.model.languageEntries1[0];
    // After the layout the one-language list begins with text 12 even in the row where the box is
    // unticked; the caption follows the box once setFastSpeed() is called.
    EXPECT_EQ(first, text(7, c.oneLanguage ? 12 : 1));
    // Unticking: the one-language list starts with text 11, the choice stays.
    w.model.setFastSpeed(!w.model.fastSpeed);
    // The entries are built anew with each change of the box, so the index and the stored language
    // must both survive it.
    EXPECT_EQ(w.model.languageIndex1, 5);
    EXPECT_EQ(svc::state().TextLanguage1, 5);
    EXPECT_EQ(w.model.languageEntries1[0], c.oneLanguage ? text(7, w.model.fastSpeed ? 12 : 11) : first);
    EXPECT_EQ(w.model.languageEntries1.size(), 19);
    if (c.oneLanguage) {
      // Entry 0 is still the whole set, whatever its caption.
      w.model.chooseLanguage1(0);
      w.model.setFastSpeed(!w.model.fastSpeed);
      EXPECT_EQ(svc::state().TextLanguage1, kAllLanguages);
      EXPECT_TRUE(w.model.flag1.endsWith("uniflagge.jpg"));
    }
  }
}

TEST(LoadTexteModel, FastSpeedEnabledAfterARunWhenBothEndsAllowIt) {
  // The head version stays at 0x30, so the service module alone decides whether the box opens
  // after the run. Working offline lets the run finish without a controller in text mode.
  for (const uint8_t service : {uint8_t(0x22), uint8_t(0x21)}) {
    LoadTexteLink w;
    w.st.OfflineTestMode = true;
    w.st.HeadCpuVersion = 0x30;
    w.st.ServiceModuleVersion = service;
    w.put(2);
    w.model.activate();
    w.model.chooseLanguage1(2);
    w.model.start();
    EXPECT_EQ(w.model.lastEnd, TextRunEnd::Done);
    EXPECT_EQ(w.model.fastSpeedEnabled, service == 0x22) << int(service);
  }
}
