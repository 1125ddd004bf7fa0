// Reading blocks (commands 5/7 and their fetches 6/8): the classic head CPU's
// address map of module 1 (error memory, operating hours, version, material
// and serial number, special status, parameters) and the parameter ranges of
// the registered bus modules, each served from the matching ZELK request.
// What no row serves is refused (3) and nothing is sent, so the main program
// reports a failure instead of showing zeros.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/zelk_log.h"
#include "converter/conv_ask.h"
#include "converter/conv_machine.h"
#include "converter/conv_read.h"
#include "converter/conv_tx.h"
#include "converter/param_index.h"
#include "stack/zelk_layers.h"

namespace zelk {

namespace {

using AnswerLock = std::lock_guard<std::mutex>;
using stack::ZELK_OK_RES;

// Further fixed addresses of module 1 on the STM32 head unit (conv_machine.h).
constexpr uint16_t kVersionArray = 630;
constexpr uint16_t kSpecialStatus = 900;
constexpr uint16_t kFeatures = 2040;
constexpr uint16_t kFeaturesStm32 = 1040;

bool isFeatureAddress(const ConvData& conv, uint16_t a) {
  return a == kFeatures || (a == kFeaturesStm32 && conv.curMachine && conv.curMachine->controlType == 5);
}

// The largest byte counts whose fetch answer still fits the 8-bit length.
constexpr unsigned kMaxRead5 = 245;
constexpr unsigned kMaxRead7 = 246;

const ParameterIndexEntry* indexEntry(const ConvData& conv, uint8_t module) {
  if (!conv.env.paramIndex || module >= conv.env.paramIndex->entries.size()) return nullptr;
  return &conv.env.paramIndex->entries[module];
}

// Inside module m's registered parameter range (it starts at address 0).
bool inParameterRange(const ConvData& conv, uint8_t module, uint16_t address) {
  const ParameterIndexEntry* e = indexEntry(conv, module);
  return e && e->list && address < e->size;
}

uint8_t started(ConvData& conv, uint8_t r, const char* failure) {
  if (r == ZELK_OK_RES) {
    conv.state = kConvBusy;
    conv.startTime = convNow(conv);
    return 1;
  }
  ZELK_LOG_ERROR(failure, r);
  return 2;
}

// One 6-byte entry of the classic error memory from a fault record.
void errorEntry(uint8_t* d, const FaultRecord& r) {
  d[0] = uint8_t((r.errorNumber >> 16) & 0x0F);
  d[1] = uint8_t(r.errorNumber);
  d[2] = uint8_t(r.field4);
  d[3] = uint8_t(r.lastTime % 60);
  const uint16_t minutes = uint16_t(r.lastTime / 60);
  d[4] = uint8_t(minutes);
  d[5] = uint8_t(minutes >> 8);
}

}  // namespace

int ZELK_Dll_handle_ReadBlock(PackageBuffer& answer, ConvData& conv, const uint8_t* package, uint8_t command) {
  ConvLock convLock(conv.lock);
  AnswerLock answerLock(answer.lock);
  ZELK_LOG_INFO(3, "++");
  old_pkg_begin(answer, 2, command);
  if (!conv.curMachine) {
    ZELK_LOG_ERROR("current machine not detected!");
    return 4;
  }
  unsigned n = 0;
  if (command == 5) {
    conv.dstModule = package[3];
    conv.reqAddress = {package[5], package[4]};
    n = package[6];
  } else {
    conv.dstModule = package[3];
    conv.reqAddress = {0, package[4]};
    n = package[5];
  }
  conv.reqLength = uint8_t(n);
  const uint16_t a = uint16_t(conv.reqAddress[0] << 8 | conv.reqAddress[1]);
  const uint8_t m = conv.dstModule;
  uint8_t st = 1;
  if (n > (command == 5 ? kMaxRead5 : kMaxRead7)) {
    // The fetch answer would not fit its 8-bit length.
    ZELK_LOG_ERROR("too many bytes requested: %d", int(n));
    st = 3;
  } else if (conv.state == kConvBusy) {
    ZELK_LOG_INFO(2, "converter is busy!");
    st = 2;
  } else {
    if (conv.state == kConvError) {
      conv.state = kConvIdle;
      conv.requestFailed = true;
    }
    if (m == 1) {
      if (a == kErrorMemory) {
        st = started(conv, ask(conv, [](stack::ZelkLayers& l, uint8_t h) { return l.ZELK_ClnReqReadErrMem(h, 0, 255); }),
                     "ZELK_ClnReqReadErrMem failed! %d");
      } else if (a == kOperatingHours) {
        st = started(conv, ask(conv, [](stack::ZelkLayers& l, uint8_t h) { return l.ZELK_ClnReqReadOpHr(h); }),
                     "ZELK_ClnReqReadOpHr failed! %d");
      } else if (inParameterRange(conv, m, a)) {
        st = uint8_t(ZELK_Dll_param_start_read_request(a, conv));
      } else if (a == kSpecialStatus) {
        ZELK_LOG_INFO(2, "STM32SonderStatusKopfCpu requested");
      } else if (a == kVersionArray) {
        ZELK_LOG_INFO(2, "STM32VersKopfArray requested");
      } else if (a == kSerialNumber) {
        st = started(conv, ask(conv, [](stack::ZelkLayers& l, uint8_t h) { return l.ZELK_ClnReqReadSerialNr(h); }),
                     "ZELK_ClnReqReadSerialNr failed! %d");
      } else if (a == kMaterialNumber) {
        // The material number came with the identification.
      } else if (isFeatureAddress(conv, a)) {
        st = uint8_t(ZELK_Dll_featureStartReadRequest(a, conv));
      } else if (isSensorsReq_ModulKopfSTM32(a, m, conv)) {
        st = uint8_t(sensorsReq_ModulKopfSTM32(a, conv));
      } else if (isMeasReq_ModulKopfSTM32(a, m, conv)) {
        st = uint8_t(measReq_ModulKopfSTM32(a, conv));
      } else {
        ZELK_LOG_INFO(2, "address unkown: 0x%x (bytes requested: %d)", a, int(n));
        st = 3;
      }
    } else {
      ZELK_LOG_INFO(3, "requested addr: 0x%x sum bytes: %d", a, int(n));
      if (inParameterRange(conv, m, a)) {
        st = uint8_t(ZELK_Dll_param_start_read_request(a, conv));
      } else if (isMeasReq_ModulKopfSTM32(a, m, conv)) {
        st = uint8_t(measReq_ModulKopfSTM32(a, conv));
      } else {
        ZELK_LOG_ERROR("address unkown: 0x%x (bytes requested: %d for module: %d)", a, int(n), m);
        st = 3;
      }
    }
  }
  conv.readRefused = st == 3;
  old_pkg_set_state(answer, st);
  old_pkg_finish(answer);
  ZELK_LOG_INFO(3, "--");
  return 0;
}

int ZELK_Dll_handle_ReadBlockAnswer(PackageBuffer& answer, ConvData& conv, uint8_t command) {
  ConvLock convLock(conv.lock);
  AnswerLock answerLock(answer.lock);
  ZELK_LOG_INFO(3, "++");
  if (!conv.curMachine) {
    ZELK_LOG_ERROR("current machine not detected!");
    return 4;
  }
  const uint16_t a = uint16_t(conv.reqAddress[0] << 8 | conv.reqAddress[1]);
  const uint8_t m = conv.dstModule;
  const unsigned n = std::min<unsigned>(conv.reqLength, command == 6 ? kMaxRead5 : kMaxRead7);
  const unsigned h = command == 6 ? 7 : 6;
  old_pkg_begin(answer, uint8_t(h + n), command);
  uint8_t* d = answer.data;
  d[4] = m;
  if (command == 6) {
    d[5] = uint8_t(a);
    d[6] = uint8_t(a >> 8);
    d[7] = uint8_t(n);
  } else {
    d[5] = uint8_t(a);
    d[6] = uint8_t(n);
  }
  // The whole data area: an earlier answer must not show through.
  uint8_t* data = d + h + 1;
  std::memset(data, 0, n + 1);
  // A row that waits for its request: busy while it runs, the data when it
  // is done, and a failed request reported once.
  auto byState = [&](const auto& fill) -> uint8_t {
    if (conv.state == kConvBusy) return 2;
    if (conv.state != kConvIdle) {
      conv.state = kConvIdle;
      return 3;
    }
    fill();
    return 1;
  };
  uint8_t st = 1;
  if (conv.readRefused) {
    st = 3;
  } else if (m == 1 && a == kErrorMemory) {
    st = byState([&] {
      const unsigned entries = std::min<unsigned>(conv.errorCount, n / 6);
      for (unsigned i = 0; i < entries; ++i)
        if (conv.errorRecords[i]) errorEntry(data + 6 * i, *conv.errorRecords[i]);
      ZELK_LOG_INFO(2, "%d errors converted", int(entries));
      ZELK_Dll_free_errors(conv);
    });
  } else if (m == 1 && a == kOperatingHours) {
    st = byState([&] {
      const uint32_t s = conv.opHoursSeconds;
      const uint16_t hours = uint16_t(s / 3600);
      const uint8_t bytes[3] = {uint8_t((s % 3600) / 60), uint8_t(hours), uint8_t(hours >> 8)};
      std::memcpy(data, bytes, std::min<unsigned>(3, n + 1));
      ZELK_LOG_INFO(2, "operating hours: %d", int(hours));
    });
  } else if (inParameterRange(conv, m, a)) {
    st = byState([&] {
      if (const ParameterIndexEntry* e = indexEntry(conv, m)) ZELK_Dll_param_read_request(a, uint16_t(n), *e, data, m, conv);
    });
  } else if (m == 1 && a == kSpecialStatus) {
    const uint8_t bytes[2] = {1, 0};  // the update is finished
    std::memcpy(data, bytes, std::min<unsigned>(2, n + 1));
  } else if (m == 1 && a == kVersionArray) {
    // Twelve zero bytes.
  } else if (m == 1 && a == kMaterialNumber) {
    if (conv.machineData) {
      const size_t k = std::min<size_t>(conv.machineData->idBytes.size(), n + 1);
      std::copy_n(conv.machineData->idBytes.begin(), k, data);
    }
  } else if (m == 1 && a == kSerialNumber) {
    st = byState([&] {
      const size_t k = std::min<size_t>(conv.serialNumberLength, std::min<size_t>(n + 1, conv.serialNumber.size()));
      std::copy_n(conv.serialNumber.begin(), k, data);
    });
  } else if (m == 1 && isFeatureAddress(conv, a)) {
    // The feature read reported its own failures; the block always goes out.
    featureResp_ModulKopfSTM32(a, conv, data);
  } else if (isSensorsReq_ModulKopfSTM32(a, m, conv)) {
    st = byState([] {});
    if (st == 1) st = uint8_t(sensorsResp_ModulKopfSTM32(a, conv, data));
  } else if (isMeasReq_ModulKopfSTM32(a, m, conv)) {
    if (conv.state == kConvError) {
      conv.state = kConvIdle;
      st = 3;
    } else {
      st = uint8_t(measResp_ModulKopfSTM32(a, conv, data));
    }
  } else {
    ZELK_LOG_ERROR("Address unkown: 0x%x (mod: %d)", a, m);
    st = 3;
  }
  ZELK_LOG_INFO(2, "state: %d", st);
  old_pkg_set_state(answer, st);
  old_pkg_finish(answer);
  ZELK_LOG_INFO(3, "--");
  return 0;
}

}  // namespace zelk
