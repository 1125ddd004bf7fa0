#pragma once
// The machine's material and serial number: their text fields (640, 645),
// the Mervo compact controller's binary and packed-BCD parameter form, and
// the entry behind the serial-number window. Plain classes over the request
// interface; the window shows their state, tests drive them without a window.
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/procedure_ids.h"

namespace engine {
class CommEngine;
}

namespace identity {

inline constexpr int kMaterialField = 640;  // 11 characters "9.999-999.9"
inline constexpr int kSerialField = 645;    // 6 digits
inline constexpr int kMervoSerialAddress = 44;
inline constexpr int kMervoMaterialAddress = 105;

inline constexpr uint32_t kStatusGrey = 0xC0C0C0;
inline constexpr uint32_t kStatusLightGreen = 0x80FF80;
inline constexpr uint32_t kStatusSalmon = 0xFF9080;

// A number text a write accepts: every character a digit, "." or "-" (the
// masks' placeholders make an unfinished entry incomplete).
bool isComplete(const QString& text);

// Shown form of a text field's bytes: characters up to the first NUL, leading
// blanks removed.
QString fieldText(const uint8_t* bytes, size_t count);

// Mervo form. Serial: 20-bit binary, least significant byte first (3 bytes
// written; the high nibble of byte 2 is ignored when read).
std::array<uint8_t, 3> mervoSerialBytes(uint32_t value);
uint32_t mervoSerialValue(const uint8_t* bytes);
// Material: eight packed BCD digits from the digits of "d.ddd-ddd.d".
std::array<uint8_t, 4> mervoMaterialBytes(const QString& text);
// "d.ddd-ddd.d" of four read bytes; a nibble above 9 counts as its value.
QString mervoMaterialText(const uint8_t* bytes);

// Which path and modules serve a family.
struct NumberPath {
  bool mervo = false;  // parameter addresses 44 and 105
  int readModule = 1;
  int writeModule = 1;
};
NumberPath numberPath(int family, bool canMode, int controllerNode);

class SerialNumberHost {
 public:
  virtual ~SerialNumberHost() = default;
  virtual QString text(int group, int number) = 0;
  virtual void callProcedure(svc::ProcedureId id) = 0;
  virtual void endServiceFunction() = 0;
  virtual std::function<void()> pump() { return {}; }
  virtual void changed() {}
};

class SerialNumberEntry {
 public:
  SerialNumberEntry(SerialNumberHost& host, engine::CommEngine* engine = nullptr) : host_(host), engine_(engine) {}

  // The window becomes active: the numbers are read again, the button disabled.
  void activate();
  void setMaterialText(const QString& text);
  void setSerialText(const QString& text);
  void tickMaterial(bool on);
  void tickSerial(bool on);
  // "übernehmen"
  void apply();

  const QString& materialCurrent() const { return matCurrent_; }
  const QString& serialCurrent() const { return serCurrent_; }
  const QString& materialText() const { return matText_; }
  const QString& serialText() const { return serText_; }
  bool materialTicked() const { return tickMat_; }
  bool serialTicked() const { return tickSer_; }
  bool applyEnabled() const { return enabled_; }
  const QString& status() const { return status_; }
  uint32_t statusColour() const { return statusColour_; }

 private:
  engine::CommEngine* eng() const;
  void updateEnabled();
  void readFields(const NumberPath& p);
  void readMervo(const NumberPath& p);
  bool writeField(int address, const QString& text, int module);
  bool writeMervo(int address, const std::vector<uint8_t>& bytes, int module);
  void finish();

  SerialNumberHost& host_;
  engine::CommEngine* engine_;
  QString matCurrent_ = QStringLiteral("(9.999-999.9)");
  QString serCurrent_ = QStringLiteral("(666666)");
  QString matText_ = QStringLiteral("_.___-___._");
  QString serText_ = QStringLiteral("______");
  bool tickMat_ = false;
  bool tickSer_ = false;
  bool enabled_ = false;
  QString status_;
  uint32_t statusColour_ = kStatusGrey;
};

}  // namespace identity
