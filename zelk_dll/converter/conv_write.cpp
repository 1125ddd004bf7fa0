// Writing blocks (commands 11/13 and their confirmations 12/14): deleting the
// error memory, setting the operating hours, the material and serial numbers
// of module 1, and the parameters of every registered module, written one
// changed parameter after another. What no row serves is refused (3) and
// nothing is sent, so the main program never sees a write that did not happen
// confirmed.
#include <cstring>
#include <mutex>
#include <string>

#include "common/zelk_log.h"
#include "converter/conv_machine.h"
#include "converter/conv_write.h"
#include "converter/conv_tx.h"
#include "converter/param_index.h"
#include "stack/zelk_layers.h"

namespace zelk {

namespace {

using AnswerLock = std::lock_guard<std::mutex>;
using stack::ZELK_OK_RES;

ParameterIndexEntry* indexEntry(ConvData& conv, uint8_t module) {
  if (!conv.env.paramIndex || module >= conv.env.paramIndex->entries.size()) return nullptr;
  return &conv.env.paramIndex->entries[module];
}

bool inParameterRange(ConvData& conv, uint8_t module, uint16_t address) {
  const ParameterIndexEntry* e = indexEntry(conv, module);
  return e && e->list && address < e->size;
}

template <class F>
uint8_t start(ConvData& conv, const char* name, F f) {
  const uint8_t r = conv.env.layers ? f(*conv.env.layers, convHeadUnit(conv)) : stack::ZELK_ERROR_RES;
  if (r == ZELK_OK_RES) {
    conv.state = kConvBusy;
    conv.startTime = convNow(conv);
    return 1;
  }
  ZELK_LOG_ERROR("%s failed! %d", name, r);
  return 2;
}

// Marks the named nodes of [a, a + n) of module m with their new values from
// the telegram (data of the first byte at p0) and starts writing the first
// changed parameter: the state byte.
uint8_t parameterWrite(ConvData& conv, uint8_t m, uint16_t a, unsigned n, const uint8_t* package, unsigned p0) {
  ParameterIndexEntry* entry = indexEntry(conv, m);
  if (!entry) return 3;
  const uint32_t first = ZELK_Dll_param_get_last_idx(a, *entry);
  const uint32_t last = ZELK_Dll_param_get_last_idx(uint16_t(a + n), *entry);
  if (first >= last) {
    ZELK_LOG_INFO(2, "no parameters to handle (%lu %lu)", static_cast<unsigned long>(first),
                  static_cast<unsigned long>(last));
    return 1;
  }
  ZELK_LOG_INFO(2, "param: 0x%04x-0x%04x", a, a + n);
  unsigned k = 0;
  ParameterNode* node = entry->list.get();
  while (node && node->number != first) {
    node = node->next.get();
    ++k;
  }
  if (!node) {
    // The list has no node for the range's start: nothing is taken.
    ZELK_LOG_ERROR("end of parameter list reached");
    return 3;
  }
  unsigned p = p0 + k;
  if (p >= a + p0) p -= a;
  // The data end at p0 + n: a 16-bit value whose high byte lies beyond is
  // not taken.
  const unsigned end = p0 + n;
  for (; node && node->number < last; node = node->next.get(), ++p) {
    if (!node->named) continue;
    if (node->type == 1 || node->type == 2) {
      if (p >= end) break;
      node->value = package[p];
    } else {
      if (p + 1 >= end) break;
      node->value = uint32_t(package[p]) | uint32_t(package[p + 1]) << 8;
    }
    node->changed = 1;
  }
  if (!node && p < end) ZELK_LOG_ERROR("end of parameter list reached");
  const ParameterNode* changed = ZELK_Dll_param_find_changed(*entry);
  if (!changed) {
    ZELK_LOG_INFO(2, "no parameters changed");
    return 1;
  }
  const uint32_t number = uint32_t(m) << 16 | changed->number;
  conv.writtenParamIdx = changed->number;
  conv.singleParamWrite = false;
  ZELK_LOG_INFO(2, "starting writing parameter %lu value: %lu", static_cast<unsigned long>(number),
                static_cast<unsigned long>(changed->value));
  const uint8_t r = conv.env.layers
                        ? conv.env.layers->ZELK_ClnReqWriteParameter(convHeadUnit(conv), number, changed->value)
                        : stack::ZELK_ERROR_RES;
  if (r != ZELK_OK_RES) {
    ZELK_LOG_ERROR("ZELK_ClnReqWriteParameter failed! %d", r);
    return 3;
  }
  conv.state = kConvBusy;
  conv.startTime = convNow(conv);
  conv.writeParamList = entry;
  return 1;
}

// A confirmation: busy while the request runs, a failed one reported once.
uint8_t confirmation(ConvData& conv, int& result) {
  if (conv.state == kConvIdle) return 1;
  if (conv.state == kConvBusy) return 2;
  ZELK_LOG_ERROR("converter is in error mode");
  conv.state = kConvIdle;
  result = 4;
  return 3;
}

}  // namespace

int ZELK_Dll_handle_WriteEepromBlock(PackageBuffer& answer, ConvData& conv, const uint8_t* package) {
  ConvLock convLock(conv.lock);
  AnswerLock answerLock(answer.lock);
  ZELK_LOG_INFO(3, "++");
  old_pkg_begin(answer, 2, 11);
  if (!conv.curMachine) {
    ZELK_LOG_ERROR("current machine not detected!");
    return 4;
  }
  const uint8_t m = package[3];
  const uint16_t a = uint16_t(package[4] | package[5] << 8);
  const unsigned n = package[6];
  conv.dstModule = m;
  conv.reqAddress = {package[5], package[4]};
  conv.reqLength = uint8_t(n);
  uint8_t st = 1;
  if (conv.state == kConvBusy) {
    ZELK_LOG_INFO(2, "converter is busy!");
    st = 2;
  } else {
    if (conv.state == kConvError) conv.state = kConvIdle;
    if (m != 1) {
      // A test command to a bus module: flag byte, then the command.
      if (n >= 2) {
        st = uint8_t(handleModuleWrReq_ModulKopfSTM32(a, package[8], conv));
      } else {
        ZELK_LOG_ERROR("Address unkown: 0x%x (mod: %d)", a, m);
        st = 3;
      }
    } else if (a == kErrorMemory) {
      st = start(conv, "ZELK_ClnReqDelErrMem", [](stack::ZelkLayers& l, uint8_t h) { return l.ZELK_ClnReqDelErrMem(h); });
    } else if (a == kOperatingHours && n >= 3) {
      const uint32_t seconds = uint32_t(package[8] | package[9] << 8) * 3600u + uint32_t(package[7]) * 60u;
      st = start(conv, "ZELK_ClnReqWriteOpHr",
                 [seconds](stack::ZelkLayers& l, uint8_t h) { return l.ZELK_ClnReqWriteOpHr(h, seconds); });
      if (st == 1) ZELK_LOG_INFO(2, "ZELK_ClnReqWriteOpHr is running (%u)", seconds);
    } else if (inParameterRange(conv, m, a)) {
      st = parameterWrite(conv, m, a, n, package, 7);
    } else if (a == kMaterialNumber || a == kSerialNumber) {
      const std::string text(reinterpret_cast<const char*>(package + 7), n);
      if (a == kMaterialNumber) {
        ZELK_LOG_INFO(3, "machine material number write request detected (len %d): %s", int(n), text.c_str());
        st = start(conv, "ZELK_ClnReqWriteMachineType", [&text](stack::ZelkLayers& l, uint8_t h) {
          return l.ZELK_ClnReqWriteMachineType(h, text.c_str());
        });
      } else {
        // The characters and a closing 0.
        ZELK_LOG_INFO(3, "machine serial number write request detected (len %d): %s", int(n), text.c_str());
        st = start(conv, "ZELK_ClnReqWriteSerialNr", [&text](stack::ZelkLayers& l, uint8_t h) {
          return l.ZELK_ClnReqWriteSerialNr(h, text.c_str());
        });
      }
    } else if (isSpecialCmd_ModulKopfSTM32(a, conv)) {
      // The service-counter value takes three data bytes.
      if (a == 600 && n < 3) {
        ZELK_LOG_ERROR("Address unkown: 0x%x", a);
        st = 3;
      } else {
        st = uint8_t(handleSpecialCmd_ModulKopfSTM32(a, conv, package));
      }
    } else {
      ZELK_LOG_ERROR("Address unkown: 0x%x", a);
      st = 3;
    }
  }
  old_pkg_set_state(answer, st);
  old_pkg_finish(answer);
  ZELK_LOG_INFO(3, "--");
  return 0;
}

int ZELK_Dll_handle_WriteBlock(PackageBuffer& answer, ConvData& conv, const uint8_t* package) {
  ConvLock convLock(conv.lock);
  AnswerLock answerLock(answer.lock);
  ZELK_LOG_INFO(3, "++");
  old_pkg_begin(answer, 2, 13);
  if (!conv.curMachine) {
    ZELK_LOG_ERROR("current machine not detected!");
    return 4;
  }
  const uint8_t m = package[3];
  const uint16_t a = package[4];
  const unsigned n = package[5];
  conv.dstModule = m;
  conv.reqAddress = {0, package[4]};
  conv.reqLength = uint8_t(n);
  uint8_t st = 1;
  if (conv.state == kConvBusy) {
    ZELK_LOG_INFO(2, "converter is busy!");
    st = 2;
  } else {
    if (conv.state == kConvError) conv.state = kConvIdle;
    if (inParameterRange(conv, m, a)) {
      st = parameterWrite(conv, m, a, n, package, 6);
    } else {
      ZELK_LOG_ERROR("Address unkown: 0x%x", a);
      st = 3;
    }
  }
  old_pkg_set_state(answer, st);
  old_pkg_finish(answer);
  ZELK_LOG_INFO(3, "--");
  return 0;
}

int ZELK_Dll_handle_WriteEepromBlockAnswer(PackageBuffer& answer, ConvData& conv) {
  ConvLock convLock(conv.lock);
  AnswerLock answerLock(answer.lock);
  old_pkg_begin(answer, 2, 12);
  int result = 0;
  old_pkg_set_state(answer, confirmation(conv, result));
  old_pkg_finish(answer);
  return 0;
}

int ZELK_Dll_handle_WriteBlockAnswer(PackageBuffer& answer, ConvData& conv) {
  ConvLock convLock(conv.lock);
  AnswerLock answerLock(answer.lock);
  old_pkg_begin(answer, 2, 14);
  int result = 0;
  if (conv.state == kConvBusy) ZELK_LOG_INFO(1, "converter is busy");
  old_pkg_set_state(answer, confirmation(conv, result));
  old_pkg_finish(answer);
  return result;
}

}  // namespace zelk
