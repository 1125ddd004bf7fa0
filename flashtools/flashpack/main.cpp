// flashpack OUTPUT [any second argument]
//
// Packs "menues.men" and every "*.lang" file of the working folder into a fresh
// flash file system and writes the image as a record file. The compact
// controller's text converter starts it in the folder of the text files and
// only tells exit status 0 from the rest.
//
// Exit statuses: the codes below are negative numbers; a Linux process reports
// them modulo 256, given in parentheses.
//    0        image written
//   -1 (255)  no output name on the command line
//   -2 (254)  no file matches "menues.men" or "*.lang"
//   -3 (253)  a matching file cannot be opened for reading
//   -4 (252)  the flash file just created cannot be opened
//   -5 (251)  a file-system error (name collision, no space, failed check)
//   -6 (250)  the output file cannot be created or written
// A failed run leaves no output file behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "flash_fs.h"
#include "input_file.h"
#include "platform/input_file.h"

namespace {

using flashtools::FlashError;
using flashtools::FlashImage;

// Ends the run with an exit status after the error has been reported.
struct ExitRequest {
  int code;
};

bool messageBoxMode = false;

// With a second argument the caller wants errors in a message box captioned
// "Error" rather than in the console. A console tool has no window system to
// show one, so the box becomes a separate report on standard error, where it
// does not mix with the progress lines.
void reportError(const std::string& message, int code) {
  if (messageBoxMode) {
    std::cout.flush();
    std::cerr << "Error: " << message << std::endl;
  } else {
    std::cout << "Error: " << message << std::endl;
  }
  throw ExitRequest{code};
}

std::string lowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The folder's entries whose names match the pattern, ignoring case as the
// file system the tool was made for does, in name order so that the image
// does not depend on the order the directory happens to list them in.
std::vector<std::string> findHostFiles(const std::string& pattern) {
  std::vector<std::string> names;
  std::error_code ec;
  const std::string lowPattern = lowerAscii(pattern);
  for (std::filesystem::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (flashtools::WildcardMatch(lowPattern, lowerAscii(name))) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

void addHostFiles(FlashImage& image, const std::string& pattern) {
  const std::vector<std::string> names = findHostFiles(pattern);
  if (names.empty()) reportError("No such file: " + pattern, -2);
  for (const std::string& name : names) {
    // Non-blocking, so that a pipe of a matching name cannot stall the run;
    // it is refused like a folder or any other non-file.
    const platform::InputFd host = platform::openInputFile(name, flashtools::kMaxInputBytes);
    struct stat st {};
    if (!host.ok() || ::fstat(host.fd(), &st) != 0) reportError("Could not open host file: " + name, -3);
    image.CreateFlashFile(name, (std::size_t(host.size) + 255) / 256, st.st_mtime, flashtools::kNone);
    std::optional<flashtools::FlashFile> file = image.OpenFlashFile(name);
    if (!file) reportError("Could not open flash file: " + name, -4);
    std::array<std::uint8_t, 256> buffer{};
    while (true) {
      const long got = long(platform::readUpTo(host.fd(), buffer.data(), buffer.size()));
      if (got < 0) break;
      image.WriteFlashFile(*file, buffer.data(), static_cast<std::int32_t>(got));
      if (got != static_cast<long>(buffer.size())) break;
    }
    image.CloseFlashFile(file);
  }
}

void listDirectory(const FlashImage& image, const std::string& pattern) {
  // dir.dir and dirb.dirb are always the first two entries of page 8.
  int skipped = 0;
  for (auto found = image.FindFirstEntry(pattern); found.location != flashtools::kNone;
       found = image.FindNextEntry(found)) {
    if (skipped < 2) {
      ++skipped;
      continue;
    }
    const std::uint16_t date = found.entry.date();
    const std::uint16_t time = found.entry.time();
    char line[128];
    std::snprintf(line, sizeof line, "%-13s %6i %2.2i.%2.2i.%2.2i %2.2i:%2.2i",
                  flashtools::UnpackName(found.entry).c_str(), static_cast<int>(image.FlashFileSize(found.entry)),
                  date & 0x1F, (date >> 5) & 0x0F, static_cast<int>(date >> 9) + 1980 - 2000, time >> 11,
                  (time >> 5) & 0x3F);
    std::cout << line << '\n';
  }
}

int run(int argc, char** argv) {
  if (argc < 2) reportError("No output filename in comand line ", -1);
  if (argc > 2) messageBoxMode = true;
  std::string output = argv[1];
  if (output.find('.') == std::string::npos) output += ".hex";

  try {
    FlashImage image(std::cout);
    image.InitFlashImage();
    image.FormatFlash();
    std::cout << "Adding menues.men\n";
    addHostFiles(image, "menues.men");
    std::cout << "Adding all *.lang files\n";
    addHostFiles(image, "*.lang");
    std::cout << "Reading directory\n";
    listDirectory(image, "*.*");
    std::cout << "Checking filesystem\n";
    image.CheckFileSystem();
    std::cout << "okay\n";
    std::cout << "Writing hex file\n";
    if (!image.WriteHexFile(output)) reportError("Could not create output file: " + output, -6);
  } catch (const FlashError& e) {
    reportError(std::string("Flash Error: ") + e.what(), -5);
  }
  std::cout << "Filesystem on " << output << " created.\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const ExitRequest& exit) {
    std::cout.flush();
    return exit.code;
  }
}
