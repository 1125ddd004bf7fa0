// libFuzzer entry: RFID key-tag images as the head CPU reads them off a tag
// (any 64 bytes a tag may hold), then edits in the grid, the user, language
// and rights editors and the check byte. The grid must show the image, the
// editors must follow its bytes, and every edited data byte keeps its copy.
//
// Input: [image (64)] then ops of 4 bytes [kind][a][b][c].
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "identity/key_tag.h"

using namespace identity;

namespace {

void checkEditor(const KeyTagEditor& ed) {
  const auto& b = ed.image().bytes;
  for (int n = 0; n < RfidTagImage::kSize; ++n) {
    if (ed.hexCell(n) != QString::number(b[size_t(n)], 16).toUpper()) std::abort();
    const QString& dec = ed.decimalCell(n);
    if ((dec.isEmpty() ? 0u : dec.toUInt()) != b[size_t(n)]) std::abort();
  }
  const int level = b[16] & 7;
  if (ed.userOption() != (level >= 1 && level <= 5 ? level - 1 : -1)) std::abort();
  if (ed.languageOption() < -1 || ed.languageOption() > 19) std::abort();
  for (int f = 0; f < 4; ++f)
    if (ed.boxes(RightsFrame(f)) != b[size_t(rightsByte(RightsFrame(f)))]) std::abort();
}

void checkCopy(const KeyTagEditor& ed, int n) {
  const auto& b = ed.image().bytes;
  if (b[size_t(n)] != b[size_t(n + RfidTagImage::kCopyOffset)]) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::array<uint8_t, RfidTagImage::kSize> image{};
  std::memcpy(image.data(), data, std::min(size, image.size()));
  KeyTagEditor ed;
  ed.open();
  ed.takeImage(image);
  if (ed.image().bytes != image) std::abort();
  checkEditor(ed);
  const int language = image[16] / 8;
  if (ed.languageOption() != (language <= 19 ? language : -1)) std::abort();

  for (size_t at = image.size(); at + 4 <= size; at += 4) {
    const uint8_t* op = data + at;
    switch (op[0] % 6) {
      case 0: {
        const int row = op[1] % 66, column = op[2] % 6;
        ed.key(row, column, op[3] & 0x7F, op[3] & 0x80);
        if (column == 4 && row - 1 >= RfidTagImage::kFirstData && row - 1 <= RfidTagImage::kLastData) checkCopy(ed, row - 1);
        break;
      }
      // Options outside the editors' range are refused and change nothing.
      case 1: {
        const int option = int(op[1] % 7) - 1;
        ed.selectUser(option);
        if (option >= 0 && option <= 4) checkCopy(ed, 16);
        break;
      }
      case 2: {
        const int option = int(op[1] % 22) - 1;
        ed.selectLanguage(option);
        if (option >= 0 && option <= 19) {
          checkCopy(ed, 16);
          if (ed.languageOption() != option) std::abort();
        }
        break;
      }
      case 3: {
        const RightsFrame f = RightsFrame(op[1] % 4);
        const int bit = int(op[2] % 10) - 1;
        ed.setBit(f, bit, op[3] & 1);
        if (bit >= 0 && bit <= 7) checkCopy(ed, rightsByte(f));
        break;
      }
      case 4:
        ed.computeCheckByte();
        if (ed.image().bytes[RfidTagImage::kCheckByte] != uint8_t(ed.image().crc() & 0xFF)) std::abort();
        checkCopy(ed, RfidTagImage::kCheckByte);
        break;
      default: ed.selectMachineLine(op[1] % 3); break;
    }
    checkEditor(ed);
  }
  return 0;
}
