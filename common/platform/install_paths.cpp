/*
 * Finds the install root and rewrites Windows paths as Linux ones. mapWindowsPath picks a starting
 * folder from the prefix, then adds the rest part by part through resolveCaseInsensitive, so that
 * a part is looked up in the folder found before it; mapLibraryPath renames the last part of that
 * result. The shared state is g_root, guarded by g_rootMutex; while it is empty, installRoot falls
 * back on the environment.
 */
#include "platform/install_paths.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace platform {
namespace fs = std::filesystem;

namespace {
std::mutex g_rootMutex;
fs::path g_root;  // empty: not set explicitly

// ASCII only and independent of the locale: other bytes, such as those of accented UTF-8 letters,
// must match exactly.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool startsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsIgnoreCase(s.substr(0, prefix.size()), prefix);
}
}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

fs::path installRoot() {
  {
    std::lock_guard lock(g_rootMutex);
    if (!g_root.empty()) return g_root;
  }
  if (const char* env = std::getenv(kRootEnvVar); env && *env) return fs::path(env);
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return fs::path(xdg) / "Tarvix" / "QV_TX_Service";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".local/share/Tarvix/QV_TX_Service";
}

void setInstallRoot(const fs::path& root) {
  std::lock_guard lock(g_rootMutex);
  g_root = root;
  ::setenv(kRootEnvVar, root.c_str(), 1);
}

fs::path resolveCaseInsensitive(const fs::path& dir, std::string_view name) {
  std::error_code ec;
  // An exact name wins over one that differs in case. Among several that differ only in case, the
  // first one the folder listing gives is taken. A folder that cannot be listed yields the name as
  // given.
  if (fs::exists(dir / fs::path(std::string(name)), ec)) return dir / std::string(name);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (equalsIgnoreCase(entry, name)) return it->path();
  }
  return dir / std::string(name);
}

fs::path mapWindowsPath(std::string_view windowsPath) {
  fs::path result;
  std::string_view rest = windowsPath;
  // The root is spelt both "QV_TX_Service" and "QV_TX_SERVICE"; a trailing
  // backslash may be missing when the root itself is meant.
  const std::string_view rootNoSlash = kWindowsRoot.substr(0, kWindowsRoot.size() - 1);
  // Tested before the data folder, whose path is a prefix of this one and would otherwise match
  // first.
  if (startsWithIgnoreCase(rest, kWindowsRoot)) {
    result = installRoot();
    rest.remove_prefix(kWindowsRoot.size());
  } else if (equalsIgnoreCase(rest, rootNoSlash)) {
    return installRoot();
  } else if (startsWithIgnoreCase(rest, kWindowsDataFolder) ||
             equalsIgnoreCase(rest, kWindowsDataFolder.substr(0, kWindowsDataFolder.size() - 1))) {
    // The folder above the install root holds what the program shares with
    // its users (the measured-value logs).
    result = installRoot().parent_path();
    // The spelling without the trailing backslash is one character shorter than the constant,
    // hence the min.
    rest.remove_prefix(std::min(rest.size(), kWindowsDataFolder.size()));
  } else if (rest.size() >= 3 && rest[1] == ':' && (rest[2] == '\\' || rest[2] == '/')) {
    // Another absolute Windows path: keep it below "/" so it stays recognisable.
    result = "/";
    // Drops the drive letter, the colon and the separator: "D:\x\y" continues as "x\y" below "/".
    rest.remove_prefix(3);
  } else if (!rest.empty() && (rest[0] == '/')) {
    result = "/";
    rest.remove_prefix(1);
  }
  while (!rest.empty()) {
    const size_t sep = rest.find_first_of("\\/");
    std::string_view part = rest.substr(0, sep);
    rest = (sep == std::string_view::npos) ? std::string_view{} : rest.substr(sep + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      result = result.parent_path();
      continue;
    }
    // The first part of a relative path has no folder to be looked up in and keeps its spelling.
    result = result.empty() ? fs::path(std::string(part)) : resolveCaseInsensitive(result, part);
  }
  return result;
}

fs::path mapLibraryPath(std::string_view windowsDllPath) {
  fs::path mapped = mapWindowsPath(windowsDllPath);
  std::string file = mapped.filename().string();
  if (file.size() > 4 && equalsIgnoreCase(std::string_view(file).substr(file.size() - 4), ".dll"))
    file = file.substr(0, file.size() - 4);
  return mapped.parent_path() / ("lib" + file + ".so");
}

}  // namespace platform
