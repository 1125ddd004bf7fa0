#pragma once
// Runs a call that is handed a named pipe, on a thread of its own, and waits a
// bounded time for it. A call that still blocks on the pipe after that is
// released by opening the pipe's other sides: the writer side is opened and
// closed (a blocked reader then sees the end of the data), and a reader is
// held until the call returned (a blocked writer's open then completes and
// its writes do not raise SIGPIPE), so that a regression fails the test
// instead of hanging it.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

namespace testsupport {

// True when `call` returned within `limit` on its own.
inline bool returnsWithoutPipeWriter(const std::function<void()>& call, const std::string& pipePath,
                                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto done = std::async(std::launch::async, call);
  if (done.wait_for(limit) == std::future_status::ready) {
    done.get();
    return true;
  }
  const int reader = ::open(pipePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int writer = ::open(pipePath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) ::close(writer);
  done.wait();
  if (reader >= 0) ::close(reader);
  return false;
}

}  // namespace testsupport
