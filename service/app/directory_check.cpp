#include "app/directory_check.h"

#include <filesystem>
#include <system_error>

namespace svc {

bool checkDirectoryTree(const QString& localDir) {
  namespace fs = std::filesystem;
  const fs::path dir(localDir.toStdString());
  std::error_code ec;
  const bool created = fs::create_directory(dir, ec);
  if (created) {
    std::error_code ignored;
    fs::remove(dir, ignored);
    return false;
  }
  if (ec) return false;  // a folder above is missing, or no right to look
  // Not created and no error: something of that name exists; only a folder counts.
  return fs::is_directory(dir, ec);
}

}  // namespace svc
