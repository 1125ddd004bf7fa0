#pragma once
// The bus views: the modules on the module bus (classic head CPU, hybrid
// module, STM32 head CPU) or the nodes of the node scan (compact-protocol
// controllers) as boxes with version, variant and live state lines. One plain
// class for all seven windows: the box contents are functions over the
// machine state, the refresh loop waits for its own 500 ms tick on the
// engine's clock. The windows only paint the boxes.
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include "base/window_ids.h"

namespace engine {
class CommEngine;
class ConverterLibraries;
struct MachineState;
}  // namespace engine

namespace diagnosis {

enum class BusViewKind { Classic, HybridModule, Stm32Head, Hybrid, Kompakt, Mervo, Stm32Kompakt };
inline constexpr std::array<BusViewKind, 7> kBusViewKinds{
    BusViewKind::Classic, BusViewKind::HybridModule, BusViewKind::Stm32Head, BusViewKind::Hybrid,
    BusViewKind::Kompakt, BusViewKind::Mervo,        BusViewKind::Stm32Kompakt};
// "frmModulKonfig", "M_Hybridmodul_Modulkonfig", ...
svc::WindowId busViewWindow(BusViewKind kind);
// Views that poll the nodes themselves.
bool isNodeView(BusViewKind kind);

inline constexpr uint32_t kBusWhite = 0xFFFFFF;
inline constexpr uint32_t kBusLightGreen = 0x80FF80;
inline constexpr uint32_t kBusLightRed = 0xFF8080;

struct BusCell {
  QString text;
  uint32_t colour = kBusWhite;
  bool operator==(const BusCell&) const = default;
};

struct BusBox {
  bool visible = false;
  QString caption;
  std::array<QString, 5> names;
  std::array<BusCell, 5> values;
};

inline constexpr int kBusBoxes = 10;
inline constexpr int kRefreshIntervalMs = 500;

// "1.A" for 0x1A: high nibble, point, low nibble, both hexadecimal.
QString hexVersionText(uint8_t version);
// " 4. 4. 0": decimal numbers joined by points, each with its leading blank.
QString blankNumbers(std::initializer_list<int> numbers);
// Window height factor for the number of module boxes shown.
double moduleHeightFactor(int boxes);
// ... and for the number of hybrid nodes.
double hybridHeightFactor(int nodes);

class BusViewHost {
 public:
  virtual ~BusViewHost() = default;
  virtual QString text(int group, int number) = 0;
  virtual bool minimised() { return false; }
  // The window shows the boxes now; `heightChanged` after a new height factor.
  virtual void changed(bool heightChanged) { (void)heightChanged; }
};

class BusView {
 public:
  // `libraries` null: the program's converter libraries.
  BusView(BusViewKind kind, engine::CommEngine& engine, BusViewHost& host,
          engine::ConverterLibraries* libraries = nullptr);

  BusViewKind kind() const { return kind_; }
  const std::array<BusBox, kBusBoxes>& boxes() const { return boxes_; }
  const BusBox& box(int i) const { return boxes_.at(size_t(i)); }
  bool arrowVisible(int i) const { return arrows_.at(size_t(i)); }
  int boxCount() const;
  int arrowCount() const { return kind_ == BusViewKind::Hybrid ? 6 : kind_ == BusViewKind::Kompakt ? 0 : kind_ == BusViewKind::Mervo || kind_ == BusViewKind::Stm32Kompakt ? 2 : 9; }
  double heightFactor() const { return heightFactor_; }

  // Window state.
  bool FormActivated = false;
  bool RefreshDue = false;
  bool timerRunning() const { return timerOn_; }
  // Head CPU block bytes 2..11 of the STM32 view (read at 630).
  std::array<uint8_t, 10> HeadCpuInfo{};
  // Software revision from the converter library (major, minor, patch).
  std::array<uint8_t, 4> revision{};
  // Refresh or poll passes run since the view opened (tests and benchmark).
  uint64_t passes = 0;

  // Form_Activate: set-up and first pass. False when it only followed the
  // hiding of the message window.
  bool activate(bool messageHidden = false);
  // One look of the refresh loop: runs the pass (or poll) that is due.
  // Milliseconds until the next look, or -1 once the loop has ended (the
  // view closed, AbortBusConfig set, nothing to refresh).
  int service();
  // The looks in a row, waiting between them, until the loop has ended.
  void run();
  // The window is closing (back button, close box): ends the refresh.
  void close(bool backButton);
  // TimerZyklus tick.
  void tick();

  // Single steps for tests.
  void firstPass();
  void refreshPass();

 private:
  engine::MachineState& st();
  QString t(int g, int n) { return host_.text(g, n); }
  void restartTimer();
  bool ended() const;
  void moduleFirstPass();
  void moduleRefresh();
  bool moduleStateLines(int slot);
  void stm32Head();
  void nodeFirstPass();
  void nodeStep();
  bool poll(uint8_t node, int address, int length);
  void writeErrorLine(int box);

  BusViewKind kind_;
  engine::CommEngine& engine_;
  BusViewHost& host_;
  engine::ConverterLibraries& libs_;
  std::array<BusBox, kBusBoxes> boxes_{};
  std::array<bool, 9> arrows_{};
  double heightFactor_ = 0.6;
  bool timerOn_ = false;
  uint32_t timerStart_ = 0;
  bool closed_ = false;
  bool listEmpty_ = true;
  bool pollsRun_ = false;
  bool secondNodeNext_ = false;
  int generation_ = 0;
};

}  // namespace diagnosis
