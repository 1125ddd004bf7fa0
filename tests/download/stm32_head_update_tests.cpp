// The STM32 head's firmware window without its window, against the simulated
// controller through the program's engine on a virtual clock: the target list
// by line code and bus configuration, the head image with its version checks
// and the switch image, the charger module, and the clean-module hand-over to
// the classic window's senders.
#include <filesystem>
#include <map>

#include "download/firmware/stm32_head_update.h"
#include "download_link.h"
#include "engine/converter_libraries.h"
#include "transfer_watch.h"

using namespace download;
using namespace dltest;

namespace {

// 0x80000 is 524288 bytes, or 8192 blocks of 64. The first 0x5000 bytes are 320 blocks and are not
// sent, which leaves 8192 - 320 = 7872.
constexpr qint64 kHeadSize = 0x80000;
constexpr int kHeadBlocks = 7872;

std::filesystem::path stubLibrary(const char* folder, const char* file) {
  return std::filesystem::path(TX_CONVERTER_STUB_ROOT) / folder / file;
}

// The head image: a pattern from 0x5000 on, version v0.v1 and checksum at the end.
QByteArray stm32Image(qint64 size, uint8_t v0, uint8_t v1, uint8_t seed = 0, uint16_t checksum = 0x1234) {
  // i * 7 repeats after 256 bytes, so blocks four apart would be equal; i >> 9 adds one for each
  // further 512 bytes and lets a misplaced block show. seed shifts the whole pattern, so that two
  // images in one test can be told apart.
  QByteArray a(int(size), 0);
  for (qint64 i = 0; i < size; ++i) a[int(i)] = char(uint8_t(i * 7 + (i >> 9) + seed));
  // A shorter image has no room for the version and checksum bytes: at 0x7FFFF bytes the index
  // 0x7FFFF would already lie past the end. The checksum is stored low byte first, so 0x1234
  // becomes 0x34 at 0x7FFFE and 0x12 at 0x7FFFF.
  if (size >= kHeadSize) {
    a[0x7FFF0] = char(v0);
    a[0x7FFF1] = char(v1);
    a[0x7FFFE] = char(checksum & 0xFF);
    a[0x7FFFF] = char(checksum >> 8);
  }
  return a;
}

// A link with the window's logic on top, set up as a machine of the Q355T line. Tests for another
// line clear Stm32GroupQ355T and set their own flag before activate. libs is declared before head
// so that it is destroyed after it: head keeps a plain pointer into libs.
struct Stm32Link : DownloadLink {
  std::unique_ptr<engine::ConverterLibraries> libs;
  std::unique_ptr<Stm32HeadUpdate> head;
  int ended = 0;
  int offline = 0;
  Stm32Link() {
    st.ControllerFamily = 5;
    st.SubFamily = 1;
    st.MachineType = 170;
    st.Stm32GroupQ355T = true;
    libs = std::make_unique<engine::ConverterLibraries>(stubLibrary("zelk_dll", "libzelk_lib.so"),
                                                        stubLibrary("can_dll", "libquenda_dll.so"));
    // The log is kept inside the stub library and could still hold calls of an earlier fixture, so
    // it is emptied before head exists. A library without this symbol is tolerated.
    if (auto reset = reinterpret_cast<void (*)()>(libs->zelk().symbol("ZelkStub_Reset"))) reset();
    head = std::make_unique<Stm32HeadUpdate>(ctx);
    head->libraries = libs.get();
    // Ending the program and going offline are replaced by counters, so a test can check how often
    // they were asked for and still run on.
    head->endProgram = [this] { ++ended; };
    head->goOffline = [this] { ++offline; };
  }
  std::string zelkLog() {
    auto log = reinterpret_cast<uint32_t (*)(char*, uint32_t)>(libs->zelk().symbol("ZelkStub_Log"));
    if (!log) return {};
    // The stub fills a buffer of 8192 bytes and its return value becomes the length of the string,
    // which cuts off the unused zeros.
    std::string out(8192, '\0');
    out.resize(log(out.data(), uint32_t(out.size())));
    return out;
  }
  // Returns the local path of a machine folder and creates the folder on the way. Tests also use
  // it to look for a file, so a missing file is never just a missing folder.
  QString folder(const QString& machineFolder) {
    const QString local = svc::localPath(svc::state().paths.machineDataPath + machineFolder);
    QDir().mkpath(local);
    return local;
  }
  void put(const QString& machineFolder, const QString& name, const QByteArray& bytes) {
    QFile f(folder(machineFolder) + "/" + name);
    // A failed ASSERT leaves this helper and not the calling test, which then goes on without the
    // file. The file is closed at the end of the function and so is complete before start reads
    // it.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // Answers every yellow message; records the texts in order.
  QStringList messages;
  // Installs the hook that keeps start from hanging: start returns when the job is over, so the
  // line has to be stepped and messages answered from within its waits. It replaces an earlier
  // hook, so a test that needs more wraps this one after the call.
  void autoAcknowledge() {
    ctx.wait.eachPass = [this] {
      stepLink();
      DownloadFrame& f = head->frame;
      // A message stays up over several passes. It is handled when its text is new or it is still
      // unacknowledged, and it is recorded when it differs from the last one, so the same text
      // twice in a row appears once in messages.
      if (f.messageVisible && (messages.isEmpty() || messages.back() != f.messageText || !svc::state().MessageAcknowledged)) {
        if (messages.isEmpty() || messages.back() != f.messageText) messages << f.messageText;
        // Text 17 is recorded but not answered: the sender has to get past it by itself, as the
        // test with the switch image shows.
        if (f.messageText != text(7, 17)) f.acknowledge();
      }
    };
  }
  // Block numbers of the head image in the order they were sent, repeats included. The number
  // stands low byte first in bytes 3 and 4, so 0x40 0x01 is 320. The end telegram carries 0xAAAA
  // there, far above the last block 8191, and is given as -1.
  std::vector<int> headNumbers() const {
    std::vector<int> out;
    for (const auto& r : sim.requests()) {
      if (r.command() != 210 && r.command() != 212) continue;
      out.push_back(r.plain[3] == 0xAA && r.plain[4] == 0xAA ? -1 : r.plain[3] | (r.plain[4] << 8));
    }
    return out;
  }
};

}  // namespace

TEST(Stm32HeadWindow, TargetListByLineAndModules) {
  struct Case {
    const char* name;
    uint8_t line;
    std::vector<std::pair<int, uint8_t>> modules;  // type, version
    uint8_t variant3;
    int16_t machineType;
    QStringList optional;  // texts after the four head entries
  };
  const QString clean1 = text(2, 3) + "/Clone-1   (>=V3.0!)", clean2 = text(2, 3) + "/Clone-2   (>=V3.0!)";
  const Case cases[] = {
      {"line 3", 3, {}, 0, 170, {text(2, 41)}},
      {"line 1 bare", 1, {}, 0, 170, {}},
      {"line 2 with charger", 2, {{7, 1}}, 0, 170, {text(2, 41), text(2, 6)}},
      {"line 1 all", 1, {{5, 0}, {6, 51}, {12, 3}}, 2, 170, {text(2, 9), clean1, clean2, text(2, 6)}},
      {"clean versions 1..50 left out", 1, {{5, 50}, {6, 1}}, 0, 170, {}},
      {"drive variant 3", 1, {}, 3, 170, {text(2, 19)}},
      {"drive by type 151", 1, {}, 0, 151, {text(2, 19)}},
      {"variant 4 on 151: none", 1, {}, 4, 151, {}},
      {"other line", 0, {{12, 1}}, 2, 170, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stm32Link w;
    w.st.SubFamily = c.line;
    w.st.MachineType = c.machineType;
    w.st.Stm32GroupQ355T = false;  // no line flag: nothing chosen
    w.st.TypeVariant[3] = c.variant3;
    for (auto [type, version] : c.modules) {
      w.st.TypePresent[size_t(type)] = true;
      w.st.TypeVersion[size_t(type)] = version;
      // The version of a clean module is held in two places; both are set, so the case does not
      // depend on which one the list reads.
      if (type == 5) w.st.CleanModule1Version = version;
      if (type == 6) w.st.CleanModule2Version = version;
    }
    w.head->activate();
    // Stops here if the list is too short, because the next lines index entries 0 and 3.
    ASSERT_GE(w.head->entryTexts.size(), 4);
    EXPECT_EQ(w.head->entryTexts[0], text(2, 1) + "   TX-Mediumrange");
    EXPECT_EQ(w.head->entryTexts[3], text(2, 1) + "   Q31TU");
    EXPECT_EQ(w.head->entryTexts.mid(4), c.optional);
    EXPECT_EQ(w.head->listIndex, -1);
  }
}

// The list from what the machines report: two line-1 machines identified one
// after the other on the same link; the second keeps nothing of the first
// (its charger, its drive, clean module 2 judged by the version of type 6).
TEST(Stm32HeadWindow, TargetListFromTheBusConfigurationOfEachMachine) {
  struct Machine {
    const char* name;
    // In the type byte the shift binds before the or: 3 | 2 << 5 is 3 | 64 = 67, which is type 3
    // with variant 2.
    std::vector<std::pair<uint8_t, uint8_t>> modules;  // type byte (variant << 5 | type), version
    uint8_t machineType;
    QStringList optional;
  };
  const QString clean1 = text(2, 3) + "/Clone-1   (>=V3.0!)", clean2 = text(2, 3) + "/Clone-2   (>=V3.0!)";
  const Machine machines[] = {
      {"Q355T with every module", {{2, 80}, {3 | 2 << 5, 5}, {5, 60}, {6, 0}, {12, 3}}, 170,
       {text(2, 9), clean1, clean2, text(2, 6)}},
      {"Q336T with an old clean module 1 and a new clean module 2", {{2, 80}, {5, 30}, {6, 51}}, 152, {clean2}},
      {"Q355T with the head CPU alone", {{2, 80}}, 171, {}},
  };
  // One link for the three machines, unlike the test above with its new link per case: what the
  // first machine leaves behind would show in the list of the next.
  Stm32Link w;
  for (const Machine& m : machines) {
    SCOPED_TRACE(m.name);
    w.sim.setBusConfiguration(uint8_t(m.modules.size()), m.modules, m.machineType, uint8_t(1 << 4 | 5));
    // Both values are made invalid first, so the checks after run can pass only on a fresh report
    // and not on that of the machine before.
    w.st.BusConfigValid = false;
    w.st.MachineType = -1;
    w.eng.req().MaySend = 1;
    w.eng.setPacingInterval(50);
    w.eng.req().JobCode = 230;
    w.run(1500);
    ASSERT_TRUE(w.st.BusConfigValid);
    ASSERT_EQ(w.st.MachineType, m.machineType);
    w.head->activate();
    EXPECT_EQ(w.head->entryTexts.mid(4), m.optional);
    // The rows follow the lines: TX is 0, Q355T is 1 and Q336T is 2. Type 152 therefore selects
    // row 2, and types 170 and 171 select row 1.
    EXPECT_EQ(w.head->listIndex, m.machineType == 152 ? 2 : 1) << "the machine's line";
    // activate puts the line's own type into MachineType, so the window has to be closed before
    // the next machine is identified.
    w.head->queryUnload();
    EXPECT_EQ(w.st.MachineType, m.machineType) << "restored on closing";
  }
}

// Choosing a row overwrites the machine type and the line flags in the shared state. Closing has
// to bring back what stood there before activate, not what the last row but one had set.
TEST(Stm32HeadWindow, ActivationSetsTheChosenLineUntilClosing) {
  Stm32Link w;
  w.st.Stm32GroupQ355T = false;
  w.st.Stm32GroupQ336T = true;
  w.st.MachineType = 152;
  w.st.TypeVariant[3] = 2;
  w.head->activate();
  EXPECT_EQ(w.head->listIndex, 2);
  // The identified 152 is replaced by 150 while the Q336T row is chosen; 152 comes back at the
  // end.
  EXPECT_EQ(w.st.MachineType, 150);
  EXPECT_EQ(svc::state().MachineFolder, "Modul_STM32\\Q336T\\");
  EXPECT_TRUE(w.head->picturePath.endsWith("Grafik\\Maschinen\\Q336T_Vudoro_40.jpg"));
  // The drive on this line: text 9 by the variant, the dual-PM folder by the type.
  ASSERT_EQ(w.head->DriveEntry, 5);
  EXPECT_EQ(w.head->entryTexts[4], text(2, 9));
  // DriveEntry counts from 1 and chooseRow from 0, so entry 5 is row 4. Other tests write this as
  // the entry minus 1.
  w.head->chooseRow(4);
  EXPECT_EQ(svc::state().MachineFolder, "module\\zapi_rivoditrac\\");
  // Choosing the TX line moves the flags with it.
  w.head->chooseRow(0);
  EXPECT_EQ(w.st.MachineType, 100);
  EXPECT_TRUE(w.st.Stm32GroupTX);
  EXPECT_FALSE(w.st.Stm32GroupQ336T);
  // Two changes of line have passed, 152 to 150 to 100, and one call undoes both.
  w.head->queryUnload();
  EXPECT_EQ(w.st.MachineType, 152);
  EXPECT_TRUE(w.st.Stm32GroupQ336T);
  EXPECT_FALSE(w.st.Stm32GroupTX);
}

// Q31TU starts at 2.3, TX and Q336T start at 3.0, and for Q355T even 0.0 counts. The pair is
// compared as a whole: 1.9 fails although 9 is above 3, and 3.0 passes although 0 is below 3.
TEST(Stm32HeadWindow, ZelkThresholdByLine) {
  struct Case {
    const char* line;
    uint8_t v0, v1;
    bool zelk;
  };
  const Case cases[] = {
      {"Q31TU", 2, 2, false}, {"Q31TU", 2, 3, true}, {"Q31TU", 1, 9, false}, {"Q31TU", 3, 0, true},
      {"TX", 2, 9, false},    {"TX", 3, 0, true},    {"Q336T", 2, 9, false}, {"Q336T", 3, 0, true},
      {"Q355T", 0, 0, true},
  };
  for (const Case& c : cases) {
    const std::string l = c.line;
    // For Q355T the three line arguments are all false, and that combination takes any version.
    EXPECT_EQ(isZelkImage(c.v0, c.v1, l == "TX", l == "Q336T", l == "Q31TU"), c.zelk) << l << " " << int(c.v0) << "." << int(c.v1);
  }
}

TEST(Stm32HeadImage, RefusalsBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    qint64 size;
    uint8_t v0;
    uint8_t headVersion;
    bool zelkMode;
    int text;  // 0: sent
  };
  // A head version from 1 to 79 is refused, tested at both ends, while 0 and 80 let the image
  // through. The last case is about the image: 2.0 lies below the 3.0 of the TX line, so a machine
  // in ZELK mode must not get it.
  const Case cases[] = {
      {"one byte short", kHeadSize - 1, 5, 0, false, 22},
      {"empty", 0, 0, 0, false, 22},
      {"head at 79", kHeadSize, 5, 79, false, 14},
      {"head at 1", kHeadSize, 5, 1, false, 14},
      {"head at 80", kHeadSize, 5, 80, false, 0},
      {"head at 0", kHeadSize, 5, 0, false, 0},
      {"non-ZELK image on a ZELK machine", kHeadSize, 2, 0, true, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stm32Link w;
    w.st.OfflineTestMode = true;  // blocks are marked done without a telegram
    // Version 5.0 is a ZELK image on the TX line and would otherwise ask for the switch image
    // first, which would add messages to the cases that are to be sent.
    w.st.SupervisorMode = true;   // no switch image
    w.st.Stm32GroupQ355T = false;
    w.st.Stm32GroupTX = true;
    w.st.TypeVersion[2] = c.headVersion;
    w.st.ZelkMode = c.zelkMode;
    w.put("Modul_STM32\\TX_Mediumrange\\firmware\\", "kopf.pic", stm32Image(c.size, c.v0, 0));
    w.head->activate();
    ASSERT_EQ(w.head->files, QStringList{"kopf.pic"});
    w.head->clickFile(0);
    w.autoAcknowledge();
    w.head->start();
    if (c.text) {
      EXPECT_EQ(w.messages, QStringList{text(7, c.text)});
      EXPECT_FALSE(w.head->frame.listEnabled);
      // Text 10 in the first panel stands for a finished job; a refusal must not leave it there.
      EXPECT_NE(w.head->frame.panels[0], text(7, 10));
    } else {
      EXPECT_TRUE(w.messages.isEmpty());
      EXPECT_EQ(w.head->frame.panels[0], text(7, 10));
    }
    // Of the two images with a wrong size the empty one is removed and the one that is a byte
    // short stays on disk.
    EXPECT_EQ(QFile::exists(w.folder("Modul_STM32\\TX_Mediumrange\\firmware\\") + "/kopf.pic"), c.size > 0)
        << "an empty image is deleted";
    // This holds for the accepted cases too, since the offline mode sends no telegrams; what tells
    // them apart is the panel and the messages.
    EXPECT_TRUE(w.headNumbers().empty());
  }
}

TEST(Stm32HeadImage, SentFrom0x5000AsBlocks320To8191) {
  Stm32Link w;
  w.st.Stm32GroupQ355T = false;
  w.st.Stm32GroupTX = true;
  const QByteArray file = stm32Image(kHeadSize, 2, 4);  // below the TX line's threshold
  w.put("Modul_STM32\\TX_Mediumrange\\firmware\\", "kopf.pic", file);
  w.head->activate();
  w.head->clickFile(0);
  w.autoAcknowledge();
  w.head->start();
  const auto numbers = w.headNumbers();
  // 7872 blocks and one end telegram. An exact count also rules out repeats, and the indexing
  // below depends on it.
  ASSERT_EQ(numbers.size(), size_t(kHeadBlocks + 1));
  for (int i = 0; i < kHeadBlocks; ++i) ASSERT_EQ(numbers[size_t(i)], 320 + i);
  EXPECT_EQ(numbers.back(), -1);
  // The simulator's image begins with block 320, so it is compared with the file from 0x5000 on.
  const auto image = w.sim.image(210);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(image.data()), int(image.size())), file.mid(0x5000));
  EXPECT_TRUE(w.messages.isEmpty());
  EXPECT_EQ(w.head->frame.panels[0], text(7, 10));
  // Ending the program belongs to the way through the switch image; a plain pass leaves it
  // running.
  EXPECT_EQ(w.ended, 0);
}

TEST(Stm32HeadImage, SwitchImageFirstThenTheChosenOneAndTheProgramEnds) {
  Stm32Link w;  // Q355T line: every image is a ZELK image
  // Different seeds, 0x11 and 0x22, let the last check tell which of the two images the machine
  // holds.
  const QByteArray chosen = stm32Image(kHeadSize, 4, 1, 0x11);
  const QByteArray switcher = stm32Image(kHeadSize, 4, 0, 0x22);
  w.put("Modul_STM32\\Q355T\\firmware\\", "kopf.pic", chosen);
  w.put("Modul_STM32\\", "KopfCpu_ZELK_Switch.PIC", switcher);
  w.head->activate();
  w.head->clickFile(0);
  w.autoAcknowledge();
  // The head CPU takes the switch image and restarts within the pause.
  w.sim.setRestart(200, 0x22);
  std::vector<int64_t> firstBlockTimes;
  w.head->start();
  const auto reqs = w.sim.requests();
  // Measures the pause between the passes: from the first end telegram to the first block that
  // follows it. ends goes up for end telegrams alone, because the increment stands behind the test
  // for end; at the second one the else branch is ruled out by !end.
  int64_t switchEnd = -1, secondStart = -1;
  int ends = 0;
  for (const auto& r : reqs) {
    if (r.command() != 210 && r.command() != 212) continue;
    const bool end = r.plain[3] == 0xAA && r.plain[4] == 0xAA;
    if (end && ++ends == 1) switchEnd = r.time;
    else if (ends == 1 && secondStart < 0 && !end) secondStart = r.time;
  }
  EXPECT_EQ(ends, 2);
  ASSERT_GE(secondStart, 0);
  // The pause has to lie between 7 and 10.5 seconds of virtual time: long enough for the head
  // CPU's restart, and not open-ended.
  EXPECT_GE(secondStart - switchEnd, 7000);
  EXPECT_LE(secondStart - switchEnd, 10500);
  const QStringList expected{text(7, 16), text(7, 17), text(7, 18)};
  EXPECT_EQ(w.messages, expected);
  EXPECT_EQ(w.ended, 1);
  EXPECT_EQ(w.offline, 1);
  EXPECT_NE(w.zelkLog().find("DeInit"), std::string::npos);
  // The machine holds the chosen image.
  const auto image = w.sim.image(210);
  // Both passes used the same block numbers, so the blocks of the second have replaced those of
  // the switch image.
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(image.data()), int(image.size())), chosen.mid(0x5000));
}

// An image of version 19.0 is held back as long as the setting is missing, even on the Q355T line,
// where any version counts as a ZELK image. The message has to name both the setting and the file
// it belongs in.
TEST(Stm32HeadImage, Release19WithoutItsSettingSendsNothing) {
  Stm32Link w;
  w.put("Modul_STM32\\Q355T\\firmware\\", "kopf.pic", stm32Image(kHeadSize, 19, 0));
  w.head->activate();
  w.head->clickFile(0);
  w.autoAcknowledge();
  w.head->start();
  ASSERT_EQ(w.messages.size(), 1);
  EXPECT_TRUE(w.messages[0].contains("Stm32SwitchFreeChecksum"));
  // The file to edit, as it lies on this computer.
  EXPECT_TRUE(w.messages[0].contains(svc::localPath(QStringLiteral("C:\\Tarvix\\QV_TX_Service\\installation.ini"))))
      << w.messages[0].toStdString();
  EXPECT_TRUE(w.headNumbers().empty());
  EXPECT_EQ(w.ended, 0);
}

// The release 19 that needs no switch image is named by its checksum word in
// installation.ini; any other checksum of release 19 takes the switch image.
TEST(Stm32HeadImage, Release19ByTheChecksumOfInstallationIni) {
  struct Case {
    const char* name;
    const char* setting;  // nullptr: no file
    bool sent, switched;
    bool folder = false;  // a folder in the file's place: refused, and the message says why
  };
  // The images carry checksum 0x1234, which is 4660 in decimal, so both spellings match and the
  // image goes out in one pass. 0x4321 is a valid number but another one, so the switch image goes
  // first. 0x12345 does not fit in 16 bits and is treated like no number.
  const Case cases[] = {
      {"no file", nullptr, false, false},
      {"placeholder left empty", "", false, false},
      {"not a number", "abc", false, false},
      {"above 16 bits", "0x12345", false, false},
      {"hexadecimal match", "0x1234", true, false},
      {"decimal match", "4660", true, false},
      {"another release", "0x4321", true, true},
      {"a folder in its place", nullptr, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stm32Link w;
    w.st.OfflineTestMode = true;  // the passes run without telegrams
    if (c.setting) {
      // The file object ends with this block and is closed there, so its text is on disk before
      // start reads the setting.
      QFile ini(svc::localPath(QStringLiteral("C:\\Tarvix\\QV_TX_Service\\installation.ini")));
      ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
      ini.write(QByteArray("[Download]\nStm32SwitchFreeChecksum=") + c.setting + "\n");
    }
    if (c.folder) ASSERT_TRUE(QDir().mkpath(svc::localPath(QStringLiteral("C:\\Tarvix\\QV_TX_Service\\installation.ini"))));
    w.put("Modul_STM32\\Q355T\\firmware\\", "kopf.pic", stm32Image(kHeadSize, 19, 0, 0, 0x1234));
    // The switch image is there in each case, so a refusal can come only from the setting and not
    // from a missing file.
    w.put("Modul_STM32\\", "KopfCpu_ZELK_Switch.PIC", stm32Image(kHeadSize, 4, 0, 0x22));
    w.head->activate();
    w.head->clickFile(0);
    w.autoAcknowledge();
    w.head->start();
    if (!c.sent) {
      ASSERT_EQ(w.messages.size(), 1);
      EXPECT_TRUE(w.messages[0].contains("Stm32SwitchFreeChecksum"));
      EXPECT_EQ(w.messages[0].contains("not a regular file"), c.folder) << w.messages[0].toStdString();
      EXPECT_FALSE(w.logHas(w.head->frame, 29)) << "no pass";
      EXPECT_EQ(w.ended, 0);
      // A refused case ends here; the checks below count passes and would not fit it.
      continue;
    }
    const QStringList expected =
        c.switched ? QStringList{text(7, 16), text(7, 17), text(7, 18)} : QStringList{};
    EXPECT_EQ(w.messages, expected);
    const auto& log = w.head->frame.logLines;
    // Without telegrams the passes are counted by text 29 in the log, one line per pass: 2 with
    // the switch image, 1 without.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const LogLine& l) { return l.text == text(7, 29); }),
              c.switched ? 2 : 1)
        << "passes";
    EXPECT_EQ(w.ended, c.switched ? 1 : 0);
  }
}

// The install tree ships no switch image: the chosen image that needs it is
// not sent either, and the program goes on.
TEST(Stm32HeadImage, MissingSwitchImageSendsNothing) {
  Stm32Link w;  // Q355T line: every image is a ZELK image
  w.put("Modul_STM32\\Q355T\\firmware\\", "kopf.pic", stm32Image(kHeadSize, 4, 1));
  w.head->activate();
  w.head->clickFile(0);
  w.autoAcknowledge();
  w.head->start();
  // Text 16 announces the switch image before it is looked for, so it comes first and text 22
  // follows when the file is not found.
  EXPECT_EQ(w.messages, (QStringList{text(7, 16), text(7, 22)}));
  EXPECT_TRUE(w.headNumbers().empty());
  // Opening a file for writing would create it empty, so its absence afterwards is checked too.
  EXPECT_FALSE(QFile::exists(w.folder("Modul_STM32\\") + "/KopfCpu_ZELK_Switch.PIC")) << "never created";
  EXPECT_EQ(w.ended, 0);
  EXPECT_FALSE(w.head->frame.listEnabled);
}

TEST(Stm32Charger, HeaderChecksRefuseBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    qint64 size;
    const char* header;
  };
  // One reason for refusal at a time: a wrong header in a file of full size, the right header in a
  // file one byte too short, and an empty file.
  for (const Case& c : {Case{"TCELader", 0x10000, "TCELader"}, Case{"0xFFFF bytes", 0xFFFF, "RUVLader"},
                        Case{"empty", 0, ""}}) {
    SCOPED_TRACE(c.name);
    Stm32Link w;
    w.st.TypePresent[12] = true;
    QByteArray image(int(c.size), char(0x5A));
    // The header lies in bytes 248 to 255. The empty image is left alone, since writing there
    // would not leave it empty.
    if (c.size > 256) image.replace(248, 8, c.header);
    w.put("module\\OnboardladerRuv\\firmware\\", "lader.pic", image);
    w.head->activate();
    w.head->chooseRow(w.head->ChargerEntry - 1);
    w.head->clickFile(0);
    w.autoAcknowledge();
    // Telegrams may already have gone out before the start; counting from here limits the check to
    // those that start itself causes.
    const size_t before = w.sim.requests().size();
    w.head->start();
    EXPECT_EQ(w.messages, QStringList{text(7, 22)});
    EXPECT_TRUE(w.sent(before).empty());
  }
}

TEST(Stm32Charger, BlocksThenVerdictAtAddress900) {
  for (bool good : {true, false}) {
    SCOPED_TRACE(good ? "finished" : "failed");
    Stm32Link w;
    w.st.TypePresent[12] = true;
    QByteArray image(0x10000, 0);
    for (int i = 0; i < image.size(); ++i) image[i] = char(uint8_t(i * 13 + (i >> 8)));
    image.replace(248, 8, "RUVLader");
    w.put("module\\OnboardladerRuv\\firmware\\", "lader.pic", image);
    // The simulated charger's answer is laid down beforehand: first byte 3 for finished, 2 for
    // failed. The blocks go out the same way in both cases; what differs is the log, the panel and
    // going offline.
    w.sim.setMemory(1, 900, {uint8_t(good ? 0x03 : 0x02), 0x00});
    w.head->activate();
    w.head->chooseRow(w.head->ChargerEntry - 1);
    w.head->clickFile(0);
    w.autoAcknowledge();
    w.head->start();
    const auto s = w.sent();
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s[0], "AA 02 64 93 5B") << "tester command 147";
    const auto blocks = w.sim.blocks(215);
    // 65536 bytes make 1024 blocks, numbered from 0 here, and not from an offset as for the head
    // image.
    ASSERT_EQ(blocks.size(), 1024u);
    EXPECT_EQ(blocks.begin()->first, 0);
    EXPECT_EQ(blocks.rbegin()->first, 1023);
    const auto img = w.sim.image(215);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(img.data()), int(img.size())), image);
    EXPECT_TRUE(w.sim.imageClosed(215));
    // The address stands low byte first: 84 03 is 0x0384, which is 900. The 02 after it is the
    // length, matching the two bytes set above.
    EXPECT_TRUE(std::find(s.begin(), s.end(), "AA 05 05 01 84 03 02 C0") != s.end()) << "the verdict read";
    EXPECT_TRUE(w.logHas(w.head->frame, 50));
    EXPECT_EQ(w.logHas(w.head->frame, 51), !good);
    EXPECT_EQ(w.offline, good ? 0 : 1);
    EXPECT_EQ(w.head->frame.panels[0], text(7, good ? 10 : 9));
  }
}

TEST(Stm32CleanModule, SelectionThenTheClassicSenderReportsHere) {
  for (int n : {0, 1}) {
    SCOPED_TRACE(n);
    Stm32Link w;
    w.st.ZelkActive = true;
    w.st.TypePresent[5] = w.st.TypePresent[6] = true;
    w.st.CleanModule1Version = 60;
    w.st.CleanModule2Version = 0;
    // The word at address 62 decides which clean module takes the image. The second byte, 0x20,
    // has to survive: the telegrams below write 00 20 for the first module and 01 20 for the
    // second.
    w.sim.setMemory(1, 62, {0x00, 0x20});
    // A clean-module image of the new kind (version 0x36).
    QByteArray image(0x10000, 0);
    for (int i = 0; i < image.size(); ++i) image[i] = char(uint8_t(i * 5 + (i >> 8)));
    image[0xF8F0] = 3;
    image[0xF8F2] = 6;
    w.put("module\\cleanmodul\\firmware\\", "clean.pic", image);
    w.head->activate();
    w.head->chooseRow((n == 0 ? w.head->CleanModule1Entry : w.head->CleanModule2Entry) - 1);
    ASSERT_EQ(w.head->files, QStringList{"clean.pic"});
    w.head->clickFile(0);
    w.autoAcknowledge();
    // The ZELK link is active while the head-CPU list is registered; the
    // telegrams then run over the simulated line.
    const auto base = w.ctx.wait.eachPass;
    w.ctx.wait.eachPass = [&] {
      w.st.ZelkActive = false;
      base();
    };
    w.head->start();
    const auto s = w.sent();
    // Gives the position of a telegram, or s.size() if it was not sent. That is why the three
    // positions are compared with the size before their order is checked.
    auto at = [&](const std::string& hex) { return int(std::find(s.begin(), s.end(), hex) - s.begin()); };
    const int read = at("AA 05 05 01 3E 00 02 0A");
    const int write = at(n == 0 ? "AA 07 0B 01 3E 00 02 00 20 E1" : "AA 07 0B 01 3E 00 02 01 20 E0");
    const int mode = at("AA 02 64 94 5A");
    ASSERT_LT(read, int(s.size()));
    ASSERT_LT(write, int(s.size()));
    ASSERT_LT(mode, int(s.size()));
    // The read has to come first because the write reuses the byte it fetched, and the module has
    // to be selected before the mode telegram starts its download.
    EXPECT_LT(read, write);
    EXPECT_LT(write, mode);
    // 908 of the 1024 blocks in the file are expected; 116 stay unsent.
    EXPECT_EQ(w.sim.blocks(214).size(), 908u);
    EXPECT_TRUE(w.sim.imageClosed(214));
    EXPECT_EQ(w.head->frame.panels[0], text(7, 10)) << "the classic sender reports into this window";
    const std::string log = w.zelkLog();
    const size_t clear = log.find("ClearParameterIndex"), extend = log.find("ExtendParameterIndex");
    // The search for the module number starts at this position, so it has to exist.
    ASSERT_NE(extend, std::string::npos);
    EXPECT_NE(log.find("Systemparameter_KopfCpuSTM32_Q355T.txt"), std::string::npos);
    EXPECT_NE(log.find(" 1", extend), std::string::npos) << "module 1";
    // If the index was not emptied, clear is npos, the largest value, and this comparison fails. A
    // single check thus covers presence and order.
    if (n == 1)
      EXPECT_LT(clear, extend) << "clean module 2 empties the index first";
    else
      EXPECT_EQ(clear, std::string::npos);
  }
}

// Two files go out under the same command 215: the boot loader from block 0 and the firmware from
// block 1024, each closed by its own end telegram except that both share one transfer mark. The
// simulator's request list is therefore read in order.
TEST(Stm32Dxr, BootLoaderThenFirmwareFrom1024) {
  Stm32Link w;
  w.st.SubFamily = 3;
  w.sim.setRestart(200, 0x22);
  // 130 bytes make three blocks: 64, 64 and 2, so the last one needs 62 bytes of filling.
  QByteArray boot(130, 0);
  for (int i = 0; i < boot.size(); ++i) boot[i] = char(uint8_t(0x30 + i));
  QByteArray image(0x8000 + 100, 0);
  for (int i = 0; i < image.size(); ++i) image[i] = char(uint8_t(i * 11 + (i >> 8)));
  w.put("module\\Dxr\\", "bootloader_II.hex", boot);
  w.put("module\\Dxr\\Verbrenner\\firmware\\", "dxr.hex", image);
  int reconnects = 0;
  QStringList notices;
  w.head->reconnect = [&] { ++reconnects; };
  w.head->programNotice = [&](const QString& t) { notices << t; };
  w.head->activate();
  ASSERT_EQ(w.head->DxrEntry, 5);
  w.head->chooseRow(4);
  ASSERT_EQ(w.head->files, QStringList{"dxr.hex"});
  w.head->clickFile(0);
  w.autoAcknowledge();
  TransferWatch watch;
  const auto base = w.ctx.wait.eachPass;
  w.ctx.wait.eachPass = [&] {
    base();
    watch.look();
  };
  w.head->start();
  // The transfer mark has to stay on from the boot loader to the last firmware block: a gap during
  // the pauses would show as further entries.
  EXPECT_EQ(watch.marks, (std::vector<svc::Transfer>{svc::Transfer::None, svc::Transfer::Firmware, svc::Transfer::None}));
  EXPECT_FALSE(logsRepeat(w.head->frame, svc::Transfer::Firmware));
  // The 215 telegrams in order: number (end as -1) and data.
  std::vector<int> numbers;
  std::vector<std::vector<uint8_t>> data;
  std::vector<int64_t> times;
  for (const auto& r : w.sim.requests()) {
    if (r.command() != 215) continue;
    numbers.push_back(r.plain[3] == 0xAA && r.plain[4] == 0xAA ? -1 : r.plain[3] | (r.plain[4] << 8));
    // Bytes 5 to 68 are the 64 data bytes behind command and block number.
    data.emplace_back(r.plain.begin() + 5, r.plain.begin() + 69);
    times.push_back(r.time);
  }
  // Rounded up: 32868 bytes are 513 full blocks and a part, so 514. With the three boot loader
  // blocks and the two end telegrams 519 are expected.
  const int fw = (image.size() + 63) / 64;
  ASSERT_EQ(numbers.size(), size_t(4 + fw + 1));
  EXPECT_EQ((std::vector<int>(numbers.begin(), numbers.begin() + 4)), (std::vector<int>{0, 1, 2, -1}));
  std::vector<uint8_t> last(boot.begin() + 128, boot.end());
  last.resize(64, 0xFF);
  EXPECT_EQ(data[2], last) << "62 bytes 0xFF after the file's end";
  EXPECT_EQ(data[3], std::vector<uint8_t>(64, 0xFF)) << "the end block carries 64 bytes 0xFF";
  for (int i = 0; i < fw; ++i) ASSERT_EQ(numbers[size_t(4 + i)], 1024 + i);
  EXPECT_EQ(numbers.back(), -1);
  // Index 3 is the end of the boot loader, 4 the first firmware block and 5 the second. Both spans
  // are measured from index 3, so the second includes the first.
  EXPECT_GT(times[4] - times[3], 5000) << "the erase pause after the boot loader";
  EXPECT_GT(times[5] - times[3], 9000) << "the pause after the first firmware block";
  EXPECT_EQ(reconnects, 1);
  EXPECT_EQ(notices, QStringList{text(14, 6)});
  EXPECT_EQ(w.head->frame.panels[0], text(7, 10));
  // The type is unknown again after the update, which goes with the one reconnect above.
  EXPECT_EQ(w.st.MachineType, -1);
  EXPECT_TRUE(w.head->frame.fertigEnabled);
}

// The module takes the second firmware block only once it finished erasing:
// that block, and only that one, may be answered busy up to 99 times. The
// panels count the seconds of the pauses and of that block, the blocks of the
// boot loader and of the rest of the image.
TEST(Stm32Dxr, SecondFirmwareBlockWaitsOutTheEraseAndThePanelsFollowTheStates) {
  struct Case {
    int busyBlock;
    bool finished;
  };
  // Block 1025 is the second firmware block and has to outlast 99 busy answers; 1026, with the
  // same fault, has to make the job fail.
  for (const Case& c : {Case{1025, true}, Case{1026, false}}) {
    SCOPED_TRACE(c.busyBlock);
    Stm32Link w;
    w.st.SubFamily = 3;
    w.sim.setRestart(200, 0x22);
    w.put("module\\Dxr\\", "bootloader_II.hex", QByteArray(130, char(0x31)));
    QByteArray image(0x8000 + 64 * 3, 0);
    for (int i = 0; i < image.size(); ++i) image[i] = char(uint8_t(i * 3 + (i >> 8)));
    w.put("module\\Dxr\\Verbrenner\\firmware\\", "dxr.hex", image);
    w.sim.queueBlockFault(c.busyBlock, sim::Fault::Busy, 99);
    w.head->reconnect = [] {};
    w.head->programNotice = [](const QString&) {};
    w.head->activate();
    w.head->chooseRow(w.head->DxrEntry - 1);
    w.head->clickFile(0);
    w.autoAcknowledge();
    // Spalte2 and the percentage of Spalte3 whenever they change, and what
    // they showed while each block went out.
    std::vector<std::pair<QString, QString>> shown;
    std::map<int, std::pair<QString, QString>> atBlock;
    const auto base = w.ctx.wait.eachPass;
    w.ctx.wait.eachPass = [&] {
      base();
      const DownloadFrame& f = w.head->frame;
      // The third panel holds more than the percentage, so the text is cut from column 50 up to
      // the percent sign.
      const QString percent = f.panels[2].mid(50).section(" %", 0, 0).trimmed();
      if (shown.empty() || shown.back() != std::pair{f.panels[1], percent}) shown.emplace_back(f.panels[1], percent);
      const engine::RequestInterface& r = w.eng.req();
      // Keeps the first view of a block; later passes and repeats do not replace it. The boot
      // loader's low numbers and the firmware's from 1024 on cannot collide in the map.
      if (r.JobCode == 215) atBlock.try_emplace(r.BlockNumber, f.panels[1], percent);
    };
    w.head->start();
    int sendings = 0;
    for (const auto& r : w.sim.requests())
      if (r.command() == 215 && (r.plain[3] | (r.plain[4] << 8)) == c.busyBlock) ++sendings;
    EXPECT_EQ(w.head->frame.panels[0], text(7, c.finished ? 10 : 9));
    if (!c.finished) {
      EXPECT_LT(sendings, 99) << "any other block gives up at the normal limit";
      // The checks below describe a finished run and would not fit an aborted one.
      continue;
    }
    EXPECT_EQ(sendings, 100) << "99 busy answers, then taken";
    EXPECT_TRUE(w.sim.imageClosed(215));
    const int count = (image.size() + 32) / 64;
    // The count shown for the 130 bytes is 2, as (130 + 32) / 64 gives, so block 1 reads 1 of 2
    // and 50 percent.
    EXPECT_EQ(atBlock[1], std::pair(text(7, 7) + "  1/ 2", QString("50"))) << "boot loader over its block count";
    EXPECT_EQ(atBlock[1024].first, QString()) << "the first block counts the seconds of the erase";
    EXPECT_EQ(atBlock[1025], std::pair(QString(), QString("100")));
    // The image has 32960 bytes, so count is 515. Block 1026 is number 2 from 1024, and 200 / 515
    // gives 0 percent in whole numbers.
    EXPECT_EQ(atBlock[1026], std::pair(text(7, 7) + "  2/ " + QString::number(count), QString::number(200 / count)));
    // The erase counts over 5 and then 9 seconds, the end over 4.
    auto showedTicks = [&](const QString& percent) {
      return std::find(shown.begin(), shown.end(), std::pair(QString(), percent)) != shown.end();
    };
    // Whole-number percentages of the seconds: 5 seconds give 20 to 80, 9 seconds give 66, 77 and
    // 88 for the sixth to eighth, and 4 seconds give 25 to 100. The second panel is empty during
    // these counts.
    for (const char* p : {"20", "40", "60", "80", "66", "77", "88", "25", "50", "75", "100"})
      EXPECT_TRUE(showedTicks(p)) << p;
  }
}

TEST(Stm32Dxr, MissingBootLoaderSendsNothing) {
  Stm32Link w;
  w.st.SubFamily = 2;
  // The firmware is there and can be chosen, so the missing boot loader alone stops the job,
  // before the first telegram.
  w.put("module\\Dxr\\Bat\\firmware\\", "dxr.hex", QByteArray(0x9000, 1));
  w.head->activate();
  w.head->chooseRow(w.head->DxrEntry - 1);
  w.head->clickFile(0);
  w.autoAcknowledge();
  const size_t before = w.sim.requests().size();
  w.head->start();
  EXPECT_EQ(w.messages, QStringList{text(7, 22)});
  EXPECT_TRUE(w.sent(before).empty());
  EXPECT_FALSE(QFile::exists(w.folder("module\\Dxr\\") + "/bootloader_II.hex")) << "never created";
}

TEST(Stm32HeadImage, LineDropEndsThePassAndAStartInUpdateModeSendsItAgain) {
  Stm32Link w;
  w.st.Stm32GroupQ355T = false;
  w.st.Stm32GroupTX = true;
  const QByteArray file = stm32Image(kHeadSize, 2, 0, 0x33);
  w.put("Modul_STM32\\TX_Mediumrange\\firmware\\", "kopf.pic", file);
  w.sim.setUpdateMode(true);
  // Gives the program time on the virtual clock to notice the update mode before the window opens.
  w.run(600);
  w.head->activate();
  w.head->clickFile(0);
  // The line goes dead at block 620, after the 300 blocks from 320 to 619 have gone out.
  w.sim.silenceFromBlock(320 + 300);
  w.eng.req().LostMessagePending = true;
  w.autoAcknowledge();
  const size_t from = w.sim.requests().size();
  w.head->start();
  const auto all = w.sim.requests();
  int tries = 0;
  for (size_t i = from; i < all.size(); ++i)
    if (all[i].command() == 210 && (all[i].plain[3] | (all[i].plain[4] << 8)) == 620) ++tries;
  // The silent block is sent twice, then the pass gives up. Telegrams from before start are left
  // out of the count through from.
  EXPECT_EQ(tries, 2);
  EXPECT_EQ(all.back().command(), 210);
  EXPECT_TRUE(w.logHas(w.head->frame, 9));
  EXPECT_FALSE(w.logHas(w.head->frame, 10));
  EXPECT_EQ(std::count_if(w.head->frame.logLines.begin(), w.head->frame.logLines.end(),
                          [](const LogLine& l) { return l.text == text(7, 29); }),
            1)
      << "no second pass";

  // The head CPU comes back in its update mode: Start sends the image again.
  w.sim.returnToLine(true);
  // A new connection by hand: the broken exchange is cleared, the port is opened if it was closed,
  // and the marks that keep the engine from sending are taken back before run.
  engine::ClearExchangeState(w.eng.req(), w.st);
  ASSERT_TRUE(w.line.portOpen() || w.line.setPortOpen(true));
  w.st.Online = 1;
  w.st.ClosingAllForms = false;
  w.eng.req().MaySend = 1;
  w.eng.setPacingInterval(500);
  w.eng.setPacingEnabled(true);
  w.run(1200);
  ASSERT_TRUE(w.st.SoftwareUpdateMode);
  w.head->activate();
  w.head->chooseRow(0);
  w.head->clickFile(0);
  w.head->start();
  const auto image = w.sim.image(210);
  // The comparison covers the full image, so the second start must have begun at block 320 and not
  // where the first broke off.
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(image.data()), int(image.size())), file.mid(0x5000));
  EXPECT_EQ(w.head->frame.panels[0], text(7, 10));
}

// A head CPU whose image broke off comes back in its boot loader and
// identifies with 12: the program takes it as an STM32 head of the TX line in
// update mode, and Start sends the whole image again.
TEST(Stm32HeadImage, HeadInItsBootLoaderIdentifiesWith12AndTakesTheImageAgain) {
  Stm32Link w;
  w.st.Stm32GroupQ355T = false;
  w.st.Stm32GroupTX = true;
  const QByteArray file = stm32Image(kHeadSize, 2, 1, 0x44);
  w.put("Modul_STM32\\TX_Mediumrange\\firmware\\", "kopf.pic", file);
  w.sim.setUpdateMode(true);
  w.run(600);
  w.head->activate();
  w.head->clickFile(0);
  // Silent from block 340 on, so 20 blocks have arrived when the image breaks off.
  w.sim.silenceFromBlock(320 + 20);
  w.autoAcknowledge();
  w.head->start();
  ASSERT_TRUE(w.logHas(w.head->frame, 9));
  // Closing restores the saved type and flags. It has to come before the lines below, or it would
  // overwrite what they set.
  w.head->queryUnload();

  // Connected anew: nothing is known of the machine until it identifies.
  w.sim.setIdentifyValue(12);
  w.sim.returnToLine(true);
  engine::ClearExchangeState(w.eng.req(), w.st);
  ASSERT_TRUE(w.line.portOpen() || w.line.setPortOpen(true));
  w.st.ControllerFamily = 0;
  w.st.MachineType = -1;
  // The flags are set to the wrong line on purpose: TX off and Q336T on. The checks after run then
  // prove that the identification itself corrects both.
  w.st.Stm32GroupTX = false;
  w.st.Stm32GroupQ336T = true;
  w.st.SoftwareUpdateMode = false;
  w.st.Online = 1;
  w.st.ClosingAllForms = false;
  w.eng.req().MaySend = 1;
  w.eng.setPacingInterval(500);
  w.eng.setPacingEnabled(true);
  w.eng.req().JobCode = 230;
  w.run(1200);
  EXPECT_EQ(engine::familyOf(w.st), engine::Family::Stm32Head);
  EXPECT_EQ(w.st.MachineType, 100);
  EXPECT_TRUE(w.st.Stm32GroupTX);
  EXPECT_FALSE(w.st.Stm32GroupQ336T);
  ASSERT_TRUE(w.st.SoftwareUpdateMode);

  w.head->activate();
  // No row is chosen by hand here, unlike in the test above: activate has to select the TX entry
  // from the identified machine, and clickFile works on its file list.
  EXPECT_EQ(w.head->listIndex, 0) << "the TX line's entry";
  w.head->clickFile(0);
  const size_t from = w.sim.requests().size();
  w.head->start();
  const auto reqs = w.sim.requests();
  // Looks only at telegrams from the second start on; a 233 among them would mean asking for a
  // mode the head is already in.
  EXPECT_EQ(std::count_if(reqs.begin() + long(from), reqs.end(), [](const sim::Request& r) { return r.command() == 233; }),
            0)
      << "already in update mode";
  const auto image = w.sim.image(210);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(image.data()), int(image.size())), file.mid(0x5000));
  EXPECT_EQ(w.head->frame.panels[0], text(7, 10));
}
