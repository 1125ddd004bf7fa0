#pragma once
// The hybrid controller's tester as a strategy of the TesterLoop. The controller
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
// The OptionTexts index of the words the status rows show: the mode of bits
// 3-4 of the low byte (`bits` = low AND 0x18), and one status bit of a row
// that shows it as a position (`upDown`) or as off/on.
int hybridModeWord(int bits);
int hybridBitWord(bool upDown, int bit);
// A value's four shown numbers (current, minimum, maximum, mean) with the
// hybrid display rules applied to the text of the common display.
QString hybridShown(const QString& common, bool zeroBelowTen, bool wholeNumbers);

// The tables the loop and the window know a hybrid layout by (its switch
// frames and the all-off button), and the way back; nullptr for nullptr.
const TesterLayout* hybridTesterLayout(const HybridLayout* layout);
const HybridLayout* hybridLayoutOf(const TesterLayout* table);

// The hybrid controller as a strategy of the TesterLoop. Every activation
// lays the window out anew and starts the start command; the walk goes on
// from where it stood. A close waits for the job in flight (at most 2 s) and
// leaves the end command, which the loop carries out within its grace of 4 s
// after the window has gone.
class HybridStrategy final : public TesterStrategy {
 public:
  engine::Job fetchJob() const override { return engine::Job::None; }
  bool requestPending(const engine::RequestInterface& r) const override;
  void makeRequestPending(engine::RequestInterface& r, uint16_t number) override;
  bool commandPending(const engine::RequestInterface& r) const override;
  void setCommand(engine::RequestInterface& r, int code) override;
  engine::Job commandJob() const override { return engine::Job::CompactWrite16; }
  // The sequence of a command takes every click meanwhile as its next command.
  bool commandInFlight(const engine::RequestInterface& r) const override { (void)r; return false; }
  engine::Job requestJob() const override { return engine::Job::CompactRead16; }
  bool countToNPlusOne() const override { return true; }
  bool answerReady(const engine::RequestInterface& r) const override;
  bool restartsOnActivation() const override { return true; }
  bool setsTestModeFlags() const override { return true; }
  void enterTestMode(TesterLoop& loop) override { start(loop); }
  void enterOfflineTestMode(TesterLoop& loop) override { start(loop); }
  int64_t closeWaitMs() const override { return kCloseWaitMs; }
  bool handleOneOption(TesterLoop& loop, int index) override;

  int valueGridRows() const override { return kValueRows; }
  int statusGridRows() const override;
  uint32_t fixedInterval() const override { return kLoopInterval; }
  void layoutChosen(const TesterLayout* layout) override { layout_ = hybridLayoutOf(layout); }
  bool layOut(TesterLoop& loop) override;
  bool restartsWalk() const override { return false; }
  bool queuesCommands() const override { return false; }
  bool takeAnswer(TesterLoop& loop) override;
  bool requestSlot(TesterLoop& loop, int slot) override;
  bool send(TesterLoop& loop) override;
  QString valueText(int a, const QString& text) const override;
  bool statusText(int k, int state, QString& text) const override;
  bool handleSwitch(TesterLoop& loop, int frame, bool on) override;
  int64_t graceMs() const override { return kGraceMs; }
  void loopEnded() override { step_ = 0; }
  int endCommand() const override { return layout_ ? layout_->endCode : 0; }
  bool gridClicksNeedLayout() const override { return true; }
  bool keepsOwnLogSecond() const override { return true; }

  const HybridLayout* layout() const { return layout_; }
  int step() const { return step_; }
  uint16_t modeWord() const { return modeWord_; }
  uint16_t outputWord() const { return outputWord_; }
  uint16_t releaseWord() const { return releaseWord_; }

  static constexpr int kGraceMs = 4000;
  static constexpr int kCloseWaitMs = 2000;
  static constexpr uint32_t kLoopInterval = 30;
  static constexpr int kValueRows = 11;

 private:
  // The start command of every activation.
  void start(TesterLoop& loop);
  void sequenceStep(TesterLoop& loop);
  void setFramesEnabled(TesterLoop& loop, bool on);
  static void write(TesterLoop& loop, uint16_t address, uint16_t word);

  const HybridLayout* layout_ = nullptr;
  int step_ = 0;
  uint16_t modeWord_ = 0, outputWord_ = 0, releaseWord_ = 0;
};

}  // namespace testmode
