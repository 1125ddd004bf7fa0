// The Intel-HEX reader and image writer without a window: names and status
// texts, the failure table, where data land, and whole writes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "hex_fixtures.h"
#include "outside_file_cases.h"
#include "tools/intelhexkonv.h"

using namespace svc::tools;
using namespace hexfix;

namespace {

// A fixed date makes the output names below predictable down to the last character.
const QDate kDate(2024, 3, 15);

// The temporary directory goes away with the object, so a HexSelection from put() is of use only
// while its Folder lives.
struct Folder {
  QTemporaryDir dir;
  QString path() const { return dir.path(); }
  QString file(const QString& name) const { return dir.filePath(name); }
  // Files are written and selected in the order given, which lets the tests match st[0] and st[1]
  // to their sources.
  HexSelection put(const std::vector<std::pair<QString, QByteArray>>& sources) {
    QStringList paths;
    for (const auto& [name, bytes] : sources) {
      writeFile(file(name), bytes);
      paths << file(name);
    }
    return selectSources(paths);
  }
};

// Converts in memory, without files or names, so a test can look at status, sum and image
// directly. The boot blocks are the fixture's, which bootRecords() and goodHex() match.
ConversionResult convert(const QByteArray& src, HexTarget t, Stm32Type type = Stm32Type::Zelk) {
  return convertHex(src, t, type, bootBlocks());
}

// The name is built from the source name up to its first dot, the date tag, and the sum with its
// low byte first: 0x03A5 becomes A503, and 0x0A05 becomes 050A with both zeros kept.
TEST(HexKonvNames, DateTagChecksumAndBaseNameMakeTheOutputName) {
  EXPECT_EQ(dateTag(kDate), QStringLiteral("(20240315)"));
  // The year is padded to four digits, so the tag keeps its length.
  EXPECT_EQ(dateTag(QDate(987, 1, 2)), QStringLiteral("(09870102)"));
  struct Case {
    const char* source;
    uint16_t sum;
    const char* written;
  } cases[] = {
      {"kopf.hex", 0x03A5, "kopf(20240315)CSA503.PIC"},
      {"kopf.neu.hex", 0x0A05, "kopf(20240315)CS050A.PIC"},
      {"firmware", 0xFF00, "firmware(20240315)CS00FF.PIC"},
  };
  // A new folder per case, as picFiles() must find just the one image.
  for (const Case& c : cases) {
    Folder f;
    // A drive module source carries its own sum, so zapiHex() can set the checksum that the name
    // has to show.
    const HexSelection s = f.put({{QString::fromLatin1(c.source), zapiHex(c.sum)}});
    const QStringList st = convertBatch(s, HexTarget::DriveModule, Stm32Type::Zelk, bootBlocks(), kDate);
    ASSERT_EQ(st.size(), 1);
    // The text is spelled out here, two closing spaces included, while other tests use
    // status::kConverted and cut the file name off by its length.
    EXPECT_EQ(st[0], QStringLiteral("INTEL-Hexfile erfolgreich konvertiert als:  ") + QLatin1String(c.written))
        << c.source;
    EXPECT_EQ(picFiles(f.path()), QStringList{QLatin1String(c.written)});
  }
}

TEST(HexKonvNames, ASecondConversionTheSameDayKeepsTheFirstFile) {
  Folder f;
  const HexSelection s = f.put({{QStringLiteral("kopf.hex"), zapiHex(0x03A5)}});
  // The first file is changed on disk: the second run must not touch it.
  convertBatch(s, HexTarget::DriveModule, Stm32Type::Zelk, bootBlocks(), kDate);
  // The marker text differs from what a conversion writes, so overwriting the file would show even
  // though both runs produce the same image.
  writeFile(f.file(QStringLiteral("kopf(20240315)CSA503.PIC")), "keep me");
  const QStringList st = convertBatch(s, HexTarget::DriveModule, Stm32Type::Zelk, bootBlocks(), kDate);
  // The counter goes before the extension and after the checksum.
  EXPECT_EQ(st[0], status::kConverted + QStringLiteral("kopf(20240315)CSA503_1.PIC"));
  EXPECT_EQ(readFile(f.file(QStringLiteral("kopf(20240315)CSA503.PIC"))), QByteArray("keep me"));
  EXPECT_EQ(readFile(f.file(QStringLiteral("kopf(20240315)CSA503_1.PIC"))).size(), 0x20000);
  // The three are the source and two images. QDir::Hidden makes a leftover file with a leading dot
  // count too.
  EXPECT_EQ(QDir(f.path()).entryList(QDir::Files | QDir::Hidden).size(), 3) << "no temporary file left";
}

// Covers both ends of writeNewFile(): a folder that does not exist gives an empty result, and
// taken names are counted past.
TEST(HexKonvWrite, NoFileIsLeftWhenTheImageCannotBeWritten) {
  Folder f;
  EXPECT_FALSE(writeNewFile(f.file(QStringLiteral("missing/folder")), QStringLiteral("a.PIC"), "x"));
  EXPECT_TRUE(QDir(f.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
  // Counting on past existing names.
  writeFile(f.file(QStringLiteral("a.PIC")), "0");
  writeFile(f.file(QStringLiteral("a_1.PIC")), "1");
  // a.PIC and a_1.PIC exist, so 2 is the first free number; the returned name is the one really
  // used.
  EXPECT_EQ(writeNewFile(f.path(), QStringLiteral("a.PIC"), "2"), QStringLiteral("a_2.PIC"));
  EXPECT_EQ(readFile(f.file(QStringLiteral("a.PIC"))), QByteArray("0"));
  EXPECT_EQ(readFile(f.file(QStringLiteral("a_2.PIC"))), QByteArray("2"));
}

// One bad source followed by a good one: the bad one gets its text and leaves
// no file, the good one still converts.
TEST(HexKonvFailures, EachFaultHasItsTextAndWritesNothing) {
  const QByteArray pic = goodHex(HexTarget::HeadCpuPic);
  QByteArray flipped = pic;
  {
    // One digit of the first record's checksum.
    const qsizetype eol = flipped.indexOf('\r');
    // The character before the line end is the last checksum digit. Choosing between '0' and '1'
    // makes sure that it changes, whatever it was.
    flipped[eol - 1] = flipped[eol - 1] == '0' ? '1' : '0';
  }
  BootBlocks unset = bootBlocks();
  // An emptied optional stands for an entry that was not set in the ini file.
  unset.headCpuPic.reset();
  // Only KopfCpuPic is wrong here, with five bytes where six are needed; the row expects the same
  // status as for an entry not set at all.
  const BootBlocks fiveBytes = BootBlocks::fromIni(
      "KopfCpuPic=12 34 56 78 9A\nServicemodul=0102030405F6\nCleanmodul=C1C2C3C4C5C6\nKopfCpuStm32=5AA5\n"
      "ServicemodulCan=3CC3\n");
  // The row "changed compared byte" gets its source through cases[6] below, so a row inserted
  // above it must move that index. Two rows lie at a limit: "PIC past 128 KB" starts at 0x1FFFF,
  // so its second byte would fall on 0x20000, and "no end record" has valid data but no end, which
  // leaves the line at the opened text.
  struct Case {
    const char* what;
    HexTarget target;
    QByteArray source;
    QString status;
    BootBlocks boot = bootBlocks();
  } cases[] = {
      {"flipped checksum digit", HexTarget::HeadCpuPic, flipped, status::kBadChecksum},
      {"extended segment address", HexTarget::HeadCpuPic, ":020000021000EC\r\n" + pic, status::kUnknownType},
      {"type 03", HexTarget::HeadCpuStm32, record(0x03, 0, QByteArray(4, '\0')) + pic, status::kUnknownType},
      {"three-byte upper address", HexTarget::HeadCpuPic, ":03000004000100F8\r\n" + pic, status::kBadSegmentLength},
      {"upper address 0x0002", HexTarget::HeadCpuPic, ":020000040002F8\r\n" + pic, status::kBadSegment},
      {"PIC upper address on the STM32", HexTarget::HeadCpuStm32, upper(0x0000) + pic, status::kBadSegment},
      {"changed compared byte", HexTarget::HeadCpuPic, pic + "", status::kBootBlock},
      {"unset entry", HexTarget::HeadCpuPic, pic, status::kBootBlockMissing, unset},
      {"five-byte entry", HexTarget::HeadCpuPic, pic, status::kBootBlockMissing, fiveBytes},
      {"start address on the PIC", HexTarget::HeadCpuPic, ":0400000508000000EF\r\n" + pic, status::kUnknownType},
      {"start address of 3 bytes", HexTarget::HeadCpuStm32, record(0x05, 0, QByteArray("\x08\0\0", 3)) + pic,
       status::kUnknownType},
      {"ZAPI sum wrong in the high byte", HexTarget::DriveModule, zapiHex(0x1234, "PD0T", 0x0100), status::kCrc},
      {"ZAPI second letter B", HexTarget::DriveModule, zapiHex(0x1234, "PB0T"), status::kBootBlock},
      {"ZAPI first letter X", HexTarget::DriveModule, zapiHex(0x1234, "XD0T"), status::kBootBlock},
      {"STM32 boot byte", HexTarget::HeadCpuStm32, upper(0x0807) + data(0xFFFB, QByteArray(1, '\0')), status::kBootBlock},
      {"CAN boot byte", HexTarget::ServiceModuleCan, upper(0x0801) + data(0xFFFA, QByteArray(1, '\0')), status::kBootBlock},
      {"STM32 bank 8", HexTarget::HeadCpuStm32, upper(0x0808) + data(0, "\x01"), status::kBadSegment},
      {"CAN bank 4", HexTarget::ServiceModuleCan, upper(0x0804) + data(0, "\x01"), status::kBadSegment},
      {"PIC past 128 KB", HexTarget::HeadCpuPic, upper(0x0001) + data(0xFFFF, "\x01\x02"), status::kBadSegment},
      {"no end record", HexTarget::HeadCpuPic, bootRecords(HexTarget::HeadCpuPic), status::kOpened},
  };
  // The compared byte at 0x167E changed; STM32/CAN sources get their good
  // boot bytes first and then the one changed byte.
  cases[6].source = bootRecords(HexTarget::HeadCpuPic) + data(0x167E, QByteArray(1, '\0')) + kEnd;
  // Rows for the STM32 and CAN targets give only the faulty records. They are completed here, so
  // that the boot bytes are in order and the fault named in the row decides the status.
  for (Case& c : cases) {
    if (c.target == HexTarget::HeadCpuStm32 || c.target == HexTarget::ServiceModuleCan) {
      // The PIC records were only a filler tail in the table; their addresses do not belong to
      // these targets and would bring in a second fault.
      if (c.source.endsWith(pic)) c.source.chop(pic.size());
      c.source = bootRecords(c.target) + c.source + kEnd;
    }
  }
  for (const Case& c : cases) {
    Folder f;
    const HexSelection s = f.put({{QStringLiteral("bad.hex"), c.source}, {QStringLiteral("good.hex"), goodHex(c.target)}});
    const QStringList st = convertBatch(s, c.target, Stm32Type::Zelk, c.boot, kDate);
    ASSERT_EQ(st.size(), 2) << c.what;
    EXPECT_EQ(st[0], c.status) << c.what;
    // of() yields a pointer to an optional: the first test covers a target without an entry, the
    // second an entry left unset. A missing entry concerns the whole target, so the good source is
    // refused as well and no image appears.
    if (c.boot.of(c.target) && !*c.boot.of(c.target)) {
      EXPECT_EQ(st[1], status::kBootBlockMissing) << c.what;
      EXPECT_TRUE(picFiles(f.path()).isEmpty()) << c.what;
    } else {
      EXPECT_TRUE(st[1].startsWith(status::kConverted)) << c.what << ": " << st[1].toStdString();
      EXPECT_EQ(picFiles(f.path()).size(), 1) << c.what;
      EXPECT_TRUE(picFiles(f.path())[0].startsWith(QStringLiteral("good("))) << c.what;
    }
    // Two sources plus the images; any other file would be a leftover of the failed conversion.
    EXPECT_EQ(QDir(f.path()).entryList(QDir::Files | QDir::Hidden).size(), 2 + picFiles(f.path()).size()) << c.what;
  }
}

// Input that stops before a complete end record gives neither success nor an error text from
// convertHex(). Length bytes larger than the data left, as in ":FF00000001", must not lead to
// reads past the end.
TEST(HexKonvFailures, CutOffAndGarbageSourcesEndQuietly) {
  const QByteArray pic = goodHex(HexTarget::HeadCpuPic);
  const QByteArray cases[] = {
      "",
      ":",
      ":10000000",
      ":FF00000001",  // length 255, cut off
      pic.left(pic.size() - 5),
      QByteArray(4096, '\0'),
      QByteArray("\xFF\xFE:\x01\x02", 5),
  };
  for (const QByteArray& src : cases) {
    const ConversionResult r = convert(src, HexTarget::HeadCpuPic);
    EXPECT_FALSE(r.ok) << src.toHex().toStdString();
    EXPECT_TRUE(r.status.isEmpty()) << src.toHex().toStdString();
  }
  // Non-hex characters count 0: "G0" reads as 00, so this length-0 record
  // with checksum "00" is good and the end record behind it converts.
  EXPECT_EQ(hexDigitValue('G'), 0);
  // Lower-case digits count like upper-case ones, which the lower-cased source in a later test
  // relies on.
  EXPECT_EQ(hexDigitValue('f'), 15);
  EXPECT_TRUE(convert(":G000000000\r\n" + pic, HexTarget::HeadCpuPic).ok);
}

// Upper addresses 0x0020, 0x0030 and 0x00F0 stand for 0x200000, 0x300000 and 0xF00000, far beyond
// the 128 KB image. They are accepted and left out, whereas 0x0002 in the failure table is
// refused.
TEST(HexKonvPlacement, PicConfigurationIdAndEepromDataAreReadButNotPlaced) {
  const QByteArray boot = bootRecords(HexTarget::HeadCpuPic);
  for (int u : {0x0020, 0x0030, 0x00F0}) {
    const auto r = convert(boot + upper(u) + data(0x0100, "\x11\x22") + kEnd, HexTarget::HeadCpuPic);
    ASSERT_TRUE(r.ok) << u;
    // Both banks are checked, since data wrapped into the image could land at 0x0100 in either;
    // 0xFF is the fill value.
    EXPECT_EQ(uchar(r.image[0x0100]), 0xFF) << u;
    EXPECT_EQ(uchar(r.image[0x10100]), 0xFF) << u;
    // Read: a bad checksum there still stops the source.
    QByteArray bad = data(0x0100, "\x11\x22");
    // The record ends in CR LF, so the third character from the end is the last checksum digit.
    bad[bad.size() - 3] = bad[bad.size() - 3] == '0' ? '1' : '0';
    EXPECT_EQ(convert(boot + upper(u) + bad + kEnd, HexTarget::HeadCpuPic).status, status::kBadChecksum) << u;
  }
  // The counterpart: upper address 0x0001 is placed, and 0x0100 there becomes 0x10100 in the
  // image.
  const auto r = convert(boot + upper(0x0001) + data(0x0100, "\x11") + kEnd, HexTarget::HeadCpuPic);
  EXPECT_EQ(uchar(r.image[0x10100]), 0x11);
}

// Bank 1 is dropped without an error for the two 64 KB targets, unlike data past the end on the
// PIC, which gives kBadSegment.
TEST(HexKonvPlacement, SixtyFourKilobyteTargetsDropBankOneAndTheTail) {
  for (HexTarget t : {HexTarget::ServiceModule, HexTarget::CleanModule}) {
    const QByteArray boot = bootRecords(t);
    const auto plain = convert(boot + kEnd, t);
    const auto r = convert(boot + data(0xFFFC, "\x01\x02") + upper(0x0001) + data(0x0100, "\x11\x22") + kEnd, t);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.image.size(), 0x10000);
    // Bank 1 leaves no trace: the image equals the one without it but for
    // the two bytes at 0xFFFC and the checksum.
    QByteArray expected = convert(boot + data(0xFFFC, "\x01\x02") + kEnd, t).image;
    // The whole image is compared, so this also shows that the dropped bytes do not enter the
    // stored sum.
    EXPECT_EQ(r.image, expected);
    // Without this check the test would pass even if the bytes at 0xFFFC were lost in both
    // conversions.
    EXPECT_NE(r.image, plain.image);
    // A record running over 0xFFFF keeps its bytes below and drops the rest.
    const auto over = convert(boot + data(0xFFFE, "\x01\x02\x03\x04") + kEnd, t);
    ASSERT_TRUE(over.ok);
    // The four bytes start at 0xFFFE: 01 and 02 fill the last two places, 03 and 04 would be at
    // 0x10000 and are dropped.
    EXPECT_EQ(over.image.right(2), QByteArray("\x01\x02", 2));
  }
}

// Each variant must give the image and sum of the plain source, so these differences in form have
// no effect on the result.
TEST(HexKonvPlacement, LineEndsCaseZeroLengthAndTrailingDataDoNotMatter) {
  const QByteArray base = bootRecords(HexTarget::HeadCpuPic) + data(0x2000, "\xAB\xCD\xEF") + kEnd;
  const auto reference = convert(base, HexTarget::HeadCpuPic);
  ASSERT_TRUE(reference.ok);
  QByteArray lf = base, none = base, lower = base;
  lf.replace("\r\n", "\n");
  // With all records on one line, the reader has to find each by its colon and length instead of
  // by line.
  none.replace("\r\n", "");
  lower = lower.toLower();
  QByteArray zero = base;
  // A data record of length 0 whose checksum is 00, as all its bytes add up to 0.
  zero.prepend(":0000000000\r\n");
  // Reading ends with the end record: otherwise this would set the three bytes at 0x2000 to 0, and
  // the garbage would follow.
  QByteArray trailing = base + data(0x2000, QByteArray(3, '\0')) + "garbage:zz";
  for (const QByteArray& v : {lf, none, lower, zero, trailing}) {
    const auto r = convert(v, HexTarget::HeadCpuPic);
    ASSERT_TRUE(r.ok) << v.left(40).toStdString();
    EXPECT_EQ(r.image, reference.image) << v.left(40).toStdString();
    EXPECT_EQ(r.sum, reference.sum);
  }
}

// The first source ends with upper address 0x00F0 in force, a range that is not placed. If that
// carried over, the second source's 0x66 would be missing at 0x4000.
TEST(HexKonvPlacement, TheSecondSourceStartsFreshInBankZero) {
  Folder f;
  const QByteArray boot = bootRecords(HexTarget::HeadCpuPic);
  const HexSelection s = f.put({{QStringLiteral("a.hex"), boot + data(0x3000, "\x55") + upper(0x00F0) + kEnd},
                                {QStringLiteral("b.hex"), boot + data(0x4000, "\x66") + kEnd}});
  const QStringList st = convertBatch(s, HexTarget::HeadCpuPic, Stm32Type::Zelk, bootBlocks(), kDate);
  ASSERT_EQ(st.size(), 2);
  const QString second = st[1].mid(status::kConverted.size());
  const QByteArray b = readFile(f.file(second));
  ASSERT_EQ(b.size(), 0x20000);
  EXPECT_EQ(uchar(b[0x4000]), 0x66);
  // 0xFF shows that the work area was filled anew between the two sources of one batch.
  EXPECT_EQ(uchar(b[0x3000]), 0xFF) << "the first source's data must not carry over";
}

// The block lies at 0x3F000 to 0x3F7FF, above the 128 KB image that is written, so its bytes can
// appear at 0x1F000 only through the copy.
TEST(HexKonvPlacement, CanCopyMovesTwoThousandFortySevenBytes) {
  QByteArray block(2048, '\x11');
  QByteArray src = bootRecords(HexTarget::ServiceModuleCan) + upper(0x0803);
  // 128 records of 16 bytes each, from 0xF000 to 0xF7FF in bank 0x0803.
  for (int i = 0; i < 2048; i += 16) src += data(0xF000 + i, block.mid(i, 16));
  const auto r = convert(src + kEnd, HexTarget::ServiceModuleCan);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.image.size(), 0x20000);
  EXPECT_EQ(r.image.mid(0x1F000, 2047), block.left(2047));
  // The 2048th byte is not copied; its place keeps the fill value, as the source has no data
  // there.
  EXPECT_EQ(uchar(r.image[0x1F7FF]), 0xFF);
  EXPECT_EQ(r.image.right(4).left(2), QByteArray("\xFF\xFF", 2)) << "marker put back";
}

// Spaces and lower-case digits are accepted, but an entry with a word, a seventh byte or a non-hex
// character stays unset. This is stricter than the record reader, where such a character counts as
// 0.
TEST(HexKonvBootBlocks, IniEntriesNeedExactlyTheirBytes) {
  const BootBlocks b = BootBlocks::fromIni(
      "; comment\r\n[Bootblock]\r\nKopfCpuPic = 12 34 56 78 9a bc\r\nServicemodul=unset\r\n"
      "Cleanmodul=C1C2C3C4C5C6C7\r\nKopfCpuStm32=5AA5\r\nServicemodulCan=3CZ3\r\n");
  EXPECT_EQ(b.headCpuPic, QByteArray::fromHex("123456789ABC"));
  EXPECT_FALSE(b.serviceModule);
  EXPECT_FALSE(b.cleanModule);
  EXPECT_EQ(b.headCpuStm32, QByteArray::fromHex("5AA5"));
  EXPECT_FALSE(b.serviceModuleCan);
  // A file that is not there leaves the entry unset.
  EXPECT_FALSE(BootBlocks::load(QStringLiteral("/nonexistent/bootblock.ini")).headCpuPic);
  // The shipped file holds placeholders only.
  const BootBlocks shipped = BootBlocks::load(QStringLiteral(TX_INSTALL_TREE "/bootblock.ini"));
  for (HexTarget t : {HexTarget::HeadCpuPic, HexTarget::ServiceModule, HexTarget::CleanModule,
                      HexTarget::HeadCpuStm32, HexTarget::ServiceModuleCan})
    EXPECT_FALSE(*shipped.of(t));
  // Needed beside the loop above, because a missing file would also leave the entries unset and
  // let it pass.
  EXPECT_TRUE(QFile::exists(QStringLiteral(TX_INSTALL_TREE "/bootblock.ini")));
}

// Repeats are dropped before the limit applies: seven paths hold six different names, and f.hex is
// the one left out. The bases end at the first dot, so a.b.hex gives "a".
TEST(HexKonvSelection, NamesAreTakenOnceAndAtMostFive) {
  const HexSelection s = selectSources({QStringLiteral("/x/fw/a.b.hex"), QStringLiteral("/x/fw/my file.hex"),
                                        QStringLiteral("/x/fw/a.b.hex"), QStringLiteral("/x/fw/c"),
                                        QStringLiteral("/x/fw/d.hex"), QStringLiteral("/x/fw/e.hex"),
                                        QStringLiteral("/x/fw/f.hex")});
  EXPECT_EQ(s.folder, QStringLiteral("/x/fw"));
  EXPECT_EQ(s.names, (QStringList{"a.b.hex", "my file.hex", "c", "d.hex", "e.hex"}));
  EXPECT_EQ(s.bases, (QStringList{"a", "my file", "c", "d", "e"}));
  // An empty list is a valid call and selects nothing.
  EXPECT_EQ(selectSources({}).count(), 0);
}

}  // namespace

// Whatever stands in a source's place is refused at once with the status
// line "Quelldatei nicht lesbar" (or the format's own), a converted image
// beside it kept; the boot-block file alike.
TEST(HexKonvSources, OutsideInputsInTheSourcesPlace) {
  // The folder must outlive both loaders, whose paths point into it.
  Folder f;
  const QString kept = f.file(QStringLiteral("alt(20240315)CSA503.PIC"));
  writeFile(kept, "keep me");
  testsupport::OutsideFileLoader loader;
  loader.path = f.file(QStringLiteral("kopf.hex")).toStdString();
  loader.good = zapiHex(0x03A5).toStdString();
  // An earlier image beside the source, listed so that it can be checked to be still there after
  // the refusals.
  loader.keep = {kept.toStdString()};
  loader.reportsMessage = true;
  // Runs the full batch on whatever lies at the path: the status line goes out as the message, and
  // only the converted text counts as success.
  loader.load = [&](std::string& message) {
    const QStringList st = convertBatch(selectSources({QString::fromStdString(loader.path)}), HexTarget::DriveModule,
                                        Stm32Type::Zelk, bootBlocks(), kDate);
    EXPECT_EQ(st.size(), 1);
    // value(0) gives an empty string for an empty list, so a wrong count fails the test instead of
    // reading out of range.
    message = st.value(0).toStdString();
    return st.value(0).startsWith(status::kConverted);
  };
  testsupport::expectOutsideInputsRefused(loader);
  // For these four kinds the exact text is fixed as kUnreadable, since there is no content for the
  // format checks to judge.
  for (testsupport::OutsideInput kind : {testsupport::OutsideInput::Fifo, testsupport::OutsideInput::Device,
                                         testsupport::OutsideInput::Folder, testsupport::OutsideInput::Huge}) {
    testsupport::placeOutsideInput(kind, loader.path, loader.good, 0);
    std::string message;
    EXPECT_FALSE(loader.load(message));
    EXPECT_EQ(QString::fromStdString(message), status::kUnreadable) << testsupport::outsideInputName(kind);
  }

  testsupport::OutsideFileLoader ini;
  ini.path = f.file(QStringLiteral("bootblock.ini")).toStdString();
  ini.good = "[Bootblock]\r\nKopfCpuPic = 12 34 56 78 9a bc\r\n";
  // load() gives no status text, so success is read from the one entry that the good file sets.
  ini.load = [&](std::string&) { return BootBlocks::load(QString::fromStdString(ini.path)).headCpuPic.has_value(); };
  testsupport::expectOutsideInputsRefused(ini);
}
