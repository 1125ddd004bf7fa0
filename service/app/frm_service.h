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
// Timer3 holds its ticks back while the cycle has nothing to poll; answer
// bytes, a port failure, the watchdog and pacing ticks and a changed request
// field wake it, and the run they ask for comes in the same wake-up.
#include <QByteArray>
#include <QImage>
#include <QMainWindow>

#include <array>
#include <functional>
#include <map>
#include <memory>

#include "engine/comm_engine.h"
#include "core/machine_pictures.h"
#include "core/main_window_access.h"
#include "core/mscomm.h"
#include "base/timer.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QScrollBar;

namespace engine {
class ConverterLibraries;
class PortRouter;
class StatusPanels;
class WindowHost;
}

namespace svc {

class Dispatcher;
class MainWindowDispatchHost;

class FrmService : public QMainWindow, public MainWindowAccess {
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
  void fileExit() override;

  // ---- the eight port methods
  bool getComOpen() override;
  void setComOpen(bool open) override;
  QByteArray getComInput();
  void setComOutput(int last, const QByteArray& bytes);
  int getComInBufferCount();
  void setComInBufferCount(int value) override;
  int getComOutBufferCount();
  void setComOutBufferCount(int value) override;

  MSComm& MSComm1() { return comm_; }
  // The communication engine (request interface, cycle, machine state).
  engine::CommEngine& commEngine() override { return *engine_; }
  QMetaObject::Connection onCycleRan(QObject* context, std::function<void()> slot) override;
  engine::StatusPanels& sbrStatus() { return *panels_; }
  Timer& Timer1() { return timer1_; }
  Timer& Timer2() { return timer2_; }
  Timer& Timer3() { return timer3_; }
  Timer& Timer4() { return timer4_; }
  Timer& TimerZyklus() { return timerZyklus_; }
  QAction* mnuFileExit() const { return mnuFileExit_; }
  QMenu* mnuDatei() const { return mnuDatei_; }

  // ---- menus, tiles, family selector --------------------------------------
  // A menu item by its name ("mnuAddons"); for a submenu its menu action.
  QAction* menuItem(const QString& name) const override;
  // Every menu item name in display order.
  QStringList menuItemNames() const;
  // Click of a menu item by name (what the item's trigger runs).
  void menuClick(const QString& name);
  // Click of tile picture Imagetool(index).
  void Imagetool_Click(int index);
  QFrame* tool(int index) const { return tools_.at(size_t(index)).frame; }
  QLabel* Imagetool(int index) const { return tools_.at(size_t(index)).image; }
  QLabel* Labeltool(int index) const { return tools_.at(size_t(index)).label; }
  QScrollBar* VScroll() const { return vscroll_; }
  // Change of VScroll: the family selection (also for positions the scroll
  // bar itself cannot take).
  void VScroll_Change(int position);
  QLabel* Steuerung() const { return steuerung_; }
  QLabel* LabelSteuerung() const { return labelSteuerung_; }
  QLabel* Label_on_offline() const { return labelOnOffline_; }
  QFrame* Frame_on_offline() const override { return frameOnOffline_; }
  QFrame* FrameToolbox() const override { return frameToolbox_; }
  QFrame* FrameSteuerung() const { return frameSteuerung_; }
  QLabel* DisplayComputer() const { return displayComputer_; }
  QLabel* DisplayMaschine() const { return displayMaschine_; }
  QLabel* ImageFlagge(int index) const { return imageFlagge_.at(size_t(index)); }
  QFrame* Frame_Language(int index) const { return frameLanguage_.at(size_t(index)); }

  // ---- machine picture and language flags -------------------------------------
  // One tick of TimerZyklus: the slideshow step and the redraw of the main
  // window's and the settings window's machine displays.
  void slideshowStep();
  const Slideshow& slideshow() const { return slideshow_; }
  // The machine display of `size` as the main window shows it now.
  QImage machineDisplay(QSize size) const;
  // Click of flag ImageFlagge(index): that language, unless it is loaded.
  void ImageFlagge_Click(int index);
  // The frame of the loaded language's flag has a border, the others none.
  void markLoadedLanguage();

  // uniSub.LayoutByFamily and its parts.
  void layoutByFamily();
  void LayoutMainForm();
  void setupFamily(engine::Family family);
  // Label Steuerung shows the family's caption; its bar is laid out again.
  void showFamilyCaption();
  // The computer picture with the online or offline picture (and the line
  // picture when `withLine`).
  void drawComputer(bool withLine);

  // ---- offline test mode and simulation -------------------------------------
  void mnuofflinemode_Click() override;
  void sbrStatus_PanelClick();
  void sbrStatus_PanelDblClick();
  void LabelSteuerung_Click();
  void Steuerung_Click();
  void DisplayComputer_Click();

  // The service menus of families 0 and 4 follow the update modes.
  void setServiceMenus(bool updateModeActive, bool supervisor);

  // The dispatcher of the menu handlers (tests shorten its waits).
  Dispatcher& dispatcher() { return *dispatcher_; }

  // Number of set-up activations so far (a hidden message window's return
  // does not count).
  int setUpCount() const { return setUpCount_; }
  bool ended() const { return ended_; }

 signals:
  // One run of the communication cycle ended (a window that takes every
  // answer of a repeating job looks at its result fields here).
  void cycleRan();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void stopConverters();
  void setUpEngine();
  // Timer3's tick: a run of the cycle (and the runs it asks for at once),
  // then the hold until the next one.
  void cycleTick();
  // Something gave the cycle work: it runs at the next turn of the event loop.
  void wakeCycle();
  // Timer3's next tick at once; after a few of them in the same
  // millisecond, one interval from now.
  void runCycleAtOnce();
  void endProcess();
  void onActivate();
  void buildMenus();
  void buildControls();
  void registerCaptions();
  bool setCaption(int number, const QString& text);
  void showMenuGroup(int group, bool show);
  void layoutTiles(engine::Family family);
  void layoutFamilyBar();
  void setConnectionLabel(const QString& text, uint32_t colour, int fontSize);
  QImage picture(const QString& windowsPath) const;
  QString graphics(const char* name) const;
  int innerWidth() const;
  int innerHeight() const;

  struct Tile {
    QFrame* frame = nullptr;
    QLabel* image = nullptr;
    QLabel* label = nullptr;
  };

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
  Slideshow slideshow_;
  QMenu* mnuDatei_ = nullptr;
  QAction* mnuFileExit_ = nullptr;
  std::map<QString, QAction*> menus_;
  QStringList menuOrder_;
  std::array<Tile, 16> tools_{};
  QWidget* central_ = nullptr;
  QFrame* frameHead_ = nullptr;
  QLabel* imageHead_ = nullptr;
  QFrame* frameOnOffline_ = nullptr;
  QFrame* frameSteuerung_ = nullptr;
  QLabel* steuerung_ = nullptr;
  QLabel* labelSteuerung_ = nullptr;
  QScrollBar* vscroll_ = nullptr;
  QLabel* labelOnOffline_ = nullptr;
  QLabel* displayComputer_ = nullptr;
  QLabel* displayMaschine_ = nullptr;
  QFrame* frameToolbox_ = nullptr;
  std::array<QFrame*, 18> frameLanguage_{};
  std::array<QLabel*, 18> imageFlagge_{};
  QLabel* copyright_ = nullptr;
  std::unique_ptr<MainWindowDispatchHost> dispatchHost_;
  std::unique_ptr<Dispatcher> dispatcher_;
  bool cycleWoken_ = false;
  // Timer3's next tick was asked for at once; the ticks that came so in the
  // millisecond atOnceMs_.
  bool atOncePending_ = false;
  int atOnceRuns_ = 0;
  int64_t atOnceMs_ = -1;
  bool setUpFlag_ = false;
  int setUpCount_ = 0;
  bool ended_ = false;
};

}  // namespace svc
