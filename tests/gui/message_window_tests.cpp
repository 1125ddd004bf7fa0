#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "core/frm_meldung.h"
#include "base/program_state.h"
#include "gui_fixture.h"

using guitest::CoreFixture;
using Action = guitest::MessageResponder::Action;

namespace {

const QColor kMessageSalmon(255, 144, 128);
const QColor kLightGreen(128, 255, 128);

// Shows a message, performs `action` once the caller waits, returns the answer.
int answerOf(int buttons, Action action) {
  svc::state().messageResult = svc::showMessage(buttons, 0, QStringLiteral("Weiter?"));
  QTimer::singleShot(0, [action] { guitest::act(action); });
  const int answer = svc::waitForMessageAnswer();
  svc::hideMessage();
  return answer;
}

std::array<bool, 3> visibleButtons() {
  std::array<bool, 3> v{};
  for (int i = 0; i < 3; ++i) v[static_cast<size_t>(i)] = svc::messageWindow()->button(i)->isVisible();
  return v;
}

}  // namespace

// The messages run with the real language application on the fixture file.
class MessageWindow : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    makeTree();
  }
};

TEST_F(MessageWindow, ButtonSets) {
  struct Case {
    int set;
    std::array<bool, 3> visible;
    int defaultButton;  // -1 none
  };
  // "ok" has the focus, which makes it the button Enter presses.
  const Case cases[] = {
      {0, {false, false, false}, -1}, {1, {true, false, false}, 0},
      {2, {false, true, true}, 2},    {3, {false, false, false}, -1},
  };
  for (const Case& c : cases) {
    svc::showMessage(c.set, 0, QStringLiteral("Text"));
    svc::FrmMeldung* w = svc::messageWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible()) << c.set;
    EXPECT_EQ(visibleButtons(), c.visible) << c.set;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w->button(i)->isDefault(), i == c.defaultButton) << c.set << " button " << i;
    EXPECT_EQ(svc::state().messageResult, 0);
    EXPECT_FALSE(svc::state().messageClosed);
    svc::hideMessage();
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(svc::state().messageHidden);
  }
  // "ja" left and "no" right of the centre with one button width between them.
  svc::showMessage(2, 0, QStringLiteral("x"));
  svc::FrmMeldung* w = svc::messageWindow();
  const QRect ja = w->button(1)->geometry(), no = w->button(2)->geometry();
  EXPECT_EQ(ja.top(), no.top());
  EXPECT_EQ(no.left() - ja.right() - 1, ja.width());
  EXPECT_NEAR((ja.left() + no.right()) / 2.0, w->width() / 2.0, 2.0);
  svc::hideMessage();
}

TEST_F(MessageWindow, AnswersByButtonKeyAndCloseBox) {
  struct Case {
    const char* name;
    int set;
    Action action;
    int answer;
    bool closed;
  };
  const Case cases[] = {
      {"ja", 2, Action::Click1, 2, false},
      {"no", 2, Action::Click2, 3, false},
      {"Enter on a question", 2, Action::Enter, 3, false},
      {"close box on a question", 2, Action::CloseBox, 3, true},
      {"ok", 1, Action::Click0, 1, false},
      {"Escape on a notice", 1, Action::Escape, 1, false},
      {"Enter on a notice", 1, Action::Enter, 1, false},
      {"close box on a notice", 1, Action::CloseBox, 0, true},
      {"close box without buttons", 0, Action::CloseBox, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answerOf(c.set, c.action), c.answer) << c.name;
    EXPECT_EQ(svc::state().messageClosed, c.closed) << c.name;
    // The close box only hides the window: it stays loaded for the next message.
    ASSERT_NE(svc::messageWindow(), nullptr) << c.name;
    EXPECT_FALSE(svc::messageWindow()->isVisible()) << c.name;
  }
  // Escape on a question and on a notice without buttons does nothing.
  for (int set : {0, 2}) {
    svc::showMessage(set, 0, QStringLiteral("x"));
    guitest::act(Action::Escape);
    EXPECT_EQ(svc::state().messageResult, 0) << set;
    EXPECT_TRUE(svc::messageWindow()->isVisible()) << set;
    svc::hideMessage();
  }
}

TEST_F(MessageWindow, ColoursFollowTheNumberOrStayAsTheyWere) {
  struct Step {
    int colour;
    QColor expected;
  };
  const Step steps[] = {
      {0, svc::FrmMeldung::designColour()},
      {4, kMessageSalmon},
      {0, kMessageSalmon},  // no colour: the previous message's colour stays
      {3, kLightGreen},
      {2, QColor(255, 255, 0)},
      {1, QColor(192, 192, 192)},
      {9, QColor(192, 192, 192)},
  };
  for (const Step& s : steps) {
    svc::showMessage(1, s.colour, QStringLiteral("Farbe"));
    EXPECT_EQ(svc::messageWindow()->labelColour(), s.expected) << s.colour;
    svc::hideMessage();
  }
  // Closed while all windows are closed: the window goes, and the next
  // message has the design colour again.
  svc::showMessage(1, 4, QStringLiteral("rot"));
  svc::closeAllForms();
  EXPECT_TRUE(svc::state().messageClosed);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(svc::messageWindow(), nullptr);
  svc::showMessage(1, 0, QStringLiteral("neu"));
  EXPECT_EQ(svc::messageWindow()->labelColour(), svc::FrmMeldung::designColour());
  svc::hideMessage();
}

TEST_F(MessageWindow, SizeFollowsTheText) {
  svc::showMessage(0, 0, QStringLiteral("Eine Zeile"));
  const QSize one = svc::messageWindow()->size();
  svc::showMessage(0, 0, QStringLiteral("Eine Zeile\nZwei Zeilen\nDrei Zeilen"));
  const QSize three = svc::messageWindow()->size();
  EXPECT_GT(three.height(), one.height());
  // A short question is widened to four button widths (4 x 1800 twips).
  svc::showMessage(2, 0, QStringLiteral("?"));
  EXPECT_EQ(svc::messageWindow()->width(), 480);
  QLabel* label = svc::messageWindow()->label();
  EXPECT_NEAR(label->geometry().center().x(), 240, 2);
  // Buttons sit below the text.
  EXPECT_GT(svc::messageWindow()->button(1)->geometry().top(), label->geometry().bottom());
  svc::hideMessage();
}

TEST_F(MessageWindow, ASecondMessageTakesOverTheFirstCallersWait) {
  svc::state().messageResult = svc::showMessage(2, 0, QStringLiteral("erste Frage"));
  QTimer::singleShot(0, [] {
    svc::showMessage(1, 3, QStringLiteral("zweite Meldung"));
    EXPECT_EQ(svc::state().messageResult, 0);
    QTimer::singleShot(0, [] { guitest::act(Action::Click0); });
  });
  EXPECT_EQ(svc::waitForMessageAnswer(), 1);
  EXPECT_EQ(svc::messageWindow()->label()->text(), QStringLiteral("zweite Meldung"));
  svc::hideMessage();
}

TEST_F(MessageWindow, AModalWindowIsClosedSoTheMessageCanBeAnswered) {
  QDialog modal;
  modal.setModal(true);
  modal.show();
  ASSERT_EQ(QApplication::activeModalWidget(), &modal);
  svc::showMessage(1, 4, QStringLiteral("Fehler"));
  EXPECT_TRUE(svc::state().messageRetried);
  EXPECT_FALSE(modal.isVisible());
  EXPECT_FALSE(svc::machineState().ClosingAllForms);
  ASSERT_NE(svc::messageWindow(), nullptr);
  EXPECT_TRUE(svc::messageWindow()->isVisible());
  svc::hideMessage();

  svc::showMessage(1, 0, QStringLiteral("ohne modales Fenster"));
  EXPECT_FALSE(svc::state().messageRetried);
  svc::hideMessage();
}

TEST_F(MessageWindow, LanguageIsAppliedUnlessEndingOrInError) {
  int applied = 0;
  svc::setLanguageApplier([&] { ++applied; });
  svc::showMessage(0, 0, QStringLiteral("a"));
  EXPECT_EQ(applied, 1);
  svc::state().languageError = true;
  svc::showMessage(0, 0, QStringLiteral("b"));
  EXPECT_EQ(applied, 1);
  svc::state().languageError = false;
  svc::state().programEnding = 1;
  svc::showMessage(0, 0, QStringLiteral("c"));
  EXPECT_EQ(applied, 1);
  svc::hideMessage();
}

TEST_F(MessageWindow, MainWindowIsNotSetUpAgainAfterAMessage) {
  auto w = makeWindow();
  ASSERT_TRUE(w->load());
  w->show();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->setUpCount() == 1; }, 2000));

  svc::showMessage(1, 0, QStringLiteral("Hinweis"));
  svc::messageWindow()->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == svc::messageWindow(); }, 2000));
  svc::hideMessage();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == w.get(); }, 2000));
  QTest::qWait(20);
  EXPECT_EQ(w->setUpCount(), 1);
  EXPECT_FALSE(svc::state().messageHidden);  // the activation only cleared it

  // Any other activation sets the window up again.
  QDialog other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &other; }, 2000));
  other.hide();
  w->activateWindow();
  EXPECT_TRUE(QTest::qWaitFor([&] { return w->setUpCount() == 2; }, 2000));
}

// A message shown while the user works in another window (a parameter editor
// during its write) belongs to that window: it is kept in front of it, and
// closing it hands the focus back to it instead of the main window.
TEST_F(MessageWindow, BelongsToTheWindowTheUserWorksIn) {
  QWidget main;
  svc::setMainWindow(&main);
  main.show();
  QWidget editor;
  editor.setWindowTitle(QStringLiteral("Editor"));
  editor.show();
  editor.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
  svc::showMessage(1, 4, QStringLiteral("Bitte warten"));
  ASSERT_NE(svc::messageWindow(), nullptr);
  ASSERT_NE(svc::messageWindow()->windowHandle(), nullptr);
  EXPECT_EQ(svc::messageWindow()->windowHandle()->transientParent(), editor.windowHandle());
  svc::hideMessage();

  // Without a window of the user's own the message belongs to the main window.
  editor.hide();
  main.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
  svc::showMessage(1, 4, QStringLiteral("Fehler"));
  EXPECT_EQ(svc::messageWindow()->windowHandle()->transientParent(), main.windowHandle());
  svc::hideMessage();
  svc::setMainWindow(nullptr);
}
