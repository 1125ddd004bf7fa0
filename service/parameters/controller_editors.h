#pragma once
// The four controller editors on the machine (hybridParameter,
// kompaktParameter, MervoParameter, STM32_Kompakt_Parameter): their life
// cycle over the parameter editor window, the read and write sequences, the
// file buttons and their registration by name, which the family's parameter
// menu opens.
#include "parameters/controller_sequences.h"
#include "parameters/file_save_open.h"
#include "parameters/parameter_editor_window.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace parameters {

class ParameterListSink;

// What the controller editors use of the program besides the module editors'
// environment: the parameter-mode procedures and the CANopen converter.
struct ControllerEditorEnvironment {
  std::function<void(svc::ProcedureId)> callProcedure;
  std::function<ParameterListSink*()> canSink;
  // The ok-message of the compact write: true on "ok".
  std::function<bool(const QString&)> okMessage;
};
ControllerEditorEnvironment& controllerEditorEnvironment();

class ControllerEditor final : public ControllerSequenceHost {
 public:
  explicit ControllerEditor(EditorKind kind);
  ~ControllerEditor() override;

  ParameterEditorWindow* window();
  ParameterEditorWindow* existingWindow() const { return window_; }
  EditorKind kind() const { return kind_; }

  void activate();
  bool queryUnload();
  void abbruch();
  void readMaschine();
  void writeMaschine();
  // SetUpWindow's list: read, registered; false (after (6, 15)) when bad.
  bool readList();
  bool questionOpen() const { return questionOpen_; }

  // ControllerSequenceHost
  QString text(int group, int number) override;
  void notice(int colour, const QString& message) override;
  bool ask(const QString& question) override;
  bool portOpen() override;
  bool waitUntil(const std::function<bool()>& done) override;
  void changed() override;
  bool windowVisible() override;
  void callProcedure(svc::ProcedureId id) override;
  bool okMessage(const QString& text) override;

 private:
  std::unique_ptr<ControllerSequences> sequences();
  void run(void (ControllerSequences::*step)());

  EditorKind kind_;
  QPointer<ParameterEditorWindow> window_;
  bool activated_ = false;
  bool sized_ = false;
  bool questionOpen_ = false;
};
ControllerEditor& controllerEditor(EditorKind kind);

// The file buttons of one controller editor. The opening loads the standard
// block before the list is read and leaves the grid to the set-up, without
// the button's notice.
void readControllerStandard(ParameterEditorWindow& w, svc::StandardLoadBy by = svc::StandardLoadBy::Button);
void readControllerDatei(ParameterEditorWindow& w);
void writeControllerDatei(ParameterEditorWindow& w);

// Registers the four editors by window name and fills their procedure table.
void registerControllerEditorWindows();

}  // namespace parameters
