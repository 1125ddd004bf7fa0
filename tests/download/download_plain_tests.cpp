// Images, blocks, the file list and the frame's panels without a machine.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "download/download_frame.h"
#include "download/download_image.h"
#include "download/update_files.h"

using namespace download;

namespace {

// Checks the parts of a download that need no controller: the per-target limits and block numbers,
// the opening and reading of an image, the file list and the panel texts. The file tests write
// real files into a temporary folder and pass them through ImageFile or listUpdateFiles. Size is
// judged at open() and again by every readData(), since a file can change in between. An ASSERT
// that fails in writeFile leaves only this helper; the calling test goes on.
void writeFile(const QString& path, qint64 size, uint8_t fill = 0x11) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(QByteArray(int(size), char(fill)));
}

}  // namespace

TEST(DownloadTargets, SizeLimitsBlockCountsAndNumbersAsOneTable) {
  struct Case {
    TargetKind kind;
    // The two sizes are one byte apart, so they pin the limit exactly.
    qint64 refused, accepted;
    int blocks, firstNumber, lastNumber;
    engine::Job job;
    qint64 lastByte;  // file offset of the last data byte sent
  };
  const Case cases[] = {
      {TargetKind::HeadCpu, 0x1E000, 0x1E001, 1704, 88, 1791, engine::Job::HeadFirmwareBlock, 0x1BFFF},
      {TargetKind::CleanModule, 0xF900, 0xF901, 908, 88, 995, engine::Job::CleanModuleFirmwareBlock, 0xF8FF},
      {TargetKind::DriveModule, 0x1FFFF, 0x20000, 1920, 0, 1919, engine::Job::ModuleFirmwareBlock, 0x1FFFF},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    const DownloadTarget& t = target(c.kind);
    EXPECT_EQ(t.blockCount, c.blocks);
    EXPECT_EQ(t.base, c.firstNumber);
    EXPECT_EQ(t.base + t.blockCount - 1, c.lastNumber);
    EXPECT_EQ(t.job, c.job);
    // Ties offset, count and end together: for the head CPU 0x1600 + 64 * 1704 - 1 = 0x1BFFF.
    EXPECT_EQ(t.firstOffset + 64 * qint64(t.blockCount) - 1, c.lastByte);
    EXPECT_LT(c.lastByte, c.accepted) << "the last block ends inside every accepted file";
    ImageFile image;
    const QString path = dir.filePath(QStringLiteral("img.pic"));
    writeFile(path, c.refused);
    EXPECT_EQ(image.open(path, t), ImageFile::OpenResult::TooSmall) << c.refused;
    EXPECT_TRUE(QFile::exists(path)) << "only an empty file is deleted";
    writeFile(path, c.accepted);
    EXPECT_EQ(image.open(path, t), ImageFile::OpenResult::Ok) << c.accepted;
    // The same path is rewritten for the next target, so the image is closed first.
    image.close();
  }
  // The head CPU's long image.
  EXPECT_EQ(headCpuBlockCount(0xDF), 1832);
  EXPECT_EQ(headCpuBlockCount(0xBF), 1704);
  EXPECT_EQ(headCpuBlockCount(0x00), 1704);
  // The long image's last byte lies just inside the smallest accepted file of 0x1E001 bytes.
  EXPECT_EQ(0x1600 + 64 * 1832 - 1, 0x1DFFF);
  Block b{};
  // The number fills the first two bytes, low byte first: 1832 - 1 + 88 = 1919 = 0x077F gives 7F,
  // 07. The data starts at b[2].
  setBlockNumber(b, 1832 - 1 + 88);
  EXPECT_EQ(b[0], 0x7F);
  EXPECT_EQ(b[1], 0x07);
  setBlockNumber(b, 995);
  EXPECT_EQ(b[0], 0xE3);
  EXPECT_EQ(b[1], 0x03);
  setEndBlock(b);
  EXPECT_TRUE(isEndBlock(b));
}

TEST(DownloadTargets, EmptyMissingAndOddFilesAreRefusedNeverCreated) {
  QTemporaryDir dir;
  ImageFile image;
  const DownloadTarget& t = target(TargetKind::HeadCpu);
  const QString empty = dir.filePath(QStringLiteral("empty.pic"));
  writeFile(empty, 0);
  EXPECT_EQ(image.open(empty, t), ImageFile::OpenResult::TooSmall);
  EXPECT_FALSE(QFile::exists(empty)) << "an empty image is deleted";
  const QString missing = dir.filePath(QStringLiteral("missing.pic"));
  EXPECT_EQ(image.open(missing, t), ImageFile::OpenResult::TooSmall);
  EXPECT_FALSE(QFile::exists(missing)) << "a missing image is not created";
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.pic")));
  // A folder and a device are refused with the same result as a small file, and the device must
  // survive, although an empty regular file is deleted.
  EXPECT_EQ(image.open(dir.filePath(QStringLiteral("folder.pic")), t), ImageFile::OpenResult::TooSmall);
  EXPECT_EQ(image.open(QStringLiteral("/dev/null"), t), ImageFile::OpenResult::TooSmall);
  EXPECT_TRUE(QFile::exists(QStringLiteral("/dev/null")));
}

TEST(DownloadTargets, AFileThatShrinksUnderTheLoopEndsTheBlockReadNotShort) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("img.pic"));
  writeFile(path, 0x1E001, 0x5A);
  ImageFile image;
  ASSERT_EQ(image.open(path, target(TargetKind::HeadCpu)), ImageFile::OpenResult::Ok);
  Block b{};
  EXPECT_TRUE(image.readData(0x1600, b));
  EXPECT_EQ(b[2], 0x5A);
  // Cut behind the open image to 32 bytes past 0x1600. The read at 0x1640 then finds nothing and
  // the one at 0x1610 only 16 of 64 bytes; both must fail instead of handing out a partly filled
  // block.
  ASSERT_TRUE(QFile::resize(path, 0x1620));
  EXPECT_FALSE(image.readData(0x1600 + 64, b)) << "past the end";
  EXPECT_FALSE(image.readData(0x1600 + 16, b)) << "a short block is no block";
}

TEST(UpdateFileList, PatternsWithoutCaseRegularFilesSortedWithoutCase) {
  QTemporaryDir dir;
  for (const char* n : {"b.PIC", "a.pic", "C.pic", "mit Leer zeichen.pic", "ümlaut.pic", "x.hex", "A.txt"})
    writeFile(dir.filePath(QString::fromUtf8(n)), 4);
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("d.pic")));
  // A name that matches is not enough: the folder d.pic and this link to a device must both be
  // missing from the list.
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), dir.filePath(QStringLiteral("dev.pic"))));
  EXPECT_EQ(listUpdateFiles(dir.path(), QStringLiteral("*.pic")),
            (QStringList{"a.pic", "b.PIC", "C.pic", "mit Leer zeichen.pic", QString::fromUtf8("ümlaut.pic")}));
  // Patterns are separated by semicolons, and the result is sorted as one list, not pattern by
  // pattern: A.txt comes before x.hex although *.hex is named first.
  EXPECT_EQ(listUpdateFiles(dir.path(), QStringLiteral("*.hex;*.TXT")), (QStringList{"A.txt", "x.hex"}));
  EXPECT_TRUE(listUpdateFiles(dir.filePath(QStringLiteral("nothing")), QStringLiteral("*.pic")).isEmpty());
}

TEST(DownloadPanels, CounterAndBarFormats) {
  // A number that is not negative gets a blank where the minus would stand, which keeps the
  // panel's columns steady.
  EXPECT_EQ(withSignPlace(12), " 12");
  EXPECT_EQ(withSignPlace(-3), "-3");
  struct Case {
    double percent;
    int filled;
  };
  // A character stands for 2 %, and is filled only once its step has been passed: 2.0 fills none,
  // 2.1 one, 50 fills 24 and 100 fills 49 of 50.
  for (const Case c : {Case{0, 0}, Case{2.0, 0}, Case{2.1, 1}, Case{50, 24}, Case{100, 49}}) {
    const QString bar = progressBar(c.percent);
    EXPECT_EQ(bar.size(), 50);
    EXPECT_EQ(bar.count(QChar(127)), c.filled) << c.percent;
    // The filled characters must stand together at the left end, which the count alone would not
    // show.
    EXPECT_EQ(bar.left(c.filled), QString(c.filled, QChar(127)));
  }
}
