#pragma once
// Driver loading, ports, sending and dispatch of received frames.
#include <functional>

#include "canopen/co_data.h"

namespace canopen {

// Handle of a loaded driver library.
using LIB_HANDLE = void*;

// Loads the driver plug-in at `path` and binds its five functions by name
// (canOpen_driver, canClose_driver, canReceive_driver, canSend_driver,
// canChangeBaudRate_driver). Returns nullptr (and keeps nothing loaded) when
// the library cannot be loaded or any of the five is missing. The bound
// functions serve the next canOpen calls.
LIB_HANDLE LoadCanDriver(const char* path);
// Unloads a library returned by LoadCanDriver; returns 0.
int UnLoadCanDriver(LIB_HANDLE handle);

// Opens the board with the loaded driver and starts the receive thread of the
// node: every received frame is queued for dispatch on the stack's executor.
// Returns nullptr when no driver is loaded or the driver refuses the board.
CanPort* canOpen(s_BOARD* board, CO_Data* d);
// Marks the port unused, closes it through the driver and ends the receive
// thread (the driver's close wakes a blocked receive). Returns 0.
int canClose(CO_Data* d);

// Port without a driver: every frame the stack sends goes to `sink` (called
// with the stack lock held; its result is the send result, 0 for success).
// Frames for the node are fed with queueReceivedFrame or canDispatch. For
// in-process tests and simulations.
using FrameSink = std::function<UNS8(const Message&)>;
CanPort* canOpenSink(CO_Data* d, FrameSink sink);

// Sends one frame on the node's port. 0 on success, 1 when there is no port
// or the driver failed.
UNS8 canSend(CanPort* port, const Message* m);
UNS8 sendFrame(CO_Data* d, const Message& m);

// Processes one received frame for the node: NMT, node guarding, heartbeat,
// boot-up and the SDO hook. Call with the stack lock held.
void canDispatch(CO_Data* d, const Message* m);

}  // namespace canopen
