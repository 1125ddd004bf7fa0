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
  bool bootLoader = false;   // a machine in its boot loader: no 0x1016, 0x2222, 0x2000, 0x2001, 0x5401, 0x5600
  uint8_t machineNumber = 4;  // 0x2000:1 machine number (1 to 6, 9: the models; 4 is a Q26N)
  bool moduleMode = false;    // a module: no machine-mode object 0x5600, only 0x2001
  std::vector<uint8_t> swVersion;  // 0x5401:1 as on the wire; empty: derived like the other records
};

// Value of entry `sub` of a typed family object: `size` bytes derived from
// index and sub-index, so that each read has its own expected bytes.
std::vector<uint8_t> profileValue(uint16_t index, uint8_t sub, size_t size);

void fillMachineProfile(MachineNode& node, const MachineProfile& profile = {});

}  // namespace simnode
