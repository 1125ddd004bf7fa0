#pragma once
// The machine picture of the main window and of the settings window: the
// picture of the connected (or simulated) machine, or, while none is known, a
// slideshow through the pictures of every machine type the program serves,
// one step at each tick of the main window's TimerZyklus (2 s).
//
// Every machine code has a picture and a mask (black where the machine is);
// the display is the mask merge-painted over the background and the picture
// and-ed over that, so the mask's white parts let the background through.
// The files are read at every step, nothing is kept between steps beyond
// what is shown.
#include <QImage>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace svc {

struct MachinePictureFiles {
  QString picture;
  QString mask;
  // Files the settings window's own pair takes at the same step: the same
  // files, others, or none (empty).
  QString settingsPicture;
  QString settingsMask;
};

// The files of machine code `code`; nullopt for a code without pictures
// (33, 99, 171, ...).
std::optional<MachinePictureFiles> machinePictureFiles(int code);
// Every code that has pictures, ascending.
std::vector<int> machinePictureCodes();

// The slideshow's next position after `position`: 0, 1, 2, 3, 10, 11, 12, 20,
// 21, 30..35, 40, 100..115, 150..153, 160, 170 and back to 0.
int nextSlideshowPosition(int position);

class Slideshow {
 public:
  // Reads a picture file (the folder is put in front); a null image when the
  // file is missing or unreadable. Without one, the path is read as it is.
  using Loader = std::function<QImage(const QString& path)>;

  explicit Slideshow(Loader loader = {});

  // Folder of the machine pictures, ending with a separator.
  void setFolder(const QString& folder) { folder_ = folder; }

  // One step: the known machine's picture while it is connected (or in the
  // offline test mode), else the next position. A code without pictures, or
  // a picture file that cannot be read, leaves the pictures as they were.
  void step(int machineType, bool connected);

  int position() const { return position_; }
  // The code whose pictures the last step loaded (or tried to).
  int shown() const { return shown_; }
  const QImage& picture() const { return picture_; }
  const QImage& mask() const { return mask_; }
  const QImage& settingsPicture() const { return settingsPicture_; }
  const QImage& settingsMask() const { return settingsMask_; }
  // Loads the pictures of the current position without moving it (the first
  // layout of the main window).
  void loadCurrent();

 private:
  bool loadPair(const QString& picture, const QString& mask, QImage& p, QImage& m);
  Loader loader_;
  QString folder_;
  int position_ = 0;
  int shown_ = 0;
  QImage picture_, mask_, settingsPicture_, settingsMask_;
};

// The display of a picture and its mask on a canvas of `size` cleared to
// `background`; the canvas alone when either is null.
QImage composeMachineDisplay(QSize size, const QColor& background, const QImage& picture, const QImage& mask);

}  // namespace svc
