// Parameter files on a temporary install tree: standard files and their
// built-in defaults, user files, the save layouts and the file dialog's model.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <map>
#include <csignal>
#include <sys/resource.h>
#include <numeric>

#include "base/program_state.h"
#include "parameters/file_dialog_model.h"
#include "parameters/parameter_files.h"
#include "platform/install_paths.h"
#include "outside_file_cases.h"

namespace {

using params::FileContext;
using params::FileEditor;
using params::FileOutcome;
using params::StatusColour;
using Bytes = std::vector<uint8_t>;

// Stands in for the language table: t(6, 16) gives "(6,16)", so the tests check which text is
// chosen, whatever its wording.
QString t(int g, int n) { return QStringLiteral("(%1,%2)").arg(g).arg(n); }

// Texts as "(group,number)"; answers every notice, and reports Abbruch from
// the notice numbered `stopAt` on (0: never).
class FakeHost : public params::FileMessageHost {
 public:
  QString text(int g, int n) override { return t(g, n); }
  // The notice is recorded before the answer is worked out, so the count includes it. With stopAt
  // 1 the first notice already gets false (1 < 1); with stopAt 2 the first gets true and the
  // second false.
  bool noticeAndWait(int colour, const QString& message, bool hide) override {
    shown.push_back(message);
    colours.push_back(colour);
    hidden.push_back(hide);
    return stopAt == 0 || static_cast<int>(shown.size()) < stopAt;
  }
  std::vector<QString> shown;
  std::vector<int> colours;
  std::vector<bool> hidden;
  int stopAt = 0;
};

// Makes a temporary folder the install root, so that the program's paths below "C:\...\" end up
// there. Tests lay out files with put, run the code and compare with get or snapshot.
// QTemporaryDir deletes the tree after each test.
class InstallTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    platform::setInstallRoot(tmp_.path().toStdString());
    // Just the top folder is made. A test that expects a write to succeed must create the model's
    // folder first, and one test relies on it being absent.
    QDir(tmp_.path()).mkpath(QStringLiteral("maschinendaten"));
  }
  // Path below the install root, "/" separated.
  QString abs(const QString& rel) const { return tmp_.path() + QLatin1Char('/') + rel; }
  // Creates missing folders and truncates an existing file, so a second put replaces the contents
  // completely.
  void put(const QString& rel, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(abs(rel)).absolutePath());
    QFile f(abs(rel));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // Keeps two cases apart: nullopt for a file that cannot be opened, an empty array for a file
  // without bytes.
  std::optional<QByteArray> get(const QString& rel) const {
    QFile f(abs(rel));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll();
  }
  // Every file below the root with its contents.
  std::map<QString, QByteArray> snapshot() const {
    // Keys are paths relative to the root, so two snapshots can be compared directly. Folders are
    // walked but not recorded, so a new empty folder does not show as a difference.
    std::map<QString, QByteArray> all;
    QDir root(tmp_.path());
    std::vector<QString> stack{tmp_.path()};
    while (!stack.empty()) {
      QDir d(stack.back());
      stack.pop_back();
      // Hidden files are included so that a leftover temporary file with a leading dot would be
      // noticed.
      for (const QFileInfo& i : d.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (i.isDir()) stack.push_back(i.absoluteFilePath());
        else all[root.relativeFilePath(i.absoluteFilePath())] = get(root.relativeFilePath(i.absoluteFilePath())).value();
      }
    }
    return all;
  }
  QTemporaryDir tmp_;
};

QByteArray bytesOf(const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size())); }
QByteArray filled(int count, char value) { return QByteArray(count, value); }
// Byte i holds i + 1, so a shifted or cut copy is noticed. The values wrap at 256: index 254 holds
// 255, index 255 holds 0, and index 262 holds 7.
QByteArray counting(int count) {
  QByteArray b(count, '\0');
  for (int i = 0; i < count; ++i) b[i] = static_cast<char>(i + 1);
  return b;
}
// Appends one checksum byte, so 32 parameters become 33 bytes and 263 become 264. The sum comes
// from the program's own function; a fixed number in a later test pins its value.
QByteArray withChecksum(QByteArray b) {
  b.append(static_cast<char>(params::parameterChecksum(Bytes(b.begin(), b.end()), static_cast<int>(b.size()))));
  return b;
}

// The expected defaults of the classic lift file: 21 set values and 11 zeros. They are written out
// here, so a changed default in the program makes the tests fail.
const QByteArray kHub = bytesOf({10, 10, 100, 20, 100, 20, 5, 100, 10, 100, 20, 100, 30, 10, 10, 10, 100, 10, 18, 18, 50,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
// Defaults for compact type 20, 32 bytes and no checksum.
const QByteArray kKompakt20 = bytesOf({10, 100, 45, 30, 12, 12, 15, 10, 110, 123, 130, 136, 140, 158, 7, 0,
                                       84, 180, 185, 236, 10, 18, 216, 18, 72, 12, 27, 170, 10, 9, 0, 0});
// Defaults for compact type 21, 42 bytes, matching the parameterCount its context sets.
const QByteArray kKompakt21 = bytesOf({9, 100, 60, 9, 100, 60, 10, 84, 64, 15, 23, 12, 70, 15, 15, 30, 10, 110, 125, 132, 137,
                                       148, 158, 7, 0, 128, 182, 230, 10, 216, 18, 72, 12, 90, 176, 5, 9, 10, 13, 80, 60, 100});

// Rebuilds the 263 default bytes from their pattern. Each i gives i / 2, and one more where both i
// and i / 2 are odd: the bytes start 0, 0, 1, 2, 2, 2, 3, 4, because i = 3 gives 1 + 1 and i = 7
// gives 3 + 1.
QByteArray hybridModuleCpu() {
  QByteArray b(263, '\0');
  for (int i = 0; i < 263; ++i) b[i] = static_cast<char>((i % 2 == 1 && (i / 2) % 2 == 1) ? i / 2 + 1 : i / 2);
  return b;
}

// A context for the classic editor. With the classic editor module 4 leads to the hub1 file, and
// module 0 to the head CPU's file, whose folder follows the machine type.
FileContext classic(int module, int machineType = 0) {
  FileContext c;
  c.editor = FileEditor::Classic;
  c.selectedModule = module;
  c.selectedMachineType = machineType;
  return c;
}

// A context for a machine of type 100 in the TX group. n counts the parameter bytes without the
// checksum, so the default 263 goes with a file of 264 bytes. Tests for other groups switch
// groupTX off again.
FileContext stm32Head(int module, int n = 263) {
  FileContext c;
  c.editor = FileEditor::Stm32Head;
  c.selectedModule = module;
  c.machineType = 100;
  c.subFamily = 1;
  c.groupTX = true;
  c.n = n;
  return c;
}

// One row of the standard-file table: the file and image before the load, then the notices, file,
// image and status expected after it. With no "after", the whole tree must stay as it was.
// "loaded" is compared as a prefix, so the image may be longer.
struct StandardCase {
  const char* name;
  FileContext ctx;
  const char* file;                    // below maschinendaten, "/" separated
  std::optional<QByteArray> before;    // the file before the load (nullopt: none)
  Bytes image;                         // image before the load
  std::vector<QString> messages;       // in order
  std::optional<QByteArray> after;     // the file afterwards (nullopt: as before)
  QByteArray loaded;                   // expected image prefix
  QString status;                      // expected status text ("-": not set)
  StatusColour colour = StatusColour::Grey;
  int loadedCount = 0;
};

// Runs standardLoad once per editor and file state. Where the editor has defaults, a missing or
// too short file is announced with (6,16) and rebuilt, and a file that is long enough loads
// without being changed. The Mervo rows never rebuild: they end with a zeroed image and no status.
TEST_F(InstallTree, StandardFilesLoadRepairOrReportByEditor) {
  FileContext atrac = classic(1);
  // Variant 2 of drive module 1 changes the file type to "atrac"; the folder stays that of the
  // classic model.
  atrac.typeVariant[1] = 2;
  FileContext cpu1 = classic(0, 1);
  FileContext hmCpu;
  hmCpu.editor = FileEditor::HybridModule;
  hmCpu.selectedMachineType = 50;
  FileContext hmDrive2 = hmCpu;
  // Module 4 is the second drive here and has a file of its own, "fahr1", filled with the drive
  // defaults.
  hmDrive2.selectedModule = 4;
  FileContext kompakt20;
  kompakt20.editor = FileEditor::Kompakt;
  kompakt20.selectedMachineType = 20;
  kompakt20.parameterCount = 32;
  FileContext kompakt21 = kompakt20;
  kompakt21.selectedMachineType = 21;
  kompakt21.parameterCount = 42;
  FileContext hybrid;
  hybrid.editor = FileEditor::Hybrid;
  hybrid.selectedMachineType = 10;
  FileContext mervo31;
  mervo31.editor = FileEditor::Mervo;
  mervo31.selectedMachineType = 31;
  // The size of the image the loader fills: 128 bytes for type 31 and 238 for type 35.
  mervo31.imageSize = 128;
  FileContext mervo35 = mervo31;
  mervo35.selectedMachineType = 35;
  mervo35.imageSize = 238;
  FileContext stmKompakt;
  stmKompakt.editor = FileEditor::Stm32Kompakt;
  stmKompakt.selectedMachineType = 40;
  // The image is one byte longer than the parameters: the 128-byte file of this row loads as 129
  // bytes with a 0 at the end, in place of the 0xEE that stood there.
  stmKompakt.parameterCount = 128;

  QByteArray cpu1Expected = bytesOf({0, 0, 0, 30, 180, 210, 155, 40, 1, 15, 40, 30, 50, 0, 0, 7, 0, 0, 0, 0, 0, 100, 12});
  // The defaults leave bytes 23 to 29 alone. They keep the 0xEE the image held before, and the
  // rebuilt file gets them too: 23 + 7 + 2 = 32 bytes.
  cpu1Expected += filled(7, '\xEE') + bytesOf({4, 4});
  // Zeros except for byte 25. Its row starts from an image of 0xEE, which proves that the zeros
  // are really written.
  QByteArray atracExpected(32, '\0');
  atracExpected[25] = 36;
  const QByteArray hmCpuFile = withChecksum(hybridModuleCpu());
  const QByteArray fahr = bytesOf({100, 130, 168, 98, 50, 12, 125, 125, 70, 180, 0, 40, 45, 0, 0, 80, 94, 0, 199, 3, 94,
                                   0, 0, 1, 1, 255, 255, 255, 255, 255, 255, 255});
  // Exactly 263 bytes leave no room for a checksum. The file is still taken over, but with "no
  // CRC" in the notice and a grey status instead of a green one.
  const QByteArray stmHead = counting(263);

  // The three lift rows show the length limit: 10 bytes are too few and get replaced by the
  // defaults, while of 40 bytes the first 32 are loaded and the file is left as it is.
  const std::vector<StandardCase> cases = {
      {"classic lift, no file", classic(4), "Modul_PIC18/qv305_355/modulparameter/standard.hub1", std::nullopt, {},
       {t(6, 16)}, kHub, kHub, t(6, 20), StatusColour::Green, 32},
      {"classic lift, 10 bytes", classic(4), "Modul_PIC18/qv305_355/modulparameter/standard.hub1", filled(10, 7), {},
       {t(6, 16)}, kHub, kHub, t(6, 20), StatusColour::Green, 32},
      {"classic lift, 40 bytes kept", classic(4), "Modul_PIC18/qv305_355/modulparameter/standard.hub1", counting(40),
       {}, {}, std::nullopt, counting(32), t(6, 20), StatusColour::Green, 32},
      {"classic VuzAraz drive", atrac, "Modul_PIC18/qv305_355/modulparameter/standard.atrac", std::nullopt,
       Bytes(32, 0xEE), {t(6, 16)}, atracExpected, atracExpected, t(6, 20), StatusColour::Green, 32},
      {"classic head CPU type 1", cpu1, "Modul_PIC18/Q332T/modulparameter/standard.cpu", std::nullopt, Bytes(32, 0xEE),
       {t(6, 16)}, cpu1Expected, cpu1Expected, t(6, 20), StatusColour::Green, 32},
      {"hybrid module head CPU type 50", hmCpu, "hybridmodul/Hybridmaschine_1/modulparameter/standard.cpu",
       std::nullopt, {}, {t(6, 16)}, hmCpuFile, hmCpuFile, t(6, 20), StatusColour::Green, 264},
      {"hybrid module second drive uses fahr1", hmDrive2, "hybridmodul/Hybridmaschine_1/modulparameter/standard.fahr1",
       std::nullopt, {}, {t(6, 16)}, withChecksum(fahr), withChecksum(fahr), t(6, 20), StatusColour::Green, 33},
      {"compact type 20, empty file", kompakt20, "kompakt/qv12_09/modulparameter/standard.qv1209", QByteArray(), {},
       {t(6, 16)}, kKompakt20, kKompakt20, t(6, 20), StatusColour::Green, 32},
      {"compact type 21, no file", kompakt21, "kompakt/qv14_12/modulparameter/standard.qv1412", std::nullopt, {},
       {t(6, 16)}, kKompakt21, kKompakt21, t(6, 20), StatusColour::Green, 42},
      {"hybrid controller", hybrid, "hybrid/q29t/modulparameter/standard.q29t", std::nullopt, Bytes(156, 0xEE),
       {t(6, 16)}, QByteArray(156, '\0'), QByteArray(156, '\0'), t(6, 20), StatusColour::Green, 156},
      {"STM32 head, exactly n bytes", stm32Head(1), "Modul_STM32/TX_Mediumrange/modulparameter/TX307_305TG/standard.Stm32_Modul",
       stmHead, {}, {t(6, 20) + QStringLiteral(" / no CRC")}, std::nullopt, stmHead, t(6, 20) + QStringLiteral(" / no CRC"),
       StatusColour::Grey, 263},
      {"Mervo 31, 127 bytes", mervo31, "mervo/q12n/modulparameter/standard.q12n", counting(127), Bytes(128, 0xEE), {},
       std::nullopt, QByteArray(128, '\0'), QStringLiteral("-"), StatusColour::Grey, 128},
      {"Mervo 35, no file", mervo35, "mervo/q318n/modulparameter/standard.q318n", std::nullopt, Bytes(238, 0xEE),
       {t(6, 15)}, std::nullopt, QByteArray(238, '\0'), QStringLiteral("-"), StatusColour::Grey, 238},
      {"STM32 compact, 128 bytes", stmKompakt, "Kompakt_STM32/q14_08s/modulparameter/standard.q1408s", counting(128),
       Bytes(129, 0xEE), {}, std::nullopt, counting(128) + QByteArray(1, '\0'), t(6, 20), StatusColour::Green, 129},
  };
  for (const StandardCase& k : cases) {
    SCOPED_TRACE(k.name);
    const QString rel = QStringLiteral("maschinendaten/") + QString::fromLatin1(k.file);
    // The rows share one tree and some share a file, so what an earlier row left behind has to go
    // first.
    QFile::remove(abs(rel));
    QDir().mkpath(QFileInfo(abs(rel)).absolutePath());  // the install tree holds every model's folder
    if (k.before) put(rel, *k.before);
    // Taken after the row's own file is in place, so that the setup does not count as a change.
    auto before = snapshot();
    FakeHost host;
    const FileOutcome o = params::standardLoad(k.ctx, k.image, host);
    // The missing-file notice names the standard file with its folder, as it
    // lies on this computer.
    std::vector<QString> expected = k.messages;
    for (QString& m : expected)
      if (m == t(6, 15)) {
        EXPECT_TRUE(o.spec.standardPath.endsWith(QString::fromLatin1(k.file).replace(u'/', u'\\')));
        m += QStringLiteral("\n") + abs(rel);
      }
    EXPECT_EQ(host.shown, expected);
    // Taken over: the standard values (or the defaults) are what the image holds now.
    EXPECT_EQ(o.standardTaken, k.status.startsWith(t(6, 20)));
    const QByteArray image = bytesOf(o.image);
    // Hex text makes a failed comparison readable byte by byte.
    EXPECT_EQ(image.left(k.loaded.size()).toHex(' '), k.loaded.toHex(' '));
    EXPECT_EQ(o.loadedFrom, 0);
    EXPECT_EQ(o.loadedCount, k.loadedCount);
    if (k.status == QLatin1String("-")) {
      EXPECT_FALSE(o.statusSet);
    } else {
      EXPECT_TRUE(o.statusSet);
      EXPECT_EQ(o.statusText, k.status);
      EXPECT_EQ(o.statusColour, k.colour);
    }
    // Only the rebuilt standard file changes; nothing else is created or removed.
    auto after = snapshot();
    // The same form of path as the keys in snapshot.
    const QString key = QDir(tmp_.path()).relativeFilePath(abs(rel));
    if (k.after) {
      ASSERT_TRUE(after.count(key));
      EXPECT_EQ(after[key].toHex(' '), k.after->toHex(' '));
      // The expected rebuild is entered into the old snapshot, so the comparison below covers the
      // rest of the tree in one step.
      before[key] = *k.after;
    }
    EXPECT_EQ(before, after);
  }
}

TEST_F(InstallTree, HybridModuleHeadDefaultsEndWithTheirChecksum) {
  // Other expectations get their checksum from the function under test. This fixed number is what
  // reveals a change in the calculation itself.
  EXPECT_EQ(static_cast<uint8_t>(withChecksum(hybridModuleCpu()).back()), 0x72);
  // Index 262 is even, so the pattern gives 262 / 2 = 131. The cast is needed because the value is
  // negative where char is signed.
  EXPECT_EQ(static_cast<uint8_t>(hybridModuleCpu()[262]), 131);
}

TEST_F(InstallTree, AbbruchDuringTheMissingFileNoticeWritesNothing) {
  const QString rel = QStringLiteral("maschinendaten/Modul_PIC18/qv305_355/modulparameter/standard.hub1");
  // Ten bytes are too few for module 4, so the load reaches the rebuild notice.
  put(rel, filled(10, 7));
  FakeHost host;
  // The first notice is answered with false, before the defaults are put in the image or the file.
  host.stopAt = 1;
  const FileOutcome o = params::standardLoad(classic(4), Bytes(32, 0xEE), host);
  EXPECT_EQ(get(rel), filled(10, 7));
  EXPECT_TRUE(o.stopped);
  // A status is set but its text is empty, unlike the rows above where no status is set at all.
  EXPECT_TRUE(o.statusSet);
  EXPECT_TRUE(o.statusText.isEmpty());
  EXPECT_EQ(o.loadedCount, 0);
  EXPECT_EQ(o.image, Bytes(32, 0xEE));
}

TEST_F(InstallTree, StandardChecksumFailureKeepsTheBytesAndWaits) {
  FileContext c;
  c.editor = FileEditor::HybridModule;
  c.selectedModule = 5;
  QByteArray file = withChecksum(counting(32));
  // Index 32 is the checksum behind the 32 parameters. Adding one makes it wrong for certain and
  // leaves the parameters intact.
  file[32] = static_cast<char>(file[32] + 1);
  put(QStringLiteral("maschinendaten/hybridmodul/Hybridmaschine_1/modulparameter/standard.cl1"), file);
  FakeHost host;
  const FileOutcome o = params::standardLoad(c, {}, host);
  EXPECT_EQ(host.shown, std::vector<QString>{t(6, 17)});
  EXPECT_EQ(host.colours, std::vector<int>{4});
  // A file of the right length with a wrong checksum is not replaced by defaults: its bytes stay
  // in the image, the bad checksum included, and the status reports it.
  EXPECT_EQ(bytesOf(o.image).left(33), file);
  EXPECT_EQ(o.statusText, t(6, 17));
  EXPECT_EQ(o.statusColour, StatusColour::Salmon);
  EXPECT_FALSE(o.busyCleared);
}

TEST_F(InstallTree, RebuildThatCannotBeWrittenReportsTheFileAndError) {
  // The model's "modulparameter" folder is missing: the defaults cannot be written.
  const QString rel = QStringLiteral("maschinendaten/Modul_PIC18/qv305_355/modulparameter/standard.hub1");
  FakeHost host;
  const FileOutcome o = params::standardLoad(classic(4), {}, host);
  // First the notice about the rebuild, then the one about the failed write. ASSERT, because both
  // entries are indexed below.
  ASSERT_EQ(host.shown.size(), 2u);
  EXPECT_EQ(host.shown[0], t(6, 16));
  // The notice has the text, the path and the error on separate lines. Just the beginning is
  // compared, because the error comes from the system.
  EXPECT_TRUE(host.shown[1].startsWith(t(10, params::kWriteFailedText) + QStringLiteral("\n") + abs(rel) + QStringLiteral("\n")))
      << host.shown[1].toStdString();
  EXPECT_EQ(o.statusText, t(6, 43));
  EXPECT_TRUE(o.standardTaken) << "the defaults, though not in a file";
  EXPECT_EQ(o.statusColour, StatusColour::Salmon);
  EXPECT_FALSE(QFileInfo::exists(abs(rel)));
  // The defaults are in the image all the same.
  EXPECT_EQ(bytesOf(o.image), kHub);

  // A standard file that is there but cannot be read is reported and left alone.
  QDir().mkpath(abs(rel + QStringLiteral("/inner")));
  FakeHost again;
  const FileOutcome unreadable = params::standardLoad(classic(4), Bytes(32, 0xEE), again);
  EXPECT_EQ(again.shown, std::vector<QString>{t(6, 15) + QStringLiteral("\n") + abs(rel)});
  EXPECT_FALSE(unreadable.standardTaken);
  // Unlike the missing file above, an unreadable one brings no defaults into the image.
  EXPECT_EQ(unreadable.image, Bytes(32, 0xEE));
  EXPECT_TRUE(QFileInfo(abs(rel + QStringLiteral("/inner"))).isDir());
}

// One row of the user-file table. For "@" the row's bytes are written to a file and its path
// becomes the dialog's result. An empty "loaded" means that the image must stay untouched, and
// "valid" is expected of both markValid and refreshGrid.
struct UserCase {
  const char* name;
  FileContext ctx;
  QString result;                   // dialog result; "@" stands for the file below
  std::optional<QByteArray> file;
  std::vector<QString> messages;
  QByteArray loaded;                // expected image prefix (empty: image unchanged)
  QString status;
  bool valid = false;
};

// Three outcomes are told apart. A file refused for its length or because it cannot be read leaves
// the image alone and shows (6,15). A wrong checksum loads the bytes, shows (6,17) and does not
// mark them valid. A good file loads, is marked valid and shows no notice.
TEST_F(InstallTree, UserFilesLoadOrAreRefusedByEditor) {
  FileContext hmCpu;
  hmCpu.editor = FileEditor::HybridModule;
  FileContext hmClean = hmCpu;
  hmClean.selectedModule = 5;
  FileContext kompakt;
  kompakt.editor = FileEditor::Kompakt;
  kompakt.selectedMachineType = 20;
  FileContext hybrid;
  hybrid.editor = FileEditor::Hybrid;
  hybrid.selectedMachineType = 10;
  QByteArray badClean = withChecksum(counting(32));
  // Flipping bits of the checksum byte makes it wrong whatever its value was.
  badClean[32] = static_cast<char>(badClean[32] ^ 0x55);
  QByteArray badHead = withChecksum(counting(263));
  // Index 263 is the checksum behind the 263 head parameters.
  badHead[263] = static_cast<char>(badHead[263] ^ 0x01);

  // Longer than the largest file loaded here (264 bytes) and filled with 0xEE, so a write to the
  // image by a refused load would be seen.
  const Bytes original(300, 0xEE);
  // Length is judged differently by editor: the hybrid module refuses 263 bytes because the
  // checksum is missing, while the STM32 head takes even 100 bytes, fills up to 264 with zeros and
  // lets the checksum decide. An empty dialog result is reported as unreadable; "ABBRUCH" passes
  // without a notice.
  const std::vector<UserCase> cases = {
      {"hybrid module head file of 263 bytes", hmCpu, "@", counting(263), {t(6, 15)}, {}, {}, false},
      {"classic file of 40 bytes", classic(4), "@", counting(40), {}, counting(32), t(6, 25), true},
      {"hybrid module checksum wrong", hmClean, "@", badClean, {t(6, 17)}, badClean, t(6, 17), false},
      {"STM32 head checksum wrong", stm32Head(1), "@", badHead, {t(6, 17)}, badHead, t(6, 17), false},
      {"STM32 head good file", stm32Head(1), "@", withChecksum(counting(263)), {}, withChecksum(counting(263)),
       t(6, 25), true},
      {"STM32 head, 100 bytes, judged by checksum", stm32Head(1), "@", counting(100), {t(6, 17)},
       counting(100) + QByteArray(164, '\0'), t(6, 17), false},
      {"compact file of 20 bytes", kompakt, "@", counting(20), {t(6, 15)}, {}, {}, false},
      {"hybrid file shorter than 78 words", hybrid, "@", counting(100), {t(6, 15)}, {}, {}, false},
      {"missing file", classic(4), "C:\\Tarvix\\QV_TX_Service\\maschinendaten\\nothere.hub1", std::nullopt, {t(6, 15)},
       {}, {}, false},
      {"empty result", classic(4), "", std::nullopt, {t(6, 15)}, {}, {}, false},
      {"cancelled", classic(4), "ABBRUCH", std::nullopt, {}, {}, {}, false},
  };
  for (const UserCase& k : cases) {
    SCOPED_TRACE(k.name);
    QString result = k.result;
    if (k.file) {
      put(QStringLiteral("maschinendaten/user/mine.bin"), *k.file);
      // The result has the form the dialog returns, below the program's Windows folder. The reader
      // has to map it to the temporary root to find the file.
      result = QStringLiteral("C:\\Tarvix\\QV_TX_Service\\maschinendaten\\user\\mine.bin");
    }
    const auto before = snapshot();
    FakeHost host;
    const FileOutcome o = params::readUserFile(k.ctx, original, result, host);
    EXPECT_EQ(host.shown, k.messages);
    if (k.loaded.isEmpty()) {
      EXPECT_EQ(o.image, original);
      EXPECT_EQ(o.loadedCount, 0);
    } else {
      EXPECT_EQ(bytesOf(o.image).left(k.loaded.size()).toHex(' '), k.loaded.toHex(' '));
      // A lower bound, since the count differs by editor; the files that load here give at least
      // 32 bytes.
      EXPECT_GE(o.loadedCount, static_cast<int>(std::min<qsizetype>(k.loaded.size(), 32)));
    }
    EXPECT_EQ(o.statusText, k.status);
    EXPECT_EQ(o.markValid, k.valid);
    EXPECT_EQ(o.refreshGrid, k.valid);
    // Reading a user file must not write anywhere in the tree, whether it is accepted or refused.
    EXPECT_EQ(before, snapshot());
  }
}

// Whatever the user picks in place of a parameter file is refused at once
// with the editor's "cannot read" message, the image and the user's other
// files untouched.
TEST_F(InstallTree, OutsideInputsInAParameterFilesPlace) {
  put(QStringLiteral("maschinendaten/user/other.bin"), withChecksum(counting(263)));
  testsupport::OutsideFileLoader loader;
  loader.path = abs(QStringLiteral("maschinendaten/user/mine.bin")).toStdString();
  loader.good = withChecksum(counting(263)).toStdString();
  loader.keep = {abs(QStringLiteral("maschinendaten/user/other.bin")).toStdString()};
  loader.reportsMessage = true;
  // Returns whether the file was accepted and hands out the first notice. The message stays as it
  // was when there is no notice, so the loop below would then compare an empty text and fail.
  loader.load = [&](std::string& message) {
    FakeHost host;
    const Bytes original(300, 0xEE);
    const FileOutcome o = params::readUserFile(
        stm32Head(1), original, QStringLiteral("C:\\Tarvix\\QV_TX_Service\\maschinendaten\\user\\mine.bin"), host);
    if (!host.shown.empty()) message = host.shown.front().toStdString();
    return o.markValid;
  };
  testsupport::expectOutsideInputsRefused(loader);
  // Checks the exact text for these four kinds: each must give the same (6,15) as an ordinary
  // unreadable file.
  for (auto kind : {testsupport::OutsideInput::Fifo, testsupport::OutsideInput::Device,
                    testsupport::OutsideInput::Folder, testsupport::OutsideInput::Huge}) {
    testsupport::placeOutsideInput(kind, loader.path, loader.good, 0);
    std::string message;
    EXPECT_FALSE(loader.load(message));
    EXPECT_EQ(QString::fromStdString(message), t(6, 15)) << testsupport::outsideInputName(kind);
  }
}

// The archive writers keep what stands behind their image in the file they
// replace: a file they cannot read (a pipe, a device, a folder, one above the
// bound) stops the write at once instead of losing that tail or blocking.
TEST_F(InstallTree, ArchiveWritersReadTheFileTheyReplaceOnlyWhenItIsARegularFile) {
  const QString file = abs(QStringLiteral("maschinendaten/user/archiv.hub1"));
  put(QStringLiteral("maschinendaten/user/archiv.hub1"), counting(40));
  EXPECT_EQ(params::readExistingFile(file), counting(40));
  // readFileHead gives exactly the bytes asked for or nothing: 32 of 40 succeed, 41 of 40 give
  // nullopt and not a shorter array.
  EXPECT_EQ(params::readFileHead(file, 32), counting(32));
  EXPECT_EQ(params::readFileHead(file, 41), std::nullopt);
  // For readExistingFile a missing file is no error but an empty array, as there is no tail to
  // keep. nullopt is left for a file that is there and cannot be read.
  EXPECT_EQ(params::readExistingFile(abs(QStringLiteral("maschinendaten/user/none.hub1"))), QByteArray());
  EXPECT_EQ(params::readFileHead(abs(QStringLiteral("maschinendaten/user/none.hub1")), 1), std::nullopt);
  for (auto kind : {testsupport::OutsideInput::Fifo, testsupport::OutsideInput::Device,
                    testsupport::OutsideInput::Folder, testsupport::OutsideInput::Huge}) {
    SCOPED_TRACE(testsupport::outsideInputName(kind));
    testsupport::placeOutsideInput(kind, file.toStdString(), {}, 0);
    // Both start with a value, so the nullopt checked below must come from the calls.
    std::optional<QByteArray> existing = QByteArray("x"), head = QByteArray("x");
    // Opening a pipe for reading normally blocks until a writer appears, so a reader that did not
    // look at the file's kind first would hang on the Fifo.
    ASSERT_TRUE(testsupport::returnsWithoutPipeWriter(
        [&] {
          existing = params::readExistingFile(file);
          head = params::readFileHead(file, 1);
        },
        file.toStdString()));
    EXPECT_EQ(existing, std::nullopt);
    EXPECT_EQ(head, std::nullopt);
  }
}

TEST(HybridWords, LowByteFirstAndUnsigned) {
  // 40000 is 0x9C40 and is stored as 0x40, 0x9C. Reading it back must give 40000 again and not a
  // negative number, as a signed word would.
  EXPECT_EQ(params::hybridWordsToBytes({40000, 65535, 1}), (Bytes{0x40, 0x9C, 0xFF, 0xFF, 0x01, 0x00}));
  EXPECT_EQ(params::hybridWordsFromBytes({0x40, 0x9C, 0xFF, 0xFF}), (std::vector<uint16_t>{40000, 65535}));
}

// Checks how many bytes of the image a save takes for each family, and that they are taken
// unchanged from its start.
TEST(SaveLayouts, BytesWrittenByFamily) {
  struct Case {
    int family, machineType, module, parameterCount, parameteranzahl;
    std::optional<int> size;
  };
  // Some sizes are the parameter count alone (32, 42, 128), some have a checksum byte on top (32 +
  // 1, 128 + 1, 263 + 1), and family 1 has a fixed 156, which is 78 words of two bytes. Family 2
  // follows parameterCount, 42, and not the 32 passed beside it. Family 6 has nothing to save for
  // module 2.
  const std::vector<Case> cases = {
      {0, 0, 4, 0, 32, 32},      {1, 10, 0, 0, 32, 156},    {2, 20, 0, 42, 32, 42},  {3, 31, 0, 0, 128, 128},
      {3, 35, 2, 0, 32, 33},     {4, 50, 0, 0, 263, 264},   {4, 50, 5, 0, 32, 33},   {5, 100, 1, 0, 263, 264},
      {6, 40, 1, 128, 128, 129}, {6, 40, 2, 128, 32, std::nullopt},
  };
  for (const Case& k : cases) {
    // Joins family and module in one number: 4005 is family 4, module 5.
    SCOPED_TRACE(k.family * 1000 + k.module);
    params::SaveSource src;
    src.family = k.family;
    src.machineType = k.machineType;
    src.selectedModule = k.module;
    src.parameterCount = k.parameterCount;
    src.image.resize(300);
    // Counts up from 1 and wraps after 255. The image is longer than the largest save, so the size
    // must come from the layout and not from the image.
    std::iota(src.image.begin(), src.image.end(), uint8_t{1});
    const auto bytes = params::saveFileBytes(src, k.parameteranzahl);
    ASSERT_EQ(bytes.has_value(), k.size.has_value());
    // The row without a size ends here; the check above has confirmed that both sides agree on it.
    if (!bytes) continue;
    ASSERT_EQ(bytes->size(), *k.size);
    // The checksum byte is expected as it stands in the image, so saveFileBytes copies it and does
    // not work it out again.
    EXPECT_EQ(*bytes, bytesOf(Bytes(src.image.begin(), src.image.begin() + *k.size)));
  }
}

TEST(DialogNames, OnlyALetterThenLettersDigitsAndUnderscore) {
  EXPECT_TRUE(params::validDialogName(QStringLiteral("Abc_1")));
  // The two escaped bytes are "ä" in UTF-8: letters outside ASCII are refused, as are an empty
  // name and the characters that could lead into another folder.
  for (const char* bad : {"1abc", "a-b", "a b", "a.b", "\xC3\xA4", "", "_a", "a\\b", "..", "a/b"})
    EXPECT_FALSE(params::validDialogName(QString::fromUtf8(bad))) << bad;
  // The model is used without build() and with empty hooks, as the name checks need neither the
  // tree nor a message.
  params::FileDialogModel m(QStringLiteral("Save"), QStringLiteral("hub1"), 32, QStringLiteral("C:\\Tarvix\\QV_TX_Service\\"),
                            QStringLiteral("maschinendaten\\"), false, QByteArray(32, 'x'), {});
  m.setFileName(QStringLiteral("Abc_1"));
  EXPECT_TRUE(m.confirmEnabled());
  m.setFileName(QStringLiteral("a b"));
  EXPECT_FALSE(m.confirmEnabled());
  m.setFolderName(QStringLiteral("Neu_2"));
  EXPECT_TRUE(m.createEnabled());
  // Entering a folder name empties the file name, here the "a b" from above.
  EXPECT_TRUE(m.fileName().isEmpty());
  m.setFolderName(QStringLiteral("ä"));
  EXPECT_FALSE(m.createEnabled());
}

// The dialog's model on a fixture tree below the classic model's folder.
class DialogTree : public InstallTree {
 protected:
  void SetUp() override {
    // The base sets the install root, so it must run before files are put below it.
    InstallTree::SetUp();
    // Four files lie directly in the start folder, of which three are listed because "noext" has
    // no extension. The test of the failed save counts on these four.
    put(dir + QStringLiteral("standard.hub1"), kHub);
    put(dir + QStringLiteral("mine.hub1"), filled(32, 1));
    put(dir + QStringLiteral("other.cl1"), filled(32, 2));
    put(dir + QStringLiteral("noext"), filled(3, 3));
    put(dir + QStringLiteral("full/inside.hub1"), filled(32, 4));
    QDir().mkpath(abs(dir + QStringLiteral("empty")));
  }
  // Builds a model whose messages end up in this fixture. Without contents (nullopt) there is
  // nothing to save for the module. The mode and the supervisor flag decide whether "standard" may
  // be chosen or written.
  std::unique_ptr<params::FileDialogModel> make(const QString& mode, bool supervisor = false,
                                                std::optional<QByteArray> contents = QByteArray(32, 'N'),
                                                const QString& modultyp = QStringLiteral("hub1")) {
    params::FileDialogModel::Hooks hooks;
    hooks.text = t;
    hooks.notice = [this](int, const QString& m) { notices.push_back(m); };
    // Reads answerYes when the question comes, so a test can change its answer after the model is
    // made.
    hooks.ask = [this](const QString& m) {
      questions.push_back(m);
      return answerYes;
    };
    auto model = std::make_unique<params::FileDialogModel>(mode, modultyp, 32, QStringLiteral("C:\\Tarvix\\QV_TX_Service\\"),
                                                           root, supervisor, std::move(contents), hooks);
    // Run here so that the tests get a model with its nodes and entries already filled.
    model->build();
    return model;
  }
  // The extension is given with its dot, as the model stores it (".hub1"). -1 means that the file
  // is not listed.
  int row(const params::FileDialogModel& m, const QString& base, const QString& ext) const {
    for (size_t i = 0; i < m.entries().size(); ++i)
      if (m.entries()[i].base == base && m.entries()[i].extension == ext) return static_cast<int>(i);
    return -1;
  }
  // A removed folder keeps its node and is just marked, so numbers stay valid as indexes into
  // nodes(). Marked nodes are skipped here, which makes a deleted folder come back as -1.
  int node(const params::FileDialogModel& m, const QString& name) const {
    for (const auto& n : m.nodes())
      if (n.name == name && !n.removed) return n.number;
    return -1;
  }
  const QString dir = QStringLiteral("maschinendaten/Modul_PIC18/qv305_355/modulparameter/");
  // The same folder as dir above, in the spelling the model uses; the two must be changed
  // together.
  const QString root = QStringLiteral("maschinendaten\\Modul_PIC18\\qv305_355\\modulparameter\\");
  std::vector<QString> notices, questions;
  bool answerYes = true;
};

TEST_F(DialogTree, TreeStaysInsideTheRootAndListsByExtension) {
  auto m = make(QStringLiteral("Save"));
  // The chain above the start folder takes the numbers 0 to 2, so modulparameter gets 3.
  ASSERT_EQ(m->rootNumber(), 3);
  EXPECT_EQ(m->nodes()[0].name, QStringLiteral("maschinendaten"));
  EXPECT_EQ(m->folderLabel(), QStringLiteral("C\\...\\") + root);
  // Files without "." are not listed; other extensions grey; "standard" grey in save mode.
  ASSERT_EQ(m->entries().size(), 3u);
  EXPECT_EQ(row(*m, QStringLiteral("noext"), QString()), -1);
  EXPECT_FALSE(m->entries()[static_cast<size_t>(row(*m, QStringLiteral("other"), QStringLiteral(".cl1")))].selectable);
  EXPECT_FALSE(m->entries()[static_cast<size_t>(row(*m, QStringLiteral("standard"), QStringLiteral(".hub1")))].selectable);
  EXPECT_TRUE(m->entries()[static_cast<size_t>(row(*m, QStringLiteral("mine"), QStringLiteral(".hub1")))].selectable);
  // A click on a grey row is ignored: no name is taken over and confirm stays disabled.
  m->clickRow(row(*m, QStringLiteral("standard"), QStringLiteral(".hub1")));
  EXPECT_FALSE(m->confirmEnabled());
  EXPECT_TRUE(m->fileName().isEmpty());

  // Into a sub-folder, then a click on "maschinendaten" above the root lists the root.
  m->clickNode(node(*m, QStringLiteral("full")));
  EXPECT_EQ(m->currentFolder(), root + QStringLiteral("full\\"));
  ASSERT_EQ(m->entries().size(), 1u);
  EXPECT_TRUE(m->removeFolderEnabled());
  m->clickNode(0);
  // Node 0 lies above the start folder, so the selection falls back to the start folder itself and
  // nothing outside it is listed.
  EXPECT_EQ(m->selectedNode(), m->rootNumber());
  EXPECT_EQ(m->currentFolder(), root);
  EXPECT_EQ(m->entries().size(), 3u);
  EXPECT_FALSE(m->removeFolderEnabled());

  // Open mode: "standard" can be chosen, but not deleted.
  auto open = make(QStringLiteral("Open"));
  // This variable hides the namespace std only for plain names. Lookup before "::" skips
  // variables, so std::nullopt below still works.
  const int std = row(*open, QStringLiteral("standard"), QStringLiteral(".hub1"));
  EXPECT_TRUE(open->entries()[static_cast<size_t>(std)].selectable);
  open->clickRow(std);
  EXPECT_TRUE(open->confirmEnabled());
  EXPECT_FALSE(open->deleteFileEnabled());
  EXPECT_TRUE(open->confirm());
  EXPECT_EQ(open->result(), QStringLiteral("C:\\Tarvix\\QV_TX_Service\\") + root + QStringLiteral("standard.hub1"));
  // After a confirm the model can still be used; another file of the type can be picked and,
  // unlike "standard", deleted.
  open->clickRow(row(*open, QStringLiteral("mine"), QStringLiteral(".hub1")));
  EXPECT_TRUE(open->deleteFileEnabled());

  // Archive open without any click returns the root folder; cancel is "ABBRUCH".
  auto archive = make(QStringLiteral("AOpen"), false, std::nullopt, QStringLiteral("*"));
  EXPECT_TRUE(archive->confirm());
  EXPECT_EQ(archive->result(), QStringLiteral("C:\\Tarvix\\QV_TX_Service\\") + root);
  auto archiveWrite = make(QStringLiteral("AWrite"), false, std::nullopt, QStringLiteral("*"));
  // In archive write mode the name is fixed and cannot be edited. The technician chooses just the
  // folder, and the result is that folder plus "archiv" without an extension.
  EXPECT_EQ(archiveWrite->fileName(), QStringLiteral("archiv"));
  EXPECT_FALSE(archiveWrite->fileNameEnabled());
  archiveWrite->clickNode(node(*archiveWrite, QStringLiteral("empty")));
  EXPECT_TRUE(archiveWrite->confirm());
  EXPECT_EQ(archiveWrite->result(), QStringLiteral("C:\\Tarvix\\QV_TX_Service\\") + root + QStringLiteral("empty\\archiv"));
  auto cancelled = make(QStringLiteral("Open"));
  cancelled->cancel();
  EXPECT_EQ(cancelled->result(), QStringLiteral("ABBRUCH"));
}

TEST_F(DialogTree, FoldersAreCreatedAtOnceAndRemovedOnlyWhenEmpty) {
  auto m = make(QStringLiteral("Save"));
  const size_t nodesBefore = m->nodes().size();
  m->clickNode(node(*m, QStringLiteral("full")));
  m->removeFolder();
  // A folder with a file in it is refused with a notice. Its node, its contents and the current
  // folder stay as they were.
  EXPECT_EQ(notices, std::vector<QString>{t(10, 12)});
  EXPECT_NE(node(*m, QStringLiteral("full")), -1);
  EXPECT_TRUE(QFileInfo::exists(abs(dir + QStringLiteral("full/inside.hub1"))));
  EXPECT_EQ(m->currentFolder(), root + QStringLiteral("full\\"));

  // New folders are made below the selected one, so the test goes back to the start folder first.
  m->clickNode(m->rootNumber());
  m->setFolderName(QStringLiteral("Neu_1"));
  ASSERT_TRUE(m->createEnabled());
  m->createFolder();
  EXPECT_TRUE(QFileInfo(abs(dir + QStringLiteral("Neu_1"))).isDir());
  const int added = node(*m, QStringLiteral("Neu_1"));
  ASSERT_NE(added, -1);
  // The node number is also its index in nodes().
  EXPECT_EQ(m->nodes()[static_cast<size_t>(added)].parent, m->rootNumber());
  EXPECT_EQ(m->nodes().size(), nodesBefore + 1);
  // Creating a folder does not enter it: the start folder stays current.
  EXPECT_EQ(m->currentFolder(), root);

  m->setFolderName(QStringLiteral("Neu_1"));
  m->createFolder();
  // A name that already exists brings a notice.
  EXPECT_EQ(notices.back(), t(10, 10));

  m->clickNode(added);
  m->removeFolder();
  EXPECT_FALSE(QFileInfo::exists(abs(dir + QStringLiteral("Neu_1"))));
  EXPECT_EQ(node(*m, QStringLiteral("Neu_1")), -1);
  // When the current folder is removed, the selection moves back to the start folder, its parent.
  EXPECT_EQ(m->currentFolder(), root);
}

TEST_F(DialogTree, SavesAskBeforeReplacingAndNeverWriteStandard) {
  auto m = make(QStringLiteral("Save"));
  m->setFileName(QStringLiteral("standard"));
  EXPECT_FALSE(m->confirm());
  // The refusal comes as a notice and not as a question, so the user has no way to confirm it.
  EXPECT_EQ(notices, std::vector<QString>{t(10, 18)});
  EXPECT_EQ(get(dir + QStringLiteral("standard.hub1")), kHub);

  // A new file, then the existing one answered "no": still "ok", the file unchanged.
  m->setFileName(QStringLiteral("neu"));
  m->confirm();
  EXPECT_EQ(get(dir + QStringLiteral("neu.hub1")), QByteArray(32, 'N'));
  EXPECT_NE(row(*m, QStringLiteral("neu"), QStringLiteral(".hub1")), -1);
  // After a save the list is read again and the name is emptied, so a second click on confirm
  // cannot save once more by accident.
  EXPECT_TRUE(m->fileName().isEmpty());
  EXPECT_FALSE(m->confirmEnabled());
  answerYes = false;
  m->setFileName(QStringLiteral("mine"));
  m->confirm();
  // One question in all: the new file above was written without asking.
  EXPECT_EQ(questions, std::vector<QString>{t(10, 15)});
  EXPECT_EQ(get(dir + QStringLiteral("mine.hub1")), filled(32, 1));
  m->cancel();
  // The earlier save decides the result; neither the declined overwrite nor the cancel takes the
  // "ok" back.
  EXPECT_EQ(m->result(), QStringLiteral("ok"));

  // Overwriting a longer file leaves exactly the new bytes.
  put(dir + QStringLiteral("long.hub1"), filled(100, 9));
  answerYes = true;
  auto again = make(QStringLiteral("Save"));
  again->setFileName(QStringLiteral("long"));
  again->confirm();
  EXPECT_EQ(get(dir + QStringLiteral("long.hub1")), QByteArray(32, 'N'));

  // Nothing to write for this module: no file and not "ok".
  auto none = make(QStringLiteral("Save"), false, std::nullopt);
  none->setFileName(QStringLiteral("leer"));
  none->confirm();
  EXPECT_FALSE(QFileInfo::exists(abs(dir + QStringLiteral("leer.hub1"))));
  EXPECT_EQ(none->result(), QStringLiteral("no"));

  // A supervisor may save "standard".
  auto super = make(QStringLiteral("Save"), true);
  super->setFileName(QStringLiteral("standard"));
  super->confirm();
  EXPECT_EQ(get(dir + QStringLiteral("standard.hub1")), QByteArray(32, 'N'));
}

TEST_F(DialogTree, FailedSaveKeepsTheOldFileAndNamesIt) {
  auto m = make(QStringLiteral("Save"));
  // The folder is entered while it exists, so the model still holds it as current when it is
  // deleted behind its back.
  m->clickNode(node(*m, QStringLiteral("full")));
  // The folder is gone before the save: the write fails.
  QDir(abs(dir + QStringLiteral("full"))).removeRecursively();
  m->setFileName(QStringLiteral("weg"));
  m->confirm();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].startsWith(t(10, params::kWriteFailedText)));
  // The file as it lies (would lie) on this computer.
  EXPECT_TRUE(notices[0].contains(QStringLiteral("\n") + abs(dir + QStringLiteral("full/weg.hub1")) + QStringLiteral("\n")))
      << notices[0].toStdString();
  // A failed write leaves "no", the same result as when there was nothing to save.
  EXPECT_EQ(m->result(), QStringLiteral("no"));
}

TEST_F(DialogTree, SaveThatCannotBeWrittenKeepsTheOldFile) {
  // A read-only folder; where the user is not held to permissions (the
  // superuser), a full disk instead: a file-size limit below the new contents.
  QFile::setPermissions(abs(dir), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  QFile probe(abs(dir + QStringLiteral("probe.tmp")));
  // The superuser can create the probe in spite of the permissions. That decides which of the two
  // ways makes the save fail.
  const bool permissionsIgnored = probe.open(QIODevice::WriteOnly);
  rlimit saved{};
  if (permissionsIgnored) {
    probe.close();
    // The probe must go, or it would be listed and counted at the end.
    probe.remove();
    QFile::setPermissions(abs(dir), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // A write beyond the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write just returns an error, which is what the test needs.
    std::signal(SIGXFSZ, SIG_IGN);
    // 16 bytes are fewer than the 32 to be saved. Only the soft limit is lowered; the hard one
    // stays, so the old value can be set again below.
    const rlimit small{16, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  }
  auto m = make(QStringLiteral("Save"));
  notices.clear();
  m->setFileName(QStringLiteral("mine"));
  m->confirm();
  // Limit and permissions are put back before the checks, because a failed ASSERT leaves the test
  // at once and the temporary tree must still be deletable.
  if (permissionsIgnored) setrlimit(RLIMIT_FSIZE, &saved);
  QFile::setPermissions(abs(dir), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // The question was asked and answered with yes, so it was the write that failed and not the user
  // who declined.
  EXPECT_EQ(questions, std::vector<QString>{t(10, 15)});
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].startsWith(t(10, params::kWriteFailedText)));
  EXPECT_TRUE(notices[0].contains(QStringLiteral("mine.hub1")));
  EXPECT_EQ(get(dir + QStringLiteral("mine.hub1")), filled(32, 1));
  EXPECT_EQ(m->result(), QStringLiteral("no"));
  // No temporary file is left behind.
  EXPECT_EQ(QDir(abs(dir)).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

TEST_F(DialogTree, DeletingAFileRelistsTheFolder) {
  auto m = make(QStringLiteral("Open"));
  m->clickRow(row(*m, QStringLiteral("mine"), QStringLiteral(".hub1")));
  ASSERT_TRUE(m->deleteFileEnabled());
  m->deleteFile();
  EXPECT_FALSE(QFileInfo::exists(abs(dir + QStringLiteral("mine.hub1"))));
  EXPECT_EQ(row(*m, QStringLiteral("mine"), QStringLiteral(".hub1")), -1);
  // The selection goes with the file, so delete cannot be used again until another row is picked.
  EXPECT_FALSE(m->deleteFileEnabled());
}

TEST(StandardFileSpecs, FoldersAndNamesByEditor) {
  // Starts from the TX context and changes its group. Variant 3 of module 3 then gives the type
  // "rivodi", and n is 32 because this is a single module and not the head.
  FileContext stmQ31 = stm32Head(3, 32);
  stmQ31.groupTX = false;
  stmQ31.groupQ31TU = true;
  stmQ31.machineType = 160;
  stmQ31.typeVariant[3] = 3;
  // The editor is the STM32 head, yet machine type 35 sends the file to the mervo folder. n is not
  // set here and comes out as 32.
  FileContext charger;
  charger.editor = FileEditor::Stm32Head;
  charger.machineType = 35;
  charger.selectedModule = 2;
  FileContext dxr = stm32Head(1);
  dxr.groupTX = false;
  dxr.groupQ336T = true;
  dxr.machineType = 151;
  // The sub-family picks the folder below modulparameter for this group.
  dxr.subFamily = 2;
  struct Case {
    FileContext ctx;
    const char* path;
    const char* modultyp;
    int n;
  };
  const std::vector<Case> cases = {
      {stmQ31, "Modul_STM32\\Q31TU\\modulparameter\\standard.rivodi", "rivodi", 32},
      {charger, "mervo\\q318n\\modulparameter\\standard.lad", "lad", 32},
      {dxr, "Modul_STM32\\Q336T\\modulparameter\\Q336T_ZEROVA\\standard.Stm32_Dxr", "Stm32_Dxr", 263},
      {classic(20, 3), "Modul_PIC18\\q355t\\modulparameter\\standard.betr", "betr", 32},
  };
  for (const Case& k : cases) {
    const params::FileSpec s = params::standardFileSpec(k.ctx);
    // standardPath is the full Windows path. dialogRoot, checked below, is relative to the install
    // root and ends in a backslash, the form the dialog model takes as its start folder.
    EXPECT_EQ(s.standardPath, QStringLiteral("C:\\Tarvix\\QV_TX_Service\\maschinendaten\\") + QString::fromLatin1(k.path));
    EXPECT_EQ(s.modultyp, QString::fromLatin1(k.modultyp));
    EXPECT_EQ(s.n, k.n);
    EXPECT_TRUE(s.dialogRoot.startsWith(QStringLiteral("maschinendaten\\")));
    EXPECT_TRUE(s.dialogRoot.endsWith(QStringLiteral("\\")));
  }
}

}  // namespace
