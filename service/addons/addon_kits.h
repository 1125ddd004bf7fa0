#pragma once
// The add-on kit windows as plain logic: the skeleton every family's window
// shares (rows, choices, the Aktivieren rule, the status line, the
// ParameterWriteItem list and its merging writer) and the tables of the
// classic head CPU's window (frmAddons). The machine is reached through an
// AddonBus, so tests drive all of it without a window or a line.
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "engine/job.h"
#include "base/procedure_ids.h"

namespace engine {
class CommEngine;
struct MachineState;
enum class JobWaitResult;
}

namespace addons {

inline constexpr uint32_t kAddonGreen = 0x80FF80;   // a combo with a choice; the busy status line
inline constexpr uint32_t kAddonGrey = 0xC0C0C0;    // idle or successful status line, row labels
inline constexpr uint32_t kAddonSalmon = 0xFF9080;  // failed status line
inline constexpr uint32_t kAddonRed = 0xFF0000;     // machine value fits none of the choices
inline constexpr uint32_t kAddonWhite = 0xFFFFFF;   // a combo's colour before anything was chosen

// One item of a write list; Job::None marks an empty item.
struct ParameterWriteItem {
  int value = 0;    // a byte, or a 16-bit word in 16-bit lists
  int address = 0;  // word address in 16-bit lists
  int module = 0;
  engine::Job job = engine::Job::None;
  bool operator==(const ParameterWriteItem&) const = default;
};

// What a window asks of the machine. Each call returns once the job ended.
class AddonBus {
 public:
  virtual ~AddonBus() = default;
  // Read job (Read8; Read16 with 16-bit addresses): `length` bytes of `module`
  // from `address`; false when no answer came (offline too).
  virtual bool read(int module, int address, int length, std::vector<uint8_t>& data,
                    engine::Job job = engine::Job::Read8) = 0;
  // A write job (Write8, HybridWrite8 ...); true only when the machine confirmed it. In the
  // offline test mode nothing is sent and the write counts as done.
  virtual bool write(engine::Job job, int module, int address, const std::vector<uint8_t>& data) = 0;
  // Requests parameter mode and waits for it; false when it did not come.
  virtual bool parameterMode() = 0;
  // Identify: the machine is identified again, which ends the service function.
  virtual void identify() = 0;
  // A new layout starts: a form job left aborted by an earlier window is forgotten.
  virtual void clearFormAbort() {}
  // The window closes: the message window goes, the status poll runs again
  // and the program's add-on jobs are told to end (AbortAddons).
  virtual void endAddonJobs() {}
  // An activation: add-on jobs may run again.
  virtual void allowAddonJobs() {}
  virtual bool offline() const = 0;
  virtual bool commFailed() const = 0;
  // A procedure of the program (the parameter mode of a controller ...).
  virtual void procedure(svc::ProcedureId /*id*/) {}
  // The machine's parameter mode as the engine knows it.
  virtual bool inParameterMode() const { return false; }
  // Milliseconds of the engine's clock.
  virtual uint32_t now() const { return 0; }
};

// Writes the list, merging runs of items with the same job and module whose
// addresses rise by one into one write (16-bit lists: low byte first, two
// bytes per item). Stops after the current item once `closeRequested` holds
// (result false); false also when any write went unconfirmed.
bool WriteParameterblock(const std::vector<ParameterWriteItem>& items, bool sixteenBit, AddonBus& bus,
                         const std::function<bool()>& closeRequested = {});

// One kit row.
struct AddonRow {
  AddonRow() = default;
  AddonRow(int labelText, std::vector<int> choiceList, QString pictureFile, QString maskFile)
      : label(labelText), choices(std::move(choiceList)), picture(std::move(pictureFile)), mask(std::move(maskFile)) {}
  int label = 0;             // message text (15, label)
  std::vector<int> choices;  // message texts (15, n)
  QString picture, mask;     // file names in `folder`
  QString folder;            // program path of the pictures; empty: ToolbarPath
  int choice = -1;           // -1: no choice
  uint32_t comboColour = kAddonWhite;
  bool enabled = true;
  bool ticked = false;  // AuswahlAddon of the check-box windows
  std::vector<QString> choiceTexts;  // when set, the texts shown in place of `choices`
};

// The skeleton's state and rules; a family fills rows, reads, preselects and writes.
class AddonKits {
 public:
  explicit AddonKits(AddonBus& bus) : bus_(bus) {}
  virtual ~AddonKits() = default;

  std::vector<AddonRow> rows;  // AddonCount = rows.size()
  QString status;
  uint32_t statusColour = kAddonGrey;
  bool aktivierenEnabled = false;
  bool closeRequested = false;
  bool formActivated = false;
  bool layoutDone = false;
  int rowHeight = 1500;  // twips
  int helpContext = 30;
  // Windows whose rows are ticked for writing (AuswahlAddon) follow the
  // check-box rule of Aktivieren.
  bool checkBoxes = false;
  // A choice colours its combo light green (not in every family).
  bool colourOnChoice = true;
  // Every activation lets the program's add-on jobs run again (AbortAddons).
  bool allowsAddonJobs = false;
  // Windows that read the machine only at the first activation after they
  // were opened; later activations of the open window change nothing.
  bool readsOnEveryActivation = true;
  // The window waits for the user's confirmation of a message: activations do nothing.
  bool messageBusy = false;
  // Set when the layout could not be built (a table missing): the window
  // hides and shows message (group, number).
  int failedGroup = 0, failedNumber = 0;
  // The table file the last table read looked for, as a path on this
  // computer: the messages about the table name it, with its folder, so that
  // a technician can put the file there.
  QString lastTable;
  // `message` with that table on a line of its own.
  QString namingTable(const QString& message) const {
    return lastTable.isEmpty() ? message : message + QLatin1Char('\n') + lastTable;
  }
  // The missing-file text (9, 3), naming the table.
  QString missingTableText() const { return namingTable(text(9, 3)); }
  std::function<QString(int group, int number)> text = [](int g, int n) {
    return QStringLiteral("M%1.%2").arg(g).arg(n);
  };
  // The rows of an opening are built and the machine is read next: the
  // window lays them out now, not after the read's wait.
  std::function<void()> rowsBuilt;

  int addonCount() const { return int(rows.size()); }

  // Form_Activate. `messageHidden`: the activation only follows the hiding of
  // the message window; it is cleared and nothing else happens. True when the
  // rows were built afresh (the window lays them out again).
  bool activate(bool& messageHidden);
  // ComboAddon Click: a choice made by the user or set by the program.
  void choose(int row, int choice);
  // AuswahlAddon Click of the check-box windows: the rule, and the status line is cleared.
  void tick(int row, bool on);
  // CommandAktivieren Click.
  void aktivieren();
  // The machine as the identification found it, taken before every activation.
  virtual void takeMachine(const engine::MachineState&) {}
  // QueryUnload: the window ends its loops; true when it may be unloaded
  // (`closingAllForms`), else it is only hidden.
  virtual bool queryUnload(bool closingAllForms);

 protected:
  virtual void initRows() = 0;
  virtual void readSettings() = 0;
  virtual void preselect() = 0;
  virtual void writeKits() = 0;
  // What a choice brings along in a family (the battery row's picture, ...).
  virtual void chosen(int /*row*/) {}
  // The last step of an activation that read and preselected: the Aktivieren rule.
  virtual void activationEnd() { applyAktivierenRule(); }
  // The Aktivieren rule of the combo or check-box windows.
  virtual void applyAktivierenRule();
  void setStatus(const QString& s, uint32_t colour) {
    status = s;
    statusColour = colour;
  }
  AddonBus& bus_;
};

// What frmAddons looks at of the machine.
struct ClassicMachine {
  int machineType = 0;  // 0 to 3
  std::array<bool, 3> present{true, true, true};
  int driveVariant = 0;  // TypeVariant(1)
};

// frmAddons: kits switched by bytes of the head CPU (module 0), the drive
// module (1) and clean module 1 (2).
class ClassicAddons : public AddonKits {
 public:
  ClassicAddons(AddonBus& bus, ClassicMachine machine) : AddonKits(bus), machine_(machine) {}

  // Image bytes by address on the module (the head CPU's image starts at address 4).
  uint8_t& headByte(int address) { return image_[0][size_t(address - 4)]; }
  uint8_t& driveByte(int address) { return image_[1][size_t(address)]; }
  uint8_t& cleanByte(int address) { return image_[2][size_t(address)]; }
  std::array<std::array<uint8_t, 266>, 3>& image() { return image_; }
  ClassicMachine& machine() { return machine_; }
  void takeMachine(const engine::MachineState& state) override;

  int driveValueHigh() const { return driveHigh_; }
  int driveValueLow() const { return driveLow_; }

  // The write list of the current choices (8 items and the empty one behind them).
  std::vector<ParameterWriteItem> writeList();

  void initRows() override;
  void readSettings() override;
  void preselect() override;

 protected:
  void writeKits() override;

 private:
  void preselectHeadBits();
  void setRow(int row, int choice, bool green = true);
  std::array<std::array<uint8_t, 266>, 3> image_{};
  ClassicMachine machine_;
  int driveHigh_ = 0, driveLow_ = 0;
};

// The bus over the program's engine: jobs through engine::runChain, the mode
// wait bounded on the engine's clock and ended by `endWhen` (the closing window).
class EngineAddonBus : public AddonBus {
 public:
  // The pacing every wait of the window leaves behind.
  static constexpr uint32_t kPacingMs = 500;
  EngineAddonBus(engine::CommEngine& engine, std::function<bool()> endWhen, std::function<void()> pump = {})
      : engine_(engine), endWhen_(std::move(endWhen)), pump_(std::move(pump)) {}
  bool read(int module, int address, int length, std::vector<uint8_t>& data,
            engine::Job job = engine::Job::Read8) override;
  bool write(engine::Job job, int module, int address, const std::vector<uint8_t>& data) override;
  bool parameterMode() override;
  void identify() override;
  void clearFormAbort() override;
  void endAddonJobs() override;
  void allowAddonJobs() override;
  void procedure(svc::ProcedureId id) override {
    if (callProcedure) callProcedure(id);
  }
  bool inParameterMode() const override;
  uint32_t now() const override;
  // Runs the program's procedures (the window hands the registry's).
  std::function<void(svc::ProcedureId)> callProcedure;
  // Hides the program's message window (the window hands it).
  std::function<void()> hideMessage;
  bool offline() const override;
  bool commFailed() const override;

 protected:
  // Job `chain` with its result flag, the window's end condition and the pacing reset.
  engine::JobWaitResult run(bool& flag, std::initializer_list<engine::Job> chain);
  engine::CommEngine& engine_;
  std::function<bool()> endWhen_;
  std::function<void()> pump_;
};

}  // namespace addons
