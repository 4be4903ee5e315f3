/*
 * Holds the pixel access that the rest of the program builds on. IndexAt and SetIndexAt pack and
 * unpack indices within a row and check no bounds; ColourAt and SetColourAt check the position
 * first, then go through the palette or, at 24 bits, straight to the bytes. The padded row length
 * from BmpRowStride fixes where each row starts.
 */
#include "synthesis/picture.h"

#include <algorithm>
#include <limits>
#include <string>

#include "synthesis/quoted.h"

namespace tessarine {

Result<> CheckPictureLimits(std::string_view fileName, std::int32_t width, std::int32_t height,
                            const PictureLimits& limits) {
  if (width <= limits.maxWidth && height <= limits.maxHeight) return {};
  return Failure(Quoted(fileName) + ": " + std::to_string(width) + " x " + std::to_string(height) +
                 " pixels is larger than the " + std::to_string(limits.maxWidth) + " x " +
                 std::to_string(limits.maxHeight) + " " + std::string(limits.picture) + " may have");
}

std::uint64_t BmpRowStride(std::uint64_t width, unsigned bitsPerPixel) {
  // Rounds up to whole 32-bit words: 10 pixels of 1 bit give 41 / 32 = 1 word, 4 bytes; 3 pixels
  // of 24 bits give 103 / 32 = 3 words, 12 bytes.
  return ((width * bitsPerPixel + 31) / 32) * 4;
}

Picture::Picture(std::int32_t width, std::int32_t height, int bitsPerPixel)
    : Picture(width, height, bitsPerPixel, bitsPerPixel <= 8 ? std::size_t{1} << bitsPerPixel : 0) {}

Picture::Picture(std::int32_t width, std::int32_t height, int bitsPerPixel, std::size_t paletteSize)
    : width_(width), height_(height), bitsPerPixel_(bitsPerPixel) {
  rowStride_ =
      static_cast<std::size_t>(BmpRowStride(static_cast<std::uint64_t>(width), static_cast<unsigned>(bitsPerPixel)));
  if (bitsPerPixel <= 8) palette_.resize(std::clamp<std::size_t>(paletteSize, 1, std::size_t{1} << bitsPerPixel));
  // Zeroing the whole buffer also clears the row padding, which the pixel setters never touch.
  pixels_.assign(rowStride_ * static_cast<std::size_t>(height), 0);
}

unsigned Picture::IndexAt(std::int32_t x, std::int32_t y) const {
  const std::uint8_t* r = pixels_.data() + static_cast<std::size_t>(y) * rowStride_;
  switch (bitsPerPixel_) {
    case 1:
      // The leftmost pixel is the top bit: x = 10 reads byte 1, shifted right by 7 - 2 = 5.
      return (r[x >> 3] >> (7 - (x & 7))) & 0x1u;
    case 2:
      return (r[x >> 2] >> (6 - 2 * (x & 3))) & 0x3u;
    case 4:
      return (x & 1) ? (r[x >> 1] & 0x0Fu) : (r[x >> 1] >> 4);
    case 8:
      return r[x];
    default:
      return 0;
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
    case 2: {
      // For x = 5 this is byte 1 and shift 4, so the mask clears bits 4 and 5 and leaves the
      // byte's other three pixels alone.
      const unsigned shift = 6 - 2 * static_cast<unsigned>(x & 3);
      std::uint8_t& b = r[x >> 2];
      b = static_cast<std::uint8_t>((b & ~(0x3u << shift)) | ((index & 0x3u) << shift));
      break;
    }
    case 4: {
      std::uint8_t& b = r[x >> 1];
      // An even x lies in the high four bits, an odd x in the low four; the other half is kept.
      b = (x & 1) ? static_cast<std::uint8_t>((b & 0xF0u) | (index & 0x0Fu))
                  : static_cast<std::uint8_t>((b & 0x0Fu) | ((index & 0x0Fu) << 4));
      break;
    }
    case 8:
      r[x] = static_cast<std::uint8_t>(index);
      break;
    default:
      break;
  }
}

Colour ColourAt(const Picture& picture, std::int32_t x, std::int32_t y) {
  if (x < 0 || y < 0 || x >= picture.width() || y >= picture.height()) return kBlack;
  if (picture.bitsPerPixel() == 24) {
    const std::uint8_t* p = picture.row(y).data() + 3 * static_cast<std::size_t>(x);
    // The three bytes are stored blue, green, red, so they are taken in reverse.
    return MakeColour(p[2], p[1], p[0]);
  }
  const unsigned index = picture.IndexAt(x, y);
  if (index >= picture.palette().size()) return kBlack;
  const PaletteEntry& e = picture.palette()[index];
  return MakeColour(e.red, e.green, e.blue);
}

unsigned NearestPaletteIndex(std::span<const PaletteEntry> palette, Colour colour) {
  const int red = RedOf(colour), green = GreenOf(colour), blue = BlueOf(colour);
  unsigned best = 0;
  long bestDistance = std::numeric_limits<long>::max();
  for (unsigned i = 0; i < palette.size(); ++i) {
    // The bytes widen to int before the subtraction, so differences may be negative; the largest
    // distance, 3 * 255 * 255 = 195075, fits a long.
    const long dr = palette[i].red - red, dg = palette[i].green - green, db = palette[i].blue - blue;
    const long distance = dr * dr + dg * dg + db * db;
    if (distance == 0) return i;
    // Strictly less, so that of equally near entries the lowest index wins. An empty palette falls
    // through to index 0.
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
  // With an odd height the middle row stays where it is; with height 0, bottom starts at -1 and
  // nothing is swapped.
  for (std::int32_t top = 0, bottom = h - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(picture.row(top).begin(), picture.row(top).end(), picture.row(bottom).begin());
  }
}

}  // namespace tessarine
