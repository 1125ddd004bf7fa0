/*
 * Sends pictures, icons and the uni-text table to the display as numbered blocks. ItemPacker walks
 * the item numbers, loads one file (or a pair of 16-pixel icons) at a time and cuts it into
 * blocks, adding an end block after each group. sendDisplayItems pulls these blocks one by one,
 * hands each to the engine and waits for its confirmation, repeating a given-up block unchanged.
 * The packer never looks back, so the sender must keep a block until it is done with it.
 */
#include "download/texts/display_content.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "base/local_file.h"
#include "base/program_state.h"
#include "download/runner.h"
#include "download/update_files.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"

namespace download {

namespace {

// The rows stand in the order of ContentKind, because itemKind() indexes by its value. The sizes
// belong together: 2048 bytes make 32 blocks of 64, 128 make 2, and 288 make 4 full blocks and a
// half one. blocksPerGroup has to be a multiple of blocksPerItem, as a group is closed only
// between items.
const std::array<ItemKind, 6> kKinds{{
    {ContentKind::UniText, engine::Job::UniTextBlock, "texte\\", "unimeld", ".txt", false, 2048, 32, 32, nullptr},
    {ContentKind::Pictures, engine::Job::PictureBlock, "picture\\", "bild_", ".pic", true, 2048, 32, 32, "Bild-Nr."},
    {ContentKind::Icon16, engine::Job::Icon16Block, "icon16\\", "icon16_", ".pic", true, 32, 4, 1, "Icon16x16-Nr."},
    {ContentKind::Icon32, engine::Job::Icon32Block, "icon32\\", "icon32_", ".pic", true, 128, 4, 2, "Icon32x32-Nr."},
    {ContentKind::Icon48, engine::Job::Icon48Block, "icon48\\", "icon48_", ".pic", true, 288, 5, 5, "Icon48x48-Nr."},
    {ContentKind::Icon64, engine::Job::Icon64Block, "icon64\\", "icon64_", ".pic", true, 512, 8, 8, "Icon64x64-Nr."},
}};

}  // namespace

const ItemKind& itemKind(ContentKind kind) { return kKinds[size_t(kind)]; }

uint8_t itemByte0(ContentKind kind, int item) {
  switch (kind) {
    case ContentKind::UniText: return 0;
    // The pairs 0/1, 2/3, 4/5 and 6/7 arrive as 1, 3, 5 and 7 and all give 0, so the four blocks
    // of a group without gaps share one value; pair 8/9 gives 8.
    case ContentKind::Icon16: return uint8_t(item & ~7);
    case ContentKind::Icon32: return uint8_t(item & ~1);
    default: return uint8_t(item);
  }
}

QString firstItemFile(const QString& localFolder, const QString& pattern) {
  const QStringList names = listUpdateFiles(localFolder, pattern);
  // A name this short is no item file (a listing may report short forms).
  if (names.isEmpty() || names.front().size() <= 9) return QString();
  return QDir(localFolder).filePath(names.front());
}

ItemPacker::ItemPacker(const ItemKind& kind, QString localFolder, bool exactNames)
    : kind_(kind), folder_(std::move(localFolder)), exact_(exactNames) {}

namespace {
// An item file holds one picture or text of a few kilobytes.
constexpr qint64 kMaxItemFileBytes = 16 * 1024 * 1024;
}  // namespace

std::optional<QByteArray> ItemPacker::load(int number) {
  // Reached when icon 63 starts a pair and its partner would be 64.
  if (number >= kItemNumbers) return std::nullopt;
  // Picture 5 is looked up as "bild_05*.pic", or as "bild_05.pic" with exact names; uni-text
  // leaves the number out.
  QString pattern = QString::fromLatin1(kind_.prefix);
  if (kind_.numbered) pattern += QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
  if (!exact_) pattern += QLatin1Char('*');
  pattern += QString::fromLatin1(kind_.suffix);
  const QString path = firstItemFile(folder_, pattern);
  if (path.isEmpty()) return std::nullopt;
  QFile f(path);
  // openLocalFile returns a non-empty text when the file could not be opened.
  if (!svc::openLocalFile(f, kMaxItemFileBytes).isEmpty()) return std::nullopt;
  if (f.size() == 0) {
    f.close();
    // Only a plain file is ever removed.
    if (QFileInfo(path).isFile() && !QFileInfo(path).isSymLink()) QFile::remove(path);
    return std::nullopt;
  }
  // A shorter file gives fewer bytes here; dataBlock() notices it when a block reaches past the
  // end.
  return f.read(kind_.itemSize);
}

bool ItemPacker::findItem() {
  while (item_ < kItemNumbers) {
    auto first = load(item_);
    if (!first) {
      // Uni-text has one file: no number can find it later.
      if (!kind_.numbered) {
        item_ = kItemNumbers;
        return false;
      }
      ++item_;
      continue;
    }
    first_ = *first;
    if (kind_.kind == ContentKind::Icon16) {
      // item_ moves on to the second number, so the step past the item in next() leaves the whole
      // pair behind.
      ++item_;
      second_ = load(item_);
      if (!second_ && exact_) {
        // The hybrid module takes a pair only whole.
        ++item_;
        continue;
      }
    }
    return true;
  }
  return false;
}

PackedBlock ItemPacker::dataBlock() {
  PackedBlock b;
  b.blockNumber = blockNumber_;
  b.item = item_;
  b.data.fill(0);
  b.data[0] = itemByte0(kind_.kind, item_);
  b.data[1] = uint8_t(blockNumber_);
  // Copies all of `count` or nothing. With a picture file of 100 bytes the first block (bytes 0 to
  // 63) is whole, while the second needs 128 bytes and is marked as fileEnded.
  auto copy = [&](const QByteArray& from, int offset, int count, int to) {
    if (from.size() < offset + count) {
      b.fileEnded = true;
      return;
    }
    std::copy_n(reinterpret_cast<const uint8_t*>(from.constData()) + offset, count, b.data.begin() + to);
  };
  switch (kind_.kind) {
    case ContentKind::Icon16:
      copy(first_, 0, 32, 2);
      if (second_) copy(*second_, 0, 32, 34);
      break;
    case ContentKind::Icon48:
      // The fifth block takes the last 32 of the 288 bytes, from offset 256, and fills the rest
      // with 0xFF instead of zeros.
      if (share_ == 4) {
        copy(first_, 256, 32, 2);
        std::fill(b.data.begin() + 34, b.data.end(), uint8_t(0xFF));
      } else {
        copy(first_, 64 * share_, 64, 2);
      }
      break;
    default: copy(first_, 64 * share_, 64, 2); break;
  }
  ++share_;
  ++blockNumber_;
  return b;
}

PackedBlock ItemPacker::endBlock() {
  PackedBlock b;
  b.blockNumber = blockNumber_;
  // After the last item the counter stands at 64 or beyond; the display stays at 63.
  b.item = std::min(item_, kItemNumbers - 1);
  b.endBlock = true;
  b.data.fill(0);
  b.data[0] = b.data[1] = 0xAA;
  // The end block carries the number after the last data block, 32 for a full picture group, and
  // the next group starts at 0 again.
  blockNumber_ = 0;
  return b;
}

// Each pass takes one step: finish the loaded item, close a full group, or find the next item.
// Three 32-pixel icons give blocks 0 to 3 and end block 4, then blocks 0 and 1 and end block 2.
std::optional<PackedBlock> ItemPacker::next() {
  for (;;) {
    if (finished_) return std::nullopt;
    if (loaded_) {
      if (share_ < kind_.blocksPerItem) return dataBlock();
      // The item is complete: past it (past both numbers of a pair).
      loaded_ = false;
      ++item_;
      continue;
    }
    if (blockNumber_ >= kind_.blocksPerGroup) {
      // load() ignores the number for uni-text, so without this the same file would be found again
      // for every following number.
      if (!kind_.numbered) finished_ = true;
      return endBlock();
    }
    if (item_ >= kItemNumbers || !findItem()) {
      // Set before the closing end block is returned, so the call after it reports the end of the
      // run.
      finished_ = true;
      // An incomplete group is closed when the counter runs out.
      if (blockNumber_ > 0) return endBlock();
      return std::nullopt;
    }
    loaded_ = true;
    share_ = 0;
  }
}

TextRunEnd sendDisplayItems(DownloadFrame& view, const ItemRun& run) {
  DownloadContext& ctx = view.context();
  engine::RequestInterface& r = ctx.req();
  engine::MachineState& s = ctx.st();
  const ItemKind& kind = itemKind(run.kind);
  ctx.setPacing(kBlockPacingMs);
  view.ProgressBar = QString(50, u' ');
  s.TextRepeatCount = 0;
  bool sent = false;
  if (run.blockSent) *run.blockSent = false;
  auto aborted = [&] { return s.AbortDisplayTextLoad != 0; };
  auto abortNow = [&] {
    s.AbortDisplayTextLoad = 1;
    if (run.abort) run.abort();
  };
  // The text downloads heed their own abort flag.
  const Runner runner(ctx, aborted);
  ItemPacker packer(kind, svc::localPath(run.folder), run.exactNames);
  TransferScope transfer(view);
  r.StatusPollOff = true;
  TextRunEnd result = TextRunEnd::Done;
  while (!aborted()) {
    const auto b = packer.next();
    if (!b) break;
    if (b->fileEnded) {
      // Polling and the normal pace come back before the message. Blocks of this item that were
      // whole have already gone out.
      r.StatusPollOff = false;
      if (run.moveMessage) run.moveMessage();
      view.showMessage(view.text(4));
      ctx.setPacing(kNormalPacingMs);
      abortNow();
      result = TextRunEnd::FileEnded;
      break;
    }
    bool again = true;
    while (again && !aborted()) {
      again = false;
      // Kept for the whole exchange: the engine gives a block up by it.
      r.BlockNumber = int16_t(b->blockNumber);
      r.BlockData = b->data;
      sent = true;
      if (run.blockSent) *run.blockSent = true;
      startTextBlock(r, s.OfflineTestMode, kind.job);
      // The wait does not end on CommFailed; a block counts as refused only through BlockGivenUp.
      // A lost connection is turned into an abort by the progress callback, which runs before the
      // check and so ends the wait in the same pass.
      const bool inTime = runner.until(
          [&] { return r.BlockDone || r.BlockGivenUp; }, {.commFailed = false},
          [&] {
            if (run.kind == ContentKind::UniText)
              view.setPanel(1, view.text(5) + QLatin1Char(' ') + view.text(6));
            else
              view.setPanel(1, QString::fromLatin1(kind.panelName) + QLatin1Char(' ') + withSignPlace(b->item + 1) +
                                   QStringLiteral("  ") + view.text(6));
            view.setPanel(2, view.text(7) + QLatin1Char(' ') + withSignPlace(b->blockNumber) + QLatin1Char('/') +
                                 withSignPlace(kind.blocksPerGroup));
            // Block 16 of 32 shows 50 %, and the end block of a full group, 32 of 32, shows 100 %.
            const double percent = double(b->blockNumber) / kind.blocksPerGroup * 100.0;
            view.ProgressBar = progressBar(percent);
            view.setPanel(3, view.ProgressBar + withSignPlace(int(percent)) + QStringLiteral(" %  ") + view.text(8));
            if (s.Online == 0 && !aborted()) abortNow();
          });
      if (!inTime && !aborted()) abortNow();
      // `b` is still the same block, so the repeat sends identical bytes and number.
      if (r.BlockGivenUp && !aborted()) {
        pollBeforeRepeat(r, s, runner);
        again = true;
        continue;
      }
      // Neither confirmed, given up nor aborted: the closing of every window ended the wait, and
      // the run is aborted for it.
      if (!r.BlockDone && !aborted()) abortNow();
    }
  }
  r.StatusPollOff = false;
  ctx.setPacing(kNormalPacingMs);
  // A short file also sets the abort flag, but keeps its own result.
  if (aborted() && result == TextRunEnd::Done) result = TextRunEnd::Aborted;
  if (run.reportNothingSent && !sent)
    view.setPanel(1, view.text(22));
  else
    view.setPanel(1, view.text(aborted() ? 9 : 10));
  // Clears panel 2 before the interrupted-transfer text may be written into it.
  view.clearPanels23();
  if (!aborted()) transfer.finished();
  else if (sent) view.setPanel(2, svc::transferInterruptedText(view.config().transfer));
  view.abbruchEnabled = true;
  s.TextRepeatCount = 0;
  if (view.changed) view.changed();
  return result;
}

}  // namespace download
