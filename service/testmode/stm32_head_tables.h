#pragma once
// The STM32 head-CPU testers of the Q336T line (codes 150 to 154), the Q31TU
// (160, 161) and the Q355T (170 to 172): the head CPU is module 1, the bus
// modules are addressed by their number. A command to the head CPU is the
// write of 0, 0 at the command's own address; a command to a module the
// write of 0, code at its address 2 (job 11). Module values are read at 8-bit
// addresses (job 7), the head CPU's blocks at 16-bit addresses (job 5). The
// tables know an answer by module and address: stm32Number(module, address).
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

// The Q355T's equipment, told by bits of status byte 1 (offline also by the
// variant chosen in the main window). The rules read them at these bits.
namespace q355t {
inline constexpr uint8_t kVkw = 0, kSparVkw = 1, kDosing = 4, kDrive15 = 6;
// Not a bit of the block: set when either VKW variant is fitted.
inline constexpr uint8_t kAnyVkw = 7;
}  // namespace q355t

struct Stm32HeadModel {
  const TesterLayout* layout = nullptr;
  int firstCode = 0, lastCode = 0;  // the machine codes the window has tables for
  std::vector<EquipmentBitRule> equipment;
  // A frame shown only while a module type is on the bus (-1: none).
  int8_t typeFrame = -1;
  uint8_t frameType = 0;
  // Numbers of the values with the 250 rule (raw 250 and more is 0).
  std::vector<uint16_t> cutAt250;
  // The head CPU's blocks: equipment and switch states (read at each
  // opening), the status rows' block and its bytes, and the all-off address.
  uint16_t statusBlock = 2040;
  uint16_t sensorBlock = 2020;
  int sensorLength = 8;
  uint16_t allOffAddress = 2100;
  // Every opening switches all loads off once the equipment is known.
  bool allOffAtOpening = true;
  // A command naming a module goes out with the code 0 as well.
  bool zeroCodeGoesOut = true;
  // A value taken from two bytes of a head-CPU block, answered for the
  // value only while it is selected (number 0: none).
  uint16_t blockValue = 0;
  int8_t blockValueIndex = 0;
  int blockValueLength = 0, blockValueByte = 0;
  // A value shown as a level 0 to 100 through thresholds (number 0: none).
  uint16_t levelValue = 0;
  // The equipment of the Q355T kind: flags from status byte 1 with their
  // offline stand-ins; the block is evaluated offline too, its state bytes
  // set the buttons, and the buttons are locked while it is read.
  bool variantFlags = false;
  // The frame whose commands depend on the VKW: those without it.
  struct {
    int8_t frame = -1;
    int16_t on = 0, off = 0;
    uint8_t module = 0;
  } withoutVkw;
  // The TX line: presence bits, state bytes of the frames, lift frames 4
  // and 5 driven by their direction, the all-off that reads the block again,
  // and on a ZELK connection the head CPU's parameter list and the presence
  // bytes at address 5.
  bool txLine = false;
  const TesterLayout* layoutSf2 = nullptr;
};

// TX presence bits the rules read at byte 3: set when either is set in byte 1.
namespace tx {
inline constexpr uint8_t kAnyLedByte = 3, kAnyLedBit = 0;
}

const Stm32HeadModel& q336tModel();
const Stm32HeadModel& q31tuModel();
const Stm32HeadModel& q355tModel();
// The model's layout; nullptr online for a machine code it has no tables for.
const TesterLayout* stm32LayoutFor(const Stm32HeadModel& model, int machineType, bool offline);
inline const TesterLayout* q336tLayoutFor(int machineType, bool offline) {
  return stm32LayoutFor(q336tModel(), machineType, offline);
}
// The TX line (codes 100 to 116): the layout of `SubFamily` 2 or else 3.
const Stm32HeadModel& txModel();
const TesterLayout* txLayoutFor(int machineType, int subFamily, bool offline);

// The level of the Q355T's level reading (value kind 4).
int levelOf(int reading);

class Stm32HeadStrategy final : public TesterStrategy {
 public:
  explicit Stm32HeadStrategy(const Stm32HeadModel& model) : model_(model) {}

  engine::Job fetchJob() const override { return engine::Job::None; }
  bool requestPending(const engine::RequestInterface& r) const override;
  void makeRequestPending(engine::RequestInterface& r, uint16_t number) override;
  bool commandPending(const engine::RequestInterface& r) const override;
  void setCommand(engine::RequestInterface& r, int code) override;
  engine::Job commandJob() const override { return engine::Job::Write16; }
  bool commandInFlight(const engine::RequestInterface& r) const override { (void)r; return false; }
  engine::Job requestJob() const override { return engine::Job::Read8; }
  bool answerReady(const engine::RequestInterface& r) const override;
  void answerTaken(engine::RequestInterface& r) override;
  void startCommand(engine::RequestInterface& r, const engine::MachineState& s) override;
  void startRequest(engine::RequestInterface& r, const engine::MachineState& s) override;
  bool byteValuesDropHigh() const override { return true; }
  bool restartsOnActivation() const override { return true; }
  void enterTestMode(TesterLoop& loop) override;
  void enterOfflineTestMode(TesterLoop& loop) override;
  uint16_t answerNumber(const engine::RequestInterface& r, const engine::MachineState& s) const override;
  bool acceptAnswer(const engine::RequestInterface& r, uint16_t number, uint8_t& low, uint8_t& high) override;
  void beforeDecode(uint16_t number, uint8_t& low, uint8_t& high) override;
  bool sendsModuleCommands() const override { return true; }
  bool holdPass(TesterLoop& loop) override;
  bool closingWrite(engine::RequestInterface& r, const engine::MachineState& s) override;
  void frameCommand(int frame, bool on, int16_t& code, uint8_t& module) override;
  int16_t liftCommand(int motor, LiftButton button, int16_t code) override;
  bool cancelCloses() const override { return true; }
  bool handleLift(TesterLoop& loop, int motor, LiftButton button) override;
  bool handleOneOption(TesterLoop& loop, int index) override;
  void afterSwitch(TesterLoop& loop, int frame, bool on) override;
  void beforeStatusRows(TesterLoop& loop) override;
  bool waitEnds(const engine::RequestInterface& r) const override;

  // The bytes of a head-CPU block read.
  int blockLength(uint16_t address) const;
  const Stm32HeadModel& model() const { return model_; }

 private:
  void sendStatusRead(engine::RequestInterface& r);
  void sendAllOff(engine::RequestInterface& r);
  void evaluateStatusBlock(TesterLoop& loop);
  void showStateBytes(TesterLoop& loop, const uint8_t* block, bool anyVkw, bool dosing);
  void showTxStates(TesterLoop& loop, const uint8_t* block);
  void stopLift(TesterLoop& loop, int motor);
  const Stm32HeadModel& model_;
  // The activation's read of the equipment, and the all-off of the TX line
  // (write, then the block read again) that the loop's passes wait for.
  enum class Phase : uint8_t { None, StatusRead, AllOffWrite };
  Phase phase_ = Phase::None;
  bool sent_ = false;
  bool afterAllOff_ = false;
  // The read of the equipment: the block, or the presence bytes over ZELK.
  uint16_t readAddress_ = 0;
  int16_t readLength_ = 0;
  bool fittedVkw_ = false;
  // The direction each lift motor was last sent (kept while the window lives;
  // the TX line clears it at closing and by its status rules).
  enum class Direction : uint8_t { None, Raising, Lowering };
  std::array<Direction, kLiftMotors> direction_{};
  // The TX presence bytes (byte 3: bits derived from byte 1).
  std::array<uint8_t, 4> presence_{};
};

}  // namespace testmode
