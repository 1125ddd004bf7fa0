#pragma once
// The message window frmMeldung and the program's way to report and ask:
// showMessage() lays the window out around a text, picks the buttons and the
// label colour and shows it modeless, returning at once; the caller waits,
// with window events going on, until the user answered or closed it, and then
// calls hideMessage(). waitForMessageAnswer() and askQuestion() are that
// caller's side, done once for everybody.
//
// Button sets: 0 none; 1 "ok" (Escape presses it); 2 "ja" and "no" ("no" is
// the default, Enter presses it). Colours of the label: 1 light grey, 2 yellow,
// 3 light green, 4 salmon; any other value keeps the colour of the last
// message (the design colour for a new window).
// Answers in state().messageResult: 1 "ok", 2 "ja", 3 "no"; the close box
// sets state().messageClosed and only hides the window, except while all
// windows are closed (machineState().ClosingAllForms), when it is really closed.
#include <QDialog>
#include <QString>

#include <array>
#include <functional>

class QLabel;
class QPushButton;

namespace svc {

class FrmMeldung : public QDialog {
  Q_OBJECT
 public:
  explicit FrmMeldung(QWidget* parent = nullptr);
  ~FrmMeldung() override;

  QLabel* label() const { return label_; }
  QPushButton* button(int index) const { return buttons_.at(static_cast<size_t>(index)); }
  // Caption setter of the message window's language group (numbers 1..3 are
  // the captions of buttons 0..2); false for a number it does not know.
  bool setCaption(int number, const QString& text);

  // Lays the window out for one message (steps of showMessage).
  void layoutFor(int buttons, int colour, const QString& text);
  // The colour the label shows now.
  QColor labelColour() const;
  static QColor designColour();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLabel* label_;
  std::array<QPushButton*, 3> buttons_{};
  QPushButton* cancelButton_ = nullptr;
};

// Colours by number (invalid QColor for numbers without a colour).
QColor messageColour(int colour);

// Shows the message window (creating it when needed); returns 0 at once.
int showMessage(int buttons, int colour, const QString& text);
// Hides the message window; sets state().messageHidden. Never fails.
void hideMessage();
// The message window if it exists (nullptr otherwise).
FrmMeldung* messageWindow();

// The caller's wait for a notice (set 0 or 1) or a question (set 2): keeps the
// window in front and processes events until the user answered or closed it.
// A closed question counts as "no" (3). Returns state().messageResult.
int waitForMessageAnswer();

// showMessage + wait + hideMessage for a notice; returns the answer.
int showNotice(int buttons, int colour, const QString& text);
// showMessage + wait + hideMessage for a question; true only on "ja".
bool askQuestion(int colour, const QString& text);

// The language application that showMessage runs after showing the window
// (unless the program is ending or the language is in error); set by the
// program at start-up.
void setLanguageApplier(std::function<void()> apply);

// The main window, which closing all windows keeps.
void setMainWindow(QWidget* window);
QWidget* mainWindow();

// Closes every top-level window except the main window, with
// machineState().ClosingAllForms set meanwhile; a window that refuses is skipped.
void closeAllForms();

}  // namespace svc
