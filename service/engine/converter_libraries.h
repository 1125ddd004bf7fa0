#pragma once
// Binding of the two converter libraries that turn service-protocol telegrams
// into ZELK requests (zelk_lib) or CANopen requests (quenda_dll).
//
// Each library is loaded by name at the first call of one of its functions,
// from its fixed place below the install root:
//   "C:\Tarvix\QV_TX_SERVICE\zelk_dll\zelk_lib.dll"   -> <root>/zelk_dll/libzelk_lib.so
//   "C:\Tarvix\QV_TX_SERVICE\can_dll\quenda_dll.dll"  -> <root>/can_dll/libquenda_dll.so
// and every function is looked up by its exported name when first needed.
//
// A library that is missing, or a function it does not export, never crashes
// the program: the call returns kNotAvailable (and leaves every out-argument
// untouched). Callers that treat any non-zero result as a failure (which is
// how the program reads every converter result) need no special case. A
// library that could not be loaded is tried again at the next call, so one
// installed while the program runs is found.
//
// Text arguments (port name, file paths) are passed as 8-bit byte strings;
// the binding closes them with "@" (unless the caller already did), where the
// libraries cut them.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Result codes shared by the converter libraries.
inline constexpr int32_t kConvOk = 0;
inline constexpr int32_t kConvAlreadyInitialised = 1;
inline constexpr int32_t kConvNotInitialised = 2;
inline constexpr int32_t kConvNoData = 3;
inline constexpr int32_t kConvFailure = 4;
// Library or function could not be bound.
inline constexpr int32_t kNotAvailable = -1;

inline constexpr std::string_view kZelkLibraryPath = "C:\\Tarvix\\QV_TX_SERVICE\\zelk_dll\\zelk_lib.dll";
inline constexpr std::string_view kQuendaLibraryPath = "C:\\Tarvix\\QV_TX_SERVICE\\can_dll\\quenda_dll.dll";

// The port text handed to the library starts: "\\.\COM" + number + "@".
std::string converterPortName(int port);

// One shared library opened with dlopen and its symbols looked up by name.
class BoundLibrary {
 public:
  explicit BoundLibrary(std::filesystem::path path);
  ~BoundLibrary();
  BoundLibrary(const BoundLibrary&) = delete;
  BoundLibrary& operator=(const BoundLibrary&) = delete;

  // Address of an exported function, loading the library first if needed;
  // nullptr when the library or the name is missing.
  void* symbol(const char* name);
  bool loaded() const;
  const std::filesystem::path& path() const { return path_; }
  // Text of the last loader failure (empty when none), for diagnostics.
  std::string lastError() const;

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;
  void* handle_ = nullptr;
  std::string lastError_;
};

class ConverterLibraries {
 public:
  // The fixed library places below the install root.
  ConverterLibraries();
  // Explicit files (tests and tools).
  ConverterLibraries(std::filesystem::path zelkLibrary, std::filesystem::path quendaLibrary);

  // ---- zelk_lib -----------------------------------------------------------
  int32_t zelkInit(int32_t address, std::string_view portName);
  int32_t zelkDeInit();
  int32_t zelkConvWriteData(const uint8_t* bytes, uint32_t count);
  int32_t zelkConvReadData(uint8_t* byte);
  int32_t zelkConvGetByteCount(uint32_t* count);
  int32_t zelkConvGetSWRevision(uint8_t* revision, uint32_t length);
  int32_t zelkClearParameterIndex();
  int32_t zelkExtendParameterIndex(std::string_view path, int32_t module);
  int32_t zelkCheckParameterRevision();

  // ---- quenda_dll ---------------------------------------------------------
  int32_t quendaInit(std::string_view portName);
  int32_t quendaDeInit();
  int32_t quendaConvWriteData(const uint8_t* bytes, uint32_t count);
  int32_t quendaConvReadData(uint8_t* byte);
  int32_t quendaConvGetByteCount(uint32_t* count);
  int32_t quendaConvGetSWRevision(uint8_t* revision, uint32_t length);
  int32_t quendaConvClearParameterList();
  int32_t quendaConvAddParameterDescription(std::string_view path, int32_t listNumber);
  int32_t quendaConvStartFirmwareDownload(std::string_view path);
  int32_t quendaConvGetFirmwareDownloadProgress(uint8_t* percent);
  int32_t quendaConvStartBlockDownloadFile(std::string_view path, int32_t startAddress);
  int32_t quendaConvGetBlockDownloadProgress(uint8_t* percent);
  int32_t quendaConvBuildBlockDownloadBinary(std::string_view folder, std::string_view fileName);

  BoundLibrary& zelk() { return zelk_; }
  BoundLibrary& quenda() { return quenda_; }

 private:
  BoundLibrary zelk_;
  BoundLibrary quenda_;
};

// The program's one binding (fixed paths), created at first use.
ConverterLibraries& converterLibraries();

}  // namespace engine
