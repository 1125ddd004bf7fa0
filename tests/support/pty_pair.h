#pragma once
// A pseudo-terminal pair: the code under test opens slavePath() like a serial
// device; the simulated peer reads and writes the master side.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class PtyPair {
 public:
  PtyPair();  // throws std::runtime_error when no pty can be had
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& slavePath() const { return slavePath_; }
  int masterFd() const { return master_; }

  // Writes all bytes to the master side.
  void write(const std::vector<uint8_t>& bytes);
  // Reads what arrives on the master side within `timeout`, stopping early once
  // `atLeast` bytes are there.
  std::vector<uint8_t> read(size_t atLeast, std::chrono::milliseconds timeout);
  // True when the slave side has been closed by everybody (the master sees a hang-up).
  bool slaveClosed(std::chrono::milliseconds timeout);
  // Closes the master side, as a pulled cable does for the code under test.
  void closeMaster();

 private:
  int master_ = -1;
  int keepSlave_ = -1;  // keeps the line alive until the code under test opens it
  std::string slavePath_;
};

// Formats bytes as "AA 01 01 53" for assertions.
std::string hex(const std::vector<uint8_t>& bytes);
// Parses "AA 01 01 53".
std::vector<uint8_t> bytes(const std::string& hexText);

}  // namespace testsupport
