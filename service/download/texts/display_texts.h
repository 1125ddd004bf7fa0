#pragma once
// Display texts of the classic head CPU: the 18 languages, the file sequence
// of a run (which file next and the LanguageSlotByte it goes out with) and the
// sender that loads each file as 128 blocks of 64 bytes. The STM32-head and
// hybrid-module text windows follow the same sequence.
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "download/download_frame.h"
#include "engine/job.h"

namespace engine {
struct RequestInterface;
struct MachineState;
}  // namespace engine

namespace download {

class Runner;

struct DisplayLanguage {
  int number;        // 1..18, the slot order
  const char* code;  // file name "display." + code
  const char* flag;  // picture in "Grafik\language\"
  int listText;      // its name: this text of group 2
};
const std::array<DisplayLanguage, 18>& displayLanguages();
inline constexpr int kAllLanguages = 100;
inline constexpr int kDisplayBlocks = 128;

// Which files a run sends, in order. The choices are those of the lists:
// -1 none yet, 0 no language, 1..18 one language, 100 all 18 in slot order.
class TextSequence {
 public:
  struct Choice {
    int first = 0;
    int second = 0;
    bool oneLanguageMode = false;  // head CPU from 3.0 on
    bool restore = false;          // RestoreSprache
    // The two-line layout of the STM32 head CPU marks the restore of an
    // all-languages run on the last file instead of the first.
    bool restoreOnLastFile = false;
  };
  struct File {
    int language;        // 1..18
    uint8_t slotByte;    // LanguageSlotByte
    bool secondList;     // chosen in the second list
  };
  explicit TextSequence(const Choice& choice);
  // The next file; nothing when the run is complete.
  std::optional<File> next();
  // A block of `file` was given up: the file goes again from block 0. In an
  // all-languages run the same language; otherwise the run starts again
  // with the first choice, and a given-up second file brings the second
  // choice back too, so no slot is left with a broken text.
  void givenUp(const File& file);
  bool allLanguages() const { return start_.first == kAllLanguages; }
  int first() const { return first_; }
  int second() const { return second_; }

 private:
  Choice start_;
  int first_;
  int second_;
  int n_ = 1;
};

// The folder of a classic machine type's display texts (Windows form, below
// MachineDataPath): types 0 and 3 by the drive module's variant.
QString displayTextFolder(int machineType, uint8_t driveVariant);

enum class TextRunEnd { Done, Aborted, FileMissing, FileEnded };

struct DisplayTextRun {
  QString textFolder;               // Windows form, ends with a backslash
  TextSequence::Choice choice;
  engine::Job job = engine::Job::TextBlock;    // TextBlockFast when head CPU and service module allow it
  std::function<void(int language)> showFlag;  // 0: none, 100: all languages
  // The window's Abbruch steps (the sender runs them on a lost line and
  // after a file that ends early).
  std::function<void()> abort;
  // The files' layout: the name before "." + code, the data blocks of a
  // file, and whether an end block (0xAA 0xAA, then 64 bytes 0xFF, at block
  // number blocksPerFile) closes every file, as the STM32 head CPU wants.
  QString baseName = QStringLiteral("display");
  int blocksPerFile = kDisplayBlocks;
  bool endBlock = false;
  // The STM32 head's window: a run that handed over no block ends with text
  // 22, and a missing file also shows text 9 with the other panels emptied.
  bool stm32Panels = false;
  // Whether a block was handed over (written by the sender).
  bool* blockSent = nullptr;
};

// TextBlockFast needs a head CPU and a service module of version 0x22 or later.
engine::Job displayTextJob(uint8_t headCpuVersion, uint8_t serviceModuleVersion);
bool oneLanguageMode(uint8_t headCpuVersion);

// Sends the run's files into `view`'s panels. Ends on AbortDisplayTextLoad.
TextRunEnd sendDisplayTexts(DownloadFrame& view, const DisplayTextRun& run);

// One text or picture block goes out on `job`; in the offline test mode it
// counts as taken at once.
void startTextBlock(engine::RequestInterface& r, bool offlineTestMode, engine::Job job);
// The engine gave a block up after its busy limit: one status poll, counted
// as a repeat in the status bar, before the same block goes again.
void pollBeforeRepeat(engine::RequestInterface& r, engine::MachineState& s, const Runner& runner);

}  // namespace download
