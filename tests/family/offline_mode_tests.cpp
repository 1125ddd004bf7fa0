// The simulated machines of the offline test mode, without a window.
#include <gtest/gtest.h>

#include <vector>

#include "app/offline_mode.h"
#include "engine/machine_state.h"
#include "machines/machine_types.h"

using engine::MachineState;
namespace off = svc::offline;

namespace {

// Builds the common starting point of the tests. MachineType keeps its default here, so a test
// that needs a certain machine sets it after this call.
MachineState inFamily(int family) {
  MachineState s;
  s.ControllerFamily = int16_t(family);
  s.OfflineTestMode = true;
  machines::fillMachineNameTables(s);
  return s;
}

// Walks the slots upwards, so the result is in ascending order and expected lists must be written
// that way. Comparing the whole list also catches a type that is present but should not be.
std::vector<int> presentTypes(const MachineState& s) {
  std::vector<int> v;
  for (int i = 0; i < engine::kSlotCount; ++i)
    if (s.TypePresent[size_t(i)]) v.push_back(i);
  return v;
}

}  // namespace

TEST(OfflineSwitchOn, EachFamilyGetsItsMachineAndRepeatedSwitchOnsStepThroughTheTypes) {
  struct Case {
    int family;
    // The length of the list is also the number of calls made.
    std::vector<int> types;  // machine type after the 1st, 2nd, ... switch-on
  };
  // A list that ends on its first value checks the wrap: family 1 goes 10, 11, 12 and the fourth
  // call is back at 10. Families 0 and 3 repeat their type instead of stepping, and a single entry
  // checks just the first call.
  const Case cases[] = {
      {0, {0, 0}}, {1, {10, 11, 12, 10}}, {2, {20, 21, 20}}, {3, {34, 34}}, {4, {50}}, {5, {100}}, {6, {40}},
  };
  for (const Case& c : cases) {
    MachineState s = inFamily(c.family);
    std::vector<int> seen;
    // One state is kept across the calls because the next type depends on the one the previous
    // call left behind.
    for (size_t i = 0; i < c.types.size(); ++i) {
      off::simulateMachine(s);
      seen.push_back(s.MachineType);
      // Checked inside the loop so that a name left over from the previous type fails at once.
      EXPECT_EQ(s.MachineName, machines::machineName(s.MachineType)) << "family " << c.family;
      EXPECT_EQ(s.HybridNodeMarks[0], 128);
    }
    EXPECT_EQ(seen, c.types) << "family " << c.family;
  }
}

TEST(OfflineSwitchOn, SimulatedTablesOfTheFamilies) {
  MachineState classic = inFamily(0);
  off::simulateMachine(classic);
  // The count is not the number of present types: eight types are listed below against a count of
  // 7. Type 3 sits in slot 7, not in slot 3.
  EXPECT_EQ(classic.ModuleCount, 7);
  EXPECT_EQ(presentTypes(classic), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 8}));
  EXPECT_EQ(classic.SlotModuleType[7], 3);
  EXPECT_EQ(classic.StatusByte[4], 255);
  EXPECT_EQ(classic.SlotVersion[7], 51);

  MachineState hybrid = inFamily(1);
  off::simulateMachine(hybrid);
  off::simulateMachine(hybrid);
  off::simulateMachine(hybrid);
  EXPECT_EQ(hybrid.MachineType, 12);
  EXPECT_TRUE(hybrid.HybridAdvVariant);
  EXPECT_EQ(hybrid.ControllerNode, 128);

  MachineState mervo = inFamily(3);
  // Set before the call, since a family 3 machine without a preset type comes up as 34.
  mervo.MachineType = 31;
  off::simulateMachine(mervo);
  EXPECT_EQ(mervo.MachineType, 31) << "a Mervo type 30..34 stays";
  EXPECT_TRUE(mervo.CompactProtocol);
  EXPECT_EQ(mervo.NodeVariant[0], 11);

  MachineState head = inFamily(5);
  // Raised beforehand so that the check below proves the call clears the flag, not merely that it
  // starts out false.
  head.Stm32GroupTXBattery = true;
  off::simulateMachine(head);
  EXPECT_EQ(presentTypes(head), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(head.Stm32GroupTX && head.Stm32GroupTXEngine);
  EXPECT_FALSE(head.Stm32GroupTXBattery);
  EXPECT_EQ(head.SubFamily, 3);

  MachineState stm32k = inFamily(6);
  off::simulateMachine(stm32k);
  EXPECT_EQ(stm32k.NodeModuleType[0], 13);
  EXPECT_EQ(stm32k.NodeVersion[0], 16);
}

TEST(OfflineStatusClick, StepsThroughTheMachinesOfEachFamily) {
  struct Case {
    int family;
    int start;
    std::vector<int> steps;
  };
  // The last step equals the start, so each row closes its cycle or shows a type that maps to
  // itself, like 115 or 160. The order is not numeric: family 5 goes from 101 to 112 and from 114
  // back to 102, and family 3 skips 33.
  const Case cases[] = {
      {0, 0, {1, 2, 3, 0}},
      {1, 10, {11, 12, 10}},
      {2, 20, {21, 20}},
      {3, 30, {31, 32, 34, 35, 30}},
      {5, 100, {101, 112, 104, 105, 113, 108, 109, 114, 102, 103, 106, 107, 110, 111, 100}},
      {5, 150, {151, 153, 152, 150}},
      {5, 115, {115}},
      {5, 160, {160}},
      {4, 50, {50}},
      {6, 40, {40}},
  };
  for (const Case& c : cases) {
    MachineState s = inFamily(c.family);
    s.MachineType = int16_t(c.start);
    std::vector<int> seen;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      off::nextSimulatedMachine(s);
      seen.push_back(s.MachineType);
    }
    EXPECT_EQ(seen, c.steps) << "family " << c.family << " from " << c.start;
  }
}

TEST(OfflineStatusClick, NothingOutsideTheOfflineTestMode) {
  MachineState s = inFamily(1);
  // With the mode on, the click would take type 10 to 11, so an unchanged 10 shows that the call
  // was ignored.
  s.OfflineTestMode = false;
  s.MachineType = 10;
  off::nextSimulatedMachine(s);
  off::nextSimulatedLine(s);
  EXPECT_EQ(s.MachineType, 10);
}

TEST(OfflineStatusClick, MervoQ318nBringsItsChargerAndLeavingItDropsIt) {
  MachineState s = inFamily(3);
  s.MachineType = 34;
  off::nextSimulatedMachine(s);
  EXPECT_EQ(s.MachineType, 35);
  EXPECT_EQ(s.ModuleCount, 2);
  EXPECT_EQ(s.NodeVariant[0], 12);
  EXPECT_EQ(s.NodeAddress[1], 2);
  EXPECT_EQ(s.NodeModuleType[1], 7);
  // Wraps from 35 to 30. The second node entry has to be cleared along with the count, or the
  // charger would linger in the table.
  off::nextSimulatedMachine(s);
  EXPECT_EQ(s.MachineType, 30);
  EXPECT_EQ(s.ModuleCount, 1);
  EXPECT_EQ(s.NodeVariant[0], 8);
  EXPECT_EQ(s.NodeModuleType[1], 0);
}

TEST(OfflineStatusClick, TxLineChangesBetweenEngineAndBatteryMachines) {
  MachineState s = inFamily(5);
  off::simulateMachine(s);
  // Jumps to the last engine machine before the change of line. The other fields still describe
  // machine 100, so the battery flags below must come from the click itself.
  s.MachineType = 114;
  off::nextSimulatedMachine(s);  // -> 102, battery line
  EXPECT_EQ(s.SubFamily, 2);
  EXPECT_TRUE(s.Stm32GroupTXBattery);
  EXPECT_FALSE(s.Stm32GroupTXEngine);
  off::nextSimulatedMachine(s);  // -> 103: the charger module
  EXPECT_EQ(s.ModuleCount, 6);
  EXPECT_EQ(s.SlotModuleType[5], 7);
  EXPECT_EQ(presentTypes(s), (std::vector<int>{1, 2, 3, 4, 5, 7}));
  // Type 6 takes the place of type 7 here; on 107 type 7 returns, now in slot 6 instead of slot 5.
  off::nextSimulatedMachine(s);  // -> 106
  EXPECT_EQ(presentTypes(s), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  off::nextSimulatedMachine(s);  // -> 107
  EXPECT_EQ(s.ModuleCount, 7);
  EXPECT_EQ(s.SlotModuleType[6], 7);
  // 111 is the last battery machine. The step to 100 must also empty slots 5 and 6, which the
  // smaller count of 5 no longer covers.
  s.MachineType = 111;
  off::nextSimulatedMachine(s);  // -> 100, engine line again
  EXPECT_EQ(s.MachineType, 100);
  EXPECT_TRUE(s.Stm32GroupTXEngine);
  EXPECT_FALSE(s.Stm32GroupTXBattery);
  EXPECT_EQ(s.ModuleCount, 5);
  EXPECT_EQ(s.SlotModuleType[5], 0);
  EXPECT_EQ(s.SlotModuleType[6], 0);
}

TEST(OfflineStatusDoubleClick, StepsThroughTheStm32LinesAndTheQ355tVariants) {
  MachineState s = inFamily(5);
  off::simulateMachine(s);
  // A double click is a click first, then the double click.
  auto doubleClick = [&s] {
    // The click has to run first, because the line step starts from the type it leaves.
    off::nextSimulatedMachine(s);
    off::nextSimulatedLine(s);
  };
  doubleClick();  // 100 -> 101 (click) -> 150
  EXPECT_EQ(s.MachineType, 150);
  EXPECT_TRUE(s.Stm32GroupQ336T);
  EXPECT_FALSE(s.Stm32GroupTX);
  EXPECT_EQ(presentTypes(s), (std::vector<int>{1, 3, 5, 7, 8, 12}));
  doubleClick();  // 151 -> 160
  EXPECT_EQ(s.MachineType, 160);
  EXPECT_TRUE(s.Stm32GroupQ31TU);
  doubleClick();  // the click leaves 160 alone, the double click moves to 170
  EXPECT_EQ(s.MachineType, 170);
  EXPECT_TRUE(s.Stm32GroupQ355T);
  EXPECT_TRUE(s.VariantVKW);
  EXPECT_EQ(presentTypes(s), (std::vector<int>{1, 3, 5, 6, 7, 8, 10}));
  // Clicks on the Q355T walk its equipment variants; the type stays.
  off::nextSimulatedMachine(s);
  // The variants go round in three clicks, VKW, SparVKW, NoVKW and back to VKW. The change shows
  // in the flags, the present types and the module count, not in MachineType.
  EXPECT_TRUE(s.VariantSparVKW);
  EXPECT_FALSE(s.TypePresent[6]);
  EXPECT_EQ(s.ModuleCount, 5);
  off::nextSimulatedMachine(s);
  EXPECT_TRUE(s.VariantNoVKW);
  EXPECT_FALSE(s.TypePresent[8]);
  off::nextSimulatedMachine(s);
  EXPECT_TRUE(s.VariantVKW);
  EXPECT_EQ(s.MachineType, 170);
  off::nextSimulatedLine(s);  // 170 -> 100
  EXPECT_EQ(s.MachineType, 100);
  EXPECT_TRUE(s.Stm32GroupTX && s.Stm32GroupTXEngine);
  EXPECT_FALSE(s.Stm32GroupQ355T);
}

TEST(OfflineStatusDoubleClick, ClassicClickAdvancesThenEveryModuleIsAbsent) {
  MachineState s = inFamily(0);
  off::simulateMachine(s);
  off::nextSimulatedMachine(s);
  EXPECT_EQ(s.MachineType, 1);
  EXPECT_EQ(presentTypes(s), (std::vector<int>{0, 1, 2, 4, 6, 8}));
  // In family 0 the line step keeps the type and clears the presence flags, so the type 1 reached
  // by the click must survive.
  off::nextSimulatedLine(s);
  EXPECT_EQ(s.MachineType, 1);
  EXPECT_TRUE(presentTypes(s).empty());
}

TEST(OfflineBusConfiguration, SecondCleanModuleComesAndGoes) {
  MachineState s = inFamily(0);
  s.MachineType = 3;
  // Starts from no present types, so the flag for type 3 seen below was set by the call.
  s.TypePresent.fill(false);
  svc::offline::SimulateBusConfiguration(s);
  EXPECT_EQ(s.ModuleCount, 7);
  EXPECT_TRUE(s.TypePresent[3]);
  EXPECT_EQ(s.TypeVariant[1], 2);
  // The same call acts as a toggle on the state the first one left: type 3 goes, slot 7 is emptied
  // and the count falls from 7 to 6.
  svc::offline::SimulateBusConfiguration(s);
  EXPECT_EQ(s.ModuleCount, 6);
  EXPECT_FALSE(s.TypePresent[3]);
  EXPECT_EQ(s.SlotModuleType[7], 0);
}

TEST(OfflineFamilyLabel, SwitchesTheSimulatedTransports) {
  MachineState head = inFamily(5);
  auto r = off::familyLabelClick(head);
  EXPECT_TRUE(head.ZelkMode);
  EXPECT_TRUE(r.serialNumberMenuVisible);
  EXPECT_EQ(r.icon, QString::fromLatin1(off::kIconZelk));
  // The second click undoes the first, so mode, menu and icon must all return together.
  r = off::familyLabelClick(head);
  EXPECT_FALSE(head.ZelkMode);
  EXPECT_FALSE(r.serialNumberMenuVisible);
  EXPECT_EQ(r.icon, QString::fromLatin1(off::kIconSerial));

  // Family 3 with machine type 30: only the CANopen transport.
  MachineState mervo = inFamily(3);
  mervo.MachineType = 30;
  r = off::familyLabelClick(mervo);
  EXPECT_TRUE(mervo.CanMode);
  EXPECT_FALSE(mervo.ZelkMode);
  EXPECT_FALSE(mervo.MervoVariantL);
  EXPECT_EQ(r.icon, QString::fromLatin1(off::kIconCan));

  // Type 32 also toggles the variant L.
  mervo.MachineType = 32;
  // The previous click left CanMode on. Clearing it puts the transport back to its start, while
  // MervoVariantL is still false from the check above, so this click must be what sets it.
  mervo.CanMode = false;
  r = off::familyLabelClick(mervo);
  EXPECT_TRUE(mervo.MervoVariantL);
  EXPECT_EQ(mervo.NodeVariant[0], 13);
  EXPECT_EQ(r.icon, QString::fromLatin1(off::kIconZelk));
}
