#include "download/boot_download.h"

#include "base/program_state.h"
#include "base/wait.h"
#include "download/runner.h"
#include "download/update_files.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"
#include "machines/machine_types.h"

namespace download {

namespace {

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

const BootEntry kHybridEntries[] = {
    {10, "q29t\\", "qv29.jpg", "qv29Mask.jpg"},
    {11, "tx29_17\\", "tx29_17.jpg", "tx29_17Mask.jpg"},
    {12, "tx29_17TBpadv\\", "tx29_17TBpadv.jpg", "tx29_17TBpadvMask.jpg"},
};

// Only the compact's second model takes a download.
constexpr int kCompactUpdatable = 1;
constexpr uint32_t kIdlePacingMs = 500;

DownloadTarget sizeRule(qint64 limit) { return DownloadTarget{TargetKind::HeadCpu, limit, false, 0, 0, 0, kBootLoaderJob}; }

}  // namespace

const BootWindowSpec& bootWindowSpec(BootWindow kind) {
  for (const auto& s : kSpecs)
    if (s.kind == kind) return s;
  return kSpecs[0];
}

BootDownload::BootDownload(DownloadContext& context, BootWindow kind)
    : spec(bootWindowSpec(kind)),
      frame(context, FrameConfig{svc::windowName(spec.window), spec.helpContext, QStringLiteral("*.hex"),
                                 spec.texts ? svc::Transfer::Texts : svc::Transfer::Firmware}),
      ctx_(context) {}

BootDownload::~BootDownload() {
  loader_.close();
  image_.close();
}

const BootEntry* BootDownload::entries() const { return spec.hybrid ? kHybridEntries : kCompactEntries; }
int BootDownload::entryCount() const { return spec.hybrid ? 3 : 2; }

void BootDownload::notify() {
  if (frame.changed) frame.changed();
}

void BootDownload::yellow(const QString& text, bool button) {
  frame.messageText = text;
  frame.messageRgb = kYellow;
  frame.messageVisible = true;
  okButtonVisible = button;
  notify();
}

void BootDownload::activate() {
  if (!frame.activate()) return;
  frame.layoutReset();
  okButtonVisible = true;
  prepare();
}

void BootDownload::prepare() {
  engine::MachineState& s = ctx_.st();
  svc::ProgramState& p = *ctx_.program;
  frame.prepareCommon();
  picturePath.clear();
  maskPath.clear();
  const auto& tables = machines::machineNameTables();
  const QString head = ctx_.text ? ctx_.text(2, spec.hybrid ? 10 : 11) : QString();
  entryTexts.clear();
  for (int i = 0; i < entryCount(); ++i) {
    const QString name = spec.hybrid ? tables.HybridMachineNames[size_t(i + 1)] : tables.CompactMachineNames[size_t(i + 1)];
    entryTexts << head + QStringLiteral("  [") + name + QStringLiteral("]");
  }
  listIndex = -1;
  const int base = spec.hybrid ? 10 : 20;
  const bool portOpen = ctx_.comOpen && ctx_.comOpen();
  if (s.OfflineTestMode || portOpen) {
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
  if (p.SelectedMachineType != kCompactUpdatable) {
    frame.fileListEnabled = false;
    frame.startEnabled = false;
    frame.setPanel(1, frame.text(refusal));
    yellow(frame.text(refusal), false);
    return;
  }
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
  const QString pictures = p.paths.installDrive + p.paths.productFolder + QStringLiteral("Grafik\\Maschinen\\");
  picturePath = pictures + QString::fromLatin1(e.picture);
  maskPath = pictures + QString::fromLatin1(e.mask);
  if (s.OfflineTestMode && !spec.texts) {
    if (spec.hybrid) s.HybridAdvVariant = false;
    s.MachineType = int16_t(e.machineType);
    s.MachineName = machines::machineName(e.machineType);
    if (spec.hybrid && e.machineType == machines::kTx29_17TBpAdv) s.HybridAdvVariant = true;
  }
  fileFolder = p.paths.machineDataPath + p.MachineFolder + QString::fromLatin1(spec.texts ? "texte\\" : "firmware\\");
  files = listUpdateFiles(svc::localPath(fileFolder), frame.config().filePatterns);
  fileIndex = -1;
  frame.fileListVisible = true;
  frame.outputVisible = true;
  frame.startEnabled = false;
  frame.abbruchEnabled = true;
  notify();
}

void BootDownload::clickFile(int index) {
  fileIndex = index >= 0 && index < files.size() ? index : -1;
  frame.fileClicked(fileIndex >= 0);
}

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
  if (ctx_.clearParameterListLoaded) ctx_.clearParameterListLoaded();
  frame.startEnabled = false;
  frame.fertigEnabled = false;
  frame.fileListEnabled = false;
  frame.listEnabled = false;
  frame.abbruchEnabled = true;
  notify();
  // The end of the download before (job 254) goes out at the next pace: the
  // status query set now would take its place, and the controller would stay
  // in that download.
  if (!frame.awaitPendingJob()) return;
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
  frame.setPanel(1, frame.text(27));
  frame.appendLog(frame.text(27));
  if (!handshake()) return;
  send();
}

void BootDownload::refuse() {
  yellow(frame.text(22), true);
  svc::ProgramState& p = *ctx_.program;
  p.MessageAcknowledged = false;
  Runner(ctx_).answer([&] { return p.MessageAcknowledged; });
  frame.messageVisible = false;
  notify();
}

void BootDownload::send() {
  engine::MachineState& s = ctx_.st();
  engine::RequestInterface& r = ctx_.req();
  svc::ProgramState& p = *ctx_.program;
  if (spec.hybrid) {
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
  const QString name = fileIndex >= 0 && fileIndex < files.size() ? files[fileIndex] : QString();
  p.FilePath = p.WorkPath + name;
  if (name.isEmpty() || image_.open(svc::localPath(p.FilePath), sizeRule(spec.sizeLimit)) != ImageFile::OpenResult::Ok) {
    refuse();
    ctx_.setPacing(kIdlePacingMs);
    frame.listEnabled = false;
    notify();
    return;
  }
  frame.setPanel(1, frame.text(25) + QLatin1Char(' ') + frame.text(6));
  ctx_.setPacing(spec.variant->pacingMs);
  blockPhase_ = true;

  BootLoaderMachine::Hooks h;
  h.text = [this](int n) { return frame.text(n); };
  h.log = [this](const QString& t) { frame.appendLog(t); };
  h.panel1 = [this](const QString& t) { frame.setPanel(1, t); };
  h.restartPacing = [this](uint32_t ms) {
    engine::CycleTimer& t2 = ctx_.engine->pacing();
    t2.setEnabled(false);
    t2.setInterval(ms);
    t2.setEnabled(true);
    if (ms == kIdlePacingMs) blockPhase_ = false;
  };
  h.stopPacing = [this] { ctx_.engine->pacing().setEnabled(false); };
  const svc::ProcedureId connect = spec.hybrid ? svc::ProcedureId::ConnectHybrid : svc::ProcedureId::ConnectKompakt;
  h.connect = [this, connect] {
    if (callProcedure) callProcedure(connect);
  };
  h.offlineMenu = [this] {
    if (offlineMenu) offlineMenu();
  };
  h.seconds = [this] { return seconds ? seconds() : 0; };
  userAbort_ = false;
  machine_ = std::make_unique<BootLoaderMachine>(*spec.variant, r, s, p.DownloadFinished, std::move(h));
  machine_->begin(spec.hybrid ? &loader_ : nullptr, &image_);

  runBootLoaderMachine(frame, *machine_, blockPhase_, userAbort_, [this] { showProgress(); });
  endSteps();
}

void BootDownload::showProgress() {
  const BootLoaderMachine::Progress pr = machine_->progress();
  if (!pr.show) return;
  if (pr.blank)
    frame.setPanel(2, QString());
  else
    frame.setPanel(2, frame.text(7) + QLatin1Char(' ') + withSignPlace(pr.index) + QLatin1Char('/') +
                          withSignPlace(pr.total));
  frame.ProgressBar = progressBar(pr.percent);
  frame.setPanel(3, frame.ProgressBar + withSignPlace(int(pr.percent)) + QStringLiteral(" %  ") + frame.text(8));
}

void BootDownload::endSteps() {
  engine::MachineState& s = ctx_.st();
  engine::RequestInterface& r = ctx_.req();
  svc::ProgramState& p = *ctx_.program;
  const int nakRun = machine_->nakRun();
  blockPhase_ = false;
  ctx_.setPacing(kIdlePacingMs);
  if (s.OfflineTestMode) {
    r.ReadDone = r.BlockDone = r.WriteDone = false;
    s.SoftwareUpdateMode = false;
    if (spec.hybrid) {
      // Switches the offline test mode on again.
      s.OfflineTestMode = false;
      if (offlineMenu) offlineMenu();
    }
  } else if (s.AbortDownload) {
    engine::startJob(r, engine::Job::EndOfDownload);
    frame.setPanel(2, nakRun < 3 ? QString()
                                 : frame.text(37) + QLatin1Char(' ') + withSignPlace(machine_->nakTotal()));
    frame.setPanel(1, frame.text(9));
    frame.setPanel(3, QString());
    frame.appendLog(frame.text(9));
    frame.reportBrokenTransfer();
  } else {
    if (spec.hybrid) {
      engine::startJob(r, engine::Job::EndOfDownload);
      s.MachineType = -1;
    }
    s.BusConfigValid = false;
    frame.setPanel(1, frame.text(10));
    frame.clearPanels23();
    if (!spec.hybrid) frame.appendLog(frame.text(10));
  }
  frame.startEnabled = false;
  frame.abbruchEnabled = true;
  p.DownloadFinished = false;
  s.SoftwareUpdateMode = false;
  s.DisplayTextMode = false;
  if (spec.hybrid) {
    if (nakRun < 3) s.NormalMode = true;
  } else {
    const bool lost = !spec.texts && r.CommFailed == 1;
    if (nakRun > 2 || lost) {
      if (callProcedure) callProcedure(svc::ProcedureId::Disconnect);
    } else {
      s.NormalMode = true;
    }
  }
  if (!s.AbortDownload) frame.fertigEnabled = true;
  notify();
}

void BootDownload::abbruchClick() {
  ctx_.st().AbortDownload = true;
  userAbort_ = true;
  dataFile().close();
  // A download between its preparation and the wait for the controller's
  // restart ends at its next pass; the window stays for its end texts.
  if (blockPhase_) {
    ctx_.setPacing(kIdlePacingMs);
    return;
  }
  frame.hide();
}

void BootDownload::fertigClick() {
  ctx_.st().AbortDownload = true;
  userAbort_ = true;
  loader_.close();
  image_.close();
  dataFile().close();
  frame.hide();
}

void BootDownload::queryUnload() {
  engine::RequestInterface& r = ctx_.req();
  // Three refused blocks in a row: the controller is treated as lost.
  if (machine_ && machine_->nakRun() > 2) {
    machine_->clearNakRun();
    r.CommError = 3;
    r.FailureCount = 2;
    ctx_.engine->setWatchdogEnabled(true);
  }
  frame.WindowActivated = false;
  ctx_.st().AbortDownload = true;
  userAbort_ = true;
  loader_.close();
  image_.close();
  dataFile().close();
}

void BootDownload::acknowledge() { frame.acknowledge(); }

}  // namespace download
