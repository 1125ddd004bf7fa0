// Building a full flash image: the directory filled with a menu file and
// language files that take every page from 24 to 255. Once in memory (the
// file system and its write-out) and once as the whole flashpack program run
// in a folder of such files, which is what the text converter waits for.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "flash_fs.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The menu takes 40 pages, 32 language files 6 pages each: 232 pages in all.
struct BenchFile {
  std::string name;
  std::size_t size;
};

std::vector<BenchFile> fullImageFiles() {
  std::vector<BenchFile> files{{"menues.men", 40 * 256}};
  for (int i = 0; i < 32; ++i) files.push_back({"lang" + std::to_string(i) + ".lang", 6 * 256 - 17});
  return files;
}

void BM_FullImageInMemory(benchmark::State& state) {
  const auto files = fullImageFiles();
  std::vector<std::uint8_t> content(40 * 256, 0x5A);
  for (auto _ : state) {
    std::ostringstream progress;
    flashtools::FlashImage image(progress);
    image.InitFlashImage();
    image.FormatFlash();
    for (const auto& f : files) {
      image.CreateFlashFile(f.name, (f.size + 255) / 256, 1700000000);
      auto file = image.OpenFlashFile(f.name);
      for (std::size_t pos = 0; pos < f.size; pos += 256) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(256, f.size - pos));
        image.WriteFlashFile(*file, content.data() + pos, n);
      }
      image.CloseFlashFile(file);
    }
    for (auto found = image.FindFirstEntry("*.*"); found.location != flashtools::kNone;
         found = image.FindNextEntry(found)) {
      benchmark::DoNotOptimize(image.FlashFileSize(found.entry));
    }
    image.CheckFileSystem();
    auto records = image.HexRecords();
    benchmark::DoNotOptimize(records.data());
  }
}
BENCHMARK(BM_FullImageInMemory)->Unit(benchmark::kMillisecond);

void BM_FlashpackProgram(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / ("flashpack-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  for (const auto& f : fullImageFiles()) {
    std::ofstream(folder / f.name, std::ios::binary) << std::string(f.size, 'x');
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string cwd = fs::current_path();
  fs::current_path(folder);
  std::string exe = FLASHPACK_EXE;
  std::string arg = "image";
  char* argv[] = {exe.data(), arg.data(), nullptr};
  for (auto _ : state) {
    pid_t pid;
    int status = 0;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("flashpack failed");
      break;
    }
  }
  fs::current_path(cwd);
  posix_spawn_file_actions_destroy(&actions);
  std::error_code ec;
  fs::remove_all(folder, ec);
}
BENCHMARK(BM_FlashpackProgram)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
