/*
 * Checks how Windows-style paths, DLL names and port names from the service program become Linux
 * paths and devices. A fixture points the install root at a temporary folder, and the path and
 * library mappings are resolved against it. Port lookups go through the environment first, then a
 * map file in that root, then a built-in default. Root and environment are shared by the whole
 * process, so they are reset before each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/com_ports.h"
#include "platform/install_paths.h"

namespace fs = std::filesystem;

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps test runs that overlap from deleting each other's
    // files.
    root_ = fs::temp_directory_path() / ("tx_platform_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "Language" / "Deutsch");
    platform::setInstallRoot(root_);
    ::unsetenv("TX_COM3");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(PlatformTest, MapsWindowsPathsBelowTheRootCaseInsensitively) {
  struct Case { const char* in; fs::path out; };
  // Existing folders are matched without regard to case and take their real spelling; parts that
  // do not exist are kept as given. The prefix must end at a folder boundary, so TarvixOther is
  // not taken for Tarvix.
  const Case cases[] = {
      {"C:\\Tarvix\\QV_TX_Service\\language\\deutsch\\formular.dsch", root_ / "Language/Deutsch/formular.dsch"},
      {"c:\\tarvix\\QV_TX_SERVICE\\LANGUAGE\\", root_ / "Language"},
      {"C:\\Tarvix\\QV_TX_Service", root_},
      {"C:\\Tarvix\\QV_TX_Service\\new\\dir\\file.txt", root_ / "new/dir/file.txt"},
      {"sub\\file.hex", fs::path("sub/file.hex")},
      {"D:\\data\\x.bin", fs::path("/data/x.bin")},
      // The folder above the install root: the measured-value logs.
      {"C:\\Tarvix\\MwDatei", root_.parent_path() / "MwDatei"},
      {"c:\\TARVIX\\sub\\log.txt", root_.parent_path() / "sub/log.txt"},
      {"C:\\Tarvix\\", root_.parent_path()},
      {"C:\\Tarvix", root_.parent_path()},
      {"C:\\TarvixOther\\x", fs::path("/TarvixOther/x")},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::mapWindowsPath(c.in), c.out) << c.in;
}

TEST_F(PlatformTest, MapsDllNamesToSharedLibraries) {
  fs::create_directories(root_ / "zelk_dll");
  EXPECT_EQ(platform::mapLibraryPath("C:\\Tarvix\\QV_TX_SERVICE\\zelk_dll\\zelk_lib.dll"),
            root_ / "zelk_dll/libzelk_lib.so");
  EXPECT_EQ(platform::mapLibraryPath("C:\\Tarvix\\QV_TX_SERVICE\\can_dll\\quenda_dll.DLL"),
            root_ / "can_dll/libquenda_dll.so");
}

TEST_F(PlatformTest, ParsesPortNames) {
  struct Case { const char* in; std::optional<int> port; };
  const Case cases[] = {
      {"\\\\.\\COM3@", 3}, {"\\\\.\\COM16@garbage", 16}, {"com1", 1}, {"COM", std::nullopt},
      {"COMx", std::nullopt}, {"/dev/ttyS0", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::parseComPortName(c.in), c.port) << c.in;
}

TEST_F(PlatformTest, ComDeviceRuleEnvironmentThenMapFileThenDefault) {
  // The default device number is one below the port number: COM3 is ttyUSB2.
  EXPECT_EQ(platform::comDevicePath(3), "/dev/ttyUSB2");
  {
    std::ofstream map(root_ / "comports.map");
    // The map file may hold comments, blank lines, lower-case names, spaces around the sign and CR
    // line ends.
    map << "# test ports\n\ncom3 = /dev/pts/42\r\nCOM4=\n";
  }
  EXPECT_EQ(platform::comDevicePath(3), "/dev/pts/42");
  EXPECT_EQ(platform::comDevicePath(4), "/dev/ttyUSB3");  // empty entry falls through
  ::setenv("TX_COM3", "/dev/pts/7", 1);
  EXPECT_EQ(platform::comDevicePath(3), "/dev/pts/7");
  EXPECT_EQ(platform::deviceFromPortName("\\\\.\\COM3@"), "/dev/pts/7");
  EXPECT_EQ(platform::deviceFromPortName("/dev/ttyACM0@"), "/dev/ttyACM0");
  ::unsetenv("TX_COM3");
}
