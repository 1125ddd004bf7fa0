#pragma once
// frmServicemodulUpdate: the window over ServicemodulUpdate. The download
// frame's controls with two boxes for the module kind in place of the machine
// list and a yellow hint above them; closing only hides the window, so a
// running block run never loses it.
#include <QWidget>

#include "download/download_window.h"
#include "download/firmware/servicemodul_update.h"

class QCheckBox;
class QLabel;

namespace download {

class FrmServicemodulUpdate : public ModelDownloadWindow<ServicemodulUpdate> {
 public:
  explicit FrmServicemodulUpdate(DownloadContext& context, QWidget* parent = nullptr);

  QCheckBox* box(const char* name) const;
  QLabel* Hinweisbox() const { return hinweis_; }

 protected:
  void layoutWindow() override;
  void refreshOwn() override;
  bool unloadsWhenAllClose() const override { return true; }

 private:
  QLabel* machineLabel_;  // the label Maschinentyp
  QLabel* hinweis_;
  QCheckBox* noCan_;
  QCheckBox* can_;
  QCheckBox* bootloader_;
};

// Registers frmServicemodulUpdate by its name with the window registry.
void registerServicemodulUpdateWindow();

}  // namespace download
