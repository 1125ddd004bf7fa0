// The archive viewers over fixture files in a temporary maker folder: paging
// by markers, the decoding of a page, the trigger search, module names, and
// archives that cannot be shown; a monitor over an engine that sends nothing.
#include "busmonitor/archive_viewer.h"
#include "busmonitor/bus_monitor.h"

#include "base/program_state.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/port_router.h"
#include "platform/install_paths.h"
#include "outside_file_cases.h"
#include "silent_port.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <vector>

using namespace busmon;

namespace {

using testsupport::SilentPort;

struct Notices : BusMonitorHost {
  std::vector<QString> texts;
  void notice(const QString& text) override { texts.push_back(text); }
};

using Bytes = std::vector<uint8_t>;

// `records` records: module byte 1..11 (no 0xAA run), a read of a global
// address, a single 0xAA as Byte1.
Bytes records(int count, int first = 0) {
  Bytes out;
  for (int k = first; k < first + count; ++k) {
    const uint8_t rec[6] = {uint8_t(1 + k % 11), 1, uint8_t(1 + k % 3), 0xAA, uint8_t(k), 0x5A};
    out.insert(out.end(), rec, rec + 6);
  }
  return out;
}
void put(Bytes& file, uint8_t mark, const Bytes& data) {
  file.insert(file.end(), {mark, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA});
  file.insert(file.end(), data.begin(), data.end());
}
void setRecord(Bytes& file, size_t at, std::array<uint8_t, 6> rec) {
  for (size_t i = 0; i < 6; ++i) file[at + i] = rec[i];
}

class ArchiveViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    ASSERT_TRUE(QDir().mkpath(tmp_.filePath(QStringLiteral("Tarvix/QV_TX_Service"))));
    platform::setInstallRoot(tmp_.filePath(QStringLiteral("Tarvix/QV_TX_Service")).toStdString());
    m_.activate();
  }
  void write(const char* name, const Bytes& bytes) {
    QFile f(tmp_.filePath(QStringLiteral("Tarvix/") + QLatin1String(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
  }
  bool exists(const char* name) const { return QFile::exists(tmp_.filePath(QStringLiteral("Tarvix/") + QLatin1String(name))); }
  // The notice about a missing archive, naming the files looked for on this computer.
  QString noArchive(std::initializer_list<const char*> names) const {
    QString text = QStringLiteral("keine Archivdatei vorhanden");
    for (const char* name : names) text += QLatin1Char('\n') + tmp_.filePath(QStringLiteral("Tarvix/") + QLatin1String(name));
    return text;
  }
  // Three fetches: 720, 126 and 720 record bytes, the third after an overrun.
  Bytes threeBlocks() {
    Bytes f;
    put(f, 0, records(120));
    put(f, 0, records(21, 120));
    put(f, 63, records(120, 141));
    return f;
  }
  // Passes of the viewer loop until the search has ended (bounded).
  void runSearch() {
    for (int i = 0; i < 20 && (v().SearchForward || v().SearchBackward || v().RedrawPending); ++i) v().pass();
  }
  ArchiveViewer& v() { return m_.viewer; }
  const QString& cell(int offset, int col) const { return m_.grid.text(offset + 1, col); }

  QTemporaryDir tmp_;
  SilentPort port_;
  engine::MachineState st_;
  engine::ConverterLibraries libs_{"/nonexistent/a.so", "/nonexistent/b.so"};
  engine::CommEngine eng_{port_, libs_, st_, [] { return uint32_t(0); }};
  Notices host_;
  BusMonitor m_{eng_, host_};
};

}  // namespace

TEST_F(ArchiveViewerTest, PagesByMarkers) {
  write("BusSpy.txt", threeBlocks());
  ASSERT_TRUE(v().openViewer());
  EXPECT_EQ(v().PageCount, 3);
  EXPECT_EQ(m_.ctl.Archivlaenge[0], "1566");
  EXPECT_EQ(m_.ctl.Archivlaenge[1], "1.300");
  EXPECT_TRUE(m_.ctl.archiveFramesVisible);
  EXPECT_TRUE(m_.ctl.Druck);
  EXPECT_TRUE(m_.ctl.Stopbutton);
  EXPECT_FALSE(m_.ctl.Archiv);
  v().pass();
  EXPECT_EQ(m_.ctl.Archivlaenge[2], "720");
  EXPECT_EQ(cell(0, 0), "1");
  EXPECT_EQ(cell(719, 0), "720");
  EXPECT_EQ(cell(3, 5), "");  // a single 0xAA as Byte1 of a read
  EXPECT_EQ(cell(3, 2), "AA");
  EXPECT_EQ(cell(0, 4), "an:");
  EXPECT_EQ(cell(0, 6), "");
  EXPECT_FALSE(m_.ctl.Minus);
  EXPECT_TRUE(m_.ctl.Plus);

  v().Plus_Click();
  v().pass();
  EXPECT_EQ(v().CurrentPage, 2);
  EXPECT_EQ(m_.ctl.Archivlaenge[2], "126");
  EXPECT_EQ(cell(0, 0), "721");
  EXPECT_EQ(cell(125, 0), "846");
  for (int col = 0; col < kGridCols; ++col) EXPECT_EQ(cell(126, col), "") << col;
  EXPECT_EQ(cell(719, 0), "");
  EXPECT_TRUE(m_.ctl.Minus);

  v().Plus_Click();
  v().pass();
  EXPECT_EQ(v().CurrentPage, 3);
  EXPECT_EQ(cell(0, 6), "???");
  EXPECT_EQ(cell(719, 6), "???");
  EXPECT_EQ(cell(0, 0), "847");
  EXPECT_FALSE(m_.ctl.Plus);
  EXPECT_TRUE(host_.texts.empty());

  // Back to the first page.
  v().Minus_Click();
  v().Minus_Click();
  v().pass();
  EXPECT_EQ(v().CurrentPage, 1);
  EXPECT_EQ(cell(0, 0), "1");
  EXPECT_FALSE(m_.ctl.Minus);

  // One fetch: one page of 120 records, no paging.
  v().endViewer();
  Bytes one;
  put(one, 0, records(120));
  write("BusSpy.txt", one);
  ASSERT_TRUE(v().openViewer());
  v().pass();
  EXPECT_EQ(v().PageCount, 1);
  EXPECT_FALSE(m_.ctl.Plus);
  EXPECT_FALSE(m_.ctl.Minus);
  EXPECT_EQ(m_.ctl.Archivlaenge[2], "720");
  EXPECT_EQ(cell(716, 5), "Globaladresse:" + QString::number(1 + 119 % 3));  // the last record
}

TEST_F(ArchiveViewerTest, DecodingTable) {
  Bytes f;
  put(f, 0, records(120));
  // Records 0..: (module byte, command, address, byte1, byte2, cs)
  setRecord(f, 6 + 0, {0x83, 3, 7, 0x12, 0x34, 0});   // head CPU addresses module 3
  setRecord(f, 6 + 6, {0xFF, 3, 255, 0, 0, 0});       // broadcast address reset
  setRecord(f, 6 + 12, {2, 2, 2, 8, 0, 0});           // command word Restart
  setRecord(f, 6 + 18, {2, 5, 40, 0, 0, 0});          // write of an offset address
  setRecord(f, 6 + 24, {2, 1, 48, 0, 0, 0});          // module CRC
  setRecord(f, 6 + 30, {0, 1, 4, 0, 0, 0});           // module 0, error byte
  write("BusSpy.txt", f);
  ASSERT_TRUE(v().openViewer());
  v().pass();
  EXPECT_EQ(cell(0, 4), "von:");
  EXPECT_EQ(cell(0, 2), "3");
  EXPECT_EQ(m_.grid.colour(1, 2), kGreen);
  EXPECT_EQ(cell(3, 5), "Modulvariante|Modultyp");
  EXPECT_EQ(cell(4, 5), "Version");
  EXPECT_EQ(cell(5, 5), "CRC");
  EXPECT_EQ(cell(6, 5), "Broadcast");
  EXPECT_EQ(cell(6, 2), "FF");
  EXPECT_EQ(cell(8, 5), "Adresse rücksetzen");
  EXPECT_EQ(cell(9, 5), "");
  EXPECT_EQ(cell(15, 5), "Restart");
  EXPECT_EQ(cell(14, 5), "Kommando-Wort");
  EXPECT_EQ(cell(20, 5), "Offsetadresse:24");
  EXPECT_EQ(cell(26, 5), "Modul-CRC");
  EXPECT_EQ(cell(32, 5), "Fehler-Byte");
  EXPECT_EQ(cell(30, 5), "");  // offline, module 0
  EXPECT_EQ(m_.grid.colour(31 + 2, 5), kWhite);  // no box ticked: no mark
}

TEST_F(ArchiveViewerTest, TriggerSearch) {
  // Only "Stop bei Warnung": a read of address 5 on page 3.
  Bytes f = threeBlocks();
  const size_t page3 = 6 + 720 + 6 + 126 + 6;
  setRecord(f, page3 + 60, {4, 1, 5, 0, 0, 0});
  write("BusSpy.txt", f);
  m_.ctl.StopTrigger[1] = true;
  ASSERT_TRUE(v().openViewer());
  v().pass();
  v().Plus_Click();
  EXPECT_TRUE(v().SearchForward);
  runSearch();
  EXPECT_EQ(v().CurrentPage, 3);
  EXPECT_FALSE(v().SearchForward);
  EXPECT_EQ(m_.grid.topRow, 61);
  EXPECT_EQ(m_.grid.colour(63, 5), kSilver);
  EXPECT_EQ(cell(62, 5), "Warnungs-Byte");
  EXPECT_TRUE(host_.texts.empty());

  // Backward from page 3 with no hit before: the first page and the message.
  v().Minus_Click();
  runSearch();
  EXPECT_EQ(v().CurrentPage, 1);
  EXPECT_EQ(host_.texts, (std::vector<QString>{"Dateiende erreicht"}));
  EXPECT_FALSE(m_.ctl.Minus);

  // "Info-Byte vorhanden": slot type 2, byte 2 of 128 or more, sent to the module.
  st_.SlotModuleType[3] = 2;
  f = threeBlocks();
  setRecord(f, 6 + 720 + 6 + 30, {4, 1, 0, 0, 0x80, 0});
  write("BusSpy.txt", f);
  v().endViewer();
  host_.texts.clear();
  ASSERT_TRUE(v().openViewer());
  v().pass();
  v().Plus_Click();
  runSearch();
  EXPECT_EQ(v().CurrentPage, 2);
  EXPECT_EQ(cell(34, 5), "Info-Byte vorhanden");
  // Record 15 of the page (module 4, byte 2 135) is a second hit; the
  // first one is at the top.
  EXPECT_EQ(m_.ctl.Buspointer[3], "2");
  EXPECT_EQ(m_.grid.topRow, 31);

  // No hit at all: the search ends on the last page with the message.
  st_.SlotModuleType[3] = 0;
  write("BusSpy.txt", threeBlocks());
  v().endViewer();
  host_.texts.clear();
  ASSERT_TRUE(v().openViewer());
  v().pass();
  v().Plus_Click();
  runSearch();
  EXPECT_EQ(v().CurrentPage, 3);
  EXPECT_FALSE(m_.ctl.Plus);
  EXPECT_EQ(host_.texts, (std::vector<QString>{"Dateiende erreicht"}));

  // Head-CPU error on a "von:" record of a module whose slot holds type 8.
  m_.ctl.StopTrigger[1] = false;
  m_.ctl.StopTrigger[5] = true;
  st_.SlotModuleType[1] = 8;
  f = threeBlocks();
  setRecord(f, 6 + 42, {0x82, 5, 7, 0xC1, 0x03, 0});
  setRecord(f, 6 + 48, {0x82, 5, 7, 0xC1, 0x02, 0});
  write("BusSpy.txt", f);
  v().endViewer();
  ASSERT_TRUE(v().openViewer());
  v().drawPage();
  EXPECT_EQ(cell(46, 5), "Kopf CPU Fehler");
  EXPECT_EQ(cell(52, 5), "");
  EXPECT_EQ(m_.ctl.Buspointer[3], "1");
  EXPECT_EQ(m_.ctl.Buspointer[1], "42");
}

TEST_F(ArchiveViewerTest, ModuleNames) {
  Bytes f;
  put(f, 0, records(120));
  setRecord(f, 6 + 0, {3, 1, 0, 0, 0, 0});
  setRecord(f, 6 + 6, {131, 1, 0, 0, 0, 0});
  setRecord(f, 6 + 12, {0, 1, 0, 0, 0, 0});
  setRecord(f, 6 + 18, {5, 1, 0, 0, 0, 0});
  write("BusSpy.txt", f);
  // Offline: the module-address grid names them.
  m_.moduleGridKey(2, '3');
  ASSERT_TRUE(v().openViewer());
  v().pass();
  EXPECT_EQ(cell(0, 5), "Cleanmodul-1");
  EXPECT_EQ(cell(6, 5), "Cleanmodul-1");
  EXPECT_EQ(cell(12, 5), "");
  EXPECT_EQ(cell(18, 5), "");
  // Online in family 0: the slot types name them.
  st_.Online = 1;
  st_.SlotModuleType[2] = 2;
  v().drawPage();
  EXPECT_EQ(cell(0, 5), "Cleanmodul1");
  // Online in another family: the text stays.
  st_.ControllerFamily = 2;
  m_.grid.text(19, 5) = QStringLiteral("alt");
  v().drawPage();
  EXPECT_EQ(cell(18, 5), "alt");
}

TEST_F(ArchiveViewerTest, UnusableArchivesAreDeleted) {
  Bytes noMarker(800, 1);
  Bytes shortOne;
  put(shortOne, 0, records(100));  // 606 bytes
  const std::pair<const char*, Bytes> cases[] = {{"empty", {}}, {"719 bytes", Bytes(719, 0)},
                                                 {"no marker", noMarker}, {"short", shortOne}};
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    host_.texts.clear();
    write("BusSpy.txt", bytes);
    EXPECT_FALSE(v().openViewer());
    EXPECT_FALSE(exists("BusSpy.txt"));
    EXPECT_EQ(host_.texts, (std::vector<QString>{noArchive({"BusSpy.txt"})}));
    EXPECT_FALSE(m_.ctl.Druck);
    EXPECT_FALSE(m_.ctl.Stopbutton);
    EXPECT_TRUE(m_.ctl.Archiv);
    EXPECT_FALSE(m_.ctl.archiveFramesVisible);
  }
  // A missing file too.
  host_.texts.clear();
  EXPECT_FALSE(v().openViewer());
  EXPECT_EQ(host_.texts, (std::vector<QString>{noArchive({"BusSpy.txt"})}));
}

TEST_F(ArchiveViewerTest, ZelkTraceFiles) {
  st_.ZelkMode = true;
  Bytes data(1440, 0x11), tags(1440, 20);
  data[100] = 2, data[101] = 0xAA;
  tags[10] = 105, data[10] = 42;
  tags[11] = 7;
  // Different lengths, or no 2 followed by 0xAA: both deleted.
  const std::pair<Bytes, Bytes> bad[] = {{data, Bytes(1439, 0)}, {Bytes(1440, 0x11), tags}, {Bytes(700, 2), Bytes(700, 0)}};
  for (const auto& [d, t] : bad) {
    host_.texts.clear();
    write("BusSpyZekl1.txt", d);
    write("BusSpyZekl2.txt", t);
    EXPECT_FALSE(v().openViewer());
    EXPECT_FALSE(exists("BusSpyZekl1.txt"));
    EXPECT_FALSE(exists("BusSpyZekl2.txt"));
    EXPECT_EQ(host_.texts, (std::vector<QString>{noArchive({"BusSpyZekl1.txt", "BusSpyZekl2.txt"})}));
  }
  write("BusSpyZekl1.txt", data);
  write("BusSpyZekl2.txt", tags);
  m_.ctl.StopTrigger[5] = true;
  ASSERT_TRUE(v().openViewer());
  EXPECT_EQ(m_.ctl.stop_value[1], "0");
  m_.ctl.stop_value[1] = QStringLiteral("42");
  m_.grid.text(12, 4) = QStringLiteral("kept");
  v().pass();
  EXPECT_EQ(v().PageCount, 2);
  EXPECT_EQ(m_.ctl.Archivlaenge[0], "2");
  EXPECT_EQ(m_.grid.text(0, 1), "Sender(S)/Empfänger(E)");
  EXPECT_EQ(cell(0, 0), "1");
  EXPECT_EQ(cell(0, 1), "E");
  EXPECT_EQ(cell(0, 4), "Daten");
  EXPECT_EQ(cell(10, 1), "S");
  EXPECT_EQ(cell(10, 4), "Markbyte");
  EXPECT_EQ(m_.grid.colour(11, 2), kSilver);
  EXPECT_EQ(m_.grid.colour(11, 4), kSilver);
  EXPECT_EQ(m_.ctl.Buspointer[1], "8");
  EXPECT_EQ(cell(11, 4), "kept");  // tag 7 keeps the text
  v().Plus_Click();
  v().pass();
  EXPECT_EQ(cell(0, 0), "721");
  EXPECT_TRUE(m_.ctl.Minus);
  v().Plus_Click();
  EXPECT_FALSE(m_.ctl.Plus);
  v().Minus_Click();
  v().pass();
  EXPECT_EQ(cell(0, 0), "1");
}

TEST(ArchiveFiles, MarkerScanAndGrouping) {
  EXPECT_EQ(groupedNumber(0), "");
  EXPECT_EQ(groupedNumber(1300), "1.300");
  EXPECT_EQ(groupedNumber(600), "600");
  EXPECT_EQ(groupedNumber(1234567), "1.234.567");
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("a"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // Four 0xAA, a break, then a marker; a run of ten holds two.
  const Bytes b = {0, 0xAA, 0xAA, 0xAA, 0xAA, 1, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 9,
                   0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  f.write(reinterpret_cast<const char*>(b.data()), qint64(b.size()));
  f.close();
  FileBytes bytes;
  ASSERT_TRUE(bytes.open(path));
  EXPECT_EQ(countMarkers(bytes), 3);
  EXPECT_EQ(nextMarker(bytes, 2), 13);
  EXPECT_EQ(nextMarker(bytes, 13), 19);
  EXPECT_EQ(previousMarker(bytes, 12), 13);
  EXPECT_EQ(previousMarker(bytes, 11), 0);
  EXPECT_EQ(previousMarker(bytes, 5), 0);
  EXPECT_EQ(bytes.at(0), -1);
  EXPECT_EQ(bytes.at(24), -1);
  EXPECT_EQ(bytes.at(23), 0xAA);
}

// The ZELK-mode monitor: the trace files start empty, a matching send mark
// byte put into the arrays stops the monitor and scrolls to it.
TEST_F(ArchiveViewerTest, ZelkMonitorStopsOnTheMarkByte) {
  st_.ZelkMode = true;
  st_.Online = 1;
  write("BusSpyZekl1.txt", Bytes(10, 1));
  m_.WindowSetUp = false;
  m_.activate();
  EXPECT_EQ(m_.ctl.triggerCaption[5], "Stop bei Sende-Markbyte");
  EXPECT_TRUE(m_.ctl.stopValueVisible[1]);
  m_.ctl.StopTrigger[5] = true;
  m_.ctl.stop_value[0] = QStringLiteral("42");  // the other side's box
  int passes = 0;
  QTimer t;
  QObject::connect(&t, &QTimer::timeout, [&] {
    if (m_.loopsRunning() == 0) return;
    ++passes;
    EXPECT_EQ(m_.ctl.Buspointer[2], "0/0");
    eng_.req().BusMonitorBuffer[40] = 0x2A;
    m_.BusMonitorCopy[40] = 5;  // receive mark byte: compared with stop_value(0), box 0 unticked
    eng_.req().BusMonitorBuffer[30] = 0x2A;
    m_.BusMonitorCopy[30] = 105;
    if (passes == 2) m_.ctl.stop_value[1] = QStringLiteral("42");
  });
  t.start(20);
  m_.Start_Click();  // returns when the mark byte stopped it
  EXPECT_GE(passes, 2);
  EXPECT_EQ(m_.ctl.Buspointer[1], "28");
  EXPECT_EQ(m_.grid.topRow, 29);
  EXPECT_EQ(m_.grid.colour(31, 3), kSilver);
  EXPECT_EQ(m_.grid.colour(41, 3), kWhite);
  EXPECT_FALSE(m_.ZelkMonitorOn);
  EXPECT_FALSE(m_.ctl.Stopbutton);
  EXPECT_TRUE(exists("BusSpyZekl1.txt"));
  EXPECT_EQ(QFile(tmp_.filePath(QStringLiteral("Tarvix/BusSpyZekl1.txt"))).size(), 0);
  EXPECT_TRUE(exists("BusSpyZekl2.txt"));
}

// Whatever stands in the archive's place: the viewer says "keine Archivdatei
// vorhanden" at once and deletes only a file it read and found unusable, so
// a pipe, a device link, a folder or a file above the bound stay.
TEST_F(ArchiveViewerTest, OutsideInputsInTheArchivesPlace) {
  testsupport::OutsideFileLoader loader;
  loader.path = tmp_.filePath(QStringLiteral("Tarvix/BusSpy.txt")).toStdString();
  const Bytes good = threeBlocks();
  loader.good.assign(good.begin(), good.end());
  write("BusSpyZekl1.txt", Bytes(1440, 0x11));
  loader.keep = {tmp_.filePath(QStringLiteral("Tarvix/BusSpyZekl1.txt")).toStdString()};
  loader.reportsMessage = true;
  // Cut after its first fetch, it is a good archive of one page; garbage
  // holds no marker and goes like any unusable archive.
  loader.truncatedLength = 726;
  loader.mayLoad = {testsupport::OutsideInput::Truncated};
  loader.mayRemove = {testsupport::OutsideInput::Garbage};
  loader.load = [&](std::string& message) {
    host_.texts.clear();
    const bool shown = v().openViewer();
    if (!host_.texts.empty()) message = host_.texts.front().toStdString();
    if (!shown) EXPECT_EQ(host_.texts, (std::vector<QString>{noArchive({"BusSpy.txt"})}));
    return shown;
  };
  testsupport::expectOutsideInputsRefused(loader);
}
