#pragma once
// Reading and writing the files that come from outside the program: files the
// user picks, the installation's lists and tables, the libraries' parameter
// and configuration files.
//
// Reading takes a regular file only (also through a link). The open never
// waits: a named pipe in the file's place would otherwise hold the caller in
// open() until some writer came. The type and the size are checked on the open
// descriptor, so a device such as /dev/zero (which never ends and reports size
// 0), a folder or a file above the caller's bound is refused before a byte is
// read, and the read itself stops at the bound should the file grow meanwhile.
//
// Writing replaces a file whole: the bytes go to a temporary file beside it,
// are flushed to the disk and only then renamed over the old file, so a crash
// or a power cut leaves either the old file or the new one, never a torn one.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Bound on the installation's text lists (language files, parameter lists,
// tables, configuration): the largest real one is some ten kilobytes.
inline constexpr std::int64_t kMaxListFileBytes = 4 * 1024 * 1024;

enum class InputStatus { Ok, Missing, NotRegular, TooLarge, Unreadable };

// An input file opened for reading. Owns the descriptor.
class InputFd {
 public:
  InputFd() = default;
  InputFd(InputFd&& other) noexcept;
  InputFd& operator=(InputFd&& other) noexcept;
  InputFd(const InputFd&) = delete;
  InputFd& operator=(const InputFd&) = delete;
  ~InputFd();

  bool ok() const { return status == InputStatus::Ok; }
  int fd() const { return fd_; }
  // Gives the descriptor to the caller, who then closes it.
  int release();

  InputStatus status = InputStatus::Missing;
  std::int64_t size = 0;  // of the regular file, when opened
  std::string error;      // why it was refused, in plain words; empty when ok

 private:
  friend InputFd openInputFile(const std::filesystem::path& path, std::int64_t maxBytes);
  int fd_ = -1;
};

// Opens `path` for reading when it is a regular file of at most `maxBytes`.
InputFd openInputFile(const std::filesystem::path& path, std::int64_t maxBytes);

struct InputFile {
  InputStatus status = InputStatus::Missing;
  std::string bytes;  // the whole file when ok, else empty
  std::string error;  // why it was refused, in plain words; empty when ok
  bool ok() const { return status == InputStatus::Ok; }
};

// The whole contents of `path` when it is a regular file of at most `maxBytes`.
InputFile readInputFile(const std::filesystem::path& path, std::int64_t maxBytes);

// Reads up to `size` bytes from `fd`, retrying short reads and interrupts;
// the count read (less at the end of the file), or -1 on a read error.
std::int64_t readUpTo(int fd, void* buffer, std::size_t size);

// Opens `path` for writing, created when missing, with `flags` (such as
// O_APPEND or O_TRUNC) added, for a file the program appends to as it goes (a
// log, an archive) and so cannot write whole. The open never waits: a named
// pipe under the name would otherwise hold the caller in open() until some
// reader came. Kept only when it is a regular file; whatever else stands under
// the name is left as it is. The descriptor (the caller closes it) with the
// file's size in `*size` when given, or -1.
int openOutputFile(const std::filesystem::path& path, int flags, std::int64_t* size = nullptr);

// Replaces `path` by `bytes` as described above. The new file keeps the old
// one's permissions, else gets the usual ones. Empty on success, else the
// system's reason; on failure the old file is unchanged and no temporary file
// is left.
std::string writeFileWhole(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform
