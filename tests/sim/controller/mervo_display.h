#pragma once
// The display side of a simulated Mervo controller, attached to the classic
// controller's compact path. The status query (job 3) with parameter 4 puts
// it into its display-text mode (mode byte bit 3), with 8 into its graphic
// mode (bit 2); the write {0, 202} or {0, 213} at address 2 arms the text
// area or the graphic memory; job 202 and 213 blocks are stored there by
// block number; an end block disarms it, after which the mode bit stays for
// a set number of (0, 0) queries, as a controller that still writes its
// memory does.
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "classic_controller.h"

namespace sim {

class MervoDisplay {
 public:
  // Installs itself on `controller` (which must outlive it).
  explicit MervoDisplay(ClassicController& controller, int leaveAfter = 2);
  ~MervoDisplay();
  MervoDisplay(const MervoDisplay&) = delete;
  MervoDisplay& operator=(const MervoDisplay&) = delete;

  // Handshake queries answered without the mode before it is reported.
  void setQueriesUntilMode(int queries);
  // (0, 0) queries after an end block that still report the mode.
  void setLeaveAfter(int queries);

  std::map<int, std::vector<uint8_t>> textBlocks() const;     // by block number
  std::map<int, std::vector<uint8_t>> graphicBlocks() const;  // by block number
  // `count` bytes of the text area from block `first` on (0xFF where no block came).
  std::vector<uint8_t> textArea(int first, size_t count) const;
  int textRequests() const;     // {0, 202} writes
  int graphicRequests() const;  // {0, 213} writes
  int endBlocks() const;
  int strayBlocks() const;      // blocks that came while nothing was armed
  uint8_t modeByte() const;

 private:
  bool handle(const Request& req, uint8_t state, std::vector<uint8_t>& body);
  void query(uint8_t param2);
  void block(const std::vector<uint8_t>& p, bool graphic);

  ClassicController& controller_;
  mutable std::mutex mutex_;
  int leaveAfter_;
  int queriesUntilMode_ = 1;
  int queryCount_ = 0;
  bool textMode_ = false;
  bool graphicMode_ = false;
  int leaveLeft_ = -1;  // -1: not leaving
  bool textArmed_ = false;
  bool graphicArmed_ = false;
  uint8_t module_ = 1;
  int textRequests_ = 0;
  int graphicRequests_ = 0;
  int endBlocks_ = 0;
  int strayBlocks_ = 0;
  std::map<int, std::vector<uint8_t>> text_;
  std::map<int, std::vector<uint8_t>> graphic_;
};

}  // namespace sim
