/*
 * Evaluates the codes used in the table data: a condition against the machine state, and a status
 * number against the text list of its set. Neither function keeps anything between calls, so a
 * condition's result follows the machine state at the moment of the call.
 */
#include "testmode/tester_tables.h"

#include "engine/machine_state.h"
#include "machines/machine_types.h"

namespace testmode {

bool holds(Cond c, const engine::MachineState& s) {
  switch (c) {
    case Cond::Always: return true;
    case Cond::Never: return false;
    case Cond::TV2: return s.TypeVariant[1] == 2;
    case Cond::NotTV2: return s.TypeVariant[1] != 2;
    case Cond::T3: return s.TypePresent[3];
    case Cond::T5: return s.TypePresent[5];
    case Cond::T6: return s.TypePresent[6];
    case Cond::Type0or3: return s.MachineType == machines::kQvd305_355 || s.MachineType == machines::kQ355TClassic;
    case Cond::Can: return s.CanMode;
    case Cond::DriveV3: return s.TypeVariant[3] == 3;
    case Cond::NotDriveV3: return s.TypeVariant[3] != 3;
    case Cond::Code151: return s.MachineType == machines::kQ336TZerova;
    case Cond::DriveV2: return s.TypeVariant[3] == 2;
  }
  return false;
}

int stateText(StateSet set, int state) {
  switch (set) {
    // The same -1 as for an unlisted state, so a caller has to check the set itself to know that
    // the number is to be shown.
    case StateSet::Number: return -1;
    case StateSet::OnOff: return state == 0 ? 12 : state == 1 ? 13 : -1;
    case StateSet::Lift: return state == 0 ? 12 : state == 1 ? 10 : state == 2 ? 11 : -1;
    case StateSet::Mode: {
      static const int texts[] = {16, 14, 15, 19};
      // The range check keeps a state outside the four entries from indexing past the table.
      return state >= 0 && state <= 3 ? texts[state] : -1;
    }
    case StateSet::Broom: {
      static const int texts[] = {12, 6, 7, 19};
      return state >= 0 && state <= 3 ? texts[state] : -1;
    }
    case StateSet::Fan: {
      static const int texts[] = {12, 17, 18, 19};
      return state >= 0 && state <= 3 ? texts[state] : -1;
    }
    case StateSet::MervoMode: {
      // States 0 to 4 map to consecutive texts, so 3 gives 23; the later ones break the run and
      // are listed singly.
      if (state >= 0 && state <= 4) return 20 + state;
      if (state == 5) return kConfigState;
      if (state == 6) return 27;
      return state == 254 ? 25 : state == 255 ? 26 : -1;
    }
    case StateSet::MervoOnOff: return state == 0 ? 10 : state == 1 ? 11 : -1;
    case StateSet::MervoPhase: return state == 0 ? 12 : state == 1 ? 14 : state == 2 ? 15 : -1;
    case StateSet::HeadMode: {
      static const int texts[] = {14, 15, 16, 19};
      return state >= 0 && state <= 3 ? texts[state] : -1;
    }
    case StateSet::TxLift: {
      static const int texts[] = {12, 13, 16, 19};
      return state >= 0 && state <= 3 ? texts[state] : -1;
    }
    // Same mapping as MervoMode but written out separately, so a change to one does not reach the
    // other.
    case StateSet::TxMode:
      if (state >= 0 && state <= 4) return 20 + state;
      if (state == 5) return kConfigState;
      if (state == 6) return 27;
      if (state == 254) return 25;
      if (state == 255) return 26;
      return -1;
    case StateSet::MervoLift: {
      static const int texts[] = {12, 10, 11, 19};
      return state >= 0 && state <= 3 ? texts[state] : -1;
    }
  }
  // Every case returns by itself, so only a value outside the enum gets here.
  return -1;
}

}  // namespace testmode
