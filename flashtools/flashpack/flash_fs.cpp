/*
 * Keeps a 512-page flash file system in memory and turns it into download records. InitFlashImage
 * sizes the page and flag vectors, so it has to run before pages are used; FormatFlash then lays
 * out the directory and the fixed files. CreateFlashFile allocates a contiguous run and enters it
 * in the directory and its copy; WriteFlashFile later fills that run through an opened copy of the
 * entry. Current bytes live in working_, while stored_copy_ holds the state last written out,
 * which HexRecords updates and IsPageChanged compares against.
 */
#include "flash_fs.h"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace flashtools {

namespace {

constexpr const char* kErrPageRange = "PageNumber out of range, internal allocation or directory error";
constexpr const char* kErrCannotRead = "Cannot read from external storrage";
constexpr const char* kErrNoSpace = "Out of file space!";
constexpr const char* kErrFragmented = "Out of contiguous file space, defragmentize disc!";
constexpr const char* kErrExists = "File already exists: ";
constexpr const char* kErrDirFull = "Out of directory space.";
constexpr const char* kErrDirty = "Dirty Mismatch.";
constexpr const char* kErrDirMismatch = "Directory mismatch.";
constexpr const char* kErrFreeInFile = "Free block in File list: ";
constexpr const char* kErrLeak = "Page leak in filesystem.";

constexpr std::size_t kNameBytes = 8;
constexpr std::size_t kExtBytes = 4;

FlashPage newPage() {
  FlashPage p;
  p.fill(0xFF);
  writeLe16(&p[kPageNumberOffset], 0xFFFF);
  writeLe16(&p[kRecordFlagsOffset], 0);
  return p;
}

// Checksum, page number and record flags are left out because HexRecords fills them in the stored
// copy but not in the working page.
bool sameMeaningfulBytes(const FlashPage& a, const FlashPage& b) {
  return std::equal(a.begin(), a.begin() + kChecksummedBytes, b.begin());
}

// Stores `text` cut and blank-padded to `width` with every pair swapped.
void packSwapped(std::uint8_t* out, std::string_view text, std::size_t width) {
  // With width 8, "Setup" is stored as "eSut p" and two blanks. The width has to be even, since
  // characters move two at a time.
  std::string padded(text.substr(0, width));
  padded.resize(width, ' ');
  for (std::size_t i = 0; i < width; i += 2) {
    out[i] = static_cast<std::uint8_t>(padded[i + 1]);
    out[i + 1] = static_cast<std::uint8_t>(padded[i]);
  }
}

// Text order of a pair-swapped field: byte 1, byte 0, byte 3, byte 2 ...,
// up to the first blank.
std::string unpackSwapped(const std::uint8_t* in, std::size_t width) {
  std::string text;
  for (std::size_t i = 0; i < width; ++i) {
    // XOR with 1 exchanges the neighbours 0 and 1, 2 and 3, which undoes packSwapped. Stopping at
    // a blank drops the padding, and also whatever follows a blank inside the name.
    char c = static_cast<char>(in[i ^ 1]);
    if (c == ' ') break;
    text.push_back(c);
  }
  return text;
}

std::uint16_t nextDirPage(std::uint16_t page) {
  return page + 1 < kFirstDirPage + kDirPageCount ? page + 1 : kFirstDirPage;
}

// Matches one set starting after its '['; on return `p` is past the ']'.
// Returns false through `ok` when the set is not closed.
bool matchSet(std::string_view pattern, std::size_t& p, unsigned char c, bool& ok) {
  bool negate = false;
  if (p < pattern.size() && pattern[p] == '!') {
    negate = true;
    ++p;
  }
  bool found = false;
  bool first = true;
  while (true) {
    if (p >= pattern.size()) {
      ok = false;
      return false;
    }
    unsigned char ch = static_cast<unsigned char>(pattern[p]);
    // A ']' directly after '[' or '[!' is a member, not the end: "[]a]" matches ']' or 'a'.
    if (ch == ']' && !first) {
      ++p;
      break;
    }
    // A range needs a character before the '-' (so a leading '-' is literal),
    // an upper bound that does not close the set, and a rising order.
    if (p + 2 < pattern.size() && pattern[p + 1] == '-' && pattern[p + 2] != ']' &&
        ch < static_cast<unsigned char>(pattern[p + 2])) {
      unsigned char hi = static_cast<unsigned char>(pattern[p + 2]);
      if (c >= ch && c <= hi) found = true;
      p += 3;
    } else {
      if (c == ch) found = true;
      ++p;
    }
    first = false;
  }
  ok = true;
  return found != negate;
}

bool wildcardFrom(std::string_view pattern, std::size_t p, std::string_view text, std::size_t t) {
  while (p < pattern.size()) {
    char pc = pattern[p];
    if (pc == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      if (p == pattern.size()) return true;
      // k runs up to text.size() inclusive, so the star may swallow nothing or all the rest: "a*b"
      // matches "ab" with k equal to t.
      for (std::size_t k = t; k <= text.size(); ++k) {
        if (wildcardFrom(pattern, p, text, k)) return true;
      }
      return false;
    }
    if (t >= text.size()) return false;
    if (pc == '?') {
      ++p;
    } else if (pc == '[') {
      ++p;
      bool ok = true;
      bool hit = matchSet(pattern, p, static_cast<unsigned char>(text[t]), ok);
      if (!ok || !hit) return false;
    } else {
      if (pc != text[t]) return false;
      ++p;
    }
    ++t;
  }
  return t == text.size();
}

}  // namespace

bool FlashDirEntry::sameName(const FlashDirEntry& other) const {
  return std::equal(bytes.begin(), bytes.begin() + kNameBytes + kExtBytes, other.bytes.begin());
}

TimeSource TimeSource::system() {
  TimeSource ts;
  ts.now = [] { return std::time(nullptr); };
  ts.utcOffset = [](std::time_t at) {
    std::tm local{};
    localtime_r(&at, &local);
    return static_cast<long>(local.tm_gmtoff);
  };
  return ts;
}

FatStamp toFatStamp(const std::tm& t) {
  const int year = t.tm_year + 1900;
  if (year < 1980) return FatStamp{static_cast<std::uint16_t>((1 << 5) | 1), 0};
  if (year > 2107) {
    return FatStamp{static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31),
                    static_cast<std::uint16_t>((23 << 11) | (59 << 5))};
  }
  FatStamp s;
  // The year since 1980 starts at bit 9 and the month at bit 5; tm_mon counts from 0, hence the 1.
  // 2024-05-17 13:45 gives date 0x58B1 and time 0x6DA0, with the five seconds bits left 0.
  s.date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  s.time = static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5));
  return s;
}

FlashDirEntry MakeDirKey(std::string_view fileName) {
  FlashDirEntry e;
  std::string_view name = fileName;
  std::string_view ext;
  // Only the first dot splits: "a.tar.gz" becomes name "a" and extension "tar.", and a name
  // without a dot gets a blank extension.
  if (auto dot = fileName.find('.'); dot != std::string_view::npos) {
    name = fileName.substr(0, dot);
    ext = fileName.substr(dot + 1);
  }
  packSwapped(&e.bytes[0], name, kNameBytes);
  packSwapped(&e.bytes[kNameBytes], ext, kExtBytes);
  return e;
}

std::string UnpackName(const FlashDirEntry& entry) {
  std::string text = unpackSwapped(&entry.bytes[0], kNameBytes);
  if (entry.bytes[kNameBytes + 1] != ' ') {
    text += '.';
    text += unpackSwapped(&entry.bytes[kNameBytes], kExtBytes);
  }
  return text;
}

unsigned DirHash(const FlashDirEntry& entry) {
  std::uint16_t h = 0;
  // Each pair reads as a word with its first character in the high byte. For "dir.dir" the words
  // of name and extension cancel out, the blanks as well, so the hash is 0 and the home page 8.
  for (std::size_t i = 0; i < kNameBytes + kExtBytes; i += 2) h ^= readLe16(&entry.bytes[i]);
  return static_cast<unsigned>((h ^ (h >> 8)) % kDirPageCount);
}

bool WildcardMatch(std::string_view pattern, std::string_view text) {
  return wildcardFrom(pattern, 0, text, 0);
}

FlashImage::FlashImage(std::ostream& progress, TimeSource time)
    : progress_(progress), time_(std::move(time)) {}

void FlashImage::checkPageNumber(std::uint16_t page) {
  if (page >= kFlashPages) throw FlashError(kErrPageRange);
}

void FlashImage::InitFlashImage() {
  if (initialised_) return;
  initialised_ = true;
  working_.assign(kFlashPages, newPage());
  stored_copy_.assign(kFlashPages, newPage());
  changed_.assign(kFlashPages, false);
  erased_.assign(kFlashPages, false);
  stored_.assign(kFlashPages, false);
  free_.assign(kFlashPages, false);
  for (std::uint16_t p = 0; p < kFlashPages; ++p) ErasePage(p);
  std::fill(changed_.begin(), changed_.end(), false);
  // PageOwnerMap reads the directory through ReadPage, which throws for a page neither stored nor
  // changed, so stored_ has to be set first. Erased directory pages hold no entries, so every page
  // ends up free.
  std::fill(stored_.begin(), stored_.end(), true);
  auto owners = PageOwnerMap();
  for (std::uint16_t p = 0; p < kFlashPages; ++p) free_[p] = owners[p] == kNone;
}

void FlashImage::FormatFlash() {
  for (std::uint16_t p = 8; p < kFlashPages; ++p) {
    ErasePage(p);
    changed_[p] = true;
  }
  for (std::uint16_t p = 0; p < 8; ++p) {
    changed_[p] = erased_[p] = false;
    free_[p] = stored_[p] = true;
  }
  CreateFlashFile("dir.dir", kDirPageCount, 0, kFirstDirPage);
  CreateFlashFile("dirb.dirb", kDirPageCount, 0, kFirstDirCopyPage);
  // Setup.ini names no start page; first fit gives it pages 0 to 7, which were freed above.
  CreateFlashFile("Setup.ini", 8, 0, kNone);
  for (std::uint16_t p = kFirstDirPage; p < kFirstDirCopyPage + kDirPageCount; ++p) changed_[p] = true;
  CreateFlashFile("protocol.dat", kFlashPages - kProtocolFirstPage, 0, kProtocolFirstPage);
  progress_ << "Disk formated\n";
}

// Returns a reference into working_, so later writes to the page show through it. To edit a page,
// take a copy and hand it to WritePage, which keeps the flags in step.
const FlashPage& FlashImage::ReadPage(std::uint16_t page) const {
  checkPageNumber(page);
  if (!stored_[page] && !changed_[page]) throw FlashError(kErrCannotRead);
  return working_[page];
}

void FlashImage::WritePage(std::uint16_t page, const FlashPage& bytes) {
  checkPageNumber(page);
  working_[page] = bytes;
  changed_[page] = true;
  erased_[page] = false;
}

void FlashImage::ErasePage(std::uint16_t page) {
  checkPageNumber(page);
  // The fill ends at byte 264, so page number and record flags survive. changed_ is left alone,
  // which is why FormatFlash sets it itself.
  std::fill(working_[page].begin(), working_[page].begin() + kPageNumberOffset, 0xFF);
  erased_[page] = true;
  free_[page] = true;
}

bool FlashImage::IsPageChanged(std::uint16_t page) const {
  checkPageNumber(page);
  // Free pages count as unchanged whatever they hold. For a stored page the bytes decide, so
  // rewriting the same contents is no change.
  if (free_[page]) return false;
  if (stored_[page]) return !sameMeaningfulBytes(working_[page], stored_copy_[page]);
  return changed_[page];
}

// start is where the search begins, not a demand: a taken start page moves the file further up.
// Pages below it are neither tried nor counted as free.
std::uint16_t FlashImage::AllocatePages(std::size_t count, std::uint16_t start) {
  if (count == 0) return kNone;
  if (start == kNone) start = 0;
  std::size_t totalFree = 0;
  std::size_t run = 0;
  for (std::size_t p = start; p < kFlashPages; ++p) {
    if (!free_[p]) {
      run = 0;
      continue;
    }
    ++totalFree;
    ++run;
    if (run == count) {
      const std::size_t first = p + 1 - count;
      for (std::size_t q = first; q <= p; ++q) free_[q] = false;
      return static_cast<std::uint16_t>(first);
    }
  }
  // With pages 5, 6 and 9 free, a request for 3 finds enough pages but no run and reports
  // fragmentation; a request for 4 reports lack of space.
  throw FlashError(totalFree < count ? kErrNoSpace : kErrFragmented);
}

// Erases and releases the pages but leaves the directory alone; InsertDirEntry uses it to undo the
// allocation of an entry it could not add.
void FlashImage::FreeFilePages(const FlashDirEntry& entry) {
  if (entry.firstPage() == kNone) return;
  for (std::uint32_t i = 0; i < entry.pageCount(); ++i) {
    ErasePage(static_cast<std::uint16_t>(entry.firstPage() + i));
  }
}

EntryLocation FlashImage::FindDirEntry(const FlashDirEntry& key) const {
  std::uint16_t page = static_cast<std::uint16_t>(kFirstDirPage + DirHash(key));
  for (unsigned visited = 0; visited < kDirPageCount; ++visited, page = nextDirPage(page)) {
    const FlashPage& bytes = ReadPage(page);
    const std::uint16_t used = usedBytes(bytes);
    for (unsigned off = 0; off < used && off < kPageDataBytes; off += kDirEntryBytes) {
      if (std::equal(key.bytes.begin(), key.bytes.begin() + kNameBytes + kExtBytes, bytes.begin() + off)) {
        return static_cast<EntryLocation>((page << 8) | off);
      }
    }
    // Insertion moves on only from a full page, so a page with room ends the chain: a name not
    // seen by then is absent.
    if (used < kPageDataBytes) break;
  }
  return kNone;
}

FlashDirEntry FlashImage::ReadDirEntry(EntryLocation location) const {
  const FlashPage& bytes = ReadPage(static_cast<std::uint16_t>(location >> 8));
  FlashDirEntry e;
  const unsigned off = std::min<unsigned>(location & 0xFF, kPageDataBytes - kDirEntryBytes);
  std::copy_n(bytes.begin() + off, kDirEntryBytes, e.bytes.begin());
  return e;
}

int FlashImage::InsertDirEntry(const FlashDirEntry& entry) {
  if (FindDirEntry(entry) != kNone) {
    // CreateFlashFile allocates before the duplicate shows up; those new pages are given back
    // here, while the existing file keeps its own.
    FreeFilePages(entry);
    throw FlashError(kErrExists + UnpackName(entry));
  }
  std::uint16_t page = static_cast<std::uint16_t>(kFirstDirPage + DirHash(entry));
  for (unsigned visited = 0; visited < kDirPageCount; ++visited, page = nextDirPage(page)) {
    FlashPage bytes = ReadPage(page);
    const std::uint16_t used = usedBytes(bytes);
    if (used > kPageDataBytes - kDirEntryBytes) continue;
    std::copy(entry.bytes.begin(), entry.bytes.end(), bytes.begin() + used);
    writeLe16(&bytes[kUsedCountOffset], static_cast<std::uint16_t>(used + kDirEntryBytes));
    WritePage(page, bytes);
    // The copy receives the whole page, not just the new entry, which keeps the pair equal as
    // CheckFileSystem demands.
    WritePage(static_cast<std::uint16_t>(page + kDirPageCount), bytes);
    return 1;
  }
  FreeFilePages(entry);
  throw FlashError(kErrDirFull);
}

FatStamp FlashImage::stampFor(std::time_t mtime) const {
  const std::time_t now = time_.now();
  std::time_t local;
  // In a zone 19800 seconds ahead of UTC, the current time is stamped with the full five and a
  // half hours added, while a given mtime gets 18000 seconds, five hours.
  if (mtime == 0) {
    local = now + time_.utcOffset(now);
  } else {
    // The zone difference of the time of the run, in whole hours.
    local = mtime + (time_.utcOffset(now) / 3600) * 3600;
  }
  std::tm broken{};
  if (gmtime_r(&local, &broken) == nullptr) {
    // Beyond what the C library can break down: only far future or past.
    broken = std::tm{};
    broken.tm_year = local < 0 ? 0 : 1000;
    broken.tm_mday = 1;
  }
  return toFatStamp(broken);
}

int FlashImage::CreateFlashFile(std::string_view fileName, std::size_t pageCount, std::time_t mtime,
                                std::uint16_t start) {
  FlashDirEntry entry = MakeDirKey(fileName);
  // Allocate before touching the entry so that an oversized count fails with
  // the space error rather than being stored cut to 16 bits.
  const std::uint16_t first = pageCount > 0 ? AllocatePages(pageCount, start) : kNone;
  entry.setFirstPage(first);
  entry.setPageCount(static_cast<std::uint16_t>(pageCount));
  entry.setFixedPosition(start != kNone ? 1 : 0);
  const FatStamp stamp = stampFor(mtime);
  entry.setDate(stamp.date);
  entry.setTime(stamp.time);
  return InsertDirEntry(entry);
}

std::optional<FlashFile> FlashImage::OpenFlashFile(std::string_view fileName) const {
  const EntryLocation loc = FindDirEntry(MakeDirKey(fileName));
  if (loc == kNone) return std::nullopt;
  FlashFile f;
  f.entry = ReadDirEntry(loc);
  f.position = 0;
  return f;
}

// Writes at the position and moves it on, but never past the pages reserved at creation: excess
// bytes are dropped and the return value says how many were taken.
std::int32_t FlashImage::WriteFlashFile(FlashFile& file, const std::uint8_t* data, std::int32_t length) {
  if (length <= 0) return 0;
  const std::int64_t capacity = static_cast<std::int64_t>(file.entry.pageCount()) * kPageDataBytes;
  const std::int64_t room = capacity - file.position;
  if (room <= 0) return 0;
  if (length > room) length = static_cast<std::int32_t>(room);

  std::int32_t done = 0;
  while (done < length) {
    const std::int32_t index = file.position / static_cast<std::int32_t>(kPageDataBytes);
    const std::int32_t offset = file.position % static_cast<std::int32_t>(kPageDataBytes);
    // At position 250 a write of 10 bytes puts 6 at the end of the file's first page and 4 at the
    // start of its second.
    const std::int32_t n = std::min<std::int32_t>(length - done, static_cast<std::int32_t>(kPageDataBytes) - offset);
    const auto pageNo = static_cast<std::uint16_t>(file.entry.firstPage() + index);
    FlashPage page = ReadPage(pageNo);
    std::uint16_t used = erased_[pageNo] ? 0 : usedBytes(page);
    std::memcpy(page.data() + offset, data + done, static_cast<std::size_t>(n));
    if (offset + n > used) used = static_cast<std::uint16_t>(offset + n);
    writeLe16(&page[kUsedCountOffset], used);
    WritePage(pageNo, page);
    file.position += n;
    done += n;
  }
  return length;
}

std::uint32_t FlashImage::FlashFileSize(const FlashDirEntry& entry) const {
  if (entry.firstPage() == kNone || entry.pageCount() == 0) return 0;
  const auto last = static_cast<std::uint16_t>(entry.firstPage() + entry.pageCount() - 1);
  // Read directly instead of through usedBytes, because here an unwritten last page counts as
  // full: three pages with 40 bytes used in the last give 552, with the last unwritten 768.
  const std::uint16_t used = readLe16(&ReadPage(last)[kUsedCountOffset]);
  return static_cast<std::uint32_t>(entry.pageCount() - 1) * kPageDataBytes +
         (used == kNone ? kPageDataBytes : used);
}

std::array<EntryLocation, kFlashPages> FlashImage::PageOwnerMap() const {
  std::array<EntryLocation, kFlashPages> owners;
  owners.fill(kNone);
  for (std::uint16_t page = kFirstDirPage; page < kFirstDirPage + kDirPageCount; ++page) {
    const FlashPage& bytes = ReadPage(page);
    const std::uint16_t used = usedBytes(bytes);
    for (unsigned off = 0; off < used && off < kPageDataBytes; off += kDirEntryBytes) {
      const std::uint16_t first = readLe16(&bytes[off + 16]);
      const std::uint16_t count = readLe16(&bytes[off + 18]);
      if (first == kNone || count >= kFlashPages) continue;
      // 32-bit arithmetic keeps first + count from wrapping, and pages past the end are ignored.
      // Where entries overlap, the later one in directory order wins.
      for (std::uint32_t p = first; p < std::uint32_t{first} + count && p < kFlashPages; ++p) {
        owners[p] = static_cast<EntryLocation>((page << 8) | off);
      }
    }
  }
  return owners;
}

void FlashImage::CheckFileSystem() const {
  for (std::uint16_t p = kFirstDirPage; p < kFirstDirPage + kDirPageCount; ++p) {
    const auto copy = static_cast<std::uint16_t>(p + kDirPageCount);
    if (IsPageChanged(p) != IsPageChanged(copy)) throw FlashError(kErrDirty);
    if (!sameMeaningfulBytes(ReadPage(p), ReadPage(copy))) throw FlashError(kErrDirMismatch);
  }
  const auto owners = PageOwnerMap();
  // From page 8 up, a page must be either free or owned by an entry, not both and not neither;
  // pages 0 to 7 are not checked.
  for (std::uint16_t p = 8; p < kFlashPages; ++p) {
    if (free_[p] && owners[p] != kNone) throw FlashError(kErrFreeInFile + UnpackName(ReadDirEntry(owners[p])));
    if (!free_[p] && owners[p] == kNone) throw FlashError(kErrLeak);
  }
}

FlashFindData FlashImage::scanFrom(std::string pattern, std::uint16_t page, unsigned offset) const {
  FlashFindData found;
  found.pattern = std::move(pattern);
  // Unlike FindDirEntry, a page with room does not end the search: names are spread by hash, so
  // later pages may hold more. The given offset applies to the first page only.
  for (; page < kFirstDirPage + kDirPageCount; ++page, offset = 0) {
    const FlashPage& bytes = ReadPage(page);
    const std::uint16_t used = usedBytes(bytes);
    for (; offset < used && offset < kPageDataBytes; offset += kDirEntryBytes) {
      FlashDirEntry e;
      std::copy_n(bytes.begin() + offset, kDirEntryBytes, e.bytes.begin());
      if (WildcardMatch(found.pattern, UnpackName(e))) {
        found.entry = e;
        found.location = static_cast<EntryLocation>((page << 8) | offset);
        return found;
      }
    }
  }
  return found;
}

FlashFindData FlashImage::FindFirstEntry(std::string_view pattern) const {
  return scanFrom(std::string(pattern), kFirstDirPage, 0);
}

FlashFindData FlashImage::FindNextEntry(const FlashFindData& previous) const {
  if (previous.location == kNone) {
    FlashFindData none;
    none.pattern = previous.pattern;
    return none;
  }
  // After the last slot the offset becomes 224 + 32 = 256, which makes scanFrom go on to the next
  // page.
  return scanFrom(previous.pattern, static_cast<std::uint16_t>(previous.location >> 8),
                  (previous.location & 0xFFu) + kDirEntryBytes);
}

std::vector<std::uint8_t> FlashImage::HexRecords() {
  // Finds the last page in use below 256, at least page 8. Free pages in between are written too,
  // so page 20 is record 12, at byte 3840. A freshly formatted image ends at page 23 and gives 16
  // records, 5120 bytes.
  std::uint16_t last = kProtocolFirstPage - 1;
  while (last > kFirstDirPage && free_[last]) --last;
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(last - kFirstDirPage + 1) * kRecordBytes);
  for (std::uint16_t p = kFirstDirPage; p <= last; ++p) {
    FlashPage page = ReadPage(p);
    writeLe16(&page[kPageNumberOffset], p);
    writeLe16(&page[kRecordFlagsOffset], kRecordFlagsWritten);
    writeLe16(&page[kChecksumOffset],
              PageChecksum(std::span<const std::uint8_t, kChecksummedBytes>(page.data(), kChecksummedBytes)));
    appendRecord(out, page);
    // The working page stays without checksum and page number. IsPageChanged ignores those bytes,
    // so the page counts as unchanged until its first 262 bytes differ.
    stored_copy_[p] = page;
    changed_[p] = false;
    stored_[p] = true;
  }
  return out;
}

}  // namespace flashtools
