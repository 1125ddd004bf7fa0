/*
 * Runs the bus monitor from a click to its end: Start and Single Start open the archive, request
 * the ring and then stay inside a decoder loop until the run is over. The loop waits in the event
 * loop, so Stop and Exit run nested within it and reach it through MonitorStopped, MonitorExit and
 * ZelkMonitorOn. In record mode each pass takes over a fetch and the next pass decodes and
 * archives it. NewestEnd, PreviousEnd and ArchivedUpTo carry ring positions from one fetch to the
 * next.
 */
#include "busmonitor/bus_monitor.h"

#include "busmonitor/ring.h"
#include "base/program_state.h"
#include "base/wait.h"
#include "engine/comm_engine.h"
#include "engine/machine_state.h"
#include "engine/requests.h"
#include "platform/input_file.h"

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace busmon {

// ---- archive file ---------------------------------------------------------------

void ArchiveFile::open(const QString& localPath) {
  close();
  file_.setFileName(localPath);
  // Whatever else than a regular file stands under the archive's name is left
  // as it is, and the run goes on without an archive.
  const std::string name = QFile::encodeName(localPath).toStdString();
  std::int64_t size = 0;
  int fd = platform::openOutputFile(name, O_APPEND, &size);
  if (fd >= 0 && size > 0) {
    // One run is one file: the previous run's archive goes.
    ::close(fd);
    QFile::remove(localPath);
    fd = platform::openOutputFile(name, O_APPEND, &size);
  }
  // With AutoCloseHandle the QFile owns the descriptor once open() succeeds; if it fails, the
  // descriptor is still ours and is closed here.
  if (fd >= 0 && !file_.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) ::close(fd);
}

// Does nothing without an open file, so callers needn't check whether the archive could be opened.
void ArchiveFile::append(const std::vector<uint8_t>& bytes) {
  if (!file_.isOpen()) return;
  // A full disk loses the block, not the run.
  (void)file_.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
  (void)file_.flush();
}

void ArchiveFile::close() {
  if (file_.isOpen()) file_.close();
}

// ---- the monitor -------------------------------------------------------------------

BusMonitor::BusMonitor(engine::CommEngine& engine, BusMonitorHost& host) : engine_(engine), host_(&host) {}

BusMonitor::~BusMonitor() { closeArchive(); }

engine::MachineState& BusMonitor::st() { return engine_.state(); }

// Switches to a host whose methods do nothing, so a loop still on the stack can go on calling
// show().
void BusMonitor::detachHost() { host_ = &nullHost_; }

void BusMonitor::show() { host_->changed(); }

Decoder BusMonitor::decoder() const {
  const engine::MachineState& s = engine_.state();
  return chooseDecoder(s.CompactProtocol, s.ControllerFamily, s.ZelkMode);
}

bool BusMonitor::acquiring() {
  using engine::Job;
  return engine::jobPending(engine_.req(), {Job::BusRing1, Job::BusRing2, Job::BusRing3});
}

void BusMonitor::setPacing(uint32_t ms) { engine_.setPacingInterval(ms); }

void BusMonitor::activate(bool messageHidden) {
  st().BusMonitorOpen = true;
  // Only the first activation sets the window up; later ones must not clear the grid or counters
  // of a running monitor.
  if (WindowSetUp) {
    if (messageHidden) svc::state().messageHidden = false;
    else grid.redraw = true;
    show();
    return;
  }
  grid.clear();
  grid.topRow = 1;
  grid.enabled = true;
  ctl.reset();
  const bool online = st().Online == 1;
  ctl.Start = ctl.Singlestart = online;
  ctl.moduleFrameVisible = !online;
  WindowSetUp = true;
  // unload() leaves this set, and the start handlers don't clear it; a Start in the reopened
  // window would otherwise end at once.
  MonitorExit = false;
  engine_.req().BusMonitorDataReady = false;
  // Lays the grid out; no fetch is asked for, so the loop ends at once.
  runDecoder();
  FetchCount = 0;
  OverflowCount = 0;
  show();
}

void BusMonitor::openArchive() {
  if (st().ZelkMode) {
    const QString p1 = svc::localPath(QString::fromLatin1(kZelkTracePath1));
    const QString p2 = svc::localPath(QString::fromLatin1(kZelkTracePath2));
    // Both or neither: a non-empty one empties the pair.
    if (QFile(p1).size() > 0 || QFile(p2).size() > 0) {
      QFile::remove(p1);
      QFile::remove(p2);
    }
    zelk1_.open(p1);
    zelk2_.open(p2);
  } else {
    archive_.open(svc::localPath(QString::fromLatin1(kArchivePath)));
  }
}

void BusMonitor::closeArchive() {
  archive_.close();
  zelk1_.close();
  zelk2_.close();
}

// Returns only when the run is over, because runDecoder() holds the loop; Stop is handled while
// this call is still on the stack.
void BusMonitor::Start_Click() {
  engine::RequestInterface& r = engine_.req();
  const bool zelk = st().ZelkMode;
  ctl.Singlestart = ctl.Start = ctl.Druck = ctl.Archiv = false;
  ctl.Stopbutton = true;
  show();
  if (acquiring()) {
    // A fetch is still under way: this click cancels it.
    engine::clearJob(r);
  } else {
    r.BusMonitorStop = false;
    openArchive();
    ctl.Buspointer[1].clear();
    ctl.Buspointer[3] = QStringLiteral("0");
    // 1000 lies outside the ring offsets 0 to 719, so it can't be mistaken for a real end
    // position.
    ArchivedUpTo = kArchivedNone;
    setPacing(1);
    engine::startJob(r, engine::Job::BusRing1);
    r.BusMonitorDataReady = false;
    // Must be cleared before runDecoder(), since a preceding Stop may have left it set and both
    // loops end on it.
    MonitorStopped = false;
    grid.enabled = false;
    if (zelk) {
      ZelkCounterA = ZelkCounterB = 0;
      ZelkMonitorOn = true;
    }
    runDecoder();
  }
  // Reached after a run only once its loop has returned, so clearing the flag here doesn't hide
  // the Stop from that loop.
  MonitorStopped = false;
  FetchSeen = false;
  SingleShot = false;
  show();
}

// Works like Start, but SingleShot limits recordLoop() to one fetch: the first pass waits for it
// and clears the job, the second decodes it and calls Stopbutton_Click().
void BusMonitor::Singlestart_Click() {
  engine::RequestInterface& r = engine_.req();
  const bool zelk = st().ZelkMode;
  if (acquiring()) {
    engine::clearJob(r);
  } else {
    r.BusMonitorStop = false;
    openArchive();
    ctl.Buspointer[1].clear();
    ctl.Buspointer[3] = QStringLiteral("0");
    ArchivedUpTo = kArchivedNone;
    setPacing(1);
    engine::startJob(r, engine::Job::BusRing1);
    r.BusMonitorDataReady = false;
    MonitorStopped = false;
    grid.enabled = false;
    if (zelk) {
      ZelkCounterA = ZelkCounterB = 0;
      ZelkMonitorOn = true;
      // zelkLoop() doesn't test SingleShot, so here a single start runs on until a trigger or
      // Stop, and Stop must be enabled.
      ctl.Singlestart = ctl.Start = ctl.Druck = ctl.Archiv = false;
      ctl.Stopbutton = true;
    }
    SingleShot = true;
    show();
    runDecoder();
  }
  MonitorStopped = false;
  FetchSeen = false;
  ctl.Druck = ctl.Start = true;
  show();
}

// Serves both the button and the loops, which call it when a trigger ends the run.
void BusMonitor::Stopbutton_Click() {
  engine::RequestInterface& r = engine_.req();
  archive_.close();
  setPacing(500);
  r.BusMonitorStop = true;
  MonitorStopped = true;
  ZelkMonitorOn = false;
  zelk1_.close();
  zelk2_.close();
  grid.redraw = true;
  engine::clearJob(r);
  r.BusMonitorDataReady = false;
  FetchSeen = false;
  // Has to come before SingleShot is cleared in the next statement.
  if (SingleShot && st().ZelkMode) ZelkRerun = true;
  // recordLoop() goes on while SingleShot is set, even when MonitorStopped is true; clearing it
  // lets a waiting single start end.
  SingleShot = false;
  grid.enabled = true;
  ctl.Start = ctl.Singlestart = st().Online == 1;
  ctl.Druck = ctl.Archiv = true;
  viewer.clearSearch();
  ctl.Stopbutton = ctl.Minus = ctl.Plus = false;
  ctl.archiveFramesVisible = false;
  show();
}

void BusMonitor::unload() {
  MonitorExit = true;
  // A fetch still under way ends after the answer in hand, and the cycle is
  // not left waiting at job 23 for a monitor that is gone.
  engine::RequestInterface& r = engine_.req();
  if (acquiring()) {
    r.BusMonitorStop = true;
    // With a loop on the stack the job is left alone: recordLoop() clears it and restores the
    // pacing itself when its wait ends on MonitorExit.
    if (loops_ == 0) {
      engine::clearJob(r);
      r.BusMonitorDataReady = false;
    }
  }
  if (loops_ == 0) setPacing(500);
  closeArchive();
  WindowSetUp = false;
  st().BusMonitorOpen = false;
}

void BusMonitor::moduleGridKey(int row, int keyCode) {
  // The code must fit one UTF-16 unit; the key replaces the cell's text, so 65 gives "A" whatever
  // stood there.
  if (row < 0 || row >= int(ctl.moduleAddress.size()) || keyCode <= 0 || keyCode > 0xFFFF) return;
  ctl.moduleAddress[size_t(row)] = QString(QChar(char16_t(keyCode)));
  show();
}

void BusMonitor::setTrigger(int i, bool ticked) {
  if (i < 0 || i >= 7) return;
  ctl.StopTrigger[size_t(i)] = ticked;
}

void BusMonitor::runDecoder() {
  // unload() reads this count to tell whether a loop is left to finish the cleanup.
  ++loops_;
  // Chosen once per run; a change of controller or mode takes effect at the next start.
  const Decoder d = decoder();
  if (d == Decoder::Zelk) zelkLoop();
  else recordLoop(d);
  --loops_;
}

// ---- record decoders' loop ------------------------------------------------------------

void BusMonitor::decodeFetch(Decoder d) {
  engine::RequestInterface& r = engine_.req();
  const engine::MachineState& s = st();
  const BusConfig bus{s.ControllerFamily, s.SubFamily, s.SlotModuleType.data(), int(s.SlotModuleType.size())};
  // A fired trigger only sets SingleShot here. recordLoop() tests it after this method returns, so
  // the fetch that fired is still archived.
  if (decodeRing(d, bus, r.BusMonitorBuffer.data(), BusMonitorCopy.data(), grid, ctl).fired) SingleShot = true;
  NewestEnd = newestEnd(r.BusMonitorPosStart);
  // The first fetch of a run has no predecessor, so it is neither tested for overrun nor counted
  // in the maximum.
  if (FetchSeen) {
    if (isOverrun(r.BusMonitorPosEnd)) {
      OverflowSeen = true;
      ++OverflowCount;
      ctl.Buspointer[4] = QString::number(OverflowCount);
    }
    // The label itself stores the maximum: with "40" shown, 52 replaces it and 30 doesn't.
    if (r.BusMonitorPosEnd > leadingNumber(ctl.Buspointer[7])) ctl.Buspointer[7] = QString::number(r.BusMonitorPosEnd);
  }
  FetchSeen = true;
  archive_.append(archiveBlock(BusMonitorCopy.data(), ArchivedUpTo, NewestEnd, OverflowSeen));
  // Moves on only after the block is built, so that the next block is given this end as its start.
  ArchivedUpTo = NewestEnd;
  OverflowSeen = false;
  if (ctl.StopTrigger[0] && (r.CommError != 0 || r.BusyRepeatCount > 0)) SingleShot = true;
}

namespace {
// Keeps the row within 1 to 961: row 0 is the header, so 0 becomes 1 and 2000 becomes 961.
int clampRow(long row) { return int(std::clamp<long>(row, 1, kGridRows - 1)); }
}  // namespace

// Offset n stands in row n + 1, so a stop pointer of "100" puts row 101 on top. Without one, the
// newest end is shown with some rows before it: "50" gives top row 46, five above its own row 51.
void BusMonitor::scrollAfterStop() {
  const QString& p0 = ctl.Buspointer[0];
  const QString& p1 = ctl.Buspointer[1];
  if (!p1.isEmpty()) {
    grid.topRow = clampRow(leadingNumber(p1) + 1);
  } else if (!p0.isEmpty() && leadingNumber(p0) >= 4 && leadingNumber(p0) != 719) {
    grid.topRow = clampRow(leadingNumber(p0) - 4);
  } else {
    grid.topRow = 1;
  }
}

// Used when the run ends without a trigger. Unlike scrollAfterStop() it ignores the stop pointer
// while the pair count is "0", and an end of 719 scrolls to row 715 instead of the top.
void BusMonitor::scrollEndOfRun() {
  const QString& p0 = ctl.Buspointer[0];
  const QString& p1 = ctl.Buspointer[1];
  if (ctl.Buspointer[3] == QLatin1String("0") || p1.isEmpty()) {
    grid.topRow = !p0.isEmpty() && leadingNumber(p0) >= 4 ? clampRow(leadingNumber(p0) - 4) : 1;
  } else {
    grid.topRow = clampRow(leadingNumber(p1) + 1);
  }
}

void BusMonitor::recordLoop(Decoder d) {
  engine::RequestInterface& r = engine_.req();
  FetchSeen = false;
  setUpRecordGrid(d, grid, ctl);
  LastFetchTick = engine_.now();
  NewData = false;
  grid.redraw = ctl.StopTrigger[6];
  show();
  for (;;) {
    // SingleShot keeps the loop going without a pending job, because the one fetch still has to be
    // decoded after its job was cleared.
    if (!(SingleShot || (acquiring() && !MonitorStopped && !MonitorExit))) {
      grid.redraw = true;
      scrollEndOfRun();
      show();
      return;
    }
    if (NewData) {
      NewData = false;
      decodeFetch(d);
      if (SingleShot) {
        Stopbutton_Click();
        scrollAfterStop();
        grid.redraw = true;
        show();
        return;
      }
      show();
    }
    // The fetch arrives when the cycle has run jobs 21 to 23. A silent
    // machine keeps the monitor waiting until Stop or Exit; in the offline
    // test mode nothing is sent and each pass takes the ring as it stands.
    svc::WaitOptions wait;
    if (st().OfflineTestMode) wait.timeout = std::chrono::milliseconds(100);
    svc::waitUntil([&] { return r.BusMonitorDataReady || MonitorStopped || MonitorExit; }, wait);

    // Set even if Stop ended the wait; the test at the top of the next pass then leaves before
    // anything is decoded.
    NewData = true;
    r.BusMonitorDataReady = false;
    if (!MonitorStopped && !MonitorExit && !SingleShot) {
      // The next fetch is requested before this one is decoded, so the cycle can work on it
      // meanwhile.
      engine::startJob(r, engine::Job::BusRing1);
    } else {
      engine::clearJob(r);
      setPacing(500);
    }
    FetchTick = engine_.now();
    // Unsigned subtraction survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 gives 32.
    FetchInterval = FetchTick - LastFetchTick;
    LastFetchTick = FetchTick;
    ++FetchCount;
    std::copy_n(r.BusMonitorBuffer.begin(), kRingBytes, BusMonitorCopy.begin());
    // Still the end of the fetch decoded last; decodeFetch() works out the end of this one in the
    // next pass.
    ctl.Buspointer[0] = QString::number(NewestEnd);
    ctl.Buspointer[2] = QString::number(FetchCount);
    if (FetchCount > 1) {
      ctl.Buspointer[5] = QString::number(FetchInterval);
      if (long(FetchInterval) > leadingNumber(ctl.Buspointer[6])) ctl.Buspointer[6] = QString::number(FetchInterval);
    }
    // The mark stands one row below the end's own row, so end 719 uses row 721. Clearing comes
    // first, or an unchanged end would lose its new mark.
    grid.text(PreviousEnd + 2, 6).clear();
    grid.text(NewestEnd + 2, 6) = QString::number(FetchTick);
    PreviousEnd = NewestEnd;
  }
}

// ---- ZELK mode --------------------------------------------------------------------------

void BusMonitor::zelkLoop() {
  engine::RequestInterface& r = engine_.req();
  FetchSeen = false;
  setUpZelkGrid(grid, ctl);
  // Both arrays are emptied so that the first pass doesn't draw bytes left from an earlier run.
  std::fill_n(r.BusMonitorBuffer.begin(), kRingBytes, uint8_t(0));
  BusMonitorCopy.fill(0);
  LastFetchTick = engine_.now();
  show();
  while (ZelkMonitorOn && !MonitorStopped && !MonitorExit) {
    // Read on each pass, so ticking the online update acts during the run; recordLoop() reads it
    // only once at its start.
    grid.redraw = ctl.StopTrigger[6];
    if (drawZelkPass(r.BusMonitorBuffer.data(), BusMonitorCopy.data(), r.BusMonitorPosStart, ZelkCounterA,
                     ZelkCounterB, grid, ctl)) {
      // Clears ZelkMonitorOn, so the check after show() leaves the loop without another wait.
      Stopbutton_Click();
      grid.topRow = clampRow(leadingNumber(ctl.Buspointer[1]) + 1);
    }
    show();
    if (!ZelkMonitorOn || MonitorStopped || MonitorExit) break;
    // Nothing announces new trace bytes: look again after a short sleep in
    // the event loop rather than redrawing back to back.
    svc::WaitOptions wait;
    wait.timeout = std::chrono::milliseconds(100);
    // The flags cut the 100 ms short, so Stop and Exit needn't wait for the timeout.
    svc::waitUntil([&] { return MonitorStopped || MonitorExit || !ZelkMonitorOn; }, wait);
  }
  // An unticked online update left repainting off; without this the final state would stay
  // unpainted.
  grid.redraw = true;
  show();
}

}  // namespace busmon
