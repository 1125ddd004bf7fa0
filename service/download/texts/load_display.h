#pragma once
// The display-content windows of the STM32 head CPU (M_KopfSTM32_LoadDisplay)
// and of the hybrid module (M_Hybridmodul_LoadDisplay) without their windows.
// The user picks the machine type, the kind of content and, for language
// texts, one language or all 18 with "restore"; start asks for the
// display-text mode and runs the text sender or the item sender.
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

#include "download/texts/display_content.h"
#include "download/texts/display_load.h"

namespace download {

enum class DisplayUnit { Stm32Head, HybridModule };

// The option buttons of FrameSelect, in the order the window shows them.
enum class DisplayChoice { UniText, LanguageText, Pictures, Icon16, Icon32, Icon48, Icon64 };
inline constexpr int kDisplayChoices = 7;

// The STM32 head's machine lines: the first set line flag decides.
struct Stm32DisplayLine {
  int firstType;
  int count;
  const char* folder;  // below "Modul_STM32\"
};
// Nothing when no line flag is set.
std::optional<Stm32DisplayLine> stm32DisplayLine(const engine::MachineState& s);
// Machine types 100 to 115 take their texts in the two-line layout.
bool twoLineLayout(int machineType);
bool oneLineLayout(int machineType);

class LoadDisplay : public DisplayLoad {
 public:
  LoadDisplay(DownloadContext& context, DisplayUnit unit);

  const DisplayUnit unit;

  // ---- what the window shows beyond the frame ---------------------------------
  QStringList languageEntries;  // Sprache1: text 12 (all 18), then the languages
  int languageIndex = 0;
  bool restore = true;  // RestoreSprache
  DisplayChoice choice = DisplayChoice::LanguageText;
  std::array<bool, kDisplayChoices> choiceEnabled{true, true, true, true, true, true, true};
  std::array<bool, kDisplayChoices> choiceShown{true, true, true, true, true, true, true};
  // ImageFlagge1, LabelSprache1, Sprache1 and RestoreSprache.
  bool languageControlsShown = true;
  bool OneLineLayout = true;
  bool BlockSent = false;
  bool MachineTypeMatches = false;
  // The short-file message of an item run stands over the language list and
  // the content-kind frame (the next layout puts it back).
  bool messageAtKinds = false;  // the chosen type is the connected machine
  QString flag;         // Windows-form path of ImageFlagge1; empty: hidden

  // ---- handlers --------------------------------------------------------------
  void prepare() override;
  void chooseMachine(int index);
  void chooseLanguage(int index);
  void setRestore(bool on) { restore = on; }
  void select(DisplayChoice c);
  void start() override;

  // The folders of the chosen machine (Windows form).
  QString displayFolder() const;
  QString textFolder() const;
  QString itemFolder(ContentKind kind) const;

 protected:
  // A fresh showing ticks the restore box and the language texts.
  void resetForShowing() override;
  void resetLanguages() override;

 private:
  QString flagPath(int choice) const;
  QString languageFileName(int language) const;
  void enableStart();
  int firstType_ = 0;
  QString lineFolder_;
};

}  // namespace download
