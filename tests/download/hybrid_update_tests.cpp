// The hybrid module's head-module download without its window, against the
// simulated controller through the program's engine on a virtual clock:
// pages of erased flash (only 0xFF) are left out unless the whole controller
// is to be written, and the blocks that go keep their numbers.
#include "download/firmware/hybrid_update.h"
#include "download_link.h"

using namespace download;
using namespace dltest;

namespace {

constexpr qint64 kFlash = 0x80000 - 0x5000;  // bytes sent from offset 0x5000
constexpr int kBlocks = 7872;

struct HybridLink : DownloadLink {
  std::unique_ptr<HybridUpdate> hybrid;
  HybridLink() {
    st.ControllerFamily = 4;
    st.MachineType = 50;
    hybrid = std::make_unique<HybridUpdate>(ctx);
  }
  void putHybridImage(const QByteArray& bytes) {
    const QString local = svc::localPath(svc::state().paths.machineDataPath + "hybridmodul\\Hybridmaschine_1\\firmware\\");
    QDir().mkpath(local);
    QFile f(local + "/kopf.pic");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // Block numbers of the head-module blocks that went out, in order (the end
  // block as -1).
  std::vector<int> blockNumbers() const {
    std::vector<int> out;
    for (const auto& r : sim.requests()) {
      if (r.command() != 210 && r.command() != 212) continue;
      out.push_back(r.plain[3] == 0xAA && r.plain[4] == 0xAA ? -1 : r.plain[3] | (r.plain[4] << 8));
    }
    return out;
  }
  // The controller's flash: erased, with every block at its number.
  QByteArray flash() const {
    QByteArray f(int(kFlash), char(0xFF));
    for (const auto& [number, data] : sim.blocks(210)) {
      const qint64 at = 64 * qint64(number - 320);
      if (at < 0 || at + 64 > kFlash) continue;
      f.replace(int(at), 64, QByteArray(reinterpret_cast<const char*>(data.data()), 64));
    }
    return f;
  }
};

// An image of `size` bytes, erased from 0x5000 on, with `fill` run on it.
QByteArray hybridImage(qint64 size, const std::function<void(QByteArray&)>& fill = {}) {
  QByteArray a(int(size), char(0xFF));
  for (int i = 0; i < 0x5000 && i < size; ++i) a[i] = char(i & 0x7F);
  if (fill) fill(a);
  return a;
}
int pageStart(int page) { return 0x5000 + 2048 * page; }
void pattern(QByteArray& a, int page) {
  for (int k = 0; k < 2048; ++k) a[pageStart(page) + k] = char(uint8_t(k * 3 + page));
}

}  // namespace

TEST(HybridModuleDownload, EmptyPagesAreLeftOutAndTheOthersKeepTheirNumbers) {
  std::vector<int> pages1_5_7;
  for (int p : {1, 5, 7})
    for (int b = 0; b < 32; ++b) pages1_5_7.push_back(320 + 32 * p + b);
  pages1_5_7.push_back(-1);
  struct Case {
    const char* name;
    std::function<void(QByteArray&)> fill;
    bool whole;
    std::vector<int> blocks;  // empty: all 7872 and the end block
  };
  const Case cases[] = {
      {"all erased", {}, false, {-1}},
      // Page 0 empty, page 1 data, page 5 only its last byte, page 7 only its
      // first; page 6 follows a page whose last byte is set and stays out, as
      // does the empty last page: its end block still goes.
      {"sparse",
       [](QByteArray& a) {
         pattern(a, 1);
         a[pageStart(5) + 2047] = 0x00;
         a[pageStart(7)] = 0x12;
       },
       false, pages1_5_7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HybridLink w;
    const QByteArray file = hybridImage(0x80000, c.fill);
    w.putHybridImage(file);
    w.hybrid->activate();
    ASSERT_EQ(w.hybrid->files, QStringList{"kopf.pic"});
    w.hybrid->clickFile(0);
    w.hybrid->AuswahlSkipBlock = c.whole;
    w.hybrid->start();
    const auto numbers = w.blockNumbers();
    EXPECT_EQ(numbers, c.blocks);
    EXPECT_EQ(w.hybrid->blocksSent, int(c.blocks.size()));
    EXPECT_EQ(w.flash(), file.mid(0x5000)) << "skipped pages stay erased";
    EXPECT_EQ(w.hybrid->frame.panels[0], text(7, 10));
    EXPECT_TRUE(w.sim.imageClosed(210));
  }
}

TEST(HybridModuleDownload, EndToEndWithTheWholeController) {
  HybridLink w;
  const QByteArray file = hybridImage(0x80000, [](QByteArray& a) {
    for (int p = 0; p < 246; p += 3) pattern(a, p);
  });
  w.putHybridImage(file);
  w.hybrid->activate();
  w.hybrid->clickFile(0);
  w.hybrid->AuswahlSkipBlock = true;
  w.hybrid->start();
  const auto s = w.sent();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s[0], "AA 01 E9 6A") << "software-update mode";
  const auto numbers = w.blockNumbers();
  ASSERT_EQ(numbers.size(), size_t(kBlocks + 1));
  for (int i = 0; i < kBlocks; ++i) ASSERT_EQ(numbers[size_t(i)], 320 + i);
  EXPECT_EQ(numbers.back(), -1);
  EXPECT_EQ(w.flash(), file.mid(0x5000));
  // The first block: 40 01, the last data block FF 1F.
  const auto all = w.sim.requests();
  for (const auto& r : all)
    if (r.command() == 210) {
      EXPECT_EQ(r.plain[3], 0x40);
      EXPECT_EQ(r.plain[4], 0x01);
      break;
    }
  DownloadFrame& f = w.hybrid->frame;
  EXPECT_TRUE(w.logHas(f, 10));
  EXPECT_TRUE(w.logHas(f, 27));
  EXPECT_TRUE(f.fertigEnabled);
  const size_t before = w.sim.requests().size();
  w.run(12000);
  const auto after = w.sim.requests();
  ASSERT_GT(after.size(), before);
  EXPECT_EQ(testsupport::hex(after[before].raw), "AA 01 E6 6D") << "identified again after the restart wait";
  EXPECT_GE(after[before].time - after[before - 1].time, 10000);

  // Each layout pass (a resize) unticks the box.
  w.hybrid->layoutPass();
  EXPECT_FALSE(w.hybrid->AuswahlSkipBlock);
}

TEST(HybridModuleDownload, ShortImagesRefusedAndOfflineNothingSent) {
  {
    HybridLink w;
    w.putHybridImage(hybridImage(0x7FFFF, [](QByteArray& a) { pattern(a, 3); }));
    w.hybrid->activate();
    w.hybrid->clickFile(0);
    w.st.SoftwareUpdateMode = true;
    QString shown;
    w.ctx.wait.eachPass = [&] {
      w.stepLink();
      if (w.hybrid->frame.messageVisible) {
        shown = w.hybrid->frame.messageText;
        w.hybrid->frame.acknowledge();
      }
    };
    w.hybrid->start();
    EXPECT_TRUE(w.blockNumbers().empty());
    EXPECT_EQ(shown, text(7, 22));
    EXPECT_FALSE(w.hybrid->frame.listEnabled);
    EXPECT_TRUE(w.hybrid->frame.abbruchEnabled);
  }
  {
    HybridLink w;
    w.st.OfflineTestMode = true;
    w.st.MachineType = 0;
    w.putHybridImage(hybridImage(0x80000, [](QByteArray& a) { pattern(a, 3); }));
    w.hybrid->activate();
    w.hybrid->chooseRow(0);
    w.hybrid->clickFile(0);
    const size_t before = w.sim.requests().size();
    w.hybrid->start();
    EXPECT_EQ(w.sim.requests().size(), before) << "offline nothing is sent";
    EXPECT_EQ(w.st.MachineType, 50);
    EXPECT_EQ(w.st.MachineName, "HybridmodulFestadresse-Maschine 1");
    EXPECT_TRUE(w.st.NormalMode);
    EXPECT_FALSE(w.st.SoftwareUpdateMode);
    EXPECT_TRUE(w.logHas(w.hybrid->frame, 26));
  }
}

TEST(HybridModuleDownload, AbbruchDuringTheModeWaitSendsNoBlock) {
  HybridLink w;
  w.sim.setUpdateModeDelay(60000);
  w.putHybridImage(hybridImage(0x80000, [](QByteArray& a) { pattern(a, 0); }));
  w.hybrid->activate();
  w.hybrid->clickFile(0);
  int passes = 0;
  w.ctx.wait.eachPass = [&] {
    w.stepLink();
    if (++passes == 3000) w.hybrid->frame.abbruchClick();
  };
  w.hybrid->start();
  EXPECT_TRUE(w.blockNumbers().empty());
  EXPECT_FALSE(w.logHas(w.hybrid->frame, 9)) << "ends without a further text";
}

TEST(HybridModuleDownload, LineDropIsANamedEndAndTheRunCanBeRepeated) {
  HybridLink w;
  const QByteArray file = hybridImage(0x80000, [](QByteArray& a) {
    for (int p = 0; p < 246; ++p) pattern(a, p);
  });
  w.putHybridImage(file);
  w.sim.setUpdateMode(true);
  w.run(600);
  w.hybrid->activate();
  w.hybrid->clickFile(0);
  w.sim.silenceFromBlock(320 + 1000);
  w.eng.req().LostMessagePending = true;  // as going online leaves it
  const size_t from = w.sim.requests().size();
  w.hybrid->start();
  const auto all = w.sim.requests();
  int tries = 0;
  for (size_t i = from; i < all.size(); ++i)
    if (all[i].command() == 210 && (all[i].plain[3] | (all[i].plain[4] << 8)) == 1320) ++tries;
  EXPECT_EQ(tries, 2) << "the silent block twice, then nothing";
  EXPECT_EQ(all.back().command(), 210);
  EXPECT_EQ(w.st.Online, 0);
  EXPECT_TRUE(w.logHas(w.hybrid->frame, 9));
  EXPECT_FALSE(w.logHas(w.hybrid->frame, 10));
  EXPECT_FALSE(w.hybrid->frame.fertigEnabled);

  // Back in update mode and online again: Start sends the blocks at once.
  w.sim.returnToLine(true);
  engine::ClearExchangeState(w.eng.req(), w.st);
  ASSERT_TRUE(w.line.portOpen() || w.line.setPortOpen(true));
  w.st.Online = 1;
  w.st.ClosingAllForms = false;
  w.eng.req().MaySend = 1;
  w.eng.setPacingInterval(500);
  w.eng.setPacingEnabled(true);
  w.run(1200);
  ASSERT_TRUE(w.st.SoftwareUpdateMode);
  w.hybrid->activate();
  w.hybrid->clickFile(0);
  const size_t again = w.sim.requests().size();
  w.hybrid->start();
  const auto s = w.sent(again);
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s[0].substr(0, 8), "AA 44 D2") << "no mode request";
  EXPECT_EQ(w.flash(), file.mid(0x5000));
  EXPECT_TRUE(w.logHas(w.hybrid->frame, 10));
}
