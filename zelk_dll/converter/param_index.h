#pragma once
// The parameter index: per module (0..15) a chain of parameter nodes, one node
// per address of the module's old parameter memory, built from the module's
// parameter-list files. It has its own lock, taken only by its exports and by
// the library's start and stop.
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

namespace zelk {

struct ParameterNode {
  uint32_t value = 0;
  int type = 1;         // 1 u8, 2 s8, 3 u16, 4 s16
  uint32_t number = 0;  // module-local parameter number
  uint8_t named = 0;    // 0: high-byte placeholder of a 16-bit parameter
  uint8_t changed = 0;
  uint8_t valid = 0;
  std::unique_ptr<ParameterNode> next;
};

struct ParameterIndexEntry {
  std::unique_ptr<ParameterNode> list;
  uint32_t size = 0;   // bytes of the module's old parameter range
  uint32_t count = 0;  // nodes in the chain
  uint8_t module = 0;
};

struct ParameterIndex {
  std::mutex lock;
  std::array<ParameterIndexEntry, 16> entries;
};

// Frees every node of the chain, first to last, leaving it empty.
void ZELK_Dll_param_free_list(ParameterIndexEntry& entry);
// Reads the lines of a parameter-list file into the entry's chain.
void build_index(FILE* file, ParameterIndexEntry& entry);
// Appends one node.
void add_param(ParameterIndexEntry& entry, uint32_t value, uint32_t number, uint8_t named, int type);

// Implementations of the exports (the index lock is taken inside).
int extendParameterIndex(const char* path, int module);
int clearParameterIndex();

}  // namespace zelk
