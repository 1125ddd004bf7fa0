#pragma once
// A communication engine wired to the simulated controller over a
// pseudo-terminal, driven on a virtual millisecond clock. Each step advances
// the clock by 1 ms and runs one Timer3 tick; when the engine has sent a
// telegram, the simulator answers it at once and the step waits (in real time,
// bounded) until the answer is readable, so no test depends on real speed.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "answer_wait.h"
#include "classic_controller.h"
#include "engine/comm_engine.h"
#include "engine/converter_libraries.h"
#include "engine/port_router.h"
#include "pty_pair.h"
#include "tty_line.h"

namespace testsupport {

inline std::filesystem::path stubLibrary(const char* folder, const char* file) {
  return std::filesystem::path(TX_CONVERTER_STUB_ROOT) / folder / file;
}

// Records what the engine shows and asks of the main window.
struct RecordingHost : engine::EngineHost {
  std::map<QString, QString> panels;
  int panelWrites = 0;
  QString label;
  uint32_t labelColour = 0;
  int lostMessages = 0;
  int portMessages = 0;
  int windows = 0;        // other windows open
  bool stuckWindow = false;  // a window that will not unload
  int unloads = 0;
  bool programEnded = false;
  int sevenBitIcons = 0;

  void setPanelText(const QString& key, const QString& text) override {
    panels[key] = text;
    ++panelWrites;
  }
  void setConnectionLabel(const QString& text, uint32_t colour, int) override {
    label = text;
    labelColour = colour;
  }
  void showConnectionLostMessage() override { ++lostMessages; }
  void showPortNotOpenMessage() override { ++portMessages; }
  int otherWindowCount() override { return windows; }
  bool unloadNextWindow() override {
    ++unloads;
    if (stuckWindow) return false;
    --windows;
    return true;
  }
  void endProgram() override { programEnded = true; }
  void showSevenBitIcon() override { ++sevenBitIcons; }
};

// `Line` is the serial line under the engine: the raw tty line here, the
// program's own serial-port component where a test needs it.
template <typename Line>
struct BasicRig {
  PtyPair pty;
  Line line{pty.slavePath(), 3};
  engine::MachineState st;
  engine::ConverterLibraries libs{stubLibrary("zelk_dll", "libzelk_lib.so"), stubLibrary("can_dll", "libquenda_dll.so")};
  engine::PortRouter router{line, libs, st};
  uint32_t clock = 1000;
  RecordingHost host;
  engine::CommEngine eng{router, libs, st, [this] { return clock; }, &host};
  sim::ClassicController sim{pty};
  uint64_t handled = 0;
  bool simAnswers = true;

  engine::RequestInterface& r() { return eng.req(); }

  // What going online leaves behind: port open, identification skipped, the
  // watchdog and pacing running.
  void online(int job = 0) {
    router.setComOpen(true);
    st.Online = 1;
    st.MachineType = 0;
    r().LostMessagePending = true;
    r().JobCode = uint8_t(job);
    r().MaySend = 1;
    eng.setPacingEnabled(true);
    eng.setWatchdogEnabled(job != 0);
  }

  void step() {
    ++clock;
    eng.tick();
    if (eng.sendCount() != handled) {
      handled = eng.sendCount();
      // Telegrams handed to a converter library never reach the line.
      if (!simAnswers || st.ZelkActive || st.CanActive) return;
      ::sim::answerAndAwait(sim, line);
    }
  }

  // Real-time wait (bounded) until the engine's side of the line can read n bytes.
  void waitReadable(size_t n) { ::sim::waitReadable(line, n); }

  // Steps until pred holds; at most maxMs of virtual time.
  bool runUntil(const std::function<bool()>& pred, uint32_t maxMs = 20000) {
    for (uint32_t i = 0; i < maxMs; ++i) {
      if (pred()) return true;
      step();
    }
    return pred();
  }
  void run(uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) step();
  }

  std::vector<std::string> sentHex() const {
    std::vector<std::string> out;
    for (const auto& q : sim.requests()) out.push_back(hex(q.raw));
    return out;
  }
};

using Rig = BasicRig<TtyLine>;

}  // namespace testsupport
