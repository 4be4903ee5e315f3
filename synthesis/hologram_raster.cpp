/*
 * Makes the indexed or full-colour picture a hologram is written into, stores samples in it and
 * saves it. Both ways of opening, from a template and blank, check the levels first, then end in
 * one helper that fills look-up tables from the picture's palette. The two setters read those
 * tables, so a sample in a palette raster needs no search unless its colour is not a gray. The
 * palette must therefore be final before the tables are built, and must stay unchanged while
 * samples are written. Saving picks the gray PNG writer only for blank gray rasters.
 */
#include "synthesis/hologram_raster.h"

#include <algorithm>
#include <string>

#include "synthesis/phase_level.h"
#include "synthesis/picture_file.h"
#include "synthesis/quoted.h"

namespace tessarine {

namespace {

// Takes the picture over and derives everything else from its palette and the levels. In a raster
// deeper than 8 bits the index tables stay empty or 0, so the setters test the depth before they
// use them.
HologramRaster RasterOf(Picture picture, const RasterLevels& levels) {
  HologramRaster raster;
  raster.picture = std::move(picture);
  raster.grayLevels = GrayLevels(levels.levels, levels.grayMap);
  raster.levelColours = LevelColours(levels.levels, levels.grayMap);
  if (raster.picture.bitsPerPixel() <= 8) {
    const std::span<const PaletteEntry> palette = raster.picture.palette();
    raster.whiteIndex = NearestPaletteIndex(palette, kWhite);
    raster.blackIndex = NearestPaletteIndex(palette, kBlack);
    // The counter is wider than a byte because a std::uint8_t would wrap from 255 to 0 and never
    // end the loop.
    for (unsigned g = 0; g < 256; ++g) {
      const auto gray = static_cast<std::uint8_t>(g);
      raster.grayIndex[g] = static_cast<std::uint8_t>(NearestPaletteIndex(palette, MakeColour(gray, gray, gray)));
    }
    // Kept in level order, so that element m of levelIndex and of levelColours describe the same
    // level.
    for (const Colour colour : raster.levelColours) {
      raster.levelIndex.push_back(static_cast<std::uint8_t>(NearestPaletteIndex(palette, colour)));
    }
  }
  return raster;
}

// A gray template must hold every gray exactly: the nearest entry would write
// a phase the user's modulator was never calibrated for.
Result<> CheckGrayTemplate(const Picture& picture, const RasterLevels& levels, const std::string& name) {
  // The depth is tested before the palette is looked at, since the search below makes sense only
  // for a palette of 8-bit indices.
  if (picture.bitsPerPixel() != 8) {
    return Failure("template " + Quoted(name) + " is a " + std::to_string(picture.bitsPerPixel()) +
                   "-bit picture: a hologram of " + std::to_string(levels.levels) +
                   " gray levels goes only into an 8-bit palette template (a gray PNG template reads as 24-bit); "
                   "give --size for a gray picture instead");
  }
  const std::vector<Colour> colours = LevelColours(levels.levels, levels.grayMap);
  const std::span<const PaletteEntry> palette = picture.palette();
  for (std::size_t m = 0; m < colours.size(); ++m) {
    const std::uint8_t gray = RedOf(colours[m]);
    // Equality on all three channels, not distance: for gray 128 an entry (128, 128, 129) does not
    // count. Once each gray is found here, the nearest-entry search in RasterOf has an exact match
    // to land on.
    const bool held = std::any_of(palette.begin(), palette.end(), [gray](const PaletteEntry& e) {
      return e.red == gray && e.green == gray && e.blue == gray;
    });
    if (!held) {
      return Failure("template " + Quoted(name) + ": its palette has no entry of gray " + std::to_string(gray) +
                     ", which level " + std::to_string(m) + " of " + std::to_string(levels.levels) +
                     " is written as; a template for gray levels must hold every gray they use");
    }
  }
  return {};
}

}  // namespace

Result<> CheckRasterLevels(const RasterLevels& levels, const std::string& levelsName) {
  if (levels.levels < kMinLevels || levels.levels > kMaxLevels) {
    return Failure(levelsName + " " + std::to_string(levels.levels) + ": give " + std::to_string(kMinLevels) + " to " +
                   std::to_string(kMaxLevels) + " phase levels");
  }
  // An empty map passes with whatever count is in range; otherwise 4 levels with a map of 3 grays
  // are refused, as is a map with one gray too many.
  if (!levels.grayMap.empty() && levels.grayMap.size() != static_cast<std::size_t>(levels.levels)) {
    return Failure("the gray map holds " + std::to_string(levels.grayMap.size()) + " grays, but " + levelsName +
                   " is " + std::to_string(levels.levels) + ": it needs one gray per level");
  }
  return {};
}

Result<HologramRaster> OpenHologramRaster(const std::string& templateFileName, const RasterLevels& levels) {
  if (Result<> checked = CheckRasterLevels(levels); !checked.ok()) return checked.failure();
  Result<Picture> read = ReadPictureFile(templateFileName);
  if (!read.ok()) return read.failure("template ");
  // Only after the read, because the test needs the template's depth and palette; a binary raster
  // skips it and takes the nearest entries to black and white.
  if (GrayLevels(levels.levels, levels.grayMap)) {
    if (Result<> gray = CheckGrayTemplate(read.value, levels, templateFileName); !gray.ok()) return gray.failure();
  }
  return RasterOf(std::move(read.value), levels);
}

namespace {

// Every pixel index 1, white: whole bytes of ones, the rows' padding left 0.
void FillWhiteBits(Picture& picture) {
  const std::int32_t w = picture.width();
  // Rounds up to whole bytes: a width of 13 gives (13 + 7) / 8 = 2 bytes, the second only partly
  // used.
  const std::size_t used = (static_cast<std::size_t>(w) + 7) / 8;
  const unsigned tail = static_cast<unsigned>(w % 8);
  for (std::int32_t y = 0; y < picture.height(); ++y) {
    std::span<std::uint8_t> row = picture.row(y);
    std::fill(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(used), std::uint8_t{0xFF});
    // Keeps the high bits, where the leftmost pixels of a byte lie: at width 13 the tail is 5, and
    // 0xFF << 3 cut to a byte is 0xF8, five ones and three zeros. A width divisible by 8 has no
    // partial byte to trim.
    if (tail != 0) row[used - 1] = static_cast<std::uint8_t>(0xFF << (8 - tail));
  }
}

// Every pixel `index`, the rows' padding left 0.
void FillBytes(Picture& picture, std::uint8_t index) {
  const auto used = static_cast<std::ptrdiff_t>(picture.width());
  for (std::int32_t y = 0; y < picture.height(); ++y) {
    std::span<std::uint8_t> row = picture.row(y);
    std::fill(row.begin(), row.begin() + used, index);
  }
}

}  // namespace

Result<HologramRaster> OpenBlankHologramRaster(std::int64_t width, std::int64_t height, const std::string& what,
                                               const RasterLevels& levels) {
  if (Result<> checked = CheckRasterLevels(levels); !checked.ok()) return checked.failure();
  // Comes before the casts to unsigned, which would turn a negative size into a huge one and give
  // it the wrong message.
  if (width <= 0 || height <= 0) {
    return Failure(what + " has no pixels: a picture of no pixels cannot be written");
  }
  const auto w64 = static_cast<std::uint64_t>(width), h64 = static_cast<std::uint64_t>(height);
  // Each side is tested alone before the product, which could otherwise wrap: 2^32 x 2^32 is 0 in
  // 64 bits and would pass.
  if (w64 > kMaxPicturePixels || h64 > kMaxPicturePixels || w64 * h64 > kMaxPicturePixels) {
    return Failure(what + " is more than the " + std::to_string(kMaxPicturePixels) +
                   " pixels a hologram may have (e.g. 16384 x 16384)");
  }
  const auto w = static_cast<std::int32_t>(width), h = static_cast<std::int32_t>(height);
  const bool gray = GrayLevels(levels.levels, levels.grayMap);
  Picture picture;
  try {
    picture = Picture(w, h, gray ? 8 : 1);
  } catch (const std::bad_alloc&) {
    // Running out of memory leaves as an exception that names the size, not as a failed Result
    // like the refusals above.
    throw PictureAllocationFailure("not enough memory for the " + std::to_string(width) + " x " +
                                   std::to_string(height) + " pixels of " + what);
  }
  if (gray) {
    for (unsigned g = 0; g < 256; ++g) {
      const auto v = static_cast<std::uint8_t>(g);
      picture.palette()[g] = PaletteEntry{v, v, v, 0};
    }
    // The palette just written maps index i to gray i, so the gray's value serves directly as the
    // index to fill with.
    FillBytes(picture, RedOf(LevelColours(levels.levels, levels.grayMap)[0]));
  } else {
    picture.palette()[0] = PaletteEntry{0, 0, 0, 0};
    picture.palette()[1] = PaletteEntry{255, 255, 255, 0};
    FillWhiteBits(picture);
  }
  HologramRaster raster = RasterOf(std::move(picture), levels);
  raster.grayPicture = gray;
  return raster;
}

bool PutHologramSample(HologramRaster& raster, std::int32_t column, std::int32_t row, Colour colour) {
  Picture& picture = raster.picture;
  if (column < 0 || row < 0 || column >= picture.width() || row >= picture.height()) return false;
  // Black and white are compared first, then the other grays go through the table; what is left, a
  // true colour or a raster without a palette, is handed to SetColourAt.
  if (picture.bitsPerPixel() <= 8 && (colour == kWhite || colour == kBlack)) {
    picture.SetIndexAt(column, row, colour == kWhite ? raster.whiteIndex : raster.blackIndex);
  } else if (picture.bitsPerPixel() <= 8 && RedOf(colour) == GreenOf(colour) && RedOf(colour) == BlueOf(colour)) {
    picture.SetIndexAt(column, row, raster.grayIndex[RedOf(colour)]);
  } else {
    SetColourAt(picture, column, row, colour);
  }
  return true;
}

// The level indexes the tables directly, so the caller must keep it within 0 to levels - 1; only
// the position is tested here.
bool PutHologramLevel(HologramRaster& raster, std::int32_t column, std::int32_t row, int level) {
  Picture& picture = raster.picture;
  if (column < 0 || row < 0 || column >= picture.width() || row >= picture.height()) return false;
  const auto m = static_cast<std::size_t>(level);
  if (picture.bitsPerPixel() <= 8) {
    picture.SetIndexAt(column, row, raster.levelIndex[m]);
  } else {
    SetColourAt(picture, column, row, raster.levelColours[m]);
  }
  return true;
}

Result<> SaveHologramRaster(const HologramRaster& raster, const std::string& outputFileName,
                            const std::atomic<bool>* cancel, ImageFormat format, std::span<const PngText> texts,
                            std::optional<double> delta) {
  // A gray raster saved as BMP takes the ordinary path below, and so does a raster read from a
  // template, whose palette need not run in gray order.
  if (raster.grayPicture && format == ImageFormat::kPng) {
    return WriteGrayPngFile(raster.picture, outputFileName, texts, cancel, delta);
  }
  return WritePictureFile(raster.picture, outputFileName, format, texts, cancel, delta);
}

}  // namespace tessarine
