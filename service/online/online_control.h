#pragma once
// Going online and offline (uniSub.GoOnline / uniSub.GoOffline), the seconds
// counters of Timer4 and the connect state machine of the families 0, 4 and 5
// (frmService.AutoAdressierungSteuerung).
//
// Everything runs on the user-interface thread. The state machine returns only
// when the connect has ended and yields to the event loop on every pass
// (OnlineWindow::yield), so the window stays usable and a second click can
// cancel it.
#include <QString>

#include <array>
#include <cstdint>
#include <functional>

#include "engine/comm_engine.h"

namespace engine {
class ComPort;
class ConverterLibraries;
}

namespace online {

// SecondsCounter1 and SecondsCounter2: Timer4 advances both once a second;
// waiting loops compare them with a start value.
struct SecondsCounters {
  int16_t SecondsCounter1 = 0;
  int16_t SecondsCounter2 = 0;
  // One Timer4 tick: each goes up by 1, and one above 29999 back to 0.
  void tick();
};
SecondsCounters& secondsCounters();
// Seconds from `start` to `now` on a counter that wraps from 30000 to 0.
int secondsSince(int16_t start, int16_t now);

// What going online needs of the main window. Defaults do nothing, so tests
// override only what they watch.
class OnlineWindow {
 public:
  virtual ~OnlineWindow() = default;
  virtual QString text(int group, int number) { return QStringLiteral("(%1,%2)").arg(group).arg(number); }
  // Label_on_offline.
  virtual void setConnectionLabel(const QString& text) { (void)text; }
  // The connection picture: "on.jpg" or "off.jpg" from GraphicsPath.
  virtual void drawConnectionPicture(bool online) { (void)online; }
  virtual void setFamilySelectorEnabled(bool enabled) { (void)enabled; }
  // The family selector VScroll (positions 0..4).
  virtual int familySelectorPosition() { return selectorPosition_; }
  virtual void setFamilySelectorPosition(int position) { selectorPosition_ = position; }
  // uniSub.LayoutByFamily.
  virtual void layoutByFamily() {}
  // Label Steuerung shows the caption of the current family.
  virtual void showFamilyCaption() {}
  // The caption of `family` is replaced (Mervo or STM32 controller in boot-loader mode).
  virtual void setFamilyCaption(int family, const QString& caption) { (void)family, (void)caption; }
  // The menu item mnusingle becomes visible and enabled.
  virtual void showSingleControllerMenu() {}
  // ParameterListLoaded 0..19 = 0.
  virtual void clearParameterListLoaded() {}
  // Timer3 (the cycle) on.
  virtual void enableCycle() {}
  // One pass of the event loop inside the connect (must let the cycle run
  // and must not spin: the real window sleeps briefly in it).
  virtual void yield() {}
  // The online simulation mode's click: toggles the offline test mode.
  virtual void toggleOfflineTestMode() {}
  // The connect of families 1, 2, 3 and 6 (unihybrid / unikompakt); the
  // machine-picture handler runs once after it.
  virtual void familyConnect(int family) { (void)family; }
  // The main window stops (true) or resumes (false) drawing.
  virtual void suspendDrawing(bool suspend) { (void)suspend; }

 private:
  int selectorPosition_ = 0;
};

// An OnlineWindow whose parts are functions, for a main window that fills
// them where its widgets live; an empty function does nothing (the selector
// position is then kept here).
struct OnlineWindowHooks {
  std::function<QString(int, int)> text;
  std::function<void(const QString&)> setConnectionLabel;
  std::function<void(bool)> drawConnectionPicture;
  std::function<void(bool)> setFamilySelectorEnabled;
  std::function<int()> familySelectorPosition;
  std::function<void(int)> setFamilySelectorPosition;
  std::function<void()> layoutByFamily;
  std::function<void()> showFamilyCaption;
  std::function<void(int, const QString&)> setFamilyCaption;
  std::function<void()> showSingleControllerMenu;
  std::function<void()> clearParameterListLoaded;
  std::function<void()> enableCycle;
  std::function<void()> yield;
  std::function<void()> toggleOfflineTestMode;
  std::function<void(int)> familyConnect;
  std::function<void(bool)> suspendDrawing;
};

// The hooks of the program's online window: the main window fills them.
OnlineWindowHooks& programOnlineHooks();

class HookedOnlineWindow final : public OnlineWindow {
 public:
  explicit HookedOnlineWindow(OnlineWindowHooks& hooks = programOnlineHooks()) : h_(hooks) {}
  OnlineWindowHooks& hooks() { return h_; }
  QString text(int group, int number) override;
  void setConnectionLabel(const QString& text) override;
  void drawConnectionPicture(bool online) override;
  void setFamilySelectorEnabled(bool enabled) override;
  int familySelectorPosition() override;
  void setFamilySelectorPosition(int position) override;
  void layoutByFamily() override;
  void showFamilyCaption() override;
  void setFamilyCaption(int family, const QString& caption) override;
  void showSingleControllerMenu() override;
  void clearParameterListLoaded() override;
  void enableCycle() override;
  void yield() override;
  void toggleOfflineTestMode() override;
  void familyConnect(int family) override;
  void suspendDrawing(bool suspend) override;

 private:
  OnlineWindowHooks& h_;
};

// Sets the controller family in the machine state and turns the main
// window's family selector to it (families without a selector place leave
// the selector where it is).
void selectFamily(engine::CommEngine& engine, OnlineWindow& window, engine::Family family);

class OnlineControl {
 public:
  OnlineControl(engine::CommEngine& engine, engine::ComPort& port, engine::ConverterLibraries& libraries,
                OnlineWindow& window, SecondsCounters& counters = secondsCounters());

  // uniSub.GoOnline: a toggle; while online (port open) or in the offline
  // test mode it goes offline instead.
  void GoOnline();
  // uniSub.GoOffline: never fails, every step goes on after a failed one.
  void GoOffline();
  // Click of the computer picture DisplayComputer.
  void connectButtonClick();
  // The connect state machine; returns when the connect has ended.
  void AutoAdressierungSteuerung();

  uint8_t ConnectStep = 0;
  uint8_t ConnectRetryStep = 0;

  // The limits of the state machine, in seconds of SecondsCounter1.
  static constexpr int kFinalIdentifyAfter = 29;  // more than this: final identify
  static constexpr int kGiveUpAfter = 34;         // more than this: give up at once
  static constexpr int kCompactPause = 10;        // pause with the port closed

 private:
  void runStep();
  void connected();
  void failed();
  void selectFamily(engine::Family family) { online::selectFamily(eng_, win_, family); }
  void decideByNodeTable();

  engine::CommEngine& eng_;
  engine::ComPort& port_;
  engine::ConverterLibraries& libs_;
  OnlineWindow& win_;
  SecondsCounters& counters_;
  bool pauseRunning_ = false;
  int16_t pauseStart_ = 0;
};

// The program's one OnlineControl (made with the main window); nullptr before.
OnlineControl* programOnline();
void setProgramOnline(OnlineControl* control);

// uniSub.GoOnline and uniSub.GoOffline for every window: do nothing before the
// main window exists.
void GoOnline();
void GoOffline();

}  // namespace online
