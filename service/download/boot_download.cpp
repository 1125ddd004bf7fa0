/*
 * Runs four boot-loader download windows from one class, told apart by their row in kSpecs.
 * prepare() fills the machine list and decides which controls are open, and chooseRow() turns a
 * row into the folder, pictures and file list. start() then leads through handshake() and send()
 * to endSteps(), which sorts the result into offline, aborted or finished. The chosen row and
 * folder live in the shared program state, so a row must have been chosen before send() builds its
 * path.
 */
#include "download/boot_download.h"

#include "base/program_state.h"
#include "base/wait.h"
#include "download/runner.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"
#include "machines/machine_types.h"

namespace download {

namespace {

// BootDownload::spec is a reference into this table, so the rows have to outlive every window.
const BootWindowSpec kSpecs[] = {
    {BootWindow::CompactFirmware, svc::WindowId::kompaktSoftwareDownload, 490, 10, false, false, 18431, &kCompactFirmware},
    {BootWindow::HybridFirmware, svc::WindowId::hybridsoftwaredownload, 390, 10, true, false, 0x7FFF, &kHybridFirmware},
    {BootWindow::CompactTexts, svc::WindowId::kompaktTextDownload, 470, 1, false, true, 8191, &kCompactTexts},
    {BootWindow::HybridTexts, svc::WindowId::hybridtextdownload, 370, 1, true, true, 0x7FFF, &kHybridTexts},
};

const BootEntry kCompactEntries[] = {
    {20, "qv12_09\\", "qv12_09.jpg", "qv12_09Mask.jpg"},
    {21, "qv14_12\\", "qv14_12.jpg", "qv14_12Mask.jpg"},
};

// The order of rows carries meaning: prepare() preselects row MachineType - 10 and takes the name
// at row + 1. Type 11 is therefore row 1 and is listed with HybridMachineNames[2]. The compact
// table works the same way from base 20.
const BootEntry kHybridEntries[] = {
    {10, "q29t\\", "qv29.jpg", "qv29Mask.jpg"},
    {11, "tx29_17\\", "tx29_17.jpg", "tx29_17Mask.jpg"},
    {12, "tx29_17TBpadv\\", "tx29_17TBpadv.jpg", "tx29_17TBpadvMask.jpg"},
};

// Only the compact's second model takes a download.
constexpr int kCompactUpdatable = 1;

DownloadTarget sizeRule(qint64 limit) { return DownloadTarget{TargetKind::HeadCpu, limit, false, 0, 0, 0, kBootLoaderJob}; }

}  // namespace

// An unlisted kind gets the compact firmware row, so the returned reference is always valid.
const BootWindowSpec& bootWindowSpec(BootWindow kind) {
  for (const auto& s : kSpecs)
    if (s.kind == kind) return s;
  return kSpecs[0];
}

// The base class is built before the member spec, so its arguments look the row up again instead
// of reading spec.
BootDownload::BootDownload(DownloadContext& context, BootWindow kind)
    : SteppedDownload(context, FrameConfig{svc::windowName(bootWindowSpec(kind).window), bootWindowSpec(kind).helpContext,
                                           QStringLiteral("*.hex"),
                                           bootWindowSpec(kind).texts ? svc::Transfer::Texts : svc::Transfer::Firmware}),
      spec(bootWindowSpec(kind)) {}

const BootEntry* BootDownload::entries() const { return spec.hybrid ? kHybridEntries : kCompactEntries; }
int BootDownload::entryCount() const { return spec.hybrid ? 3 : 2; }

// The hybrid opens its list whatever is selected. The compact has two further gates, the model and
// then the controller version.
void BootDownload::prepare() {
  engine::MachineState& s = ctx_.st();
  svc::ProgramState& p = *ctx_.program;
  const auto& tables = machines::machineNameTables();
  const QString head = ctx_.text ? ctx_.text(2, spec.hybrid ? 10 : 11) : QString();
  QStringList entryList;
  for (int i = 0; i < entryCount(); ++i) {
    const QString name = spec.hybrid ? tables.HybridMachineNames[size_t(i + 1)] : tables.CompactMachineNames[size_t(i + 1)];
    entryList << head + QStringLiteral("  [") + name + QStringLiteral("]");
  }
  prepareList(entryList);
  const int base = spec.hybrid ? 10 : 20;
  if (preselects()) {
    // Type 21 on the compact gives row 1. A type of -1 gives -21, which fails the range check: no
    // row is chosen, and the compact then takes the refusal below.
    p.SelectedMachineType = s.MachineType - base;
    if (p.SelectedMachineType >= 0 && p.SelectedMachineType < entryCount()) chooseRow(p.SelectedMachineType);
  } else {
    p.SelectedMachineType = -1;
  }
  if (spec.hybrid) {
    frame.listEnabled = true;
    notify();
    return;
  }
  const int refusal = spec.texts ? 15 : 14;
  // Also met when nothing is selected, as -1 differs from row 1. Text windows explain the refusal
  // with text 15, firmware windows with 14.
  if (p.SelectedMachineType != kCompactUpdatable) {
    frame.fileListEnabled = false;
    frame.startEnabled = false;
    frame.setPanel(1, frame.text(refusal));
    yellow(frame.text(refusal), false);
    return;
  }
  // Versions 1 to 31 close the list, the files and the start button; from 32 on both lists are
  // open.
  const uint8_t version = s.NodeVersion[0];
  if (version >= 1 && version <= 31) {
    frame.setPanel(1, frame.text(13));
    frame.listEnabled = false;
    frame.fileListEnabled = false;
    frame.startEnabled = false;
  } else if (version >= 32) {
    frame.listEnabled = true;
    frame.fileListEnabled = true;
  } else {
    // Version 0: the controller runs its boot loader; a download mends it.
    frame.setPanel(1, frame.text(13));
    frame.listEnabled = true;
    frame.fileListEnabled = true;
    frame.messageVisible = false;
  }
  notify();
}

// Publishes the row and its folder in the program state, from which send() later builds the work
// path. A row outside the table changes nothing.
void BootDownload::chooseRow(int row) {
  if (row < 0 || row >= entryCount()) return;
  engine::MachineState& s = ctx_.st();
  svc::ProgramState& p = *ctx_.program;
  p.SelectedMachineType = row;
  listIndex = row;
  const BootEntry& e = entries()[row];
  if (!spec.hybrid) {
    const int refusal = spec.texts ? 15 : 14;
    if (row != kCompactUpdatable) {
      frame.fileListEnabled = false;
      frame.setPanel(1, frame.text(refusal));
      yellow(frame.text(refusal), false);
    } else {
      frame.messageVisible = false;
      frame.fileListEnabled = true;
      frame.setPanel(1, QString());
    }
  }
  p.MachineFolder = QString::fromLatin1(spec.hybrid ? "hybrid\\" : "kompakt\\") + QString::fromLatin1(e.modelFolder);
  const QString pictures = graphicsFolder(QStringLiteral("Maschinen\\"));
  picturePath = pictures + QString::fromLatin1(e.picture);
  maskPath = pictures + QString::fromLatin1(e.mask);
  // Offline, a firmware window also makes the simulated machine the chosen one. The variant flag
  // is cleared first, so that it does not survive a change to another hybrid row.
  if (s.OfflineTestMode && !spec.texts) {
    if (spec.hybrid) s.HybridAdvVariant = false;
    s.MachineType = int16_t(e.machineType);
    s.MachineName = machines::machineName(e.machineType);
    if (spec.hybrid && e.machineType == machines::kTx29_17TBpAdv) s.HybridAdvVariant = true;
  }
  // For row 1 of the compact firmware window this is machineDataPath followed by
  // kompakt\qv14_12\firmware\.
  showFiles(p.paths.machineDataPath + p.MachineFolder + QString::fromLatin1(spec.texts ? "texte\\" : "firmware\\"),
            frame.config().filePatterns);
}

// Hybrid texts wait on DisplayTextMode, the other three windows on SoftwareUpdateMode. start()
// presets the same flag, so the two choices must stay in step.
bool BootDownload::handshake() {
  engine::MachineState& s = ctx_.st();
  bool& mode = spec.hybrid && spec.texts ? s.DisplayTextMode : s.SoftwareUpdateMode;
  // Queries at the engine's pace until the controller reports its update
  // mode (bit 2); Abbruch, a lost connection or the closing of all windows
  // ends them.
  return Runner(ctx_).handshake(2, mode, [](uint8_t byte) { return (byte & 0x04) != 0; });
}

void BootDownload::start() {
  engine::MachineState& s = ctx_.st();
  svc::ProgramState& p = *ctx_.program;
  lockForRun();
  // The end of the download before (job 254) goes out at the next pace: the
  // status query set now would take its place, and the controller would stay
  // in that download.
  if (!frame.awaitPendingJob()) return;
  // The flag starts true offline and false with a connection, where the controller still has to
  // report its mode. Mode flags are cleared before SoftwareUpdateMode gets its value, so that the
  // value set last holds.
  if (spec.hybrid && spec.texts) {
    s.SoftwareUpdateMode = false;
    s.DisplayTextMode = s.OfflineTestMode;
  } else if (s.OfflineTestMode) {
    engine::ClearModeFlags(s);
    s.SoftwareUpdateMode = true;
  } else {
    if (spec.hybrid) engine::ClearModeFlags(s);
    s.SoftwareUpdateMode = false;
  }
  p.DownloadFinished = false;
  frame.showStep(27);
  if (!handshake()) return;
  send();
}

// Opens and checks every file before the pacing changes and the first block goes out, so a refused
// file leaves the controller without a partial image.
void BootDownload::send() {
  engine::MachineState& s = ctx_.st();
  svc::ProgramState& p = *ctx_.program;
  if (spec.hybrid) {
    // An aborted run may have left the file open, as the machine closes a file only once its end
    // block is confirmed.
    loader_.close();
    // Never created when missing: refused like an empty one.
    const QString path = p.paths.machineDataPath + QStringLiteral("hybrid\\bootloader_II.hex");
    if (loader_.open(svc::localPath(path), sizeRule(0)) != ImageFile::OpenResult::Ok) {
      refuse();
      s.AbortDownload = true;
      return;
    }
  }
  frame.ProgressBar = QString(50, u' ');
  p.WorkPath = p.paths.machineDataPath + p.MachineFolder + QString::fromLatin1(spec.texts ? "texte\\" : "firmware\\");
  image_.close();
  const QString name = chosenFile();
  p.FilePath = p.WorkPath + name;
  // The limit is exclusive: with 18431 a compact firmware file needs at least 18432 bytes.
  if (name.isEmpty() || image_.open(svc::localPath(p.FilePath), sizeRule(spec.sizeLimit)) != ImageFile::OpenResult::Ok) {
    refuseFile();
    return;
  }
  frame.showSending();
  ctx_.setPacing(spec.variant->pacingMs);
  // Both flags have to be fresh before the machine runs: the first marks the time in which blocks
  // go out, the second whether the user asked for the end.
  blockPhase_ = true;
  userAbort_ = false;
  runBootLoader(*spec.variant, spec.hybrid ? &loader_ : nullptr, &image_, false,
                spec.hybrid ? svc::ProcedureId::ConnectHybrid : svc::ProcedureId::ConnectKompakt);
  endSteps();
}

void BootDownload::endSteps() {
  engine::MachineState& s = ctx_.st();
  engine::RequestInterface& r = ctx_.req();
  // Read once up front, because the panel text and the release of the controller below must judge
  // the same run of refusals.
  const int nakRun = machine_->nakRun();
  endBlockPhase();
  if (s.OfflineTestMode) {
    if (spec.hybrid) {
      // Switches the offline test mode on again.
      s.OfflineTestMode = false;
      if (offlineMenu) offlineMenu();
    }
  } else if (s.AbortDownload) {
    engine::startJob(r, engine::Job::EndOfDownload);
    // Three refusals in a row count as the cause of the abort and show text 37 with the total; a
    // shorter run blanks the panel.
    frame.setPanel(2, nakRun < 3 ? QString()
                                 : frame.text(37) + QLatin1Char(' ') + withSignPlace(machine_->nakTotal()));
    frame.setPanel(1, frame.text(9));
    frame.setPanel(3, QString());
    frame.appendLog(frame.text(9));
    frame.reportBrokenTransfer();
  } else {
    // The compact needs no end job here: its machine has already waited for the controller to
    // leave update mode and connect again. With type -1 the hybrid's prepare() finds no row to
    // preselect.
    if (spec.hybrid) {
      engine::startJob(r, engine::Job::EndOfDownload);
      s.MachineType = -1;
    }
    s.BusConfigValid = false;
    frame.setPanel(1, frame.text(10));
    frame.clearPanels23();
    if (!spec.hybrid) frame.appendLog(frame.text(10));
  }
  leaveRun();
  // After three refusals in a row the hybrid is not put back into normal mode. The compact passes
  // the same condition to releaseController(), and its firmware window adds a failed
  // communication.
  if (spec.hybrid) {
    if (nakRun < 3) s.NormalMode = true;
  } else {
    releaseController(nakRun > 2 || (!spec.texts && r.CommFailed == 1));
  }
  offerFertig();
}

}  // namespace download
