#pragma once
// The output file of a tool. A failed run must leave no half-written file
// behind (the converter windows rename whatever output they find), so the
// bytes go to a temporary file in the target's folder and replace the target
// only in commit(). Until then an existing file of the target's name stays as
// it was; a file that is never committed is removed.
#include <cstddef>
#include <filesystem>
#include <string>

namespace flashtools {

class OutputFile {
 public:
  explicit OutputFile(std::filesystem::path target);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file; false when the target's folder cannot take it.
  bool open();
  // Writes all bytes; false on a write error (the file is then unusable).
  bool write(const void* data, std::size_t size);
  // Closes the temporary file and gives it the target's name; false when any
  // step failed, in which case nothing of this run is left on disk.
  bool commit();

  const std::filesystem::path& target() const { return target_; }

 private:
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  bool failed_ = false;
};

}  // namespace flashtools
