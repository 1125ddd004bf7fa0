#pragma once
// The test window of the hybrid controller as plain code. The controller
// keeps its data as 16-bit objects on its node: values and status words are
// object reads (job 29), and a machine function is switched by a
// read-modify-write of the mode object and the output object (job 31). The
// switching sequence is a small state machine whose reads ride on slots 48,
// 49 and 47 of the slot walk, so one sequence spans parts of three walks.
//
// Every opening starts with the start command (test mode off in the mode
// word, every output of the layout cleared when the release bit allows);
// closing leaves the end command, which the loop carries out within a grace
// after the window has gone.
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "testmode/tester_loop.h"

namespace testmode {

// The controller's objects by its software version.
struct HybridObjects {
  uint16_t mode, output, status;
  std::array<uint16_t, 9> values;
};
// Versions 19 and 25; nullptr for any other (nothing is read or written then).
const HybridObjects* hybridObjects(uint8_t version);
// The object that stands for the release word at address 0 while it waits.
inline constexpr uint16_t kReleaseObject = 0xFFFF;
inline constexpr uint16_t kAuxObject = 0x060C;
inline constexpr uint16_t kReleaseBit = 0x0800;

// What a switch command does to the objects.
enum class HybridCommandKind : uint8_t { On, Off, Start, AllOff, End };
struct HybridCommand {
  int16_t code;
  HybridCommandKind kind;
  uint16_t bit;   // output bit of On/Off
  int8_t aux;     // after the output write: 1 writes 0xFFFF, 0 writes 0 to the auxiliary object, -1 nothing
  int8_t frame;   // the frame of On/Off
};
struct HybridLayout;
// What `code` does in `layout` (nothing for a code the layout does not know).
std::optional<HybridCommand> hybridCommand(const HybridLayout& layout, int code);

struct HybridFrame {
  int8_t index;
  const char* design;
  int16_t onCode, offCode;
  int8_t selects;  // value selected by "ein" (-1: none)
  bool hiddenOnAdv;
};

struct HybridStatusBit {
  int8_t k;
  bool high;
  uint8_t bit;
  bool upDown;  // OptionTexts 10/11 instead of 12/13
};

struct HybridLayout {
  const char* name;
  bool tx29;
  std::vector<HybridFrame> frames;  // with the output bit of each frame below
  std::vector<uint16_t> bits;
  int16_t allOffCode, startCode, endCode;
  uint16_t layoutBits;  // every output bit of the layout
  // The frame whose switching also writes the auxiliary object (-1: none);
  // all-off and end then write 0 there as well.
  int8_t auxFrame;
  int statusRows;       // rows of the second grid (heading and empty row included)
  // Status rows 3 onwards (row 0 is the state number of bits 0..2, row 1
  // the bits 3 and 4 of the low byte, row 2 bit 0 of the mode object).
  std::vector<HybridStatusBit> statusBits;
  int lastStatusSlot;   // 57 (Q29) or 54 (TX29)
  int valueTextBase;    // 800 or 900
  int statusTextBase;   // 840 or 940
  int driveTextBase;    // 870 or 970
};
const HybridLayout& hybridQ29Layout();
const HybridLayout& hybridTX29Layout();
// Machine code 10: Q29; 11 and 12: TX29; any other: nullptr.
const HybridLayout* hybridLayoutFor(int machineType);

// The value rows: factor, divisor, kind and display rules.
struct HybridValueDef {
  int8_t value;
  uint8_t kind;
  int16_t factor, divisor;
  bool zeroBelowTen, wholeNumbers;
};
const std::array<HybridValueDef, 9>& hybridValues();

// The state number shown for bits 0..2 of the status object's low byte.
int hybridStateNumber(uint8_t low);
// A value's four shown numbers (current, minimum, maximum, mean) with the
// hybrid display rules applied to the text of the common display.
QString hybridShown(const QString& common, bool zeroBelowTen, bool wholeNumbers);

class HybridTester {
 public:
  HybridTester(QString owner, engine::CommEngine& engine, TesterEnvironment env);

  void setLayout(const HybridLayout* layout) { layout_ = layout; }
  const HybridLayout* layout() const { return layout_; }

  // The window's full activation: layout, start command and the loop.
  void activate();
  bool activated() const { return activated_; }
  bool running() const { return running_; }

  // One pass of the loop; run() passes until a job is in flight or a whole
  // walk went by, false when there is nothing to wait for.
  void pass();
  bool run(int maxPasses = kSlotsPerRound);

  // Closing: the log closes and the close waits for the job in flight (at
  // most 2 s); finishClose() then leaves the end command and aborts the
  // loop, which carries the command out within its grace of 4 s.
  void requestClose();
  bool closing() const { return closing_; }
  bool finishClose();

  void clickOn(int index);
  void clickOff(int index);
  void clickAllOff();
  void clickGrid(int grid, int row, int column);

  int step() const { return step_; }
  uint16_t modeWord() const { return modeWord_; }
  uint16_t outputWord() const { return outputWord_; }
  uint16_t releaseWord() const { return releaseWord_; }

  const TesterView& view() const { return view_; }
  TesterState& tester() { return t_; }
  engine::RequestInterface& req();
  engine::MachineState& machine();
  const QString& owner() const { return owner_; }

  static constexpr int kGraceMs = 4000;
  static constexpr int kCloseWaitMs = 2000;
  static constexpr uint32_t kLoopInterval = 30;

 private:
  const HybridObjects* objects() const;
  void layoutRun();
  void clearGrids();
  void answerStep();
  void requestStep();
  void sendStep();
  void sequenceStep();
  void endLoop();
  void roundRestart();
  void openLog();
  void showValue(int a);
  void showStatusRows();
  void markPrevious();
  void setFramesEnabled(bool on);
  void write(uint16_t address, uint16_t word);
  int64_t now() const { return env_.now ? env_.now() : 0; }
  void touch() { ++view_.revision; }

  QString owner_;
  engine::CommEngine& engine_;
  TesterEnvironment env_;
  TesterState& t_;
  const HybridLayout* layout_ = nullptr;
  TesterView view_;

  bool activated_ = false, running_ = false, closing_ = false;
  int64_t closeStarted_ = 0, abortedAt_ = 0;
  int slot_ = 0;
  int step_ = 0;
  uint16_t modeWord_ = 0, outputWord_ = 0, releaseWord_ = 0;
  LogPacing pacing_;
  int16_t lastSecond_ = 0;
  QString logTimeText_;
  bool logFailureShown_ = false;
};

}  // namespace testmode
