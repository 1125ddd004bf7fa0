/*
 * Gives each test a fresh temporary working folder and undoes process-wide changes afterwards.
 * SetUp remembers the old folder before switching; TearDown stops the library, clears its hooks
 * and log settings, switches back and then deletes the folder. The log helpers build on logText,
 * which reads the file anew on each call.
 */
#include "zelk_fixture.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "exports/zelk_app.h"
#include "exports/zelk_exports.h"
#include "common/zelk_log.h"
#include "converter/conv_interface.h"

void ZelkLibTest::SetUp() {
  previous_ = std::filesystem::current_path();
  std::string pattern = (std::filesystem::temp_directory_path() / "zelk_lib_test_XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  folder_ = pattern;
  std::filesystem::current_path(folder_);
}

void ZelkLibTest::TearDown() {
  ZELK_Dll_DeInit();
  zelk::setRxObserver(nullptr);
  zelk::setConvHandlers(nullptr);
  zelk::log::close();
  zelk::log::setLevel(0);
  zelk::log::setSizeLimit(zelk::log::kDefaultSizeLimit);
  std::filesystem::current_path(previous_);
  std::error_code ignored;
  // The error code overload keeps a failed removal from throwing out of the teardown.
  std::filesystem::remove_all(folder_, ignored);
}

void ZelkLibTest::writeConfig(const std::string& text) {
  std::ofstream(folder_ / "zelk_dll.cfg", std::ios::binary) << text;
}

std::string ZelkLibTest::logText() const {
  // Flushing first brings buffered log text into the file before it is read.
  zelk::log::flush();
  std::ifstream in(folder_ / "ZELK_Dll_log.txt", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> ZelkLibTest::logLines() const {
  std::vector<std::string> lines;
  std::istringstream in(logText());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool ZelkLibTest::logExists() const {
  zelk::log::flush();
  return std::filesystem::exists(folder_ / "ZELK_Dll_log.txt");
}

bool ZelkLibTest::logHas(const std::string& text) const {
  for (const std::string& line : logLines())
    if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) return true;
  return false;
}
