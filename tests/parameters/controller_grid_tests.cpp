// The controller editors' fill and take-over: signed values, the checksum
// row, the records past the end of a read, the hybrid words and the window fit.
#include "grid_fixture.h"
#include "parameters/number_texts.h"
#include "parameters/value_conversion.h"

#include <gtest/gtest.h>

using namespace grid_test;

namespace {

// Fills the controller's own table instead of a module's, so the base gets module 0. The machine
// type and the number of records read are set before open(), because the tests expect the size of
// the sheet and the place of the checksum row to follow from them.
struct ControllerRig : GridRig {
  explicit ControllerRig(EditorKind kind, int machineType, int records) : GridRig(kind, 0) {
    ctx.selectedMachineType = machineType;
    data->ListRecordsRead = records;
  }
  // Limits go in as raw bit patterns of the record's type: min 0x80 on a kChar record is shown as
  // -128. The casts cut type, flags, offset, step and access to the widths of the table's fields.
  void setC(int r, const Row& x) {
    ParameterRow& p = data->controllerTable.rows()[std::size_t(r)];
    p.name = QStringLiteral("C%1").arg(r);
    p.description = QStringLiteral("Beschreibung %1").arg(r);
    p.type = std::uint8_t(x.type);
    p.factor = QString::fromUtf8(x.factor);
    p.min = x.min;
    p.max = x.max;
    p.flags = std::uint8_t(x.flags);
    p.offset = std::int16_t(x.offset);
    p.step = std::int16_t(x.step);
    p.access = std::uint8_t(x.access);
    p.unit = QStringLiteral("u");
  }
  QString& ctext(int r) { return data->ControllerParamValueText[std::size_t(r)]; }
  // Types `s` into row `row` and moves down one row, which takes it over.
  void enter(int row, const char* s) {
    // The click comes first because typed keys go to the current row. The change of row at the end
    // is what triggers the take-over.
    goTo(row);
    type(s);
    grid->rowColChange(row + 1);
  }
};

}  // namespace

TEST(ControllerFill, CompactSignedValuesChecksumRowAndEntryWithoutRefill) {
  for (const int machineType : {20, 21}) {
    SCOPED_TRACE(machineType);
    // Bytes 0 to count - 1 go into the checksum, which is kept in byte count and shown on row
    // count + 1. For type 20 that is byte 32 on row 33, and record 66 is the last.
    const int count = machineType == 20 ? 32 : 42;
    const int last = machineType == 20 ? 66 : 85;
    ControllerRig rig(EditorKind::Compact, machineType, last + 1);
    for (int r = 0; r <= last; ++r) rig.setC(r, {kUChar});
    rig.setC(0, {kChar, "1", 0x80, 127});
    rig.setC(1, {kChar, "1", 0x80, 127});
    rig.setC(2, {kInt, "1", 0x8000, 32767});
    // Record 2 is 16 bits wide and uses bytes 2 and 3, so record 3 is no parameter of its own.
    rig.setC(3, {kNoParameter});
    for (int i = 0; i < count; ++i) rig.data->ParameterBytes[std::size_t(i)] = std::uint8_t(i * 7);
    // 0xFB is 251, and 251 - 256 = -5 for a signed byte; 0xFFFF in bytes 2 and 3 reads as -1.
    rig.data->ParameterBytes[0] = 0xFB;
    rig.data->ParameterBytes[1] = 0x05;
    rig.data->ParameterBytes[2] = 0xFF;
    rig.data->ParameterBytes[3] = 0xFF;
    rig.state().GridFullView = true;
    rig.open();
    EXPECT_EQ(rig.grid->sheet().rowCount(), last + 2);
    EXPECT_EQ(rig.cell(1, 10), "-5");
    EXPECT_EQ(rig.cell(2, 10), "5");
    EXPECT_EQ(rig.cell(3, 10), "-1");
    EXPECT_EQ(rig.cell(1, 5), "-128");
    EXPECT_EQ(rig.cell(count + 1, 3), "Checksumme über CRC Parameter");
    const std::uint8_t crc = crcParameter(rig.data->ParameterBytes, count);
    EXPECT_EQ(rig.data->ParameterBytes[std::size_t(count)], crc);
    EXPECT_EQ(rig.cell(count + 1, 8), rawByteText(crc));
    // The last record lies one past the bytes read: no value, no entry.
    EXPECT_EQ(rig.cell(last + 1, 10), "");
    EXPECT_EQ(rig.cell(last, 10), QString::number(rig.data->ParameterBytes[std::size_t(last - 1)]));

    // "-" "5" on the type-2 row with 0x05: FB stored, checksum row rewritten.
    const int fills = rig.host.fits;
    rig.enter(2, "-5");
    EXPECT_FALSE(rig.state().InvalidEntry);
    EXPECT_EQ(rig.data->ParameterBytes[1], 0xFB);
    EXPECT_EQ(rig.cell(2, 10), "-5");
    EXPECT_EQ(rig.cell(2, 8), rawByteText(0xFB));
    const std::uint8_t crc2 = crcParameter(rig.data->ParameterBytes, count);
    EXPECT_EQ(rig.data->ParameterBytes[std::size_t(count)], crc2);
    EXPECT_EQ(rig.cell(count + 1, 8), rawByteText(crc2));
    EXPECT_EQ(rig.host.fits, fills);  // no refill

    const std::uint8_t before = rig.data->ParameterBytes[std::size_t(last)];
    rig.enter(last + 1, "9");
    EXPECT_TRUE(rig.state().InvalidEntry);
    EXPECT_EQ(rig.grid->statusText(), "T6/19");
    EXPECT_EQ(rig.data->ParameterBytes[std::size_t(last)], before);
  }
}

TEST(ControllerFill, HybridWordsRatioRowsRawCellAndTheWordPastTheBlock) {
  ControllerRig rig(EditorKind::HybridController, 10, 79);
  for (int r = 0; r <= 78; ++r) rig.setC(r, {kUInt, "1", 0, 65535});
  // Record 10 is a ratio: word 10 x word 30 / factor = 50 x 480 / 24 = 1000. Its limits are shown
  // as listed, without the ratio.
  rig.setC(10, {kUInt, "24", 0, 2000});
  rig.setC(11, {kUInt, "0", 0, 2000});
  rig.setC(20, {kInt, "1", 0x8000, 32767});
  rig.setC(5, {kUChar});
  rig.data->ParameterWords[10] = 50;
  rig.data->ParameterWords[11] = 50;
  rig.data->ParameterWords[30] = 480;
  rig.data->ParameterWords[20] = 65535;
  rig.data->ParameterWords[78] = 7;
  rig.ctext(5) = QStringLiteral("kept");
  rig.state().GridFullView = true;
  rig.open();
  EXPECT_EQ(rig.cell(11, 10), "1000");
  EXPECT_EQ(rig.cell(12, 10), "0");  // factor 0 in a ratio record
  EXPECT_EQ(rig.cell(11, 5), "0");
  EXPECT_EQ(rig.cell(11, 6), "2000");
  EXPECT_EQ(rig.cell(21, 10), "-1");
  EXPECT_EQ(rig.cell(11, 8), " 50   H0032 ");
  rig.data->ParameterWords[10] = 10;
  // The word was changed directly in the data, so a new fill is needed before the raw cell shows
  // 10 as 000A.
  rig.grid->fillGrid();
  EXPECT_EQ(rig.cell(11, 8), " 10   H000A ");
  EXPECT_EQ(rig.cell(6, 10), "kept");  // types 1 and 2 keep their text
  EXPECT_EQ(rig.cell(79, 10), "");     // word 78 is not part of the 78-word block
  rig.enter(79, "1");
  EXPECT_TRUE(rig.state().InvalidEntry);
  EXPECT_EQ(rig.data->ParameterWords[78], 7);
}

TEST(ControllerFill, MervoRecordsWideValuesCharactersAndWindowFit) {
  ControllerRig rig(EditorKind::Mervo, 30, 238);
  for (int r = 0; r < 238; ++r) rig.setC(r, {kUChar});
  rig.setC(40, {kUInt32, "1", 0, 0x7FFFFFFF});
  rig.setC(44, {kInt32, "1", std::numeric_limits<std::int32_t>::min(), 0x7FFFFFFF});
  // The lowest byte comes first: 00 01 00 00 is 256, and FF FF FF FF is -1 in the signed record
  // 44.
  const std::uint8_t b40[] = {0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  std::copy(std::begin(b40), std::end(b40), rig.data->ParameterBytes.begin() + 40);
  rig.data->ParameterBytes[180] = 'A';
  rig.host.shown = true;
  rig.open();
  EXPECT_EQ(rig.grid->sheet().rowCount(), 129);
  EXPECT_EQ(rig.cell(41, 10), "256");
  EXPECT_EQ(rig.cell(45, 10), "-1");
  EXPECT_EQ(rig.host.fitGridHeight, 33 * rig.grid->gridRowHeight() + 330);
  rig.ctx.supervisorMode = true;
  rig.open();
  // Supervisor mode raises the sheet from 128 records to 238, plus the heading. Column 9 then
  // shows byte 180 as a character, while record 175 still shows its unit there.
  EXPECT_EQ(rig.grid->sheet().rowCount(), 239);
  EXPECT_EQ(rig.cell(181, 9), "A");
  EXPECT_EQ(rig.cell(176, 9), "u");
  EXPECT_EQ(rig.cell(238, 0), "237");
}

TEST(ControllerFill, Stm32CompactShowsTheListsRecordsAndFitsCompactWindow) {
  ControllerRig rig(EditorKind::Stm32Compact, 40, 129);
  // Records 0 to 129 are filled, which with the heading makes the 131 rows expected below, one
  // more than the read count of 129 would give.
  for (int r = 0; r <= 129; ++r) rig.setC(r, {kUChar});
  rig.data->ParameterBytes[0] = 9;
  rig.open();
  EXPECT_EQ(rig.grid->sheet().rowCount(), 131);
  EXPECT_EQ(rig.cell(129, 3), "Checksumme über CRC Parameter");
  EXPECT_EQ(rig.data->ParameterBytes[128], crcParameter(rig.data->ParameterBytes, 128));
  EXPECT_EQ(rig.host.fitGridHeight, 33 * rig.grid->gridRowHeight() + 100);
}
