#include "download/firmware/mervo_download.h"

#include <cstring>

#include "base/program_state.h"
#include "base/wait.h"
#include "download/runner.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/requests.h"
#include "machines/machine_types.h"

namespace download {

namespace {

constexpr int kStm32Type = 40;
constexpr const char* kStm32Folder = "Kompakt_STM32\\q14_08s\\";
constexpr const char* kChargerFolder = "module\\OnboardladerTce\\";
constexpr const char* kChargerLoader = "BootloaderII_lader_tce.hex";
// The firmware of the power module, the panel and the STM32-compact
// controller must be longer than this; the charger's firmware at least
// 12800 bytes with its name at offset 248.
constexpr qint64 kFirmwareLimit = 18431;
constexpr qint64 kChargerLimit = 12799;
constexpr qint64 kChargerNameOffset = 248;
constexpr int kChargerLoaderAddress = 768;
constexpr int kChargerFirmwareAddress = 1024;
constexpr int kPanelAddress = 10240;

DownloadTarget mervoSizeRule(qint64 limit) { return DownloadTarget{TargetKind::HeadCpu, limit, false, 0, 0, 0, kBootLoaderJob}; }

}  // namespace

MervoDownload::MervoDownload(DownloadContext& context, MervoWindow k)
    : SteppedDownload(context, k == MervoWindow::Mervo
                                   ? FrameConfig{QStringLiteral("mervoSoftwaredownload"), 590, QStringLiteral("*.L_hex")}
                                   : FrameConfig{QStringLiteral("STM32_Kompakt_SoftwareUpdate"), 90, QStringLiteral("*.pic")}),
      kind(k) {}

engine::ConverterLibraries& MervoDownload::libs() { return libraries ? *libraries : engine::converterLibraries(); }

MervoTarget MervoDownload::target() const {
  const svc::ProgramState& p = *ctx_.program;
  const int row = p.SelectedMachineType;
  if (kind == MervoWindow::Stm32Kompakt) return row == kStm32Type ? MervoTarget::Stm32 : MervoTarget::None;
  if (row >= 0 && row < kMervoModels) return bedienteil ? MervoTarget::Panel : MervoTarget::PowerModule;
  if (row == kMervoModels && ctx_.st().MervoBootloaderMode) return MervoTarget::Stm32;
  if (row == kMervoModels && ChargerEntryCount == kMervoModels + 1) return MervoTarget::Charger;
  return MervoTarget::None;
}

QString MervoDownload::filePattern() const {
  switch (target()) {
    case MervoTarget::Stm32:
      return QStringLiteral("*.pic");
    case MervoTarget::Charger:
      return QStringLiteral("*.hex");
    default:
      return bedienteil ? QStringLiteral("*.B_hex") : QStringLiteral("*.L_hex");
  }
}

QString MervoDownload::firmwareFolder() const {
  const engine::MachineState& s = ctx_.st();
  QString folder = machineFirmwareFolder();
  const MervoTarget t = target();
  if (t == MervoTarget::PowerModule || t == MervoTarget::Panel) {
    if (s.MervoVariantL) folder += QStringLiteral("variante_L\\");
    if (s.CanMode) folder += QStringLiteral("CAN\\");
  }
  return folder;
}

void MervoDownload::refreshFiles() {
  listFiles(firmwareFolder(), filePattern());
  frame.startEnabled = false;
  notify();
}

void MervoDownload::prepare() {
  engine::MachineState& s = ctx_.st();
  svc::ProgramState& p = *ctx_.program;
  if (kind == MervoWindow::Stm32Kompakt) {
    // The controller by its own name (text 1 names the head CPU of the other
    // families, which this machine does not have).
    const QString head = ctx_.text ? ctx_.text(2, 43) : QString();
    prepareList(QStringList{head + QStringLiteral("   Q14/08S")});
    if (preselects()) {
      p.SelectedMachineType = s.MachineType;
      chooseRow(0);
    }
    frame.listEnabled = true;
    notify();
    return;
  }
  frameModultypEnabled = true;
  ChargerEntryCount = 0;
  prepareList(mervoEntryTexts(ctx_));
  if (s.MervoBootloaderMode) {
    const QString head = ctx_.text ? ctx_.text(2, 12) : QString();
    entryTexts << head + QStringLiteral("  [") + machines::machineNameTables().Stm32KompaktMachineNames[1] +
                      QStringLiteral("]");
    p.SelectedMachineType = -1;
    bedienteil = false;
    bedienteilEnabled = false;
    leistungsmodul = true;
  } else if (preselects()) {
    const int row = s.MachineType - kMervoFirstType;
    // A machine type outside the Mervo range preselects nothing.
    if (row >= 0 && row < kMervoModels) {
      chooseRow(row);
      if (row == kMervoModels - 1) {
        entryTexts << (ctx_.text ? ctx_.text(2, 6) : QString());
        ChargerEntryCount = int(entryTexts.size());
      }
    } else {
      p.SelectedMachineType = -1;
    }
  } else {
    p.SelectedMachineType = -1;
  }
  frame.listEnabled = true;
  frame.fileListEnabled = true;
  notify();
}

void MervoDownload::chooseRow(int row) {
  engine::MachineState& s = ctx_.st();
  svc::ProgramState& p = *ctx_.program;
  if (kind == MervoWindow::Stm32Kompakt) {
    if (row != 0) return;
    listIndex = 0;
    s.MachineType = kStm32Type;
    p.SelectedMachineType = s.MachineType;
    p.MachineFolder = QString::fromLatin1(kStm32Folder);
    const QString pictures = graphicsFolder(QStringLiteral("Maschinen\\"));
    picturePath = pictures + QStringLiteral("Q14_08S_150.jpg");
    maskPath = pictures + QStringLiteral("Q14_08S_150_Mask.jpg");
  } else {
    if (row < 0 || row >= int(entryTexts.size())) return;
    if (!s.MervoBootloaderMode) bedienteilEnabled = true;
    leistungsmodulEnabled = true;
    p.SelectedMachineType = row;
    listIndex = row;
    if (row < kMervoModels) {
      p.MachineFolder = mervoMachineFolder(row);
      picturePath = mervoPicturePath(ctx_, row);
      maskPath = mervoMaskPath(ctx_, row);
      if (s.OfflineTestMode) playMervoModel(ctx_, row);
    } else if (s.MervoBootloaderMode) {
      p.MachineFolder = QString::fromLatin1(kStm32Folder);
      const QString pictures = graphicsFolder(QStringLiteral("Maschinen\\"));
      picturePath = pictures + QStringLiteral("Q14_08S_150.jpg");
      maskPath = pictures + QStringLiteral("Q14_08S_150_Mask.jpg");
    } else {
      // The charger takes its firmware through the panel's path.
      leistungsmodulEnabled = false;
      leistungsmodul = false;
      bedienteil = true;
      p.MachineFolder = QString::fromLatin1(kChargerFolder);
      const QString pictures = graphicsFolder(QStringLiteral("Module\\"));
      picturePath = pictures + QStringLiteral("lademodul_Q318N_40.jpg");
      maskPath = pictures + QStringLiteral("lademodul_Q318N_40Mask.JPG");
    }
  }
  showFiles(firmwareFolder(), filePattern());
}

void MervoDownload::clickLeistungsmodul() {
  if (leistungsmodulEnabled) chooseModule(false);
}

void MervoDownload::clickBedienteil() {
  if (bedienteilEnabled) chooseModule(true);
}

void MervoDownload::chooseModule(bool panel) {
  bedienteil = panel;
  leistungsmodul = !panel;
  if (listIndex >= 0) refreshFiles();
  notify();
}

bool MervoDownload::waitTicks(int ticks) {
  int mark = seconds ? seconds() : 0;
  int count = 0;
  // Counts the engine's seconds, so no guard of its own.
  Runner(ctx_).until([&] {
    const int now = seconds ? seconds() : 0;
    if (now != mark) {
      mark = now;
      ++count;
    }
    return count >= ticks;
  }, {.offline = true}, {}, std::nullopt);
  return count >= ticks;
}

bool MervoDownload::handshake(uint8_t param2) {
  engine::MachineState& s = ctx_.st();
  // Queries until the controller reports its update mode (bit 2) and is no
  // longer busy (bit 0), two seconds apart; Abbruch, a lost connection or the
  // closing of all windows ends them.
  return Runner(ctx_).handshake(
      param2, s.SoftwareUpdateMode, [](uint8_t byte) { return (byte & 0x04) && !(byte & 0x01); },
      [this] { waitTicks(2); });
}

void MervoDownload::start() {
  engine::MachineState& s = ctx_.st();
  svc::ProgramState& p = *ctx_.program;
  // The pattern may have changed under an enabled start: nothing to send.
  const MervoTarget t = target();
  if (chosenFile().isEmpty() || t == MervoTarget::None) return;
  frameModultypEnabled = false;
  lockForRun();
  // The end of the download before (job 254) goes out first.
  if (!frame.awaitPendingJob()) return;
  if (s.OfflineTestMode) {
    engine::ClearModeFlags(s);
    s.SoftwareUpdateMode = true;
  } else if (kind == MervoWindow::Mervo) {
    s.SoftwareUpdateMode = false;
  }
  p.DownloadFinished = false;
  userAbort_ = false;
  closed_ = false;
  if (!s.SoftwareUpdateMode) {
    frame.showStep(27);
    if (!handshake(bedienteil && kind == MervoWindow::Mervo ? 8 : 2)) return;
  }
  if (s.AbortDownload) return;
  running_ = true;
  switch (t) {
    case MervoTarget::PowerModule:
    case MervoTarget::Panel:
      sendFirmware(t, false);
      break;
    case MervoTarget::Stm32:
      if (kind == MervoWindow::Mervo) s.Stm32KompaktBootloaderMode = true;
      sendFirmware(t, kind == MervoWindow::Mervo);
      break;
    case MervoTarget::Charger:
      if (s.CanActive)
        sendChargerCan();
      else
        sendCharger();
      break;
    case MervoTarget::None:
      break;
  }
  running_ = false;
  if (kind == MervoWindow::Mervo && !s.AbortDownload && !programEnded) {
    s.MervoBootloaderMode = false;
    s.Stm32KompaktBootloaderMode = false;
  }
}

void MervoDownload::sendFirmware(MervoTarget t, bool bootloaderEntry) {
  engine::MachineState& s = ctx_.st();
  svc::ProgramState& p = *ctx_.program;
  frame.ProgressBar = QString(50, u' ');
  p.WorkPath = firmwareFolder();
  p.FilePath = p.WorkPath + chosenFile();
  const QString local = svc::localPath(p.FilePath);
  image_.close();
  // The converter cuts a path at "@": such a path is never handed over.
  const bool can = s.CanActive;
  if ((can && converterRefusesPath(local)) || image_.open(local, mervoSizeRule(kFirmwareLimit)) != ImageFile::OpenResult::Ok) {
    image_.close();
    refuseFile();
    return;
  }
  frame.showSending();
  const BootVariant& variant =
      t == MervoTarget::Stm32 ? kStm32Compact : t == MervoTarget::Panel ? kMervoPanel : kMervoPowerModule;
  calls_ = {};
  const bool bootEnd = kind == MervoWindow::Stm32Kompakt || bootloaderEntry ? s.Stm32KompaktBootloaderMode
                                                                              : s.MervoBootloaderMode;
  if (can) {
    // The converter reads the file itself.
    image_.close();
    ConverterTransfer tr;
    if (t == MervoTarget::Panel) {
      tr = {ConverterTransferKind::Block, local, kPanelAddress, 2, 4};
    } else {
      tr = {ConverterTransferKind::Firmware, local, 0, 1, 3};
    }
    frame.appendLog(frame.text(43));
    if (runConverterTransfer(frame, libs(), tr, calls_, seconds, p.DownloadFinished))
      runMachine(variant, nullptr, nullptr, true);
  } else {
    ctx_.setPacing(variant.pacingMs);
    blockPhase_ = true;
    runMachine(variant, nullptr, &image_, false);
  }
  endSteps(true, 49, bootEnd);
}

void MervoDownload::sendCharger() {
  engine::MachineState& s = ctx_.st();
  svc::ProgramState& p = *ctx_.program;
  // The boot loader ships with the charger, not with this program: a
  // missing one is refused like an empty one and never created.
  p.WorkPath = p.paths.machineDataPath + QString::fromLatin1(kChargerFolder);
  loader_.close();
  if (loader_.open(svc::localPath(p.WorkPath + QString::fromLatin1(kChargerLoader)), mervoSizeRule(0)) !=
      ImageFile::OpenResult::Ok) {
    refuse();
    s.AbortDownload = true;
    return;
  }
  frame.ProgressBar = QString(50, u' ');
  p.WorkPath = p.paths.machineDataPath + QString::fromLatin1(kChargerFolder) + QStringLiteral("firmware\\");
  image_.close();
  p.FilePath = p.WorkPath + chosenFile();
  bool ok = image_.open(svc::localPath(p.FilePath), mervoSizeRule(kChargerLimit)) == ImageFile::OpenResult::Ok;
  if (ok) {
    uint8_t name[8] = {};
    ok = image_.readRaw(kChargerNameOffset, name, 8) == 8 && std::memcmp(name, "TCELader", 8) == 0;
  }
  if (!ok) {
    image_.close();
    refuseFile();
    return;
  }
  frame.showSending();
  calls_ = {};
  ctx_.setPacing(kMervoCharger.pacingMs);
  blockPhase_ = true;
  runMachine(kMervoCharger, &loader_, &image_, false);
  endSteps(false, kMervoCharger.nakRunLimit, false);
}

void MervoDownload::sendChargerCan() {
  engine::MachineState& s = ctx_.st();
  engine::RequestInterface& r = ctx_.req();
  svc::ProgramState& p = *ctx_.program;
  frame.setPanel(1, QString());
  const QString folder = p.paths.machineDataPath + QString::fromLatin1(kChargerFolder);
  const QString loaderPath = svc::localPath(folder + QString::fromLatin1(kChargerLoader));
  p.FilePath = folder + QStringLiteral("firmware\\") + chosenFile();
  const QString firmwarePath = svc::localPath(p.FilePath);
  // Both files are checked before the converter gets either: a missing or
  // empty boot loader, or a path the converter would cut, sends nothing.
  loader_.close();
  const bool loaderOk = loader_.open(loaderPath, mervoSizeRule(0)) == ImageFile::OpenResult::Ok;
  loader_.close();
  if (!loaderOk || converterRefusesPath(loaderPath) || converterRefusesPath(firmwarePath)) {
    refuse();
    s.AbortDownload = true;
    return;
  }
  frame.appendLog(frame.text(34));
  calls_ = {};
  const ConverterTransfer loaderRun{ConverterTransferKind::Block, loaderPath, kChargerLoaderAddress, 2, 3};
  // The firmware goes only once the converter confirms that the boot
  // loader's transfer ended well.
  if (runConverterTransfer(frame, libs(), loaderRun, calls_, seconds, p.DownloadFinished))
    confirmConverterTransfer(ctx_, libs(), loaderRun, calls_);
  if (s.AbortDownload) {
    engine::startJob(r, engine::Job::EndOfDownload);
    frame.setPanel(1, frame.text(9));
    frame.setPanel(3, QString());
    frame.appendLog(frame.text(9));
    frame.reportBrokenTransfer();
    return;
  }
  frame.appendLog(frame.text(49));
  const ConverterTransfer firmwareRun{ConverterTransferKind::Block, firmwarePath, kChargerFirmwareAddress, 2, 4};
  if (runConverterTransfer(frame, libs(), firmwareRun, calls_, seconds, p.DownloadFinished))
    confirmConverterTransfer(ctx_, libs(), firmwareRun, calls_);
  showRunEnd(frame, QString(), callNumbersText(calls_));
  leaveRun();
  frameModultypEnabled = true;
  frame.fertigEnabled = true;
  notify();
}

void MervoDownload::runMachine(const BootVariant& variant, ImageFile* loader, ImageFile* image, bool atModeQuery) {
  runBootLoader(variant, loader, image, atModeQuery, svc::ProcedureId::ConnectMervo);
}

void MervoDownload::endSteps(bool callNumbers, int nakLimit, bool bootloaderEnd) {
  engine::MachineState& s = ctx_.st();
  engine::RequestInterface& r = ctx_.req();
  const int nakRun = machine_ ? machine_->nakRun() : 0;
  const int nakTotal = machine_ ? machine_->nakTotal() : 0;
  endBlockPhase();
  // The end texts come first: in boot-loader mode they are what the user
  // sees before the program ends.
  if (s.OfflineTestMode) {
    if (s.AbortDownload) {
      frame.setPanel(1, frame.text(9));
      frame.setPanel(3, QString());
      frame.appendLog(frame.text(9));
    }
  } else {
    showRunEnd(frame, nakRun < 3 ? QString() : frame.text(37) + QLatin1Char(' ') + withSignPlace(nakTotal),
               callNumbers ? callNumbersText(calls_) : QString());
  }
  if (bootloaderEnd) return endProgramAfter18();
  leaveRun();
  frameModultypEnabled = true;
  releaseController(nakRun > nakLimit || r.CommFailed == 1);
  offerFertig();
}

void MervoDownload::endProgramAfter18() {
  engine::MachineState& s = ctx_.st();
  svc::ProgramState& p = *ctx_.program;
  frame.fertigEnabled = false;
  frame.abbruchEnabled = false;
  yellow(frame.text(18), true);
  p.MessageAcknowledged = false;
  // Only the acknowledgement, the window's closing or the closing of all
  // windows end the wait: the abort flag is already set after an abort.
  Runner(ctx_).answer([&] { return p.MessageAcknowledged || closed_; });
  s.CanMode = false;
  programEnded = true;
  if (endProgram)
    endProgram();
  else
    libs().quendaDeInit();
}

bool MervoDownload::abbruchKeepsWindow() const {
  const engine::MachineState& s = ctx_.st();
  return running_ && (s.MervoBootloaderMode || s.Stm32KompaktBootloaderMode);
}


}  // namespace download
