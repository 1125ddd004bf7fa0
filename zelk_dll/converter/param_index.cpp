#include "converter/param_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/zelk_app.h"
#include "common/zelk_log.h"

namespace zelk {

void ZELK_Dll_param_free_list(ParameterIndexEntry& entry) {
  // One node at a time, so that a long chain is not freed by deep recursion.
  while (entry.list) entry.list = std::move(entry.list->next);
}

void add_param(ParameterIndexEntry& entry, uint32_t value, uint32_t number, uint8_t named, int type) {
  auto node = std::make_unique<ParameterNode>();
  node->value = value;
  node->number = number;
  node->named = named;
  node->type = type;
  std::unique_ptr<ParameterNode>* slot = &entry.list;
  if (!*slot) ZELK_LOG_INFO(2, "adding first element to list (index: %lu)", static_cast<unsigned long>(number));
  while (*slot) slot = &(*slot)->next;
  *slot = std::move(node);
}

void build_index(FILE* file, ParameterIndexEntry& entry) {
  char line[512];  // a read takes at most 511 characters
  while (std::fgets(line, sizeof line, file)) {
    char* first = std::strchr(line, ';');
    if (!first) continue;
    char* second = std::strchr(first + 1, ';');
    if (!second) continue;
    int type = 1;
    uint8_t named = 0;
    if (second == first + 1) {
      ZELK_LOG_INFO(2, "index: %03d type: %d", int(entry.count), type);
    } else {
      char* third = std::strchr(second + 1, ';');
      if (third == second + 2) {
        // Taken as unsigned so that a character below '0' (a blank, a sign, a
        // byte of a national code page) is an invalid type like one above '4'.
        type = static_cast<unsigned char>(second[1]) - '0';
        if (type >= 5 || type < 0) {
          ZELK_LOG_ERROR("invalid parameter type %d", type);
          type = 1;
        }
        if (type == 0) type = 1;
      } else {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        ZELK_LOG_ERROR("invalid line format (%s)", text.c_str());
      }
      named = 1;
      const std::string name(first + 1, second);
      ZELK_LOG_INFO(2, "index: %03d type: %d name: %s", int(entry.count), type, name.c_str());
    }
    unsigned number = 0;
    if (std::sscanf(line, "%u;", &number) == 1 && number != 999) {
      add_param(entry, 0, entry.count, named, type);
      ++entry.count;
    }
    entry.size += 1;
  }
}

namespace {

// Opens a parameter list for reading as text. Only a regular file is taken: a
// named pipe in its place would block the open (and with it the index lock)
// until some writer came, a device would never end. Anything else fails like
// a missing file, with EINVAL as its code.
FILE* openListFile(const std::string& path, int& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = EINVAL;
    return nullptr;
  }
  FILE* file = ::fdopen(fd, "r");
  if (!file) {
    error = errno;
    ::close(fd);
  }
  return file;
}

}  // namespace

int extendParameterIndex(const char* path, int module) {
  ParameterIndex& index = app().paramIndex;
  std::lock_guard<std::mutex> lock(index.lock);
  const int moduleByte = module & 0xFF;
  ZELK_LOG_INFO(3, "++ module: %d", moduleByte);
  std::string cut = path ? path : "";
  if (const auto at = cut.find('@'); at != std::string::npos) cut.resize(at);
  ZELK_LOG_INFO(2, "path %s", cut.c_str());
  int result = 4;
  int openError = 0;
  FILE* file = openListFile(cut, openError);
  if (!file) {
    ZELK_LOG_ERROR("parameter file doesn't exists (code: %d)", openError);
  } else if (moduleByte >= 16) {
    ZELK_LOG_ERROR("module id is invalid (%d)", moduleByte);
    std::fclose(file);
  } else {
    ParameterIndexEntry& entry = index.entries[size_t(moduleByte)];
    build_index(file, entry);
    if (moduleByte != 1) {
      // Stands for the block checksum byte that follows the parameters in the
      // old layout of every module but the head unit.
      ZELK_LOG_INFO(2, "add fake CRC param");
      add_param(entry, 0, entry.count, 1, 1);
      ++entry.count;
    }
    ZELK_LOG_INFO(3, "current param index: %lu for module %d", static_cast<unsigned long>(entry.count), moduleByte);
    std::fclose(file);
    result = 0;
  }
  ZELK_LOG_INFO(3, "--");
  return result;
}

int clearParameterIndex() {
  ZELK_LOG_INFO(3, "++");
  ParameterIndex& index = app().paramIndex;
  {
    std::lock_guard<std::mutex> lock(index.lock);
    for (ParameterIndexEntry& entry : index.entries) {
      ZELK_Dll_param_free_list(entry);
      entry.size = 0;
      entry.count = 0;
    }
  }
  ZELK_LOG_INFO(3, "--");
  return 0;
}

}  // namespace zelk
