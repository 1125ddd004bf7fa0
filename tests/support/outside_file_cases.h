#pragma once
// The inputs every loader of an outside file meets sooner or later in its
// file's place, as one table all loaders' tests run through: a named pipe
// (whose open would hold the program until some writer came), a device that
// never ends and reports size 0 (/dev/zero), a folder, a file of 100 MB, the
// loader's good file cut short, and garbage of the good file's size.
//
// For each case the loader must return at once (a blocked open is released
// through the pipe's writer side and fails the case, so a regression cannot
// hang the run), give its clear refusal (or, where the format takes any
// bytes, a result without harm), keep its memory bounded, and leave the input
// and the good files it was given unchanged.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pipe_release.h"

namespace testsupport {

enum class OutsideInput { Fifo, Device, Folder, Huge, Truncated, Garbage };

inline const char* outsideInputName(OutsideInput k) {
  switch (k) {
    case OutsideInput::Fifo: return "named pipe";
    case OutsideInput::Device: return "link to /dev/zero";
    case OutsideInput::Folder: return "folder";
    case OutsideInput::Huge: return "100 MB file";
    case OutsideInput::Truncated: return "truncated file";
    case OutsideInput::Garbage: return "garbage file";
  }
  return "?";
}

inline constexpr OutsideInput kOutsideInputs[] = {OutsideInput::Fifo,      OutsideInput::Device,
                                                  OutsideInput::Folder,    OutsideInput::Huge,
                                                  OutsideInput::Truncated, OutsideInput::Garbage};

// What one loader's test hands the table.
struct OutsideFileLoader {
  // Where the loader reads the file; the cases are put there in turn.
  std::string path;
  // The bytes of a good file of the loader's format.
  std::string good;
  // Runs the loader; true when it took the file as good, with `message` the
  // text it shows or reports (may stay empty where the loader has none).
  std::function<bool(std::string& message)> load;
  // Cases the format cannot tell from a good file (any bytes are a text
  // table, say): there the load may succeed, but all else still holds.
  std::vector<OutsideInput> mayLoad;
  // Cases where the loader is meant to delete its own file as unusable (a
  // program's archive that holds no record); every other input must stay.
  std::vector<OutsideInput> mayRemove;
  // Files of the user the load must not touch (a saved copy, the other file
  // of a pair), each already in place.
  std::vector<std::string> keep;
  // Length of the truncated file; half the good file when 0.
  size_t truncatedLength = 0;
  // The loader reports why it refused a file: then every refusal must say so.
  bool reportsMessage = false;
};

inline std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Puts the case's input at `path`.
inline void placeOutsideInput(OutsideInput kind, const std::string& path, const std::string& good,
                              size_t truncatedLength) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  switch (kind) {
    case OutsideInput::Fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
      break;
    case OutsideInput::Device:
      std::filesystem::create_symlink("/dev/zero", path, ec);
      ASSERT_FALSE(ec) << ec.message();
      break;
    case OutsideInput::Folder:
      ASSERT_TRUE(std::filesystem::create_directory(path, ec)) << ec.message();
      break;
    case OutsideInput::Huge: {
      // Sparse: costs no disk, but reads as 100 MB.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, 100 * 1024 * 1024), 0);
      ::close(fd);
      break;
    }
    case OutsideInput::Truncated:
      writeBytes(path, good.substr(0, truncatedLength ? truncatedLength : good.size() / 2));
      break;
    case OutsideInput::Garbage: {
      std::mt19937 rng(71);
      std::string bytes(good.size(), '\0');
      for (char& c : bytes) c = char(rng());
      writeBytes(path, bytes);
      break;
    }
  }
}

// What the input looks like from outside: its type and, for a regular file,
// its size and (when small) its bytes.
inline std::string outsideState(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "gone";
  std::string state = std::to_string(st.st_mode & S_IFMT) + "/" + std::to_string(st.st_size);
  if (S_ISREG(st.st_mode) && st.st_size < 1024 * 1024) state += "/" + fileBytes(path);
  return state;
}

inline long peakResidentKiB() {
  rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Runs the table. The good file is checked first: a loader that refuses its
// own good file would pass every refusal below for the wrong reason.
inline void expectOutsideInputsRefused(const OutsideFileLoader& loader) {
  std::map<std::string, std::string> kept;
  for (const std::string& k : loader.keep) kept[k] = fileBytes(k);
  {
    SCOPED_TRACE("good file");
    writeBytes(loader.path, loader.good);
    std::string message;
    ASSERT_TRUE(loader.load(message)) << message;
  }
  for (OutsideInput kind : kOutsideInputs) {
    SCOPED_TRACE(outsideInputName(kind));
    placeOutsideInput(kind, loader.path, loader.good, loader.truncatedLength);
    const std::string before = outsideState(loader.path);
    const long peakBefore = peakResidentKiB();
    bool loaded = false;
    std::string message;
    // Fatal: a blocked load that was released might still be half-way.
    ASSERT_TRUE(returnsWithoutPipeWriter([&] { loaded = loader.load(message); }, loader.path))
        << "the load waited for a writer of the named pipe";
    const bool mayLoad = std::find(loader.mayLoad.begin(), loader.mayLoad.end(), kind) != loader.mayLoad.end();
    if (!mayLoad) EXPECT_FALSE(loaded) << "taken as good";
    // Far below what a read of the 100 MB file or of /dev/zero would take.
    EXPECT_LT(peakResidentKiB() - peakBefore, 32 * 1024) << "memory grew by this many KiB";
    const bool mayRemove =
        std::find(loader.mayRemove.begin(), loader.mayRemove.end(), kind) != loader.mayRemove.end();
    const std::string after = outsideState(loader.path);
    if (!(mayRemove && after == "gone")) EXPECT_EQ(after, before) << "the input was changed";
    for (const auto& [path, bytes] : kept) EXPECT_EQ(fileBytes(path), bytes) << path << " was changed";
    if (!loaded && loader.reportsMessage) EXPECT_FALSE(message.empty()) << "refused without a word";
  }
  std::error_code ec;
  std::filesystem::remove_all(loader.path, ec);
}

}  // namespace testsupport
