#include "synthesis/bmp/bmp_codec.h"

#include <cstddef>
#include <span>
#include <vector>

#include "synthesis/atomic_file.h"
#include "synthesis/bmp/bmp_layout.h"
#include "synthesis/quoted.h"

namespace tessarine {

namespace bmp = detail::bmp;

namespace {

// 2-bit BMP files exist but few readers take them (ours does not), so a 2-bit
// picture is written as a 4-bit file with the same indices and palette.
int FileBitsPerPixel(const Picture& picture) { return picture.bitsPerPixel() == 2 ? 4 : picture.bitsPerPixel(); }

std::size_t FileRowStride(const Picture& picture) {
  return static_cast<std::size_t>(
      BmpRowStride(static_cast<std::uint64_t>(picture.width()), static_cast<unsigned>(FileBitsPerPixel(picture))));
}

std::size_t PixelBytes(const Picture& picture) {
  return FileRowStride(picture) * static_cast<std::size_t>(picture.height());
}

// All rows, bottom row first, as one span of the picture's memory.
std::span<const std::uint8_t> PixelRows(const Picture& picture) {
  if (picture.empty()) return {};
  return {picture.row(0).data(), picture.rowStride() * static_cast<std::size_t>(picture.height())};
}

// A 2-bit picture's rows widened to 4-bit rows, bottom row first: the one case
// in which the rows are not the picture's own memory, a copy twice the size of
// its pixels.
std::vector<std::uint8_t> WidenedRows(const Picture& picture) {
  const std::size_t stride = FileRowStride(picture);
  std::vector<std::uint8_t> rows(PixelBytes(picture), 0);
  for (std::int32_t y = 0; y < picture.height(); ++y) {
    std::uint8_t* out = rows.data() + static_cast<std::size_t>(y) * stride;
    for (std::int32_t x = 0; x < picture.width(); ++x) {
      const unsigned shift = (x & 1) ? 0 : 4;
      out[x >> 1] = static_cast<std::uint8_t>(out[x >> 1] | (picture.IndexAt(x, y) << shift));
    }
  }
  return rows;
}

// Everything before the rows: the file header, the info header and the palette
// (its entries as held, and "colours used" saying how many). The rows follow as
// the picture holds them, bottom row first, so the whole file is these bytes
// and then picture.row(0) onwards (or, for 2 bits, WidenedRows).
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
  put16(bmp::kBitsPerPixelOffset, static_cast<std::uint32_t>(FileBitsPerPixel(picture)));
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

// The rows as the file holds them: the picture's own memory, or for 2 bits
// the widened copy, which `widened` keeps alive.
std::span<const std::uint8_t> FileRows(const Picture& picture, std::vector<std::uint8_t>& widened) {
  if (picture.bitsPerPixel() != 2) return PixelRows(picture);
  widened = WidenedRows(picture);
  return widened;
}

}  // namespace

std::vector<std::uint8_t> EncodeBmp(const Picture& picture) {
  std::vector<std::uint8_t> out = EncodeBmpHeaders(picture);
  std::vector<std::uint8_t> widened;
  const std::span<const std::uint8_t> rows = FileRows(picture, widened);
  out.reserve(out.size() + rows.size());
  out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

Result<> WriteBmpFile(const Picture& picture, const std::string& fileName, const std::atomic<bool>* cancel) {
  if (picture.empty()) return Failure(Quoted(fileName) + ": not written: the picture is empty", FailureKind::kOutput);
  // Streamed: the headers, then the rows straight from the picture's memory,
  // so that a save never holds a second copy of the picture (a 2-bit one
  // excepted, whose rows are widened first).
  const std::vector<std::uint8_t> headers = EncodeBmpHeaders(picture);
  std::vector<std::uint8_t> widened;
  const std::span<const std::uint8_t> pieces[] = {headers, FileRows(picture, widened)};
  return WriteFileAtomically(fileName, pieces, cancel);
}

}  // namespace tessarine
