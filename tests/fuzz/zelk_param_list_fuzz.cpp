// libFuzzer entry: the parameter-list files the ZELK library indexes for a
// module (the program hands their paths to the library), then reads of the
// module's old parameter range as the converter answers them. The chain must
// hold one node per numbered line with a known type, and a read writes only
// inside the buffer it was given.
//
// Input: [module][address (2, low first)][length][value seeds (4)] then the file.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "exports/zelk_app.h"
#include "converter/conv_data.h"
#include "converter/param_index.h"

using namespace zelk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size <= 8) return 0;
  const uint8_t module = data[0] % 16;
  const uint16_t address = uint16_t(data[1] | data[2] << 8) % 512;
  const uint16_t length = data[3];
  std::vector<char> text(reinterpret_cast<const char*>(data + 8), reinterpret_cast<const char*>(data + size));
  FILE* file = fmemopen(text.data(), text.size(), "r");
  if (!file) return 0;

  ParameterIndexEntry entry;
  entry.module = module;
  build_index(file, entry);
  std::fclose(file);
  if (entry.count > entry.size || entry.size > text.size()) std::abort();
  uint32_t nodes = 0;
  for (const ParameterNode* n = entry.list.get(); n; n = n->next.get()) {
    if (n->number != nodes || n->type < 1 || n->type > 4 || n->named > 1) std::abort();
    ++nodes;
  }
  if (nodes != entry.count) std::abort();

  // Values for a few parameters, then the read the converter makes.
  for (int k = 0; k < 4; ++k) {
    const uint32_t number = data[4 + k] % 64;
    ParameterNode* n = ZELK_Dll_param_set_value(entry, number, uint32_t(data[4 + k]) * 0x0101u);
    if ((n != nullptr) != (number < entry.count) || (n && n->number != number)) std::abort();
  }
  const uint32_t first = ZELK_Dll_param_get_last_idx(address, entry);
  if (entry.list && (first < entry.list->number || first > entry.list->number + entry.count)) std::abort();
  ConvData& conv = app().conv;
  static const bool ready = [] {
    ZELK_Dll_conv_data_init(app().conv);
    return true;
  }();
  (void)ready;
  std::vector<uint8_t> buffer(length);
  ZELK_Dll_param_read_request(address, length, entry, buffer.data(), module, conv);
  ZELK_Dll_param_free_list(entry);
  if (entry.list) std::abort();
  return 0;
}
