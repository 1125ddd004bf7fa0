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

struct ConvData;

// Implementations of the exports. The converter lock is taken first, then the
// index lock, so that no chain is freed or grown under a running read or write.
int extendParameterIndex(ConvData& conv, const char* path, int module);
int clearParameterIndex(ConvData& conv);

// Operations of the converter (its lock held).
// The module-local number at which the chain reaches an old address: the
// first node's number + min(address, count); 0 for an empty chain.
uint32_t ZELK_Dll_param_get_last_idx(uint16_t address, const ParameterIndexEntry& entry);
// Starts the read of the old range [address, address + reqLength) of module
// dstModule: 1 started or nothing to read, 3 the request did not start.
int ZELK_Dll_param_start_read_request(uint16_t address, ConvData& conv);
// Writes the stored values of an old range into data (data[0] is the byte at
// address), and the checksum substitute where the machine wants it.
void ZELK_Dll_param_read_request(uint16_t address, uint16_t length, const ParameterIndexEntry& entry, uint8_t* data,
                                 uint8_t module, const ConvData& conv);
ParameterNode* ZELK_Dll_param_set_value(ParameterIndexEntry& entry, uint32_t number, uint32_t value);
ParameterNode* ZELK_Dll_param_find_changed(ParameterIndexEntry& entry);
bool ZELK_Dll_param_set_changed(ParameterIndexEntry& entry, uint32_t number, uint8_t flag);
ParameterNode* ZELK_Dll_param_find(ParameterIndexEntry& entry, uint32_t number);
inline int ZELK_Dll_param_type_to_size(int) { return 1; }
// Starts the read of the four identification parameters of the head unit.
bool startIdParamRequest(ConvData& conv);
// Reads the parameter-list revisions and waits up to 5 s for them: 0 or 4.
int checkParameterRevision(ConvData& conv);

}  // namespace zelk
