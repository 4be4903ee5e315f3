#include "synthesis/object_mask.h"

#include "synthesis/quoted.h"

namespace tessarine {

Result<> ScanInputPicture(Picture& picture, DrawingSurface& surface, ObjectMask& mask,
                             const std::string& fileName) {
  const std::int32_t width = picture.width();
  const std::int32_t height = picture.height();
  if (width > ObjectMask::kSide || height > ObjectMask::kSide) {
    return Failure(Quoted(fileName) + ": " + std::to_string(width) + " x " + std::to_string(height) +
                   " pixels is larger than the 1000 x 1000 an input picture may have");
  }
  FlipVertically(picture);
  for (std::int32_t x = 0; x < width; ++x) {
    for (std::int32_t y = 0; y < height; ++y) {
      const Colour c = ColourAt(picture, x, y);
      surface.SetPixel(kPreviewLeft + x, kPreviewTop + y, c);
      mask.at(x, y) = (c == kBlack) ? 1 : 0;
    }
  }
  mask.maskWidth = width;
  mask.maskHeight = height;
  return {};
}

}  // namespace tessarine
