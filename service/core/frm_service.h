#pragma once
// frmService, the main window: the first and the last window of the program.
// Loading it runs the start-up (Init.StartUp); closing it, or "&Beenden",
// stops both converter libraries and ends the program.
//
// It owns the serial-port component MSComm1 and the timers of the
// communication cycle (Timer1..Timer4) and of the machine-picture slideshow
// (TimerZyklus). The eight port methods getComOpen .. setComOutBufferCount are
// the only way to the line; they route through the communication engine's
// port router to MSComm1 or to a converter library. Timer3 runs the
// communication cycle, Timer1 and Timer2 are its watchdog and pacing timers.
#include <QByteArray>
#include <QMainWindow>

#include <functional>

#include <memory>

#include "engine/comm_engine.h"
#include "mscomm.h"
#include "timer.h"

class QAction;
class QMenu;

namespace engine {
class ConverterLibraries;
class PortRouter;
class StatusPanels;
class WindowHost;
}

namespace svc {

class FrmService : public QMainWindow {
  Q_OBJECT
 public:
  struct Hooks {
    // Ends the process (default: leave the event loop; main() returns).
    std::function<void()> endProcess;
    // The converter libraries stopped at shut-down (default: the program's binding).
    engine::ConverterLibraries* converters = nullptr;
    // Fills the machine-name tables of every family (start-up step).
    std::function<void()> fillMachineNameTables;
    // Lays the main window out for the current family (set-up activation).
    std::function<void()> layoutByFamily;
  };

  explicit FrmService(QWidget* parent = nullptr);
  explicit FrmService(Hooks hooks, QWidget* parent = nullptr);
  ~FrmService() override;

  // Load: runs the start-up; when it set ProgramEnding the window unloads
  // itself, which ends the program. Returns false in that case.
  bool load();
  // Unload handling: stops both converter libraries and ends the process.
  void unload();
  // Click of "&Beenden".
  void fileExit();

  // ---- the eight port methods
  bool getComOpen();
  void setComOpen(bool open);
  QByteArray getComInput();
  void setComOutput(int last, const QByteArray& bytes);
  int getComInBufferCount();
  void setComInBufferCount(int value);
  int getComOutBufferCount();
  void setComOutBufferCount(int value);

  MSComm& MSComm1() { return comm_; }
  // The communication engine (request interface, cycle, machine state).
  engine::CommEngine& commEngine() { return *engine_; }
  engine::StatusPanels& sbrStatus() { return *panels_; }
  Timer& Timer1() { return timer1_; }
  Timer& Timer2() { return timer2_; }
  Timer& Timer3() { return timer3_; }
  Timer& Timer4() { return timer4_; }
  Timer& TimerZyklus() { return timerZyklus_; }
  QAction* mnuFileExit() const { return mnuFileExit_; }
  QMenu* mnuDatei() const { return mnuDatei_; }

  // Number of set-up activations so far (a hidden message window's return
  // does not count).
  int setUpCount() const { return setUpCount_; }
  bool ended() const { return ended_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void stopConverters();
  void setUpEngine();
  void endProcess();
  void onActivate();

  Hooks hooks_;
  MSComm comm_;
  MSCommLine line_{comm_};
  std::unique_ptr<engine::PortRouter> router_;
  std::unique_ptr<engine::StatusPanels> panels_;
  std::unique_ptr<engine::WindowHost> host_;
  std::unique_ptr<engine::CommEngine> engine_;
  std::unique_ptr<engine::CycleTimer> watchdog_;
  std::unique_ptr<engine::CycleTimer> pacing_;
  Timer timer1_;
  Timer timer2_;
  Timer timer3_;
  Timer timer4_;
  Timer timerZyklus_;
  QMenu* mnuDatei_ = nullptr;
  QAction* mnuFileExit_ = nullptr;
  bool setUpFlag_ = false;
  int setUpCount_ = 0;
  bool ended_ = false;
};

}  // namespace svc
