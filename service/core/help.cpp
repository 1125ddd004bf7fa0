#include "core/help.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>

#include "core/frm_meldung.h"
#include "base/language_apply.h"
#include "base/program_state.h"
#include "core/window_registry.h"

namespace svc {

namespace {

QPointer<QTextBrowser> g_help;

// The help key of every window, wherever the focus is.
class HelpKey final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_F1)
      return QObject::eventFilter(watched, event);
    // The key goes to a control of the active window: its window's context.
    QWidget* target = qobject_cast<QWidget*>(watched);
    if (!target) target = QApplication::activeWindow();
    if (target && g_help && target->window() == g_help) return QObject::eventFilter(watched, event);
    showHelp(helpContextOf(target));
    return true;
  }
};

}  // namespace

QString helpFile() {
  QString folder = languageTable().languageFolder();
  folder.replace(u'/', u'\\');
  return state().paths.helpPath + folder + QStringLiteral("SERVICEHELP.HLP");
}

QString helpPage() {
  const QString file = localPath(helpFile());
  return file.left(file.size() - 4) + QStringLiteral(".html");
}

int helpContextOf(const QWidget* w) {
  for (const QWidget* at = w; at; at = at->parentWidget()) {
    const QVariant id = at->property("HelpContextID");
    if (id.isValid()) return id.toInt();
    if (at->isWindow()) break;
  }
  return kHelpContents;
}

void showHelp(int context) {
  const QString page = helpPage();
  if (!QFileInfo(page).isFile()) {
    showNotice(0, 0, QStringLiteral("Die Hilfedatei fehlt: ") + QDir::toNativeSeparators(page));
    return;
  }
  if (!g_help) {
    g_help = new QTextBrowser;
    g_help->setObjectName(QStringLiteral("Hilfe"));
    g_help->setAttribute(Qt::WA_DeleteOnClose, false);
    g_help->resize(700, 560);
  }
  QUrl url = QUrl::fromLocalFile(page);
  if (context != kHelpContents) url.setFragment(QString::number(context));
  // The language may have changed since the last page was shown.
  g_help->setSource(QUrl());
  g_help->setSource(url);
  if (context == kHelpContents) g_help->scrollToAnchor(QString());
  g_help->setWindowTitle(g_help->documentTitle());
  // It opens over the main window, as every window of the program does; once
  // open, it stays where the user put it.
  const bool opening = !g_help->isVisible();
  g_help->show();
  if (opening) placeOverMainWindow(g_help);
  g_help->raise();
}

QTextBrowser* helpWindow() { return g_help; }

void installHelp() {
  WindowRegistry::instance().registerProcedure(ProcedureId::Help, [] { showHelp(kHelpContents); });
  static QPointer<HelpKey> key;
  if (!key && qApp) {
    key = new HelpKey(qApp);
    qApp->installEventFilter(key);
  }
}

}  // namespace svc
