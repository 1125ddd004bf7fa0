/*
 * Sends a head firmware file to the hybrid module in blocks. prepare fills the machine list,
 * chooseRow sets the folders and shows the files, start brings the controller into update mode,
 * and SendFirmwareUpdate runs the block loop and leaves out erased pages. The chosen machine and
 * file pass between these steps through the shared ProgramState, the controller's mode through
 * MachineState.
 */
#include "download/firmware/hybrid_update.h"

#include "base/program_state.h"
#include "download/block_loop.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"
#include "machines/machine_types.h"

namespace download {

namespace {

constexpr int kHybridType = 50;
const char* const kMachineFolder = "hybridmodul\\Hybridmaschine_1\\";
const char* const kPicture = "hybridmodulmaschine_1_40.jpg";
const char* const kMask = "hybridmodulmaschine_1_40Mask.jpg";

}  // namespace

// The numbers fit together: 0x5000 is 64 * 320, so a block's number is its file offset divided by
// 64. The 7872 blocks carry the numbers 320 to 8191 and end at offset 0x80000.
const DownloadTarget& hybridHeadTarget() {
  static const DownloadTarget t{TargetKind::HeadCpu, 0x7FFFF, false, 0x5000, 7872, 320, engine::Job::HeadFirmwareBlock};
  return t;
}

bool hybridPageEmpty(ImageFile& image, int page) {
  Block block{};
  // Page 1, for example, starts at 0x5000 + 2048 = 0x5800.
  const qint64 first = hybridHeadTarget().firstOffset + 64 * qint64(kHybridPageBlocks) * page;
  for (int b = 0; b < kHybridPageBlocks; ++b) {
    if (!image.readData(first + 64 * b, block)) return false;
    // The data is compared from index 2 on; the two bytes in front of it do not count.
    for (size_t k = 2; k < block.size(); ++k)
      if (block[k] != 0xFF) return false;
  }
  return true;
}

HybridUpdate::HybridUpdate(DownloadContext& context)
    : FileDownload(context, FrameConfig{QStringLiteral("M_Hybridmodul_SoftwareUpdate"), 90, QStringLiteral("*.pic")}) {}

void HybridUpdate::layoutPass() {
  AuswahlSkipBlock = false;
  notify();
}

void HybridUpdate::prepare() {
  engine::MachineState& s = ctx_.st();
  const auto& names = machines::machineNameTables().HybridModuleMachineNames;
  prepareList(QStringList{(ctx_.text ? ctx_.text(2, 1) : QString()) + QStringLiteral("  [") + names[1] +
                          QStringLiteral("]")});
  if (preselects()) {
    // Type 50 gives row 0, the only row chooseRow accepts; for another row it returns without
    // touching paths or files.
    ctx_.program->SelectedMachineType = s.MachineType - kHybridType;
    chooseRow(ctx_.program->SelectedMachineType);
  } else {
    ctx_.program->SelectedMachineType = -1;
  }
  frame.listEnabled = true;
  notify();
}

void HybridUpdate::chooseRow(int row) {
  if (row != 0) return;
  svc::ProgramState& p = *ctx_.program;
  p.SelectedMachineType = row;
  listIndex = row;
  p.WorkPath = graphicsFolder(QStringLiteral("Maschinen\\"));
  picturePath = p.WorkPath + QString::fromLatin1(kPicture);
  maskPath = p.WorkPath + QString::fromLatin1(kMask);
  p.MachineFolder = QString::fromLatin1(kMachineFolder);
  showFiles(machineFirmwareFolder(), frame.config().filePatterns);
}

void HybridUpdate::start() {
  svc::ProgramState& p = *ctx_.program;
  engine::MachineState& s = ctx_.st();
  engine::RequestInterface& r = ctx_.req();
  lockForRun();

  // A controller already in update mode needs neither the type check nor the request and gets its
  // blocks at once.
  if (!s.SoftwareUpdateMode) {
    const int type = p.SelectedMachineType + kHybridType;
    if (s.MachineType != type) {
      frame.showStep(26);
      // Only the offline test mode takes over the chosen type; otherwise a differing type is just
      // shown as a step.
      if (s.OfflineTestMode) {
        s.MachineType = int16_t(type);
        if (type == kHybridType) s.MachineName = QStringLiteral("HybridmodulFestadresse-Maschine 1");
      }
    }
    frame.showStep(27);
    run_.requestMode(engine::Job::SoftwareUpdateModeRequest, s.SoftwareUpdateMode);
    if (!run_.awaitMode(s.SoftwareUpdateMode)) {
      // Abbruch ends the handler silently; a lost link shows the aborted end.
      if (!s.AbortDownload && (r.CommFailed != 0 || s.Online == 0)) frame.abortedEnd();
      return;
    }
  }
  SendFirmwareUpdate();
}

void HybridUpdate::SendFirmwareUpdate() {
  engine::MachineState& s = ctx_.st();
  svc::ProgramState& p = *ctx_.program;
  blocksSent = 0;
  ctx_.setPacing(kBlockPacingMs);
  frame.ProgressBar = QString(50, u' ');
  const DownloadTarget& t = hybridHeadTarget();
  ImageFile& image = dataFile();
  image.close();
  // When pointAtChosenFirmware gives nothing back, the open is not tried; both cases end as a
  // refused image before a block goes out.
  if (pointAtChosenFirmware().isEmpty() || image.open(svc::localPath(p.FilePath), t) != ImageFile::OpenResult::Ok) {
    frame.refuseImage();
    frame.listEnabled = false;
    notify();
    return;
  }
  frame.appendLog(frame.text(29));
  ctx_.req().StatusPollOff = true;
  int page = -1;
  bool pageEmpty = false;
  // Copied once before the loop: a layout pass unticks AuswahlSkipBlock, and without the copy it
  // would change in mid-run which pages are sent.
  const bool whole = AuswahlSkipBlock;
  BlockRun run{t.firstOffset, t.blockCount, t.base, [&s, this] {
                 ++blocksSent;
                 return s.UpdateBlocksDirect ? engine::Job::FirmwareBlockFirst : engine::Job::HeadFirmwareBlock;
               }};
  run.skip = [&](int index) {
    // The page is read only when the page number changes: block 32 tests page 1, and blocks 33 to
    // 63 reuse the answer. This avoids reading 32 blocks for each block asked about.
    if (index / kHybridPageBlocks != page) {
      page = index / kHybridPageBlocks;
      pageEmpty = hybridPageEmpty(image, page);
    }
    return pageEmpty && !whole;
  };
  const LoopEnd end = runBlockLoop(frame, image, run);
  if (end != LoopEnd::Finished) return frame.abortedEnd();
  frame.finishedEnd(p.EepromDefaultsLoaded ? 35000u : 10000u, [&s] {
    s.SoftwareUpdateMode = false;
    s.NormalMode = true;
  }, true);
}

}  // namespace download
