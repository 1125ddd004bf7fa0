// The command handlers: each answers one service-protocol telegram from the
// emulated controller memory, starting at most one CANopen request. A request
// that needs the machine marks the converter busy before it starts, so that a
// quick completion on a stack thread is never overwritten by a late mark.
#include <algorithm>
#include <cstring>

#include "QUENDA_Conv.h"
#include "QUENDA_BlockDownload.h"
#include "QUENDA_Nodrel.h"
#include "QUENDA_Trace.h"

namespace quenda {

namespace {

// Creates the converter on first use, and with it the machine, so a handler may call this without
// checking that either exists.
QUENDA_Conv& conv() { return QUENDA_Conv::instance(); }
// Goes through conv() on purpose: the machine pointer is set by the converter's first instance()
// call, and reading it earlier would dereference null.
QUENDA_Machine& machine() { return conv().machine(); }

// Traces entry and exit of a handler. The exit line comes from the destructor, so every early
// return is traced too. Only the pointer is kept, so the name must outlive the object; the
// handlers pass string literals.
struct Scope {
  const char* name;
  explicit Scope(const char* n) : name(n) { qtrace("%s(): ++\n", name); }
  ~Scope() { qtrace("%s(): --\n", name); }
};

// Makes room behind the four header bytes. This has to come before any put(), because the queue
// only changes bytes that were already written; a put() beyond them is dropped without notice.
void appendZeros(QUENDA_ConvBuffer& out, uint32_t n) {
  const std::vector<uint8_t> zeros(n, 0);
  out.write(n, zeros.data());
}

// The state values seen by the main program are 1 for done or accepted, 2 for still running and 3
// for refused or failed.
void state(QUENDA_ConvBuffer& out, uint8_t s) { QUENDA_PkgHandler::setAnswerState(out, s); }
// The position counts from the start of the whole answer, header included, so the first data byte
// is at 4.
void put(QUENDA_ConvBuffer& out, uint32_t pos, uint8_t v) { QUENDA_PkgHandler::setAnswerByte(out, pos, v); }

// One classification serves the read, its fetch and the write, so an address accepted by the read
// reaches the same region again when its data is collected.
enum class Region { ErrorArchive, Parameter, Sensor, Charger, BlockDownload, Serial, Material, Counter, Ignored, Mode, Unknown };

// The regions of the emulated memory, in the order they are tested.
Region regionOf(uint32_t a) {
  // The first match wins. The fixed addresses 4 and 2 come last, so a range of the model that
  // covers one of them takes precedence.
  IMachineSpecific& m = machine().model();
  if (a >= m.getErrorArchiveAddrStart() && a <= m.getErrorArchiveAddrEnd()) return Region::ErrorArchive;
  if (a >= m.getParameterAddrMin() && a <= m.getParameterAddrMax()) return Region::Parameter;
  if (m.isSensorReq(a)) return Region::Sensor;
  if (a >= m.getChargerParamAddrStart() && a <= m.getChargerParamAddrEnd()) return Region::Charger;
  if (a >= m.getBlockDownloadAddrStart() && a <= m.getBlockDownloadAddrEnd()) return Region::BlockDownload;
  if (a == m.getSerialNumberReqAddr()) return Region::Serial;
  if (a == m.getMaterialNumberReqAddr()) return Region::Material;
  // Both sides are widened to signed 64 bits, so a negative value from the model can match no
  // address instead of wrapping to a large unsigned one.
  if (int64_t(a) == int64_t(m.getOpHoursCounterReqAddr())) return Region::Counter;
  if (a == 4) return Region::Ignored;
  if (a == 2) return Region::Mode;
  return Region::Unknown;
}

// The fields shared by read and write telegrams, independent of whether the address took one byte
// or two.
struct Request {
  uint8_t command, node, count;
  uint32_t address;
  // Index in the telegram of the first byte to write; a read does not use it.
  uint32_t dataStart;
};

// Commands 0x07 and 0x0D carry a one-byte address, the others two bytes with the low one first.
// For 0x1F with t[4] = 0x34 and t[5] = 0x12 the address is 0x1234, the count is t[6] and the data
// begins at 7. Nothing is checked against the size here: the caller must pass at least seven
// bytes, which handlePackage ensures by padding.
Request decode(const std::vector<uint8_t>& t) {
  Request r{};
  r.command = t[2];
  r.node = t[3];
  if (r.command == 0x07 || r.command == 0x0D) {
    r.address = t[4];
    r.count = t[5];
    r.dataStart = 6;
  } else {
    r.address = uint32_t(t[4]) | uint32_t(t[5]) << 8;
    r.count = t[6];
    r.dataStart = 7;
  }
  return r;
}

// Starts a request with the busy mark already in place; a refused start
// leaves the error state.
bool startBusy(int32_t (*start)()) {
  // The start function returns 0 when the request is under way. From then on its completion owns
  // the mark, so nothing is set after a successful start.
  conv().setBusy();
  if (start() == 0) return true;
  conv().setError();
  return false;
}

}  // namespace

// Brings up the connection over several polls. One call starts the connection, a later one reads
// the serial number, and once both are there the answer turns from 2 to 1. Polls that arrive while
// a step runs are answered by handlePackage and do not get here.
int32_t QUENDA_ClbStandardservicemode(const std::vector<uint8_t>&, uint32_t, QUENDA_ConvBuffer& out) {
  const char* name = "QUENDA_ClbStandardservicemode";
  Scope s(name);
  QUENDA_Machine& m = machine();
  if (m.isConnected() && m.serialNumberKnown()) {
    state(out, 1);
    conv().setIdle();
    return 0;
  }
  // Taken once before the start, because the connection may come up while the call runs; the
  // traces below would then name the wrong request.
  const bool connecting = !m.isConnected();
  conv().setBusy();
  const int32_t r = connecting ? QUENDA_Nodrel::StartConnection() : QUENDA_Nodrel::ReadSNNumber();
  qtrace(connecting ? "%s(): QUENDA_Nodrel::StartConnection() returned with 0x%02x\n"
                    : "%s(): QUENDA_Nodrel::ReadSNNumber() returned with 0x%02x\n",
         name, r);
  if (r == 0) {
    state(out, 2);
  } else {
    qtrace(connecting ? "%s(): QUENDA_Nodrel::StartConnection() failed 0x%02x\n"
                      : "%s(): QUENDA_Nodrel::ReadSNNumber() failed 0x%02x\n",
           name, r);
    state(out, 3);
    // Error, unlike busy, lets the next telegram through to its handler, so the main program can
    // simply ask again.
    conv().setError();
  }
  return 0;
}

// Starts nothing and leaves the converter's mark alone; the connection alone decides between 1 and
// 3.
int32_t QUENDA_ClbModulConfigRequest(const std::vector<uint8_t>&, uint32_t, QUENDA_ConvBuffer& out) {
  Scope s("QUENDA_ClbModulConfigRequest");
  state(out, machine().isConnected() ? 1 : 3);
  return 0;
}

int32_t QUENDA_ClbModulConfigPick(const std::vector<uint8_t>&, uint32_t, QUENDA_ConvBuffer& out) {
  Scope s("QUENDA_ClbModulConfigPick");
  // The 25 bytes fill positions 4 to 28. They are appended before the connection test so that a
  // refusal has the same length as a good answer. The number must agree with dataByteCount for
  // 0x10, which sizes the busy answer.
  appendZeros(out, 25);
  if (!machine().isConnected()) {
    state(out, 3);
    return 0;
  }
  put(out, 25, 16);  // machine code
  put(out, 26, 0);
  state(out, 1);
  return 0;
}

// Collects what QUENDA_ClbSinglesteuerungsModeAnswer reports: first the software version, then the
// machine type, one request per call. Only when both are known does the answer become 1; a started
// request gives 2.
int32_t QUENDA_ClbSinglesteuerungsMode(const std::vector<uint8_t>&, uint32_t, QUENDA_ConvBuffer& out) {
  const char* name = "QUENDA_ClbSinglesteuerungsMode";
  Scope s(name);
  QUENDA_Machine& m = machine();
  if (!m.isConnected()) {
    state(out, 3);
    return 0;
  }
  int32_t r = 0;
  if (!m.swVersionKnown()) {
    conv().setBusy();
    r = QUENDA_Nodrel::ReadSwVersion();
    qtrace("%s(): QUENDA_Nodrel::ReadSwVersion() returned with 0x%02x\n", name, r);
  } else if (!m.machineTypeKnown()) {
    conv().setBusy();
    r = QUENDA_Nodrel::ReadMachineType();
    qtrace("%s(): QUENDA_Nodrel::ReadMachineType() returned with 0x%02x\n", name, r);
  } else {
    state(out, 1);
    // Nothing is left to fetch, so an error mark from an earlier request is cleared as well.
    conv().setIdle();
    return 0;
  }
  if (r == 0) {
    state(out, 2);
  } else {
    qtrace("%s(): QUENDA_Nodrel::ReadSwVersion() failed 0x%02x\n", name, r);
    state(out, 3);
    conv().setError();
  }
  return 0;
}

int32_t QUENDA_ClbSinglesteuerungsModeAnswer(const std::vector<uint8_t>&, uint32_t, QUENDA_ConvBuffer& out) {
  const char* name = "QUENDA_ClbSinglesteuerungsModeAnswer";
  Scope s(name);
  // Positions 4 to 24, also for a refusal; dataByteCount holds the same 21 for 0xFB.
  appendZeros(out, 21);
  put(out, 5, 1);
  QUENDA_Machine& m = machine();
  if (!m.isConnected()) {
    state(out, 3);
    return 0;
  }
  uint8_t b6 = 0, b7 = 0;
  // Translates the machine number into the two type bytes at positions 6 and 7. A number without a
  // case leaves both at 0, and the answer still reports state 1.
  switch (m.getMachineTypeRecord().machineNumber) {
    case 0: b6 = 10; b7 = 0; qtrace("%s(): machine seems to be in bootloader mode.\n", name); break;
    case 1: b6 = 10; b7 = 8; break;
    case 2: b6 = 10; b7 = 9; break;
    case 3: b6 = 10; b7 = 10; break;
    case 4: b6 = 10; b7 = 11; break;
    case 5: b6 = 10; b7 = 12; break;
    case 6: b6 = 10; b7 = 14; break;
    case 9: b6 = 13; b7 = 1; break;
    default: qtrace("%s(): unkown machine found!\n", name); break;
  }
  put(out, 6, b6);
  put(out, 7, b7);
  const auto& v = m.getSwVersion();
  // Packs the version into one byte, the first part in the high half and the second in the low
  // half. A second part above 5 is shown as 15: version 1.3 gives 16 + 3 = 0x13, version 2.7 gives
  // 32 + 15 = 0x2F.
  put(out, 8, uint8_t(v[0] * 16 + (v[1] <= 5 ? v[1] : 15)));
  state(out, 1);
  return 0;
}

// First half of a read: it starts the fetch from the machine and answers only whether that worked.
// The data itself is collected by QUENDA_ClbReadBlockAnswer once the converter is no longer busy.
int32_t QUENDA_ClbReadBlock(const std::vector<uint8_t>& t, uint32_t, QUENDA_ConvBuffer& out) {
  const char* name = "QUENDA_ClbReadBlock";
  Scope s(name);
  const Request q = decode(t);
  // The fetch telegram is not decoded for an address, so the request is remembered here, before
  // any exit. A failed read is remembered too, so its answer still has the right length and
  // address.
  conv().setCurrentRequest(q.command, q.address, q.count, q.node);
  qtrace("%s(): requested addr 0x%04x requested length %d\n", name, q.address, q.count);
  if (!machine().isConnected()) {
    state(out, 3);
    conv().setError();
    return 0;
  }
  // A read that cannot be served leaves the error state, so that its fetch
  // never answers as if the data were read.
  bool served = false;
  switch (regionOf(q.address)) {
    case Region::Sensor:
      conv().setBusy();
      // The model signals a started request with 2, not with 0 as the QUENDA_Nodrel calls do. Any
      // other value counts as a refusal.
      if (machine().startSensorReq(q.address, q.count) == 2) served = true; else conv().setError();
      break;
    case Region::Serial:
      served = startBusy(QUENDA_Nodrel::ReadSNNumber);
      if (!served) qtrace("%s(): serial number request failed %d\n", name, 0);
      break;
    case Region::Material:
      served = startBusy(QUENDA_Nodrel::ReadMaterialNumber);
      if (!served) qtrace("%s(): material number request failed %d\n", name, 0);
      break;
    case Region::Ignored:
      qtrace("%s(): Current address 0x%04x will be ignored - returning zero as value\n", name, q.address);
      // No request goes out, so no completion would ever change the mark. Idle lets the fetch
      // answer at once and removes an older error.
      conv().setIdle();
      served = true;
      break;
    case Region::Charger:
      // The machine's charger parameters cannot be read back; the program
      // only writes them.
      qtrace("%s(): charger parameters requested!\n", name);
      conv().setError();
      break;
    case Region::ErrorArchive: {
      int32_t r = 0;
      conv().setBusy();
      // The returned flag alone decides; r only adds the error code to the trace.
      served = machine().errorMemory().StartErrorMemoryReadRequest(r);
      if (!served) {
        qtrace("%s(): error memory request failed %d\n", name, r);
        conv().setError();
      }
      break;
    }
    case Region::Parameter: {
      int32_t r = 0;
      conv().setBusy();
      // Three outcomes: false means there is nothing to ask the machine for, true with r = 0 means
      // a request is running, and true with another r means the start failed. The first still
      // counts as served, because the fetch can build its answer without the machine.
      if (!machine().parameters().StartParameterReadRequest(q.address, q.count, r)) {
        conv().setIdle();  // nothing of the range is a parameter
        served = true;
      } else if (r == 0) {
        served = true;
      } else {
        qtrace("%s(): parameter request failed %d\n", name, r);
        conv().setError();
      }
      break;
    }
    case Region::Counter:
      conv().setBusy();
      if (machine().model().startOpHoursCounterReq(q.address, q.count) == 2) served = true; else conv().setError();
      break;
    // Block download and mode addresses end up here as well: they can be written but not read.
    default:
      qtrace("%s(): unkown address 0x%04x requested\n", name, q.address);
      conv().setError();
      break;
  }
  state(out, served ? 1 : 3);
  return 0;
}

// Second half of a read: it builds the answer from the remembered request and the values that the
// completed request left in the machine. It starts nothing itself.
int32_t QUENDA_ClbReadBlockAnswer(const std::vector<uint8_t>&, uint32_t, QUENDA_ConvBuffer& out) {
  const char* name = "QUENDA_ClbReadBlockAnswer";
  Scope s(name);
  QUENDA_Conv& c = conv();
  const bool eightBit = c.getCurrentCommand() == 0x07;
  const uint8_t count = c.getCurrentCount();
  // Node, address and count take three bytes with a one-byte address and four with two, then come
  // the data and one closing zero. With a count of 4 and a two-byte address, nine bytes fill
  // positions 4 to 12, the data being at 8 to 11. dataByteCount repeats this sum for the busy
  // answer.
  appendZeros(out, count + (eightBit ? 4u : 5u));
  if (!machine().isConnected()) {
    qtrace("%s(): no machine connected\n", name);
    state(out, 3);
    return 0;
  }
  const uint32_t address = c.getCurrentAddress();
  qtrace("%s(): requested addr 0x%04x requested length %d\n", name, address, count);
  put(out, 4, c.getCurrentNode());
  put(out, 5, c.getCurrentAddrLow());
  // With a one-byte address, position 6 belongs to the count, which the branches below write over
  // this value. The count must therefore be put after the address.
  put(out, 6, c.getCurrentAddrHigh());
  const uint32_t countPos = eightBit ? 6 : 7;
  const uint32_t dataPos = eightBit ? 7 : 8;
  // Tested only after node and address are in place, so a failed read still names what was asked
  // for, with zeros as its data.
  if (c.isError()) {
    state(out, 3);
    return 0;
  }
  switch (regionOf(address)) {
    case Region::Sensor:
      qtrace("%s(): address is inside sensor memory\n", name);
      put(out, countPos, count);
      machine().fillFeatReqBuf(address, count, out, dataPos);
      state(out, 1);
      break;
    case Region::Serial:
      put(out, countPos, count);
      machine().copySerialNumber(count, out, dataPos);
      state(out, 1);
      break;
    case Region::Material:
      put(out, countPos, count);
      machine().copyMaterialNumber(count, out, dataPos);
      state(out, 1);
      break;
    case Region::Ignored:
      put(out, 8, 1);
      state(out, 1);
      break;
    case Region::ErrorArchive:
      qtrace("%s(): address is inside error memory\n", name);
      machine().errorMemory().BuildErrorMemoryReadReqAnswer(address, count, out, dataPos);
      put(out, countPos, count);
      state(out, 1);
      break;
    case Region::Parameter:
      qtrace("%s(): address is inside parameter memory\n", name);
      machine().parameters().BuildParameterReadReqAnswer(address, count, out, dataPos);
      put(out, countPos, count);
      state(out, 1);
      break;
    case Region::Counter:
      machine().model().fillOpHoursCounterReqBuf(address, count, out, dataPos);
      put(out, countPos, count);
      state(out, 1);
      break;
    // Reached when the last request was for a region that has no data to fetch, such as a mode
    // write that ended without an error.
    default:
      qtrace("%s(): unkown address 0x%04x requested\n", name, address);
      state(out, 3);
      break;
  }
  return 0;
}

// The charger parameters come in two parts and go to the machine together.
static uint8_t g_chargerBlock[128];
// Number of bytes of the first part waiting in g_chargerBlock, and so the offset at which the
// second part is appended. It outlives the telegram and returns to 0 once a second part has been
// dealt with.
static uint32_t g_chargerBlockLength = 0;

// Hands the data to the handler of its region. Starting is all that happens here;
// QUENDA_ClbWriteBlockAnswer reports the result later from the mark that the completion leaves.
int32_t QUENDA_ClbWriteBlock(const std::vector<uint8_t>& t, uint32_t, QUENDA_ConvBuffer& out) {
  const char* name = "QUENDA_ClbWriteBlock";
  Scope s(name);
  const Request q = decode(t);
  conv().setCurrentRequest(q.command, q.address, q.count, q.node);
  // Success is assumed first, so the branches below touch the state only when they refuse.
  state(out, 1);
  qtrace("%s(): requested addr 0x%04x requested length %d\n", name, q.address, q.count);
  if (!machine().isConnected()) {
    state(out, 3);
    conv().setError();
    return 0;
  }
  // Serial and material number go out as a fixed record of 13 bytes. Shorter data is filled up
  // with zeros, so a count of 5 leaves eight of them; anything beyond 13 is cut off.
  const auto number = [&](int32_t (*write)(const uint8_t*)) {
    uint8_t record[13] = {};
    std::memcpy(record, t.data() + q.dataStart, std::min<size_t>(q.count, 13));
    conv().setBusy();
    if (write(record) != 0) {
      state(out, 3);
      conv().setError();
    }
  };
  switch (regionOf(q.address)) {
    case Region::Serial: number(QUENDA_Nodrel::WriteSNNumber); break;
    case Region::Material: number(QUENDA_Nodrel::WriteMaterialNumber); break;
    case Region::Mode: {
      const uint8_t m = t[q.dataStart], c = t[q.dataStart + 1];
      qtrace("%s(): command requested 0x%02x value 0x%02x 0x%02x\n", name, q.address, m, c);
      // Stored before the mode change starts. The second byte matters only for mode 0x40, where
      // QUENDA_ClbWriteBlockAnswer sends it as a command once the mode has been reached.
      conv().setPendingModeCommand(m, c);
      conv().setBusy();
      if (!machine().setMachineMode(m)) {
        qtrace("%s(): unable to set machine mode\n", name);
        // Without this, a later answer for address 2 could still find a command whose mode change
        // never took place.
        conv().setPendingModeCommand(0, 0);
        conv().setError();
        state(out, 3);
      }
      break;
    }
    // The data of a download is not taken from telegrams but from a file named through the export,
    // so a write here is refused.
    case Region::BlockDownload:
      qtrace("%s(): block download will be handled by QUENDA_ConvStartBlockDownloadFile() ...\n", name);
      state(out, 3);
      conv().setError();
      break;
    case Region::Charger: {
      qtrace("%s(): charger write request detected\n", name);
      const uint32_t start = machine().model().getChargerParamAddrStart();
      if (size_t(q.dataStart) + q.count > t.size()) {
        // A count beyond the telegram's data: nothing of it is taken.
        state(out, 3);
        conv().setIdle();
        break;
      }
      const uint8_t* bytes = t.data() + q.dataStart;
      // Only the start address marks the first part. A second part may have any other address of
      // the region; it is appended straight behind the first whatever its address says.
      if (q.address == start) {
        qtrace("%s(): first package detected! 0x%02x len: %d\n", name, q.address, q.count);
        if (q.count > sizeof g_chargerBlock) {
          qtrace("%s(): block size is invalid!\n", name);
          state(out, 3);
        } else {
          std::memcpy(g_chargerBlock, bytes, q.count);
          g_chargerBlockLength = q.count;
        }
        // Nothing is sent yet. The converter has to stay free, or the second part would get the
        // busy answer and never arrive here.
        conv().setIdle();
        break;
      }
      qtrace("%s(): second package detected! 0x%02x len: %d\n", name, q.address, q.count);
      // With a first part of 64 bytes and a second of 40 the total is 104, and the second is
      // copied to offset 64. Without a first part the length is 0 and the second stands alone.
      const uint32_t total = g_chargerBlockLength + q.count;
      // A collection that does not fit, or is too short to carry its two
      // closing bytes and a local address, is dropped rather than cut.
      if (total > sizeof g_chargerBlock || total < 3) {
        qtrace("%s(): block size is invalid!\n", name);
        state(out, 3);
        conv().setIdle();
      } else {
        std::memcpy(g_chargerBlock + g_chargerBlockLength, bytes, q.count);
        // Busy first: the transfer may end on a stack thread before the start returns.
        conv().setBusy();
        if (!blockDownloadHandler().SendCurveDataAsBlock(start, total, g_chargerBlock)) {
          state(out, 3);
          // A refused charger transfer ends in idle, unlike the other writes, which leave the
          // error mark; the refusal is told by state 3 of this answer.
          conv().setIdle();
        }
      }
      // The collection is used up whether it was sent or dropped, so the next pair starts from an
      // empty block.
      g_chargerBlockLength = 0;
      break;
    }
    case Region::ErrorArchive:
      // A write of one byte or none is accepted without effect. Any longer one resets the error
      // memory, and its content is not looked at.
      if (q.count <= 1) {
        qtrace("%s(): error pointer will be ignored!\n", name);
        conv().setIdle();
        break;
      }
      conv().setBusy();
      if (!machine().errorMemory().ResetErrorMemory()) {
        qtrace("%s(): unable to reset error memory\n", name);
        conv().setError();
        state(out, 3);
      }
      break;
    case Region::Parameter: {
      QUENDA_ParameterHandler& h = machine().parameters();
      // Walks the written range parameter by parameter, advancing by the width of each. For a
      // count of 4 with widths 2, 1 and 1, p takes the values 0, 2 and 3. The values are only
      // collected here and go to the machine together below.
      for (uint32_t p = 0; p < q.count;) {
        const uint32_t d = q.dataStart + p;
        uint8_t v0, v1 = 0, v2 = 0, v3 = 0;
        if (q.command == 0x0D) {
          v0 = t[d];
          v1 = t[d + 1];
          v2 = t[d + 2];
          v3 = t[d + 3];
        } else {
          v0 = t[d];
          if (q.count >= 2) v1 = t[d + 1];
          if (q.count > 2) {
            v2 = t[d + 2];
            v3 = t[d + 3];
          }
        }
        // Bytes past the telegram's data count as 0.
        const uint32_t end = q.dataStart + q.count;
        // Example with the data at 7 and a count of 3: at p = 2, d is 9 and the end is 10, so only
        // v0 is real and the other three become 0.
        if (d + 1 >= end) v1 = 0;
        if (d + 2 >= end) v2 = 0;
        if (d + 3 >= end) v3 = 0;
        h.ChangeValueForCurrentReqAddressBased(q.address + p, v0, v1, v2, v3);
        uint32_t w = h.GetParamByteCount(q.address + p);
        if (w == 0) {
          qtrace("%s(): parameter size == 0. Size will be faked with 1!\n", name);
          // A width of 0 would keep p where it is and the loop would never end; a step of 1 moves
          // on to the next address.
          w = 1;
        }
        p += w;
      }
      int32_t r = 0;
      conv().setBusy();
      // False means that nothing has to be written. No completion would follow then, so the busy
      // mark is taken back and the answer stays at 1.
      if (!h.StartParameterWriteRequest(r)) {
        conv().setIdle();
      } else if (r != 0) {
        state(out, 3);
        conv().setError();
      }
      break;
    }
    case Region::Counter: {
      qtrace("%s(): write request to operating hours counter detected! 0x%04x %d\n", name, q.address, q.count);
      conv().setBusy();
      // The model gets the whole telegram with the offset and count of its data. Here 0 means
      // started, whereas its read request uses 2.
      const int32_t r = machine().model().setOpHoursCounterValue(q.address, t.data(), q.dataStart, q.count);
      if (r == 0) {
        qtrace("%s(): write request to operating hours counter started\n", name);
      } else {
        qtrace("%s(): unable to start write request to operating hours counter ret: %d\n", name, r);
        state(out, 3);
        conv().setError();
      }
      break;
    }
    default:
      qtrace("%s(): unkown address 0x%04x requested\n", name, q.address);
      state(out, 3);
      conv().setError();
      break;
  }
  return 0;
}

// Reports how the last write ended. For address 2 it can also start a second step, the command
// that belongs to mode 0x40.
int32_t QUENDA_ClbWriteBlockAnswer(const std::vector<uint8_t>&, uint32_t, QUENDA_ConvBuffer& out) {
  Scope s("QUENDA_ClbWriteBlockAnswer");
  QUENDA_Conv& c = conv();
  if (!machine().isConnected()) {
    state(out, 3);
    return 0;
  }
  if (c.getCurrentAddress() != 2) {
    state(out, c.isError() ? 3 : 1);
    return 0;
  }
  // The pair is taken out before the result is judged, so the command is started at most once
  // however often the answer is polled.
  const auto [m, command] = c.getPendingModeCommand();
  c.setPendingModeCommand(0, 0);
  if (c.isError()) {
    // The mode change itself failed.
    state(out, 3);
  } else if (m != 0x40) {
    state(out, 1);
  } else {
    c.setBusy();
    if (machine().model().handleCommand(command)) {
      // The command now runs. When it ends without an error, the next poll finds an empty pair,
      // whose mode 0 is not 0x40, and answers 1.
      state(out, 2);
    } else {
      c.setError();
      state(out, 3);
    }
  }
  return 0;
}

int32_t QUENDA_ClbWriteBlockDownloadFast(const std::vector<uint8_t>& t, uint32_t, QUENDA_ConvBuffer& out) {
  const char* name = "QUENDA_ClbWriteBlockDownloadFast";
  Scope s(name);
  // Low byte first, but one position earlier than in decode(), since this telegram has no separate
  // node byte. With t[3] = 0x40 and t[4] = 0x01 the address is 0x140.
  const uint32_t address = uint32_t(t[3]) + 256u * t[4];
  conv().setCurrentRequest(0xD5, address, 68, t[3]);
  qtrace("%s(): requested addr 0x%04x requested length %d\n", name, address, 68);
  IMachineSpecific& m = machine().model();
  if (address >= m.getBlockDownloadAddrStart() && address <= m.getBlockDownloadAddrEnd()) {
    qtrace("%s(): block download will be handled by QUENDA_ConvStartBlockDownloadFile() ...\n", name);
    conv().setIdle();
  } else {
    qtrace("%s(): unkown address 0x%04x requested\n", name, address);
  }
  // The answer is 3 for every address. A download address additionally clears the mark, so that an
  // old error does not remain.
  state(out, 3);
  return 0;
}

int32_t QUENDA_ClbReadBootStatus(const std::vector<uint8_t>& t, uint32_t, QUENDA_ConvBuffer& out) {
  const char* name = "QUENDA_ClbReadBootStatus";
  Scope s(name);
  // Refusal is the preset; only the four recognised combinations below turn it into 1.
  state(out, 3);
  if (!machine().isConnected()) return 0;
  const uint8_t node = t[3], low = t[4], high = t[5];
  if (node != 1) {
    qtrace("%s(): unable to handle request!\n", name);
    return 0;
  }
  QUENDA_Machine& m = machine();
  if (low == 0) {
    // Only notes the wished update in the machine, without starting a transfer. The kinds 4 and 8
    // come back in position 8 of QUENDA_ClbReadBootStatusAnswer; the first two cases share the
    // kind 4 and look alike there. High byte 0 withdraws the request.
    switch (high) {
      case 2: qtrace("%s(): control update requested!\n", name); m.setUpdateRequest(true, 4); state(out, 1); return 0;
      case 8: qtrace("%s(): bt update requested!\n", name); m.setUpdateRequest(true, 4); state(out, 1); return 0;
      case 4: qtrace("%s(): display text update requested\n", name); m.setUpdateRequest(true, 8); state(out, 1); return 0;
      case 0: qtrace("%s(): mode reset requested?!\n", name); m.setUpdateRequest(false, 0); state(out, 1); return 0;
      default: break;
    }
  }
  qtrace("%s(): unable to handle request! low: 0x%02x high: 0x%02x\n", name, low, high);
  return 0;
}

int32_t QUENDA_ClbReadBootStatusAnswer(const std::vector<uint8_t>&, uint32_t, QUENDA_ConvBuffer& out) {
  Scope s("QUENDA_ClbReadBootStatusAnswer");
  appendZeros(out, 6);
  QUENDA_Machine& m = machine();
  if (!m.isConnected()) {
    state(out, 3);
    return 0;
  }
  state(out, 1);
  put(out, 4, 1);
  put(out, 7, m.machineMode() == 2 ? 0x10 : 0);
  // A noted update request outranks the mode. Without one, mode 1 gives 1 and every other mode
  // gives 0, mode 2 being shown by the 0x10 in position 7 instead.
  put(out, 8, m.updateRequested() ? m.updateKind() : (m.machineMode() == 1 ? 1 : 0));
  return 0;
}

// Acknowledges only: neither the machine nor the converter's mark is touched, and no connection is
// needed.
int32_t QUENDA_ClbResetSingleMode(const std::vector<uint8_t>&, uint32_t, QUENDA_ConvBuffer& out) {
  Scope s("QUENDA_ClbResetSingleMode");
  state(out, 1);
  return 0;
}

int32_t QUENDA_ClbServModulStatus(const std::vector<uint8_t>&, uint32_t, QUENDA_ConvBuffer& out) {
  const char* name = "QUENDA_ClbServModulStatus";
  Scope s(name);
  appendZeros(out, 4);
  // Read once, so the traced value and the sent one are the same. The state byte of this answer
  // stays at the 0 of the header, and a missing connection is not reported.
  const uint8_t b1 = machine().statusByte1();
  put(out, 4, b1);
  qtrace("%s(): current value for StatusByte1: 0x%02x\n", name, b1);
  return 0;
}

}  // namespace quenda
