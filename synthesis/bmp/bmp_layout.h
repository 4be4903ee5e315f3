#pragma once

// Byte layout of the BMP files this program reads and writes: a 14-byte file
// header, an info header of at least 40 bytes, the palette (4 bytes an entry:
// blue, green, red, reserved) and the pixel rows, bottom row first, each padded
// to a multiple of 4 bytes. All integers are little-endian.

#include "synthesis/detail/private_header.h"

#include <cstddef>
#include <cstdint>

namespace tessarine::detail::bmp {

inline constexpr std::size_t kFileHeaderSize = 14;
inline constexpr std::size_t kInfoHeaderSize = 40;
// Later header versions (52, 56, 108 and 124 bytes) start with the same 40 bytes;
// a 124-byte header is the longest a palette can follow.
inline constexpr std::size_t kLargestInfoHeaderSize = 124;
inline constexpr std::size_t kPaletteEntrySize = 4;

// File header.
inline constexpr std::size_t kSignatureOffset = 0;  // "BM"
inline constexpr std::size_t kFileSizeOffset = 2;  // uint32
inline constexpr std::size_t kReserved1Offset = 6;  // uint16
inline constexpr std::size_t kReserved2Offset = 8;  // uint16
inline constexpr std::size_t kPixelOffsetOffset = 10;  // uint32

// Info header, offsets from the start of the file.
inline constexpr std::size_t kInfoSizeOffset = 14;  // uint32
inline constexpr std::size_t kWidthOffset = 18;  // int32
inline constexpr std::size_t kHeightOffset = 22;  // int32, negative: rows top-down
inline constexpr std::size_t kPlanesOffset = 26;  // uint16
inline constexpr std::size_t kBitsPerPixelOffset = 28;  // uint16
inline constexpr std::size_t kCompressionOffset = 30;  // uint32
inline constexpr std::size_t kImageSizeOffset = 34;  // uint32
inline constexpr std::size_t kXResolutionOffset = 38;  // int32
inline constexpr std::size_t kYResolutionOffset = 42;  // int32
inline constexpr std::size_t kColoursUsedOffset = 46;  // uint32
inline constexpr std::size_t kColoursImportantOffset = 50;  // uint32

inline constexpr std::uint32_t kCompressionNone = 0;

}  // namespace tessarine::detail::bmp
