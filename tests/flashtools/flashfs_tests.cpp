// The flash file system in memory: packing and hashing of names, the wildcard
// match, page checksum and file sizes, formatting, the directory's overflow
// rules, the errors, and the write-out into records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <sstream>

#include "flash_fs.h"
#include "utc_time.h"

namespace flashtools {
namespace {

std::uint16_t checksumOf(const FlashPage& page) {
  return PageChecksum(std::span<const std::uint8_t, kChecksummedBytes>(page.data(), kChecksummedBytes));
}

FlashPage erasedPage() {
  FlashPage p;
  p.fill(0xFF);
  return p;
}

using flashtest::utc;

constexpr std::uint16_t fatDate(int year, int month, int day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr std::uint16_t fatTime(int hour, int minute) {
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5));
}

// A fixed clock: the run happens at `now`, in a zone `offset` seconds east of UTC.
TimeSource fixedTime(std::time_t now, long offset) {
  TimeSource ts;
  ts.now = [now] { return now; };
  ts.utcOffset = [offset](std::time_t) { return offset; };
  return ts;
}

class FormattedImage : public ::testing::Test {
 protected:
  FormattedImage() : image(progress, fixedTime(utc(2024, 5, 6, 7, 8, 9), 0)) {
    image.InitFlashImage();
    image.FormatFlash();
  }

  FlashDirEntry entryOf(const std::string& name) {
    EntryLocation loc = image.FindDirEntry(MakeDirKey(name));
    EXPECT_NE(loc, kNone) << name;
    return image.ReadDirEntry(loc);
  }

  void addFile(const std::string& name, const std::vector<std::uint8_t>& bytes, std::time_t mtime = 1) {
    image.CreateFlashFile(name, (bytes.size() + 255) / 256, mtime);
    auto file = image.OpenFlashFile(name);
    ASSERT_TRUE(file.has_value());
    image.WriteFlashFile(*file, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    image.CloseFlashFile(file);
  }

  std::string errorOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const FlashError& e) {
      return e.what();
    }
    return "(no error)";
  }

  std::ostringstream progress;
  FlashImage image;
};

TEST(PageChecksum, SumsWordsAndFoldsTheCarryOnce) {
  struct Case {
    const char* what;
    std::function<void(FlashPage&)> fill;
    std::uint16_t expected;
  };
  const Case cases[] = {
      {"erased page", [](FlashPage&) {}, 0xFFFF},
      {"all zero", [](FlashPage& p) { std::fill(p.begin(), p.end(), 0); }, 0x0000},
      // Word sum 0x816147.
      {"abc, used count 3",
       [](FlashPage& p) {
         p[0] = 'a', p[1] = 'b', p[2] = 'c';
         writeLe16(&p[kUsedCountOffset], 3);
       },
       0x61C8},
      // Word sum 0x1FFFF: one fold gives 0x20000, whose low half is 0, not 2.
      {"carry folded once",
       [](FlashPage& p) {
         std::fill(p.begin(), p.end(), 0);
         writeLe16(&p[0], 0xFFFF);
         writeLe16(&p[2], 0xFFFF);
         writeLe16(&p[4], 0x0001);
       },
       0x0000},
      // The fields after byte 261 take no part.
      {"only bytes 0..261",
       [](FlashPage& p) {
         std::fill(p.begin(), p.end(), 0);
         p[260] = 0x34;
         p[261] = 0x12;
         p[262] = p[263] = p[264] = p[265] = p[266] = p[267] = 0x77;
       },
       0x1234},
  };
  for (const Case& c : cases) {
    FlashPage page = erasedPage();
    c.fill(page);
    EXPECT_EQ(checksumOf(page), c.expected) << c.what;
  }
}

TEST(DirectoryNames, PackingIsPairSwappedCutAndPadded) {
  FlashDirEntry e = MakeDirKey("menues.men");
  const std::vector<std::uint8_t> packed(e.bytes.begin(), e.bytes.begin() + 12);
  const std::vector<std::uint8_t> expected = {'e', 'm', 'u', 'n', 's', 'e', ' ', ' ', 'e', 'm', ' ', 'n'};
  EXPECT_EQ(packed, expected);
  EXPECT_TRUE(std::all_of(e.bytes.begin() + 12, e.bytes.end(), [](std::uint8_t b) { return b == 0xFF; }));

  struct Case {
    const char* file;
    const char* unpacked;
  };
  const Case cases[] = {
      {"menues.men", "menues.men"},
      {"a.b.lang", "a.b.la"},            // split at the first '.', extension cut to 4
      {"noext", "noext"},                // no '.' when there is no extension
      {"Deutsch1X.LANGX", "Deutsch1.LANG"},  // case kept, name cut to 8
      {"abcdefghij", "abcdefgh"},
      {".lang", ".lang"},
  };
  for (const Case& c : cases) EXPECT_EQ(UnpackName(MakeDirKey(c.file)), c.unpacked) << c.file;
  EXPECT_TRUE(MakeDirKey("verylongname1.lang").sameName(MakeDirKey("verylongname2.language")));
  EXPECT_FALSE(MakeDirKey("de.lang").sameName(MakeDirKey("DE.lang")));
}

TEST(DirectoryNames, HashPicksTheHomePage) {
  const std::pair<const char*, unsigned> cases[] = {
      {"dir.dir", 0}, {"dirb.dirb", 0}, {"Setup.ini", 1}, {"menues.men", 3}, {"protocol.dat", 7},
  };
  for (const auto& [name, home] : cases) EXPECT_EQ(DirHash(MakeDirKey(name)), home) << name;
}

TEST(WildcardMatch, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"*", "", true},
      {"?", "", false},
      {"?", "a", true},
      {"??", "a", false},
      {"*.*", "de.lang", true},
      {"*.*", "noext", false},
      {"*.lang", "de.lang", true},
      {"*.lang", "de.LANG", false},  // case-sensitive
      {"*.lang", "de.langx", false}, // the whole text must be used up
      {"menues.men", "menues.men", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"abc**", "abc", true},        // trailing '*' match the empty rest
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "ax", false},
      {"[]]", "]", true},            // ']' first in a set belongs to it
      {"[!]]", "a", true},
      {"[!]]", "]", false},
      {"[-a]", "-", true},           // leading '-' is literal
      {"[a-]", "-", true},           // '-' before ']' is literal
      {"[c-a]", "b", false},         // falling bounds are no range...
      {"[c-a]", "-", true},          // ...but three literal characters
      {"[a-c", "a", false},          // unclosed set matches nothing
      {"x[ab]y", "xby", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.match) << '"' << c.pattern << "\" vs \"" << c.text << '"';
  }
}

TEST(FatStamp, DateAndTimeBitsAndClamping) {
  struct Case {
    std::time_t t;
    std::uint16_t date, time;
  };
  const Case cases[] = {
      {utc(2024, 3, 15, 10, 42, 59), fatDate(2024, 3, 15), fatTime(10, 42)},  // seconds dropped
      {utc(1980, 1, 1, 0, 0, 0), fatDate(1980, 1, 1), 0},
      {utc(2107, 12, 31, 23, 59, 59), fatDate(2107, 12, 31), fatTime(23, 59)},
      {utc(1979, 12, 31, 23, 59, 0), fatDate(1980, 1, 1), 0},                   // too early
      {utc(2108, 1, 1, 0, 0, 0), fatDate(2107, 12, 31), fatTime(23, 59)},       // too late
  };
  for (const Case& c : cases) {
    std::tm broken{};
    gmtime_r(&c.t, &broken);
    FatStamp s = toFatStamp(broken);
    EXPECT_EQ(s.date, c.date) << c.t;
    EXPECT_EQ(s.time, c.time) << c.t;
  }
}

TEST(FlashImageTime, FileTimesTakeTheRunsZoneInWholeHours) {
  const std::time_t now = utc(2024, 7, 1, 12, 0, 0);
  const std::time_t winterFile = utc(2024, 1, 10, 22, 30, 0);
  // The zone is UTC+5:30 at the time of the run and something else at the
  // file's time: only the run's offset counts, cut to whole hours.
  TimeSource ts;
  ts.now = [now] { return now; };
  ts.utcOffset = [now](std::time_t at) { return at == now ? 5 * 3600 + 1800 : 3600L; };
  std::ostringstream out;
  FlashImage image(out, ts);
  image.InitFlashImage();
  image.FormatFlash();
  image.CreateFlashFile("a.lang", 0, winterFile);

  FlashDirEntry a = image.ReadDirEntry(image.FindDirEntry(MakeDirKey("a.lang")));
  EXPECT_EQ(a.date(), fatDate(2024, 1, 11));
  EXPECT_EQ(a.time(), fatTime(3, 30));
  // Time 0 is now in local time, with the full offset.
  FlashDirEntry setup = image.ReadDirEntry(image.FindDirEntry(MakeDirKey("Setup.ini")));
  EXPECT_EQ(setup.date(), fatDate(2024, 7, 1));
  EXPECT_EQ(setup.time(), fatTime(17, 30));
}

TEST_F(FormattedImage, FormatBuildsTheFourSystemFiles) {
  EXPECT_EQ(progress.str(), "Disk formated\n");
  EXPECT_NO_THROW(image.CheckFileSystem());

  struct Expected {
    const char* name;
    std::uint16_t first, count, fixed, dirPage;
    std::uint32_t size;
  };
  const Expected files[] = {
      // The directory's size ends with the used count of page 15 (one entry).
      {"dir.dir", 8, 8, 1, 8, 7 * 256 + 32},
      {"dirb.dirb", 16, 8, 1, 8, 7 * 256 + 32},
      {"Setup.ini", 0, 8, 0, 9, 2048},
      {"protocol.dat", 256, 256, 1, 15, 65536},
  };
  for (const Expected& f : files) {
    EntryLocation loc = image.FindDirEntry(MakeDirKey(f.name));
    ASSERT_NE(loc, kNone) << f.name;
    EXPECT_EQ(loc >> 8, f.dirPage) << f.name;
    FlashDirEntry e = image.ReadDirEntry(loc);
    EXPECT_EQ(e.firstPage(), f.first) << f.name;
    EXPECT_EQ(e.pageCount(), f.count) << f.name;
    EXPECT_EQ(e.fixedPosition(), f.fixed) << f.name;
    EXPECT_EQ(image.FlashFileSize(e), f.size) << f.name;
    EXPECT_EQ(e.date(), fatDate(2024, 5, 6)) << f.name;
    EXPECT_EQ(e.time(), fatTime(7, 8)) << f.name;
    EXPECT_TRUE(std::all_of(e.bytes.begin() + 22, e.bytes.end(), [](std::uint8_t b) { return b == 0xFF; }));
  }
  // Used counts of the directory pages and their copies: two entries on page 8,
  // one on 9 and 15, the others empty (erased).
  const std::uint16_t used[8] = {64, 32, kNone, kNone, kNone, kNone, kNone, 32};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(readLe16(&image.ReadPage(8 + i)[kUsedCountOffset]), used[i]) << "page " << 8 + i;
    EXPECT_EQ(readLe16(&image.ReadPage(16 + i)[kUsedCountOffset]), used[i]) << "page " << 16 + i;
  }
  for (std::uint16_t p = 0; p < kFlashPages; ++p) {
    const bool owned = p < 24 || p >= 256;  // Setup.ini takes pages 0..7
    EXPECT_EQ(image.isFree(p), !owned) << "page " << p;
  }
}

TEST_F(FormattedImage, FileSizesFollowPagesAndUsedCounts) {
  addFile("empty.lang", {});
  addFile("one.lang", std::vector<std::uint8_t>(256, 0x11));
  addFile("two.lang", std::vector<std::uint8_t>(257, 0x22));

  FlashDirEntry empty = entryOf("empty.lang");
  EXPECT_EQ(empty.firstPage(), kNone);
  EXPECT_EQ(empty.pageCount(), 0);
  EXPECT_EQ(image.FlashFileSize(empty), 0u);

  FlashDirEntry one = entryOf("one.lang");
  EXPECT_EQ(one.firstPage(), 24);
  EXPECT_EQ(one.pageCount(), 1);
  EXPECT_EQ(readLe16(&image.ReadPage(24)[kUsedCountOffset]), 256);
  EXPECT_EQ(image.FlashFileSize(one), 256u);

  FlashDirEntry two = entryOf("two.lang");
  EXPECT_EQ(two.firstPage(), 25);
  EXPECT_EQ(two.pageCount(), 2);
  EXPECT_EQ(readLe16(&image.ReadPage(25)[kUsedCountOffset]), 256);
  EXPECT_EQ(readLe16(&image.ReadPage(26)[kUsedCountOffset]), 1);
  EXPECT_EQ(image.ReadPage(26)[0], 0x22);
  EXPECT_EQ(image.ReadPage(26)[1], 0xFF);
  EXPECT_EQ(image.FlashFileSize(two), 257u);
  EXPECT_NO_THROW(image.CheckFileSystem());
}

TEST_F(FormattedImage, WritesContinueAtThePositionAndStopAtTheRunsEnd) {
  image.CreateFlashFile("w.lang", 2, 1);
  auto file = image.OpenFlashFile("w.lang");
  ASSERT_TRUE(file.has_value());
  std::vector<std::uint8_t> bytes(600);
  std::iota(bytes.begin(), bytes.end(), 0);

  EXPECT_EQ(image.WriteFlashFile(*file, bytes.data(), 0), 0);
  EXPECT_EQ(image.WriteFlashFile(*file, bytes.data(), -5), 0);
  EXPECT_EQ(image.WriteFlashFile(*file, bytes.data(), 200), 200);
  EXPECT_EQ(readLe16(&image.ReadPage(24)[kUsedCountOffset]), 200);
  // Across the page boundary, and cut at the end of the two pages.
  EXPECT_EQ(image.WriteFlashFile(*file, bytes.data() + 200, 400), 312);
  EXPECT_EQ(file->position, 512);
  EXPECT_EQ(image.WriteFlashFile(*file, bytes.data(), 10), 0);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 256, image.ReadPage(24).begin()));
  EXPECT_TRUE(std::equal(bytes.begin() + 256, bytes.begin() + 512, image.ReadPage(25).begin()));
  EXPECT_EQ(readLe16(&image.ReadPage(24)[kUsedCountOffset]), 256);
  EXPECT_EQ(readLe16(&image.ReadPage(25)[kUsedCountOffset]), 256);
  // The pages of the run following it are untouched.
  EXPECT_EQ(readLe16(&image.ReadPage(26)[kUsedCountOffset]), kNone);
  EXPECT_FALSE(image.OpenFlashFile("nothere.lang").has_value());
}

// Names of the form "fNNN.x" whose entries have the given home page index.
std::vector<std::string> namesWithHome(unsigned home, std::size_t count) {
  std::vector<std::string> names;
  for (int i = 0; names.size() < count && i < 100000; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "f%d.x", i);
    if (DirHash(MakeDirKey(buf)) == home) names.emplace_back(buf);
  }
  return names;
}

TEST_F(FormattedImage, AFullHomePageSpillsToTheNextAndIsStillFound) {
  // Page 8 holds dir.dir and dirb.dirb; six more fill it, the seventh spills.
  const auto names = namesWithHome(0, 7);
  ASSERT_EQ(names.size(), 7u);
  for (const auto& n : names) image.CreateFlashFile(n, 0, 1);
  EXPECT_EQ(readLe16(&image.ReadPage(8)[kUsedCountOffset]), 256);
  EntryLocation last = image.FindDirEntry(MakeDirKey(names.back()));
  EXPECT_EQ(last, (9 << 8) | 32);  // after Setup.ini on page 9
  EXPECT_EQ(UnpackName(image.ReadDirEntry(last)), names.back());
  EXPECT_NO_THROW(image.CheckFileSystem());

  // Page 15 is followed by page 8 again: spilling from a full page 15 wraps.
  const auto late = namesWithHome(7, 8);
  ASSERT_EQ(late.size(), 8u);
  for (const auto& n : late) image.CreateFlashFile(n, 0, 1);
  EXPECT_EQ(image.FindDirEntry(MakeDirKey(late.back())) >> 8, 9);
}

TEST_F(FormattedImage, DirectoryHoldsSixtyFourEntries) {
  int created = 0;
  std::string error;
  for (int i = 0; i < 100 && error.empty(); ++i) {
    const std::string name = "n" + std::to_string(i) + ".lang";
    error = errorOf([&] { image.CreateFlashFile(name, 1, 1); });
    if (error == "(no error)") {
      error.clear();
      ++created;
    }
  }
  EXPECT_EQ(created, 60);
  EXPECT_EQ(error, "Out of directory space.");
  // The run of the refused entry went back to the free pages.
  EXPECT_TRUE(image.isFree(24 + 60));
  EXPECT_NO_THROW(image.CheckFileSystem());
}

TEST_F(FormattedImage, ASecondEntryOfTheSameNameIsRefusedAndItsPagesFreed) {
  addFile("verylongname1.lang", std::vector<std::uint8_t>(300, 1));
  EXPECT_EQ(errorOf([&] { image.CreateFlashFile("verylongname2.lang", 3, 1); }),
            "File already exists: verylong.lang");
  for (std::uint16_t p = 26; p < 29; ++p) EXPECT_TRUE(image.isFree(p)) << p;
  EXPECT_NO_THROW(image.CheckFileSystem());
}

TEST_F(FormattedImage, SpaceErrors) {
  // Pages 24 to 255 are the room for files.
  EXPECT_EQ(errorOf([&] { image.CreateFlashFile("big.lang", 233, 1); }), "Out of file space!");
  // A page count beyond 16 bits is refused, not wrapped to a small run.
  EXPECT_EQ(errorOf([&] { image.CreateFlashFile("huge.lang", 65536 + 1, 1); }), "Out of file space!");
  EXPECT_NO_THROW(image.CreateFlashFile("a.lang", 100, 1));
  EXPECT_NO_THROW(image.CreateFlashFile("b.lang", 100, 1));
  EXPECT_NO_THROW(image.CreateFlashFile("c.lang", 32, 1));
  EXPECT_EQ(errorOf([&] { image.AllocatePages(1, kNone); }), "Out of file space!");
  // Free a and c: 132 pages free, but in two runs.
  image.FreeFilePages(entryOf("a.lang"));
  image.FreeFilePages(entryOf("c.lang"));
  EXPECT_EQ(errorOf([&] { image.AllocatePages(132, kNone); }), "Out of contiguous file space, defragmentize disc!");
  EXPECT_EQ(image.AllocatePages(100, kNone), 24);
  EXPECT_EQ(image.AllocatePages(0, kNone), kNone);
}

TEST_F(FormattedImage, PageNumbersOutOfRange) {
  const std::string text = "PageNumber out of range, internal allocation or directory error";
  EXPECT_EQ(errorOf([&] { image.ReadPage(512); }), text);
  EXPECT_EQ(errorOf([&] { image.WritePage(0xFFFF, erasedPage()); }), text);
  EXPECT_EQ(errorOf([&] { image.ErasePage(600); }), text);
  EXPECT_NO_THROW(image.ReadPage(511));
}

TEST_F(FormattedImage, CheckFindsEachKindOfDamage) {
  addFile("menues.men", std::vector<std::uint8_t>(1000, 7));

  struct Case {
    const char* expected;
    std::function<void(FlashImage&)> damage;
  };
  const Case cases[] = {
      {"Directory mismatch.",
       [](FlashImage& im) {
         FlashPage p = im.ReadPage(11);
         p[0] ^= 1;
         im.WritePage(11, p);
       }},
      {"Dirty Mismatch.",
       [](FlashImage& im) {
         im.HexRecords();  // stored copies now equal the working copies
         FlashPage p = im.ReadPage(8);
         p[0] ^= 1;
         im.WritePage(8, p);
       }},
      {"Free block in File list: menues.men", [](FlashImage& im) { im.ErasePage(25); }},
      {"Page leak in filesystem.", [](FlashImage& im) { im.AllocatePages(1, kNone); }},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    FlashImage damaged = image;
    c.damage(damaged);
    std::string error = errorOf([&] { damaged.CheckFileSystem(); });
    EXPECT_EQ(error, c.expected);
  }
}

TEST_F(FormattedImage, SearchFollowsDirectoryOrder) {
  image.CreateFlashFile("menues.men", 1, 1);
  image.CreateFlashFile("noext", 0, 1);
  std::vector<std::string> all;
  for (auto f = image.FindFirstEntry("*.*"); f.location != kNone; f = image.FindNextEntry(f)) {
    all.push_back(UnpackName(f.entry));
  }
  // Page order 8, 9, 11, 15; within a page the order of insertion. "noext" has
  // no extension and so no '.' for "*.*" to match.
  const std::vector<std::string> expected = {"dir.dir", "dirb.dirb", "Setup.ini", "menues.men", "protocol.dat"};
  EXPECT_EQ(all, expected);
  EXPECT_EQ(UnpackName(image.FindFirstEntry("noext").entry), "noext");
  EXPECT_EQ(image.FindFirstEntry("*.lang").location, kNone);
  // dirb.dirb is only found in dir.dir, not a second time in its copy.
  auto d = image.FindFirstEntry("dirb.*");
  EXPECT_EQ(d.location, 8 << 8 | 32);
  EXPECT_EQ(image.FindNextEntry(d).location, kNone);
}

TEST_F(FormattedImage, WriteOutCoversPagesEightToTheLastUsedOne) {
  {
    FlashImage fresh = image;
    EXPECT_EQ(fresh.HexRecords().size(), 16u * kRecordBytes);  // pages 8..23
  }
  std::vector<std::uint8_t> menu(1000);
  std::iota(menu.begin(), menu.end(), 0);
  addFile("menues.men", menu);
  const std::vector<std::uint8_t> records = image.HexRecords();
  ASSERT_EQ(records.size(), 20u * kRecordBytes);  // pages 8..27

  for (std::size_t i = 0; i < 20; ++i) {
    const std::uint8_t* r = &records[i * kRecordBytes];
    const std::uint16_t page = static_cast<std::uint16_t>(8 + i);
    EXPECT_EQ(readLe16(r + kPageNumberOffset), page);
    EXPECT_EQ(readLe16(r + kRecordFlagsOffset), 2);
    EXPECT_EQ(readLe16(r + kChecksumOffset),
              PageChecksum(std::span<const std::uint8_t, kChecksummedBytes>(r, kChecksummedBytes)));
    EXPECT_TRUE(std::all_of(r + kPageBytes, r + kRecordBytes, [](std::uint8_t b) { return b == 0; }));
    // The written page is now what the flash holds: nothing left to write.
    EXPECT_TRUE(std::equal(r, r + kPageBytes, image.storedPage(page).begin()));
    EXPECT_FALSE(image.IsPageChanged(page));
  }
  // Directory page 8 and its copy 16 carry the same bytes 0..261.
  EXPECT_TRUE(std::equal(&records[0], &records[kChecksummedBytes], &records[8 * kRecordBytes]));
  // The menu's last page (27) holds bytes 768..999.
  const std::uint8_t* last = &records[19 * kRecordBytes];
  EXPECT_EQ(readLe16(last + kUsedCountOffset), 232);
  EXPECT_TRUE(std::equal(menu.begin() + 768, menu.end(), last));
  EXPECT_NO_THROW(image.CheckFileSystem());
}

}  // namespace
}  // namespace flashtools
