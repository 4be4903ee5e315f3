#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
  // The levels a sample is written as (synthesis/phase_level.h): level m is
  // levelColours[m], stored as palette index levelIndex[m] in palette rasters.
  // A binary raster's two levels are black and white (blackIndex, whiteIndex).
  std::vector<Colour> levelColours;
  std::vector<std::uint8_t> levelIndex;
  // Palette rasters: the index a gray colour g (red = green = blue = g) is
  // stored as, the nearest entry found once per gray at open, so that a gray
  // sample costs a table look-up rather than a search of the palette.
  std::array<std::uint8_t, 256> grayIndex{};
  // Written as grays: more than two levels, or a gray map.
  bool grayLevels = false;
  // A blank gray raster, 8 bits whose index i is gray i: a PNG of it is an
  // 8-bit gray PNG rather than an indexed one.
  bool grayPicture = false;
};

// The levels of a raster: 2 without a gray map is the binary hologram. A gray
// map holds one gray per level.
struct RasterLevels {
  int levels = 2;
  std::span<const std::uint8_t> grayMap;
};

// Refuses a count of levels outside kMinLevels..kMaxLevels or a gray map whose
// length is not the count; `levelsName` names the count as the caller's user
// gives it (e.g. "--levels").
Result<> CheckRasterLevels(const RasterLevels& levels, const std::string& levelsName = "levels");

// Reads the template (BMP or PNG) into a new raster; a refusal names the
// template and what is wrong with it. Gray levels go only into an 8-bit
// palette template whose palette holds every gray they are written as
// (exactly); any other template is refused, naming the first gray missing.
Result<HologramRaster> OpenHologramRaster(const std::string& templateFileName, const RasterLevels& levels = {});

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
// With gray levels the raster is 8 bits, index i holding gray i (a gray PNG,
// or an 8-bit BMP with a palette of the 256 grays), every pixel level 0's gray
// (phase 0) until a sample is written.
Result<HologramRaster> OpenBlankHologramRaster(std::int64_t width, std::int64_t height, const std::string& what,
                                               const RasterLevels& levels = {});

// Sets pixel (column, row) to the colour (the nearest palette entry for palette
// rasters, a table look-up for black, white and grays). Returns whether the
// pixel lies in the raster; a sample outside it is dropped.
bool PutHologramSample(HologramRaster& raster, std::int32_t column, std::int32_t row, Colour colour);

// Sets pixel (column, row) to level `level` (0 .. levels - 1) of the raster's
// levels: the same pixel as PutHologramSample of levelColours[level], found
// without any search. Returns whether the pixel lies in the raster.
bool PutHologramLevel(HologramRaster& raster, std::int32_t column, std::int32_t row, int level);

// Writes the raster as a BMP or PNG file, whole or not at all; a cancel seen
// before the file is replaced leaves nothing written (WritePictureFile). A PNG
// carries `texts` in its text chunks and, when `delta` (the grid's step in mm,
// one sample per pixel) gives one, its physical pitch in a pHYs chunk. A
// blank gray raster's PNG is an 8-bit gray PNG; every other is as its
// picture is (WritePictureFile).
Result<> SaveHologramRaster(const HologramRaster& raster, const std::string& outputFileName,
                            const std::atomic<bool>* cancel = nullptr, ImageFormat format = ImageFormat::kBmp,
                            std::span<const PngText> texts = {}, std::optional<double> delta = std::nullopt);

}  // namespace tessarine
