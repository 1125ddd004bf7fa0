/*
 * Declares the interface through which the converter asks about the controller memory, and the
 * classes that implement it. IMachineSpecific covers fixed address regions, block conversion,
 * counter access, commands and sensor lookup. MachineSpecificNQV implements it from a ModelData
 * table, and the final classes choose that table. A sensor lookup turns SensorEntry rows into
 * FeatureReq items in a FeatureList, which hold the place of a value first and its content later.
 * Objects are not deleted through the interface, since its destructor is protected.
 */
#pragma once
// Per-model address maps of the emulated controller memory: regions, sensor
// maps, counters and test-command maps. The differences between the models
// are data (the tables in MachineSpecific.cpp), the behaviour is shared.
#include <cstdint>
#include <map>

namespace quenda {

// A declaration is enough here because the buffer is passed by reference only.
class QUENDA_ConvBuffer;

// One sensor value of a sensor-memory read.
struct FeatureReq {
  // Address in the controller memory where the value starts.
  uint32_t stAddress = 0;
  uint32_t objectId = 0;
  uint8_t subIndex = 0;
  uint32_t type = 0;  // 1 U8, 2 U16, 3 U32, 4 I8, 5 I16, 6 I32, 7 REAL32
  // One field for each element type, with type telling which of them counts. FillSensorReqMap sets
  // none, so they stay 0 until a value is stored.
  uint8_t valueU8 = 0;
  uint16_t valueU16 = 0;
  uint32_t valueU32 = 0;
  int8_t valueI8 = 0;
  int16_t valueI16 = 0;
  int32_t valueI32 = 0;
  float valueFloat = 0;
  // Number of controller addresses the value takes up, not its size on the bus: the REAL32 at 257
  // takes two, the one at 259 takes one.
  uint8_t stLength = 1;
  // Separates values that share an address, such as the two entries for 272 with shifts 0 and 2.
  uint8_t bitShift = 0;
};
using FeatureList = std::map<uint32_t, FeatureReq>;

// Entry of a model's sensor map.
struct SensorEntry {
  // Need not be unique or ascending within a map, because the search runs through the whole table.
  uint32_t address;
  uint32_t objectId;
  uint8_t subIndex;
  // A NodrelType number, the same coding as FeatureReq::type.
  uint8_t type;
  // Copied to FeatureReq::stLength, so it counts controller addresses.
  uint8_t length;
  uint8_t bitShift;
};

// The region getters and conversions just compute an answer, while startOpHoursCounterReq,
// setOpHoursCounterValue and handleCommand may start a bus operation and report whether that
// worked.
class IMachineSpecific {
 public:
  virtual uint32_t getParameterAddrMin() = 0;
  virtual uint32_t getParameterAddrMax() = 0;
  virtual uint32_t getErrorArchiveAddrStart() = 0;
  virtual uint32_t getErrorArchiveAddrEnd() = 0;
  virtual uint32_t getChargerParamAddrStart() = 0;
  virtual uint32_t getChargerParamAddrEnd() = 0;
  virtual uint32_t getBlockDownloadAddrStart() = 0;
  virtual uint32_t getBlockDownloadAddrEnd() = 0;
  // The NQV models return -1 for an address without an id; the dummy returns 0 for each address.
  virtual int32_t convertAddrToBlockDownloadId(uint32_t address) = 0;
  virtual uint32_t getBlockDownloadPacketSize(uint32_t address) = 0;
  virtual bool dataBlockConvNecessary(uint32_t address) = 0;
  // length holds the input size on entry and the output size after success. capacity is the room
  // in output.
  virtual bool dataBlockConv(uint32_t address, const uint8_t* data, uint32_t* length, uint8_t* output,
                             uint32_t capacity) = 0;
  virtual uint8_t handleReadOpHoursCounter(uint32_t address, uint32_t value) = 0;
  // First address of the counter that address belongs to, or 0 if it belongs to none.
  virtual uint32_t getOpHoursCounterStartAddr(uint32_t address) = 0;
  virtual uint32_t handleWriteOpHoursCounter(uint8_t s, uint8_t m, uint8_t hl, uint8_t hh) = 0;
  virtual uint32_t getSerialNumberReqAddr() = 0;
  virtual uint32_t getMaterialNumberReqAddr() = 0;
  // Signed, so that a model without such a counter can answer -1.
  virtual int32_t getOpHoursCounterReqAddr() = 0;
  // The codes depend on the model: QV14_08 gives 2 for started and 3 for refused, the NQV base
  // 255, the dummy 0.
  virtual uint8_t startOpHoursCounterReq(uint32_t address, uint8_t count) = 0;
  virtual void fillOpHoursCounterReqBuf(uint32_t address, uint8_t count, QUENDA_ConvBuffer& out, uint32_t start) = 0;
  // start is the index in telegram of the first counter byte, not an address.
  virtual int32_t setOpHoursCounterValue(uint32_t address, const uint8_t* telegram, uint32_t start,
                                         uint8_t count) = 0;
  virtual bool handleCommand(uint8_t command) = 0;
  virtual bool isSensorReq(uint32_t address) = 0;
  // Adds to the list without clearing it; a caller that wants this read alone passes an empty one.
  virtual void FillSensorReqMap(uint32_t address, uint8_t count, FeatureList& list) = 0;

 protected:
  // Protected and not virtual: deleting through an IMachineSpecific pointer does not compile, so
  // the owner has to hold the concrete type.
  ~IMachineSpecific() = default;
};

// Stands in where no real model applies. Its region bounds are 0 and isSensorReq is false, so no
// address is taken for a sensor.
class MachineSpecificDummy final : public IMachineSpecific {
 public:
  uint32_t getParameterAddrMin() override;
  uint32_t getParameterAddrMax() override;
  uint32_t getErrorArchiveAddrStart() override;
  uint32_t getErrorArchiveAddrEnd() override;
  uint32_t getChargerParamAddrStart() override;
  uint32_t getChargerParamAddrEnd() override;
  uint32_t getBlockDownloadAddrStart() override;
  uint32_t getBlockDownloadAddrEnd() override;
  int32_t convertAddrToBlockDownloadId(uint32_t) override;
  uint32_t getBlockDownloadPacketSize(uint32_t) override;
  bool dataBlockConvNecessary(uint32_t) override;
  bool dataBlockConv(uint32_t, const uint8_t*, uint32_t*, uint8_t*, uint32_t) override;
  uint8_t handleReadOpHoursCounter(uint32_t, uint32_t) override;
  uint32_t getOpHoursCounterStartAddr(uint32_t) override;
  uint32_t handleWriteOpHoursCounter(uint8_t, uint8_t, uint8_t, uint8_t) override;
  uint32_t getSerialNumberReqAddr() override;
  uint32_t getMaterialNumberReqAddr() override;
  int32_t getOpHoursCounterReqAddr() override;
  uint8_t startOpHoursCounterReq(uint32_t, uint8_t) override;
  void fillOpHoursCounterReqBuf(uint32_t, uint8_t, QUENDA_ConvBuffer&, uint32_t) override;
  int32_t setOpHoursCounterValue(uint32_t, const uint8_t*, uint32_t, uint8_t) override;
  bool handleCommand(uint8_t) override;
  bool isSensorReq(uint32_t) override;
  void FillSensorReqMap(uint32_t, uint8_t, FeatureList&) override;
};

// Sensor map and sensor range of one model.
struct SensorMap {
  // Not owned; points to a table that must outlive the map.
  const SensorEntry* entries;
  // Number of entries, not bytes.
  uint32_t count;
};
// The bounds of both ranges are inclusive. inputLast decides whether the second range exists, so a
// real one must not end at 0.
struct ModelData {
  const char* name;
  SensorMap map;
  uint32_t sensorFirst, sensorLast;        // main sensor range
  uint32_t inputFirst, inputLast;          // second range (0, 0: none)
};

// The constants below are shared by the models; a model that differs overrides the getter, as
// QV14_08 does for the error archive.
class MachineSpecificNQV : public IMachineSpecific {
 public:
  // Keeps a reference, not a copy, so a temporary must not be passed.
  explicit MachineSpecificNQV(const ModelData& data);
  uint32_t getParameterAddrMin() override { return 16; }
  uint32_t getParameterAddrMax() override { return 255; }
  uint32_t getErrorArchiveAddrStart() override { return 288; }
  uint32_t getErrorArchiveAddrEnd() override { return 368; }
  uint32_t getChargerParamAddrStart() override { return 512; }
  uint32_t getChargerParamAddrEnd() override { return 576; }
  // 10240 to 22527 is 0x2800 to 0x57FF. Within it, convertAddrToBlockDownloadId knows 0x2800 to
  // 0x4FFF as well as 0x5000 and 0x5500.
  uint32_t getBlockDownloadAddrStart() override { return 10240; }
  uint32_t getBlockDownloadAddrEnd() override { return 22527; }
  int32_t convertAddrToBlockDownloadId(uint32_t address) override;
  uint32_t getBlockDownloadPacketSize(uint32_t) override { return 1024; }
  bool dataBlockConvNecessary(uint32_t address) override;
  bool dataBlockConv(uint32_t address, const uint8_t* data, uint32_t* length, uint8_t* output,
                     uint32_t capacity) override;
  uint8_t handleReadOpHoursCounter(uint32_t address, uint32_t value) override;
  uint32_t getOpHoursCounterStartAddr(uint32_t address) override;
  uint32_t handleWriteOpHoursCounter(uint8_t s, uint8_t m, uint8_t hl, uint8_t hh) override;
  uint32_t getSerialNumberReqAddr() override { return 645; }
  uint32_t getMaterialNumberReqAddr() override { return 640; }
  int32_t getOpHoursCounterReqAddr() override;
  uint8_t startOpHoursCounterReq(uint32_t address, uint8_t count) override;
  void fillOpHoursCounterReqBuf(uint32_t address, uint8_t count, QUENDA_ConvBuffer& out, uint32_t start) override;
  int32_t setOpHoursCounterValue(uint32_t address, const uint8_t* telegram, uint32_t start, uint8_t count) override;
  bool handleCommand(uint8_t command) override;
  bool isSensorReq(uint32_t address) override;
  void FillSensorReqMap(uint32_t address, uint8_t count, FeatureList& list) override;

  // The table of the base. QV14_08 inherits it filled, but its handleCommand goes by outputMap.
  const std::map<uint8_t, uint8_t>& commandMap() const { return commands_; }
  const ModelData& data() const { return data_; }

 protected:
  // Protected like that of the interface; the final classes below can be destroyed directly.
  ~MachineSpecificNQV() = default;
  const ModelData& data_;
  // Test command to the value written to output 1, filled once in the constructor.
  std::map<uint8_t, uint8_t> commands_;
};

class MachineSpecificQ318N final : public MachineSpecificNQV {
 public:
  MachineSpecificQ318N();
};
class MachineSpecificQ26N final : public MachineSpecificNQV {
 public:
  MachineSpecificQ26N();
};
class MachineSpecificQ21T final : public MachineSpecificNQV {
 public:
  MachineSpecificQ21T();
};
class MachineSpecificQ17N final : public MachineSpecificNQV {
 public:
  MachineSpecificQ17N();
};
class MachineSpecificQ12N final : public MachineSpecificNQV {
 public:
  MachineSpecificQ12N();
};

// Has its own error archive range, an hours counter at address 620 and commands for four separate
// outputs. The remaining regions come from the base.
class MachineSpecificQV14_08 final : public MachineSpecificNQV {
 public:
  MachineSpecificQV14_08();
  uint32_t getErrorArchiveAddrStart() override { return 336; }
  uint32_t getErrorArchiveAddrEnd() override { return 512; }
  int32_t getOpHoursCounterReqAddr() override { return 620; }
  uint8_t startOpHoursCounterReq(uint32_t address, uint8_t count) override;
  void fillOpHoursCounterReqBuf(uint32_t address, uint8_t count, QUENDA_ConvBuffer& out, uint32_t start) override;
  int32_t setOpHoursCounterValue(uint32_t address, const uint8_t* telegram, uint32_t start, uint8_t count) override;
  bool handleCommand(uint8_t command) override;
  // Output and value of a test command.
  const std::map<uint8_t, std::pair<uint8_t, uint8_t>>& outputMap();

 private:
  // Empty until outputMap is first called.
  std::map<uint8_t, std::pair<uint8_t, uint8_t>> outputs_;
};

// The model tables, for the tests.
extern const ModelData kModelQ318N, kModelQ17N, kModelQ26N, kModelQ12N, kModelQ21T, kModelQV14_08;

}  // namespace quenda
