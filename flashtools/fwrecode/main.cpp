// fwrecode INPUT [OUTPUT]
//
// Cuts the firmware image of the compact controller out of INPUT.a43: the
// 0x7400 bytes that follow the first 0x7000 bytes go unchanged into
// OUTPUT.hex (INPUT.hex without a second argument). The content is not
// examined. Only a regular file is read: a pipe or device of the input's name
// is an input file error, never a wait.
//
// Exit statuses: 0 written; -1, reported by Linux as 255, for every failure.
// A failed run leaves no output file behind.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "input_file.h"
#include "output_file.h"

namespace {

constexpr std::size_t kSkippedBytes = 0x7000;
constexpr std::size_t kImageBytes = 0x7400;


}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cout << "Please enter an *.a43 filename without the extension\n\n";
    return -1;
  }
  const std::string input = std::string(argv[1]) + ".a43";
  const std::string output = std::string(argc > 2 ? argv[2] : argv[1]) + ".hex";

  std::vector<unsigned char> skipped(kSkippedBytes);
  std::vector<unsigned char> image(kImageBytes);
  {
    std::unique_ptr<std::FILE, flashtools::FileCloser> in(flashtools::openRegularFile(input));
    if (!in || std::fread(skipped.data(), 1, skipped.size(), in.get()) != skipped.size() ||
        std::fread(image.data(), 1, image.size(), in.get()) != image.size()) {
      std::cout << "Input file error\n";
      return -1;
    }
  }

  flashtools::OutputFile out(output);
  if (!out.open() || !out.write(image.data(), image.size()) || !out.commit()) {
    std::cout << "Error creating hex file\n";
    return -1;
  }
  std::cout << "Hex file created\n";
  return 0;
}
