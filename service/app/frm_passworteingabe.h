#pragma once
// frmPassworteingabe: the entry of the supervisor password, and its change
// (PasswordChangeMode, set by the menu before the window is shown). An
// accepted entry switches the program into supervisor mode for the rest of
// the run: the main window's icon and menus follow. The stored password is
// only ever a salted digest; the plain entry is never stored or logged.
#include <QWidget>

#include "base/supervisor_access.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace svc {

class FrmService;

// Supervisor mode on: SupervisorMode, the main window's icon and menus.
void enterSupervisorMode(FrmService& main);

class FrmPassworteingabe : public QWidget {
  Q_OBJECT
 public:
  explicit FrmPassworteingabe(FrmService& main, QWidget* parent = nullptr);

  QLineEdit* Passwort1() const { return passwort1_; }
  QLineEdit* Passwort2() const { return passwort2_; }
  QLabel* Label1() const { return label1_; }
  QLabel* Label11() const { return label11_; }
  QLabel* Label2() const { return label2_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* abbruch() const { return abbruch_; }
  bool changeMode() const { return changeMode_; }

  void ok_Click();
  void abbruch_Click();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void activate();
  void arrange();
  void refuse(const QString& text, bool both);

  FrmService& main_;
  QLabel* label1_ = nullptr;
  QLabel* label11_ = nullptr;
  QLabel* label2_ = nullptr;
  QLineEdit* passwort1_ = nullptr;
  QLineEdit* passwort2_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* abbruch_ = nullptr;
  bool changeMode_ = false;
  bool setUp_ = false;
};

}  // namespace svc
