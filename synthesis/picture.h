#pragma once

// An in-memory picture: pixels held as BMP rows, palette, pixel access by
// colour, vertical flip. The codecs that read and write it are in their own
// folders (synthesis/bmp/, synthesis/png/).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "synthesis/colour.h"
#include "synthesis/result.h"

namespace tessarine {

// What a reader raises when the system has not the memory for the picture its
// file declares: a std::bad_alloc that says which picture and how much. The
// Process core catches it with every other bad_alloc and refuses the run.
class PictureAllocationFailure final : public std::bad_alloc {
 public:
  explicit PictureAllocationFailure(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

struct PaletteEntry {
  std::uint8_t blue = 0;
  std::uint8_t green = 0;
  std::uint8_t red = 0;
  std::uint8_t reserved = 0;  // kept as read and written back; never part of a colour
};

// Pixels are addressed (x, y) with x from the left and y = 0 the bottom row, the
// order in which BMP stores rows. They are held as BMP rows (bottom row first,
// each padded to 4 bytes, padding and unused trailing bits zero; indices of 1, 2
// and 4 bits packed from the most significant bit down), so writing a picture
// is a copy. A picture owns its pixels; copying one is expensive and never
// needed, so it is move-only.
class Picture {
 public:
  Picture() = default;
  // A picture of the given size whose pixels are all palette index 0 (or black
  // for 24 bits). bitsPerPixel is 1, 2, 4, 8 or 24; the palette has 2^bits
  // entries (2, 4, 16 or 256), all black until set.
  Picture(std::int32_t width, std::int32_t height, int bitsPerPixel);
  // The same with a palette of paletteSize entries, from 1 to 2^bitsPerPixel
  // (a PNG's PLTE may hold fewer entries than its depth could address); a size
  // outside that range is brought to its nearer end. A 24-bit picture has no
  // palette whatever the size says.
  Picture(std::int32_t width, std::int32_t height, int bitsPerPixel, std::size_t paletteSize);

  Picture(Picture&&) noexcept = default;
  Picture& operator=(Picture&&) noexcept = default;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  int bitsPerPixel() const { return bitsPerPixel_; }
  bool empty() const { return width_ == 0 || height_ == 0; }
  std::size_t rowStride() const { return rowStride_; }

  std::span<PaletteEntry> palette() { return palette_; }
  std::span<const PaletteEntry> palette() const { return palette_; }
  std::span<std::uint8_t> row(std::int32_t y) {
    return {pixels_.data() + static_cast<std::size_t>(y) * rowStride_, rowStride_};
  }
  std::span<const std::uint8_t> row(std::int32_t y) const {
    return {pixels_.data() + static_cast<std::size_t>(y) * rowStride_, rowStride_};
  }

  // Palette index (or, for 24 bits, nothing meaningful) at (x, y); x, y in range.
  // SetIndexAt keeps the low bitsPerPixel bits of `index`; keeping it below
  // palette().size() is the caller's part.
  unsigned IndexAt(std::int32_t x, std::int32_t y) const;
  void SetIndexAt(std::int32_t x, std::int32_t y, unsigned index);

 private:
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  int bitsPerPixel_ = 0;
  std::size_t rowStride_ = 0;
  std::vector<PaletteEntry> palette_;
  std::vector<std::uint8_t> pixels_;
};

// Bytes of one stored row: width * bitsPerPixel bits rounded up to 4 bytes.
std::uint64_t BmpRowStride(std::uint64_t width, unsigned bitsPerPixel);

// The largest picture this program reads: 2^28 pixels (768 MiB at 24 bits).
inline constexpr std::uint64_t kMaxPicturePixels = std::uint64_t{1} << 28;

// The largest picture a reader's caller takes. A reader checks it against the
// header, after kMaxPicturePixels and before it reads or allocates a pixel. The
// default takes whatever the reader takes.
struct PictureLimits {
  std::int32_t maxWidth = std::numeric_limits<std::int32_t>::max();
  std::int32_t maxHeight = std::numeric_limits<std::int32_t>::max();
  // The kind of picture, as a refusal names it ("an input picture").
  std::string_view picture = "a picture";
};

// A width x height picture beyond the limits is refused, naming the file:
// "<name>": W x H pixels is larger than the <maxWidth> x <maxHeight> <picture>
// may have.
Result<> CheckPictureLimits(std::string_view fileName, std::int32_t width, std::int32_t height,
                            const PictureLimits& limits);

// Colour of pixel (x, y): the palette entry's red, green and blue for 1-, 2-,
// 4- and 8-bit pictures, the stored colour for 24 bits; black outside the
// picture, and black for an index past the end of a short palette, as BMP
// readers show entries that a file does not hold.
Colour ColourAt(const Picture& picture, std::int32_t x, std::int32_t y);

// Index of the palette entry nearest to the colour (sum of squared differences
// of red, green and blue), searched from index 0 upward: the first exact match,
// else the first entry of smallest distance.
unsigned NearestPaletteIndex(std::span<const PaletteEntry> palette, Colour colour);

// 24 bits: the pixel takes the colour. Palette pictures: the index of the
// nearest of the entries the palette holds, so a short palette never yields an
// index past its end. Nothing happens outside the picture.
void SetColourAt(Picture& picture, std::int32_t x, std::int32_t y, Colour colour);

// Reverses the order of the rows in place.
void FlipVertically(Picture& picture);

}  // namespace tessarine
