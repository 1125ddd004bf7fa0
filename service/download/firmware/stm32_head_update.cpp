/*
 * Sends a chosen firmware file block by block into the STM32 head CPU, the onboard charger or the
 * DXR module, and hands clean-module and drive files to the classic window's model. prepare builds
 * the target list, chooseRow turns a row into folders and machine state, and start requests the
 * head's update mode or picks the sender. The steps share the context's machine state and request
 * interface: a step clears a done flag, starts an engine job and waits on that flag, while
 * AbortDownload carries a failure onward. Choosing a head row overwrites the machine type and line
 * flags, so resetForShowing must run before it and queryUnload after it.
 */
#include "download/firmware/stm32_head_update.h"

#include <optional>

#include <QFile>

#include "base/clock.h"
#include "base/installation_config.h"

#include "base/language_apply.h"
#include "base/program_state.h"
#include "download/block_loop.h"
#include "download/firmware/software_update.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/requests.h"
#include "machines/machine_types.h"

namespace download {

namespace {

struct HeadLine {
  const char* caption;
  const char* folder;
  const char* picture;
  int16_t machineType;
};
// The row order is fixed: the index is the entry kind 0..3 and also the flag position in lineFlag
// and setLineFlags. Reordering one of the three alone would select another line's firmware folder.
const HeadLine kHeadLines[] = {
    {"   TX-Mediumrange", "TX_Mediumrange\\", "TX307_305TP_40", 100},
    {"   Q355T", "Q355T\\", "QV355_40", 170},
    {"   Q336Txxx/Q342T", "Q336T\\", "Q336T_Vudoro_40", 150},
    {"   Q31TU", "Q31TU\\", "Q31TU_40", 160},
};

// Offsets into the image file, not block numbers. Both words lie in the last 64 bytes of the range
// the head target sends, which starts at 0x7FFC0.
constexpr qint64 kVersionOffset = 0x7FFF0;
constexpr qint64 kChecksumOffset = 0x7FFFE;
constexpr qint64 kChargerHeaderOffset = 248;
// For this major version the checksum word decides whether the switch image is needed; the version
// bytes alone do not settle it.
constexpr uint8_t kSwitchFreeMajor = 19;
const char* const kSwitchImage = "KopfCpu_ZELK_Switch.PIC";

// Reads the flags by kHeadLines index. An index outside 0..2 falls to the Q31TU flag, so callers
// keep to 0..3.
bool lineFlag(const engine::MachineState& s, int i) {
  switch (i) {
    case 0: return s.Stm32GroupTX;
    case 1: return s.Stm32GroupQ355T;
    case 2: return s.Stm32GroupQ336T;
    default: return s.Stm32GroupQ31TU;
  }
}
void setLineFlags(engine::MachineState& s, const std::array<bool, 4>& f) {
  s.Stm32GroupTX = f[0];
  s.Stm32GroupQ355T = f[1];
  s.Stm32GroupQ336T = f[2];
  s.Stm32GroupQ31TU = f[3];
}

}  // namespace

const DownloadTarget& stm32HeadTarget() {
  // The numbers belong together: block 320 times 64 bytes is offset 0x5000, and 7872 blocks from
  // there end at 0x7FFFF. The last block number is therefore 8191; changing one value means
  // recomputing the others.
  static const DownloadTarget t{TargetKind::HeadCpu, 0x7FFFF, false, 0x5000, 7872, 320, engine::Job::HeadFirmwareBlock};
  return t;
}

const DownloadTarget& chargerTarget() {
  // 1024 blocks of 64 bytes cover 0x0000 to 0xFFFF, numbered from 0.
  static const DownloadTarget t{TargetKind::DriveModule, 0xFFFF, false, 0, 1024, 0, engine::Job::ModuleFirmwareBlock};
  return t;
}

// The order of the tests decides. Variant 2 on a machine type between Q336T and Q342T still gives
// DualPm, because the type range is tested before the variant.
DriveKind stm32DriveKind(uint8_t variant, int machineType) {
  if (variant == 3) return DriveKind::DualPm;
  if (machineType >= machines::kQ336T && machineType <= machines::kQ342T) return DriveKind::DualPm;
  if (variant == 2) return DriveKind::Asynchronous;
  if (machineType == machines::kQ355T || machineType == machines::kQ355TDrovan) return DriveKind::Asynchronous;
  return DriveKind::None;
}

// Compares the major version with a threshold per line. TX and Q336T need 3; Q31TU needs 2.3,
// since 2.2 raises the threshold to 3 and fails while 2.3 leaves it at 2 and passes. With none of
// the three flags set the threshold stays 0 and any image counts as ZELK.
bool isZelkImage(uint8_t v0, uint8_t v1, bool tx, bool q336t, bool q31tu) {
  int a = 0;
  if (q31tu)
    a = v0 == 2 && v1 < 3 ? 3 : 2;
  else if (tx || q336t)
    a = 3;
  return v0 >= a;
}

Stm32HeadUpdate::Stm32HeadUpdate(DownloadContext& context)
    : FileDownload(context, FrameConfig{QStringLiteral("M_KopfSTM32_SoftwareUpdate"), 90, QStringLiteral("*.pic")}) {}

// Defined here because the header only forward-declares SoftwareUpdate, and destroying the
// unique_ptr needs the complete type.
Stm32HeadUpdate::~Stm32HeadUpdate() = default;

// Built on first use and then kept, on the same context as this window, so both models work on one
// machine state.
SoftwareUpdate& Stm32HeadUpdate::classic() {
  if (!classic_) {
    classic_ = std::make_unique<SoftwareUpdate>(ctx_);
    classic_->setRequestingFrame(&frame);
  }
  return *classic_;
}

// Gives -1 when no row is chosen or the index lies outside the list; start relies on that to stop
// before picking a sender.
int Stm32HeadUpdate::entryKind() const {
  return listIndex >= 0 && listIndex < int(entries.size()) ? entries[size_t(listIndex)] : -1;
}

void Stm32HeadUpdate::resetForShowing() {
  engine::MachineState& s = ctx_.st();
  SavedMachineType = s.MachineType;
  for (int i = 0; i < 4; ++i) SavedLineFlags[size_t(i)] = lineFlag(s, i);
  // Marks the saved values as valid; without it queryUnload would restore defaults over the live
  // machine state.
  saved_ = true;
  ctx_.program->ModuleUpdateRequest.fill(false);
  AuswahlSkipBlock = true;
}

void Stm32HeadUpdate::queryUnload() {
  frame.queryUnload();
  // A close without a showing, or a second close, restores nothing.
  if (!saved_) return;
  engine::MachineState& s = ctx_.st();
  s.MachineType = SavedMachineType;
  setLineFlags(s, SavedLineFlags);
  saved_ = false;
}

void Stm32HeadUpdate::abbruchClick() {
  // Set before anything else, so that a running wait or block loop sees the abort whichever way
  // this handler leaves.
  ctx_.st().AbortDownload = true;
  // Outside a download the window closes, but not under the wait for
  // parameter mode, which ends on the abort flag.
  if (ctx_.pacing() != kBlockPacingMs && WaitingForParamode) {
    dataFile().close();
    return;
  }
  frame.abbruchClick();
}

void Stm32HeadUpdate::prepare() {
  engine::MachineState& s = ctx_.st();
  auto t = [this](int g, int n) { return ctx_.text ? ctx_.text(g, n) : QString(); };
  entries = {0, 1, 2, 3};
  QStringList heads;
  for (const HeadLine& h : kHeadLines) heads << t(2, 1) + QString::fromLatin1(h.caption);
  // Fills the list with the head rows first; the optional rows are appended to entries and
  // entryTexts together, so one row number serves both.
  prepareList(heads);
  DxrEntry = DriveEntry = CleanModule1Entry = CleanModule2Entry = ChargerEntry = 0;
  auto add = [&](int kind, const QString& text, int& field) {
    entries.push_back(kind);
    entryTexts << text;
    // The size after the push is the 1-based position: the first optional entry behind the four
    // head rows gets 5.
    field = int(entries.size());
  };
  const int line = s.SubFamily;
  if (line == 3 || line == 2) add(kStm32Dxr, t(2, 41), DxrEntry);
  if (line == 1) {
    // Variants 2 and 3 list the drive under different texts, 4 and 5 never list it, and any other
    // variant lists it just for the Q336TZerova type.
    const uint8_t v = s.TypeVariant[3];
    if (v == 2)
      add(kStm32Drive, t(2, 9), DriveEntry);
    else if (v == 3 || (v != 4 && v != 5 && s.MachineType == machines::kQ336TZerova))
      add(kStm32Drive, t(2, 19), DriveEntry);
    const QString clean = QStringLiteral("   (>=V3.0!)");
    // A version of 51 or more passes, and so does 0; 1 to 50 leave the module off the list. start
    // repeats this test, so both places must change together.
    if (s.TypePresent[5] && (s.CleanModule1Version > 50 || s.CleanModule1Version == 0))
      add(kStm32Clean1, t(2, 3) + QStringLiteral("/Clone-1") + clean, CleanModule1Entry);
    if (s.TypePresent[6] && (s.CleanModule2Version > 50 || s.CleanModule2Version == 0))
      add(kStm32Clean2, t(2, 3) + QStringLiteral("/Clone-2") + clean, CleanModule2Entry);
  }
  if ((line == 1 && s.TypePresent[12]) || (line == 2 && s.TypePresent[7])) add(kStm32Charger, t(2, 6), ChargerEntry);
  if (preselects()) {
    ctx_.program->SelectedMachineType = s.MachineType;
    // Stops at the first set flag, because chooseRow rewrites the flags this loop is reading.
    for (int i = 0; i < 4; ++i)
      if (lineFlag(s, i)) {
        chooseRow(i);
        break;
      }
  } else {
    ctx_.program->SelectedMachineType = -1;
  }
  frame.listEnabled = true;
  notify();
}

void Stm32HeadUpdate::chooseRow(int row) {
  if (row < 0 || row >= int(entries.size())) return;
  svc::ProgramState& p = *ctx_.program;
  engine::MachineState& s = ctx_.st();
  listIndex = row;
  const int kind = entries[size_t(row)];
  QString picture;
  if (kind <= 3) {
    std::array<bool, 4> flags{};
    // Starting from all false leaves exactly one line flag set, which the image checks and folder
    // choices depend on.
    flags[size_t(kind)] = true;
    setLineFlags(s, flags);
    // Replaces the reported type with the line's general one, for example 150 for the Q336T row.
    // Module rows do not touch type or flags, so the drive kind and DXR folder follow from
    // whatever these hold at that moment.
    s.MachineType = kHeadLines[kind].machineType;
    p.SelectedMachineType = s.MachineType;
    p.WorkPath = graphicsFolder(QStringLiteral("Maschinen\\"));
    picture = QString::fromLatin1(kHeadLines[kind].picture);
    p.MachineFolder = QStringLiteral("Modul_STM32\\") + QString::fromLatin1(kHeadLines[kind].folder);
  } else {
    p.WorkPath = graphicsFolder(QStringLiteral("Module\\"));
    switch (kind) {
      case kStm32Dxr:
        picture = QStringLiteral("dxr_150");
        // Kept apart from MachineFolder: the boot loader is looked up here later, whichever
        // subfolder the firmware itself comes from.
        DxrFolder = QStringLiteral("module\\Dxr\\");
        if (s.SubFamily == 3)
          p.MachineFolder = QStringLiteral("module\\Dxr\\Verbrenner\\");
        else
          p.MachineFolder = s.Stm32GroupQ31TU ? QStringLiteral("module\\Dxr\\Bat_Q31TU\\") : QStringLiteral("module\\Dxr\\Bat\\");
        break;
      case kStm32Drive: {
        const DriveKind d = stm32DriveKind(s.TypeVariant[3], s.MachineType);
        // Without a drive kind folder and pictures stay as they were.
        if (d == DriveKind::None) {
          picture = QString();
          break;
        }
        picture = QStringLiteral("vuzarazmodul_40");
        p.MachineFolder = d == DriveKind::DualPm ? QStringLiteral("module\\zapi_rivoditrac\\")
                                                 : QStringLiteral("module\\zapi_vuzaraz\\");
        break;
      }
      case kStm32Clean1:
      case kStm32Clean2:
        picture = QStringLiteral("cleanmodul_40");
        p.MachineFolder = QStringLiteral("module\\cleanmodul\\");
        break;
      default:
        picture = QStringLiteral("lademodul_40");
        p.MachineFolder = QStringLiteral("module\\OnboardladerRuv\\");
        break;
    }
  }
  if (!picture.isEmpty()) {
    picturePath = p.WorkPath + picture + QStringLiteral(".jpg");
    maskPath = p.WorkPath + picture + QStringLiteral("Mask.jpg");
  }
  // DXR firmware is listed as hex files, the other targets as pic files.
  showFiles(machineFirmwareFolder(), kind == kStm32Dxr ? QStringLiteral("*.hex") : QStringLiteral("*.pic"));
}

// The parameter must refer to the live field in the machine state; a copy would never change while
// the wait runs. A refusal by the machine becomes an abort, so the caller checks the abort flag as
// well as the mode.
bool Stm32HeadUpdate::waitForMode(const bool& mode) {
  engine::MachineState& s = ctx_.st();
  return run_.awaitMode(mode, [&] {
    // The machine refuses the update mode.
    if (s.StatusByte[0] & 0x20) s.AbortDownload = true;
  });
}

void Stm32HeadUpdate::requestParamode() { run_.requestMode(engine::Job::ParameterModeRequest, ctx_.st().ParameterMode); }

void Stm32HeadUpdate::start() {
  svc::ProgramState& p = *ctx_.program;
  engine::MachineState& s = ctx_.st();
  lockForRun();
  const int kind = entryKind();
  if (kind < 0) return;

  if (kind <= 3) {
    // A machine already in update mode goes straight to the transfer; the request and its wait are
    // skipped.
    if (!s.SoftwareUpdateMode) {
      if (s.MachineType != p.SelectedMachineType) {
        frame.showStep(26);
        if (s.OfflineTestMode) {
          s.MachineType = int16_t(p.SelectedMachineType);
          if (s.MachineType == machines::kTx307_305TG) s.MachineName = QStringLiteral("TX307_305TG");
        }
      }
      frame.showStep(27);
      run_.requestMode(engine::Job::SoftwareUpdateModeRequest, s.SoftwareUpdateMode);
      waitForMode(s.SoftwareUpdateMode);
    }
    // Both conditions are needed, since the wait can end without the mode having been reached.
    if (s.AbortDownload || !s.SoftwareUpdateMode) {
      frame.showStep(9);
      return;
    }
    return SendFirmwareUpdatePic();
  }

  const int line = s.SubFamily;
  if (kind == kStm32Charger && (line == 1 || line == 2)) return SendFirmwareUpdateLader();
  if (kind == kStm32Dxr && (line == 2 || line == 3)) return SendFirmwareUpdateDxr();
  if (line != 1) return;

  const bool cleanVersionOk1 = s.CleanModule1Version > 50 || s.CleanModule1Version == 0;
  const bool cleanVersionOk2 = s.CleanModule2Version > 50 || s.CleanModule2Version == 0;
  // Index into ModuleUpdateRequest: 0 and 1 are the clean modules, 2 the asynchronous drive, 3 the
  // dual PM drive. It stays -1 when the row no longer fits the reported variant or version, and
  // nothing is sent.
  int flag = -1;
  const DriveKind drive = stm32DriveKind(s.TypeVariant[3], s.MachineType);
  if (kind == kStm32Drive && drive == DriveKind::DualPm) {
    flag = 3;
  } else if (kind == kStm32Clean1 && cleanVersionOk1) {
    if (s.ZelkActive) registerHeadList(false);
    cleanModuleSelection(0);
    flag = 0;
  } else if (kind == kStm32Clean2 && cleanVersionOk2) {
    if (s.ZelkActive) registerHeadList(true);
    cleanModuleSelection(1);
    flag = 1;
  } else if (kind == kStm32Drive && drive == DriveKind::Asynchronous) {
    flag = 2;
  }
  if (flag < 0) return;
  // The flag and the path must be in place before the classic start runs, because the request
  // reaches that model through the shared program state.
  p.ModuleUpdateRequest[size_t(flag)] = true;
  p.WorkPath = machineFirmwareFolder();
  // Stays empty without a chosen file.
  p.ModuleFirmwarePath = fileIndex >= 0 ? p.WorkPath + files[fileIndex] : QString();
  classic().start();
}

void Stm32HeadUpdate::registerHeadList(bool clearFirst) {
  // An injected library takes precedence over the program's own binding.
  engine::ConverterLibraries& libs = libraries ? *libraries : engine::converterLibraries();
  const engine::MachineState& s = ctx_.st();
  const svc::ProgramState& p = *ctx_.program;
  if (clearFirst) libs.zelkClearParameterIndex();
  QString language = svc::languageTable().languageFolder();
  language.replace(QLatin1Char('/'), QLatin1Char('\\'));
  const QString folder = p.paths.languagePath + language + QStringLiteral("Parameterlisten\\");
  // Q355T has its own parameter list; the other three lines share the Q336T one.
  const QString list = folder + QStringLiteral("Modul_STM32\\") +
                       (s.Stm32GroupQ355T ? QStringLiteral("Systemparameter_KopfCpuSTM32_Q355T")
                                          : QStringLiteral("Systemparameter_KopfCpuSTM32_Q336T")) +
                       QStringLiteral(".txt");
  // The library opens the list on this system: the local form of the path.
  const QByteArray ansi = svc::localPath(list).toLatin1();
  // The view points into ansi, which must stay alive until the call returns.
  libs.zelkExtendParameterIndex(std::string_view(ansi.constData(), size_t(ansi.size())), 1);
}

// Selects clean module n (0 or 1) by rewriting the low-index byte of a two-byte value at address
// 62. It needs parameter mode for that and afterwards leads the machine back to normal mode,
// before the classic sender starts.
void Stm32HeadUpdate::cleanModuleSelection(int n) {
  engine::MachineState& s = ctx_.st();
  engine::RequestInterface& r = ctx_.req();
  const Ends ends{.offline = true};
  if (!s.ParameterMode) {
    // Tells abbruchClick that this wait is running, so that it ends the wait instead of closing
    // the window underneath it.
    WaitingForParamode = true;
    requestParamode();
    run_.until([&] { return s.ParameterMode; }, ends, {}, std::chrono::minutes(10));
    WaitingForParamode = false;
  }
  const bool send = r.CommFailed != 1 && !s.OfflineTestMode;
  // Cleared before the job starts; a flag left over from an earlier read would end the wait at
  // once with old data.
  r.ReadDone = false;
  r.StatusPollOff = true;
  r.ReadModule = 1;
  r.ReadAddress = 62;
  r.ReadLength = 2;
  if (send && !s.AbortDownload) engine::startJob(r, engine::Job::Read16);
  run_.until([&] { return r.ReadDone; }, ends);
  r.WriteData[0] = uint8_t(n);
  // The second byte is written back as read, so the selection changes nothing but the first.
  r.WriteData[1] = r.ReadData[1];
  r.WriteDone = false;
  r.StatusPollOff = true;
  r.WriteModule = 1;
  r.WriteAddress = 62;
  r.WriteLength = 2;
  if (r.CommFailed != 1 && !s.OfflineTestMode && !s.AbortDownload) engine::startJob(r, engine::Job::Write16);
  // The write passes through two jobs, so it counts as lost only when neither is pending and no
  // completion came. Error 107 is then raised, and the test on CommFailed keeps it from being set
  // twice.
  run_.until([&] {
    if (!engine::jobPending(r, {engine::Job::Write16, engine::Job::Write16Confirm}) && !r.WriteDone &&
        !s.OfflineTestMode && r.CommFailed != 1) {
      r.CommError = 107;
      r.CommFailed = 1;
    }
    return r.WriteDone;
  }, ends);
  r.StatusPollOff = false;
  // Needs a live link, since leaving the service function is a request to the machine; the wait
  // for normal mode is bounded to one minute.
  if (s.Online == 1 && !s.NormalMode && ctx_.endServiceFunction) {
    ctx_.endServiceFunction();
    run_.until([&] { return s.NormalMode; }, {.linkLost = true, .offline = true}, {}, std::chrono::minutes(1));
  }
}

// Common end for a file that cannot be used: the file is closed, normal pacing returns, and
// Abbruch is the one control of the three left enabled.
void Stm32HeadUpdate::refuse(int textNumber) {
  dataFile().close();
  frame.showMessage(frame.text(textNumber));
  ctx_.setPacing(kNormalPacingMs);
  frame.listEnabled = false;
  frame.startEnabled = false;
  frame.abbruchEnabled = true;
  notify();
}

void Stm32HeadUpdate::endProgramAfter18() {
  engine::MachineState& s = ctx_.st();
  frame.showMessage(frame.text(18));
  (void)s;
  engine::ConverterLibraries& libs = libraries ? *libraries : engine::converterLibraries();
  // The library is shut down before the program is told to end, and programEnded is set even where
  // no endProgram callback is bound.
  libs.zelkDeInit();
  programEnded = true;
  if (endProgram) endProgram();
}

// Opens the file anew for each pass, because a run can send two different images through the same
// ImageFile. Polling is off just for the block loop and comes back on after an abort too.
Stm32HeadUpdate::PassEnd Stm32HeadUpdate::sendHeadPass(const QString& path) {
  engine::MachineState& s = ctx_.st();
  ImageFile& image = dataFile();
  image.close();
  if (image.open(svc::localPath(path), stm32HeadTarget()) != ImageFile::OpenResult::Ok) {
    refuse(22);
    return PassEnd::Refused;
  }
  frame.appendLog(frame.text(29));
  ctx_.req().StatusPollOff = true;
  const DownloadTarget& t = stm32HeadTarget();
  int index = 0;
  BlockRun run{t.firstOffset, t.blockCount, t.base, [&] {
                 // The counter advances only on a ZELK link, so the first block keeps the pacing
                 // found on entry and the request for the second lowers it to 5 ms. A pacing
                 // already at or below 5 is left alone.
                 ++blocksSent;
                 // The ZELK link takes the blocks at 5 ms from the second on.
                 if (s.ZelkMode && index++ == 1 && ctx_.pacing() > 5) ctx_.setPacing(5);
                 return s.UpdateBlocksDirect ? engine::Job::FirmwareBlockFirst : engine::Job::HeadFirmwareBlock;
               }};
  const LoopEnd end = runBlockLoop(frame, image, run);
  ctx_.req().StatusPollOff = false;
  image.close();
  return end == LoopEnd::Finished ? PassEnd::Finished : PassEnd::Aborted;
}

void Stm32HeadUpdate::SendFirmwareUpdatePic() {
  engine::MachineState& s = ctx_.st();
  svc::ProgramState& p = *ctx_.program;
  // Reset once per run and not per pass, so a run with the switch image adds up the blocks of both
  // images.
  blocksSent = 0;
  if (!s.ZelkMode) ctx_.setPacing(kBlockPacingMs);
  frame.ProgressBar = QString(50, u' ');
  const QString chosen = pointAtChosenFirmware();

  // An image without its version bytes is refused before they are judged.
  ImageFile& image = dataFile();
  image.close();
  if (chosen.isEmpty() || image.open(svc::localPath(chosen), stm32HeadTarget()) != ImageFile::OpenResult::Ok)
    return refuse(22);
  const auto v0 = image.byteAt(kVersionOffset), v1 = image.byteAt(kVersionOffset + 1);
  const auto c0 = image.byteAt(kChecksumOffset), c1 = image.byteAt(kChecksumOffset + 1);
  // Closed after the four bytes are read; sendHeadPass opens the file it is given itself, which
  // may be the switch image.
  image.close();
  if (!v0 || !v1 || !c0 || !c1) return refuse(22);
  // Low byte first: the bytes 0x34 0x12 give 0x1234.
  const uint16_t checksum = uint16_t(*c0 | (*c1 << 8));

  const bool zelkImage = isZelkImage(*v0, *v1, s.Stm32GroupTX, s.Stm32GroupQ336T, s.Stm32GroupQ31TU);
  const uint8_t headVersion = s.TypeVersion[2];
  // A ZELK image is refused for head versions 1 to 79, while 0 and 80 upward pass. The other way
  // round, a machine on the ZELK link takes no older image.
  if ((zelkImage && headVersion >= 1 && headVersion <= 79) || (!zelkImage && s.ZelkMode)) return refuse(14);

  // The switch image is needed when a ZELK image meets a machine not yet on the ZELK link, unless
  // supervisor mode is on.
  bool switchFirst = zelkImage && !s.ZelkMode && !s.SupervisorMode;
  if (switchFirst && *v0 == kSwitchFreeMajor) {
    // The release that needs no switch image, by its checksum word, as the
    // installation names it (read at each start, so an edit needs no restart).
    const svc::InstallationConfig cfg = svc::readInstallationConfig();
    const std::optional<uint16_t> switchFreeChecksum = cfg.stm32SwitchFreeChecksum;
    if (!switchFreeChecksum) {
      // The release that needs no switch image cannot be told apart until
      // the installation names its checksum; a file refused says why.
      QString where = svc::installationConfigPath() + QStringLiteral(": [Download] Stm32SwitchFreeChecksum");
      if (!cfg.error.isEmpty()) where += QStringLiteral("; ") + cfg.error;
      frame.showMessage(frame.text(14) + QStringLiteral(" (") + where + QStringLiteral(")"));
      ctx_.setPacing(kNormalPacingMs);
      frame.listEnabled = false;
      notify();
      return;
    }
    // On a match the chosen image goes out directly in one pass; another checksum with the same
    // major version still gets the switch image first.
    if (checksum == *switchFreeChecksum) switchFirst = false;
  }
  QString path = chosen;
  if (switchFirst) {
    frame.showMessage(frame.text(16));
    path = p.paths.machineDataPath + QStringLiteral("Modul_STM32\\") + QString::fromLatin1(kSwitchImage);
  }
  PassEnd end = sendHeadPass(path);
  if (end == PassEnd::Refused) return;
  if (end == PassEnd::Finished && switchFirst && !s.AbortDownload) {
    // The head CPU restarts on the switch image: 7 to 10 s before the chosen one.
    frame.messageText = frame.text(17);
    frame.messageVisible = true;
    p.MessageAcknowledged = false;
    notify();
    // Neither the abort flag nor failed communication may shorten this pause, as the CPU is
    // restarting meanwhile. Acknowledging the message saves at most the three seconds that follow.
    run_.pause(std::chrono::seconds(7), {.abort = false, .commFailed = false});
    run_.until([&] { return p.MessageAcknowledged; }, {.abort = false, .commFailed = false}, {},
               std::chrono::seconds(3));
    frame.messageText.clear();
    frame.messageVisible = false;
    notify();
    end = sendHeadPass(chosen);
    if (end == PassEnd::Refused) return;
  }
  frame.startEnabled = false;
  frame.abbruchEnabled = true;
  // Finished alone is not enough: an abort can also be set after the last block or during the
  // restart pause.
  if (end != PassEnd::Finished || s.AbortDownload) return frame.abortedEnd();
  if (switchFirst) {
    ctx_.setPacing(p.EepromDefaultsLoaded ? 35000 : 10000);
    // The port is closed before the program ends.
    if (!s.OfflineTestMode && ctx_.comOpen && ctx_.comOpen() && goOffline) goOffline();
    return endProgramAfter18();
  }
  // Reached when no switch image was sent, so the program goes on running; the callback takes the
  // state out of update mode.
  frame.finishedEnd(p.EepromDefaultsLoaded ? 35000u : 10000u, [&s] {
    s.SoftwareUpdateMode = false;
    s.NormalMode = true;
  }, true);
}

void Stm32HeadUpdate::SendFirmwareUpdateLader() {
  engine::MachineState& s = ctx_.st();
  engine::RequestInterface& r = ctx_.req();
  svc::ProgramState& p = *ctx_.program;
  ctx_.setPacing(kBlockPacingMs);
  frame.ProgressBar = QString(50, u' ');
  ImageFile& image = dataFile();
  if (pointAtChosenFirmware().isEmpty() || image.open(svc::localPath(p.FilePath), chargerTarget()) != ImageFile::OpenResult::Ok)
    return refuse(22);
  uint8_t header[8] = {};
  // Bytes 248 to 255 must read RUVLader exactly. A short read or another text is refused before
  // the charger is asked to do anything.
  if (image.readRaw(kChargerHeaderOffset, header, 8) != 8 || QByteArray(reinterpret_cast<char*>(header), 8) != "RUVLader")
    return refuse(22);
  frame.appendLog(frame.text(49));
  if (!s.OfflineTestMode) {
    engine::startTestCommand(r, 147);
  }
  run_.until([&] { return r.TestCommand == 0; });
  // The first wait sees the test command taken, this one the mode it asks for. Running out of the
  // ten minutes is turned into an abort just below, except in offline test mode.
  run_.until([&] { return s.ChargerUpdateMode; }, {.offline = true}, {}, std::chrono::minutes(10));
  if (!s.ChargerUpdateMode && !s.OfflineTestMode) s.AbortDownload = true;
  // Separates a bad verdict after a full transfer from an ordinary abort; both end alike but log
  // text 51 or text 9.
  bool failed = false;
  if (!s.AbortDownload) {
    r.StatusPollOff = true;
    const DownloadTarget& t = chargerTarget();
    const LoopEnd end = runBlockLoop(
        frame, image, BlockRun{t.firstOffset, t.blockCount, t.base, [] { return engine::Job::ModuleFirmwareBlock; }});
    if (end != LoopEnd::Finished) s.AbortDownload = true;
  }
  if (!s.AbortDownload) {
    frame.setPanel(1, frame.text(50));
    frame.clearPanels23();
    frame.appendLog(frame.text(50));
    r.StatusPollOff = false;
    // The charger writes its flash: nine seconds before its verdict.
    if (!s.OfflineTestMode)
      run_.pause(std::chrono::seconds(9), {.abort = false, .commFailed = false});
    // On the ZELK link and in offline test mode no verdict is read, and the completed transfer
    // counts as success.
    bool ok = s.ZelkMode || s.OfflineTestMode;
    if (!s.ZelkMode && !s.OfflineTestMode) {
      r.ReadDone = false;
      r.StatusPollOff = true;
      r.ReadModule = 1;
      r.ReadAddress = 900;
      r.ReadLength = 2;
      engine::startJob(r, engine::Job::Read16);
      run_.until([&] { return r.ReadDone; });
      // Bit 0 of the first byte read is the verdict. A read that never completed counts as
      // failure, so old data in ReadData is not judged.
      ok = r.ReadDone && (r.ReadData[0] & 1);
      r.StatusPollOff = false;
      r.ReadDone = false;
    }
    if (!ok) {
      failed = true;
      s.AbortDownload = true;
    }
  }
  // Restored here for all outcomes, since an abort inside the block loop skips the places above
  // that turn polling back on.
  r.StatusPollOff = false;
  image.close();
  frame.startEnabled = false;
  frame.abbruchEnabled = true;
  if (s.AbortDownload) {
    s.DriveModuleUpdateRequested = false;
    frame.setPanel(1, frame.text(9));
    frame.clearPanels23();
    frame.appendLog(frame.text(failed ? 51 : 9));
    // The link is given up: the program goes offline.
    if (ctx_.comOpen && ctx_.comOpen() && goOffline) goOffline();
    notify();
    return;
  }
  if (s.ZelkMode) {
    if (!s.OfflineTestMode && ctx_.comOpen && ctx_.comOpen() && goOffline) goOffline();
    return endProgramAfter18();
  }
  frame.finishedEnd(10000, [&s] { s.NormalMode = true; }, false);
}

const DownloadTarget& dxrBootTarget() {
  // No block count is given because the DXR blocks run until the end of the file, not through
  // runBlockLoop.
  static const DownloadTarget t{TargetKind::DriveModule, 0, false, 0, 0, 0, engine::Job::ModuleFirmwareBlock};
  return t;
}
const DownloadTarget& dxrImageTarget() {
  // The 1024 matches the block numbers SendFirmwareUpdateDxr uses, which tell firmware blocks from
  // boot-loader blocks numbered from 0.
  static const DownloadTarget t{TargetKind::DriveModule, 0x7FFF, false, 0, 0, 1024, engine::Job::ModuleFirmwareBlock};
  return t;
}

// Sends 64 data bytes behind a two-byte head. A 100-byte file gives a full block, one with 36
// bytes and 28 of 0xFF, and then the end block, which is sent as well. The caller stops on wasEnd
// after that.
bool Stm32HeadUpdate::sendDxrBlock(ImageFile& file, int index, int number, bool& wasEnd) {
  engine::MachineState& s = ctx_.st();
  engine::RequestInterface& r = ctx_.req();
  Block block{};
  std::fill(block.begin(), block.end(), uint8_t(0xFF));
  // A block that runs past the end keeps 0xFF; one that starts there is the end block.
  const qint64 got = file.readRaw(64 * qint64(index), block.data() + 2, 64);
  wasEnd = got <= 0;
  if (wasEnd)
    setEndBlock(block);
  else
    setBlockNumber(block, number);
  r.BlockNumber = int16_t(number);
  r.BlockData = block;
  // Offline no job is started, so the block counts as sent at once unless an abort is set.
  if (s.OfflineTestMode) return !s.AbortDownload;
  // Both flags are cleared before the job starts, so an answer to the previous block cannot
  // confirm this one.
  r.BlockDone = false;
  r.BlockNakReceived = false;
  engine::startJob(r, engine::Job::ModuleFirmwareBlock);
  // A block not confirmed, or the connection lost under it, ends the download.
  run_.until([&] { return r.BlockDone; }, {.linkLost = true});
  if (!r.BlockDone || s.Online == 0) s.AbortDownload = true;
  return !s.AbortDownload;
}

void Stm32HeadUpdate::SendFirmwareUpdateDxr() {
  engine::MachineState& s = ctx_.st();
  engine::RequestInterface& r = ctx_.req();
  svc::ProgramState& p = *ctx_.program;
  svc::Clock& clock = ctx_.wait.clock ? *ctx_.wait.clock : svc::programClock();
  // Whole seconds, cut off: 2.9 s count as 2. A pause beyond 2 therefore ends once 3 s have
  // passed.
  auto seconds = [&](std::chrono::milliseconds since) { return int((clock.now() - since).count() / 1000); };
  // A pause shows its seconds over their limit in place of the block count.
  auto showTicks = [&](int ticks, int limit) {
    // With a limit of 5, two seconds show as 40 percent; beyond the limit it stays at 100.
    const double percent = ticks >= limit ? 100.0 : double(ticks) / limit * 100.0;
    frame.setPanel(2, QString());
    frame.showPercent(percent, frame.text(8));
  };
  // Waits until more than `limit` whole seconds passed since `since`; with a
  // `shown` limit the panels count the seconds over it.
  auto pauseBeyond = [&](std::chrono::milliseconds since, int limit, int shown = 0) {
    // Measured from the given moment, not from the call, so time already spent sending counts
    // towards the pause. Failed communication does not end it.
    run_.until([&] { return seconds(since) > limit; }, {.commFailed = false},
               [&] {
                 if (shown > 0) showTicks(seconds(since), shown);
               },
               std::chrono::seconds(limit + 5));
  };
  auto modeWait = [&](const bool& mode) {
    run_.until([&] { return mode; }, {.offline = true}, {}, std::chrono::minutes(10));
  };

  // Both files are opened before the machine is asked for anything, so a missing file leaves the
  // module as it was.
  bootLoader_.close();
  const QString bootPath = p.paths.machineDataPath + DxrFolder + QStringLiteral("bootloader_II.hex");
  if (bootLoader_.open(svc::localPath(bootPath), dxrBootTarget()) != ImageFile::OpenResult::Ok) {
    frame.showMessage(frame.text(22));
    s.AbortDownload = true;
    return;
  }
  frame.ProgressBar = QString(50, u' ');
  ImageFile& image = dataFile();
  if (pointAtChosenFirmware().isEmpty() || image.open(svc::localPath(p.FilePath), dxrImageTarget()) != ImageFile::OpenResult::Ok) {
    bootLoader_.close();
    return refuse(22);
  }
  s.BootloaderUpdateRequested = true;
  frame.showSending();
  ctx_.setPacing(30);
  const bool zelk = s.ZelkMode;
  // On the ZELK link the module is put into its update mode explicitly by test command 146 after
  // parameter mode; without ZELK, parameter mode and a pause are enough.
  if (zelk) {
    requestParamode();
    modeWait(s.ParameterMode);
    run_.pause(std::chrono::seconds(3), {.commFailed = false});
    if (!s.OfflineTestMode && !s.AbortDownload) {
      engine::startTestCommand(r, 146);
    }
    run_.until([&] { return r.TestCommand == 0; });
    modeWait(s.BootloaderUpdateMode);
  }
  // State 0: parameter mode, then a pause of more than two seconds.
  if (!zelk && !s.AbortDownload) {
    requestParamode();
    modeWait(s.ParameterMode);
  }
  frame.setPanel(1, frame.text(27));
  frame.appendLog(frame.text(27));
  if (!s.AbortDownload) pauseBeyond(clock.now(), 2);
  // Becomes true only after the firmware's end block and the last pause passed without an abort;
  // the final state and the Fertig button hang on it.
  bool done = false;
  // From the first boot-loader block to the firmware's end block the module
  // holds no complete firmware.
  std::optional<TransferScope> transfer;
  if (!s.AbortDownload) {
    transfer.emplace(frame);
    frame.appendLog(frame.text(34));
    bool end = false;
    for (int i = 0; !end && !s.AbortDownload; ++i) {
      // The count is rounded to the nearest block and serves the display alone: 1000 bytes show as
      // 16. The end of the loop comes from the end block.
      frame.showBlockProgress(i, int((bootLoader_.size() + 32) / 64));
      if (!sendDxrBlock(bootLoader_, i, i, end)) break;
    }
    bootLoader_.close();
    if (!s.AbortDownload) {
      // The module erases its flash: more than five seconds, and after the
      // first firmware block until more than nine have passed.
      const auto bootEnd = clock.now();
      frame.ProgressBar = QString(50, u' ');
      frame.appendLog(frame.text(47));
      pauseBeyond(bootEnd, 5, 5);
      if (!s.AbortDownload) frame.appendLog(frame.text(48));
      const int count = int((image.size() + 32) / 64);
      end = false;
      for (int i = 0; !end && !s.AbortDownload; ++i) {
        // The first block and its pause, and the second block, which the
        // module takes only once it finished erasing, count the seconds.
        if (i <= 1)
          showTicks(seconds(bootEnd), 9);
        else
          frame.showBlockProgress(i, count);
        // Firmware numbering starts at 1024 while the file is still read from index 0.
        if (!sendDxrBlock(image, i, 1024 + i, end)) break;
        if (i == 0) {
          // Counted from the end of the boot loader: if six seconds have gone by when the first
          // block is confirmed, about four more are waited.
          pauseBeyond(bootEnd, 9, 9);
          if (!s.AbortDownload) {
            frame.ProgressBar = QString(50, u' ');
            frame.appendLog(frame.text(47));
          }
        }
      }
      // Called before the scope is released, and just for a complete transfer; after an abort the
      // scope goes without it, and the broken transfer is reported below.
      if (!s.AbortDownload) transfer->finished();
      transfer.reset();
      if (!s.AbortDownload) {
        frame.ProgressBar = QString(50, u' ');
        frame.appendLog(frame.text(10));
        pauseBeyond(clock.now(), 4, 4);
        done = !s.AbortDownload;
      }
    }
  }
  transfer.reset();
  image.close();
  bootLoader_.close();
  ctx_.setPacing(kNormalPacingMs);
  if (!s.OfflineTestMode) {
    if (!done) {
      frame.setPanel(1, frame.text(9));
      frame.clearPanels23();
      frame.appendLog(frame.text(9));
      frame.reportBrokenTransfer();
    } else {
      // The module now runs other firmware, so the known machine type and bus configuration are
      // dropped instead of being carried on.
      s.MachineType = -1;
      s.BusConfigValid = false;
      frame.setPanel(1, frame.text(10));
      frame.clearPanels23();
    }
  }
  frame.startEnabled = false;
  frame.abbruchEnabled = true;
  s.SoftwareUpdateMode = false;
  s.DisplayTextMode = false;
  s.BootloaderUpdateRequested = false;
  // The link is handled after failure as well as success: ZELK gives it up, otherwise it is made
  // anew.
  if (zelk) {
    if (ctx_.comOpen && ctx_.comOpen() && goOffline) goOffline();
  } else if (!s.OfflineTestMode && reconnect) {
    reconnect();
  }
  if (done) frame.fertigEnabled = true;
  notify();
  // The program ends on this path, so both buttons are disabled again and the closing notice is
  // not shown.
  if (zelk) {
    frame.fertigEnabled = false;
    frame.abbruchEnabled = false;
    return endProgramAfter18();
  }
  if (programNotice) programNotice(ctx_.text ? ctx_.text(14, 6) : QString());
}

}  // namespace download
