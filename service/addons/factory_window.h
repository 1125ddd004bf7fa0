#pragma once
// The three factory-parameter windows: thin views over
// addons::FactoryParameters, registered with the window registry under their
// window names.
#include "addons/factory_parameters.h"

#include <QWidget>

#include <array>
#include <memory>

class QLabel;
class QPushButton;
class QTextEdit;

namespace addons {

class FactoryWindow : public QWidget, public FactoryHost {
  Q_OBJECT
 public:
  // `engine` null: the program's engine.
  explicit FactoryWindow(FactoryFamily family, engine::CommEngine* engine = nullptr, QWidget* parent = nullptr);
  ~FactoryWindow() override;

  FactoryParameters& flows() { return *flows_; }
  QPushButton* Command(int i) const { return commands_.at(size_t(i)); }
  QPushButton* Abbruch() const { return abbruch_; }
  QTextEdit* OutputWindow() const { return output_; }
  QLabel* Statuszeile() const { return status_; }

  void Command_Click(int index);
  void Abbruch_Click();
  // Form_Activate (run queued after every show).
  void Form_Activate();

  // FactoryHost
  QString text(int group, int number) override;
  bool ask(const QString& question) override;
  void notice(const QString& message) override;
  QString fileDialog(const QString& mode, const QString& root) override;
  bool portOpen() override;
  void requestParameterMode() override;
  void endServiceFunction() override;
  std::array<uint8_t, 3> headRevision() override;
  void registerZelkLists(const std::vector<parameters::ZelkListEntry>& entries) override;
  void changed() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ObjektePositionieren();
  void showState();

  FactoryFamily family_;
  engine::CommEngine& engine_;
  std::unique_ptr<FactoryParameters> flows_;
  std::array<QPushButton*, 3> commands_{};
  QPushButton* abbruch_ = nullptr;
  QTextEdit* output_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* logo_ = nullptr;
  size_t shownLines_ = 0;
};

// Registers the three windows with svc::WindowRegistry.
void registerFactoryWindows();

}  // namespace addons
