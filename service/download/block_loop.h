#pragma once
// The block loop every firmware and text sender runs: block by block from the
// image, each handed to the engine as one job and confirmed before the next,
// then the end block (0xAA 0xAA). Between blocks the loop waits, passing to
// the event loop, and shows the progress in the panels of the window it
// reports into.
#include <cstdint>
#include <functional>

#include "download/download_frame.h"
#include "download/download_image.h"
#include "engine/job.h"

namespace download {

struct BlockRun {
  qint64 firstOffset = 0;
  int blockCount = 0;
  int base = 0;
  // The job of the next block (the head CPU's may change under the loop).
  std::function<engine::Job()> job;
  // A data block for which this holds is counted done without being sent
  // (erased flash that needs no writing); unset: every block is sent.
  std::function<bool(int index)> skip = {};
};

enum class LoopEnd {
  Finished,   // every block and the end block were confirmed
  Aborted,    // AbortDownload (Abbruch, a lost connection, closing)
  FileEnded,  // a block ran past the end of the file: the message was shown
};

// Runs the loop, reporting into `view`. With the connection lost under a
// wait, `view`'s Abbruch handler runs. A block that runs past the end of the
// file is never sent: the yellow message text 24 is shown, Timer2 goes back
// to 500 ms and the Abbruch handler runs.
LoopEnd runBlockLoop(DownloadFrame& view, ImageFile& image, const BlockRun& run);

}  // namespace download
