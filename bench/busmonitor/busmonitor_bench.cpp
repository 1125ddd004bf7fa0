// One ring fetch as the monitor handles it: all 720 bytes decoded into the
// grid and the block appended to the archive; and the same decode with the
// window copying the changed cells onto its table (repainting off, as
// during a run).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "busmonitor/archive_viewer.h"
#include "busmonitor/bus_spy_window.h"
#include "busmonitor/record_decoders.h"
#include "busmonitor/ring.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/port_router.h"
#include "offscreen_app.h"
#include "platform/install_paths.h"
#include "silent_port.h"

namespace {

using namespace busmon;

// XOR with a fixed value keeps values distinct, and the seed adds 11 modulo 256, so every byte
// differs between two consecutive seeds and no fetch repeats the one before. For i = 5 and seed =
// 1 the byte is (185 + 11) ^ 1 = 197.
std::array<uint8_t, 720> sampleRing(int seed) {
  std::array<uint8_t, 720> r{};
  for (int i = 0; i < 720; ++i) r[size_t(i)] = uint8_t((i * 37 + seed * 11) ^ (i >> 2));
  return r;
}

void BM_DecodeAndArchiveOneFetch(benchmark::State& state) {
  // Declared before the archive so that it is destroyed after it: the archive object goes first,
  // then the folder with the file.
  QTemporaryDir dir;
  ArchiveFile archive;
  archive.open(dir.filePath(QStringLiteral("BusSpy.txt")));
  Grid g;
  Controls c;
  // Four entries are given; the other 17 of the 21 are zero-initialised.
  std::array<uint8_t, 21> slotTypes{0, 2, 5, 8};
  const BusConfig bus{0, 0, slotTypes.data(), 21};
  setUpRecordGrid(Decoder::Default, g, c);
  std::array<uint8_t, 720> copy{};
  int seed = 0;
  for (auto _ : state) {
    // Building the ring is inside the timed loop, so its small cost is part of the reported time.
    std::array<uint8_t, 720> ring = sampleRing(seed++);
    decodeRing(Decoder::Default, bus, ring.data(), copy.data(), g, c);
    // The block is built from the copy and not from the ring, so the decode that is handed the
    // copy has to come first.
    archive.append(archiveBlock(copy.data(), 119, 245, false));
    benchmark::DoNotOptimize(g.text(100, 5));
  }
}
BENCHMARK(BM_DecodeAndArchiveOneFetch)->Unit(benchmark::kMillisecond);

using testsupport::SilentPort;

void BM_DecodeAndShowOneFetch(benchmark::State& state) {
  offscreenApp("busmonitor_bench");
  SilentPort port;
  engine::MachineState st;
  engine::ConverterLibraries libs{"/nonexistent/a.so", "/nonexistent/b.so"};
  // The engine's clock stands still at 0 here.
  engine::CommEngine eng{port, libs, st, [] { return uint32_t(0); }};
  BusSpyWindow w(&eng);
  w.show();
  BusMonitor& m = w.monitor();
  std::array<uint8_t, 21> slotTypes{0, 2, 5, 8};
  const BusConfig bus{0, 0, slotTypes.data(), 21};
  setUpRecordGrid(Decoder::Default, m.grid, m.ctl);
  m.grid.redraw = false;
  // Brings the window up to the freshly set-up grid before timing, so the first pass does not pay
  // for it.
  w.changed();
  int seed = 0;
  for (auto _ : state) {
    std::array<uint8_t, 720> ring = sampleRing(seed++);
    decodeRing(Decoder::Default, bus, ring.data(), m.BusMonitorCopy.data(), m.grid, m.ctl);
    w.changed();
  }
  w.hide();
}
BENCHMARK(BM_DecodeAndShowOneFetch)->Unit(benchmark::kMillisecond);

// An archive of about 10 MB: blocks of whole rings behind their markers.
QString bigArchive(QTemporaryDir& dir) {
  const QString path = dir.filePath(QStringLiteral("BusSpy.txt"));
  QFile f(path);
  // On failure the caller gets an empty path.
  if (!f.open(QIODevice::WriteOnly)) return {};
  QByteArray block;
  block.append(char(0));
  block.append(5, char(0xAA));
  const std::array<uint8_t, 720> ring = sampleRing(3);
  // A data byte of 0xAA becomes 0xAB, so the five marker bytes stay the only 0xAA in a block.
  // Blocks are 1 + 5 + 720 = 726 bytes and are written whole, so the file ends at 14444 blocks,
  // 10486344 bytes.
  for (uint8_t b : ring) block.append(char(b == 0xAA ? 0xAB : b));
  while (f.size() < 10 * 1024 * 1024) f.write(block);
  return path;
}

void BM_CountMarkersOf10MB(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = bigArchive(dir);
  for (auto _ : state) {
    // A new object per pass: opening the file is timed along with the count, while writing it is
    // not.
    FileBytes f;
    f.open(path);
    benchmark::DoNotOptimize(countMarkers(f));
  }
}
BENCHMARK(BM_CountMarkersOf10MB)->Unit(benchmark::kMillisecond);

void BM_DrawArchivePage(benchmark::State& state) {
  offscreenApp("busmonitor_bench");
  QTemporaryDir dir;
  QDir().mkpath(dir.filePath(QStringLiteral("Tarvix/QV_TX_Service")));
  platform::setInstallRoot(dir.filePath(QStringLiteral("Tarvix/QV_TX_Service")).toStdString());
  // QFile::copy creates no folders, so the mkpath above must have run. The copy lands beside the
  // install root, one level above its last folder.
  QFile::copy(bigArchive(dir), dir.filePath(QStringLiteral("Tarvix/BusSpy.txt")));
  SilentPort port;
  engine::MachineState st;
  engine::ConverterLibraries libs{"/nonexistent/a.so", "/nonexistent/b.so"};
  engine::CommEngine eng{port, libs, st, [] { return uint32_t(0); }};
  BusSpyWindow w(&eng);
  w.show();
  BusMonitor& m = w.monitor();
  m.viewer.openViewer();
  for (auto _ : state) {
    m.viewer.Plus_Click();
    m.viewer.pass();  // decodes the page and shows it in the window
  }
  m.viewer.endViewer();
  w.hide();
}
BENCHMARK(BM_DrawArchivePage)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
