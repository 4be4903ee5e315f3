#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "synthesis/colour.h"
#include "synthesis/picture.h"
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

// Reads the template into a new raster; a refusal names the template and what
// is wrong with it.
Result<HologramRaster> OpenHologramRaster(const std::string& templateFileName);

// Sets pixel (column, row) to the colour (the nearest palette entry for palette
// rasters). Returns whether the pixel lies in the raster; a sample outside it is
// dropped.
bool PutHologramSample(HologramRaster& raster, std::int32_t column, std::int32_t row, Colour colour);

// Writes the raster as a BMP file, whole or not at all; a cancel seen before the
// file is replaced leaves nothing written (WriteBmpFile).
Result<> SaveHologramRaster(const HologramRaster& raster, const std::string& outputFileName,
                            const std::atomic<bool>* cancel = nullptr);

}  // namespace tessarine
