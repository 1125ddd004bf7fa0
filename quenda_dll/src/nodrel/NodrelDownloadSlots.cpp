// Firmware update and block download of the client. Both are chains of
// requests driven by their own completion handlers, so they advance on the
// stack's threads without a thread of their own. Only the start runs on the
// caller's thread; the progress reads atomics from there.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "NodrelClient.h"
#include "NodrelImageFile.h"
#include "NodrelTrace.h"
#include "canopen/co_timer.h"
#include "platform/input_file.h"

namespace Nodrel {

namespace {

using Clock = canopen::StackClock;

// The block download also stores these numbers in the record it sends to the machine, so they are
// part of the protocol and cannot be renumbered freely. The firmware update uses INIT, UPLOAD and
// ERROR for its progress, and plain 0 when idle.
enum : int32_t {
  STATE_NOT_INIT = 0,
  STATE_INIT_REQ = 1,
  STATE_INIT = 2,
  STATE_UPLOAD = 4,
  STATE_ALL_SENT = 6,
  STATE_ERROR = 7,
};

// A data packet the machine refused is sent again (same index, same offset)
// until it has had this many tries in all.
constexpr int kPacketTries = 3;
// The machine must be back after its restart and take the erase command
// within this many attempts, each after a 3000 ms pause.
constexpr int kEraseAttempts = 10;
constexpr auto kRestartPause = std::chrono::milliseconds(3000);
// The flash status must report "erased" within this time after the erase.
constexpr auto kEraseBound = std::chrono::seconds(60);
// Serves both as the largest firmware file accepted and as the size of the image buffer, so a file
// that passed the check fits the copy in StartFirmwareUpdate.
constexpr uint32_t kImageLimit = 0x100000;
constexpr uint8_t kMachineNode = 10;

// A block-download file is an image of text files, some hundred kilobytes.
constexpr std::int64_t kBlockFileLimit = 64 * 1024 * 1024;

// Callers judge the outcome by ok(), which looks only at the error text. An empty file is read
// without error, so it needs a text of its own to be refused.
ImageFile readImageFile(const std::string& path, std::int64_t limit, const char* where) {
  platform::InputFile f = platform::readInputFile(path, limit);
  ImageFile out;
  if (f.status == platform::InputStatus::TooLarge) {
    trace(where, "File too long...");
    out.error = f.error;
  } else if (!f.ok()) {
    trace(where, "File not open: %s", f.error.c_str());
    out.error = f.error;
  } else if (f.bytes.empty()) {
    trace(where, "File empty.");
    out.error = "empty";
  } else {
    out.bytes = std::move(f.bytes);
  }
  return out;
}

// ---- block download -----------------------------------------------------------

struct Block {
  Client* client = nullptr;
  BlockDownloadRecord record;
  std::string path;
  // Grows to the largest file so far and is freed only by ResetDownloadSequences. It can be longer
  // than the current file, so record.fileSize marks the end of the data.
  std::vector<uint8_t> data;
  uint32_t offset = 0;
  uint32_t currentSize = 0;  // size of the packet in flight
  int tries = 0;
  // Cleared before it is called, and called as the last act of a run, so nothing of the old run is
  // written after the handler returns.
  BlockDownloadCallback done = nullptr;
};
Block g_block;
// Selects the branch in blockHandler and is what the progress reads from other threads; the
// record's own state field is the copy for the machine.
std::atomic<int32_t> g_blockState{STATE_NOT_INIT};
std::atomic<uint32_t> g_blockIndex{0};
std::atomic<uint32_t> g_blockCount{0};

// Keeps the record and the atomic in step. The machine learns the new state only with the next
// record write.
void setBlockState(int32_t s) {
  g_block.record.state = uint16_t(s);
  g_blockState.store(s);
}

void blockHandler(NodrelResult result, uint8_t, uint8_t, void*, uint32_t);
void packetHandler(NodrelResult result, uint8_t, uint8_t, void*, uint32_t);

// Every terminal failure ends here: the done handler is called exactly once.
void blockFailed() {
  // Id and handler are copied out first, because a handler that starts another download overwrites
  // both.
  const uint32_t id = g_block.record.uploadIndex;
  const BlockDownloadCallback done = g_block.done;
  g_block.done = nullptr;
  g_block.record.packetSize = g_block.record.packetCount = g_block.record.fileSize = 0;
  g_block.record.localAddress = g_block.record.packetIndex = 0;
  g_block.offset = 0;
  setBlockState(STATE_ERROR);
  trace("Client::BlockDownload", "STATE_ERROR");
  if (done != nullptr) done(1, id);
}

// An accepted write continues in blockHandler. A refused one would leave the chain with nothing to
// drive it, so the run ends here.
void writeRecord() {
  if (g_block.client->WriteBlockDownloadControl(&g_block.record, blockHandler) != NODREL_OK) blockFailed();
}

void sendPacket() {
  trace("Client::BlockDownload", "STATE_UPLOAD: Packet %u of %u -> Send data packet (cmd: bdld)",
        unsigned(g_block.record.packetIndex + 1), unsigned(g_block.record.packetCount));
  // The last packet may be short: with 2500 bytes in packets of 1000, offset 2000 leaves 500. The
  // rest is never 0 here, because packetHandler stops at packetCount.
  const uint32_t rest = g_block.record.fileSize - g_block.offset;
  g_block.currentSize = std::min(g_block.record.packetSize, rest);
  if (g_block.client->WriteBlockDownloadData(g_block.data.data() + g_block.offset, g_block.currentSize,
                                             packetHandler) != NODREL_OK)
    blockFailed();
}

// Runs on the handler's thread once the machine has accepted the INIT_REQ record. It needs a
// packetSize other than 0, which startBlock checks; the file bound keeps the size within 32 bits.
bool loadFile() {
  const ImageFile f = ReadBlockDownloadFile(g_block.path);
  if (!f.ok()) return false;
  const uint32_t fileSize = uint32_t(f.bytes.size());
  if (g_block.data.size() < fileSize) g_block.data.assign(fileSize, 0);
  std::copy(f.bytes.begin(), f.bytes.end(), g_block.data.begin());
  g_block.record.fileSize = fileSize;
  // Rounds up so that a short last packet is counted: 2500 bytes at 1000 give 3499 / 1000 = 3.
  g_block.record.packetCount = (fileSize + g_block.record.packetSize - 1) / g_block.record.packetSize;
  g_blockCount.store(g_block.record.packetCount);
  return true;
}

// Completion of every record write; the state tells which record was just answered. A file of two
// packets runs as records 0, 1, 2, 4, packet, record 4 with index 1, packet, closing record 6. The
// machine thus gets a record before each new packet.
void blockHandler(NodrelResult result, uint8_t, uint8_t, void*, uint32_t) {
  switch (g_blockState.load()) {
    case STATE_NOT_INIT:
      if (result != NODREL_OK) return blockFailed();
      setBlockState(STATE_INIT_REQ);
      trace("Client::BlockDownload", "STATE_INIT_REQ");
      return writeRecord();
    case STATE_INIT_REQ:
      // A refused record and an unreadable file take the same way: the ERROR record goes to the
      // machine, and the default branch reports the failure when that write completes.
      if (result == NODREL_OK && loadFile()) {
        setBlockState(STATE_INIT);
      } else {
        setBlockState(STATE_ERROR);
      }
      trace("Client::BlockDownload", "STATE_INIT");
      return writeRecord();
    case STATE_INIT:
      if (result != NODREL_OK) {
        setBlockState(STATE_ERROR);
        trace("Client::BlockDownload", "STATE_ERROR");
        return writeRecord();
      }
      setBlockState(STATE_UPLOAD);
      trace("Client::BlockDownload", "STATE_UPLOAD");
      return writeRecord();
    case STATE_UPLOAD:
      if (result != NODREL_OK) return blockFailed();
      // Each record written in this state introduces a new packet, so the count starts afresh.
      // Retries call sendPacket directly and do not pass here.
      g_block.tries = 0;
      return sendPacket();
    // The closing record was answered. Only now does the caller hear of success; the last data
    // packet alone is not enough.
    case STATE_ALL_SENT: {
      const BlockDownloadCallback done = g_block.done;
      const uint32_t id = g_block.record.uploadIndex;
      g_block.done = nullptr;
      if (result != NODREL_OK) {
        // The machine did not take the closing record: not done.
        setBlockState(STATE_ERROR);
        trace("Client::BlockDownload", "STATE_ERROR");
        if (done != nullptr) done(1, id);
        return;
      }
      setBlockState(STATE_NOT_INIT);
      trace("Client::BlockDownload", "STATE_NOT_INIT");
      if (done != nullptr) done(0, id);
      return;
    }
    // Reached when the ERROR record has been written. Its result is ignored, as the run has failed
    // either way.
    default: {
      const BlockDownloadCallback done = g_block.done;
      const uint32_t id = g_block.record.uploadIndex;
      g_block.done = nullptr;
      // The failure stays visible to the progress until the next start.
      setBlockState(STATE_ERROR);
      trace("Client::BlockDownload", "STATE_ERROR -> STATE_NOT_INIT");
      if (done != nullptr) done(1, id);
      return;
    }
  }
}

void packetHandler(NodrelResult result, uint8_t, uint8_t, void*, uint32_t) {
  if (result != NODREL_OK) {
    // Counts failures of the current packet: the first and second send it again, the third gives
    // up. Offset and index have not moved, so the same bytes go out.
    if (++g_block.tries < kPacketTries) {
      trace("Client::BlockDownload", "Packet %u failed (0x%02x) -> send it again",
            unsigned(g_block.record.packetIndex + 1), unsigned(result));
      return sendPacket();
    }
    trace("Client::BlockDownload", "Packet %u failed %d times -> STATE_ERROR",
          unsigned(g_block.record.packetIndex + 1), kPacketTries);
    setBlockState(STATE_ERROR);
    return writeRecord();
  }
  trace("Client::BlockDownload", "Block written successfully! Length of written block: %u",
        unsigned(g_block.currentSize));
  // Position and index advance only after the machine took the packet, by the size really sent,
  // which is smaller for a short last packet.
  g_block.offset += g_block.currentSize;
  g_block.record.packetIndex += 1;
  g_blockIndex.store(g_block.record.packetIndex);
  // The comparison must come before the counters are zeroed. The closing record keeps only the
  // upload index and the state; the progress then gives 100 from the state alone.
  if (g_block.record.packetIndex >= g_block.record.packetCount) {
    trace("Client::BlockDownload", "STATE_UPLOAD: All packets send!");
    g_block.record.packetIndex = g_block.record.packetCount = g_block.record.localAddress = 0;
    g_block.record.packetSize = g_block.record.fileSize = 0;
    g_block.offset = 0;
    setBlockState(STATE_ALL_SENT);
  }
  // With packets left, this record carries the new index and its completion sends the next packet;
  // otherwise it is the closing record.
  writeRecord();
}

// The return value covers only the arguments and the first record write. The file is not opened
// here, so an unreadable one is reported later through the callback. After a rejection the
// callback is not called.
NodrelResult startBlock(Client* c, const std::string& path, uint32_t blockId, uint32_t packetSize,
                        BlockDownloadCallback cb, const uint32_t* localAddress) {
  if (cb == nullptr || packetSize == 0) return NODREL_VALUE_REJECTED;
  g_block.client = c;
  g_block.path = path;
  g_block.record.uploadIndex = blockId;
  g_block.record.packetIndex = 0;
  g_block.record.packetSize = packetSize;
  g_block.record.packetCount = 0;
  g_block.record.fileSize = 0;
  if (localAddress != nullptr) g_block.record.localAddress = *localAddress;
  g_block.offset = 0;
  g_block.tries = 0;
  g_block.done = cb;
  g_blockIndex.store(0);
  g_blockCount.store(0);
  // Everything above must be set before the write below, since its handler runs on a stack thread
  // and switches on this state.
  setBlockState(STATE_NOT_INIT);
  if (c->WriteBlockDownloadControl(&g_block.record, blockHandler) != NODREL_OK) {
    g_block.done = nullptr;
    setBlockState(STATE_ERROR);
    return NODREL_VALUE_REJECTED;
  }
  return NODREL_OK;
}

// ---- firmware update ----------------------------------------------------------

struct Firmware {
  Client* client = nullptr;
  FirmwareUpdateCallback done = nullptr;
  std::vector<uint8_t> image;
  // Tells fwStep whose completion it is handling: 0 the update flag, 1 the restart or an early
  // erase, 2 an erase sent to a machine seen running, 3 a status read.
  int step = 0;
  uint8_t value = 0;
  // Filled by a read that completes after the function that started it has returned, so it cannot
  // be a local variable.
  uint32_t status = 0;
  // Besides limiting the attempts, a value above 0 in step 1 tells fwStep that an erase was
  // answered and not the restart.
  int eraseAttempts = 0;
  Clock::time_point erased;
};
Firmware g_fw;
std::atomic<int32_t> g_fwState{0};
std::atomic<uint32_t> g_fwSize{0};

// Single end of a started update. The fields are cleared before the handler runs, so it finds no
// update in progress; a failure stays visible as STATE_ERROR until the next start or reset.
void fwEnd(NodrelResult result) {
  const FirmwareUpdateCallback done = g_fw.done;
  g_fw.done = nullptr;
  g_fw.client = nullptr;
  g_fw.step = 0;
  g_fw.value = 0;
  g_fwSize.store(0);
  g_fwState.store(result == NODREL_OK ? 0 : STATE_ERROR);
  if (done != nullptr) done(result == NODREL_OK ? NODREL_OK : result, 0);
}

void fwStep(NodrelResult result, uint8_t, uint8_t, void*);

void fwImageDone(NodrelResult result, uint8_t, uint8_t, void*, uint32_t) {
  trace("Client::FirmwareUpdate", "Image transfer finished (0x%02x)", unsigned(result));
  fwEnd(result);
}

// Used on the return value of each request start: an accepted request goes on in its handler, a
// refused one ends the update.
void fwStarted(NodrelResult r) {
  if (r != NODREL_OK) fwEnd(r);
}

// Calls 1 to 10 send the command and the eleventh ends with a timeout. The step is left alone, so
// the answer is judged by what was known of the machine when the erase went out.
void fwErase() {
  if (++g_fw.eraseAttempts > kEraseAttempts) {
    trace("Client::FirmwareUpdate", "Machine did not take the erase command");
    return fwEnd(NODREL_TIMEOUT);
  }
  g_fw.value = 3;
  trace("Client::FirmwareUpdate", "Step 3: Erase Flash on Machine");
  fwStarted(g_fw.client->WriteProgramControl(1, &g_fw.value, fwStep));
}

// Polls without a pause; the pace is set by the round trip of each read.
void fwReadStatus() {
  trace("Client::FirmwareUpdate", "Step 4: Wait for Flash Erase completed");
  g_fw.status = 0;
  fwStarted(g_fw.client->ReadFlashStatus(1, &g_fw.status, fwStep));
}

// The 60 seconds count from the moment the machine took the erase, so the restart attempts before
// it do not use them up.
void fwErased() {
  g_fw.step = 3;
  g_fw.erased = canopen::stackNow();
  fwReadStatus();
}

void fwStep(NodrelResult result, uint8_t, uint8_t, void*) {
  switch (g_fw.step) {
    case 0:
      g_fw.value = 0;
      g_fw.step = 1;
      trace("Client::FirmwareUpdate", "Step 2: Restart Machine (Send restart cmd to Machine)");
      return fwStarted(g_fw.client->WriteFirmwareUpdateControl(2, &g_fw.value, fwStep));
    case 1: {
      // An erase sent while the machine's state was not known yet: taken is
      // taken, whatever its heartbeat said.
      if (g_fw.eraseAttempts > 0 && result == NODREL_OK) return fwErased();
      // Blocks the thread that delivered this completion, so other work on that thread waits too.
      canopen::stackSleep(kRestartPause);
      // A client shut down during the pause takes the update with it.
      if (!canopen::TimerLoopRunning()) return;
      const uint8_t s = g_fw.client->GetNodeState(kMachineNode, true);
      // In CANopen 127 is pre-operational and 5 operational. Once either is seen, step 2 retries
      // only timeouts; in step 1 every failed erase is tried again, because the machine may still
      // be starting.
      if (s == 127 || s == 5) g_fw.step = 2;
      return fwErase();
    }
    case 2:
      // A timeout means the machine has not answered yet and is worth another attempt. Any other
      // error is an answer and ends the update.
      if (result == NODREL_TIMEOUT) {
        canopen::stackSleep(kRestartPause);
        if (!canopen::TimerLoopRunning()) return;
        return fwErase();
      }
      if (result != NODREL_OK) {
        trace("Client::FirmwareUpdate", "Undefined retVal -> Restart download");
        return fwEnd(result);
      }
      return fwErased();
    case 3:
      // A failed read is "not ready": the buffer was cleared before it.
      if (result == NODREL_OK && g_fw.status == 2) {
        trace("Client::FirmwareUpdate", "Step 5: Start FW download");
        g_fwState.store(STATE_UPLOAD);
        return fwStarted(g_fw.client->WriteFirmwareImage(g_fw.image.data(), g_fwSize.load(), fwImageDone));
      }
      // Checked only after a status that was not ready, so an erase found complete is accepted
      // even past the bound.
      if (canopen::stackNow() - g_fw.erased > kEraseBound) {
        trace("Client::FirmwareUpdate", "Flash erase not completed in time");
        return fwEnd(NODREL_TIMEOUT);
      }
      return fwReadStatus();
    default: return fwEnd(NODREL_ERROR);
  }
}

}  // namespace

ImageFile ReadBlockDownloadFile(const std::string& path) {
  return readImageFile(path, kBlockFileLimit, "Client::BlockDownload");
}

ImageFile ReadFirmwareImage(const std::string& path) {
  return readImageFile(path, kImageLimit, "Client::StartFirmwareUpdate");
}

// Drops both callbacks without calling them and frees the buffers. No request may be in flight any
// more, since the handlers use the client pointer without checking it.
void ResetDownloadSequences() {
  g_block.client = nullptr;
  g_block.done = nullptr;
  g_block.data.clear();
  g_block.data.shrink_to_fit();
  g_block.record = BlockDownloadRecord{};
  g_blockState.store(STATE_NOT_INIT);
  g_fw.client = nullptr;
  g_fw.done = nullptr;
  g_fw.image.clear();
  g_fw.image.shrink_to_fit();
  g_fwState.store(0);
  g_fwSize.store(0);
}

NodrelResult Client::StartBlockDownloadAt(const std::string& path, uint32_t blockId, uint32_t packetSize,
                                          BlockDownloadCallback cb, uint32_t localAddress) {
  // The local address goes into the very first record already.
  return startBlock(this, path, blockId, packetSize, cb, &localAddress);
}
NodrelResult Client::StartBlockDownload(const std::string& path, uint32_t blockId, uint32_t packetSize,
                                        BlockDownloadCallback cb) {
  return startBlock(this, path, blockId, packetSize, cb, nullptr);
}
int32_t Client::GetBlockDownloadProgress(uint8_t* percent) {
  // Loaded once, so the percentage and the returned state belong together. Acknowledged packets
  // are counted and the result is cut off: 1 of 3 gives 33.
  const int32_t s = g_blockState.load();
  if (percent != nullptr) {
    const uint32_t count = g_blockCount.load();
    if (s == STATE_ALL_SENT)
      *percent = 100;
    else if (s == STATE_UPLOAD && count != 0)
      *percent = uint8_t(double(g_blockIndex.load()) / double(count) * 100.0);
    else
      *percent = 0;
  }
  return s;
}

NodrelResult Client::StartFirmwareUpdate(const std::string& path, FirmwareUpdateCallback cb) {
  if (cb == nullptr) {
    g_fwState.store(STATE_ERROR);
    return NODREL_VALUE_REJECTED;
  }
  // Read on the caller's thread before the running state is touched or a request sent, so a bad
  // file is refused at once.
  const ImageFile f = ReadFirmwareImage(path);
  if (!f.ok()) {
    g_fwState.store(STATE_ERROR);
    return NODREL_VALUE_REJECTED;
  }
  const size_t size = f.bytes.size();
  // The buffer is brought to full size once and reused. Bytes behind a shorter later file stay as
  // they were; only g_fwSize bytes are transferred.
  if (g_fw.image.size() < kImageLimit) g_fw.image.assign(kImageLimit, 0);
  std::copy(f.bytes.begin(), f.bytes.end(), g_fw.image.begin());
  g_fw.client = this;
  g_fw.done = cb;
  g_fw.step = 0;
  g_fw.value = 1;
  g_fw.eraseAttempts = 0;
  g_fwSize.store(uint32_t(size));
  g_fwState.store(STATE_INIT);
  trace("Client::StartFirmwareUpdate", "Step 1: Initiate FW-Update (Set Flag on Machine)");
  if (WriteFirmwareUpdateControl(1, &g_fw.value, fwStep) != NODREL_OK) {
    g_fw.done = nullptr;
    g_fwState.store(STATE_ERROR);
    return NODREL_VALUE_REJECTED;
  }
  return NODREL_OK;
}
int32_t Client::GetFirmwareUpdateProgress(FirmwareUpdateProgress* progress) {
  const int32_t s = g_fwState.load();
  if (progress != nullptr) {
    progress->percent = 0;
    const uint32_t size = g_fwSize.load();
    if (s == STATE_UPLOAD && size != 0) {
      // The clamp keeps the unsigned subtraction from wrapping if the rest is larger than the
      // image. With 1000 bytes and 250 left the result is 75.
      const uint32_t rest = std::min(GetSdoRestBytes(0), size);
      progress->percent = uint8_t(double(size - rest) / double(size) * 100.0);
    }
  }
  return s;
}

}  // namespace Nodrel
