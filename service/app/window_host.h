#pragma once
// The engine's view of the main window: status-bar panels, the connection
// label, the caption and the close-all after a lost connection. Whatever
// belongs to other windows (language table, message window, layout) comes in
// as hooks that the main window fills.
#include <QPointer>
#include <QWidget>
#include <functional>

#include "engine/comm_engine.h"

namespace engine {

class StatusPanels;

class WindowHost final : public EngineHost {
 public:
  struct Hooks {
    std::function<QString(int, int)> text;
    std::function<void(const QString&, uint32_t, int)> connectionLabel;
    std::function<void()> showFamilyCaption;
    std::function<void()> layoutByFamily;
    std::function<void()> resizeMainWindow;
    std::function<void(bool)> familySelectorEnabled;
    std::function<void()> resetSecondsCounter1;
    std::function<void(bool, bool)> serviceMenus;
    std::function<void()> showSerialNumberMenu;
    std::function<void()> hybridConnect;
    std::function<void()> portNotOpenMessage;
    // true when the loss closed a window in the middle of its work
    std::function<void(bool windowWorkEnded)> connectionLostMessage;
    std::function<void()> allWindowsClosed;
    std::function<void()> endProgram;
  };

  WindowHost(QWidget* mainWindow, StatusPanels* panels, Hooks hooks = {});
  Hooks& hooks() { return hooks_; }

  QString text(int group, int number) override;
  void setPanelText(const QString& key, const QString& text) override;
  void setConnectionLabel(const QString& text, uint32_t colour, int fontSize) override;
  void showFamilyCaption() override;
  void layoutByFamily() override;
  void resizeMainWindow() override;
  void setFamilySelectorEnabled(bool enabled) override;
  void resetSecondsCounter1() override;
  void setServiceMenus(bool updateModeActive, bool supervisor) override;
  int captionLength() override;
  void appendToCaption(const QString& suffix) override;
  void showSerialNumberMenu() override;
  void hybridConnect() override;
  void showSevenBitIcon() override;
  void showPortNotOpenMessage() override;
  void showConnectionLostMessage() override;
  int otherWindowCount() override;
  bool unloadNextWindow() override;
  void allWindowsClosed() override;
  void endProgram() override;

 private:
  QWidgetList otherWindows() const;
  QPointer<QWidget> main_;
  StatusPanels* panels_;
  Hooks hooks_;
  int skip_ = 0;  // windows that refused to go in this close-all
  bool windowOpenAtLoss_ = false;  // the close-all after the last loss found a window to unload
  QString captionSuffix_;  // what appendToCaption added last
};

}  // namespace engine
