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
};

// Lift-motor buttons: up (end switch), stop, down (end switch), up (block), down (block).
enum LiftButton : uint8_t { UpES = 0, Stop = 1, DownES = 2, UpBlock = 3, DownBlock = 4 };
inline constexpr int kLiftButtons = 5;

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
};

// The grid geometry shared by the testers.
inline constexpr int kValueGridRows = 52, kValueGridColumns = 7;
inline constexpr int kStatusGridRows = 27, kStatusGridColumns = 3;
inline constexpr int kMinVisibleValueRows = 17, kMinVisibleStatusRows = 15;

}  // namespace testmode
