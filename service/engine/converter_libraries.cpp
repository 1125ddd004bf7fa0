/*
 * Binds the exported functions of two shared libraries at run time and offers them as ordinary C++
 * calls. A wrapper asks its BoundLibrary for a function by name, which opens the library on
 * demand, casts the address to the expected signature and calls it; a null address becomes
 * kNotAvailable. Text arguments pass through closed() on the way. The handle and last error text
 * of a library are kept under that library's mutex, while the library functions themselves run
 * outside it. Init and DeInit are plain forwards, so calling them in the right order is up to the
 * caller.
 */
#include "engine/converter_libraries.h"

#include <dlfcn.h>

#include "platform/install_paths.h"

namespace engine {

namespace {

// Texts go to the libraries as "<bytes>@", closed by a zero byte as well so a
// library that reads up to the zero byte finds the end too. A text the caller
// already closed with "@" is passed as it is.
std::string closed(std::string_view text) {
  // The view need not end in a zero byte, so the text is copied into a string whose c_str() does.
  std::string s(text);
  // The empty test comes first because back() on an empty string is undefined; an empty text
  // becomes "@". "a.bin" becomes "a.bin@", and "a.bin@" stays as it is.
  if (s.empty() || s.back() != '@') s.push_back('@');
  return s;
}

// Fn must match the real signature of the exported function, since neither the cast nor the loader
// can check it. The address is looked up afresh at each call, and a missing function comes back as
// a null pointer that the wrapper has to test.
template <typename Fn>
Fn bind(BoundLibrary& lib, const char* name) {
  return reinterpret_cast<Fn>(lib.symbol(name));
}

}  // namespace

// Port 3 gives \\.\COM3@, which already ends in "@", so closed() adds no second one.
std::string converterPortName(int port) { return "\\\\.\\COM" + std::to_string(port) + "@"; }

BoundLibrary::BoundLibrary(std::filesystem::path path) : path_(std::move(path)) {}

BoundLibrary::~BoundLibrary() {
  // The libraries run threads of their own; they are stopped by their DeInit
  // calls at shut-down. Unloading code that may still run would be worse than
  // leaving it mapped until the process ends, so the handle is not closed.
}

void* BoundLibrary::symbol(const char* name) {
  // The lock covers opening and lookup together, so two threads making the first call cannot open
  // the library twice. It is released on return and therefore does not serialise the calls into
  // the library.
  std::lock_guard lock(mutex_);
  if (!handle_) {
    // RTLD_NOW resolves the library's undefined functions here, so an unmet dependency shows as a
    // failed load and not in the middle of a later call. RTLD_LOCAL keeps its names out of the
    // symbol lookup of libraries loaded afterwards.
    handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      const char* err = ::dlerror();
      // dlerror() can return null, from which a std::string must not be built. The assignment
      // copies the text, because a later loader call may overwrite the loader's own buffer.
      lastError_ = err ? err : "cannot load library";
      return nullptr;
    }
    lastError_.clear();
  }
  ::dlerror();
  // The dlerror() call just before drops any older message, so the text read after a failed lookup
  // belongs to this name.
  void* sym = ::dlsym(handle_, name);
  if (!sym) {
    const char* err = ::dlerror();
    // The handle stays open after a missing name, so the library's other functions remain usable.
    lastError_ = err ? err : std::string("missing function ") + name;
  }
  return sym;
}

bool BoundLibrary::loaded() const {
  std::lock_guard lock(mutex_);
  return handle_ != nullptr;
}

std::string BoundLibrary::lastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

ConverterLibraries::ConverterLibraries()
    : ConverterLibraries(platform::mapLibraryPath(kZelkLibraryPath), platform::mapLibraryPath(kQuendaLibraryPath)) {}

ConverterLibraries::ConverterLibraries(std::filesystem::path zelkLibrary, std::filesystem::path quendaLibrary)
    : zelk_(std::move(zelkLibrary)), quenda_(std::move(quendaLibrary)) {}

// ---- zelk_lib ---------------------------------------------------------------

int32_t ConverterLibraries::zelkInit(int32_t address, std::string_view portName) {
  auto fn = bind<int32_t (*)(int32_t, const char*)>(zelk_, "ZELK_Dll_Init");
  if (!fn) return kNotAvailable;
  // The named string keeps the bytes alive until the library call has returned.
  const std::string text = closed(portName);
  return fn(address, text.c_str());
}

int32_t ConverterLibraries::zelkDeInit() {
  auto fn = bind<int32_t (*)()>(zelk_, "ZELK_Dll_DeInit");
  return fn ? fn() : kNotAvailable;
}

int32_t ConverterLibraries::zelkConvWriteData(const uint8_t* bytes, uint32_t count) {
  auto fn = bind<int32_t (*)(uint32_t, const uint8_t*)>(zelk_, "ZELK_Dll_ConvWriteData");
  // The library takes the count before the pointer, the reverse of this method's own parameters.
  return fn ? fn(count, bytes) : kNotAvailable;
}

int32_t ConverterLibraries::zelkConvReadData(uint8_t* byte) {
  auto fn = bind<int32_t (*)(uint8_t*)>(zelk_, "ZELK_Dll_ConvReadData");
  return fn ? fn(byte) : kNotAvailable;
}

int32_t ConverterLibraries::zelkConvGetByteCount(uint32_t* count) {
  auto fn = bind<int32_t (*)(uint32_t*)>(zelk_, "ZELK_Dll_ConvGetByteCount");
  return fn ? fn(count) : kNotAvailable;
}

int32_t ConverterLibraries::zelkConvGetSWRevision(uint8_t* revision, uint32_t length) {
  auto fn = bind<int32_t (*)(uint32_t, uint8_t*)>(zelk_, "ZELK_Dll_ConvGetSWRevision");
  // As with the write call, length and buffer change places on the way to the library.
  return fn ? fn(length, revision) : kNotAvailable;
}

int32_t ConverterLibraries::zelkClearParameterIndex() {
  auto fn = bind<int32_t (*)()>(zelk_, "ZELK_Dll_ClearParameterIndex");
  return fn ? fn() : kNotAvailable;
}

int32_t ConverterLibraries::zelkExtendParameterIndex(std::string_view path, int32_t module) {
  auto fn = bind<int32_t (*)(const char*, int32_t)>(zelk_, "ZELK_Dll_ExtendParameterIndex");
  if (!fn) return kNotAvailable;
  const std::string text = closed(path);
  return fn(text.c_str(), module);
}

int32_t ConverterLibraries::zelkCheckParameterRevision() {
  auto fn = bind<int32_t (*)(int32_t)>(zelk_, "ZELK_Dll_CheckParameterRevision");
  // The exported function takes one integer that the wrapper does not expose; it is passed as 0.
  return fn ? fn(0) : kNotAvailable;
}

// ---- quenda_dll -------------------------------------------------------------

int32_t ConverterLibraries::quendaInit(std::string_view portName) {
  auto fn = bind<int32_t (*)(const char*)>(quenda_, "QUENDA_DllInit");
  if (!fn) return kNotAvailable;
  const std::string text = closed(portName);
  return fn(text.c_str());
}

int32_t ConverterLibraries::quendaDeInit() {
  auto fn = bind<int32_t (*)()>(quenda_, "QUENDA_DllDeInit");
  return fn ? fn() : kNotAvailable;
}

int32_t ConverterLibraries::quendaConvWriteData(const uint8_t* bytes, uint32_t count) {
  auto fn = bind<int32_t (*)(uint32_t, const uint8_t*)>(quenda_, "QUENDA_ConvWriteData");
  return fn ? fn(count, bytes) : kNotAvailable;
}

int32_t ConverterLibraries::quendaConvReadData(uint8_t* byte) {
  auto fn = bind<int32_t (*)(uint8_t*)>(quenda_, "QUENDA_ConvReadData");
  return fn ? fn(byte) : kNotAvailable;
}

int32_t ConverterLibraries::quendaConvGetByteCount(uint32_t* count) {
  auto fn = bind<int32_t (*)(uint32_t*)>(quenda_, "QUENDA_ConvGetByteCount");
  return fn ? fn(count) : kNotAvailable;
}

int32_t ConverterLibraries::quendaConvGetSWRevision(uint8_t* revision, uint32_t length) {
  auto fn = bind<int32_t (*)(uint32_t, uint8_t*)>(quenda_, "QUENDA_ConvGetSWRevision");
  return fn ? fn(length, revision) : kNotAvailable;
}

int32_t ConverterLibraries::quendaConvClearParameterList() {
  auto fn = bind<int32_t (*)()>(quenda_, "QUENDA_ConvClearParameterList");
  return fn ? fn() : kNotAvailable;
}

int32_t ConverterLibraries::quendaConvAddParameterDescription(std::string_view path, int32_t listNumber) {
  auto fn = bind<int32_t (*)(const char*, int32_t)>(quenda_, "QUENDA_ConvAddParameterDescription");
  if (!fn) return kNotAvailable;
  const std::string text = closed(path);
  return fn(text.c_str(), listNumber);
}

int32_t ConverterLibraries::quendaConvStartFirmwareDownload(std::string_view path) {
  auto fn = bind<int32_t (*)(const char*)>(quenda_, "QUENDA_ConvStartFirmwareDownload");
  if (!fn) return kNotAvailable;
  const std::string text = closed(path);
  return fn(text.c_str());
}

int32_t ConverterLibraries::quendaConvGetFirmwareDownloadProgress(uint8_t* percent) {
  auto fn = bind<int32_t (*)(uint8_t*)>(quenda_, "QUENDA_ConvGetFirmwareDownloadProgress");
  return fn ? fn(percent) : kNotAvailable;
}

int32_t ConverterLibraries::quendaConvStartBlockDownloadFile(std::string_view path, int32_t startAddress) {
  auto fn = bind<int32_t (*)(const char*, int32_t)>(quenda_, "QUENDA_ConvStartBlockDownloadFile");
  if (!fn) return kNotAvailable;
  const std::string text = closed(path);
  return fn(text.c_str(), startAddress);
}

int32_t ConverterLibraries::quendaConvGetBlockDownloadProgress(uint8_t* percent) {
  auto fn = bind<int32_t (*)(uint8_t*)>(quenda_, "QUENDA_ConvGetBlockDownloadProgress");
  return fn ? fn(percent) : kNotAvailable;
}

int32_t ConverterLibraries::quendaConvBuildBlockDownloadBinary(std::string_view folder, std::string_view fileName) {
  auto fn = bind<int32_t (*)(const char*, const char*)>(quenda_, "QUENDA_ConvBuildBlockDownloadBinary");
  if (!fn) return kNotAvailable;
  const std::string a = closed(folder);
  const std::string b = closed(fileName);
  // Both strings need a name of their own, as both pointers must stay valid during the same call.
  return fn(a.c_str(), b.c_str());
}

ConverterLibraries& converterLibraries() {
  // A function-local static is built once even if several threads arrive together. Building it
  // opens no library.
  static ConverterLibraries libs;
  return libs;
}

}  // namespace engine
