/*
 * Answers display requests put to a simulated controller and keeps the text and graphic blocks it
 * was sent, so that a test can read them back. The constructor hooks in handle(), which holds the
 * mutex while it calls query() for the mode bits and block() for the data; neither may lock it
 * again. Job 13 has to arm an area before its blocks are stored.
 */
#include "mervo_display.h"

namespace sim {

MervoDisplay::MervoDisplay(ClassicController& controller, int leaveAfter)
    : controller_(controller), leaveAfter_(leaveAfter) {
  // The lambda keeps a bare this, so the destructor puts an empty function in its place before the
  // object goes away.
  controller_.setExtension(
      [this](const Request& req, uint8_t state, std::vector<uint8_t>& body) { return handle(req, state, body); });
}

MervoDisplay::~MervoDisplay() { controller_.setExtension({}); }

void MervoDisplay::setQueriesUntilMode(int queries) {
  std::lock_guard lock(mutex_);
  queriesUntilMode_ = queries;
}

void MervoDisplay::setLeaveAfter(int queries) {
  std::lock_guard lock(mutex_);
  leaveAfter_ = queries;
}

void MervoDisplay::query(uint8_t param2) {
  // Parameters 4 and 8 share one counter, which returns to 0 when the mode ends. With
  // queriesUntilMode_ at 3, the third such query sets the mode.
  if ((param2 == 4 || param2 == 8) && ++queryCount_ >= queriesUntilMode_) {
    if (param2 == 4) textMode_ = true;
    if (param2 == 8) graphicMode_ = true;
  }
  if (param2 == 0 && (textMode_ || graphicMode_)) {
    // Nothing armed and no end block seen: the mode ends all the same.
    if (leaveLeft_ < 0 && !textArmed_ && !graphicArmed_) leaveLeft_ = leaveAfter_;
    if (leaveLeft_ < 0) return;
    // With leaveAfter_ at 2, two queries count down to 0 with the mode still set and the third
    // clears it.
    if (leaveLeft_ > 0) {
      --leaveLeft_;
    } else {
      // Memory written: back to the normal operation.
      textMode_ = graphicMode_ = false;
      leaveLeft_ = -1;
      queryCount_ = 0;
    }
  }
}

void MervoDisplay::block(const std::vector<uint8_t>& p, bool graphic) {
  bool& armed = graphic ? graphicArmed_ : textArmed_;
  if (!armed) {
    ++strayBlocks_;
    return;
  }
  // 0xAAAA is the end mark. Any other number is read low byte first, so bytes 2 and 1 mean block
  // 258, and a repeated number replaces the stored data. handle() has already checked for the 71
  // bytes this needs.
  if (p[3] == 0xAA && p[4] == 0xAA) {
    ++endBlocks_;
    armed = false;
    leaveLeft_ = leaveAfter_;
    return;
  }
  (graphic ? graphic_ : text_)[p[3] | (p[4] << 8)] = std::vector<uint8_t>(p.begin() + 5, p.begin() + 69);
}

bool MervoDisplay::handle(const Request& req, uint8_t state, std::vector<uint8_t>& body) {
  const auto& p = req.plain;
  std::lock_guard lock(mutex_);
  switch (req.command()) {
    case 3:  // status query: node, parameter 1, parameter 2
      if (p.size() < 7) return false;
      if (state == 1) {
        module_ = p[3];
        query(p[5]);
      }
      body = {state};
      return true;
    case 4: {  // its fetch: the mode byte carries the display modes
      const uint8_t mode = uint8_t((textMode_ ? 0x08 : 0) | (graphicMode_ ? 0x04 : 0));
      body = {state, module_, 0, 0, 0, mode, 0};
      return true;
    }
    case 13:  // write at address 2: {0, 202} the text area, {0, 213} the graphic memory
      if (p.size() < 9 || p[4] != 2 || p[5] != 2 || p[6] != 0 || (p[7] != 202 && p[7] != 213)) return false;
      if (state == 1) {
        (p[7] == 202 ? textArmed_ : graphicArmed_) = true;
        ++(p[7] == 202 ? textRequests_ : graphicRequests_);
        // Arming cancels a running countdown, so the mode holds until an end block comes.
        leaveLeft_ = -1;
      }
      body = {state};
      return true;
    case 202:
    case 213:
      if (p.size() < 71) return false;
      if (state == 1) block(p, req.command() == 213);
      body = {state};
      return true;
    default:
      return false;
  }
}

std::map<int, std::vector<uint8_t>> MervoDisplay::textBlocks() const {
  std::lock_guard lock(mutex_);
  return text_;
}

std::map<int, std::vector<uint8_t>> MervoDisplay::graphicBlocks() const {
  std::lock_guard lock(mutex_);
  return graphic_;
}

std::vector<uint8_t> MervoDisplay::textArea(int first, size_t count) const {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> out;
  // A block holds 64 bytes: 100 bytes from block 3 are all of block 3 and 36 bytes of block 4.
  for (int n = first; out.size() < count; ++n) {
    auto it = text_.find(n);
    for (size_t i = 0; i < 64 && out.size() < count; ++i) out.push_back(it == text_.end() ? 0xFF : it->second[i]);
  }
  return out;
}

int MervoDisplay::textRequests() const {
  std::lock_guard lock(mutex_);
  return textRequests_;
}

int MervoDisplay::graphicRequests() const {
  std::lock_guard lock(mutex_);
  return graphicRequests_;
}

int MervoDisplay::endBlocks() const {
  std::lock_guard lock(mutex_);
  return endBlocks_;
}

int MervoDisplay::strayBlocks() const {
  std::lock_guard lock(mutex_);
  return strayBlocks_;
}

uint8_t MervoDisplay::modeByte() const {
  std::lock_guard lock(mutex_);
  return uint8_t((textMode_ ? 0x08 : 0) | (graphicMode_ ? 0x04 : 0));
}

}  // namespace sim
