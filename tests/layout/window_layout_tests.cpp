// Every window of the program, opened once the way the program opens it (the
// main window loaded on the shipped install tree, then each registered window
// through the window registry), on the screen size this run was started with
// (TX_TEST_SCREEN). Each caption must fit its control: a technician reads
// it before acting. Each window must lie on the screen: without a window
// manager nobody moves it there. A picture of every window lands under the
// build folder.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QTextBrowser>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QTableView>
#include <QTextDocument>

#include "app/dispatch.h"
#include "app/online_binding.h"
#include "core/frm_meldung.h"
#include "core/help.h"
#include "base/program_state.h"
#include "base/wait.h"
#include "app/program_windows.h"
#include "core/window_registry.h"
#include "core/wrap_button.h"
#include "gui_fixture.h"

using guitest::CoreFixture;
using guitest::MessageResponder;

namespace {

QString screenName() {
  const QSize s = QGuiApplication::primaryScreen()->size();
  return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

// The window's picture under a strip with its title, which the picture of
// its client area alone would not show.
void savePicture(QWidget* w, const QString& name) {
  const QString dir = QStringLiteral(SCREENSHOT_DIR "/") + screenName();
  QDir().mkpath(dir);
  const QPixmap client = w->grab();
  const int strip = QFontMetrics(QApplication::font()).height() + 8;
  QPixmap picture(client.width(), client.height() + strip);
  picture.fill(QColor(60, 60, 90));
  QPainter painter(&picture);
  painter.setPen(Qt::white);
  painter.drawText(QRect(6, 0, client.width() - 12, strip), Qt::AlignVCenter | Qt::AlignLeft, w->windowTitle());
  painter.drawPixmap(0, strip, client);
  painter.end();
  picture.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

QString pathOf(const QWidget* w, const QWidget* window) {
  QString path = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
  for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
    if (!p->objectName().isEmpty()) path = p->objectName() + QLatin1Char('/') + path;
  return path;
}

// The width and height a text takes in `font`, line by line; the mnemonic
// marker of a button caption takes no room.
QSize textSize(const QFont& font, QString text, bool mnemonic) {
  if (mnemonic) text.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&')).replace(QChar(1), QLatin1Char('&'));
  const QFontMetrics fm(font);
  const QStringList lines = text.split(QLatin1Char('\n'));
  int width = 0;
  for (const QString& line : lines) width = std::max(width, fm.horizontalAdvance(line));
  return {width, fm.height() * int(lines.size())};
}

// What does not fit, one line per control: "path: needs WxH, has WxH: text".
class CaptionCheck {
 public:
  explicit CaptionCheck(QWidget* window) : window_(window) {}

  QStringList run() {
    for (QWidget* w : window_->findChildren<QWidget*>()) {
      if (!w->isVisibleTo(window_) || w->width() <= 0 || w->height() <= 0 || w->isWindow()) continue;
      if (auto* b = qobject_cast<QAbstractButton*>(w)) button(b);
      else if (auto* l = qobject_cast<QLabel*>(w)) label(l);
      else if (auto* g = qobject_cast<QGroupBox*>(w)) groupBox(g);
      else if (auto* h = qobject_cast<QHeaderView*>(w)) header(h);
      else if (auto* t = qobject_cast<QTableView*>(w)) headingRow(t);
    }
    return misfits_;
  }

 private:
  void report(const QWidget* w, const QString& what, QSize need, QSize have, const QString& text) {
    misfits_ << QStringLiteral("%1%2: needs %3x%4, has %5x%6: \"%7\"")
                    .arg(pathOf(w, window_), what)
                    .arg(need.width()).arg(need.height()).arg(have.width()).arg(have.height())
                    .arg(text);
  }
  void fits(const QWidget* w, const QString& what, QSize need, QRect have, const QString& text) {
    if (need.width() > have.width() || need.height() > have.height()) report(w, what, need, have.size(), text);
  }

  void button(QAbstractButton* b) {
    if (b->text().isEmpty()) return;
    if (auto* wrap = qobject_cast<svc::WrapButton*>(b)) {
      const QRect area = wrap->captionRect();
      const QRect need = QFontMetrics(b->font()).boundingRect(area, svc::WrapButton::kCaptionFlags, b->text());
      fits(b, {}, need.size(), area, b->text());
      return;
    }
    QStyleOptionButton option;
    option.initFrom(b);
    option.text = b->text();
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    if (qobject_cast<QCheckBox*>(b)) element = QStyle::SE_CheckBoxContents;
    else if (qobject_cast<QRadioButton*>(b)) element = QStyle::SE_RadioButtonContents;
    QRect area = b->style()->subElementRect(element, &option, b);
    if (element == QStyle::SE_PushButtonContents) {
      const int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, b) / 2;
      area.adjust(margin, 0, -margin, 0);
    }
    fits(b, {}, textSize(b->font(), b->text(), true), area, b->text());
  }

  void label(QLabel* l) {
    const QString text = l->text();
    if (text.isEmpty() || !l->pixmap().isNull()) return;
    QRect area = l->contentsRect();
    const int m = l->margin() + std::max(0, l->indent());
    area.adjust(m, m, -m, -m);
    if (l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
      QTextDocument doc;
      doc.setDefaultFont(l->font());
      doc.setHtml(text);
      if (l->wordWrap()) doc.setTextWidth(area.width());
      doc.setDocumentMargin(0);
      fits(l, {}, doc.size().toSize(), area, doc.toPlainText());
      return;
    }
    if (l->wordWrap()) {
      // The label's own measure of its wrapped text at its width.
      const QRect need = QFontMetrics(l->font()).boundingRect(area, int(l->alignment()) | Qt::TextWordWrap, text);
      fits(l, {}, QSize(need.width(), l->heightForWidth(l->width()) - (l->height() - area.height())), area, text);
      return;
    }
    fits(l, {}, textSize(l->font(), text, false), area, text);
  }

  void groupBox(QGroupBox* g) {
    if (g->title().isEmpty()) return;
    QStyleOptionGroupBox option;
    option.initFrom(g);
    option.text = g->title();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    option.textAlignment = g->alignment();
    const QRect label = g->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, g);
    const QSize need = textSize(g->font(), g->title(), true);
    fits(g, QStringLiteral(" title"), need, label.intersected(g->rect()), g->title());
  }

  void header(QHeaderView* h) {
    QAbstractItemModel* model = h->model();
    if (!model) return;
    const int margin = h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
    for (int i = 0; i < h->count(); ++i) {
      if (h->isSectionHidden(i) || h->sectionSize(i) <= 0) continue;
      const QString text = model->headerData(i, h->orientation(), Qt::DisplayRole).toString();
      if (text.isEmpty()) continue;
      QFont font = h->font();
      const QVariant role = model->headerData(i, h->orientation(), Qt::FontRole);
      if (role.canConvert<QFont>()) font = qvariant_cast<QFont>(role).resolve(font);
      const QRect have = h->orientation() == Qt::Horizontal ? QRect(0, 0, h->sectionSize(i) - 2 * margin, h->height())
                                                              : QRect(0, 0, h->width() - 2 * margin, h->sectionSize(i));
      // A header that wraps its captions breaks them into lines.
      const QSize need = h->defaultAlignment() & Qt::TextWordWrap
                             ? QFontMetrics(font).boundingRect(have, Qt::TextWordWrap, text).size()
                             : textSize(font, text, false);
      fits(h, QStringLiteral(" section %1").arg(i), need, have, text);
    }
  }

  // A grid without a header of the toolkit shows its headings in its first
  // row (the grids of the test windows, the error archives, the bus views):
  // each heading must fit its cell, as a header section's caption must.
  void headingRow(QTableView* t) {
    if (!t->horizontalHeader()->isHidden()) return;
    QAbstractItemModel* model = t->model();
    if (!model || model->rowCount() == 0 || t->isRowHidden(0) || t->rowHeight(0) <= 0) return;
    // The style elides a caption wider than the cell less its text margins;
    // a grid that elides nothing draws into the margins, up to the cell's edge.
    const int margin =
        t->textElideMode() == Qt::ElideNone ? 0 : t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, t) + 1;
    for (int c = 0; c < model->columnCount(); ++c) {
      if (t->isColumnHidden(c) || t->columnWidth(c) <= 0) continue;
      const QModelIndex index = model->index(0, c);
      // A blank at either end (a number's sign place) takes no ink.
      const QString text = model->data(index, Qt::DisplayRole).toString().trimmed();
      if (text.isEmpty()) continue;
      QFont font = t->font();
      const QVariant role = model->data(index, Qt::FontRole);
      if (role.canConvert<QFont>()) font = qvariant_cast<QFont>(role).resolve(font);
      const QRect cell = t->visualRect(index);
      const QRect have(0, 0, std::max(0, cell.width() - 2 * margin), cell.height());
      const QSize need = t->wordWrap() ? QFontMetrics(font).boundingRect(have, Qt::TextWordWrap, text).size()
                                       : textSize(font, text, false);
      fits(t, QStringLiteral(" heading %1").arg(c), need, have, text);
    }
  }

  QWidget* window_;
  QStringList misfits_;
};

// Closes each message window and file dialog that shows while the windows
// open (a missing file, a question, the evaluation window's log file): told
// by the window's show event, it acts through a queued call, which runs in
// whatever wait the program is in, a wait for that very message included. It
// keeps the texts it closed, for the report of a run that did not end.
class Closer : public QObject {
 public:
  Closer() { QCoreApplication::instance()->installEventFilter(this); }
  ~Closer() override { QCoreApplication::instance()->removeEventFilter(this); }

  QStringList closed() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    if (auto* message = qobject_cast<svc::FrmMeldung*>(watched)) {
      QMetaObject::invokeMethod(this, [this, m = QPointer<svc::FrmMeldung>(message)] {
        // A message shown again, its text replaced, is the same window.
        if (!m || m != svc::messageWindow() || !m->isVisible()) return;
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          closed_ << m->label()->text();
        }
        guitest::act(MessageResponder::Action::CloseBox);
      }, Qt::QueuedConnection);
    } else if (auto* dialog = qobject_cast<QFileDialog*>(watched)) {
      QMetaObject::invokeMethod(this, [this, d = QPointer<QFileDialog>(dialog)] {
        if (!d || !d->isVisible()) return;
        // The toolkit's own dialog, as the program shows it: a picture, and
        // its captions must fit as a window's do.
        savePicture(d, QStringLiteral("QFileDialog_") + (d->parentWidget() ? d->parentWidget()->window()->objectName() : QString()));
        const QStringList cut = CaptionCheck(d).run();
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          dialogMisfits_ << cut;
        }
        d->reject();
      }, Qt::QueuedConnection);
    }
    return false;
  }

 public:
  QStringList dialogMisfits() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return dialogMisfits_;
  }

 private:
  mutable std::mutex mutex_;
  QStringList closed_;
  QStringList dialogMisfits_;
};

// Ends a run that does not finish within its bound as a failure, with the
// messages closed so far and the message window's state: a wait for an answer
// that nobody can give would otherwise hold the run until ctest's time-out,
// with nothing to say why.
class RunBound {
 public:
  RunBound(std::chrono::seconds bound, const Closer& closer)
      : thread_([this, bound, &closer] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (done_.wait_for(lock, bound, [this] { return finished_; })) return;
          const QStringList closed = closer.closed();
          const svc::ProgramState& st = svc::state();
          std::fprintf(stderr, "the windows did not all open within %lld s; waits running %d, "
                       "message closed %d, answer %d; messages closed (last first):\n",
                       static_cast<long long>(bound.count()), svc::activeWaits(), int(st.messageClosed),
                       st.messageResult);
          for (auto it = closed.crbegin(); it != closed.crend() && it - closed.crbegin() < 10; ++it)
            std::fprintf(stderr, "  %s\n", qPrintable(*it));
          std::fflush(stderr);
          std::_Exit(1);
        }) {}
  ~RunBound() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

class WindowLayout : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    // The shipped tree as the installation stages it, pictures included.
    const QString from = QStringLiteral(TX_STAGED_ROOT);
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString file = it.next();
      const QString to = root() + file.mid(from.size());
      QDir().mkpath(QFileInfo(to).path());
      ASSERT_TRUE(QFile::copy(file, to)) << to.toStdString();
    }
    svc::WindowRegistry::instance().reset();
    svc::registerProgramWindows();
  }
  void TearDown() override {
    svc::WindowRegistry::instance().reset();
    CoreFixture::TearDown();
  }

  // The misfits of one window, and whether it lies on the screen.
  void check(QWidget* w, const QString& name) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    savePicture(w, name);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The key-tag window is designed 16050 twips wide, wider than the
    // 1024-pixel screen; it keeps its left edge and title bar on it.
    const bool widerThanScreen = name == QLatin1String("M_Kopf_Rfid_Gen") && w->frameGeometry().width() > screen.width();
    if (widerThanScreen) EXPECT_EQ(w->frameGeometry().left(), screen.left());
    if (w->isVisible() && !widerThanScreen && !screen.contains(w->frameGeometry()))
      offScreen << QStringLiteral("%1 at %2,%3 %4x%5")
                       .arg(name)
                       .arg(w->frameGeometry().x()).arg(w->frameGeometry().y())
                       .arg(w->frameGeometry().width()).arg(w->frameGeometry().height());
    // Opened over the main window, not at the screen's corner.
    if (w != mainWindow && w->isVisible() && !widerThanScreen) {
      const QPoint off = w->frameGeometry().center() - mainWindow->frameGeometry().center();
      if (std::abs(off.x()) > 2 || std::abs(off.y()) > 2)
        offCentre << QStringLiteral("%1 centre off by %2,%3").arg(name).arg(off.x()).arg(off.y());
    }
    for (const QString& m : CaptionCheck(w).run()) {
      misfits << name + QLatin1Char(' ') + m;
    }
  }

  QStringList misfits;
  QStringList offScreen;
  QStringList offCentre;
  QWidget* mainWindow = nullptr;
};

}  // namespace

TEST_F(WindowLayout, EveryWindowShowsItsCaptionsWholeAndLiesOnTheScreen) {
  // Messages a window shows at its opening (a missing file, a question) are
  // closed whenever they show, the same text again included; they are no
  // part of this test.
  const Closer closer;
  // A few seconds alone; the bound leaves room for a loaded machine and
  // stays within ctest's time-out.
  const RunBound bound(std::chrono::seconds(200), closer);
  auto main = makeWindow();
  mainWindow = main.get();
  ASSERT_TRUE(main->load());
  main->show();
  // Without a machine the windows open in the offline test mode, which
  // counts as online and answers their reads with nothing.
  main->menuClick(QStringLiteral("mnuofflinemode"));
  ASSERT_TRUE(svc::machineState().OfflineTestMode);
  check(main.get(), QStringLiteral("frmService"));

  svc::WindowRegistry& registry = svc::WindowRegistry::instance();
  const std::vector<svc::WindowId> ids = registry.registeredWindows();
  ASSERT_GT(ids.size(), 50u);
  for (svc::WindowId id : ids) {
    const QString name = svc::windowName(id);
    QWidget* w = registry.show(id, false);
    ASSERT_TRUE(w) << name.toStdString();
    EXPECT_FALSE(registry.isPlaceholder(id)) << name.toStdString();
    check(w, name);
    w->hide();
  }
  // The help window opens over the main window too.
  svc::showHelp(svc::kHelpContents);
  ASSERT_TRUE(svc::helpWindow() && svc::helpWindow()->isVisible());
  check(svc::helpWindow(), QStringLiteral("Hilfe"));
  svc::helpWindow()->hide();
  misfits << closer.dialogMisfits();
  // The windows go before the main window whose engine they use.
  registry.closeAndForgetWindows();
  EXPECT_TRUE(misfits.isEmpty()) << misfits.size() << " captions cut:\n" << misfits.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(offCentre.isEmpty()) << "windows not centred on the main window:\n" << offCentre.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(offScreen.isEmpty()) << "windows off the screen:\n" << offScreen.join(QLatin1Char('\n')).toStdString();
}

// The menus and tiles reach their windows through the dispatch table, other
// windows by their ids: each id of the list has its window once the program
// has started (none opens a placeholder), and each function and family has
// one row, since a second would never be reached.
TEST_F(WindowLayout, EveryWindowIdAndEveryDispatchRowHasItsWindow) {
  auto main = makeWindow();
  const std::vector<svc::WindowId> registered = svc::WindowRegistry::instance().registeredWindows();
  const auto isRegistered = [&registered](svc::WindowId id) {
    return std::find(registered.begin(), registered.end(), id) != registered.end();
  };
  for (svc::WindowId id : svc::allWindowIds()) {
    EXPECT_TRUE(isRegistered(id)) << svc::windowIdText(id);
    // The caption tables find a window by its object name: the id's name.
    EXPECT_EQ(svc::WindowRegistry::instance().window(id)->objectName(), svc::windowName(id));
  }
  svc::WindowRegistry::instance().closeAndForgetWindows();

  std::set<std::pair<svc::MainFunction, engine::Family>> rows;
  for (const svc::DispatchRow& row : svc::dispatchTable()) {
    EXPECT_TRUE(rows.emplace(row.function, row.family).second)
        << "function " << int(row.function) << ", family " << int(row.family) << " twice";
    for (const svc::DispatchWindow& w : row.windows)
      if (w.when != svc::When::Never) EXPECT_TRUE(isRegistered(w.window)) << svc::windowIdText(w.window);
  }
}

// Menus, windows and models run procedures by their ids. Once the program has
// started as main() starts it (the main window, the program's windows, going
// online bound to the main window), each id of the list has its procedure: an
// id nobody registers fails here instead of a click that does nothing.
TEST_F(WindowLayout, EveryProcedureIdHasItsProcedureOnceTheProgramStarted) {
  auto main = makeWindow();
  const auto online = svc::bindOnline(*main, fakeLibraries());
  for (svc::ProcedureId id : svc::allProcedureIds())
    EXPECT_TRUE(svc::WindowRegistry::instance().hasProcedure(id)) << svc::procedureIdText(id);
}
