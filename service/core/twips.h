#pragma once
// Sizes of the windows are designed in twips (1/1440 inch); at the 96 dpi the
// windows are laid out for, one pixel is 15 twips.
namespace svc {

inline constexpr int kTwipsPerPixel = 15;
inline constexpr int toPixels(int twips) { return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel; }
inline constexpr int toTwips(int pixels) { return pixels * kTwipsPerPixel; }
// Width and height of the 1024 x 768 reference screen in twips.
inline constexpr double kReferenceWidthTwips = 15360.0;
inline constexpr double kReferenceHeightTwips = 11520.0;

// A window sized as a share of the screen divided by the screen scale: the
// same share of the reference screen on every screen, so the controls laid
// out in twips keep their room (in pixels).
inline constexpr int referenceWidthShare(double share) { return toPixels(int(kReferenceWidthTwips * share)); }
inline constexpr int referenceHeightShare(double share) { return toPixels(int(kReferenceHeightTwips * share)); }

}  // namespace svc
