// The parameter grid without a window: the module editors' fill, the entry
// typed into the value column, the row navigation, the take-over, the views
// and the placement of the labels and buttons.
#include "grid_fixture.h"

#include "parameters/number_texts.h"
#include "parameters/value_conversion.h"

#include <gtest/gtest.h>

using namespace grid_test;

namespace {

// Classic drive module 1: records 0..4 with one hidden row and one that is
// not open to the user, the rest unused.
void smallList(GridRig& rig) {
  // Record r is shown on grid row r + 1: the hidden record 1 is row 2, and record 3, closed to the
  // user by flag 0, is row 4.
  rig.set(0, {});
  rig.set(1, {kNoParameter});
  rig.set(2, {kUChar, "1", 0, 100});
  rig.set(3, {kUChar, "1", 0, 255, 0});
  rig.set(4, {});
}

}  // namespace

// ---- fill ------------------------------------------------------------------

TEST(GridFill, ModuleValuesFactorsChecksumRowAndRawCells) {
  GridRig rig(EditorKind::Classic, 2);
  rig.state().GridFullView = true;
  // The list writes a decimal comma. 0x1234 = 4660, and 4660 x 0.5 = 2330.
  rig.set(0, {kUInt, "0,5"});
  rig.image(0) = 0x34;
  rig.image(1) = 0x12;
  // The module editors show a kChar byte unsigned, so 0xFB is 251 here, where a controller editor
  // shows -5. The kInt record below follows the same rule: 65535 x 0.1 = 6553.5.
  rig.set(2, {kChar});
  rig.image(2) = 0xFB;
  rig.set(3, {kInt, "0.1"});
  rig.image(3) = 0xFF;
  rig.image(4) = 0xFF;
  // The offset comes off before the factor: 0x64 = 100, and 100 - 10 = 90.
  rig.set(5, {kUInt, "1", 0, 255, 1, 10});
  rig.image(5) = 0x64;
  // No record is set for byte 20; its raw cell shows the byte all the same.
  rig.image(20) = 200;
  rig.open();
  EXPECT_EQ(rig.cell(1, 10), "2330");
  EXPECT_EQ(rig.cell(1, 4), "0.5");
  EXPECT_EQ(rig.row(0).factor, "0.5");  // the table itself holds the point now
  EXPECT_EQ(rig.text(0), "2330");
  EXPECT_EQ(rig.cell(3, 10), "251");
  EXPECT_EQ(rig.cell(4, 10), "6553.5");
  EXPECT_EQ(rig.cell(6, 10), "90");
  EXPECT_EQ(rig.cell(6, 5), "-10");  // (0 - 10) x 1
  EXPECT_EQ(rig.cell(21, 8), " 200    Hex=C8  ");
  EXPECT_EQ(rig.cell(1, 2), "uint");
  EXPECT_EQ(rig.cell(1, 7), "R/W");

  // Record 32 of a bus module is the checksum row: the checksum of cells
  // 0..31 as it is now, whatever was read.
  rig.image(32) = 0x11;
  // The wrong checksum put into byte 32 must not survive the fill.
  rig.grid->fillGrid();
  const std::uint8_t crc = crcParameter(rig.data->ParameterImage.module(2), 32);
  EXPECT_EQ(rig.image(32), crc);
  EXPECT_EQ(rig.cell(33, 3), "Checksumme über Parameter 0-31");
  EXPECT_EQ(rig.cell(33, 8), checksumRowText(crc));

  // Modules 0 and 20 have no checksum row, so the fill leaves their byte 32 as it is.
  for (int module : {0, 20}) {
    GridRig other(EditorKind::Classic, module);
    other.image(32) = 0x11;
    other.open();
    EXPECT_EQ(other.image(32), 0x11) << module;
    EXPECT_EQ(other.cell(33, 3), "") << module;
  }
}

TEST(GridFill, VuzArazDriveRowsFollowBytes25And15) {
  GridRig rig(EditorKind::Classic, 1);
  // Variant 2 ties three records to other bytes. Record 0 shows 50 x 200 / 100 x 0.1 = 10. Record
  // 27 at raw 100 shows 24, and record 28 is a percentage of that: 50 % of 24 = 12.
  rig.ctx.driveTypeVariant = 2;
  rig.set(0, {kUChar, "0.1"});
  rig.set(27, {kUChar, "1"});
  rig.set(28, {kUChar, "1"});
  rig.image(25) = 200;
  rig.image(0) = 50;
  rig.image(27) = 100;
  rig.image(28) = 50;
  rig.open();
  EXPECT_EQ(rig.cell(1, 10), "10");
  EXPECT_EQ(rig.cell(28, 10), "24");
  EXPECT_EQ(rig.cell(29, 10), "12");
  // The limits of record 0 are narrowed to the drive (5..200 raw over byte 25).
  EXPECT_EQ(rig.row(0).min, 10);
  EXPECT_EQ(rig.row(0).max, 255);
  rig.ctx.driveTypeVariant = 0;
  rig.grid->fillGrid();
  // Without the variant the plain factor counts again: 50 x 0.1 = 5.
  EXPECT_EQ(rig.cell(1, 10), "5");
}

TEST(GridFill, HiddenRowsRunningNumbersColoursAndWindowFit) {
  GridRig rig;
  smallList(rig);
  rig.set(3, {kUChar, "1", 0, 255, 0});
  rig.open();
  const GridSheet& s = rig.grid->sheet();
  EXPECT_EQ(rig.grid->shownRowCount(), 4);
  EXPECT_TRUE(s.hidden[2]);
  EXPECT_EQ(rig.cell(1, 0), "1");
  // Running numbers skip the hidden row, so row 3 is the second one shown. Supervisor mode puts
  // the record number here instead, which for this row happens to be 2 as well.
  EXPECT_EQ(rig.cell(3, 0), "2");
  EXPECT_EQ(rig.cell(4, 0), "3");
  EXPECT_EQ(rig.cell(5, 0), "4");
  EXPECT_TRUE(s.valueGreen[1]);
  EXPECT_FALSE(s.valueGreen[4]);  // flag 0
  // 4 of the 33 rows are shown, so 29 rows of height 240 come off the full height: 8250 - 6960 =
  // 1290.
  EXPECT_EQ(rig.host.fitGridHeight, 8250 - 29 * 240);
  EXPECT_EQ(rig.host.fitShrink, 29 * 240);
  EXPECT_EQ(rig.grid->infoText(), "T6/27");
  EXPECT_EQ(rig.current(), 1);

  // Supervisor mode: every record by its number, all rows visible, no fit.
  rig.ctx.supervisorMode = true;
  rig.set(6, {kUInt, "1", 0, 255, 0});
  rig.host.fits = 0;
  rig.grid->fillGrid();
  EXPECT_FALSE(s.hidden[2]);
  EXPECT_EQ(rig.cell(3, 0), "2");
  EXPECT_EQ(rig.grid->shownRowCount(), 33);
  EXPECT_TRUE(s.valueGreen[4]);
  // Record 7 has no type of its own. It is open because it is the upper half of record 6, and
  // supervisor mode opens that in spite of flag 0.
  EXPECT_TRUE(s.valueGreen[8]);  // the high byte after the uint of record 6
  EXPECT_EQ(rig.host.fits, 0);
}

TEST(GridFill, EmptyListShowsItsNoticeAndDisablesTheFiveButtons) {
  GridRig rig;
  rig.open();
  EXPECT_EQ(rig.grid->shownRowCount(), 0);
  EXPECT_EQ(rig.grid->statusText(), "T6/45");
  EXPECT_EQ(rig.grid->statusColour(), StatusColour::Yellow);
  // The five buttons have consecutive numbers, so the loop covers reading and writing while
  // Abbruch stays usable.
  for (int b = kReadMaschine; b <= kWriteDatei; ++b) EXPECT_FALSE(rig.grid->buttonEnabled(b)) << b;
  EXPECT_TRUE(rig.grid->buttonEnabled(kAbbruch));
  EXPECT_EQ(rig.current(), 1);
  // F12 with no row shown enters nothing and switches nothing.
  rig.grid->keyDown(kKeyF12, false);
  // With no row to show, the key must leave the stored view alone as well as the entry.
  EXPECT_FALSE(rig.state().GridFullView);
}

TEST(GridFill, ClosingOrAbortOnlyClearsTheStatusLine) {
  GridRig rig;
  smallList(rig);
  rig.open();
  rig.grid->setStatus(QStringLiteral("x"), StatusColour::LightGreen);
  rig.image(0) = 99;
  // The flag makes the fill return early: the new byte 99 does not reach the cell, but
  // GridUpdating must still be cleared or the grid would look busy from then on.
  rig.grid->UserAbort = true;
  rig.grid->fillGrid();
  EXPECT_EQ(rig.grid->statusText(), "");
  EXPECT_EQ(rig.grid->statusColour(), StatusColour::Grey);
  EXPECT_EQ(rig.cell(1, 10), "0");
  EXPECT_FALSE(rig.state().GridUpdating);
}

TEST(GridFill, HybridModuleWordsChecksumAt263AndFullFill) {
  GridRig rig(EditorKind::HybridModule, 1);
  rig.ctx.supervisorMode = true;
  rig.set(74, {kInt, "2"});
  rig.set(75, {kUInt, "2"});
  rig.set(80, {kUInt, "0.5"});
  // From record 64 on this editor shows words, and record r takes word r - 64. Record 74 therefore
  // reads word 10: 65535 is -1 when signed, times 2 gives -2.
  rig.data->ParameterWords[10] = 65535;
  rig.data->ParameterWords[11] = 3;
  rig.data->ParameterWords[30] = 5;
  rig.data->ParameterWords[16] = 300;
  rig.state().GridFullView = true;
  rig.open();
  EXPECT_EQ(rig.grid->sheet().rowCount(), 266);
  EXPECT_EQ(rig.cell(75, 10), "-2");
  EXPECT_EQ(rig.cell(76, 10), "7.5");  // 3 x 5 / 2
  // Word 16 through record 80: 300 x 0.5 = 150, while the raw cell shows the word without the
  // factor.
  EXPECT_EQ(rig.cell(81, 10), "150");
  EXPECT_EQ(rig.cell(81, 8), " 300   H012C ");

  GridRig head(EditorKind::HybridModule, 0);
  head.open();
  // The head CPU's list ends with its checksum: record 263 on row 264, taken over bytes 0 to 262.
  EXPECT_EQ(head.grid->lastParamRow(), 264);
  EXPECT_EQ(head.image(263), crcParameter(head.data->ParameterImage.module(0), 263));
  EXPECT_EQ(head.cell(33, 3), "");  // the head CPU has no 32-byte checksum row
}

// ---- take-over ------------------------------------------------------------------

TEST(ModuleTakeOver, ConversionTable) {
  // One entry typed into record 0. The stored value is the entry divided by the factor, plus the
  // offset, brought to the step, and the cell is then written again from what was stored.
  struct Case {
    Row row;
    const char* entry;
    int stored;  // -1: refused
    const char* shown;
  };
  // First row: 3 / 0.5 + 10 = 16. With step 5, 12.5 / 5 = 2.5 goes to 2 and is stored as 10, while
  // 17.5 / 5 = 3.5 goes to 4 and is stored as 20: a half goes to the even neighbour. The same rule
  // makes 2.5 a 2 and 3.5 a 4.
  const Case cases[] = {
      {{kUChar, "0.5", 10, 210, 1, 10}, "3", 16, "3"},
      {{kUChar, "1", 0, 255, 1, 0, 5}, "12", 10, "10"},
      {{kUChar, "1", 0, 255, 1, 0, 5}, "12.5", 10, "10"},
      {{kUChar, "1", 0, 255, 1, 0, 5}, "17.5", 20, "20"},
      {{kUChar, "1", 0, 255}, "2.5", 2, "2"},
      {{kUChar, "1", 0, 255}, "3.5", 4, "4"},
      {{kUChar, "0.5", 0, 255}, ".5", 1, "0.5"},
      {{kUChar, "1", 0, 100}, "101", -1, ""},
      {{kUChar, "1", 0, 300}, "256", -1, ""},  // does not fit its byte
      {{kUChar, "1", 0, 255}, "99999999999999999999999", -1, ""},
      {{kUChar, "1", 0, 255, 1, 0, 0, 3}, "7", 7, "7"},  // the module editors do not test the access code
      {{kUChar, "0", 0, 255}, "7", 7, "7"},              // factor 0 is taken as 1
      {{kUInt, "1", 0, 65535, 1, 10}, "90", 100, "90"},  // offset on 16-bit records too
  };
  for (const Case& c : cases) {
    GridRig rig(EditorKind::Classic, 2);
    rig.set(0, c.row);
    // Record 1 stays free because a kUInt in record 0 needs it for its high byte. Being hidden, it
    // also makes the arrow land on row 3.
    rig.set(1, {kNoParameter});
    rig.set(2, {});
    // A start value other than the entries, so a refusal that still wrote something would be
    // noticed.
    rig.image(0) = 33;
    rig.open();
    // Taken after open(), since the fill has by then replaced the checksum.
    const std::uint8_t crcBefore = rig.image(32);
    rig.type(c.entry);
    rig.grid->arrowMove(1);
    if (c.stored < 0) {
      EXPECT_TRUE(rig.state().InvalidEntry) << c.entry;
      EXPECT_EQ(rig.image(0), 33) << c.entry;
      EXPECT_EQ(rig.image(32), crcBefore) << c.entry;
      EXPECT_EQ(rig.grid->statusText(), "T6/19");
      EXPECT_EQ(rig.grid->statusColour(), StatusColour::Salmon);
      EXPECT_EQ(rig.cell(1, 10), c.entry) << "the refused text stays in the cell";
      EXPECT_EQ(rig.current(), 1);
    } else {
      EXPECT_FALSE(rig.state().InvalidEntry) << c.entry;
      // A 16-bit value is kept low byte first, for example 100 as 0x64 and 0x00.
      EXPECT_EQ(rig.image(0) + 256 * (c.row.type == kUInt ? rig.image(1) : 0), c.stored) << c.entry;
      EXPECT_EQ(rig.cell(1, 10), c.shown) << c.entry;
      EXPECT_EQ(rig.text(0), c.shown) << c.entry;
      EXPECT_EQ(rig.image(32), crcParameter(rig.data->ParameterImage.module(2), 32)) << c.entry;
      EXPECT_EQ(rig.current(), 3) << c.entry;
    }
  }
}

TEST(ModuleTakeOver, SixteenBitEntryRewritesBothRawCellsAndTheChecksumRow) {
  GridRig rig(EditorKind::Classic, 2);
  rig.state().GridFullView = true;
  rig.set(4, {kUInt, "1", 0, 65535});
  rig.set(6, {});
  rig.open();
  rig.goTo(5);
  rig.grid->sheet().rebuilt = false;
  // 300 = 0x012C, stored as 2C in byte 4 and 01 in byte 5.
  rig.type("300");
  // Row 6 is the high byte of the same record, so the next row with a parameter is 7.
  rig.goTo(7);
  EXPECT_EQ(rig.image(4), 0x2C);
  EXPECT_EQ(rig.image(5), 0x01);
  EXPECT_EQ(rig.cell(5, 8), " 44    Hex=2C  ");
  EXPECT_EQ(rig.cell(6, 8), " 1    Hex=01  ");
  EXPECT_EQ(rig.cell(33, 8), checksumRowText(rig.image(32)));
  // Only the entry's cells and the checksum row were rewritten.
  for (const auto& [row, column] : rig.grid->sheet().changed)
    EXPECT_TRUE(row == 5 || row == 6 || row == 33) << row << "/" << column;
}

TEST(ModuleTakeOver, VuzArazRows) {
  GridRig rig(EditorKind::Classic, 1);
  rig.ctx.driveTypeVariant = 2;
  rig.set(0, {kUChar, "0.1", 0, 255});
  rig.set(27, {kUChar, "1", 0, 255});
  rig.set(28, {kUChar, "1", 0, 255});
  rig.image(25) = 36;
  rig.open();
  rig.type("1.2");
  rig.goTo(28);
  // 1.2 x 1000 / 36 = 33.33 goes up to 34. With 33 the cell would come back as Int(33 x 36 / 100)
  // / 10 = 1.1 and not as the value typed.
  EXPECT_EQ(rig.image(0), 34);
  EXPECT_EQ(rig.cell(1, 10), "1.2");  // after the refill: Int(34 x 36 / 100) / 10
  EXPECT_EQ(rig.current(), 28);
  rig.type("12");
  rig.goTo(29);
  EXPECT_EQ(rig.image(27), 50);  // P15 = 0: 12 x 100 / 24
  EXPECT_EQ(rig.text(27), "12");
  rig.type("12");
  rig.goTo(28);
  EXPECT_EQ(rig.image(28), 100);  // E27 = 12: 12 x 100 / 12
  EXPECT_EQ(rig.cell(29, 10), "12");

  // Record 28 against E27 = 24, and record 0 above its raw bound.
  rig.image(27) = 100;
  // Record 28 is worked out against the value shown for record 27, so the fill has to bring that
  // to 24 first. Then 12 is stored as 12 x 100 / 24 = 50.
  rig.grid->fillGrid();
  EXPECT_EQ(rig.text(27), "24");
  rig.goTo(29);
  rig.type("12");
  rig.goTo(1);
  EXPECT_EQ(rig.image(28), 50);
  rig.type("9");  // 9 x 1000 / 36 = 250 raw, above 200
  rig.goTo(28);
  EXPECT_TRUE(rig.state().InvalidEntry);
  EXPECT_EQ(rig.image(0), 34);

  // A record 27 showing 0 refuses record 28 instead of dividing by it.
  rig.grid->keyDown(kKeyEscape, false);
  // The Escape before this ends the refusal of record 0; without it the cursor could not leave row
  // 1.
  rig.image(27) = 0;
  rig.grid->fillGrid();
  rig.goTo(29);
  rig.type("3");
  rig.goTo(1);
  EXPECT_TRUE(rig.state().InvalidEntry);
  EXPECT_EQ(rig.image(28), 50);

  // A byte 25 of 0 refuses instead of dividing by it.
  GridRig zero(EditorKind::Classic, 1);
  zero.ctx.driveTypeVariant = 2;
  zero.set(0, {kUChar, "0.1", 0, 255});
  zero.set(1, {});
  // Byte 25 is left at its start value 0, which is the divisor for record 0.
  zero.open();
  zero.type("1");
  zero.goTo(2);
  EXPECT_TRUE(zero.state().InvalidEntry);
}

TEST(ModuleTakeOver, HeadCpuOptionBitsAndHybridSpecials) {
  GridRig head(EditorKind::Classic, 0);
  head.ctx.selectedMachineType = 0;
  // In the head CPU these records are switches kept as bits in a shared byte. For machine type 0,
  // record 8 is bit 2 of byte 31: 1 sets 0x04 and 0 clears it.
  head.set(8, {kUChar, "1", 0, 1});
  head.set(10, {kUChar, "1", 0, 3});
  head.open();
  head.goTo(9);
  head.type("1");
  head.goTo(11);
  EXPECT_EQ(head.image(31), 0x04);
  head.goTo(9);
  head.type("0");
  head.goTo(11);
  EXPECT_EQ(head.image(31), 0x00);
  EXPECT_EQ(head.image(32), 0);  // the head CPU has no checksum cell
  head.ctx.selectedMachineType = 2;
  // The byte starts with other bits set to show that they are kept. Entering 2 turns C5 into E5:
  // bit 5 comes on and the rest stays.
  head.image(30) = 0xC5;
  // The cursor still stands on row 11 from the last move, so the entry belongs to record 10.
  head.type("2");
  head.goTo(9);
  EXPECT_EQ(head.image(30), 0xE5);

  // Hybrid module: a factor of 0 becomes 1 in the table; entries into the
  // head CPU update its checksum at 263.
  GridRig hybrid(EditorKind::HybridModule, 0);
  hybrid.set(0, {kUChar, "0", 0, 255});
  hybrid.set(1, {});
  hybrid.open();
  hybrid.type("7");
  hybrid.goTo(2);
  // The table itself is corrected on the way, factor and step both to 1, so later entries work
  // with usable values.
  EXPECT_EQ(hybrid.row(0).factor, "1");
  EXPECT_EQ(hybrid.row(0).step, 1);
  EXPECT_EQ(hybrid.image(0), 7);
  EXPECT_EQ(hybrid.image(263), crcParameter(hybrid.data->ParameterImage.module(0), 263));

  // The words of hybrid modules 1 and 2 from record 64 on are only shown.
  GridRig words(EditorKind::HybridModule, 1);
  words.ctx.supervisorMode = true;
  words.set(70, {kUInt, "1", 0, 65535});
  words.set(72, {});
  words.open();
  words.goTo(71);
  words.type("5");
  words.goTo(73);
  EXPECT_TRUE(words.state().InvalidEntry);
  // A refused entry must not reach the byte image either, although the record number would also
  // fit there.
  EXPECT_EQ(words.image(70), 0);
  EXPECT_EQ(words.current(), 71);
}

// ---- keys and rows -------------------------------------------------------------------

TEST(GridKeys, EntryTakenOverOnTheWayDownSkippingHiddenRows) {
  GridRig rig;
  smallList(rig);
  rig.open();
  rig.type("12");
  // The cell follows the keys at once, while the byte changes when the row is left.
  // GridEditPending marks the time between.
  EXPECT_EQ(rig.cell(1, 10), "12");
  EXPECT_TRUE(rig.state().GridEditPending);
  rig.grid->arrowMove(1);  // onto the hidden row 2
  EXPECT_EQ(rig.image(0), 12);
  EXPECT_EQ(rig.current(), 3);
  // EditIndex counts records from 0, so it is one less than the current row.
  EXPECT_EQ(rig.state().EditIndex, 2);
  rig.grid->arrowMove(1);  // row 4 is not open to the user: on to row 5
  EXPECT_EQ(rig.current(), 5);
  rig.grid->arrowMove(1);  // nothing editable below: back
  EXPECT_EQ(rig.current(), 5);
  // A click may go straight to row 1; the arrow up from there finds no row and leaves the cursor
  // in place.
  rig.goTo(1);
  rig.grid->arrowMove(-1);
  EXPECT_EQ(rig.current(), 1);
}

TEST(GridKeys, EscapeBackspaceKeypadAndModifiersEnterNothing) {
  struct Case {
    std::vector<std::pair<int, bool>> keys;
    const char* cellAfter;
    bool entryOpen;
    int stored;
  };
  // Keypad digits and keys with a modifier open no entry. Delete takes away the last character
  // like a backspace, so 12 becomes 1. The comma is entered as a point, and 1.5 is stored as 2
  // because a half goes to the even number.
  const Case cases[] = {
      {{{kKey0 + 1, false}, {kKey0 + 2, false}, {kKeyEscape, false}}, "0", false, 0},
      {{{kKeyBackspace, false}}, "0", false, 0},
      {{{kKeyPad0 + 5, false}}, "0", false, 0},
      {{{kKey0 + 5, true}}, "0", false, 0},
      {{{kKey0 + 1, false}, {kKey0 + 2, false}, {kKeyDelete, false}}, "1", true, 1},
      {{{kKey0 + 1, false}, {kKeyComma, false}, {kKey0 + 5, false}}, "1.5", true, 2},
      {{{kKeyMinus, false}, {kKey0 + 5, false}}, "5", true, 5},  // no minus in the module editors
  };
  for (const Case& c : cases) {
    GridRig rig;
    smallList(rig);
    rig.open();
    for (const auto& [key, modifier] : c.keys) rig.grid->keyDown(key, modifier);
    EXPECT_EQ(rig.cell(1, 10), c.cellAfter);
    // After Escape no entry is open, so the move down below stores nothing.
    EXPECT_EQ(rig.state().GridKeyPressed, c.entryOpen);
    rig.grid->arrowMove(1);
    EXPECT_EQ(rig.image(0), c.stored) << c.cellAfter;
  }
}

TEST(GridKeys, RefusedRowHoldsTheCursorUntilTheNextKey) {
  GridRig rig;
  smallList(rig);
  // The limit is lowered to 100 so that 200 fits the byte but not the record.
  rig.set(0, {kUChar, "1", 0, 100});
  rig.open();
  rig.type("200");
  rig.grid->arrowMove(1);
  EXPECT_TRUE(rig.state().InvalidEntry);
  EXPECT_EQ(rig.current(), 1);
  // A second try must not slip past the refusal; the arrow and the click are both held.
  rig.grid->arrowMove(1);
  EXPECT_EQ(rig.current(), 1);
  rig.goTo(5);
  EXPECT_EQ(rig.current(), 1);
  EXPECT_EQ(rig.grid->statusText(), "T6/19") << "a click keeps the refusal standing";
  // The next key starts a fresh entry: the cell holds 5, not 2005.
  rig.type("5");
  EXPECT_FALSE(rig.state().InvalidEntry);
  EXPECT_EQ(rig.grid->statusText(), "");
  rig.goTo(5);
  EXPECT_EQ(rig.image(0), 5);
  EXPECT_EQ(rig.current(), 5);

  // Escape after a refusal brings back the text from before the refused entry.
  rig.goTo(1);
  rig.type("200");
  rig.goTo(3);
  // The digit ends the refusal and opens a new entry. Escape then goes back to the 5 that was
  // stored before the refused 200, and the cursor is free again.
  rig.grid->keyDown(kKey0 + 1, false);
  rig.grid->keyDown(kKeyEscape, false);
  EXPECT_EQ(rig.cell(1, 10), "5");
  rig.goTo(3);
  EXPECT_EQ(rig.current(), 3);
}

TEST(GridKeys, EnterMovesOnButNotFromTheLastParameterRowAndF12DropsTheEntry) {
  GridRig rig;
  smallList(rig);
  // Record 31 on row 32 is the last one before the checksum, where Enter has no row to move to.
  rig.set(31, {});
  rig.open();
  rig.type("7");
  rig.grid->keyDown(kKeyEnter, false);
  EXPECT_EQ(rig.image(0), 7);
  EXPECT_EQ(rig.current(), 3);

  rig.goTo(32);
  rig.type("9");
  rig.grid->keyDown(kKeyEnter, false);
  EXPECT_EQ(rig.current(), 32);
  EXPECT_TRUE(rig.state().GridEditPending);
  EXPECT_EQ(rig.image(31), 0);
  // With no change of row the entry would stay open, so it has to be closed by this call before
  // the bytes are used.
  EXPECT_TRUE(rig.grid->finishPendingEntry());  // as the write to the machine does
  EXPECT_EQ(rig.image(31), 9);

  rig.goTo(1);
  rig.type("12");
  rig.grid->keyDown(kKeyF12, false);
  EXPECT_TRUE(rig.state().GridFullView);
  EXPECT_FALSE(rig.state().GridKeyPressed);
  EXPECT_EQ(rig.cell(1, 10), "7");
  rig.grid->arrowMove(1);
  // The typed 12 was dropped with the change of view, so leaving the row stores nothing and the 7
  // from before stays.
  EXPECT_EQ(rig.image(0), 7);
}

TEST(GridKeys, ControllerEditorsTakeMinusAsFirstKeyButNotAfterARefusal) {
  GridRig rig(EditorKind::Compact);
  ParameterData& d = *rig.data;
  d.ControllerParamValueText[0] = QStringLiteral("3");
  // No window is opened here: the text and the index of the record are set by hand, and the keys
  // work on them directly.
  rig.state().EditIndex = 0;
  rig.grid->keyDown(kKeyMinus, false);
  rig.grid->keyDown(kKey0 + 5, false);
  EXPECT_EQ(d.ControllerParamValueText[0], "-5");
  rig.state().GridKeyPressed = false;
  // Puts the grid into the state after a refusal without going through one. The first minus then
  // just brings back the saved text, and the second opens a new entry.
  rig.state().InvalidEntry = true;
  rig.grid->keyDown(kKeyPadMinus, false);  // ends the entry with the saved text
  EXPECT_EQ(d.ControllerParamValueText[0], "3");
  EXPECT_FALSE(rig.state().GridKeyPressed);
  rig.grid->keyDown(kKeyPadMinus, false);
  EXPECT_EQ(d.ControllerParamValueText[0], "-");
}

TEST(GridKeys, ClickShowsTheDescriptionAsToolTip) {
  GridRig rig;
  smallList(rig);
  rig.open();
  rig.grid->setStatus(QStringLiteral("x"), StatusColour::LightGreen);
  rig.goTo(3);
  EXPECT_EQ(rig.grid->toolTip(), "Beschreibung 2");
  // The click clears the old status line but sets the tool tip of its row.
  EXPECT_EQ(rig.grid->statusText(), "");
  rig.grid->mouseMove(10, 50);
  // The tip stays while the mouse is at 50 and goes away at 200; Escape clears it too.
  EXPECT_EQ(rig.grid->toolTip(), "Beschreibung 2");
  rig.grid->mouseMove(10, 200);
  EXPECT_EQ(rig.grid->toolTip(), "");
  rig.goTo(3);
  rig.grid->keyDown(kKeyEscape, false);
  EXPECT_EQ(rig.grid->toolTip(), "");
}

TEST(GridKeys, DriveCellsRowsBeyond32CanBeLookedAtNotEdited) {
  GridRig rig;
  rig.ctx.readDriveCells = true;
  smallList(rig);
  rig.set(40, {});
  rig.open();
  // 200 drive cells plus the heading.
  EXPECT_EQ(rig.grid->sheet().rowCount(), 201);
  rig.goTo(41);
  // Record 40 has a normal type and flags; its row beyond 32 is enough to send the cursor back.
  EXPECT_EQ(rig.current(), 1);
}

// ---- views and layout -------------------------------------------------------------------

TEST(GridViews, WidthsHeadingsAndInfoOfBothViews) {
  GridRig rig;
  smallList(rig);
  rig.open();
  const GridSheet& s = rig.grid->sheet();
  // The detail columns lose width, heading and content together, so nothing of them is left in the
  // short view.
  for (int c : {2, 4, 7, 8}) {
    EXPECT_EQ(s.widths[c], 0) << c;
    EXPECT_EQ(s.headings[c], "") << c;
    EXPECT_EQ(rig.cell(1, c), "") << c;
  }
  // The description takes over the room of the four detail columns: 4900 + 700 + 600 + 650 + 1300
  // = 8150. Both views therefore add up to 14200, and the window need not change its width.
  EXPECT_EQ(s.widths[3], 8150);
  EXPECT_EQ(rig.grid->infoText(), "T6/27");
  rig.grid->keyDown(kKeyF12, false);
  const std::array<int, 11> full{600, 2100, 700, 4900, 600, 700, 700, 650, 1300, 700, 1250};
  for (int c = 0; c < 11; ++c) {
    EXPECT_EQ(s.widths[c], full[c]) << c;
    // The heading of column c is text 30 + c of group 6.
    EXPECT_EQ(s.headings[c], QStringLiteral("T6/%1").arg(30 + c)) << c;
  }
  EXPECT_EQ(rig.cell(1, 8), " 0    Hex=00  ");
  EXPECT_EQ(rig.grid->infoText(), "T6/28");
  int shortSum = 0;
  for (int c = 0; c < 11; ++c) shortSum += (c == 3 ? 8150 : (isDetailColumn(c) ? 0 : full[c]));
  EXPECT_EQ(shortSum, 14200);
  rig.grid->keyDown(kKeyF12, false);
  EXPECT_EQ(s.widths[8], 0);
  EXPECT_EQ(rig.cell(1, 8), "");
}

TEST(GridViews, RowHeightSurvivesAFillThatHidRowOne) {
  GridRig rig;
  // Record 0 has no parameter, so row 1 is hidden. The row height must not be taken from that row,
  // or the window fit would work with 0.
  rig.set(1, {});
  rig.open();
  EXPECT_TRUE(rig.grid->sheet().hidden[1]);
  EXPECT_EQ(rig.grid->gridRowHeight(), 240);
  rig.grid->keyDown(kKeyF12, false);
  EXPECT_EQ(rig.grid->gridRowHeight(), 240);
  // One of 33 rows is shown, so 32 are taken off.
  EXPECT_EQ(rig.host.fitShrink, 32 * 240);
}

TEST(GridViews, ObjektePositionierenForTwoSizes) {
  struct Case { int w, h; };
  // A large and a small window, because the labels and buttons have to follow the size.
  for (const Case& c : {Case{14592, 10598}, Case{6000, 4000}}) {
    const EditorLayout l = objektePositionieren(c.w, c.h);
    EXPECT_EQ(l.statusLine.width, int(std::lround(c.w * 0.7)));
    EXPECT_EQ(l.statusLine.top, c.h - 320);
    EXPECT_EQ(l.info.left, l.statusLine.width);
    EXPECT_EQ(l.info.width + l.statusLine.width, c.w);
    // Percentages of the room left beside one button, not of the full width. At a width of 6000
    // the last one starts at 4200 x 99 / 100 = 4158 and ends at 5958, still inside the window.
    const int p[6] = {1, 16, 31, 46, 61, 99};
    for (int b = 0; b < 6; ++b) {
      EXPECT_EQ(l.buttons[b].width, 1800);
      EXPECT_EQ(l.buttons[b].height, 750);
      EXPECT_EQ(l.buttons[b].left, int(std::lround((c.w - 1800) * p[b] / 100.0))) << b;
      // At a height of 4000 this is 2950 x 0.98 = 2891. The button ends at 3641, above the status
      // line at 3680.
      EXPECT_EQ(l.buttons[b].top, int(std::lround((c.h - 1050) * 0.98))) << b;
    }
  }
  GridRig rig;
  smallList(rig);
  rig.open();
  rig.grid->layout(10000, 8000);
  // open() had set the info text; placing the labels empties it.
  EXPECT_EQ(rig.grid->infoText(), "");
}
