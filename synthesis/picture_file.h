#pragma once

// Pictures in the formats the program takes, chosen by what a file holds, not
// by its name: BMP and PNG in, BMP or PNG out.

#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "synthesis/picture.h"
#include "synthesis/png/png_codec.h"
#include "synthesis/result.h"

namespace tessarine {

// What a picture is read for. A template becomes the hologram's picture, so a
// PNG's 16-bit samples keep their top byte; an input picture is tested for
// pure black at the file's full precision (PngSamples).
enum class PictureRole { kTemplate, kInput };

// Reads a BMP or a PNG file, whichever its first bytes say it is. A file that
// is neither is refused as neither; everything else as the codec refuses it,
// naming the file. `texts`, when given, receives a PNG's text chunks
// (ReadPngFile); a BMP has none.
Result<Picture> ReadPictureFile(const std::string& fileName, const PictureLimits& limits = {},
                                PictureRole role = PictureRole::kTemplate, std::vector<PngText>* texts = nullptr);

enum class ImageFormat { kBmp, kPng };

// The format an output name asks for: PNG when it ends in ".png" in any case,
// else BMP.
ImageFormat FormatOfName(std::string_view fileName);

// Writes the picture in the format, whole or not at all; `texts` become a
// PNG's text chunks, and `pitch` (mm per pixel) its pHYs chunk (EncodePng).
// Neither is written into a BMP: its resolution fields stay 0, as its bytes
// always were.
Result<> WritePictureFile(const Picture& picture, const std::string& fileName, ImageFormat format,
                          std::span<const PngText> texts = {}, const std::atomic<bool>* cancel = nullptr,
                          std::optional<double> pitch = std::nullopt);

}  // namespace tessarine
