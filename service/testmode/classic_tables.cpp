/*
 * Holds the test mode's layouts for the classic machines as plain data and picks one by machine
 * type. Each layout lists its frames with their on and off codes, the value rows, the numbers to
 * request and the status rows cut out of shared numbers. The tables refer to one another by index,
 * so an entry cannot be renumbered alone. Each layout is built at its first use and then shared by
 * reference.
 */
#include "testmode/classic_tables.h"

#include "machines/machine_types.h"

namespace testmode {

namespace {

constexpr Cond A = Cond::Always;
// The index is that of a frame in the same layout. The link runs both ways: value 20 has drive(6),
// and frame 6 names row 20.
constexpr Gate drive(int i) { return Gate{Gate::Drive, int8_t(i)}; }
// The index is that of an entry in the lifts table: value 17 has lift(0), and lift 0 names value
// row 17 and status row 11, which in turn ends in 0.
constexpr Gate lift(int i) { return Gate{Gate::Lift, int8_t(i)}; }

// The value table has to be filled before the loop that derives requests from it. The status rows
// take separate bit ranges of the same numbers: row 11 uses bits 4 and 5 of the high byte of 170,
// so a high byte of 0x20 gives it the state 2.
TesterLayout makeScrubberDrier() {
  TesterLayout l;
  l.name = "LayoutScrubberDrier";
  // Frame, design caption, button texts, on / off code, rows, no rows after on / off, shown.
  l.frames = {
      {0, "Motor B\u00fcrste/Walze", 1, 0, 101, 102, {13, 14, 15}, false, false, A},
      {1, "Saugturbine", 1, 0, 103, 104, {16, -1, -1}, false, false, A},
      {2, "Wasserpumpe", 1, 0, 105, 106, {-1, -1, -1}, true, false, A},
      {3, "Kugelhahn", 1, 0, 111, 112, {-1, -1, -1}, true, true, A},
      {4, "Dosierpumpenzyklus", 4, 5, 109, 110, {-1, -1, -1}, true, true, A},
      {5, "Reserve", 1, 0, 107, 108, {-1, -1, -1}, true, true, Cond::Never},
      {6, "Kehrwalze VKW", 1, 0, 113, 114, {20, -1, -1}, false, false, Cond::T3},
      {7, "Seitenbeseb VKW", 1, 0, 115, 116, {21, -1, -1}, false, false, Cond::T5},
      {8, "Saugebl\u00e4seVKW", 1, 0, 117, 118, {22, -1, -1}, false, false, Cond::T3},
      {9, "Filterreinigung VKW", 1, 0, 119, 120, {-1, -1, -1}, true, false, Cond::T3},
      {10, "B\u00fcrstenkalibrierung", 1, 0, 121, 122, {13, -1, -1}, false, false, Cond::Never, true},
      {11, "L\u00fcfter", 1, 0, 123, 124, {30, -1, -1}, false, false, A},
      {12, "Magnetbremse", 2, 3, 125, 126, {-1, -1, -1}, true, true, A},
      {13, "LED-Test", 1, 0, 127, 128, {-1, -1, -1}, true, true, A},
  };
  // Codes by button: up, stop, down (end switch), up, down (block).
  l.lifts = {
      {0, {131, 130, 132, 133, 134}, 17, 11, A, A},
      {1, {136, 135, 137, 138, 139}, 18, 12, A, A},
      {2, {141, 140, 142, 143, 144}, 19, 13, A, Cond::T5},
  };
  l.oneOptions = {
      {0, "alle Antriebe", 0, 100, true, -1},
      {1, "", 4, 129, false, 13},
  };
  // Value, number, kind, factor, divisor, shown, gate, second scale.
  l.values = {
      {0, 150, 3, 1, 1000, A},
      {1, 178, 3, 1, 10, Cond::TV2},
      {2, 179, 3, 1, 10, Cond::TV2},
      {3, 166, 0, 1, 10, A, {}, Cond::TV2, 10, 255},
      {4, 180, 3, 1, 10, Cond::TV2},
      {5, 181, 3, 1, 10, Cond::TV2},
      {6, 182, 2, 1, 100, Cond::TV2},
      {7, 183, 2, 1, 100, Cond::TV2},
      {8, 184, 2, 1, 100, Cond::TV2},
      {9, 187, 2, 1, 1000, Cond::TV2},
      {10, 151, 2, 1, 1, Cond::NotTV2},
      {11, 151, 2, 1, 1, Cond::TV2},
      {12, 185, 3, 1, 100, Cond::TV2},
      {13, 152, 0, 1, 1, A, drive(0)},
      {14, 168, 0, 1, 1, A, drive(0)},
      {15, 169, 0, 1, 1, A, drive(0)},
      {16, 153, 0, 1, 1, A, drive(1)},
      {17, 154, 1, 125, 1000, A, lift(0)},
      {18, 155, 1, 125, 1000, A, lift(1)},
      {19, 156, 1, 125, 1000, Cond::T5, lift(2)},
      {20, 157, 0, 1, 1, Cond::T3, drive(6)},
      {21, 158, 0, 1, 1, Cond::T5, drive(7)},
      {22, 159, 0, 1, 1, Cond::T3, drive(8)},
      {23, 160, 1, 1, 1, A},
      {24, 186, 2, 1, 1, Cond::TV2},
      {25, 161, 0, 1, 1, A},
      {26, 162, 1, 1, 1, A},
      {27, 163, 1, 1, 1, Cond::T6},
      {28, 164, 0, 1, 1, Cond::T3},
      {29, 165, 1, 1, 1, Cond::T5},
      {30, 167, 0, 1, 1, A, drive(11)},
      {31, 176, 0, 1, 1, Cond::TV2},
      {32, 177, 0, 1, 1, Cond::TV2},
      {33, 175, 0, 1, 1, Cond::TV2},
      {34, 173, 0, 1, 10, Cond::Never},
      {35, 174, 0, 1, 10, Cond::Never},
  };
  // The value slots ask their own number; 27 to 29 only with their module.
  for (const ValueRowDef& v : l.values) {
    // The request does not take over the row's own condition: value 19 is shown only under T5, yet
    // its number is requested under A.
    Cond also = A;
    // These three conditions repeat those in the value table and have to change together with
    // them.
    if (v.value == 27) also = Cond::T6;
    if (v.value == 28) also = Cond::T3;
    if (v.value == 29) also = Cond::T5;
    l.requests.push_back({v.value, v.number, also, false});
  }
  // Slots from 50 on belong to the status rows, slot = 50 + row: row 3 reads 170 and has slot 53,
  // row 4 reads 171 and has slot 54. A status row moved to another number must move to the
  // matching list here too.
  for (int s : {50, 51, 53, 61, 62, 63}) l.requests.push_back({int8_t(s), 170, A, true});
  for (int s : {54, 55, 56, 57, 58, 59, 60}) l.requests.push_back({int8_t(s), 171, A, true});
  // Status row 2 alone reads 188, hence its own request with false as the last field, where the
  // shared 170 and 171 carry true.
  l.requests.push_back({52, 188, A, false});
  // Row, number, high byte, first bit, bits, states, shown, lift motor.
  l.status = {
      {0, 170, false, 0, 4, StateSet::Number, A},
      {1, 170, true, 0, 2, StateSet::Mode, A},
      {2, 188, false, 0, 8, StateSet::OnOff, Cond::TV2},
      {3, 170, false, 4, 1, StateSet::OnOff, A},
      {4, 171, false, 0, 1, StateSet::OnOff, A},
      {5, 171, false, 1, 1, StateSet::OnOff, Cond::Type0or3},
      {6, 171, false, 3, 1, StateSet::OnOff, A},
      {7, 171, false, 4, 1, StateSet::OnOff, A},
      {8, 171, false, 2, 1, StateSet::OnOff, Cond::Type0or3},
      {9, 171, false, 5, 1, StateSet::OnOff, A},
      {10, 171, false, 7, 1, StateSet::OnOff, Cond::Type0or3},
      {11, 170, true, 4, 2, StateSet::Lift, A, 0},
      {12, 170, true, 2, 2, StateSet::Lift, A, 1},
      {13, 170, true, 6, 2, StateSet::Lift, Cond::T5, 2},
  };
  return l;
}

// Fills no lifts, and apart from frame 5 everything is shown under A. Codes and numbers overlap
// with the other layout but are used differently: 154 is the value of drive 2 here and of lift 0
// there, so rows cannot be copied across unchanged.
TesterLayout makeSweeper() {
  TesterLayout l;
  l.name = "LayoutSweeper";
  l.frames = {
      {0, "", 1, 0, 101, 102, {2, -1, -1}, false, false, A},
      {1, "", 1, 0, 103, 104, {3, -1, -1}, false, false, A},
      {2, "", 1, 0, 105, 106, {4, -1, -1}, false, false, A},
      {3, "", 1, 0, 107, 108, {5, -1, -1}, false, false, A},
      {4, "", 1, 0, 109, 110, {-1, -1, -1}, true, true, A},
      {5, "", 4, 5, 0, 0, {-1, -1, -1}, true, true, Cond::Never},
      {6, "", 1, 0, 129, 130, {10, -1, -1}, false, false, A},
      {7, "", 2, 3, 131, 132, {-1, -1, -1}, true, true, A},
      {8, "", 1, 0, 133, 134, {-1, -1, -1}, true, true, A},
      {9, "", 1, 0, 111, 112, {-1, -1, -1}, true, true, A},
  };
  // Continues the code pairs after frame 9 with its 111 and 112: frame 10 gets 113 and 114, frame
  // 16 gets 125 and 126.
  for (int i = 10; i <= 16; ++i)
    l.frames.push_back({int8_t(i), "", 2, 3, int16_t(111 + 2 * (i - 9)), int16_t(112 + 2 * (i - 9)),
                        {-1, -1, -1}, true, true, A});
  // Added after the loop so that the frames stay in index order; its codes follow those of frame
  // 16 but its button texts differ.
  l.frames.push_back({17, "", 4, 5, 127, 128, {-1, -1, -1}, true, true, A});
  l.oneOptions = {
      {0, "alle Antriebe", 0, 100, true, -1},
      {1, "", 4, 135, false, 8},
  };
  l.values = {
      {0, 150, 3, 1, 1000, A},
      {1, 151, 2, 1, 1, A},
      {2, 152, 0, 1, 1, A, drive(0)},
      {3, 153, 0, 1, 1, A, drive(1)},
      {4, 154, 0, 1, 1, A, drive(2)},
      {5, 155, 0, 1, 10, A, drive(3)},
      {6, 160, 1, 1, 1, A},
      {7, 161, 0, 1, 1, A},
      {8, 163, 1, 1, 1, A},
      {9, 166, 0, 1, 10, A},
      {10, 167, 0, 1, 1, A, drive(6)},
  };
  // No row here depends on a fitted module, so every value is requested under A.
  for (const ValueRowDef& v : l.values) l.requests.push_back({v.value, v.number, A, false});
  // The same rule as in the other layout, slot = 50 + status row, but with different rows: row 8
  // reads 170 here, so 58 stands in this list, and row 3 reads 171, so 53 stands in the next.
  for (int s : {50, 51, 52, 58, 61, 62, 63}) l.requests.push_back({int8_t(s), 170, A, true});
  for (int s : {53, 54, 55, 56, 57, 59, 60}) l.requests.push_back({int8_t(s), 171, A, true});
  l.status = {
      {0, 170, false, 0, 4, StateSet::Number, A},
      {1, 170, true, 0, 2, StateSet::Mode, A},
      {2, 170, false, 4, 1, StateSet::OnOff, A},
      {3, 171, false, 1, 1, StateSet::OnOff, A},
      {4, 171, false, 0, 1, StateSet::OnOff, A},
      {5, 171, true, 0, 1, StateSet::OnOff, A},
      {6, 171, false, 3, 1, StateSet::OnOff, A},
      {7, 171, false, 2, 1, StateSet::OnOff, A},
      {8, 170, true, 5, 1, StateSet::OnOff, A},
      {9, 171, false, 4, 2, StateSet::Broom, A},
      {10, 171, false, 6, 2, StateSet::Fan, A},
      {11, 170, true, 3, 1, StateSet::OnOff, A},
      {12, 170, true, 2, 1, StateSet::OnOff, A},
      {13, 170, true, 4, 1, StateSet::OnOff, A},
  };
  return l;
}

}  // namespace

// The local static is built on the first call, and the reference stays valid until the program
// ends.
const TesterLayout& classicScrubberDrierLayout() {
  static const TesterLayout l = makeScrubberDrier();
  return l;
}

const TesterLayout& classicSweeperLayout() {
  static const TesterLayout l = makeSweeper();
  return l;
}

// Every type other than this one, unknown types included, gets the scrubber drier layout; there is
// no result for "no layout".
const TesterLayout& classicLayoutFor(int machineType) {
  return machineType == machines::kTx318_336TBat ? classicSweeperLayout() : classicScrubberDrierLayout();
}

}  // namespace testmode
