#pragma once

// The BMP codec: reading uncompressed 1-, 4-, 8- and 24-bit files into a
// Picture, and writing one back.

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "synthesis/picture.h"
#include "synthesis/result.h"

namespace tessarine {

// Reads a BMP file. Accepted: "BM" files with an info header of 40 bytes or one
// of its longer versions, 1, 4, 8 or 24 bits per pixel, no compression, rows
// bottom-up or top-down (top-down rows are stored bottom-up in the picture, so
// (x, y) means the same in both), at most kMaxPicturePixels pixels and within
// the caller's limits. Everything else, and every file that is shorter than its
// headers say, is refused with a message naming the file and what is wrong with
// it; a picture beyond the limits before its palette or rows are read.
Result<Picture> ReadBmpFile(const std::string& fileName, const PictureLimits& limits = {});

// The same for bytes already in memory; `name` is used in messages.
Result<Picture> DecodeBmp(std::span<const std::uint8_t> bytes, std::string_view name);

// The picture as an uncompressed BMP file: 14-byte file header, 40-byte info
// header (height positive, resolution 0, colours used: the palette's length,
// 0 for 24 bits), the palette as held, the rows bottom row first. A 2-bit
// picture is written as a 4-bit file with the same indices and palette, since
// few readers take 2-bit BMP files.
std::vector<std::uint8_t> EncodeBmp(const Picture& picture);

// Writes EncodeBmp(picture) under fileName so that the file is either the whole
// new picture or, on any failure, left as it was (WriteFileAtomically, which
// also says what `cancel` does). The bytes are streamed from the picture: the
// save needs no second copy of it in memory.
Result<> WriteBmpFile(const Picture& picture, const std::string& fileName, const std::atomic<bool>* cancel = nullptr);

}  // namespace tessarine
