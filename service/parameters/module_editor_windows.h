#pragma once
// The classic and hybrid-module editors on the machine: their selection
// windows (frmparameter_auswahl, M_Hybridmodul_Parameter_Auswahl, and the
// STM32-head window's refusal and lists), the editors' life cycle over the
// parameter editor window and the read and write sequences, and their
// registration by name, which the "Modulparameter" menu and tile open.
#include "parameters/module_selection.h"
#include "parameters/module_sequences.h"
#include "parameters/parameter_editor_window.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

#include "base/procedure_ids.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace engine {
class CommEngine;
}

namespace parameters {

class ParameterListSink;

// What the editors use of the program around them. By default: the program's
// engine, the main window's port and frames and the common end of a service
// function; tests give their own.
struct ModuleEditorEnvironment {
  std::function<engine::CommEngine*()> engine;
  std::function<bool()> portOpen;
  // Shows or hides the main window's frames Frame_on_offline and FrameToolbox.
  std::function<void(bool)> showFrames;
  std::function<bool()> framesHidden;
  std::function<void()> endServiceFunction;
  // Longest wait for the machine's parameter mode.
  std::chrono::milliseconds modeWait{30000};
  // The ZELK converter's side of the STM32 head window's list registration.
  std::function<ParameterListSink*()> zelkSink;
  // Runs a parameter-mode procedure (the Mervo charger's).
  std::function<void(svc::ProcedureId)> callProcedure;
};
ModuleEditorEnvironment& moduleEditorEnvironment();

// One module editor (classic or hybrid module): its window, its sequences
// and its life cycle.
class ModuleEditor final : public SequenceHost {
 public:
  explicit ModuleEditor(EditorKind kind);
  ~ModuleEditor() override;

  ParameterEditorWindow* window();  // made at the first call
  ParameterEditorWindow* existingWindow() const { return window_; }
  EditorKind kind() const { return kind_; }
  svc::WindowId selectionWindow() const;

  // Activate event, the unload request and the Abbruch button.
  void activate();
  bool queryUnload();
  void abbruch();
  void readMaschine();
  void writeMaschine();
  bool activatedFlag() const { return activated_; }
  bool sized() const { return sized_; }

  // SequenceHost
  QString text(int group, int number) override;
  void notice(int colour, const QString& message) override;
  bool ask(const QString& question) override;
  bool portOpen() override;
  void requestParameterMode() override;
  bool waitUntil(const std::function<bool()>& done) override;
  void changed() override;
  bool windowVisible() override;

 private:
  std::unique_ptr<ModuleSequences> sequences();

  EditorKind kind_;
  QPointer<ParameterEditorWindow> window_;
  bool activated_ = false;
  bool sized_ = false;
};
ModuleEditor& moduleEditor(EditorKind kind);

class ModuleSelectionWindow final : public QWidget, public SelectionHost {
  Q_OBJECT
 public:
  explicit ModuleSelectionWindow(SelectionKind kind, QWidget* parent = nullptr);
  ~ModuleSelectionWindow() override;

  ModuleSelection& model() { return model_; }
  // The Activate event (also run when the window is shown).
  void activateWindow();
  QComboBox* Maschinentyp() const { return machines_; }
  QComboBox* Modultyp() const { return modules_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* abbruchButton() const { return abbruch_; }
  QLabel* DisplayMaschine() const { return displayMachine_; }
  QLabel* DisplayModule() const { return displayModule_; }
  QLabel* LabelMaschinentyp() const { return labelMachine_; }
  QLabel* LabelModultyp() const { return labelModule_; }

  // SelectionHost
  QString text(int group, int number) override;
  bool portOpen() override;
  void notice(int colour, const QString& message) override;
  void endServiceFunction() override;
  void clearEditorStatus() override;
  void standardLoad() override;
  void modultypDefine() override;
  bool readList(int module) override;
  QString missingListPath() const override { return missingList_; }
  void openEditor(const QString& caption) override;
  void registerZelkLists() override;
  void openControllerEditor() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  EditorKind editorKind() const;
  void sync();
  void layoutSelection();
  void composeMachine();
  void composeModule();

  ParameterData& data_;
  QString missingList_;  // the list the last failed read looked for
  ModuleSelection model_;
  QComboBox* machines_;
  QComboBox* modules_;
  QLabel* labelMachine_;
  QLabel* labelModule_;
  QPushButton* ok_;
  QPushButton* abbruch_;
  QLabel* displayMachine_;
  QLabel* displayModule_;
  QLabel* displayLogo_;
  bool syncing_ = false;
};

// Registers the selection windows and editors by their window names and puts
// the editors' button procedures into the table.
void registerModuleEditorWindows();

}  // namespace parameters
