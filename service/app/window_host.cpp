/*
 * Forwards the engine's requests to the status panels, the main window or the hooks; a request
 * whose hook is empty is dropped, apart from ending the program. The close-all works through
 * otherWindowCount and unloadNextWindow, which share skip_, and leaves a flag that
 * showConnectionLostMessage hands on and clears.
 */
#include "app/window_host.h"

#include <QApplication>
#include <QIcon>

#include "app/status_panels.h"
#include "platform/install_paths.h"
#include "core/local_image.h"

namespace engine {

WindowHost::WindowHost(QWidget* mainWindow, StatusPanels* panels, Hooks hooks)
    : main_(mainWindow), panels_(panels), hooks_(std::move(hooks)) {}

QString WindowHost::text(int group, int number) { return hooks_.text ? hooks_.text(group, number) : QString(); }

void WindowHost::setPanelText(const QString& key, const QString& text) {
  if (panels_) panels_->setText(key, text);
}

void WindowHost::setConnectionLabel(const QString& text, uint32_t colour, int fontSize) {
  if (hooks_.connectionLabel) hooks_.connectionLabel(text, colour, fontSize);
}

void WindowHost::showFamilyCaption() {
  if (hooks_.showFamilyCaption) hooks_.showFamilyCaption();
}

void WindowHost::layoutByFamily() {
  if (hooks_.layoutByFamily) hooks_.layoutByFamily();
}

void WindowHost::resizeMainWindow() {
  if (hooks_.resizeMainWindow) hooks_.resizeMainWindow();
}

void WindowHost::setFamilySelectorEnabled(bool enabled) {
  if (hooks_.familySelectorEnabled) hooks_.familySelectorEnabled(enabled);
}

void WindowHost::resetSecondsCounter1() {
  if (hooks_.resetSecondsCounter1) hooks_.resetSecondsCounter1();
}

void WindowHost::setServiceMenus(bool updateModeActive, bool supervisor) {
  if (hooks_.serviceMenus) hooks_.serviceMenus(updateModeActive, supervisor);
}

// The main window is held in a QPointer, so once it is destroyed this gives 0 rather than reading
// a dead widget.
int WindowHost::captionLength() { return main_ ? int(main_->windowTitle().size()) : 0; }

void WindowHost::appendToCaption(const QString& suffix) {
  if (!main_) return;
  // The caption names one connection's version: a reconnect replaces what the
  // last one appended instead of adding it again.
  QString title = main_->windowTitle();
  // With " A" appended last, "Main A" becomes "Main B" for the suffix " B". If the title was set
  // anew in between, the ending no longer matches and nothing is cut.
  if (!captionSuffix_.isEmpty() && title.endsWith(captionSuffix_)) title.chop(captionSuffix_.size());
  captionSuffix_ = suffix;
  main_->setWindowTitle(title + suffix);
}

void WindowHost::showSerialNumberMenu() {
  if (hooks_.showSerialNumberMenu) hooks_.showSerialNumberMenu();
}

void WindowHost::hybridConnect() {
  if (hooks_.hybridConnect) hooks_.hybridConnect();
}

void WindowHost::showSevenBitIcon() {
  if (!main_) return;
  const auto icon = platform::mapWindowsPath("C:\\Tarvix\\QV_TX_Service\\Grafik\\japanprot.ico");
  main_->setWindowIcon(svc::readLocalIcon(QString::fromStdString(icon.string())));
}

void WindowHost::showPortNotOpenMessage() {
  if (hooks_.portNotOpenMessage) hooks_.portNotOpenMessage();
}

void WindowHost::showConnectionLostMessage() {
  // Copied and cleared before the hook runs, so each loss reports its own close-all.
  const bool windowWorkEnded = windowOpenAtLoss_;
  windowOpenAtLoss_ = false;
  if (hooks_.connectionLostMessage) hooks_.connectionLostMessage(windowWorkEnded);
}

QWidgetList WindowHost::otherWindows() const {
  QWidgetList list;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    const Qt::WindowType type = w->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop) continue;
    // Hidden windows do not count, so a window that closes by hiding leaves the list too.
    if (w != main_ && w->isVisible()) list.append(w);
  }
  return list;
}

int WindowHost::otherWindowCount() {
  // Windows that refused are taken off: three open with one refusal give 2. At 0 the refusals are
  // forgotten, so a later call counts those windows again.
  const int n = int(otherWindows().size()) - skip_;
  if (n <= 0) skip_ = 0;  // the close-all ends: the next one starts afresh
  return n < 0 ? 0 : n;
}

bool WindowHost::unloadNextWindow() {
  const QWidgetList list = otherWindows();
  if (skip_ >= list.size()) return false;
  QWidget* w = list.at(skip_);
  // Only the close-all after a loss unloads windows: one was open when it came.
  windowOpenAtLoss_ = true;
  w->raise();
  // A window that refuses to close is skipped; the next one is tried.
  if (!w->close() || w->isVisible()) {
    // False here means this window stayed, not that none is left; the raised skip_ makes the next
    // call take the following list position.
    ++skip_;
    return false;
  }
  return true;
}

void WindowHost::allWindowsClosed() {
  if (hooks_.allWindowsClosed) hooks_.allWindowsClosed();
}

void WindowHost::endProgram() {
  // Without a hook the event loop is told to quit; exit() itself returns to the caller.
  if (hooks_.endProgram) hooks_.endProgram();
  else QCoreApplication::exit(0);
}

}  // namespace engine
