#pragma once
// The converter's client response callbacks: the identification chain, the
// read services, and the write, mode and firmware-update services. Each runs on the stack thread with the converter lock held
// for its whole run, stores what arrived, starts the follow-up request, and
// ends a request with state 0 or 2.
#include "converter/conv_data.h"
#include "stack/zelk_layers.h"

namespace zelk {

class ConvClient final : public stack::ClientCallbacks {
 public:
  explicit ConvClient(ConvData& conv) : conv_(conv) {}

  void ZELK_ClnRespStartDiagnostic(uint8_t address, uint8_t level, uint8_t result) override;
  void ZELK_ClnRespReadSwVersion(uint8_t address, uint8_t major, uint8_t minor, uint8_t patch,
                                 uint8_t result) override;
  void ZELK_ClnRespReadMachineIdentification(uint8_t address, uint8_t idLength, const uint8_t* id, uint8_t count,
                                             const stack::ZELK_ModuleEntry* entries, uint8_t result) override;
  void ZELK_ClnRespReadModules(uint8_t address, uint32_t start, uint32_t count,
                               const stack::ZELK_ModuleEntry* entries, uint8_t result) override;

  void ZELK_ClnRespReadErrMem(uint8_t address, uint8_t start, uint8_t count, const stack::ZELK_ErrMemRecord* records,
                              uint8_t result) override;
  void ZELK_ClnRespReadOpHr(uint8_t address, uint32_t seconds, uint8_t result) override;
  void ZELK_ClnRespReadSerialNr(uint8_t address, uint16_t length, const uint8_t* bytes, uint8_t result) override;
  void ZELK_ClnRespReadMeasurement(uint8_t address, uint32_t first, uint32_t start, uint32_t count,
                                   const uint32_t* values, uint8_t result) override;
  void ZELK_ClnRespReadSensors(uint8_t address, uint32_t first, uint32_t start, uint32_t count,
                               const uint32_t* values, uint8_t result) override;
  void ZELK_ClnRespReadStaticOutput(uint8_t address, uint32_t first, uint32_t start, uint32_t count,
                                    const uint32_t* values, uint8_t result) override;
  void ZELK_ClnRespReadParameter(uint8_t address, uint32_t first, uint32_t start, uint32_t count,
                                 const uint32_t* values, uint8_t result) override;

  void ZELK_ClnRespDelErrMem(uint8_t address, uint8_t result) override;
  void ZELK_ClnRespWriteOpHr(uint8_t address, uint8_t result) override;
  void ZELK_ClnRespWriteSerialNr(uint8_t address, uint8_t result) override;
  void ZELK_ClnRespWriteMachineType(uint8_t address, uint8_t result) override;
  void ZELK_ClnRespWriteParameter(uint8_t address, uint8_t result) override;
  void ZELK_ClnRespWriteStaticOutput(uint8_t address, uint8_t result) override;
  void ZELK_ClnRespSetModuleMode(uint8_t address, uint8_t result) override;
  void ZELK_ClnRespStartFirmwareUpdate(uint8_t address, uint8_t result, uint8_t module) override;
  void ZELK_ClnRespCancelFirmwareUpdate(uint8_t address, uint8_t result, uint8_t) override;
  void ZELK_ClnRespFinishFirmwareUpdate(uint8_t address, uint8_t result, uint8_t) override;
  void ZELK_ClnRespSendFirmwareUpdatePkg(uint8_t address, uint8_t result, uint16_t number) override;

 private:
  void simpleWrite(uint8_t result, const char* success, const char* failure, bool withResult);

  ConvData& conv_;
};

// Appends a copy of a fault record: 0, or 4 when the list is full or memory short.
int ZELK_Dll_add_err(ConvData& conv, const stack::ZELK_ErrMemRecord& record);

}  // namespace zelk
