#pragma once
// Writing blocks: the write commands 11 (16-bit address) and 13 (8-bit
// address) and their confirmations 12 and 14.
#include <cstdint>

#include "converter/conv_data.h"
#include "converter/conv_interface.h"

namespace zelk {

int ZELK_Dll_handle_WriteEepromBlock(PackageBuffer& answer, ConvData& conv, const uint8_t* package);
int ZELK_Dll_handle_WriteEepromBlockAnswer(PackageBuffer& answer, ConvData& conv);
int ZELK_Dll_handle_WriteBlock(PackageBuffer& answer, ConvData& conv, const uint8_t* package);
int ZELK_Dll_handle_WriteBlockAnswer(PackageBuffer& answer, ConvData& conv);

}  // namespace zelk
