#pragma once
// What the ZELK fuzz targets feed: a started station off any bus with the real
// session and application layers and callbacks that take everything.
#include <cstdint>

#include "lockstep.h"
#include "zelk_layers.h"

struct ZelkFuzzStation {
  uint32_t clock = 0;
  zelksim::SimStation st{1, clock};
  zelk::stack::ZelkLayers lib{st.stack};
  zelk::stack::ClientCallbacks client;
  zelk::stack::ServerCallbacks server;

  ZelkFuzzStation() {
    st.useLayers(lib);
    lib.setClientCallbacks(&client);
    lib.setServerCallbacks(&server);
    st.start();
    st.exec();
  }

  // Takes both layers and the stack past the set-up into link state s.
  void enterLinkState(uint8_t s) {
    lib.ZELK_AppEvent(zelk::stack::ZELK_STATE_IND, s);
    lib.ZELK_SessionEvent(zelk::stack::ZELK_STATE_IND, s);
    st.stack.clearStackFlags(zelk::stack::SF_SETUP_ONLY);
  }
};
