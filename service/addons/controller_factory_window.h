#pragma once
// The factory-parameter windows of the hybrid, compact, Mervo and STM32
// compact controllers: thin views over addons::ControllerFactory, registered
// with the window registry under their window names.
#include "addons/controller_factory.h"

#include <QWidget>

#include <array>
#include <memory>

class QLabel;
class QPushButton;
class QTextEdit;

namespace addons {

class ControllerFactoryWindow : public QWidget, public ControllerFactoryHost {
  Q_OBJECT
 public:
  // `engine` null: the program's engine.
  explicit ControllerFactoryWindow(ControllerKind kind, engine::CommEngine* engine = nullptr, QWidget* parent = nullptr);
  ~ControllerFactoryWindow() override;

  ControllerFactory& flows() { return *flows_; }
  QPushButton* Command(int i) const { return commands_.at(size_t(i)); }
  QPushButton* Abbruch() const { return abbruch_; }
  QTextEdit* OutputWindow() const { return output_; }
  QLabel* Statuszeile() const { return status_; }

  void Command_Click(int index);
  void Abbruch_Click();
  void Form_Activate();

  // ControllerFactoryHost
  QString text(int group, int number) override;
  bool ask(const QString& question) override;
  void notice(const QString& message) override;
  QString fileDialog(const QString& mode, const QString& root) override;
  bool portOpen() override;
  void requestParameterMode() override;
  void parameterModeOff() override;
  void endServiceFunction() override;
  void registerCanList() override;
  void changed() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ObjektePositionieren();
  void showState();
  void callProcedure(const char* name);

  ControllerKind kind_;
  engine::CommEngine& engine_;
  std::unique_ptr<ControllerFactory> flows_;
  std::array<QPushButton*, 3> commands_{};
  QPushButton* abbruch_ = nullptr;
  QTextEdit* output_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* logo_ = nullptr;
  size_t shownLines_ = 0;
};

// Registers the four windows with svc::WindowRegistry.
void registerControllerFactoryWindows();

}  // namespace addons
