// libFuzzer entry for the flash tools' inputs: the tool's own main() (built
// in under another name, see CMakeLists.txt) runs in a scratch folder on files
// made from the fuzz input.
//   fwrecode   the .a43 image (input bytes, stretched to a fuzz-chosen size)
//   langbundle the text-upgrade file (likewise)
//   flashpack  menues.men and *.lang host files, read through its file-system
//              layer: names, sizes and contents chosen by the input
#include <fuzzer/FuzzedDataProvider.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int TOOL_MAIN(int argc, char** argv);

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
  static const fs::path p = [] {
    // Gone again when the run ends (a crash leaves it for a look).
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch(), ec);
    });
    return fs::temp_directory_path() / ("tx_fuzz_tool_" + std::to_string(::getpid()));
  }();
  return p;
}

// Writes `size` bytes: the given bytes repeated (0xFF when there are none).
void writeFile(const fs::path& p, const std::vector<uint8_t>& bytes, size_t size) {
  std::ofstream f(p, std::ios::binary);
  char out[4096];
  for (size_t done = 0; done < size;) {
    const size_t n = std::min(sizeof out, size - done);
    for (size_t i = 0; i < n; ++i) out[i] = bytes.empty() ? char(0xFF) : char(bytes[(done + i) % bytes.size()]);
    f.write(out, std::streamsize(n));
    done += n;
  }
}

int runTool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The tool's progress goes nowhere; the working folder is the scratch folder
  // for the run only, so the fuzzer's own files land where it was started.
  std::ostringstream sink;
  auto* oldOut = std::cout.rdbuf(sink.rdbuf());
  auto* oldErr = std::cerr.rdbuf(sink.rdbuf());
  const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (here < 0 || ::chdir(scratch().c_str()) != 0) std::abort();
  const int rc = TOOL_MAIN(int(args.size()), argv.data());
  if (::fchdir(here) != 0) std::abort();
  ::close(here);
  std::cout.rdbuf(oldOut);
  std::cerr.rdbuf(oldErr);
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::error_code ec;
  fs::remove_all(scratch(), ec);
  fs::create_directories(scratch());
  int rc = 0;
#if defined(TOOL_FWRECODE)
  // Around the sizes that matter: the skipped part, the image, both together.
  const size_t sizes[] = {0, 0x7000, 0x7001, 0xE3FF, 0xE400, 0xE401, 0x10000};
  size_t n = sizes[in.ConsumeIntegralInRange<size_t>(0, 6)];
  n += in.ConsumeIntegralInRange<size_t>(0, 16) - 8 * (n >= 8);
  writeFile(scratch() / "fw.a43", in.ConsumeRemainingBytes<uint8_t>(), n);
  rc = runTool({"fwrecode", "fw", in.ConsumeBool() ? "fw" : "out"});
  if (rc == 0 && fs::file_size(scratch() / "out.hex", ec) != 0x7400 && fs::file_size(scratch() / "fw.hex", ec) != 0x7400)
    std::abort();
#elif defined(TOOL_LANGBUNDLE)
  const size_t sizes[] = {0, 268 * 8, 268 * 255, 268 * 256 - 1, 268 * 256, 268 * 256 + 1};
  size_t n = sizes[in.ConsumeIntegralInRange<size_t>(0, 5)];
  n += in.ConsumeIntegralInRange<size_t>(0, 16) - 8 * (n >= 8);
  const bool sameName = in.ConsumeBool();
  writeFile(scratch() / (sameName ? "text.hex" : "text.upd"), in.ConsumeRemainingBytes<uint8_t>(), n);
  rc = runTool({"langbundle", sameName ? "text.hex" : "text.upd"});
  if (rc == 0 && fs::file_size(scratch() / "text.hex", ec) != 248u * 320u) std::abort();
#else
  const char* names[] = {"menues.men", "MENUES.MEN", "a.lang", "deutsch.lang", "B.LANG", "x.lang.lang",
                         "lang", ".lang", "englisch_sehr_lang.lang", "12345678.lan", "menues.men.bak", "z z.lang"};
  const int files = in.ConsumeIntegralInRange<int>(0, 12);
  for (int i = 0; i < files && in.remaining_bytes() > 0; ++i) {
    const char* name = names[in.ConsumeIntegralInRange<size_t>(0, std::size(names) - 1)];
    const size_t n = in.ConsumeIntegralInRange<size_t>(0, 40000);  // four fill the flash
    const size_t k = in.ConsumeIntegralInRange<size_t>(0, 300);
    writeFile(scratch() / name, in.ConsumeBytes<uint8_t>(k), n);
  }
  if (in.ConsumeBool()) fs::create_directory(scratch() / "ordner.lang", ec);
  rc = runTool({"flashpack", "image"});
  // A failed run leaves no output behind.
  if (rc != 0 && fs::exists(scratch() / "image.hex")) std::abort();
#endif
  (void)rc;
  return 0;
}
