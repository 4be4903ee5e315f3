#include "synthesis/hologram_raster.h"

#include "synthesis/bmp/bmp_codec.h"

namespace tessarine {

Result<HologramRaster> OpenHologramRaster(const std::string& templateFileName) {
  Result<Picture> read = ReadBmpFile(templateFileName);
  if (!read.ok()) return Failure("template " + read.error);
  HologramRaster raster;
  raster.picture = std::move(read.value);
  if (raster.picture.bitsPerPixel() <= 8) {
    raster.whiteIndex = NearestPaletteIndex(raster.picture.palette(), kWhite);
    raster.blackIndex = NearestPaletteIndex(raster.picture.palette(), kBlack);
  }
  return raster;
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

Result<> SaveHologramRaster(const HologramRaster& raster, const std::string& outputFileName,
                            const std::atomic<bool>* cancel) {
  return WriteBmpFile(raster.picture, outputFileName, cancel);
}

}  // namespace tessarine
