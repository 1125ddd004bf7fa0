#pragma once
// Simulated classic controller on the master side of a pseudo-terminal: reads
// service-protocol requests (plain or seven-bit), answers them from a small
// machine model (status bytes, identification value, bus configuration and a
// memory per module for reads and writes) and injects faults per telegram.
//
// Two ways to run it: serviceOne() handles one request on the caller's thread
// (deterministic tests on a virtual clock), start() runs a thread that keeps
// answering (tests through an event loop).
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "pty_pair.h"

namespace sim {

// Faults that replace or alter the answer to one telegram.
enum class Fault {
  Silence,        // no answer at all
  BadChecksum,    // checksum byte inverted
  WrongEcho,      // command echo + 1
  WrongModule,    // module echo + 1 (fetch answers)
  WrongAddress,   // address echo + 1 (fetch answers)
  Busy,           // state 2
  Refused,        // state 3
  Locked,         // state 4
  StartByte55,    // start byte 0x55
  Split,          // answer written in two halves, 20 ms apart
  StrayAfter,     // three stray bytes after the answer
  NoController,   // state 20: no controller behind the service module (node scan)
};

// Builds an answer: AA, L, command, body..., checksum.
std::vector<uint8_t> answer(uint8_t command, const std::vector<uint8_t>& body);
// Decodes a seven-bit request back into its plain form (without checksum check).
std::vector<uint8_t> decodeSevenBit(const std::vector<uint8_t>& encoded);

struct Request {
  std::vector<uint8_t> raw;    // as received
  std::vector<uint8_t> plain;  // plain form (seven-bit decoded)
  bool sevenBit = false;
  bool checksumOk = false;
  int64_t time = 0;  // on the simulator's clock when it arrived
  int64_t answered = -1;  // on the simulator's clock when its answer went to the line (-1: none)
  uint8_t command() const { return plain.size() > 2 ? plain[2] : 0; }
};

class ClassicController {
 public:
  explicit ClassicController(testsupport::PtyPair& pty);
  ~ClassicController();

  // ---- machine model ---------------------------------------------------------
  void setStatus(std::array<uint8_t, 5> bytes);
  void setIdentifyValue(uint8_t value);
  // Bus configuration answer body after the state byte: module count, ten
  // (type, version) pairs, machine type, family byte.
  void setBusConfiguration(uint8_t moduleCount, const std::vector<std::pair<uint8_t, uint8_t>>& slotList,
                           uint8_t machineType, uint8_t familyByte);
  void setMemory(uint8_t module, uint16_t address, const std::vector<uint8_t>& data);
  // The controller keeps the one's-complement checksum of the `count` bytes
  // of `module` from `address` at address + count, computed afresh on every
  // write into them (a compact controller's parameter block; the editor
  // never writes that byte, it only checks it when reading).
  void keepBlockChecksum(uint8_t module, uint16_t address, uint16_t count);
  // A field of a module: a read starting at `address` returns the field's
  // bytes (zero after its end) and a write there replaces the field, apart
  // from the byte memory (the material number at 640 and the serial number
  // at 645 of a head CPU). `writeAddress` is where writes go when they land
  // elsewhere (the key tag on the reader: read at 400, written at 402).
  void setField(uint8_t module, uint16_t address, const std::vector<uint8_t>& data, int writeAddress = -1);
  std::vector<uint8_t> field(uint8_t module, uint16_t address) const;
  // The five values of the safety-sensor record (job 41).
  void setSafetyRecord(std::array<uint8_t, 5> values);

  // ---- bus-monitor ring (jobs 21 to 23) --------------------------------------------
  // The 720-byte ring the three jobs hand out (without it: a fixed pattern).
  void setRing(const std::array<uint8_t, 720>& ring);
  // Write positions per fetch: job 21 reports `posStart` and job 23 `posEnd`
  // of the front entry, which job 23 then takes off; the last entry stays.
  void queueRingPositions(uint16_t posStart, uint16_t posEnd);

  // ---- compact path ---------------------------------------------------------------
  // Node table of the node scan (job 251): up to five nodes (address, module
  // type, variant, version), the display flag and version byte. Without it the
  // table holds one compact controller at node 1.
  struct Node {
    uint8_t address, moduleType, variant, version;
  };
  void setNodeTable(const std::vector<Node>& nodes, uint8_t display = 0, uint8_t version = 0);
  // Node model: the status query (jobs 3/4) reports `statusByte` and
  // `modeByte`, with bit 4 of the status byte set while the node's parameter
  // mode is on (a write of 2 at its address 2; 0 switches it off).
  void setNodeStatus(uint8_t statusByte, uint8_t modeByte);
  std::vector<uint8_t> memory(uint8_t module, uint16_t address, size_t count) const;
  // Battery block of a compact controller: a code written at `address` (one
  // byte) has the node fill the 64 bytes from there with the block given for
  // that code (offset 1 = the code, offset 62 = the checksum of offsets 0..61,
  // wrong by one unless `goodChecksum`) once `afterReads` reads of that
  // address have passed; never with afterReads < 0 or a code without a block.
  void setLoadBlocks(uint8_t module, uint16_t address, std::map<uint8_t, std::vector<uint8_t>> blocks,
                     int afterReads, bool goodChecksum = true);
  // Job 231 switches the parameter mode on: status answers then carry B1 bit
  // 4, as they do while node 1's byte at address 2 holds 2.
  bool parameterMode() const;
  void setParameterMode(bool on);

  // ---- test mode -----------------------------------------------------------------
  // Job 235 puts the machine into its test mode: the status answers then carry
  // B1 bit 5 with bit 0 (normal mode) clear; the identify (job 230) ends it.
  bool testMode() const;
  // Measured value `number` as job 151 answers it after a job 150 asked for it
  // (number echoed, low byte, high byte). A number without a value answers 0x1234.
  void setMeasuredValue(uint8_t number, uint8_t low, uint8_t high);

  // ---- download side ----------------------------------------------------------
  // Clock that stamps the requests and times the mode changes and the restart
  // (tests on a virtual clock hand theirs; default: real milliseconds).
  void setClock(std::function<int64_t()> clock);
  // Job 233 puts the machine into the software-update mode (B1 bit 2) after
  // `ms`; with `direct` it asks for blocks without confirmation (bit 7).
  void setUpdateModeDelay(int64_t ms, bool direct = false);
  // Already in the software-update mode (as after a restart in it).
  void setUpdateMode(bool on, bool direct = false);
  bool updateMode() const;
  // After the end block: silent for `ms`, then it identifies and reports its
  // bus configuration with the head CPU's version `newVersion`.
  void setRestart(int64_t ms, uint8_t newVersion);
  // Blocks of jobs 210/212 (head CPU), 214 (clean module), 215 (drive), by
  // block number; the end block closes the image.
  std::map<int, std::vector<uint8_t>> blocks(uint8_t command) const;
  // The image as one run of bytes, blocks in number order.
  std::vector<uint8_t> image(uint8_t command) const;
  bool imageClosed(uint8_t command) const;
  // A fault for the next `times` telegrams of the block of `number` (any block
  // job; a text block's number is its bytes 0 and 1, low first).
  // With `occurrence` above 1 the block's earlier sendings pass unharmed.
  void queueBlockFault(int number, Fault fault, int times = 1, int occurrence = 1);
  // Silent from the first telegram of block `number` on, until returnToLine().
  void silenceFromBlock(int number);
  // Answers again; with `inUpdateMode` it reports the software-update mode.
  void returnToLine(bool inUpdateMode);

  // Boot loader of the compact path (node 1 or 128). The node reports its
  // update mode (mode byte bit 2) from the `queries`-th status query (0, 2)
  // on; the write {0, 212} at its address 2 arms the boot loader and opens a
  // new phase; job 212 blocks are stored by number per phase; the end block
  // closes the phase, after which bit 2 stays set for `leaveAfter` status
  // queries (0, 0). While armed the node table reports version 0.
  // The queries (0, 8) of the Mervo panel and charger count as (0, 2), the
  // write {0, 213} arms as {0, 212} does, and job 213 blocks are stored as
  // job 212 blocks.
  void setBootLoader(int queries, int leaveAfter);
  // The first `answers` mode bytes in update mode also carry bit 0 (busy).
  void setBootBusyAnswers(int answers);
  size_t bootPhases() const;
  std::map<int, std::vector<uint8_t>> bootBlocks(size_t phase) const;
  // The phase's blocks as one run of bytes, in number order.
  std::vector<uint8_t> bootImage(size_t phase) const;
  bool bootPhaseClosed(size_t phase) const;
  bool bootArmed() const;
  bool bootUpdateMode() const;

  // Display texts: job 232 reports the display-text mode (B1 bit 3) after
  // `ms`; blocks of jobs 200 and 202 are stored by their block index (byte 1)
  // in an 8192-byte store per slot (byte 0 AND 0x1F).
  void setTextModeDelay(int64_t ms);
  std::vector<uint8_t> textStore(int slot) const;
  // Byte 0 (the LanguageSlotByte) of every text block, in arrival order.
  std::vector<uint8_t> textSlotBytes() const;
  // Display content (jobs 203 to 208): data blocks stored by (job, byte 0,
  // byte 1). Every end block (bytes 0 and 1 0xAA, any of the jobs 202 to 208)
  // is stored nowhere but recorded with the (byte 0, byte 1) of the data
  // blocks of its job since the job's previous end block: the group it closes.
  struct ContentEnd {
    uint8_t job;
    std::vector<std::pair<uint8_t, uint8_t>> group;
    std::vector<uint8_t> data;  // bytes 2 to 65
  };
  std::map<std::tuple<uint8_t, uint8_t, uint8_t>, std::vector<uint8_t>> contentBlocks() const;
  std::vector<ContentEnd> contentEnds() const;

  // A side model of the controller (the display of a Mervo controller, say):
  // called under the simulator's lock for every request that reaches the
  // controller, with the answer state the faults left; true when it filled
  // the answer body (state byte first), false to leave the request to the
  // model here.
  using Extension = std::function<bool(const Request& req, uint8_t state, std::vector<uint8_t>& body)>;
  void setExtension(Extension extension);

  // Holds every answer for the time the request and the answer take on a
  // line of `baud` (10 bits a byte); 0: answers at once.
  void setLineBaud(int baud);

  // ---- faults: applied to the next telegrams of `command` (0: any) ----------------
  void queueFault(Fault fault, int times = 1, uint8_t command = 0);

  // ---- running ---------------------------------------------------------------------
  // Waits up to `timeout` for one request and answers it. Returns the request,
  // or nothing when none arrived. `answeredBytes` receives the answer length
  // (0 when the fault was silence).
  std::optional<Request> serviceOne(std::chrono::milliseconds timeout, size_t* answeredBytes = nullptr);
  void start();
  void stop();

  std::vector<Request> requests() const;

 private:
  std::optional<Request> readRequest(std::chrono::milliseconds timeout);
  std::vector<uint8_t> respond(const Request& req, std::optional<Fault> fault, bool* silent, bool* split,
                               bool* stray);
  std::optional<Fault> takeFault(uint8_t command);
  std::optional<Fault> takeBlockFault(const Request& req);
  int64_t now() const;
  void downloadSide(const Request& req, uint8_t cmd, uint8_t state, std::vector<uint8_t>& body);

  testsupport::PtyPair& pty_;
  mutable std::mutex mutex_;
  std::array<uint8_t, 5> status_{};
  uint8_t identify_ = 1;
  std::array<uint8_t, 5> safety_{10, 20, 30, 40, 50};
  std::vector<uint8_t> busConfig_;
  std::optional<std::vector<uint8_t>> nodeTable_;
  bool nodeModel_ = false;
  uint8_t nodeStatus_ = 0x5A;
  uint8_t nodeMode_ = 0xA5;
  // Set by job 231; the status answers then report the parameter mode.
  bool parameterMode_ = false;
  bool testMode_ = false;
  uint8_t measurementNumber_ = 7;
  std::map<uint8_t, std::pair<uint8_t, uint8_t>> measured_;
  std::map<std::pair<uint8_t, uint16_t>, uint8_t> memory_;
  struct KeptChecksum {
    uint8_t module;
    uint16_t address;
    uint16_t count;
  };
  std::vector<KeptChecksum> keptChecksums_;
  std::map<std::pair<uint8_t, uint16_t>, std::vector<uint8_t>> fields_;
  std::map<std::pair<uint8_t, uint16_t>, uint16_t> fieldWrites_;  // write address -> field
  struct LoadBlocks {
    uint8_t module = 0;
    uint16_t address = 0;
    std::map<uint8_t, std::vector<uint8_t>> blocks;
    int afterReads = -1;
    bool goodChecksum = true;
    int pendingCode = -1;
    int readsLeft = 0;
  };
  std::optional<LoadBlocks> load_;
  struct Pending {
    Fault fault;
    uint8_t command;
  };
  std::deque<Pending> faults_;
  std::function<int64_t()> clock_;
  int64_t updateDelay_ = 0;
  int64_t updateAt_ = -1;  // when job 233 takes effect (-1: not asked)
  bool direct_ = false;
  bool updateMode_ = false;
  int64_t restartMs_ = 0;
  uint8_t restartVersion_ = 0x21;
  int64_t silentUntil_ = -1;
  bool restartAfterConfirm_ = false;
  int lineBaud_ = 0;
  int64_t textModeDelay_ = 0;
  int64_t textModeAt_ = -1;
  bool textMode_ = false;
  std::map<int, std::vector<uint8_t>> textStores_;
  std::vector<uint8_t> textSlotBytes_;
  std::map<std::tuple<uint8_t, uint8_t, uint8_t>, std::vector<uint8_t>> contentBlocks_;
  std::map<uint8_t, std::vector<std::pair<uint8_t, uint8_t>>> openGroups_;
  std::vector<ContentEnd> contentEnds_;
  bool boot_ = false;
  int bootQueries_ = 1;
  int bootLeaveAfter_ = 0;
  int bootQueryCount_ = 0;
  bool bootUpdate_ = false;
  bool bootArmed_ = false;
  int bootLeaveLeft_ = -1;  // -1: not leaving
  int bootBusyLeft_ = 0;
  struct BootPhase {
    std::map<int, std::vector<uint8_t>> blocks;
    bool closed = false;
  };
  std::vector<BootPhase> bootPhases_;
  void bootQuery(uint8_t param2);
  int silenceFrom_ = -1;
  bool silent_ = false;
  uint8_t testCommand_ = 0;
  bool cleanUpdate_ = false;
  bool driveUpdate_ = false;
  bool chargerUpdate_ = false;  // tester command 147: B1 bits 3 and 7
  bool dxrUpdate_ = false;      // tester command 146: B1 bit 1
  std::map<uint8_t, std::map<int, std::vector<uint8_t>>> blocks_;
  std::map<uint8_t, bool> closed_;
  struct BlockFault {
    int number;
    Fault fault;
    int skip = 0;  // sendings of the block that pass before the fault
  };
  std::deque<BlockFault> blockFaults_;
  std::optional<std::array<uint8_t, 720>> ring_;
  std::deque<std::pair<uint16_t, uint16_t>> ringPositions_;
  std::vector<Request> requests_;
  Extension extension_;
  std::vector<uint8_t> inbox_;
  // The last accepted read or write request, for the fetch and confirm.
  uint8_t module_ = 0;
  uint16_t address_ = 0;
  uint8_t length_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace sim
