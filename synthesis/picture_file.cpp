/*
 * Chooses the codec for a picture file. Reading goes by the file's first bytes, whatever its name
 * says, while writing goes by the format the caller passes, which FormatOfName can derive from a
 * name's ending.
 */
#include "synthesis/picture_file.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "synthesis/bmp/bmp_codec.h"
#include "synthesis/byte_source.h"
#include "synthesis/quoted.h"

namespace tessarine {

Result<Picture> ReadPictureFile(const std::string& fileName, const PictureLimits& limits, PictureRole role,
                                std::vector<PngText>* texts) {
  // Cleared before anything can fail, so a BMP or an early refusal leaves no texts from a previous
  // call.
  if (texts != nullptr) texts->clear();
  // Only a look at the first bytes; the codec opens the file again and checks
  // everything itself.
  std::array<std::uint8_t, 8> first{};
  std::size_t n = 0;
  {
    // The inner block ends the source's life before a codec opens the file again.
    Result<std::unique_ptr<detail::ByteSource>> source = detail::OpenFileSource(fileName, "BMP or PNG");
    if (!source.ok()) return source.failure();
    // A file may be shorter than the 8 bytes; only the n bytes read are looked at below.
    n = static_cast<std::size_t>(std::min<std::uint64_t>(source.value->size(), first.size()));
    if (const Result<> read = n > 0 ? source.value->Read(0, first.data(), n) : Result<>{}; !read.ok()) {
      return read.failure(Quoted(fileName) + ": reading failed: ");
    }
  }
  const std::span<const std::uint8_t> start(first.data(), n);
  if (HasPngSignature(start)) {
    return ReadPngFile(fileName, limits, role == PictureRole::kInput ? PngSamples::kInput : PngSamples::kTemplate,
                       texts);
  }
  // An empty file, and one that starts as a BMP does, get the BMP reader's
  // own words.
  if (n == 0 || (n >= 2 && first[0] == 'B' && first[1] == 'M')) return ReadBmpFile(fileName, limits);
  return Failure(Quoted(fileName) +
                 ": not a BMP file nor a PNG one (it starts with neither \"BM\" nor the PNG signature)");
}

ImageFormat FormatOfName(std::string_view fileName) {
  if (fileName.size() < 4) return ImageFormat::kBmp;
  const std::string_view end = fileName.substr(fileName.size() - 4);
  // Folds ASCII letters only, independent of the locale: "a.PNG" counts as PNG, "a.jpg" and "png"
  // as BMP.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < 4; ++i) {
    if (lower(end[i]) != ".png"[i]) return ImageFormat::kBmp;
  }
  return ImageFormat::kPng;
}

Result<> WritePictureFile(const Picture& picture, const std::string& fileName, ImageFormat format,
                          std::span<const PngText> texts, const std::atomic<bool>* cancel,
                          std::optional<double> pitch) {
  if (format == ImageFormat::kPng) return WritePngFile(picture, fileName, texts, cancel, pitch);
  // A BMP is written without the texts and the pitch; they are dropped silently.
  return WriteBmpFile(picture, fileName, cancel);
}

}  // namespace tessarine
