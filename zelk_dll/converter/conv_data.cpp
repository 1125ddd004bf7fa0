#include "converter/conv_data.h"

#include "common/zelk_log.h"

namespace zelk {

void ZELK_Dll_conv_data_init(ConvData& conv) {
  ConvLock lock(conv.lock);
  conv.state = kConvIdle;
  conv.machineData.reset();
  conv.errorCount = 0;
  conv.mode_requested = 0;
  // The detected machine and the module modes belong to the head unit of the
  // last start. A head unit lost in the middle of its update leaves them set;
  // kept, command 230 would ask a new head unit for a download (12) instead of
  // opening its session, and the status poll would answer for the old one.
  conv.curMachine = nullptr;
  conv.real_mode = 0;
  conv.dstModule = 0;
  conv.dstModuleModeReq = 0;
  conv.fwAbortNotice = conv.fwReqStarted = conv.finishPending = conv.diagRestart = conv.ignoreFinish = false;
  conv.moduleUpdateAborted = conv.fwCacheHoldsFinish = conv.fwPackageLost = false;
  // Nothing reported yet: B0 holds 0 for the hold time, as after loading.
  conv.lastServiceState = 0;
  conv.lastServiceStateTime = convNow(conv);
  stack::bufArrayInit(&conv.fwCache, ConvData::kFwCacheSlots, conv.fwCacheSlots.data());
}

void ZELK_Dll_free_errors(ConvData& conv) {
  for (unsigned i = 0; i < conv.errorCount; ++i) conv.errorRecords[i].reset();
  conv.errorCount = 0;
}

void ZELK_Dll_free_machine_data(std::unique_ptr<MachineData>& data) { data.reset(); }

void ZELK_Dll_conv_data_free(ConvData& conv) {
  ConvLock lock(conv.lock);
  ZELK_Dll_free_machine_data(conv.machineData);
  ZELK_Dll_free_errors(conv);
  stack::bufArrayDeInit(&conv.fwCache);
}

void restoreFwUpdateCacheSetting(ConvData& conv) {
  if (!conv.env.fwUpdateCacheEnabled || !conv.env.fwUpdateCacheConfigured) return;
  const int configured = conv.env.fwUpdateCacheConfigured->load();
  if (conv.env.fwUpdateCacheEnabled->exchange(configured) != configured)
    ZELK_LOG_INFO(2, "firmware update cache setting restored! (%d)", configured);
}

void disableFwUpdateCacheTemp(ConvData& conv) {
  if (!conv.env.fwUpdateCacheEnabled || !conv.env.fwUpdateCacheConfigured) return;
  const int enabled = conv.env.fwUpdateCacheEnabled->load();
  ZELK_LOG_INFO(3, "++ app.fwUpdateCacheEnabled %d app.fwUpdateCacheEnabledTemporary %d", enabled,
                conv.env.fwUpdateCacheConfigured->load());
  // A second switch-off before the restore must not take the switched-off
  // value for the configured one.
  if (enabled != 0) conv.env.fwUpdateCacheConfigured->store(enabled);
  conv.env.fwUpdateCacheEnabled->store(0);
  if (conv.env.fwUpdateCacheConfigured->load() != 0)
    ZELK_LOG_INFO(2, "firmware update cache is temporarily disabled!");
}

bool fwUpdateCacheOn(const ConvData& conv) {
  return conv.env.fwUpdateCacheEnabled && conv.env.fwUpdateCacheEnabled->load() == 1;
}

long convNow(const ConvData& conv) { return conv.env.now ? conv.env.now() : log::processMs(); }

uint8_t convHeadUnit(const ConvData& conv) { return conv.env.headUnitAddress ? *conv.env.headUnitAddress : 0; }

void convSetIdentInterval(ConvData& conv, uint32_t ms) {
  if (conv.env.identInterval) *conv.env.identInterval = ms;
}

uint32_t convIdentInterval(const ConvData& conv) {
  return conv.env.identInterval ? *conv.env.identInterval : 0;
}

bool fwUpdateModeRequested(const ConvData& conv) {
  return conv.mode_requested == ZELK_MMODE_UPDATE || conv.mode_requested == ZELK_MMODE_UPDATE_MODULE ||
         conv.mode_requested == ZELK_MMODE_UPDATE_DISPLAY;
}

int convEvent(ConvData& conv, int event, int info) {
  ConvLock lock(conv.lock);
  if (event & (kRestartEvt | kReqFailedEvt)) {
    if (fwUpdateModeRequested(conv)) {
      // The head unit restarts into or out of its update program: the request
      // counts as finished.
      ZELK_LOG_INFO(2, "fw update mode requested! (state: %d)", conv.state);
      conv.state = kConvIdle;
    } else {
      conv.state = kConvError;
      conv.curMachine = nullptr;
      if (conv.machineData) {
        ZELK_Dll_free_machine_data(conv.machineData);
        restoreFwUpdateCacheSetting(conv);
      }
      ZELK_LOG_ERROR("current request was canceled after %lu ms",
                     static_cast<unsigned long>(convNow(conv) - conv.startTime));
    }
  } else if (event == kNetEvt && info == 5) {
    // The request goes out again; the converter keeps waiting for its answer.
    ZELK_LOG_INFO(2, "answer of an earlier request dropped (state: %d)", conv.state);
  } else if (event & kDevListChangedEvt) {
    ZELK_LOG_INFO(1, "ZELK_DEV_LST_CHANGED_EVT: 0x%02x", info & 0xFF);
    if (fwUpdateModeRequested(conv))
      ZELK_LOG_INFO(2, "fw update mode requested! (state: %d)", conv.state);
    else
      conv.state = kConvIdle;
  }
  return 0;
}

}  // namespace zelk
