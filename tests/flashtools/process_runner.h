#pragma once
// Runs a program to its end in a given working folder and collects its exit
// status and both output streams.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace flashtest {

struct RunResult {
  int status = -1;   // exit status 0..255, or -1 when it did not exit normally
  std::string out;   // standard output
  std::string err;   // standard error
};

// A program still running after `timeLimit` is killed (status -1).
RunResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::filesystem::path& workingFolder,
                     std::chrono::milliseconds timeLimit = std::chrono::seconds(30));

}  // namespace flashtest
