#pragma once
// The machine-specific handlers: eleven operations per machine line that
// translate the classic head CPU's feature, sensor, measured-value, special
// command and module-test addresses into ZELK requests, reached through
// machineHandlerTable by the current machine's control type and handler
// family. All of them run with the converter lock and the answer lock held.
#include <array>
#include <cstdint>

#include "converter/conv_data.h"

namespace zelk {

struct MachineHandlers {
  int (*featureReq)(uint16_t address, ConvData& conv);
  int (*featureResp)(uint16_t address, ConvData& conv, uint8_t* data);
  int (*handleSpecialCmd)(uint16_t address, ConvData& conv, const uint8_t* package);
  bool (*isSpecialCmd)(uint16_t address, const ConvData& conv);
  int (*handleModuleWrReq)(uint16_t address, uint8_t command, ConvData& conv);
  int (*measReq)(uint16_t address, ConvData& conv);
  bool (*isMeasReq)(uint16_t address, uint8_t module, const ConvData& conv);
  int (*measResp)(uint16_t address, ConvData& conv, uint8_t* data);
  bool (*isSensorsReq)(uint16_t address, uint8_t module, const ConvData& conv);
  int (*sensorsReq)(uint16_t address, ConvData& conv);
  int (*sensorsResp)(uint16_t address, ConvData& conv, uint8_t* data);
};

// One column per control type 0..5; only the STM32 head unit (5) has handlers.
extern const std::array<const MachineHandlers*, 6> machineHandlerTable;

int featureReq_ModulKopfSTM32(uint16_t address, ConvData& conv);
int featureResp_ModulKopfSTM32(uint16_t address, ConvData& conv, uint8_t* data);
int handleSpecialCmd_ModulKopfSTM32(uint16_t address, ConvData& conv, const uint8_t* package);
bool isSpecialCmd_ModulKopfSTM32(uint16_t address, const ConvData& conv);
int handleModuleWrReq_ModulKopfSTM32(uint16_t address, uint8_t command, ConvData& conv);
int measReq_ModulKopfSTM32(uint16_t address, ConvData& conv);
bool isMeasReq_ModulKopfSTM32(uint16_t address, uint8_t module, const ConvData& conv);
int measResp_ModulKopfSTM32(uint16_t address, ConvData& conv, uint8_t* data);
bool isSensorsReq_ModulKopfSTM32(uint16_t address, uint8_t module, const ConvData& conv);
int sensorsReq_ModulKopfSTM32(uint16_t address, ConvData& conv);
int sensorsResp_ModulKopfSTM32(uint16_t address, ConvData& conv, uint8_t* data);

// The TX family (handler families 1 engine and 2 battery).
uint8_t TX_sensor_byte(uint8_t value);

// The q336 (handler family 0), Q31TU (3) and q355 (4) lines.
const MachineHandlers& q336Handlers();
const MachineHandlers& q31tuHandlers();
const MachineHandlers& q355Handlers();
// The q336 and q355 answers carry sensor 1 recoded: 0 -> 2, 1 -> 0, 2 -> 1,
// anything else 3.
uint8_t qLineSensor1(uint8_t value);

// The feature-request state shared by the families' feature and sensor reads
// (0 idle, 1 option bytes running, 2 option bytes read, 3 outputs or sensors
// running, 4 finished) and the TX family's last written output (-1 none).
int featureState();
int lastOutputIdx();
// Back to the values of a freshly loaded library (tests).
void resetMachineHandlerState();

}  // namespace zelk
