/*
 * Runs one block or firmware download at a time and keeps its state for progress polls. A start
 * sets running_ and hands the file to QUENDA_Nodrel; resetBlockDownload ends the transfer by
 * storing the outcome and clearing the mark. Curve data held in memory goes the same way through a
 * temporary file, whose name stays in tempFile_ under tempMutex_ until the reset deletes it.
 * BuildBlockDownloadBinary stands apart: it joins the hex files of a folder into one image and
 * starts no transfer.
 */
#include "QUENDA_BlockDownload.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <strings.h>
#include <unistd.h>
#include <cstdlib>
#include <vector>

#include "QUENDA_Conv.h"
#include "QUENDA_Nodrel.h"
#include "QUENDA_Trace.h"
#include "platform/input_file.h"

namespace quenda {

namespace {
// Progress result of the client that means the transfer has failed; progress turns it into 4.
constexpr int32_t kClientError = 7;
// A text file of the block download: a hex image of some hundred kilobytes.
constexpr std::int64_t kMaxHexFileBytes = 16 * 1024 * 1024;
}

// The one handler, made on the first call. C++ guarantees that this happens once even if several
// threads call at the same time.
QUENDA_BlockDownloadHandler& blockDownloadHandler() {
  static QUENDA_BlockDownloadHandler handler;
  return handler;
}

// Without a local address the client gets a null pointer, which keeps "none given" apart from
// address 0.
bool QUENDA_BlockDownloadHandler::StartBlockDownload(const std::string& path, uint32_t address) {
  qtrace("%s(): file path: %s address: 0x%04x\n", "QUENDA_BlockDownloadHandler::StartBlockDownload", path.c_str(),
         address);
  return startBlock(path, address, nullptr);
}

bool QUENDA_BlockDownloadHandler::StartBlockDownload(const std::string& path, uint32_t address,
                                                     uint32_t localAddress) {
  qtrace("%s(): file path: %s address: 0x%04x localAddress: 0x%04x\n",
         "QUENDA_BlockDownloadHandler::StartBlockDownload", path.c_str(), address, localAddress);
  return startBlock(path, address, &localAddress);
}

// Common part of both overloads. The model supplies the block id and the packet size for the
// address; 0x300, for example, gives id 4 and 1024 bytes on an NQV model.
bool QUENDA_BlockDownloadHandler::startBlock(const std::string& path, uint32_t address,
                                             const uint32_t* localAddress) {
  const char* name = "QUENDA_BlockDownloadHandler::StartBlockDownload";
  if (address == 0) {
    qtrace("%s(): invalid address\n", name);
    return false;
  }
  if (running_.load() != 0) {
    qtrace("%s(): previous block download is still running!\n", name);
    return false;
  }
  IMachineSpecific& model = QUENDA_Conv::instance().machine().model();
  const int32_t id = model.convertAddrToBlockDownloadId(address);
  const uint32_t size = model.getBlockDownloadPacketSize(address);
  // The mark goes first: the transfer may end on a stack thread before the
  // start returns.
  setUpdateRunning(KIND_BLOCK);
  if (QUENDA_Nodrel::StartBlockDownload(path, uint32_t(id), size, localAddress) != 0) {
    qtrace("%s(): failed to start block download\n", name);
    // The outcome stays at OUTCOME_NONE, so a poll after a refused start returns 4 and not the
    // success of an earlier transfer.
    running_.store(0);
    return false;
  }
  qtrace("%s(): block download successfully started (id: %d, packet size: %d)\n", name, id, int32_t(size));
  return true;
}

// Shares running_ with the block download, so either kind blocks the other.
bool QUENDA_BlockDownloadHandler::StartFirmwareDownload(const std::string& path) {
  const char* name = "QUENDA_BlockDownloadHandler::StartFirmwareDownload";
  qtrace("%s(): file path: %s\n", name, path.c_str());
  if (running_.load() != 0) {
    qtrace("%s(): previous block download is still running!\n", name);
    return false;
  }
  setUpdateRunning(KIND_FIRMWARE);
  if (QUENDA_Nodrel::StartFirmwareDownload(path) != 0) {
    qtrace("%s(): failed to start firmware download\n", name);
    running_.store(0);
    return false;
  }
  qtrace("%s(): firmware download successfully started\n", name);
  return true;
}

// The mark is set last: a poll that sees it set finds the new kind and a cleared outcome. The
// outcome of the other kind is left alone.
void QUENDA_BlockDownloadHandler::setUpdateRunning(Kind kind) {
  kind_.store(kind);
  outcome_[kind].store(OUTCOME_NONE);
  running_.store(1);
  qtrace("%s(): ++ running %d\n", "QUENDA_BlockDownloadHandler::setUpdateRunning", 1);
}

// Ends the current transfer, whichever kind it is. A poll then gets 100 percent after success and
// the result 4 after failure.
void QUENDA_BlockDownloadHandler::resetBlockDownload(bool failed) {
  qtrace("%s(): ++ resetting block download (current state: %d)\n", "QUENDA_BlockDownloadHandler::resetBlockDownload",
         running_.load());
  {
    // tempFile_ is set for curve data only. For a download from a caller's path it is empty, so
    // that file is not deleted.
    std::lock_guard<std::mutex> g(tempMutex_);
    if (!tempFile_.empty()) std::remove(tempFile_.c_str());
    tempFile_.clear();
  }
  // The outcome is kept before the mark falls, so a poll that no longer
  // finds the transfer running reads the outcome of this one.
  outcome_[kind_.load()].store(failed ? OUTCOME_FAILURE : OUTCOME_SUCCESS);
  running_.store(0);
}

// Unlike resetBlockDownload this also forgets both outcomes, so a poll returns 4 until a new
// transfer has been started.
void QUENDA_BlockDownloadHandler::resetAll() {
  {
    std::lock_guard<std::mutex> g(tempMutex_);
    if (!tempFile_.empty()) std::remove(tempFile_.c_str());
    tempFile_.clear();
  }
  running_.store(0);
  outcome_[0].store(OUTCOME_NONE);
  outcome_[1].store(OUTCOME_NONE);
}

// Returns 0 with a percentage or 4 for failed or unknown; with 4, percent is not written. While a
// transfer of this kind runs the client is asked, otherwise the stored outcome answers. A firmware
// poll during a block download therefore reports the last firmware result.
int32_t QUENDA_BlockDownloadHandler::progress(Kind kind, uint8_t* percent) {
  if (running_.load() != 0 && kind_.load() == kind) {
    uint8_t p = 0;
    const int32_t s = kind == KIND_BLOCK ? QUENDA_Nodrel::GetBlockDownloadProgress(&p)
                                         : QUENDA_Nodrel::GetFirmwareDownloadProgress(&p);
    if (s == kClientError) {
      qtrace(kind == KIND_BLOCK ? "%s(): block download failed - handler state == STATE_ERROR\n"
                                : "%s(): firmware download failed - handler state == STATE_ERROR\n",
             "QUENDA_BlockDownloadHandler::GetDownloadProgress");
      // Reports the failure without clearing the mark; that is left to the reset.
      return 4;
    }
    // 100 is kept for the confirmed end.
    if (percent != nullptr) *percent = std::min<uint8_t>(p, 99);
    return 0;
  }
  switch (outcome_[kind].load()) {
    case OUTCOME_SUCCESS:
      if (percent != nullptr) *percent = 100;
      return 0;
    // Covers both a failed transfer and one that was never started.
    default: return 4;
  }
}

int32_t QUENDA_BlockDownloadHandler::GetBlockDownloadProgress(uint8_t* percent) {
  return progress(KIND_BLOCK, percent);
}
int32_t QUENDA_BlockDownloadHandler::GetFirmwareDownloadProgress(uint8_t* percent) {
  return progress(KIND_FIRMWARE, percent);
}

// Writes the data to a temporary file and downloads that, with the last data byte as local
// address. A charger block of 10 bytes puts 8 into the file and passes data[9]. After a successful
// start the file belongs to the transfer and is removed by the reset; on failure it is removed
// here.
bool QUENDA_BlockDownloadHandler::SendCurveDataAsBlock(uint32_t address, uint32_t length, const uint8_t* data) {
  const char* fn = "QUENDA_BlockDownloadHandler::SendCurveDataAsBlock";
  if (length == 0 || data == nullptr) return false;
  if (running_.load() != 0) {
    // Checked before the file is made: the running transfer keeps its own.
    qtrace("%s(): previous block download is still running!\n", fn);
    return false;
  }
  // The error code overload reports a missing temp directory here instead of throwing.
  std::error_code ec;
  const std::filesystem::path tempDir = std::filesystem::temp_directory_path(ec);
  if (ec || tempDir.native().size() > 260) {
    qtrace("%s(): unable to get temp path!\n", fn);
    return false;
  }
  // mkstemp requires the six X at the end and replaces them in place, so name holds the real path
  // afterwards.
  std::string name = (tempDir / "tarvixXXXXXX").string();
  // mkstemp makes the file with mode 0600 under a name nobody else holds.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    qtrace("%s(): unable to get temporary file name!\n", fn);
    return false;
  }
  // Taken from the input, because the conversion cuts off the last two bytes and this one with
  // them.
  const uint8_t last = data[length - 1];
  IMachineSpecific& model = QUENDA_Conv::instance().machine().model();
  // Room for a converted block, so dataBlockConv accepts up to 258 input bytes. The branch without
  // conversion resizes the vector and has no such limit.
  std::vector<uint8_t> output(256);
  uint32_t outLength = length;
  bool ok = true;
  if (model.dataBlockConvNecessary(address)) {
    if (!model.dataBlockConv(address, data, &outLength, output.data(), uint32_t(output.size()))) {
      qtrace("%s(): unable to convert data!\n", fn);
      ok = false;
    }
  } else {
    output.assign(data, data + length);
  }
  size_t written = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped. After a
  // failed conversion it is skipped, and the file is still closed and removed below.
  while (ok && written < outLength) {
    const ssize_t n = ::write(fd, output.data() + written, outLength - written);
    if (n <= 0) {
      ok = false;
      break;
    }
    written += size_t(n);
  }
  // Closing can report a write error that came late, so its result counts too.
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    qtrace("%s(): WriteFile failed!\n", fn);
    std::remove(name.c_str());
    return false;
  }
  qtrace("%s(): %d bytes written (expected: %d)\n", fn, int32_t(written), int32_t(outLength));
  {
    std::lock_guard<std::mutex> g(tempMutex_);
    // Stored before the start, because the transfer may end before the start returns and the reset
    // needs the name to delete the file.
    tempFile_ = name;
  }
  if (!StartBlockDownload(name, address, last)) {
    qtrace("%s(): unable to start block transfer!\n", fn);
    std::lock_guard<std::mutex> g(tempMutex_);
    // No transfer took the file over, so the name is forgotten and the file removed here.
    tempFile_.clear();
    std::remove(name.c_str());
    return false;
  }
  return true;
}

// Appends the hex files of folder in name order, ignoring case, and writes the result to name in
// the same folder. With no matching file an empty target is still written, but the result is
// false.
bool QUENDA_BlockDownloadHandler::BuildBlockDownloadBinary(const std::string& folder, const std::string& name) {
  const char* fn = "QUENDA_BlockDownloadHandler::BuildBlockDownloadBinary";
  namespace fs = std::filesystem;
  const fs::path target = fs::path(folder) / name;
  qtrace("%s(): building binary %s\n", fn, target.c_str());
  std::vector<std::string> names;
  std::error_code ec;
  // The error code form does not throw; a folder that cannot be read simply ends the loop and
  // leaves the list as it is.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    // Compares the last three characters without regard to case and without asking for a dot:
    // "A.HEX" matches, and so does "datahex".
    if (n.size() >= 3 && strcasecmp(n.c_str() + n.size() - 3, "hex") == 0)
      names.push_back(n);
  }
  // The text image needs the files in name order, whatever the listing gives.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  bool ok = true;
  if (names.empty()) {
    // ENOENT is shown when the listing itself worked but nothing matched.
    qtrace("%s(): unable to find files (path: %s errno: %d)\n", fn, (fs::path(folder) / "*hex").c_str(),
           ec ? ec.value() : ENOENT);
    ok = false;
  }
  std::string image;
  for (const std::string& n : names) {
    qtrace("%s(): found file: %s\n", fn, n.c_str());
    const platform::InputFile in = platform::readInputFile(fs::path(folder) / n, kMaxHexFileBytes);
    if (!in.ok()) {
      qtrace("%s(): unable to open file %s in binary mode (%s)\n", fn, n.c_str(), in.error.c_str());
      continue;
    }
    // Joined without a separator, so the line end between two files has to come from the files
    // themselves.
    image += in.bytes;
  }
  // An empty target is what the program finds when nothing matched.
  const std::string error = platform::writeFileWhole(target, image);
  if (!error.empty()) {
    qtrace("%s(): unable to create binary (%s)\n", fn, error.c_str());
    return false;
  }
  return ok;
}

}  // namespace quenda
