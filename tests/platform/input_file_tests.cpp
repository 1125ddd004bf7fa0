// The one reader of outside files and the whole-file writer, and the
// installation's port map read through it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "outside_file_cases.h"
#include "platform/com_ports.h"
#include "platform/input_file.h"
#include "platform/install_paths.h"

namespace fs = std::filesystem;

namespace {

class InputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tx_input_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

}  // namespace

TEST_F(InputFileTest, ReadsOnlyRegularFilesUpToTheBound) {
  const std::string good = "COM3=/dev/ttyUSB7\n";
  testsupport::OutsideFileLoader loader;
  loader.path = (dir_ / "input.txt").string();
  loader.good = good;
  loader.reportsMessage = true;
  // The bound here is the good file's size: a longer file is refused, so a
  // garbage file of the same size is the only case that reads.
  loader.mayLoad = {testsupport::OutsideInput::Truncated, testsupport::OutsideInput::Garbage};
  loader.load = [&](std::string& message) {
    const platform::InputFile in = platform::readInputFile(loader.path, std::int64_t(good.size()));
    message = in.error;
    EXPECT_EQ(in.ok(), message.empty());
    if (!in.ok()) EXPECT_TRUE(in.bytes.empty());
    return in.ok();
  };
  testsupport::expectOutsideInputsRefused(loader);

  // Each refusal in its own words, and the open without the read alike.
  struct Case {
    testsupport::OutsideInput kind;
    platform::InputStatus status;
    const char* error;
  } cases[] = {
      {testsupport::OutsideInput::Fifo, platform::InputStatus::NotRegular, "not a regular file"},
      {testsupport::OutsideInput::Device, platform::InputStatus::NotRegular, "not a regular file"},
      {testsupport::OutsideInput::Folder, platform::InputStatus::NotRegular, "a folder, not a regular file"},
      {testsupport::OutsideInput::Huge, platform::InputStatus::TooLarge, "larger than 18 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testsupport::outsideInputName(c.kind));
    testsupport::placeOutsideInput(c.kind, loader.path, good, 0);
    const platform::InputFile in = platform::readInputFile(loader.path, std::int64_t(good.size()));
    EXPECT_EQ(in.status, c.status);
    EXPECT_EQ(in.error, c.error);
    const platform::InputFd fd = platform::openInputFile(loader.path, std::int64_t(good.size()));
    EXPECT_EQ(fd.status, c.status);
    EXPECT_LT(fd.fd(), 0);
  }
  fs::remove_all(loader.path);
  const platform::InputFile missing = platform::readInputFile(loader.path, 100);
  EXPECT_EQ(missing.status, platform::InputStatus::Missing);
  EXPECT_FALSE(missing.error.empty());
}

TEST_F(InputFileTest, ReadsAFileOfExactlyTheBoundAndThroughALink) {
  const std::string bytes(4096, 'x');
  testsupport::writeBytes((dir_ / "real").string(), bytes);
  fs::create_symlink(dir_ / "real", dir_ / "link");
  for (const char* name : {"real", "link"}) {
    const platform::InputFile in = platform::readInputFile(dir_ / name, 4096);
    EXPECT_TRUE(in.ok()) << name << ": " << in.error;
    EXPECT_EQ(in.bytes, bytes) << name;
    const platform::InputFd fd = platform::openInputFile(dir_ / name, 4096);
    ASSERT_TRUE(fd.ok()) << name;
    EXPECT_EQ(fd.size, 4096);
    // Opened without blocking, read blocking again.
    EXPECT_EQ(::fcntl(fd.fd(), F_GETFL) & O_NONBLOCK, 0);
  }
  EXPECT_EQ(platform::readInputFile(dir_ / "real", 4095).status, platform::InputStatus::TooLarge);
}

TEST_F(InputFileTest, WritesWholeKeepsModeAndLeavesNothingBehindOnFailure) {
  const fs::path target = dir_ / "out.bin";
  testsupport::writeBytes(target.string(), "old");
  ::chmod(target.c_str(), 0640);
  EXPECT_EQ(platform::writeFileWhole(target, "new contents"), "");
  EXPECT_EQ(testsupport::fileBytes(target.string()), "new contents");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A folder in the target's place cannot be replaced by a file: the write
  // fails, the folder stays, and no temporary file is left.
  const fs::path folder = dir_ / "folder";
  fs::create_directory(folder);
  EXPECT_NE(platform::writeFileWhole(folder, "x"), "");
  EXPECT_TRUE(fs::is_directory(folder));
  // A missing folder: a reason, no file.
  EXPECT_NE(platform::writeFileWhole(dir_ / "nowhere" / "x.bin", "x"), "");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder", "out.bin"}));
}

TEST_F(InputFileTest, PortMapIsReadOnlyFromARegularFile) {
  platform::setInstallRoot(dir_);
  ::unsetenv("TX_COM3");
  testsupport::OutsideFileLoader loader;
  loader.path = (dir_ / platform::kComMapFile).string();
  loader.good = "COM3=/dev/ttyUSB7\n";
  loader.load = [](std::string&) { return platform::comDevicePath(3) == "/dev/ttyUSB7"; };
  testsupport::expectOutsideInputsRefused(loader);
}
