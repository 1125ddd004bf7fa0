#pragma once
// The one editor window of the seven parameter editors: grid `Tabelle`, the
// labels `headline`, `Statuszeile` and `Info`, and the six buttons. Thin over
// ParameterGrid: keys, clicks and sizes go to the grid, the window then shows
// the grid's sheet, status line and buttons as they stand.
//
// What the buttons do differs per editor and comes from a procedure table
// (editorProcedures): the machine reads and writes, the parameter files and
// the standard block plug in there. A button without a procedure does
// nothing; Abbruch without one closes an idle window.
#include "parameters/parameter_grid.h"

#include <QWidget>

#include <array>
#include <functional>

class QLabel;
class QPushButton;
class QTableWidget;

namespace parameters {

class ParameterEditorWindow;
using EditorProcedure = std::function<void(ParameterEditorWindow&)>;
// Per editor: the procedure of each button, by EditorButton.
using EditorProcedures = std::array<EditorProcedure, kButtonCount>;
EditorProcedures& editorProcedures(EditorKind kind);

class ParameterEditorWindow : public QWidget, public GridHost {
  Q_OBJECT
 public:
  // Texts come from the program's language table and the context from the
  // program-wide state unless the sources are given.
  ParameterEditorWindow(EditorKind kind, ParameterData& data, ParameterGrid::TextSource texts = {},
                        ParameterGrid::ContextSource context = {}, QWidget* parent = nullptr);
  ~ParameterEditorWindow() override;

  ParameterGrid& grid() { return grid_; }
  ParameterData& data() { return data_; }
  // The set-up of the window: captions, grid built and filled.
  void setUpWindow(bool portOpen);
  // Shows the grid's state (after a procedure changed it).
  void refresh();
  // The first showing of an editor: 95 % x 92 % of the reference screen,
  // centred on the screen the window is on.
  void sizeAndCentre();
  // The part of an editor's activate event that both editor families share:
  // back only from the message window, or shown again after the first time,
  // nothing is set up or read again (false). Otherwise the sequence flags are
  // reset, the window is sized at its first unminimized showing and the
  // caller sets it up and reads (true).
  bool activateAndSize(bool& activated, bool& sized);

  QTableWidget* Tabelle() const { return table_; }
  QLabel* Statuszeile() const { return status_; }
  QLabel* Info() const { return info_; }
  QLabel* headline() const { return headline_; }
  QPushButton* button(int b) const { return buttons_[std::size_t(b)]; }
  // The caption of a button, unwrapped.
  QString caption(int b) const;
  // The headline and window caption the selection window gives (empty: the
  // editor's own).
  void setHeadline(const QString& text);

  // Life cycle, filled by the editor's owner: `onShown` runs (queued) each time
  // the window is shown; `onCloseRequest` is the unload request and returns
  // true when the window may close (else it is only hidden).
  std::function<void()> onShown;
  std::function<bool()> onCloseRequest;
  // True while the window must stay as it is (neither closed nor hidden).
  std::function<bool()> closeRefused;

  // GridHost
  bool minimised() const override;
  bool visibleNormal() const override;
  void fitToRows(int gridHeight, int shrink) override;
  void setGridHeight(int gridHeight) override;
  void focusGrid() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void applyCaptions();
  void applyLayout();
  void clicked(int b);
  void showCell(int row, int column);

  ParameterData& data_;
  ParameterGrid grid_;
  QTableWidget* table_ = nullptr;
  QLabel* headline_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* info_ = nullptr;
  std::array<QPushButton*, kButtonCount> buttons_{};
  std::array<QString, kButtonCount> captions_;
  QString headlineText_;
};

// Toolkit key code of a key event (0 for keys the grid does not know).
int gridKeyCode(int qtKey, bool keypad);

}  // namespace parameters
