#pragma once
// Fills a simulated machine node with the objects the converter's client
// reads and writes: the typed families (sub 0 = number of entries), identity,
// modes, the error buffer and every record object at its wire size (or, to
// provoke short and long answers, shorter or longer by a fixed amount).
#include <cstdint>
#include <vector>

#include "machine_node.h"

namespace simnode {

struct MachineProfile {
  uint8_t entries = 4;       // entries of every typed family, error buffer and 0x5403
  int recordSizeDelta = 0;   // added to every record object's wire size
  bool bootLoader = false;   // a machine in its boot loader: no 0x1016 and no 0x2222
};

// Value of entry `sub` of a typed family object: `size` bytes derived from
// index and sub-index, so that each read has its own expected bytes.
std::vector<uint8_t> profileValue(uint16_t index, uint8_t sub, size_t size);

void fillMachineProfile(MachineNode& node, const MachineProfile& profile = {});

}  // namespace simnode
