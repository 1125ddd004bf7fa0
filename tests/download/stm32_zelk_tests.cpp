// The STM32 head's firmware window without its window on the ZELK path: the
// program's engine, the real ZELK library loaded by path and the simulated head
// unit on a pseudo-terminal, in real time. The head image at 5 ms from its
// second block, and the DXR module and the charger put into their update modes
// by tester commands 146 and 147 through the library, each ending the program
// after text 18.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "stm32_zelk_link.h"

namespace {

using namespace stm32zelk;
using download::DownloadFrame;

}  // namespace

// The head image on a machine that speaks ZELK: no switch image; the first
// block at the cycle's own pacing, 5 ms from the second on; the head unit
// holds the blocks' file bytes from 0x5000 in order. An abort mid-image ends
// the pass with text 9.
TEST(Stm32Zelk, HeadImageAt5MsFromTheSecondBlock) {
  Stm32ZelkLink w;
  ASSERT_TRUE(zelkengine::goOnline(*w.rig));
  engine::MachineState& st = w.rig->st;
  ASSERT_TRUE(st.ZelkMode);
  ASSERT_EQ(st.ControllerFamily, 5);
  QByteArray file = pattern(0x80000, 0x5A);
  file[0x7FFF0] = 4;  // a ZELK image on every line
  file[0x7FFF1] = 0;
  ASSERT_TRUE(w.put("Modul_STM32\\TX_Mediumrange\\firmware\\", "kopf.pic", file));
  w.head->activate();
  w.head->chooseRow(0);
  ASSERT_EQ(w.head->files, QStringList{"kopf.pic"});
  w.head->clickFile(0);

  // The pacing each block went out at, and an abort once 120 packages arrived.
  std::vector<uint32_t> pacing;
  w.onPass = [&] {
    if (int(pacing.size()) < w.head->blocksSent) pacing.push_back(w.ctx.pacing());
    if (!st.AbortDownload && w.packages() >= 120) w.head->abbruchClick();
  };
  w.head->start();
  ASSERT_GE(pacing.size(), 120u) << "update mode " << st.SoftwareUpdateMode << " messages "
                                 << w.messages.join('|').toStdString();
  EXPECT_NE(pacing[0], 5u) << "the first block at the cycle's pacing";
  for (size_t i = 1; i < pacing.size(); ++i) ASSERT_EQ(pacing[i], 5u) << i;
  EXPECT_TRUE(w.messages.isEmpty()) << "no switch image on a ZELK machine";
  const auto fw = w.firmware();
  ASSERT_GE(fw.size(), 120u);
  for (const auto& [number, bytes] : fw)
    ASSERT_EQ(QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())),
              file.mid(0x5000 + 64 * number, 64))
        << number;
  EXPECT_EQ(fw.rbegin()->first + 1u, fw.size()) << "in order, none left out";
  EXPECT_EQ(w.head->frame.panels[0], text(7, 9));
  EXPECT_EQ(w.ended, 0);
}

// The DXR module over ZELK: parameter mode, tester command 146 through the
// library (which has the head unit put module 3 into its update mode), the
// boot loader and the firmware as packages of the module, then the program
// goes offline and ends after text 18.
TEST(Stm32Zelk, DxrModuleByTesterCommand146AndTheProgramEnds) {
  Stm32ZelkLink w;
  ASSERT_TRUE(zelkengine::goOnline(*w.rig));
  engine::MachineState& st = w.rig->st;
  ASSERT_EQ(st.SubFamily, 2);
  QByteArray boot(130, 0);
  for (int i = 0; i < boot.size(); ++i) boot[i] = char(uint8_t(0x30 + i));
  const QByteArray image = pattern(0x8000, 0x21);
  ASSERT_TRUE(w.put("module\\Dxr\\", "bootloader_II.hex", boot));
  ASSERT_TRUE(w.put("module\\Dxr\\Bat\\firmware\\", "dxr.hex", image));
  w.head->activate();
  ASSERT_GT(w.head->DxrEntry, 0);
  w.head->chooseRow(w.head->DxrEntry - 1);
  ASSERT_EQ(w.head->files, QStringList{"dxr.hex"});
  w.head->clickFile(0);
  w.head->start();

  EXPECT_EQ(w.messages, QStringList{text(7, 18)});
  EXPECT_EQ(w.ended, 1);
  EXPECT_EQ(w.offline, 1);
  EXPECT_TRUE(w.head->programEnded);
  EXPECT_EQ(w.head->frame.panels[0], text(7, 10));
  const std::string log = w.libraryLog();
  const size_t command146 = log.find("found command CmdAnf (sub cmd: 146)");
  ASSERT_NE(command146, std::string::npos) << "146 through ZELK_Dll_ConvWriteData";
  EXPECT_LT(command146, log.find("found command download command 215")) << "before the first block";
  // The head unit was asked for parameter mode, then for module 3's update mode.
  std::vector<std::vector<uint8_t>> modes;
  for (const auto& q : w.rig->requests(29)) modes.push_back(q.data);
  const auto paramode = std::find(modes.begin(), modes.end(), std::vector<uint8_t>{1, 5});
  const auto dxr = std::find(modes.begin(), modes.end(), std::vector<uint8_t>{3, 3});
  EXPECT_NE(paramode, modes.end());
  EXPECT_NE(dxr, modes.end());
  EXPECT_LT(paramode - modes.begin(), dxr - modes.begin());
  // Each block arrives as the module's package: number, data, their sum.
  const auto fw = w.firmware();
  auto package = [](int number, const QByteArray& data) {
    std::vector<uint8_t> p{uint8_t(number), uint8_t(number >> 8)};
    p.insert(p.end(), data.begin(), data.end());
    p.resize(66, 0xFF);
    uint16_t sum = 0;
    for (uint8_t b : p) sum = uint16_t(sum + b);
    p.push_back(uint8_t(sum));
    p.push_back(uint8_t(sum >> 8));
    return p;
  };
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(fw.count(uint16_t(i))) << i;
    EXPECT_EQ(fw.at(uint16_t(i)), package(i, boot.mid(64 * i, 64))) << i;
  }
  for (int i = 0; i < image.size() / 64; ++i) {
    ASSERT_TRUE(fw.count(uint16_t(1024 + i))) << i;
    ASSERT_EQ(fw.at(uint16_t(1024 + i)), package(1024 + i, image.mid(64 * i, 64))) << i;
  }
}

// The charger over ZELK: tester command 147 through the library, the 1024
// blocks and the end block as packages of the module; no verdict is read on
// this path: the program goes offline and ends after text 18.
TEST(Stm32Zelk, ChargerByTesterCommand147AndTheProgramEnds) {
  Stm32ZelkLink w;
  // The machine carries an on-board charger.
  w.rig->unit.with([](zelksim::HeadUnit& u, zelk::stack::Stack&) {
    u.fixture.modules.push_back(zelksim::HeadUnitFixture::module("7.301-512.0", 0, 1, 1));
  });
  ASSERT_TRUE(zelkengine::goOnline(*w.rig));
  engine::MachineState& st = w.rig->st;
  QByteArray image = pattern(0x10000, 0x47);
  image.replace(248, 8, "RUVLader");
  ASSERT_TRUE(w.put("module\\OnboardladerRuv\\firmware\\", "lader.pic", image));
  w.head->activate();
  ASSERT_GT(w.head->ChargerEntry, 0) << "line " << int(st.SubFamily) << " type 7 " << st.TypePresent[7];
  w.head->chooseRow(w.head->ChargerEntry - 1);
  w.head->clickFile(0);
  w.head->start();

  EXPECT_TRUE(std::any_of(w.head->frame.logLines.begin(), w.head->frame.logLines.end(),
                          [](const download::LogLine& l) { return l.text == text(7, 50); }));
  EXPECT_EQ(w.messages, QStringList{text(7, 18)});
  EXPECT_EQ(w.ended, 1);
  EXPECT_EQ(w.offline, 1);
  const std::string log = w.libraryLog();
  const size_t command147 = log.find("found command CmdAnf (sub cmd: 147)");
  ASSERT_NE(command147, std::string::npos);
  EXPECT_LT(command147, log.find("found command download command 215")) << "before the first block";
  const auto fw = w.firmware();
  for (int i = 0; i < 1024; ++i) {
    ASSERT_TRUE(fw.count(uint16_t(i))) << i;
    const auto& p = fw.at(uint16_t(i));
    ASSERT_EQ(p.size(), 68u);
    ASSERT_EQ(QByteArray(reinterpret_cast<const char*>(p.data()) + 2, 64), image.mid(64 * i, 64)) << i;
  }
  EXPECT_TRUE(fw.count(0xAAAA)) << "the end block";
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
