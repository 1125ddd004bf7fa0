#include "exports/zelk_exports.h"

#include <sys/resource.h>
#include <unistd.h>

#include <dirent.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "exports/zelk_app.h"
#include "common/zelk_config.h"
#include "common/zelk_log.h"
#include "exports/zelk_stack_binding.h"
#include "converter/conv_data.h"
#include "converter/conv_interface.h"
#include "converter/param_index.h"

using namespace zelk;

namespace {

constexpr int kBuildMajor = 0, kBuildMinor = 9, kBuildPatch = 65;

void set_cfg_data() {
  App& a = app();
  const Config config = readConfig(kConfigFileName);
  log::setLevel(config.dbgLevel);
  log::setSizeLimit(log::kDefaultSizeLimit);
  a.fwUpdateCacheEnabled = config.fwUpdateCache;
  a.fwUpdateCacheEnabledTemporary = config.fwUpdateCache;
  ZELK_LOG_INFO(1, "Config:");
  ZELK_LOG_INFO(1, "dbg_level=%d;", config.dbgLevel);
  ZELK_LOG_INFO(1, "fw_upd_cache=%d;", config.fwUpdateCache);
  // The access strings are secrets: applied, never logged.
  for (uint8_t level = 1; level <= 3; ++level) stackSetAccessString(level, config.access[level - 1].data());
}

// Linux nice values are per thread: raising "the process" means every thread
// that exists now; threads started later inherit from their creator.
bool raiseProcessPriority() {
  constexpr int kHighPriorityNice = -10;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return false;
  bool ok = true;
  while (dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const int tid = std::atoi(entry->d_name);
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, id_t(tid));
    if (errno == 0 && current <= kHighPriorityNice) continue;
    if (::setpriority(PRIO_PROCESS, id_t(tid), kHighPriorityNice) != 0) ok = false;
  }
  ::closedir(tasks);
  return ok;
}

}  // namespace

int ZELK_Dll_Init(int address, const char* port) {
  // Keeping the system awake while the library is started has no portable
  // counterpart here; the machine's power settings apply.
  App& a = app();
  int result = 0;
  if (a.initialised) {
    result = 1;
  } else {
    set_cfg_data();
    ZELK_LOG_INFO(3, "++");
    ZELK_LOG_INFO(1, "build version: %d.%02d.%d", kBuildMajor, kBuildMinor, kBuildPatch);
    ZELK_LOG_INFO(1, "build date: %s %s", __DATE__, __TIME__);
    if (!ZELK_Dll_InitComPort(port)) {
      ZELK_LOG_ERROR("Unable to open com port! (%s)", port ? port : "");
      result = 4;
    } else {
      for (size_t m = 0; m < a.paramIndex.entries.size(); ++m) a.paramIndex.entries[m].module = uint8_t(m);
      ZELK_Dll_conv_data_init(a.conv);
      a.headUnitAddress = uint8_t(address & 0xFF);
      a.identInterval = 2500;
      a.conv.env.layers = &libraryLayers();
      stackInit();
      // Raised before the threads start, so that they inherit it and the stack
      // thread's own higher priority is not lowered again afterwards.
      if (raiseProcessPriority())
        ZELK_LOG_INFO(2, "priority class set to HIGH_PRIORITY_CLASS");
      else
        ZELK_LOG_ERROR("unable to set process priority to HIGH_PRIORITY_CLASS");
      if (!ZELK_Dll_zelk_exec_start()) ZELK_LOG_ERROR("Unable to start ZELK exec thread!");
      if (ZELK_Dll_serialCommStart()) {
        a.initialised = true;
      } else {
        // No window to show a message in: the text goes to the log. Everything
        // this start set up is released again, so that the next start can open
        // the port.
        ZELK_LOG_ERROR("Unable to start serial rx thread!");
        ZELK_Dll_zelk_exec_stop();
        ZELK_Dll_serialCommStop();
        ZELK_Dll_conv_data_free(a.conv);
        result = 4;
      }
    }
  }
  ZELK_LOG_INFO(3, "-- %d", result);
  return result;
}

int ZELK_Dll_DeInit(void) {
  App& a = app();
  if (a.initialised) {
    ZELK_Dll_zelk_exec_stop();
    ZELK_Dll_serialCommStop();
    {
      ConvLock lock(a.conv.lock);
      ZELK_Dll_free_machine_data(a.conv.machineData);
    }
    clearParameterIndex();
    ZELK_Dll_conv_data_free(a.conv);
    a.initialised = false;
  }
  log::close();
  return 0;
}

int ZELK_Dll_ConvWriteData(unsigned len, const unsigned char* data) {
  ZELK_LOG_INFO(3, "++");
  App& a = app();
  int result = 4;
  if (a.initialised && len <= kPackageCapacity && (data || len == 0)) {
    std::lock_guard<std::mutex> lock(a.input.lock);
    if (len) std::memcpy(a.input.data, data, len);
    if (log::enabled(3))
      for (unsigned i = 0; i < len; ++i) ZELK_LOG_INFO(3, "0x%02x", a.input.data[i]);
    result = ZELK_Dll_handleOldPkg(len, a.input.data);
  }
  ZELK_LOG_INFO(3, "--");
  return result;
}

int ZELK_Dll_ConvReadData(unsigned char* byte) {
  if (!byte) return 4;
  PackageBuffer& answer = app().answer;
  std::lock_guard<std::mutex> lock(answer.lock);
  if (answer.position >= answer.size) return 3;
  *byte = answer.data[answer.position++];
  ZELK_LOG_INFO(2, "0x%02x", *byte);
  if (answer.position >= answer.size) answer.position = answer.size = 0;
  return 0;
}

int ZELK_Dll_ConvGetByteCount(int* count) {
  if (!count) return 4;
  PackageBuffer& answer = app().answer;
  std::lock_guard<std::mutex> lock(answer.lock);
  *count = answer.position < answer.size ? int(answer.size - answer.position) : 0;
  ZELK_LOG_INFO(2, "len: %d", *count);
  return 0;
}

int ZELK_Dll_ConvGetSWRevision(unsigned len, unsigned char* revision) {
  App& a = app();
  // The version is written by the stack thread under the conv_data lock, which
  // comes before the answer lock.
  std::array<uint8_t, 3> version;
  {
    ConvLock convLock(a.conv.lock);
    version = a.conv.swVersion;
  }
  std::lock_guard<std::mutex> lock(a.answer.lock);
  if (len < 3 || !revision) {
    ZELK_LOG_ERROR("unable to store software revision - buffer length invalid!");
    return 4;
  }
  std::memcpy(revision, version.data(), 3);
  ZELK_LOG_INFO(2, "Device revision: %d.%02d.%d", version[0], version[1], version[2]);
  return 0;
}

int ZELK_Dll_ExtendParameterIndex(const char* path, int module) { return extendParameterIndex(path, module); }

int ZELK_Dll_ClearParameterIndex(void) { return clearParameterIndex(); }

int ZELK_Dll_CheckParameterRevision(int) {
  App& a = app();
  if (!a.initialised) {
    ZELK_LOG_ERROR("ZELK_ClnReqReadParameter failed! %d", 255);
    return 4;
  }
  return checkParameterRevision(a.conv);
}
