// Configuration file and log file of the library.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exports/zelk_app.h"
#include "common/zelk_config.h"
#include "exports/zelk_exports.h"
#include "common/zelk_log.h"
#include "common/zelk_stepwatch.h"
#include "outside_file_cases.h"
#include "zelk_fixture.h"

namespace {

using ConfigTest = ZelkLibTest;

TEST_F(ConfigTest, LinesAsTable) {
  struct Case {
    const char* text;
    int level;
    int cache;
  };
  const Case cases[] = {
      {"", 255, 1},
      {"dbg_level=3;\n", 3, 1},
      {"dbg_level=3", 3, 1},  // no closing ';', no line feed
      {"dbg_level=0;\n", 255, 1},
      {"dbg_level=6;\n", 255, 1},
      {"dbg_level=2;\ndbg_level=4;\n", 4, 1},  // later line overrides
      {"dbg_level=2;\ndbg_level=9;\n", 2, 1},  // a refused value does not
      {";dbg_level=3;\n", 255, 1},
      {"DBG_LEVEL=3;\n", 255, 1},  // keys are case-sensitive
      {" dbg_level=3;\n", 255, 1},  // and start the line
      {"dbg_level=abc;\n", 255, 1},
      {"fw_upd_cache=0;\n", 255, 0},
      {"fw_upd_cache=2;\n", 255, 2},  // stored; only 1 means the cache is used
      {"fw_upd_cache=65537;\n", 255, 1},
      {"fw_upd_cache=0;\nfw_upd_cache=1;\n", 255, 1},
      {"\n; comment\r\ndbg_level=5;\r\nfw_upd_cache=0;\nsomething=else\n", 5, 0},
  };
  for (const Case& c : cases) {
    writeConfig(c.text);
    const zelk::Config config = zelk::readConfig("zelk_dll.cfg");
    EXPECT_EQ(config.dbgLevel, c.level) << c.text;
    EXPECT_EQ(config.fwUpdateCache, c.cache) << c.text;
  }
}

TEST_F(ConfigTest, AccessStringsAsTable) {
  struct Case {
    const char* text;
    const char* level1;
    const char* level3;
  };
  const Case cases[] = {
      {"", "Cfwsr3", "Xedli9"},
      {"access_level1=Abc12Z;\n", "Abc12Z", "Xedli9"},
      {"access_level1=Abc12Z", "Abc12Z", "Xedli9"},
      {"access_level3=q!w-e9\r\n", "Cfwsr3", "q!w-e9"},
      {"access_level1=Abc12;\n", "Cfwsr3", "Xedli9"},     // five characters
      {"access_level1=Abc12Z7;\n", "Cfwsr3", "Xedli9"},   // seven
      {"access_level1=Abc 2Z;\n", "Cfwsr3", "Xedli9"},    // a space
      {"access_level1=Abc12\x01;\n", "Cfwsr3", "Xedli9"},  // a control character
      {"access_level4=Abc12Z;\n", "Cfwsr3", "Xedli9"},
      {"access_level1=Abc12Z;\naccess_level1=Zyx98A;\n", "Zyx98A", "Xedli9"},
  };
  for (const Case& c : cases) {
    writeConfig(c.text);
    const zelk::Config config = zelk::readConfig("zelk_dll.cfg");
    EXPECT_STREQ(config.access[0].data(), c.level1) << c.text;
    EXPECT_STREQ(config.access[1].data(), "Iouef5") << c.text;
    EXPECT_STREQ(config.access[2].data(), c.level3) << c.text;
  }
}

TEST_F(ConfigTest, OverlongLineIsReadInPiecesOf99) {
  // The second piece of a long line starts a "line" of its own.
  writeConfig(std::string(99, 'x') + "dbg_level=4;\n");
  EXPECT_EQ(zelk::readConfig("zelk_dll.cfg").dbgLevel, 4);
  writeConfig(std::string(98, 'x') + "dbg_level=4;\n");
  EXPECT_EQ(zelk::readConfig("zelk_dll.cfg").dbgLevel, 255);
}

// Whatever stands in the configuration file's place gives the defaults at
// once, as a missing file does: the library's start is never held by it.
TEST_F(ConfigTest, OutsideInputsInTheConfigurationsPlace) {
  testsupport::OutsideFileLoader loader;
  loader.path = "zelk_dll.cfg";
  loader.good = "access_level1=Abc12Z;\ndbg_level=3;\n";
  loader.load = [](std::string&) { return zelk::readConfig("zelk_dll.cfg").dbgLevel == 3; };
  testsupport::expectOutsideInputsRefused(loader);
}

TEST_F(ConfigTest, MissingFileGivesDefaultsAndNoLogFile) {
  // A start that fails writes an error line whenever logging is on; without a
  // configuration file logging is off, so not even that appears.
  EXPECT_EQ(ZELK_Dll_Init(3, "/nonexistent/device@"), 4);
  EXPECT_EQ(zelk::log::level(), 255);
  EXPECT_EQ(zelk::app().fwUpdateCacheEnabled.load(), 1);
  EXPECT_EQ(zelk::app().fwUpdateCacheEnabledTemporary.load(), 1);
  EXPECT_FALSE(logExists());
}

TEST_F(ConfigTest, StartReadsAndLogsTheConfiguration) {
  writeConfig("dbg_level=1;\nfw_upd_cache=0;\n");
  zelk::log::setSizeLimit(100);
  EXPECT_EQ(ZELK_Dll_Init(3, "/nonexistent/device@"), 4);
  EXPECT_EQ(zelk::log::level(), 1);
  EXPECT_EQ(zelk::log::sizeLimit(), 20971520u);  // set again at every start
  EXPECT_EQ(zelk::app().fwUpdateCacheEnabled.load(), 0);
  EXPECT_TRUE(logHas("Config:"));
  EXPECT_TRUE(logHas("dbg_level=1;"));
  EXPECT_TRUE(logHas("fw_upd_cache=0;"));
  EXPECT_TRUE(logHas("build version: 0.09.65"));
  EXPECT_TRUE(logHas("opening port /nonexistent/device"));
  EXPECT_TRUE(logHas("Unable to open com port! (/nonexistent/device@)"));
}

using LogTest = ZelkLibTest;

void namedInfoSite() { ZELK_LOG_INFO(3, "value %d", 42); }
void namedErrorSite() { ZELK_LOG_ERROR("broken (%s)", "x"); }

TEST_F(LogTest, LinesFollowBothFormats) {
  zelk::log::setLevel(5);
  zelk::log::setStackTick(1230);
  namedInfoSite();
  namedErrorSite();
  zelk::log::setStackTick(0);
  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{6} 001230 INFO  namedInfoSite\(\): value 42)"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\d{6} ERROR namedErrorSite\(\): broken \(x\))"))) << lines[1];
}

TEST_F(LogTest, LevelFilteringAsTable) {
  struct Case {
    int configured;
    const char* expected;  // which of the lines E, 1, 2, 3, 4, 5 are written
  };
  const Case cases[] = {
      {0, "E"},  // before the first start
      {1, "E1"},
      {2, "E12"},
      {3, "E123"},
      {5, "E12345"},
      {255, ""},  // off: errors included
  };
  for (const Case& c : cases) {
    zelk::log::close();
    std::remove("ZELK_Dll_log.txt");
    zelk::log::setLevel(c.configured);
    zelk::log::error("f", "E");
    for (int level = 1; level <= 5; ++level) zelk::log::info(level, "f", "%d", level);
    std::string written;
    for (const std::string& line : logLines()) written += line.substr(line.size() - 1);
    EXPECT_EQ(written, c.expected) << "level " << c.configured;
  }
}

TEST_F(LogTest, FileBeyondTheLimitIsReplacedBeforeTheNextLine) {
  zelk::log::setLevel(1);
  zelk::log::setSizeLimit(100);
  const std::string text(40, 'a');
  zelk::log::info(1, "f", "%s first", text.c_str());   // ~65 bytes
  zelk::log::info(1, "f", "%s second", text.c_str());  // ~130: over the limit only now
  EXPECT_EQ(logLines().size(), 2u);
  zelk::log::info(1, "f", "%s third", text.c_str());
  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("third"), std::string::npos);
}

TEST_F(LogTest, LinesFromSeveralThreadsStayWholeAcrossReplacements) {
  zelk::log::setLevel(5);
  zelk::log::setSizeLimit(4096);  // the file is replaced many times meanwhile
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) {
        if (i % 2)
          zelk::log::info(1 + i % 5, "worker", "thread %d line %d", t, i);
        else
          zelk::log::error("worker", "thread %d line %d", t, i);
      }
    });
  for (auto& thread : threads) thread.join();
  const auto lines = logLines();
  ASSERT_FALSE(lines.empty());
  const std::regex whole(R"(\d{6} (\d{6} INFO  |ERROR )worker\(\): thread \d line \d+)");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

// A log file that cannot be written (here a named pipe nobody reads, so that
// even its opening hangs, as a disk that does not answer would): the stack
// thread's lines still return at once, those the queue has no room for are
// dropped and counted, and once the file takes lines again it says how many
// were lost.
TEST_F(LogTest, TheStackThreadNeverWaitsForTheFile) {
  zelk::log::close();
  std::remove("ZELK_Dll_log.txt");
  ASSERT_EQ(::mkfifo("ZELK_Dll_log.txt", 0600), 0);
  zelk::log::setLevel(1);
  zelk::watch::reset();
  // Twice what the queue holds.
  const std::string text(200, 'x');
  auto steps = std::async(std::launch::async, [&] {
    zelk::watch::setStackThread(true);
    for (int i = 0; i < 40000; ++i) zelk::log::info(1, "step", "%05d %s", i, text.c_str());
    zelk::watch::setStackThread(false);
  });
  const bool returned = steps.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  const uint64_t dropped = zelk::watch::figures().logDrops;

  // The reader the file waited for: the writer goes on.
  std::string read;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    const int fd = ::open("ZELK_Dll_log.txt", O_RDONLY | O_NONBLOCK);
    char buffer[65536];
    while (fd >= 0) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        read.append(buffer, size_t(n));
      } else if (stop) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    if (fd >= 0) ::close(fd);
  });
  zelk::log::info(1, "after", "line");
  zelk::log::close();
  stop = true;
  reader.join();
  ASSERT_TRUE(returned) << "a line of the stack thread waited for the file";
  steps.get();
  EXPECT_GT(dropped, 0u);
  EXPECT_LT(dropped, 40000u);
  EXPECT_NE(read.find("ZELK_Dll_Log(): " + std::to_string(dropped) + " lines dropped"), std::string::npos);
  EXPECT_NE(read.find("after(): line"), std::string::npos);
  // What came through is whole and in order, the stack thread's lines before
  // the line logged after them.
  const std::regex stepLine(R"(\d{6} \d{6} INFO  step\(\): (\d{5}) x{200})");
  int previous = -1, whole = 0;
  bool afterSeen = false;
  std::istringstream lines(read);
  for (std::string line; std::getline(lines, line);) {
    afterSeen = afterSeen || line.find("after(): line") != std::string::npos;
    std::smatch m;
    if (!std::regex_match(line, m, stepLine)) continue;
    EXPECT_FALSE(afterSeen) << line;
    EXPECT_GT(std::stoi(m[1]), previous);
    previous = std::stoi(m[1]);
    ++whole;
  }
  EXPECT_EQ(uint64_t(whole) + dropped, 40000u);
  std::remove("ZELK_Dll_log.txt");
}

TEST_F(LogTest, ReopeningStartsANewFile) {
  zelk::log::setLevel(1);
  zelk::log::info(1, "f", "before");
  zelk::log::close();
  zelk::log::info(1, "f", "after");
  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(logHas("after"));
}

}  // namespace
