#pragma once
// KompaktTest: the communication test window of a single compact or hybrid
// controller, thin over download::KompaktTest. Closing only hides it.
#include <QWidget>

#include <array>
#include <memory>

#include "download/firmware/kompakt_test.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace download {

class FrmKompaktTest : public QWidget {
 public:
  explicit FrmKompaktTest(DownloadContext& context, QWidget* parent = nullptr);
  ~FrmKompaktTest() override;

  KompaktTest& model() { return *model_; }
  void refresh();

 protected:
  // The activation runs when the window gets the focus: when it is shown
  // and whenever it comes back from another window.
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  std::unique_ptr<KompaktTest> model_;
  QLineEdit *modulAdresse_, *modultyp_, *modulvariante_, *modulversion_, *adresse_, *anzahl_, *low_, *high_;
  std::array<QLineEdit*, 6> lowBlock_{}, highBlock_{};
  QRadioButton *lesen_, *schreiben_;
  QPushButton *single_, *zyklus_, *download_, *abbruch_;
  QCheckBox* texte_;
  QLabel *counter_, *status_;
  bool refreshing_ = false;
};

void registerKompaktTestWindow();

}  // namespace download
