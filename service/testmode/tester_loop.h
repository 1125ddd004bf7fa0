#pragma once
// The measuring loop every test window runs, as a state machine that the
// window steps from a short timer and its clicks: answer step, request step
// (one slot of the 75-slot walk per pass), send step (a pending command before
// a pending request, one job in flight) and the pacing of the engine's send
// timer. What differs between the controller families is a strategy: how a
// command and a request go out, which answers are the loop's, and the
// family's particulars around decoding and display.
//
// The window shows what the loop's view holds (grid cells, button states,
// frames shown); tests drive the loop and read the view without a window.
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/job.h"
#include "testmode/tester_state.h"
#include "testmode/tester_tables.h"

namespace engine {
class CommEngine;
struct MachineState;
struct RequestInterface;
}  // namespace engine

namespace testmode {

inline constexpr uint32_t kGreen = 65280;       // BGR
inline constexpr uint32_t kBlue = 16711680;     // BGR
inline constexpr uint32_t kNoColour = 0xFFFFFFFF;
// The lock of the switch buttons takes the frames below this index.
inline constexpr int kLockedFrames = 15;

struct Cell {
  QString text;
  uint32_t colour = kNoColour;
};

struct GridView {
  int rows = 0, columns = 0;
  std::vector<Cell> cells;
  std::vector<bool> hidden;
  void resize(int r, int c);
  Cell& at(int row, int column) { return cells[size_t(row * columns + column)]; }
  const Cell& at(int row, int column) const { return cells[size_t(row * columns + column)]; }
};

struct TesterView {
  GridView values, status;
  std::array<bool, 20> frameShown{}, frameEnabled{};
  std::array<bool, 20> on{}, off{};
  std::array<bool, kLiftMotors> liftShown{}, liftControls{};
  std::array<std::array<bool, kLiftButtons>, kLiftMotors> lift{};
  std::array<bool, 2> oneShown{}, oneChecked{};
  // A switch command waits for the loop's next free pass ("Wait"): the
  // switch frames are disabled meanwhile (testers that address bus modules).
  bool waiting = false;
  // The switch buttons are locked while the activation reads the equipment.
  bool buttonsLocked = false;
  // Bumped on every change, so the window redraws only then.
  uint64_t revision = 0;
};

class TesterLoop;

// What a controller family does its own way.
class TesterStrategy {
 public:
  virtual ~TesterStrategy() = default;
  // The job that delivers the loop's answers (MeasurementSource).
  virtual engine::Job fetchJob() const = 0;
  virtual bool requestPending(const engine::RequestInterface& r) const = 0;
  virtual void makeRequestPending(engine::RequestInterface& r, uint16_t number) = 0;
  virtual bool commandPending(const engine::RequestInterface& r) const = 0;
  virtual void setCommand(engine::RequestInterface& r, int code) = 0;
  // The job that sends the pending command or request (None: nothing to send).
  virtual engine::Job commandJob() const = 0;
  // A command is on its way (its confirmation clears the pending command).
  virtual bool commandInFlight(const engine::RequestInterface& r) const = 0;
  virtual engine::Job requestJob() const = 0;
  // Log pacing counts 0 to N (true) or to N (false).
  virtual bool countToNPlusOne() const { return false; }
  // Before logging and decoding: the bytes of an answer may be adjusted.
  virtual void adjustAnswer(uint16_t number, uint8_t& low, uint8_t& high) { (void)number, (void)low, (void)high; }
  // After value a got statistics.
  virtual void afterStatistics(TesterLoop& loop, int a) { (void)loop, (void)a; }

  // An answer of the loop waits to be taken.
  virtual bool answerReady(const engine::RequestInterface& r) const;
  virtual void answerTaken(engine::RequestInterface& r) { (void)r; }
  // Added to the tables' numbers to make the address asked and answered.
  virtual uint16_t valueBase(const engine::MachineState& s) const { (void)s; return 0; }
  // Sends the pending command or the pending request (the engine is idle).
  virtual void startCommand(engine::RequestInterface& r, const engine::MachineState& s);
  virtual void startRequest(engine::RequestInterface& r, const engine::MachineState& s);
  // Values of one byte carry no high byte, in the log either.
  virtual bool byteValuesDropHigh() const { return false; }
  // The lift-motor buttons keep their state from one opening to the next.
  virtual bool keepsLiftButtons() const { return false; }
  // Every activation of the open window restarts it.
  virtual bool restartsOnActivation() const { return false; }
  // At each activation that starts the loop online: the controller enters
  // its test mode (classic: the main window did that before opening).
  virtual void enterTestMode(TesterLoop& loop) { (void)loop; }
  // The window leaves the test mode itself when it closes (else the service
  // function ends it): the write that does it, and the longest wait of a
  // close for the job in flight.
  virtual bool leavesTestModeItself() const { return false; }
  virtual void leaveTestMode(engine::RequestInterface& r, const engine::MachineState& s) { (void)r, (void)s; }
  virtual int64_t closeWaitMs() const { return 30000; }

  // The number the tables know an answer by (default: its address less the base).
  virtual uint16_t answerNumber(const engine::RequestInterface& r, const engine::MachineState& s) const;
  // After logging, before decoding: the bytes of an answer may be adjusted.
  virtual void beforeDecode(uint16_t number, uint8_t& low, uint8_t& high) { (void)number, (void)low, (void)high; }
  // Commands name their bus module and queue behind each other: the queue
  // moves up as a command goes out, clicks are ignored while queued commands
  // remain, and a click's frames wait for the loop's next free pass.
  virtual bool sendsModuleCommands() const { return false; }
  // Before each pass: true holds the pass (a read of the activation not answered yet).
  virtual bool holdPass(TesterLoop& loop) { (void)loop; return false; }
  // Takes the bytes of an answer (they may come from the answered block);
  // false: the answer matches no row and is only logged.
  virtual bool acceptAnswer(const engine::RequestInterface& r, uint16_t number, uint8_t& low, uint8_t& high) {
    (void)r;
    adjustAnswer(number, low, high);
    return true;
  }
  // The command of a switch click (a frame may choose it by the equipment).
  virtual void frameCommand(int frame, bool on, int16_t& code, uint8_t& module) { (void)frame, (void)on, (void)code, (void)module; }
  // The code a lift-motor button sends.
  virtual int16_t liftCommand(int motor, LiftButton button, int16_t code) { (void)motor, (void)button; return code; }
  // At each activation that starts the loop in the offline test mode.
  virtual void enterOfflineTestMode(TesterLoop& loop) { (void)loop; }
  // The cancel button closes the window (else it only ends the loop).
  virtual bool cancelCloses() const { return false; }
  // A lift-motor click the strategy handles itself (true: nothing else to do).
  virtual bool handleLift(TesterLoop& loop, int motor, LiftButton button) { (void)loop, (void)motor, (void)button; return false; }
  // A single-button click the strategy handles itself (true: nothing else to do).
  virtual bool handleOneOption(TesterLoop& loop, int index) { (void)loop, (void)index; return false; }
  // After the command of a switch click was set (follow-ups may be queued).
  virtual void afterSwitch(TesterLoop& loop, int frame, bool on) { (void)loop, (void)frame, (void)on; }
  // After a status answer was taken, before the selected rows are written.
  virtual void beforeStatusRows(TesterLoop& loop) { (void)loop; }
  // A pass with this state ends the wait of a switch click ("Wait").
  virtual bool waitEnds(const engine::RequestInterface& r) const;
  // At closing, online: the write that switches everything off (false: none).
  virtual bool closingWrite(engine::RequestInterface& r, const engine::MachineState& s) { (void)r, (void)s; return false; }

  // ---- a strategy that runs the walk's steps its own way -----------------------------------
  // (the hybrid controller: object reads on the walk, a switching sequence
  // that rides on it, and a loop that outlives the window's close)
  // Rows of the two grids, heading and empty row included.
  virtual int valueGridRows() const { return kValueGridRows; }
  virtual int statusGridRows() const { return kStatusGridRows; }
  // The engine's pace while the loop runs, set at each activation (0: 20 ms
  // with a job in flight, 500 ms idle, set as it changes).
  virtual uint32_t fixedInterval() const { return 0; }
  // The layout the loop was given (the strategy may keep tables of its own beside it).
  virtual void layoutChosen(const TesterLayout* layout) { (void)layout; }
  // Lays the window out at every activation (true), instead of from the
  // tables once per opening.
  virtual bool layOut(TesterLoop& loop) { (void)loop; return false; }
  // The engine's mode flags go to the test mode at activation.
  virtual bool setsTestModeFlags() const { return leavesTestModeItself(); }
  // An activation starts the walk at slot 0.
  virtual bool restartsWalk() const { return true; }
  // Commands wait in the TesterState queue for the loop to send them.
  virtual bool queuesCommands() const { return !sendsModuleCommands(); }
  // Takes a waiting answer itself (true), instead of by the tables.
  virtual bool takeAnswer(TesterLoop& loop) { (void)loop; return false; }
  // Makes the request of a walk slot itself (true), instead of by the tables.
  virtual bool requestSlot(TesterLoop& loop, int slot) { (void)loop, (void)slot; return false; }
  // Runs the send step itself (true), instead of command before request.
  virtual bool send(TesterLoop& loop) { (void)loop; return false; }
  // The texts of a shown value (current, minimum, maximum, mean) as the strategy shows them.
  virtual QString valueText(int a, const QString& text) const { (void)a; return text; }
  // The text of status row k in state `state` (false: the tables say).
  virtual bool statusText(int k, int state, QString& text) const { (void)k, (void)state, (void)text; return false; }
  // A switch click the strategy handles itself (true: nothing else to do).
  virtual bool handleSwitch(TesterLoop& loop, int frame, bool on) { (void)loop, (void)frame, (void)on; return false; }
  // The loop runs on after the window's close for this long, to carry out
  // the pending command (0: the close ends the loop).
  virtual int64_t graceMs() const { return 0; }
  // The loop ends (a switching sequence in progress is dropped).
  virtual void loopEnded() {}
  // The command a close leaves for the grace (0: none).
  virtual int endCommand() const { return 0; }
  // Clicks on the grids need a layout.
  virtual bool gridClicksNeedLayout() const { return false; }
  // The log pacing remembers its seconds counter with the loop, not in the
  // program-wide TesterState.
  virtual bool keepsOwnLogSecond() const { return false; }
};

// What the loop needs around it.
struct TesterEnvironment {
  std::function<int16_t()> secondsCounter2;
  std::function<QString()> timeOfDay;  // "HH:MM:SS"
  // Milliseconds on the program clock (bounds of the waits).
  std::function<int64_t()> now;
  // The module parameter window is minimized: the loop is not started.
  std::function<bool()> parameterWindowMinimised;
  std::function<void()> endServiceFunction;
  // The log could not be opened or written (shown once per opening).
  std::function<void()> logFailed;
  // The caption setter of the test windows.
  std::function<void()> applyLanguage;
  // Registers the head CPU's parameter list with the ZELK converter.
  std::function<void()> registerZelkLists;
};

class TesterLoop {
 public:
  enum class LogName { Bare, Dated };
  TesterLoop(QString owner, engine::CommEngine& engine, TesterStrategy& strategy, TesterEnvironment env,
             LogName logName);

  void setLayout(const TesterLayout* layout) {
    layout_ = layout;
    strategy_.layoutChosen(layout);
  }
  const TesterLayout* layout() const { return layout_; }

  // Activation: set-up, layout when not done, and the start of the loop.
  void activate();
  bool running() const { return running_; }
  bool activated() const { return activated_; }
  bool layoutDone() const { return layoutDone_; }

  // Passes of the loop until a job is in flight or a whole round was walked;
  // returns false when the loop has nothing to wait for (idle).
  bool run(int maxPasses = kSlotsPerRound);
  // One pass.
  void pass();

  // Closing: the loop ends, the log closes; closed() holds once the job in
  // flight (if any) has ended and the service function was ended.
  void requestClose();
  bool closing() const { return closing_; }
  // Finishes a requested close when it may; true when the window may go.
  bool finishClose();

  // ---- switch clicks (the Click handlers) ----------------------------------------
  void clickOn(int index);
  void clickOff(int index);
  void clickLift(int motor, LiftButton button);
  void clickOneOption(int index);
  // MouseDown on a grid cell (grid 0 values, 1 status).
  void clickGrid(int grid, int row, int column);

  const TesterView& view() const { return view_; }
  // The view as a strategy that draws itself changes it (touch() after).
  TesterView& viewToChange() { return view_; }
  void touch() { ++view_.revision; }
  TesterState& tester() { return t_; }
  // Milliseconds on the program clock.
  int64_t now() const { return env_.now ? env_.now() : 0; }
  // Since the close handed the loop its grace.
  int64_t abortedAt() const { return abortedAt_; }
  engine::RequestInterface& req();
  engine::MachineState& machine();
  const QString& owner() const { return owner_; }
  bool logOpen() const;

 private:
  void layoutRun();
  void clearGrids();
  void answerStep();
  void requestStep();
  void sendStep();
  void pacing();
  void roundRestart();
  void openLog();
  void writeLog(uint16_t number, int kind, uint16_t raw);
  void markPrevious();
  void clearSwitchButtons();
  // A click's command: pending at once, or queued while another is on its way.
  void command(int code, uint8_t module = 0);
  void takeQueuedCommand();
  void showAllOff();
  bool gateOpen(const Gate& g) const;
  const ValueRowDef* valueFor(uint16_t number) const;
 public:
  // The row definition of value a (nullptr: the layout has none).
  const ValueRowDef* valueRow(int a) const;
 private:
  // One look of a requested close at its state; true when it has finished.
  bool finishCloseStep();
  // The close of a loop that runs on for its grace: true when the window may go.
  bool finishCloseForGrace();
  void endLoop();
  // The engine's pace while a close waits (or the idle pace once it is done).
  void closePace(bool waiting);

  QString owner_;
  engine::CommEngine& engine_;
  TesterStrategy& strategy_;
  TesterEnvironment env_;
  LogName logName_;
  TesterState& t_;
  const TesterLayout* layout_ = nullptr;
  TesterView view_;

  bool activated_ = false;
  bool layoutDone_ = false;
  bool running_ = false;
  bool closing_ = false;
  int64_t closeStarted_ = 0, abortedAt_ = 0;
  bool suppressClicks_ = false;
  bool noValueRows_ = false;
  bool skipStatistics_ = false;
  int slot_ = 0;
  std::vector<uint16_t> groupsAsked_;
  LogPacing pacing_;
  QString logTimeText_;
  bool logFailureShown_ = false;
  int currentValueRow_ = 0, currentStatusRow_ = 0;
  // The write that leaves the test mode is on its way (closing).
  bool leaving_ = false;
  // State last written into each status row (-1: none), for the lift stop.
  std::array<int, kStatusRows> shownState_{};

 public:
  // Lift motor stop at its end position: the status display asks for it.
  void liftReachedEnd(int motor);
  // An answer goes into the log when the round's lines are due.
  void logAnswer(uint16_t number, int kind, uint16_t raw);
  // Value a and the selected status rows into the grids.
  void showValue(int a);
  void showStatusRows();
  // The rows of value a (the strategy's hooks).
  void setMinMax(int a, int32_t min, int32_t max);
  // What the equipment of the machine leaves out (the strategy's hooks).
  void setFrameShown(int index, bool shown);
  void setLiftShown(int motor, bool shown);
  // Locks selection `index` (value a, status row 50 + k) against clicks.
  void markRow(int index);
  void switchAllOff();
  void suppressClicks(bool on) { suppressClicks_ = on; }
  void lockButtons(bool on);
  // Selection of a row with its mark (and, for a value, its statistics reset).
  void selectValue(int a);
  void selectStatus(int k);
  void deselectValue(int a);
  void deselectStatus(int k);
  // Shows a lift motor's button checked (no command).
  void showLift(int motor, LiftButton button);
  // A click's commands wait for the loop's next free pass.
  void setWaiting();
  // The walk starts again at slot 0 with no last row remembered.
  void restartWalk();
  int slot() const { return slot_; }
  void registerZelkLists() {
    if (env_.registerZelkLists) env_.registerZelkLists();
  }
  // Sets the buttons of a frame as the machine reports it (no command).
  void showFrameState(int index, bool on);

 private:
  // The closing write is on its way.
  bool closeWrite_ = false;
  // The seconds counter of the log pacing (keepsOwnLogSecond()).
  int16_t lastLogSecond_ = 0;
};

// The classic head CPU: commands with job 100, value requests with job 150.
class ClassicStrategy final : public TesterStrategy {
 public:
  engine::Job fetchJob() const override { return engine::Job::MeasurementFetch; }
  bool requestPending(const engine::RequestInterface& r) const override;
  void makeRequestPending(engine::RequestInterface& r, uint16_t number) override;
  bool commandPending(const engine::RequestInterface& r) const override;
  void setCommand(engine::RequestInterface& r, int code) override;
  engine::Job commandJob() const override { return engine::Job::TestCommand; }
  bool commandInFlight(const engine::RequestInterface& r) const override;
  engine::Job requestJob() const override { return engine::Job::Measurement; }
  void adjustAnswer(uint16_t number, uint8_t& low, uint8_t& high) override;
  void afterStatistics(TesterLoop& loop, int a) override;
  // The scrubber-drier layout sums brush current from its two rollers.
  bool scrubberDrier = true;
};

// The controllers switched by a mode word: commands are [64, code] written at
// address 2 of the controller node (job 13), values and states are read two
// bytes at a time. The Mervo controller reads at 128 + offset on the serial
// line (job 7) and 256 + offset under CAN (job 5); the STM32 compact
// controller at absolute addresses above 255, always with job 5.
class ModeWordStrategy final : public TesterStrategy {
 public:
  enum class Family { Mervo, Compact };
  explicit ModeWordStrategy(Family family) : family_(family) {}
  Family family() const { return family_; }

  engine::Job fetchJob() const override { return engine::Job::None; }
  bool requestPending(const engine::RequestInterface& r) const override;
  void makeRequestPending(engine::RequestInterface& r, uint16_t number) override;
  bool commandPending(const engine::RequestInterface& r) const override;
  void setCommand(engine::RequestInterface& r, int code) override;
  engine::Job commandJob() const override { return engine::Job::Write8; }
  // A command goes out whole with its job: a click meanwhile is the next one.
  bool commandInFlight(const engine::RequestInterface& r) const override { (void)r; return false; }
  engine::Job requestJob() const override { return engine::Job::Read8; }
  bool answerReady(const engine::RequestInterface& r) const override;
  void answerTaken(engine::RequestInterface& r) override;
  uint16_t valueBase(const engine::MachineState& s) const override;
  void startCommand(engine::RequestInterface& r, const engine::MachineState& s) override;
  void startRequest(engine::RequestInterface& r, const engine::MachineState& s) override;
  bool byteValuesDropHigh() const override { return true; }
  bool keepsLiftButtons() const override { return true; }
  bool restartsOnActivation() const override { return true; }
  void enterTestMode(TesterLoop& loop) override;
  bool leavesTestModeItself() const override { return true; }
  void leaveTestMode(engine::RequestInterface& r, const engine::MachineState& s) override;
  int64_t closeWaitMs() const override { return 3000; }

 private:
  Family family_;
};

}  // namespace testmode
