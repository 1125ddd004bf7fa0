// shell_probe <exit code> <argument file> [--sleep-ms N] [arguments...]
// Writes every argument after the options to <argument file>, one per line,
// then exits with <exit code>; an exit code of "abort" ends it by SIGABRT
// instead, as a crashing program ends.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  const int code = std::atoi(argv[1]);
  std::ofstream out(argv[2], std::ios::binary);
  int i = 3;
  if (i + 1 < argc && std::strcmp(argv[i], "--sleep-ms") == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[i + 1])));
    i += 2;
  }
  for (; i < argc; ++i) out << argv[i] << '\n';
  if (std::strcmp(argv[1], "abort") == 0) {
    out.close();
    std::abort();
  }
  return code;
}
