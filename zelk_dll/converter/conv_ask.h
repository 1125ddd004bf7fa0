// Requests of the head unit through the converter's stack, shared by the
// readers, the writers, the status flow and the response handlers.
#pragma once

#include <cstdint>

#include "converter/conv_data.h"
#include "stack/zelk_layers.h"

namespace zelk {

// Without a stack the request fails to start.
template <class F>
uint8_t ask(ConvData& conv, F f) {
  return conv.env.layers ? f(*conv.env.layers, convHeadUnit(conv)) : stack::ZELK_ERROR_RES;
}

// A request started: the converter is busy from now.
inline void markStarted(ConvData& conv) {
  conv.state = kConvBusy;
  conv.startTime = convNow(conv);
}

}  // namespace zelk
