/*
 * Turns an input picture into the mask of object points, in one pass that also draws the preview
 * and counts the dark pixels left out.
 */
#include "synthesis/object_mask.h"

#include <algorithm>

namespace tessarine {

Result<> ScanInputPicture(Picture& picture, DrawingSurface& surface, ObjectMask& mask, const std::string& fileName,
                          int threshold, DarkPixelCount* counted) {
  const std::int32_t width = picture.width();
  const std::int32_t height = picture.height();
  if (Result<> fits = CheckPictureLimits(fileName, width, height, kInputPictureLimits); !fits.ok()) return fits;
  // Pictures keep row 0 at the bottom, while the mask and the preview count from the top. The
  // caller's picture stays flipped afterwards.
  FlipVertically(picture);
  DarkPixelCount count;
  surface.PreviewBegins(width, height);
  for (std::int32_t x = 0; x < width; ++x) {
    for (std::int32_t y = 0; y < height; ++y) {
      const Colour c = ColourAt(picture, x, y);
      surface.SetPixel(kPreviewLeft + x, kPreviewTop + y, c);
      // The brightest of the three colours decides; with threshold 0 that is
      // exactly "every colour is 0", the picture's pure black.
      const int level = std::max({RedOf(c), GreenOf(c), BlueOf(c)});
      const bool object = threshold == 0 ? c == kBlack : level <= threshold;
      mask.at(x, y) = object ? 1 : 0;
      count.objectPoints += object ? 1 : 0;
      // With threshold 100, a level of 120 counts here, 100 is an object point and 128 is neither.
      count.darkLeftOut += !object && level <= kDarkLevel ? 1 : 0;
    }
  }
  surface.PreviewEnds();
  mask.maskWidth = width;
  mask.maskHeight = height;
  if (counted != nullptr) *counted = count;
  return {};
}

}  // namespace tessarine
