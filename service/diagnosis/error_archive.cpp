/*
 * Reads the error memory of a controller through the engine's jobs, decodes it into text grids and
 * clears it by writing zeros. activate() starts refresh(), which picks the read method for the
 * archive kind; that method fills the shared request fields, waits in job() and hands the data to
 * a decoder. deleteArchive() reaches the same job() through write(). Waiting pumps events, so a
 * close can arrive in the middle of a job: closeRequest() sets CloseRequested, which the read
 * methods test after their waits. running_ keeps refreshing and deleting from overlapping.
 */
#include "diagnosis/error_archive.h"

#include "base/program_state.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"
#include "lists/name_tables.h"
#include "online/online_control.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>

namespace diagnosis {

using engine::Job;
using engine::JobWaitResult;

svc::WindowId archiveWindow(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::Classic: return svc::WindowId::frmErrorArchiv;
    case ArchiveKind::Hybrid: return svc::WindowId::hybridErrorArchiv;
    case ArchiveKind::Mervo: return svc::WindowId::mervoErrorArchiv;
    case ArchiveKind::HybridModule: return svc::WindowId::M_Hybridmodul_ErrorArchiv;
    case ArchiveKind::Stm32Head: return svc::WindowId::M_KopfSTM32_ErrorArchiv;
    case ArchiveKind::Stm32Kompakt: break;
  }
  return svc::WindowId::STM32_KompaktErrorArchiv;
}

namespace {

bool compact(ArchiveKind k) { return k == ArchiveKind::Mervo || k == ArchiveKind::Stm32Kompakt; }
bool head(ArchiveKind k) { return k == ArchiveKind::HybridModule || k == ArchiveKind::Stm32Head; }

// Header record of each column (ErrorArchiveTexts index).
std::vector<int> headerColumns(ArchiveKind k) {
  if (head(k)) return {0, 5, 2, 1, 3, 6, 4};
  if (compact(k)) return {0, 2, 1, 3, 4};
  return {0, 1, 2, 3, 4};
}

bool ended(JobWaitResult r) { return r == JobWaitResult::Done || r == JobWaitResult::Offline; }

}  // namespace

ErrorArchive::ErrorArchive(ArchiveKind kind, engine::CommEngine& engine, ArchiveHost& host,
                           online::SecondsCounters& counters)
    : kind_(kind), engine_(engine), host_(host), counters_(counters) {
  layoutTables();
}

int ErrorArchive::entryRows() const {
  switch (kind_) {
    case ArchiveKind::Classic: return 6;
    case ArchiveKind::Hybrid: return 4;
    case ArchiveKind::HybridModule: case ArchiveKind::Stm32Head: return 15;
    // The address stands for the link: activate() sets 336 for CAN and 159 for the serial line.
    // The lengths in readCompact() fit these rows: 81 = 1 + 16 * 5 and 31 = 1 + 6 * 5, with one
    // leading byte.
    default: return archiveAddress == 336 ? 16 : 6;
  }
}

QString ErrorArchive::label(int i) const {
  switch (kind_) {
    case ArchiveKind::Classic: {
      // With variant 2 all rows of grid 1 qualify and the first in table order wins; with another
      // variant those of code table A are passed over. A grid without a matching row gets an empty
      // label.
      const engine::MachineState& s = engine_.state();
      // Grid 1 is the drive module of either kind; the others have one row each.
      for (const ClassicModule& m : classicModules())
        if (m.grid == i && !(m.grid == 1 && m.codes == CodeTable::A && s.TypeVariant[1] != 2))
          return QStringLiteral("  ") + host_.text(2, m.nameNumber) + QString::fromLatin1(m.labelSuffix);
      return {};
    }
    case ArchiveKind::Hybrid: return QStringLiteral("  ") + host_.text(2, 10) + QStringLiteral("  ");
    case ArchiveKind::HybridModule: return QStringLiteral("    ") + host_.text(2, 10) + QStringLiteral("    ");
    case ArchiveKind::Stm32Head: return QStringLiteral("    ") + host_.text(2, 1) + QStringLiteral("    ");
    default: return QStringLiteral("  ") + host_.text(2, 12) + QStringLiteral("  ");
  }
}

bool ErrorArchive::frameVisible(int i) const {
  if (kind_ != ArchiveKind::Classic) return i == 0;
  const engine::MachineState& s = engine_.state();
  if (i <= 1) return true;
  if (i <= 6) return s.TypePresent[size_t(i)];
  return i == 7 && s.TypePresent[9];
}

void ErrorArchive::layoutTables() {
  const int tables = kind_ == ArchiveKind::Classic ? 8 : 1;
  const std::vector<int> headers = headerColumns(kind_);
  // One more than the entries, for the header row, so row 1 is labelled "t- 0". A grid that
  // already has the right size is kept, and just its headers and first column are written anew.
  const int rows = entryRows() + 1;
  grids_.resize(size_t(tables));
  for (ArchiveGrid& g : grids_) {
    // The compact table follows the link: 6 entries on the serial line, 16 over CAN.
    if (g.rows() != rows || g.columns() != int(headers.size())) g = ArchiveGrid(rows, int(headers.size()));
    for (size_t c = 0; c < headers.size(); ++c) g.set(0, int(c), lists::ErrorArchiveTexts()[size_t(headers[c])]);
    for (int r = 1; r < rows; ++r) g.set(r, 0, QStringLiteral("t- ") + QString::number(r - 1));
  }
}

void ErrorArchive::setStatus(const QString& text, uint32_t colour) {
  status = text;
  statusColour = colour;
  host_.changed();
}

bool ErrorArchive::activate(bool* laidOut) {
  if (laidOut) *laidOut = false;
  svc::ProgramState& ps = svc::state();
  // Hiding the message window activates this window again; the flag is used up here and nothing is
  // read a second time.
  if (FormActivated && ps.messageHidden) {
    ps.messageHidden = false;
    return false;
  }
  engine::MachineState& s = engine_.state();
  FormActivated = true;
  SimErrorCount.fill(0);
  // Must be cleared before refresh(), which would otherwise stop as if the window were closing.
  CloseRequested = false;
  // Has to come before layoutTables(), whose row count depends on the address: 16 entries for 336,
  // 6 for 159.
  if (compact(kind_)) archiveAddress = s.CanMode ? 336 : 159;
  buttonsEnabled = false;
  setStatus(host_.text(12, 1), kGreen);
  if (!LayoutDone) {
    LayoutDone = true;
    s.AbortFormJob = false;
    layoutTables();
    if (laidOut) *laidOut = true;
    host_.changed();
  }
  refresh();
  return true;
}

void ErrorArchive::begin() {
  // Whoever calls begin() must reach end(): until then refresh() and deleteArchive() return at
  // once, the buttons stay off and the status poll is suspended.
  running_ = true;
  engine_.req().StatusPollOff = true;
  buttonsEnabled = false;
  host_.changed();
}

void ErrorArchive::end() {
  engine_.req().StatusPollOff = false;
  buttonsEnabled = true;
  running_ = false;
  host_.changed();
}

void ErrorArchive::pumpOnce() {
  if (auto p = host_.pump()) {
    p();
    return;
  }
  QEventLoop loop;
  QTimer::singleShot(5, &loop, &QEventLoop::quit);
  loop.exec();
}

JobWaitResult ErrorArchive::job(bool& flag, std::initializer_list<Job> chain, bool endOnClose) {
  // The caller has filled the request fields already; `flag` is the done flag of that request.
  // With endOnClose the wait breaks off once CloseRequested is set; without it a close does not
  // cut the wait short and takes effect afterwards.
  engine::JobWaitOptions o;
  o.pump = host_.pump();
  if (endOnClose) o.endWhen = [this] { return CloseRequested; };
  const JobWaitResult r = engine::runChain(engine_, flag, chain, o).wait;
  // The window holds the status poll off over all of its jobs, not only one.
  engine_.req().StatusPollOff = true;
  return r;
}

// ---- refresh ----------------------------------------------------------------------------

void ErrorArchive::refresh() {
  if (running_) return;
  begin();
  const engine::MachineState& s = engine_.state();
  const engine::RequestInterface& r = engine_.req();
  // Absent modules leave this true. Once it is false, the salmon failure text appears if
  // communication failed or the window is not closing; a plain close leaves the progress text
  // standing.
  bool complete = true;
  const QString prefix = host_.text(12, 1) + QStringLiteral(" ");
  const QString suffix = QStringLiteral(" ") + host_.text(12, 3);
  switch (kind_) {
    case ArchiveKind::Classic: {
      setStatus(prefix + host_.text(2, 1) + suffix, kGreen);
      const auto& modules = classicModules();
      for (size_t i = 0; i < modules.size(); ++i) {
        const ClassicModule& m = modules[i];
        bool present = false;
        // For grid 1 the variant decides which row is read: variant 2 selects code table A, any
        // other variant the remaining table. Grid 7 takes its presence from entry 9, as in
        // frameVisible().
        if (m.headCpu) present = s.TypePresent[0];
        else if (m.grid == 1) present = s.TypePresent[1] && ((s.TypeVariant[1] == 2) == (m.codes == CodeTable::A));
        else if (m.grid == 7) present = s.TypePresent[9];
        else present = s.TypePresent[size_t(m.grid)];
        if (!present) continue;
        if (CloseRequested) {
          complete = false;
          break;
        }
        if (r.CommFailed == 1) {
          complete = false;
          break;
        }
        if (!m.headCpu)
          setStatus(prefix + host_.text(2, m.statusNameNumber) + QString::fromLatin1(m.statusSuffix) + suffix, kGreen);
        if (!readClassic(i)) {
          complete = false;
          break;
        }
      }
      break;
    }
    case ArchiveKind::Hybrid:
      setStatus(prefix + host_.text(2, 10) + suffix, kGreen);
      complete = readHybrid();
      break;
    case ArchiveKind::HybridModule: case ArchiveKind::Stm32Head:
      setStatus(prefix + host_.text(2, 12) + suffix, kGreen);
      complete = readHead();
      break;
    default:
      setStatus(prefix + host_.text(2, 12) + suffix, kGreen);
      complete = readCompact();
      break;
  }
  // A read that did not reach its end must not look finished.
  if (complete) setStatus(host_.text(12, 2), kGrey);
  else if (r.CommFailed == 1 || !CloseRequested) setStatus(host_.text(1, 9), kSalmon);
  end();
}

bool ErrorArchive::readClassic(size_t index) {
  // `index` is the position in classicModules(), not the grid number, so rows that share grid 1
  // have separate SimErrorCount entries.
  const ClassicModule& m = classicModules()[index];
  engine::RequestInterface& r = engine_.req();
  // The archive lies in the head CPU, whatever module the job before read.
  r.ReadModule = 0;
  r.ReadAddress = m.address;
  r.ReadLength = 25;
  const JobWaitResult res = job(r.ReadDone, {Job::Read16, Job::Read16Fetch}, false);
  if (!ended(res)) return false;
  // A close discards the block just read, except that of the head CPU, which is still decoded;
  // refresh() then stops before the next module.
  if (!m.headCpu && CloseRequested) return false;
  const bool offline = res == JobWaitResult::Offline;
  decodeClassic(m, r.ReadData.data(), grids_[size_t(m.grid)], [this](int g, int n) { return host_.text(g, n); },
                offline ? &SimErrorCount[index] : nullptr);
  host_.changed();
  return true;
}

bool ErrorArchive::readHead() {
  engine::RequestInterface& r = engine_.req();
  const engine::MachineState& s = engine_.state();
  const bool stm32 = kind_ == ArchiveKind::Stm32Head;
  // Both archives lie in the head CPU: module 0 of the hybrid module, 1 of the STM32 head.
  r.ReadModule = stm32 ? 1 : 0;
  r.ReadAddress = 500;
  r.ReadLength = 90;
  // Closing breaks off this wait for the STM32 head, but not for the hybrid module, whose job runs
  // on; both then drop the data.
  const JobWaitResult res = job(r.ReadDone, {Job::Read16, Job::Read16Fetch}, stm32);
  if (!ended(res) || CloseRequested) return false;
  HeadContext c;
  c.family = stm32 ? engine::Family::Stm32Head : engine::Family::HybridModule;
  c.subFamily = s.SubFamily;
  c.q31tu = s.Stm32GroupQ31TU;
  c.driveVariant = s.TypeVariant[3];
  c.offline = res == JobWaitResult::Offline;
  decodeHead(c, r.ReadData.data(), grids_[0], [this](int g, int n) { return host_.text(g, n); },
             c.offline ? &SimErrorCount[0] : nullptr, &SimModuleKind);
  host_.changed();
  return true;
}

bool ErrorArchive::readHybrid() {
  engine::RequestInterface& r = engine_.req();
  r.ReadModule = engine_.state().ControllerNode;
  r.ReadAddress = 58;
  r.ReadLength = 24;
  const JobWaitResult res = job(r.ReadDone, {Job::HybridRead8, Job::HybridRead8Fetch}, false);
  if (!ended(res) || CloseRequested) return false;
  decodeHybrid(r.ReadData.data(), grids_[0], res == JobWaitResult::Offline ? &SimErrorCount[0] : nullptr);
  host_.changed();
  return true;
}

bool ErrorArchive::readCompact() {
  engine::RequestInterface& r = engine_.req();
  const engine::MachineState& s = engine_.state();
  // Taken from the address fixed in activate(), not from CanMode, so that address, length, job
  // type and the grid's row count stay consistent if the link mode changes while the window is
  // open.
  const bool can = archiveAddress == 336;
  r.ReadModule = s.ControllerNode;
  r.ReadAddress = archiveAddress;
  r.ReadLength = can ? 81 : 31;
  const JobWaitResult res = can ? job(r.ReadDone, {Job::Read16, Job::Read16Fetch}, true)
                                : job(r.ReadDone, {Job::Read8, Job::Read8Fetch}, true);
  if (!ended(res) || CloseRequested) return false;
  CompactContext c;
  c.window = kind_ == ArchiveKind::Mervo ? CompactWindow::Mervo : CompactWindow::Stm32Kompakt;
  c.can = can;
  c.machineType = s.MachineType;
  decodeCompact(c, r.ReadData.data(), grids_[0], [this](int g, int n) { return host_.text(g, n); },
                res == JobWaitResult::Offline ? &SimErrorCount[0] : nullptr);
  host_.changed();
  return true;
}

// ---- delete ------------------------------------------------------------------------------

bool ErrorArchive::write(int module, int address, int length, std::initializer_list<Job> chain, bool endOnClose) {
  // `length` must fit into WriteData and into the int16_t length field. An Offline result yields
  // false here, unlike in the read methods, so deleteArchive() does not call this in offline test
  // mode.
  engine::RequestInterface& r = engine_.req();
  r.WriteModule = uint8_t(module);
  r.WriteAddress = address;
  r.WriteLength = int16_t(length);
  std::fill(r.WriteData.begin(), r.WriteData.begin() + length, uint8_t(0));
  return job(r.WriteDone, chain, endOnClose) == JobWaitResult::Done;
}

void ErrorArchive::deleteArchive() {
  if (running_) return;
  begin();
  // Asked after begin(), so a refresh cannot start while the question is open.
  const bool yes = host_.ask(host_.text(12, 4));
  const engine::MachineState& s = engine_.state();
  const bool offline = s.OfflineTestMode;
  bool ok = true;
  switch (kind_) {
    case ArchiveKind::Classic:
      if (yes) {
        for (ArchiveGrid& g : grids_) g.clear(1, 6, 1, 4);
        host_.changed();
      }
      if (yes && !offline) {
        // 400 bytes from 572 to 971: six pieces of 64 and a last one of 16 at 956. A failed piece
        // or a close ends the loop with `ok` false and so with the failure text.
        setStatus(host_.text(12, 5), kGreen);
        // The whole archive area, blocks and the bytes between them, in pieces.
        for (int start = 572; start < 972 && ok; start += 64)
          ok = write(0, start, std::min(64, 972 - start), {Job::Write16, Job::Write16Confirm}, true) && !CloseRequested;
      }
      setStatus(ok ? host_.text(12, 6) : host_.text(1, 9), ok ? kGrey : kSalmon);
      break;
    case ArchiveKind::HybridModule: case ArchiveKind::Stm32Head:
      if (yes) {
        grids_[0].clear(1, 15, 1, 6, true);
        host_.changed();
      }
      if (yes && !offline) {
        setStatus(host_.text(12, 5), statusColour);
        // Zeroes the first two of the 90 bytes readHead() fetches; nothing is read back
        // afterwards, so the grid is emptied separately above.
        ok = write(kind_ == ArchiveKind::Stm32Head ? 1 : 0, 500, 2, {Job::Write16, Job::Write16Confirm}, false);
        if (ok) setStatus(host_.text(12, 6), statusColour);
      }
      if (!ok) setStatus(host_.text(1, 9), kSalmon);
      break;
    case ArchiveKind::Hybrid:
      if (yes) {
        grids_[0].clear(1, 4, 1, 4);
        host_.changed();
      }
      if (yes && !offline) ok = write(s.ControllerNode, 58, 24, {Job::HybridWrite8, Job::HybridWrite8Confirm}, false);
      if (!ok) setStatus(host_.text(1, 9), kSalmon);
      break;
    default: {
      const int rows = entryRows();
      if (yes) {
        grids_[0].clear(1, rows, 1, 4, true);
        host_.changed();
      }
      if (yes && !offline) {
        // Parameter mode is requested for the write if it is off. `s` refers to the live state, so
        // the test after the writes sees the current mode; with the port open, the mode is then
        // left even if it was already on before.
        if (!s.ParameterMode) {
          setStatus(host_.text(1, 11) + QStringLiteral(" ") + host_.text(2, 40), statusColour);
          host_.callProcedure(svc::ProcedureId::ParamodeOnMervo);
        }
        setStatus(host_.text(12, 5), statusColour);
        const bool can = archiveAddress == 336;
        // The write slot first, then the entries; over CAN the converter
        // ignores the first and clears the whole error memory on the second.
        const auto clear = [&](int address, int length) {
          return can ? write(s.ControllerNode, address, length,
                             {Job::Write16, Job::Write16Confirm, Job::Write8, Job::Write8Confirm}, false)
                     : write(s.ControllerNode, address, length,
                             {Job::Write8, Job::Write8Confirm, Job::Write16, Job::Write16Confirm}, false);
        };
        ok = clear(archiveAddress, 1);
        if (ok) ok = clear(archiveAddress + 1, 30);
        if (host_.portOpen() && s.ParameterMode) host_.callProcedure(svc::ProcedureId::ParamodeOffMervo);
        setStatus(ok ? host_.text(12, 6) : host_.text(1, 9), ok ? statusColour : kSalmon);
      }
      break;
    }
  }
  end();
}

// ---- close ---------------------------------------------------------------------------------

bool ErrorArchive::readPending() const {
  const engine::RequestInterface& r = engine_.req();
  return engine::jobPending(r, {Job::Read16, Job::Read16Fetch}) && !r.ReadDone && !engine_.state().OfflineTestMode &&
         r.CommFailed == 0;
}

bool ErrorArchive::closeRequest() {
  FormActivated = false;
  // When the close arrives inside a pumped wait, refresh() or deleteArchive() is still on the call
  // stack and goes on after this method returns; it then finds CloseRequested set.
  CloseRequested = true;
  const engine::RequestInterface& r = engine_.req();
  // The classic kind waits for a pending write as well as a read, the others for a read alone.
  if (kind_ == ArchiveKind::Classic) {
    // The running job may finish, for at most 3 s of the seconds counter.
    const int16_t start = counters_.SecondsCounter2;
    const auto pending = [&] {
      const bool writing =
          engine::jobPending(r, {Job::Write16, Job::Write16Confirm}) && !r.WriteDone && r.CommFailed == 0;
      return writing || readPending();
    };
    while (pending() && online::secondsSince(start, counters_.SecondsCounter2) < 3) pumpOnce();
  } else {
    // The cycle's watchdog ends a job on a silent machine; the bound only
    // catches a cycle that stopped running.
    const uint32_t start = engine_.now();
    while (readPending() && engine_.now() - start < 120000) pumpOnce();
  }
  // Makes the next activate() lay out the tables again. The result tells the caller whether all
  // windows are being closed.
  LayoutDone = false;
  return engine_.state().ClosingAllForms;
}

}  // namespace diagnosis
