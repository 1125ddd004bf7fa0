/*
 * Plays the head unit as a server whose answers come from a fixture, and can be told to misbehave
 * for a chosen service. A request callback packs its arguments and a build function into serve(),
 * which records the request and then builds the answer, delays it or spoils it. Frames on their
 * way out pass through outgoing(), where answers are dropped or damaged and delayed ones are
 * released. The same unit runs either on the lockstep bus through attach() or on a
 * pseudo-terminal, where HeadUnitOnPty drives the stack from its own thread under one mutex.
 */
#include "head_unit.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace zelksim {

using namespace zelk::stack;

namespace {
// Low byte first: 0x00010203 goes out as 03 02 01 00.
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int k = 0; k < 4; ++k) v.push_back(static_cast<uint8_t>(x >> (8 * k)));
}
void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void putEntry(std::vector<uint8_t>& v, const ZELK_ModuleEntry& e) {
  v.insert(v.end(), e.id, e.id + 20);
  put32(v, e.value);
}
ZELK_ModuleEntry entry(const char* text, uint32_t value) {
  ZELK_ModuleEntry e;
  // At most 20 characters are copied, without a terminator. Bytes behind a shorter text keep what
  // the entry's default construction gave them.
  std::memcpy(e.id, text, std::min<size_t>(20, std::strlen(text)));
  e.value = value;
  return e;
}
}  // namespace

HeadUnitFixture HeadUnitFixture::standard() {
  HeadUnitFixture f;
  f.modules = {entry("HEAD CPU STM32", 0x00010203), entry("DRIVE MODULE", 0x00020001)};
  // The upper 16 bits of a key are the module, the lower 16 the index within it: 0x10005 holds
  // 105.
  for (uint32_t i = 1; i <= 40; ++i) f.parameters[0x10000 + i] = 100 + i;
  f.errors = {ZELK_ErrMemRecord{1, 10, 3, 4, 0x1201, 5, 6}, ZELK_ErrMemRecord{2, 20, 3, 4, 0x1302, 7, 8}};
  return f;
}

HeadUnitFixture HeadUnitFixture::machine(uint32_t type) {
  HeadUnitFixture f;
  f.swVersion = {1, 2, 3};
  f.materialNumber = "1.234-567.0";
  f.modules = {module("7.330-643.0", 0, 4, 4), module("7.329-578.0", 2, 1, 2)};
  f.parameters = {{0x10001, 5}, {0x10002, 1}, {0x10003, 0}, {0x10004, type}};
  return f;
}

ZELK_ModuleEntry HeadUnitFixture::module(const char* materialNumber, uint8_t variant, uint8_t f15, uint8_t f16,
                                          uint8_t opState, uint8_t mode) {
  ZELK_ModuleEntry e = entry(materialNumber, 0);
  // The material numbers used here are 11 characters long and fill bytes 0 to 10, so the fields
  // start right behind them. A longer text would be partly overwritten. Byte 19 is the one
  // setMode() changes later.
  e.id[11] = variant;
  e.id[15] = f15;
  e.id[16] = f16;
  e.id[18] = opState;
  e.id[19] = mode;
  return e;
}

// Fills one module's parameters from a semicolon-separated file and returns how many were added. A
// line counts if it has two semicolons and starts with a number other than 999. The key uses the
// running index, not the number in the file, so skipped lines leave no gap. Modules other than 1
// get one more entry at the end: three accepted lines for module 2 fill 0x20000 to 0x20003 and
// return 4. A file that cannot be opened counts as having no lines.
uint32_t HeadUnitFixture::addParameterList(const std::string& path, uint8_t module,
                                           const std::function<uint32_t(uint32_t)>& valueOf) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  uint32_t k = 0;
  while (std::getline(in, line)) {
    const auto first = line.find(';');
    if (first == std::string::npos || line.find(';', first + 1) == std::string::npos) continue;
    unsigned number = 0;
    if (std::sscanf(line.c_str(), "%u;", &number) != 1 || number == 999) continue;
    parameters[(uint32_t(module) << 16) + k] = valueOf(k);
    ++k;
  }
  if (module != 1) {
    parameters[(uint32_t(module) << 16) + k] = valueOf(k);
    ++k;
  }
  return k;
}

void HeadUnitFixture::setRevisions(const std::vector<uint32_t>& revisions) {
  // Service 12 reads these keys as one unbroken run. There is room for 256 before the key wraps to
  // 0, and a shorter list set later leaves the old tail in place.
  for (size_t k = 0; k < revisions.size(); ++k) parameters[0xFFFFFF00u + uint32_t(k)] = revisions[k];
}

HeadUnit::HeadUnit(Stack& stack, HeadUnitFixture f) : layers(stack), fixture(std::move(f)), stack_(stack) {
  // Reads the member, not the parameter f, which has been moved from by now.
  for (uint8_t level = 1; level <= 3; ++level) layers.setAccessString(level, fixture.access[level - 1].c_str());
  layers.setServerCallbacks(this);
  stack.setUpperLayers(&layers);
}

void HeadUnit::attach(LockstepBus& bus) {
  bus.b.useLayers(layers);
  // This takes the bus's only filter slot for B. A test that sets filterBtoA afterwards cuts off
  // outgoing(), and with it the dropped, damaged and delayed answers. The unit has to outlive the
  // filter.
  bus.filterBtoA = [this](std::vector<uint8_t>& bytes) { return outgoing(bytes); };
}

// Sees each frame just before it goes on the line; false drops it. Byte 4 is the frame type and
// byte 5 the message kind, which the size check makes sure is there.
bool HeadUnit::outgoing(std::vector<uint8_t>& f) {
  if (pulled_) return false;
  const bool data = f.size() > 5 && f[4] == (ZELK_FT_DATA & 0x7F);
  // The counter moves only while an answer is deferred, because the tests run from left to right.
  // At 3, two of these frames pass and the answer is built along with the third.
  if (data && f[5] == ZELK_KIND_NOT_READY && deferred_ && --notReadyLeft_ <= 0) {
    // The 140 goes out; the answer is ready for the next fetch.
    auto commit = std::move(deferred_);
    // Emptied before the call, since a moved-from std::function has no specified content and the
    // answer must not be built twice.
    deferred_ = nullptr;
    commit();
  }
  // Only answers are hit, including kinds 132 to 134 of services 252, 254 and 255; pings and
  // not-ready replies pass. Each flag is used up by one frame, so a repeat of the answer gets
  // through.
  if (data && (f[5] == ZELK_KIND_ANSWER || f[5] == ZELK_KIND_LAST || (f[5] >= 132 && f[5] <= 134))) {
    if (dropNext_) {
      dropNext_ = false;
      return false;
    }
    if (breakNext_) {
      breakNext_ = false;
      // The second byte from the end is the high byte of the checksum, so the data stay intact and
      // only the check fails.
      f[f.size() - 2] ^= 0xFF;
    }
  }
  return true;
}

// Common path of the services. build(result, delta) writes the answer; delta is added to the count
// field by those services that have one. As build may run long after this call has returned, it
// must capture its arguments by value, which is why callers copy received bytes into vectors
// first. The switch is read but not cleared, so it applies to the next request for the service
// too.
void HeadUnit::serve(uint8_t sid, uint8_t a, uint8_t level, std::vector<uint8_t> args,
                     const std::function<void(uint8_t, int)>& build) {
  requests.push_back(RecordedRequest{sid, a, level, std::move(args)});
  const auto it = switches_.find(sid);
  const Switch s = it == switches_.end() ? Switch{} : it->second;
  switch (s.what) {
    case Misbehaviour::None: build(ZELK_OK_RES, 0); return;
    case Misbehaviour::Silence:
      // Built with a good result, so a write takes effect in the fixture although the client never
      // sees this answer.
      build(ZELK_OK_RES, 0);
      dropNext_ = true;
      return;
    case Misbehaviour::BadCrc:
      build(ZELK_OK_RES, 0);
      breakNext_ = true;
      return;
    case Misbehaviour::NotReady:
      // A value of 0 or less still gives one not-ready reply. The answer itself waits in deferred_
      // until outgoing() releases it.
      notReadyLeft_ = std::max(1, s.value);
      deferred_ = [build] { build(ZELK_OK_RES, 0); };
      return;
    case Misbehaviour::Result: build(static_cast<uint8_t>(s.value), 0); return;
    case Misbehaviour::WrongServiceId:
      build(ZELK_OK_RES, 0);
      // Has to follow build(), which fills the frame being patched. Service 12 then answers as 13,
      // and 31 as 30.
      layers.buffers().server.frame[ZELK_APP_DATA_OFFSET] = static_cast<uint8_t>(sid == 31 ? 30 : sid + 1);
      return;
    case Misbehaviour::MalformedCount: build(ZELK_OK_RES, 1); return;
    case Misbehaviour::NegUnknown:
    case Misbehaviour::NegNotAllowed: {
      // build() is not called here, so a refused write leaves the fixture as it was.
      const uint8_t code = s.what == Misbehaviour::NegUnknown ? ZELK_NEG_UNKNOWN_SID : ZELK_NEG_NOT_ALLOWED;
      layers.ZELK_AppPutMessage(ZELK_SEL_SERVER, a, &code, 1, ZELK_KIND_LAST, 1);
      return;
    }
    case Misbehaviour::PullCable: pulled_ = true; return;
  }
}

void HeadUnit::ZELK_SrvReqService2(uint8_t a, uint8_t l) {
  serve(2, a, l, {}, [this](uint8_t r, int) {
    if (r == ZELK_OK_RES) fixture.errors.clear();
    layers.ZELK_SrvAnswerBytes(2, r, nullptr, 0);
  });
}

void HeadUnit::ZELK_SrvReqService3(uint8_t a, uint8_t l) {
  serve(3, a, l, {}, [this](uint8_t r, int) { layers.ZELK_SrvAnswerU32(3, r, fixture.operatingSeconds); });
}

void HeadUnit::ZELK_SrvReqService4(uint8_t a, uint8_t l) {
  serve(4, a, l, {}, [this](uint8_t r, int) {
    const auto& s = fixture.serialNumber;
    layers.ZELK_SrvAnswerBytes(4, r, reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint16_t>(s.size()));
  });
}

void HeadUnit::ZELK_SrvReqService7(uint8_t a, uint8_t l, uint8_t start, uint8_t count) {
  serve(7, a, l, {start, count}, [this, start, count](uint8_t r, int delta) {
    std::vector<uint8_t> v;
    // Clamping the start first keeps the subtraction below from wrapping. With two errors stored,
    // start 1 and count 5 give one record, and start 9 gives none; both reach the end of the list.
    // The answer still carries the start as it was asked for.
    const size_t first = std::min<size_t>(start, fixture.errors.size());
    const size_t n = std::min<size_t>(count, fixture.errors.size() - first);
    v.push_back(start);
    v.push_back(static_cast<uint8_t>(n + delta));
    for (size_t i = first; i < first + n; ++i) {
      const auto& e = fixture.errors[i];
      put16(v, e.w0);
      put16(v, e.w1);
      put16(v, e.w2);
      put16(v, e.w3);
      put32(v, e.number);
      v.push_back(e.b0);
      v.push_back(e.b1);
    }
    // The end-of-list result replaces only a good one, so a result forced by a switch stays
    // visible.
    const uint8_t res = (r == ZELK_OK_RES && first + n >= fixture.errors.size()) ? ZELK_EOL_RES : r;
    layers.ZELK_SrvAnswerBytes(7, res, v.data(), static_cast<uint16_t>(v.size()));
  });
}

void HeadUnit::ZELK_SrvReqService12(uint8_t a, uint8_t l, uint32_t start, uint32_t count) {
  std::vector<uint8_t> args;
  put32(args, start);
  put32(args, count);
  serve(12, a, l, args, [this, start, count](uint8_t r, int delta) {
    // At most 200 values go into one answer, which makes 812 bytes with the three leading words.
    uint32_t n = std::min<uint32_t>(count, 200);
    if (fixture.refusedParameterModule != 0 && start >> 16 == fixture.refusedParameterModule && r == ZELK_OK_RES)
      r = 255;
    if (start >= 0xFFFFFF00u) {
      // The revisions: those present, and the end of the list.
      uint32_t present = 0;
      while (present < n && fixture.parameters.count(start + present)) ++present;
      n = present;
      if (r == ZELK_OK_RES) r = ZELK_EOL_RES;
    }
    std::vector<uint8_t> v;
    put32(v, start);
    put32(v, start);
    put32(v, n + static_cast<uint32_t>(delta));
    for (uint32_t i = 0; i < n; ++i) {
      const auto it = fixture.parameters.find(start + i);
      // A parameter that is not in the fixture reads as 0, not as an error.
      put32(v, it == fixture.parameters.end() ? 0 : it->second);
    }
    layers.ZELK_SrvAnswerBytes(12, r, v.data(), static_cast<uint16_t>(v.size()));
  });
}

void HeadUnit::ZELK_SrvReqService10(uint8_t a, uint8_t l, uint32_t start, uint32_t count) {
  serveRange(10, a, l, start, count, fixture.measurements);
}

void HeadUnit::ZELK_SrvReqService13(uint8_t a, uint8_t l, uint32_t start, uint32_t count) {
  serveRange(13, a, l, start, count, fixture.sensors);
}

void HeadUnit::ZELK_SrvReqService14(uint8_t a, uint8_t l, uint32_t start, uint32_t count) {
  serveRange(14, a, l, start, count, fixture.outputs);
}

// Shared by services 10, 13 and 14. The map is captured by reference, which holds because callers
// pass members of the fixture; a delayed answer therefore shows the values at the time it is
// built. Unlike service 12 it never reports an end of the list.
void HeadUnit::serveRange(uint8_t sid, uint8_t a, uint8_t l, uint32_t start, uint32_t count,
                          const std::map<uint32_t, uint32_t>& values) {
  std::vector<uint8_t> args;
  put32(args, start);
  put32(args, count);
  serve(sid, a, l, args, [this, sid, start, count, &values](uint8_t r, int delta) {
    const uint32_t n = std::min<uint32_t>(count, 200);
    std::vector<uint8_t> v;
    put32(v, start);
    put32(v, start);
    put32(v, n + static_cast<uint32_t>(delta));
    for (uint32_t i = 0; i < n; ++i) {
      const auto it = values.find(start + i);
      put32(v, it == values.end() ? 0 : it->second);
    }
    layers.ZELK_SrvAnswerBytes(sid, r, v.data(), static_cast<uint16_t>(v.size()));
  });
}

void HeadUnit::ZELK_SrvReqService16(uint8_t a, uint8_t l, uint32_t index, uint32_t value) {
  std::vector<uint8_t> args;
  put32(args, index);
  put32(args, value);
  serve(16, a, l, args, [this, index, value](uint8_t r, int) {
    // An index that did not exist is created, so a later read returns the written value.
    if (r == ZELK_OK_RES) fixture.parameters[index] = value;
    layers.ZELK_SrvAnswerBytes(16, r, nullptr, 0);
  });
}

void HeadUnit::ZELK_SrvReqService17(uint8_t a, uint8_t l, uint32_t index, uint32_t value) {
  std::vector<uint8_t> args;
  put32(args, index);
  put32(args, value);
  serve(17, a, l, args, [this, index, value](uint8_t r, int) {
    // Writes the same map that service 14 reads.
    if (r == ZELK_OK_RES) fixture.outputs[index] = value;
    layers.ZELK_SrvAnswerBytes(17, r, nullptr, 0);
  });
}

void HeadUnit::ZELK_SrvReqService21(uint8_t a, uint8_t l) {
  serve(21, a, l, {}, [this](uint8_t r, int) {
    const auto& v = fixture.swVersion;
    layers.ZELK_SrvAnswerU8x3(21, r, v[0], v[1], v[2]);
  });
}

void HeadUnit::ZELK_SrvReqService23(uint8_t a, uint8_t l, const uint8_t* d, uint16_t n) {
  std::vector<uint8_t> args(d, d + n);
  serve(23, a, l, args, [this, args](uint8_t r, int) {
    if (r == ZELK_OK_RES) {
      // The serial number ends at the first zero byte, or takes all bytes if there is none.
      // Service 25 below keeps its bytes whole, zeros included.
      const auto end = std::find(args.begin(), args.end(), 0);
      fixture.serialNumber.assign(args.begin(), end);
    }
    layers.ZELK_SrvAnswerBytes(23, r, nullptr, 0);
  });
}

void HeadUnit::ZELK_SrvReqService25(uint8_t a, uint8_t l, const uint8_t* d, uint16_t n) {
  std::vector<uint8_t> args(d, d + n);
  serve(25, a, l, args, [this, args](uint8_t r, int) {
    if (r == ZELK_OK_RES) fixture.materialNumber.assign(args.begin(), args.end());
    layers.ZELK_SrvAnswerBytes(25, r, nullptr, 0);
  });
}

void HeadUnit::ZELK_SrvReqService28(uint8_t a, uint8_t l) {
  serve(28, a, l, {}, [this](uint8_t r, int delta) {
    std::vector<uint8_t> v(fixture.materialNumber.begin(), fixture.materialNumber.end());
    // The number takes exactly 11 bytes, padded with zeros or cut. After it come the count and 24
    // bytes per module, so two modules make 60 bytes.
    v.resize(11, 0);
    // With modulesAsList set, the count is 0 and the modules can be read through service 30 only.
    const size_t listed = fixture.modulesAsList ? 0 : fixture.modules.size();
    v.push_back(static_cast<uint8_t>(listed + delta));
    for (size_t i = 0; i < listed; ++i) putEntry(v, fixture.modules[i]);
    layers.ZELK_SrvAnswerBytes(28, r, v.data(), static_cast<uint16_t>(v.size()));
  });
}

void HeadUnit::ZELK_SrvReqService29(uint8_t a, uint8_t l, uint8_t module, uint8_t mode) {
  serve(29, a, l, {module, mode}, [this, module, mode](uint8_t r, int) {
    if (r == ZELK_OK_RES) setMode(module, mode);
    layers.ZELK_SrvAnswerBytes(29, r, nullptr, 0);
  });
}

// Module numbers start at 1, so module 1 is modules[0], the head unit itself. Switching it to mode
// 2 also makes it report the update program's material number, and any other mode brings the old
// number back.
void HeadUnit::setMode(uint8_t module, uint8_t mode) {
  // The head unit carries a bus module's update: its own entry shows mode 3.
  if (module != 1 && mode == 3 && !fixture.modules.empty()) fixture.modules[0].id[19] = 3;
  if (module == 0 || module > fixture.modules.size()) return;
  fixture.modules[module - 1u].id[19] = mode;
  if (module != 1) return;
  static const std::string kUpdateProgram = "9.999-999.9";
  // The comparison keeps a second switch to mode 2 from saving the update number over the real
  // one. If service 25 writes a new number in the meantime, leaving mode 2 keeps that one.
  if (mode == 2 && fixture.materialNumber != kUpdateProgram) {
    savedMaterial_ = fixture.materialNumber;
    fixture.materialNumber = kUpdateProgram;
  } else if (mode != 2 && fixture.materialNumber == kUpdateProgram && !savedMaterial_.empty()) {
    fixture.materialNumber = savedMaterial_;
  }
}

void HeadUnit::ZELK_SrvReqService30(uint8_t a, uint8_t l, uint32_t start, uint32_t count) {
  std::vector<uint8_t> args;
  put32(args, start);
  put32(args, count);
  serve(30, a, l, args, [this, start, count](uint8_t r, int delta) {
    const size_t first = std::min<size_t>(start, fixture.modules.size());
    size_t n = std::min<size_t>(count, fixture.modules.size() - first);
    // Splits the list into parts: five modules at two per part are read from starts 0, 2 and 4,
    // and only the last part carries the end-of-list result.
    if (fixture.modulesPerPart) n = std::min<size_t>(n, fixture.modulesPerPart);
    std::vector<uint8_t> v;
    put32(v, start);
    put32(v, static_cast<uint32_t>(n + delta));
    for (size_t i = first; i < first + n; ++i) putEntry(v, fixture.modules[i]);
    const uint8_t res = (r == ZELK_OK_RES && first + n >= fixture.modules.size()) ? ZELK_EOL_RES : r;
    layers.ZELK_SrvAnswerBytes(30, res, v.data(), static_cast<uint16_t>(v.size()));
  });
}

void HeadUnit::ZELK_SrvReqService31(uint8_t a, uint8_t l, uint32_t seconds) {
  std::vector<uint8_t> args;
  put32(args, seconds);
  serve(31, a, l, args, [this, seconds](uint8_t r, int) {
    if (r == ZELK_OK_RES) fixture.operatingSeconds = seconds;
    layers.ZELK_SrvAnswerBytes(31, r, nullptr, 0);
  });
}

void HeadUnit::ZELK_SrvReqService252(uint8_t a, uint8_t l, uint8_t module) {
  serve(252, a, l, {module}, [this, module](uint8_t r, int) {
    if (r == ZELK_OK_RES) updateStarts.push_back(module);
    layers.ZELK_SrvAnswerU8(132, 252, r, module);
  });
}

void HeadUnit::ZELK_SrvReqService254(uint8_t a, uint8_t l, uint8_t flag) {
  serve(254, a, l, {flag}, [this, flag](uint8_t r, int) {
    if (r == ZELK_OK_RES) {
      finishes.push_back(flag);
      // Back to mode 1, which also restores the material number saved when mode 2 began.
      setMode(1, 1);
    }
    layers.ZELK_SrvAnswerU8(133, 254, r, flag);
  });
}

void HeadUnit::ZELK_SrvReqService255(uint8_t a, uint8_t l, uint16_t number, const uint8_t* d, uint16_t n) {
  std::vector<uint8_t> args;
  // The recorded request has the block number in front, low byte first; firmware gets the data
  // alone, and a repeated number replaces the earlier block.
  put16(args, number);
  args.insert(args.end(), d, d + n);
  std::vector<uint8_t> bytes(d, d + n);
  serve(255, a, l, args, [this, number, bytes](uint8_t r, int) {
    if (r == ZELK_OK_RES) firmware[number] = bytes;
    layers.ZELK_SrvAnswerU16(134, 255, r, number);
  });
}

// ---- on a pseudo-terminal ----------------------------------------------------

HeadUnitOnPty::HeadUnitOnPty(HeadUnitFixture fixture) : stack_(*this, HeadUnit::kAddress), unit_(stack_, fixture) {}

// The thread uses the members and calls back into this object, so it has to end before they are
// destroyed.
HeadUnitOnPty::~HeadUnitOnPty() { stop(); }

void HeadUnitOnPty::start() {
  stack_.ZELK_Init(0, 0, 0, 0, 0, 0, 0);
  running_ = true;
  // Stop before starting again: assigning to a std::thread that is still joinable terminates the
  // program.
  thread_ = std::thread([this] { loop(); });
}

void HeadUnitOnPty::stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
}

void HeadUnitOnPty::hangUp() {
  // The thread is joined first, so loop() cannot poll a descriptor that has just been closed.
  stop();
  pty_.closeMaster();
}

void HeadUnitOnPty::wakeUp() {
  std::lock_guard<std::mutex> lock(mutex_);
  // From here on loop() hands received bytes to the stack instead of searching them for the
  // identify request.
  busUp_ = true;
  const auto f = wireFrame(ZELK_BROADCAST_ADDRESS, HeadUnit::kAddress, ZELK_FT_WAKE_UP);
  pty_.write(f);
}

void HeadUnitOnPty::with(const std::function<void(HeadUnit&, Stack&)>& f) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Runs under the mutex, so f must not call with() or wakeUp(), nor stop(), which would wait for
  // a thread that is itself waiting for this lock.
  f(unit_, stack_);
}

uint8_t HeadUnitOnPty::ZELK_User_UartTxdPkg(const uint8_t* data, uint16_t length) {
  // A copy, because outgoing() may change bytes. The stack is told the frame went out even when it
  // was dropped, as a real sender would not notice either.
  std::vector<uint8_t> f(data, data + length);
  if (unit_.outgoing(f) && !unit_.cablePulled()) pty_.write(f);
  return ZELK_OK_RES;
}

uint8_t HeadUnitOnPty::ZELK_User_NeedNewAppBuf(uint16_t words) {
  if (words <= 256)
    unit_.layers.ZELK_SetAppBuf(appBuffer_, 256);
  else
    unit_.layers.ZELK_SetAppBuf(nullptr, 0);
  return 0;
}

void HeadUnitOnPty::loop() {
  using namespace std::chrono_literals;
  static const uint8_t kIdentify[4] = {0xAA, 0x01, 0xE6, 0x6D};
  static const std::vector<uint8_t> kIdentifyAnswer{0xAA, 0x02, 0xE6, 0x32, 0x3A};
  // A real head unit answers within a millisecond or two however busy the
  // computer is; this one keeps up with the library where the system lets it
  // (a real-time policy), so that a busy computer holds the library under test
  // rather than its stand-in peer.
  sched_param realTime{};
  realTime.sched_priority = 10;
  ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &realTime);
  bool closed = false;
  auto previousStep = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastByte{};  // once the bus is up
  while (running_) {
    // One step per 10 ms of sleep and never a burst of steps to catch up after
    // the thread was held: the stack's time is its step count (10 a step), so
    // a burst would let its answer and retry times pass in no real time
    // against a peer that had no chance to answer. The library's stack thread
    // paces itself the same way.
    std::this_thread::sleep_for(10ms);
    // Taken before the lock, so time spent waiting for the mutex shows up in the next step's gap.
    const auto now = std::chrono::steady_clock::now();
    const int64_t gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - previousStep).count();
    previousStep = now;
    if (gap > longestStepGapMs.load(std::memory_order_relaxed)) longestStepGapMs.store(gap, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(mutex_);
    if (unit_.cablePulled()) {
      // Closes the line once; afterwards the thread idles, with neither clock nor stack moving on,
      // until it is stopped.
      if (!closed) pty_.closeMaster();
      closed = true;
      continue;
    }
    pollfd p{pty_.masterFd(), POLLIN, 0};
    // A timeout of 0 never blocks, which matters because the mutex is held here.
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      uint8_t buf[256];
      const ssize_t n = ::read(pty_.masterFd(), buf, sizeof buf);
      if (n <= 0) break;
      if (!busUp_) {
        // Bytes are gathered across reads, so a request split into two parts is still found.
        preBus_.insert(preBus_.end(), buf, buf + n);
        const auto it = std::search(preBus_.begin(), preBus_.end(), kIdentify, kIdentify + 4);
        if (it != preBus_.end()) {
          preBus_.clear();
          // Counted before the answer leaves, so whoever reads the answer
          // also sees the count.
          ++identifyAnswers;
          pty_.write(kIdentifyAnswer);
        }
        continue;
      }
      // Skipped for the first bytes after the wake-up, when there is no earlier time to measure
      // from. Later reads in the same step use the same now and add a silence of 0.
      if (lastByte.time_since_epoch().count() != 0) {
        const int64_t silence = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastByte).count();
        if (silence > longestSilenceMs.load(std::memory_order_relaxed))
          longestSilenceMs.store(silence, std::memory_order_relaxed);
      }
      lastByte = now;
      for (ssize_t i = 0; i < n; ++i) stack_.ZELK_RxByte(buf[i]);
    }
    // The stack runs after the received bytes are in, and its frames leave through
    // ZELK_User_UartTxdPkg() on this thread with the mutex held, so that callback must not lock
    // it.
    tick_ += 10;
    stack_.ZELK_Exec();
    // A bus that went down entirely (both sides listening in 0x11 with nobody
    // known) is started again, as the head unit does after its own start.
    if (busUp_ && stack_.link().state == ZELK_STATE_SETUP && stack_.stations().count() == 0) {
      // 300 steps in a row in this condition trigger one broadcast; a single step outside it
      // starts the count again.
      if ((setupSince_ += 10) >= 3000) {
        setupSince_ = 0;
        pty_.write(wireFrame(ZELK_BROADCAST_ADDRESS, HeadUnit::kAddress, ZELK_FT_WAKE_UP));
      }
    } else {
      setupSince_ = 0;
    }
  }
}

}  // namespace zelksim
