/*
 * Holds the converter's CANopen object dictionary in static tables and answers lookups in it.
 * Values sit in plain variables, sub-index tables point at them with access, type and size, and
 * objdict lists those tables in ascending index order. NodrelOD_Data hands the whole to the stack.
 * The lookup computes positions instead of searching, so the rows of objdict and the kPos
 * constants must change together.
 */
#include "NodrelOD.h"

#include <array>
#include <cstring>

using namespace canopen;

namespace {

// ---- values ----
UNS8 ownNodeId = 0;

UNS32 obj1000 = 0;  // device type
UNS8 obj1001 = 0;   // error register
UNS8 obj1016Count = 1;
// Node 10 with 1000 ms, for example, is 0x000A03E8.
UNS32 obj1016[1] = {0};  // heartbeat consumer: (node id << 16) | time in ms
UNS16 obj1017 = 0;       // heartbeat producer time in ms
UNS8 obj1018Count = 4;
UNS32 obj1018[4] = {0, 0, 0, 0};  // vendor id, product code, revision number, serial number
UNS8 obj1200Count = 2;
UNS32 obj1200[2] = {0x600, 0x580};  // the stack adds the own node id

constexpr int kClientChannels = 127;  // 0x1280 .. 0x12FE, server node id = index - 0x1280
struct ClientSdo {
  UNS8 count;
  UNS32 cobToServer;
  UNS32 cobFromServer;
  UNS8 serverNode;
};
std::array<ClientSdo, kClientChannels> obj1280 = [] {
  std::array<ClientSdo, kClientChannels> a{};
  // Node 10 is found at index 0x128A with the identifiers 0x60A and 0x58A. The leading 3 is the
  // highest sub-index, not the number of entries.
  for (int n = 0; n < kClientChannels; ++n) a[n] = {3, 0x600u + UNS32(n), 0x580u + UNS32(n), UNS8(n)};
  return a;
}();

UNS8 obj2000Count = 1;
UNS8 obj2000Domain[1] = {0};  // DOMAIN of size 0
UNS8 obj2222Count = 1;
UNS8 obj2222 = 0;

// With sub 0 in front this makes 255 entries, sub-indices 0 to 254; CANopen reserves 255.
constexpr int kMirrorSubs = 254;
UNS8 mirrorCount = kMirrorSubs;  // sub 0 of every mirror index (read-only)
UNS8 obj3000[kMirrorSubs];
UNS16 obj3001[kMirrorSubs];
UNS32 obj3002[kMirrorSubs];
INTEGER8 obj3003[kMirrorSubs];
INTEGER16 obj3004[kMirrorSubs];
INTEGER32 obj3005[kMirrorSubs];
REAL32 obj3006[kMirrorSubs];
UNS8 obj4000[kMirrorSubs];
UNS16 obj4001[kMirrorSubs];
UNS32 obj4002[kMirrorSubs];
INTEGER8 obj4003[kMirrorSubs];
INTEGER16 obj4004[kMirrorSubs];
// From here the two families differ: offset 5 is a REAL32 where 0x3005 is an INTEGER32, and offset
// 6 is an UNS8 where 0x3006 is a REAL32.
REAL32 obj4005[kMirrorSubs];
UNS8 obj4006[kMirrorSubs];

UNS8 obj5406Count = 2;
UNS8 obj5406[2] = {0, 0};

// ---- sub-index tables ----
subindex sub1000[1] = {{RO, kUnsigned32, 4, &obj1000}};
subindex sub1001[1] = {{RO, kUnsigned8, 1, &obj1001}};
subindex sub1016[2] = {{RO, kUnsigned8, 1, &obj1016Count}, {RW, kUnsigned32, 4, &obj1016[0]}};
subindex sub1017[1] = {{RW, kUnsigned16, 2, &obj1017}};
subindex sub1018[5] = {{RO, kUnsigned8, 1, &obj1018Count},
                       {RO, kUnsigned32, 4, &obj1018[0]},
                       {RO, kUnsigned32, 4, &obj1018[1]},
                       {RO, kUnsigned32, 4, &obj1018[2]},
                       {RO, kUnsigned32, 4, &obj1018[3]}};
subindex sub1200[3] = {{RO, kUnsigned8, 1, &obj1200Count},
                       {RO, kUnsigned32, 4, &obj1200[0]},
                       {RO, kUnsigned32, 4, &obj1200[1]}};
// The rows hold addresses into obj1280, so a write through the dictionary changes the channel
// itself.
std::array<std::array<subindex, 4>, kClientChannels> sub1280 = [] {
  std::array<std::array<subindex, 4>, kClientChannels> a{};
  for (int n = 0; n < kClientChannels; ++n) {
    ClientSdo& c = obj1280[n];
    a[n] = {{{RO, kUnsigned8, 1, &c.count},
             {RW, kUnsigned32, 4, &c.cobToServer},
             {RW, kUnsigned32, 4, &c.cobFromServer},
             {RW, kUnsigned8, 1, &c.serverNode}}};
  }
  return a;
}();
subindex sub2000[2] = {{RO, kUnsigned8, 1, &obj2000Count}, {RW, kDomain, 0, obj2000Domain}};
subindex sub2222[2] = {{RO, kUnsigned8, 1, &obj2222Count}, {RW, kUnsigned8, 1, &obj2222}};
subindex sub5406[3] = {{RO, kUnsigned8, 1, &obj5406Count},
                       {RW, kUnsigned8, 1, &obj5406[0]},
                       {RW, kUnsigned8, 1, &obj5406[1]}};

using MirrorTable = std::array<subindex, kMirrorSubs + 1>;
// Sub-index n maps to values[n - 1], so sub 1 is values[0] and sub 254 is values[253]. The size
// follows from T, but the type code is passed by hand and must match it. The array needs
// kMirrorSubs elements.
template <typename T>
MirrorTable mirror(T* values, UNS8 type) {
  MirrorTable t{};
  t[0] = {RO, kUnsigned8, 1, &mirrorCount};
  for (int i = 0; i < kMirrorSubs; ++i) t[i + 1] = {RW, type, UNS32(sizeof(T)), &values[i]};
  return t;
}
// Parameter mirror 0x3000..0x3006 and counter mirror 0x4000..0x4006.
std::array<MirrorTable, 7> sub3000 = {
    mirror(obj3000, kUnsigned8), mirror(obj3001, kUnsigned16), mirror(obj3002, kUnsigned32),
    mirror(obj3003, kInteger8),  mirror(obj3004, kInteger16),  mirror(obj3005, kInteger32),
    mirror(obj3006, kReal32)};
std::array<MirrorTable, 7> sub4000 = {
    mirror(obj4000, kUnsigned8), mirror(obj4001, kUnsigned16), mirror(obj4002, kUnsigned32),
    mirror(obj4003, kInteger8),  mirror(obj4004, kInteger16),  mirror(obj4005, kReal32),
    mirror(obj4006, kUnsigned8)};

// ---- write-handler tables (one slot per sub-index) ----
ODCallback_t cb1016[2];
ODCallback_t cb1017[1];
ODCallback_t cb1018[5];
ODCallback_t cb1200[3];
ODCallback_t cb2000[2];
ODCallback_t cb2222[2];
// The first subscript is the offset from 0x3000, the second the sub-index with slot 0 for the
// count. The dimensions must follow those of the mirror tables.
ODCallback_t cb3000[7][kMirrorSubs + 1];
ODCallback_t cb4000[7][kMirrorSubs + 1];
ODCallback_t cb5406[3];

// ---- index table in dictionary order ----
std::array<indextable, kNodrelOD_IndexCount> objdict = [] {
  std::array<indextable, kNodrelOD_IndexCount> t{};
  // Rows are appended in ascending index order. A new object needs its row here, a matching
  // position and a case in the lookup.
  int p = 0;
  t[p++] = {sub1000, 1, 0x1000};
  t[p++] = {sub1001, 1, 0x1001};
  t[p++] = {sub1016, 2, 0x1016};
  t[p++] = {sub1017, 1, 0x1017};
  t[p++] = {sub1018, 5, 0x1018};
  t[p++] = {sub1200, 3, 0x1200};
  for (int n = 0; n < kClientChannels; ++n) t[p++] = {sub1280[n].data(), 4, UNS16(0x1280 + n)};
  t[p++] = {sub2000, 2, 0x2000};
  t[p++] = {sub2222, 2, 0x2222};
  for (int i = 0; i < 7; ++i) t[p++] = {sub3000[i].data(), kMirrorSubs + 1, UNS16(0x3000 + i)};
  for (int i = 0; i < 7; ++i) t[p++] = {sub4000[i].data(), kMirrorSubs + 1, UNS16(0x4000 + i)};
  t[p++] = {sub5406, 3, 0x5406};
  return t;
}();

// Positions in `objdict`.
constexpr int kPos1280 = 6;
// The positions work out as 133 for 0x2000, 135 for 0x3000, 142 for 0x4000 and 149 for 0x5406.
constexpr int kPos2000 = kPos1280 + kClientChannels;
constexpr int kPos3000 = kPos2000 + 2;
constexpr int kPos4000 = kPos3000 + 7;
constexpr int kPos5406 = kPos4000 + 7;
// Catches an added or dropped row as long as the constants follow, but not two rows that changed
// places.
static_assert(kPos5406 + 1 == kNodrelOD_IndexCount);

// The stack gets pointers to the same variables the dictionary entries use, so a heartbeat time
// written through 0x1016 or 0x1017 is the one it sees.
CO_Data makeNodeData() {
  CO_Data d;
  d.bDeviceNodeId = &ownNodeId;
  d.objdict = objdict.data();
  d.objdictSize = kNodrelOD_IndexCount;
  d.scanIndexOD = NodrelOD_scanIndexOD;
  d.valueRangeTest = NodrelOD_valueRangeTest;
  d.ConsumerHeartbeatCount = &obj1016Count;
  d.ConsumerHeartbeatEntries = obj1016;
  d.ProducerHeartBeatTime = &obj1017;
  return d;
}

}  // namespace

CO_Data NodrelOD_Data = makeNodeData();

// Computes the position from the index without a search. Index 0x128A, for example, gives 6 + 10 =
// 16. The objects 0x1000 and 0x1001 and the client channels have no handler table, so their
// callers get a null one.
const indextable* NodrelOD_scanIndexOD(UNS16 wIndex, UNS32* errorCode, ODCallback_t** callbacks) {
  int pos = -1;
  ODCallback_t* cb = nullptr;
  switch (wIndex) {
    case 0x1000: pos = 0; break;
    case 0x1001: pos = 1; break;
    case 0x1016: pos = 2; cb = cb1016; break;
    case 0x1017: pos = 3; cb = cb1017; break;
    case 0x1018: pos = 4; cb = cb1018; break;
    case 0x1200: pos = 5; cb = cb1200; break;
    case 0x2000: pos = kPos2000; cb = cb2000; break;
    case 0x2222: pos = kPos2000 + 1; cb = cb2222; break;
    case 0x5406: pos = kPos5406; cb = cb5406; break;
    default:
      if (wIndex >= 0x1280 && wIndex <= 0x12FE) {
        pos = kPos1280 + (wIndex - 0x1280);
      } else if (wIndex >= 0x3000 && wIndex <= 0x3006) {
        pos = kPos3000 + (wIndex - 0x3000);
        cb = cb3000[wIndex - 0x3000];
      } else if (wIndex >= 0x4000 && wIndex <= 0x4006) {
        pos = kPos4000 + (wIndex - 0x4000);
        cb = cb4000[wIndex - 0x4000];
      }
      break;
  }
  // Set for unknown indices too, so the caller is not left with a table from an earlier lookup.
  // Both output pointers may be null.
  if (callbacks != nullptr) *callbacks = cb;
  if (pos < 0) {
    if (errorCode != nullptr) *errorCode = OD_NO_SUCH_OBJECT;
    return nullptr;
  }
  if (errorCode != nullptr) *errorCode = OD_SUCCESSFUL;
  return &objdict[size_t(pos)];
}

UNS32 NodrelOD_valueRangeTest(UNS8 typeValue, void* value) {
  // For this range type only 0 is allowed, and just one byte is read. Other types and a null value
  // pass unchecked.
  if (typeValue == 0x9F && value != nullptr && *static_cast<const UNS8*>(value) != 0) return OD_VALUE_RANGE_EXCEEDED;
  return 0;
}
