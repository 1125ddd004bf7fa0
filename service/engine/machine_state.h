#pragma once
// The program-wide connection and machine state: one structure, one instance
// (owned by the communication engine), read by every window. The cycle fills
// it from the status answer (job 1), the bus configuration (job 16) and the
// node table (job 251).
//
// Booleans of the old program (-1 / 0) are bool here; fields that were bytes
// 0/1 stay uint8_t so that the value a window compares with stays the same.
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

#include "engine/family.h"

namespace engine {

inline constexpr int kSlotCount = 21;   // slots and module types 0..20
inline constexpr int kNodeEntries = 5;  // node table entries 0..4

struct MachineState {
  // ---- connection --------------------------------------------------------
  uint8_t Online = 0;
  bool OfflineTestMode = false;
  bool SimulationMode = false;
  int16_t ControllerFamily = 0;
  int16_t MachineType = -1;
  QString MachineName;
  bool CompactProtocol = false;
  uint8_t ControllerNode = 0;
  uint8_t NodeCount = 0;
  bool CompactIsMervo = false;
  bool CompactIsStm32Kompakt = false;
  bool MachineLocked = false;
  bool BusConfigValid = false;
  uint8_t ModuleCount = 0;
  QString CaptionSuffix;
  bool ConnectRunning = false;
  bool ConnectFailed = false;
  bool ConnectGaveUp = false;
  bool RepeatIdentification = false;
  bool Stm32KompaktConnecting = false;

  // ---- transport (which path the port methods take) ------------------------
  bool ZelkMode = false;
  bool ZelkActive = false;
  bool ZelkPortOpen = false;
  bool CanMode = false;
  bool CanActive = false;
  bool CanPortOpen = false;

  // ---- status answer -------------------------------------------------------
  // StatusByte[0] .. StatusByte[4] are the status bytes B0 .. B4.
  std::array<uint8_t, 5> StatusByte{};

  // ---- mode flags (the ten that ClearModeFlags resets) --------------------
  bool NormalMode = false;
  bool ParameterMode = false;
  bool DisplayTextMode = false;
  bool SoftwareUpdateMode = false;
  bool ServiceModuleUpdateMode = false;
  bool CleanModuleUpdateMode = false;
  bool DriveModuleUpdateMode = false;
  bool BootloaderUpdateMode = false;
  bool ChargerUpdateMode = false;
  bool TestMode = false;
  // ... and the flags beside them
  bool UpdateBlocksDirect = false;
  bool CleanModuleUpdateRequested = false;
  bool DriveModuleUpdateRequested = false;
  bool BootloaderUpdateRequested = false;
  bool TestModeRequested = false;
  bool MervoBootloaderMode = false;
  bool Stm32KompaktBootloaderMode = false;

  // ---- family-5 status tables ------------------------------------------------
  std::array<uint8_t, 4> StatusNibblesA{};
  std::array<uint8_t, 4> StatusNibblesB{};
  std::array<uint8_t, 4> StatusNibblesC{};
  std::array<uint8_t, 21> StatusNibbleTable{};
  int16_t StatusAnswerCount = 0;
  bool StatusTablesValid = false;

  // ---- bus configuration ------------------------------------------------------
  std::array<uint8_t, kSlotCount> SlotModuleType{};
  std::array<uint8_t, kSlotCount> SlotVariant{};
  std::array<uint8_t, kSlotCount> SlotVersion{};
  std::array<bool, kSlotCount> TypePresent{};
  std::array<uint8_t, kSlotCount> TypeVariant{};
  std::array<uint8_t, kSlotCount> TypeVersion{};
  uint8_t FamilyByte = 0;
  uint8_t HeadCpuKind = 0;
  uint8_t SubFamily = 0;
  uint8_t HeadCpuVersion = 0;
  uint8_t CleanModule1Version = 0;
  uint8_t CleanModule2Version = 0;
  // Version byte of the service module (module type 8) of the last bus
  // configuration; the download windows compare it with the image they load.
  uint8_t ServiceModuleVersion = 0;
  bool Stm32GroupTX = false;
  bool Stm32GroupTXEngine = false;
  bool Stm32GroupTXBattery = false;
  bool Stm32GroupQ336T = false;
  bool Stm32GroupQ31TU = false;
  bool Stm32GroupQ355T = false;
  // Variant flags of the hybrid (code 12) and Mervo (code 32, variant 13) machines.
  bool HybridAdvVariant = false;
  bool MervoVariantL = false;
  // Name tables, 1-based as the machine-type arithmetic uses them; filled at
  // start-up.
  std::array<QString, 17> TXMachineNames;
  std::array<QString, 5> Q336TMachineNames;
  std::array<QString, 2> Q31TUMachineNames;
  std::array<QString, 3> Q355TMachineNames;

  // ---- node table (compact and hybrid controllers) ------------------------------
  std::array<uint8_t, kNodeEntries> NodeAddress{};
  std::array<uint8_t, kNodeEntries> NodeModuleType{};
  std::array<uint8_t, kNodeEntries> NodeVariant{};
  std::array<uint8_t, kNodeEntries> NodeVersion{};
  std::array<uint8_t, 6> HybridNodeMarks{};

  // ---- abort flags, set when the connection is lost ----------------------------
  uint8_t AbortBusConfig = 0;
  uint8_t AbortDisplayTextLoad = 0;
  bool AbortTextEdit = false;
  bool AbortDownload = false;
  bool AbortFormJob = false;
  bool AbortAddons = false;
  bool AbortFactoryParameters = false;

  // ---- owned by other parts of the program, read by the cycle -------------------
  bool SupervisorMode = false;
  bool BusMonitorOpen = false;
  bool ServiceModuleUpdateRunning = false;
  bool SingleControllerTestRunning = false;
  bool ClosingAllForms = false;
  int16_t SelectedModule = 0;
  int16_t TextRepeatCount = 0;
  bool VariantVKW = false;
  bool VariantSparVKW = false;
  bool VariantNoVKW = false;
};

// uniSub.ClearModeFlags: clears exactly the ten mode flags.
void ClearModeFlags(MachineState& s);

// The controller family by its name; the state keeps its number.
inline engine::Family familyOf(const MachineState& s) { return engine::familyFromNumber(s.ControllerFamily); }
inline void setFamily(MachineState& s, engine::Family f) { s.ControllerFamily = engine::familyNumber(f); }

// What a decoded answer asks of the engine beyond the fields it filled.
struct DecodeEffects {
  uint8_t commError = 0;         // 105 or 108 (0: none)
  bool familyLabelChanged = false;
  std::vector<QString> versionTexts;  // to be joined to the caption suffix
};

// Status answer (answer bytes 3..7 = B0..B4). B0 bit 6 gives 108.
DecodeEffects decodeStatusAnswer(MachineState& s, const uint8_t* answer);
// Bus-configuration answer of job 16.
DecodeEffects decodeBusConfiguration(MachineState& s, const uint8_t* answer);
// Node table of job 251 (state 1, job still 251).
DecodeEffects decodeNodeTable(MachineState& s, const uint8_t* answer);

// Version byte written as " d. d" (the controllers' decimal version form).
QString decimalVersionText(uint8_t version);
// Version of a compact controller's node table: "H.L" and "/D" for a display.
QString nodeTableVersionText(uint8_t version, bool display);

}  // namespace engine
