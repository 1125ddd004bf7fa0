// The files the client sends whole, read before the first request: whatever
// stands in their place is refused at once with its reason, and only a
// regular file within the loader's bound is taken.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "NodrelImageFile.h"
#include "outside_file_cases.h"

namespace {

struct ImageLoader {
  const char* name;
  std::function<Nodrel::ImageFile(const std::string&)> read;
};

const ImageLoader kLoaders[] = {
    {"block-download file", Nodrel::ReadBlockDownloadFile},
    {"firmware image", Nodrel::ReadFirmwareImage},
};

std::string tempFolder() {
  const std::string folder = (std::filesystem::temp_directory_path() /
                              ("nodrel-image-" + std::to_string(::getpid())))
                                 .string();
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace

TEST(NodrelImageFiles, OutsideInputsInTheFilesPlace) {
  const std::string folder = tempFolder();
  std::string good(4096, '\0');
  for (size_t i = 0; i < good.size(); ++i) good[i] = char(i * 7 + 3);
  for (const ImageLoader& l : kLoaders) {
    SCOPED_TRACE(l.name);
    testsupport::OutsideFileLoader loader;
    loader.path = folder + "/image.bin";
    loader.good = good;
    // Any bytes are an image; the machine checks what it gets.
    loader.mayLoad = {testsupport::OutsideInput::Truncated, testsupport::OutsideInput::Garbage};
    loader.reportsMessage = true;
    loader.load = [&](std::string& message) {
      const Nodrel::ImageFile f = l.read(loader.path);
      message = f.error;
      EXPECT_EQ(f.ok(), !f.bytes.empty());
      return f.ok() && f.bytes == testsupport::fileBytes(loader.path);
    };
    testsupport::expectOutsideInputsRefused(loader);

    // An empty file is nothing to send.
    testsupport::writeBytes(loader.path, "");
    EXPECT_FALSE(l.read(loader.path).ok());
  }
  // The firmware image ends at the 1 MB flash; a block-download file may be larger.
  testsupport::writeBytes(folder + "/large.bin", std::string(0x100001, '\x5A'));
  EXPECT_FALSE(Nodrel::ReadFirmwareImage(folder + "/large.bin").ok());
  EXPECT_EQ(Nodrel::ReadBlockDownloadFile(folder + "/large.bin").bytes.size(), 0x100001u);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
