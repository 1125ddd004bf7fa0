// flashpack, fwrecode and langbundle run as the converter windows start them:
// in a working folder of their own, judged by their output lines, exit
// statuses and the files they leave behind. Runs with TZ=UTC.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>

#include "flash_record.h"
#include "process_runner.h"
#include "utc_time.h"
#include "required_tool.h"

namespace {

namespace fs = std::filesystem;
using flashtest::runProgram;
using flashtools::readLe16;

using Bytes = std::vector<std::uint8_t>;

// The expected stamps are UTC; the programs inherit the zone, also when this
// binary runs outside ctest.
const bool utcZone = [] {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The value itself is never read. Initialising the constant is what runs the lambda, so the zone
  // is set before a test body starts a program or formats a time.
  return true;
}();

// The generator is seeded by the caller, so a given size and seed yield the same bytes on each run
// and a failure can be repeated. The low byte of each 32-bit draw is kept.
Bytes randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen());
  return b;
}

using flashtest::utc;

// Gives each test a temporary folder of its own and the helpers to fill and inspect it. The
// members are public because the setup lambdas in the case tables reach them through a ToolFolder
// reference. Table tests call TearDown and SetUp themselves to get an empty folder for each case.
class ToolFolder : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable string,
    // and dir may be taken from it only after the call has succeeded.
    std::string tmpl = (fs::temp_directory_path() / "flashtools-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // The error_code overload reports a failed removal through ec, which is ignored here, where
    // the plain overload would throw out of TearDown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // An mtime of 0 leaves the time of writing in place, so time 0 itself cannot be set through this
  // helper. The stream is a temporary that is flushed and closed at the end of its statement; if
  // it lived on until setTime had run, the late flush would overwrite the stamp.
  void put(const std::string& name, const Bytes& bytes, std::time_t mtime = 0) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (mtime != 0) setTime(name, mtime);
  }
  void setTime(const std::string& name, std::time_t mtime) {
    // Access and modification time get the same value with zero nanoseconds. The flags argument 0
    // in the call below means that a symbolic link is followed.
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0), 0) << name;
  }
  // A file that cannot be opened gives an empty vector and no error, which is why callers assert
  // the size before they index into the result.
  Bytes read(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Names of the top level only: a file written inside a subfolder does not show up here. The set
  // makes comparisons independent of the order in which the directory is read.
  std::set<std::string> listing() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }

  fs::path dir;
};

// --- flashpack ---------------------------------------------------------------

// A directory entry as it stands in a written record.
struct Entry {
  std::string name;
  // The words stand at bytes 12, 14, 16, 18 and 20 of the 32-byte entry, in this order. A file
  // without pages has first 0xFFFF and count 0.
  std::uint16_t date, time, first, count, fixed;
};

// Undoes the pair swap of stored names: i ^ 1 visits bytes 1, 0, 3, 2 and so on, so the stored
// "emunse" followed by two spaces reads "menues". The first space ends the name. The width has to
// be even, or the last step would read one byte past the field.
std::string unswap(const std::uint8_t* p, std::size_t width) {
  std::string s;
  for (std::size_t i = 0; i < width; ++i) {
    char c = static_cast<char>(p[i ^ 1]);
    if (c == ' ') break;
    s += c;
  }
  return s;
}

// The entries of the directory pages 8..15 (records 0..7) by name.
std::map<std::string, Entry> directoryOf(const Bytes& file) {
  std::map<std::string, Entry> entries;
  // The size check stops at the last whole record, so a short or empty file yields fewer entries
  // and no read past its end.
  for (std::size_t r = 0; r < 8 && (r + 1) * flashtools::kRecordBytes <= file.size(); ++r) {
    const std::uint8_t* page = &file[r * flashtools::kRecordBytes];
    std::uint16_t used = readLe16(page + flashtools::kUsedCountOffset);
    // An erased used count means a page without entries. Taken as a number, 65535 would send the
    // loop below far beyond the page.
    if (used == 0xFFFF) used = 0;
    for (std::size_t off = 0; off < used; off += 32) {
      const std::uint8_t* e = page + off;
      std::string name = unswap(e, 8);
      // Because of the pair swap, byte 9 holds the first character of the extension. A space there
      // means there is none, and the name then gets no '.'.
      if (e[9] != ' ') name += "." + unswap(e + 8, 4);
      // Entries of equal name would overwrite each other in the map, so a test that checks the
      // number of entries also notices a duplicate.
      entries[name] = Entry{name, readLe16(e + 12), readLe16(e + 14), readLe16(e + 16), readLe16(e + 18),
                            readLe16(e + 20)};
    }
  }
  return entries;
}

// Computed here without calling PageChecksum, so that an error there is not repeated in the
// expectation. It adds the 131 little-endian words of bytes 0..261 and then the upper half of the
// sum to the lower: 0x816147 gives 0x6147 + 0x81 = 0x61C8. The sum stays below 2^24, so 32 bits
// suffice.
std::uint16_t independentChecksum(const std::uint8_t* page) {
  std::uint32_t sum = 0;
  for (int i = 0; i < 262; i += 2) sum += page[i] | (page[i + 1] << 8);
  return static_cast<std::uint16_t>(sum + (sum >> 16));
}

std::string localStamp(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);  // TZ=UTC
  char buf[32];
  std::strftime(buf, sizeof buf, "%d.%m.%y %H:%M", &tm);
  return buf;
}

TEST_F(ToolFolder, FlashpackPacksMenuAndLanguageFiles) {
  const Bytes menu = randomBytes(1000, 1);
  const Bytes de = randomBytes(300, 2);
  put("menues.men", menu, utc(2024, 3, 15, 10, 42, 17));
  put("de.lang", de, utc(2023, 11, 30, 23, 59, 59));
  put("en.lang", {'a', 'b', 'c'}, utc(2025, 1, 1, 0, 0, 0));
  put("leer.lang", {}, utc(2019, 6, 7, 8, 9, 10));

  // The run's own stamp shows minutes only, but the minute may change while the program works.
  // Taking the time on both sides gives the two candidates.
  const std::time_t before = std::time(nullptr);
  auto r = runProgram(FLASHPACK_EXE, {"TextDatei(20240315)"}, dir);
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "");

  // Setup.ini and protocol.dat carry the time of the run.
  std::string runStamp = localStamp(before);
  // If the minute of the start does not occur in the output, the minute of the end is expected. If
  // that is missing too, the comparison of the whole output fails.
  if (r.out.find(runStamp) == std::string::npos) runStamp = localStamp(after);
  // Directory order: page 9 Setup.ini, 10 leer.lang, 11 menues.men, 13 de.lang,
  // 15 protocol.dat then en.lang.
  const std::string expected =
      "Disk formated\n"
      "Adding menues.men\n"
      "Adding all *.lang files\n"
      "Reading directory\n"
      "Setup.ini       2048 " + runStamp + "\n"
      "leer.lang          0 07.06.19 08:09\n"
      "menues.men      1000 15.03.24 10:42\n"
      "de.lang          300 30.11.23 23:59\n"
      "protocol.dat   65536 " + runStamp + "\n"
      "en.lang            3 01.01.25 00:00\n"
      "Checking filesystem\n"
      "okay\n"
      "Writing hex file\n"
      "Filesystem on TextDatei(20240315).hex created.\n";
  EXPECT_EQ(r.out, expected);

  // Pages 8..30: menues.men 24..27, de.lang 28..29, en.lang 30, leer.lang none.
  const Bytes file = read("TextDatei(20240315).hex");
  // Sixteen directory pages, then 4 pages for 1000 bytes, 2 for 300 and 1 for 3 bytes make 23. The
  // empty file adds a directory entry but no page.
  ASSERT_EQ(file.size(), 23u * 320);
  for (std::size_t i = 0; i < 23; ++i) {
    // The offsets in this loop are literals, so a changed constant in the record header makes the
    // checks fail instead of moving them along with it.
    const std::uint8_t* rec = &file[i * 320];
    EXPECT_EQ(readLe16(rec + 264), 8 + i) << "record " << i;
    EXPECT_EQ(readLe16(rec + 266), 2) << "record " << i;
    EXPECT_EQ(readLe16(rec + 262), independentChecksum(rec)) << "record " << i;
    EXPECT_EQ(readLe16(rec + 256), 0xFFFF) << "record " << i;
    EXPECT_EQ(readLe16(rec + 260), 0xFFFF) << "record " << i;
    EXPECT_TRUE(std::all_of(rec + 268, rec + 320, [](std::uint8_t b) { return b == 0; })) << "record " << i;
  }
  // The directory and its copy agree byte for byte.
  for (std::size_t i = 0; i < 8; ++i) {
    // The comparison ends at byte 262 because the page number at 264 has to differ between a
    // directory page and its copy eight records later.
    EXPECT_TRUE(std::equal(&file[i * 320], &file[i * 320 + 262], &file[(i + 8) * 320])) << "page " << 8 + i;
  }
  // Used counts: entries times 32 on directory pages, erased on the empty ones.
  const std::uint16_t used[23] = {64, 32, 32, 32, 0xFFFF, 32, 0xFFFF, 64,   // dir.dir
                                  64, 32, 32, 32, 0xFFFF, 32, 0xFFFF, 64,   // dirb.dirb
                                  256, 256, 256, 232, 256, 44, 3};
  // The last seven counts follow from the file sizes: 1000 = 3 * 256 + 232, 300 = 256 + 44, and 3.
  for (std::size_t i = 0; i < 23; ++i) EXPECT_EQ(readLe16(&file[i * 320 + 258]), used[i]) << "page " << 8 + i;
  // An empty directory page is fully erased and sums to 0xFFFF.
  for (std::size_t i : {4u, 6u, 12u, 14u}) {
    const std::uint8_t* rec = &file[i * 320];
    EXPECT_TRUE(std::all_of(rec, rec + 262, [](std::uint8_t b) { return b == 0xFF; })) << "page " << 8 + i;
    // 131 words of 0xFFFF add up to 0x82FF7D; folding in 0x82 gives 0x82FFFF, whose lower half is
    // 0xFFFF.
    EXPECT_EQ(readLe16(rec + 262), 0xFFFF);
  }
  // "abc" with used count 3 has the word sum 0x816147.
  EXPECT_EQ(readLe16(&file[22 * 320 + 262]), 0x61C8);
  // File contents.
  for (std::size_t p = 0; p < 4; ++p) {
    // The last page holds only what is left: for p = 3 that is 1000 - 768 = 232 bytes.
    const std::size_t n = std::min<std::size_t>(256, menu.size() - p * 256);
    EXPECT_TRUE(std::equal(menu.begin() + p * 256, menu.begin() + p * 256 + n, &file[(16 + p) * 320]));
  }
  // Record 21 is page 29, the second page of de.lang, which holds its last 44 bytes.
  EXPECT_TRUE(std::equal(de.begin() + 256, de.end(), &file[21 * 320]));

  auto entries = directoryOf(file);
  // The four system files and the four files put into the folder.
  ASSERT_EQ(entries.size(), 8u);
  const Entry& m = entries.at("menues.men");
  // Years count from 1980, so 2024 is stored as 44 above the four month bits and five day bits.
  EXPECT_EQ(m.date, (44 << 9) | (3 << 5) | 15);
  EXPECT_EQ(m.time, (10 << 11) | (42 << 5));
  EXPECT_EQ(m.first, 24);
  EXPECT_EQ(m.count, 4);
  EXPECT_EQ(m.fixed, 0);
  EXPECT_EQ(entries.at("leer.lang").first, 0xFFFF);
  EXPECT_EQ(entries.at("leer.lang").count, 0);
  EXPECT_EQ(entries.at("protocol.dat").fixed, 1);
  // The menu entry sits first on its home page 11 (record 3).
  EXPECT_EQ(file[3 * 320 + 0], 'e');
  EXPECT_EQ(file[3 * 320 + 1], 'm');
  // The extension padded to "men " is stored as 'e', 'm', ' ', 'n' in bytes 8..11, so its third
  // letter lands on byte 11.
  EXPECT_EQ(file[3 * 320 + 11], 'n');
  EXPECT_EQ(listing(), (std::set<std::string>{"menues.men", "de.lang", "en.lang", "leer.lang",
                                                "TextDatei(20240315).hex"}));
}

// ZIP headers store times in the same packed local date and time format, so zip serves as a second
// opinion on the packing. Both programs inherit TZ=UTC and read the same file times. The dates
// include the first one the format can hold and a leap day.
TEST_F(ToolFolder, FlashpackDirectoryTimesAgreeWithZip) {
  TX_REQUIRE_TOOL(::access("/usr/bin/zip", X_OK) == 0, "zip is not installed; run scripts/install-deps.sh");
  const std::vector<std::pair<std::string, std::time_t>> files = {
      {"menues.men", utc(2024, 2, 29, 12, 34, 56)},
      {"a.lang", utc(1980, 1, 1, 0, 0, 0)},
      {"b.lang", utc(2000, 6, 15, 0, 1, 2)},
      {"c.lang", utc(2099, 12, 31, 23, 59, 58)},
      {"d.lang", utc(2010, 10, 3, 17, 5, 31)},
  };
  for (const auto& [name, t] : files) put(name, randomBytes(50, 3), t);
  auto r = runProgram(FLASHPACK_EXE, {"out"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto entries = directoryOf(read("out.hex"));

  for (const auto& [name, t] : files) {
    auto z = runProgram("/usr/bin/zip", {"-q", "-X", "z-" + name + ".zip", name}, dir);
    ASSERT_EQ(z.status, 0) << z.err;
    const Bytes zip = read("z-" + name + ".zip");
    ASSERT_GE(zip.size(), 30u);
    ASSERT_EQ(readLe16(&zip[0]), 0x4B50);  // local file header
    // In a local file header the time stands at byte 10 and the date at byte 12, both
    // little-endian.
    const std::uint16_t zipTime = readLe16(&zip[10]);
    const std::uint16_t zipDate = readLe16(&zip[12]);
    ASSERT_TRUE(entries.count(name)) << name;
    EXPECT_EQ(entries.at(name).date, zipDate) << name;
    // Our entries keep no seconds; zip keeps them in two-second steps.
    EXPECT_EQ(entries.at(name).time, zipTime & ~0x1F) << name;
  }
}

TEST_F(ToolFolder, FlashpackErrorsReportAndLeaveNoOutput) {
  struct Case {
    const char* what;
    std::function<void(ToolFolder&)> setup;
    std::vector<std::string> args;
    std::string stdoutTail;  // the whole output when it starts with "Disk formated" or "Error"
    // Each kind of failure has its own status: 255 no argument, 254 no matching host file, 253
    // host file not readable, 251 an error of the flash file system, 250 output not creatable.
    int status;
  };
  auto menuOnly = [](ToolFolder& f) { f.put("menues.men", Bytes(10, 1)); };
  auto menuAndLang = [](ToolFolder& f) {
    f.put("menues.men", Bytes(10, 1));
    f.put("de.lang", Bytes(10, 2));
  };
  const std::string head = "Disk formated\nAdding menues.men\n";
  const std::string langs = head + "Adding all *.lang files\n";
  // For the space error, 232 * 256 + 1 bytes need 233 pages, one more than the 232 pages from 24
  // to 255.
  const Case cases[] = {
      {"no argument", [](ToolFolder&) {}, {}, "Error: No output filename in comand line \n", 255},
      {"no menues.men", [](ToolFolder& f) { f.put("de.lang", Bytes(5, 1)); }, {"out"},
       head + "Error: No such file: menues.men\n", 254},
      {"no *.lang", menuOnly, {"out"}, langs + "Error: No such file: *.lang\n", 254},
      {"names collide after cutting",
       [](ToolFolder& f) {
         // Both language names are cut to "verylong.lang", so the second one to be added meets the
         // entry of the first.
         f.put("menues.men", Bytes(10, 1));
         f.put("verylongname1.lang", Bytes(10, 2));
         f.put("verylongname2.lang", Bytes(10, 3));
       },
       {"out"}, langs + "Error: Flash Error: File already exists: verylong.lang\n", 251},
      {"out of file space", [](ToolFolder& f) { f.put("menues.men", Bytes(232 * 256 + 1, 1)); }, {"out"},
       head + "Error: Flash Error: Out of file space!\n", 251},
      {"out of directory space",
       [](ToolFolder& f) {
         f.put("menues.men", Bytes(10, 1));
         // The directory takes 64 entries. Four system files and menues.men leave room for 59, so
         // the last of these 60 is refused. The files are empty so that pages cannot run out
         // first.
         for (int i = 0; i < 60; ++i) f.put("l" + std::to_string(i) + ".lang", {});
       },
       {"out"}, langs + "Error: Flash Error: Out of directory space.\n", 251},
      {"dangling link",
       [](ToolFolder& f) {
         f.put("menues.men", Bytes(10, 1));
         // The link matches *.lang by its name, but its target does not exist, so the failure
         // comes at opening and not in the search.
         fs::create_symlink(f.dir / "nowhere", f.dir / "bad.lang");
       },
       {"out"}, langs + "Error: Could not open host file: bad.lang\n", 253},
      {"folder of a matching name",
       [](ToolFolder& f) {
         f.put("menues.men", Bytes(10, 1));
         fs::create_directory(f.dir / "sub.lang");
       },
       {"out"}, langs + "Error: Could not open host file: sub.lang\n", 253},
      {"pipe of a matching name",
       [](ToolFolder& f) {
         f.put("menues.men", Bytes(10, 1));
         // Opening a pipe for reading normally blocks until a writer appears. The program has to
         // refuse it, or this run would hang.
         ASSERT_EQ(::mkfifo((f.dir / "pipe.lang").c_str(), 0600), 0);
       },
       {"out"}, langs + "Error: Could not open host file: pipe.lang\n", 253},
      {"output folder missing", menuAndLang, {"nodir/out.hex"},
       "Writing hex file\nError: Could not create output file: nodir/out.hex\n", 250},
      {"output name is a folder",
       [&](ToolFolder& f) {
         menuAndLang(f);
         fs::create_directory(f.dir / "taken.hex");
       },
       {"taken"}, "Writing hex file\nError: Could not create output file: taken.hex\n", 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first pass removes the folder the fixture made, and the last folder made here is removed
    // by the fixture's own TearDown, so the calls stay paired.
    TearDown();
    SetUp();
    c.setup(*this);
    // Taken after the setup, so the files, links and folders of the case count as present before
    // the run.
    const auto before = listing();
    auto r = runProgram(FLASHPACK_EXE, c.args, dir);
    EXPECT_EQ(r.status, c.status);
    if (c.stdoutTail.rfind("Disk formated", 0) == 0 || c.stdoutTail.rfind("Error", 0) == 0) {
      EXPECT_EQ(r.out, c.stdoutTail);
    } else {
      // Guards the subtraction below: with output shorter than the expected tail the start
      // position would wrap around and substr would throw.
      ASSERT_GE(r.out.size(), c.stdoutTail.size()) << r.out;
      EXPECT_EQ(r.out.substr(r.out.size() - c.stdoutTail.size()), c.stdoutTail) << r.out;
    }
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listing(), before) << "a failed run leaves the folder as it was";
  }
}

// With a second argument the error line goes to standard error, while the progress lines stay on
// standard output. With one argument both share standard output, as the error table expects.
TEST_F(ToolFolder, FlashpackWithSecondArgumentReportsApartFromTheProgress) {
  put("de.lang", Bytes(5, 1));
  auto r = runProgram(FLASHPACK_EXE, {"out", "box"}, dir);
  EXPECT_EQ(r.status, 254);
  EXPECT_EQ(r.out, "Disk formated\nAdding menues.men\n");
  EXPECT_EQ(r.err, "Error: No such file: menues.men\n");
}

TEST_F(ToolFolder, FlashpackOutputNames) {
  put("menues.men", Bytes(10, 1));
  put("de.lang", Bytes(10, 2));
  fs::create_directory(dir / "sub.d");
  // An older output of the same name is replaced whole.
  put("old.hex", Bytes(100000, 0xEE));
  const std::pair<std::string, std::string> cases[] = {
      {"TextDatei(20240315)", "TextDatei(20240315).hex"},
      {"out.bin", "out.bin"},
      {"sub.d/out", "sub.d/out"},  // a '.' in the folder part counts
      {"old", "old.hex"},
  };
  for (const auto& [arg, file] : cases) {
    auto r = runProgram(FLASHPACK_EXE, {arg}, dir);
    EXPECT_EQ(r.status, 0) << arg;
    EXPECT_NE(r.out.find("Filesystem on " + file + " created.\n"), std::string::npos) << r.out;
    // Pages 8..23 and one page for each of the two files. For old.hex this also shows that the
    // 100000 bytes there before were cut to 5760.
    EXPECT_EQ(fs::file_size(dir / file), 18u * 320) << arg;  // pages 8..25
  }
}

TEST_F(ToolFolder, FlashpackFindsHostFilesWithoutRegardToCaseAndKeepsTheirNames) {
  // Files copied from the old workstation may carry upper-case names; the
  // search matches them as that file system did, in name order.
  put("MENUES.MEN", Bytes(10, 1), utc(2024, 1, 2, 3, 4, 5));
  // Put in the reverse of name order, so the page numbers below tell whether the search sorts:
  // De.Lang takes pages 25 and 26 for its 300 bytes, and it.LANG follows at 27.
  put("it.LANG", Bytes(300, 2), utc(2024, 1, 2, 3, 4, 5));
  put("De.Lang", Bytes(300, 3), utc(2024, 1, 2, 3, 4, 5));
  put("notes.txt", Bytes(10, 4));
  auto r = runProgram(FLASHPACK_EXE, {"out"}, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto entries = directoryOf(read("out.hex"));
  ASSERT_TRUE(entries.count("MENUES.MEN"));
  ASSERT_TRUE(entries.count("De.Lang"));
  ASSERT_TRUE(entries.count("it.LANG"));
  EXPECT_EQ(entries.count("notes.txt"), 0u);
  EXPECT_EQ(entries.at("MENUES.MEN").first, 24);
  EXPECT_EQ(entries.at("De.Lang").first, 25);
  EXPECT_EQ(entries.at("it.LANG").first, 27);
}

// --- fwrecode ----------------------------------------------------------------

TEST_F(ToolFolder, FwrecodeCutsTheSecondPart) {
  struct Case {
    std::size_t inputSize;
    std::vector<std::string> args;
    std::string output;
  };
  const Case cases[] = {
      {0xE400, {"fw", "fw(20240315)"}, "fw(20240315).hex"},
      {0xE400 + 777, {"fw"}, "fw.hex"},  // bytes after 0xE3FF are ignored
      {0xE400, {"fw", "sub/named", "ignored"}, "sub/named.hex"},
  };
  fs::create_directory(dir / "sub");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    // The size doubles as the seed, so the input with trailing bytes is not just a longer copy of
    // the plain one.
    const Bytes input = randomBytes(c.inputSize, static_cast<unsigned>(c.inputSize));
    put("fw.a43", input);
    // Removes a possible earlier output, so that read below cannot pick up a stale file.
    fs::remove(dir / c.output);
    auto r = runProgram(FWRECODE_EXE, c.args, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Hex file created\n");
    const Bytes out = read(c.output);
    // 0xE400 - 0x7000 = 0x7400 bytes: the first 0x7000 input bytes are skipped and the output ends
    // with input byte 0xE3FF.
    ASSERT_EQ(out.size(), 0x7400u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), input.begin() + 0x7000));
  }
}

TEST_F(ToolFolder, FwrecodeErrors) {
  struct Case {
    const char* what;
    std::size_t inputSize;  // of "fw.a43"; 0 for none
    std::vector<std::string> args;
    std::string out;
    std::function<void(ToolFolder&)> setup = nullptr;
  };
  // The program appends .a43 itself, so the argument "fw.a43" makes it look for fw.a43.a43,
  // although fw.a43 is there.
  const Case cases[] = {
      {"no argument", 0xE400, {}, "Please enter an *.a43 filename without the extension\n\n"},
      {"one byte short", 0xE3FF, {"fw"}, "Input file error\n"},
      {"only the skipped part", 0x7000, {"fw"}, "Input file error\n"},
      {"missing input", 0, {"fw"}, "Input file error\n"},
      {"extension given twice", 0xE400, {"fw.a43"}, "Input file error\n"},
      {"output cannot be created", 0xE400, {"fw", "nodir/out"}, "Error creating hex file\n"},
      // Neither waits for a writer nor takes endless zeros as an image.
      {"pipe of the input's name", 0, {"fw"}, "Input file error\n",
       [](ToolFolder& f) { ASSERT_EQ(::mkfifo((f.dir / "fw.a43").c_str(), 0600), 0); }},
      {"link to a device", 0, {"fw"}, "Input file error\n",
       [](ToolFolder& f) { fs::create_symlink("/dev/zero", f.dir / "fw.a43"); }},
      {"folder of the input's name", 0, {"fw"}, "Input file error\n",
       [](ToolFolder& f) { fs::create_directory(f.dir / "fw.a43"); }},
      // A 100 MB file is never read whole: refused by its size at once.
      {"100 MB input", 0, {"fw"}, "Input file error\n",
       [](ToolFolder& f) {
         { std::ofstream((f.dir / "fw.a43").string()); }
         // The stream above sits in its own braces so that the file exists and is closed before it
         // is resized. Growing it this way writes no data, which keeps the case quick.
         fs::resize_file(f.dir / "fw.a43", 100u << 20);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    if (c.inputSize) put("fw.a43", randomBytes(c.inputSize, 9));
    if (c.setup) c.setup(*this);
    const auto before = listing();
    auto r = runProgram(FWRECODE_EXE, c.args, dir);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(listing(), before);
  }
}

// --- langbundle --------------------------------------------------------------

constexpr std::size_t kUpgradeBytes = 256 * 268;  // 68608

// The input is a row of 268-byte pages starting with page 0, so page 8 begins at 8 * 268 = 2144.
// The 248 pages from 8 to 255 become records of 320 bytes, together 79360, with the 52 bytes after
// each page zero.
TEST_F(ToolFolder, LangbundleCopiesPagesEightTo255IntoRecords) {
  const Bytes input = randomBytes(kUpgradeBytes + 100, 5);  // the rest is ignored
  put("upd.bin", input);
  auto r = runProgram(LANGBUNDLE_EXE, {"upd.bin", "ignored"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  const Bytes out = read("upd.hex");
  ASSERT_EQ(out.size(), 79360u);
  // The first record holds page 8, input bytes 2144..2411.
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 268, input.begin() + 2144));
  for (std::size_t i = 0; i < 248; ++i) {
    const std::uint8_t* rec = &out[i * 320];
    ASSERT_TRUE(std::equal(rec, rec + 268, input.begin() + static_cast<long>((8 + i) * 268))) << "record " << i;
    ASSERT_TRUE(std::all_of(rec + 268, rec + 320, [](std::uint8_t b) { return b == 0; })) << "record " << i;
  }
}

TEST_F(ToolFolder, LangbundleOutputNames) {
  // Needed for the input "f.d/noext". Its output name is cut at the '.' of the folder, so the
  // result lands beside the folder and not in it.
  fs::create_directory(dir / "f.d");
  const std::pair<std::string, std::string> cases[] = {
      {"upd.bin", "upd.hex"},
      {"a.b.bin", "a.b.hex"},
      {"noext", "noext.hex"},
      {"f.d/noext", "f.hex"},     // the last '.' of the whole argument counts
      {"same.hex", "same.hex"},   // read whole before it is replaced
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    const Bytes input = randomBytes(kUpgradeBytes, 6);
    put(in, input);
    auto r = runProgram(LANGBUNDLE_EXE, {in}, dir);
    EXPECT_EQ(r.status, 0) << r.out;
    const Bytes written = read(out);
    // For same.hex the size tells output from input: 68608 bytes went in and 79360 must be there
    // afterwards.
    ASSERT_EQ(written.size(), 79360u);
    EXPECT_TRUE(std::equal(written.begin(), written.begin() + 268, input.begin() + 2144));
  }
}

TEST_F(ToolFolder, LangbundleErrors) {
  struct Case {
    const char* what;
    std::size_t inputSize;  // of "short.bin"; 0 for none
    std::vector<std::string> args;
    std::string out;
    std::function<void(ToolFolder&)> setup = nullptr;
  };
  // The first page wanted is number 8, so 8 * 268 + 10 bytes hold merely ten bytes of it. One byte
  // less than 256 whole pages fails in the same way, at the last page.
  const Case cases[] = {
      {"no argument", 0, {}, "Please enter a filename\n"},
      {"missing input", 0, {"short.bin"}, "File not found\n"},
      {"fewer than nine pages", 8 * 268 + 10, {"short.bin"}, "Read error in filesystem file: short.bin\n"},
      {"last page short", kUpgradeBytes - 1, {"short.bin"}, "Read error in filesystem file: short.bin\n"},
      {"empty input", 0, {"empty.bin"}, "Read error in filesystem file: empty.bin\n"},
      // Neither waits for a writer nor takes endless zeros as pages.
      {"pipe of the input's name", 0, {"in.bin"}, "File not found\n",
       [](ToolFolder& f) { ASSERT_EQ(::mkfifo((f.dir / "in.bin").c_str(), 0600), 0); }},
      {"link to a device", 0, {"in.bin"}, "File not found\n",
       [](ToolFolder& f) { fs::create_symlink("/dev/zero", f.dir / "in.bin"); }},
      {"folder of the input's name", 0, {"in.bin"}, "File not found\n",
       [](ToolFolder& f) { fs::create_directory(f.dir / "in.bin"); }},
      {"100 MB input", 0, {"in.bin"}, "File not found\n",
       [](ToolFolder& f) {
         { std::ofstream((f.dir / "in.bin").string()); }
         fs::resize_file(f.dir / "in.bin", 100u << 20);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    if (c.inputSize) put("short.bin", randomBytes(c.inputSize, 7));
    // inputSize 0 stands for no file, so the empty input is recognised by its case name and
    // created here.
    if (std::string(c.what) == "empty input") put("empty.bin", {});
    if (c.setup) c.setup(*this);
    const auto before = listing();
    auto r = runProgram(LANGBUNDLE_EXE, c.args, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    // For the short inputs this also covers a read error that comes after many good pages: no
    // partly written output may stay behind.
    EXPECT_EQ(listing(), before) << "no output of a failed run";
  }
}

}  // namespace
