// libFuzzer entry: the bus monitor's archive viewers over archive files as a
// technician may find them in the maker folder ("BusSpy.txt", or the two ZELK
// trace files), paged forward and back, with stop triggers that turn a page
// into a search. The page shown must be one of the archive's pages and lie
// inside the file.
//
// Input: [ZELK mode][op count] ops... [first file length (2, low first)]
//        then the archive (ZELK: the byte trace, then the tag trace).
#include <QDir>

#include <cstdlib>
#include <vector>

#include "busmonitor/archive_viewer.h"
#include "busmonitor/bus_monitor.h"
#include "base/program_state.h"
#include "fuzz_file.h"
#include "platform/install_paths.h"
#include "silent_port.h"

using namespace busmon;

namespace {

struct QuietHost : BusMonitorHost {
  void notice(const QString&) override {}
};

struct Rig : testsupport::SilentEngine {
  QuietHost host;
  BusMonitor m{eng, host};
};

void checkPage(const ArchiveViewer& v, int64_t fileSize, bool zelk) {
  if (v.PageCount < 1 || v.CurrentPage > v.PageCount) std::abort();
  if (zelk) {
    if (v.ViewerPos < 1 || v.ViewerPos > fileSize) std::abort();
    return;
  }
  // The page starts behind its marker: inside the file, after 6 bytes.
  if (v.CurrentPage < 1 || v.ViewerPos < 7 || v.ViewerPos > fileSize + 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const QString maker = [] {
    const QString root = fuzz::scratchFolder() + QStringLiteral("/Tarvix/QV_TX_Service");
    QDir().mkpath(root);
    platform::setInstallRoot(root.toStdString());
    return fuzz::scratchFolder() + QStringLiteral("/Tarvix/");
  }();
  static Rig* rig = [] {
    auto* r = new Rig;
    r->m.activate();
    return r;
  }();
  if (size < 4) return 0;
  const bool zelk = data[0] & 1;
  const size_t opCount = std::min<size_t>(data[1] % 32, size - 4);
  const uint8_t* ops = data + 2;
  const uint8_t* rest = ops + opCount;
  size_t left = size - 2 - opCount;
  size_t first = left >= 2 ? size_t(rest[0]) | size_t(rest[1]) << 8 : 0;
  rest += std::min<size_t>(2, left);
  left -= std::min<size_t>(2, left);
  if (!zelk) first = left;
  first = std::min(first, left);
  const QByteArray one(reinterpret_cast<const char*>(rest), qsizetype(first));
  const QByteArray two(reinterpret_cast<const char*>(rest + first), qsizetype(left - first));

  BusMonitor& m = rig->m;
  ArchiveViewer& v = m.viewer;
  rig->st.ZelkMode = zelk;
  m.ctl.StopTrigger.fill(false);
  QFile::remove(maker + QStringLiteral("BusSpy.txt"));
  QFile::remove(maker + QStringLiteral("BusSpyZekl1.txt"));
  QFile::remove(maker + QStringLiteral("BusSpyZekl2.txt"));
  if (zelk) {
    fuzz::writeFileAt(maker + QStringLiteral("BusSpyZekl1.txt"), one);
    fuzz::writeFileAt(maker + QStringLiteral("BusSpyZekl2.txt"), two);
  } else {
    fuzz::writeFileAt(maker + QStringLiteral("BusSpy.txt"), one);
  }
  if (!v.openViewer()) {
    // Refused archives are removed.
    if (QFile::exists(maker + QStringLiteral("BusSpy.txt")) || QFile::exists(maker + QStringLiteral("BusSpyZekl1.txt")))
      std::abort();
    v.endViewer();
    return 0;
  }
  const int64_t fileSize = one.size();
  checkPage(v, fileSize, zelk);
  for (size_t k = 0; k < opCount; ++k) {
    const uint8_t op = ops[k];
    switch (op & 7) {
      case 0: v.Plus_Click(); break;
      case 1: v.Minus_Click(); break;
      case 2: m.ctl.StopTrigger[size_t((op >> 3) % 7)] ^= true; break;
      case 3: m.ctl.stop_value[(op >> 3) & 1] = QString::number(op >> 4); break;
      case 4: v.clearSearch(); break;
      default: break;
    }
    // A search turns one page per pass; it ends at the file's end at the latest.
    for (int pass = 0; pass < 4 && (v.RedrawPending || v.SearchForward || v.SearchBackward); ++pass) {
      v.pass();
      checkPage(v, fileSize, zelk);
    }
  }
  v.pass();
  checkPage(v, fileSize, zelk);
  v.endViewer();
  return 0;
}
