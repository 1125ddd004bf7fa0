/*
 * Plays a controller at the far end of a pseudo-terminal: it reads request telegrams, answers them
 * from scripted state and can spoil or withhold answers. serviceOne drives one exchange:
 * readRequest cuts a telegram out of the byte stream, a queued fault is picked, respond builds the
 * answer and passes download commands to downloadSide, and the bytes are written. Either the test
 * calls serviceOne itself or start() runs it on a thread. One mutex guards the scripted state; the
 * public setters and getters take it, while respond, downloadSide, takeFault, takeBlockFault,
 * bootQuery and now rely on the caller holding it.
 */
#include "classic_controller.h"

#include <thread>

namespace sim {

namespace {

// Sums the bytes, folds the carry back in twice and complements the result. The second fold
// matters when the first one carries again: a sum of 0x1FF folds to 0x100, then to 1, and gives
// 254.
uint8_t checksum(const uint8_t* p, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  const uint32_t s1 = (s >> 8) + (s & 0xFF);
  const uint32_t s2 = (s1 >> 8) + (s1 & 0xFF);
  return uint8_t(255 - (s2 & 0xFF));
}

}  // namespace

// The length byte counts the command and the body, so the telegram is three bytes longer than it
// says. Command 1 with body {1} gives AA 02 01 01 51: the first four bytes add up to 174, and 255
// - 174 = 81 = 0x51. A body may have at most 254 bytes, or the length byte wraps.
std::vector<uint8_t> answer(uint8_t command, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> a;
  a.reserve(body.size() + 4);
  a.push_back(0xAA);
  a.push_back(uint8_t(body.size() + 1));
  a.push_back(command);
  for (uint8_t b : body) a.push_back(b);
  a.push_back(checksum(a.data(), a.size()));
  return a;
}

// Rebuilds the plain 0xAA form of a 0x55 telegram, so that respond has one layout to parse. Byte 2
// says how many bytes of collected top bits follow the payload, each serving seven payload bytes.
// With e[1] = 10 and e[2] = 2 the payload is the 8 bytes at 3 to 10, and the top bit of the last
// one is bit 0 of e[12]. The telegram must be complete, and the checksum is computed anew for the
// plain form.
std::vector<uint8_t> decodeSevenBit(const std::vector<uint8_t>& e) {
  const int G = e[2];
  const int L = e[1] - G;
  std::vector<uint8_t> plain{0xAA, uint8_t(L)};
  for (int k = 0; k < L; ++k) {
    uint8_t b = e[size_t(3 + k)];
    if (e[size_t(L + 3 + k / 7)] & (1u << (k % 7))) b |= 0x80;
    plain.push_back(b);
  }
  plain.push_back(checksum(plain.data(), plain.size()));
  return plain;
}

ClassicController::ClassicController(testsupport::PtyPair& pty) : pty_(pty) {
  // A classic machine type 0 with a head CPU and a service module.
  setBusConfiguration(2, {{0x0F, 0x21}, {0x08, 0x15}}, 0, 0x00);
}

ClassicController::~ClassicController() { stop(); }

void ClassicController::setStatus(std::array<uint8_t, 5> bytes) {
  std::lock_guard lock(mutex_);
  status_ = bytes;
}

void ClassicController::setIdentifyValue(uint8_t value) {
  std::lock_guard lock(mutex_);
  identify_ = value;
}

void ClassicController::setSafetyRecord(std::array<uint8_t, 5> values) {
  std::lock_guard lock(mutex_);
  safety_ = values;
}

// Lays out the body that command 16 sends after its state byte: the module count, ten slot pairs
// at bytes 1 to 20, then machine type and family. Slots after the tenth are ignored and unused
// ones stay zero. moduleCount is taken as given, not derived from the list.
void ClassicController::setBusConfiguration(uint8_t moduleCount, const std::vector<std::pair<uint8_t, uint8_t>>& slotList,
                                            uint8_t machineType, uint8_t familyByte) {
  std::lock_guard lock(mutex_);
  busConfig_.assign(23, 0);
  busConfig_[0] = moduleCount;
  for (size_t i = 0; i < slotList.size() && i < 10; ++i) {
    busConfig_[1 + 2 * i] = slotList[i].first;
    busConfig_[2 + 2 * i] = slotList[i].second;
  }
  busConfig_[21] = machineType;
  busConfig_[22] = familyByte;
  // The answer is two bytes longer than the fields the program reads.
  busConfig_.push_back(0);
  busConfig_.push_back(0);
}

// Memory is a sparse map of single bytes, read back as 0 where nothing was set. Filling it here
// does not refresh kept checksums; that happens when a write telegram touches their range.
void ClassicController::setMemory(uint8_t module, uint16_t address, const std::vector<uint8_t>& data) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < data.size(); ++i) memory_[{module, uint16_t(address + i)}] = data[i];
}

// Only registers the range. The checksum byte at address + count keeps its old content until a
// write telegram overlaps the range, so a test that reads it earlier must set it with setMemory.
void ClassicController::keepBlockChecksum(uint8_t module, uint16_t address, uint16_t count) {
  std::lock_guard lock(mutex_);
  keptChecksums_.push_back({module, address, count});
}

// Scripts a memory window whose content depends on a code written to its first byte. A one-byte
// write to `address` arms the load, and later read requests for that address bring the block in; a
// negative afterReads means the write never arms it.
void ClassicController::setLoadBlocks(uint8_t module, uint16_t address, std::map<uint8_t, std::vector<uint8_t>> blocks,
                                      int afterReads, bool goodChecksum) {
  std::lock_guard<std::mutex> lock(mutex_);
  LoadBlocks l;
  l.module = module;
  l.address = address;
  l.blocks = std::move(blocks);
  l.afterReads = afterReads;
  l.goodChecksum = goodChecksum;
  load_ = std::move(l);
}

// A field is a value of its own length kept apart from the byte memory. Fetches 6 and 30 and the
// write commands look for a field first; fetches 8 and 26 read memory only. With a writeAddress of
// 0 or more, writes to that address land in this field.
void ClassicController::setField(uint8_t module, uint16_t address, const std::vector<uint8_t>& data,
                                 int writeAddress) {
  std::lock_guard lock(mutex_);
  fields_[{module, address}] = data;
  if (writeAddress >= 0) fieldWrites_[{module, uint16_t(writeAddress)}] = address;
}

std::vector<uint8_t> ClassicController::field(uint8_t module, uint16_t address) const {
  std::lock_guard lock(mutex_);
  auto f = fields_.find({module, address});
  return f == fields_.end() ? std::vector<uint8_t>{} : f->second;
}

std::vector<uint8_t> ClassicController::memory(uint8_t module, uint16_t address, size_t count) const {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < count; ++i) {
    auto it = memory_.find({module, uint16_t(address + i)});
    out.push_back(it == memory_.end() ? 0 : it->second);
  }
  return out;
}

// A command of 0 lets the fault hit whichever request comes next.
void ClassicController::queueFault(Fault fault, int times, uint8_t command) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < times; ++i) faults_.push_back({fault, command});
}

// Takes the oldest fault that fits the command. Faults meant for other commands keep their place,
// so each command sees its own faults in the order they were queued.
std::optional<Fault> ClassicController::takeFault(uint8_t command) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->command == 0 || it->command == command) {
      const Fault f = it->fault;
      faults_.erase(it);
      return f;
    }
  }
  return std::nullopt;
}

// Byte 0 stays zero here because the answer to command 251 puts the state byte there. Each node
// takes four bytes, starting at byte 2.
void ClassicController::setNodeTable(const std::vector<Node>& nodes, uint8_t display, uint8_t version) {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> t(22, 0);
  for (size_t i = 0; i < nodes.size() && i < 5; ++i) {
    t[2 + 4 * i] = nodes[i].address;
    t[3 + 4 * i] = nodes[i].moduleType;
    t[4 + 4 * i] = nodes[i].variant;
    t[5 + 4 * i] = nodes[i].version;
  }
  t[20] = display;
  t[21] = version;
  nodeTable_ = t;
}

// Besides setting the two bytes, this switches to the compact node model: the answer to command 4
// then shows parameter mode from the module's memory address 2, and writes no longer keep the
// automatic checksum at address 32.
void ClassicController::setNodeStatus(uint8_t statusByte, uint8_t modeByte) {
  std::lock_guard lock(mutex_);
  nodeModel_ = true;
  nodeStatus_ = statusByte;
  nodeMode_ = modeByte;
}

std::vector<Request> ClassicController::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Bytes of an incomplete telegram stay in inbox_ across calls, so a timeout in the middle of a
// telegram loses nothing. inbox_ is used without the mutex, so a test must not call serviceOne
// itself while the thread from start() runs.
std::optional<Request> ClassicController::readRequest(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Drop bytes that cannot start a telegram.
    while (!inbox_.empty() && inbox_[0] != 0xAA && inbox_[0] != 0x55) inbox_.erase(inbox_.begin());
    if (inbox_.size() >= 2) {
      const bool seven = inbox_[0] == 0x55;
      // Start, length and checksum come on top of the length byte; the 0x55 form has its count of
      // top-bit bytes as well. AA with length 2 is 5 bytes in all, 55 with length 10 is 14.
      const size_t total = seven ? size_t(inbox_[1]) + 4 : size_t(inbox_[1]) + 3;
      if (inbox_.size() >= total) {
        Request r;
        r.raw.assign(inbox_.begin(), inbox_.begin() + long(total));
        inbox_.erase(inbox_.begin(), inbox_.begin() + long(total));
        r.sevenBit = seven;
        if (seven) {
          // The checksum covers the encoded bytes and is itself cut to seven bits: a computed 0xD1
          // is expected as 0x51.
          uint8_t c = checksum(r.raw.data(), total - 1);
          if (c >= 128) c -= 128;
          r.checksumOk = c == r.raw.back();
          r.plain = decodeSevenBit(r.raw);
        } else {
          r.plain = r.raw;
          r.checksumOk = checksum(r.raw.data(), total - 1) == r.raw.back();
        }
        return r;
      }
    }
    // The deadline is tested after the buffer, so a telegram already complete in inbox_ is
    // returned even with a timeout of zero.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    const auto got = pty_.read(1, std::min(left, std::chrono::milliseconds(20)));
    inbox_.insert(inbox_.end(), got.begin(), got.end());
  }
}

// Builds the answer and applies the request's effect on the simulated state. State 1 means
// accepted; the built-in commands change what they store only then, so a refused write leaves
// memory alone. A silence fault keeps state 1, so a memory write still takes effect without an
// answer, whereas the download commands skip their effect and the extension is not asked.
std::vector<uint8_t> ClassicController::respond(const Request& req, std::optional<Fault> fault, bool* silent,
                                                bool* split, bool* stray) {
  const auto& p = req.plain;
  const uint8_t cmd = req.command();
  uint8_t state = 1;
  if (fault == Fault::Busy) state = 2;
  if (fault == Fault::Refused) state = 3;
  if (fault == Fault::Locked) state = 4;
  if (fault == Fault::NoController) state = 20;
  *silent = fault == Fault::Silence || !req.checksumOk;
  *split = fault == Fault::Split;
  *stray = fault == Fault::StrayAfter;
  // These spoil only the echo in the answer; the data still comes from the right place. The low
  // address byte wraps without a carry: 0x01FF is echoed as 0x0100.
  const uint8_t moduleDelta = fault == Fault::WrongModule ? 1 : 0;
  const uint8_t addressDelta = fault == Fault::WrongAddress ? 1 : 0;

  std::vector<uint8_t> body;
  // A side model attached to the controller answers its own requests first.
  const bool extended = !*silent && extension_ && extension_(req, state, body);
  // The body filled by the extension replaces the built-in handling, but the answer is still
  // framed and spoiled by the faults below.
  if (!extended) switch (cmd) {
    case 1:
      body.assign(status_.begin(), status_.end());
      // B1 bit 4: the parameter mode asked for with job 231.
      if (parameterMode_) body[1] |= 0x10;
      // A compact controller at node 1 reports the parameter mode written at
      // its address 2 the same way.
      if (auto it = memory_.find({uint8_t(1), uint16_t(2)}); it != memory_.end() && it->second == 2) body[1] |= 0x10;
      // A due mode change is made here, when the status is asked for, not by a timer. With a delay
      // of 500, command 233 at 1000 schedules 1500: a query at 1400 still shows normal operation,
      // one at 1500 shows 0x04. updateMode() stays false until such a query.
      if (updateAt_ >= 0 && now() >= updateAt_) {
        updateMode_ = true;
        updateAt_ = -1;
      }
      // The update modes replace the normal operation.
      if (textModeAt_ >= 0 && now() >= textModeAt_) {
        textMode_ = true;
        textModeAt_ = -1;
      }
      // From here the order is the priority: each assignment replaces the whole byte, so the last
      // mode that is on wins. Test mode comes last because it only alters bits of whatever was
      // chosen, turning 0x04 into 0x24.
      if (textMode_) body[1] = 0x08;
      if (updateMode_) body[1] = uint8_t(0x04 | (direct_ ? 0x80 : 0));
      if (cleanUpdate_) body[1] = 0x02;
      if (driveUpdate_) body[1] = 0x80;
      if (chargerUpdate_) body[1] = 0x88;
      if (dxrUpdate_) body[1] = 0x02;
      if (testMode_) body[1] = uint8_t((body[1] & ~0x01) | 0x20);
      break;
    case 235:
      if (state == 1) testMode_ = true;
      body = {state};
      break;
    case 150:
      if (state == 1 && p.size() > 3) measurementNumber_ = p[3];
      body = {state};
      break;
    case 231:
      if (state == 1) parameterMode_ = true;
      body = {state};
      break;
    case 230:
      if (state == 1) testMode_ = false;
      // An accepted request answers with the identify value in place of the state byte; a refused
      // one still reports its state.
      body = {state == 1 ? identify_ : state};
      break;
    case 3:  // controller status query (compact path)
      // Remembered for the following command 4, whose answer echoes the module and looks up its
      // memory.
      if (state == 1) module_ = p[3];
      if (state == 1 && boot_ && p.size() > 6) bootQuery(p[5]);
      body = {state};
      break;
    case 4: {  // its fetch: module and address echo, status and mode byte
      uint8_t status = nodeStatus_;
      if (nodeModel_) {
        auto it = memory_.find({module_, uint16_t(2)});
        if (it != memory_.end() && it->second == 2) status |= 0x10;
      }
      uint8_t mode = nodeMode_;
      // With the boot loader on, bit 2 follows bootUpdate_ whatever setNodeStatus gave.
      if (boot_) mode = bootUpdate_ ? uint8_t(mode | 0x04) : uint8_t(mode & ~0x04);
      // Still busy: bit 0 beside bit 2 for the first answers in update mode.
      if (boot_ && bootUpdate_ && bootBusyLeft_ > 0) {
        mode |= 0x01;
        --bootBusyLeft_;
      }
      body = {state, module_, 0, 0, status, mode, 0};
      break;
    }
    case 21: case 22: case 23: {  // one third of the bus-monitor ring
      // Without a scripted ring the answer is a counting pattern that starts at the command
      // number, so the three thirds differ.
      if (!ring_) {
        body = {state, uint8_t(cmd), 0x01};
        for (int i = 0; i < 240; ++i) body.push_back(uint8_t(cmd + i));
        break;
      }
      const std::pair<uint16_t, uint16_t> pos = ringPositions_.empty() ? std::pair<uint16_t, uint16_t>{0, 0}
                                                                       : ringPositions_.front();
      // Command 21 carries the start position, 23 the end position and 22 zero, low byte first.
      const uint16_t word = cmd == 21 ? pos.first : cmd == 23 ? pos.second : 0;
      body = {state, uint8_t(word & 0xFF), uint8_t(word >> 8)};
      const size_t from = size_t(cmd - 21) * 240;
      body.insert(body.end(), ring_->begin() + long(from), ring_->begin() + long(from + 240));
      // The pair is dropped only after the last third, so all three answers of one pass share it.
      // The last pair is kept and repeats for later passes.
      if (cmd == 23 && state == 1 && ringPositions_.size() > 1) ringPositions_.pop_front();
      break;
    }
    case 151: {  // measured value: number, low, high
      auto it = measured_.find(measurementNumber_);
      // A number without a value from setMeasuredValue answers 0x1234.
      const auto v = it == measured_.end() ? std::pair<uint8_t, uint8_t>{0x34, 0x12} : it->second;
      body = {state, measurementNumber_, v.first, v.second};
      break;
    }
    case 251: {  // node table: one compact controller at node 1
      if (nodeTable_) {
        body = *nodeTable_;
        // The boot loader reports no firmware version.
        if (bootArmed_)
          for (size_t i = 0; i < 5; ++i)
            if (body[2 + 4 * i] != 0) body[5 + 4 * i] = 0;
      } else {
        body.assign(22, 0);
        body[2] = 1;
        body[3] = 10;
        body[5] = 0x21;
      }
      body[0] = state;
      break;
    }
    case 41:  // five safety-sensor values, no state byte
      body.assign(safety_.begin(), safety_.end());
      break;
    case 16:
      body.push_back(state);
      for (uint8_t b : busConfig_) body.push_back(b);
      break;
    case 5: case 29:  // read request, 16-bit address
    case 7: case 25:  // read request, 8-bit address
      // Reading takes two telegrams: this one stores module, address and length, and the fetch (6
      // or 30, 8 or 26) answers from them. A refused request keeps the previous selection, which a
      // fetch would then still return.
      if (state == 1) {
        module_ = p[3];
        const bool wide = cmd == 5 || cmd == 29;
        address_ = wide ? uint16_t(p[4] | (p[5] << 8)) : p[4];
        length_ = wide ? p[6] : p[5];
        if (load_ && load_->pendingCode >= 0 && module_ == load_->module && address_ == load_->address) {
          // With afterReads = 2 the first two read requests see the memory as the program wrote
          // it, and the third copies the block in. A code that has no block stays pending and
          // changes nothing.
          if (load_->readsLeft > 0) {
            --load_->readsLeft;
          } else if (auto b = load_->blocks.find(uint8_t(load_->pendingCode)); b != load_->blocks.end()) {
            std::vector<uint8_t> block = b->second;
            block.resize(64, 0);
            // The code must go in before the checksum, which covers bytes 0 to 61 and so includes
            // it. A bad checksum is made by adding one.
            block[1] = uint8_t(load_->pendingCode);
            block[62] = uint8_t(checksum(block.data(), 62) + (load_->goodChecksum ? 0 : 1));
            for (size_t i = 0; i < 64; ++i) memory_[{load_->module, uint16_t(load_->address + i)}] = block[i];
            load_->pendingCode = -1;
          }
        }
      }
      body = {state};
      break;
    case 6: case 30: {
      body = {state, uint8_t(module_ + moduleDelta), uint8_t((address_ & 0xFF) + addressDelta),
              uint8_t(address_ >> 8), 0};
      if (auto f = fields_.find({module_, address_}); f != fields_.end()) {
        // The answer has the requested length whatever the field holds: a longer field is cut, a
        // shorter one filled with zeros.
        for (size_t i = 0; i < length_; ++i) body.push_back(i < f->second.size() ? f->second[i] : 0);
        body.push_back(0);
        break;
      }
      for (size_t i = 0; i < length_; ++i) {
        auto it = memory_.find({module_, uint16_t(address_ + i)});
        body.push_back(it == memory_.end() ? 0 : it->second);
      }
      body.push_back(0);
      break;
    }
    case 8: case 26: {
      body = {state, uint8_t(module_ + moduleDelta), uint8_t((address_ & 0xFF) + addressDelta), 0};
      for (size_t i = 0; i < length_; ++i) {
        auto it = memory_.find({module_, uint16_t(address_ + i)});
        body.push_back(it == memory_.end() ? 0 : it->second);
      }
      body.push_back(0);
      break;
    }
    case 11: case 31: case 13: case 27: {
      if (state == 1) {
        const bool wide = cmd == 11 || cmd == 31;
        const uint8_t module = p[3];
        const uint16_t address = wide ? uint16_t(p[4] | (p[5] << 8)) : p[4];
        const uint8_t n = wide ? p[6] : p[5];
        const size_t first = wide ? 7 : 6;
        uint16_t target = address;
        // An alias from setField redirects the write to the address under which the field is read.
        if (auto w = fieldWrites_.find({module, address}); w != fieldWrites_.end()) target = w->second;
        if (auto f = fields_.find({module, target}); f != fields_.end()) {
          f->second.clear();
          // The last byte of the plain telegram is its checksum, so the bound keeps it out of the
          // stored data when the count claims more bytes than were sent. The field takes on the
          // length of the write, and the memory side effects below are skipped.
          for (size_t i = 0; i < n && first + i < p.size() - 1; ++i) f->second.push_back(p[first + i]);
          body = {state};
          break;
        }
        for (size_t i = 0; i < n && first + i < p.size() - 1; ++i)
          memory_[{module, uint16_t(address + i)}] = p[first + i];
        // A two-byte write of 0 and 212 or 213 at address 2 opens a new boot phase, which collects
        // the blocks that follow. Setting bootLeaveLeft_ to -1 cancels the countdown of the phase
        // before, or its queries could end update mode in the middle of this one.
        if (boot_ && address == 2 && n == 2 && p.size() > first + 2 && p[first] == 0 &&
            (p[first + 1] == 212 || p[first + 1] == 213)) {
          bootArmed_ = true;
          bootLeaveLeft_ = -1;
          bootPhases_.emplace_back();
        }
        if (load_ && module == load_->module && address == load_->address && n == 1 && load_->afterReads >= 0) {
          load_->pendingCode = p[first];
          load_->readsLeft = load_->afterReads;
        }
        // A bus module keeps the checksum of its parameter bytes 0..31 at 32;
        // a compact node the checksums it was given.
        std::vector<KeptChecksum> kept = keptChecksums_;
        // Added to a copy, so the automatic range does not pile up in keptChecksums_ with each
        // write.
        if (module != 0 && address < 32 && !nodeModel_) kept.push_back({module, 0, 32});
        for (const KeptChecksum& k : kept) {
          // Skips ranges that the write does not touch. For a range of 0 to 31, two bytes at 30
          // renew the checksum, while a write at 32 does not, so a program can store that byte
          // itself.
          if (k.module != module || address + n <= k.address || address >= k.address + k.count) continue;
          std::vector<uint8_t> block(k.count);
          for (uint16_t i = 0; i < k.count; ++i) {
            auto it = memory_.find({module, uint16_t(k.address + i)});
            block[i] = it == memory_.end() ? 0 : it->second;
          }
          memory_[{module, uint16_t(k.address + k.count)}] = checksum(block.data(), k.count);
        }
      }
      body = {state};
      break;
    }
    case 232: case 200: case 201: case 202: case 203: case 204: case 205: case 206: case 207: case 208:
    case 233: case 100: case 101: case 210: case 211: case 212: case 213: case 214: case 215:
      // An unanswered telegram never reached the controller's store.
      if (fault == Fault::Silence)
        body = {state};
      else
        downloadSide(req, cmd, state, body);
      break;
    default:
      // Every other request is acknowledged with its state byte.
      body = {state};
      break;
  }
  // A wrong echo goes in before the checksum is computed, so the telegram is otherwise valid. The
  // two faults below change the finished bytes and leave the rest as computed.
  auto a = answer(uint8_t(cmd + (fault == Fault::WrongEcho ? 1 : 0)), body);
  if (fault == Fault::BadChecksum) a.back() ^= 0xFF;
  if (fault == Fault::StartByte55) a[0] = 0x55;
  return a;
}

// Handles at most one telegram and returns nothing on a timeout. answeredBytes stays 0 when the
// controller is silent, so the caller knows not to wait. The mutex is released before the sleeps
// and writes, which lets a test query the controller meanwhile.
std::optional<Request> ClassicController::serviceOne(std::chrono::milliseconds timeout, size_t* answeredBytes) {
  if (answeredBytes) *answeredBytes = 0;
  auto req = readRequest(timeout);
  if (!req) return std::nullopt;
  bool silent = false, split = false, stray = false;
  std::vector<uint8_t> a;
  {
    std::lock_guard lock(mutex_);
    req->time = now();
    requests_.push_back(*req);
    // Faults tied to a block number go first; a general fault then stays queued for a later
    // request.
    auto fault = takeBlockFault(*req);
    if (!fault) fault = takeFault(req->command());
    const uint8_t rc = req->command();
    const bool isBlock = ((rc >= 210 && rc <= 215 && rc != 211) || rc == 200 || (rc >= 202 && rc <= 208)) &&
                         req->plain.size() > 4;
    // Reaching the chosen block latches silent_, so that block and everything after it goes
    // unanswered until returnToLine. The silence also replaces a fault just taken from a queue,
    // and that fault is used up.
    if (isBlock && silenceFrom_ >= 0 && (req->plain[3] | (req->plain[4] << 8)) == silenceFrom_) silent_ = true;
    if (silent_ || (silentUntil_ >= 0 && req->time < silentUntil_)) fault = Fault::Silence;
    a = respond(*req, fault, &silent, &split, &stray);
  }
  if (silent) return req;
  if (int baud = lineBaud_; baud > 0)
    std::this_thread::sleep_for(std::chrono::microseconds(int64_t(req->raw.size() + a.size()) * 10 * 1000000 / baud));
  // The request as kept carries the moment its answer (its last part) is
  // handed to the line: stamped before the write, the program cannot have
  // taken the answer before it.
  const auto stampAnswer = [&] {
    // req is a copy of the entry in requests_, so the stored one is looked up by time and raw
    // bytes, newest first, and stamped too.
    std::lock_guard lock(mutex_);
    req->answered = now();
    for (auto it = requests_.rbegin(); it != requests_.rend(); ++it)
      if (it->time == req->time && it->raw == req->raw) {
        it->answered = req->answered;
        break;
      }
  };
  if (split) {
    // The pause makes the reader see an incomplete telegram first. Only the second half completes
    // the answer, so the stamp is taken just before it.
    const size_t half = a.size() / 2;
    pty_.write({a.begin(), a.begin() + long(half)});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stampAnswer();
    pty_.write({a.begin() + long(half), a.end()});
  } else {
    stampAnswer();
    pty_.write(a);
  }
  // The stray bytes follow a complete answer and are not counted in answeredBytes.
  if (stray) pty_.write({0x13, 0x37, 0x42});
  if (answeredBytes) *answeredBytes = a.size();
  return req;
}

// A second call while running does nothing. If the line fails, the thread ends but running_ stays
// true, so stop() has to come before another start().
void ClassicController::start() {
  if (running_.exchange(true)) return;
  thread_ = std::thread([this] {
    while (running_) {
      try {
        // The short timeout bounds how long stop() waits on an idle line, since running_ is
        // checked between calls.
        serviceOne(std::chrono::milliseconds(50));
      } catch (...) {
        break;  // the line went away
      }
    }
  });
}

// Can be called without a start() or more than once. The destructor needs it, because destroying a
// std::thread that is still joinable ends the program.
void ClassicController::stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
}

}  // namespace sim

namespace sim {

bool ClassicController::parameterMode() const {
  std::lock_guard lock(mutex_);
  return parameterMode_;
}

void ClassicController::setParameterMode(bool on) {
  std::lock_guard lock(mutex_);
  parameterMode_ = on;
}

}  // namespace sim

namespace sim {

bool ClassicController::testMode() const {
  std::lock_guard lock(mutex_);
  return testMode_;
}

void ClassicController::setMeasuredValue(uint8_t number, uint8_t low, uint8_t high) {
  std::lock_guard lock(mutex_);
  measured_[number] = {low, high};
}

// Milliseconds from the test's clock if one is set, else from the steady clock. It runs with the
// mutex held, so the clock function must not call a controller method that locks.
int64_t ClassicController::now() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void ClassicController::setClock(std::function<int64_t()> clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

void ClassicController::setLineBaud(int baud) {
  std::lock_guard lock(mutex_);
  lineBaud_ = baud;
}

// The delay is read when command 233 arrives, so it must be set before that; `direct` applies at
// once and adds 0x80 to the status byte in update mode.
void ClassicController::setUpdateModeDelay(int64_t ms, bool direct) {
  std::lock_guard lock(mutex_);
  updateDelay_ = ms;
  direct_ = direct;
}

void ClassicController::setUpdateMode(bool on, bool direct) {
  std::lock_guard lock(mutex_);
  updateMode_ = on;
  direct_ = direct;
}

bool ClassicController::updateMode() const {
  std::lock_guard lock(mutex_);
  return updateMode_;
}

// Sets how long the controller is silent after an end block and the version that the 0x0F slots
// report from then on.
void ClassicController::setRestart(int64_t ms, uint8_t newVersion) {
  std::lock_guard lock(mutex_);
  restartMs_ = ms;
  restartVersion_ = newVersion;
}

// Commands 210 and 212 share one store, so asking for either returns the same blocks, keyed by
// block number.
std::map<int, std::vector<uint8_t>> ClassicController::blocks(uint8_t command) const {
  std::lock_guard lock(mutex_);
  const uint8_t key = command == 212 ? 210 : command;
  auto it = blocks_.find(key);
  return it == blocks_.end() ? std::map<int, std::vector<uint8_t>>{} : it->second;
}

// Joins the blocks in number order and does not fill gaps: blocks 0, 1 and 3 give 192 bytes, with
// block 3 at offset 128. The lock is taken inside blocks(), so it must not be held here.
std::vector<uint8_t> ClassicController::image(uint8_t command) const {
  std::vector<uint8_t> out;
  for (const auto& [n, data] : blocks(command)) out.insert(out.end(), data.begin(), data.end());
  return out;
}

bool ClassicController::imageClosed(uint8_t command) const {
  std::lock_guard lock(mutex_);
  auto it = closed_.find(command == 212 ? 210 : command);
  return it != closed_.end() && it->second;
}

// Only the first entry carries the skip count. times = 2 with occurrence = 3 lets the block pass
// twice and spoils its third and fourth sending.
void ClassicController::queueBlockFault(int number, Fault fault, int times, int occurrence) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < times; ++i) blockFaults_.push_back({number, fault, i == 0 ? occurrence - 1 : 0});
}

void ClassicController::silenceFromBlock(int number) {
  std::lock_guard lock(mutex_);
  silenceFrom_ = number;
}

// The block number is cleared as well, or the same block would silence the controller again. A
// timed restart silence is not cut short.
void ClassicController::returnToLine(bool inUpdateMode) {
  std::lock_guard lock(mutex_);
  silent_ = false;
  silenceFrom_ = -1;
  updateMode_ = inUpdateMode;
}

std::optional<Fault> ClassicController::takeBlockFault(const Request& req) {
  const uint8_t cmd = req.command();
  // This must name the same commands as isBlock in serviceOne, so that block faults and
  // silenceFromBlock act on the same telegrams.
  const bool block = (cmd >= 210 && cmd <= 215 && cmd != 211) || cmd == 200 || (cmd >= 202 && cmd <= 208);
  if (!block || req.plain.size() < 5) return std::nullopt;
  const int number = req.plain[3] | (req.plain[4] << 8);
  for (auto it = blockFaults_.begin(); it != blockFaults_.end(); ++it) {
    if (it->number == number) {
      if (it->skip > 0) {
        --it->skip;
        return std::nullopt;
      }
      const Fault f = it->fault;
      blockFaults_.erase(it);
      return f;
    }
  }
  return std::nullopt;
}

// Applies the download commands to the simulated stores. The body is set first, so each early
// return still acknowledges the telegram. Block telegrams need 71 bytes: three of header, two of
// block number, 64 of data, one extra and the checksum; shorter ones are acknowledged but not
// stored.
void ClassicController::downloadSide(const Request& req, uint8_t cmd, uint8_t state, std::vector<uint8_t>& body) {
  const auto& p = req.plain;
  body = {state};
  if (state != 1) return;
  switch (cmd) {
    case 233:
      updateAt_ = now() + updateDelay_;
      break;
    case 232:
      textModeAt_ = now() + textModeDelay_;
      break;
    case 202: case 203: case 204: case 205: case 206: case 207: case 208:
      if (p.size() < 71) return;
      if (p[3] == 0xAA && p[4] == 0xAA) {
        // The number AA AA ends a content transfer. The entry keeps the groups sent since the
        // previous end of the same command, and the list is then cleared for the next transfer.
        contentEnds_.push_back({cmd, openGroups_[cmd], std::vector<uint8_t>(p.begin() + 5, p.begin() + 69)});
        openGroups_[cmd].clear();
        return;
      }
      openGroups_[cmd].push_back({p[3], p[4]});
      // 202 also counts as a group but carries text, so it goes on into the text store below.
      if (cmd != 202) {
        contentBlocks_[{cmd, p[3], p[4]}] = std::vector<uint8_t>(p.begin() + 5, p.begin() + 69);
        return;
      }
      [[fallthrough]];
    case 200: {
      if (p.size() < 71) return;
      auto& store = textStores_[p[3] & 0x1F];
      store.resize(8192);
      // The low five bits of byte 3 choose the slot and the low seven bits of byte 4 the 64-byte
      // page, so 128 pages fill the 8192 bytes. Bytes 0x23 and 0x82 mean slot 3, offset 128. The
      // full slot byte is recorded separately.
      std::copy(p.begin() + 5, p.begin() + 69, store.begin() + 64 * (p[4] & 0x7F));
      textSlotBytes_.push_back(p[3]);
      break;
    }
    case 100:
      // Only remembered; command 101 carries it out and clears it, so a repeated 101 has no
      // further effect.
      testCommand_ = p.size() > 3 ? p[3] : 0;
      break;
    case 211:
      // The end block's confirmation is the last answer before the restart.
      if (restartAfterConfirm_) {
        restartAfterConfirm_ = false;
        // The silence starts with the next telegram, because serviceOne tested it before this one
        // was handled.
        silentUntil_ = now() + restartMs_;
      }
      break;
    case 101:
      // The tester commands that put a module behind the head CPU into its update mode.
      if (testCommand_ == 148) cleanUpdate_ = true;
      if (testCommand_ == 149) driveUpdate_ = true;
      if (testCommand_ == 147) chargerUpdate_ = true;
      if (testCommand_ == 146) dxrUpdate_ = true;
      testCommand_ = 0;
      break;
    case 210: case 212: case 213: case 214: case 215: {
      if (p.size() < 71) return;
      if (boot_ && (cmd == 212 || cmd == 213)) {
        // Outside an armed phase the blocks go nowhere.
        if (!bootArmed_ || bootPhases_.empty()) return;
        BootPhase& phase = bootPhases_.back();
        if (p[3] == 0xAA && p[4] == 0xAA) {
          phase.closed = true;
          bootArmed_ = false;
          // Closing the phase disarms it and starts the countdown of queries that bootQuery uses
          // to leave update mode.
          bootLeaveLeft_ = bootLeaveAfter_;
        } else {
          phase.blocks[p[3] | (p[4] << 8)] = std::vector<uint8_t>(p.begin() + 5, p.begin() + 69);
        }
        return;
      }
      const uint8_t key = cmd == 212 ? 210 : cmd;
      if (p[3] == 0xAA && p[4] == 0xAA) {
        // The end block: the image is complete and the controller restarts.
        closed_[key] = true;
        updateMode_ = false;
        // The charger restarts on its own; the head CPU stays on the line.
        const bool charger = chargerUpdate_;
        // The charger flag was saved above because this line clears it. After 210 the silence
        // waits for command 211; the other images start it at once, except in charger mode.
        cleanUpdate_ = driveUpdate_ = chargerUpdate_ = dxrUpdate_ = false;
        parameterMode_ = false;
        if (cmd == 210)
          restartAfterConfirm_ = true;
        else if (!charger)
          silentUntil_ = now() + restartMs_;
        // Walks the ten slot pairs and gives each 0x0F slot the new version, so that command 16
        // shows the update after the restart.
        for (size_t i = 1; i + 1 < busConfig_.size() && i < 21; i += 2)
          if (busConfig_[i] == 0x0F) busConfig_[i + 1] = restartVersion_;
        break;
      }
      // Byte 69 is what the send buffer held before; only the checksum covers it.
      blocks_[key][p[3] | (p[4] << 8)] = std::vector<uint8_t>(p.begin() + 5, p.begin() + 69);
      break;
    }
    default:
      break;
  }
}

}  // namespace sim

namespace sim {

// The extension runs inside respond with the mutex held, so it must not call back into methods
// that lock. Returning false leaves the request to the built-in handling.
void ClassicController::setExtension(Extension extension) {
  std::lock_guard lock(mutex_);
  extension_ = std::move(extension);
}

void ClassicController::setTextModeDelay(int64_t ms) {
  std::lock_guard lock(mutex_);
  textModeDelay_ = ms;
}

std::vector<uint8_t> ClassicController::textStore(int slot) const {
  std::lock_guard lock(mutex_);
  auto it = textStores_.find(slot);
  return it == textStores_.end() ? std::vector<uint8_t>{} : it->second;
}

std::map<std::tuple<uint8_t, uint8_t, uint8_t>, std::vector<uint8_t>> ClassicController::contentBlocks() const {
  std::lock_guard lock(mutex_);
  return contentBlocks_;
}

std::vector<ClassicController::ContentEnd> ClassicController::contentEnds() const {
  std::lock_guard lock(mutex_);
  return contentEnds_;
}

std::vector<uint8_t> ClassicController::textSlotBytes() const {
  std::lock_guard lock(mutex_);
  return textSlotBytes_;
}

}  // namespace sim

namespace sim {

// `queries` is the number of polls needed to enter update mode, `leaveAfter` the number of closing
// polls still answered in update mode before it ends.
void ClassicController::setBootLoader(int queries, int leaveAfter) {
  std::lock_guard lock(mutex_);
  boot_ = true;
  bootQueries_ = queries;
  bootLeaveAfter_ = leaveAfter;
}

// Counts the polls of command 3. With three queries configured, the third poll with 2 or 8 enters
// update mode.
void ClassicController::bootQuery(uint8_t param2) {
  // The panel and the charger are asked with 8, the rest with 2.
  if ((param2 == 2 || param2 == 8) && !bootUpdate_ && ++bootQueryCount_ >= bootQueries_) bootUpdate_ = true;
  // -1 means that no countdown runs. With leaveAfter = 2, two polls with 0 after the end block
  // count down and the third leaves update mode. The poll count starts over, so entering again
  // takes the full number.
  if (param2 == 0 && bootLeaveLeft_ >= 0) {
    if (bootLeaveLeft_ > 0) {
      --bootLeaveLeft_;
    } else {
      // The controller restarts out of its boot loader.
      bootUpdate_ = false;
      bootLeaveLeft_ = -1;
      bootQueryCount_ = 0;
    }
  }
}

// Used up by the answers to command 4, one each, and only while the boot loader is in update mode.
void ClassicController::setBootBusyAnswers(int answers) {
  std::lock_guard lock(mutex_);
  bootBusyLeft_ = answers;
}

size_t ClassicController::bootPhases() const {
  std::lock_guard lock(mutex_);
  return bootPhases_.size();
}

// Phases count from 0 in the order they were armed; one that does not exist gives an empty map.
std::map<int, std::vector<uint8_t>> ClassicController::bootBlocks(size_t phase) const {
  std::lock_guard lock(mutex_);
  return phase < bootPhases_.size() ? bootPhases_[phase].blocks : std::map<int, std::vector<uint8_t>>{};
}

// Joined in number order without filling gaps, as in image(); bootBlocks() takes the lock.
std::vector<uint8_t> ClassicController::bootImage(size_t phase) const {
  std::vector<uint8_t> out;
  for (const auto& [n, data] : bootBlocks(phase)) out.insert(out.end(), data.begin(), data.end());
  return out;
}

bool ClassicController::bootPhaseClosed(size_t phase) const {
  std::lock_guard lock(mutex_);
  return phase < bootPhases_.size() && bootPhases_[phase].closed;
}

bool ClassicController::bootArmed() const {
  std::lock_guard lock(mutex_);
  return bootArmed_;
}

bool ClassicController::bootUpdateMode() const {
  std::lock_guard lock(mutex_);
  return bootUpdate_;
}

void ClassicController::setRing(const std::array<uint8_t, 720>& ring) {
  std::lock_guard lock(mutex_);
  ring_ = ring;
}

// Each pair serves one full pass of commands 21 to 23, in queue order.
void ClassicController::queueRingPositions(uint16_t posStart, uint16_t posEnd) {
  std::lock_guard lock(mutex_);
  ringPositions_.emplace_back(posStart, posEnd);
}

}  // namespace sim
