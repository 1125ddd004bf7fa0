/*
 * Starts the bridge script with its input and output on two pipes and turns its line protocol into
 * blocking calls. Callers write lines, while one reader thread splits the output, stores what it
 * reports under mu_ and signals cv_ where a call may be waiting; CAN frames go straight to the
 * callback given to start(). value() and request() each clear a single reply slot, send their line
 * and wait, so calls of the same kind must not overlap. start() comes first and once, and the
 * destructor ends the process and joins the reader.
 */
#pragma once
// The Node.js process that runs bridge.js (the independent CANopen node of the
// npm `canopen` package), talking lines on pipes: frames both ways, object
// values, SDO requests of its own client and its heartbeat-consumer events.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace crosscheck {

using namespace std::chrono_literals;

// Returns the first executable node on PATH, or an empty string, on which the tests skip. Empty
// PATH elements are passed over instead of standing for the current directory.
inline std::string findNode() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/usr/local/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/node";
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

inline std::string hexOf(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Takes two digits per byte, so "e803" gives E8 03; a single digit left at the end is dropped.
inline std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i + 1 < s.size(); i += 2) v.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
  return v;
}

// The Node.js process with the independent node, talking lines on pipes.
class PeerProcess {
 public:
  using FrameOut = std::function<void(uint16_t cob, const std::vector<uint8_t>& data)>;

  // Returns true once the bridge has printed READY, and false if the spawn fails, the process ends
  // early or 20 s pass. out is called on the reader thread, so it must be ready for use from
  // there.
  bool start(const std::string& node, const std::string& script, FrameOut out, const std::string& mode = {}) {
    out_ = std::move(out);
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    // The child must not keep the far ends of its own pipes: holding toChild[1], it would never
    // see its input close.
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    // Without a mode the first nullptr ends the list, so the script gets no argument at all.
    const char* argv[] = {node.c_str(), script.c_str(), mode.empty() ? nullptr : mode.c_str(), nullptr};
    const int rc = posix_spawn(&pid_, node.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (rc != 0) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      pid_ = -1;
      return false;
    }
    {
      std::lock_guard<std::mutex> g(writeMu_);
      in_ = toChild[1];
    }
    outFd_ = fromChild[0];
    reader_ = std::thread([this] { readLoop(); });
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, 20s, [&] { return ready_ || ended_; }) && ready_;
  }

  ~PeerProcess() {
    {
      std::lock_guard<std::mutex> g(writeMu_);
      if (in_ >= 0) ::close(in_);  // the bridge ends when its input closes
      in_ = -1;
    }
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
      // Once the loop above has reaped the child, waitpid gives -1 here and not 0, so the kill is
      // left for a process still running after about 2 s.
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    // The child's exit ends the blocking read, so the join comes after it, and outFd_ is closed
    // when no thread reads it any more.
    if (reader_.joinable()) reader_.join();
    if (outFd_ >= 0) ::close(outFd_);
  }

  // Heartbeat-consumer time-outs the node reported: node id and arrival.
  // Downloads the node took into its block receiver, in arrival order.
  struct Write {
    uint16_t index;
    std::vector<uint8_t> data;
  };
  std::vector<Write> writes() {
    std::lock_guard<std::mutex> l(mu_);
    return writes_;
  }

  // at is the moment the line was read here, not a time sent by the node.
  struct Timeout {
    int node;
    std::chrono::steady_clock::time_point at;
  };
  std::optional<Timeout> waitForTimeout(int node, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> l(mu_);
    std::optional<Timeout> found;
    // Reports that came in before the call count as well, and the latest one for the node is
    // returned.
    cv_.wait_for(l, timeout, [&] {
      for (auto& t : timeouts_)
        if (t.node == node) found = t;
      return found.has_value() || ended_;
    });
    return found;
  }

  void sendFrame(uint16_t cob, const uint8_t* data, size_t n) {
    char head[16];
    std::snprintf(head, sizeof head, "F %x ", unsigned(cob));
    writeLine(head + hexOf(data, n));
  }

  // Runs an SDO request of the independent node's client ("UP ..." or
  // "DOWN ...") and returns its outcome line: "R <data hex>" or "E <abort hex>".
  std::string request(const std::string& line) {
    std::unique_lock<std::mutex> l(mu_);
    // Cleared before the line goes out, so that an older reply cannot answer it. The lock is
    // dropped for the write, which may block on a full pipe while the reader needs mu_ to empty
    // the other one.
    outcome_.reset();
    l.unlock();
    writeLine(line);
    l.lock();
    if (!cv_.wait_for(l, 20s, [&] { return outcome_.has_value() || ended_; }) || !outcome_) return "none";
    return *outcome_;
  }

  // The raw value of an object in the independent node.
  std::optional<std::vector<uint8_t>> value(uint16_t index, uint8_t sub) {
    std::unique_lock<std::mutex> l(mu_);
    value_.reset();
    l.unlock();
    char line[32];
    std::snprintf(line, sizeof line, "GET %x %u", unsigned(index), unsigned(sub));
    writeLine(line);
    l.lock();
    if (!cv_.wait_for(l, 10s, [&] { return value_.has_value() || ended_; }) || !value_) return std::nullopt;
    // A dash stands for an object without a value in the node. An empty value arrives as "V " and
    // gives an empty vector instead.
    if (*value_ == "-") return std::nullopt;
    return unhex(*value_);
  }

 private:
  void writeLine(std::string line) {
    line += '\n';
    // Keeps lines whole when the adapter's hook and a test write at the same time.
    std::lock_guard<std::mutex> g(writeMu_);
    if (in_ < 0) return;
    size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(in_, line.data() + done, line.size() - done);
      if (n <= 0) return;
      done += size_t(n);
    }
  }

  void readLoop() {
    std::string pending;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(outFd_, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, size_t(n));
      size_t nl;
      // A read may end in mid-line, so the rest stays in pending. A value of 102403 bytes comes as
      // one line of 204809 characters, which takes at least 51 reads.
      while ((nl = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        handle(line);
      }
    }
    // Wakes the waiters, so that their calls fail at once and do not run into their time-outs.
    std::lock_guard<std::mutex> l(mu_);
    ended_ = true;
    cv_.notify_all();
  }

  void handle(const std::string& line) {
    if (line == "READY") {
      std::lock_guard<std::mutex> l(mu_);
      ready_ = true;
      cv_.notify_all();
    } else if (line.rfind("V ", 0) == 0) {
      std::lock_guard<std::mutex> l(mu_);
      value_ = line.substr(2);
      cv_.notify_all();
    } else if (line == "R" || line.rfind("R ", 0) == 0 || line.rfind("E ", 0) == 0) {
      std::lock_guard<std::mutex> l(mu_);
      outcome_ = line;
      cv_.notify_all();
    } else if (line.rfind("W ", 0) == 0) {
      std::istringstream s(line.substr(2));
      std::string index, data;
      s >> index >> data;
      std::lock_guard<std::mutex> l(mu_);
      // No notify here, as nothing waits on writes_; callers fetch the list with writes()
      // afterwards.
      writes_.push_back({uint16_t(std::stoul(index, nullptr, 16)), unhex(data)});
    } else if (line.rfind("T ", 0) == 0) {
      std::lock_guard<std::mutex> l(mu_);
      timeouts_.push_back({std::stoi(line.substr(2)), std::chrono::steady_clock::now()});
      cv_.notify_all();
    } else if (line.rfind("F ", 0) == 0) {
      std::istringstream s(line.substr(2));
      std::string cob, data;
      s >> cob >> data;
      // Called without mu_ held, so the callback may lead back into sendFrame().
      if (out_) out_(uint16_t(std::stoul(cob, nullptr, 16)), unhex(data));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, outFd_ = -1;
  std::thread reader_;
  // writeMu_ covers in_ and the output; mu_ covers the fields the reader fills and the callers
  // wait on.
  std::mutex writeMu_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false, ended_ = false;
  std::optional<std::string> value_;
  std::optional<std::string> outcome_;
  std::vector<Timeout> timeouts_;
  std::vector<Write> writes_;
  FrameOut out_;
};

}  // namespace crosscheck
