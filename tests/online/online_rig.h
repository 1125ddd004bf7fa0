#pragma once
// Going online against a scripted controller in memory, on a virtual
// millisecond clock: each step advances the clock by 1 ms (Timer4 ticks every
// 1000 ms) and runs one Timer3 tick. The connect state machine yields into
// the same step, so a 35 s connect runs in a blink.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "classic_controller.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/port_router.h"
#include "online/family_connect.h"
#include "online/online_control.h"

namespace onlinetest {

// A port whose controller answers from a script, at once or after
// `answerDelayMs` of the rig's clock; a written telegram may take
// `drainQueries` output-count queries to leave the port.
struct ScriptedPort final : engine::ComPort {
  using Responder = std::function<std::optional<std::vector<uint8_t>>(const std::vector<uint8_t>& telegram)>;
  bool open = false;
  int opens = 0;
  int closes = 0;
  std::vector<uint8_t> inbox;
  std::vector<std::vector<uint8_t>> sent;
  Responder respond;
  engine::PortFailure failure = engine::PortFailure::None;
  uint32_t answerDelayMs = 0;
  std::function<uint32_t()> now;  // the clock of delayed answers
  int drainQueries = 0;
  int outPending = 0;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> due;  // delayed answers and when they arrive

  bool getComOpen() override { return open; }
  void setComOpen(bool state) override {
    if (state && !open) ++opens;
    if (!state && open) ++closes;
    open = state;
    if (!state) {
      inbox.clear();
      due.clear();
    }
  }
  std::vector<uint8_t> getComInput() override {
    if (!open) return notOpen<std::vector<uint8_t>>();
    arrive();
    std::vector<uint8_t> v;
    v.swap(inbox);
    return v;
  }
  void setComOutput(int last, const uint8_t* buffer) override {
    if (!open) return notOpen<void>();
    std::vector<uint8_t> t(buffer, buffer + last + 1);
    sent.push_back(t);
    outPending = drainQueries;
    if (respond)
      if (auto a = respond(t)) {
        if (answerDelayMs == 0)
          inbox.insert(inbox.end(), a->begin(), a->end());
        else
          due.emplace_back(now() + answerDelayMs, std::move(*a));
      }
  }
  uint8_t getComInBufferCount() override {
    if (!open) return notOpen<uint8_t>();
    arrive();
    return uint8_t(std::min<size_t>(inbox.size(), 255));
  }
  void setComInBufferCount(int value) override {
    if (open && value == 0) inbox.clear();
  }
  uint8_t getComOutBufferCount() override {
    if (outPending == 0) return 0;
    --outPending;
    return 4;
  }
  void setComOutBufferCount(int) override {}
  int comPortNumber() override { return 1; }
  engine::PortFailure takeFailure() override { return std::exchange(failure, engine::PortFailure::None); }

  std::vector<uint8_t> commands() const {
    std::vector<uint8_t> c;
    for (const auto& t : sent) c.push_back(t.size() > 2 ? t[2] : 0);
    return c;
  }

 private:
  void arrive() {
    while (!due.empty() && int32_t(now() - due.front().first) >= 0) {
      inbox.insert(inbox.end(), due.front().second.begin(), due.front().second.end());
      due.erase(due.begin());
    }
  }
  template <typename T>
  T notOpen() {
    failure = engine::PortFailure::NotOpen;
    if constexpr (!std::is_void_v<T>) return T{};
  }
};

struct RecordingHost : engine::EngineHost {
  online::SecondsCounters* counters = nullptr;
  int lostMessages = 0;
  int portMessages = 0;
  int caption = 0;  // length of the main window's caption
  std::vector<QString> appended;
  std::map<QString, QString> panels;  // the main window's status bar by key
  void setPanelText(const QString& key, const QString& text) override { panels[key] = text; }
  void resetSecondsCounter1() override {
    if (counters) counters->SecondsCounter1 = 0;
  }
  void showConnectionLostMessage() override { ++lostMessages; }
  void showPortNotOpenMessage() override { ++portMessages; }
  int captionLength() override { return caption; }
  void appendToCaption(const QString& suffix) override {
    appended.push_back(suffix);
    caption += int(suffix.size());
  }
};

struct RecordingWindow : online::OnlineWindow {
  std::function<void()> onYield;
  QString label;
  std::optional<bool> pictureOn;
  bool selectorEnabled = true;
  int layouts = 0;
  int familyConnects = -1;
  int testModeToggles = 0;
  int singleMenu = 0;
  QString bootCaption;
  void setConnectionLabel(const QString& t) override { label = t; }
  void drawConnectionPicture(bool on) override { pictureOn = on; }
  void setFamilySelectorEnabled(bool e) override { selectorEnabled = e; }
  void layoutByFamily() override { ++layouts; }
  void setFamilyCaption(int, const QString& c) override { bootCaption = c; }
  void showSingleControllerMenu() override { ++singleMenu; }
  void yield() override {
    if (onYield) onYield();
  }
  void toggleOfflineTestMode() override { ++testModeToggles; }
  void familyConnect(int family) override { familyConnects = family; }
  int drawingSuspended = 0;  // nesting: back to 0 on every exit
  int drawingSuspensions = 0;
  void suspendDrawing(bool suspend) override {
    drawingSuspended += suspend ? 1 : -1;
    if (suspend) ++drawingSuspensions;
  }
};

struct Rig {
  ScriptedPort port;
  engine::MachineState st;
  engine::ConverterLibraries libs;
  uint32_t clock = 1000;
  online::SecondsCounters counters;
  RecordingHost host;
  engine::CommEngine eng{port, libs, st, [this] { return clock; }, &host};
  RecordingWindow win;
  online::OnlineControl ctl{eng, port, libs, win, counters};
  online::FamilyConnect fam{eng, port, libs, win, ctl, counters};
  // Called on every step (after the tick), e.g. to click during a connect.
  std::function<void()> onStep;

  // Converter libraries that do not exist unless a test names its own.
  explicit Rig(const std::filesystem::path& zelk = "/nonexistent/libzelk_lib.so",
               const std::filesystem::path& quenda = "/nonexistent/libquenda_dll.so")
      : libs(zelk, quenda) {
    host.counters = &counters;
    port.now = [this] { return clock; };
    win.onYield = [this] { step(); };
  }
  ~Rig() {
    libs.zelkDeInit();
    libs.quendaDeInit();
  }
  engine::RequestInterface& r() { return eng.req(); }

  void step() {
    ++clock;
    if (clock % 1000 == 0) counters.tick();
    eng.tick();
    if (onStep) onStep();
  }
  bool runUntil(const std::function<bool()>& pred, uint32_t maxMs = 60000) {
    for (uint32_t i = 0; i < maxMs; ++i) {
      if (pred()) return true;
      step();
    }
    return pred();
  }
};

// Answer bodies.
inline std::vector<uint8_t> identify(uint8_t code) { return sim::answer(0xE6, {code}); }
// Node table (job 251, state 1): node entries from answer byte 5 on, bytes 23
// and 24 the display flag and version.
inline std::vector<uint8_t> nodeTable(std::vector<uint8_t> entries, uint8_t display = 0, uint8_t version = 0,
                                      uint8_t state = 1, uint8_t byte4 = 0) {
  std::vector<uint8_t> body(22, 0);
  body[0] = state;
  body[1] = byte4;
  std::copy(entries.begin(), entries.end(), body.begin() + 2);
  body[20] = display;
  body[21] = version;
  return sim::answer(0xFB, body);
}
// Bus configuration (job 16, state 1) of a classic machine.
inline std::vector<uint8_t> busConfiguration(uint8_t moduleCount, std::vector<std::pair<uint8_t, uint8_t>> slotList,
                                             uint8_t machineType, uint8_t familyByte) {
  std::vector<uint8_t> body(26, 0);
  body[0] = 1;
  body[1] = moduleCount;
  for (size_t i = 0; i < slotList.size(); ++i) {
    body[2 + 2 * i] = slotList[i].first;
    body[3 + 2 * i] = slotList[i].second;
  }
  body[22] = machineType;
  body[23] = familyByte;
  return sim::answer(0x10, body);
}

}  // namespace onlinetest
