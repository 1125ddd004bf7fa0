/*
 * Takes the main program's download blocks and passes them on as firmware packages, directly or
 * through the cache in conv_data when fwUpdateCacheOn reports it active. With the cache on, a
 * package leaves it here only while the converter is idle, because each accepted request sets the
 * state to busy. Display and module blocks are sent on by the fast write handler, head unit blocks
 * by the command 211 poll. A cached send that fails sets fwPackageLost; the loss is then answered
 * once with 3 and the cache is emptied.
 */
#include "converter/conv_firmware.h"

#include <cstring>
#include <mutex>

#include "common/zelk_log.h"
#include "converter/conv_machine.h"
#include "converter/conv_status.h"
#include "stack/zelk_layers.h"

namespace zelk {

namespace {

using AnswerLock = std::lock_guard<std::mutex>;
using stack::ZELK_OK_RES;

// The converter turns busy only after the stack has accepted the request. On a refusal, or without
// layers, state and start time stay as they were and the caller gets 3.
uint8_t sendPackage(ConvData& conv, uint32_t number, uint32_t length, const uint8_t* data) {
  const uint8_t r = conv.env.layers ? conv.env.layers->ZELK_ClnReqSendFirmwareUpdatePkg(
                                          convHeadUnit(conv), uint16_t(number), data, uint16_t(length))
                                    : stack::ZELK_ERROR_RES;
  if (r != ZELK_OK_RES) {
    ZELK_LOG_INFO(2, "ZELK_ClnReqSendFirmwareUpdatePkg failed! %d", r);
    return 3;
  }
  ZELK_LOG_INFO(2, "ZELK_ClnReqSendFirmwareUpdatePkg is running (addr: 0x%06x)", number);
  conv.state = kConvBusy;
  conv.startTime = convNow(conv);
  return 1;
}

// Low byte first: the bytes 0x41 0x01 give 0x0141, which is block 321.
uint32_t blockNumber(const uint8_t* package) { return uint32_t(package[3]) | uint32_t(package[4]) << 8; }

bool cacheFull(ConvData& conv) { return stack::bufArrayIsFull(&conv.fwCache); }
bool cacheEmpty(ConvData& conv) { return stack::bufArrayIsEmpty(&conv.fwCache); }

// A cached package went missing: the head unit's image is incomplete, so the
// stream stops. Reported once; the packages behind it are dropped.
bool takeLostPackage(ConvData& conv) {
  if (!conv.fwPackageLost) return false;
  ZELK_LOG_ERROR("a firmware package was lost - stopping the download");
  conv.fwPackageLost = false;
  stack::bufArrayReset(&conv.fwCache);
  conv.fwCacheHoldsFinish = false;
  // Cached sends wait for idle, so this failure state has to be cleared before they can run again.
  // A request that is still busy keeps its state.
  if (conv.state == kConvCacheSendFailed) conv.state = kConvIdle;
  return true;
}

}  // namespace

// The number is page * 16 + nibble. For command 202 with item 1 and block 5, families 1 and 2 give
// page 1400 + 32 + 1 = 1433 and number 22929, the others page 24 + 8 + 1 = 33 and number 529. The
// highest possible result, 42227 from command 204, lies below kFinishPackage, so a translated data
// block is not mistaken for the finish package.
uint16_t Q336_gen_fastDl_pkg_nr(const ConvData& conv, uint8_t command, uint8_t i, uint8_t b) {
  unsigned page = 0;
  unsigned nibble = b % 4u;
  switch (command) {
    case 202: {
      const int f = conv.curMachine ? conv.curMachine->handlerFamily : -1;
      if (f == 1 || f == 2) {
        page = 1400 + (i % 32u) * 32 + b / 4u;
      } else {
        if (f != 0 && f != 3) ZELK_LOG_INFO(2, "unkown machine selected!");
        page = 24 + (i % 32u) * 8 + b / 4u;
      }
      break;
    }
    case 203: page = 16 + b / 4u; break;
    case 204: page = 536 + i * 8u + b / 4u; break;
    case 205: page = 248 + i / 8u + b / 4u; break;
    // Two items share a page and the block fills the low four bits: item 3 with block 2 gives page
    // 185 and number 2962.
    case 206:
      page = 184 + i / 2u;
      nibble = b % 16u;
      break;
    case 207:
      page = 280 + i * 2u + b / 4u;
      nibble = b % 16u;
      break;
    case 208: page = 408 + i * 2u + b / 4u; break;
    default: break;
  }
  const uint16_t number = uint16_t(page * 16 + nibble);
  ZELK_LOG_INFO(2, "pkg_nr: 0x%x (cmd: %d itemIdx: 0x%x blockNr: %x)", number, command, i, b);
  return number;
}

uint8_t handleFwUpdatePkgWrBlockFast(uint32_t number, ConvData& conv, uint32_t length, const uint8_t* data,
                                     uint8_t command) {
  const bool moduleFirmware = command == 214 || command == 215;
  if (number == kFinishPackage && !moduleFirmware) {
    // Nothing is sent: command 230 finishes the update.
    ZELK_LOG_INFO(1, "Found finish package");
    conv.finishPending = true;
    conv.state = kConvIdle;
    conv.startTime = convNow(conv);
    return 1;
  }
  // A module download does send its end block, after the command has picked the destination
  // module.
  if (number == kFinishPackage) conv.dstModule = command == 214 ? 5 : 12;
  return sendPackage(conv, number, length, data);
}

uint8_t handleFwUpdatePkgWrBlockSW(uint32_t number, ConvData& conv, uint32_t length, const uint8_t* data) {
  if (number == kFinishPackage) {
    const uint8_t r = conv.env.layers ? conv.env.layers->ZELK_ClnReqFinishFirmwareUpdate(convHeadUnit(conv), 1)
                                      : stack::ZELK_ERROR_RES;
    if (r != ZELK_OK_RES) {
      ZELK_LOG_INFO(2, "ZELK_ClnReqFinishFirmwareUpdate failed! %d", r);
      return 3;
    }
    ZELK_LOG_INFO(2, "ZELK_ClnReqFinishFirmwareUpdate is running");
    // Left until the finish request has started, so a refused request keeps the current mode.
    conv.real_mode = 0;
    conv.state = kConvBusy;
    conv.startTime = convNow(conv);
    return 1;
  }
  // Block 320 goes out as number 0, block 321 as number 1.
  if (number >= kFirstHeadUnitBlock)
    number -= kFirstHeadUnitBlock;
  else
    ZELK_LOG_ERROR("addr is invalid!(0x%x)", number);
  // A break in the sequence is logged and the block is still sent. The test is skipped while the
  // last number is 0, which includes the block right after number 0.
  if (conv.lastFwPkgNr != 0 && number != conv.lastFwPkgNr + 1) {
    ZELK_LOG_ERROR("wrong id/addr? 0x%x 0x%x", number, conv.lastFwPkgNr);
    ZELK_LOG_ERROR("free items: %d fill level: %d", stack::bufArrayFreeItems(&conv.fwCache),
                   stack::bufArrayFillLevel(&conv.fwCache));
  }
  conv.lastFwPkgNr = number;
  return sendPackage(conv, number, length, data);
}

// The outcome travels in the answer's state byte, not in the return value: 1 taken, 2 not taken
// and still busy, 3 failed.
int ZELK_Dll_handle_WriteBlockFast(PackageBuffer& answer, ConvData& conv, const uint8_t* package, uint8_t command) {
  // The converter lock comes before the answer lock in each handler; taking them the other way
  // round in one place could deadlock two threads.
  ConvLock convLock(conv.lock);
  AnswerLock answerLock(answer.lock);
  ZELK_LOG_INFO(3, "++");
  old_pkg_begin(answer, 2, command);
  if (!conv.curMachine) ZELK_LOG_ERROR("current machine not detected!");
  // handleOldPkg refuses a length byte below 5, so this is at least 1 and does not wrap.
  conv.reqLength = uint8_t(package[1] - 4);
  const bool cacheOn = fwUpdateCacheOn(conv);
  uint8_t st = 1;
  if (conv.fwReqStarted) {
    ZELK_LOG_INFO(3, "Start of firmware update still not confirmed by machine.(state:%d)", conv.state);
    st = 2;
  } else if (conv.state == kConvBusy && !cacheOn) {
    ZELK_LOG_INFO(3, "converter is busy!");
    st = 2;
  } else if (cacheOn && takeLostPackage(conv)) {
    st = 3;
  } else {
    // Module firmware goes out as block number, data and their 16-bit sum.
    uint8_t moduleBlock[2 + 255 + 2];
    const uint8_t* data = package + 5;
    uint32_t length = conv.reqLength;
    uint32_t number = blockNumber(package);
    if (command == 214 || command == 215) {
      ZELK_LOG_INFO(1, "Found download command package %d (0x%x 0x%x)", command, package[3], package[4]);
      // The sum covers the number bytes as well as the data: 01 00 followed by FF 02 adds up to
      // 0x0102, so 02 01 is appended and six bytes go out. The buffer is declared outside this
      // branch because data still points into it when the block is sent or cached below.
      std::memcpy(moduleBlock, package + 3, 2u + length);
      uint16_t sum = 0;
      for (uint32_t k = 0; k < 2u + length; ++k) sum = uint16_t(sum + moduleBlock[k]);
      moduleBlock[2 + length] = uint8_t(sum);
      moduleBlock[3 + length] = uint8_t(sum >> 8);
      length += 4;
      data = moduleBlock;
    } else if (number != kFinishPackage) {
      // For display data the two bytes are item and block, not one 16-bit number. Translating
      // before the cache means a cached package already carries its final number.
      number = Q336_gen_fastDl_pkg_nr(conv, command, package[3], package[4]);
    }
    if (!cacheOn) {
      st = handleFwUpdatePkgWrBlockFast(number, conv, length, data, command);
    } else {
      if (cacheFull(conv)) {
        ZELK_LOG_INFO(3, "firmware update cache is full! Sending busy...");
        st = 2;
      } else if (number == kFinishPackage && conv.real_mode == ZELK_MMODE_UPDATE_DISPLAY) {
        ZELK_LOG_INFO(2, "ignoring 0xaaaa package! 0x%x", number);
      } else {
        stack::bufArrayAdd(&conv.fwCache, length, number, command, data);
        conv.fwCacheHoldsFinish = number == kFinishPackage;
      }
      // Also reached when the cache was full and this block was turned away, so cached packages
      // still move on.
      if (!cacheEmpty(conv) && conv.state == kConvIdle) {
        uint32_t len = 0, nr = 0;
        uint8_t cmd = 0;
        uint8_t buffer[stack::BUFARRAY_DATA_MAX];
        stack::bufArrayGet(&conv.fwCache, &len, &nr, &cmd, buffer);
        // The answer keeps the state of the block just received; the failed send is reported as 3
        // by the next call that finds the flag.
        if (handleFwUpdatePkgWrBlockFast(nr, conv, len, buffer, cmd) == 3) conv.fwPackageLost = true;
      }
    }
  }
  old_pkg_set_state(answer, st);
  old_pkg_finish(answer);
  ZELK_LOG_INFO(3, "--");
  return 0;
}

// With the cache on, this handler only stores the block and leaves sending to others. A full cache
// is answered with 3 here, where the fast handler answers 2.
int ZELK_Dll_handle_WriteBlockSw(PackageBuffer& answer, ConvData& conv, const uint8_t* package, uint8_t command) {
  ConvLock convLock(conv.lock);
  AnswerLock answerLock(answer.lock);
  ZELK_LOG_INFO(3, "++");
  old_pkg_begin(answer, 2, command);
  if (!conv.curMachine) ZELK_LOG_ERROR("current machine not detected!");
  conv.reqLength = uint8_t(package[1] - 4);
  const uint32_t number = blockNumber(package);
  const uint8_t* data = package + 5;
  uint8_t st = 1;
  if (!fwUpdateCacheOn(conv)) {
    st = handleFwUpdatePkgWrBlockSW(number, conv, conv.reqLength, data);
  } else if (takeLostPackage(conv)) {
    st = 3;
  } else if (cacheFull(conv)) {
    ZELK_LOG_ERROR("firmware update cache is full! Aborting...");
    st = 3;
  } else {
    // Stored with the number as received; handleFwUpdatePkgWrBlockSW takes off the 320 when the
    // package is sent, so it must not be reduced here too.
    stack::bufArrayAdd(&conv.fwCache, conv.reqLength, number, 210, data);
    conv.fwCacheHoldsFinish = number == kFinishPackage;
  }
  old_pkg_set_state(answer, st);
  old_pkg_finish(answer);
  ZELK_LOG_INFO(3, "--");
  return 0;
}

int ZELK_Dll_handle_WriteBlockSoftwaredownloadAnswer(PackageBuffer& answer, ConvData& conv) {
  ConvLock convLock(conv.lock);
  AnswerLock answerLock(answer.lock);
  ZELK_LOG_INFO(3, "++");
  old_pkg_begin(answer, 2, 211);
  int result = 0;
  uint8_t st = 1;
  if (fwUpdateCacheOn(conv)) {
    bool lost = takeLostPackage(conv);
    if (!lost && !cacheEmpty(conv) && conv.state == kConvIdle) {
      uint32_t len = 0, nr = 0;
      uint8_t cmd = 0;
      uint8_t buffer[stack::BUFARRAY_DATA_MAX];
      stack::bufArrayGet(&conv.fwCache, &len, &nr, &cmd, buffer);
      if (handleFwUpdatePkgWrBlockSW(nr, conv, len, buffer) == 3) {
        conv.fwPackageLost = true;
        // Taken right away so that the loss appears in this answer and not in the next one.
        lost = takeLostPackage(conv);
      }
    }
    // Without a loss, 1 needs room in the cache and, if the finish package was the last one
    // stored, an idle converter as well. Otherwise the finish would be reported as done while its
    // request is still running.
    if (lost) {
      st = 3;
    } else if (!cacheFull(conv) && (!conv.fwCacheHoldsFinish || conv.state == kConvIdle)) {
      conv.fwCacheHoldsFinish = false;
    } else {
      st = 2;
    }
  } else if (conv.state == kConvBusy) {
    st = 2;
  } else if (conv.state != kConvIdle) {
    // A failed package is reported once as failed, not as done.
    conv.state = kConvIdle;
    st = 3;
    result = 4;
  }
  old_pkg_set_state(answer, st);
  old_pkg_finish(answer);
  ZELK_LOG_INFO(3, "--");
  return result;
}

}  // namespace zelk
