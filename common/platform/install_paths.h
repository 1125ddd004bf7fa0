#pragma once
// Mapping of the Windows install folder "C:\Tarvix\QV_TX_Service\" and of
// Windows-style paths below it onto a Linux folder.
//
// Install root, first match wins:
//   1. setInstallRoot() (the program's --root option calls it, and also exports
//      the environment variable so that libraries loaded later see the same root)
//   2. environment variable TX_SERVICE_ROOT
//   3. $XDG_DATA_HOME/Tarvix/QV_TX_Service, else $HOME/.local/share/Tarvix/QV_TX_Service
//
// Windows paths: the prefix "C:\Tarvix\QV_TX_Service\" (any case) is replaced by
// the install root, backslashes become slashes, and each component is matched
// case-insensitively against what exists on disk, because the system's own
// names mix cases ("QV_TX_SERVICE" and "QV_TX_Service"). Components that do not
// exist yet keep the spelling given.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

inline constexpr const char* kRootEnvVar = "TX_SERVICE_ROOT";
inline constexpr std::string_view kWindowsRoot = "C:\\Tarvix\\QV_TX_Service\\";
// The folder above the install root ("C:\Tarvix\" maps to the install root's
// parent): the measured-value logs live there.
inline constexpr std::string_view kWindowsDataFolder = "C:\\Tarvix\\";

std::filesystem::path installRoot();
void setInstallRoot(const std::filesystem::path& root);

// Maps a Windows path (absolute below the install root, or relative) to a Linux path.
std::filesystem::path mapWindowsPath(std::string_view windowsPath);

// Finds an existing entry of `dir` whose name equals `name` ignoring ASCII case;
// returns dir/name unchanged when there is none.
std::filesystem::path resolveCaseInsensitive(const std::filesystem::path& dir, std::string_view name);

// Maps a Windows library path "...\X.dll" to the shared library built from X:
// same (mapped) folder, file "libX.so".
std::filesystem::path mapLibraryPath(std::string_view windowsDllPath);

// ASCII case-insensitive comparison used for file names and settings keys.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace platform
