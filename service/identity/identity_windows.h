/*
 * Two Qt widgets each own their model object by value, so a model lives exactly as long as its
 * window. The models report changes through a callback, and the windows then show the state anew.
 * The serial-number window is itself the host of its entry, so the entry's requests for texts,
 * procedures and redraws come back to the same object.
 */
#pragma once
// The key-tag window (M_Kopf_Rfid_Gen) and the serial-number window
// (Palvo_SerienNrEingabe): thin views over KeyTagEditor and SerialNumberEntry.
#include "identity/key_tag.h"
#include "identity/serial_numbers.h"

#include <QWidget>

#include <array>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace identity {

class KeyTagWindow : public QWidget {
  Q_OBJECT
 public:
  explicit KeyTagWindow(QWidget* parent = nullptr);
  KeyTagEditor& editor() { return editor_; }
  QTableWidget* grid() const { return grid_; }
  // The index is not checked and must be 0 to 2.
  QPushButton* button(int i) const { return buttons_[size_t(i)]; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  KeyTagEditor editor_;
  QTableWidget* grid_ = nullptr;
  std::array<QPushButton*, 3> buttons_{};
  std::array<QRadioButton*, 2> machine_{};
  std::array<QRadioButton*, 5> user_{};
  std::array<QRadioButton*, 20> language_{};
  std::array<QGroupBox*, 4> frames_{};
  std::array<std::array<QCheckBox*, 8>, 4> bits_{};
  bool updating_ = false;
};

class SerialNumberWindow : public QWidget, public SerialNumberHost {
  Q_OBJECT
 public:
  explicit SerialNumberWindow(QWidget* parent = nullptr);
  SerialNumberEntry& entry() { return entry_; }

  QString text(int group, int number) override;
  void callProcedure(svc::ProcedureId id) override;
  void endServiceFunction() override;
  // Runs inside the entry's setters, so a handler that calls a setter unconditionally would
  // recurse.
  void changed() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The entry's constructor only stores this reference. No engine is passed, so the entry falls
  // back to engine::programEngine().
  SerialNumberEntry entry_{*this};
  QLabel* headline_ = nullptr;
  QCheckBox* tickMat_ = nullptr;
  QCheckBox* tickSer_ = nullptr;
  QLabel* matCurrent_ = nullptr;
  QLabel* serCurrent_ = nullptr;
  QLineEdit* matInput_ = nullptr;
  QLineEdit* serInput_ = nullptr;
  QPushButton* apply_ = nullptr;
  QLabel* status_ = nullptr;
  bool syncing_ = false;
  bool setUp_ = false;
};

void registerIdentityWindows();

}  // namespace identity
