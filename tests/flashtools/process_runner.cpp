/*
 * Starts a child process with its output sent to two temporary files, polls until it ends or the
 * limit passes, then reads the files back into the result. Since files hold the output, the child
 * cannot stall on a full pipe while the parent only waits. Reading comes after the wait and also
 * deletes the files.
 */
#include "process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace flashtest {

namespace {

std::string slurpAndRemove(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  ::unlink(path.c_str());
  return ss.str();
}

// mkstemp fills in the XXXXXX in place, so the path is copied out afterwards; the caller closes
// the descriptor.
int tempFile(std::string& path) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "flashtest-XXXXXX").string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  path = tmpl;
  return fd;
}

}  // namespace

RunResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::filesystem::path& workingFolder, std::chrono::milliseconds timeLimit) {
  std::string outPath, errPath;
  int outFd = tempFile(outPath);
  int errFd = tempFile(errPath);

  std::vector<std::string> argvStore{exe};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  // These pointers lead into argvStore, which must stay unchanged until execv.
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    // Runs before execv, so a relative exe path is resolved against workingFolder.
    if (::chdir(workingFolder.c_str()) != 0) ::_exit(126);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(outFd);
  ::close(errFd);
  RunResult r;
  int st = 0;
  bool killed = false;
  // After a failed fork the status stays -1, and the empty files are still removed below.
  if (pid > 0) {
    // A program that blocks (on a pipe, say) is killed at the limit, so that
    // the test fails instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
      ::kill(pid, SIGKILL);
      // Reaps the killed child, so no zombie is left.
      done = ::waitpid(pid, &st, 0);
      killed = true;
    }
    if (done == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  }
  r.out = slurpAndRemove(outPath);
  r.err = slurpAndRemove(errPath);
  if (killed) r.err += "(killed at the time limit)\n";
  return r;
}

}  // namespace flashtest
