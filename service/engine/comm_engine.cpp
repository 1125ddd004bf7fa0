#include "engine/comm_engine.h"

#include <algorithm>
#include <cmath>

#include "engine/converter_libraries.h"
#include "engine/port_router.h"

using engine::Family;

namespace engine {

namespace {

constexpr uint32_t kLabelRed = 8425727;  // red 255, green 144, blue 128
constexpr int kZelkHeadAddress = 3;

// Rounding of the old program's integer conversion: halves to even.
int roundHalfEven(double v) { return int(std::nearbyint(v)); }

QString hex2(uint8_t b) { return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper(); }
QString hexPlain(int v) { return QString::number(v, 16).toUpper(); }

}  // namespace

// ---------------------------------------------------------------------------
// EngineTimer

void EngineTimer::setEnabled(bool on) {
  if (on && !enabled_) start_ = ticks_();
  enabled_ = on;
}

void EngineTimer::restart() {
  enabled_ = true;
  start_ = ticks_();
}

void EngineTimer::setInterval(uint32_t ms) {
  interval_ = ms;
  start_ = ticks_();
}

uint32_t EngineTimer::untilDue(uint32_t now) const {
  if (!enabled_ || interval_ == 0) return UINT32_MAX;
  const uint32_t elapsed = now - start_;
  return elapsed >= interval_ ? 0 : interval_ - elapsed;
}

bool EngineTimer::due(uint32_t now) {
  if (!enabled_ || interval_ == 0) return false;
  if (now - start_ < interval_) return false;
  start_ += interval_;
  // A timer that fell far behind ticks once and counts on from now.
  if (now - start_ >= interval_) start_ = now;
  return true;
}

// ---------------------------------------------------------------------------

CommEngine::CommEngine(ComPort& port, ConverterLibraries& libraries, MachineState& state, TickSource ticks,
                       EngineHost* host)
    : port_(port), libs_(libraries), state_(state), ticks_(std::move(ticks)), host_(host ? host : &defaultHost_) {}

void CommEngine::setHost(EngineHost* host) { host_ = host ? host : &defaultHost_; }

void CommEngine::useWindowTimers(CycleTimer* watchdog, CycleTimer* pacing) {
  timer1_ = watchdog ? watchdog : &ownTimer1_;
  timer2_ = pacing ? pacing : &ownTimer2_;
}

void CommEngine::tick() {
  // With the window's timers lent, their ticks arrive as events of their own
  // and the clock is read only once per run, by the cycle.
  if (timer1_ == &ownTimer1_ || timer2_ == &ownTimer2_) {
    const uint32_t t = now();
    if (timer1_ == &ownTimer1_ && ownTimer1_.due(t)) answerTimeout();
    if (timer2_ == &ownTimer2_ && ownTimer2_.due(t)) pacingTick();
  }
  if (timer3On_) runCycle();
}

void CommEngine::answerTimeout() {
  if (req_.CommError == 0) req_.CommError = kErrTimeout;
}

void CommEngine::pacingTick() {
  const uint32_t iv = timer2_->interval();
  // The slow intervals of the classic path last one telegram.
  if (!state_.CompactProtocol && (iv == 1000 || iv == 6000 || iv == 10000 || iv == 20000 || iv == 35000))
    timer2_->setInterval(500);
  req_.MaySend = 1;
}

bool CommEngine::checkPort() {
  const PortFailure f = port_.takeFailure();
  if (f == PortFailure::None) return true;
  portFailure(f);
  return false;
}

void CommEngine::portFailure(PortFailure kind) {
  if (req_.CommError == kErrPort) return;
  state_.Online = 0;
  req_.TelegramSent = false;
  req_.AwaitingAnswer = false;
  ClearModeFlags(state_);
  timer1_->setEnabled(false);
  req_.JobCode = 0;
  if (port_.getComOpen()) port_.setComOpen(false);
  (void)port_.takeFailure();  // closing a failed port may fail as well
  if (kind == PortFailure::NotOpen) host_->showPortNotOpenMessage();
  req_.FailureCount = 2;
  req_.CommError = kErrPort;
}

// ---------------------------------------------------------------------------
// One run

void CommEngine::runCycle() {
  RequestInterface& r = req_;
  MachineState& s = state_;

  // Seven-bit transport when the text conversion cannot carry high bytes
  // (never towards a converter library).
  if ((!host_->codePageCarriesHighBytes() || r.ForceSevenBit) && !s.ZelkMode && !s.CanMode) {
    r.SevenBitMode = true;
    if (!r.SevenBitIconShown) {
      host_->showSevenBitIcon();
      r.SevenBitIconShown = true;
    }
  } else {
    r.SevenBitMode = false;
  }

  // Milliseconds since the last accepted answer (the tick counter may wrap).
  r.NowTicks = now();
  if (!lastAnswerTicksSet_) {
    r.LastAnswerTicks = r.NowTicks;
    lastAnswerTicksSet_ = true;
  }
  if (r.NowTicks < r.LastAnswerTicks) r.LastAnswerTicks = 0;
  r.TicksSinceAnswer = r.NowTicks - r.LastAnswerTicks;

  // No run starts inside this one (message waits process events).
  timer3On_ = false;
  ++runCount_;
  const uint64_t sendsBefore = sendCount_;

  // Start or stop a converter library the identification asked for.
  converterStartStop();

  // Output drained: the watchdog starts. Output that does not leave the port
  // within one watchdog interval (a line stopped by its handshake) is a
  // time-out like a missing answer; the stale telegram is dropped so that it
  // never goes out behind its repeat.
  if (r.TelegramSent && !r.AwaitingAnswer && r.CommError == 0) {
    const uint8_t out = port_.getComOutBufferCount();
    if (checkPort()) {
      if (out == 0) {
        timer1_->setEnabled(true);
        r.AwaitingAnswer = true;
      } else if (r.NowTicks - sentTicks_ >= timer1_->interval()) {
        port_.setComOutBufferCount(0);
        if (checkPort()) r.CommError = kErrTimeout;
      }
    }
  }

  // Input: stray bytes are dropped, a complete answer is taken. While a sent
  // telegram has not yet left the port, what arrives can only be its answer
  // (the input was cleared when it was sent): a controller that answers
  // before the output count reads 0 must not lose its answer.
  if (r.CommError != 0 || !r.AwaitingAnswer) {
    if (r.CommError == 0 && port_.getComOpen()) {
      // Stray bytes never reach the next answer. (Asking the count first
      // spares a read on every idle run, and shows a line that hung up.)
      const uint8_t waiting = port_.getComInBufferCount();
      if (checkPort() && waiting > 0 && !r.TelegramSent) {
        (void)port_.getComInput();
        checkPort();
      }
    }
  } else {
    const uint8_t received = port_.getComInBufferCount();
    if (checkPort() && received >= r.AnswerLength + 3) {
      const std::vector<uint8_t> input = port_.getComInput();
      if (checkPort()) {
        const size_t n = std::min<size_t>({size_t(received), input.size(), r.ReceiveBuffer.size()});
        std::copy_n(input.begin(), n, r.ReceiveBuffer.begin());
        r.AnswerReceived = 1;
        if (r.ReceiveBuffer[0] != kStartByte) r.CommError = kErrStartByte;
      }
    }
  }

  // Probe of the port search: one exchange, never a failure.
  if (r.ProbeMode) {
    std::optional<bool> found;
    if (r.CommError != 0) {
      r.CommError = 0;
      found = false;
    } else if (r.AwaitingAnswer && r.AnswerReceived == 1) {
      const bool ok = answerChecksumValid(r.ReceiveBuffer.data(), r.AnswerLength) &&
                      r.ReceiveBuffer[0] == r.SendBuffer[0] && r.ReceiveBuffer[2] == r.SendBuffer[2];
      r.CommError = 0;
      found = ok;
    }
    if (found) {
      timer1_->setEnabled(false);
      timer2_->setEnabled(false);
      timer1_->setInterval(300);
      r.MaySend = 0;
      r.JobCode = 0;
      r.TelegramSent = false;
      r.AnswerReceived = 0;
      r.AwaitingAnswer = false;
      r.ProbeResult = *found;
      r.ProbeMode = false;
    }
  }

  // Answer check and dispatch. The send buffer always holds the plain
  // telegram (the seven-bit form is built beside it), so the echo is compared
  // with the plain command.
  if (r.CommError == 0 && r.AwaitingAnswer && r.AnswerReceived == 1) {
    if (!answerChecksumValid(r.ReceiveBuffer.data(), r.AnswerLength)) r.CommError = kErrChecksum;
    if (r.ReceiveBuffer[2] != r.SendBuffer[2]) r.CommError = kErrWrongAnswer;
    r.LastAnswerTicks = r.NowTicks;
    r.TicksSinceAnswer = 0;
    r.AnswerHandled = false;
    if (r.CommError == 0) handleAnswer(r.SentJobCode);
    r.SentJobCode = 0;
    r.MaxBusyRepeatCount = std::max(r.MaxBusyRepeatCount, r.BusyRepeatCount);
    computeRepeatLimit();
    if (r.JobCode != 0) {
      if (busyLimitExceeded()) r.CommError = kErrBusyLimit;
    } else {
      r.BusyRepeatCount = 0;
    }
    if (r.AnswerHandled || r.CommError == 0) endExchange();
  }

  // Failure handling: one retry, then the connection is lost.
  if (r.CommFailed == 0 && ((r.CommError != 0 && !r.ProbeMode) || s.MachineLocked || r.CommError == kErrPort))
    failureHandling();

  // Status poll on the pacing tick.
  if (r.MaySend == 1 && r.JobCode == 0 && !s.CompactProtocol && !s.ConnectRunning && !r.StatusPollOff &&
      !s.OfflineTestMode)
    r.JobCode = code(Job::StatusPoll);

  // While the CANopen converter is wanted but not yet started nothing is sent.
  // A finished ring fetch waits for the bus monitor, which asks for the next
  // one itself: sending job 23 again would mix two moments of the ring.
  const bool holdSend = (s.CanMode && !s.CanActive) || (r.JobCode == code(Job::BusRing3) && r.BusMonitorDataReady);

  // Classic path. The node-scan jobs belong to the compact path whatever
  // the protocol flag says.
  const bool nodeScan = r.JobCode == code(Job::NodeScan) || r.JobCode == code(Job::NodeTableFetch);
  if (!s.CompactProtocol && !holdSend && !nodeScan &&
      ((!r.TelegramSent && s.Online == 1 && r.MaySend == 1 && r.JobCode != 0) ||
       (!r.TelegramSent && r.JobCode == code(Job::SafetySensor)) || (r.JobCode != 0 && r.ProbeMode) ||
       (!r.TelegramSent && r.MaySend == 1 && s.Online == 0 &&
        (r.JobCode == code(Job::ServiceModuleUpdateModeRequest) ||
         r.JobCode == code(Job::ServiceModuleBootUpdateModeRequest) || r.JobCode == code(Job::FirmwareBlockFirst)))))
    send(false);

  // Compact path.
  if (!holdSend &&
      ((r.MaySend == 1 && r.JobCode != 0 && r.FailureCount < 2 && s.CompactProtocol && !r.TelegramSent) ||
       (r.JobCode != 0 && r.ProbeMode) ||
       (nodeScan && !r.TelegramSent && r.TicksSinceAnswer >= timer2_->interval())))
    send(true);

  // Offline: no machine data.
  if (s.Online == 0) {
    s.BusConfigValid = false;
    s.StatusByte.fill(0);
    s.ModuleCount = 0;
    for (int i = 0; i <= 10; ++i) {
      s.SlotVersion[size_t(i)] = 0;
      s.SlotVariant[size_t(i)] = 0;
      s.SlotModuleType[size_t(i)] = 0;
    }
  }

  // Status bar and connection label.
  updateStatusDisplay();

  // Runs may start again.
  timer3On_ = true;

  // The connection-lost message, once per loss.
  if (r.LostMessagePending && r.CommFailed == 1) {
    r.LostMessagePending = false;
    host_->resetSecondsCounter1();
    if (!s.MachineLocked && !s.BusMonitorOpen) host_->showConnectionLostMessage();
    host_->layoutByFamily();
  }

  // What the next run starts from; a change means it may act on it.
  sentInLastRun_ = sendCount_ != sendsBefore;
  const CycleInputs inputs = cycleInputs();
  runChanged_ = !lastRun_ || !(inputs == *lastRun_) || lastRunMachineName_ != s.MachineName;
  lastRun_ = inputs;
  lastRunMachineName_ = s.MachineName;
}

// ---------------------------------------------------------------------------
// When the cycle has to run

CommEngine::CycleInputs CommEngine::cycleInputs() const {
  const RequestInterface& r = req_;
  const MachineState& s = state_;
  CycleInputs c{};
  c.display = displayInputs(port_.getComOpen());
  c.maySend = r.MaySend;
  c.failureCount = r.FailureCount;
  c.answerReceived = r.AnswerReceived;
  c.telegramSent = r.TelegramSent;
  c.awaitingAnswer = r.AwaitingAnswer;
  c.probeMode = r.ProbeMode;
  c.statusPollOff = r.StatusPollOff;
  c.forceSevenBit = r.ForceSevenBit;
  c.lostMessagePending = r.LostMessagePending;
  c.zelkActive = s.ZelkActive;
  c.canActive = s.CanActive;
  c.zelkPortOpen = s.ZelkPortOpen;
  c.canPortOpen = s.CanPortOpen;
  c.busMonitorOpen = s.BusMonitorOpen;
  c.updateRunning = s.ServiceModuleUpdateRunning;
  return c;
}

bool CommEngine::changedSinceLastRun() const {
  if (!timer3On_) return false;
  return !lastRun_ || !(cycleInputs() == *lastRun_) || lastRunMachineName_ != state_.MachineName;
}

uint32_t CommEngine::nextRunDelay() const {
  const RequestInterface& r = req_;
  const MachineState& s = state_;
  // A run further up the stack decides when it ends.
  if (!timer3On_) return kIdleRunInterval;
  // The output count is looked at once right after the send (the port
  // normally takes the telegram at once), then polled while a stopped line
  // holds it.
  if (r.TelegramSent && !r.AwaitingAnswer) return sentInLastRun_ ? 0 : 1;
  if (runChanged_) return 0;
  // A converter library's answer is polled: it signals nothing.
  if (r.AwaitingAnswer && !port_.signalsInput()) return 1;
  // A converter library the identification asked for starts at the next run.
  if ((s.CanMode && !s.CanActive) || (s.ZelkMode && !s.ZelkActive && !s.OfflineTestMode)) return 1;
  uint32_t delay = kIdleRunInterval;
  const uint32_t t = now();
  // The node scan goes out on time alone.
  if ((r.JobCode == code(Job::NodeScan) || r.JobCode == code(Job::NodeTableFetch)) && !r.TelegramSent) {
    const uint32_t since = t - r.LastAnswerTicks;
    const uint32_t iv = timer2_->interval();
    delay = std::min(delay, since >= iv ? 0 : iv - since);
  }
  // The engine's own timers tick only inside a run.
  if (timer1_ == &ownTimer1_) delay = std::min(delay, ownTimer1_.untilDue(t));
  if (timer2_ == &ownTimer2_) delay = std::min(delay, ownTimer2_.untilDue(t));
  return std::max<uint32_t>(delay, 1);
}

// ---------------------------------------------------------------------------
// Converter libraries

void CommEngine::converterStartStop() {
  MachineState& s = state_;
  if (s.CanMode && !s.CanActive) {
    timer1_->setInterval(3000);
    port_.setComOpen(false);
    (void)port_.takeFailure();
    portName_ = QString::fromStdString(converterPortName(port_.comPortNumber()));
    req_.CanInitResult = libs_.quendaInit(portName_.toStdString());
    if (req_.CanInitResult == kConvOk) {
      s.CanActive = true;
      s.CanPortOpen = true;
    } else {
      s.CanMode = false;
      libs_.quendaDeInit();
    }
  }
  if (s.ZelkMode && !s.ZelkActive && !s.OfflineTestMode) {
    timer1_->setInterval(3000);
    port_.setComOpen(false);
    (void)port_.takeFailure();
    portName_ = QString::fromStdString(converterPortName(port_.comPortNumber()));
    req_.ZelkInitResult = libs_.zelkInit(kZelkHeadAddress, portName_.toStdString());
    if (req_.ZelkInitResult == kConvOk) {
      s.ZelkActive = true;
      s.ZelkPortOpen = true;
    } else {
      // Also "already started": the library is stopped again and the serial
      // port is used.
      s.ZelkMode = false;
      libs_.zelkDeInit();
    }
  }
  if (s.ZelkMode && !port_.getComOpen() && !s.SimulationMode) {
    s.ZelkMode = false;
    s.ZelkActive = false;
    libs_.zelkDeInit();
  }
}

void CommEngine::stopCanConverter() {
  state_.CanMode = false;
  state_.CanActive = false;
  libs_.quendaDeInit();
}

// ---------------------------------------------------------------------------
// Sending

void CommEngine::send(bool compact) {
  RequestInterface& r = req_;
  // Lengths that cannot be put into the telegram or whose answer cannot be
  // counted (the input count is one byte) refuse the job before anything is
  // written.
  const JobRow* row = jobRow(r.JobCode);
  const LengthCheck check = row ? lengthCheck(*row) : LengthCheck::None;
  // The whole answer (L + 3 bytes) must be countable in one byte.
  const int readAnswerL = check == LengthCheck::Read16 ? r.ReadLength + 7 : r.ReadLength + 6;
  if ((check == LengthCheck::Write && (r.WriteLength < 0 || r.WriteLength > kMaxTelegramL - 5)) ||
      ((check == LengthCheck::Read16 || check == LengthCheck::Read8) &&
       (r.ReadLength < 0 || readAnswerL + 3 > 255))) {
    r.CommError = kErrUnknownJob;
    r.FailureCount = 2;
    return;
  }
  const std::optional<Built> built = row ? buildRequest(*row, compact) : std::nullopt;
  if (!built) {
    if (compact) {
      r.JobCode = 0;
    } else {
      r.CommError = kErrUnknownJob;
      r.FailureCount = 2;
    }
    return;
  }
  if (compact && !port_.getComOpen()) port_.setComOpen(true);
  (void)port_.takeFailure();

  // Send steps.
  timer2_->setEnabled(false);
  r.MaySend = 0;
  r.ReceiveBuffer[0] = 0;
  r.SendBuffer[2] = built->command;
  r.SendLength = uint8_t(built->L);
  r.AnswerLength = uint8_t(built->answerL);
  OldPackage(r.SendBuffer, r.SendLength);
  if (r.SevenBitMode) {
    lastSent_ = SevenBitEncoding(r.SendBuffer.data(), r.SendLength);
  } else {
    lastSent_.assign(r.SendBuffer.begin(), r.SendBuffer.begin() + r.SendLength + 3);
  }
  r.TelegramSent = true;
  r.AwaitingAnswer = false;
  r.AnswerReceived = 0;
  r.CommError = 0;
  port_.setComInBufferCount(0);
  // The port gets bytes 0..last; a library takes `last` bytes, the telegram
  // without its checksum.
  port_.setComOutput(int(lastSent_.size()) - 1, lastSent_.data());
  sentTicks_ = now();
  ++sendCount_;
  r.SentJobCode = r.JobCode;
  sentOnCompact_ = compact;
  if (r.ProbeMode) r.JobCode = 0;
  checkPort();
}

void CommEngine::applyEffects(const DecodeEffects& fx) {
  if (fx.familyLabelChanged) host_->showFamilyCaption();
  for (const QString& v : fx.versionTexts) joinCaptionVersion(v);
}

void CommEngine::joinCaptionVersion(const QString& version) {
  state_.CaptionSuffix = QString(16, QLatin1Char(' ')) + host_->text(2, 7) + QStringLiteral("    Version: ") + version;
  if (host_->captionLength() < 100) host_->appendToCaption(state_.CaptionSuffix);
}

// ---------------------------------------------------------------------------
// Busy limits and failures

void CommEngine::computeRepeatLimit() {
  RequestInterface& r = req_;
  const MachineState& s = state_;
  const double iv = std::max<uint32_t>(timer2_->interval(), 1);
  int limit = std::max(15, roundHalfEven(500.0 / iv + 2));
  if (s.MachineType < 1 && s.Online && s.ZelkMode) {
    r.ZelkStarting = true;
    limit = iv > 999 ? 30 : roundHalfEven(1000.0 / iv * 30);
  } else {
    r.ZelkStarting = false;
  }
  if (iv < 500 && s.MachineType >= 30 && s.MachineType <= 35) limit *= 10;
  if (r.JobCode == code(Job::ModuleFirmwareBlock) && r.BlockData[0] == 1 && r.BlockData[1] == 4) limit = 100;
  r.RepeatLimit = int16_t(std::min(limit, 32767));
}

bool CommEngine::busyLimitExceeded() const {
  const RequestInterface& r = req_;
  const MachineState& s = state_;
  if (!s.ConnectRunning) return r.BusyRepeatCount >= r.RepeatLimit;
  const Family f = familyOf(s);
  if ((f == Family::Hybrid || f == Family::Compact || f == Family::Mervo) && r.BusyRepeatCount > 14) return true;
  return (f == Family::HybridModule || s.ControllerFamily == s.SelectedModule) && r.BusyRepeatCount > 1;
}

void CommEngine::endExchange() {
  RequestInterface& r = req_;
  if (r.CommError == 0 && r.JobCode == 0) r.FailureCount = 0;
  timer1_->setEnabled(false);
  r.AnswerReceived = 0;
  r.AwaitingAnswer = false;
  r.TelegramSent = false;
  timer2_->setEnabled(true);
  r.MaySend = 0;
  blink_ = !blink_;
}

void ClearExchangeState(RequestInterface& r, MachineState& s) {
  r.AnswerReceived = 0;
  r.AwaitingAnswer = false;
  r.JobCode = 0;
  r.SentJobCode = 0;
  r.CommError = 0;
  r.BusyRepeatCount = 0;
  r.TelegramSent = false;
  r.CommFailed = 0;
  r.FailureCount = 0;
  s.Online = 0;
}

void CommEngine::failureHandling() {
  RequestInterface& r = req_;
  MachineState& s = state_;
  ++r.FailureCount;
  r.AnswerReceived = 0;
  r.AwaitingAnswer = false;
  r.TelegramSent = false;
  r.BusyRepeatCount = 0;
  // The watchdog runs from this moment, not from the next send.
  timer1_->restart();
  timer2_->restart();
  if (r.FailureCount <= 1 && r.CommError != kErrConnectGaveUp && !s.MachineLocked && !s.ConnectRunning) {
    r.MaxBusyRepeatCount = 0;
    if (s.ServiceModuleUpdateRunning) s.AbortDownload = true;
    r.CommError = 0;
    timer1_->restart();
    timer2_->restart();
    return;  // JobCode stays: the failed job goes out again
  }
  connectionLost();
}

void CommEngine::connectionLost() {
  RequestInterface& r = req_;
  MachineState& s = state_;
  s.Online = 0;
  if (s.ServiceModuleUpdateRunning) {
    r.CommError = 0;
  } else {
    if (s.ConnectRunning) {
      r.CommError = 0;
      s.ConnectFailed = true;
    } else {
      r.CommFailed = 1;
    }
    host_->resizeMainWindow();
  }
  s.AbortBusConfig = 1;
  s.AbortDisplayTextLoad = 1;
  s.AbortTextEdit = s.AbortDownload = s.AbortFormJob = s.AbortAddons = s.AbortFactoryParameters = true;
  r.FailureCount = 0;
  ClearModeFlags(s);
  host_->setFamilySelectorEnabled(true);
  host_->resetSecondsCounter1();
  port_.setComOpen(false);
  (void)port_.takeFailure();
  timer1_->setEnabled(false);
  timer2_->setEnabled(false);
  r.MaySend = 0;
  r.JobCode = 0;
  if (!(s.BusMonitorOpen || s.ServiceModuleUpdateRunning || s.ConnectFailed || s.SingleControllerTestRunning)) {
    s.ClosingAllForms = true;
    // The count guards this one loop against a window that will not go.
    r.FormsUnloadedCount = 0;
    while (host_->otherWindowCount() > 0) {
      if (r.FormsUnloadedCount >= 100) {
        host_->endProgram();
        break;
      }
      host_->unloadNextWindow();
      ++r.FormsUnloadedCount;
    }
    s.ClosingAllForms = false;
    host_->allWindowsClosed();
    host_->layoutByFamily();
    if (s.CanMode) stopCanConverter();
  }
}

// ---------------------------------------------------------------------------
// Status bar and connection label

void CommEngine::setPanel(int index, const QString& key, const QString& text) {
  auto& last = panels_[size_t(index)];
  if (last && *last == text) return;
  last = text;
  host_->setPanelText(key, text);
}

void CommEngine::setLabel(const QString& text, uint32_t colour, int fontSize) {
  if (labelText_ && *labelText_ == text && labelColour_ == colour && (fontSize == 0 || fontSize == labelFont_)) return;
  labelText_ = text;
  labelColour_ = colour;
  if (fontSize) labelFont_ = fontSize;
  host_->setConnectionLabel(text, colour, fontSize);
}

CommEngine::DisplayInputs CommEngine::displayInputs(bool portOpen) const {
  const RequestInterface& r = req_;
  const MachineState& s = state_;
  DisplayInputs d{};
  const bool flags[] = {portOpen,
                        blink_,
                        s.OfflineTestMode,
                        s.SimulationMode,
                        s.ServiceModuleUpdateMode,
                        s.CompactProtocol,
                        s.Stm32GroupQ355T,
                        s.VariantVKW,
                        s.VariantSparVKW,
                        s.VariantNoVKW,
                        s.Stm32KompaktConnecting,
                        s.MachineLocked,
                        s.ConnectGaveUp,
                        s.ConnectRunning,
                        s.TestModeRequested,
                        s.MervoBootloaderMode,
                        s.Stm32KompaktBootloaderMode,
                        s.NormalMode,
                        s.CanMode,
                        s.ZelkMode,
                        r.ZelkStarting,
                        s.ParameterMode,
                        s.CleanModuleUpdateRequested,
                        s.BootloaderUpdateRequested,
                        s.DriveModuleUpdateRequested,
                        s.DisplayTextMode,
                        s.SoftwareUpdateMode,
                        s.DriveModuleUpdateMode,
                        s.CleanModuleUpdateMode,
                        s.BootloaderUpdateMode,
                        s.ChargerUpdateMode,
                        s.TestMode,
                        s.SupervisorMode};
  static_assert(sizeof flags <= sizeof d.flags);
  for (size_t i = 0; i < sizeof flags / sizeof flags[0]; ++i) d.flags[i] = flags[i];
  d.family = s.ControllerFamily;
  d.commFailed = r.CommFailed;
  d.commError = r.CommError;
  d.jobCode = r.JobCode;
  d.online = s.Online;
  d.textRepeat = s.TextRepeatCount;
  d.maxBusy = r.MaxBusyRepeatCount;
  d.testCommand = r.TestCommand;
  d.measurement = r.MeasurementNumber;
  d.moduleCount = s.ModuleCount;
  for (int i = 0; i < 4; ++i) d.status[i] = s.StatusByte[size_t(i)];
  for (int i = 0; i < 10; ++i) {
    d.slotType[i] = s.SlotModuleType[size_t(i)];
    d.slotVariant[i] = s.SlotVariant[size_t(i)];
    d.slotVersion[i] = s.SlotVersion[size_t(i)];
  }
  return d;
}

void CommEngine::refreshStatusDisplay() { lastDisplay_.reset(); }

void CommEngine::connectionLabelRedrawn() {
  lastDisplay_.reset();
  labelText_.reset();
  labelColour_ = 0;
}

void CommEngine::updateStatusDisplay() {
  const RequestInterface& r = req_;
  MachineState& s = state_;
  auto T = [this](int g, int n) { return host_->text(g, n); };
  const bool portOpen = port_.getComOpen();
  (void)port_.takeFailure();
  // The texts are rebuilt only when something they show has changed: the
  // cycle runs every millisecond and must stay cheap while idle.
  const DisplayInputs inputs = displayInputs(portOpen);
  if (lastDisplay_ && *lastDisplay_ == inputs && lastMachineName_ == s.MachineName)
    return;
  lastDisplay_ = inputs;
  lastMachineName_ = s.MachineName;
  const bool unlocked = !s.MachineLocked;
  std::optional<QString> label;
  uint32_t labelColour = labelColour_ == 0xFFFFFFFF ? 0 : labelColour_;
  int labelFont = 0;

  // Panel "Status" and the connection label.
  bool familyCaption = false;
  if (s.OfflineTestMode || (portOpen && !s.ServiceModuleUpdateMode)) {
    QString name;
    if (blink_ || s.OfflineTestMode || s.CompactProtocol) {
      name = s.MachineName;
      if (s.Stm32GroupQ355T && s.OfflineTestMode) {
        if (s.VariantVKW) name += " VKW";
        else if (s.VariantSparVKW) name += " SparVKW";
        else if (s.VariantNoVKW) name += " NoVKW";
      }
    }
    setPanel(0, "Status", name);
  } else if (r.CommFailed == 1) {
    s.Stm32KompaktConnecting = false;
    setPanel(0, "Status", T(1, 8));
    labelColour = kLabelRed;
    label = s.MachineLocked ? T(1, 41) : (s.ConnectGaveUp ? T(1, 45) : T(1, 9));
  } else {
    setPanel(0, "Status", T(1, 6));
    labelColour = 0;
    if (s.Stm32KompaktConnecting) label = QStringLiteral("please wait");
    else if ((familyOf(s) != Family::Classic && familyOf(s) != Family::Stm32Head) || s.SimulationMode) label = T(1, 7);
    else {
      label = T(1, 46);
      familyCaption = true;
    }
  }
  if (familyCaption && !familyCaptionShown_) host_->showFamilyCaption();
  familyCaptionShown_ = familyCaption;

  // Panel "Mode" and the connection label.
  const Family f = familyOf(s);
  const QString online = T(1, 5);
  if (r.CommFailed != 1 && s.ConnectRunning) {
    setPanel(1, "Mode", QStringLiteral("please wait"));
    if (f == Family::Classic || f == Family::HybridModule || f == Family::Stm32Head) label = T(1, 42);
    else if (f == Family::Hybrid || f == Family::Compact) label = T(1, 43);
    else if (f == Family::Mervo) label = T(1, 44);
  } else if (s.TestModeRequested && unlocked) {
    labelFont = 16;
    label = T(1, 39) + " " + T(1, 38);
  } else if ((s.MervoBootloaderMode || s.Stm32KompaktBootloaderMode) && unlocked) {
    setPanel(1, "Mode", T(1, 13));
    label = online + " - " + T(1, 47);
  } else if (s.NormalMode && unlocked) {
    QString mode = T(1, 10);
    if (s.CanMode) mode += "-CAN";
    else if (s.ZelkMode) mode += "-ZELK";
    setPanel(1, "Mode", mode);
    labelColour = 0;
    label = r.ZelkStarting ? QStringLiteral("please wait") : online + " - " + T(1, 10);
  } else if (s.ParameterMode && unlocked && !s.CleanModuleUpdateRequested && !s.BootloaderUpdateRequested &&
             !s.DriveModuleUpdateRequested) {
    setPanel(1, "Mode", T(1, 11));
    label = online + " - " + T(1, 11);
  } else if (s.DisplayTextMode && unlocked) {
    setPanel(1, "Mode", T(1, 12));
    labelColour = 0;
    label = online + QChar(13) + T(1, 12);
  } else if (s.SoftwareUpdateMode && unlocked) {
    setPanel(1, "Mode", T(1, 13));
    label = online + " - " + T(1, 47);
  } else if (s.DriveModuleUpdateMode || (s.ParameterMode && s.DriveModuleUpdateRequested && unlocked)) {
    setPanel(1, "Mode", T(1, 13));
    label = online + " - " + T(1, 48);
  } else if (s.CleanModuleUpdateMode || (s.ParameterMode && s.CleanModuleUpdateRequested && unlocked)) {
    setPanel(1, "Mode", T(1, 13));
    label = online + " - " + T(1, 49);
  } else if (s.BootloaderUpdateMode || (s.ParameterMode && s.BootloaderUpdateRequested && unlocked)) {
    setPanel(1, "Mode", T(1, 13));
    label = online + " - " + T(1, 51);
  } else if (s.ChargerUpdateMode) {
    setPanel(1, "Mode", T(1, 13));
    label = online + " - " + T(1, 50);
  } else if (s.TestMode && unlocked) {
    setPanel(1, "Mode", T(1, 38));
    label = online + " - " + T(1, 38);
  } else if (unlocked) {
    setPanel(1, "Mode", T(1, 14));
    if (s.OfflineTestMode || (portOpen && !s.ServiceModuleUpdateMode)) {
      labelColour = 0;
      label = online;
    }
  }
  if (label) setLabel(*label, labelColour, labelFont);

  // Service menus of the classic head CPU and the hybrid module.
  if (f == Family::Classic || f == Family::HybridModule) {
    const std::pair<bool, bool> menus{s.SoftwareUpdateMode || s.ServiceModuleUpdateMode, s.SupervisorMode};
    if (!menus_ || *menus_ != menus) {
      menus_ = menus;
      host_->setServiceMenus(menus.first, menus.second);
    }
  }

  // Status bytes, job and busy count.
  for (int i = 0; i < 4; ++i)
    setPanel(2 + i, QStringLiteral("StatB%1").arg(i), T(1, 15 + i) + hex2(s.StatusByte[size_t(i)]));
  setPanel(6, "StatB4", QStringLiteral("Cmd:") + QString::number(r.JobCode));
  if (s.Online && s.TextRepeatCount >= 1)
    setPanel(7, "AnzKommWied", T(1, 20) + QString::number(s.TextRepeatCount));
  else
    setPanel(7, "AnzKommWied", QStringLiteral("B:") + QString::number(r.MaxBusyRepeatCount));

  // Message panel.
  switch (r.CommError) {
    case 0:
      if (r.JobCode == code(Job::LoadDefaults) || r.JobCode == code(Job::LoadDefaultsConfirm)) {
        setPanel(8, "Message", T(7, 26));
      } else if (s.TestMode) {
        setPanel(8, "Message", QStringLiteral("Kommando:") + QString::number(r.TestCommand) +
                                   QStringLiteral("   Messwert:") + QString::number(r.MeasurementNumber));
      } else {
        QString bus = T(1, 21) + hexPlain(s.ModuleCount) + "  " + T(1, 22) + " ";
        for (int i = 0; i < 10; ++i) {
          if (i) bus += "  ";
          bus += hexPlain(s.SlotVariant[size_t(i)] * 16 + s.SlotModuleType[size_t(i)]) + "/" +
                 hexPlain(s.SlotVersion[size_t(i)]);
        }
        setPanel(8, "Message", bus);
        busTextShown_ = true;
        return;
      }
      break;
    case kErrTimeout: setPanel(8, "Message", T(1, 23)); break;
    case kErrChecksum: setPanel(8, "Message", T(1, 24)); break;
    case kErrStartByte: setPanel(8, "Message", T(1, 25)); break;
    case kErrWrongAnswer:
      // Over CAN the converter answers a request the machine left unanswered
      // on the bus (a lost line) with the right command and state 3: that is
      // no wrong answer but none.
      if (s.CanActive && r.ReceiveBuffer[2] == r.SendBuffer[2] && r.ReceiveBuffer[3] == kStateRefused)
        setPanel(8, "Message", T(1, 53).isEmpty() ? T(1, 23) : T(1, 53));
      else
        setPanel(8, "Message", T(1, 27));
      break;
    case kErrBusyLimit: setPanel(8, "Message", T(1, 30)); break;
    case kErrUnknownJob: setPanel(8, "Message", QStringLiteral("unbekanntes Kommando, Software")); break;
    case kErrRefused: setPanel(8, "Message", T(1, 31)); break;
    default:
      // Errors without a text of their own (a port that hung up, a connect
      // given up) leave the panel, but offline the last machine's module
      // list must not stay.
      if (busTextShown_ && !portOpen && !s.OfflineTestMode) {
        setPanel(8, "Message", QString());
        busTextShown_ = false;
      }
      return;
  }
  busTextShown_ = false;  // another text took the panel
}

namespace {
CommEngine* theEngine = nullptr;
}

CommEngine* programEngine() { return theEngine; }
void setProgramEngine(CommEngine* engine) { theEngine = engine; }

}  // namespace engine
