/*
 * Keeps a 64-byte tag image, the decimal and hexadecimal cell texts and the editor selections in
 * step with each other. An edit changes a byte in 16 to 39 together with its copy 24 places
 * higher, renews the texts and then notifies the window. Reading replaces the whole image and
 * derives the selections from it; writing first renews the check byte. The cell texts are stored
 * apart from the bytes because a typed decimal text may be empty or have leading zeros.
 */
#include "identity/key_tag.h"

#include "base/program_state.h"
#include "engine/comm_engine.h"
#include "engine/requests.h"

#include <algorithm>

namespace identity {

uint16_t crcA(const uint8_t* data, size_t count) {
  uint16_t crc = 0x6363;
  for (size_t i = 0; i < count; ++i) {
    for (int b = 0; b < 8; ++b) {
      // The decision bit must be taken before the shift drops it. With start value 0x6363 and a
      // first data bit of 0, f is true: the shift gives 0x31B1 and the XOR 0xB5B9.
      const bool f = ((crc ^ (data[i] >> b)) & 1) != 0;
      crc >>= 1;
      if (f) crc ^= 0x8408;
    }
  }
  return crc;
}

std::array<uint8_t, 30> RfidTagImage::crcInput() const {
  std::array<uint8_t, 30> in{};
  size_t n = 0;
  // Bytes 16 to 38 fill 23 entries and the list below adds seven, which makes exactly 30. The
  // order is part of the result, since a CRC depends on it.
  for (int i = kFirstData; i <= kLastData; ++i) in[n++] = bytes[size_t(i)];
  for (int i : {0, 1, 2, 4, 5, 6, 7}) in[n++] = bytes[size_t(i)];
  return in;
}

void RfidTagImage::storeCheckByte() {
  // Neither 39 nor 63 is part of the CRC input, so storing the byte twice in a row gives the same
  // value.
  const auto low = uint8_t(crc() & 0xFF);
  bytes[kCheckByte] = low;
  bytes[kCheckByte + kCopyOffset] = low;
}

// refreshEditors() turns bytes 21 to 24 back into frames with the same offset; both must change
// together.
int rightsByte(RightsFrame f) { return 21 + int(f); }

// ---- fixed grid texts -------------------------------------------------------------------

QString KeyTagEditor::byteName(int n) {
  static const char* head[16] = {"UID0", "UID1", "UID2", "BCC0", "UID3", "UID4", "UID5", "UID6",
                                 "BCC1", "Internal", "LOCK0", "LOCK1", "OTP0", "OTP1", "OTP2", "OTP3"};
  if (n < 0 || n >= RfidTagImage::kSize) return {};
  if (n < 16) return QString::fromLatin1(head[n]);
  if (n == 39 || n == 63) return QStringLiteral("CRC");
  // Copies carry the name of their original: byte 17 and byte 41 are both DATA1.
  const int data = n < 40 ? n - 16 : n - 40;
  return QStringLiteral("DATA%1").arg(data);
}

QString KeyTagEditor::configMeaning(int n) {
  static const char* texts[13] = {"USER = 5 / Language", "PCB-Version low", "PCB-Version high", "Maschinen-Typ",
                                  "Maschinen-Option 1", "Maschinen-Option 2", "Maschinen-Option 3",
                                  "Maschinen-Option 4", "Maschinen-Option 5", "Maschinen-Option 6",
                                  "Maschinen-Option 7", "Maschinen-Option 8", "Maschinen-Option 9"};
  if (n >= 16 && n <= 28) return QString::fromUtf8(texts[n - 16]);
  return {};
}

QString KeyTagEditor::userMeaning(int n) {
  static const char* texts[11] = {"USER = 1-5 / Language", "Q12/17/26", "Q12/17/26", "QxxT", "QxxT", "Q336T",
                                  "Q336T", "TX-Medium-Range", "TX-Medium-Range", "TXxxT", "TXxxT"};
  if (n >= 16 && n <= 26) return QString::fromUtf8(texts[n - 16]);
  return {};
}

// ---- editors ---------------------------------------------------------------------------------

void KeyTagEditor::open() {
  image_ = {};
  for (auto& s : dec_) s.clear();
  for (auto& s : hex_) s.clear();
  machineLine_ = 0;
  userOption_ = -1;
  languageOption_ = -1;
  boxes_ = {};
  readGreen_ = writeGreen_ = false;
  // Runs last because it fills cells 16 and 40 with "0" after the clearing above, and its
  // notification is the one the window gets for the whole reset.
  selectLanguage(0);
}

void KeyTagEditor::show(int n) {
  dec_[size_t(n)] = QString::number(image_.bytes[size_t(n)]);
  hex_[size_t(n)] = QString::number(image_.bytes[size_t(n)], 16).toUpper();
}

void KeyTagEditor::setByte(int n, uint8_t value) {
  // n must lie in 16 to 39, otherwise the copy falls outside the image.
  image_.bytes[size_t(n)] = value;
  image_.bytes[size_t(n + RfidTagImage::kCopyOffset)] = value;
  show(n);
  show(n + RfidTagImage::kCopyOffset);
}

void KeyTagEditor::selectMachineLine(int line) {
  machineLine_ = line == 1 ? 1 : 0;
  notify();
}

void KeyTagEditor::selectUser(int option) {
  if (option < 0 || option > 4) return;
  userOption_ = option;
  // Byte 16 holds the user level (option + 1) in its low three bits and the language in the upper
  // five. Language 3 with user option 2 gives 24 + 2 + 1 = 27.
  setByte(16, uint8_t((image_.bytes[16] & 0xF8) + option + 1));
  notify();
}

void KeyTagEditor::selectLanguage(int option) {
  if (option < 0 || option > 19) return;
  languageOption_ = option;
  setByte(16, uint8_t((image_.bytes[16] & 0x07) + 8 * option));
  notify();
}

void KeyTagEditor::setBit(RightsFrame frame, int bit, bool on) {
  if (bit < 0 || bit > 7) return;
  // The new byte is built from the stored boxes, not from the image, so whatever changes bytes 21
  // to 24 must also update boxes_.
  uint8_t& b = boxes_[size_t(frame)];
  b = on ? uint8_t(b | (1u << bit)) : uint8_t(b & ~(1u << bit));
  setByte(rightsByte(frame), b);
  notify();
}

void KeyTagEditor::refreshEditors(int n) {
  if (n == 16) {
    const int level = image_.bytes[16] & 7;
    // Levels 0, 6 and 7 and languages 20 to 31 have no option. A byte of 255 splits into level 7
    // and language 31, so both selections become -1.
    userOption_ = level >= 1 && level <= 5 ? level - 1 : -1;
    const int lang = image_.bytes[16] / 8;
    languageOption_ = lang <= 19 ? lang : -1;
  } else if (n >= 21 && n <= 24) {
    boxes_[size_t(n - 21)] = image_.bytes[size_t(n)];
  }
}

void KeyTagEditor::key(int row, int column, int keyCode, bool modifier) {
  // Grid row 0 is not a byte: row 17 edits byte 16. The check byte and the copies cannot be typed.
  const int n = row - 1;
  if (column != 4 || n < RfidTagImage::kFirstData || n > RfidTagImage::kLastData) return;
  QString text = dec_[size_t(n)];
  // Both keys empty the whole cell instead of removing one digit; an empty cell counts as 0.
  if (!modifier && (keyCode == kKeyBackspace || keyCode == kKeyDelete)) text.clear();
  else if (!modifier && keyCode >= 48 && keyCode <= 57) text += QChar(char16_t(keyCode));
  // Any other key appends nothing; the cell is read again as it stands.
  bool ok = false;
  const qulonglong v = text.isEmpty() ? 0 : text.toULongLong(&ok);
  const bool tooLarge = !text.isEmpty() && (!ok || v > 255);
  const int copy = n + RfidTagImage::kCopyOffset;
  // Typing 6 after "25" gives "256": both bytes become 0, both decimal cells are emptied and both
  // hexadecimal cells show "0".
  if (tooLarge) {
    image_.bytes[size_t(n)] = 0;
    image_.bytes[size_t(copy)] = 0;
    dec_[size_t(n)].clear();
    dec_[size_t(copy)].clear();
    hex_[size_t(n)] = hex_[size_t(copy)] = QStringLiteral("0");
  } else {
    image_.bytes[size_t(n)] = uint8_t(v);
    image_.bytes[size_t(copy)] = uint8_t(v);
    // The typed text stays as entered so that further digits can follow: "07" remains here while
    // the copy's cell shows "7".
    dec_[size_t(n)] = text;
    hex_[size_t(n)] = QString::number(v, 16).toUpper();
    show(copy);
  }
  refreshEditors(n);
  notify();
}

void KeyTagEditor::computeCheckByte() {
  image_.storeCheckByte();
  show(RfidTagImage::kCheckByte);
  show(RfidTagImage::kCheckByte + RfidTagImage::kCopyOffset);
  notify();
}

// ---- head CPU ----------------------------------------------------------------------------

bool KeyTagEditor::read() {
  engine::CommEngine* e = engine_ ? engine_ : engine::programEngine();
  if (!e) return false;
  // Set and notified before the wait so the window can show it meanwhile. Only a successful read
  // or open() clears it, so it stays set after a failure.
  readGreen_ = true;
  notify();
  engine::JobWaitOptions o;
  o.pump = pump_;
  const engine::ReadResult got =
      engine::readBlock(*e, engine::Job::Read16, kHeadModule, kReadAddress, RfidTagImage::kSize, o);
  const bool done = got.ok();
  if (done) {
    readGreen_ = false;
    std::array<uint8_t, RfidTagImage::kSize> bytes{};
    std::copy_n(got.data.begin(), RfidTagImage::kSize, bytes.begin());
    takeImage(bytes);
  }
  notify();
  return done;
}

void KeyTagEditor::takeImage(const std::array<uint8_t, RfidTagImage::kSize>& bytes) {
  image_.bytes = bytes;
  for (int n = 0; n < RfidTagImage::kSize; ++n) show(n);
  // These are the bytes that feed the editors. The caller must notify, as read() does.
  for (int n : {16, 21, 22, 23, 24}) refreshEditors(n);
}

bool KeyTagEditor::write() {
  engine::CommEngine* e = engine_ ? engine_ : engine::programEngine();
  if (!e) return false;
  // Must precede computeCheckByte(), whose notification then also shows the button state before
  // the write starts to wait.
  writeGreen_ = true;
  // The image always leaves with a fresh check byte.
  computeCheckByte();
  engine::JobWaitOptions o;
  o.pump = pump_;
  const bool done = engine::writeBlock(*e, engine::Job::Write16, kHeadModule, kWriteAddress, image_.bytes, o).ok();
  if (done) writeGreen_ = false;
  notify();
  return done;
}

}  // namespace identity
