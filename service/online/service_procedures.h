#pragma once
// The machine service procedures of the special-functions menus: RFID key
// copy, maintenance-counter resets and EEPROM standard values. Each asks in
// the message window, shows a progress text, sends its jobs through the
// request interface and shows its end text; a lost connection ends it without
// an end text (the connection-lost handling reports it), and "no" or a closed
// question sends nothing.
#include <QString>

#include <cstdint>

#include "online/family_connect.h"

namespace online {

// The message window and the program around the procedures.
class ServiceDialogs {
 public:
  virtual ~ServiceDialogs() = default;
  virtual QString text(int group, int number) { return QStringLiteral("(%1,%2)").arg(group).arg(number); }
  // Question with "ja" and "no"; true only for "ja" (a closed window is "no").
  virtual bool ask(const QString& question) = 0;
  // Progress text without buttons, light green.
  virtual void showProgress(const QString& text) = 0;
  virtual void hideMessage() = 0;
  // End text without buttons until the user closes it.
  virtual void showEnd(const QString& text) = 0;
  // Text (1, 1) with "ok": not connected.
  virtual void notOnline() = 0;
  // Settings section "Einstellungen".
  virtual void storeSetting(const QString& key, const QString& value) = 0;
  // Init.EndServiceFunction.
  virtual void endServiceFunction() = 0;
  // The local path of a Mervo parameter-list file (`file` without folder).
  virtual QString mervoParameterList(const QString& file) { return file; }
};

// The reset value of the maintenance counters that the developer inputs set
// and the resets send in supervisor mode (value = low + 256 x high), with the
// minutes it was entered as: program-wide, kept while the program runs.
struct MaintenanceReset {
  uint8_t MaintenanceValueLow = 0;
  uint8_t MaintenanceValueHigh = 0;
  int minutes = 0;
};
MaintenanceReset& maintenanceReset();

class ServiceProcedures {
 public:
  ServiceProcedures(engine::CommEngine& engine, engine::ComPort& port, engine::ConverterLibraries& libraries,
                    FamilyConnect& family, ServiceDialogs& dialogs, OnlineWindow& window);

  void CopyRfidKey();
  void ResetMaintenanceCounterClassic();
  void ResetMaintenanceCounterHybridmodul();
  void ResetMaintenanceCounterStm32();
  void ResetMaintenanceCounterMervo();
  void LoadEepromDefaultsClassic();
  void LoadEepromDefaultsStm32();
  void LoadEepromDefaultsMervo();

  // Longest wait of any step on the engine's clock.
  uint32_t waitLimitMs = 60000;

 private:
  enum class Guard { None, Chain };
  // Fills the write fields and runs job `job` (with its follow-up); true when
  // the write was done or the offline test mode is on.
  bool write(engine::Job job, uint8_t module, int32_t address, std::initializer_list<uint8_t> data, Guard guard,
             bool evenWhenFailed = false);
  bool read(engine::Job job, uint8_t module, int32_t address, int16_t length,
            const std::function<bool()>& alsoEnd = {});
  bool waitUnguarded(const bool& flag, const std::function<bool()>& alsoEnd = {});
  bool failed() const;

  engine::CommEngine& eng_;
  engine::ComPort& port_;
  engine::ConverterLibraries& libs_;
  FamilyConnect& family_;
  ServiceDialogs& ui_;
  OnlineWindow& win_;
  // Model part of the Mervo parameter-list name; kept for a machine type
  // outside the Mervo models.
  QString lastModel_;
};

}  // namespace online
