#pragma once
// What the program marked as a running transfer while a download stepped,
// and whether a window's log told the user to repeat it.
#include <algorithm>
#include <vector>

#include "base/program_state.h"
#include "download/download_frame.h"

namespace dltest {

struct TransferWatch {
  std::vector<svc::Transfer> marks{svc::Transfer::None};  // each change of the mark, in order
  // Called on every pass of the download's waits.
  void look() {
    const svc::Transfer now = svc::state().RunningTransfer;
    if (marks.back() != now) marks.push_back(now);
  }
  bool saw(svc::Transfer t) const { return std::find(marks.begin(), marks.end(), t) != marks.end(); }
};

// The red line that a broken transfer must be repeated.
inline bool logsRepeat(const download::DownloadFrame& f, svc::Transfer t) {
  const QString line = svc::transferInterruptedText(t);
  return std::any_of(f.logLines.begin(), f.logLines.end(), [&](const download::LogLine& l) { return l.text == line; });
}

}  // namespace dltest
