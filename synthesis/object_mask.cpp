/*
 * Turns an input picture into the mask of object points while drawing it as a preview. One pass
 * over the columns does both and keeps the counts.
 */
#include "synthesis/object_mask.h"

#include <algorithm>

namespace tessarine {

Result<> ScanInputPicture(Picture& picture, DrawingSurface& surface, ObjectMask& mask, const std::string& fileName,
                          int threshold, DarkPixelCount* counted, ObjectKind object) {
  const std::int32_t width = picture.width();
  const std::int32_t height = picture.height();
  // Checked before the flip, so a refused picture is left unaltered and the loops stay within the
  // mask's fixed grid.
  if (Result<> fits = CheckPictureLimits(fileName, width, height, kInputPictureLimits); !fits.ok()) return fits;
  FlipVertically(picture);
  const bool gray = object == ObjectKind::kGray;
  // Must precede the loop: it allocates the amplitude grid that amplitudeAt writes into.
  mask.SetGray(gray);
  DarkPixelCount count;
  surface.PreviewBegins(width, height);
  for (std::int32_t x = 0; x < width; ++x) {
    for (std::int32_t y = 0; y < height; ++y) {
      const Colour c = ColourAt(picture, x, y);
      surface.SetPixel(kPreviewLeft + x, kPreviewTop + y, c);
      // The brightest of the three colours decides; with threshold 0 that is
      // exactly "every colour is 0", the picture's pure black.
      if (gray) {
        const double amplitude = GrayAmplitude(RedOf(c), GreenOf(c), BlueOf(c));
        mask.at(x, y) = amplitude > 0.0 ? 1 : 0;
        mask.amplitudeAt(x, y) = amplitude;
        count.objectPoints += amplitude > 0.0 ? 1 : 0;
        continue;
      }
      const int level = std::max({RedOf(c), GreenOf(c), BlueOf(c)});
      const bool point = threshold == 0 ? c == kBlack : level <= threshold;
      mask.at(x, y) = point ? 1 : 0;
      count.objectPoints += point ? 1 : 0;
      // With threshold 100, a pixel whose brightest colour is 120 is no point but counts as dark;
      // one of 128 counts as neither.
      count.darkLeftOut += !point && level <= kDarkLevel ? 1 : 0;
    }
  }
  surface.PreviewEnds();
  mask.maskWidth = width;
  mask.maskHeight = height;
  if (counted != nullptr) *counted = count;
  return {};
}

}  // namespace tessarine
