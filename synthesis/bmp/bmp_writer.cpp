#include "synthesis/bmp/bmp_codec.h"

#include <cstddef>
#include <span>

#include "synthesis/atomic_file.h"
#include "synthesis/bmp/bmp_layout.h"
#include "synthesis/quoted.h"

namespace tessarine {

namespace bmp = detail::bmp;

namespace {

std::size_t PixelBytes(const Picture& picture) {
  return picture.rowStride() * static_cast<std::size_t>(picture.height());
}

// All rows, bottom row first, as one span of the picture's memory.
std::span<const std::uint8_t> PixelRows(const Picture& picture) {
  if (picture.empty()) return {};
  return {picture.row(0).data(), PixelBytes(picture)};
}

// Everything before the rows: the file header, the info header and the palette.
// The rows follow as the picture holds them, bottom row first, so the whole
// file is these bytes and then picture.row(0) onwards.
std::vector<std::uint8_t> EncodeBmpHeaders(const Picture& picture) {
  const std::size_t paletteBytes = picture.palette().size() * bmp::kPaletteEntrySize;
  const std::size_t pixelOffset = bmp::kFileHeaderSize + bmp::kInfoHeaderSize + paletteBytes;
  const std::size_t imageSize = PixelBytes(picture);
  std::vector<std::uint8_t> out(pixelOffset, 0);

  auto put16 = [&](std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  out[bmp::kSignatureOffset] = 'B';
  out[bmp::kSignatureOffset + 1] = 'M';
  put32(bmp::kFileSizeOffset, static_cast<std::uint32_t>(pixelOffset + imageSize));
  put16(bmp::kReserved1Offset, 0);
  put16(bmp::kReserved2Offset, 0);
  put32(bmp::kPixelOffsetOffset, static_cast<std::uint32_t>(pixelOffset));

  put32(bmp::kInfoSizeOffset, bmp::kInfoHeaderSize);
  put32(bmp::kWidthOffset, static_cast<std::uint32_t>(picture.width()));
  put32(bmp::kHeightOffset, static_cast<std::uint32_t>(picture.height()));
  put16(bmp::kPlanesOffset, 1);
  put16(bmp::kBitsPerPixelOffset, static_cast<std::uint32_t>(picture.bitsPerPixel()));
  put32(bmp::kCompressionOffset, bmp::kCompressionNone);
  put32(bmp::kImageSizeOffset, static_cast<std::uint32_t>(imageSize));
  put32(bmp::kXResolutionOffset, 0);
  put32(bmp::kYResolutionOffset, 0);
  put32(bmp::kColoursUsedOffset, static_cast<std::uint32_t>(picture.palette().size()));
  put32(bmp::kColoursImportantOffset, 0);

  std::size_t at = bmp::kFileHeaderSize + bmp::kInfoHeaderSize;
  for (const PaletteEntry& e : picture.palette()) {
    out[at++] = e.blue;
    out[at++] = e.green;
    out[at++] = e.red;
    out[at++] = e.reserved;
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> EncodeBmp(const Picture& picture) {
  std::vector<std::uint8_t> out = EncodeBmpHeaders(picture);
  const std::span<const std::uint8_t> rows = PixelRows(picture);
  out.reserve(out.size() + rows.size());
  out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

Result<> WriteBmpFile(const Picture& picture, const std::string& fileName, const std::atomic<bool>* cancel) {
  if (picture.empty()) return Failure(Quoted(fileName) + ": not written: the picture is empty");
  // Streamed: the headers, then the rows straight from the picture's memory,
  // so that a save never holds a second copy of the picture.
  const std::vector<std::uint8_t> headers = EncodeBmpHeaders(picture);
  const std::span<const std::uint8_t> pieces[] = {headers, PixelRows(picture)};
  return WriteFileAtomically(fileName, pieces, cancel);
}

}  // namespace tessarine
