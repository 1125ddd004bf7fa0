// The shared library as the main program loads it: by path, functions by name.
#include <dlfcn.h>

#include "zelk_fixture.h"
#include "zelk_peer.h"

namespace {

using ExportsTest = ZelkLibTest;

// Needs no head unit that answers: the round trip uses a command the library refuses by itself.
TEST_F(ExportsTest, SharedLibraryExportsTheNineFunctions) {
  // RTLD_NOW resolves the library's function references at once, so a missing one fails here and
  // not at a later call. RTLD_LOCAL keeps its names from serving libraries loaded afterwards.
  void* library = ::dlopen(ZELK_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  const char* names[] = {"ZELK_Dll_Init",
                         "ZELK_Dll_DeInit",
                         "ZELK_Dll_ConvWriteData",
                         "ZELK_Dll_ConvReadData",
                         "ZELK_Dll_ConvGetByteCount",
                         "ZELK_Dll_ConvGetSWRevision",
                         "ZELK_Dll_ExtendParameterIndex",
                         "ZELK_Dll_ClearParameterIndex",
                         "ZELK_Dll_CheckParameterRevision"};
  // EXPECT lets the loop go on, so one run names each missing function.
  for (const char* name : names) EXPECT_NE(::dlsym(library, name), nullptr) << name;
  // Internals stay private.
  EXPECT_EQ(::dlsym(library, "_ZN4zelk3appEv"), nullptr);

  // One round through the loaded copy: start, refuse a telegram, stop.
  using Init = int (*)(int, const char*);
  using DeInit = int (*)();
  using Write = int (*)(unsigned, const unsigned char*);
  using Read = int (*)(unsigned char*);
  // dlsym gives an untyped pointer, so nothing checks these signatures; they must be kept equal to
  // the exported functions by hand.
  auto init = reinterpret_cast<Init>(::dlsym(library, "ZELK_Dll_Init"));
  auto deinit = reinterpret_cast<DeInit>(::dlsym(library, "ZELK_Dll_DeInit"));
  auto write = reinterpret_cast<Write>(::dlsym(library, "ZELK_Dll_ConvWriteData"));
  auto read = reinterpret_cast<Read>(::dlsym(library, "ZELK_Dll_ConvReadData"));
  zelksim::ZelkPeer peer;
  const std::string port = peer.devicePath() + "@";
  EXPECT_EQ(init(3, port.c_str()), 0);
  const unsigned char unsupported[] = {0xAA, 0x01, 209};
  EXPECT_EQ(write(sizeof unsupported, unsupported), 4);
  unsigned char b = 0;
  // The refused telegram left no answer, hence 3.
  EXPECT_EQ(read(&b), 3);
  // Stops the library before dlclose can unmap its code.
  EXPECT_EQ(deinit(), 0);
  ::dlclose(library);
}

}  // namespace
