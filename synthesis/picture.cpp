#include "synthesis/picture.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "synthesis/atomic_file.h"
#include "synthesis/bmp_layout.h"
#include "synthesis/byte_source.h"
#include "synthesis/quoted.h"

namespace tessarine {

namespace bmp = detail::bmp;

std::uint64_t BmpRowStride(std::uint64_t width, unsigned bitsPerPixel) {
  return ((width * bitsPerPixel + 31) / 32) * 4;
}

Picture::Picture(std::int32_t width, std::int32_t height, int bitsPerPixel)
    : width_(width), height_(height), bitsPerPixel_(bitsPerPixel) {
  rowStride_ = static_cast<std::size_t>(BmpRowStride(static_cast<std::uint64_t>(width),
                                                     static_cast<unsigned>(bitsPerPixel)));
  if (bitsPerPixel <= 8) palette_.resize(std::size_t{1} << bitsPerPixel);
  pixels_.assign(rowStride_ * static_cast<std::size_t>(height), 0);
}

unsigned Picture::IndexAt(std::int32_t x, std::int32_t y) const {
  const std::uint8_t* r = pixels_.data() + static_cast<std::size_t>(y) * rowStride_;
  switch (bitsPerPixel_) {
    case 1: return (r[x >> 3] >> (7 - (x & 7))) & 0x1u;
    case 4: return (x & 1) ? (r[x >> 1] & 0x0Fu) : (r[x >> 1] >> 4);
    case 8: return r[x];
    default: return 0;
  }
}

void Picture::SetIndexAt(std::int32_t x, std::int32_t y, unsigned index) {
  std::uint8_t* r = pixels_.data() + static_cast<std::size_t>(y) * rowStride_;
  switch (bitsPerPixel_) {
    case 1: {
      const auto bit = static_cast<std::uint8_t>(0x80u >> (x & 7));
      r[x >> 3] = static_cast<std::uint8_t>((index & 1u) ? (r[x >> 3] | bit) : (r[x >> 3] & ~bit));
      break;
    }
    case 4: {
      std::uint8_t& b = r[x >> 1];
      b = (x & 1) ? static_cast<std::uint8_t>((b & 0xF0u) | (index & 0x0Fu))
                  : static_cast<std::uint8_t>((b & 0x0Fu) | ((index & 0x0Fu) << 4));
      break;
    }
    case 8: r[x] = static_cast<std::uint8_t>(index); break;
    default: break;
  }
}

Colour ColourAt(const Picture& picture, std::int32_t x, std::int32_t y) {
  if (x < 0 || y < 0 || x >= picture.width() || y >= picture.height()) return kBlack;
  if (picture.bitsPerPixel() == 24) {
    const std::uint8_t* p = picture.row(y).data() + 3 * static_cast<std::size_t>(x);
    return MakeColour(p[2], p[1], p[0]);
  }
  const PaletteEntry& e = picture.palette()[picture.IndexAt(x, y)];
  return MakeColour(e.red, e.green, e.blue);
}

unsigned NearestPaletteIndex(std::span<const PaletteEntry> palette, Colour colour) {
  const int red = RedOf(colour), green = GreenOf(colour), blue = BlueOf(colour);
  unsigned best = 0;
  long bestDistance = std::numeric_limits<long>::max();
  for (unsigned i = 0; i < palette.size(); ++i) {
    const long dr = palette[i].red - red, dg = palette[i].green - green, db = palette[i].blue - blue;
    const long distance = dr * dr + dg * dg + db * db;
    if (distance == 0) return i;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

void SetColourAt(Picture& picture, std::int32_t x, std::int32_t y, Colour colour) {
  if (x < 0 || y < 0 || x >= picture.width() || y >= picture.height()) return;
  if (picture.bitsPerPixel() == 24) {
    std::uint8_t* p = picture.row(y).data() + 3 * static_cast<std::size_t>(x);
    p[0] = BlueOf(colour);
    p[1] = GreenOf(colour);
    p[2] = RedOf(colour);
    return;
  }
  picture.SetIndexAt(x, y, NearestPaletteIndex(picture.palette(), colour));
}

void FlipVertically(Picture& picture) {
  const std::int32_t h = picture.height();
  for (std::int32_t top = 0, bottom = h - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(picture.row(top).begin(), picture.row(top).end(), picture.row(bottom).begin());
  }
}

namespace {

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::int32_t I32(const std::uint8_t* p) { return static_cast<std::int32_t>(U32(p)); }

const char* CompressionName(std::uint32_t compression) {
  switch (compression) {
    case 1: return "RLE8";
    case 2: return "RLE4";
    case 3: return "bit fields";
    case 4: return "JPEG";
    case 5: return "PNG";
    case 6: return "alpha bit fields";
    default: return nullptr;
  }
}

bool IsKnownInfoHeaderSize(std::uint32_t size) {
  return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// Clears the bits of each row past the last pixel, so that pictures read from
// files with junk in their padding write back the same bytes as any other.
void ClearRowPadding(Picture& picture) {
  const std::uint64_t usedBits =
      static_cast<std::uint64_t>(picture.width()) * static_cast<unsigned>(picture.bitsPerPixel());
  const std::size_t fullBytes = static_cast<std::size_t>(usedBits / 8);
  const unsigned spareBits = static_cast<unsigned>(usedBits % 8);
  for (std::int32_t y = 0; y < picture.height(); ++y) {
    std::span<std::uint8_t> r = picture.row(y);
    std::size_t from = fullBytes;
    if (spareBits != 0) {
      r[from] = static_cast<std::uint8_t>(r[from] & (0xFFu << (8 - spareBits)));
      ++from;
    }
    std::fill(r.begin() + static_cast<std::ptrdiff_t>(from), r.end(), std::uint8_t{0});
  }
}

Failure Refuse(std::string_view name, const std::string& what) { return Failure(Quoted(name) + ": " + what); }

Result<Picture> Decode(detail::ByteSource& source, std::string_view name) {
  const std::uint64_t fileSize = source.size();
  constexpr std::uint64_t kMinimum = bmp::kFileHeaderSize + bmp::kInfoHeaderSize;
  if (fileSize == 0) return Refuse(name, "the file is empty");

  std::array<std::uint8_t, bmp::kFileHeaderSize + bmp::kLargestInfoHeaderSize> header{};
  const std::size_t headerBytes =
      static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, header.size()));
  if (!source.Read(0, header.data(), headerBytes)) return Refuse(name, "reading failed");

  if (headerBytes < 2 || header[0] != 'B' || header[1] != 'M') {
    return Refuse(name, "not a BMP file (it does not start with \"BM\")");
  }
  if (fileSize < kMinimum) {
    return Refuse(name, "file of " + std::to_string(fileSize) +
                            " bytes is too short for the BMP headers (54 bytes)");
  }

  const std::uint32_t infoSize = U32(&header[bmp::kInfoSizeOffset]);
  if (!IsKnownInfoHeaderSize(infoSize)) {
    if (infoSize == 12) return Refuse(name, "OS/2 BMP files (12-byte info header) are not supported");
    return Refuse(name, "info header of " + std::to_string(infoSize) +
                            " bytes is not a known BMP header (40, 52, 56, 108 or 124 bytes)");
  }
  const std::uint64_t headersEnd = bmp::kFileHeaderSize + infoSize;
  if (fileSize < headersEnd) {
    return Refuse(name, "info header of " + std::to_string(infoSize) +
                            " bytes runs past the end of the file");
  }

  const std::int32_t width = I32(&header[bmp::kWidthOffset]);
  const std::int32_t storedHeight = I32(&header[bmp::kHeightOffset]);
  const unsigned bitsPerPixel = U16(&header[bmp::kBitsPerPixelOffset]);
  const std::uint32_t compression = U32(&header[bmp::kCompressionOffset]);
  const std::uint32_t coloursUsed = U32(&header[bmp::kColoursUsedOffset]);
  const std::uint32_t pixelOffset = U32(&header[bmp::kPixelOffsetOffset]);

  if (width <= 0) return Refuse(name, "width " + std::to_string(width) + " is not positive");
  if (storedHeight == 0) return Refuse(name, "height 0: the picture has no rows");
  if (storedHeight == std::numeric_limits<std::int32_t>::min()) {
    return Refuse(name, "height " + std::to_string(storedHeight) + " is out of range");
  }
  const bool topDown = storedHeight < 0;
  const std::int32_t height = topDown ? -storedHeight : storedHeight;

  if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24) {
    return Refuse(name, std::to_string(bitsPerPixel) +
                            " bits per pixel is not supported (1, 4, 8 or 24)");
  }
  if (compression != bmp::kCompressionNone) {
    const char* kind = CompressionName(compression);
    return Refuse(name, kind ? std::string("compressed pixel data (") + kind + ") is not supported"
                             : "compression type " + std::to_string(compression) +
                                   " is not supported");
  }
  const std::uint64_t pixelCount = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixelCount > kMaxPicturePixels) {
    return Refuse(name, std::to_string(width) + " x " + std::to_string(height) +
                            " pixels is more than the " + std::to_string(kMaxPicturePixels) +
                            " this program reads");
  }

  if (pixelOffset < headersEnd) {
    return Refuse(name, "pixel data offset " + std::to_string(pixelOffset) +
                            " lies inside the headers (" + std::to_string(headersEnd) + " bytes)");
  }

  // The palette sits between the headers and the pixel rows. An entry count of 0
  // means the full 2, 16 or 256. Entries that the file does not hold stay black.
  std::vector<PaletteEntry> palette;
  if (bitsPerPixel <= 8) {
    const std::uint32_t capacity = 1u << bitsPerPixel;
    const std::uint32_t declared = coloursUsed == 0 ? capacity : coloursUsed;
    if (declared > capacity) {
      return Refuse(name, std::to_string(bitsPerPixel) + "-bit palette holds " +
                              std::to_string(declared) + " entries, at most " +
                              std::to_string(capacity));
    }
    const std::uint64_t room = (pixelOffset - headersEnd) / bmp::kPaletteEntrySize;
    const auto stored = static_cast<std::uint32_t>(std::min<std::uint64_t>(declared, room));
    if (headersEnd + std::uint64_t{stored} * bmp::kPaletteEntrySize > fileSize) {
      return Refuse(name, "palette of " + std::to_string(stored) +
                              " entries runs past the end of the file");
    }
    std::vector<std::uint8_t> raw(std::size_t{stored} * bmp::kPaletteEntrySize);
    if (!source.Read(headersEnd, raw.data(), raw.size())) return Refuse(name, "reading failed");
    palette.resize(capacity);
    for (std::uint32_t i = 0; i < stored; ++i) {
      palette[i] = PaletteEntry{raw[4 * i], raw[4 * i + 1], raw[4 * i + 2], raw[4 * i + 3]};
    }
  }

  const std::uint64_t stride = BmpRowStride(static_cast<std::uint64_t>(width), bitsPerPixel);
  const std::uint64_t rowBytes = stride * static_cast<std::uint64_t>(height);
  if (pixelOffset > fileSize || rowBytes > fileSize - pixelOffset) {
    return Refuse(name, "truncated: " + std::to_string(height) + " rows of " + std::to_string(stride) +
                            " bytes need " + std::to_string(rowBytes) + " bytes from offset " +
                            std::to_string(pixelOffset) + ", but the file has " +
                            std::to_string(fileSize) + " bytes");
  }

  Picture picture(width, height, static_cast<int>(bitsPerPixel));
  std::copy(palette.begin(), palette.end(), picture.palette().begin());
  if (!source.Read(pixelOffset, picture.row(0).data(), static_cast<std::size_t>(rowBytes))) {
    return Refuse(name, "reading failed");
  }
  // Rows stored top-down are turned around so that y = 0 is the bottom row for
  // every file.
  if (topDown) FlipVertically(picture);
  ClearRowPadding(picture);
  return picture;
}

}  // namespace

Result<Picture> DecodeBmp(std::span<const std::uint8_t> bytes, std::string_view name) {
  detail::MemorySource source(bytes);
  return Decode(source, name);
}

Result<Picture> ReadBmpFile(const std::string& fileName) {
  Result<std::unique_ptr<detail::ByteSource>> source = detail::OpenFileSource(fileName, "BMP");
  if (!source.ok()) return Failure(source.error);
  return Decode(*source.value, fileName);
}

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
