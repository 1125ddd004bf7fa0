/*
 * Writes the image's records to the named file; returns false if opening, writing or committing it
 * fails.
 */
#include "flash_fs.h"
#include "output_file.h"

namespace flashtools {

bool FlashImage::WriteHexFile(const std::string& fileName) {
  OutputFile out(fileName);
  if (!out.open()) return false;
  const std::vector<std::uint8_t> records = HexRecords();
  return out.write(records.data(), records.size()) && out.commit();
}

}  // namespace flashtools
