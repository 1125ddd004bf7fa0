#pragma once
// The developer windows as plain code: "frmEntwickler" (developer inputs:
// maintenance reset value, drive-cell switch, forced seven-bit transfer, the
// 128 x 128 display settings and a one-word absolute read or write) and
// "MervoEntwicklerTest" (communication endurance test over the Mervo
// controller's parameter area, absolute reads and writes, parameter mode).
//
// Every wait is the engine's shared job wait (bounded, ends on a lost connection and
// in the offline test mode); the waits between reads pump the environment's
// event pass, so tests run them on a virtual clock.
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace engine {
class CommEngine;
enum class Job : uint8_t;
}  // namespace engine

namespace testmode {

// ---- entries --------------------------------------------------------------------------------

// A number as Val reads it: leading blanks skipped, a leading decimal number
// (sign and fraction allowed) or "&H" hexadecimal (a 16-bit pattern, so
// "&HFFFF" is -1); any other text is 0.
double valOf(const QString& text);
// Val rounded to a whole number (halves to even, as the rounding of a
// number assigned to a whole variable).
int64_t valWhole(const QString& text);
// A plain hexadecimal entry (no prefix); nullopt when the text is not one.
std::optional<uint32_t> hexEntry(const QString& text);

// The maintenance reset value from hours and minutes: nullopt outside 0..32767 minutes.
std::optional<int> maintenanceMinutes(const QString& hours, const QString& minutes);

// Display settings of the 128 x 128 display at node 0.
inline constexpr int kContrastAddress = 54, kBiasAddress = 55, kResistorAddress = 56;
inline constexpr uint8_t biasByte(int index) { return uint8_t(80 + index); }
inline constexpr uint8_t resistorByte(int index) { return uint8_t(32 + index); }
inline constexpr int kStandardContrast = 32, kStandardBias = 3, kStandardResistor = 7;

// The node of the family-5 absolute read by the module chosen (Modul(0..3)).
int family5Node(int module);

struct DeveloperEnvironment {
  // One pass of events (the cycle runs inside it).
  std::function<void()> pump;
  std::function<int16_t()> secondsCounter2;
  // Milliseconds on the program clock (bounds of the waits).
  std::function<int64_t()> now;
  // "Eingabe ist keine Hexzahl!" or another refusal: shown, waited for until closed.
  std::function<void(const QString&)> refuse;
  // The main window takes the supervisor icon.
  std::function<void()> supervisorIcon;
  // A whole number from 1 to 10.
  std::function<int()> random1to10;
  // The family connect's parameter mode of the Mervo controller.
  std::function<void()> paramodeOn, paramodeOff;
};

// ---- "frmEntwickler" ------------------------------------------------------------------------

class DeveloperInputs {
 public:
  DeveloperInputs(engine::CommEngine& engine, DeveloperEnvironment env);

  struct View {
    bool absoluteShown = false;
    bool writtenShown = false;  // WertReadAbsolut(1) (family 1)
    bool family5Label = false;  // LabelReadAbsolut with the decimal caption
    bool ostasia = false;
    QString hours, minutes;
    QString contrastText;
    int contrast = 0;  // slider position
    int bias = -1, resistor = -1;  // chosen buttons (-1: none)
    QString readText, writtenText, countText;
    bool startEnabled = true;
    bool cyclic = false;
  };
  const View& view() const { return view_; }

  void activate();
  void close();
  bool open() const { return open_; }

  // ok1: false (and a message) when the entry is out of range.
  bool ok(const QString& hours, const QString& minutes);
  void activateDriveCells();
  void setOstasia(bool ticked);

  // The display writes: false when nothing was written.
  bool bias(int index);
  bool resistor(int index);
  bool contrast(int value);
  bool standardDisplay();

  // Start(n): 0 read, 1 write then read, 2 cyclic read, 3 end of the cyclic read.
  void start(int n, const QString& address, const QString& data, int module = 0);

  static const QString& hexError();
  static const QString& rangeError();

 private:
  // A display write (Write16) is pending or awaits its answer.
  bool displayWriteRunning() const;
  bool writeDisplay(int address, std::initializer_list<uint8_t> bytes);
  void readDisplay();
  void endStart();
  bool waitRead(engine::Job request);
  bool waitWrite(engine::Job request);

  engine::CommEngine& engine_;
  DeveloperEnvironment env_;
  View view_;
  bool open_ = false;
  bool activatedBefore_ = false;
  int writtenContrast_ = 0, writtenBias_ = 0, writtenResistor_ = 0;
  bool cyclicFlag_ = false;
  bool inStart_ = false;
};

// ---- "MervoEntwicklerTest" ------------------------------------------------------------------

class MervoDeveloperTest {
 public:
  MervoDeveloperTest(engine::CommEngine& engine, DeveloperEnvironment env);

  struct Group {
    uint8_t address, length;
  };
  static const std::array<Group, 4>& groups();

  struct View {
    std::array<bool, 4> groupTicked{}, groupEnabled{};
    QString passes = QStringLiteral("0");
    QString pause = QStringLiteral("0");
    bool startEnabled = true, stopEnabled = false;
    bool framesEnabled = true;  // Paramode, Read and Write
    bool commFrameEnabled = true;
    bool readStartEnabled = true, readStopEnabled = false, writeStartEnabled = true;
    bool cyclic = false, randomEnabled = false, random = false;
    QString low, high, lowHex, highHex, readCount, randomWait;
  };
  const View& view() const { return view_; }
  bool running() const { return testRunning_; }
  bool reading() const { return readRunning_; }

  // The endurance test: runs until Stop, a failed read or a lost connection.
  void start();
  void stop();
  void setPause(const QString& text);

  // Absolute read: once, or cyclic while the cyclic box stays ticked.
  void setCyclic(bool on);
  void setRandom(bool on);
  void readStart(const QString& address);
  void readStop();
  // Absolute write: false (nothing sent) for an entry out of range.
  bool writeStart(const QString& address, const QString& low, const QString& high, const QString& count);
  void paramodeOn();
  void paramodeOff();

  // Closing: ends the test and the cyclic read after the read in flight.
  void close();

 private:
  bool read(uint8_t address, uint8_t length, bool stopEnds);
  bool waitTicks(int ticks, bool pauseFromText);
  void endTest();

  engine::CommEngine& engine_;
  DeveloperEnvironment env_;
  View view_;
  bool stopFlag_ = true;
  bool closing_ = false;
  bool testRunning_ = false, readRunning_ = false;
};

}  // namespace testmode
