#include "synthesis/hologram_raster.h"

namespace tessarine {

RasterOpenResult OpenHologramRaster(const std::string& templateFileName) {
  RasterOpenResult result;
  PictureReadResult read = ReadBmpFile(templateFileName);
  if (!read.ok()) {
    result.error = "template " + read.error;
    return result;
  }
  result.raster.picture = std::move(read.picture);
  if (result.raster.picture.bitsPerPixel() <= 8) {
    result.raster.whiteIndex = NearestPaletteIndex(result.raster.picture.palette(), kWhite);
    result.raster.blackIndex = NearestPaletteIndex(result.raster.picture.palette(), kBlack);
  }
  return result;
}

bool PutHologramSample(HologramRaster& raster, std::int32_t column, std::int32_t row, Colour colour) {
  Picture& picture = raster.picture;
  if (column < 0 || row < 0 || column >= picture.width() || row >= picture.height()) return false;
  if (picture.bitsPerPixel() <= 8 && (colour == kWhite || colour == kBlack)) {
    picture.SetIndexAt(column, row, colour == kWhite ? raster.whiteIndex : raster.blackIndex);
  } else {
    SetColourAt(picture, column, row, colour);
  }
  return true;
}

std::string SaveHologramRaster(const HologramRaster& raster, const std::string& outputFileName) {
  return WriteBmpFile(raster.picture, outputFileName);
}

}  // namespace tessarine
