#pragma once
// The boot-loader download of the compact and hybrid controllers as one state
// machine in plain code. The window's loop steps it once per pass (only while
// no telegram is in flight); it reads the engine's result flags, the mode
// byte and the seconds counter, and answers with the next job and block, log
// lines and the end. The four windows differ only in the data of their
// variant: which phases they send, the block bases, the pause after the first
// block, the BlockNak limit, the pacing and how they end.
#include <QString>

#include <cstdint>
#include <functional>

#include "download/download_frame.h"
#include "download/download_image.h"

namespace engine {
struct MachineState;
struct RequestInterface;
}  // namespace engine

namespace download {

// What follows the controller's confirmation that the image is complete.
enum class BootEnd {
  Reconnect,        // leave update mode, disconnect, two ticks, connect, wait for the machine type
  HybridReconnect,  // query once, disconnect, connect when offline
  Stay,             // query once, then done: the connection is left alone
  Query,            // query until update mode is left, two ticks, done: no reconnect
};

inline constexpr engine::Job kBootLoaderJob = engine::Job::FirmwareBlockFirst;

struct BootVariant {
  bool secondaryLoader;    // "bootloader_II.hex" goes first, numbered from 0
  int imageBase;           // block number of the image's first block
  int pauseTicks;          // seconds after the first image block (0: no pause)
  int pauseEndText;        // log line when the pause ends
  int loaderConfirmedText; // log line when the boot loader took the request (0: none)
  int loaderDoneText;      // log line after the secondary loader's end block (0: none)
  int betweenText;         // log line before asking for update mode again (0: none)
  int nakTotalLimit;       // more refused blocks than this abort (0: no limit)
  uint32_t pacingMs;       // Timer2 during the block phase
  int displayTotal;        // blocks the display counts the image as (0: its length / 64)
  BootEnd end;
  uint8_t offlineModeByte; // the mode byte the offline test mode plays
  // The Mervo and STM32-compact controllers:
  int leadTicks = 0;             // seconds counted before each boot-loader request
  engine::Job job = kBootLoaderJob;  // the request's second byte and the job of every block
  int loaderBase = 0;            // block number of the secondary loader's first block
  // A run of refused blocks steps back once; it ends only when a block past
  // the furthest refused one is acknowledged, and aborts when it grows past
  // nakRunLimit.
  bool patientNak = false;
  int nakRunLimit = 2;
  bool nakDetail = false;        // "Spalte1" also shows the run and the longest run
  bool roundUpTotal = false;     // a short last block counts in the total
  // After the secondary loader: the lead pause and the request again (no
  // mode query); its own request confirmation logs loaderWriteText.
  bool loaderThenRequest = false;
  int loaderWriteText = 0;
  bool bootloaderModeOnline = false;  // the reconnect also ends in boot-loader mode
};

// The four windows' rows.
extern const BootVariant kCompactFirmware;
extern const BootVariant kHybridFirmware;
extern const BootVariant kCompactTexts;
extern const BootVariant kHybridTexts;
// The Mervo power module and operating panel, the STM32-compact controller
// (also when the Mervo connect found it in boot-loader mode) and the Mervo
// on-board charger with its boot loader in front.
extern const BootVariant kMervoPowerModule;
extern const BootVariant kMervoPanel;
extern const BootVariant kStm32Compact;
extern const BootVariant kMervoCharger;

// The secondary loader counts as this many blocks on the display.
inline constexpr int kSecondaryLoaderBlocks = 96;

// Fills `block` from `file` at block index `index`: the 64 data bytes (0xFF
// where the file ends), or the end block AA AA + 64 x FF when the block's
// first byte lies past the end. Returns true for a data block.
bool buildBootBlock(ImageFile& file, int index, int number, Block& block);

class BootLoaderMachine {
 public:
  enum class Step {
    Idle,
    LeadPause,         // seconds before the request
    RequestLoader,     // write {0, 212} at address 2 of the controller node
    AwaitLoaderWrite,
    BuildBlock,
    AwaitBlock,
    LoaderGap,         // after the secondary loader
    QueryMode,         // status query (0, 2)
    AwaitMode,
    QueryLeave,        // status query (0, 0)
    AwaitLeave,
    CountTicks,
    AwaitOffline,
    AwaitReconnect,
    Finished,
  };

  struct Hooks {
    std::function<QString(int)> text;             // group 7
    std::function<void(const QString&)> log;
    std::function<void(const QString&)> panel1;   // "Spalte1"
    std::function<void(uint32_t)> restartPacing;  // Timer2 stopped, new interval, started
    std::function<void()> stopPacing;
    std::function<void()> connect;                // the family's connect (a toggle)
    std::function<void()> offlineMenu;            // the main window's offline-test-mode menu
    std::function<int()> seconds;                 // SecondsCounter2
  };

  BootLoaderMachine(const BootVariant& variant, engine::RequestInterface& req, engine::MachineState& state,
                    bool& downloadFinished, Hooks hooks);

  // Starts at the boot-loader request; `loader` may be null when the variant
  // has no secondary loader. Both files stay owned by the caller.
  void begin(ImageFile* loader, ImageFile* image);
  // Starts at the final mode query: the image went another way (the CANopen
  // converter carried it).
  void beginAtModeQuery();
  // One pass: acts when no telegram is in flight, then plays the offline
  // test mode's answers. True when the pass acted.
  bool pass();

  // What the panels show after an acting pass.
  struct Progress {
    bool show = false;     // false: the panels stay as they are
    bool blank = false;    // "Spalte2" empty (the pause)
    int index = 0;
    int total = 0;
    double percent = 0;
  };
  Progress progress() const;

  Step step() const { return step_; }
  int phase() const { return phase_; }  // 0 the secondary loader, 1 the image
  int blockIndex() const { return index_; }
  int blockNumber() const { return number_; }
  int imageBlocks() const { return imageBlocks_; }
  int nakRun() const { return nakRun_; }
  int nakTotal() const { return nakTotal_; }
  int nakRunMax() const { return nakRunMax_; }
  void clearNakRun() { nakRun_ = 0; }
  bool firstBlockWait() const { return firstBlockWait_; }
  const Block& block() const { return block_; }

 private:
  void act();
  void offlineStep();
  void requestLoader();
  void statusQuery(uint8_t param2);
  void blockAnswer();
  void refused();
  void acknowledged();
  void log(int number);
  int seconds() const;
  QString text(int number) const;

  const BootVariant& v_;
  engine::RequestInterface& r_;
  engine::MachineState& s_;
  bool& finished_;
  Hooks hooks_;
  ImageFile* loader_ = nullptr;
  ImageFile* image_ = nullptr;
  Step step_ = Step::Idle;
  int phase_ = 1;
  int index_ = 0;
  int number_ = 0;
  int imageBlocks_ = 0;
  int tickMark_ = 0;
  int tickCount_ = 0;
  bool firstBlockWait_ = false;
  int nakRun_ = 0;
  int nakTotal_ = 0;
  int nakRunMax_ = 0;
  int furthestNak_ = 0;      // furthest block index refused in this download
  bool stepBackAllowed_ = true;
  int loaderBlocks_ = 0;
  Block block_{};
};

// Runs `machine` from its begin to its end, passing to the event loop with
// `view`'s waits: until the download finished, all windows close, or it was
// aborted (by the user at once; otherwise not while the controller restarts
// or is connected again). Its blocks count as a transfer while `blockPhase`
// holds. The closing of all windows counts as an abort.
void runBootLoaderMachine(DownloadFrame& view, BootLoaderMachine& machine, const bool& blockPhase, const bool& userAbort,
                          const std::function<void()>& showProgress);

}  // namespace download
