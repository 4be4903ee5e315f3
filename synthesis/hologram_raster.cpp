/*
 * Makes the raster that a run's samples land in, sets its pixels and saves it. Both ways of
 * opening, from a template file or blank, end in RasterOf, which looks up the indices of white and
 * black once the palette is filled. PutHologramSample relies on those two indices, so the palette
 * must not change after opening.
 */
#include "synthesis/hologram_raster.h"

#include <algorithm>
#include <string>

#include "synthesis/picture_file.h"

namespace tessarine {

namespace {

HologramRaster RasterOf(Picture picture) {
  HologramRaster raster;
  raster.picture = std::move(picture);
  // A 24-bit picture has no palette to search, so its two indices stay 0 and PutHologramSample
  // does not use them.
  if (raster.picture.bitsPerPixel() <= 8) {
    raster.whiteIndex = NearestPaletteIndex(raster.picture.palette(), kWhite);
    raster.blackIndex = NearestPaletteIndex(raster.picture.palette(), kBlack);
  }
  return raster;
}

}  // namespace

Result<HologramRaster> OpenHologramRaster(const std::string& templateFileName) {
  Result<Picture> read = ReadPictureFile(templateFileName);
  if (!read.ok()) return read.failure("template ");
  return RasterOf(std::move(read.value));
}

Result<HologramRaster> OpenBlankHologramRaster(std::int64_t width, std::int64_t height, const std::string& what) {
  // Negative sizes must go here, before the casts to unsigned turn them into huge values.
  if (width <= 0 || height <= 0) {
    return Failure(what + " has no pixels: a picture of no pixels cannot be written");
  }
  const auto w64 = static_cast<std::uint64_t>(width), h64 = static_cast<std::uint64_t>(height);
  // Each side is tested before the product, so the product cannot wrap: two sides of at most 2^28
  // give at most 2^56. The same tests make the casts to 32 bits below lossless.
  if (w64 > kMaxPicturePixels || h64 > kMaxPicturePixels || w64 * h64 > kMaxPicturePixels) {
    return Failure(what + " is more than the " + std::to_string(kMaxPicturePixels) +
                   " pixels a hologram may have (e.g. 16384 x 16384)");
  }
  const auto w = static_cast<std::int32_t>(width), h = static_cast<std::int32_t>(height);
  Picture picture;
  try {
    picture = Picture(w, h, 1);
  } catch (const std::bad_alloc&) {
    // Still a std::bad_alloc to whoever catches it, but one that names the size and where it came
    // from.
    throw PictureAllocationFailure("not enough memory for the " + std::to_string(width) + " x " +
                                   std::to_string(height) + " pixels of " + what);
  }
  picture.palette()[0] = PaletteEntry{0, 0, 0, 0};
  picture.palette()[1] = PaletteEntry{255, 255, 255, 0};
  // Every pixel index 1, white: whole bytes of ones, the rows' padding left 0.
  const std::size_t used = (static_cast<std::size_t>(w) + 7) / 8;
  // Pixels in the last, partly used byte. For w = 10, used is 2 and tail is 2, so the last byte
  // becomes 0xFF << 6 cut to 8 bits, 0xC0: the two leftmost pixels are set and the six unused bits
  // stay 0.
  const unsigned tail = static_cast<unsigned>(w % 8);
  for (std::int32_t y = 0; y < h; ++y) {
    std::span<std::uint8_t> row = picture.row(y);
    std::fill(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(used), std::uint8_t{0xFF});
    if (tail != 0) row[used - 1] = static_cast<std::uint8_t>(0xFF << (8 - tail));
  }
  return RasterOf(std::move(picture));
}

bool PutHologramSample(HologramRaster& raster, std::int32_t column, std::int32_t row, Colour colour) {
  Picture& picture = raster.picture;
  if (column < 0 || row < 0 || column >= picture.width() || row >= picture.height()) return false;
  // White and black take the stored indices; any other colour goes through SetColourAt, which
  // searches the palette for every sample.
  if (picture.bitsPerPixel() <= 8 && (colour == kWhite || colour == kBlack)) {
    picture.SetIndexAt(column, row, colour == kWhite ? raster.whiteIndex : raster.blackIndex);
  } else {
    SetColourAt(picture, column, row, colour);
  }
  return true;
}

Result<> SaveHologramRaster(const HologramRaster& raster, const std::string& outputFileName,
                            const std::atomic<bool>* cancel, ImageFormat format, std::span<const PngText> texts,
                            std::optional<double> delta) {
  return WritePictureFile(raster.picture, outputFileName, format, texts, cancel, delta);
}

}  // namespace tessarine
