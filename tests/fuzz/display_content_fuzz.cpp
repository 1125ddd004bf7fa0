// libFuzzer entry: the display-content item files (uni-text, pictures and
// icons of four sizes) as the packer turns a folder of them into groups of
// download blocks, by pattern (STM32 head) or by exact names (hybrid module).
// The run must end, every block must carry its item and its place in the
// group, and a data block must hold the item file's bytes.
//
// Input: [kind][exact names][file count] then per file
//        [number][name extra][length (2, low first)][bytes].
#include <QDir>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "download/texts/display_content.h"
#include "fuzz_file.h"

using namespace download;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const ItemKind& kind = itemKind(ContentKind(data[0] % 6));
  const bool exact = data[1] & 1;
  const QString folder = fuzz::scratchFolder() + QStringLiteral("/items");
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);

  std::map<int, QByteArray> files;  // by item number; uni-text is number 0
  size_t at = 3;
  for (int k = 0; k < data[2] % 16 && at + 4 <= size; ++k) {
    const int number = kind.numbered ? data[at] % (kItemNumbers + 2) : 0;
    const int extra = data[at + 1] % 4;
    const size_t length = std::min<size_t>(size_t(data[at + 2]) | size_t(data[at + 3]) << 8, size - at - 4);
    const QByteArray bytes(reinterpret_cast<const char*>(data + at + 4), qsizetype(length));
    at += 4 + length;
    if (files.count(number)) continue;
    QString name = QString::fromLatin1(kind.prefix);
    if (kind.numbered) name += QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
    // The pattern takes anything between the number and the suffix.
    if (!exact && extra) name += QString(extra, u'x');
    name += QString::fromLatin1(kind.suffix);
    fuzz::writeFileAt(folder + u'/' + name, bytes);
    files[number] = bytes;
  }

  ItemPacker packer(kind, folder, exact);
  int previousItem = -1, share = 0, blocks = 0;
  const int bound = (kItemNumbers + 2) * (kind.blocksPerGroup + 1) + 2;
  while (const std::optional<PackedBlock> b = packer.next()) {
    if (++blocks > bound) std::abort();  // a run that does not end
    if (b->blockNumber < 0 || b->blockNumber > kind.blocksPerGroup) std::abort();
    if (b->endBlock) {
      if (!isEndBlock(b->data)) std::abort();
      continue;
    }
    // The counter stands at a 16-pixel pair's second number, which is 64 for a pair begun at 63.
    const int lastItem = kind.kind == ContentKind::Icon16 ? kItemNumbers : kItemNumbers - 1;
    if (b->blockNumber >= kind.blocksPerGroup || b->item < 0 || b->item > lastItem) std::abort();
    if (b->data[0] != itemByte0(kind.kind, b->item) || b->data[1] != b->blockNumber) std::abort();
    share = b->item == previousItem ? share + 1 : 0;
    previousItem = b->item;
    if (share >= kind.blocksPerItem) std::abort();
    // Items of one block per pair and the 48-pixel icons' short last share
    // have their own layout; the others are the file's bytes block by block.
    if (b->fileEnded || kind.kind == ContentKind::Icon16 || kind.kind == ContentKind::Icon48) continue;
    const auto f = files.find(kind.numbered ? b->item : 0);
    if (f == files.end()) std::abort();  // a block of an item without a file
    const QByteArray want = f->second.mid(64 * share, 64);
    if (want.size() != 64 || std::memcmp(want.constData(), b->data.data() + 2, 64) != 0) std::abort();
  }
  return 0;
}
