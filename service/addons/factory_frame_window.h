#pragma once
// The frame every factory-parameter window shows: three commands, Abbruch, the
// progress log and the status line, their layout, and the program services the
// flows ask of a window (texts, messages, the file dialog, the port, the end of
// the service function). A window adds its flows and its own services on top.
#include "addons/factory_parameters.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <vector>

class QLabel;
class QPushButton;
class QTextEdit;

namespace addons {

class FactoryFrameWindow : public QWidget, public virtual FactoryHost {
  Q_OBJECT
 public:
  ~FactoryFrameWindow() override;

  QPushButton* Command(int i) const { return commands_.at(size_t(i)); }
  QPushButton* Abbruch() const { return abbruch_; }
  QTextEdit* OutputWindow() const { return output_; }
  QLabel* Statuszeile() const { return status_; }

  void Command_Click(int index);
  void Abbruch_Click();
  // Form_Activate (run queued after every show).
  void Form_Activate();

  // FactoryHost: the services every window offers alike.
  QString text(int group, int number) override;
  bool ask(const QString& question) override;
  void notice(const QString& message) override;
  QString fileDialog(const QString& mode, const QString& root) override;
  bool portOpen() override;
  void endServiceFunction() override;

 protected:
  // `engine` null: the program's engine. The window named `name` is laid out
  // by the derived window once its flows exist (ObjektePositionieren).
  FactoryFrameWindow(const QString& name, engine::CommEngine* engine, QWidget* parent);

  // The flows behind the frame.
  virtual bool activateFlows(bool& messageHidden) = 0;
  virtual void runCommand(int index) = 0;
  // Abbruch_Click of the flows: true when the window is to close.
  virtual bool abbruchFlows() = 0;
  // Called at the end of every layout pass.
  virtual void afterLayout() {}

  void ObjektePositionieren();
  // Shows what the flows hold: status line and colour, new log lines, the commands' states.
  void showFlows(const FactoryDisplay& flows);

  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

  engine::CommEngine& engine_;

 private:

  std::array<QPushButton*, 3> commands_{};
  QPushButton* abbruch_ = nullptr;
  QTextEdit* output_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* logo_ = nullptr;
  size_t shownLines_ = 0;
};

}  // namespace addons
