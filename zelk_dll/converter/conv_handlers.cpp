// The library's command handlers: module configuration (15, 16), status and
// mode commands (1, 100, 101, 230, 231, 232, 233, 235) and the firmware and
// display downloads (202 to 208, 210, 211, 214, 215), block reads (5 to 8)
// and block writes (11 to 14).
#include <algorithm>
#include <cstring>

#include "common/zelk_log.h"
#include "converter/conv_data.h"
#include "converter/conv_firmware.h"
#include "converter/conv_interface.h"
#include "converter/conv_machine.h"
#include "converter/conv_read.h"
#include "converter/conv_status.h"
#include "converter/conv_write.h"
#include "stack/zelk_layers.h"

namespace zelk {

namespace {


using AnswerLock = std::lock_guard<std::mutex>;

// Command 15: starts the identification read (unless an update runs).
int modulConfigRequest(PackageBuffer& answer, ConvData& conv) {
  ConvLock convLock(conv.lock);
  AnswerLock answerLock(answer.lock);
  std::memset(answer.data, 0, sizeof answer.data);
  old_pkg_begin(answer, 2, 15);
  uint8_t state = 1;
  if (convIdentInterval(conv) != 0) {
    const uint8_t r = conv.env.layers ? conv.env.layers->ZELK_ClnReqReadMachineIdentification(convHeadUnit(conv))
                                      : stack::ZELK_ERROR_RES;
    if (r == stack::ZELK_OK_RES) {
      conv.state = kConvBusy;
      conv.startTime = conv.identTime = convNow(conv);
      ZELK_LOG_INFO(2, "ZELK_ClnReqReadMachineIdentification is running (%d)", convHeadUnit(conv));
    } else {
      ZELK_LOG_ERROR("ZELK_ClnReqReadMachineIdentification failed! %d", r);
      state = 2;
    }
  }
  old_pkg_set_state(answer, state);
  old_pkg_finish(answer);
  return 0;
}

// Command 16: the classic head CPU's 27-byte configuration answer, built from
// the identification record.
int modulConfigPick(PackageBuffer& answer, ConvData& conv) {
  ConvLock convLock(conv.lock);
  AnswerLock answerLock(answer.lock);
  old_pkg_begin(answer, 27, 16);
  uint8_t state = 1;
  int result = 4;
  if (conv.state == kConvBusy) {
    state = 2;
    result = 0;
  } else if (conv.state != kConvIdle) {
    conv.state = kConvIdle;
    state = 3;
  } else if (!conv.machineData) {
    // A read that ended without a record (no answer): no configuration to
    // give, rather than a zero block the main program takes for a machine.
    state = 3;
  } else {
    const MachineData& data = *conv.machineData;
    uint8_t* d = answer.data;
    // Ten pairs fit between the count and the machine type bytes.
    constexpr size_t kMaxPairs = 10;
    const size_t pairs = std::min<size_t>(data.modules.size(), kMaxPairs);
    d[4] = uint8_t(pairs);
    ZELK_Dll_handleMachineType(d + 25, conv);
    if (!conv.curMachine) {
      if (isFwUpdateIdentification(&data))
        ZELK_LOG_INFO(2, "machine seems to be in fw update mode");
      else
        ZELK_LOG_ERROR("no machine detected");
      d[4] = 0;
      d[26] = 21;
    } else {
      for (size_t i = 0; i < pairs; ++i) ZELK_Dll_handleModuleEntry(d + 5 + 2 * i, data.modules[i], conv);
    }
    result = 0;
  }
  old_pkg_set_state(answer, state);
  old_pkg_finish(answer);
  return result;
}

const ConvHandlers kHandlers = {
    ZELK_Dll_handle_ServModulStatus,  // ServModulStatus
    ZELK_Dll_handle_ReadBlock,        // ReadBlock
    ZELK_Dll_handle_ReadBlockAnswer,  // ReadBlockAnswer
    ZELK_Dll_handle_WriteEepromBlock,        // WriteEepromBlock
    ZELK_Dll_handle_WriteEepromBlockAnswer,  // WriteEepromBlockAnswer
    ZELK_Dll_handle_WriteBlock,              // WriteBlock
    ZELK_Dll_handle_WriteBlockAnswer,        // WriteBlockAnswer
    modulConfigRequest,     // ModulConfigRequest
    modulConfigPick,        // ModulConfigPick
    ZELK_Dll_handle_CmdAnf,                             // CmdAnf
    ZELK_Dll_handle_CmdAnswer,                          // CmdAnswer
    ZELK_Dll_handle_WriteBlockFast,                     // WriteBlockFast
    ZELK_Dll_handle_WriteBlockSw,                       // WriteBlockSw
    ZELK_Dll_handle_WriteBlockSoftwaredownloadAnswer,  // WriteBlockSoftwaredownloadAnswer
    ZELK_Dll_handle_Standardservicemode,                // Standardservicemode
    ZELK_Dll_handle_ModeRequest,                        // ModeRequest
};

}  // namespace

const ConvHandlers& defaultConvHandlers() { return kHandlers; }

}  // namespace zelk
