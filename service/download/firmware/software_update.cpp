/*
 * Loads new firmware, block by block, into the machine's head CPU, a clean module or the drive
 * module. prepare builds the list of targets, chooseEntry turns a choice into folders, pictures
 * and a file list, and start brings the machine into the mode it needs and hands over to one of
 * three senders. Each sender opens the image through openImage, runs runBlockLoop and closes with
 * finishedEnd or abortedEnd. Another window can ask for a module update through
 * ModuleUpdateRequest; with requester_ set, progress and messages then go to that window's frame
 * instead of this one.
 */
#include "download/firmware/software_update.h"

#include "base/program_state.h"
#include "download/block_loop.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"
#include "machines/machine_types.h"

using engine::Family;

namespace download {

namespace {

// The position in the table is the entry number: softwareUpdateEntry indexes it directly and does
// not search the first field. A row inserted or moved would pair a target with another target's
// pictures and firmware folder.
const SoftwareUpdateEntry kEntries[] = {
    {0, "Grafik\\Maschinen\\", "qv305_355_150pixel.jpg", "qv305_355_150pixelMask.jpg", "Modul_PIC18\\qv305_355\\"},
    {1, "Grafik\\Maschinen\\", "vandrel_150pixel.jpg", "vandrel_150pixelMask.jpg", "Modul_PIC18\\Q332T\\"},
    {2, "Grafik\\Maschinen\\", "tx318_336_150pixel.jpg", "tx318_336_150pixelMask.jpg", "Modul_PIC18\\tx318_336\\"},
    {3, "Grafik\\Maschinen\\", "qv355_150pixel.jpg", "qv355_150pixelMask.jpg", "Modul_PIC18\\q355t\\"},
    {4, "Grafik\\Module\\", "cleanmodul_150.jpg", "cleanmodul_150Mask.jpg", "module\\cleanmodul\\"},
    {5, "Grafik\\Module\\", "vuzarazmodul_150.jpg", "vuzarazmodul_150Mask.jpg", "module\\zapi_vuzaraz\\"},
};

// Names the window gives the simulated machines of the offline test mode.
const char* const kOfflineNames[] = {"QV/D 305/355 T/I", "Q332T", "TX318/336 T BAT", "Q355T"};

// A clean-module image of this version or later is of the new kind.
constexpr int kNewCleanImage = 0x35;

// Image and module must lie on the same side of the 0x34/0x35 border. Image 0x36 is refused for a
// module at 0x30, and image 0x30 for a module at 0x35. Module version 0 passes with either kind of
// image.
bool unsuitable(int imageVersion, int moduleVersion) {
  const bool newKind = imageVersion >= kNewCleanImage;
  return newKind ? moduleVersion >= 1 && moduleVersion <= 0x34 : moduleVersion > 0x34;
}

}  // namespace

// A number outside the table falls back to entry 0. The bound 5 is written out, so it has to
// change together with the table.
const SoftwareUpdateEntry& softwareUpdateEntry(int entry) { return kEntries[entry < 0 || entry > 5 ? 0 : entry]; }

SoftwareUpdate::SoftwareUpdate(DownloadContext& context)
    : FileDownload(context, FrameConfig{QStringLiteral("frmSoftwareUpdate"), 90, QStringLiteral("*.pic")}) {}

// Flags 0 and 1 belong to the clean modules, 2 and 3 to the drive; one set flag is enough.
bool SoftwareUpdate::cleanRequested() const {
  return ctx_.program->ModuleUpdateRequest[0] || ctx_.program->ModuleUpdateRequest[1];
}
bool SoftwareUpdate::driveRequested() const {
  return ctx_.program->ModuleUpdateRequest[2] || ctx_.program->ModuleUpdateRequest[3];
}
// The other window's frame is used only while a matching request flag is set and a requester
// exists; otherwise output stays in this window.
DownloadFrame& SoftwareUpdate::cleanView() { return cleanRequested() && requester_ ? *requester_ : frame; }
DownloadFrame& SoftwareUpdate::driveView() { return driveRequested() && requester_ ? *requester_ : frame; }

void SoftwareUpdate::prepare() {
  engine::MachineState& s = ctx_.st();
  // Maps list rows to entry numbers, which chooseRow relies on. The drive goes in last, so the
  // rows before it keep their places whether or not it is offered.
  entries = {0, 1, 2, 3, kEntryCleanModule};
  if (s.OfflineTestMode || (s.TypePresent[1] && s.TypeVariant[1] == 2)) entries.push_back(kEntryDrive);
  const auto& names = machines::machineNameTables().ClassicMachineNames;
  const QString head = ctx_.text ? ctx_.text(2, 1) : QString();
  QStringList entryList;
  for (int e : entries) {
    // The name table is shifted by one against the entries: entry 0 takes names[1], entry 3 takes
    // names[4].
    if (e <= 3)
      entryList << head + QStringLiteral("  [") + names[size_t(e + 1)] + QStringLiteral("]");
    else if (e == kEntryCleanModule)
      entryList << (ctx_.text ? ctx_.text(2, 3) : QString()) + QStringLiteral("   (>=V3.0!)");
    else
      entryList << (ctx_.text ? ctx_.text(2, 9) : QString());
  }
  prepareList(entryList);
  // A module already in its update mode takes precedence over the machine's own type, so the user
  // can go on with that module.
  if (preselects()) {
    int pick = s.MachineType;
    if (s.CleanModuleUpdateMode) {
      pick = kEntryCleanModule;
    } else if (s.DriveModuleUpdateMode) {
      // Only when the list offers the drive; else the machine's own type.
      if (std::find(entries.begin(), entries.end(), kEntryDrive) != entries.end()) pick = kEntryDrive;
    }
    ctx_.program->SelectedMachineType = pick;
    // A pick the list does not offer stays in SelectedMachineType, but no folder, picture or file
    // list is set up for it.
    if (std::find(entries.begin(), entries.end(), pick) != entries.end()) chooseEntry(pick);
  } else {
    ctx_.program->SelectedMachineType = -1;
  }
  frame.listEnabled = true;
  notify();
}

void SoftwareUpdate::chooseRow(int row) {
  if (row >= 0 && row < int(entries.size())) chooseEntry(entries[size_t(row)]);
}

// Fills the machine state as if the chosen machine were connected, for the offline test mode.
// Entries without a case leave the state untouched. The caller must have ruled out negative
// entries, because the name table is indexed directly.
void SoftwareUpdate::simulateMachine(int entry) {
  engine::MachineState& s = ctx_.st();
  auto setSlots = [&](std::array<uint8_t, 9> types) {
    for (size_t i = 0; i < types.size(); ++i) s.SlotModuleType[i] = types[i];
  };
  auto present = [&](std::initializer_list<int> on, std::initializer_list<int> off) {
    for (int t : on) s.TypePresent[size_t(t)] = true;
    for (int t : off) s.TypePresent[size_t(t)] = false;
  };
  // Each simulated layout has type 1 in slot 2, so both fields describe the same module and must
  // change together.
  auto variants = [&](uint8_t v) {
    s.SlotVariant[2] = v;
    s.TypeVariant[1] = v;
  };
  if (entry <= 3) {
    s.MachineName = QString::fromLatin1(kOfflineNames[entry]);
    s.MachineType = int16_t(entry);
  }
  switch (entry) {
    case 0:
    case 3: {
      // The second clean module comes and goes with every choice.
      const bool second = !s.TypePresent[3];
      // Slot 7 holds the second clean module. With TypePresent[3] false, choosing the entry puts 3
      // there and counts 7 modules; choosing it again puts 0 there and counts 6.
      setSlots({15, 6, 1, 2, 8, 4, 5, uint8_t(second ? 3 : 0), 0});
      variants(entry == 0 ? 1 : 2);
      present({0, 1, 2, 4, 5, 6, 8}, {});
      s.TypePresent[3] = second;
      s.ModuleCount = second ? 7 : 6;
      break;
    }
    case 1:
      setSlots({15, 6, 1, 2, 8, 4, 0, 0, 0});
      variants(0);
      // The second list matters as much as the first: it clears types left over from a machine
      // chosen earlier.
      present({0, 1, 2, 4, 6, 8}, {3, 5});
      // The count leaves out the first slot: 15, 6, 1, 2, 8 and 4 fill six slots and give 5.
      s.ModuleCount = 5;
      break;
    case 2:
      setSlots({15, 6, 1, 2, 8, 0, 0, 0, 0});
      variants(0);
      present({0, 1, 2, 6, 8}, {3, 4, 5});
      s.ModuleCount = 4;
      break;
    case kEntryDrive:
      variants(2);
      break;
    default:
      break;
  }
}

void SoftwareUpdate::chooseEntry(int entry) {
  if (entry < 0 || entry > 5) return;
  svc::ProgramState& p = *ctx_.program;
  p.SelectedMachineType = entry;
  const auto it = std::find(entries.begin(), entries.end(), entry);
  // An entry that is valid but not offered gets no list row, yet its folders and files are still
  // set up.
  listIndex = it == entries.end() ? -1 : int(it - entries.begin());
  if (ctx_.st().OfflineTestMode) simulateMachine(entry);
  const SoftwareUpdateEntry& e = softwareUpdateEntry(entry);
  p.WorkPath = p.paths.installDrive + p.paths.productFolder + e.pictureFolder;
  picturePath = p.WorkPath + e.picture;
  maskPath = p.WorkPath + e.mask;
  p.MachineFolder = e.machineFolder;
  showFiles(machineFirmwareFolder(), frame.config().filePatterns);
}

// Only the clean module is tied to a condition: module type 2 must be present.
bool SoftwareUpdate::targetTakesFile() const {
  return ctx_.program->SelectedMachineType != kEntryCleanModule || ctx_.st().TypePresent[2];
}

void SoftwareUpdate::SoftwareUpdateMode_On() {
  run_.requestMode(engine::Job::SoftwareUpdateModeRequest, ctx_.st().SoftwareUpdateMode);
}

// Locks the controls, then picks the path. Modules go through the parameter mode; the head CPU
// goes through its own update mode, with standard values loaded first when the machine type
// changes.
void SoftwareUpdate::start() {
  svc::ProgramState& p = *ctx_.program;
  engine::MachineState& s = ctx_.st();
  engine::RequestInterface& r = ctx_.req();
  lockForRun();

  // The machine is already waiting for blocks, so neither the standard values nor the mode are
  // requested again.
  if (s.SoftwareUpdateMode) return SendFirmwareUpdateKopfCpu();

  const int entry = p.SelectedMachineType;
  const bool requested = cleanRequested() || driveRequested();
  if (entry == kEntryCleanModule || entry == kEntryDrive || requested) {
    // uniSub.RequestParamode
    run_.requestMode(engine::Job::ParameterModeRequest, s.ParameterMode);
    DownloadFrame& view = requested && requester_ ? *requester_ : frame;
    view.setPanel(1, frame.text(27));
    view.appendLog(frame.text(27));
    if (!run_.awaitMode(s.ParameterMode)) {
      view.abortedEnd();
      return;
    }
    // The clean module comes first: if both kinds are requested, this run loads only the clean
    // module.
    if (cleanRequested() || entry == kEntryCleanModule) {
      s.CleanModuleUpdateRequested = true;
      return SendFirmwareUpdateCleanmodul();
    }
    s.DriveModuleUpdateRequested = true;
    return SendFirmwareUpdateVuzAraz();
  }

  if (s.MachineType != entry) {
    // An image for another machine type: the EEPROM takes standard values first.
    frame.showStep(26);
    if (s.OfflineTestMode) {
      s.MachineType = int16_t(entry);
      if (entry >= 0 && entry <= 2) s.MachineName = QString::fromLatin1(kOfflineNames[entry]);
    } else {
      // Remembered beyond this step: SendFirmwareUpdateKopfCpu allows a longer restart when it is
      // set.
      p.EepromDefaultsLoaded = true;
      engine::startJob(r, engine::Job::LoadDefaults);
      // Both jobs are watched, since loading is not over while its confirmation is pending. The
      // wait can also end through a lost link or Abbruch, hence the check after it.
      run_.until([&] { return !engine::jobPending(r, {engine::Job::LoadDefaults, engine::Job::LoadDefaultsConfirm}); });
      if (r.CommFailed != 0 || s.AbortDownload) return frame.abortedEnd();
    }
  }
  frame.showStep(27);
  SoftwareUpdateMode_On();
  if (!run_.awaitMode(s.SoftwareUpdateMode)) {
    // Abbruch ends the handler with the controls locked; a lost link shows
    // the aborted end.
    if (r.CommFailed != 0 || s.Online == 0) frame.abortedEnd();
    return;
  }
  SendFirmwareUpdateKopfCpu();
}

// A path given by the requesting window wins over the file chosen here. On success the image stays
// open for the block run; on failure the refusal is already shown in `view`, so callers simply
// return.
bool SoftwareUpdate::openImage(DownloadFrame& view, const DownloadTarget& t, const QString& requestedPath) {
  svc::ProgramState& p = *ctx_.program;
  ImageFile& image = dataFile();
  image.close();
  if (!requestedPath.isEmpty())
    p.FilePath = requestedPath;
  else
    pointAtChosenFirmware();
  if (!p.FilePath.isEmpty() && image.open(svc::localPath(p.FilePath), t) == ImageFile::OpenResult::Ok) return true;
  view.refuseImage();
  return false;
}

void SoftwareUpdate::SendFirmwareUpdateKopfCpu() {
  engine::MachineState& s = ctx_.st();
  svc::ProgramState& p = *ctx_.program;
  ctx_.setPacing(kBlockPacingMs);
  frame.ProgressBar = QString(50, u' ');
  const DownloadTarget& t = target(TargetKind::HeadCpu);
  if (!openImage(frame, t, QString())) return;
  frame.appendLog(frame.text(29));
  ctx_.req().StatusPollOff = true;
  // Read from the image before sending, because it decides the number of blocks and later the
  // restart time. An unreadable byte counts as 0.
  ImageKindByte = dataFile().byteAt(kImageKindOffset).value_or(0);
  BlockCount = headCpuBlockCount(ImageKindByte);
  BlockRun run{t.firstOffset, BlockCount, t.base, [&s] {
                 return s.UpdateBlocksDirect ? engine::Job::FirmwareBlockFirst : engine::Job::HeadFirmwareBlock;
               }};
  const LoopEnd end = runBlockLoop(frame, dataFile(), run);
  if (end != LoopEnd::Finished) return frame.abortedEnd();
  // Without loaded standard values the restart gets 10000; with them 20000 for the short-restart
  // image kind and 35000 for the others.
  const uint32_t restart =
      p.EepromDefaultsLoaded ? (ImageKindByte == kShortRestartImageKind ? 20000u : 35000u) : 10000u;
  frame.finishedEnd(restart, [&s] {
    s.SoftwareUpdateMode = false;
    s.NormalMode = true;
  }, true);
}

// Heads outside the Stm32Head family need no separate request and pass at once. `mode` is a
// reference on purpose: the wait watches the live flag, and a copy would never change.
bool SoftwareUpdate::requestModuleMode(int16_t command, const bool& mode) {
  engine::MachineState& s = ctx_.st();
  engine::RequestInterface& r = ctx_.req();
  if (engine::familyOf(s) != Family::Stm32Head) return true;
  if (!s.OfflineTestMode) {
    engine::startTestCommand(r, command);
    run_.until([&] { return r.TestCommand == 0; });
  }
  run_.until(
      [&] { return mode; }, {.offline = true},
      [&] {
        // The machine refuses the module's update mode.
        if (s.StatusByte[0] & 0x20) s.AbortDownload = true;
      },
      std::chrono::minutes(10));
  return !s.AbortDownload;
}

void SoftwareUpdate::waitForNormalModeAfterAbort() {
  engine::MachineState& s = ctx_.st();
  if (s.Online != 1 || s.NormalMode) return;
  if (ctx_.endServiceFunction) ctx_.endServiceFunction();
  // Abort is not heeded here, since AbortDownload may still be set from the run that just failed
  // and would end the wait immediately.
  run_.until([&] { return s.NormalMode; }, {.abort = false, .linkLost = true, .offline = true}, {},
             std::chrono::minutes(1));
}

void SoftwareUpdate::SendFirmwareUpdateCleanmodul() {
  engine::MachineState& s = ctx_.st();
  svc::ProgramState& p = *ctx_.program;
  const bool fromOther = cleanRequested() && requester_;
  DownloadFrame& view = cleanView();
  ctx_.setPacing(kBlockPacingMs);
  view.ProgressBar = QString(50, u' ');
  const DownloadTarget& t = target(TargetKind::CleanModule);
  if (!openImage(view, t, cleanRequested() ? p.ModuleFirmwarePath : QString())) return;

  ImageFile& image = dataFile();
  // Two bytes hold the version's hex digits: 3 and 5 give 16 * 3 + 5 = 0x35, the first version of
  // the new kind. Unreadable bytes count as 0 and so as the old kind.
  const int version = 16 * image.byteAt(0xF8F0).value_or(0) + image.byteAt(0xF8F2).value_or(0);
  // Both modules are checked before the first block goes out; one unsuitable module stops the
  // whole run, with its own message.
  for (int m = 0; m < 2; ++m) {
    const uint8_t moduleVersion = m == 0 ? s.CleanModule1Version : s.CleanModule2Version;
    if (!unsuitable(version, moduleVersion)) continue;
    // The file stays open until Fertig, Abbruch or closing.
    view.clearLog();
    view.showMessage(frame.text(m == 0 ? 45 : 46));
    view.listEnabled = false;
    if (view.changed) view.changed();
    ctx_.setPacing(kNormalPacingMs);
    return;
  }
  const bool present1 = s.TypePresent[fromOther ? 5 : 2];
  const bool present2 = s.TypePresent[fromOther ? 6 : 3];
  if (present1 && (s.CleanModule1Version == 0 || s.CleanModule1Version > 0x30)) view.appendLog(frame.text(30));
  if (present2 && (s.CleanModule2Version == 0 || s.CleanModule2Version > 0x30)) view.appendLog(frame.text(31));

  // Starts as aborted, so a refused module mode takes the same failure path as a broken block run.
  LoopEnd end = LoopEnd::Aborted;
  if (requestModuleMode(148, s.CleanModuleUpdateMode)) {
    ctx_.req().StatusPollOff = true;
    end = runBlockLoop(view, image, BlockRun{t.firstOffset, t.blockCount, t.base, [] {
                                               return engine::Job::CleanModuleFirmwareBlock;
                                             }});
  }
  if (end != LoopEnd::Finished) {
    s.CleanModuleUpdateRequested = false;
    view.abortedEnd();
    if (fromOther) waitForNormalModeAfterAbort();
    return;
  }
  view.finishedEnd(10000, [&s] {
    s.CleanModuleUpdateMode = false;
    s.DriveModuleUpdateMode = false;
    s.NormalMode = true;
  }, true);
}

void SoftwareUpdate::SendFirmwareUpdateVuzAraz() {
  engine::MachineState& s = ctx_.st();
  svc::ProgramState& p = *ctx_.program;
  DownloadFrame& view = driveView();
  ctx_.setPacing(kBlockPacingMs);
  view.ProgressBar = QString(50, u' ');
  const DownloadTarget& t = target(TargetKind::DriveModule);
  if (!openImage(view, t, driveRequested() ? p.ModuleFirmwarePath : QString())) return;

  LoopEnd end = LoopEnd::Aborted;
  if (requestModuleMode(149, s.DriveModuleUpdateMode)) {
    view.appendLog(frame.text(44));
    ctx_.req().StatusPollOff = true;
    end = runBlockLoop(view, dataFile(),
                       BlockRun{t.firstOffset, t.blockCount, t.base, [] { return engine::Job::ModuleFirmwareBlock; }});
  }
  if (end != LoopEnd::Finished) {
    s.DriveModuleUpdateRequested = false;
    p.ModuleUpdateRequest[3] = false;
    view.abortedEnd();
    waitForNormalModeAfterAbort();
    return;
  }
  // Compared by address, because driveView returns a reference to one of the two frames.
  const bool own = &view == &frame;
  view.finishedEnd(10000, [&s] { s.NormalMode = true; }, own);
  if (!own && p.EepromDefaultsLoaded) {
    // Cleared so that the notice appears once and later runs do not count the standard values as
    // freshly loaded.
    p.EepromDefaultsLoaded = false;
    frame.appendLog(frame.text(28), kRed);
  }
}

}  // namespace download
