#pragma once
// The add-on kit windows: one skeleton widget (controls, layout, row pictures,
// status line, closing) thin over an addons::AddonKits, which a family makes.
#include "addons/addon_kits.h"
#include "lists/list_field_reader.h"

#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QScrollBar;

namespace addons {

class AddonWindow : public QWidget {
  Q_OBJECT
 public:
  using KitsFactory = std::function<std::unique_ptr<AddonKits>(AddonBus& bus)>;
  // `engine` null: the program's engine.
  AddonWindow(const QString& name, KitsFactory make, engine::CommEngine* engine = nullptr, QWidget* parent = nullptr);
  ~AddonWindow() override;

  AddonKits& kits() { return *kits_; }
  QComboBox* ComboAddon(int i) const { return combos_.at(size_t(i)); }
  QCheckBox* AuswahlAddon(int i) const { return checks_.at(size_t(i)); }
  QLabel* DisplayAddon(int i) const { return displays_.at(size_t(i)); }
  QLabel* LabelStatus() const { return status_; }
  QPushButton* CommandAktivieren() const { return aktivieren_; }
  QPushButton* CommandAbbruch() const { return abbruch_; }

  // Form_Activate (run queued after every show and every activation).
  void Form_Activate();
  void ComboAddon_Click(int index);
  // The list drops down: the combo takes the system window colour.
  void ComboAddon_DropDown(int index);
  void AuswahlAddon_Click(int index);
  void CommandAktivieren_Click();

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void layoutRows();
  void showState();
  void drawPicture(int i);
  QStringList choiceTexts(int i) const;
  void fillCombo(int i);
  // QueryUnload: a read or write job the window started runs out before it hides.
  void waitForPendingJob();

  engine::CommEngine& engine_;
  std::unique_ptr<AddonBus> bus_;
  std::unique_ptr<AddonKits> kits_;
  bool activating_ = false;
  bool updating_ = false;
  bool deactivated_ = false;
  QLabel* headline_ = nullptr;
  QFrame* frameKopf_ = nullptr;
  QLabel* kopfAddon_ = nullptr;
  QLabel* kopfCombo_ = nullptr;
  std::array<QFrame*, 4> frames_{};
  std::array<QLabel*, 4> pictures_{}, masks_{}, displays_{}, labels_{};
  std::array<QComboBox*, 4> combos_{};
  std::array<QCheckBox*, 4> checks_{};
  std::array<QString, 4> shownPicture_{};
  QScrollBar* scroll_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* aktivieren_ = nullptr;
  QPushButton* abbruch_ = nullptr;
};

// Reads a table of the installation below maschinendaten\`folder` and keeps
// its path on this computer in kits.lastTable for the messages about it.
std::function<lists::ListFileData(const QString& file)> machineTableReader(AddonKits& kits, const QString& folder);

// The kits of mervoAddons with the program's table folder and CANopen converter.
std::unique_ptr<AddonKits> makeMervoAddons(AddonBus& bus);

// Registers the add-on kit windows with svc::WindowRegistry.
void registerAddonWindows();

// The kits of an STM32 head CPU's window with the program's table folder,
// ZELK converter and message window.
enum class Stm32Line;
std::unique_ptr<AddonKits> makeStm32HeadAddons(AddonBus& bus, Stm32Line line);
// Registers the four add-on kit windows of the STM32 head CPU.
void registerStm32HeadAddonWindows();

}  // namespace addons
