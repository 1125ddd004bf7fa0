// The ring arithmetic, the record decoders and the ZELK-mode view as tables
// of bytes in and cells out.
#include "busmonitor/print_range.h"
#include "busmonitor/record_decoders.h"
#include "busmonitor/ring.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <array>
#include <vector>

using namespace busmon;

// newestEnd rounds a write position down to the end of the last whole six-byte record before it.
// Position 250 lies in record 41, which starts at 246, so the answer is 245. Positions 0 to 5 have
// no whole record before them in this lap, so the answer wraps round to 719.
TEST(Ring, NewestEndAndNewRanges) {
  for (int p = 0; p <= 5; ++p) EXPECT_EQ(newestEnd(p), 719) << p;
  for (int p = 6; p <= 11; ++p) EXPECT_EQ(newestEnd(p), 5) << p;
  EXPECT_EQ(newestEnd(250), 245);
  EXPECT_EQ(newestEnd(719), 713);

  // The ranges are inclusive offset pairs in the order their bytes are archived, oldest first, and
  // bytes is their total length. Without an overrun the first range starts one past archived: 713
  // and 11 give 714 to 719 and then 0 to 11, which is 6 + 12 = 18 bytes.
  struct Case {
    int archived, newest;
    bool overrun;
    std::vector<std::pair<int, int>> ranges;
    size_t bytes;
  };
  // Equal archived and newest offsets count as a full lap, so the whole ring is taken. With 719
  // twice the first range is 720 to 719, which is empty, so a loop over the ranges has to accept a
  // start one above the end. After an overrun the archived offset 119 is ignored and copying
  // begins right behind the newest byte.
  const Case cases[] = {
      {1000, 245, false, {{246, 719}, {0, 245}}, 720},  // first fetch of a run
      {119, 245, false, {{120, 245}}, 126},              // records 20..40
      {713, 11, false, {{714, 719}, {0, 11}}, 18},       // passed offset 719
      {245, 245, false, {{246, 719}, {0, 245}}, 720},    // nothing moved: a whole ring
      {719, 719, false, {{720, 719}, {0, 719}}, 720},
      {119, 245, true, {{246, 719}, {0, 245}}, 720},     // after an overrun
  };
  std::array<uint8_t, 720> ring{};
  // 7 and 256 share no factor, so the values repeat only after 256 offsets. A block copied from a
  // neighbouring offset, or with its two ranges swapped, therefore fails the comparison below.
  for (int i = 0; i < 720; ++i) ring[size_t(i)] = uint8_t(i * 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.archived << " " << c.newest << " " << c.overrun);
    EXPECT_EQ(newRanges(c.archived, c.newest, c.overrun), c.ranges);
    const std::vector<uint8_t> block = archiveBlock(ring.data(), c.archived, c.newest, c.overrun);
    // The loop at the end indexes the block by a running position, so a wrong length has to end
    // the test here. The 6 is the header in front of the ring bytes.
    ASSERT_EQ(block.size(), 6 + c.bytes);
    EXPECT_EQ(block[0], c.overrun ? 63 : 0);
    for (int k = 1; k < 6; ++k) EXPECT_EQ(block[size_t(k)], 0xAA);
    size_t at = 6;
    for (const auto& [from, to] : c.ranges)
      for (int i = from; i <= to; ++i) EXPECT_EQ(block[at++], ring[size_t(i)]);
  }
  // A count of exactly one ring length still fits; the first byte beyond it makes an overrun.
  EXPECT_FALSE(isOverrun(720));
  EXPECT_TRUE(isOverrun(721));
}

namespace {

// Owns the buffers that a decode works on. The decoder changes ring in place and puts the raw
// bytes in copy, so a second decode on the same rig reads what the first one left. The slot table
// has entries 0 to 20, and type 0 stands in each until a test sets it.
struct DecodeRig {
  std::array<uint8_t, 720> ring{};
  std::array<uint8_t, 720> copy{};
  std::array<uint8_t, 21> slotTypes{};
  Grid g;
  Controls c;
  int family = 0, subFamily = 0;

  DecodeRig() {
    // Unused records: a read of the status word by module 12.
    for (int k = 0; k < 120; ++k) record(k, {12, 1, 0, 0, 0, 0});
    // Hits from the head CPU are counted up from this text, so the tests expect "0", "1" or "2"
    // afterwards.
    c.Buspointer[3] = QStringLiteral("0");
  }
  void record(int k, std::array<uint8_t, 6> bytes) {
    for (int i = 0; i < 6; ++i) ring[size_t(6 * k + i)] = bytes[size_t(i)];
  }
  // The grid is set up again on each call, but leftover text in column 5 survives that. Tests rely
  // on this when they write a cell first and then check whether the decoder kept or emptied it.
  TriggerHits decode(Decoder d) {
    setUpRecordGrid(d, g, c);
    const BusConfig bus{family, subFamily, slotTypes.data(), int(slotTypes.size())};
    return decodeRing(d, bus, ring.data(), copy.data(), g, c);
  }
  // Column `col` of the row of byte `field` of record k.
  const QString& text(int k, int field, int col) const { return g.text(6 * k + field + 1, col); }
  // Row 0 holds the headings, hence the + 1: byte 3 of record 7 is ring offset 45 and stands in
  // row 46.
  uint32_t colour(int k, int field, int col) const { return g.colour(6 * k + field + 1, col); }
};

}  // namespace

TEST(RecordDecoders, OneRowPerRecord) {
  // One record goes in and one cell is checked, so a record with several interesting cells appears
  // in several cases.
  struct Case {
    const char* what;
    Decoder d;
    int family, subFamily;
    std::array<uint8_t, 6> record;
    std::vector<std::pair<int, int>> slotList;  // (slot, type)
    int field, col;
    QString text;
    uint32_t colour = 0;  // 0: not checked
  };
  // The module byte is shown without its source marking: 0x85 becomes 5 in the default decoder,
  // 0xC5 becomes 5 in the compact one and 0xC4 becomes 84 in the hybrid one. Address 20 is shown
  // as offset 4, that is 16 less, while address 3 keeps its number and 48 has a text of its own.
  const Case cases[] = {
      {"head CPU to 5", Decoder::Default, 0, 0, {0x85, 1, 0, 0, 0, 0}, {}, 0, 4, "Kopf-CPU:"},
      {"head CPU hex", Decoder::Default, 0, 0, {0x85, 1, 0, 0, 0, 0}, {}, 0, 2, "5", kGreen},
      {"broadcast", Decoder::Default, 0, 0, {0xFF, 1, 0, 0, 0, 0}, {}, 0, 5, "Broadcast"},
      {"broadcast hex", Decoder::Default, 0, 0, {0xFF, 1, 0, 0, 0, 0}, {}, 0, 2, "FF", kGreen},
      {"module 12", Decoder::Default, 0, 0, {12, 1, 0, 0, 0, 0}, {}, 0, 4, "Modul:"},
      {"module 12 name", Decoder::Default, 0, 0, {12, 1, 0, 0, 0, 0}, {}, 0, 5, "Broadcast"},
      {"module 128", Decoder::Default, 0, 0, {0x80, 1, 0, 0, 0, 0}, {}, 0, 2, "80", kRed},
      {"module 0", Decoder::Default, 0, 0, {0, 1, 0, 0, 0, 0}, {}, 4, 5, "BUS-SPY Fehler"},
      {"read 20", Decoder::Default, 0, 0, {2, 1, 20, 0, 0, 0}, {}, 2, 5, "Offsetadresse:4"},
      {"read 3", Decoder::Default, 0, 0, {2, 1, 3, 0, 0, 0}, {}, 2, 5, "Globaladresse:3"},
      {"write 3", Decoder::Default, 0, 0, {2, 5, 3, 0, 0, 0}, {}, 2, 5, "Globaladresse:3"},
      {"read 48", Decoder::Default, 0, 0, {2, 1, 48, 0, 0, 0}, {}, 2, 5, "Modul-CRC"},
      {"reset", Decoder::Default, 0, 0, {2, 3, 255, 0, 0, 0}, {}, 2, 5, "Adresse rücksetzen"},
      {"restart", Decoder::Default, 0, 0, {0x82, 2, 2, 8, 0, 0}, {}, 3, 5, "Restart"},
      {"restart hybrid", Decoder::HybridModule, 4, 0, {0x82, 2, 2, 8, 0, 0}, {}, 3, 5, "Restart"},
      {"restart compact", Decoder::Compact, 2, 0, {0x82, 2, 2, 8, 0, 0}, {}, 3, 5, "Restart"},
      {"addressing type", Decoder::Default, 0, 0, {3, 3, 7, 1, 2, 0}, {}, 3, 5, "Modulvariante|Modultyp"},
      {"addressing version", Decoder::Default, 0, 0, {3, 3, 7, 1, 2, 0}, {}, 4, 5, "Version"},
      {"addressing broadcast", Decoder::Default, 0, 0, {0xFF, 3, 7, 1, 2, 0}, {}, 4, 5, ""},
      {"check byte", Decoder::Default, 0, 0, {2, 1, 0, 0, 0, 0x5A}, {}, 5, 5, "CRC"},
      {"family 0 slot 1", Decoder::Default, 0, 0, {2, 1, 0, 0, 0, 0}, {{1, 2}}, 0, 5, "Cleanmodul1"},
      {"family 5 line 2", Decoder::Default, 5, 2, {3, 1, 0, 0, 0, 0}, {{3, 3}}, 0, 5, "DXR-Fahrmodul"},
      {"family 5 line 1 type 12", Decoder::Default, 5, 1, {4, 1, 0, 0, 0, 0}, {{4, 12}}, 0, 5, "Lademodul"},
      {"compact single", Decoder::Compact, 2, 0, {0xC5, 1, 0, 0, 0, 0}, {}, 0, 4, "Single:"},
      {"compact single hex", Decoder::Compact, 2, 0, {0xC5, 1, 0, 0, 0, 0}, {}, 0, 2, "5", kRed},
      {"compact service", Decoder::Compact, 2, 0, {0x10, 1, 0, 0, 0, 0}, {}, 0, 4, "Servmodul:"},
      {"compact service colour", Decoder::Compact, 2, 0, {0x10, 1, 0, 0, 0, 0}, {}, 0, 2, "10", kGreen},
      {"compact broadcast", Decoder::Compact, 2, 0, {0xFF, 1, 0, 0, 0, 0}, {}, 0, 5, "Broadcast"},
      {"hybrid 0xC4", Decoder::HybridModule, 4, 0, {0xC4, 1, 0, 0, 0, 0}, {}, 0, 5, "Fahrmodul"},
      {"hybrid 0xC4 hex", Decoder::HybridModule, 4, 0, {0xC4, 1, 0, 0, 0, 0}, {}, 0, 2, "84", kGreen},
      {"hybrid 0xE4", Decoder::HybridModule, 4, 0, {0xE4, 1, 0, 0, 0, 0}, {}, 0, 5, "Servicemodul"},
      {"hybrid byte1 emptied", Decoder::HybridModule, 4, 0, {0x81, 1, 0, 9, 0, 0}, {}, 3, 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecodeRig rig;
    rig.family = c.family;
    rig.subFamily = c.subFamily;
    // The name lookup depends on the family. In family 0 module 2 takes its type from slot 1, one
    // below its number, while in family 5 module 3 uses slot 3 directly.
    for (const auto& [slot, type] : c.slotList) rig.slotTypes[size_t(slot)] = uint8_t(type);
    // The record under test at record 7; a leftover text in its cells shows
    // where a decoder keeps text it does not write.
    rig.record(7, c.record);
    // Record 7 fills rows 43 to 48. Because of the leftover, a case that expects an empty text
    // proves that the decoder cleared the cell, not merely that it skipped it.
    for (int f = 0; f < 6; ++f) rig.g.text(43 + f, 5) = QStringLiteral("alt");
    rig.decode(c.d);
    EXPECT_EQ(rig.text(7, c.field, c.col), c.text);
    if (c.colour) {
      EXPECT_EQ(rig.colour(7, c.field, c.col), c.colour);
    }
    // Record 7 starts at offset 6 * 7 = 42. For 0x85 the ring holds 5 after the decode, while the
    // copy must still hold 0x85.
    EXPECT_EQ(rig.copy[42], c.record[0]);  // the raw byte stays for the archive
  }
}

TEST(RecordDecoders, KeptTextsAndSetUp) {
  DecodeRig rig;
  rig.record(1, {0, 9, 0, 0, 0, 0});  // family 0, module 0: no slot, no name; unknown command
  rig.g.text(7, 5) = QStringLiteral("alt");
  rig.g.text(8, 5) = QStringLiteral("alt");
  rig.decode(Decoder::Default);
  // Module 0 in family 0 has no slot below it to look in, so the name cell is left as it was.
  EXPECT_EQ(rig.text(1, 0, 5), "alt");
  EXPECT_EQ(rig.text(1, 1, 5), "");  // the default decoder empties an unknown command
  EXPECT_EQ(rig.g.text(0, 4), "Quelle");
  EXPECT_EQ(rig.g.text(1, 1), "Modul");
  EXPECT_EQ(rig.g.text(720, 1), "CS");
  EXPECT_EQ(rig.g.text(720, 0), "719");
  // Row 7 is the module byte of record 1. The grey in column 0 marks where a record begins, and
  // the row after it carries no colour.
  EXPECT_EQ(rig.g.colour(7, 0), kGrey);
  EXPECT_EQ(rig.g.colour(8, 0), kNoColour);

  DecodeRig compact;
  compact.record(1, {0x10, 9, 0, 0, 0, 0});
  compact.g.text(8, 5) = QStringLiteral("alt");
  compact.decode(Decoder::Compact);
  // The same unknown command 9 that the default decoder empties leaves the old text standing here.
  // The two decoders must not be merged on this point.
  EXPECT_EQ(compact.text(1, 1, 5), "alt");

  DecodeRig hybrid;
  hybrid.c.StopTrigger[4] = true;
  hybrid.decode(Decoder::HybridModule);
  EXPECT_EQ(hybrid.c.triggerCaption[4], "Stop nach Parameter lesen");
}

TEST(RecordDecoders, StopTriggers) {
  // Stop nach Zeitscheibe: read of 60 from module 2, slot 2 of type 5.
  for (const bool ticked : {true, false}) {
    DecodeRig rig;
    rig.slotTypes[2] = 5;
    rig.c.StopTrigger[4] = ticked;
    rig.record(10, {2, 1, 60, 0, 0, 0});
    EXPECT_EQ(rig.decode(Decoder::Default).fired, ticked);
    EXPECT_EQ(rig.text(10, 2, 5), "Offsetadresse:44");
    EXPECT_EQ(rig.colour(10, 2, 5), ticked ? kSilver : kWhite);
    // This 60 is the ring offset of record 10, 6 * 10, and not the address 60 that happens to
    // stand in the record.
    EXPECT_EQ(rig.c.Buspointer[1], ticked ? "60" : "");
    EXPECT_EQ(rig.c.Buspointer[3], "0");  // sent by a module
  }
  // Outside the slot table, or a type other than 5 and 6: no trigger.
  for (const int module : {3, 25}) {
    // The read trigger looks in the slot with the module's own number. Module 3 finds type 4
    // there, and module 25 lies past the last slot, 20, so the lookup has to check its bounds.
    DecodeRig rig;
    rig.slotTypes[2] = 5;
    rig.slotTypes[3] = 4;
    rig.c.StopTrigger[4] = true;
    rig.record(10, {uint8_t(module), 1, 60, 0, 0, 0});
    EXPECT_FALSE(rig.decode(Decoder::Default).fired) << module;
  }
  // Head-CPU error: modules 1..9 from the head CPU, slot m - 1 of type 8.
  struct HeadCase {
    uint8_t byte1, byte2;
    bool fires;
  };
  // Each case that must not fire differs from the firing one in a single byte, so both bytes are
  // shown to take part in the decision.
  for (const HeadCase& h : {HeadCase{0xC1, 0x03, true}, HeadCase{0xC1, 0x02, false}, HeadCase{0xBF, 0x03, false}}) {
    DecodeRig rig;
    // 0x83 is the head CPU addressing module 3, and this trigger looks one slot lower, at 3 - 1 =
    // 2.
    rig.slotTypes[2] = 8;
    rig.c.StopTrigger[5] = true;
    rig.record(20, {0x83, 5, 7, h.byte1, h.byte2, 0});
    EXPECT_EQ(rig.decode(Decoder::Default).fired, h.fires);
    EXPECT_EQ(rig.text(20, 4, 5), h.fires ? "Kopf CPU Fehler" : "");
    EXPECT_EQ(rig.c.Buspointer[3], h.fires ? "1" : "0");
    EXPECT_EQ(rig.c.Buspointer[1], h.fires ? "120" : "");
  }
  // Two hits: both silver, the first one's offset; head-CPU records count.
  DecodeRig rig;
  rig.c.StopTrigger[1] = true;
  rig.c.StopTrigger[2] = true;
  rig.record(30, {0x82, 1, 5, 0, 0, 0});
  rig.record(40, {0x82, 2, 2, 1, 0, 0});
  EXPECT_TRUE(rig.decode(Decoder::Default).fired);
  EXPECT_EQ(rig.colour(30, 2, 5), kSilver);
  EXPECT_EQ(rig.colour(40, 2, 5), kSilver);
  // Record 30 comes first, so its offset 6 * 30 = 180 is kept when record 40 hits as well, while
  // the count goes on to 2.
  EXPECT_EQ(rig.c.Buspointer[1], "180");
  EXPECT_EQ(rig.c.Buspointer[3], "2");
  // Hybrid: offset reads stop with trigger 4, a time stamp does not.
  DecodeRig hybrid;
  hybrid.c.StopTrigger[4] = true;
  hybrid.record(50, {0x10, 5, 6, 0, 0, 0});
  EXPECT_FALSE(hybrid.decode(Decoder::HybridModule).fired);
  hybrid.record(51, {0x10, 1, 20, 0, 0, 0});
  // Record 50 is still in the ring from the decode above, so the offset 6 * 51 = 306 shows that
  // the stop came from the new record.
  EXPECT_TRUE(hybrid.decode(Decoder::HybridModule).fired);
  EXPECT_EQ(hybrid.c.Buspointer[1], "306");
}

TEST(RecordDecoders, AnyBytesDecodeWithoutFault) {
  // Whatever the ring holds, the decode stays inside the ring's rows, keeps
  // the raw bytes in the copy, shows every byte as it leaves it in the ring,
  // changes only module bytes of the head CPU (and only down to a module
  // number) and points a fired trigger at a record inside the ring.
  const QStringList sources = {"Modul:", "Kopf-CPU:", "Servmodul:", "Single:"};
  const QStringList headSources = {"Kopf-CPU:", "Single:"};
  // Four seeds of 120 records give the numbers 0 to 479, which wrap in a byte and so cover 0 to
  // 255 completely.
  for (int seed = 0; seed < 4; ++seed) {
    std::array<uint8_t, 720> bytes{};
    for (int i = 0; i < 720; ++i) bytes[size_t(i)] = uint8_t((i * 37 + seed * 101) ^ (i >> 3));
    // Over the seeds, every value stands in a module byte.
    for (int k = 0; k < 120; ++k) bytes[size_t(6 * k)] = uint8_t(seed * 120 + k);
    for (Decoder d : {Decoder::Default, Decoder::Compact, Decoder::HybridModule})
      for (int f : {0, 4, 5}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " decoder " << int(d) << " family " << f);
        DecodeRig rig;
        // With each trigger ticked, the random records can reach the stop handling as well as the
        // plain text output.
        rig.c.StopTrigger.fill(true);
        // Replaces the filler records that the constructor wrote, so nothing but the generated
        // bytes is decoded.
        rig.ring = bytes;
        rig.family = f;
        rig.subFamily = seed;
        rig.decode(d);
        EXPECT_EQ(rig.copy, bytes);
        for (int i = 0; i < 720; ++i) {
          const int row = i + 1;
          // The expected text comes from the ring after the decode, not from the input, because
          // the module byte may have been reduced by then.
          EXPECT_EQ(rig.g.text(row, 2), hexByte(rig.ring[size_t(i)])) << i;
          // Bytes 1 to 5 of a record must come through unchanged. Only byte 0, the module byte,
          // goes on to the source checks below.
          if (i % 6 != 0) {
            EXPECT_EQ(rig.ring[size_t(i)], bytes[size_t(i)]) << i;
            continue;
          }
          const QString& source = rig.g.text(row, 4);
          EXPECT_TRUE(sources.contains(source)) << i << " " << source.toStdString();
          if (rig.ring[size_t(i)] != bytes[size_t(i)]) {
            EXPECT_TRUE(headSources.contains(source)) << i;
            EXPECT_LT(rig.ring[size_t(i)], bytes[size_t(i)]) << i;
          }
        }
        // Row 720 belongs to the last ring byte, so text in any later row means that a decoder
        // wrote past the ring. The first such cell ends the test.
        for (int row = 721; row < kGridRows; ++row)
          for (int col = 0; col < kGridCols; ++col) ASSERT_TRUE(rig.g.text(row, col).isEmpty()) << row << " " << col;
        if (!rig.c.Buspointer[1].isEmpty()) {
          bool number = false;
          const int at = rig.c.Buspointer[1].toInt(&number);
          EXPECT_TRUE(number);
          EXPECT_GE(at, 0);
          // 714 is 6 * 119, the start of the last record and so the highest offset a trigger may
          // report.
          EXPECT_LE(at, 714);
        }
      }
  }
}

// In this view each byte stands for itself and a parallel tag array says what it is. Tag 5 gives
// "E" and tag 105 gives "S" in column 1, while tag 0 leaves columns 1 and 4 empty.
TEST(ZelkView, TagsAndMarkBytes) {
  Grid g;
  Controls c;
  setUpZelkGrid(g, c);
  EXPECT_EQ(c.triggerCaption[0], "Stop bei Empfangs-Markbyte");
  EXPECT_EQ(c.triggerCaption[5], "Stop bei Sende-Markbyte");
  EXPECT_FALSE(c.triggerVisible[1]);
  EXPECT_TRUE(c.stopValueVisible[1]);
  EXPECT_EQ(c.stop_value[1], "0");
  std::array<uint8_t, 720> bytes{}, tags{};
  EXPECT_FALSE(drawZelkPass(bytes.data(), tags.data(), 0, 0, 0, g, c));
  EXPECT_EQ(g.text(100, 0), "99");
  EXPECT_EQ(g.text(100, 2), "0x0");
  EXPECT_EQ(g.text(100, 3), "0");
  EXPECT_EQ(g.text(100, 1), "");
  EXPECT_EQ(g.text(100, 4), "");
  EXPECT_EQ(c.Buspointer[2], "0/0");

  // Tag 5 matches only the receive box; tag 7 leaves columns 1 and 4.
  bytes[10] = 0x2A, tags[10] = 5;
  bytes[20] = 0x2A, tags[20] = 105;
  tags[30] = 7;
  g.text(31, 1) = QStringLiteral("x");
  g.text(31, 4) = QStringLiteral("y");
  c.StopTrigger[0] = true;
  // The stop value is typed in decimal, so 42 is meant to match the byte 0x2A set above.
  c.stop_value[1] = QStringLiteral("42");
  EXPECT_FALSE(drawZelkPass(bytes.data(), tags.data(), 0, 3, 4, g, c));
  EXPECT_EQ(g.text(11, 1), "E");
  EXPECT_EQ(g.colour(11, 1), kYellow);
  EXPECT_EQ(g.text(11, 4), "Markbyte");
  EXPECT_EQ(g.colour(11, 2), kWhite);
  EXPECT_EQ(g.text(31, 1), "x");
  EXPECT_EQ(g.text(31, 4), "y");
  // The last two arguments appear in reverse order: 3 and 4 in the call become "4/3".
  EXPECT_EQ(c.Buspointer[2], "4/3");
  c.StopTrigger[5] = true;
  EXPECT_TRUE(drawZelkPass(bytes.data(), tags.data(), 0, 0, 0, g, c));
  for (int col = 2; col <= 4; ++col) EXPECT_EQ(g.colour(21, col), kSilver);
  EXPECT_EQ(g.text(21, 1), "S");
  EXPECT_EQ(g.colour(21, 1), kGreen);
  // The hit is at byte 20, but the offset reported is the start of its group of six, 3 * 6 = 18.
  EXPECT_EQ(c.Buspointer[1], "18");
  EXPECT_EQ(c.Buspointer[3], "1");
  // A value that is not a number never matches.
  c.Buspointer[1].clear();
  c.stop_value[1] = QStringLiteral("4x");
  EXPECT_FALSE(drawZelkPass(bytes.data(), tags.data(), 0, 0, 0, g, c));
}

// A sheet holds 36 rows, so 20 sheets cover the 720 ring rows. printPlan returns the top row of
// each sheet and writes the corrected limits back into the boxes, so both results are checked.
TEST(PrintRange, SheetsAndCorrectedBoxes) {
  struct Case {
    int kind;
    std::array<const char*, 4> boxes;
    long viewerBase;
    std::vector<int> tops;
    std::array<const char*, 4> after;
  };
  // Page 3 starts at row (3 - 1) * 36 = 72, and a last page below the first is raised to it. With
  // base 714, rows 1000 to 1040 become 286 to 326, which needs sheets at 286 and 322. Text that is
  // no number counts as row 0 but stays in its box, while a negative number is replaced by 0.
  const Case cases[] = {
      {0, {"1", "1", "0", "35"}, 0, {0}, {"1", "1", "0", "35"}},
      {0, {"3", "1", "0", "35"}, 0, {72}, {"3", "3", "0", "35"}},
      {0, {"9", "12", "0", "35"}, 0, {288, 324, 360, 396}, {"9", "12", "0", "35"}},
      {0, {"0", "25", "0", "35"}, 0, {0, 36, 72, 108, 144, 180, 216, 252, 288, 324, 360, 396, 432, 468, 504, 540, 576,
                                      612, 648, 684}, {"1", "20", "0", "35"}},
      {1, {"1", "1", "0", "719"}, 0, {0, 36, 72, 108, 144, 180, 216, 252, 288, 324, 360, 396, 432, 468, 504, 540, 576,
                                      612, 648, 684}, {"1", "1", "0", "719"}},
      {1, {"1", "1", "700", "900"}, 0, {700}, {"1", "1", "700", "719"}},
      // A running number of the viewer's column 0 is taken on the page shown.
      {1, {"1", "1", "1000", "1040"}, 714, {286, 322}, {"1", "1", "286", "326"}},
      {1, {"1", "1", "x", "-5"}, 0, {0}, {"1", "1", "x", "0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.boxes[0] << " " << c.boxes[1] << " " << c.boxes[2] << " "
                                    << c.boxes[3]);
    Controls ctl;
    // Kind 0 reads the page boxes 0 and 1, kind 1 the row boxes 2 and 3. The pair not in use must
    // come back unchanged, even when its contents would be out of range.
    ctl.Seitenauswahl = c.kind;
    for (size_t i = 0; i < 4; ++i) ctl.Druckseiten[i] = QString::fromLatin1(c.boxes[i]);
    EXPECT_EQ(printPlan(ctl, c.viewerBase), c.tops);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ctl.Druckseiten[i], QString::fromLatin1(c.after[i])) << i;
  }
  // The check after a change: page boxes only, numbers of 0 or more only.
  Controls ctl;
  // Whole numbers are pulled into 1 to 20. Text such as "-3" or "2a" is left as typed.
  const std::pair<const char*, const char*> checks[] = {{"0", "1"}, {"25", "20"}, {"7", "7"}, {"-3", "-3"}, {"2a", "2a"}};
  for (const auto& [typed, kept] : checks) {
    ctl.Druckseiten[1] = QString::fromLatin1(typed);
    checkRangeBox(ctl, 1);
    EXPECT_EQ(ctl.Druckseiten[1], QString::fromLatin1(kept)) << typed;
  }
  // A row number that is too high passes this check untouched; printPlan is what limits it to 719.
  ctl.Druckseiten[3] = QStringLiteral("900");
  checkRangeBox(ctl, 3);
  EXPECT_EQ(ctl.Druckseiten[3], "900");
}
