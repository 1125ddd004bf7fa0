#pragma once
// M_Hybridmodul_SoftwareUpdate without its window: the head-module image of
// the hybrid module (family 4) goes out as the head CPU's does, from file
// offset 0x5000 as 7872 blocks numbered from 320. Pages of 2048 bytes that
// hold only 0xFF are erased flash already and are left out, unless the
// technician asks for the whole controller to be written.
#include "download/download_image.h"
#include "download/download_model.h"
#include "download/runner.h"

namespace download {

// The head-module image as a download target.
const DownloadTarget& hybridHeadTarget();
inline constexpr int kHybridPageBlocks = 32;  // 2048 bytes

// Whether page `page` of the image (blocks 32 * page .. 32 * page + 31)
// holds only 0xFF. A page the file does not reach counts as not empty.
bool hybridPageEmpty(ImageFile& image, int page);

class HybridUpdate : public FileDownload {
 public:
  explicit HybridUpdate(DownloadContext& context);

  // ---- what the window shows beyond the frame ---------------------------------
  // "gesamten Controller überschreiben": also the pages that hold only 0xFF.
  bool AuswahlSkipBlock = false;

  // ---- handlers --------------------------------------------------------------
  void prepare() override;
  void layoutPass();            // every layout pass unticks AuswahlSkipBlock
  void chooseRow(int row);      // Click of Maschinentyp
  void start() override;
  void SendFirmwareUpdate();

  // Blocks handed to the engine by the last run (the end block included).
  int blocksSent = 0;

 protected:
  void resetForShowing() override { layoutPass(); }

 private:
  const Runner run_{ctx_};
};

}  // namespace download
