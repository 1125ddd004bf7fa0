#include "converter/conv_status.h"

#include <cstring>
#include <mutex>

#include "common/zelk_log.h"
#include "converter/conv_ask.h"
#include "converter/conv_machine.h"
#include "stack/zelk_layers.h"

namespace zelk {

namespace {

using AnswerLock = std::lock_guard<std::mutex>;
using stack::ZELK_OK_RES;
using stack::ZelkLayers;

// B0 bit 6: no machine; the main program drops the connection on it.
constexpr uint8_t kNoMachine = 0x40;


uint8_t setModuleMode(ConvData& conv, uint8_t module, uint8_t mode) {
  return ask(conv, [&](ZelkLayers& l, uint8_t a) { return l.ZELK_ClnReqSetModuleMode(a, module, mode); });
}

uint8_t finishFirmwareUpdate(ConvData& conv, uint8_t flag) {
  return ask(conv, [&](ZelkLayers& l, uint8_t a) { return l.ZELK_ClnReqFinishFirmwareUpdate(a, flag); });
}

int handlerFamily(const ConvData& conv) { return conv.curMachine ? conv.curMachine->handlerFamily : -1; }

// The head unit runs its update program when its material number reads
// "9.999-999.9" (an empty one counts as equal). Before any identification
// nothing is known, and the machine counts as not in update mode.
bool identifiesAsUpdateProgram(const ConvData& conv) {
  if (!conv.machineData) return false;
  const MachineData& d = *conv.machineData;
  const size_t n = d.idLength;
  if (n > std::strlen(kFwUpdateIdentification) || d.idBytes.size() < n) return false;
  return std::memcmp(d.idBytes.data(), kFwUpdateIdentification, n) == 0;
}

}  // namespace

int get_module_err(const ConvData& conv, unsigned n) {
  if (n >= unsigned(kModuleSlots)) {
    ZELK_LOG_INFO(2, "module index out of range! (%d)", int(n));
    return 0;
  }
  return conv.moduleStates[n].error ? 1 : 0;
}

int get_module_state(const ConvData& conv, unsigned n) {
  if (n >= unsigned(kModuleSlots)) {
    ZELK_LOG_INFO(2, "module index out of range! (%d)", int(n));
    return 0;
  }
  return conv.moduleStates[n].state;
}

uint8_t gen_srv_mod_state(ConvData& conv) {
  const long now = convNow(conv);
  if (conv.curMachine) {
    const uint8_t b0 = uint8_t(0x03 | (conv.fwAbortNotice ? 0x20 : 0));
    conv.lastServiceState = b0;
    conv.lastServiceStateTime = now;
    return b0;
  }
  // A machine that disappears (it restarts during an update) is reported
  // missing only after the hold time; bit 6 makes the main program drop the
  // connection.
  const long hold = conv.real_mode == ZELK_MMODE_UPDATE_DISPLAY ? 5000 : 10000;
  if (conv.lastServiceState != kNoMachine && now - conv.lastServiceStateTime < hold) return conv.lastServiceState;
  return kNoMachine;
}

uint8_t gen_kcpu_state(ConvData& conv) {
  if (!conv.machineData) {
    ZELK_LOG_INFO(2, "no device connected");
    return 0;
  }
  if (conv.machineData->modules.empty()) {
    ZELK_LOG_INFO(3, "empty module list!");
    return (conv.fwReqStarted || conv.real_mode == ZELK_MMODE_UPDATE) ? 0x04 : 0;
  }
  const uint8_t mode = conv.machineData->modules[0][19];
  switch (mode) {
    case 1: return 0x01;
    case ZELK_MMODE_UPDATE:
      if (conv.mode_requested != conv.real_mode) ZELK_LOG_INFO(2, "ZELK_MMODE_UPDATE not set!");
      return 0x04;
    case ZELK_MMODE_UPDATE_DISPLAY:
      if (conv.mode_requested != conv.real_mode) ZELK_LOG_INFO(2, "ZELK_MMODE_UPDATE_DISPLAY not set!");
      return 0x08;
    case 5: return 0x10;
    case 6: return 0x20;
    case 7: return 0x40;
    case ZELK_MMODE_UPDATE_MODULE: break;
    default:
      ZELK_LOG_INFO(2, "mode not implemented %d", mode);
      return 0;
  }
  // A bus module's own update mode counts as confirmed.
  if (conv.dstModuleModeReq != 1) conv.mode_requested = conv.real_mode;
  if (conv.mode_requested != conv.real_mode) {
    ZELK_LOG_INFO(2, "ZELK_MMODE_UPDATE_MODULE not realy set (requested: %d real: %d)", int(conv.mode_requested),
                  int(conv.real_mode));
    return 0;
  }
  if (!conv.curMachine) return 0;
  const int f = conv.curMachine->handlerFamily;
  const uint8_t m = conv.dstModule;
  if ((f == 0 && m == 12) || ((f == 2 || f == 3) && m == 7)) {
    ZELK_LOG_INFO(2, "hack - ZELK_MMODE_UPDATE_DISPLAY set");
    return 0x88;
  }
  if ((f == 1 || f == 2 || f == 3) && m == 3) {
    ZELK_LOG_INFO(2, "setting DXR update bits");
    return 0x12;
  }
  if (m == 3) return 0x80;
  ZELK_LOG_INFO(2, "ZELK_MMODE_UPDATE_MODULE set");
  return 0x02;
}

int gen_status_bytes(ConvData& conv, uint8_t* target) {
  // Each code k carries the error bits of four modules (0 stands for none);
  // the codes 0 to 4 carry none.
  struct Step {
    uint8_t k, next;
    uint8_t modules[4];
  };
  static constexpr Step kSteps[] = {
      {0, 1, {}},           {1, 2, {}},           {2, 3, {}},           {3, 4, {}},
      {4, 6, {}},           {6, 7, {2, 3, 4, 5}}, {7, 10, {6, 7, 8, 9}}, {10, 12, {12, 0, 0, 0}},
      {12, 13, {0, 0, 0, 3}}, {13, 0, {4, 5, 6, 7}},
  };
  const uint8_t k = conv.current_pos;
  uint8_t byte = uint8_t(k * 16);
  bool known = false;
  for (const Step& s : kSteps) {
    if (s.k != k) continue;
    known = true;
    if (k <= 4) {
      byte |= 0x0F;
    } else {
      for (int b = 0; b < 4; ++b) byte |= uint8_t(get_module_err(conv, s.modules[b]) << b);
    }
    conv.current_pos = s.next;
    break;
  }
  if (!known) ZELK_LOG_ERROR("current_pos: %d", k);
  *target = byte;
  ZELK_LOG_INFO(2, "status_b2: 0x%x", byte);
  return 2;
}

int ZELK_Dll_handle_ServModulStatus(PackageBuffer& answer, ConvData& conv) {
  ConvLock convLock(conv.lock);
  AnswerLock answerLock(answer.lock);
  ZELK_LOG_INFO(3, "++");
  old_pkg_begin(answer, 6, 1);
  uint8_t* d = answer.data;
  d[3] = gen_srv_mod_state(conv);
  d[4] = gen_kcpu_state(conv);
  gen_status_bytes(conv, d + 5);
  // The main program reads B3 and B4 as module-status nibbles: nothing to
  // report there, rather than what an earlier answer left in the buffer.
  d[6] = 0;
  d[7] = 0;
  int override = -1;
  const long now = convNow(conv);
  const uint32_t interval = convIdentInterval(conv);
  if (conv.state == kConvError) {
    ZELK_LOG_ERROR("Converter is in error state!");
    override = 3;
  } else if (conv.state != kConvIdle) {
    ZELK_LOG_INFO(3, "converter is currently not idle (%d)", conv.state);
  } else if (interval != 0 && now - conv.identTime > long(interval)) {
    const uint8_t r = ask(conv, [](ZelkLayers& l, uint8_t a) { return l.ZELK_ClnReqReadMachineIdentification(a); });
    if (r == ZELK_OK_RES) {
      markStarted(conv);
      conv.identTime = conv.startTime;
      ZELK_LOG_INFO(2, "ZELK_ClnReqReadMachineIdentification is running (%d)", convHeadUnit(conv));
    } else {
      ZELK_LOG_ERROR("ZELK_ClnReqReadMachineIdentification failed! %d", r);
    }
  } else if (conv.mode_requested != 0 && conv.mode_requested != conv.real_mode && !conv.fwReqStarted) {
    const uint8_t r = setModuleMode(conv, conv.dstModuleModeReq, uint8_t(conv.mode_requested));
    if (r == ZELK_OK_RES) {
      markStarted(conv);
      conv.real_mode = 0;
      ZELK_LOG_INFO(2, "ZELK_ClnReqSetModuleMode is running (module: %d mode: %d)", conv.dstModuleModeReq,
                    int(conv.mode_requested));
    } else {
      ZELK_LOG_ERROR("ZELK_ClnReqSetModuleMode failed %d (requested: %d real: %d)", r, int(conv.mode_requested),
                     int(conv.real_mode));
    }
  } else {
    ZELK_LOG_INFO(2, "Module mode change succefully done");
    override = 1;
  }
  if (conv.fwReqStarted) ZELK_LOG_INFO(2, "fw req started");
  // "No machine" is not replaced while nothing answers the identification: a
  // head unit that has gone leaves the converter in its error state (the
  // failed request) or idle, and either override would keep a machine online
  // that no longer answers. A head unit in its update program identifies
  // itself without being a detected machine; it keeps the overrides.
  if (d[3] == kNoMachine && !conv.machineData) override = -1;
  if (conv.fwAbortNotice)
    conv.fwAbortNotice = false;  // told in this one answer
  else if (override >= 0)
    d[3] = uint8_t(override);
  old_pkg_finish(answer);
  ZELK_LOG_INFO(3, "--");
  return 0;
}

int ZELK_Dll_handle_Standardservicemode(PackageBuffer& answer, ConvData& conv) {
  ConvLock convLock(conv.lock);
  AnswerLock answerLock(answer.lock);
  ZELK_LOG_INFO(3, "++");
  old_pkg_begin(answer, 2, 230);
  conv.requestRunning = false;
  uint8_t st = 1;
  const bool updating = conv.real_mode == ZELK_MMODE_UPDATE || conv.real_mode == ZELK_MMODE_UPDATE_MODULE;
  if (conv.diagRestart || (!conv.curMachine && !updating && convIdentInterval(conv) != 0)) {
    conv.diagRestart = false;
    const uint8_t r = ask(conv, [](ZelkLayers& l, uint8_t a) { return l.ZELK_ClnReqStartDiagnostic(a); });
    if (r == ZELK_OK_RES) {
      markStarted(conv);
      ZELK_LOG_ERROR("Delete current status?");
    } else {
      ZELK_LOG_ERROR("ZELK_ClnReqStartDiagnostic failed! %d", r);
    }
    st = 2;
  } else {
    ZELK_LOG_INFO(2, "real_mode: %d", int(conv.real_mode));
    const uint32_t mode = conv.real_mode;
    if ((mode == 0 || mode == ZELK_MMODE_UPDATE) && !conv.finishPending && !conv.moduleUpdateAborted) {
      ZELK_LOG_INFO(2, "setting CMD_ANSWER_AnfDownloadSTM32");
      st = 12;
    } else if (mode == ZELK_MMODE_UPDATE_DISPLAY || conv.finishPending) {
      const uint8_t r = finishFirmwareUpdate(conv, 1);
      if (r == ZELK_OK_RES) {
        markStarted(conv);
        conv.real_mode = 0;
        conv.finishPending = false;
        conv.mode_requested = 1;
      } else {
        ZELK_LOG_INFO(2, "ZELK_ClnReqFinishFirmwareUpdate failed! %d", r);
        st = 3;
      }
    } else if (mode == ZELK_MMODE_UPDATE_MODULE) {
      const uint8_t r = finishFirmwareUpdate(conv, conv.dstModule);
      if (r == ZELK_OK_RES) {
        markStarted(conv);
        conv.real_mode = 0;
        conv.mode_requested = 1;
      } else {
        ZELK_LOG_INFO(2, "ZELK_ClnReqFinishFirmwareUpdate failed! %d", r);
        st = 3;
      }
    } else if (mode != 1) {
      conv.mode_requested = 1;
      conv.moduleUpdateAborted = false;
      if (setModuleMode(conv, 1, 1) == ZELK_OK_RES) {
        markStarted(conv);
        conv.real_mode = 0;
      }
    }
  }
  old_pkg_set_state(answer, st);
  old_pkg_finish(answer);
  ZELK_LOG_INFO(3, "--");
  return 0;
}

int ZELK_Dll_handle_ModeRequest(PackageBuffer& answer, ConvData& conv, uint8_t command) {
  ConvLock convLock(conv.lock);
  AnswerLock answerLock(answer.lock);
  ZELK_LOG_INFO(3, "++");
  old_pkg_begin(answer, 2, command);
  uint8_t mode = 0;
  switch (command) {
    case 231: mode = 5; break;
    case 232: mode = ZELK_MMODE_UPDATE_DISPLAY; break;
    case 233: mode = ZELK_MMODE_UPDATE; break;
    case 235: mode = 6; break;
    default: break;
  }
  uint8_t st = 1;
  if (conv.state == kConvBusy) {
    ZELK_LOG_INFO(2, "converter is busy!");
    st = 2;
  } else {
    if (conv.state == kConvError) conv.state = kConvIdle;
    const int f = handlerFamily(conv);
    if (identifiesAsUpdateProgram(conv)) {
      ZELK_LOG_INFO(2, "machine seems to be in fw update mode");
    } else if ((f == 1 || f == 2 || f == 3) && mode == 5 && conv.dstModuleModeReq == 3) {
      // A DXR module that the tester command put into its update mode stays there.
      ZELK_LOG_INFO(2, "change request will be ignored (DXR hack)");
    } else {
      conv.dstModuleModeReq = 1;
      const uint8_t r = setModuleMode(conv, 1, mode);
      if (r == ZELK_OK_RES) {
        markStarted(conv);
        conv.mode_requested = mode;
        conv.real_mode = 0;
        conv.dstModule = 1;
      } else {
        ZELK_LOG_INFO(2, "ZELK_ClnReqSetModuleMode failed! %d", r);
        st = 2;
      }
    }
  }
  old_pkg_set_state(answer, st);
  old_pkg_finish(answer);
  ZELK_LOG_INFO(3, "--");
  return 0;
}

int ZELK_Dll_handle_CmdAnf(PackageBuffer& answer, ConvData& conv, uint8_t subCommand) {
  ConvLock convLock(conv.lock);
  AnswerLock answerLock(answer.lock);
  ZELK_LOG_INFO(3, "++");
  old_pkg_begin(answer, 2, 100);
  int result = 4;
  uint8_t st = 1;
  if (conv.state == kConvBusy) {
    ZELK_LOG_INFO(1, "converter is currently busy - ignore this request!");
    st = conv.mode_requested == conv.real_mode ? 2 : 1;
    result = 0;
  } else {
    // The module the main program updates, by sub-command and handler family.
    const int f = handlerFamily(conv);
    int target = -1;
    switch (subCommand) {
      case 146:  // DXR module: its firmware goes without the cache
        disableFwUpdateCacheTemp(conv);
        if (f == 1 || f == 2 || f == 3) target = 3;
        if (target < 0) restoreFwUpdateCacheSetting(conv);
        break;
      case 147:  // charger
        if (f == 0) target = 12;
        if (f == 2 || f == 3) target = 7;
        break;
      case 148: target = 5; break;  // clean module
      case 149: target = 3; break;  // drive controller
      default: break;
    }
    if (target < 0) {
      // Nothing goes out: an update mode for a module chosen earlier would put
      // the wrong module into its update program.
      ZELK_LOG_ERROR(subCommand >= 146 && subCommand <= 149 ? "Unknown machine!" : "Unknown sub command!");
      st = 3;
      result = 0;
    } else {
      conv.mode_requested = ZELK_MMODE_UPDATE_MODULE;
      conv.dstModuleModeReq = uint8_t(target);
      if (conv.mode_requested == conv.real_mode) {
        ZELK_LOG_INFO(2, "conv_data->mode_requested ==  conv_data->real_mode (%d)", int(conv.real_mode));
        conv.fwReqStarted = true;
        result = 0;
      } else {
        const uint8_t r = setModuleMode(conv, conv.dstModuleModeReq, uint8_t(conv.mode_requested));
        if (r == ZELK_OK_RES) {
          markStarted(conv);
          conv.real_mode = 0;
          st = 2;
          result = 0;
        } else {
          ZELK_LOG_INFO(2, "unable to start ZELK_ClnReqSetModuleMode request (%d)", r);
        }
      }
    }
  }
  old_pkg_set_state(answer, st);
  old_pkg_finish(answer);
  ZELK_LOG_INFO(3, "--");
  return result;
}

int ZELK_Dll_handle_CmdAnswer(PackageBuffer& answer, ConvData& conv) {
  ConvLock convLock(conv.lock);
  AnswerLock answerLock(answer.lock);
  old_pkg_begin(answer, 2, 101);
  int result = 0;
  uint8_t st = 1;
  if (conv.state == kConvBusy) {
    ZELK_LOG_INFO(1, "converter is busy");
    st = 2;
  } else if (conv.state != kConvIdle) {
    // A failed request is reported once as failed, not as done.
    ZELK_LOG_ERROR("converter is in error mode");
    conv.state = kConvIdle;
    st = 3;
    result = 4;
  }
  old_pkg_set_state(answer, st);
  old_pkg_finish(answer);
  return result;
}

}  // namespace zelk
