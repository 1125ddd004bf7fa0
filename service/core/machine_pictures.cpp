/*
 * Finds the picture files of a machine code in one table, moves a slideshow from code to code, and
 * paints a picture with its mask onto a background. Each step() settles the position first, then
 * loads the files for it into the image pairs of the main and the settings window. A load that
 * fails leaves the affected pair alone, so the last good images stay on show. Composing is
 * separate and works on whatever images it is handed.
 */
#include "core/machine_pictures.h"

#include <QColor>

#include <map>

#include "core/picture_compose.h"

namespace svc {

namespace {

// None leaves the settings names empty, and loadCurrent() then skips the second load, so the
// settings window keeps its earlier images instead of going blank.
struct Row {
  int code;
  const char* picture;
  const char* mask;
  enum { Same, None, Q26N } settings;
};

// The machines' pictures; the settings window's pair takes the same files,
// none, or, for the small Mervo machines, those of code 34.
constexpr Row kRows[] = {
    {0, "qv305_355_150Pixel.jpg", "qv305_355_150PixelMask.jpg", Row::Same},
    {1, "vandrel_150Pixel.jpg", "vandrel_150PixelMask.jpg", Row::Same},
    {2, "tx318_336_150Pixel.jpg", "tx318_336_150PixelMask.jpg", Row::Same},
    {3, "qv355_150Pixel.jpg", "qv355_150PixelMask.jpg", Row::Same},
    {10, "qv29.jpg", "qv29Mask.jpg", Row::Same},
    {11, "tx29_17.jpg", "tx29_17Mask.jpg", Row::Same},
    {12, "tx29_17TBpadv.jpg", "tx29_17TBpadvMask.jpg", Row::Same},
    {20, "qv12_09.jpg", "qv12_09Mask.jpg", Row::Same},
    {21, "qv14_12.jpg", "qv14_12Mask.jpg", Row::Same},
    {30, "q12s.jpg", "q12sMask.jpg", Row::Q26N},
    {31, "q12n.jpg", "q12nMask.jpg", Row::Q26N},
    {32, "q17n.jpg", "q17nMask.jpg", Row::Q26N},
    {34, "q26n.jpg", "q26nMask.jpg", Row::Same},
    {35, "q318n.jpg", "q318nMask.jpg", Row::Same},
    {40, "Q14_08S_150.jpg", "Q14_08S_150_Mask.jpg", Row::None},
    {50, "hybridmodulmaschine_1.jpg", "hybridmodulmaschine_1Mask.jpg", Row::Same},
    {100, "TX307_305TP_150.jpg", "TX307_305TP_150Mask.jpg", Row::None},
    {101, "TX307_305TD_150.jpg", "TX307_305TD_150Mask.jpg", Row::None},
    {102, "TX307_305TBp_150.jpg", "TX307_305TBp_150Mask.jpg", Row::None},
    {103, "TX307_305TBpPack_150.jpg", "TX307_305TBpPack_150Mask.jpg", Row::None},
    {104, "TX307_311TP_150.jpg", "TX307_311TP_150Mask.jpg", Row::None},
    {105, "TX307_311TD_150.jpg", "TX307_311TD_150Mask.jpg", Row::None},
    {106, "TX307_311TBp_150.jpg", "TX307_311TBp_150Mask.jpg", Row::None},
    {107, "TX307_311TBpPack_150.jpg", "TX307_311TBpPack_150Mask.jpg", Row::None},
    {108, "TX321_327TP_150.jpg", "TX321_327TP_150Mask.jpg", Row::None},
    {109, "TX321_327TD_150.jpg", "TX321_327TD_150Mask.jpg", Row::None},
    {110, "TX321_327TBp_150.jpg", "TX321_327TBp_150Mask.jpg", Row::None},
    {111, "TX321_327TBpPack_150.jpg", "TX321_327TBpPack_150Mask.jpg", Row::None},
    {112, "TX307_305TLPG_150.jpg", "TX307_305TLPG_150Mask.jpg", Row::None},
    {113, "TX307_311TLPG_150.jpg", "TX307_311TLPG_150Mask.jpg", Row::None},
    {114, "TX321_327TLPG_150.jpg", "TX321_327TLPG_150Mask.jpg", Row::None},
    {115, "TX321_327TBpPack_150.jpg", "TX321_327TBpPack_150Mask.jpg", Row::None},
    {150, "Q336T_Vudoro_150Pixel.jpg", "Q336T_Vudoro_150PixelMask.jpg", Row::None},
    {151, "Q336T_Zerova_150Pixel.jpg", "Q336T_Zerova_150PixelMask.jpg", Row::None},
    {152, "Q336T_RMQ_150Pixel.jpg", "Q336T_RMQ_150PixelMask.jpg", Row::None},
    {153, "Q342T_150Pixel.jpg", "Q342T_150PixelMask.jpg", Row::None},
    {160, "Q31TU_150Pixel.jpg", "Q31TU_150PixelMask.jpg", Row::None},
    {170, "qv355_150PIXEL.jpg", "qv355_150PixelMask.jpg", Row::None},
};

}  // namespace

// Code 31, for example, yields q12n.jpg for the main window and q26n.jpg for the settings window,
// while code 40 yields empty settings names.
std::optional<MachinePictureFiles> machinePictureFiles(int code) {
  for (const Row& r : kRows) {
    if (r.code != code) continue;
    MachinePictureFiles f{QString::fromLatin1(r.picture), QString::fromLatin1(r.mask), {}, {}};
    if (r.settings == Row::Same) {
      f.settingsPicture = f.picture;
      f.settingsMask = f.mask;
    } else if (r.settings == Row::Q26N) {
      f.settingsPicture = QStringLiteral("q26n.jpg");
      f.settingsMask = QStringLiteral("q26nMask.jpg");
    }
    return f;
  }
  return std::nullopt;
}

// Hands out the codes in table order without sorting, so new rows must go in at their ascending
// place.
std::vector<int> machinePictureCodes() {
  std::vector<int> codes;
  for (const Row& r : kRows) codes.push_back(r.code);
  return codes;
}

// The jumps are written out here and not taken from kRows, so a new code must be added in both
// places to appear in the show. Inside a block the position counts up by one, and at a block's end
// it jumps: 12 goes to 20, 40 to 100. Code 50 has pictures but is not on the walk from 0; step()
// reaches it through a connected machine. Positions past 170 return to 0.
int nextSlideshowPosition(int p) {
  if (p <= 2) return p + 1;
  if (p == 3) return 10;
  if (p <= 11) return p + 1;
  if (p == 12) return 20;
  if (p <= 20) return p + 1;
  if (p == 21) return 30;
  if (p <= 34) return p + 1;
  if (p == 35) return 40;
  if (p <= 39) return p + 1;
  if (p == 40) return 100;
  if (p <= 114) return p + 1;
  if (p == 115) return 150;
  if (p >= 150 && p <= 152) return p + 1;
  if (p == 153) return 160;
  if (p == 160) return 170;
  return 0;
}

Slideshow::Slideshow(Loader loader) : loader_(std::move(loader)) {
  // Calling an empty std::function would throw, so a default takes its place.
  if (!loader_) loader_ = [](const QString& path) { return QImage(path); };
}

bool Slideshow::loadPair(const QString& picture, const QString& mask, QImage& p, QImage& m) {
  // Both files are read before either image is replaced, so a picture never ends up with another
  // machine's mask.
  const QImage newPicture = loader_(folder_ + picture);
  const QImage newMask = loader_(folder_ + mask);
  // A file the installation lacks leaves the pair as it was.
  if (newPicture.isNull() || newMask.isNull()) return false;
  p = newPicture;
  m = newMask;
  return true;
}

// The two pairs load independently: one can change while the other keeps its images.
void Slideshow::loadCurrent() {
  const auto files = machinePictureFiles(position_);
  if (!files) return;
  loadPair(files->picture, files->mask, picture_, mask_);
  if (!files->settingsPicture.isEmpty())
    loadPair(files->settingsPicture, files->settingsMask, settingsPicture_, settingsMask_);
}

// A machine type of -1 means none is known. When a connection ends, the show goes on from that
// machine's code, so after 110 comes 111.
void Slideshow::step(int machineType, bool connected) {
  if (machineType != -1 && connected) position_ = machineType;
  else position_ = nextSlideshowPosition(position_);
  // Taken before the change from 32 to 33 below, so shown() still reports 32 while position()
  // already reports 33. Loading must also come before that change, since 33 has no files.
  shown_ = position_;
  loadCurrent();
  // Code 33 has no picture: the show goes from 32 straight on to 34.
  if (position_ == 32) position_ = 33;
}

QImage composeMachineDisplay(QSize size, const QColor& background, const QImage& picture, const QImage& mask) {
  // An empty size would make a null image that cannot be painted, so each side is at least one
  // pixel.
  QImage canvas(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  canvas.fill(background);
  if (picture.isNull() || mask.isNull()) return canvas;
  // The order matters. Merging first turns the canvas white under the mask's black parts, so the
  // and then leaves the picture's own colours there; the other way round the machine would end up
  // white. Where the mask is white, the background stays unchanged only if the picture is white
  // there too.
  mergePaint(canvas, mask.convertToFormat(QImage::Format_RGB32), {0, 0});
  sourceAnd(canvas, picture.convertToFormat(QImage::Format_RGB32), {0, 0});
  return canvas;
}

}  // namespace svc
