#pragma once
// The converter interface: the main program writes one service-protocol
// telegram (without its checksum) and then reads the answer byte by byte, as
// from a serial line.
//
// Written telegram: [0] start byte, [1] length L, [2] command, [3..] data.
// Answer telegram:  0xAA, L, command, state, data (L - 2 bytes), checksum;
//                   L counts command, state and data; the whole answer is L + 3
//                   bytes, L at most 252.
#include <cstdint>
#include <mutex>

namespace zelk {

struct ConvData;

inline constexpr uint16_t kPackageCapacity = 1024;

struct PackageBuffer {
  uint8_t data[kPackageCapacity] = {};
  uint16_t size = 0;      // valid bytes in data
  uint16_t position = 0;  // next byte to hand out
  std::mutex lock;
};

// Answer builder. A handler calls old_pkg_begin first, then writes its data
// from offset 4 and old_pkg_set_state, and old_pkg_finish last.
void old_pkg_begin(PackageBuffer& answer, uint8_t length, uint8_t command);
void old_pkg_set_state(PackageBuffer& answer, uint8_t state);
void old_pkg_finish(PackageBuffer& answer);
// Service-protocol checksum over bytes[0 .. n - 2]: 32-bit sum folded twice
// (s = (s >> 8) + (s & 0xFF)), then 255 - (s & 0xFF).
uint8_t old_pkg_checksum(unsigned n, const uint8_t* bytes);

// The command handlers. Each gets the answer buffer and conv_data, takes the
// conv_data lock and then the answer lock, builds at most one answer and returns
// 0 or 4. Tests may install their own set to watch the dispatch.
struct ConvHandlers {
  int (*ServModulStatus)(PackageBuffer& answer, ConvData& conv);
  int (*ReadBlock)(PackageBuffer& answer, ConvData& conv, const uint8_t* package, uint8_t command);
  int (*ReadBlockAnswer)(PackageBuffer& answer, ConvData& conv, uint8_t command);
  int (*WriteEepromBlock)(PackageBuffer& answer, ConvData& conv, const uint8_t* package);
  int (*WriteEepromBlockAnswer)(PackageBuffer& answer, ConvData& conv);
  int (*WriteBlock)(PackageBuffer& answer, ConvData& conv, const uint8_t* package);
  int (*WriteBlockAnswer)(PackageBuffer& answer, ConvData& conv);
  int (*ModulConfigRequest)(PackageBuffer& answer, ConvData& conv);
  int (*ModulConfigPick)(PackageBuffer& answer, ConvData& conv);
  int (*CmdAnf)(PackageBuffer& answer, ConvData& conv, uint8_t subCommand);
  int (*CmdAnswer)(PackageBuffer& answer, ConvData& conv);
  int (*WriteBlockFast)(PackageBuffer& answer, ConvData& conv, const uint8_t* package, uint8_t command);
  int (*WriteBlockSw)(PackageBuffer& answer, ConvData& conv, const uint8_t* package, uint8_t command);
  int (*WriteBlockSoftwaredownloadAnswer)(PackageBuffer& answer, ConvData& conv);
  int (*Standardservicemode)(PackageBuffer& answer, ConvData& conv);
  int (*ModeRequest)(PackageBuffer& answer, ConvData& conv, uint8_t command);
};

// The library's handlers.
const ConvHandlers& defaultConvHandlers();
// Replaces the handler set (nullptr restores the library's own).
void setConvHandlers(const ConvHandlers* handlers);

// Dispatches a telegram by its command byte, the answer going to `answer`;
// 0 or 4.
int handleOldPkg(PackageBuffer& answer, ConvData& conv, unsigned length, const uint8_t* package);

}  // namespace zelk
