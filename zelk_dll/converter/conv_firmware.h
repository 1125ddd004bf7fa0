#pragma once
// The firmware-update path: package numbers of the main program's download
// blocks and the two senders that turn one block into one ZELK firmware
// package. The block handlers (caller's thread) and the package response
// (stack thread) both call the senders with the converter lock held.
#include <cstdint>

#include "converter/conv_data.h"

namespace zelk {

// Package number of the finish package, the end block of every download.
inline constexpr uint32_t kFinishPackage = 0xAAAA;
// The main program numbers the head unit's firmware blocks from here on.
inline constexpr uint32_t kFirstHeadUnitBlock = 320;

// Package number of a display-data block (commands 202 to 208).
uint16_t Q336_gen_fastDl_pkg_nr(const ConvData& conv, uint8_t command, uint8_t item, uint8_t block);

// Send one package of a display or module download: 1 sent (or the finish
// noted for command 230), 3 the request did not start.
uint8_t handleFwUpdatePkgWrBlockFast(uint32_t number, ConvData& conv, uint32_t length, const uint8_t* data,
                                     uint8_t command);
// Send one package of the head unit's firmware (number not yet reduced by
// 320), or the finish request for the end block: 1 or 3.
uint8_t handleFwUpdatePkgWrBlockSW(uint32_t number, ConvData& conv, uint32_t length, const uint8_t* data);

}  // namespace zelk
