#pragma once
// The operating-hours counters: the head CPU's counter archived in the
// settings store and written back into a new head CPU (frmBsZaehler,
// M_KopfSTM32_BsZaehler), and the unit counters of the Mervo and STM32-compact
// controllers (MervoBsZaehler). Plain classes over the request interface; the
// windows show their state and pass their events on, tests drive them
// without a window.
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/procedure_ids.h"

namespace engine {
class CommEngine;
enum class Job : uint8_t;
}  // namespace engine

namespace diagnosis {

inline constexpr uint32_t kLightGreen = 0x80FF80;

// ---- counter texts -----------------------------------------------------------------------

// " 1234h 5m": each number with the blank of its sign position.
QString formHoursText(int hours, int minutes);

// The accepted hours and minutes texts of a stored counter. The digits before
// the first "h" are the hours, those after it up to the next "m" the minutes;
// a text without "h" gives every digit to the hours. Both forms in use are
// read (" 1234h 5m" of the archive, "1234h56m" of the EEPROM service). A
// missing text or one the counter cannot hold (hours above 65535, minutes
// above 59) reads as "0" and "0".
struct HoursTexts {
  QString hours;
  QString minutes;
  bool operator==(const HoursTexts&) const = default;
};
HoursTexts splitHoursText(const QString& stored);

// The leading decimal number of a box text: blanks skipped, digits up to the
// first other character; an empty text is 0. Numbers too long for the
// counter saturate (the input check never accepts them).
int64_t textValue(const QString& text);

// The [minutes, hours low, hours high] bytes of an operating-hours counter.
std::array<uint8_t, 3> counterBytes(int hours, int minutes);
// The [seconds, minutes, hours low, hours high] bytes of a unit counter.
std::array<uint8_t, 4> unitCounterBytes(int hours, int minutes, int seconds);

// ---- input check -------------------------------------------------------------------------

enum class Box { Hours, Minutes, Seconds };

// A key released in a box: the key code and the shift state (Shift, Ctrl or
// Alt held: not 0).
struct KeyRelease {
  int key = 0;
  int shift = 0;
};

// True when `text` is a value that the counter field of `box` can hold:
// hours below 65536 in fewer than 6 characters, minutes and seconds below 60
// in fewer than 3.
bool acceptable(Box box, const QString& text);

// The check after a key release: `boxText` is what the box holds now,
// `accepted` the last accepted text of the box. Returns what the box shows
// afterwards and updates `accepted` when the new text is taken.
QString checkInput(Box box, KeyRelease key, const QString& boxText, QString& accepted);

// ---- program around the counter windows ---------------------------------------------------

class CounterHost {
 public:
  virtual ~CounterHost() = default;
  virtual QString text(int group, int number) = 0;
  // The message window without buttons in colour `colour`.
  virtual void showMessage(int colour, const QString& text) = 0;
  // Waits until the user closed the message window.
  virtual void waitForMessage() = 0;
  virtual void hideMessage() = 0;
  // Settings section "Einstellungen".
  virtual QString readSetting(const QString& key) = 0;
  virtual void writeSetting(const QString& key, const QString& value) = 0;
  // A procedure of the program (the parameter-mode procedures).
  virtual void callProcedure(svc::ProcedureId id) = 0;
  virtual bool portOpen() = 0;
  // Registers the controller's parameter list with the CANopen converter.
  virtual void registerCanList(const QString& path) = 0;
  // The full path of a controller list of `machineType` (CAN form).
  virtual QString controllerListPath(int machineType) = 0;
  // One pass of event processing inside a wait; empty: the event loop.
  virtual std::function<void()> pump() { return {}; }
  virtual void changed() {}
};

// ---- frmBsZaehler and M_KopfSTM32_BsZaehler ----------------------------------------------

enum class CounterKind { Classic, Stm32Head };

class OperatingHours {
 public:
  OperatingHours(CounterKind kind, engine::CommEngine& engine, CounterHost& host);

  CounterKind kind() const { return kind_; }
  // Rows: 0 manual entry, 1 head-CPU archive, 2 clean-module back-up (classic).
  int rows() const { return kind_ == CounterKind::Classic ? 3 : 2; }

  // The archive operation: reads the machine's counters, keeps them in the
  // settings and shows them. Nothing is kept from a read that did not finish.
  void BsZaehlerRead();

  // Window state shown by the window.
  std::array<QString, 3> acceptedHours;
  std::array<QString, 3> acceptedMinutes;
  std::array<QString, 3> boxHours;
  std::array<QString, 3> boxMinutes;
  int selectedRow = -1;
  bool restoreEnabled = false;
  QString status;
  uint32_t statusColour = 0xC0C0C0;
  bool FormActivated = false;
  bool LayoutDone = false;

  // False when the activation only followed the hiding of the message window;
  // `laidOut` tells whether the set-up ran.
  bool activate(bool* laidOut = nullptr);
  void optionClick(int row);
  // The input check of the row-0 box, whichever box raised the event.
  void keyUp(Box box, KeyRelease key);
  void restore();
  // True when the window is to unload, false when it hides.
  bool closeRequest();

 private:
  void setStatus(const QString& text, uint32_t colour);
  bool readCounter(int module, int address, std::initializer_list<engine::Job> chain, std::array<uint8_t, 3>& out);
  void pumpOnce();

  CounterKind kind_;
  engine::CommEngine& engine_;
  CounterHost& host_;
};

// ---- MervoBsZaehler ------------------------------------------------------------------------

class UnitHours {
 public:
  UnitHours(engine::CommEngine& engine, CounterHost& host);

  int count = 3;
  std::array<QString, 4> boxHours, boxMinutes, boxSeconds;
  std::array<QString, 4> acceptedHours, acceptedMinutes, acceptedSeconds;
  std::array<bool, 4> ticked{};
  bool restoreEnabled = false;
  QString status;
  uint32_t statusColour = 0xC0C0C0;
  bool FormActivated = false;
  bool LayoutDone = false;
  // The parameter list registered last (kept for a machine type without one).
  QString listPath;

  bool activate(bool* laidOut = nullptr);
  void ZaehlerRead();
  void keyUp(int row, Box box, KeyRelease key);
  // The box of `row` changed by typing or pasting (before its key release).
  void edit(int row, Box box, const QString& text);
  void tick(int row, bool on);
  void restore();
  bool closeRequest();

 private:
  void setStatus(const QString& text, uint32_t colour);
  int valueForWrite(int row, Box box) const;

  engine::CommEngine& engine_;
  CounterHost& host_;
};

}  // namespace diagnosis
