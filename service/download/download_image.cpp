/*
 * Holds the figures for each download target in one table and gives senders checked access by
 * offset to the image they cut into blocks. A sender takes its row from target(), opens dataFile()
 * against it, then fills a block through readData() and setBlockNumber(); setEndBlock() marks the
 * finish. Each read seeks first, so reads may come in any order, but they fail until open() has
 * returned Ok.
 */
#include "download/download_image.h"

#include <QFileInfo>

#include "base/local_file.h"

namespace download {

namespace {

// Offsets, counts and bases belong together: the boot row's 72 blocks of 64 bytes end at 0x1200,
// where the app row starts with base 72, so change them as a set.
constexpr DownloadTarget kTargets[] = {
    {TargetKind::HeadCpu, 0x1E000, false, 0x1600, 1704, 88, engine::Job::HeadFirmwareBlock},
    {TargetKind::CleanModule, 0xF900, false, 0x1600, 908, 88, engine::Job::CleanModuleFirmwareBlock},
    {TargetKind::DriveModule, 0x1FFFF, false, 0x2000, 1920, 0, engine::Job::ModuleFirmwareBlock},
    {TargetKind::ServiceModuleBoot, 0xFD00, false, 0, 72, 0, engine::Job::FirmwareBlockFirst},
    {TargetKind::ServiceModuleApp, 0xFD00, false, 0x1200, 940, 72, engine::Job::FirmwareBlockFirst},
    {TargetKind::ServiceModuleCan, 0x20000, true, 0, 2048, 0, engine::Job::FirmwareBlockFirst},
};

}  // namespace

const DownloadTarget& target(TargetKind kind) {
  for (const auto& t : kTargets)
    if (t.kind == kind) return t;
  // A kind without a row gets the head CPU's.
  return kTargets[0];
}

int headCpuBlockCount(uint8_t imageKind) { return imageKind == kLongImageKind ? 1832 : 1704; }

void setBlockNumber(Block& block, int number) {
  // Number 1791 becomes 255 in byte 0 and 6 in byte 1 (6 * 256 + 255).
  block[0] = uint8_t(number % 256);
  block[1] = uint8_t((number / 256) % 256);
}

void setEndBlock(Block& block) { block[0] = block[1] = 0xAA; }

bool isEndBlock(const Block& block) { return block[0] == 0xAA && block[1] == 0xAA; }

namespace {
// A controller's flash holds a few megabytes; a file far above is no image.
constexpr qint64 kMaxImageBytes = 64 * 1024 * 1024;
}  // namespace

ImageFile::OpenResult ImageFile::open(const QString& localPath, const DownloadTarget& t) {
  close();
  // Never create the file, never read a folder, a device or a pipe.
  file_.setFileName(localPath);
  if (!svc::openLocalFile(file_, kMaxImageBytes, QIODevice::Unbuffered).isEmpty()) return OpenResult::TooSmall;
  const qint64 n = file_.size();
  const bool fits = t.exactSize ? n == t.sizeLimit : n > t.sizeLimit;
  if (fits) return OpenResult::Ok;
  file_.close();
  if (n == 0) QFile::remove(localPath);
  return OpenResult::TooSmall;
}

std::optional<uint8_t> ImageFile::byteAt(qint64 offset) {
  if (!file_.isOpen() || !file_.seek(offset)) return std::nullopt;
  char c = 0;
  if (file_.read(&c, 1) != 1) return std::nullopt;
  return uint8_t(c);
}

bool ImageFile::readData(qint64 offset, Block& block) {
  if (!file_.isOpen() || !file_.seek(offset)) return false;
  // A short read may already have overwritten part of the block's data, so after false the block
  // must not be sent.
  const qint64 got = file_.read(reinterpret_cast<char*>(block.data() + 2), 64);
  return got == 64;
}

qint64 ImageFile::readRaw(qint64 offset, uint8_t* dst, qint64 n) {
  if (!file_.isOpen() || !file_.seek(offset)) return 0;
  const qint64 got = file_.read(reinterpret_cast<char*>(dst), n);
  return got < 0 ? 0 : got;
}

void ImageFile::close() {
  if (file_.isOpen()) file_.close();
}

ImageFile& dataFile() {
  static ImageFile file;
  return file;
}

}  // namespace download
