#include "canopen/co_can.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "canopen/co_nmt.h"

namespace canopen {

struct CanPort {
  CO_Data* d = nullptr;
  // Driver port (handle and the functions bound at open time) ...
  CAN_HANDLE handle = nullptr;
  canReceive_t receive = nullptr;
  canSend_t send = nullptr;
  canClose_t close = nullptr;
  // ... or a sink for frames of an in-process port.
  FrameSink sink;
  std::atomic<bool> used{true};
  std::thread receiver;
  std::mutex finishedMutex;
  std::condition_variable finishedChanged;
  bool finished = false;  // the receive thread has left the driver for good
};

namespace {

struct DriverFunctions {
  canReceive_t receive = nullptr;
  canSend_t send = nullptr;
  canOpen_t open = nullptr;
  canClose_t close = nullptr;
  canChangeBaudRate_t changeBaudRate = nullptr;
};

std::mutex g_driverMutex;
DriverFunctions g_driver;

void receiveLoop(CanPort* port) {
  while (port->used.load()) {
    Message m{};
    if (port->receive(port->handle, &m) != 0) {
      // Not closed by canClose: the device went away under the port.
      if (port->used.load() && port->d->lineLost != nullptr) port->d->lineLost(port->d);
      break;
    }
    if (!port->used.load()) break;
    queueReceivedFrame(port->d, m);
  }
  std::lock_guard<std::mutex> g(port->finishedMutex);
  port->finished = true;
  port->finishedChanged.notify_all();
}

}  // namespace

LIB_HANDLE LoadCanDriver(const char* path) {
  if (path == nullptr) return nullptr;
  void* lib = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return nullptr;
  DriverFunctions f;
  f.receive = reinterpret_cast<canReceive_t>(::dlsym(lib, "canReceive_driver"));
  f.send = reinterpret_cast<canSend_t>(::dlsym(lib, "canSend_driver"));
  f.open = reinterpret_cast<canOpen_t>(::dlsym(lib, "canOpen_driver"));
  f.close = reinterpret_cast<canClose_t>(::dlsym(lib, "canClose_driver"));
  f.changeBaudRate = reinterpret_cast<canChangeBaudRate_t>(::dlsym(lib, "canChangeBaudRate_driver"));
  if (!f.receive || !f.send || !f.open || !f.close || !f.changeBaudRate) {
    ::dlclose(lib);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(g_driverMutex);
  g_driver = f;
  return lib;
}

int UnLoadCanDriver(LIB_HANDLE handle) {
  if (handle != nullptr) {
    {
      std::lock_guard<std::mutex> g(g_driverMutex);
      g_driver = DriverFunctions{};
    }
    ::dlclose(handle);
  }
  return 0;
}

CanPort* canOpen(s_BOARD* board, CO_Data* d) {
  DriverFunctions f;
  {
    std::lock_guard<std::mutex> g(g_driverMutex);
    f = g_driver;
  }
  if (f.open == nullptr || d == nullptr) return nullptr;
  CAN_HANDLE h = f.open(board);
  if (h == nullptr) return nullptr;
  auto* port = new CanPort;
  port->d = d;
  port->handle = h;
  port->receive = f.receive;
  port->send = f.send;
  port->close = f.close;
  {
    StackLock lock;
    d->canHandle = port;
  }
  port->receiver = std::thread(receiveLoop, port);
  return port;
}

CanPort* canOpenSink(CO_Data* d, FrameSink sink) {
  auto* port = new CanPort;
  port->d = d;
  port->sink = std::move(sink);
  StackLock lock;
  d->canHandle = port;
  return port;
}

int canClose(CO_Data* d) {
  if (d == nullptr) return 0;
  CanPort* port = nullptr;
  {
    StackLock lock;
    port = d->canHandle;
    d->canHandle = nullptr;
  }
  if (port == nullptr) return 0;
  port->used = false;
  if (port->close != nullptr) port->close(port->handle);  // wakes a blocked receive
  if (port->receiver.joinable()) {
    bool finished = false;
    {
      std::unique_lock<std::mutex> lk(port->finishedMutex);
      finished = port->finishedChanged.wait_for(lk, std::chrono::milliseconds(1000), [&] { return port->finished; });
    }
    if (!finished) {
      // A driver that does not give its receive back: leave the thread and its
      // port to it rather than cut it off or free memory it still uses.
      std::fprintf(stderr, "canClose(): receive thread did not end within 1000 ms\n");
      port->receiver.detach();
      return 0;
    }
    port->receiver.join();
  }
  delete port;
  return 0;
}

UNS8 canSend(CanPort* port, const Message* m) {
  if (port == nullptr || m == nullptr || !port->used.load()) return 1;
  if (port->sink) return port->sink(*m);
  if (port->send == nullptr) return 1;
  return port->send(port->handle, m);
}

UNS8 sendFrame(CO_Data* d, const Message& m) { return d == nullptr ? 1 : canSend(d->canHandle, &m); }

void proceedNMTstateChange(CO_Data* d, const Message* m);
void proceedNODE_GUARD(CO_Data* d, const Message* m);

void canDispatch(CO_Data* d, const Message* m) {
  if (d == nullptr || m == nullptr) return;
  const UNS16 cob = m->cob_id & 0x7FF;
  const UNS16 function = cob >> 7;
  switch (function) {
    case 0x0:  // NMT
      if (cob == 0) proceedNMTstateChange(d, m);
      break;
    case 0xB:  // SDO responses (0x580..0x5FF)
    case 0xC:  // SDO requests (0x600..0x67F)
      if (d->csSDO && d->sdoFrameHook != nullptr && m->rtr == 0) d->sdoFrameHook(d, m);
      break;
    case 0xE:  // NMT error control: heartbeat, boot-up, node guarding
      proceedNODE_GUARD(d, m);
      break;
    default:
      break;  // no PDO, SYNC, TIME or emergency objects in this stack
  }
}

}  // namespace canopen
