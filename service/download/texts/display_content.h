#pragma once
// Display content of the STM32 head CPU and the hybrid module beside the
// language texts: the uni-text table, the pictures and the icons of four
// sizes. Each kind is a row of one table (job, folder, file pattern, item
// size, blocks per group); the packer turns the numbered item files into
// groups of 64-byte blocks, each group closed by an end block, and the sender
// hands the blocks to the engine one by one.
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "download/texts/display_texts.h"
#include "download/download_frame.h"
#include "download/download_image.h"

namespace download {

enum class ContentKind { UniText, Pictures, Icon16, Icon32, Icon48, Icon64 };

struct ItemKind {
  ContentKind kind;
  engine::Job job;
  const char* subFolder;  // below "display\" on the STM32 head (the hybrid module has none)
  const char* prefix;     // the file name before the two-digit number
  const char* suffix;     // after it
  bool numbered;          // uni-text is one file without a number
  int itemSize;           // bytes of an item sent; a longer file is cut
  int blocksPerGroup;
  int blocksPerItem;      // an item's share of a group (a pair of 16-pixel icons: 1)
  const char* panelName;  // before the item number in "Spalte1" (none for uni-text)
};
const ItemKind& itemKind(ContentKind kind);

inline constexpr int kItemNumbers = 64;  // items 00 to 63

// Byte 0 of a data block: 0 for uni-text, the item number for pictures and
// the 48- and 64-pixel icons, the number rounded down to an even one for
// 32-pixel icons and, for a 16-pixel pair, its second number rounded down to
// a multiple of 8.
uint8_t itemByte0(ContentKind kind, int item);

// The first file of `localFolder` matching `pattern` in names sorted without
// regard to case; a name of 9 characters or fewer counts as none. Empty: none.
QString firstItemFile(const QString& localFolder, const QString& pattern);

struct PackedBlock {
  Block data{};
  int blockNumber = 0;     // BlockNumber while it goes out
  bool endBlock = false;
  int item = 0;            // the item counter shown (a 16-pixel pair: its second number)
  bool fileEnded = false;  // the item's file ends before this block's bytes: never sent
};

// Builds the blocks of one run from the item files of a folder.
class ItemPacker {
 public:
  // `localFolder` holds the kind's files; `exactNames` looks them up by their
  // exact names (the hybrid module), else by the pattern with "*" after the
  // number. The hybrid module sends no block for a 16-pixel pair without its
  // second icon; the STM32 head fills that half with zeros.
  ItemPacker(const ItemKind& kind, QString localFolder, bool exactNames);
  // The next block, the state advanced as if it was confirmed (a given-up
  // block goes again as it was). Nothing: the run is complete.
  std::optional<PackedBlock> next();

 private:
  // The item file of `number`: its bytes up to the item size; nothing when
  // missing, unreadable or empty (an empty file is deleted).
  std::optional<QByteArray> load(int number);
  bool findItem();
  PackedBlock dataBlock();
  PackedBlock endBlock();

  const ItemKind& kind_;
  QString folder_;
  bool exact_;
  int item_ = 0;         // the item counter
  int blockNumber_ = 0;  // within the current group
  int share_ = 0;        // blocks of the current item built so far
  bool loaded_ = false;
  bool finished_ = false;
  QByteArray first_;
  std::optional<QByteArray> second_;  // a 16-pixel pair's second icon
};

struct ItemRun {
  ContentKind kind = ContentKind::Pictures;
  QString folder;           // Windows form, ends with a backslash
  bool exactNames = false;  // the hybrid module
  // The STM32 head ends a run that handed over nothing with text 22.
  bool reportNothingSent = true;
  std::function<void()> abort;        // the window's Abbruch steps
  std::function<void()> moveMessage;  // the message frame's place for the short-file message
  bool* blockSent = nullptr;          // set when a block was handed over
};

// Sends the run's groups into `view`'s panels. Ends on AbortDisplayTextLoad.
TextRunEnd sendDisplayItems(DownloadFrame& view, const ItemRun& run);

}  // namespace download
