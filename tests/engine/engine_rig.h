#pragma once
// The engine tests' rig: the shared engine line on the virtual clock, with a
// host that records what the engine shows and asks of the main window.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "engine/comm_engine.h"
#include "engine_line.h"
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

// The engine on its own machine state and the test converter libraries.
// `Line` is the serial line under the engine: the raw tty line here, the
// program's own serial-port component where a test needs it.
template <typename Line>
struct BasicRig : EngineLine<Line, RecordingHost> {
  BasicRig() : EngineLine<Line, RecordingHost>(withStubConverters()) {}

  // What going online leaves behind: port open, identification skipped, the
  // watchdog and pacing running.
  void online(int job = 0) {
    this->router.setComOpen(true);
    this->st.Online = 1;
    this->st.MachineType = 0;
    this->r().LostMessagePending = true;
    this->r().JobCode = uint8_t(job);
    this->r().MaySend = 1;
    this->eng.setPacingEnabled(true);
    this->eng.setWatchdogEnabled(job != 0);
  }

 private:
  static EngineLineSetup withStubConverters() {
    EngineLineSetup setup;
    setup.converters = stubConverters();
    return setup;
  }
};

using Rig = BasicRig<TtyLine>;

}  // namespace testsupport
