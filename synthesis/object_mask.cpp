#include "synthesis/object_mask.h"

namespace tessarine {

Result<> ScanInputPicture(Picture& picture, DrawingSurface& surface, ObjectMask& mask, const std::string& fileName) {
  const std::int32_t width = picture.width();
  const std::int32_t height = picture.height();
  if (Result<> fits = CheckPictureLimits(fileName, width, height, kInputPictureLimits); !fits.ok()) return fits;
  FlipVertically(picture);
  surface.PreviewBegins(width, height);
  for (std::int32_t x = 0; x < width; ++x) {
    for (std::int32_t y = 0; y < height; ++y) {
      const Colour c = ColourAt(picture, x, y);
      surface.SetPixel(kPreviewLeft + x, kPreviewTop + y, c);
      mask.at(x, y) = (c == kBlack) ? 1 : 0;
    }
  }
  surface.PreviewEnds();
  mask.maskWidth = width;
  mask.maskHeight = height;
  return {};
}

}  // namespace tessarine
