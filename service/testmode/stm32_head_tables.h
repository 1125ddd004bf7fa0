#pragma once
// The STM32 head-CPU testers of the Q336T line (codes 150 to 154): the head
// CPU is module 1, the bus modules are addressed by their number. A command
// to the head CPU is the write of 0, 0 at the command's own address; a
// command to a module the write of 0, code at its address 2 (job 11). Module
// values are read at 8-bit addresses (job 7), the head CPU's blocks at 16-bit
// addresses (job 5). The tables know an answer by module and address:
// stm32Number(module, address).
#include <array>
#include <cstdint>
#include <vector>

#include "testmode/tester_loop.h"

namespace testmode {

constexpr uint16_t stm32Number(int module, int address) { return uint16_t(module << 12 | address); }

// What the status block (head CPU, address 2040) leaves out when a bit is clear.
struct EquipmentBitRule {
  uint8_t byte, bit;
  std::vector<int8_t> frames, lifts;
  std::vector<int8_t> rows;  // selection indices: value a, status row 50 + k
};

struct Stm32HeadModel {
  const TesterLayout* layout;
  int firstCode, lastCode;  // the machine codes the window has tables for
  std::vector<EquipmentBitRule> equipment;
  // A frame shown only while a module type is on the bus (-1: none).
  int8_t chargerFrame = -1;
  uint8_t chargerType = 0;
  // Bytes of the value addresses with the 250 rule (raw 250 and more is 0).
  std::vector<uint16_t> cutAt250;
};

// The Q336T line; nullptr for a machine code it has no tables for (online).
const Stm32HeadModel& q336tModel();
const TesterLayout* q336tLayoutFor(int machineType, bool offline);

class Stm32HeadStrategy final : public TesterStrategy {
 public:
  explicit Stm32HeadStrategy(const Stm32HeadModel& model) : model_(model) {}

  int fetchJob() const override { return 0; }
  bool requestPending(const engine::RequestInterface& r) const override;
  void makeRequestPending(engine::RequestInterface& r, uint16_t number) override;
  bool commandPending(const engine::RequestInterface& r) const override;
  void setCommand(engine::RequestInterface& r, int code) override;
  int commandJob() const override { return 11; }
  bool commandInFlight(const engine::RequestInterface& r) const override { (void)r; return false; }
  int requestJob() const override { return 7; }
  bool answerReady(const engine::RequestInterface& r) const override;
  void answerTaken(engine::RequestInterface& r) override;
  void startCommand(engine::RequestInterface& r, const engine::MachineState& s) override;
  void startRequest(engine::RequestInterface& r, const engine::MachineState& s) override;
  bool byteValuesDropHigh() const override { return true; }
  bool restartsOnActivation() const override { return true; }
  void enterTestMode(TesterLoop& loop) override;
  uint16_t answerNumber(const engine::RequestInterface& r, const engine::MachineState& s) const override;
  void beforeDecode(uint16_t number, uint8_t& low, uint8_t& high) override;
  bool sendsModuleCommands() const override { return true; }
  bool holdPass(TesterLoop& loop) override;
  bool closingWrite(engine::RequestInterface& r, const engine::MachineState& s) override;

  // The bytes of a head-CPU block read (8 for the sensor block).
  static int blockLength(uint16_t address);

 private:
  void evaluateStatusBlock(TesterLoop& loop);
  const Stm32HeadModel& model_;
  bool awaitingStatusBlock_ = false;
};

}  // namespace testmode
