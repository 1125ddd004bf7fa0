/*
 * Fills a MachineState with made-up machines, so that the program can be tried without a
 * controller. simulateMachine sets up a machine for the current family, nextSimulatedMachine steps
 * to another type within it, and nextSimulatedLine moves the STM32 head family to its next product
 * line. The state is the only memory: a step picks its successor from the type, name or flags the
 * last one left there. Slots, module count and presence flags are separate fields that the steps
 * have to change together. familyLabelClick switches the transport mode instead of the machine.
 */
#include "app/offline_mode.h"

#include <initializer_list>

#include "machines/machine_types.h"

using engine::Family;
using namespace machines;

namespace svc::offline {

namespace {

using engine::MachineState;

// Code and name are written together because simulateMachine finds the next Hybrid or Compact
// machine by MachineName, while the click steps go by MachineType.
void setType(MachineState& s, int code) {
  s.MachineType = int16_t(code);
  s.MachineName = machines::machineName(code);
}

// Leaves ModuleCount and TypePresent alone; a caller that takes a module out has to change those
// itself.
void emptySlot(MachineState& s, int i) {
  s.SlotModuleType[size_t(i)] = 0;
  s.SlotVariant[size_t(i)] = 0;
  s.SlotVersion[size_t(i)] = 0;
}

void emptySlotsFrom(MachineState& s, int first) {
  for (int i = first; i < engine::kSlotCount; ++i) emptySlot(s, i);
}

// Module types of the slots from `first` on.
void setSlots(MachineState& s, int first, std::initializer_list<int> types) {
  // Slots outside the list keep their contents and ModuleCount is not derived from it: setSlots(s,
  // 5, {6, 7}) writes slots 5 and 6 only. The list must end within the slot array, as nothing here
  // checks it.
  int i = first;
  for (int t : types) s.SlotModuleType[size_t(i++)] = uint8_t(t);
}

void setPresent(MachineState& s, std::initializer_list<int> types, bool present = true) {
  // Touches only the listed types. Flags of the previous machine survive unless clearPresent ran
  // first or the caller lowers them by number.
  for (int t : types) s.TypePresent[size_t(t)] = present;
}

void clearPresent(MachineState& s) { s.TypePresent.fill(false); }

void fullStatus(MachineState& s) { s.StatusByte[2] = s.StatusByte[3] = s.StatusByte[4] = 255; }

// Only one of the six STM32 line flags set (plus the engine or battery
// flag of the TX line where asked).
void onlyLine(MachineState& s, bool tx, bool txEngine, bool q336t, bool q31tu, bool q355t) {
  s.Stm32GroupTX = tx;
  s.Stm32GroupTXEngine = txEngine;
  // A switch of line enters TX at an engine type, so the battery flag is always lowered here;
  // nextStm32Head raises it when its clicks reach the battery types.
  s.Stm32GroupTXBattery = false;
  s.Stm32GroupQ336T = q336t;
  s.Stm32GroupQ31TU = q31tu;
  s.Stm32GroupQ355T = q355t;
}

void txBase(MachineState& s) {
  s.ModuleCount = 5;
  setSlots(s, 0, {1, 2, 3, 4, 5});
  emptySlotsFrom(s, 5);
  setPresent(s, {1, 2, 3, 4, 5});
}

void nodeEntry0(MachineState& s, int moduleType, int variant, int version) {
  s.CompactProtocol = true;
  s.ControllerNode = 1;
  s.NodeAddress[0] = 1;
  s.NodeModuleType[0] = uint8_t(moduleType);
  s.NodeVariant[0] = uint8_t(variant);
  s.NodeVersion[0] = uint8_t(version);
}

// Family 5, a click: the engine types of line 3, then the battery types of
// line 2, and round again; the Q336T line; the equipment variants of the
// Q355T.
void nextStm32Head(MachineState& s) {
  s.HeadCpuVersion = 55;
  const int t = s.MachineType;
  static const int engineChain[] = {100, 101, 112, 104, 105, 113, 108, 109, 114};
  // The bound stops one short because the last entry has no successor in this table: 109 becomes
  // 114, but 114 matches nothing here and goes on to the tests below.
  for (size_t i = 0; i + 1 < std::size(engineChain); ++i) {
    if (t == engineChain[i]) {
      s.SubFamily = 3;
      setType(s, engineChain[i + 1]);
      return;
    }
  }
  if (t == kTx321_327TLPG) {
    s.SubFamily = 2;
    s.Stm32GroupTXEngine = false;
    s.Stm32GroupTXBattery = true;
    // Must come before txBase, which raises the flags of types 1 to 5 but lowers none.
    clearPresent(s);
    txBase(s);
    setType(s, kTx307_305TBp);
    return;
  }
  static const int batteryChain[] = {102, 103, 106, 107, 110, 111};
  for (size_t i = 0; i + 1 < std::size(batteryChain); ++i) {
    if (t != batteryChain[i]) continue;
    const int next = batteryChain[i + 1];
    s.SubFamily = 2;
    setType(s, next);
    // The battery types differ in the modules after the five of txBase: 103 adds type 7, 106 and
    // 110 add type 6, 107 and 111 add both. Slot 5 therefore holds either type, and the flag of
    // the one not fitted has to be lowered.
    if (next == 103) {
      s.ModuleCount = 6;
      s.SlotModuleType[5] = 7;
      s.TypePresent[7] = true;
      s.TypePresent[6] = false;
    } else if (next == 106 || next == 110) {
      s.ModuleCount = 6;
      s.SlotModuleType[5] = 6;
      s.TypePresent[6] = true;
      s.TypePresent[7] = false;
    } else {  // 107, 111
      s.ModuleCount = 7;
      setSlots(s, 5, {6, 7});
      setPresent(s, {6, 7});
    }
    // Needed when the count shrinks: going from 107 to 110 it falls from 7 to 6, and slot 6 would
    // otherwise still show type 7.
    emptySlotsFrom(s, s.ModuleCount);
    return;
  }
  if (t == kTx321_327TBpPack) {
    s.SubFamily = 3;
    s.Stm32GroupTXEngine = true;
    s.Stm32GroupTXBattery = false;
    txBase(s);
    setType(s, kTx307_305TG);
    return;
  }
  // 150 stands at both ends to close the ring, so 152 leads back to it. Only 151 carries variant 3
  // for module type 3; the step on to 153 sets it back to 0.
  static const int q336tChain[] = {150, 151, 153, 152, 150};
  for (size_t i = 0; i + 1 < std::size(q336tChain); ++i) {
    if (t != q336tChain[i]) continue;
    const int next = q336tChain[i + 1];
    setType(s, next);
    s.TypeVariant[3] = next == 151 ? 3 : 0;
    return;
  }
  // The machine type stays and the equipment goes round: VKW, SparVKW, NoVKW, VKW. Module types 6
  // and 8 tell them apart: VKW has both, SparVKW only 8, NoVKW neither. Slots 0 and 1 are the same
  // in all three, so the lists start at slot 2.
  if (t == kQ355T) {
    if (s.VariantVKW) {
      s.VariantVKW = false;
      s.VariantSparVKW = true;
      s.ModuleCount = 5;
      setSlots(s, 2, {5, 7, 8, 10});
      setPresent(s, {5, 7, 8, 10});
      s.TypePresent[6] = false;
    } else if (s.VariantSparVKW) {
      s.VariantSparVKW = false;
      s.VariantNoVKW = true;
      s.ModuleCount = 4;
      setSlots(s, 2, {5, 7, 10});
      setPresent(s, {5, 7, 10});
      setPresent(s, {6, 8}, false);
    } else {  // none or NoVKW
      s.VariantNoVKW = false;
      s.VariantVKW = true;
      s.ModuleCount = 6;
      setSlots(s, 2, {5, 7, 8, 10, 6});
      setPresent(s, {5, 6, 7, 8, 10});
    }
  }
  // 115, 160, 171 and anything else: nothing.
}

void nextMervo(MachineState& s) {
  struct Step {
    int from, to, variant;
  };
  // The third number is the NodeVariant of the machine stepped to, for example 11 on the way from
  // kQ17N to kQ26N. The -1 is never written, since the kQ318N branch sets variant 12 itself.
  static const Step steps[] = {
      {kQ12S, kQ12N, 9}, {kQ12N, kQ17N, 10}, {kQ17N, kQ26N, 11}, {kQ26N, kQ318N, -1}, {kQ318N, kQ12S, 8}};
  for (const Step& st : steps) {
    if (s.MachineType != st.from) continue;
    if (st.from == kQ318N) s.ModuleCount = 1;
    setType(s, st.to);
    if (st.to == kQ318N) {
      // The Q318N carries its on-board charger as a second node.
      s.ModuleCount = 2;
      setPresent(s, {1, 2});
      s.NodeVariant[0] = 12;
      s.NodeAddress[1] = 2;
      s.NodeModuleType[1] = 7;
      s.NodeVariant[1] = 1;
      s.NodeVersion[1] = 53;
    } else {
      s.NodeVariant[0] = uint8_t(st.variant);
    }
    // Ends the walk after one step. The table is in ring order and setType has changed
    // MachineType, so without this kQ12S would match all five rows in turn and end at kQ12S again.
    return;
  }
}

}  // namespace

void simulateMachine(MachineState& s) {
  switch (engine::familyOf(s)) {
    case Family::Classic:
      s.ModuleCount = 7;
      setSlots(s, 0, {15, 6, 1, 2, 8, 4, 5, 3});
      s.SlotVariant[2] = 1;
      s.TypeVariant[1] = 1;
      setPresent(s, {0, 1, 2, 3, 4, 5, 6, 8});
      fullStatus(s);
      s.HeadCpuVersion = 55;
      // Versions are held twice, by role and by slot, and have to agree: 53 belongs to type 2 in
      // slot 3, 51 to type 3 in slot 7, and the head's 55 to slot 0.
      s.CleanModule1Version = 53;
      s.CleanModule2Version = 51;
      s.SlotVersion[0] = 55;
      s.SlotVersion[3] = 53;
      s.SlotVersion[7] = 51;
      setType(s, kQvd305_355);
      break;
    case Family::Hybrid: {
      s.ControllerNode = 128;
      s.HybridNodeMarks[0] = 128;
      // Dropped first, because only the kTx29_17TBpAdv branch sets it again.
      s.HybridAdvVariant = false;
      // Each switch-on steps to the next hybrid machine.
      const QString name = s.MachineName;
      if (name == machines::machineName(10)) {
        setType(s, kTx29_17);
      } else if (name == machines::machineName(11)) {
        setType(s, kTx29_17TBpAdv);
        s.HybridAdvVariant = true;
      } else {
        setType(s, kQ29T);
      }
      break;
    }
    case Family::Compact:
      nodeEntry0(s, 10, 1, 32);
      setType(s, s.MachineName == machines::machineName(20) ? 21 : 20);
      break;
    case Family::Mervo:
      nodeEntry0(s, 10, 11, 38);
      // A type from kQ12S to kQ26N is kept when the simulation is set up again; any other type
      // starts at kQ26N.
      setType(s, (s.MachineType >= kQ12S && s.MachineType <= kQ26N) ? s.MachineType : kQ26N);
      break;
    case Family::HybridModule:
      s.ModuleCount = 4;
      setSlots(s, 0, {15, 1, 3, 5, 13});
      setPresent(s, {0, 1, 3, 5, 13});
      fullStatus(s);
      s.HeadCpuVersion = 48;
      setType(s, kHybridModuleMachine1);
      break;
    case Family::Stm32Head:
      s.ModuleCount = 5;
      setSlots(s, 0, {1, 2, 3, 4, 5});
      // Flags of types the new list lacks, such as 6 or 7 from a battery machine, would otherwise
      // stay raised.
      clearPresent(s);
      setPresent(s, {1, 2, 3, 4, 5});
      s.HeadCpuVersion = 55;
      s.CleanModule1Version = 53;
      s.CleanModule2Version = 53;
      s.TypeVersion[2] = 80;
      s.SlotVersion[1] = 80;
      s.SubFamily = 3;
      setType(s, kTx307_305TG);
      s.Stm32GroupTX = true;
      s.Stm32GroupTXEngine = true;
      s.Stm32GroupTXBattery = false;
      break;
    case Family::Stm32Compact:
      nodeEntry0(s, 13, 1, 16);
      setType(s, kQv14_08S);
      break;
    default:
      break;
  }
  s.HybridNodeMarks[0] = 128;
  // Removes the second node that nextMervo enters for the Q318N.
  s.NodeModuleType[1] = 0;
}

void nextSimulatedMachine(MachineState& s) {
  if (!s.OfflineTestMode) return;
  // Has to precede the switch: afterwards it would erase the charger node that nextMervo has just
  // entered for the Q318N.
  s.NodeModuleType[1] = 0;
  switch (engine::familyOf(s)) {
    case Family::Classic: {
      s.HeadCpuVersion = 55;
      clearPresent(s);
      const int t = s.MachineType;
      // The remainder keeps the code within 0 to 3, so 3 wraps to 0. The new type must be set
      // before SimulateBusConfiguration, which chooses the modules by it.
      if (t >= kQvd305_355 && t <= kQ355TClassic) setType(s, (t + 1) % 4);
      SimulateBusConfiguration(s);
      break;
    }
    case Family::Hybrid:
      s.HybridAdvVariant = false;
      if (s.MachineType == kQ29T) {
        setType(s, kTx29_17);
      } else if (s.MachineType == kTx29_17) {
        setType(s, kTx29_17TBpAdv);
        s.HybridAdvVariant = true;
      } else if (s.MachineType == kTx29_17TBpAdv) {
        setType(s, kQ29T);
      }
      break;
    case Family::Compact:
      if (s.MachineType == kQv12_09) setType(s, kQv14_12);
      else if (s.MachineType == kQv14_12) setType(s, kQv12_09);
      break;
    case Family::Mervo:
      nextMervo(s);
      break;
    case Family::Stm32Head:
      nextStm32Head(s);
      break;
    default:
      break;
  }
}

void nextSimulatedLine(MachineState& s) {
  if (!s.OfflineTestMode) return;
  if (engine::familyOf(s) == Family::Classic) {
    s.HeadCpuVersion = 55;
    clearPresent(s);
    return;
  }
  if (engine::familyOf(s) != Family::Stm32Head) return;
  s.HeadCpuVersion = 55;
  clearPresent(s);
  const int t = s.MachineType;
  // The lines form a ring: TX, Q336T, Q31TU, Q355T and back to TX. A line is entered at a fixed
  // type, so the place reached within the earlier line is not remembered: kQ342T leads to kQ31TU,
  // and a later return to the Q336T line starts at kQ336T.
  if (t >= kTx307_305TG && t <= kTx321_327TLPG) {
    s.SubFamily = 1;
    onlyLine(s, false, false, true, false, false);
    s.ModuleCount = 5;
    setSlots(s, 0, {1, 3, 5, 7, 8, 12});
    setPresent(s, {1, 3, 5, 7, 8, 12});
    s.TypeVariant[3] = 0;
    fullStatus(s);
    s.CleanModule1Version = 53;
    s.SlotVersion[2] = 53;
    s.TypeVersion[5] = 53;
    setType(s, kQ336T);
  } else if (t >= kQ336T && t <= kQ342T) {
    s.SubFamily = 2;
    onlyLine(s, false, false, false, true, false);
    s.ModuleCount = 6;
    setSlots(s, 0, {1, 2, 3, 4, 5, 7});
    emptySlotsFrom(s, 6);
    setPresent(s, {1, 2, 3, 4, 5, 7});
    setType(s, kQ31TU);
  } else if (t == kQ31TU) {
    s.SubFamily = 1;
    onlyLine(s, false, false, false, false, true);
    // The line is entered with full equipment, hence types 6 and 8 in the list below; the next
    // click in nextStm32Head goes on to SparVKW.
    s.VariantVKW = true;
    s.VariantSparVKW = false;
    s.VariantNoVKW = false;
    s.ModuleCount = 6;
    setSlots(s, 0, {1, 3, 5, 7, 8, 10, 6});
    setPresent(s, {1, 3, 5, 6, 7, 8, 10});
    s.TypeVariant[3] = 2;
    fullStatus(s);
    s.CleanModule1Version = 53;
    s.CleanModule2Version = 53;
    s.SlotVersion[2] = 53;
    s.SlotVersion[3] = 53;
    s.TypeVersion[5] = 53;
    s.TypeVersion[6] = 53;
    setType(s, kQ355T);
  } else if (t == kQ355T || t == kQ355TDrovan) {
    s.SubFamily = 3;
    onlyLine(s, true, true, false, false, false);
    s.ModuleCount = 5;
    setSlots(s, 0, {1, 2, 3, 4, 5});
    setPresent(s, {1, 2, 3, 4, 5});
    setType(s, kTx307_305TG);
  }
}

void SimulateBusConfiguration(MachineState& s) {
  const int t = s.MachineType;
  if (t == kQvd305_355 || t == kQ355TClassic) {
    setType(s, t);
    setSlots(s, 0, {15, 6, 1, 2, 8, 4, 5});
    emptySlot(s, 8);
    setPresent(s, {0, 1, 2, 4, 5, 6, 8});
    // Slot 2 holds module type 1, so its variant is stored both under the slot and under the type,
    // and the two must match.
    const uint8_t variant = t == kQvd305_355 ? 1 : 2;
    s.SlotVariant[2] = variant;
    s.TypeVariant[1] = variant;
    // The second clean module comes and goes with every call.
    if (s.TypePresent[3]) {
      s.ModuleCount = 6;
      emptySlot(s, 7);
      s.TypePresent[3] = false;
    } else {
      s.ModuleCount = 7;
      s.SlotModuleType[7] = 3;
      s.TypePresent[3] = true;
    }
  } else if (t == kQ332T || t == kTx318_336TBat) {
    setType(s, t);
    // The count leaves out slot 0: the Q332T fills slots 0 to 5 and counts 5, the other type fills
    // 0 to 4 and counts 4. They differ only in module type 4.
    s.ModuleCount = t == kQ332T ? 5 : 4;
    setSlots(s, 0, {15, 6, 1, 2, 8});
    if (t == kQ332T) s.SlotModuleType[5] = 4;
    else emptySlot(s, 5);
    for (int i = 6; i <= 8; ++i) emptySlot(s, i);
    s.SlotVariant[2] = 0;
    s.TypeVariant[1] = 0;
    setPresent(s, {0, 1, 2, 6, 8});
    s.TypePresent[4] = t == kQ332T;
    setPresent(s, {3, 5}, false);
  }
}

TransportSwitch familyLabelClick(MachineState& s) {
  TransportSwitch r;
  r.serialNumberMenuVisible = false;
  r.icon = QString::fromLatin1(kIconSerial);
  auto menu = [&](bool visible, const char* icon) {
    r.serialNumberMenuVisible = visible;
    r.icon = QString::fromLatin1(icon);
  };
  const Family f = engine::familyOf(s);
  // ZELK transport of the STM32 head CPU.
  if (f == Family::Stm32Head && !s.ZelkMode) {
    s.ZelkMode = true;
    menu(true, kIconZelk);
  } else {
    s.ZelkMode = false;
    if (!s.CanMode) menu(false, kIconSerial);
  }
  // CANopen transport of the Mervo and STM32 compact controllers.
  if ((f == Family::Mervo || f == Family::Stm32Compact) && !s.CanMode) {
    s.CanMode = true;
    menu(true, kIconCan);
  } else {
    s.CanMode = false;
    // An STM32 head passes through here as well; without this test the ZELK icon and menu set
    // above would be replaced by the serial ones.
    if (!s.ZelkMode) menu(false, kIconSerial);
  }
  if (f == Family::Mervo && s.MachineType == kQ17N) {
    s.MervoVariantL = !s.MervoVariantL;
    // Variant 10 is also what nextMervo gives the Q17N. The icon now shows the L variant instead
    // of the transport, while CanMode and the menu's visibility stay as set above.
    s.NodeVariant[0] = s.MervoVariantL ? 13 : 10;
    r.icon = QString::fromLatin1(s.MervoVariantL ? kIconZelk : kIconSerial);
  }
  return r;
}

}  // namespace svc::offline
