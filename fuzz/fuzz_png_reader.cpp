// Any bytes through the PNG reader: it must refuse with a message or deliver a
// picture whose every index lies in its palette, that a template and an input
// picture read alike but for samples lifted from 0 to 1, and that writes and
// reads back to the same colours as PNG and as BMP, without touching memory it
// does not own (AddressSanitizer) or undefined arithmetic (UBSan).

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "synthesis/bmp/bmp_codec.h"
#include "synthesis/picture.h"
#include "synthesis/png/png_codec.h"

namespace {

using namespace tessarine;

// Small enough that a header declaring the largest picture the file could
// hold costs a few MB, not hundreds, per input.
constexpr PictureLimits kLimits{.maxWidth = 1024, .maxHeight = 1024, .picture = "a fuzzed picture"};

bool SameColours(const Picture& a, const Picture& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (std::int32_t y = -1; y <= a.height(); ++y) {
    for (std::int32_t x = -1; x <= a.width(); ++x) {
      if (ColourAt(a, x, y) != ColourAt(b, x, y)) return false;
    }
  }
  return true;
}

// The file with every chunk's CRC made right, so that mutations reach the
// chunks' contents and the image data instead of stopping at a checksum.
std::vector<std::uint8_t> WithChunkChecksumsRepaired(std::span<const std::uint8_t> bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
  for (std::size_t at = 8; at + 12 <= out.size();) {
    const std::uint64_t length =
        (std::uint64_t{out[at]} << 24) | (out[at + 1] << 16) | (out[at + 2] << 8) | out[at + 3];
    if (length > out.size() - at - 12) break;
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = at + 4; i < at + 8 + length; ++i) crc = table[(crc ^ out[i]) & 0xFF] ^ (crc >> 8);
    crc = ~crc;
    for (int i = 0; i < 4; ++i)
      out[at + 8 + length + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    at += 12 + length;
  }
  return out;
}

// An input picture's channel is the template's, or 1 where the template's is 0.
bool LiftedOnlyFromZero(std::uint8_t asTemplate, std::uint8_t asInput) {
  return asInput == asTemplate || (asTemplate == 0 && asInput == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The bytes as they are, only to be refused or read without harm; then with
  // their checksums repaired, through every check below.
  const Result<Picture> asGiven = DecodePng(std::span<const std::uint8_t>(data, size), "fuzz.png", kLimits);
  if (!asGiven.ok() && (!asGiven.value.empty() || asGiven.error.rfind("\"fuzz.png\": ", 0) != 0)) std::abort();
  const std::vector<std::uint8_t> repaired = WithChunkChecksumsRepaired(std::span<const std::uint8_t>(data, size));
  const std::span<const std::uint8_t> bytes(repaired);
  Result<Picture> read = DecodePng(bytes, "fuzz.png", kLimits, PngSamples::kTemplate);
  Result<Picture> input = DecodePng(bytes, "fuzz.png", kLimits, PngSamples::kInput);
  if (read.ok() != input.ok()) std::abort();
  if (!read.ok()) {
    if (!read.value.empty() || read.error.empty() || read.error.rfind("\"fuzz.png\": ", 0) != 0) std::abort();
    return 0;
  }
  Picture& picture = read.value;
  if (picture.empty() || picture.width() > kLimits.maxWidth || picture.height() > kLimits.maxHeight) std::abort();
  const int bits = picture.bitsPerPixel();
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 24) std::abort();
  const std::size_t paletteSize = picture.palette().size();
  if (bits == 24 ? paletteSize != 0 : (paletteSize == 0 || paletteSize > (std::size_t{1} << bits))) std::abort();
  if (input.value.bitsPerPixel() != bits || input.value.palette().size() != paletteSize) std::abort();
  for (std::int32_t y = 0; y < picture.height(); ++y) {
    for (std::int32_t x = 0; x < picture.width(); ++x) {
      if (bits <= 8 && picture.IndexAt(x, y) >= paletteSize) std::abort();
      const Colour t = ColourAt(picture, x, y), i = ColourAt(input.value, x, y);
      if (!LiftedOnlyFromZero(RedOf(t), RedOf(i)) || !LiftedOnlyFromZero(GreenOf(t), GreenOf(i)) ||
          !LiftedOnlyFromZero(BlueOf(t), BlueOf(i))) {
        std::abort();
      }
    }
  }
  if (static_cast<std::uint64_t>(picture.width()) * picture.height() > 65536) return 0;  // keep runs fast

  const std::vector<std::uint8_t> png = EncodePng(picture);
  Result<Picture> again = DecodePng(png, "again.png");
  if (!again.ok() || again.value.bitsPerPixel() != bits || !SameColours(picture, again.value)) std::abort();
  const std::vector<std::uint8_t> bmp = EncodeBmp(picture);
  Result<Picture> asBmp = DecodeBmp(bmp, "again.bmp");
  if (!asBmp.ok() || !SameColours(picture, asBmp.value)) std::abort();
  return 0;
}
