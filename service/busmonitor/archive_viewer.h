#pragma once
// The archive viewers of the bus monitor. Outside the ZELK mode the archive
// "BusSpy.txt" is shown fetch by fetch: each page is the block of records one
// fetch appended, found by its marker (five 0xAA after the marker byte),
// decoded into text, with the ticked stop triggers marked and ">"/"<"
// searching for the next page with a hit. In the ZELK mode the two trace
// files are shown side by side in pages of 720 bytes. The files are read
// through a small buffer at file positions, never whole.
#include "busmonitor/bus_grid.h"

#include <QFile>
#include <QString>

#include <array>
#include <cstdint>

namespace busmon {

class BusMonitor;

// Bound on an archive or trace file shown: far above what a monitor run writes.
inline constexpr int64_t kMaxArchiveBytes = 64 * 1024 * 1024;

// Random access to a file through a buffer; positions are 1-based as the
// viewers count them. A byte that cannot be read reads as -1.
class FileBytes {
 public:
  bool open(const QString& path);
  void close();
  bool isOpen() const { return file_.isOpen(); }
  int64_t size() const { return size_; }
  int at(int64_t pos);

 private:
  QFile file_;
  int64_t size_ = 0;
  int64_t bufStart_ = -1;  // 0-based file offset of buf_[0]
  int bufLen_ = 0;
  std::array<char, 8192> buf_{};
};

// Position after the fifth 0xAA of the first marker found from `from` on
// (the count restarts after any other byte); 0 when there is none.
int64_t nextMarker(FileBytes& f, int64_t from);
// Markers from position 2 to the end.
int64_t countMarkers(FileBytes& f);
// Reading backward from `from`: the position just after the first run of
// five 0xAA found; 0 when position 1 is reached first.
int64_t previousMarker(FileBytes& f, int64_t from);
// "##,###" with the German grouping: 1300 -> "1.300", 0 -> "".
QString groupedNumber(long value);

class ArchiveViewer {
 public:
  explicit ArchiveViewer(BusMonitor& monitor);

  // ---- viewer state ---------------------------------------------------------------
  int64_t ViewerPos = 0;
  int64_t PageCount = 0;
  int64_t CurrentPage = 0;
  int64_t RecordBytes = 0;
  bool RedrawPending = false;
  bool SearchForward = false;
  bool SearchBackward = false;
  int markerByte = 0;
  std::array<uint8_t, 720> page{};
  // Pages drawn since the viewer started (tests, benchmark).
  uint64_t pagesDrawn = 0;
  bool running() const { return running_; }

  // Click handler of Archiv: the viewer of the mode, until Stop or Exit.
  void Archiv_Click();
  void Plus_Click();
  void Minus_Click();

  // Single steps (the click handler runs them): open the archive and go to
  // the first page (false: no usable archive, the viewer has ended), one pass
  // of the loop, and the end.
  bool openViewer();
  void pass();
  void endViewer();
  // Draws the page at ViewerPos.
  void drawPage();
  // Stop clears the page search.
  void clearSearch() { SearchForward = SearchBackward = false; }
  // ViewerPos - 6 x CurrentPage: running number of the page's offset 0 less one.
  long runningBase() const { return long(ViewerPos - 6 * CurrentPage); }

 private:
  bool zelk() const { return zelkView_; }
  bool anyTicked() const;
  void noArchive(bool zelk);
  void fire(int trigger, int i, bool fromHead, bool always = false);
  QString moduleName(int m, QString current) const;
  void drawZelkPage();
  void zelkPlus();
  void zelkMinus();

  BusMonitor& m_;
  FileBytes archive_;
  FileBytes bytes_, tags_;
  bool zelkView_ = false;
  bool running_ = false;
  bool searchBegan_ = false;
};

}  // namespace busmon
