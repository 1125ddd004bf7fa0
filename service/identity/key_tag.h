#pragma once
// The RFID key tag of the STM32 head CPU: its 64-byte image, the check byte
// the head CPU expects, and the editor behind the key-tag window (grid,
// user-level, language and rights editors, read and write at the head CPU).
// Plain classes over the request interface; the window shows their state and
// passes its events on, tests drive them without a window.
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace engine {
class CommEngine;
}

namespace identity {

// CRC_A of ISO/IEC 14443-3: polynomial 0x1021 processed least significant
// bit first (0x8408), start value 0x6363, no final inversion.
uint16_t crcA(const uint8_t* data, size_t count);

struct RfidTagImage {
  static constexpr int kSize = 64;
  static constexpr int kFirstData = 16;   // DATA0
  static constexpr int kLastData = 38;    // DATA22
  static constexpr int kCheckByte = 39;
  static constexpr int kCopyOffset = 24;  // bytes 40..63 repeat 16..39

  std::array<uint8_t, kSize> bytes{};

  // The 30 bytes the check byte covers: the data bytes, then the UID bytes
  // (not the BCC, lock and OTP bytes).
  std::array<uint8_t, 30> crcInput() const;
  uint16_t crc() const { return crcA(crcInput().data(), 30); }
  // Stores the low byte of the CRC at 39 and its copy at 63.
  void storeCheckByte();
};

// The rights frames with bit editors, in the order of their bytes 21..24.
enum class RightsFrame { Q336_1 = 0, Q336_2 = 1, Tx1 = 2, Tx2 = 3 };
int rightsByte(RightsFrame f);

// Key codes the grid reacts to (the codes of the keyboard's virtual keys).
inline constexpr int kKeyBackspace = 8;
inline constexpr int kKeyDelete = 46;

class KeyTagEditor {
 public:
  static constexpr int kHeadModule = 1;
  static constexpr int kReadAddress = 400;
  static constexpr int kWriteAddress = 402;

  explicit KeyTagEditor(engine::CommEngine* engine = nullptr) : engine_(engine) {}
  void setEngine(engine::CommEngine* e) { engine_ = e; }
  // One pass of event processing during a wait (empty: Qt's event loop).
  void setPump(std::function<void()> pump) { pump_ = std::move(pump); }

  // The window opens: zero image, empty grid, "TX-Mediumrange", first language.
  void open();

  // ---- editors --------------------------------------------------------------------
  void selectMachineLine(int line);
  void selectUser(int option);      // 0..4
  void selectLanguage(int option);  // 0..19
  void setBit(RightsFrame frame, int bit, bool on);
  // A key pressed in grid cell (row, column); `modifier`: Shift, Ctrl or Alt held.
  void key(int row, int column, int keyCode, bool modifier);
  void computeCheckByte();

  // ---- head CPU ---------------------------------------------------------------------
  // Both return true when the job ended with its result flag.
  bool read();
  // An image as the tag reader delivered it: shown whole, the editors set from it.
  void takeImage(const std::array<uint8_t, RfidTagImage::kSize>& bytes);
  bool write();

  // ---- state shown --------------------------------------------------------------------
  const RfidTagImage& image() const { return image_; }
  // Grid texts of byte n: column 4 (decimal) and column 5 (hexadecimal).
  const QString& decimalCell(int byte) const { return dec_[size_t(byte)]; }
  const QString& hexCell(int byte) const { return hex_[size_t(byte)]; }
  int machineLine() const { return machineLine_; }
  int userOption() const { return userOption_; }          // -1: none
  int languageOption() const { return languageOption_; }  // -1: none
  // The eight check boxes of a rights frame as a byte (bit i = box i).
  uint8_t boxes(RightsFrame f) const { return boxes_[size_t(f)]; }
  bool readButtonGreen() const { return readGreen_; }
  bool writeButtonGreen() const { return writeGreen_; }

  // Called after every change the window must show.
  std::function<void()> changed;

  // The fixed texts of the grid's columns 1 to 3 for byte n.
  static QString byteName(int byte);
  static QString configMeaning(int byte);
  static QString userMeaning(int byte);

 private:
  void show(int byte);
  void setByte(int byte, uint8_t value);  // byte and copy, both shown
  void refreshEditors(int byte);
  void notify() {
    if (changed) changed();
  }

  engine::CommEngine* engine_ = nullptr;
  std::function<void()> pump_;
  RfidTagImage image_;
  std::array<QString, RfidTagImage::kSize> dec_;
  std::array<QString, RfidTagImage::kSize> hex_;
  int machineLine_ = 0;
  int userOption_ = -1;
  int languageOption_ = -1;
  std::array<uint8_t, 4> boxes_{};
  bool readGreen_ = false;
  bool writeGreen_ = false;
};

}  // namespace identity
