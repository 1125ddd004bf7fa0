/*
 * Shows a recorded bus archive page by page, or, in ZelkMode, a pair of trace files holding data
 * bytes and their tags. FileBytes gives buffered access by position, and the marker functions find
 * page starts in it. Archiv_Click opens the viewer and then loops: pass turns a page if a search
 * runs, draws what RedrawPending asks for and moves the grid to a hit. The click handlers only
 * change position and flags; the drawing follows in the next pass. Stop triggers found while
 * drawing end a search through fire, and endViewer releases the files and the buttons.
 */
#include "busmonitor/archive_viewer.h"

#include "busmonitor/bus_monitor.h"
#include "busmonitor/record_decoders.h"
#include "busmonitor/ring.h"
#include "base/local_file.h"
#include "base/program_state.h"
#include "base/wait.h"
#include "engine/comm_engine.h"
#include "engine/machine_state.h"

#include <QStringList>

#include <algorithm>

using engine::Family;

namespace busmon {

// ---- file access ---------------------------------------------------------------------

bool FileBytes::open(const QString& path) {
  close();
  file_.setFileName(path);
  // openLocalFile answers with an empty text on success. After a failure size_ stays 0 from
  // close(), so callers may ignore the result and test the size instead.
  if (!svc::openLocalFile(file_, kMaxArchiveBytes).isEmpty()) return false;
  size_ = file_.size();
  return true;
}

void FileBytes::close() {
  if (file_.isOpen()) file_.close();
  size_ = 0;
  bufStart_ = -1;
  bufLen_ = 0;
}

// Positions count from 1. The answer is -1 outside the file, with no file open or when reading
// fails, so the marker searches can compare with 0xAA without checking bounds themselves.
int FileBytes::at(int64_t pos) {
  const int64_t off = pos - 1;
  if (off < 0 || off >= size_ || !file_.isOpen()) return -1;
  if (bufStart_ < 0 || off < bufStart_ || off >= bufStart_ + bufLen_) {
    // Centred a little behind the position: the backward search reads down.
    const int64_t start = std::max<int64_t>(0, off - int64_t(buf_.size()) / 4);
    if (!file_.seek(start)) return -1;
    const qint64 n = file_.read(buf_.data(), qint64(buf_.size()));
    // The failed read may have touched the buffer, so the window is dropped; otherwise a later
    // call could take stale bytes for file content.
    if (n <= 0) {
      bufStart_ = -1;
      bufLen_ = 0;
      return -1;
    }
    bufStart_ = start;
    bufLen_ = int(n);
    if (off >= bufStart_ + bufLen_) return -1;
  }
  return uint8_t(buf_[size_t(off - bufStart_)]);
}

// Returns the position just after the first five 0xAA in a row at or after `from`, which is a
// page's first data byte, or 0 when there is none. With 0xAA at positions 2 to 6 the answer is 7.
int64_t nextMarker(FileBytes& f, int64_t from) {
  int run = 0;
  for (int64_t p = std::max<int64_t>(from, 1); p <= f.size(); ++p) {
    if (f.at(p) == 0xAA) {
      if (++run == 5) return p + 1;
    } else {
      run = 0;
    }
  }
  return 0;
}

int64_t countMarkers(FileBytes& f) {
  int64_t count = 0;
  int run = 0;
  // Position 1 is left out because it holds the marker byte in front of the first five 0xAA.
  // openViewer's nextMarker call starts at 2 as well, so a count above 0 means that it finds a
  // page.
  for (int64_t p = 2; p <= f.size(); ++p) {
    if (f.at(p) == 0xAA) {
      if (++run == 5) {
        ++count;
        run = 0;
      }
    } else {
      run = 0;
    }
  }
  return count;
}

// Searches downwards, so the fifth 0xAA met is the lowest of the run and p + 5 is the byte after
// it: the same page start that nextMarker gives for this run.
int64_t previousMarker(FileBytes& f, int64_t from) {
  int run = 0;
  for (int64_t p = std::min<int64_t>(from, f.size()); p >= 1; --p) {
    if (f.at(p) == 0xAA) {
      if (++run == 5) return p + 5;
    } else {
      run = 0;
    }
  }
  return 0;
}

// Dots are set from the right, so the places still to come keep their index: 1234567 becomes
// 1234.567, then 1.234.567. Zero gives an empty text.
QString groupedNumber(long value) {
  if (value == 0) return {};
  QString digits = QString::number(value < 0 ? -value : value);
  for (int i = int(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char('.'));
  return value < 0 ? QLatin1Char('-') + digits : digits;
}

// ---- the viewer ------------------------------------------------------------------------------

ArchiveViewer::ArchiveViewer(BusMonitor& monitor) : m_(monitor) {}

bool ArchiveViewer::anyTicked() const {
  for (int i = 0; i <= 5; ++i)
    if (m_.ctl.StopTrigger[size_t(i)]) return true;
  return false;
}

// Ends an attempt to open the viewer when there is nothing usable to show. openViewer returns
// false after it and Archiv_Click then skips endViewer, so the files and the controls must be put
// in order here.
void ArchiveViewer::noArchive(bool zelk) {
  // Only a file that was read and found unusable goes: what could not be
  // opened (a pipe, a device, a folder, a file above the bound) is not ours
  // to delete.
  const bool archiveRead = archive_.isOpen(), bytesRead = bytes_.isOpen(), tagsRead = tags_.isOpen();
  // The open states had to be noted before this, since closing loses them, and they decide below
  // which files are removed.
  archive_.close();
  bytes_.close();
  tags_.close();
  if (zelk) {
    if (bytesRead) QFile::remove(svc::localPath(QString::fromLatin1(kZelkTracePath1)));
    if (tagsRead) QFile::remove(svc::localPath(QString::fromLatin1(kZelkTracePath2)));
  } else if (archiveRead) {
    QFile::remove(svc::localPath(QString::fromLatin1(kArchivePath)));
  }
  // The notice names the files looked for, as paths on this computer.
  QString text = QStringLiteral("keine Archivdatei vorhanden");
  const QStringList looked = zelk ? QStringList{QString::fromLatin1(kZelkTracePath1), QString::fromLatin1(kZelkTracePath2)}
                                  : QStringList{QString::fromLatin1(kArchivePath)};
  for (const QString& path : looked) text += QLatin1Char('\n') + svc::localPath(path);
  m_.host().notice(text);
  m_.Stopbutton_Click();
  m_.ctl.Druck = false;
  // The viewer ended as by Stop: a later viewer or run is not ended by it.
  m_.MonitorStopped = false;
  m_.show();
}

bool ArchiveViewer::openViewer() {
  Controls& c = m_.ctl;
  Grid& g = m_.grid;
  zelkView_ = m_.engine().state().ZelkMode;
  pagesDrawn = 0;
  clearSearch();
  if (zelkView_) {
    c.triggerCaption[0] = QStringLiteral("Stop bei Empfangs-Markbyte");
    c.triggerCaption[5] = QStringLiteral("Stop bei Sende-Markbyte");
    c.stop_value = {QStringLiteral("0"), QStringLiteral("0")};
    c.stopValueVisible = {true, true};
    // The trace view knows two triggers, 0 and 5, each with its own stop value; drawZelkPage looks
    // at no others.
    for (int i = 1; i <= 4; ++i) c.triggerVisible[size_t(i)] = false;
  }
  c.Stopbutton = true;
  c.Start = c.Singlestart = c.Archiv = false;
  c.archiveFramesVisible = true;
  g.topRow = 1;
  if (zelkView_) {
    m_.MonitorStopped = false;
    bytes_.open(svc::localPath(QString::fromLatin1(kZelkTracePath1)));
    tags_.open(svc::localPath(QString::fromLatin1(kZelkTracePath2)));
    // Starts at 1 and grows with each byte pair 02 AA, so two pairs give 3. A count still at 1
    // means that no pair was found, and the files are refused below.
    PageCount = 1;
    if (bytes_.size() == tags_.size() && bytes_.size() > 719) {
      for (int64_t p = 1; p < bytes_.size(); ++p)
        if (bytes_.at(p) == 2 && bytes_.at(p + 1) == 0xAA) ++PageCount;
    }
    // Both files must have the same length because the tag at a position describes the data byte
    // at that position. A file that did not open has size 0 and fails here too.
    if (bytes_.size() != tags_.size() || bytes_.size() <= 719 || PageCount == 1) {
      noArchive(true);
      return false;
    }
    c.Druck = true;
    c.Minus = false;
    c.Plus = true;
    c.Archivlaenge[0] = QString::number(PageCount);
    c.Archivlaenge[1] = groupedNumber(long(PageCount / 100));
    c.Buspointer[0].clear();
    c.Buspointer[2] = QString::number(PageCount);
    c.Buspointer[3].clear();
    setUpZelkGrid(g, c);
    ViewerPos = 1;
    CurrentPage = 0;
    RedrawPending = true;
    m_.show();
    return true;
  }
  archive_.open(svc::localPath(QString::fromLatin1(kArchivePath)));
  PageCount = archive_.size() > 719 ? countMarkers(archive_) : 0;
  if (archive_.size() <= 719 || PageCount == 0) {
    noArchive(false);
    return false;
  }
  c.Druck = true;
  c.Buspointer[3] = QStringLiteral("0");
  ViewerPos = nextMarker(archive_, 2);
  CurrentPage = 1;
  // A page is preceded by six bytes: one marker byte and five 0xAA. ViewerPos is the first byte
  // after them, so the marker byte lies six back.
  markerByte = archive_.at(ViewerPos - 6);
  c.Minus = false;
  c.Plus = PageCount > 1;
  // Takes the six separator bytes of each page off. A file of 1452 bytes with 2 pages leaves 1440.
  RecordBytes = archive_.size() - 6 * PageCount;
  c.Archivlaenge[0] = QString::number(RecordBytes);
  // The division drops the remainder before the multiplication: 1440 gives 1442 / 12 = 120, then
  // 1200, shown as 1.200.
  c.Archivlaenge[1] = groupedNumber(long((RecordBytes + 2) / 12 * 10));
  RedrawPending = true;
  m_.show();
  return true;
}

void ArchiveViewer::pass() {
  if (!zelkView_) {
    if (SearchForward) {
      // The click that began the search has already turned a page. This pass must draw and check
      // that one first, or a hit on it would be skipped.
      if (searchBegan_) searchBegan_ = false;
      else Plus_Click();
    } else if (SearchBackward) {
      if (searchBegan_) searchBegan_ = false;
      else Minus_Click();
    }
  }
  if (RedrawPending) {
    RedrawPending = false;
    if (zelkView_) drawZelkPage();
    else drawPage();
  }
  if (!zelkView_ && !m_.ctl.Buspointer[1].isEmpty()) {
    // Buspointer[1] holds a byte offset within the page, while grid rows begin at 1 below the
    // heading: offset 24 puts row 25 on top. Clearing it afterwards makes the jump happen once, so
    // later scrolling is left alone.
    m_.grid.topRow = std::clamp<int>(int(leadingNumber(m_.ctl.Buspointer[1])) + 1, 1, kGridRows - 1);
    m_.ctl.Buspointer[1].clear();
  }
  m_.show();
}

void ArchiveViewer::endViewer() {
  archive_.close();
  if (zelkView_) {
    // Both trace files stay open until Stop closes them.
    bytes_.close();
    tags_.close();
  }
  clearSearch();
  Controls& c = m_.ctl;
  c.Stopbutton = false;
  c.Archiv = true;
  // A new recording is offered again only while a machine is online.
  c.Start = c.Singlestart = m_.engine().state().Online == 1;
  m_.MonitorStopped = false;
  running_ = false;
  m_.show();
}

void ArchiveViewer::Archiv_Click() {
  // The wait below processes window events, so the button's click can arrive again while the
  // viewer runs. A second loop must not start inside the first.
  if (running_) return;
  running_ = true;
  if (!openViewer()) {
    running_ = false;
    return;
  }
  while (!m_.MonitorStopped && !m_.MonitorExit) {
    pass();
    // A page is drawn when asked for and a search turns one page per pass;
    // otherwise the viewer sleeps until an event wants something of it.
    if (m_.MonitorStopped || m_.MonitorExit) break;
    svc::WaitOptions wait;
    // Running out of time is no error: the result is not looked at and the loop simply makes
    // another pass.
    wait.timeout = std::chrono::milliseconds(250);
    svc::waitUntil([&] {
      return RedrawPending || SearchForward || SearchBackward || m_.MonitorStopped || m_.MonitorExit ||
             !m_.ctl.Buspointer[1].isEmpty();
    }, wait);
  }
  endViewer();
}

void ArchiveViewer::Plus_Click() {
  if (zelkView_) {
    zelkPlus();
    return;
  }
  Controls& c = m_.ctl;
  bool atEnd = CurrentPage >= PageCount;
  if (!atEnd) {
    // With a trigger ticked, the click starts a search: it turns the first page itself and pass()
    // calls this method again for each further page until a hit or the end of the file.
    if (anyTicked()) {
      if (!SearchForward) searchBegan_ = true;
      SearchForward = true;
    }
    const int64_t next = nextMarker(archive_, ViewerPos + 1);
    if (next > 0) {
      ViewerPos = next;
      ++CurrentPage;
      markerByte = archive_.at(ViewerPos - 6);
    } else {
      atEnd = true;
    }
    c.Minus = CurrentPage > 1;
    if (!SearchForward) c.Plus = CurrentPage < PageCount;
  }
  if (atEnd) {
    c.Plus = false;
    SearchForward = false;
    m_.show();
    m_.host().notice(QStringLiteral("Dateiende erreicht"));
  }
  m_.grid.topRow = 1;
  RedrawPending = true;
  m_.show();
}

void ArchiveViewer::Minus_Click() {
  if (zelkView_) {
    zelkMinus();
    return;
  }
  Controls& c = m_.ctl;
  if (anyTicked()) {
    if (!SearchBackward) searchBegan_ = true;
    SearchBackward = true;
  }
  if (CurrentPage <= 1) {
    c.Minus = false;
    SearchBackward = false;
    m_.show();
    m_.host().notice(QStringLiteral("Dateiende erreicht"));
  } else {
    // ViewerPos - 1 to - 5 are this page's own 0xAA bytes and - 6 its marker byte, so the search
    // starts at the last byte of the page before. From a page at 733 it starts at 726 and finds
    // the page at 7.
    const int64_t found = previousMarker(archive_, ViewerPos - 7);
    if (found > 0) {
      ViewerPos = found;
      --CurrentPage;
      markerByte = archive_.at(ViewerPos - 6);
    }
    if (!SearchBackward) c.Minus = CurrentPage > 1;
    c.Plus = CurrentPage < PageCount;
  }
  m_.grid.topRow = 1;
  RedrawPending = true;
  m_.show();
}

// Marks a hit of a ticked trigger. The first hit on a page sets the row to jump to, rounded down
// to its six-byte frame: i = 26 gives 24. Any hit ends the search, but the counter in
// Buspointer[3] rises only for frames from the head or when `always` is set.
void ArchiveViewer::fire(int trigger, int i, bool fromHead, bool always) {
  Controls& c = m_.ctl;
  if (!c.StopTrigger[size_t(trigger)]) return;
  m_.grid.setColour(i + 1, 5, kSilver);
  if (c.Buspointer[1].isEmpty()) c.Buspointer[1] = QString::number(i - i % 6);
  if (fromHead || always) c.Buspointer[3] = QString::number(c.Buspointer[3].toInt() + 1);
  clearSearch();
}

// `m` is the address without its direction bit. `current` is the text already in the row and is
// handed back when the online machine gives no name for the address.
QString ArchiveViewer::moduleName(int m, QString current) const {
  const engine::MachineState& s = m_.engine().state();
  if (m >= 11) return QStringLiteral("Broadcast");
  if (s.Online == 1) {
    if (engine::familyOf(s) == Family::Classic || engine::familyOf(s) == Family::Stm32Head) {
      const BusConfig bus{s.ControllerFamily, s.SubFamily, s.SlotModuleType.data(), int(s.SlotModuleType.size())};
      bool named = false;
      const QString name = defaultModuleName(bus, m, &named);
      return named ? name : current;
    }
    return current;
  }
  if (m == 0) return {};
  for (size_t row = 0; row < m_.ctl.moduleAddress.size(); ++row)
    if (leadingNumber(m_.ctl.moduleAddress[row]) == m) return QString::fromUtf8(kModuleGridNames[row]);
  return {};
}

void ArchiveViewer::drawPage() {
  Controls& c = m_.ctl;
  Grid& g = m_.grid;
  const engine::MachineState& s = m_.engine().state();
  auto slotType = [&](int m) { return m >= 1 && m <= int(s.SlotModuleType.size()) ? int(s.SlotModuleType[size_t(m - 1)]) : -1; };
  c.Buspointer[1].clear();
  c.Buspointer[3] = QStringLiteral("0");
  int end = kRingBytes;
  bool fromHead = false;
  for (int i = 0; i < kRingBytes; ++i) {
    const int64_t pos = ViewerPos + i;
    if (i % 6 == 0) {
      // A page may be shorter than the ring. At each frame start the five bytes after it are
      // tested, because the byte itself may be the next page's marker byte, which can have another
      // value than 0xAA. With data at 7 to 66, the 0xAA at 68 to 72 end the page at i = 60.
      bool next = pos + 5 <= archive_.size();
      if (next) {
        bool marker = true;
        for (int k = 1; k <= 5 && marker; ++k) marker = archive_.at(pos + k) == 0xAA;
        next = !marker;
      }
      if (!next) {
        end = i;
        break;
      }
    }
    const int raw = archive_.at(pos);
    page[size_t(i)] = uint8_t(raw < 0 ? 0 : raw);
    const int row = i + 1;
    g.text(row, 6) = markerByte == kOverrunMark ? QStringLiteral("???") : QString();
    // Counts data bytes only, without the separators so far: position 733 on page 2 shows as 721.
    g.text(row, 0) = QString::number(pos - 6 * CurrentPage);
    const int start = i - i % 6;
    const int m = page[size_t(start)];
    // The later bytes of a frame are taken only once they have been read; until then `page` still
    // holds those of the page drawn before.
    const int cmd = i % 6 >= 1 ? page[size_t(start + 1)] : 0;
    const int a = i % 6 >= 2 ? page[size_t(start + 2)] : 0;
    QString& meaning = g.text(row, 5);
    switch (i % 6) {
      case 0: {
        int b = page[size_t(i)];
        if (b < 129) {
          g.text(row, 4) = QStringLiteral("an:");
          g.setColour(row, 2, kRed);
          fromHead = false;
        } else {
          g.text(row, 4) = QStringLiteral("von:");
          g.setColour(row, 2, kGreen);
          fromHead = true;
          // From 129 up the byte names a sender, address plus 128: 131 is module 3. The reduced
          // value is stored because the rest of the frame reads its address from here, and the hex
          // column shows it too. 255 stays whole as the broadcast address.
          if (b != 255) page[size_t(i)] = uint8_t(b - 128);
        }
        meaning = moduleName(page[size_t(i)], meaning);
        break;
      }
      case 1: {
        static const char* const kCmd[] = {"", "Lesen", "Schreiben 16-Bit", "Adressierung", "", "Schreiben 8-Bit"};
        const int v = page[size_t(i)];
        meaning = v >= 1 && v <= 5 ? QString::fromLatin1(kCmd[v]) : QString();
        break;
      }
      case 2: {
        // Rows are reused from page to page, so the silver of an earlier hit is taken away before
        // fire can set it anew.
        g.setColour(row, 5, kWhite);
        const int v = page[size_t(i)];
        if (cmd == 1) {
          if (v == 0) meaning = QStringLiteral("Status-Wort");
          else if (v == 4) meaning = QStringLiteral("Fehler-Byte"), fire(0, i, fromHead);
          else if (v == 5) meaning = QStringLiteral("Warnungs-Byte"), fire(1, i, fromHead);
          else if (v == 48) meaning = QStringLiteral("Modul-CRC");
          else if (v < 16) meaning = QStringLiteral("Globaladresse:") + QString::number(v);
          else meaning = QStringLiteral("Offsetadresse:") + QString::number(v - 16);
        } else if (cmd == 2 || cmd == 5) {
          if (v == 2) meaning = QStringLiteral("Kommando-Wort"), fire(2, i, fromHead);
          else if (v == 6) meaning = QStringLiteral("Zeitstempel"), fire(4, i, fromHead);
          else if (v < 16) meaning = QStringLiteral("Globaladresse:") + QString::number(v);
          else meaning = QStringLiteral("Offsetadresse:") + QString::number(v - 16), fire(3, i, fromHead);
        } else if (cmd == 3 && v == 255) {
          meaning = QStringLiteral("Adresse rücksetzen");
        } else {
          meaning.clear();
        }
        break;
      }
      case 3: {
        static const std::pair<int, const char*> kWords[] = {
            {1, "Shutdown"}, {2, "Servicemodus"}, {4, "Selbsttest"}, {8, "Restart"}, {16, "Kommunikationstimeout inaktiv"}};
        // The word is compared as a whole, not bit by bit: 4 reads "Selbsttest", while 5 leaves
        // the field empty.
        meaning.clear();
        if (cmd == 2 && a == 2)
          for (const auto& [v, t] : kWords)
            if (page[size_t(i)] == v) meaning = QString::fromLatin1(t);
        if (m != 255 && cmd == 3) meaning = QStringLiteral("Modulvariante|Modultyp");
        break;
      }
      case 4: {
        g.setColour(row, 5, kWhite);
        const int b = page[size_t(i)];
        const int byte1 = page[size_t(start + 3)];
        if (m > 20) {
          meaning.clear();
        } else if (c.StopTrigger[1] && slotType(m) == 2 && b >= 128 && !fromHead) {
          meaning = QStringLiteral("Info-Byte vorhanden");
          // This frame goes to the module, which fire would not count by itself; `always` makes it
          // count.
          fire(1, i, fromHead, true);
        } else if (m != 255 && cmd == 3) {
          meaning = QStringLiteral("Version");
        } else {
          meaning.clear();
        }
        // Needs both top bits of the byte before and the lowest bit of this one, as in C1 followed
        // by 01. It comes last because its text replaces the one chosen above.
        if (m >= 1 && m <= 9 && fromHead && slotType(m) == 8 && (byte1 & 0xC0) == 0xC0 && (b & 1) &&
            c.StopTrigger[5]) {
          meaning = QStringLiteral("Kopf CPU Fehler");
          g.setColour(row, 5, kSilver);
          if (c.Buspointer[1].isEmpty()) {
            c.Buspointer[1] = QString::number(start);
            c.Buspointer[3] = QStringLiteral("1");
          }
          clearSearch();
        }
        break;
      }
      default:
        meaning = QStringLiteral("CRC");
        break;
    }
    g.text(row, 2) = hexByte(page[size_t(i)]);
  }
  if (end < kRingBytes) {
    // The rows after a short page would otherwise still show the texts of the page before.
    for (int i = end; i < kRingBytes; ++i)
      for (int col = 0; col < kGridCols; ++col) g.text(i + 1, col).clear();
  }
  c.Archivlaenge[2] = QString::number(end);
  ++pagesDrawn;
}

void ArchiveViewer::drawZelkPage() {
  Controls& c = m_.ctl;
  Grid& g = m_.grid;
  c.Buspointer[1].clear();
  c.Buspointer[3] = QStringLiteral("0");
  long values[2] = {0, 0};
  // Read once for the whole page. A stop value that is not a whole number switches its comparison
  // off instead of counting as 0.
  const bool numeric[2] = {isWholeNumber(c.stop_value[0], &values[0]), isWholeNumber(c.stop_value[1], &values[1])};
  for (int i = 0; i < kRingBytes; ++i) {
    const int64_t p = ViewerPos + i;
    const bool inside = p <= bytes_.size();
    // Positions after the end of the file, and bytes that cannot be read, are shown as 0.
    const int d = inside ? std::max(0, bytes_.at(p)) : 0;
    const int t = inside ? std::max(0, tags_.at(p)) : 0;
    const int row = i + 1;
    g.text(row, 0) = QString::number(p);
    g.text(row, 2) = QStringLiteral("0x") + hexByte(d);
    g.text(row, 3) = QString::number(d);
    for (int col = 2; col <= 4; ++col) g.setColour(row, col, kWhite);
    if (const ZelkTag* tag = zelkTag(t)) {
      g.text(row, 1) = QString::fromLatin1(tag->side);
      g.text(row, 4) = QString::fromUtf8(tag->field);
      g.setColour(row, 1, t < 100 ? kYellow : kGreen);
    }
    // Tag 5 belongs to trigger 0 and the first stop value, tag 105 to trigger 5 and the second;
    // other tags never stop.
    const int side = t == 5 ? 0 : t == 105 ? 1 : -1;
    if (side >= 0 && c.StopTrigger[side == 0 ? 0 : 5] && numeric[side] && values[side] == d) {
      for (int col = 2; col <= 4; ++col) g.setColour(row, col, kSilver);
      if (c.Buspointer[1].isEmpty()) c.Buspointer[1] = QString::number(i - 2);
      c.Buspointer[3] = QString::number(c.Buspointer[3].toInt() + 1);
    }
  }
  g.redraw = true;
  ++pagesDrawn;
}

void ArchiveViewer::zelkPlus() {
  // Trace pages have a fixed length of 720 bytes and no markers. With 1440 bytes the view goes
  // from 1 to 721; the next click would reach 1441, so it stays and greys the button.
  if (ViewerPos + 720 >= bytes_.size()) {
    m_.ctl.Plus = false;
  } else {
    ViewerPos += 720;
    m_.ctl.Minus = true;
    RedrawPending = true;
  }
  m_.show();
}

void ArchiveViewer::zelkMinus() {
  // Position 721 is the first from which a whole page back is possible, and it leads to 1.
  if (ViewerPos <= 720) {
    m_.ctl.Minus = false;
  } else {
    ViewerPos -= 720;
    m_.ctl.Plus = true;
    RedrawPending = true;
  }
  m_.show();
}

}  // namespace busmon
