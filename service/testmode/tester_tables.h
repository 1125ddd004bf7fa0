#pragma once
// The tables every test window is built from: switch frames, lift motors and
// single buttons with their command codes, measured-value rows, the request
// order of the slot walk and the status rows. A model family gives its
// layouts as data; conditions are a closed set of predicates over the
// machine state, so a table never needs code of its own.
#include <array>
#include <cstdint>
#include <vector>

namespace engine {
struct MachineState;
}

namespace testmode {

// When a row, frame or request is there.
enum class Cond : uint8_t {
  Always,
  Never,
  TV2,        // TypeVariant(1) = 2
  NotTV2,
  T3,         // a module of type 3 on the bus
  T5,
  T6,
  Type0or3,   // MachineType 0 or 3
  Can,        // the machine speaks CAN
  DriveV3,    // TypeVariant(3) = 3 (the drive module's variant)
  NotDriveV3,
  Code151,    // MachineType 151
  DriveV2,    // TypeVariant(3) = 2
};
bool holds(Cond c, const engine::MachineState& s);

// Which switch decides whether an answer counts for the statistics.
struct Gate {
  enum Kind : uint8_t { None, Drive, Lift } kind = None;
  int8_t index = 0;  // frame index (Drive) or lift motor (Lift)
};

struct ValueRowDef {
  int8_t value;       // value index a; grid row a + 2
  uint16_t number;    // value number or address that asks for it
  uint8_t kind;       // MeasuredValueKind
  int16_t factor, divisor;
  Cond shown;
  Gate gate{};
  // A second scale under a condition (the gas potentiometer of the TV2 drive).
  Cond altScaleWhen = Cond::Never;
  int16_t altFactor = 0, altDivisor = 0;
  // Shown as a whole number (no ".0" on whole numbers).
  bool whole = false;
  // The name and unit texts of another index (-1: those of `value`).
  int8_t name = -1;
  // The answer at `number` is this value's only while this holds (a module
  // whose variant moves its values).
  Cond addressWhen = Cond::Always;
};

struct RequestSlotDef {
  int8_t slot;        // 0..74: value slots a, status slots 50 + k
  uint16_t number;
  Cond also = Cond::Always;  // asked only when this holds as well
  bool statusGroup = false;  // asked at most once per round
};

enum class StateSet : uint8_t {
  Number, OnOff, Lift, Mode, Broom, Fan,
  // The mode-word controllers: operating state, on/off, phase and lift position.
  MervoMode, MervoOnOff, MervoPhase, MervoLift,
  // The STM32 head CPU's operating mode.
  HeadMode,
  // The TX head CPU: a lift position and the machine's mode.
  TxLift, TxMode,
};
// The OptionTexts index of a state, -1 when the set does not list it (the
// cell then stays as it was); Number shows the state itself.
int stateText(StateSet set, int state);
// A state shown by a fixed text instead of an OptionTexts entry.
inline constexpr int kConfigState = 1000;

struct StatusRowDef {
  int8_t k;           // status row; grid row k + 2, selection 50 + k
  uint16_t number;    // the answer that carries it
  bool highByte;
  uint8_t firstBit, bits;
  StateSet states;
  Cond shown;
  int8_t liftMotor = -1;  // the lift motor that stops itself at its end position
  // The state is this byte of the answered block (-1: low or high byte).
  int8_t blockByte = -1;
};

struct SwitchFrameDef {
  int8_t index;            // FrameAntrieb(index)
  const char* design;      // design caption of the frame's label
  int8_t onText, offText;  // OptionTexts of the buttons (-1: no such button)
  int16_t onCode, offCode;
  std::array<int8_t, 3> values{-1, -1, -1};  // rows selected by "on" (value indices)
  bool noRowsAfterOn = false, noRowsAfterOff = false;
  Cond shown = Cond::Always;
  bool disabled = false;
  // Testers that address bus modules: the module of each command, and a
  // second command that follows (0, 0: none).
  uint8_t onModule = 0, offModule = 0;
  int16_t onCode2 = 0, offCode2 = 0;
  uint8_t onModule2 = 0, offModule2 = 0;
  // "Off" deselects the rows "on" selected.
  bool offDeselects = false;
  // A start button (a calibration): shown on only until the next switch click.
  bool momentary = false;
  // "Off" deselects this value as well (-1: none).
  int8_t offAlsoDeselects = -1;
  // "On" selects the rows of `values` (else only "off" deselects them).
  bool onSelects = true;
};

// Lift-motor buttons: up (end switch), stop, down (end switch), up (block), down (block).
enum LiftButton : uint8_t { UpES = 0, Stop = 1, DownES = 2, UpBlock = 3, DownBlock = 4 };
inline constexpr int kLiftButtons = 5;
// Lift-motor frames a window can show.
inline constexpr int kLiftMotors = 6;

struct LiftMotorDef {
  int8_t index;
  std::array<int16_t, kLiftButtons> codes;  // by LiftButton
  int8_t value;      // value row of its current
  int8_t statusRow;  // status row of its position
  Cond frameShown;
  Cond controlsShown;
  // Classic: stop empties the row of the position it watched, and the
  // position's mark follows whether the last switch selected rows.
  bool classicRows = true;
  uint8_t module = 0;  // the bus module the commands go to (0: none)
  // Stop deselects the value row and the status row up and down selected.
  bool stopDeselects = false;
  // Stop sends the stop code of the direction last sent (0: the stop code above).
  int16_t stopAfterUp = 0, stopAfterDown = 0;
  // Further value rows of the motor (-1: none).
  int8_t value2 = -1, value3 = -1;
  // Captions of the second style (their own words for up and down).
  bool styleTwo = false;
};

struct OneOptionDef {
  int8_t index;
  const char* design;
  int8_t text;        // OptionTexts of the button
  int16_t code;
  bool allOff;        // shows every function off
  int8_t afterFrame;  // stands below FrameAntrieb(afterFrame); -1: first
  // Commands queued behind `code` (0: none).
  std::array<int16_t, 3> queued{};
  uint8_t module = 0;
};

struct TesterLayout {
  const char* name;
  std::vector<SwitchFrameDef> frames;
  std::vector<LiftMotorDef> lifts;
  std::vector<OneOptionDef> oneOptions;
  std::vector<ValueRowDef> values;
  std::vector<RequestSlotDef> requests;
  std::vector<StatusRowDef> status;
  int frameCount = 20;       // FrameAntrieb(0..frameCount-1)
  int liftFrameCount = 3;
  // A switch command waiting for the loop locks the frames below this index.
  int waitLocksFramesBelow = 12;
};

// The grid geometry shared by the testers.
inline constexpr int kValueGridRows = 52, kValueGridColumns = 7;
inline constexpr int kStatusGridRows = 27, kStatusGridColumns = 3;
inline constexpr int kMinVisibleValueRows = 17, kMinVisibleStatusRows = 15;

}  // namespace testmode
