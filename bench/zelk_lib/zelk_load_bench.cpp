// The ZELK link on a busy computer: the program's engine online on the
// simulated STM32 head unit through the real ZELK library for a while (2 min
// by default), then a whole head-CPU image (7872 packages) through the
// library, which must arrive byte for byte. Meant to run while the computer
// builds this project: scripts/zelk-load-check.sh starts that load and runs
// this program.
//
// Reported from the library's own account of its stack thread (its log line
// at stop): the longest gap between two stack steps, the gaps above 20 and
// 255 ms, how late the thread woke and how long it waited for a CPU in the
// longest gap, the stack's link events 1 and 3, device-list changes, waits of
// the stack thread above 20 ms and dropped log lines. The verdict line at the
// end says whether the link held: no gap above 255 ms, the connection kept
// and the image whole. The exit code is 0 only then.
//
// With ZELK_LOAD_READS=1 the online time is not idle: the engine reads the
// head CPU's 264 parameter bytes over and over, one request after the
// other's answer, as a technician's test window keeps the line busy.
//
// Run: build/<preset>/bench/zelk_lib/zelk_load_bench [online seconds [copy of the library's log]]
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "stm32_zelk_link.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kHeadBlocks = 7872;
int gOnlineSeconds = 120;
std::string gLogCopy;  // where the library's log is kept, if anywhere
bool gHeld = false;
bool gReads = false;  // the online time busy with reads

// A number that follows `label` in the library's summary line; -1 if absent.
double figure(const std::string& line, const std::string& label) {
  const size_t at = line.find(label);
  if (at == std::string::npos) return -1;
  return std::strtod(line.c_str() + at + label.size(), nullptr);
}

void BM_ZelkLinkUnderLoad(benchmark::State& state) {
  for (auto _ : state) {
    stm32zelk::Stm32ZelkLink w(true);
    zelkengine::ZelkEngineRig& rig = *w.rig;
    if (!zelkengine::goOnline(rig)) {
      state.SkipWithError("not online");
      break;
    }
    // Online: idle (the engine's status poll keeps going) or reading.
    const auto idleEnd = Clock::now() + std::chrono::seconds(gOnlineSeconds);
    int reads = 0, failedReads = 0;
    if (gReads) zelkengine::registerHeadAndDriveLists(rig);
    while (Clock::now() < idleEnd && rig.st.Online == 1) {
      if (!gReads) {
        rig.pass();
        continue;
      }
      for (int a = 0; a < 264; a += 64) {
        ++reads;
        if (rig.read(5, 1, a, std::min(64, 264 - a)) != engine::JobWaitResult::Done) ++failedReads;
      }
    }
    const bool keptIdle = rig.st.Online == 1 && rig.host.lostMessages == 0 && failedReads == 0;
    state.counters["reads"] = reads;
    state.counters["failed_reads"] = failedReads;

    // A whole head image.
    QByteArray file = stm32zelk::pattern(0x80000, 0x5A);
    file[0x7FFF0] = 4;
    file[0x7FFF1] = 0;
    bool imageWhole = false;
    size_t packages = 0;
    double imageSeconds = 0;
    if (keptIdle && w.put("Modul_STM32\\TX_Mediumrange\\firmware\\", "kopf.pic", file)) {
      w.head->activate();
      w.head->chooseRow(0);
      w.head->clickFile(0);
      const auto t0 = Clock::now();
      w.head->start();
      imageSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
      const auto fw = w.firmware();
      packages = fw.size();
      imageWhole = fw.size() == size_t(kHeadBlocks);
      for (const auto& [number, bytes] : fw)
        imageWhole = imageWhole && QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())) ==
                                       file.mid(0x5000 + 64 * number, 64);
    }
    const bool keptOnline = rig.st.Online == 1 && rig.host.lostMessages == 0 && w.messages.isEmpty();
    QStringList lines;
    for (const download::LogLine& l : w.head->frame.logLines) lines << l.text;
    std::printf("online %d, lost messages %d, reads %d (failed %d), messages [%s], packages %zu, window [%s]\n",
                rig.st.Online, rig.host.lostMessages, reads, failedReads, qPrintable(w.messages.join('|')), packages, qPrintable(lines.join('|')));

    // Stopped here, so that the library writes its account while its folder
    // still exists.
    rig.libs.zelkDeInit();
    rig.st.ZelkActive = false;
    const std::string log = w.libraryLog();
    if (!gLogCopy.empty()) std::ofstream(gLogCopy, std::ios::binary) << log;
    // The last account in the log, whole line.
    std::string summary;
    if (const size_t at = log.rfind("stack steps: "); at != std::string::npos) {
      const size_t from = log.rfind('\n', at);
      const size_t to = log.find('\n', at);
      summary = log.substr(from == std::string::npos ? 0 : from + 1,
                           (to == std::string::npos ? log.size() : to) - (from == std::string::npos ? 0 : from + 1));
    }
    if (summary.empty()) {
      state.SkipWithError("the library wrote no account of its stack thread");
      break;
    }
    const double longestGap = figure(summary, "longest gap ");
    const double over255 = figure(summary, ">255 ms: ");
    const double listChanges = figure(summary, "device-list changes: ");
    state.counters["longest_gap_ms"] = longestGap;
    state.counters["gaps_over_20ms"] = figure(summary, "gaps >20 ms: ");
    state.counters["gaps_over_255ms"] = over255;
    state.counters["gap_late_ms"] = figure(summary, "(woke ");
    state.counters["gap_no_cpu_ms"] = figure(summary, "without a CPU ");
    state.counters["link_evt_1"] = figure(summary, "ZELK_LINK_EVT 1: ");
    state.counters["link_evt_3"] = figure(summary, ", 3: ");
    state.counters["dev_list_changes"] = listChanges;
    state.counters["log_drops"] = figure(summary, "log lines dropped: ");
    state.counters["unanswered"] = figure(summary, "unanswered requests: ");
    state.counters["late_answers"] = figure(summary, "answers >75 ms after the request: ");
    state.counters["library_silence_ms"] = figure(summary, "longest time between two frames sent ");
    state.counters["head_unit_silence_ms"] = double(rig.unit.longestSilenceMs.load());
    const std::string rx = summary.substr(std::min(summary.size(), summary.find("receive thread without a CPU")));
    state.counters["rx_no_cpu_over_20ms"] = figure(rx, ">20 ms: ");
    state.counters["rx_no_cpu_longest_ms"] = figure(rx, "(longest ");
    state.counters["head_unit_gap_ms"] = double(rig.unit.longestStepGapMs.load());
    state.counters["image_s"] = imageSeconds;
    state.counters["image_whole"] = imageWhole ? 1 : 0;
    state.counters["online_kept"] = keptOnline ? 1 : 0;
    // The head unit leaves and rejoins the list around its update program;
    // a lost link shows as the connection or the image lost.
    gHeld = over255 == 0 && keptOnline && imageWhole;
    std::printf("library: %s\n", summary.c_str());
    std::printf("verdict: %s (longest step gap %.1f ms, gaps above 255 ms %.0f, device-list changes %.0f, "
                "online kept %d, image whole %d in %.0f s)\n",
                gHeld ? "HELD" : "BROKEN", longestGap, over255, listChanges, keptOnline, imageWhole, imageSeconds);
    std::fflush(stdout);
  }
}
BENCHMARK(BM_ZelkLinkUnderLoad)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (argc > 1) gOnlineSeconds = std::max(1, std::atoi(argv[1]));
  if (argc > 2) gLogCopy = argv[2];
  if (const char* r = std::getenv("ZELK_LOAD_READS")) gReads = std::string(r) == "1";
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return gHeld ? 0 : 1;
}
