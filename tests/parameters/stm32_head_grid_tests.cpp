// The STM32 head editor's fill and take-over: the two offset conventions of
// its machine lines, signed char and int, the checksum of the head CPU and of
// the bus modules, the VuzAraz drive's records by line and the window fit.
#include "grid_fixture.h"
#include "parameters/number_texts.h"
#include "parameters/value_conversion.h"

#include <gtest/gtest.h>

using namespace grid_test;

namespace {

// Sets the machine line and supervisor mode after the base fixture is built, so a test must make
// its HeadRig first and call open() later. The line decides which offset rule applies. Records 0
// to 31 get a default Row, and a test then replaces the ones it checks.
struct HeadRig : GridRig {
  HeadRig(int line, int module, bool supervisor = false) : GridRig(EditorKind::Stm32Head, module) {
    ctx.line = line;
    ctx.supervisorMode = supervisor;
    for (int r = 0; r < 32; ++r) set(r, {});
  }
  // Types `s` into row `row` and moves down one row, which takes it over.
  void enter(int row, const char* s) {
    // Grid rows run one ahead of the records: enter(4, ...) changes image byte 3. The value is
    // taken over by the row change, not by typing.
    goTo(row);
    type(s);
    grid->rowColChange(row + 1);
  }
  std::vector<std::uint8_t> block(int n) {
    std::vector<std::uint8_t> b(std::size_t(n), 0);
    // Stops before index n, so block(263) holds bytes 0 to 262 and leaves out the checksum byte at
    // 263.
    for (int i = 0; i < n; ++i) b[std::size_t(i)] = image(i);
    return b;
  }
};

}  // namespace

TEST(Stm32HeadFill, ValuesAndLimitsByLineAndType) {
  struct Case {
    const char* what;
    int line;
    Row row;
    std::vector<std::uint8_t> bytes;
    const char* value;
    const char* minimum;
  };
  const Case cases[] = {
      {"uchar, line 2", 2, {kUChar, "0.5", 0, 255, 1, 40}, {10}, "45", "40"},
      {"uchar, line 3", 3, {kUChar, "0.5", 0, 255, 1, 40}, {10}, "45", "40"},
      {"uchar, Mervo charger", 0, {kUChar, "0.5", 0, 255, 1, 40}, {10}, "45", "40"},
      {"uchar, line 1", 1, {kUChar, "0.5", 0, 255, 1, 40}, {10}, "-15", "-20"},
      {"char", 1, {kChar, "1", -128, 127}, {0xF6}, "-10", "-128"},
      {"char, line 2", 2, {kChar, "1", -128, 127}, {0xF6}, "-10", "-128"},
      {"int", 3, {kInt, "0.1", -32768, 32767}, {0xF6, 0xFF}, "-1", "-3276.8"},
      {"uint", 1, {kUInt, "1", 0, 65535}, {0xE8, 0x03}, "1000", "0"},
      {"factor with a comma", 2, {kUChar, "0,5", 0, 255}, {7}, "3.5", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadRig rig(c.line, 5);
    rig.set(3, c.row);
    // The image is filled before open(), because the grid takes its values from it there.
    for (std::size_t i = 0; i < c.bytes.size(); ++i) rig.image(3 + int(i)) = c.bytes[i];
    rig.open();
    EXPECT_EQ(rig.cell(4, kValueColumn), c.value);
    EXPECT_EQ(rig.cell(4, 5), c.minimum);
    EXPECT_EQ(rig.text(3), c.value);
  }
}

TEST(Stm32HeadFill, ChecksumOfTheHeadCpuAndOfABusModuleRowsAndFit) {
  {
    HeadRig rig(1, 1);
    // The head CPU has records 0 to 262 and keeps its checksum in byte 263, so the default 32
    // records of the rig are not enough.
    for (int r = 0; r < 264; ++r) rig.set(r, {});
    for (int i = 0; i < 263; ++i) rig.image(i) = std::uint8_t(i * 3);
    rig.host.shown = true;
    rig.open();
    EXPECT_EQ(rig.grid->sheet().rowCount(), 267);
    EXPECT_EQ(rig.image(263), crcParameter(rig.block(263), 263));
    EXPECT_EQ(rig.data->ParameterCount, 263);
    EXPECT_EQ(rig.cell(33, 3), "Beschreibung 32") << "the head CPU's record 32 is a parameter";
    // The window is fitted to 33 row heights plus 100, although the sheet has 267 rows.
    EXPECT_EQ(rig.host.fitGridHeight, 33 * rig.grid->gridRowHeight() + 100);
  }
  {
    HeadRig rig(3, 4);
    for (int i = 0; i < 32; ++i) rig.image(i) = std::uint8_t(i + 9);
    rig.open();
    // A bus module has 32 parameters with the checksum in byte 32. Its row is grid row 33, the
    // last of 34; supervisor mode widens the same sheet to 267 rows.
    EXPECT_EQ(rig.grid->sheet().rowCount(), 34);
    EXPECT_EQ(rig.image(32), crcParameter(rig.block(32), 32));
    EXPECT_EQ(rig.data->ParameterCount, 32);
    EXPECT_EQ(rig.cell(33, 3), "Checksumme über Parameter 0-31");
    HeadRig wide(3, 4, true);
    wide.open();
    EXPECT_EQ(wide.grid->sheet().rowCount(), 267);
  }
  {
    // A list without a shown row: status line and buttons stay as they were.
    HeadRig rig(1, 5);
    for (int r = 0; r < 33; ++r) rig.set(r, {kNoParameter});
    rig.grid->setStatus(QStringLiteral("vorher"), StatusColour::LightGreen);
    // Calls fillGrid() directly, so the status text set just before can show whether the fill
    // touched it.
    rig.grid->fillGrid();
    EXPECT_EQ(rig.grid->statusText(), "vorher");
    EXPECT_TRUE(rig.grid->buttonEnabled(kReadMaschine));
  }
}

TEST(Stm32HeadEntry, RulesOfTheLinesStepsAndTypes) {
  struct Case {
    const char* what;
    int line, module;
    Row row;
    const char* typed;
    int stored;  // raw value over one or two bytes; -1 refused
    const char* shown;
  };
  const Case cases[] = {
      {"line 2, offset", 2, 5, {kUChar, "0.5", 0, 255, 1, 40}, "45", 10, "45"},
      {"line 2, above", 2, 5, {kUChar, "0.5", 0, 255, 1, 40}, "200", -1, ""},
      {"line 2, below", 2, 5, {kUChar, "0.5", 0, 255, 1, 40}, "30", -1, ""},
      {"line 1 inverts its display", 1, 5, {kUChar, "0.5", 0, 255, 1, 40}, "5", 50, "5"},
      {"line-1 drive, step 5", 1, 3, {kUChar, "0.1", 0, 255, 1, 0, 5}, "2.37", 25, "2.5"},
      {"line 3, step 1", 3, 4, {kUChar, "0.1", 0, 255, 1, 0, 1}, "2.5", 20, "2"},
      {"line 3, no step", 3, 4, {kUChar, "0.1", 0, 255, 1, 0, 0}, "2.5", 25, "2.5"},
      {"uint", 2, 5, {kUInt, "1", 0, 65535}, "1000", 1000, "1000"},
      {"too wide for its byte", 2, 5, {kUChar, "1", 0, 1000}, "300", -1, ""},
      {"factor 0, line 2: raw 0", 2, 5, {kUChar, "0", 0, 255, 1, 7}, "5", 0, "7"},
      {"factor 0, line 1: raw is the offset", 1, 5, {kUChar, "0", 0, 255, 1, 7}, "5", 7, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadRig rig(c.line, c.module);
    rig.set(3, c.row);
    rig.set(4, {});
    // 0x33 is 51, which no accepted case stores, so a refused entry can be told from one that
    // wrote something.
    rig.image(3) = rig.image(4) = 0x33;
    rig.open();
    rig.enter(4, c.typed);
    const bool two = c.row.type == kUInt || c.row.type == kInt;
    if (c.stored < 0) {
      EXPECT_TRUE(rig.state().InvalidEntry);
      EXPECT_EQ(rig.grid->statusText(), "T6/19");
      EXPECT_EQ(rig.image(3), 0x33);
      continue;
    }
    EXPECT_FALSE(rig.state().InvalidEntry);
    // Two-byte values lie low byte first: 1000 is stored as 0xE8, 0x03.
    EXPECT_EQ(rig.image(3) + (two ? 256 * rig.image(4) : 0), c.stored);
    EXPECT_EQ(rig.cell(4, kValueColumn), c.shown);
    EXPECT_EQ(rig.image(32), crcParameter(rig.block(32), 32)) << "checksum kept up to date";
  }
}

TEST(Stm32HeadEntry, HeadCpuKeepsItsChecksumAt263) {
  HeadRig rig(1, 1);
  for (int r = 0; r < 264; ++r) rig.set(r, {});
  rig.data->grid.GridFullView = true;
  rig.open();
  // Record 100 is in grid row 101. The entry must renew both byte 263, computed over bytes 0 to
  // 262, and the checksum text in row 264.
  rig.enter(101, "77");
  EXPECT_EQ(rig.image(100), 77);
  EXPECT_EQ(rig.image(263), crcParameter(rig.block(263), 263));
  EXPECT_EQ(rig.cell(264, 8), checksumRowText(rig.image(263)));
}

TEST(Stm32HeadEntry, VuzArazRecordsOnLineOneAndTheClampOnLineTwo) {
  {
    HeadRig rig(1, 4);
    rig.ctx.moduleTypeVariant = 2;
    rig.set(0, {kUChar, "1", 0, 255});
    rig.set(27, {kUChar, "1", 0, 255});
    rig.image(25) = 200;
    rig.image(15) = 0;
    rig.open();
    EXPECT_EQ(rig.row(0).min, 1);  // 200 x 5 / 1000 = 1
    EXPECT_EQ(rig.row(0).max, 40);
    rig.enter(1, "10");
    // 10 is stored as 51, not 50, and 51 / 5 shows as 10.2, so the cell does not repeat what was
    // typed.
    EXPECT_EQ(rig.image(0), 51);
    EXPECT_EQ(rig.cell(1, kValueColumn), "10.2") << "shown by the drive's rule after the refill";
    rig.enter(28, "24");
    EXPECT_EQ(rig.image(27), 100);
    // 0.5 is below the derived minimum of 1 and 50 is above the maximum of 40; both leave the
    // stored 51 alone.
    for (const char* refused : {"0.5", "50"}) {
      rig.enter(1, refused);
      EXPECT_TRUE(rig.state().InvalidEntry) << refused;
      EXPECT_EQ(rig.image(0), 51);
    }
  }
  {
    // Line 2: only the minimum is clamped; maximum and value by the line's rule.
    HeadRig rig(2, 3);
    rig.ctx.moduleTypeVariant = 2;
    rig.set(0, {kUChar, "1", 0, 255});
    rig.image(25) = 200;
    rig.image(0) = 30;
    rig.open();
    EXPECT_EQ(rig.row(0).min, 1);
    EXPECT_EQ(rig.row(0).max, 255);
    EXPECT_EQ(rig.cell(1, 5), "1");
    EXPECT_EQ(rig.cell(1, 6), "255");
    EXPECT_EQ(rig.cell(1, kValueColumn), "30");
    rig.enter(1, "45");
    EXPECT_EQ(rig.image(0), 45) << "rule A of line 2";
  }
}
