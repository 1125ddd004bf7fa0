#include "download/block_loop.h"

#include "download/runner.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"

namespace download {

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
      return LoopEnd::Aborted;
    }
  }
  transfer.finished();
  return LoopEnd::Finished;
}

}  // namespace download
