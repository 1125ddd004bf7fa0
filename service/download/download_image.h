#pragma once
// Firmware images and download blocks: the targets of the block loop as one
// table, the image file a sender reads blocks from, and the 66-byte block the
// engine sends (two number bytes, low first, then 64 data bytes; the end block
// carries 0xAA 0xAA and keeps the data of the last block).
#include <QFile>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

#include "engine/job.h"

namespace download {

using Block = std::array<uint8_t, 66>;

enum class TargetKind { HeadCpu, CleanModule, DriveModule, ServiceModuleBoot, ServiceModuleApp, ServiceModuleCan };

struct DownloadTarget {
  TargetKind kind;
  qint64 sizeLimit;    // the image must be larger than this (exactly this with exactSize)
  bool exactSize;
  qint64 firstOffset;  // file offset of block 0
  int blockCount;      // data blocks (the head CPU's depends on its image, see headCpuBlockCount)
  int base;            // block number on the wire = index + base
  engine::Job job;     // job per block
};

const DownloadTarget& target(TargetKind kind);

// The head CPU image tells its size by the byte at this offset.
inline constexpr qint64 kImageKindOffset = 0x161F;
inline constexpr uint8_t kLongImageKind = 0xDF;
inline constexpr uint8_t kShortRestartImageKind = 0xBF;
int headCpuBlockCount(uint8_t imageKind);

void setBlockNumber(Block& block, int number);
void setEndBlock(Block& block);
bool isEndBlock(const Block& block);

// The open image of a download (one at a time in the program).
class ImageFile {
 public:
  enum class OpenResult { Ok, TooSmall };
  // Opens `localPath` for reading and checks its size against the target.
  // A missing, unreadable or non-regular file is refused like a too-small
  // one and never created; an empty regular file is deleted.
  OpenResult open(const QString& localPath, const DownloadTarget& target);
  bool isOpen() const { return file_.isOpen(); }
  qint64 size() const { return file_.isOpen() ? file_.size() : 0; }
  std::optional<uint8_t> byteAt(qint64 offset);
  // Reads the 64 data bytes at `offset` into block bytes 2..65; false when the
  // file ends before (the file may have shrunk since it was opened).
  bool readData(qint64 offset, Block& block);
  // Reads up to `n` bytes at `offset`; the count read (0 at the end).
  qint64 readRaw(qint64 offset, uint8_t* dst, qint64 n);
  void close();

 private:
  QFile file_;
};

// The program's open image (closed by the Fertig and Abbruch handlers).
ImageFile& dataFile();

}  // namespace download
