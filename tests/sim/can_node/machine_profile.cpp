/*
 * Fills a MachineNode's object dictionary from a MachineProfile. fillMachineProfile lays out the
 * typed families, then single objects, then the records of variable size, while the profile's
 * flags decide which objects are left out. Much of the content comes from profileValue, so a test
 * can compute the bytes it should read back by calling the same function.
 */
#include "machine_profile.h"

namespace simnode {

std::vector<uint8_t> profileValue(uint16_t index, uint8_t sub, size_t size) {
  std::vector<uint8_t> v(size);
  // The sum wraps to a byte: index 0x3000, sub 2 and size 2 give 768 + 34 + 0 + 1 = 803, stored as
  // 35, then 832, stored as 64.
  for (size_t i = 0; i < size; ++i) v[i] = uint8_t((index >> 4) + sub * 17 + i * 29 + 1);
  return v;
}

void fillMachineProfile(MachineNode& node, const MachineProfile& p) {
  static constexpr size_t kTypeSize[7] = {1, 2, 4, 1, 2, 4, 4};
  for (uint16_t base : {0x3000, 0x4000, 0x5000, 0x5100, 0x5200}) {
    for (uint16_t t = 0; t < 7; ++t) {
      const uint16_t index = uint16_t(base + t);
      node.addObject(index, 0, {p.entries}, true);
      for (uint8_t sub = 1; sub <= p.entries; ++sub) node.addObject(index, sub, profileValue(index, sub, kTypeSize[t]));
    }
  }
  if (!p.bootLoader) {
    node.addObject(0x1016, 1, {0, 0, 0, 0});
    node.addObject(0x2222, 1, {0});
  }
  node.addObject(0x1018, 3, {0x00, 0x01, 0x03, 0x01}, true);
  if (!p.bootLoader) node.addObject(0x2001, 1, {0, 0, 0, 0});
  if (!p.bootLoader && !p.moduleMode) node.addObject(0x5600, 1, {0, 0, 0, 0});
  node.addObject(0x5301, 1, {0x11, 0x22, 0x33, 0x44}, true);
  node.addObject(0x5406, 1, {0});
  node.addObject(0x5406, 2, {0});
  node.addObject(0x1F51, 1, {0});
  node.addObject(0x1F57, 1, {0, 0, 0, 0}, true);
  node.addObject(0x1F50, 1, {}, false, false);
  node.addObject(0x5408, 1, {}, false, false);

  // Record objects: any size may be written; reads give their stored bytes.
  const auto record = [&](uint16_t index, uint8_t sub, size_t wireSize) {
    // Signed, because the delta may be negative: a wire size of 3 with a delta of -4 gives -1,
    // which the next line clamps to an empty value.
    const int size = int(wireSize) + p.recordSizeDelta;
    node.addObject(index, sub, profileValue(index, sub, size_t(size > 0 ? size : 0)), false, false);
  };
  if (!p.bootLoader) {
    node.addObject(0x2000, 1, {0x01, 0x00, p.machineNumber, 0x00, 0x00, 0x00}, false, false);
    if (p.recordSizeDelta != 0) record(0x2000, 1, 6);
  }
  node.addObject(0x5300, 0, {p.entries}, true);
  node.addObject(0x5403, 0, {p.entries}, true);
  for (uint8_t sub = 1; sub <= p.entries; ++sub) {
    record(0x5300, sub, 16);
    record(0x5403, sub, 26);
  }
  record(0x5400, 1, 11);
  // A given version is stored as it stands, without recordSizeDelta.
  if (!p.swVersion.empty()) {
    node.addObject(0x5401, 1, p.swVersion, false, false);
  } else if (!p.bootLoader) {
    record(0x5401, 1, 3);
  }
  record(0x5402, 1, 3);
  record(0x5404, 1, 13);
  record(0x5405, 1, 13);
  record(0x5407, 1, 26);
  record(0x5410, 1, 60);
}

}  // namespace simnode
