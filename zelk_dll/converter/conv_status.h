#pragma once
// The converter's status, mode and download command handlers. Each takes the
// converter lock and then the answer lock, builds one answer and returns 0 or 4.
#include <cstdint>

#include "converter/conv_data.h"
#include "converter/conv_interface.h"

namespace zelk {

// Status poll (1): the three status bytes, and the converter's clock: a poll
// of an idle converter re-reads the identification or repeats a mode change.
int ZELK_Dll_handle_ServModulStatus(PackageBuffer& answer, ConvData& conv);
// Identify and standard service mode (230).
int ZELK_Dll_handle_Standardservicemode(PackageBuffer& answer, ConvData& conv);
// Mode requests 231 (parameter), 232 (display text), 233 (update), 235 (test).
int ZELK_Dll_handle_ModeRequest(PackageBuffer& answer, ConvData& conv, uint8_t command);
// Tester command (100) and its confirmation (101).
int ZELK_Dll_handle_CmdAnf(PackageBuffer& answer, ConvData& conv, uint8_t subCommand);
int ZELK_Dll_handle_CmdAnswer(PackageBuffer& answer, ConvData& conv);

// Download blocks: display data and module firmware (202 to 208, 214, 215),
// head-unit firmware (210) and its confirmation (211).
int ZELK_Dll_handle_WriteBlockFast(PackageBuffer& answer, ConvData& conv, const uint8_t* package, uint8_t command);
int ZELK_Dll_handle_WriteBlockSw(PackageBuffer& answer, ConvData& conv, const uint8_t* package, uint8_t command);
int ZELK_Dll_handle_WriteBlockSoftwaredownloadAnswer(PackageBuffer& answer, ConvData& conv);

// The status bytes B0 (service-module state), B1 (head-unit mode bits) and B2
// (one rotating module-status code, written to target; returns 2).
uint8_t gen_srv_mod_state(ConvData& conv);
uint8_t gen_kcpu_state(ConvData& conv);
int gen_status_bytes(ConvData& conv, uint8_t* target);
int get_module_err(const ConvData& conv, unsigned n);
int get_module_state(const ConvData& conv, unsigned n);

}  // namespace zelk
