// The converter's images against references built by independent Intel-HEX
// tools (srecord's srec_cat, binutils' objcopy, python3-intelhex) from the same
// random image: inputs written by one tool, copies, markers and checksums
// formed by srec_cat. A test whose tools are not installed is skipped
// (scripts/install-deps.sh installs them).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <random>

#include "hex_fixtures.h"
#include "tools/intelhexkonv.h"
#include "required_tool.h"

using namespace svc::tools;
using namespace hexfix;

namespace {

// Handed to convertBatch in place of the current date, so the name check below can expect the
// literal in(20240315).
const QDate kCrosscheckDate(2024, 3, 15);

// A Python that imports intelhex (the distribution's package lands beside
// the system's python3, which need not be the first on PATH).
QString pythonWithIntelhex() {
  // The static result is worked out once per process, since each probe starts an interpreter and
  // may wait up to 30 seconds. A failed search is kept as well.
  static const QString found = [] {
    for (const QString& python : {QStringLiteral("python3"), QStringLiteral("/usr/bin/python3")}) {
      const QString path = QStandardPaths::findExecutable(python);
      if (path.isEmpty() && !QFile::exists(python)) continue;
      QProcess p;
      p.start(path.isEmpty() ? python : path, {QStringLiteral("-c"), QStringLiteral("import intelhex")});
      // A Python without the package exits with a nonzero code on the import. That, a failed start
      // or a timeout moves on to the next candidate.
      if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return path.isEmpty() ? python : path;
    }
    // The empty string means that no candidate could import intelhex; haveTool() turns it into
    // "not installed".
    return QString();
  }();
  return found;
}

// "python3-intelhex" is a package name rather than a program on PATH, so it goes through the
// import probe.
bool haveTool(const QString& tool) {
  if (tool == QLatin1String("python3-intelhex")) return !pythonWithIntelhex().isEmpty();
  return !QStandardPaths::findExecutable(tool).isEmpty();
}

// Runs a fixed shell script in `folder`; bounded.
bool runScript(const QString& folder, const QString& script, QString* output) {
  QProcess p;
  p.setWorkingDirectory(folder);
  // The tools report errors on stderr; merged into one stream, those messages reach `output` and
  // so the text of a failed ASSERT.
  p.setProcessChannelMode(QProcess::MergedChannels);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // kPythonInput expands "$PYTHON" in the shell, so the input is written by the same interpreter
  // that passed the import probe.
  env.insert(QStringLiteral("PYTHON"), pythonWithIntelhex());
  p.setProcessEnvironment(env);
  // With -e the shell stops at the first failing command. Without it a later srec_cat line could
  // succeed and hide that an intermediate file such as g.bin was not made.
  p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-ec"), script});
  const bool done = p.waitForFinished(120000);
  *output = QString::fromLocal8Bit(p.readAll());
  // The output has been read by now, so a script that ran over the two minutes still shows what it
  // printed.
  if (!done) p.kill();
  return done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The C++ standard fixes the output sequence of mt19937, so a seed gives the same image on each
// platform and a failure can be repeated. Only the low 8 bits of each draw are used.
QByteArray randomImage(int size, unsigned seed) {
  std::mt19937 gen(seed);
  QByteArray b(size, '\0');
  for (char& c : b) c = char(gen() & 0xFF);
  return b;
}

const QString kSrecInput = QStringLiteral("srec_cat img.bin -binary -o in.hex -intel -obs=16");
// The shell sees the Python program inside double quotes, so the program itself must keep to
// single quotes.
const QString kPythonInput = QStringLiteral(
    "\"$PYTHON\" -c \"from intelhex import IntelHex; ih = IntelHex(); ih.frombytes(open('img.bin','rb').read()); "
    "ih.write_hex_file('in.hex')\"");
// The address change makes objcopy write linear upper-address records (0x0800 and up). Left at 0,
// an image over 64 KB gets segment records, which the last cross-check test expects to be refused.
const QString kObjcopyInput =
    QStringLiteral("objcopy -I binary -O ihex --change-addresses 0x08000000 img.bin in.hex");

// A byte sum (width 1) of [from, to) stored little-endian at `to`, the rest of
// f.bin unchanged.
QString byteSumRef(const QString& from, const QString& to, const QString& toEnd) {
  // For 0x1600, 0x1FFFE, 0x20000 the bytes 0x1600 to 0x1FFFD are added up and the 16-bit sum goes
  // to 0x1FFFE, low byte first. The first input leaves out the place of the sum because srec_cat
  // stops on two different values for one address.
  return QStringLiteral(
             "srec_cat f.bin -binary -exclude %2 %3 f.bin -binary -crop %1 %2 -checksum-positive-l-e %2 2 1 "
             "-crop %2 %3 -o ref.PIC -binary\n")
      .arg(from, to, toEnd);
}

// f.bin from the input: offset removed, cropped to the work area, filled.
QString fill(const QString& offset, const QString& size, const QString& value) {
  // The offset comes before the crop, so the work area is counted from 0: with -0x08000000 a byte
  // at 0x08001234 lands at 0x1234. The fill touches only addresses the input left empty.
  return QStringLiteral("srec_cat in.hex -intel %1 -crop 0 %2 -fill %3 0 %2 -o f.bin -binary\n")
      .arg(offset, size, value);
}

// The STM32-type tail: marker 0xAA 0x55 before the sum, word sum over
// `ranges` stored at end-2, 0xFF 0xFF back in place of the marker; image g.bin.
QString markedWordSumRef(const QString& imageEnd, const QString& ranges) {
  // An end of 0x80000 puts the marker at 0x7FFFC and the sum at 0x7FFFE.
  const int end = imageEnd.toInt(nullptr, 16);
  const QString marker = QStringLiteral("0x%1").arg(end - 4, 0, 16), sumAt = QStringLiteral("0x%1").arg(end - 2, 0, 16);
  // Two steps are needed because the sum covers the marker but the image does not keep it. h.bin
  // holds 0xAA 0x55, which counts as the little-endian word 0x55AA; the second command sums h.bin
  // and writes 0xFF 0xFF there. Summing the finished image would count 0xFFFF instead. `ranges`
  // may hold several start and end pairs, which -crop takes together.
  return QStringLiteral(
             "srec_cat g.bin -binary -crop 0 %1 -exclude %2 %1 -generate %2 %3 -repeat-data 0xAA 0x55 -o h.bin -binary\n"
             "srec_cat h.bin -binary -crop 0 %2 -generate %2 %3 -constant 0xFF h.bin -binary -crop %4 "
             "-checksum-positive-l-e %3 2 2 -crop %3 %1 -o ref.PIC -binary\n")
      .arg(imageEnd, marker, sumAt, ranges);
}

// One conversion to check. The scripts share a temporary folder and pass data on through fixed
// file names, so makeInput has to run before makeReference.
struct Row {
  const char* what;
  HexTarget target;
  Stm32Type type;
  int size;                // bytes of img.bin
  int at161F;              // PIC: the byte at 0x161F (-1: none set)
  QString tool;            // the writer of the input
  QString makeInput;       // img.bin -> in.hex (or in.h86)
  QString makeReference;   // in.hex -> ref.PIC
  int sumAt;               // where the image holds the sum of the name
  // Only the drive module row differs, as its script writes in.h86.
  const char* source = "in.hex";
};

// The position of a row is the test parameter and also sets the random seed, so a row put in the
// middle changes the images of those after it.
std::vector<Row> rows() {
  // The first 0x5000 bytes are repeated at 0x78000 to 0x7CFFF; that span is taken out of the first
  // input so that the copy can fill it.
  const QString stmCopyKonv = QStringLiteral(
      "srec_cat f.bin -binary -exclude 0x78000 0x7D000 f.bin -binary -crop 0 0x5000 -offset 0x78000 -o g.bin -binary\n");
  // Two blocks fill 0x76000 to 0x7F7FF without a gap: 0 to 0x4FFF lands at 0x76000, and 0x5800 to
  // 0x9FFF, moved by 0x75800, starts at 0x7B000. The bytes 0x5000 to 0x57FF are not copied.
  const QString stmCopyZelk = QStringLiteral(
      "srec_cat f.bin -binary -exclude 0x76000 0x7F800 f.bin -binary -crop 0 0x5000 -offset 0x76000 "
      "f.bin -binary -crop 0x5800 0xA000 -offset 0x75800 -o g.bin -binary\n");
  const QString stmFill = fill(QStringLiteral("-offset -0x08000000"), QStringLiteral("0x80000"), QStringLiteral("0xFF"));
  // The two PIC rows differ in the byte at 0x161F: 0xFF expects the sum at 0x1FFFE, 0xDF at
  // 0x1DFFE, with the range ending there too. The CAN row copies 0x3F000 to 0x3F7FE down to
  // 0x1F000, leaving the byte at 0x1F7FF alone. The drive module row works the other way round:
  // its input already carries a word sum at 0x2040, so z.bin, before the move to 0xC00000, is the
  // reference itself.
  return {
      {"PIC head CPU, 0xFF at 0x161F", HexTarget::HeadCpuPic, Stm32Type::Zelk, 0x20000, 0xFF, "srec_cat", kSrecInput,
       fill("", "0x20000", "0xFF") + byteSumRef("0x1600", "0x1FFFE", "0x20000"), 0x1FFFE},
      {"PIC head CPU, 0xDF at 0x161F", HexTarget::HeadCpuPic, Stm32Type::Zelk, 0x20000, 0xDF, "srec_cat", kSrecInput,
       fill("", "0x20000", "0xFF") + byteSumRef("0x1600", "0x1DFFE", "0x1E000"), 0x1DFFE},
      {"service module, conventional", HexTarget::ServiceModule, Stm32Type::Zelk, 0x10000, -1, "python3-intelhex",
       kPythonInput, fill("", "0x10000", "0xFF") + byteSumRef("0x1200", "0xFCFE", "0xFD00"), 0xFCFE},
      {"clean module", HexTarget::CleanModule, Stm32Type::Zelk, 0x10000, -1, "python3-intelhex", kPythonInput,
       fill("", "0x10000", "0xFF") +
           "srec_cat f.bin -binary -exclude 0xD800 0xEE00 f.bin -binary -crop 0 0x1600 -offset 0xD800 -o e.bin -binary\n"
           "mv e.bin f.bin\n" + byteSumRef("0x1600", "0xF8FE", "0xF900"),
       0xF8FE},
      {"service module, CAN", HexTarget::ServiceModuleCan, Stm32Type::Zelk, 0x40000, -1, "objcopy", kObjcopyInput,
       fill("-offset -0x08000000", "0x40000", "0xFF") +
           "srec_cat f.bin -binary -exclude 0x1F000 0x1F7FF f.bin -binary -crop 0x3F000 0x3F7FF -offset -0x20000 "
           "-o g.bin -binary\n" + markedWordSumRef("0x20000", "0 0x1FFFE"),
       0x1FFFE},
      {"STM32 head CPU, Konventionell", HexTarget::HeadCpuStm32, Stm32Type::Konventionell, 0x80000, -1, "objcopy",
       kObjcopyInput, stmFill + stmCopyKonv + markedWordSumRef("0x80000", "0x5000 0x7FFFE"), 0x7FFFE},
      {"STM32 head CPU, Konv. --> ZELK", HexTarget::HeadCpuStm32, Stm32Type::KonvZelk, 0x80000, -1, "objcopy",
       kObjcopyInput, stmFill + stmCopyZelk + markedWordSumRef("0x80000", "0x5000 0x7FFFE"), 0x7FFFE},
      {"STM32 head CPU, ZELK", HexTarget::HeadCpuStm32, Stm32Type::Zelk, 0x80000, -1, "objcopy", kObjcopyInput,
       stmFill + stmCopyZelk + markedWordSumRef("0x80000", "0x5000 0x5800 0xA000 0x7FFFE"), 0x7FFFE},
      {"ZAPI drive module", HexTarget::DriveModule, Stm32Type::Zelk, 0x20000, -1, "srec_cat",
       QStringLiteral("srec_cat img.bin -binary -exclude 0x2040 0x2042 img.bin -binary -crop 0x2000 0x20000 "
                      "-exclude 0x2040 0x2042 -checksum-positive-l-e 0x2040 2 2 -crop 0x2040 0x2042 -o z.bin -binary\n"
                      "srec_cat z.bin -binary -offset 0xC00000 -o in.h86 -intel -obs=16\n"),
       QStringLiteral("cp z.bin ref.PIC\n"), 0x2040, "in.h86"},
  };
}

// The parameter is an index into rows(), so a test name shows a number only; SCOPED_TRACE adds the
// text of the row.
class HexKonvReference : public ::testing::TestWithParam<size_t> {};

TEST_P(HexKonvReference, ImageEqualsTheIndependentReference) {
  const Row row = rows()[GetParam()];
  SCOPED_TRACE(row.what);
  // srec_cat takes part in each row, whichever tool writes the input; the second check covers that
  // writer.
  TX_REQUIRE_TOOL(haveTool(QStringLiteral("srec_cat")), "srecord is not installed; run scripts/install-deps.sh");
  TX_REQUIRE_TOOL(haveTool(row.tool), row.tool.toStdString() << " is not installed; run scripts/install-deps.sh");
  const unsigned seed = unsigned(GetParam()) + 1;
  {
    QTemporaryDir dir;
    QByteArray img = randomImage(row.size, seed);
    // Boot bytes that differ from bootBlocks() make the converter refuse a source. They go in
    // before img.bin is written, so that input and reference both carry them.
    for (auto [offset, value] : bootBytes(row.target)) img[offset] = value;
    if (row.at161F >= 0) img[0x161F] = char(row.at161F);
    writeFile(dir.filePath(QStringLiteral("img.bin")), img);
    QString out;
    ASSERT_TRUE(runScript(dir.path(), row.makeInput, &out)) << out.toStdString();
    ASSERT_TRUE(runScript(dir.path(), row.makeReference, &out)) << out.toStdString();
    const QByteArray reference = readFile(dir.filePath(QStringLiteral("ref.PIC")));

    const HexSelection s = selectSources({dir.filePath(QString::fromLatin1(row.source))});
    const QStringList st = convertBatch(s, row.target, row.type, bootBlocks(), kCrosscheckDate);
    ASSERT_EQ(st.size(), 1);
    ASSERT_TRUE(st[0].startsWith(status::kConverted)) << st[0].toStdString();
    const QString name = st[0].mid(status::kConverted.size());
    const QByteArray image = readFile(dir.filePath(name));
    // This must hold before the comparison below: std::mismatch takes no end for the reference and
    // would read past a shorter one.
    ASSERT_EQ(image.size(), reference.size());
    // Comparing to a bool keeps a failure down to one offset instead of a dump of up to 512 KB per
    // image.
    EXPECT_TRUE(image == reference) << "first difference at 0x" << std::hex
                                    << std::mismatch(image.begin(), image.end(), reference.begin()).first - image.begin();
    // The name's checksum part is the stored low byte, then the high byte.
    const QString cs = QStringLiteral("CS%1%2.PIC")
                           .arg(uchar(image[row.sumAt]), 2, 16, QLatin1Char('0'))
                           .arg(uchar(image[row.sumAt + 1]), 2, 16, QLatin1Char('0'))
                           .toUpper();
    // A sum of 0x03A5 is stored as A5 03 and gives CSA503.PIC. The check also rules out a counted
    // name such as CSA503_1.PIC, as the folder is new.
    EXPECT_TRUE(name.endsWith(cs)) << name.toStdString() << " vs " << cs.toStdString();
    EXPECT_TRUE(name.startsWith(QStringLiteral("in(20240315)")));
  }
}

// Range leaves out its upper bound, so there is one test per row and a new row is picked up by
// itself.
INSTANTIATE_TEST_SUITE_P(Targets, HexKonvReference, ::testing::Range(size_t(0), rows().size()));

// 128 KB at address 0 need a second 64 KB bank, which objcopy reaches here with a type 02 record.
TEST(HexKonvCrossCheck, ObjcopyWithoutAddressChangeWritesSegmentRecordsThePicCannotTake) {
  TX_REQUIRE_TOOL(haveTool(QStringLiteral("objcopy")), "binutils is not installed; run scripts/install-deps.sh");
  QTemporaryDir dir;
  writeFile(dir.filePath(QStringLiteral("img.bin")), randomImage(0x20000, 99));
  QString out;
  ASSERT_TRUE(runScript(dir.path(), QStringLiteral("objcopy -I binary -O ihex img.bin in.hex"), &out))
      << out.toStdString();
  const QByteArray hex = readFile(dir.filePath(QStringLiteral("in.hex")));
  // Segment 0x1000 times 16 is 0x10000, the start of the second bank. Asserting the record first
  // shows that the refusal below is really put to the test.
  ASSERT_TRUE(hex.contains(":020000021000EC"));
  // No boot bytes were put into this random image, yet the expected text is the one for the record
  // type.
  EXPECT_EQ(convertHex(hex, HexTarget::HeadCpuPic, Stm32Type::Zelk, bootBlocks()).status, status::kUnknownType);
}

// The three STM32 conversion types read the same source: their images differ
// only in the copied areas and the stored sum.
TEST(HexKonvStm32, ConversionTypesDifferOnlyInCopiesAndSum) {
  QByteArray img = randomImage(0x80000, 7);
  for (auto [offset, value] : bootBytes(HexTarget::HeadCpuStm32)) img[offset] = value;
  QByteArray src;
  // Eight banks of 64 KB under upper addresses 0x0800 to 0x0807 make up the 0x80000 bytes; the
  // record address restarts at 0 in each.
  for (int bank = 0; bank < 8; ++bank) {
    src += upper(0x0800 + bank);
    for (int a = 0; a < 0x10000; a += 32) src += data(a, img.mid(bank * 0x10000 + a, 32));
  }
  // A type 05 start address record, which the STM32 target reads over while the PIC refuses it.
  src += ":0400000508000000EF\r\n" + kEnd;
  QByteArray images[3];
  // The cast relies on the enumerators having the values 0 to 2, with the two types that copy
  // alike at 1 and 2.
  for (int t = 0; t < 3; ++t) {
    const auto r = convertHex(src, HexTarget::HeadCpuStm32, Stm32Type(t), bootBlocks());
    ASSERT_TRUE(r.ok) << t;
    images[t] = r.image;
    EXPECT_EQ(r.image.mid(0x7FFFC, 2), QByteArray("\xFF\xFF", 2));
  }
  for (int t = 1; t < 3; ++t)
    for (int i = 0; i < 0x80000; ++i)
      if (images[0][i] != images[t][i]) {
        // 0x76000 to 0x7F7FF spans the copied areas of all three types, including the shorter one
        // at 0x78000; from 0x7FFFE on lies the sum.
        ASSERT_TRUE((i >= 0x76000 && i < 0x7F800) || i >= 0x7FFFE) << t << " at " << std::hex << i;
      }
  // ZELK and Konv. --> ZELK copy alike and differ in the sum only.
  EXPECT_EQ(images[1].left(0x7FFFE), images[2].left(0x7FFFE));
  // In the references above, one type sums 0x5000 to 0x7FFFD and the other skips 0x5800 to 0x9FFF.
  // The sums differ for this seed; another seed could make them equal by chance.
  EXPECT_NE(images[1].right(2), images[2].right(2));
}

}  // namespace
