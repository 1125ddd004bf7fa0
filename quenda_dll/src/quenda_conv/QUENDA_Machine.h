#pragma once
// What the converter knows of the connected machine: connection, software
// version, machine type and with it the model whose address map is used,
// operating modes, serial and material numbers, and the sensor values of the
// running sensor read. The command handlers use it on the caller's thread;
// the bridge's completion handlers fill it from the CANopen threads before
// they change the converter state.
#include <array>
#include <cstdint>

#include "MachineSpecific.h"
#include "QUENDA_Parameters.h"
#include "NodrelTypes.h"

namespace quenda {

class QUENDA_ConvBuffer;

enum ModuleMode : int32_t { MODULE_MODE_NORMAL_OP = 1, MODULE_MODE_SERVICE = 5, MODULE_MODE_MANUAL = 6 };

// StatusByte1 of the status poll for a mode; 0 for a mode the table lacks.
uint8_t statusByte1(bool moduleModeVariant, int32_t machineMode, int32_t moduleMode);

class QUENDA_Machine {
 public:
  QUENDA_Machine();

  void setConnected(bool c) { connected_ = c; }
  bool isConnected() const { return connected_; }
  bool moduleModeVariant() const { return moduleModeVariant_; }
  void setModuleModeVariant() { moduleModeVariant_ = true; }

  void setSwVersion(const uint8_t version[3]);
  const std::array<uint8_t, 3>& getSwVersion() const { return swVersion_; }
  bool swVersionKnown() const { return swVersionKnown_; }
  void forgetSwVersion() { swVersionKnown_ = false; }

  void setMachineType(const Nodrel::MachineTypeRecord& record);
  const Nodrel::MachineTypeRecord& getMachineTypeRecord() const { return machineType_; }
  bool machineTypeKnown() const { return machineTypeKnown_; }

  void setSerialNumber(const uint8_t bytes[13]);
  void setMaterialNumber(const uint8_t bytes[13]);
  bool serialNumberKnown() const { return serialNumberKnown_; }
  bool materialNumberKnown() const { return materialNumberKnown_; }
  void copySerialNumber(uint8_t count, QUENDA_ConvBuffer& out, uint32_t position) const;
  void copyMaterialNumber(uint8_t count, QUENDA_ConvBuffer& out, uint32_t position) const;

  uint32_t opHoursCounterValue() const { return opHoursCounterValue_; }
  void setOpHoursCounterValue(uint32_t v) { opHoursCounterValue_ = v; }

  // Modes.
  bool setMachineMode(uint8_t m);
  // The wanted mode to compare the value just read with: while no change is
  // pending the value read becomes the wanted one.
  int32_t wantedMachineMode(int32_t read);
  int32_t wantedModuleMode(int32_t read);
  int32_t machineMode() const { return machineMode_; }
  int32_t moduleMode() const { return moduleMode_; }
  uint8_t statusByte1() const;

  void setUpdateRequest(bool set, uint8_t kind) {
    updateRequest_ = set;
    updateKind_ = kind;
  }
  bool updateRequested() const { return updateRequest_; }
  uint8_t updateKind() const { return updateKind_; }

  void resetMachineState();
  // Everything back to the load state.
  void resetAll();

  // Sensor values.
  uint8_t startSensorReq(uint32_t address, uint8_t count);
  bool runFeatureReq(uint32_t n);
  // 1 another read started, 0 no further entry, -1 the next could not start.
  int runNextFeatureReq();
  void setValueForCurrentFeatReq(uint8_t type, const void* value);
  void fillFeatReqBuf(uint32_t address, uint8_t count, QUENDA_ConvBuffer& out, uint32_t start) const;
  const FeatureList& featureList() const { return featureList_; }

  QUENDA_ParameterHandler& parameters() { return parameters_; }
  QUENDA_ErrorMemoryHandler& errorMemory() { return errorMemory_; }

  IMachineSpecific& model() { return *currentModel_; }
  const char* modelName() const;

 private:
  bool connected_ = false;
  bool moduleModeVariant_ = false;
  bool modeChangePending_ = false;
  int32_t machineMode_ = 0;
  int32_t moduleMode_ = 0;
  bool swVersionKnown_ = false;
  std::array<uint8_t, 3> swVersion_{};
  bool machineTypeKnown_ = false;
  Nodrel::MachineTypeRecord machineType_{};
  bool serialNumberKnown_ = false;
  std::array<uint8_t, 13> serialNumber_{};
  bool materialNumberKnown_ = false;
  std::array<uint8_t, 13> materialNumber_{};
  uint32_t opHoursCounterValue_ = 0;
  bool updateRequest_ = false;
  uint8_t updateKind_ = 0;
  FeatureList featureList_;
  uint32_t currentFeature_ = 0;

  QUENDA_ParameterHandler parameters_;
  QUENDA_ErrorMemoryHandler errorMemory_;
  MachineSpecificDummy dummy_;
  MachineSpecificQ318N q318n_;
  MachineSpecificQ26N q26n_;
  MachineSpecificQ21T q21t_;
  MachineSpecificQ17N q17n_;
  MachineSpecificQ12N q12n_;
  MachineSpecificQV14_08 qv1408_;
  IMachineSpecific* currentModel_ = &dummy_;
};

// Answer byte n of a sensor value.
uint8_t featureValueByte(const FeatureReq& f, uint32_t n);

}  // namespace quenda
