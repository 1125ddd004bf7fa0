#pragma once
// The frame every download window shares, without a window: the three status
// panels with the text progress bar, the log with coloured lines, the yellow
// message with its acknowledgement, the buttons' states, the pacing while
// blocks go out and the two endings (finished with the restart wait, or
// aborted). A window shows what the frame holds and hands its clicks to it;
// a download loop reports into the frame of the window that asked for it.
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/wait.h"

namespace engine {
class CommEngine;
struct MachineState;
struct RequestInterface;
}  // namespace engine

#include "base/program_state.h"

namespace download {

// What a download reaches of the program: the engine with the machine state,
// the program-wide fields, the language table, and how its waits pass.
struct DownloadContext {
  engine::CommEngine* engine = nullptr;
  svc::ProgramState* program = nullptr;
  std::function<QString(int group, int number)> text;
  // Base options of every wait (tests step a simulated line in eachPass).
  svc::WaitOptions wait;
  // Init.EndServiceFunction of the main window.
  std::function<void()> endServiceFunction;
  // Whether the serial port (or the converter's link) is open.
  std::function<bool()> comOpen;
  // The module editors take their lists afresh after a firmware download.
  std::function<void()> clearParameterListLoaded;

  engine::RequestInterface& req() const;
  engine::MachineState& st() const;
  // Waits, passing to the event loop (and the cycle) on every pass, until
  // `done` holds; `eachPass` runs before each check. False when `guard` of
  // program time passed first; without a guard the wait ends only when
  // `done` holds.
  bool waitUntil(const std::function<bool()>& done, const std::function<void()>& eachPass = {},
                 std::optional<std::chrono::milliseconds> guard = std::chrono::minutes(2)) const;
  // Asks the controller for its status (parameter 1 zero, parameter 2
  // `param2`); ReadDone tells that the answer came.
  void queryStatus(uint8_t param2) const;
  // Timer2, the engine's pacing.
  void setPacing(uint32_t ms) const;
  uint32_t pacing() const;
};

inline constexpr uint32_t kBlue = 0x0000FF;    // red 0, green 0, blue 255
inline constexpr uint32_t kRed = 0xFF0000;     // red 255
inline constexpr uint32_t kYellow = 0xFFFF00;  // the message frame
inline constexpr uint32_t kBlockPacingMs = 50;
inline constexpr uint32_t kNormalPacingMs = 500;

struct LogLine {
  QString text;
  uint32_t rgb;
};

// Per window: what sets one download window apart from the others.
struct FrameConfig {
  QString windowName;
  int helpContext = 90;
  QString filePatterns = QStringLiteral("*.pic");
  svc::Transfer transfer = svc::Transfer::Firmware;  // what its blocks carry
};

// Panel formats: a number with a sign place, the 50-character bar.
QString withSignPlace(int n);
QString progressBar(double percent);

class DownloadFrame {
 public:
  DownloadFrame(DownloadContext& context, FrameConfig config);
  DownloadContext& context() { return ctx_; }
  const FrameConfig& config() const { return config_; }

  // ---- what the window shows -------------------------------------------------
  std::array<QString, 3> panels;  // Spalte1 .. Spalte3
  QString outputText;             // the log's text, lines separated by CR
  std::vector<LogLine> logLines;
  int OutputLength = 0;
  QString ProgressBar = QString(50, u' ');
  bool startEnabled = false;
  bool fertigEnabled = false;
  bool abbruchEnabled = true;
  bool listEnabled = true;       // Maschinentyp
  bool fileListEnabled = true;   // UpdateFile
  bool fileListVisible = false;
  bool outputVisible = false;
  bool messageVisible = false;   // Meldungsrahmen
  QString messageText;           // Meldungsfenster
  uint32_t messageRgb = kYellow; // its background
  bool blinkRunning = false;     // Meldungstimer
  bool WindowActivated = false;

  // The window repaints; the window hides itself (closing never destroys a
  // window whose loop may still run).
  std::function<void()> changed;
  std::function<void()> hideWindow;

  // ---- handlers --------------------------------------------------------------
  // Activation: false when it only came back from the message window.
  bool activate();
  void layoutReset();   // LayoutWindow: empties the log
  void prepareCommon(); // PrepareWindow's common steps
  void appendLog(const QString& text, uint32_t rgb = kBlue);
  void clearLog();
  void setPanel(int column, const QString& text);  // 1..3
  void clearPanels23();
  // The three panels while block `current` of `count` waits.
  void showBlockProgress(int current, int count);
  // Spalte2: the block `current` of `count`.
  void showBlockCount(int current, int count);
  // Spalte3: the bar at `percent`, its figure, then `after`.
  void showPercent(double percent, const QString& after);
  // Spalte1 and a log line: text `number`.
  void showStep(int number);
  // Spalte1 while the blocks go out (texts 25 and 6).
  void showSending();
  // The yellow message; waits for MeldungOkButton (or the closing of all
  // windows). True when acknowledged.
  bool showMessage(const QString& text, uint32_t rgb = kYellow);
  void acknowledge();       // MeldungOkButton
  void fertigClick();
  void abbruchClick();
  // QueryUnload: the window is hidden, never destroyed.
  void queryUnload();
  // Fertig or Abbruch hides the window: as closed, its next showing
  // prepares it afresh.
  void hide();
  void blinkTick();         // Meldungstimer
  void fileClicked(bool selected);

  // ---- endings ---------------------------------------------------------------
  // The image too small: text 22, then only Abbruch leads on.
  void refuseImage();
  // Finished: the restart wait `restartMs`, then the machine is identified
  // again; offline `offlineModes` sets the modes the machine would report.
  // With `eepromLine` a reload of the EEPROM is reported in red.
  void finishedEnd(uint32_t restartMs, const std::function<void()>& offlineModes, bool eepromLine);
  void abortedEnd();
  // Before a run sets its first job: the job the run before left to the
  // engine (the end of a download goes out at the next pace) is sent and
  // answered first, bounded, so that the new run's job does not take its
  // place. False, with AbortDownload set, when the connection went
  // meanwhile; the answer to the end of a download ends it, which the
  // window shows with the abort texts.
  bool awaitPendingJob();
  // After a transfer that broke off: the red line that the download has to
  // be repeated (once per broken transfer).
  void reportBrokenTransfer();
  // A transfer began and did not end with its last block.
  bool transferBroken = false;

  QString text(int number) const;  // group 7

 private:
  friend class TransferScope;
  void notify();
  int shownBlock_ = -1;
  int shownCount_ = -1;
  DownloadContext& ctx_;
  FrameConfig config_;
};

// One transfer of blocks to the machine, for as long as it lives: the program
// knows what is being sent (the lost-connection message names it, Abbruch
// asks first), and every way out of the send loop clears that again. A
// transfer that ends without finished() marks its frame's transfer as broken.
class TransferScope {
 public:
  explicit TransferScope(DownloadFrame& view);
  // For a window without a download frame: nothing is marked broken.
  TransferScope(svc::ProgramState& program, svc::Transfer what);
  ~TransferScope();
  TransferScope(const TransferScope&) = delete;
  TransferScope& operator=(const TransferScope&) = delete;
  void finished() { finished_ = true; }

 private:
  svc::ProgramState& program_;
  DownloadFrame* view_ = nullptr;
  svc::Transfer before_;
  bool finished_ = false;
};

}  // namespace download
