/*
 * Turns the bytes of an uncompressed BMP into a Picture whose rows run bottom-up. Both public
 * entry points wrap their input in a ByteSource and meet in detail::DecodeBmp, which reads in
 * three steps: the headers, the palette, then the rows in one piece. The length of each step is
 * checked against the source's size before it is read, and the pixels are allocated only once the
 * rows are known to fit in the file. Refusals are returned as a Failure, while running out of
 * memory for the pixels is thrown as PictureAllocationFailure.
 */
#include "synthesis/bmp/bmp_codec.h"
#include "synthesis/bmp/bmp_decoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>

#include "synthesis/bmp/bmp_layout.h"
#include "synthesis/byte_source.h"
#include "synthesis/quoted.h"

namespace tessarine {

namespace bmp = detail::bmp;

namespace {

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to 32 bits before its shift, because a plain byte becomes a signed int and
// shifting it by 24 could reach the sign bit. The bytes 36 00 00 00 (hex) give 54.
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
      (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Reinterprets the same 32 bits as signed, so FF FF FF FF is -1; this is how the negative height
// of a top-down file arrives.
std::int32_t I32(const std::uint8_t* p) { return static_cast<std::int32_t>(U32(p)); }

// Returns null for a value without a name here, so the result must be tested before it is put into
// a string; the caller then prints the number instead.
const char* CompressionName(std::uint32_t compression) {
  switch (compression) {
    case 1:
      return "RLE8";
    case 2:
      return "RLE4";
    case 3:
      return "bit fields";
    case 4:
      return "JPEG";
    case 5:
      return "PNG";
    case 6:
      return "alpha bit fields";
    default:
      return nullptr;
  }
}

// The smallest size accepted is 40, so the fields that DecodeBmp takes from the first 54 bytes lie
// inside the header whichever size it has.
bool IsKnownInfoHeaderSize(std::uint32_t size) {
  return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// Clears the bits of each row past the last pixel, so that pictures read from
// files with junk in their padding write back the same bytes as any other.
void ClearRowPadding(Picture& picture) {
  // Counted in 64 bits, since a large width times 24 does not fit in 32. A row of 5 pixels at 1
  // bit uses 5 bits: no full byte and 5 spare bits.
  const std::uint64_t usedBits =
      static_cast<std::uint64_t>(picture.width()) * static_cast<unsigned>(picture.bitsPerPixel());
  const std::size_t fullBytes = static_cast<std::size_t>(usedBits / 8);
  const unsigned spareBits = static_cast<unsigned>(usedBits % 8);
  for (std::int32_t y = 0; y < picture.height(); ++y) {
    std::span<std::uint8_t> r = picture.row(y);
    std::size_t from = fullBytes;
    if (spareBits != 0) {
      // The leftmost pixel sits in the highest bits, so the mask keeps the top spareBits: for 5 it
      // is 0xFF shifted left by 3, which leaves bits 7 to 3 of the byte.
      r[from] = static_cast<std::uint8_t>(r[from] & (0xFFu << (8 - spareBits)));
      ++from;
    }
    std::fill(r.begin() + static_cast<std::ptrdiff_t>(from), r.end(), std::uint8_t{0});
  }
}

Failure Refuse(std::string_view name, const std::string& what) { return Failure(Quoted(name) + ": " + what); }

// The source's reason why bytes the file held when it was opened could not be read.
Failure ReadingFailed(std::string_view name, const Result<>& read) {
  return Refuse(name, "reading failed: " + read.error);
}

}  // namespace

Result<Picture> detail::DecodeBmp(ByteSource& source, std::string_view name, const PictureLimits& limits) {
  const std::uint64_t fileSize = source.size();
  constexpr std::uint64_t kMinimum = bmp::kFileHeaderSize + bmp::kInfoHeaderSize;
  if (fileSize == 0) return Refuse(name, "the file is empty");

  // Room for the longest accepted header, 14 + 124 = 138 bytes. A shorter file fills only the
  // front, and the length checks below keep fields from being taken out of the part it did not
  // fill.
  std::array<std::uint8_t, bmp::kFileHeaderSize + bmp::kLargestInfoHeaderSize> header{};
  const std::size_t headerBytes = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, header.size()));
  if (Result<> read = source.Read(0, header.data(), headerBytes); !read.ok()) return ReadingFailed(name, read);

  // Tested before the minimum length, so that a short file of another kind is told that it is not
  // a BMP rather than that it is too short.
  if (headerBytes < 2 || header[0] != 'B' || header[1] != 'M') {
    return Refuse(name, "not a BMP file (it does not start with \"BM\")");
  }
  if (fileSize < kMinimum) {
    return Refuse(name, "file of " + std::to_string(fileSize) + " bytes is too short for the BMP headers (54 bytes)");
  }

  const std::uint32_t infoSize = U32(&header[bmp::kInfoSizeOffset]);
  if (!IsKnownInfoHeaderSize(infoSize)) {
    if (infoSize == 12) return Refuse(name, "OS/2 BMP files (12-byte info header) are not supported");
    return Refuse(name,
                  "info header of " + std::to_string(infoSize) +
                      " bytes is not a known BMP header (40, 52, 56, 108 or 124 bytes)");
  }
  const std::uint64_t headersEnd = bmp::kFileHeaderSize + infoSize;
  if (fileSize < headersEnd) {
    return Refuse(name, "info header of " + std::to_string(infoSize) + " bytes runs past the end of the file");
  }

  const std::int32_t width = I32(&header[bmp::kWidthOffset]);
  const std::int32_t storedHeight = I32(&header[bmp::kHeightOffset]);
  const unsigned bitsPerPixel = U16(&header[bmp::kBitsPerPixelOffset]);
  const std::uint32_t compression = U32(&header[bmp::kCompressionOffset]);
  const std::uint32_t coloursUsed = U32(&header[bmp::kColoursUsedOffset]);
  const std::uint32_t pixelOffset = U32(&header[bmp::kPixelOffsetOffset]);

  if (width <= 0) return Refuse(name, "width " + std::to_string(width) + " is not positive");
  if (storedHeight == 0) return Refuse(name, "height 0: the picture has no rows");
  // The one negative value whose negation does not fit in 32 bits; it must be gone before the
  // height is negated below.
  if (storedHeight == std::numeric_limits<std::int32_t>::min()) {
    return Refuse(name, "height " + std::to_string(storedHeight) + " is out of range");
  }
  const bool topDown = storedHeight < 0;
  const std::int32_t height = topDown ? -storedHeight : storedHeight;

  if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24) {
    return Refuse(name, std::to_string(bitsPerPixel) + " bits per pixel is not supported (1, 4, 8 or 24)");
  }
  if (compression != bmp::kCompressionNone) {
    const char* kind = CompressionName(compression);
    return Refuse(name,
                  kind ? std::string("compressed pixel data (") + kind + ") is not supported"
                       : "compression type " + std::to_string(compression) + " is not supported");
  }
  // Both factors are positive and below 2^31 by now, so the 64-bit product cannot overflow.
  const std::uint64_t pixelCount = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixelCount > kMaxPicturePixels) {
    return Refuse(name,
                  std::to_string(width) + " x " + std::to_string(height) + " pixels is more than the " +
                      std::to_string(kMaxPicturePixels) + " this program reads");
  }
  // The caller's limits, before the palette or a row is read.
  if (Result<> fits = CheckPictureLimits(name, width, height, limits); !fits.ok()) return fits.failure();

  // Besides refusing a bad offset, this keeps pixelOffset - headersEnd below from wrapping around
  // to a huge number.
  if (pixelOffset < headersEnd) {
    return Refuse(name,
                  "pixel data offset " + std::to_string(pixelOffset) + " lies inside the headers (" +
                      std::to_string(headersEnd) + " bytes)");
  }

  // The palette sits between the headers and the pixel rows. An entry count of 0
  // means the full 2, 16 or 256. Entries that the file does not hold stay black.
  std::vector<PaletteEntry> palette;
  if (bitsPerPixel <= 8) {
    const std::uint32_t capacity = 1u << bitsPerPixel;
    const std::uint32_t declared = coloursUsed == 0 ? capacity : coloursUsed;
    if (declared > capacity) {
      return Refuse(name,
                    std::to_string(bitsPerPixel) + "-bit palette holds " + std::to_string(declared) +
                        " entries, at most " + std::to_string(capacity));
    }
    // The palette may be cut short by the pixel data. A 4-bit file with headersEnd 54 and
    // pixelOffset 94 has room for 40 / 4 = 10 entries, so 10 of the declared 16 are read.
    const std::uint64_t room = (pixelOffset - headersEnd) / bmp::kPaletteEntrySize;
    const auto stored = static_cast<std::uint32_t>(std::min<std::uint64_t>(declared, room));
    if (headersEnd + std::uint64_t{stored} * bmp::kPaletteEntrySize > fileSize) {
      return Refuse(name, "palette of " + std::to_string(stored) + " entries runs past the end of the file");
    }
    std::vector<std::uint8_t> raw(std::size_t{stored} * bmp::kPaletteEntrySize);
    if (Result<> read = source.Read(headersEnd, raw.data(), raw.size()); !read.ok()) {
      return ReadingFailed(name, read);
    }
    // Sized to the full capacity whatever the file declares, so that every index a pixel can hold
    // has an entry.
    palette.resize(capacity);
    for (std::uint32_t i = 0; i < stored; ++i) {
      palette[i] = PaletteEntry{raw[4 * i], raw[4 * i + 1], raw[4 * i + 2], raw[4 * i + 3]};
    }
  }

  // Rows are padded to 4 bytes: 5 pixels at 24 bits take 15 bytes and give a stride of 16.
  const std::uint64_t stride = BmpRowStride(static_cast<std::uint64_t>(width), bitsPerPixel);
  const std::uint64_t rowBytes = stride * static_cast<std::uint64_t>(height);
  // The first test keeps the subtraction in the second from wrapping. Both stand before the
  // allocation, so a header that claims a huge picture in a small file costs no memory.
  if (pixelOffset > fileSize || rowBytes > fileSize - pixelOffset) {
    return Refuse(name,
                  "truncated: " + std::to_string(height) + " rows of " + std::to_string(stride) + " bytes need " +
                      std::to_string(rowBytes) + " bytes from offset " + std::to_string(pixelOffset) +
                      ", but the file has " + std::to_string(fileSize) + " bytes");
  }

  Picture picture;
  try {
    picture = Picture(width, height, static_cast<int>(bitsPerPixel));
  } catch (const std::bad_alloc&) {
    // Rounded up to whole units of 2^20 bytes, so one byte more than 1 MB is reported as 2 MB.
    const std::uint64_t megabytes = (rowBytes + (std::uint64_t{1} << 20) - 1) >> 20;
    throw PictureAllocationFailure("not enough memory for the " + std::to_string(width) + " x " +
                                   std::to_string(height) + " pixels at " + std::to_string(bitsPerPixel) + " bits (" +
                                   std::to_string(megabytes) + " MB) of " + Quoted(name));
  }
  std::copy(palette.begin(), palette.end(), picture.palette().begin());
  // One read fills all rows through the pointer to row 0, which relies on the picture keeping its
  // rows contiguous, in file order and with the file's stride.
  if (Result<> read = source.Read(pixelOffset, picture.row(0).data(), static_cast<std::size_t>(rowBytes)); !read.ok()) {
    return ReadingFailed(name, read);
  }
  // Rows stored top-down are turned around so that y = 0 is the bottom row for
  // every file.
  if (topDown) FlipVertically(picture);
  ClearRowPadding(picture);
  return picture;
}

// Decodes under the default PictureLimits. The source only views the bytes, so they must stay
// valid until the call returns.
Result<Picture> DecodeBmp(std::span<const std::uint8_t> bytes, std::string_view name) {
  detail::MemorySource source(bytes);
  return detail::DecodeBmp(source, name);
}

// A failure to open is passed on unchanged, since OpenFileSource has already put the file's name
// into its message where there is one.
Result<Picture> ReadBmpFile(const std::string& fileName, const PictureLimits& limits) {
  Result<std::unique_ptr<detail::ByteSource>> source = detail::OpenFileSource(fileName, "BMP");
  if (!source.ok()) return source.failure();
  return detail::DecodeBmp(*source.value, fileName, limits);
}

}  // namespace tessarine
