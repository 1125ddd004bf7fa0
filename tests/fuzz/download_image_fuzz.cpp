// libFuzzer entry: firmware images of the download windows as a technician
// picks them, for every target of the block loop and the hybrid head module:
// the size check at opening, the head CPU's image kind that sets its block
// count, the blocks as the loop reads them, the hybrid module's empty pages
// and the service module's CAN marker. The fuzz bytes lie at the target's
// first block; the rest of the image is a fill byte, the image around the
// target's size limit.
//
// Input: [target][size step (2, low first)][fill][bytes at the first block].
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "download/download_image.h"
#include "download/firmware/hybrid_update.h"
#include "download/firmware/servicemodul_update.h"
#include "fuzz_file.h"

using namespace download;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int which = data[0] % 7;
  const bool hybrid = which == 6;
  const DownloadTarget& t = hybrid ? hybridHeadTarget() : target(TargetKind(which));
  // Around the limit: a step of up to 8 KB past it, or (high bit) short of it.
  const int step = (data[1] | data[2] << 8) % 0x2000;
  const qint64 limit = t.sizeLimit + (t.exactSize ? 0 : 1);
  const qint64 imageSize = std::max<qint64>(0, (data[0] & 0x80) ? limit - step : limit + step);
  const uint8_t* bytes = data + 4;
  const qint64 count = qint64(size - 4);
  const char fill = char(data[3]);
  QByteArray image(qsizetype(imageSize), fill);
  for (qint64 i = 0; i < count && t.firstOffset + i < imageSize; ++i) image[qsizetype(t.firstOffset + i)] = char(bytes[i]);
  const QString path = fuzz::writeScratch(QStringLiteral("image.bin"), image);

  ImageFile file;
  const ImageFile::OpenResult r = file.open(path, t);
  const bool fits = t.exactSize ? imageSize == t.sizeLimit : imageSize > t.sizeLimit;
  if ((r == ImageFile::OpenResult::Ok) != fits) std::abort();
  if (r != ImageFile::OpenResult::Ok) {
    // An empty image is removed, any other is left as it was.
    if (QFile::exists(path) != (imageSize != 0)) std::abort();
    return 0;
  }
  if (file.size() != imageSize) std::abort();

  int blocks = t.blockCount;
  if (t.kind == TargetKind::HeadCpu && !hybrid) {
    const std::optional<uint8_t> kind = file.byteAt(kImageKindOffset);
    if (!kind || *kind != uint8_t(image[kImageKindOffset])) std::abort();
    blocks = headCpuBlockCount(*kind);
  }
  // The blocks that hold fuzz bytes, and the last ones of the run and past it.
  auto check = [&](int index) {
    const qint64 at = t.firstOffset + 64 * qint64(index);
    Block block{};
    const bool read = file.readData(at, block);
    if (read != (at + 64 <= imageSize)) std::abort();
    if (read && std::memcmp(block.data() + 2, image.constData() + at, 64) != 0) std::abort();
  };
  for (int index = 0; index < blocks && 64 * qint64(index) < count; ++index) check(index);
  for (int index = std::max(0, blocks - 3); index < blocks + 2; ++index) check(index);

  if (hybrid) {
    for (int page = 0; page < 2; ++page) {
      const qint64 first = t.firstOffset + 64 * qint64(kHybridPageBlocks) * page;
      const QByteArray p = image.mid(qsizetype(first), 64 * kHybridPageBlocks);
      const bool empty = p.size() == 64 * kHybridPageBlocks && p.count(char(0xFF)) == p.size();
      if (hybridPageEmpty(file, page) != empty) std::abort();
    }
  }
  if (t.kind == TargetKind::ServiceModuleCan) {
    const bool marked = image.size() == kServiceCanImageSize &&
                        image.mid(kServiceCanMarkerOffset).startsWith(QByteArray(kServiceCanMarker));
    if (serviceCanImageValid(file) != marked) std::abort();
  }
  return 0;
}
