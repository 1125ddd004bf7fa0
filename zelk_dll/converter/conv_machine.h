#pragma once
// Machine identification and detection: the machine and module tables, the
// evaluation of the machine-type bytes and of a module entry for the
// module-configuration answer, and the requests the identification chain
// starts. Everything here runs with the converter lock held.
#include <array>
#include <cstdint>

#include "converter/conv_data.h"

namespace zelk {

struct MachineRow {
  int typeCode;
  int kind;
  int controlType;
  int handlerFamily;
};

struct ModuleRow {
  char materialNumber[12];
  int group;    // 9: a DXR module
  int variant;  // 0: the variant of the module entry
};

// Fixed addresses of module 1 on the STM32 head unit that are read and written.
inline constexpr uint16_t kErrorMemory = 500;
inline constexpr uint16_t kOperatingHours = 620;
inline constexpr uint16_t kMaterialNumber = 640;
inline constexpr uint16_t kSerialNumber = 645;

inline constexpr int kMachineRows = 21;
inline constexpr int kModuleRows = 15;
extern const std::array<MachineRow, kMachineRows> machineTable;
extern const std::array<ModuleRow, kModuleRows> moduleTable;

// The material number of a head unit that runs its firmware-update program.
inline constexpr char kFwUpdateIdentification[] = "9.999-999.9";
// True only for an identification of exactly those 11 bytes.
bool isFwUpdateIdentification(const MachineData* data);

// Gives the detected machine its module-group row (the slot counters).
void init_machine_id(ConvData& conv, const MachineRow& row);
// 0 detected (curMachine set), 4 unknown (curMachine none).
int ZELK_Dll_PkgHandler_detect_cur_machine(ConvData& conv, int typeCode);
// Writes the machine type code and control type / line byte: 1, or 0 when the
// identification values are invalid or the machine unknown.
int ZELK_Dll_handleMachineType(uint8_t* answer, ConvData& conv);
// Writes the byte pair of one module entry: non-zero, or 0 for an unknown module.
int ZELK_Dll_handleModuleEntry(uint8_t* answer, const ModuleEntry& entry, ConvData& conv);
// The feature read through the machine handlers; without them (or without a
// detected machine) it starts nothing and answers 1.
int ZELK_Dll_featureStartReadRequest(uint16_t address, ConvData& conv);
void startFwUpdateMode(ConvData& conv, uint8_t module);
void checkModuleMode(ConvData& conv);
// Starts the identification parameters after an identification (or the last
// part of the module list): state 1, or 2 when the request did not start.
void startIdentificationParameters(ConvData& conv);

}  // namespace zelk
