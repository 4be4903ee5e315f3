// Any bytes through the BMP reader: it must refuse or deliver a picture that
// reads, writes and reads back to the same colours, without touching memory it
// does not own (AddressSanitizer) or undefined arithmetic (UBSan).

#include <cstdint>
#include <cstdlib>
#include <span>

#include "synthesis/bmp/bmp_codec.h"
#include "synthesis/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  Result<Picture> read = DecodeBmp(std::span<const std::uint8_t>(data, size), "fuzz.bmp");
  if (!read.ok()) {
    if (!read.value.empty() || read.error.empty()) std::abort();
    return 0;
  }
  Picture& picture = read.value;
  if (picture.empty() || static_cast<std::uint64_t>(picture.width()) * picture.height() > kMaxPicturePixels) {
    std::abort();
  }
  if (static_cast<std::uint64_t>(picture.width()) * picture.height() > 65536) return 0;  // keep runs fast
  const std::vector<std::uint8_t> encoded = EncodeBmp(picture);
  Result<Picture> again = DecodeBmp(encoded, "again.bmp");
  if (!again.ok() || again.value.width() != picture.width() || again.value.height() != picture.height()) {
    std::abort();
  }
  for (std::int32_t y = -1; y <= picture.height(); ++y) {
    for (std::int32_t x = -1; x <= picture.width(); ++x) {
      if (ColourAt(picture, x, y) != ColourAt(again.value, x, y)) std::abort();
    }
  }
  FlipVertically(picture);
  SetColourAt(picture, 0, 0, kWhite);
  SetColourAt(picture, picture.width(), picture.height(), kBlack);  // outside: ignored
  return 0;
}
