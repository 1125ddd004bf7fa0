/*
 * Checks one service telegram, picks the handler for its command byte and supplies the helpers
 * that frame the answer. A malformed block or write telegram is answered here with state 3 and
 * does not reach a handler. The handlers come from a replaceable table, with the library's own as
 * fallback. An answer is built in a fixed order, header, then state and data, then size and
 * checksum, because the last step reads back what the earlier ones wrote.
 */
#include "converter/conv_interface.h"

#include <atomic>

#include "common/zelk_log.h"
#include "converter/conv_data.h"

namespace zelk {

namespace {
// Holds only the pointer, so an installed set must outlive its use. The release store paired with
// the acquire load makes the table's contents visible to a thread that sees the new pointer.
std::atomic<const ConvHandlers*> gHandlers{nullptr};

const ConvHandlers& handlers() {
  const ConvHandlers* h = gHandlers.load(std::memory_order_acquire);
  return h ? *h : defaultConvHandlers();
}
// Command 211 is left out although it belongs to the download: it only asks for progress and its
// handler receives no package.
bool isBlockCommand(uint8_t c) { return (c >= 202 && c <= 208) || c == 210 || c == 214 || c == 215; }

// A download block or block write is taken only when its length byte matches
// the bytes passed and its data lie within them: a shorter one would wrap the
// data length, a longer one would send bytes the telegram does not hold.
int refuseBlock(PackageBuffer& answer, ConvData& conv, uint8_t command, unsigned length, uint8_t l) {
  ZELK_LOG_ERROR("invalid block telegram (cmd: %d len: %d L: %d)", command, int(length), l);
  ConvLock convLock(conv.lock);
  std::lock_guard<std::mutex> answerLock(answer.lock);
  // Length 2 covers command and state, so the refusal is five bytes long. The return value is 0
  // because an answer exists to be read.
  old_pkg_begin(answer, 2, command);
  old_pkg_set_state(answer, 3);
  old_pkg_finish(answer);
  return 0;
}
}  // namespace

void setConvHandlers(const ConvHandlers* h) { gHandlers.store(h, std::memory_order_release); }

// Bytes from offset 4 on are not cleared, so a handler with a longer answer has to write or clear
// them itself.
void old_pkg_begin(PackageBuffer& answer, uint8_t length, uint8_t command) {
  answer.data[0] = 0xAA;
  answer.data[1] = length;
  answer.data[2] = command;
}

void old_pkg_set_state(PackageBuffer& answer, uint8_t state) { answer.data[3] = state; }

void old_pkg_finish(PackageBuffer& answer) {
  // Start byte, length byte and checksum make up the 3. The largest length that fits is 252,
  // giving 255 bytes; 253 would wrap to 0 and leave an empty answer, and the test below then keeps
  // the index from going below the buffer.
  const uint8_t n = uint8_t(answer.data[1] + 3);
  answer.size = n;
  if (n > 0) answer.data[n - 1] = old_pkg_checksum(n, answer.data);
}

// For AA 02 D2 03 the sum is 0x181, folded to 0x82, and the checksum is 0x7D.
uint8_t old_pkg_checksum(unsigned n, const uint8_t* bytes) {
  uint32_t s = 0;
  for (unsigned i = 0; i + 1 < n; ++i) s += bytes[i];
  s = (s >> 8) + (s & 0xFF);
  // The first fold can carry again: 0x1FF becomes 0x100, and only this second fold brings it down
  // to 1.
  s = (s >> 8) + (s & 0xFF);
  return uint8_t(255 - (s & 0xFF));
}

int handleOldPkg(PackageBuffer& answer, ConvData& conv, unsigned length, const uint8_t* package) {
  // Without a third byte there is no command to dispatch or to name in an answer, so the answer
  // buffer stays untouched.
  if (length < 3) {
    ZELK_LOG_ERROR("package is too short to handle! (len: %d)", int(length));
    return 4;
  }
  // Fetched once per telegram, so replacing the set meanwhile affects the next telegram and not
  // this one.
  const ConvHandlers& h = handlers();
  const uint8_t c = package[2];
  // The block handlers compute their data length as L - 4 in one byte, so an L of 3 would turn
  // into 255. A telegram with L = 5 must be exactly 7 bytes long.
  if (isBlockCommand(c) && (length != unsigned(package[1]) + 2 || package[1] < 5))
    return refuseBlock(answer, conv, c, length, package[1]);
  // A write whose data would reach beyond the bytes passed (11: n at byte 6,
  // data from 7; 13: n at byte 5, data from 6).
  if ((c == 11 || c == 13) && (length != unsigned(package[1]) + 2 || length < (c == 11 ? 7u : 6u) ||
                               unsigned(package[c == 11 ? 6 : 5]) + (c == 11 ? 7u : 6u) > length))
    return refuseBlock(answer, conv, c, length, package[1]);
  int result = 4;
  switch (c) {
    case 1:
      ZELK_LOG_INFO(2, "found command ServModulStatus");
      result = h.ServModulStatus(answer, conv);
      break;
    case 5:
    case 7:
      ZELK_LOG_INFO(2, "found command ReadBlock (%d)", c);
      result = h.ReadBlock(answer, conv, package, c);
      break;
    case 6:
    case 8:
      ZELK_LOG_INFO(2, "found command ReadBlockAnswer (%d)", c);
      result = h.ReadBlockAnswer(answer, conv, c);
      break;
    case 11:
      ZELK_LOG_INFO(2, "found command WriteEepromBlock");
      result = h.WriteEepromBlock(answer, conv, package);
      break;
    case 12:
      ZELK_LOG_INFO(2, "found command WriteEepromBlockAnswer");
      result = h.WriteEepromBlockAnswer(answer, conv);
      break;
    case 13:
      ZELK_LOG_INFO(2, "found command WriteBlock (%d)", c);
      result = h.WriteBlock(answer, conv, package);
      break;
    case 14:
      ZELK_LOG_INFO(2, "found command WriteBlockAnswer");
      result = h.WriteBlockAnswer(answer, conv);
      break;
    case 15:
      ZELK_LOG_INFO(2, "found command ModulConfigRequest");
      result = h.ModulConfigRequest(answer, conv);
      break;
    case 16:
      ZELK_LOG_INFO(2, "found command ModulConfigPick");
      result = h.ModulConfigPick(answer, conv);
      break;
    case 100: {
      // The sub-command sits after the command; a telegram that ends at the
      // command has none, and is read as 0 rather than past its end.
      const uint8_t sub = length > 3 ? package[3] : 0;
      ZELK_LOG_INFO(2, "found command CmdAnf (sub cmd: %d)", sub);
      result = h.CmdAnf(answer, conv, sub);
      break;
    }
    case 101:
      ZELK_LOG_INFO(2, "found command CmdAnswer");
      result = h.CmdAnswer(answer, conv);
      break;
    case 202:
    case 203:
    case 204:
    case 205:
    case 206:
    case 207:
    case 208:
      ZELK_LOG_INFO(2, "found command write block fast (%d)", c);
      result = h.WriteBlockFast(answer, conv, package, c);
      break;
    case 210:
      ZELK_LOG_INFO(2, "found command write block (%d)", c);
      result = h.WriteBlockSw(answer, conv, package, c);
      break;
    case 211:
      ZELK_LOG_INFO(2, "found command WriteBlockSoftwaredownloadAnswer");
      result = h.WriteBlockSoftwaredownloadAnswer(answer, conv);
      break;
    // Module downloads share the fast handler with display data; it tells them apart by the
    // command passed along.
    case 214:
    case 215:
      ZELK_LOG_INFO(2, "found command download command %d", c);
      result = h.WriteBlockFast(answer, conv, package, c);
      break;
    case 230:
      ZELK_LOG_INFO(2, "found command Standardservicemode");
      result = h.Standardservicemode(answer, conv);
      break;
    case 231:
    case 232:
    case 233:
    case 235:
      ZELK_LOG_INFO(2, "found change machine mode request command (%d)", c);
      result = h.ModeRequest(answer, conv, c);
      break;
    // An unknown command returns 4 without building an answer.
    default:
      ZELK_LOG_ERROR("cmd %d not supported", c);
      return 4;
  }
  ZELK_LOG_INFO(3, "return value: %d", result);
  return result;
}

}  // namespace zelk
