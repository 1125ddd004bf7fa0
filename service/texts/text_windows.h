#pragma once
// The display-text editor windows: the choice of machine type and language
// (frmEditTexte, MervoEditTexte) and the grid editors (frmEdit1Texte,
// MervoEdit1Texte), thin over DisplayTextEditor and MervoTextEditor.
#include <QWidget>

#include <functional>
#include <memory>

#include "texts/display_text_file.h"
#include "texts/mervo_text_file.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace texts {

// The key of an event in the table's terms: the physical key of the German
// layout (scan code where the platform gives one) and the modifier bits,
// AltGr counted as Ctrl+Alt.
struct KeyEventCode {
  int keyCode = 0;
  int mods = 0;
};
KeyEventCode keyEventCode(int qtKey, unsigned qtModifiers, unsigned nativeScanCode);

// What a key press types: the character the keyboard layout made of it
// (`text`), whatever the layout; keys without one (Backspace, Delete, the
// arrows) and Ctrl or Alt with a plain letter go by the German key table.
// Letters take their case from Shift alone, so Caps Lock makes no difference.
KeyAction keyEventAction(int qtKey, unsigned qtModifiers, unsigned nativeScanCode, const QString& text);

// Where the windows get what lies outside them; tests replace these.
struct TextWindowHooks {
  std::function<QString(int group, int number)> text;
  std::function<bool()> comOpen;
  std::function<QString(const QString& folder)> askSaveFile;   // empty: cancelled
};
TextWindowHooks& textWindowHooks();

// The grid editor of both kinds.
class TextGridWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TextGridWindow(bool mervo, QWidget* parent = nullptr);
  // Reads the files of the program-wide choice and fills both grids.
  void reload();

  QTableWidget* editGrid() const { return edit_; }
  QTableWidget* referenceGrid() const { return reference_; }
  DisplayTextEditor& displayEditor() { return display_; }
  MervoTextEditor& mervoEditor() { return mervo_; }
  // One key at the cursor of the edit grid; false when the table types nothing.
  bool typeKey(const KeyAction& action);
  void save();
  void saveAs();

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void fillGrids();
  void colourRow(int row);
  void setStatus(const QString& text);
  void setButtons(bool saving);
  const TextLine& textLine(int row) const;
  int chars() const;

  bool isMervo_;
  DisplayTextEditor display_;
  MervoTextEditor mervo_;
  QTableWidget* edit_;
  QTableWidget* reference_;
  QLabel* labelDatei1_;
  QLabel* labelDatei2_;
  QLabel* meldung1_;
  QLabel* meldung2_;
  QLabel* status_;
  QPushButton* speichern_;
  QPushButton* speichernUnter_;
  QPushButton* abbruch_;
  int pendingRow_ = 0;    // an edited row awaiting its colours
  bool keyHandling_ = false;
};

// The machine-type and language choice of the head-CPU tables.
class EditTexteWindow : public QWidget {
  Q_OBJECT
 public:
  explicit EditTexteWindow(QWidget* parent = nullptr);
  void setUp();
  void chooseMachine(int entry);
  void chooseLanguage(int index);
  QComboBox* machineList() const { return maschinentyp_; }
  QComboBox* languageList() const { return sprache_; }
  QPushButton* okButton() const { return ok_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  QLabel* labelMaschinentyp_;
  QLabel* labelSprache_;
  QComboBox* maschinentyp_;
  QComboBox* sprache_;
  QLabel* flagge_;
  QLabel* displayMaschine_;
  QPushButton* ok_;
  QPushButton* abbruch_;
};

// The model, language-group and language choice of the Mervo files.
class MervoEditTexteWindow : public QWidget {
  Q_OBJECT
 public:
  explicit MervoEditTexteWindow(QWidget* parent = nullptr);
  void setUp();
  void chooseModel(int model);
  void chooseGroup(int group);
  void chooseLanguage(int index);
  QComboBox* modelList() const { return maschinentyp_; }
  QPushButton* okButton() const { return ok_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void updateOk();
  int group_ = -1;
  QLabel* labelMaschinentyp_;
  QLabel* labelSprache_;
  QComboBox* maschinentyp_;
  QComboBox* sprache_;
  QGroupBox* frame_;
  QRadioButton* gruppeA_;
  QRadioButton* gruppeB_;
  QLabel* flagge_;
  QLabel* displayMaschine_;
  QPushButton* ok_;
  QPushButton* abbruch_;
};

// Registers the four windows under their names.
void registerTextEditorWindows();

}  // namespace texts
