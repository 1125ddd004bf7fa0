#pragma once
// In-memory image of the small page-organised flash file system in which the
// compact controller keeps its menu file and its language files.
//
// 512 pages of 268 bytes (256 data bytes, then reserved word, used count,
// reserved word, checksum, page number, record flags; all little-endian).
// The directory "dir.dir" occupies pages 8 to 15 with 8 entries of 32 bytes per
// page; "dirb.dirb" on pages 16 to 23 is its page-by-page copy. A name's home
// directory page comes from a hash of the packed name; a full page (used count
// 256) sends the search on to the next directory page, wrapping after page 15.
// 0xFFFF in a page number, count or location means none (erased flash).
#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "flash_record.h"

namespace flashtools {

inline constexpr std::uint16_t kFlashPages = 512;
inline constexpr std::uint16_t kFirstDirPage = 8;
inline constexpr std::uint16_t kDirPageCount = 8;
inline constexpr std::uint16_t kFirstDirCopyPage = kFirstDirPage + kDirPageCount;  // 16
inline constexpr std::size_t kDirEntryBytes = 32;
// Files may not reach into protocol.dat (pages 256 to 511); the record file
// ends below it.
inline constexpr std::uint16_t kProtocolFirstPage = 256;

using FlashPage = std::array<std::uint8_t, kPageBytes>;

// Page number in the high byte, byte offset within the page in the low byte.
using EntryLocation = std::uint16_t;

// One 32-byte directory entry: packed name (8) and extension (4), FAT date,
// FAT time, first page, page count, fixed-position flag, 10 reserved bytes.
struct FlashDirEntry {
  std::array<std::uint8_t, kDirEntryBytes> bytes;

  FlashDirEntry() { bytes.fill(0xFF); }

  std::uint16_t date() const { return readLe16(&bytes[12]); }
  std::uint16_t time() const { return readLe16(&bytes[14]); }
  std::uint16_t firstPage() const { return readLe16(&bytes[16]); }
  std::uint16_t pageCount() const { return readLe16(&bytes[18]); }
  std::uint16_t fixedPosition() const { return readLe16(&bytes[20]); }
  void setDate(std::uint16_t v) { writeLe16(&bytes[12], v); }
  void setTime(std::uint16_t v) { writeLe16(&bytes[14], v); }
  void setFirstPage(std::uint16_t v) { writeLe16(&bytes[16], v); }
  void setPageCount(std::uint16_t v) { writeLe16(&bytes[18], v); }
  void setFixedPosition(std::uint16_t v) { writeLe16(&bytes[20], v); }

  // Name and extension bytes 0..11 identify the entry.
  bool sameName(const FlashDirEntry& other) const;
};

// The one error of the file system; its text is what the user sees.
class FlashError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An open file: a copy of its entry and the byte position of the next write.
struct FlashFile {
  FlashDirEntry entry;
  std::int32_t position = 0;
};

// A directory search in progress; location is 0xFFFF when nothing (more) matched.
struct FlashFindData {
  FlashDirEntry entry;
  std::string pattern;
  EntryLocation location = kNone;
};

// Where "now" and the local time zone come from; tests replace both.
struct TimeSource {
  std::function<std::time_t()> now;
  // Local time minus UTC, in seconds, at the given instant.
  std::function<long(std::time_t)> utcOffset;

  static TimeSource system();
};

// FAT (DOS) date and time of a broken-down time; seconds are not kept. Times
// the format cannot hold are clamped to its first (1980-01-01 00:00) or last
// (2107-12-31 23:59) representable minute.
struct FatStamp {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
};
FatStamp toFatStamp(const std::tm& t);

// Packs a file name: split at the first '.', name cut to 8 and extension to 4
// characters, blank-padded, each stored with the characters of every pair
// swapped. Every other byte of the entry is 0xFF.
FlashDirEntry MakeDirKey(std::string_view fileName);
// The name, and '.' plus extension when there is one.
std::string UnpackName(const FlashDirEntry& entry);
// Index 0..7 of the entry's home directory page (page 8 + index).
unsigned DirHash(const FlashDirEntry& entry);
// Case-sensitive match of the whole text against the whole pattern with '?',
// '*' and sets "[...]" / "[!...]" with ranges.
bool WildcardMatch(std::string_view pattern, std::string_view text);

class FlashImage {
 public:
  explicit FlashImage(std::ostream& progress, TimeSource time = TimeSource::system());

  // Sets up both copies once: every page erased, stored and free.
  void InitFlashImage();
  // Builds the empty file system with dir.dir, dirb.dirb, Setup.ini and
  // protocol.dat, and prints "Disk formated".
  void FormatFlash();

  const FlashPage& ReadPage(std::uint16_t page) const;
  void WritePage(std::uint16_t page, const FlashPage& bytes);
  void ErasePage(std::uint16_t page);
  bool IsPageChanged(std::uint16_t page) const;

  // First fit from `start` (0xFFFF = page 0); 0xFFFF when count is 0. The
  // count is not limited to 16 bits so that an oversized request fails
  // instead of wrapping.
  std::uint16_t AllocatePages(std::size_t count, std::uint16_t start);
  void FreeFilePages(const FlashDirEntry& entry);

  EntryLocation FindDirEntry(const FlashDirEntry& key) const;
  FlashDirEntry ReadDirEntry(EntryLocation location) const;
  int InsertDirEntry(const FlashDirEntry& entry);

  // mtime: seconds since 1970-01-01 UTC, 0 for now; start 0xFFFF for any place.
  int CreateFlashFile(std::string_view fileName, std::size_t pageCount, std::time_t mtime,
                      std::uint16_t start = kNone);
  std::optional<FlashFile> OpenFlashFile(std::string_view fileName) const;
  std::int32_t WriteFlashFile(FlashFile& file, const std::uint8_t* data, std::int32_t length);
  void CloseFlashFile(std::optional<FlashFile>& file) const { file.reset(); }
  std::uint32_t FlashFileSize(const FlashDirEntry& entry) const;

  std::array<EntryLocation, kFlashPages> PageOwnerMap() const;
  void CheckFileSystem() const;

  FlashFindData FindFirstEntry(std::string_view pattern) const;
  FlashFindData FindNextEntry(const FlashFindData& previous) const;

  // The record file of pages 8 up to the last used page below 256. Writing
  // out makes each page's stored copy the written record (with page number,
  // record flags and checksum) and clears its changed flag.
  std::vector<std::uint8_t> HexRecords();
  // HexRecords() into a new file; false when it could not be created or
  // written, in which case no file of that name is left from this run.
  bool WriteHexFile(const std::string& fileName);

  // Page flags, for checks.
  bool isFree(std::uint16_t page) const { return free_.at(page); }
  bool isStored(std::uint16_t page) const { return stored_.at(page); }
  bool isErased(std::uint16_t page) const { return erased_.at(page); }
  const FlashPage& storedPage(std::uint16_t page) const { return stored_copy_.at(page); }

 private:
  FatStamp stampFor(std::time_t mtime) const;
  FlashFindData scanFrom(std::string pattern, std::uint16_t page, unsigned offset) const;
  static void checkPageNumber(std::uint16_t page);

  std::ostream& progress_;
  TimeSource time_;
  bool initialised_ = false;
  std::vector<FlashPage> working_;
  std::vector<FlashPage> stored_copy_;
  std::vector<bool> changed_, erased_, stored_, free_;
};

// The used count of a page as a byte count: erased (0xFFFF) counts as none.
inline std::uint16_t usedBytes(const FlashPage& page) {
  std::uint16_t used = readLe16(&page[kUsedCountOffset]);
  return used == kNone ? 0 : used;
}

}  // namespace flashtools
