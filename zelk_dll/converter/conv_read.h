#pragma once
// Reading blocks: the read commands 5 (16-bit address) and 7 (8-bit address)
// and their fetches 6 and 8.
#include <cstdint>

#include "converter/conv_data.h"
#include "converter/conv_interface.h"

namespace zelk {

int ZELK_Dll_handle_ReadBlock(PackageBuffer& answer, ConvData& conv, const uint8_t* package, uint8_t command);
int ZELK_Dll_handle_ReadBlockAnswer(PackageBuffer& answer, ConvData& conv, uint8_t command);

}  // namespace zelk
