#pragma once
// Every test runs in a folder of its own, because the library reads its
// configuration and writes its log in the current folder; the fixture stops
// the library and puts the process-wide settings back afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

class ZelkLibTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void writeConfig(const std::string& text);
  std::string logText() const;               // the whole log file ("" when none)
  std::vector<std::string> logLines() const;  // its lines
  bool logExists() const;
  // True when some log line ends with `text` (the part after the prefix).
  bool logHas(const std::string& text) const;

  std::filesystem::path folder_;
  std::filesystem::path previous_;
};
