#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include <span>

#include "synthesis/colour.h"
#include "synthesis/picture.h"
#include "synthesis/picture_file.h"
#include "synthesis/result.h"

namespace tessarine {

// The output picture of one run, read from the template: its size, depth and
// palette become the output's. Addressed (column, row) with row 0 the bottom row
// of the saved picture, so the sample at (xMin, yMin) is the bottom-left pixel.
struct HologramRaster {
  Picture picture;
  // The palette indices that white and black samples receive, found once with
  // the nearest-entry search instead of once per sample.
  unsigned whiteIndex = 0;
  unsigned blackIndex = 0;
};

// Reads the template (BMP or PNG) into a new raster; a refusal names the
// template and what is wrong with it.
Result<HologramRaster> OpenHologramRaster(const std::string& templateFileName);

// The size of a hologram made without a template file: width x height pixels,
// or, with `grid`, the grid's columns x rows.
struct HologramSize {
  bool grid = false;
  std::int32_t width = 0, height = 0;
};

// A raster made without a template, exactly as if the template were a white
// 1-bit picture of that size with the palette [black, white] (the shipped
// none.bmp is one): samples that land nowhere stay white. A size of no pixels,
// or of more than kMaxPicturePixels, is refused with a message that says what
// the size came from (`what`, e.g. "the hologram size 0 x 5").
Result<HologramRaster> OpenBlankHologramRaster(std::int64_t width, std::int64_t height, const std::string& what);

// Sets pixel (column, row) to the colour (the nearest palette entry for palette
// rasters). Returns whether the pixel lies in the raster; a sample outside it is
// dropped.
bool PutHologramSample(HologramRaster& raster, std::int32_t column, std::int32_t row, Colour colour);

// Writes the raster as a BMP or PNG file, whole or not at all; a cancel seen
// before the file is replaced leaves nothing written (WritePictureFile). A PNG
// carries `texts` in its text chunks and, when `delta` (the grid's step in mm,
// one sample per pixel) gives one, its physical pitch in a pHYs chunk.
Result<> SaveHologramRaster(const HologramRaster& raster, const std::string& outputFileName,
                            const std::atomic<bool>* cancel = nullptr, ImageFormat format = ImageFormat::kBmp,
                            std::span<const PngText> texts = {}, std::optional<double> delta = std::nullopt);

}  // namespace tessarine
