#pragma once
// The bus monitor BusSpy as plain logic: the window's state, the Start,
// Single Start, Stop and Exit sequences and the decoder loops that fetch the
// head CPU's ring through the engine (jobs 21 to 23), decode it into the grid
// and append the new records to the archive "BusSpy.txt" in the maker folder.
// The window copies the grid and the controls onto its widgets when told.
#include "busmonitor/archive_viewer.h"
#include "busmonitor/bus_grid.h"
#include "busmonitor/record_decoders.h"

#include <QFile>
#include <QString>

#include <array>
#include <functional>
#include <cstdint>
#include <memory>

namespace engine {
class CommEngine;
struct MachineState;
}  // namespace engine

namespace busmon {

class BusMonitorHost {
 public:
  virtual ~BusMonitorHost() = default;
  // The grid or the controls changed: show them.
  virtual void changed() {}
  // A message with an "ok" button; returns when it was answered or closed.
  virtual void notice(const QString& text) { (void)text; }
};

// Windows paths of the files in the maker folder.
inline constexpr const char* kArchivePath = "C:\\Tarvix\\BusSpy.txt";
inline constexpr const char* kZelkTracePath1 = "C:\\Tarvix\\BusSpyZekl1.txt";
inline constexpr const char* kZelkTracePath2 = "C:\\Tarvix\\BusSpyZekl2.txt";

// The archive of one run: opened at Start (a non-empty file is replaced by an
// empty one, an empty file kept), appended to block by block, closed by Stop.
// A file that cannot be opened or written is ignored: the run goes on.
class ArchiveFile {
 public:
  void open(const QString& localPath);
  void append(const std::vector<uint8_t>& bytes);
  void close();
  bool isOpen() const { return file_.isOpen(); }

 private:
  QFile file_;
};

class BusMonitor {
 public:
  BusMonitor(engine::CommEngine& engine, BusMonitorHost& host);
  ~BusMonitor();

  Grid grid;
  Controls ctl;

  // ---- window state (names as the window keeps them) --------------------------
  bool WindowSetUp = false;
  bool MonitorStopped = false;
  bool MonitorExit = false;
  bool FetchSeen = false;
  bool SingleShot = false;
  bool NewData = false;
  bool OverflowSeen = false;
  bool ZelkRerun = false;
  bool ZelkMonitorOn = false;
  int ArchivedUpTo = kArchivedNone;
  int NewestEnd = 0;
  int PreviousEnd = 0;
  int FetchCount = 0;
  int OverflowCount = 0;
  uint32_t LastFetchTick = 0, FetchTick = 0, FetchInterval = 0;
  uint32_t ZelkCounterA = 0, ZelkCounterB = 0;
  // Raw ring bytes of the fetch being decoded (ZELK mode: the byte tags).
  std::array<uint8_t, kRingBytes> BusMonitorCopy{};
  static constexpr int kArchivedNone = 1000;

  // Decoder loops running on the stack now.
  int loopsRunning() const { return loops_; }

  // Form activation. `messageHidden`: the activation only followed a message
  // window or the print window.
  void activate(bool messageHidden = false);
  void Start_Click();
  void Singlestart_Click();
  void Stopbutton_Click();
  // Exit button and the close box: ends a running loop, unloads the window.
  void unload();
  // A key pressed in the module-address grid at `row`.
  void moduleGridKey(int row, int keyCode);
  // A stop-trigger check box clicked.
  void setTrigger(int i, bool ticked);

  // The decoder of the connected controller.
  Decoder decoder() const;
  // The window is gone: nothing is shown any more.
  void detachHost();

  engine::CommEngine& engine() { return engine_; }
  BusMonitorHost& host() { return *host_; }
  // Tells the window to show the grid and the controls.
  void show();

  // The archive viewers (Archiv, Plus, Minus).
  ArchiveViewer viewer{*this};

 private:
  engine::MachineState& st();
  void runDecoder();
  void recordLoop(Decoder d);
  void zelkLoop();
  void decodeFetch(Decoder d);
  void scrollAfterStop();
  void scrollEndOfRun();
  void setPacing(uint32_t ms);
  void openArchive();
  void closeArchive();
  bool acquiring();
  friend class ArchiveViewer;

  engine::CommEngine& engine_;
  BusMonitorHost nullHost_;
  BusMonitorHost* host_;
  ArchiveFile archive_;
  ArchiveFile zelk1_, zelk2_;
  int loops_ = 0;
};

}  // namespace busmon
