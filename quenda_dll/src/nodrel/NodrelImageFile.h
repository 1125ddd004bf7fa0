#pragma once
// The files the client sends to the machine whole: a block-download file (an
// image of text files) and a firmware image. Each is read, to its own bound,
// before the first request goes out, so a file that cannot be sent costs the
// machine nothing.
#include <string>

namespace Nodrel {

struct ImageFile {
  std::string bytes;  // the whole file when ok
  std::string error;  // why it cannot be sent (also traced); empty when ok
  bool ok() const { return error.empty(); }
};

// A block-download file: a regular file of 1 byte up to 64 MB.
ImageFile ReadBlockDownloadFile(const std::string& path);
// A firmware image: a regular file of 1 byte up to the 1 MB flash image.
ImageFile ReadFirmwareImage(const std::string& path);

}  // namespace Nodrel
