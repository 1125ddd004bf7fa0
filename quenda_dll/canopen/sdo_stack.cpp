/*
 * Binds one protocol engine to each node's data and drives it from the stack. Received frames
 * enter through a hook, outgoing frames leave through the stack's send call, and a single alarm
 * wakes the engine when a transfer may have timed out. The engine hangs off the node data as an
 * untyped pointer, so the public functions take the stack lock, fetch or create it, forward the
 * call and, after a start, re-arm the alarm. Locks nest here, for instance when a first call
 * attaches the default engine, so the lock must be re-entrant.
 */
#include "canopen/sdo_stack.h"

#include <chrono>
#include <cstring>

#include "canopen/co_can.h"
#include "canopen/co_nmt.h"
#include "canopen/co_od.h"
#include "canopen/co_timer.h"

namespace canopen {

namespace {

// The server's view of the node's own dictionary.
class DictionaryAccess : public SdoObjectAccess {
 public:
  explicit DictionaryAccess(CO_Data* d) : d_(d) {}
  uint32_t sdoRead(uint16_t index, uint8_t subIndex, std::vector<uint8_t>& out) override {
    UNS32 abortCode = 0;
    subindex* entry = findODentry(d_, index, subIndex, &abortCode);
    // A missing entry must never yield 0, which the engine would take as a successful read, hence
    // the fallback code.
    if (!entry) return abortCode ? abortCode : OD_NO_SUCH_OBJECT;
    out.assign(entry->size, 0);
    UNS32 size = entry->size;
    UNS8 type = 0;
    if (UNS32 code = getODentry(d_, index, subIndex, out.data(), &size, &type, 1)) return code;
    // The buffer starts at the entry's declared size and is then cut to the size the dictionary
    // reported.
    out.resize(size);
    return 0;
  }
  uint32_t sdoWrite(uint16_t index, uint8_t subIndex, const uint8_t* data, size_t size) override {
    UNS32 n = UNS32(size);
    return _setODentry(d_, index, subIndex, data, &n, 1);
  }

 private:
  CO_Data* d_;
};

// Client channel of a server node: the client SDO parameter (0x1280..0x12FF)
// whose node-id entry names it.
bool lookupClientChannel(CO_Data* d, uint8_t nodeId, uint16_t& toNode, uint16_t& fromNode) {
  for (UNS16 index = 0x1280; index <= 0x12FF; ++index) {
    UNS32 code = 0;
    subindex* node = findODentry(d, index, 3, &code);
    if (!node) continue;
    // Entry 3 is compared by its first byte. The first match decides: if its COB-ID entries are
    // absent or not 4 bytes, the lookup fails without trying later channels.
    if (node->size < 1 || *static_cast<const UNS8*>(node->pObject) != nodeId) continue;
    subindex* tx = findODentry(d, index, 1, &code);
    subindex* rx = findODentry(d, index, 2, &code);
    if (!tx || !rx || tx->size != 4 || rx->size != 4) return false;
    UNS32 txId = 0, rxId = 0;
    std::memcpy(&txId, tx->pObject, 4);
    std::memcpy(&rxId, rx->pObject, 4);
    // Only the 11-bit identifier is kept, so 0x40000605 gives 0x605.
    toNode = UNS16(txId & 0x7FF);
    fromNode = UNS16(rxId & 0x7FF);
    return true;
  }
  return false;
}

// SDO time-outs run on the stack's clock, as its alarms do.
uint64_t nowMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(stackNow().time_since_epoch()).count());
}

// Must stay at a fixed address, since the engine keeps a pointer to `access`. That member is
// declared first so that it is built before the engine and destroyed after it.
struct Attachment {
  Attachment(CO_Data* d, const SdoConfig& config)
      : access(d),
        engine(
            config,
            [d](const SdoFrame& f) {
              Message m{};
              m.cob_id = f.cobId;
              m.len = f.len;
              std::memcpy(m.data, f.data, sizeof m.data);
              sendFrame(d, m);
            },
            [] { return nowMs(); }) {
    engine.setObjectAccess(&access);
    engine.setChannelLookup([d](uint8_t node, uint16_t& to, uint16_t& from) {
      return lookupClientChannel(d, node, to, from);
    });
  }
  ~Attachment() {
    // A leftover alarm would otherwise fire later and clear the handle of an engine attached in
    // the meantime.
    if (alarm != TIMER_NONE) DelAlarm(alarm);
  }
  DictionaryAccess access;
  SdoEngine engine;
  TIMER_HANDLE alarm = TIMER_NONE;
  // Deadline the pending alarm was set for, in nowMs() time; meaningful only while `alarm` is set.
  uint64_t alarmAt = 0;
};

Attachment* attachmentOf(CO_Data* d) { return static_cast<Attachment*>(d->sdoEngine); }

void armTimer(CO_Data* d);

void onTimeoutAlarm(CO_Data* d, UNS32) {
  Attachment* a = attachmentOf(d);
  if (!a) return;
  // Cleared before onTimer() because a completion callback may start a transfer and call
  // armTimer(), which would otherwise count on the alarm that has just fired.
  a->alarm = TIMER_NONE;
  a->engine.onTimer();
  armTimer(d);
}

// Keeps one alarm pending at the earliest deadline of a running transfer.
void armTimer(CO_Data* d) {
  Attachment* a = attachmentOf(d);
  if (!a) return;
  std::optional<uint64_t> next = a->engine.nextDeadline();
  if (!next) return;
  // An earlier alarm is kept, which saves resetting it on every frame. With the alarm at 5000 and
  // the deadline moved to 7000, it fires, finds nothing due and is set again for 7000.
  if (a->alarm != TIMER_NONE && a->alarmAt <= *next) return;
  if (a->alarm != TIMER_NONE) a->alarm = DelAlarm(a->alarm);
  const uint64_t now = nowMs();
  // Unsigned subtraction would wrap for a deadline already past, so that case gives 0 and the
  // alarm comes after 1 ms. A deadline of 5000 at time 1000 gives 4001 ms.
  const uint64_t delay = *next > now ? *next - now : 0;
  a->alarmAt = *next;
  a->alarm = SetAlarm(d, 0, onTimeoutAlarm, ms(int64_t(delay) + 1), TIMEVAL(0));
}

void onSdoFrame(CO_Data* d, const Message* m) {
  Attachment* a = attachmentOf(d);
  if (!a || m->rtr) return;
  SdoFrame f;
  f.cobId = m->cob_id;
  f.len = m->len;
  std::memcpy(f.data, m->data, sizeof f.data);
  // Refreshed before each frame, as the node id may have changed since the engine was attached.
  a->engine.setOwnNodeId(getNodeId(d));
  a->engine.onFrame(f);
  armTimer(d);
}

// Call with the stack lock held. Even a result query or a close creates the default engine when
// none is attached.
SdoEngine& engineOf(CO_Data* d) {
  if (Attachment* a = attachmentOf(d)) return a->engine;
  return sdoAttach(d, SdoConfig{});
}

SdoCompletion wrap(CO_Data* d, SDOCallback_t cb) {
  // A null callback becomes an empty completion, not a lambda that would call a null pointer.
  if (!cb) return nullptr;
  return [d, cb](uint8_t node) { cb(d, node); };
}

}  // namespace

// The returned reference is valid until the next attach or detach on this node.
SdoEngine& sdoAttach(CO_Data* d, const SdoConfig& config) {
  StackLock lock;
  sdoDetach(d);
  SdoConfig c = config;
  c.ownNodeId = getNodeId(d);
  auto* a = new Attachment(d, c);
  d->sdoEngine = a;
  d->sdoFrameHook = onSdoFrame;
  return a->engine;
}

void sdoDetach(CO_Data* d) {
  StackLock lock;
  Attachment* a = attachmentOf(d);
  // Hook and pointer are cleared before the delete, so the node data never refers to a destroyed
  // engine.
  d->sdoFrameHook = nullptr;
  d->sdoEngine = nullptr;
  delete a;
}

UNS8 readNetworkDictCallback(CO_Data* d, UNS8 nodeId, UNS16 index, UNS8 subIndex, UNS8, SDOCallback_t Callback,
                             UNS8 useBlockMode) {
  if (useBlockMode) return kSdoStartRefused;
  StackLock lock;
  SdoEngine& e = engineOf(d);
  e.setOwnNodeId(getNodeId(d));
  UNS8 r = e.readNetworkDictCallback(nodeId, index, subIndex, wrap(d, Callback));
  // A new transfer brings its own deadline, and without this no alarm would watch a peer that
  // never answers.
  armTimer(d);
  return r;
}

UNS8 getReadResultNetworkDict(CO_Data* d, UNS8 nodeId, void* data, UNS32* size, UNS32* abortCode) {
  StackLock lock;
  return engineOf(d).getReadResultNetworkDict(nodeId, data, size, abortCode);
}

UNS8 writeNetworkDictCallBack(CO_Data* d, UNS8 nodeId, UNS16 index, UNS8 subIndex, UNS32 count, UNS8,
                              const void* data, SDOCallback_t Callback, UNS8 useBlockMode) {
  StackLock lock;
  SdoEngine& e = engineOf(d);
  e.setOwnNodeId(getNodeId(d));
  UNS8 r = e.writeNetworkDictCallBack(nodeId, index, subIndex, count, data, wrap(d, Callback), useBlockMode != 0);
  armTimer(d);
  return r;
}

UNS8 writeNetworkDict(CO_Data* d, UNS8 nodeId, UNS16 index, UNS8 subIndex, UNS32 count, UNS8, const void* data,
                      UNS8 useBlockMode) {
  StackLock lock;
  SdoEngine& e = engineOf(d);
  e.setOwnNodeId(getNodeId(d));
  UNS8 r = e.writeNetworkDict(nodeId, index, subIndex, count, data, useBlockMode != 0);
  armTimer(d);
  return r;
}

UNS8 getWriteResultNetworkDict(CO_Data* d, UNS8 nodeId, UNS32* abortCode) {
  StackLock lock;
  return engineOf(d).getWriteResultNetworkDict(nodeId, abortCode);
}

UNS8 closeSDOtransfer(CO_Data* d, UNS8 nodeId, UNS8 whoami) {
  StackLock lock;
  return engineOf(d).closeSDOtransfer(nodeId, whoami);
}

UNS32 getSDOlineRestBytes(CO_Data* d, UNS8 line) {
  StackLock lock;
  return engineOf(d).getSDOlineRestBytes(line);
}

}  // namespace canopen
