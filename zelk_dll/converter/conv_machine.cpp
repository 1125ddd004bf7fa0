/*
 * Turns the identification values of a head unit into a machine row, turns module entries into
 * answer bytes, and starts the requests that follow an identification. The type code has to be
 * resolved first: that sets curMachine and loads a fresh row of slot counters into
 * conv.moduleGroups. A known module entry then takes the next slot from its group's counter, so
 * the order of the entries decides their slots. Feature reads pick their handlers through
 * curMachine, and the firmware-update and parameter starts leave conv.state busy or in error.
 */
#include "converter/conv_machine.h"
#include "converter/conv_tx.h"

#include <cstring>

#include "common/zelk_log.h"
#include "converter/param_index.h"
#include "stack/zelk_layers.h"

namespace zelk {

// The columns are type code, kind, control type and handler family. Every row has control type 5,
// so feature reads of a detected machine go through entry 5 of machineHandlerTable. Type codes
// must stay unique, because detection stops at the first match.
const std::array<MachineRow, kMachineRows> machineTable = {{
    {160, 2, 5, 3}, {150, 1, 5, 0}, {151, 1, 5, 0}, {152, 1, 5, 0}, {153, 1, 5, 0}, {110, 1, 5, 2},
    {111, 1, 5, 2}, {102, 2, 5, 2}, {103, 2, 5, 2}, {106, 2, 5, 2}, {107, 2, 5, 2}, {100, 3, 5, 1},
    {101, 3, 5, 1}, {104, 3, 5, 1}, {105, 3, 5, 1}, {108, 3, 5, 1}, {109, 3, 5, 1}, {112, 3, 5, 1},
    {113, 3, 5, 1}, {114, 3, 5, 1}, {170, 1, 5, 4},
}};

// The group is an index into conv.moduleGroups. The two rows with variant 1 and 3 override the
// variant byte of the module entry.
const std::array<ModuleRow, kModuleRows> moduleTable = {{
    {"7.330-643.0", 0, 0}, {"7.329-517.0", 5, 0}, {"7.329-401.0", 1, 1}, {"7.330-673.0", 1, 3},
    {"7.330-611.0", 2, 0}, {"7.329-402.0", 3, 0}, {"7.301-512.0", 7, 0}, {"7.329-578.0", 1, 0},
    {"7.329-403.0", 4, 0}, {"7.330-619.0", 0, 0}, {"2.410-106.0", 9, 0}, {"7.330-623.0", 7, 0},
    {"7.329-533.0", 4, 0}, {"7.330-618.0", 0, 0}, {"2.410-105.0", 9, 0},
}};

namespace {

// The module-group rows by handler family.
constexpr uint8_t kGroupRows[5][14] = {
    {1, 3, 5, 7, 10, 2, 0, 12, 11, 0, 0, 0, 0, 0},
    {1, 3, 4, 5, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 3, 4, 5, 6, 2, 0, 7, 0, 0, 0, 0, 0, 0},
    {1, 3, 4, 6, 0, 2, 0, 7, 0, 0, 0, 0, 0, 0},
    {1, 3, 5, 7, 10, 2, 0, 12, 11, 0, 0, 0, 0, 0},
};

// Without a layer stack the result is ZELK_ERROR_RES, so the 0 that startFwUpdateMode passes in
// that case never counts as an answer.
uint8_t requestResult(const ConvData& conv, uint8_t r) { return conv.env.layers ? r : stack::ZELK_ERROR_RES; }

}  // namespace

bool isFwUpdateIdentification(const MachineData* data) {
  return data && data->idLength == 11 && data->idBytes.size() >= 11 &&
         std::memcmp(data->idBytes.data(), kFwUpdateIdentification, 11) == 0;
}

void init_machine_id(ConvData& conv, const MachineRow& row) {
  // A family outside 0 to 4 falls back to row 0. Copying the row also restarts the slot numbering,
  // so a repeated detection hands out slots from the beginning.
  const int family = row.handlerFamily >= 0 && row.handlerFamily < 5 ? row.handlerFamily : 0;
  std::memcpy(conv.moduleGroups.data(), kGroupRows[family], 14);
  ZELK_LOG_INFO(4, "using machine index %d", family);
}

int ZELK_Dll_PkgHandler_detect_cur_machine(ConvData& conv, int typeCode) {
  // Cleared before the search, so an unknown type code does not leave the previous machine
  // selected.
  conv.curMachine = nullptr;
  for (const MachineRow& row : machineTable) {
    if (row.typeCode != typeCode) continue;
    conv.curMachine = &row;
    init_machine_id(conv, row);
    ZELK_LOG_INFO(1, "machine type found!");
    return 0;
  }
  ZELK_LOG_ERROR("machine type unkown!");
  return 4;
}

int ZELK_Dll_handleMachineType(uint8_t* answer, ConvData& conv) {
  const auto& v = conv.idValues;
  // 0 and 255 count as not set. v[2] is not tested, only logged, and a return of 0 leaves answer
  // untouched.
  auto ok = [](uint8_t x) { return x != 0 && x != 255; };
  if (!ok(v[0]) || !ok(v[1]) || !ok(v[3])) {
    ZELK_LOG_INFO(1, "invalid machine option bytes received");
    return 0;
  }
  ZELK_LOG_INFO(3, "config: 0x%02x 0x%02x 0x%02x 0x%02x", v[0], v[1], v[2], v[3]);
  if (ZELK_Dll_PkgHandler_detect_cur_machine(conv, v[3]) != 0) {
    ZELK_LOG_INFO(1, "unable to detect current machine");
    return 0;
  }
  answer[0] = v[3];
  // For example, v[0] = 2 and v[1] = 3 give 0x32.
  answer[1] = uint8_t(v[0] + v[1] * 16);
  return 1;
}

int ZELK_Dll_handleModuleEntry(uint8_t* answer, const ModuleEntry& e, ConvData& conv) {
  const ModuleRow* row = nullptr;
  for (const ModuleRow& r : moduleTable)
    if (std::memcmp(r.materialNumber, e.data(), 11) == 0) {
      row = &r;
      break;
    }
  const char* id = reinterpret_cast<const char*>(e.data());
  if (!row) {
    ZELK_LOG_ERROR("unkown module found! (%.11s)", id);
    return 0;
  }
  ZELK_LOG_INFO(2, "module %.11s (grp start idx: 0x%02x) found", id, conv.moduleGroups[size_t(row->group)]);
  int group = row->group;
  if (group == 9) {
    ZELK_LOG_INFO(4, "DXR detected - modgroup will be faked");
    switch (conv.moduleGroups[9]) {
      case 0: group = 1; break;
      case 1: group = 2; break;
      case 2: group = 3; break;
      default:
        ZELK_LOG_ERROR("unkown DXR detected!");
        group = 0;
    }
  }
  const uint8_t slot = conv.moduleGroups[size_t(group)];
  ZELK_LOG_INFO(2, "setting state to: 0x%x var: 0x%x (idx: %d)", e[18], e[11], slot);
  // A slot beyond the state table only loses its state; the answer bytes are still built.
  if (slot < kModuleSlots) conv.moduleStates[slot].state = e[18];
  const int variant = row->variant ? row->variant : e[11];
  // The slot is added below the variant, which counts in steps of 32. In family 0, a 7.330-673.0
  // that comes first in group 1 has variant 3 and slot 3, giving 3 * 32 + 3 = 99, and the counter
  // moves on to 4.
  answer[0] = uint8_t(variant * 32 + slot);
  conv.moduleGroups[size_t(group)] = uint8_t(slot + 1);
  answer[1] = uint8_t(e[15] * 16 + (e[16] % 16));
  return 1;
}

int ZELK_Dll_featureStartReadRequest(uint16_t address, ConvData& conv) {
  ZELK_LOG_INFO(3, "requested addr: 0x%x requested length: %d", address, conv.reqLength);
  if (conv.curMachine && conv.curMachine->controlType >= 0 && conv.curMachine->controlType < 6) {
    const MachineHandlers* h = machineHandlerTable[size_t(conv.curMachine->controlType)];
    if (h) return h->featureReq(address, conv);
  }
  if (conv.curMachine) ZELK_LOG_ERROR("invalid control type selected! %d", conv.curMachine->controlType);
  return 1;
}

void startFwUpdateMode(ConvData& conv, uint8_t module) {
  const uint8_t r = requestResult(
      conv, conv.env.layers ? conv.env.layers->ZELK_ClnReqStartFirmwareUpdate(convHeadUnit(conv), module) : 0);
  if (r == stack::ZELK_OK_RES) {
    ZELK_LOG_INFO(2, "ZELK_ClnReqStartFirmwareUpdate is running (mod: %d)", module);
    conv.state = kConvBusy;
    conv.startTime = convNow(conv);
    conv.fwReqStarted = true;
    // A display update that was already requested keeps its mode; anything else becomes a plain
    // update.
    if (conv.mode_requested != ZELK_MMODE_UPDATE && conv.mode_requested != ZELK_MMODE_UPDATE_DISPLAY)
      conv.mode_requested = ZELK_MMODE_UPDATE;
  } else {
    ZELK_LOG_ERROR("ZELK_ClnReqStartFirmwareUpdate failed! %d (mod: %d)", r, module);
    conv.state = kConvError;
  }
}

void checkModuleMode(ConvData& conv) {
  if (!conv.machineData || conv.machineData->modules.empty()) return;
  // The mode is byte 19 of the first module entry. real_mode changes only when that mode starts no
  // update.
  const uint8_t mode = conv.machineData->modules[0][19];
  if (mode == ZELK_MMODE_UPDATE || mode == ZELK_MMODE_UPDATE_DISPLAY)
    startFwUpdateMode(conv, 1);
  else if (mode == ZELK_MMODE_UPDATE_MODULE)
    startFwUpdateMode(conv, conv.dstModuleModeReq);
  else
    conv.real_mode = mode;
}

void startIdentificationParameters(ConvData& conv) {
  if (startIdParamRequest(conv)) {
    conv.state = kConvBusy;
    conv.startTime = convNow(conv);
  } else {
    ZELK_LOG_ERROR("unable to request id parameters");
    conv.state = kConvError;
  }
}

}  // namespace zelk
