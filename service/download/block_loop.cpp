#include "download/block_loop.h"

#include "download/runner.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"

namespace download {

namespace {

// The jobs the loop sends its blocks with, and the confirmation of a block.
constexpr std::initializer_list<engine::Job> kBlockJobs = {
    engine::Job::HeadFirmwareBlock,   engine::Job::HeadFirmwareBlockConfirm, engine::Job::FirmwareBlockFirst,
    engine::Job::FirmwareBlockSecond, engine::Job::CleanModuleFirmwareBlock, engine::Job::ModuleFirmwareBlock,
};

// A block given up under its exchange still gets its answer, and the answer
// acts on whatever block request is pending then: it would confirm the first
// block of a download started at once (never sent), or turn that block's
// request into a confirmation. The loop ends only once the engine holds no
// block request and awaits no block answer; a lost connection or the closing
// of every window ends the wait at once.
void awaitGivenUpBlock(DownloadContext& ctx) {
  const engine::RequestInterface& r = ctx.req();
  const engine::MachineState& s = ctx.st();
  if (s.OfflineTestMode) return;
  // Abbruch is what got the loop here: only the line and the closing of every
  // window end this wait early.
  Ends ends;
  ends.abort = false;
  ends.linkLost = true;
  Runner(ctx).until(
      [&] { return !engine::jobPending(r, kBlockJobs) && !(r.TelegramSent && engine::jobSent(r, kBlockJobs)); }, ends,
      {}, std::chrono::seconds(10));
}

}  // namespace

LoopEnd runBlockLoop(DownloadFrame& view, ImageFile& image, const BlockRun& run) {
  DownloadContext& ctx = view.context();
  engine::RequestInterface& r = ctx.req();
  engine::MachineState& s = ctx.st();
  Block block{};
  TransferScope transfer(view);
  for (int index = 0; index <= run.blockCount; ++index) {
    if (s.AbortDownload) return LoopEnd::Aborted;
    if (index < run.blockCount) {
      if (!image.readData(run.firstOffset + 64 * qint64(index), block)) {
        view.showMessage(view.text(24));
        ctx.setPacing(kNormalPacingMs);
        view.abbruchClick();
        return LoopEnd::FileEnded;
      }
      setBlockNumber(block, index + run.base);
      if (run.skip && !s.OfflineTestMode && run.skip(index)) continue;
    } else {
      setEndBlock(block);
    }
    // Written only while no block request is pending.
    r.BlockNumber = int16_t(index);
    r.BlockData = block;
    if (s.OfflineTestMode) {
      r.BlockDone = true;
    } else {
      r.BlockDone = false;
      engine::startJob(r, run.job());
    }
    const bool inTime = Runner(ctx).until(
        [&] { return r.BlockDone; }, {},
        [&] {
          view.showBlockProgress(index, run.blockCount);
          if (s.Online == 0 && !s.AbortDownload) view.abbruchClick();
        });
    // The engine's watchdog ends every exchange long before the guard; a
    // cycle that stopped running ends the download instead of hanging it.
    if (!inTime || s.AbortDownload || !r.BlockDone) {
      s.AbortDownload = true;
      awaitGivenUpBlock(ctx);
      return LoopEnd::Aborted;
    }
  }
  transfer.finished();
  return LoopEnd::Finished;
}

}  // namespace download
