#pragma once
// The communication engine: the request interface every window uses, the job
// table and the communication cycle, the only code that talks to the machine.
//
// The cycle runs from the main window's 1 ms timer (Timer3) and never blocks:
// each run polls the port counts, collects at most one answer, sends at most
// one telegram and returns. The answer watchdog (Timer1) and the pacing timer
// (Timer2) are kept here as timers on the engine's millisecond tick, so tests
// drive the whole cycle on a virtual clock.
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/job.h"
#include "engine/machine_state.h"
#include "engine/telegram.h"

namespace engine {

class ComPort;
class ConverterLibraries;
enum class PortFailure;

// Request fields, result fields and the cycle's own fields: program-wide, one
// instance, no locks (everything runs on the user-interface thread).
struct RequestInterface {
  // ---- request fields (filled by the caller; JobCode last) ----------------
  uint8_t JobCode = 0;
  uint8_t SentJobCode = 0;
  uint8_t ReadModule = 0;
  int32_t ReadAddress = 0;
  int16_t ReadLength = 0;
  uint8_t WriteModule = 0;
  int32_t WriteAddress = 0;
  int16_t WriteLength = 0;
  std::array<uint8_t, 265> WriteData{};
  uint8_t StatusQueryParam1 = 0;
  uint8_t StatusQueryParam2 = 0;
  int16_t TestCommand = 0;
  uint8_t MeasurementNumber = 0;
  std::array<uint8_t, 66> BlockData{};
  int16_t BlockNumber = 0;
  bool StatusPollOff = false;
  bool AcceptBusyOnce = false;
  bool ProbeMode = false;

  // ---- result fields ---------------------------------------------------------
  bool ReadDone = false;
  bool WriteDone = false;
  bool BlockDone = false;
  bool BlockNakReceived = false;
  bool BlockGivenUp = false;
  std::array<uint8_t, 265> ReadData{};
  uint8_t ControllerStatusByte = 0;
  uint8_t ControllerModeByte = 0;
  uint16_t MeasuredAddress = 0;
  uint8_t MeasuredModule = 0;
  uint8_t MeasuredLow = 0;
  uint8_t MeasuredHigh = 0;
  uint8_t MeasurementSource = 0;
  uint16_t MeasurementReadAddress = 0;
  int32_t HybridMeasurementAddress = 0;
  int32_t LastReadAddress = 0;
  std::array<uint8_t, 41> MeasurementBlock{};
  std::array<uint8_t, 6> SafetySensorData{};
  bool SafetyDataReady = false;
  std::array<uint8_t, 960> BusMonitorBuffer{};
  uint16_t BusMonitorPosStart = 0;
  int32_t BusMonitorPosEnd = 0;
  bool BusMonitorDataReady = false;
  bool BusMonitorStop = false;
  bool ProbeResult = false;
  uint8_t CommFailed = 0;
  uint8_t CommError = 0;

  // ---- the cycle's fields ----------------------------------------------------
  TelegramBuffer SendBuffer{};
  TelegramBuffer ReceiveBuffer{};
  uint8_t SendLength = 0;
  uint8_t AnswerLength = 0;
  bool TelegramSent = false;
  bool AwaitingAnswer = false;
  uint8_t AnswerReceived = 0;
  bool AnswerHandled = false;
  uint8_t MaySend = 0;
  uint8_t FailureCount = 0;
  int16_t BusyRepeatCount = 0;
  int16_t MaxBusyRepeatCount = 0;
  int16_t RepeatLimit = 15;
  uint32_t NowTicks = 0;
  uint32_t LastAnswerTicks = 0;
  uint32_t TicksSinceAnswer = 0;
  bool SevenBitMode = false;
  bool ForceSevenBit = false;
  bool SevenBitIconShown = false;
  bool ZelkStarting = false;
  bool LostMessagePending = false;
  int16_t FormsUnloadedCount = 0;
  int32_t ZelkInitResult = 0;
  int32_t CanInitResult = 0;
};

// Forgets everything about the exchange in progress: no telegram out, no answer
// awaited, no job, no error or failure counted, not online. Going online,
// going offline and the family disconnect all start from this state.
void ClearExchangeState(RequestInterface& r, MachineState& s);

// Error states of the cycle (CommError).
enum CommErrorCode : uint8_t {
  kErrTimeout = 101,
  kErrChecksum = 102,
  kErrStartByte = 103,
  kErrWrongAnswer = 105,
  kErrBusyLimit = 106,
  kErrUnknownJob = 107,
  kErrRefused = 108,
  kErrPort = 110,
  kErrConnectGaveUp = 111,
  kErrIdentifyFamily = 112,
};

// What the engine needs of the main window and the rest of the program. Every
// hook has a harmless default so tests override only what they watch.
class EngineHost {
 public:
  virtual ~EngineHost() = default;
  // Text n of group g of the language table.
  virtual QString text(int group, int number) { return QStringLiteral("(%1,%2)").arg(group).arg(number); }
  // Status-bar panel by key ("Status", "Mode", "StatB0".., "AnzKommWied", "Message").
  virtual void setPanelText(const QString& key, const QString& text) { (void)key, (void)text; }
  // Label_on_offline: text, colour (0x00BBGGRR; 0 = black) and font size (0 = unchanged).
  virtual void setConnectionLabel(const QString& text, uint32_t colour, int fontSize) {
    (void)text, (void)colour, (void)fontSize;
  }
  // Label Steuerung shows the caption of ControllerFamily; its frame is laid out again.
  virtual void showFamilyCaption() {}
  virtual void layoutByFamily() {}
  virtual void resizeMainWindow() {}
  virtual void setFamilySelectorEnabled(bool enabled) { (void)enabled; }
  virtual void resetSecondsCounter1() {}
  // Families 0 and 4: the service menus follow the update modes.
  virtual void setServiceMenus(bool updateModeActive, bool supervisor) { (void)updateModeActive, (void)supervisor; }
  virtual int captionLength() { return 0; }
  virtual void appendToCaption(const QString& suffix) { (void)suffix; }
  virtual void showSerialNumberMenu() {}
  // The hybrid connect procedure that runs before the end-of-download answer is taken.
  virtual void hybridConnect() {}
  // True when byte values of 128 and above survive the serial component's
  // text conversion; otherwise telegrams go out in the seven-bit form.
  virtual bool codePageCarriesHighBytes() { return true; }
  virtual void showSevenBitIcon() {}
  // Message (1, 32) without buttons; returns when the user closed it.
  virtual void showPortNotOpenMessage() {}
  // Message (1, 37) with "ok"; returns when confirmed, closed or after 7 s.
  virtual void showConnectionLostMessage() {}
  // Windows other than the main window, for the close-all after a loss.
  virtual int otherWindowCount() { return 0; }
  // Brings the next other window to the front and unloads it; false when that failed.
  virtual bool unloadNextWindow() { return false; }
  // The close-all after a loss has ended: the main window shows its centre
  // again (connection panel and tiles), whichever closed window had hidden it.
  virtual void allWindowsClosed() {}
  virtual void endProgram() {}
};

// A window timer as the cycle uses it: Timer1 (answer watchdog) and Timer2
// (pacing). Enabling a stopped timer or changing its interval restarts the
// count; enabling a running one changes nothing.
class CycleTimer {
 public:
  virtual ~CycleTimer() = default;
  virtual bool enabled() const = 0;
  virtual void setEnabled(bool on) = 0;
  virtual uint32_t interval() const = 0;
  virtual void setInterval(uint32_t ms) = 0;
  // Off and on again: the count starts now.
  virtual void restart() = 0;
};

// The engine's own timers, on its millisecond tick (used unless the main
// window lends its window timers).
class EngineTimer final : public CycleTimer {
 public:
  EngineTimer(uint32_t intervalMs, std::function<uint32_t()> ticks) : interval_(intervalMs), ticks_(std::move(ticks)) {}
  bool enabled() const override { return enabled_; }
  void setEnabled(bool on) override;
  uint32_t interval() const override { return interval_; }
  void setInterval(uint32_t ms) override;
  void restart() override;
  // True once per elapsed interval.
  bool due(uint32_t now);
  // Milliseconds until due() next gives true (0: now); UINT32_MAX while off.
  uint32_t untilDue(uint32_t now) const;

 private:
  bool enabled_ = false;
  uint32_t interval_;
  uint32_t start_ = 0;
  std::function<uint32_t()> ticks_;
};

// Adapter for a window timer class with isEnabled / setEnabled / interval /
// setInterval (the main window's timers). Enabling a running timer is
// filtered out here, so the watchdog keeps counting from a failure.
template <typename WindowTimer>
class WindowTimerAdapter final : public CycleTimer {
 public:
  explicit WindowTimerAdapter(WindowTimer& timer) : t_(timer) {}
  bool enabled() const override { return t_.isEnabled(); }
  void setEnabled(bool on) override {
    if (on != t_.isEnabled()) t_.setEnabled(on);
  }
  uint32_t interval() const override { return uint32_t(t_.interval()); }
  void setInterval(uint32_t ms) override { t_.setInterval(int(ms)); }
  void restart() override {
    t_.setEnabled(false);
    t_.setEnabled(true);
  }

 private:
  WindowTimer& t_;
};

class CommEngine {
 public:
  using TickSource = std::function<uint32_t()>;

  CommEngine(ComPort& port, ConverterLibraries& libraries, MachineState& state, TickSource ticks,
             EngineHost* host = nullptr);

  RequestInterface& req() { return req_; }
  MachineState& state() { return state_; }
  void setHost(EngineHost* host);
  EngineHost* host() const { return host_; }

  // Timer3: delivers the due ticks of the watchdog and the pacing timer, then
  // runs the cycle unless a run is in progress further up the stack.
  void tick();
  // One run of the communication cycle.
  void runCycle();

  // Timer1 (answer watchdog) and Timer2 (pacing). By default the engine's own
  // timers, polled by tick(); useWindowTimers() hands the job to timers whose
  // tick handlers call answerTimeout() and pacingTick().
  CycleTimer& watchdog() { return *timer1_; }
  CycleTimer& pacing() { return *timer2_; }
  void useWindowTimers(CycleTimer* watchdog, CycleTimer* pacing);
  void setPacingInterval(uint32_t ms) { timer2_->setInterval(ms); }
  void setWatchdogInterval(uint32_t ms) { timer1_->setInterval(ms); }
  void setWatchdogEnabled(bool on) { timer1_->setEnabled(on); }
  void setPacingEnabled(bool on) { timer2_->setEnabled(on); }
  // Tick handlers of the two timers.
  void answerTimeout();
  void pacingTick();
  uint32_t now() const { return ticks_(); }

  // The telegram bytes the last send put on the port (seven-bit form included).
  const std::vector<uint8_t>& lastSentTelegram() const { return lastSent_; }
  // Telegrams handed to the port since the engine was made.
  uint64_t sendCount() const { return sendCount_; }
  // Runs of the cycle since the engine was made.
  uint64_t runCount() const { return runCount_; }

  // What the timer that runs the cycle may skip. Right after a run that
  // sent a telegram or changed something, the next run follows at once (it
  // sees the telegram leave the port and starts the watchdog, or acts on
  // the change). The cycle looks at the port every millisecond only while a
  // telegram waits to leave a stopped line, while a converter library's
  // answer is awaited (the libraries are asked for their byte count; they
  // signal nothing) and while a converter start is due. Otherwise nothing
  // happens until an event: answer bytes arriving (where the line signals
  // them), the watchdog or pacing tick, a window changing a request field,
  // or a time the cycle itself waits for.
  //
  // After a run: milliseconds until the cycle has to run again by itself; 0
  // at once, 1 while it polls, at most kIdleRunInterval.
  uint32_t nextRunDelay() const;
  // True when something the cycle acts on changed since its last run (a new
  // job, a flag a window set); false while a run is in progress further up
  // the stack.
  bool changedSinceLastRun() const;
  static constexpr uint32_t kIdleRunInterval = 100;
  bool blink() const { return blink_; }

  // Rebuilds the status-bar texts at the next run (after a language change).
  void refreshStatusDisplay();
  // The main window was laid out again, which leaves the connection label
  // black with the layout's text: the next run shows the label anew.
  void connectionLabelRedrawn();

  // The connection-lost handling; public for the connect procedure.
  void connectionLost();
  // Sets RepeatLimit (busy answers allowed for the current job) from the
  // pacing interval, the machine and the job; the cycle does it after every answer.
  void computeRepeatLimit();

 private:
  struct Built {
    uint8_t command;
    int L;
    int answerL;
  };
  // The job table (job_table.cpp): one row per job.
  enum class Layout : uint8_t;
  enum class OtherStates : uint8_t;
  struct PathRequest;
  struct JobRow;
  static const JobRow* jobRow(int jobCode);
  // Which lengths a job's request must be checked for before it is built.
  enum class LengthCheck { None, Write, Read16, Read8 };
  static LengthCheck lengthCheck(const JobRow& row);
  std::optional<Built> buildRequest(const JobRow& row, bool compact);
  void send(bool compact);
  void handleAnswer(int jobCode);
  void otherState(OtherStates set, uint8_t state);
  // Answer handlers of the job table; they get the job that was answered.
  void onStatus(Job job);
  void onRequested(Job job);
  void onRequestedIfStill(Job job);
  void onTransferRequested(Job job);
  void onConfirmed(Job job);
  void onStatusQueryFetched(Job job);
  void onRead16Fetched(Job job);
  void onRead8Fetched(Job job);
  void onWriteConfirmed(Job job);
  void onBusConfigRequested(Job job);
  void onBusConfigFetched(Job job);
  void onBusRing(Job job);
  void onSafetySensor(Job job);
  void onTestCommandConfirmed(Job job);
  void onMeasurementFetched(Job job);
  void onBlockConfirmed(Job job);
  void onUnconfirmedBlock(Job job);
  void onSoftwareUpdateMode(Job job);
  void onServiceModuleUpdateMode(Job job);
  void onNodeScan(Job job);
  void onNodeTable(Job job);
  void onEndOfDownload(Job job);
  void onIdentify(Job job);
  void handleIdentify();
  void busy();
  void fatal();
  void jobZeroIfStill(Job job);
  bool busyLimitExceeded() const;
  void endExchange();
  void failureHandling();
  void converterStartStop();
  void portFailure(PortFailure kind);
  bool checkPort();
  void applyEffects(const DecodeEffects& fx);
  void joinCaptionVersion(const QString& version);
  // Everything the status display shows, to skip the display step while
  // nothing changed.
  struct DisplayInputs {
    bool flags[40];
    int16_t family, textRepeat, maxBusy, testCommand;
    uint8_t commFailed, commError, jobCode, online, measurement, moduleCount;
    uint8_t status[4];
    uint8_t slotType[10], slotVariant[10], slotVersion[10];
    bool operator==(const DisplayInputs&) const = default;
  };
  DisplayInputs displayInputs(bool portOpen) const;
  void updateStatusDisplay();
  void setPanel(int index, const QString& key, const QString& text);
  void setLabel(const QString& text, uint32_t colour, int fontSize);
  void stopCanConverter();

  ComPort& port_;
  ConverterLibraries& libs_;
  MachineState& state_;
  TickSource ticks_;
  EngineHost defaultHost_;
  EngineHost* host_;
  RequestInterface req_;
  EngineTimer ownTimer1_{2000, ticks_};
  EngineTimer ownTimer2_{500, ticks_};
  CycleTimer* timer1_ = &ownTimer1_;
  CycleTimer* timer2_ = &ownTimer2_;
  bool timer3On_ = true;
  bool lastAnswerTicksSet_ = false;
  bool sentOnCompact_ = false;
  bool blink_ = false;
  std::vector<uint8_t> lastSent_;
  uint64_t sendCount_ = 0;
  uint64_t runCount_ = 0;
  bool sentInLastRun_ = false;
  uint32_t sentTicks_ = 0;  // when the telegram in flight was handed to the port
  QString portName_;

  // What the cycle acts on (besides time and the port's bytes), as the last
  // run left it.
  struct CycleInputs {
    DisplayInputs display;
    uint8_t maySend, failureCount, answerReceived;
    bool telegramSent, awaitingAnswer, probeMode, statusPollOff, forceSevenBit, lostMessagePending;
    bool zelkActive, canActive, zelkPortOpen, canPortOpen, busMonitorOpen, updateRunning;
    bool operator==(const CycleInputs&) const = default;
  };
  CycleInputs cycleInputs() const;
  std::optional<CycleInputs> lastRun_;
  QString lastRunMachineName_;
  bool runChanged_ = true;

  // Last texts handed to the window, so it is touched only on a change.
  std::array<std::optional<QString>, 9> panels_;
  std::optional<QString> labelText_;
  uint32_t labelColour_ = 0xFFFFFFFF;
  int labelFont_ = -1;
  std::optional<std::pair<bool, bool>> menus_;
  bool familyCaptionShown_ = false;
  bool busTextShown_ = false;  // the Message panel shows the machine's modules
  std::optional<DisplayInputs> lastDisplay_;
  QString lastMachineName_;
};

// The program's one engine (owned by the main window); nullptr before the
// main window exists. Windows reach the request interface and the machine
// state through it.
CommEngine* programEngine();
void setProgramEngine(CommEngine* engine);

}  // namespace engine
