// The library's command handlers. The converter's command logic (status and
// mode commands, block reads and writes, module configuration, firmware
// update) needs the stack's client requests and the machine detection, which
// this build does not carry yet; until they are there every command finds no
// detected machine, and a handler without a detected machine builds no answer
// and fails with 4, so the main program's answer watchdog reports the link.
#include "common/zelk_log.h"
#include "converter/conv_data.h"
#include "converter/conv_interface.h"

namespace zelk {

namespace {

int noMachine(PackageBuffer& answer, ConvData& conv) {
  std::lock_guard<std::recursive_mutex> convLock(conv.lock);
  std::lock_guard<std::mutex> answerLock(answer.lock);
  return 4;
}

int status(PackageBuffer& a, ConvData& c) { return noMachine(a, c); }
int readBlock(PackageBuffer& a, ConvData& c, const uint8_t*, uint8_t) { return noMachine(a, c); }
int readBlockAnswer(PackageBuffer& a, ConvData& c, uint8_t) { return noMachine(a, c); }
int withPackage(PackageBuffer& a, ConvData& c, const uint8_t*) { return noMachine(a, c); }
int plain(PackageBuffer& a, ConvData& c) { return noMachine(a, c); }
int withSub(PackageBuffer& a, ConvData& c, uint8_t) { return noMachine(a, c); }
int withPackageAndCommand(PackageBuffer& a, ConvData& c, const uint8_t*, uint8_t) { return noMachine(a, c); }

const ConvHandlers kHandlers = {
    status,                 // ServModulStatus
    readBlock,              // ReadBlock
    readBlockAnswer,        // ReadBlockAnswer
    withPackage,            // WriteEepromBlock
    plain,                  // WriteEepromBlockAnswer
    withPackage,            // WriteBlock
    plain,                  // WriteBlockAnswer
    plain,                  // ModulConfigRequest
    plain,                  // ModulConfigPick
    withSub,                // CmdAnf
    plain,                  // CmdAnswer
    withPackageAndCommand,  // WriteBlockFast
    withPackageAndCommand,  // WriteBlockSw
    plain,                  // WriteBlockSoftwaredownloadAnswer
    plain,                  // Standardservicemode
    withSub,                // ModeRequest
};

}  // namespace

const ConvHandlers& defaultConvHandlers() { return kHandlers; }

}  // namespace zelk
