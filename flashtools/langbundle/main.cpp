// langbundle FILE
//
// Turns a text-upgrade file of the hybrid controller (256 pages of 268 bytes)
// into the record file of its text download: pages 8 to 255, each copied
// unchanged and padded to a 320-byte record. Pages 0 to 7 are the area the
// flash image keeps for Setup.ini, which never goes to the controller. The
// output is FILE with everything from its last '.' on replaced by ".hex".
// Only a regular file is read: a pipe or device of that name is "not found",
// never a wait.
//
// Exit statuses: 0 written, 1 for every failure. A failed run leaves no
// output file behind.
#include <array>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "flash_record.h"
#include "input_file.h"
#include "output_file.h"

namespace {

constexpr int kPagesInFile = 256;
constexpr int kFirstSentPage = 8;


}  // namespace

int main(int argc, char** argv) {
  using namespace flashtools;
  if (argc < 2) {
    std::cout << "Please enter a filename\n";
    return 1;
  }
  const std::string input = argv[1];
  std::unique_ptr<std::FILE, FileCloser> in(openRegularFile(input));
  if (!in) {
    std::cout << "File not found\n";
    return 1;
  }

  std::string output = input;
  if (auto dot = output.rfind('.'); dot != std::string::npos) output.erase(dot);
  output += ".hex";
  // The records go to a temporary file, so an input that has the output's own
  // name is read whole before it is replaced.
  OutputFile out(output);
  if (!out.open()) {
    std::cout << "Could not create output file: " << output << '\n';
    return 1;
  }

  std::vector<std::uint8_t> records;
  records.reserve(static_cast<std::size_t>(kPagesInFile - kFirstSentPage) * kRecordBytes);
  std::array<std::uint8_t, kPageBytes> page{};
  for (int p = 0; p < kPagesInFile; ++p) {
    const std::size_t got = std::fread(page.data(), 1, page.size(), in.get());
    if (p < kFirstSentPage) continue;
    if (got != page.size()) {
      std::cout << "Read error in filesystem file: " << input << '\n';
      return 1;
    }
    appendRecord(records, page);
  }
  if (!out.write(records.data(), records.size()) || !out.commit()) {
    std::cout << "Could not create output file: " << output << '\n';
    return 1;
  }
  return 0;
}
