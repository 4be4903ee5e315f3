#include "synthesis/bmp/bmp_codec.h"

#include <cstddef>
#include <cstring>

#include "synthesis/atomic_file.h"
#include "synthesis/bmp/bmp_layout.h"
#include "synthesis/quoted.h"

namespace tessarine {

namespace bmp = detail::bmp;

std::vector<std::uint8_t> EncodeBmp(const Picture& picture) {
  const std::size_t paletteBytes = picture.palette().size() * bmp::kPaletteEntrySize;
  const std::size_t pixelOffset = bmp::kFileHeaderSize + bmp::kInfoHeaderSize + paletteBytes;
  const std::size_t imageSize = picture.rowStride() * static_cast<std::size_t>(picture.height());
  std::vector<std::uint8_t> out(pixelOffset + imageSize, 0);

  auto put16 = [&](std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  out[bmp::kSignatureOffset] = 'B';
  out[bmp::kSignatureOffset + 1] = 'M';
  put32(bmp::kFileSizeOffset, static_cast<std::uint32_t>(out.size()));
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
  if (imageSize > 0) std::memcpy(out.data() + pixelOffset, picture.row(0).data(), imageSize);
  return out;
}

Result<> WriteBmpFile(const Picture& picture, const std::string& fileName) {
  if (picture.empty()) return Failure(Quoted(fileName) + ": not written: the picture is empty");
  const std::vector<std::uint8_t> bytes = EncodeBmp(picture);
  return WriteFileAtomically(fileName, bytes);
}

}  // namespace tessarine
