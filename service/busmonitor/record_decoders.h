#pragma once
// The record decoders of an acquisition: each of the 720 ring bytes explained
// in the grid (role, hexadecimal value, source, meaning), the module byte of
// a record sent by the head CPU turned into the plain module number, and the
// ticked stop triggers fired. Three decoders of one structure (default,
// compact protocol, hybrid module) and the byte-tag view of the ZELK mode.
#include "busmonitor/bus_grid.h"
#include "engine/family.h"

#include <array>
#include <cstdint>

namespace busmon {

enum class Decoder { Default, Compact, HybridModule, Zelk };

// The decoder of the connected controller, in this order of choice.
Decoder chooseDecoder(bool compactProtocol, int controllerFamily, bool zelkMode);

// What a decoder reads of the bus configuration.
struct BusConfig {
  int family = 0;
  int subFamily = 0;
  const uint8_t* slotTypes = nullptr;  // SlotModuleType
  int slotCount = 0;
  // Module type of slot `i`; 0 outside the table (never matches a type).
  int slotType(int i) const { return i >= 0 && i < slotCount && slotTypes ? slotTypes[i] : -1; }
};

// Role names of the bytes of a record, by offset mod 6.
extern const std::array<const char*, 6> kRoleNames;

// Grid set-up of the three record decoders (column 1 roles, column 0
// offsets, grey record starts, white meaning column) and their captions.
void setUpRecordGrid(Decoder d, Grid& g, Controls& c);

// Module name of module number `n` (0..10) in the default decoder; empty
// when the slot holds no named type. `named` is false where the family
// gives no names at all (column 5 then keeps its text).
QString defaultModuleName(const BusConfig& bus, int n, bool* named);
// Module name of the hybrid-module decoder (100, 128..139); empty otherwise.
QString hybridModuleName(int n);

// Trigger effects of one decode.
struct TriggerHits {
  bool fired = false;  // SingleShot: stop after this fetch's archive block
};

// Decodes the ring: `ring` is BusMonitorBuffer (module bytes of records from
// the head CPU are changed), `copy` receives the raw bytes first.
TriggerHits decodeRing(Decoder d, const BusConfig& bus, uint8_t* ring, uint8_t* copy, Grid& g, Controls& c);

// ZELK mode: the tag table of a traced byte.
struct ZelkTag {
  int tag;
  const char* side;   // "S" or "E"
  const char* field;  // column 4
};
// Nullptr for a tag outside the table.
const ZelkTag* zelkTag(int tag);
// Grid set-up of the ZELK-mode view (captions and controls included).
void setUpZelkGrid(Grid& g, Controls& c);
// One pass of the ZELK-mode view over bytes and tags; true when a mark byte
// matched (Buspointer(1) then holds its offset - 2).
bool drawZelkPass(const uint8_t* bytes, const uint8_t* tags, int posStart, uint32_t counterA, uint32_t counterB,
                  Grid& g, Controls& c);

}  // namespace busmon
