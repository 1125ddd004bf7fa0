#pragma once
// The factory-parameter windows of the classic head CPU (frmWerkparameter),
// the hybrid module (M_Hybridmodul_Werkparameter) and the STM32 head CPU
// (M_KopfSTM32_Werkparameter) as one plain class over per-family tables: the
// three commands (factory defaults, archive load, archive), the frame they run
// in (parameter mode, module loop, end of the service function, status), the
// standard and archive files and the module transfers over the request
// interface. The window shows this state and passes its clicks on; the tests
// drive it without a window.
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>
#include "base/window_ids.h"

namespace engine {
class CommEngine;
enum class Job : uint8_t;
}  // namespace engine
namespace parameters {
struct ZelkListEntry;
}

namespace addons {

enum class FactoryFamily { Classic, HybridModule, Stm32Head };
inline constexpr std::array<FactoryFamily, 3> kFactoryFamilies{FactoryFamily::Classic, FactoryFamily::HybridModule,
                                                               FactoryFamily::Stm32Head};
svc::WindowId factoryWindow(FactoryFamily family);

enum class Flow { Factory, ArchiveLoad, ArchiveSave };

inline constexpr uint32_t kStatusGrey = 0x808080;
inline constexpr uint32_t kStatusGreen = 0x00FF00;
inline constexpr uint32_t kStatusYellow = 0xFFFF00;
inline constexpr uint32_t kStatusRed = 0xFF0000;
inline constexpr uint32_t kLogBlue = 0x0000FF;

// One module a flow handles: its label text (2, label) with the joint "-2" or
// "-3" behind it, the file extensions and the image length n.
struct FactoryModule {
  int module = 0;
  int label = 0;
  QString joint;        // "", "-2" or "-3"
  QString standardExt;  // "standard." + this
  QString archiveExt;   // "archiv." + this; empty: the file is "archiv"
  QString archiveBase = QStringLiteral("archiv");
  int n = 32;
  bool operator==(const FactoryModule&) const = default;
};

// What the tables look at of the machine.
struct FactoryMachine {
  int machineType = -1;
  int subFamily = 0;
  bool groupTX = false, groupQ336T = false, groupQ355T = false, groupQ31TU = false;
  std::array<uint8_t, 21> typeVariant{};
};

// The module of `module` in `flow`, or nullopt when the flow does not handle it.
std::optional<FactoryModule> factoryModule(FactoryFamily family, Flow flow, int module, const FactoryMachine& m);
// Highest module number a flow walks (9 or 19).
int lastModule(FactoryFamily family, const FactoryMachine& m);
// The machine folder of the type ("Modul_PIC18\qv305_355\", "hybridmodul\Hybridmaschine_1\", "TX307_305TG"),
// nullopt for a type the family does not list.
std::optional<QString> machineFolder(FactoryFamily family, const FactoryMachine& m);
// The folder of the standard files below MachineDataPath (Windows form, ending with "\").
QString standardFolder(FactoryFamily family, const FactoryMachine& m, const QString& folder);
// Machine types the window accepts when the port is open.
bool familyAccepts(FactoryFamily family, int machineType);
// The parameter lists an STM32-head factory window registers with the ZELK converter.
std::vector<parameters::ZelkListEntry> factoryZelkLists(const FactoryMachine& m);
// The head revision counts as newer than 4.4.0.
bool revisionAbove440(const std::array<uint8_t, 3>& revision);

// The window's side: texts, the message window, the file dialog and the
// program's services.
class FactoryHost {
 public:
  virtual ~FactoryHost() = default;
  virtual QString text(int group, int number) = 0;
  // Question with "ja" and "no"; closing the message window counts as "no".
  virtual bool ask(const QString& question) = 0;
  // Message without buttons until the user closes it.
  virtual void notice(const QString& message) = 0;
  // File_SaveOpen.FileSaveOpen(mode, "*", 0, InstallDrive & ProductFolder, root).
  virtual QString fileDialog(const QString& mode, const QString& root) = 0;
  virtual bool portOpen() = 0;
  // uniSub.RequestParamode and Init.EndServiceFunction.
  virtual void requestParameterMode() = 0;
  virtual void endServiceFunction() = 0;
  // The head CPU's software revision as the ZELK converter reports it (0.0.0 on failure).
  virtual std::array<uint8_t, 3> headRevision() { return {0, 0, 0}; }
  // Clears the ZELK converter's parameter index and registers the lists.
  virtual void registerZelkLists(const std::vector<parameters::ZelkListEntry>& entries) { (void)entries; }
  // One pass of event processing inside a wait; empty: the event loop.
  virtual std::function<void()> pump() { return {}; }
  // The window shows the state now.
  virtual void changed() {}
};

// The wait of a flow for a mode flag, bounded on the engine's clock: `done`
// is looked at after every pass of `pump` (empty: Qt's event loop for 5 ms).
// The machine answers a mode request within seconds; the bound of `limitMs`
// only ends a wait whose cycle has stopped. False when the bound ended it.
bool waitOnEngine(engine::CommEngine& engine, const std::function<void()>& pump, const std::function<bool()>& done,
                  uint32_t limitMs = 60000);

// What a factory-parameter window shows: the status line, the progress log
// and the states of the three commands. The flows change it through
// setStatus and outputLine, each of which has the window show it at once.
class FactoryDisplay {
 public:
  struct LogLine {
    QString text;
    uint32_t colour = kLogBlue;
  };
  QString status;
  uint32_t statusColour = kStatusGrey;
  std::vector<LogLine> log;
  std::array<bool, 3> commandEnabled{true, true, true};

 protected:
  explicit FactoryDisplay(FactoryHost& host) : displayHost_(host) {}
  void setStatus(const QString& text, std::optional<uint32_t> colour = std::nullopt);
  void outputLine(const QString& text, uint32_t colour = kLogBlue);

 private:
  FactoryHost& displayHost_;
};

class FactoryParameters : public FactoryDisplay {
 public:
  FactoryParameters(FactoryFamily family, engine::CommEngine& engine, FactoryHost& host);

  FactoryFamily family() const { return family_; }

  // Form_Activate: false when the machine is refused (message (1, 40) was
  // shown and the window is to close). A repeated activation after a message
  // only clears MessageHidden (`messageHidden`).
  bool activate(bool& messageHidden);
  // The layout's end: the STM32 window's revision rule.
  void afterLayout();
  // Command_Click(index).
  void command(int index);
  // Abbruch_Click: true when the window is to close.
  bool abbruch();
  bool formActivated() const { return formActivated_; }
  bool waitingForMode() const { return waitingForMode_; }

  // The module members, public for the tests.
  bool standardLoad(int module, Flow flow = Flow::Factory);
  bool readArchiv(int module, Flow flow = Flow::ArchiveLoad);
  bool writeArchiv(int module, const QString& path);
  bool readMaschine(int module);
  // True when every piece was confirmed (nothing to do offline counts as done).
  bool writeMaschine();

  // The module's image row (n + 1 bytes used).
  std::vector<uint8_t>& image(int module) { return images_.at(size_t(module)); }
  int imageLength() const { return n_; }
  void setImageLength(int n) { n_ = n; }
  void setArchiveFolder(const QString& folder) { archivFolder_ = folder; }
  const QString& archiveFolder() const { return archivFolder_; }
  int selectedModule() const { return selectedModule_; }
  void setSelectedModule(int m) { selectedModule_ = m; }
  const QString& currentMachineFolder() const { return machineFolder_; }

  static constexpr int kModuleRows = 21;
  static constexpr int kRowBytes = 265;

 private:
  void runFlow(Flow flow);
  FactoryMachine machine() const;
  QString dialogRoot();
  bool chargerWrites31();
  bool transfer(bool read, engine::Job job, int module, int address, int length, int imageOffset);

  FactoryFamily family_;
  engine::CommEngine& engine_;
  FactoryHost& host_;
  std::vector<std::vector<uint8_t>> images_;
  int n_ = 32;
  int selectedModule_ = 0;
  int selectedMachineType_ = -1;
  QString machineFolder_;
  QString archivFolder_;
  bool formActivated_ = false;
  bool waitingForMode_ = false;
  bool running_ = false;
};

}  // namespace addons
