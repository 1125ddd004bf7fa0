#include "core/window_registry.h"

#include "core/caption_tables.h"

#include <algorithm>
#include <optional>

#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "core/frm_meldung.h"
#include "base/wait.h"

namespace svc {

namespace {

// Stands for a window of a later subsystem until that one registers it.
QWidget* makePlaceholder(const QString& name) {
  auto* w = new QDialog(nullptr, Qt::Window);
  w->setObjectName(name);
  w->setWindowTitle(name);
  auto* layout = new QVBoxLayout(w);
  auto* label = new QLabel(name, w);
  label->setObjectName(QStringLiteral("placeholderName"));
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label);
  w->resize(360, 160);
  return w;
}

// Runs a function once, when its window is hidden or closed.
class HideWatcher : public QObject {
 public:
  HideWatcher(QWidget* w, std::function<void()> f) : QObject(w), f_(std::move(f)) { w->installEventFilter(this); }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Hide || e->type() == QEvent::Close) {
      // Minimising sends a hide event too, while the window stays open.
      auto* w = static_cast<QWidget*>(o);
      if (e->type() == QEvent::Hide && w->isVisible()) return false;
      o->removeEventFilter(this);
      auto f = std::move(f_);
      deleteLater();
      if (f) f();
    }
    return false;
  }

 private:
  std::function<void()> f_;
};

// Places a window when it changes its size: many windows size themselves in
// a queued activation after they are shown, some grow with what they show.
// While it stands where it was placed, the program's resize centres it again;
// once moved (by the user or by itself) it is only kept on the screen.
class WindowPlacer : public QObject {
 public:
  static constexpr const char* kName = "windowPlacer";
  static WindowPlacer* of(QWidget* w) {
    QObject* p = w->findChild<QObject*>(QString::fromLatin1(kName), Qt::FindDirectChildrenOnly);
    return p ? static_cast<WindowPlacer*>(p) : new WindowPlacer(w);
  }
  void placed(QWidget* w) { placedAt_ = w->pos(); }
  bool eventFilter(QObject* o, QEvent* e) override {
    auto* w = static_cast<QWidget*>(o);
    if (e->type() == QEvent::Resize && w->isVisible() && !w->isMinimized() && !w->isMaximized()) {
      if (!e->spontaneous() && placedAt_ && w->pos() == *placedAt_) {
        placeOverMainWindow(w);
        placed(w);
      } else {
        keepOnScreen(w);
      }
    }
    return false;
  }

 private:
  explicit WindowPlacer(QWidget* w) : QObject(w) {
    setObjectName(QString::fromLatin1(kName));
    w->installEventFilter(this);
  }
  std::optional<QPoint> placedAt_;
};

QRect screenArea(const QWidget* w) {
  const QWidget* main = mainWindow();
  QScreen* screen = main && main->isVisible() ? main->screen() : w->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

// The frame's top-left that keeps a frame at `topLeft` on `area`; a window
// larger than the screen keeps its title bar on it.
QPoint onScreen(QPoint topLeft, QSize frame, const QRect& area) {
  topLeft.setX(std::max(area.left(), std::min(topLeft.x(), area.right() + 1 - frame.width())));
  topLeft.setY(std::max(area.top(), std::min(topLeft.y(), area.bottom() + 1 - frame.height())));
  return topLeft;
}

}  // namespace

void placeOverMainWindow(QWidget* w) {
  const QWidget* main = mainWindow();
  if (main == w) return;
  const QRect area = screenArea(w);
  if (area.isEmpty()) return;
  const QSize frame = w->frameGeometry().size();
  const QPoint centre = main && main->isVisible() ? main->frameGeometry().center() : area.center();
  // A window's position is that of its frame.
  w->move(onScreen(QPoint(centre.x() - frame.width() / 2, centre.y() - frame.height() / 2), frame, area));
}

void keepOnScreen(QWidget* w) {
  const QRect area = screenArea(w);
  if (area.isEmpty()) return;
  const QRect frame = w->frameGeometry();
  const QPoint topLeft = onScreen(frame.topLeft(), frame.size(), area);
  if (topLeft != frame.topLeft()) w->move(topLeft);
}

WindowRegistry& WindowRegistry::instance() {
  static WindowRegistry registry;
  return registry;
}

void WindowRegistry::registerWindow(WindowId id, Factory factory) { factories_[id] = std::move(factory); }

void WindowRegistry::registerProcedure(ProcedureId id, Procedure procedure) {
  procedures_[id] = std::move(procedure);
}

QWidget* WindowRegistry::existing(WindowId id) const {
  const auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.data();
}

QWidget* WindowRegistry::window(WindowId id) {
  if (QWidget* w = existing(id)) return w;
  QWidget* w = nullptr;
  const auto f = factories_.find(id);
  if (f != factories_.end() && f->second) w = f->second();
  const bool placeholder = w == nullptr;
  if (placeholder) w = makePlaceholder(windowName(id));
  if (w->objectName().isEmpty()) w->setObjectName(windowName(id));
  windows_[id] = w;
  placeholder_[id] = placeholder;
  // The texts of the language loaded, also for a window that forgets to ask.
  if (!placeholder) applyCaptions(w);
  return w;
}

bool WindowRegistry::isMinimised(WindowId id) const {
  const QWidget* w = existing(id);
  return w && w->isVisible() && w->isMinimized();
}

bool WindowRegistry::isPlaceholder(WindowId id) const {
  const auto it = placeholder_.find(id);
  return it != placeholder_.end() && it->second && existing(id);
}

QWidget* WindowRegistry::show(WindowId id, bool modal, std::function<void()> onHidden) {
  QWidget* w = window(id);
  log_.append(windowName(id));
  const bool wasVisible = w->isVisible();
  if (onHidden && !wasVisible) new HideWatcher(w, std::move(onHidden));
  if (modal && !wasVisible) w->setWindowModality(Qt::ApplicationModal);
  if (!wasVisible && !isPlaceholder(id)) applyCaptions(w);
  if (w->isMinimized()) w->showNormal();
  else w->show();
  // Placed once it has its size: a window shown at its first opening sizes
  // itself while it is shown, and without a window manager nobody else
  // places it.
  if (!wasVisible) {
    placeOverMainWindow(w);
    WindowPlacer::of(w)->placed(w);
  }
  w->raise();
  w->activateWindow();
  if (modal) {
    QPointer<QWidget> guard(w);
    waitUntil([&guard] { return !guard || !guard->isVisible(); });
    if (guard) guard->setWindowModality(Qt::NonModal);
  }
  return w;
}

std::vector<WindowId> WindowRegistry::registeredWindows() const {
  std::vector<WindowId> ids;
  for (const auto& [id, factory] : factories_) ids.push_back(id);
  return ids;
}

bool WindowRegistry::call(ProcedureId id) {
  log_.append(procedureName(id));
  if (!hasProcedure(id)) return false;
  const Procedure p = procedures_.at(id);
  p();
  return true;
}

bool WindowRegistry::hasProcedure(ProcedureId id) const {
  const auto it = procedures_.find(id);
  return it != procedures_.end() && bool(it->second);
}

void WindowRegistry::closeAndForgetWindows() {
  for (auto& [id, w] : windows_) delete w.data();
  windows_.clear();
  placeholder_.clear();
}

void WindowRegistry::reset() {
  closeAndForgetWindows();
  factories_.clear();
  procedures_.clear();
  log_.clear();
}

}  // namespace svc
